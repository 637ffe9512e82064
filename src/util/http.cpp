#include "util/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>

#include "util/unicode_text.hpp"

namespace qlm::http {
namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
};

// A fresh easy handle with the options every request shares; null when libcurl cannot make one.
CurlHandle new_handle(const std::string& url, std::chrono::milliseconds timeout, char* error_buffer) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle h(curl_easy_init());
  if (!h) return h;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  // Time-outs are measured without SIGALRM, which would reach other threads' work.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A redirect must not turn a web address into a file or another protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // One limit for the whole request: a slow trickle must not hold the caller for ever.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  return h;
}

HttpError no_client(const std::string& url) {
  HttpError e;
  e.kind = HttpError::Kind::NoClient;
  e.text = "cannot create an HTTP client";
  e.url = url;
  return e;
}

// The failure of a finished perform: a status answer with where it came from, else the
// transport's own words.
HttpError perform_failure(CURL* h, CURLcode rc, const char* error_buffer, const std::string& url) {
  HttpError e;
  e.url = url;
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    e.kind = HttpError::Kind::Status;
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &e.status);
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &e.redirects);
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    e.final_url = effective ? effective : url;
    e.text = "The requested URL returned error: " + std::to_string(e.status);
    return e;
  }
  e.kind = HttpError::Kind::Transport;
  e.text = error_buffer && *error_buffer ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
  return e;
}

// The body kept in memory, up to `cap` bytes (0: no cap). Answering less than was given
// makes libcurl stop the transfer (CURLE_WRITE_ERROR), which is how the rest goes unread.
struct MemoryBody {
  std::string text;
  size_t cap = 0;
  bool truncated = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<MemoryBody*>(user);
  const size_t n = size * count;
  if (body->cap != 0 && n > body->cap - body->text.size()) {
    body->text.append(data, body->cap - body->text.size());
    body->truncated = true;
    return 0;
  }
  body->text.append(data, n);
  return n;
}

// The request headers as libcurl's list; a line break in one is refused, since it would let
// a value forge further headers.
std::optional<HttpError> build_headers(const std::vector<std::string>& lines, const std::string& url,
                                       HeaderList& headers) {
  for (const auto& line : lines) {
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      HttpError e;
      e.text = "a request header holds a line break";
      e.url = url;
      return e;
    }
    headers.list = curl_slist_append(headers.list, line.c_str());
  }
  return std::nullopt;
}

HttpResult<std::string> fetch(const std::string& url, const std::string* post_body, const RequestOptions& options) {
  HeaderList headers;
  std::vector<std::string> lines = options.headers;
  if (post_body) lines.push_back("Content-Type: application/json");
  if (auto refused = build_headers(lines, url, headers)) return std::unexpected(std::move(*refused));
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CurlHandle h = new_handle(url, options.timeout, error_buffer);
  if (!h) return std::unexpected(no_client(url));
  MemoryBody answer;
  if (headers.list) curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.list);
  if (post_body) {
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &answer);
  const CURLcode rc = curl_easy_perform(h.get());
  if (rc != CURLE_OK) return std::unexpected(perform_failure(h.get(), rc, error_buffer, url));
  return std::move(answer.text);
}

// Content-Length as an unsigned number; a leading "+" is accepted, anything else gives 0.
uint64_t parse_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

struct Transfer {
  const OpenDescriptor* open = nullptr;
  const DownloadOptions* options = nullptr;
  int fd = -1;
  bool started = false;
  uint64_t total = 0;
  uint64_t received = 0;
  std::string content_length;
  std::optional<AppError> file_error;

  // The body begins: the length is known and the descriptor is asked for.
  bool start() {
    started = true;
    total = parse_length(unicode_trim(content_length));
    auto got = (*open)(total);
    if (!got) {
      file_error = std::move(got.error());
      return false;
    }
    fd = *got;
    return true;
  }

  bool write_block(const char* data, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t put = ::write(fd, data + done, n - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        file_error = AppError::io(errno);
        return false;
      }
      done += static_cast<size_t>(put);
    }
    received += n;
    if (options->on_progress) options->on_progress(received, total);
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Each answer of a redirect chain starts with its status line: forget the earlier one's.
  if (line.starts_with("HTTP/")) t->content_length.clear();
  constexpr std::string_view kName = "content-length:";
  if (line.size() > kName.size() && ascii_lower(line.substr(0, kName.size())) == kName) {
    t->content_length = std::string(line.substr(kName.size()));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->started && !t->start()) return 0;
  return t->write_block(data, size * count) ? size * count : 0;
}

