#pragma once
// One field table per record drives its JSON writer, its JSON reader and its row reader,
// so a field is added in one place. A table is a constexpr tuple of Field entries in
// declaration order (the order the JSON object is written in); how a field is written and
// read follows from its member's type:
//   std::string                 JSON string (required)          row: TEXT, valid UTF-8
//   std::optional<std::string>  string or null (may be absent)  row: NULL or TEXT
//   double                      number, read as f64 (required), written with json_float
//                                                               row: REAL or INTEGER
//   std::optional<double>       number or null, written with json_float (null when not finite)
//                                                               row: NULL, REAL or INTEGER
//   int32_t / uint16_t / int64_t  integer in range, "i32" / "u16" / "i64" (required)
//                                                               row: int32_t only
//   bool                        boolean (required)              row: true only for INTEGER 1
//   std::vector<std::string>    array of strings, written only (for answers no reader takes)
//   std::optional<int32_t>      integer or null, written only
//   uint64_t                    integer, written only
//   std::vector<std::optional<double>>  array of numbers or nulls (json_float), written only
// A list field (fields::list) holds a std::vector of another record and is written as an
// array of that record's objects, each by the element's own table; written only.
// A Defaulted field may be left out of the JSON object and then keeps the record's default.
// An OmittedWhenAbsent field (an optional member) is left out of the JSON object when it has
// no value, instead of being written as null; a reader takes it as any optional.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/row.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace qlm::fields {

enum class Rule {
  Plain,
  Defaulted,          // may be absent from a JSON object; the record's default stays
  OmittedWhenAbsent,  // an optional without a value is not written (no null)
};

template <class R, class M>
struct Field {
  using member_type = M;
  const char* key;     // the JSON key
  const char* column;  // the column expression a SELECT list names it by
  M R::*member;
  Rule rule;
};

// A field whose column is named like its key.
template <class R, class M>
constexpr Field<R, M> field(const char* key, M R::*member, Rule rule = Rule::Plain) {
  return {key, key, member, rule};
}
// A field read from a column expression of its own ("COALESCE(project_type,'book')").
template <class R, class M>
constexpr Field<R, M> field(const char* key, const char* column, M R::*member) {
  return {key, column, member, Rule::Plain};
}

// A member that is a list of another record, written with that record's table `inner`.
template <class R, class E, class Inner>
struct ListField {
  using member_type = std::vector<E>;
  const char* key;
  const char* column;
  std::vector<E> R::*member;
  Rule rule;
  const Inner* inner;
};

template <class R, class E, class Inner>
constexpr ListField<R, E, Inner> list(const char* key, std::vector<E> R::*member, const Inner& inner) {
  return {key, key, member, Rule::Plain, &inner};
}

template <class Table>
inline constexpr size_t kCount = std::tuple_size_v<std::remove_cvref_t<Table>>;

// Calls f(field, index) for every field in table order.
template <class Table, class F>
constexpr void for_each(const Table& table, F&& f) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (f(std::get<I>(table), I), ...);
  }(std::make_index_sequence<kCount<Table>>{});
}

// Calls f(field) for the field at run-time position `i`; answers f's Status.
template <class Table, class F>
Status visit(const Table& table, size_t i, F&& f) {
  Status out;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)((I == i ? (out = f(std::get<I>(table)), true) : false) || ...);
  }(std::make_index_sequence<kCount<Table>>{});
  return out;
}

// The JSON keys in table order.
template <class Table>
constexpr std::array<std::string_view, kCount<Table>> keys(const Table& table) {
  std::array<std::string_view, kCount<Table>> out{};
  for_each(table, [&](const auto& f, size_t i) { out[i] = f.key; });
  return out;
}

// ---- JSON -------------------------------------------------------------------------------

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class M>
constexpr bool required(Rule rule) {
  return !is_optional<M>::value && rule != Rule::Defaulted;
}

template <class I>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<I, int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, int64_t>) return "i64";
  else static_assert(sizeof(I) == 0, "add the integer's name");
}

