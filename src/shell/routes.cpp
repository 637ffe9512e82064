#include "shell/routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "shell/http_answer.hpp"
#include "shell/local_files.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace qlm::shell {
namespace {

// "/invoke/NAME" -> NAME; "/plugin/P/OP" -> P, OP (each one path segment, not empty).
bool split_route(std::string_view path, std::string_view prefix, size_t parts, std::vector<std::string>& out) {
  if (!path.starts_with(prefix)) return false;
  std::string_view rest = path.substr(prefix.size());
  out.clear();
  while (true) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty()) return false;
    out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return out.size() == parts;
}

}  // namespace

Route choose_route(std::string_view method, std::string_view path) {
  std::vector<std::string> parts;
  if (method == "GET" || method == "HEAD") {
    if (path == "/events") return {RouteKind::Events};
    if (path.starts_with(kAssetPrefix)) return {RouteKind::LocalFile};
    return {RouteKind::Page};
  }
  if (method == "POST" && split_route(path, "/invoke/", 1, parts)) return {RouteKind::Invoke, parts[0]};
  if (method == "POST" && split_route(path, "/plugin/", 2, parts)) return {RouteKind::Plugin, {}, parts[0], parts[1]};
  if (method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE") return {RouteKind::NoRoute};
  return {RouteKind::MethodNotAllowed};
}

std::string method_not_allowed_text(std::string_view method) {
  return "This address does not take " + std::string(method);
}

MHD_Result answer_start_link(const AccessKeys& keys, MHD_Connection* c) {
  MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_SET_COOKIE, start_link_cookie(keys).c_str());
  MHD_add_response_header(r, MHD_HTTP_HEADER_LOCATION, "/");
  return queue(c, 303, r);
}

MHD_Result serve_front_end(const AssetTable& assets, MHD_Connection* c, std::string_view path) {
  const EmbeddedAsset* asset = find_asset(assets, path);
  if (!asset) return answer_text(c, 404, "The page is missing from this build");
  const std::string type = media_type_for(asset->path);
  const char* accept = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
  MHD_Response* r = nullptr;
  if (accepts_brotli(accept ? accept : "")) {
    // The table lives as long as the program: sent as stored, never copied.
    r = MHD_create_response_from_buffer(asset->brotli.size(), const_cast<char*>(asset->brotli.data()),
                                        MHD_RESPMEM_PERSISTENT);
    if (r) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_ENCODING, "br");
    if (r) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
  } else {
    auto plain = decompress_asset(*asset);
    if (!plain) return answer_text(c, 500, plain.error().what());
    r = copy_response(*plain, type.c_str());
  }
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  MHD_add_response_header(r, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
  return queue(c, 200, r);
}

MHD_Result serve_local_file(MHD_Connection* c, std::string_view target) {
  auto path = local_file_path(target);
  if (!path) return answer_text(c, 403, path.error().what());
  if (auto refused = refuse_store_file(*path); !refused) return answer_text(c, 403, refused.error().what());
  // O_NONBLOCK: a FIFO opens at once (and is refused below) instead of holding the
  // request until some writer appears; reads of a regular file are unaffected.
  UniqueFd file(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st{};
  if (!file || ::fstat(file.get(), &st) != 0) {
    int err = errno;
    return answer_text(c, err == EACCES ? 403 : 404, path->string() + ": " + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) return answer_text(c, 404, path->string() + " is not a file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const char* range_header = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE);
  RangeAnswer range = judge_range(range_header ? range_header : "", size);
  uint64_t first = 0, length = size;
  int status = 200;
  MHD_Response* r = nullptr;
  if (range.kind == RangeKind::Unsatisfiable) {
    status = 416;
    r = copy_response(json_dump(Json("No byte of the asked range lies inside the file (" + std::to_string(size) +
                                     " bytes)")),
                      kJsonType);
    if (r) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_RANGE, ("bytes */" + std::to_string(size)).c_str());
  } else {
    if (range.kind == RangeKind::Partial) {
      first = range.range.first;
      length = range.range.last - range.range.first + 1;
      status = 206;
    }
    if (length == 0) {
      r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    } else {
      // Sent straight from the file in pieces: a book's recording is never held whole.
      // A file that shrinks meanwhile ends the answer early: what is sent is what was read.
      r = MHD_create_response_from_fd_at_offset64(length, file.get(), first);
      if (r) (void)file.release();
    }
    bool attachment = false;
    const std::string type = local_file_type(path->string(), attachment);
    if (r) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    if (r && attachment) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_DISPOSITION, "attachment");
    if (r && status == 206) {
      MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_RANGE,
                              ("bytes " + std::to_string(first) + "-" + std::to_string(range.range.last) + "/" +
                               std::to_string(size))
                                  .c_str());
    }
  }
  if (!r) return MHD_NO;
  // A file from disk never acts as part of the page: no script, no plug-in, no form, a
  // unique origin of its own, and no guessing a type other than the one sent.
  MHD_add_response_header(r, "Content-Security-Policy", "sandbox");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  return queue(c, status, r);
}

}  // namespace qlm::shell
