#pragma once
// The one error type of the back end. Functions answer std::expected<T, AppError>;
// the display text (what()) is the only text a user ever sees.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace qlm {

class AppError {
 public:
  enum class Kind { Message, Io, Db, Json, Zip, Other };

  // A composed user-facing or internal text, shown exactly as given.
  static AppError message(std::string text) { return AppError(Kind::Message, std::move(text), {}); }
  // An operating-system failure; the text is the system's own (strerror).
  static AppError io(int err);
  static AppError io(std::string system_text) { return AppError(Kind::Io, std::move(system_text), {}); }
  // A failure of the SQLite layer, with its own text ("no such table: x").
  static AppError db(std::string text) { return AppError(Kind::Db, std::move(text), {}); }
  // A Db error that says only that the row asked for is not there ("Query returned no
  // rows"); callers tell it apart with is_not_found(), never by its text.
  static AppError db_not_found(std::string text) {
    AppError e(Kind::Db, std::move(text), {});
    e.not_found_ = true;
    return e;
  }
  static AppError json(std::string text) { return AppError(Kind::Json, std::move(text), {}); }
  static AppError zip(std::string text) { return AppError(Kind::Zip, std::move(text), {}); }
  // A generic error; `cause` is kept for the diagnostic form only.
  static AppError other(std::string text, std::string cause = {}) {
    return AppError(Kind::Other, std::move(text), std::move(cause));
  }

  AppError(AppError&&) noexcept = default;
  AppError& operator=(AppError&&) noexcept = default;
  AppError(const AppError&) = default;  // std::expected needs it; callers move.
  AppError& operator=(const AppError&) = default;

  Kind kind() const { return kind_; }
  // True only for the Db error of a missing row (db_not_found).
  bool is_not_found() const { return not_found_; }
  // Display text: the wrapped error's own text or the message, nothing added.
  const std::string& what() const { return text_; }
  // Diagnostic form: Variant(value), e.g. Message("x") or Io(No such file or directory).
  std::string debug() const;
  const std::string& cause() const { return cause_; }

 private:
  AppError(Kind k, std::string text, std::string cause)
      : kind_(k), text_(std::move(text)), cause_(std::move(cause)) {}
  Kind kind_;
  std::string text_;
  std::string cause_;
  bool not_found_ = false;
};

// A value or the error that stopped it; a Status is success or the error. Both are
// std::expected underneath, and neither may be left unread: a call whose result is dropped
// does not compile (-Werror). A drop that is meant is written `(void)call(...);` with the
// reason beside it.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, AppError> {
 public:
  using Base = std::expected<T, AppError>;
  using Base::Base;
  using Base::operator=;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};
using Status = Result<void>;

inline std::unexpected<AppError> fail(std::string message) {
  return std::unexpected(AppError::message(std::move(message)));
}
inline std::unexpected<AppError> fail(AppError e) { return std::unexpected(std::move(e)); }

// QLM_TRY(expr): the value of a Result expression, or an early return of its error from
// the enclosing function (which must answer a Result or Status). A GNU statement
// expression, which g++ and clang both accept; for a Status the value is void.
#define QLM_TRY(...)                                              \
  ({                                                              \
    auto&& qlm_try_result_ = (__VA_ARGS__);                        \
    if (!qlm_try_result_) return ::std::unexpected(::std::move(qlm_try_result_).error()); \
    ::qlm::detail::try_value(::std::move(qlm_try_result_));       \
  })

namespace detail {
template <typename R>
auto try_value(R&& r) {
  using T = typename std::remove_cvref_t<R>::value_type;
  if constexpr (!std::is_void_v<T>) return T(*std::forward<R>(r));
}
}  // namespace detail

// The front end's answer for a failed command: the display text as a JSON string value.
std::string app_error_to_json(AppError e);

}  // namespace qlm