inline Json write_value(const std::string& v) { return v; }
inline Json write_value(const std::optional<std::string>& v) { return json_opt(v); }
inline Json write_value(double v) { return json_float(v); }
inline Json write_value(const std::optional<double>& v) { return json_float(v); }
inline Json write_value(bool v) { return v; }
inline Json write_value(int32_t v) { return v; }
inline Json write_value(uint16_t v) { return v; }
inline Json write_value(int64_t v) { return v; }
inline Json write_value(const std::vector<std::string>& v) { return v; }
inline Json write_value(const std::optional<int32_t>& v) { return json_opt(v); }
inline Json write_value(uint64_t v) { return v; }
inline Json write_value(const std::vector<std::optional<double>>& v) {
  Json out = Json::array();
  for (const auto& x : v) out.push_back(json_float(x));
  return out;
}

template <class F>
struct is_list_field : std::false_type {};
template <class R, class E, class Inner>
struct is_list_field<ListField<R, E, Inner>> : std::true_type {};

// True for an optional member without a value.
template <class M>
bool absent(const M& v) {
  if constexpr (is_optional<M>::value) return !v.has_value();
  else return false;
}

// Checks `v` against the member's type and stores it; the reader's message otherwise.
template <class M>
Status read_value(M& out, const nlohmann::json& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    if (!v.is_string()) return fail(json_type_error(v, "a string"));
    out = v.get<std::string>();
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    if (v.is_null()) out.reset();
    else if (v.is_string()) out = v.get<std::string>();
    else return fail(json_type_error(v, "a string"));
  } else if constexpr (std::is_same_v<M, double>) {
    if (!v.is_number()) return fail(json_type_error(v, "f64"));
    out = v.get<double>();
  } else if constexpr (std::is_same_v<M, std::optional<double>>) {
    if (v.is_null()) out.reset();
    else if (v.is_number()) out = v.get<double>();
    else return fail(json_type_error(v, "f64"));
  } else if constexpr (std::is_same_v<M, bool>) {
    if (!v.is_boolean()) return fail(json_type_error(v, "a boolean"));
    out = v.get<bool>();
  } else if constexpr (std::is_integral_v<M>) {
    using L = std::numeric_limits<M>;
    bool in_range = false;
    if (v.is_number_unsigned()) {
      in_range = v.get<uint64_t>() <= static_cast<uint64_t>(L::max());
    } else if (v.is_number_integer()) {
      auto n = v.get<int64_t>();
      in_range = n >= static_cast<int64_t>(L::min()) && n <= static_cast<int64_t>(L::max());
    } else {
      return fail(json_type_error(v, integer_name<M>()));
    }
    if (!in_range) return fail("invalid value: integer `" + v.dump() + "`, expected " + integer_name<M>());
    out = static_cast<M>(v.get<int64_t>());
  } else {
    static_assert(sizeof(M) == 0, "no JSON rule for this member type");
  }
  return {};
}

}  // namespace detail

template <class R, class Table>
Json to_json(const R& record, const Table& table);

// Each record of `items` as its object, in order.
template <class E, class Table>
Json to_json_array(const std::vector<E>& items, const Table& table) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item, table));
  return out;
}

// The record as a JSON object: every field's key in table order (an OmittedWhenAbsent
// field without a value left out).
template <class R, class Table>
Json to_json(const R& record, const Table& table) {
  Json j = Json::object();
  for_each(table, [&](const auto& f, size_t) {
    const auto& value = record.*(f.member);
    if constexpr (detail::is_list_field<std::remove_cvref_t<decltype(f)>>::value) {
      j[f.key] = to_json_array(value, *f.inner);
    } else {
      if (f.rule == Rule::OmittedWhenAbsent && detail::absent(value)) return;
      j[f.key] = detail::write_value(value);
    }
  });
  return j;
}

// The position of `key` in the table; nullopt for a key the record does not have.
template <class Table>
std::optional<size_t> find_key(const Table& table, std::string_view key) {
  std::optional<size_t> out;
  for_each(table, [&](const auto& f, size_t i) {
    if (!out && key == f.key) out = i;
  });
  return out;
}

// Reads `value` into the field at position `i` (see the type rules above).
template <class R, class Table>
Status read_json_field(R& record, const Table& table, size_t i, const nlohmann::json& value) {
  return visit(table, i, [&](const auto& f) { return detail::read_value(record.*(f.member), value); });
}

