#pragma once
// Royalty parties: the people or companies that share in one project's income, each with
// a contract type, a split percent and a per-finished-hour rate. The record with its JSON
// forms, the project's list, and saving and deleting one party. Functions taking AppState
// take the database lock themselves: the caller must not hold it.
#include <optional>
#include <string>
#include <vector>

#include "db/record_fields.hpp"
#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

struct RoyaltyParty {
  std::string id;
  std::string project_id;
  std::string name;
  std::optional<std::string> voice_id;  // set (even empty): paid for the hours in that voice
  std::string contract_type;            // "PFH", "RS" or "RS_PLUS"; other texts kept as given
  double split_percent = 0;
  std::optional<double> pfh_rate;       // US dollars per finished hour
};

// The record's one field list, in column order (db/record_fields.hpp).
inline constexpr auto kRoyaltyPartyFields = std::tuple{
    fields::field("id", &RoyaltyParty::id),
    fields::field("project_id", &RoyaltyParty::project_id),
    fields::field("name", &RoyaltyParty::name),
    fields::field("voice_id", &RoyaltyParty::voice_id),
    fields::field("contract_type", &RoyaltyParty::contract_type),
    fields::field("split_percent", &RoyaltyParty::split_percent),
    fields::field("pfh_rate", &RoyaltyParty::pfh_rate),
};
inline constexpr const char* kRoyaltyPartyColumns =
    "id, project_id, name, voice_id, contract_type, split_percent, pfh_rate";

// Refusal of an upsert whose id names a party of another project: a party never moves,
// and one project's screen must not rewrite another's terms.
inline constexpr const char* kPartyOfAnotherProject =
    "This royalty party belongs to another project. Open that project to change it.";

// The compact object with the seven keys in field order; absent values are null and
// floats keep their ".0" (50 is written 50.0).
Json serialize_royalty_party(const RoyaltyParty& party);

// Reads the `party` argument: an object (unknown keys ignored; "voice_id" and "pfh_rate"
// may be null or left out) or an array of exactly seven values in field order. Numbers of
// any JSON kind are held as floats. The error text is the reader's own, for the caller to
// wrap as an argument error.
Result<RoyaltyParty> royalty_party_from_json(const nlohmann::json& value);

// Reads a row selected with kRoyaltyPartyColumns; a column of the wrong kind is a Db error.
Result<RoyaltyParty> row_to_royalty_party(const db::Row& row);

// The project's parties ordered by name in byte order (a capital letter before a small
// one); an unknown project is an empty list.
Result<std::vector<RoyaltyParty>> query_royalty_parties(AppState& state, const std::string& project_id);

// Stores the party in one statement and answers it with its final id: an empty id is
// replaced by a new UUID v4 and inserted; any other id is used as given, inserting a new
// row or updating name, voice, contract type, split and rate of that id's row in the same
// project. An id whose row belongs to another project changes nothing and fails with
// kPartyOfAnotherProject; a new party of a project that does not exist fails with
// "FOREIGN KEY constraint failed". A party that check_royalty_party refuses is not stored.
Result<RoyaltyParty> upsert_royalty_party(AppState& state, RoyaltyParty party);

// The figures and name a statement can print: a split from 0 to 100 percent, a rate (when
// given) that is a finite number not below 0, a name without control characters. The
// refusal names the field.
Status check_royalty_party(const RoyaltyParty& party);

// "The royalty-share splits of this project add up to N%, more than 100%." when the
// split_percent of the project's "RS" and "RS_PLUS" parties sum above 100; else absent.
Result<std::optional<std::string>> royalty_split_warning(AppState& state, const std::string& project_id);

// Deletes the party with that id; nothing else is touched, and a party that is not there
// is no error. With a project id, the party must be of that project: one of another
// project fails with kPartyOfAnotherProject and is kept.
Status delete_royalty_party(AppState& state, const std::optional<std::string>& project_id,
                            const std::string& party_id);

}  // namespace qlm