HttpError file_failure(const std::string& url, const Transfer& t) {
  HttpError e;
  e.kind = HttpError::Kind::File;
  e.file_error = *t.file_error;
  e.text = t.file_error->what();
  e.url = url;
  e.received = t.received;
  e.total = t.total;
  return e;
}

// The IPv4 ranges that are not globally routable unicast, from the IANA special-purpose
// address registry (and the multicast and reserved blocks beside it). Where the registry
// marks a few single addresses inside a block as reachable (the anycast services in
// 192.0.0.0/24), the whole block is refused: none of them serves a web page.
struct Ipv4Range {
  uint32_t prefix;
  int bits;
  AddressScope scope;
};
constexpr uint32_t v4(int a, int b, int c, int d) {
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(c) << 8) |
         static_cast<uint32_t>(d);
}
constexpr Ipv4Range kIpv4Special[] = {
    {v4(0, 0, 0, 0), 8, AddressScope::Unspecified},  // "this network"
    {v4(10, 0, 0, 0), 8, AddressScope::Private},
    {v4(100, 64, 0, 0), 10, AddressScope::Shared},  // carrier-grade NAT, overlay networks
    {v4(127, 0, 0, 0), 8, AddressScope::Loopback},
    {v4(169, 254, 0, 0), 16, AddressScope::LinkLocal},
    {v4(172, 16, 0, 0), 12, AddressScope::Private},
    {v4(192, 0, 0, 0), 24, AddressScope::Reserved},    // IETF protocol assignments
    {v4(192, 0, 2, 0), 24, AddressScope::Reserved},    // documentation
    {v4(192, 88, 99, 0), 24, AddressScope::Reserved},  // 6to4 relay anycast (withdrawn)
    {v4(192, 168, 0, 0), 16, AddressScope::Private},
    {v4(198, 18, 0, 0), 15, AddressScope::Reserved},    // benchmarking
    {v4(198, 51, 100, 0), 24, AddressScope::Reserved},  // documentation
    {v4(203, 0, 113, 0), 24, AddressScope::Reserved},   // documentation
    {v4(224, 0, 0, 0), 4, AddressScope::Multicast},
    {v4(240, 0, 0, 0), 4, AddressScope::Reserved},  // future use, and the broadcast address
};

AddressScope ipv4_scope(const uint8_t* a) {
  const uint32_t address = v4(a[0], a[1], a[2], a[3]);
  for (const auto& r : kIpv4Special) {
    const uint32_t mask = ~uint32_t{0} << (32 - r.bits);
    if ((address & mask) == r.prefix) return r.scope;
  }
  return AddressScope::Public;
}

// True when the first `bits` bits of the address are those of `prefix`.
bool in_prefix(const uint8_t* a, std::initializer_list<uint8_t> prefix, int bits) {
  const uint8_t* p = prefix.begin();
  for (int i = 0; i < bits / 8; ++i) {
    if (a[i] != p[i]) return false;
  }
  if (bits % 8 == 0) return true;
  const auto mask = static_cast<uint8_t>(0xFF << (8 - bits % 8));
  return (a[bits / 8] & mask) == (p[bits / 8] & mask);
}

