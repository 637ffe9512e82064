#pragma once
// RFC 3339 UTC times written with "+00:00" and the fewest fraction digits (0, 3, 6 or 9).
#include <chrono>
#include <optional>
#include <string>

namespace qlm {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

std::string format_rfc3339(SysTime t);
std::string now_rfc3339();
// Reads an RFC 3339 time with any offset; nullopt when it does not parse.
std::optional<SysTime> parse_rfc3339(const std::string& text);

}  // namespace qlm
