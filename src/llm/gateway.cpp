/*
 * Picks the gateway's key, address and model, then sends it a chat request and extracts the text
 * of the answer. gateway_config settles each of the three values separately, and its result is
 * what ask_gateway expects. ask_gateway checks the key and address before anything is sent, posts
 * the same body at most twice, and only then reads the reply as JSON. Failed requests and unusable
 * replies come back as failed results, and no state is kept between calls.
 */
#include "llm/gateway.hpp"

#include <thread>

#include <nlohmann/json.hpp>

#include "util/http.hpp"
#include "util/json.hpp"
#include "util/unicode_text.hpp"

namespace qlm::llm {
namespace {

// A configured value that is set and valid UTF-8 text.
std::optional<std::string> utf8_value(const std::optional<std::string>& v) {
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

std::optional<std::string> non_blank(const std::optional<std::string>& v) {
  if (v && !is_blank(*v)) return v;
  return std::nullopt;
}

// One POST; the body of a successful answer, else the client's description of the failure.
Result<std::string> post_once(const std::string& url, const std::string& key, const std::string& body,
                              std::chrono::milliseconds timeout) {
  http::RequestOptions request;
  request.timeout = timeout;
  request.headers = {"Authorization: Bearer " + key};
  auto answer = http::post_json(url, body, request);
  if (!answer) return fail(answer.error().error());
  return std::move(*answer);
}

std::string request_body(const GatewayConfig& g, const std::string& system_prompt, const std::string& user_prompt) {
  // The gateway sees the keys in sorted order, as nlohmann::json keeps them.
  nlohmann::json system_message = nlohmann::json::object();
  system_message["role"] = "system";
  system_message["content"] = system_prompt;
  nlohmann::json user_message = nlohmann::json::object();
  user_message["role"] = "user";
  user_message["content"] = user_prompt;
  nlohmann::json body = nlohmann::json::object();
  body["max_tokens"] = 4096;
  body["messages"] = nlohmann::json::array({system_message, user_message});
  body["model"] = g.model;
  body["temperature"] = 0.4;
  // The prompts are not checked for valid UTF-8 here. With the replace handler a bad byte becomes
  // U+FFFD, where the default handler would throw out of ask_gateway.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<GatewayConfig> gateway_config(const AppSettings& settings, const Config& config) {
  GatewayConfig g;
  // The key is settled first because without one there is no gateway to describe, whereas the
  // address and model have built-in defaults.
  if (auto key = non_blank(settings.helvaner_api_key)) {
    g.api_key = *key;
  } else {
    auto env_key = utf8_value(config.gateway_api_key);
    if (!env_key) env_key = utf8_value(config.gateway_api_key_other);
    if (!env_key || is_blank(*env_key)) return std::nullopt;
    g.api_key = *env_key;
  }
  if (auto base = non_blank(settings.helvaner_base_url)) g.base_url = *base;
  else if (auto env_base = utf8_value(config.gateway_base_url)) g.base_url = *env_base;
  else g.base_url = kDefaultGatewayBaseUrl;
  if (auto model = non_blank(settings.helvaner_model)) g.model = *model;
  else if (auto env_model = utf8_value(config.gateway_model)) g.model = *env_model;
  else g.model = "auto/best-free";
  while (!g.base_url.empty() && g.base_url.back() == '/') g.base_url.pop_back();
  return g;
}

// The key check also refuses a NUL character: the explicit length 3 keeps it in the searched set,
// which a plain C string would end before.
Result<std::string> ask_gateway(const GatewayConfig& gateway, const std::string& system_prompt,
                                const std::string& user_prompt, const GatewayOptions& options) {
  // A line break in the key would let it forge further request headers.
  if (gateway.api_key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return fail("Helvane request failed: the key holds a line break");
  }
  // The path brings its own slash, so the base must not end in one. gateway_config strips them,
  // and a configuration filled in elsewhere has to do the same.
  const std::string url = gateway.base_url + "/v1/chat/completions";
  // Plain http to another machine would show the key to anyone on the way.
  if (!http::may_carry_credentials(url))
    return fail("Helvane request refused: the key is sent only over https or to this machine, and the gateway "
                "address " + http::page_address(gateway.base_url).value_or("set in Settings") +
                " is neither; change it to an https:// address");
  const std::string body = request_body(gateway, system_prompt, user_prompt);
  auto answer = post_once(url, gateway.api_key, body, options.timeout);
  if (!answer) {
    // The pause blocks the calling thread. With the default options the worst case is 120 s + 0.8
    // s + 120 s, or 240.8 s, so this should not run on a thread that must stay responsive.
    std::this_thread::sleep_for(options.retry_pause);
    // The first failure is overwritten, so the message describes only the second attempt.
    answer = post_once(url, gateway.api_key, body, options.timeout);
    if (!answer) return fail("Helvane request failed: " + answer.error().what());
  }
  Json reply;
  try {
    // Parsing comes after the retry, so a reply that arrived but is not JSON fails at once and is
    // not requested again.
    reply = Json::parse(*answer);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("Helvane JSON parse failed: Failed to read JSON: ") + e.what());
  }
  const auto pointer = Json::json_pointer("/choices/0/message/content");
  // The contains test must come first, since at() throws on a missing path. A null content fails
  // here too, while an empty string counts as an answer and is returned.
  if (!reply.contains(pointer) || !reply.at(pointer).is_string()) return fail("Helvane response missing content");
  return reply.at(pointer).get<std::string>();
}

}  // namespace qlm::llm
