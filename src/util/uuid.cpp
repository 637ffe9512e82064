/*
 * Draws a random UUID from libuuid and returns it as text.
 */
#include "util/uuid.hpp"

#include <uuid/uuid.h>

namespace qlm {

std::string new_uuid() {
  uuid_t raw;
  uuid_generate_random(raw);
  // 36 characters and the closing null byte.
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

}  // namespace qlm