// IPv6: only global unicast (2000::/3) outside its special-purpose blocks is public. An
// address that carries an IPv4 one the network delivers to (mapped, NAT64's well-known
// prefix, 6to4) is judged by that IPv4 address. As for IPv4, the few single addresses and
// small blocks the registry marks reachable inside 2001::/23 (anycast relays, identifiers)
// are refused with it.
AddressScope ipv6_scope(const uint8_t* a) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(a, a + 12, kMapped)) return ipv4_scope(a + 12);
  if (in_prefix(a, {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) return ipv4_scope(a + 12);  // NAT64
  if (in_prefix(a, {0x20, 0x02}, 16)) return ipv4_scope(a + 2);                                       // 6to4
  if (std::all_of(a, a + 12, [](uint8_t b) { return b == 0; })) {
    const bool zero_head = std::all_of(a + 12, a + 15, [](uint8_t b) { return b == 0; });
    if (zero_head && a[15] == 1) return AddressScope::Loopback;
    if (zero_head && a[15] == 0) return AddressScope::Unspecified;
    return AddressScope::Reserved;  // IPv4-compatible (deprecated)
  }
  if (in_prefix(a, {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01}, 48)) return AddressScope::Private;  // local-use NAT64
  if (in_prefix(a, {0xFC}, 7)) return AddressScope::Private;                                 // unique local
  if (in_prefix(a, {0xFE, 0xC0}, 10)) return AddressScope::Private;                          // site-local (withdrawn)
  if (in_prefix(a, {0xFE, 0x80}, 10)) return AddressScope::LinkLocal;
  if (in_prefix(a, {0xFF}, 8)) return AddressScope::Multicast;
  if (!in_prefix(a, {0x20}, 3)) return AddressScope::Reserved;              // discard-only, SRv6, unassigned space
  if (in_prefix(a, {0x20, 0x01, 0x00}, 23)) return AddressScope::Reserved;  // IETF assignments, Teredo, benchmarking
  if (in_prefix(a, {0x20, 0x01, 0x0D, 0xB8}, 32)) return AddressScope::Reserved;  // documentation
  if (in_prefix(a, {0x3F, 0xFF, 0x00}, 20)) return AddressScope::Reserved;        // documentation
  return AddressScope::Public;
}

// A page fetch's own state for libcurl's callbacks: the body, the answers seen so far, and
// the caller's check of each connection with the first refusal it gave.
struct PageTransfer {
  MemoryBody body;
  const PeerCheck* check = nullptr;
  long answers = 0;
  std::optional<std::string> refusal;
};

size_t count_answers(char* data, size_t size, size_t count, void* user) {
  // Each answer of a redirect chain starts with its status line.
  if (std::string_view(data, size * count).starts_with("HTTP/")) ++static_cast<PageTransfer*>(user)->answers;
  return size * count;
}

// Opens each socket libcurl connects with, after asking the caller about its address.
curl_socket_t open_checked_socket(void* user, curlsocktype purpose, curl_sockaddr* target) {
  auto* t = static_cast<PageTransfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && t->check && *t->check) {
    Peer peer;
    peer.answers_before = t->answers;
    char text[INET6_ADDRSTRLEN] = {0};
    if (target->family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&target->addr);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      peer.port = ntohs(in->sin_port);
      peer.scope = ipv4_scope(reinterpret_cast<const uint8_t*>(&in->sin_addr));
    } else if (target->family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&target->addr);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      peer.port = ntohs(in6->sin6_port);
      peer.scope = ipv6_scope(reinterpret_cast<const uint8_t*>(&in6->sin6_addr));
    } else {
      if (!t->refusal) t->refusal = "not an internet address";
      return CURL_SOCKET_BAD;
    }
    peer.address = text;
    if (auto refused = (*t->check)(peer)) {
      if (!t->refusal) t->refusal = std::move(*refused);
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(target->family, target->socktype | SOCK_CLOEXEC, target->protocol);
}

}  // namespace

std::optional<AddressScope> address_scope(const std::string& numeric_address) {
  uint8_t bytes[16] = {0};
  if (::inet_pton(AF_INET, numeric_address.c_str(), bytes) == 1) return ipv4_scope(bytes);
  if (::inet_pton(AF_INET6, numeric_address.c_str(), bytes) == 1) return ipv6_scope(bytes);
  return std::nullopt;
}

AppError HttpError::error() const {
  if (file_error) return *file_error;
  return AppError::message(text);
}

HttpResult<std::string> get(const std::string& url, const RequestOptions& options) {
  return fetch(url, nullptr, options);
}

HttpResult<std::string> post_json(const std::string& url, const std::string& body, const RequestOptions& options) {
  return fetch(url, &body, options);
}

std::optional<std::string> page_address(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_OPTIONS, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

bool is_web_address(std::string_view url, bool allow_query) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F) return false;
    if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) return false;
    if (!allow_query && (c == '?' || c == '#')) return false;
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return false;
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(u.get(), which, &value, 0) == CURLUE_OK && value) out = value;
    curl_free(value);
    return out;
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return false;
  // The scheme must be written out: the client would take "example.com/x" for http.
  const std::string lower = ascii_lower(text.substr(0, scheme.size() + 3));
  if (lower != scheme + "://") return false;
  // The host must be written out too: the client reads "https:///nohost" as if the third
  // slash were not there, and "https://:8080/" or "https://user@/" name no host at all.
  std::string_view authority = std::string_view(text).substr(scheme.size() + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == ':') return false;
  return !part(CURLUPART_HOST).empty();
}