// "missing field `<key>`" for the first required field (in table order) not present.
template <class Table>
Status check_required(const Table& table, const std::array<bool, kCount<Table>>& present) {
  Status out;
  for_each(table, [&](const auto& f, size_t i) {
    using Member = typename std::remove_cvref_t<decltype(f)>::member_type;
    if (out && !present[i] && detail::required<Member>(f.rule))
      out = fail(std::string("missing field `") + f.key + "`");
  });
  return out;
}

// The shortest array a sequence form may have: up to the last required field.
template <class Table>
constexpr size_t min_sequence_length(const Table& table) {
  size_t n = 0;
  for_each(table, [&](const auto& f, size_t i) {
    using Member = typename std::remove_cvref_t<decltype(f)>::member_type;
    if (detail::required<Member>(f.rule)) n = i + 1;
  });
  return n;
}

// ---- rows -------------------------------------------------------------------------------

// For each position of a SELECT list ("id, title, COALESCE(x,'y')", items separated by
// ", "), the table position of the field read there. Evaluated at compile time: a field
// whose column the list lacks, an item no field names, or a count that differs stops the
// build, so the list and the table cannot drift apart.
template <class Table>
consteval std::array<size_t, kCount<Table>> column_order(const Table& table, std::string_view columns) {
  std::array<size_t, kCount<Table>> order{};
  size_t col = 0;
  while (!columns.empty()) {
    size_t comma = columns.find(", ");
    std::string_view item = columns.substr(0, comma);
    columns = comma == std::string_view::npos ? std::string_view{} : columns.substr(comma + 2);
    if (col >= order.size()) throw "the SELECT list has more columns than the record has fields";
    bool found = false;
    for_each(table, [&](const auto& f, size_t i) {
      if (!found && item == f.column) {
        order[col] = i;
        found = true;
      }
    });
    if (!found) throw "a SELECT list column names no field of the record";
    ++col;
  }
  if (col != order.size()) throw "a field of the record is missing from the SELECT list";
  return order;
}

// How a record's text columns are read: Strict by the row rules (db/row.hpp); Converted
// as SQLite converts the stored value (NULL reads as empty), for records that never
// refused a row.
enum class Texts { Strict, Converted };

namespace detail {
// Reads column `c` into the member that field `f` names, by the row rules of its type.
template <Texts texts, class R, class F>
Status read_column(const db::Row& row, int c, const F& f, R& record) {
  auto& out = record.*(f.member);
  using M = std::remove_cvref_t<decltype(out)>;
  if constexpr (std::is_same_v<M, bool>) {
    out = row.flag(c);
  } else if constexpr (texts == Texts::Converted && std::is_same_v<M, std::string>) {
    out = row.statement().text(c);
  } else if constexpr (texts == Texts::Converted && std::is_same_v<M, std::optional<std::string>>) {
    out = row.statement().opt_text(c);
  } else if constexpr (std::is_same_v<M, std::string>) {
    out = QLM_TRY(row.text(c));
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    out = QLM_TRY(row.opt_text(c));
  } else if constexpr (std::is_same_v<M, std::optional<double>>) {
    out = QLM_TRY(row.opt_f64(c));
  } else if constexpr (std::is_same_v<M, double>) {
    out = QLM_TRY(row.f64(c));
  } else if constexpr (std::is_same_v<M, int32_t>) {
    out = QLM_TRY(row.i32(c));
  } else {
    static_assert(sizeof(M) == 0, "no row rule for this member type");
  }
  return {};
}
}  // namespace detail

// Reads a row selected with the list `order` was made from, column by column; the first
// column that breaks its rule is the error. The table and the order are constants, so
// each column goes straight to its field: a list of a thousand rows pays nothing for the
// table.
template <class R, const auto& table, const auto& order, Texts texts = Texts::Strict>
Result<R> read_row(const db::Row& row) {
  R record{};
  Status status;
  [&]<size_t... C>(std::index_sequence<C...>) {
    (void)(((status = detail::read_column<texts>(row, static_cast<int>(C), std::get<order[C]>(table), record)),
            status.has_value()) &&
           ...);
  }(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(order)>>>{});
  if (!status) return std::unexpected(std::move(status.error()));
  return record;
}

}  // namespace qlm::fields
