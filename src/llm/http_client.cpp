/*
 * Creates libcurl easy handles with one shared set of options and turns a failed transfer into
 * readable text.
 */
#include "llm/http_client.hpp"

#include <mutex>

namespace qlm::llm {

CurlHandle new_curl_handle() {
  static std::once_flag once;
  // Threads asking for their first handle together still run this once, and each waits until it
  // has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle h(curl_easy_init());
  if (!h) return h;
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 10L);
  return h;
}

std::string curl_failure_text(CURLcode code, const char* error_buffer) {
  if (error_buffer && *error_buffer) return error_buffer;
  return curl_easy_strerror(code);
}

}  // namespace qlm::llm
