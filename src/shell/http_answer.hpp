#pragma once
// Answers of the loopback server through its HTTP library, shared by its routes and its
// event streams (server.cpp, routes.cpp, event_stream.cpp). Every refusal is a JSON text.
#include <microhttpd.h>

#include <string>
#include <string_view>

namespace qlm::shell {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";

// Queues `r` with `status` and lets go of it; MHD_NO when there is no response.
MHD_Result queue(MHD_Connection* c, int status, MHD_Response* r);

// A response holding its own copy of `bytes`, with that Content-Type; null when the
// library cannot make one.
MHD_Response* copy_response(std::string_view bytes, const char* type);

// A JSON answer; `close` closes the connection after it.
MHD_Result answer_json(MHD_Connection* c, int status, std::string_view json_text, bool close = false);

// The text as a JSON string.
MHD_Result answer_text(MHD_Connection* c, int status, const std::string& text, bool close = false);

}  // namespace qlm::shell
