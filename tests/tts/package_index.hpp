#pragma once
// A loopback stand-in for everything the voice-engine installer fetches: a package index
// in pip's "simple" layout over a folder of wheels, the model hub's file addresses, and any
// extra file (the portable Python archive, the spaCy model wheel). Used by the installer's
// tests and benchmark, so a whole install runs offline.
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/process.hpp"

namespace qlm::test {

// pip's project-name normalisation: lower case, runs of "-", "_" and "." become "-".
inline std::string normalized_project(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      if (out.empty() || out.back() != '-') out.push_back('-');
    } else {
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return out;
}

// Builds the stand-in wheels (tests/tts/stand_in_wheels.py) into `out`.
inline void build_stand_in_wheels(const std::filesystem::path& out) {
  ProcessSpec spec;
  spec.argv = {"/usr/bin/python3", std::string(QLM_SOURCE_DIR) + "/tests/tts/stand_in_wheels.py", out.string()};
  auto ran = run_process(spec);
  if (!ran || !ran->success()) throw std::runtime_error("building the stand-in wheels failed: " + (ran ? ran->err : ""));
}

class PackageIndex {
 public:
  explicit PackageIndex(std::filesystem::path wheels) : wheels_(std::move(wheels)) {
    server_.Get(R"(/simple/([^/]+)/?)", [this](const httplib::Request& req, httplib::Response& res) {
      note(req.path);
      const std::string project = normalized_project(req.matches[1]);
      std::string links;
      {
        std::lock_guard lk(m_);
        if (hidden_.count(project)) return void(res.status = 404);
      }
      for (const auto& entry : std::filesystem::directory_iterator(wheels_)) {
        const std::string file = entry.path().filename().string();
        if (normalized_project(file.substr(0, file.find('-'))) == project)
          links += "<a href=\"/files/" + file + "\">" + file + "</a>\n";
      }
      if (links.empty()) return void(res.status = 404);
      res.set_content("<!DOCTYPE html><html><body>\n" + links + "</body></html>\n", "text/html");
    });
    server_.Get(R"(/files/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      note(req.path);
      std::ifstream in(wheels_ / std::string(req.matches[1]), std::ios::binary);
      if (!in) return void(res.status = 404);
      std::stringstream ss;
      ss << in.rdbuf();
      res.set_content(ss.str(), "application/octet-stream");
    });
    server_.Get(R"(/([^/]+)/([^/]+)/resolve/main/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      note(req.path);
      res.set_content("stand-in weights for " + std::string(req.matches[3]) + "\n", "application/octet-stream");
    });
    server_.Get(R"(/extra/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      note(req.path);
      std::lock_guard lk(m_);
      auto it = extra_.find(req.matches[1]);
      if (it == extra_.end()) return void(res.status = 404);
      res.set_content(it->second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  PackageIndex(const PackageIndex&) = delete;
  PackageIndex& operator=(const PackageIndex&) = delete;
  ~PackageIndex() {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string index_url() const { return url("/simple/"); }
  // A project the index claims not to know (its page answers 404).
  void hide(const std::string& project) {
    std::lock_guard lk(m_);
    hidden_.insert(normalized_project(project));
  }
  // Serves `body` at url("/extra/" + name).
  std::string serve(const std::string& name, std::string body) {
    std::lock_guard lk(m_);
    extra_[name] = std::move(body);
    return url("/extra/" + name);
  }
  // The path of every request so far, in order.
  std::vector<std::string> requests() {
    std::lock_guard lk(m_);
    return requests_;
  }

 private:
  void note(const std::string& path) {
    std::lock_guard lk(m_);
    requests_.push_back(path);
  }
  std::filesystem::path wheels_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex m_;
  std::set<std::string> hidden_;
  std::map<std::string, std::string> extra_;
  std::vector<std::string> requests_;
};

}  // namespace qlm::test
