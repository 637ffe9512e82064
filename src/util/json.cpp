#include "util/json.hpp"

namespace qlm {

std::string describe_json_value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case T::string: return "string " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case T::number_integer:
    case T::number_unsigned: return "integer `" + v.dump() + "`";
    case T::number_float: return "floating point `" + v.dump() + "`";
    case T::array: return "sequence";
    case T::object: return "map";
    default: return "value";
  }
}

}  // namespace qlm