HttpResult<Page> get_page(const std::string& url, const PageOptions& options) {
  // What the caller keeps of the address never carries a login, not even in an error.
  const std::string shown = page_address(url).value_or(std::string());
  HeaderList headers;
  if (auto refused = build_headers(options.headers, shown, headers)) return std::unexpected(std::move(*refused));
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CurlHandle h = new_handle(url, options.timeout, error_buffer);
  if (!h) return std::unexpected(no_client(shown));
  PageTransfer transfer;
  transfer.check = &options.check_peer;
  MemoryBody& answer = transfer.body;
  answer.cap = options.max_body;
  if (headers.list) curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, count_answers);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h.get(), CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
  curl_easy_setopt(h.get(), CURLOPT_OPENSOCKETDATA, &transfer);
  const CURLcode rc = curl_easy_perform(h.get());

  char* effective = nullptr;
  curl_easy_getinfo(h.get(), CURLINFO_EFFECTIVE_URL, &effective);
  const std::string final_url = page_address(effective ? effective : url).value_or(shown);
  char* type = nullptr;
  curl_easy_getinfo(h.get(), CURLINFO_CONTENT_TYPE, &type);
  std::optional<std::string> content_type;
  if (type) content_type = type;

  const bool capped = rc == CURLE_WRITE_ERROR && answer.truncated;
  if (rc != CURLE_OK && !capped && transfer.refusal) {
    HttpError e;
    e.kind = HttpError::Kind::Refused;
    e.text = std::move(*transfer.refusal);
    e.url = shown;
    return std::unexpected(std::move(e));
  }
  if (rc != CURLE_OK && !capped) {
    HttpError e = perform_failure(h.get(), rc, error_buffer, shown);
    if (e.kind == HttpError::Kind::Status) e.final_url = final_url;
    long code = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &code);
    // A final answer (not a redirect) had come in: the failure broke off its body.
    if (e.kind == HttpError::Kind::Transport && code >= 200 && code < 300) {
      e.kind = HttpError::Kind::Body;
      e.content_type = content_type;
      e.received = answer.text.size();
    }
    return std::unexpected(std::move(e));
  }
  return Page{std::move(answer.text), answer.truncated, final_url, std::move(content_type)};
}

HttpResult<Downloaded> download(const std::string& url, const OpenDescriptor& open, const DownloadOptions& options) {
  Transfer t;
  t.open = &open;
  t.options = &options;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CurlHandle h = new_handle(url, options.timeout, error_buffer);
  if (!h) return std::unexpected(no_client(url));
  if (options.buffer_bytes > 0) curl_easy_setopt(h.get(), CURLOPT_BUFFERSIZE, static_cast<long>(options.buffer_bytes));
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(h.get());

  if (t.file_error) return std::unexpected(file_failure(url, t));
  // A body cut off before its announced length is reported by its byte counts below.
  const bool cut_before_length = rc == CURLE_PARTIAL_FILE && t.total > 0 && t.received < t.total;
  if (rc != CURLE_OK && !cut_before_length) {
    HttpError e = perform_failure(h.get(), rc, error_buffer, url);
    if (e.kind == HttpError::Kind::Transport) {
      e.received = t.received;
      e.total = t.total;
    }
    return std::unexpected(std::move(e));
  }
  // An empty body still gets its file.
  if (!t.started && !t.start()) return std::unexpected(file_failure(url, t));
  if (t.total != 0 && t.total != t.received) {
    HttpError e;
    e.kind = HttpError::Kind::ShortBody;
    e.text = "download ended early (" + std::to_string(t.received) + " of " + std::to_string(t.total) + " bytes)";
    e.url = url;
    e.received = t.received;
    e.total = t.total;
    return std::unexpected(std::move(e));
  }
  return Downloaded{t.received, t.total};
}

HttpResult<Downloaded> download_to_fd(const std::string& url, int fd, const DownloadOptions& options) {
  return download(url, [fd](uint64_t) -> Result<int> { return fd; }, options);
}

bool may_carry_credentials(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(u.get(), which, &text, 0) == CURLUE_OK && text) out = text;
    curl_free(text);
    return out;
  };
  const std::string scheme = ascii_lower(part(CURLUPART_SCHEME));
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  std::string host = ascii_lower(part(CURLUPART_HOST));
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace qlm::http
