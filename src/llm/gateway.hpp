#pragma once
// The hosted chat-completions gateway: its configuration (settings first, then the
// configuration read from the environment) and one request with a single retry. The key never appears in any text.
#include <chrono>
#include <optional>
#include <string>

#include "db/settings.hpp"
#include "util/config.hpp"
#include "util/error.hpp"

namespace qlm::llm {

struct GatewayConfig {
  std::string base_url;  // every trailing "/" removed
  std::string api_key;   // exactly as configured
  std::string model;
};

// The gateway to use, or nullopt when no key is known. Key: the setting when not blank,
// else the configuration's HELVANER_API_KEY, else HELVANE_API_KEY (a blank first variable
// hides the second; a value that is not UTF-8 counts as unset). Base address and model: the
// setting when not blank, else HELVANER_BASE_URL / HELVANER_MODEL (taken unchanged), else
// the built-in address / "auto/best-free".
std::optional<GatewayConfig> gateway_config(const AppSettings& settings, const Config& config);

struct GatewayOptions {
  std::chrono::milliseconds timeout{120000};     // for the whole of one request
  std::chrono::milliseconds retry_pause{800};    // before the one retry of a failed request
};

// POSTs the chat request to BASE/v1/chat/completions and answers the text at
// /choices/0/message/content. A failed request (transport or status >= 400) is retried
// once; failures read "Helvane request failed: ...", "Helvane JSON parse failed: ..." or
// "Helvane response missing content". Blocks for up to two requests.
Result<std::string> ask_gateway(const GatewayConfig& gateway, const std::string& system_prompt,
                                const std::string& user_prompt, const GatewayOptions& options = {});

}  // namespace qlm::llm
