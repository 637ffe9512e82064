#pragma once
// Secrets shared with a peer: random hex texts from the system's generator, their keyed
// digests (HMAC-SHA-256) and a comparison that takes the same time wherever two texts differ.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace qlm {

// `bytes` random bytes from getrandom, as 2 x `bytes` lowercase hex digits. Io error with
// the system's text when the generator fails.
Result<std::string> random_hex(size_t bytes);

// HMAC-SHA-256 of `message` under `key`, as 64 lowercase hex digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// True when `a` and `b` are the same text; the time taken depends only on their lengths.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace qlm
