/*
 * Runs the page's plugin calls and turns each outcome into a status with a JSON body. A call
 * passes the grant, then argument parsing, then the operation's own rule on its path or link, and
 * only then reaches the file system or a desktop hook. Bad arguments give 400, refusals 403,
 * failures of the work itself 500, and a missing hook 501. Nothing is kept between calls.
 */
#include "shell/plugins.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "app/args.hpp"
#include "shell/permissions.hpp"
#include "util/files.hpp"

namespace qlm::shell {
namespace {

namespace fs = std::filesystem;

// A plugin reads settings and text files through this, never media.
constexpr uint64_t kPluginTextCap = 64ull << 20;

PluginReply reply(int status, const Json& value) { return {status, json_dump(value)}; }
PluginReply error_reply(int status, const std::string& text) { return reply(status, Json(text)); }

PluginReply from_error(int status, const AppError& e) { return error_reply(status, e.what()); }

// A missing key and a value that is not a string both give the fallback, without an error.
std::string text_or(const nlohmann::json& j, const char* key, const char* fallback) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

// Options are taken from the "options" object when there is one, else from the body itself.
Result<OpenDialogOptions> read_open_options(const std::string& op_name, const nlohmann::json& body) {
  const nlohmann::json& o = body.contains("options") && body["options"].is_object() ? body["options"] : body;
  Args args(op_name, o);
  OpenDialogOptions opts;
  auto multiple = args.opt_bool("multiple");
  if (!multiple) return std::unexpected(multiple.error());
  auto directory = args.opt_bool("directory");
  if (!directory) return std::unexpected(directory.error());
  auto title = args.opt_text("title");
  if (!title) return std::unexpected(title.error());
  opts.multiple = multiple->value_or(false);
  opts.directory = directory->value_or(false);
  opts.title = title->value_or("");
  // A null filter list counts as absent, but any other value that is not a list is an error.
  if (auto it = o.find("filters"); it != o.end() && !it->is_null()) {
    if (!it->is_array()) return fail(args.error("filters", "expected a list of filters"));
    for (const auto& f : *it) {
      if (!f.is_object()) return fail(args.error("filters", "expected a list of filters"));
      FileFilter filter;
      filter.name = text_or(f, "name", "");
      if (auto ex = f.find("extensions"); ex != f.end() && ex->is_array()) {
        for (const auto& e : *ex) {
          // Extensions that are not strings are skipped: ["wav", 3] leaves just "wav".
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        }
      }
      opts.filters.push_back(std::move(filter));
    }
  }
  return opts;
}

// Both path checks come before the operation, so a refused path gets 403 and the answer does not
// tell whether the file exists. Any op other than the two tested by name runs as read_dir, so the
// caller must pass only these three.
PluginReply run_fs(const AppFolders& folders, std::string_view op, const Args& args) {
  auto path_text = args.text("path");
  if (!path_text) return from_error(400, path_text.error());
  fs::path path(*path_text);
  if (!path_in_scope(folders, path)) return error_reply(403, path_refusal(path));
  if (auto refused = refuse_store_file(path); !refused) return from_error(403, refused.error());
  if (op == "exists") {
    struct stat st{};
    // stat follows links, so a link whose target is missing answers false, as does any other
    // failure of stat.
    return reply(200, ::stat(path.c_str(), &st) == 0);
  }
  if (op == "read_text_file") {
    auto text = read_file(path, kPluginTextCap);
    if (!text) return from_error(500, text.error());
    return reply(200, Json(*text));
  }
  // read_dir
  std::error_code ec;
  Json out = Json::array();
  // An error ends the loop and is reported below as 500, so a listing that breaks off is not
  // passed on as complete.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    // The first two tests follow links: a link to a folder has both is_directory and is_symlink
    // true. An entry whose type cannot be read reports false rather than failing the listing.
    out.push_back(Json{{"name", it->path().filename().string()},
                       {"is_directory", it->is_directory(ignored)},
                       {"is_file", it->is_regular_file(ignored)},
                       {"is_symlink", it->is_symlink(ignored)}});
  }
  if (ec) return error_reply(500, ec.message());
  return reply(200, out);
}

}  // namespace

// The grant covers more than is implemented here: fs:stat is granted and falls through to 404 at
// the end, while fs:write_text_file is not granted and gets 403 at once.
PluginReply call_plugin(const DesktopHooks* hooks, const AppFolders& folders, std::string_view plugin,
                        std::string_view op, const std::string& body) {
  if (!operation_granted(plugin, op)) return error_reply(403, operation_refusal(plugin, op));

  const std::string name = std::string(plugin) + ":" + std::string(op);
  nlohmann::json payload = nlohmann::json::object();
  if (!body.empty()) {
    // Depth is judged on the raw text, before a nested value is built from it. An empty body skips
    // both checks and counts as an object with no arguments.
    if (!json_depth_within(body)) return error_reply(400, "invalid args for " + name + ": " + json_too_deep_text());
    payload = nlohmann::json::parse(body, nullptr, false);
    // With exceptions turned off, parse marks bad input as discarded instead of throwing.
    if (payload.is_discarded() || !payload.is_object()) {
      return error_reply(400, "invalid args for " + name + ": expected a JSON object");
    }
  }
  Args args(name, payload);

  if (plugin == "fs" && (op == "exists" || op == "read_text_file" || op == "read_dir")) {
    return run_fs(folders, op, args);
  }
  // The link rules are judged before asking whether a window is there, so a refused link
  // is refused the same way with --serve.
  if (plugin == "opener" && op == "open_url") {
    auto url = args.text("url");
    if (!url) return from_error(400, url.error());
    if (!link_allowed(*url)) return error_reply(403, link_refusal(*url));
    if (!hooks || !hooks->open_uri) return error_reply(501, "No desktop to open links with");
    if (auto r = hooks->open_uri(*url); !r) return from_error(500, r.error());
    return reply(200, nullptr);
  }
  if (plugin == "shell" && op == "open") {
    auto target = args.text("path");
    if (!target) return from_error(400, target.error());
    // Stricter than the opener's rule, since something must follow the prefix: "tel:5" passes
    // link_allowed but is refused here, while "tel:55" passes both.
    if (!shell_open_allowed(*target)) return error_reply(403, link_refusal(*target));
    if (!hooks || !hooks->open_uri) return error_reply(501, "No desktop to open links with");
    if (auto r = hooks->open_uri(*target); !r) return from_error(500, r.error());
    return reply(200, nullptr);
  }
  if (plugin == "dialog" && (op == "message" || op == "confirm" || op == "open")) {
    if (op == "open") {
      // Options are read before the hook is looked for, so malformed ones give 400 even without a
      // window.
      auto opts = read_open_options(name, payload);
      if (!opts) return from_error(400, opts.error());
      if (!hooks || !hooks->open_dialog) return error_reply(501, "No native dialogs without a window");
      return reply(200, hooks->open_dialog(*opts));
    }
    auto message = args.text("message");
    if (!message) return from_error(400, message.error());
    std::string title = text_or(payload, "title", "Quillmere");
    std::string kind = text_or(payload, "kind", op == "confirm" ? "warning" : "info");
    // Either operation needs both hooks to be set, not just the one it calls.
    if (!hooks || !hooks->message || !hooks->confirm) return error_reply(501, "No native dialogs without a window");
    if (op == "message") {
      hooks->message(*message, title, kind);
      return reply(200, nullptr);
    }
    return reply(200, hooks->confirm(*message, title, kind));
  }
  return error_reply(404, name + " is not offered by this program");
}

}  // namespace qlm::shell
