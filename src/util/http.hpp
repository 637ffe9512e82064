#pragma once
// The one HTTP client of the studio (libcurl): a GET or a JSON POST answered in memory, and
// a download streamed to a file descriptor with progress. Every request: http/https only
// (also after redirects, at most 10 of them), no signals, one time limit for the whole
// request, and an answer of 400 or more counts as a failure (its body is never delivered).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace qlm::http {

// A failed request. `text` follows one rule for every caller, who may put its own context
// before it (or word a status answer its own way from the fields):
//   NoClient   "cannot create an HTTP client"
//   Transport  libcurl's description of this transfer, else its text for the failure code
//   Status     "The requested URL returned error: N"
//   ShortBody  "download ended early (R of T bytes)": fewer bytes than the announced length
//   File       the descriptor's own error (the system's text for a failed write)
//   Body       get_page: libcurl's description of a failure while the final answer's body
//              was being read (its status and headers had arrived)
//   Refused    get_page: the caller's `check_peer` refused a connection; its own text
struct HttpError {
  enum class Kind { NoClient, Transport, Status, ShortBody, File, Body, Refused };
  Kind kind = Kind::Transport;
  std::string text;
  long status = 0;            // Status: the final answer's code
  std::string url;            // the address asked for
  std::string final_url;      // Status: where the redirects ended (the address itself when none)
  long redirects = 0;         // Status: how many redirects were followed
  uint64_t received = 0;      // downloads: body bytes written before the failure
  uint64_t total = 0;         // downloads: the announced length, 0 when none was announced
  std::optional<AppError> file_error;  // File: the error itself (an Io error, usually)
  std::optional<std::string> content_type;  // Body: the final answer's Content-Type, when sent

  // The failure as the back end's error value: the file error itself, else a message with `text`.
  AppError error() const;
};

template <typename T>
using HttpResult = std::expected<T, HttpError>;

struct RequestOptions {
  std::chrono::milliseconds timeout{60000};  // connection and answer together
  std::vector<std::string> headers;          // extra "Name: value" lines
};

// GETs the address; answers the body of a successful answer.
HttpResult<std::string> get(const std::string& url, const RequestOptions& options = {});

// POSTs `body` with "Content-Type: application/json" and the given headers; answers the body
// of a successful answer. A header holding a line break is refused before anything is sent
// (Transport, "a request header holds a line break").
HttpResult<std::string> post_json(const std::string& url, const std::string& body, const RequestOptions& options = {});

// What kind of network an IP address lies in, from the IANA special-purpose registries.
// Loopback: 127.0.0.0/8, ::1. Private: 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, fc00::/7,
// the withdrawn site-local fec0::/10, local-use NAT64 64:ff9b:1::/48. Shared: 100.64.0.0/10
// (carrier-grade NAT, overlay networks). LinkLocal: 169.254.0.0/16, fe80::/10. Unspecified:
// 0.0.0.0/8, ::. Multicast: 224.0.0.0/4, ff00::/8. Reserved: every other block that is not
// globally routable unicast (192.0.0.0/24, the documentation and benchmarking blocks,
// 192.88.99.0/24, 240.0.0.0/4 with the broadcast address; IPv4-compatible ::/96, 2001::/23,
// 2001:db8::/32, 3fff::/20 and all of IPv6 outside 2000::/3). Public: global unicast only.
// An IPv6 address that carries an IPv4 one (mapped ::ffff:0:0/96, NAT64 64:ff9b::/96,
// 6to4 2002::/16) counts as that IPv4 address.
enum class AddressScope { Public, Private, Shared, LinkLocal, Loopback, Unspecified, Multicast, Reserved };

// The scope of a numeric address ("10.0.0.1", "::1"); nullopt when it is not one.
std::optional<AddressScope> address_scope(const std::string& numeric_address);

// A connection the client is about to open: the numeric address and port it goes to (after
// the name lookup, so the very address connected to), and how many answers the request had
// received before it (0 for the address asked for; more after each redirect).
struct Peer {
  std::string address;
  uint16_t port = 0;
  AddressScope scope = AddressScope::Public;
  long answers_before = 0;
};

// The caller's verdict on a connection: nullopt lets it open; a text refuses it, and the
// request then fails as Refused with that text unless another address of the same name
// connects.
using PeerCheck = std::function<std::optional<std::string>(const Peer&)>;

struct PageOptions {
  std::chrono::milliseconds timeout{60000};  // connection and answer together
  std::vector<std::string> headers;          // extra "Name: value" lines
  size_t max_body = 0;                       // bytes kept of the body; 0 keeps all
  PeerCheck check_peer;                      // asked before every connection; none: all open
};

struct Page {
  std::string body;                         // at most max_body bytes
  bool truncated = false;                   // the body went on past max_body (the rest was not read)
  std::string final_url;                    // where the redirects ended: page_address of it
  std::optional<std::string> content_type;  // the final answer's Content-Type value, when sent
};

// GETs a web page: like `get`, but it answers where the redirects ended and the answer's
// Content-Type, and stops reading once `max_body` bytes are in (the page is then what was
// read). A failure after the answer's headers is Body, not Transport. The addresses in the
// answer and in its errors carry no user name or password.
HttpResult<Page> get_page(const std::string& url, const PageOptions& options = {});

// The address in the client's normalised form with any user name, password and login
// options left out, so it can be kept or shown; nullopt when the client cannot parse it.
std::optional<std::string> page_address(const std::string& url);

// True for an absolute http:// or https:// address with a host, made only of the
// characters an address may hold (no space, quote, angle bracket or control character);
// with `allow_query` false it may hold no query ("?") and no fragment ("#") either.
bool is_web_address(std::string_view url, bool allow_query);

struct DownloadOptions {
  std::chrono::milliseconds timeout{3600000};  // the whole download
  size_t buffer_bytes = 0;                     // libcurl's receive buffer; 0 keeps its default
  // After each block written: the body bytes so far and the announced length (0: none).
  std::function<void(uint64_t received, uint64_t total)> on_progress;
};

struct Downloaded {
  uint64_t received = 0;
  uint64_t total = 0;  // the announced length (Content-Length of the final answer), 0 when none
};

// Where a download writes: called once, when the body of the final answer begins (or after
// the answer for an empty or short body), with the announced length. Answers a descriptor
// the caller owns and closes, or the error that ends the download (kind File). A request
// that fails before its body never calls it, so it never leaves an empty file behind.
using OpenDescriptor = std::function<Result<int>(uint64_t total)>;

// GETs the address into the descriptor `open` gives. A body cut off before its announced
// length is ShortBody (the bytes received are in the descriptor); cut off with no length
// announced it is the transport's failure.
HttpResult<Downloaded> download(const std::string& url, const OpenDescriptor& open, const DownloadOptions& options = {});

// The same into an open descriptor (the caller keeps owning it).
HttpResult<Downloaded> download_to_fd(const std::string& url, int fd, const DownloadOptions& options = {});

// True when a credential may travel to `url`: an https address, or a plain http one whose
// host is this machine (localhost, 127.0.0.0/8, ::1). False for anything the client cannot
// parse.
bool may_carry_credentials(const std::string& url);

}  // namespace qlm::http
