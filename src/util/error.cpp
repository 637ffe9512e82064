/*
 * Produces the texts of an AppError: the system's words for an errno, a diagnostic form labelled
 * by kind, and a JSON string for the front end.
 */
#include "util/error.hpp"

#include <cstring>

#include <nlohmann/json.hpp>

namespace qlm {

AppError AppError::io(int err) { return AppError(Kind::Io, std::strerror(err), {}); }

std::string AppError::debug() const {
  switch (kind_) {
    // Dumping as JSON adds the quotes and escapes inner ones, which the other kinds do without.
    case Kind::Message: return "Message(" + nlohmann::json(text_).dump() + ")";
    case Kind::Io: return "Io(" + text_ + ")";
    case Kind::Db: return "Db(" + text_ + ")";
    case Kind::Json: return "Json(" + text_ + ")";
    case Kind::Zip: return "Zip(" + text_ + ")";
    case Kind::Other: return "Other(" + text_ + (cause_.empty() ? "" : ": " + cause_) + ")";
  }
  return text_;
}

std::string app_error_to_json(AppError e) {
  AppError owned = std::move(e);
  // The replace handler puts U+FFFD for invalid UTF-8, where the default one would throw.
  return nlohmann::json(owned.what()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qlm
