/*
 * Turns royalty parties into JSON and database rows and back, and checks them before they are
 * stored. The JSON and row conversions share the field list kRoyaltyPartyFields. A party coming in
 * is read by royalty_party_from_json, and upsert_royalty_party runs check_royalty_party on it
 * before writing. Stored parties come back through query_royalty_parties, on which the split
 * warning is built.
 */
#include "royalties/royalty_party.hpp"

#include <array>
#include <cmath>
#include <cstdio>

#include "db/row.hpp"
#include "util/number_text.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

// Worked out at compile time from the field list and the column text, so those two have to be
// changed together.
constexpr auto kColumnOrder = fields::column_order(kRoyaltyPartyFields, kRoyaltyPartyColumns);
constexpr size_t kFieldCount = fields::kCount<decltype(kRoyaltyPartyFields)>;

// A figure as a person reads it: "-50", "12.5", "1e+09" for the very large.
std::string format_number(double v) {
  // The checks below report values that are not finite, so these get words of their own: an
  // infinite rate reads "(it was infinite)".
  if (std::isnan(v)) return "not a number";
  if (std::isinf(v)) return v > 0 ? "infinite" : "minus infinite";
  return general_decimal(v, 10);
}

}  // namespace

Json serialize_royalty_party(const RoyaltyParty& party) { return fields::to_json(party, kRoyaltyPartyFields); }

Result<RoyaltyParty> royalty_party_from_json(const nlohmann::json& value) {
  RoyaltyParty p;
  // The array form goes by position (value[2] is the name), so the exact length stands in for the
  // check of missing fields that the object form needs.
  if (value.is_array()) {
    if (value.size() != kFieldCount)
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct RoyaltyParty with " +
                  std::to_string(kFieldCount) + " elements");
    for (size_t i = 0; i < kFieldCount; ++i) QLM_TRY(fields::read_json_field(p, kRoyaltyPartyFields, i, value[i]));
    return p;
  }
  if (!value.is_object()) return fail(json_type_error(value, "struct RoyaltyParty"));
  // Remembers which fields were seen, because a left-out split_percent would otherwise pass
  // unnoticed as its default 0.
  std::array<bool, kFieldCount> present{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto i = fields::find_key(kRoyaltyPartyFields, it.key());
    if (!i) continue;
    QLM_TRY(fields::read_json_field(p, kRoyaltyPartyFields, *i, it.value()));
    present[*i] = true;
  }
  QLM_TRY(fields::check_required(kRoyaltyPartyFields, present));
  return p;
}

Result<RoyaltyParty> row_to_royalty_party(const db::Row& row) {
  return fields::read_row<RoyaltyParty, kRoyaltyPartyFields, kColumnOrder>(row);
}

Result<std::vector<RoyaltyParty>> query_royalty_parties(AppState& state, const std::string& project_id) {
  std::vector<RoyaltyParty> out;
  DbLock lock(state);
  QLM_TRY(state.db.query(std::string("SELECT ") + kRoyaltyPartyColumns +
                             " FROM royalty_parties WHERE project_id=?1 ORDER BY name",
                         {project_id}, [&](db::Row row) -> Status {
                           // A row that cannot be converted ends the callback with its error
                           // instead of being skipped.
                           out.push_back(QLM_TRY(row_to_royalty_party(row)));
                           return {};
                         }));
  return out;
}

Status check_royalty_party(const RoyaltyParty& party) {
  // The isfinite test is needed for NaN, which compares false with both bounds and would get
  // through. Both ends are allowed: 100 passes, 100.5 is refused.
  if (!std::isfinite(party.split_percent) || party.split_percent < 0 || party.split_percent > 100)
    return fail("split_percent must be a percentage from 0 to 100 (it was " + format_number(party.split_percent) +
                ")");
  // A missing rate is not checked and 0 is allowed. There is no upper bound here;
  // compute_royalty_report refuses amounts that grow too large.
  if (party.pfh_rate && (!std::isfinite(*party.pfh_rate) || *party.pfh_rate < 0))
    return fail("pfh_rate must be a number of dollars per finished hour, 0 or more (it was " +
                format_number(*party.pfh_rate) + ")");
  if (has_control_char(party.name))
    return fail("name must not hold control characters such as line breaks or tabs");
  return {};
}

Result<std::optional<std::string>> royalty_split_warning(AppState& state, const std::string& project_id) {
  double total = 0;
  // PFH and unknown contract types do not count: RS 60, RS_PLUS 50 and PFH 30 add up to 110, not
  // 140.
  for (const auto& p : QLM_TRY(query_royalty_parties(state, project_id)))
    if (p.contract_type == "RS" || p.contract_type == "RS_PLUS") total += p.split_percent;
  // Exactly 100 gives no warning. The empty optional is a success, distinct from a failed query.
  if (total <= 100) return std::optional<std::string>{};
  return std::optional<std::string>("The royalty-share splits of this project add up to " + format_number(total) +
                                    "%, more than 100%.");
}

Result<RoyaltyParty> upsert_royalty_party(AppState& state, RoyaltyParty party) {
  // Checked before an id is made or the lock is taken, so a refused party never reaches the
  // database.
  QLM_TRY(check_royalty_party(party));
  if (party.id.empty()) party.id = new_uuid();
  int64_t changed = 0;
  {
    DbLock lock(state);
    // The WHERE of the update keeps a party in the project it was first stored in: an id
    // from another project matches the conflict but changes nothing.
    changed = QLM_TRY(state.db.execute(
        "INSERT INTO royalty_parties (id, project_id, name, voice_id, contract_type, split_percent, pfh_rate) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT(id) DO UPDATE SET name=excluded.name, voice_id=excluded.voice_id, "
        "contract_type=excluded.contract_type, split_percent=excluded.split_percent, pfh_rate=excluded.pfh_rate "
        "WHERE royalty_parties.project_id=excluded.project_id",
        {party.id, party.project_id, party.name, db::opt_text(party.voice_id), party.contract_type,
         party.split_percent, db::opt_real(party.pfh_rate)}));
  }
  // An insert or a permitted update counts one row, even when the values are unchanged, so zero
  // means the id is stored under another project.
  if (changed == 0) return fail(kPartyOfAnotherProject);
  return party;
}

Status delete_royalty_party(AppState& state, const std::optional<std::string>& project_id,
                            const std::string& party_id) {
  // Held across both the owner lookup and the delete, so no other holder of the lock can change
  // the row in between.
  DbLock lock(state);
  if (project_id) {
    std::optional<std::string> owner;
    QLM_TRY(state.db.query("SELECT project_id FROM royalty_parties WHERE id=?1", {party_id}, [&](db::Row row) -> Status {
      owner = QLM_TRY(row.text("project_id"));
      return {};
    }));
    // No row leaves owner empty; the delete then matches nothing and the call still succeeds.
    if (owner && *owner != *project_id) return fail(kPartyOfAnotherProject);
  }
  QLM_TRY(state.db.execute("DELETE FROM royalty_parties WHERE id=?1", {party_id}));
  return {};
}

}  // namespace qlm
