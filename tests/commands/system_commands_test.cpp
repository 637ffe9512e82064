// The shell's commands: the update check end to end and folder opening through stand-in
// launchers that record their argument lists.
#include <sys/stat.h>

#include <httplib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/project.hpp"
#include "env_guard.hpp"
#include "tts/engine_handle.hpp"
#include "platform/opener.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

TEST(CheckForUpdatesCommand, FeedAddressComesFromTheEnvironmentNeverFromAWorkingFolderDotEnv) {
  httplib::Server server;
  std::atomic<int> asked{0};
  server.Get("/version.json", [&](const httplib::Request&, httplib::Response& res) {
    ++asked;
    res.set_content(R"({"version":"0.2.12","platforms":{"linux-x86_64":{"url":"https://dl.example/q"}}})",
                    "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  for (int i = 0; i < 1000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string feed = "http://127.0.0.1:" + std::to_string(port) + "/version.json";
  const std::string expected =
      R"({"current_version":"0.2.11","latest_version":"0.2.12","download_url":"https://dl.example/q",)"
      R"("update_available":true,"message":"Update 0.2.12 is available. Download from the landing page."})"
      "\n";

  test::TempDir home;
  ProcessSpec spec;
  spec.argv = {QLM_BINARY, "invoke", "check_for_updates"};
  spec.env_set = {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()},
                  {"QLM_CREDENTIAL_STORE", "memory"}, {"QLM_UPDATE_FEED_URL", feed}};
  spec.timeout = std::chrono::seconds(60);
  auto direct = run_process(spec);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->exit_code, 0) << direct->err;
  EXPECT_EQ(direct->out, expected);

  EXPECT_EQ(asked.load(), 1);

  // The same address given only in .env in the working folder is not taken: an address
  // comes from the environment or the build's own .env alone.
  ASSERT_TRUE(write_file(home / ".env", "# feed for this test\r\nQLM_UPDATE_FEED_URL = \"" + feed + "\"\r\n"));
  spec.env_set.erase("QLM_UPDATE_FEED_URL");
  spec.env_unset = {"QLM_UPDATE_FEED_URL"};
  spec.cwd = home.path().string();
  auto from_file = run_process(spec);
  ASSERT_TRUE(from_file);
  EXPECT_NE(from_file->out, expected) << from_file->err;
  EXPECT_EQ(asked.load(), 1);
  EXPECT_NE(from_file->err.find("ignored QLM_UPDATE_FEED_URL"), std::string::npos) << from_file->err;

  server.stop();
  t.join();
}

// A folder of stand-in `gio`, `xdg-open` and `gdbus` programs that write their arguments,
// one per line, to NAME.log beside them; PATH points only there while the object lives.
class FakeLaunchers : public ::testing::Test {
 protected:
  void SetUp() override {
    path_.set(bin_.path().string());
    auto opened = open_app_state(data_dir_ / "data", read_config());
    ASSERT_TRUE(opened) << opened.error().what();
    state_ = std::move(*opened);
  }
  void install(const std::string& name, int exit_code = 0) {
    fs::path log = bin_ / (name + ".log");
    // Each start also adds a line to NAME.calls, so a test can count them.
    std::string script = "#!/bin/sh\necho started >> '" + (bin_ / (name + ".calls")).string() + "'\nprintf '%s\\n' \"$@\" > '" +
                         log.string() + ".tmp'\n/bin/mv '" + log.string() + ".tmp' '" + log.string() + "'\nexit " +
                         std::to_string(exit_code) + "\n";
    ASSERT_TRUE(write_file(bin_ / name, script));
    ::chmod((bin_ / name).c_str(), 0755);
  }
  // The recorded arguments of `name`, waiting (bounded) for the detached launcher to run.
  std::vector<std::string> args_of(const std::string& name) {
    fs::path log = bin_ / (name + ".log");
    for (int i = 0; i < 1000 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::string> out;
    auto text = read_file(log, 64 << 20);
    if (!text) return out;
    size_t pos = 0;
    while (pos < text->size()) {
      size_t nl = text->find('\n', pos);
      out.push_back(text->substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }
  bool ran(const std::string& name) { return fs::exists(bin_ / (name + ".log")); }
  // How many times `name` was started.
  size_t starts_of(const std::string& name) {
    auto text = read_file(bin_ / (name + ".calls"), 1 << 20);
    return text ? static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
  }
  std::string open_folder(const nlohmann::json& args) {
    commands::register_all_commands();
    Answer a = invoke_and_wait(state_.get(), "open_export_folder", args);
    return a.ok ? "" : nlohmann::json::parse(a.json).get<std::string>();
  }

  test::TempDir bin_;
  test::TempDir files_;
  test::TempDir data_dir_;
  test::EnvGuard path_{"PATH"};
  std::unique_ptr<AppState> state_;
};

TEST_F(FakeLaunchers, OpensThePathWithGioUnlessRevealIsTrue) {
  install("gio");
  install("gdbus");
  for (const nlohmann::json& reveal : {nlohmann::json(nullptr), nlohmann::json(false)}) {
    fs::remove(bin_ / "gio.log");
    EXPECT_EQ(open_folder({{"path", files_.path().string()}, {"reveal", reveal}}), "");
    EXPECT_EQ(args_of("gio"), (std::vector<std::string>{"open", files_.path().string()}));
  }
  fs::remove(bin_ / "gio.log");
  EXPECT_EQ(open_folder({{"path", files_.path().string()}}), "");
  EXPECT_EQ(args_of("gio"), (std::vector<std::string>{"open", files_.path().string()}));
  EXPECT_FALSE(ran("gdbus"));
}

TEST_F(FakeLaunchers, RevealAsksTheFileManagerWithAnEncodedUri) {
  install("gio");
  install("gdbus");
  fs::path item = files_ / "it's [one] 100%.mp3";
  ASSERT_TRUE(write_file(item, "x"));
  EXPECT_EQ(open_folder({{"path", item.string()}, {"reveal", true}}), "");
  auto args = args_of("gdbus");
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[args.size() - 3], "org.freedesktop.FileManager1.ShowItems");
  EXPECT_EQ(args[args.size() - 2], "['file://" + files_.path().string() + "/it%27s%20%5Bone%5D%20100%25.mp3']");
  EXPECT_FALSE(ran("gio"));
}

TEST_F(FakeLaunchers, RevealFallsBackToTheParentFolder) {
  install("gio");
  install("gdbus", 1);
  fs::path item = files_ / "chapter.mp3";
  ASSERT_TRUE(write_file(item, "x"));
  EXPECT_EQ(open_folder({{"path", item.string()}, {"reveal", true}}), "");
  EXPECT_EQ(args_of("gio"), (std::vector<std::string>{"open", files_.path().string()}));
}

TEST_F(FakeLaunchers, XdgOpenWhenThereIsNoGio) {
  install("xdg-open");
  fs::create_directories(files_ / "-rf");
  EXPECT_EQ(open_folder({{"path", (files_ / "-rf").string()}}), "");
  EXPECT_EQ(args_of("xdg-open"), (std::vector<std::string>{(files_ / "-rf").string()}));
}

// Only a full path is opened: a relative one would name a folder under wherever the studio
// happened to start, even when such a folder is there.
TEST_F(FakeLaunchers, ARelativePathIsRefused) {
  install("gio");
  for (const char* name : {"shown", "-rf"}) fs::create_directories(files_ / name);
  std::error_code ec;
  auto old = fs::current_path();
  fs::current_path(files_.path());
  for (const char* relative : {"shown", "./shown", "-rf", "../" /* its parent */, ""}) {
    EXPECT_EQ(open_folder({{"path", relative}}),
              "invalid args `path` for command `open_export_folder`: Choose a folder by its full path (starting "
              "with / or ~/)")
        << relative;
  }
  fs::current_path(old, ec);
  // Refused before any launcher is started.
  EXPECT_FALSE(ran("gio"));
}

TEST_F(FakeLaunchers, RefusalsStartNothing) {
  install("gio");
  EXPECT_EQ(open_folder({{"path", (files_ / "nothing").string()}, {"reveal", true}}), "Path does not exist");
  fs::create_symlink(files_ / "gone", files_ / "broken");
  EXPECT_EQ(open_folder({{"path", (files_ / "broken").string()}}), "Path does not exist");
  // One open that does start the launcher: once its call is recorded, a refused one
  // that had started it would have been recorded too.
  EXPECT_EQ(open_folder({{"path", files_.path().string()}}), "");
  EXPECT_EQ(args_of("gio"), (std::vector<std::string>{"open", files_.path().string()}));
  EXPECT_EQ(starts_of("gio"), 1u);

  fs::remove(bin_ / "gio");
  EXPECT_EQ(open_folder({{"path", files_.path().string()}}), "No such file or directory");
}

// A folder opens wherever it is; a file only when the studio wrote it: inside the data
// folder, the output folder of the settings or a project's export folder, as a plain file
// no one may run. A link is judged by where it leads.
TEST_F(FakeLaunchers, FilesOpenOnlyFromTheStudiosOwnFolders) {
  install("gio");
  const fs::path data = state_->data_dir;
  const fs::path output = files_ / "Audiobooks";
  const fs::path exported = files_ / "old-exports" / "Book" / "20240101";
  for (const auto& d : {data / "projects" / "p", output, exported}) fs::create_directories(d);
  {
    MutexLock lk(state_->settings_lock);
    state_->settings.output_dir = output.string();
  }
  auto project = create_project(*state_, "Book", "A", std::nullopt, std::nullopt);
  ASSERT_TRUE(project) << project.error().what();
  {
    DbLock lk(*state_);
    ASSERT_TRUE(state_->db.execute("UPDATE projects SET output_dir=?1 WHERE id=?2", {exported.string(), project->id}));
  }
  const auto file = [](const fs::path& p, bool runnable = false) {
    EXPECT_TRUE(write_file(p, "x"));
    if (runnable) ::chmod(p.c_str(), 0755);
    return p;
  };
  const fs::path outside = file(files_ / "notes.txt");
  fs::create_symlink(outside, data / "projects" / "p" / "link.txt");
  ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    bool opens;
  } cases[] = {
      {file(data / "projects" / "p" / "manuscript.txt"), true},
      {file(output / "statement.csv"), true},
      {file(exported / "EVIDENCE.txt"), true},
      {files_.path(), true},
      {outside, false},
      {file(data / "projects" / "p" / "run.sh", true), false},
      {file(output / "tool", true), false},
      {data / "projects" / "p" / "link.txt", false},
      {data / "projects" / ".." / ".." / file(data_dir_ / "beside-data.txt").filename(), false},
      {data / "pipe", false},
      {"/dev/null", false},
      {"/bin/sh", false},
  };
  for (const auto& c : cases) {
    fs::remove(bin_ / "gio.log");
    const std::string refusal = c.path.string() +
                                " was not opened: only folders, and files the studio wrote in its data and output "
                                "folders, are opened from here.";
    EXPECT_EQ(open_folder({{"path", c.path.string()}}), c.opens ? "" : refusal) << c.path;
    if (c.opens) {
      EXPECT_EQ(args_of("gio"), (std::vector<std::string>{"open", c.path.string()})) << c.path;
    }
  }
  // Shown selected in its folder, a file is never started: any file may be shown.
  install("gdbus");
  const size_t opened_before = starts_of("gio");
  EXPECT_EQ(open_folder({{"path", outside.string()}, {"reveal", true}}), "");
  // The reveal is carried out by the file manager's bus call; once it is recorded, a
  // started file would have been recorded as well.
  EXPECT_FALSE(args_of("gdbus").empty());
  EXPECT_EQ(starts_of("gio"), opened_before);
}

// A launcher that cannot open the folder answers with its own complaint; one that keeps
// running has handed over to an application and counts as opened.
TEST_F(FakeLaunchers, TheOpenersComplaintIsTheAnswer) {
  struct Case {
    const char* name;
    std::string script;
    std::string answer;  // after "PATH could not be opened: "; empty: opened
  } cases[] = {
      {"gio without an application for folders",
       "echo \"gio: file://$2: Failed to find default application for content type 'inode/directory'\" >&2\nexit 2\n",
       "Failed to find default application for content type 'inode/directory'"},
      {"the last line of a long complaint", "printf 'line one\\nno method available\\n\\n' >&2\nexit 3\n",
       "no method available"},
      {"a silent failure", "exit 4\n", "the opener ended with status 4"},
      {"a launcher that hands over", "exec /bin/sleep 5\n", ""},
      {"a launcher that opens", "echo 'some chatter' >&2\nexit 0\n", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file(bin_ / "gio", "#!/bin/sh\n" + c.script));
    ::chmod((bin_ / "gio").c_str(), 0755);
    const std::string expected = c.answer.empty() ? "" : files_.path().string() + " could not be opened: " + c.answer;
    EXPECT_EQ(open_folder({{"path", files_.path().string()}}), expected) << c.name;
  }
}

}  // namespace
}  // namespace qlm
