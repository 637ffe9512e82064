/*
 * Wraps the HTTP library's response calls so that a caller makes an answer and queues it in one
 * step, with no response left to release.
 */
#include "shell/http_answer.hpp"

#include "util/json.hpp"

namespace qlm::shell {

MHD_Result queue(MHD_Connection* c, int status, MHD_Response* r) {
  if (!r) return MHD_NO;
  MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(status), r);
  // The library keeps its own reference to a queued response; this drops ours, which frees the
  // response if queueing failed.
  MHD_destroy_response(r);
  return ok;
}

MHD_Response* copy_response(std::string_view bytes, const char* type) {
  MHD_Response* r = MHD_create_response_from_buffer(bytes.size(), const_cast<char*>(bytes.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (r) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  return r;
}

MHD_Result answer_json(MHD_Connection* c, int status, std::string_view json_text, bool close) {
  MHD_Response* r = copy_response(json_text, kJsonType);
  if (r && close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  return queue(c, status, r);
}

MHD_Result answer_text(MHD_Connection* c, int status, const std::string& text, bool close) {
  // Dumping through Json adds the quotes and escapes.
  return answer_json(c, status, json_dump(Json(text)), close);
}

}  // namespace qlm::shell
