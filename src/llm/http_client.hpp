#pragma once
// The libcurl setup shared by the gateway request and the model downloads: one global
// initialisation, http/https only (also after redirects), no signals.
#include <curl/curl.h>

#include <memory>
#include <string>

namespace qlm::llm {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// A fresh easy handle with the common options set; null when libcurl cannot make one.
CurlHandle new_curl_handle();

// The client's own description of a failed transfer: the error buffer when filled, else
// libcurl's text for the code.
std::string curl_failure_text(CURLcode code, const char* error_buffer);

}  // namespace qlm::llm
