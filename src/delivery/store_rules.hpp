#pragma once
// Which stores take an audiobook made here, for AI narration and for human narration. The
// rules are a JSON document built into the program (never a file or a setting) so that an
// export always states the rules it was made under; they are read anew on every call.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlm::delivery {

// One store row as the pack writer reads it; `ai_narration` and `human_narration` hold
// "yes", "no" or "unverified".
struct StoreRule {
  std::string id;
  std::string store;
  std::string ai_narration;
  std::string human_narration;
  std::string rule;
  std::string source_url;
  std::string checked;
};

// The built-in document, exactly as stored (pretty JSON, two-space indent).
std::string_view store_rules_document();

// The rows of `document` in order; an empty list when it does not parse, when `stores` is
// missing, or when a row lacks one of the seven keys, repeats a key or holds a non-text value.
std::vector<StoreRule> parse_store_rules(std::string_view document);

// The built-in rows in document order (parse_store_rules of the built-in document). Never fails.
std::vector<StoreRule> load_store_rules();

// The first built-in row whose id equals `id` byte for byte; nothing otherwise.
std::optional<StoreRule> find_store_rule(std::string_view id);

// The seven packs an export offers, in writing order.
enum class PackKind { GooglePlay, Kobo, Direct, Acx, Inaudio, D2d, Apple };
inline constexpr PackKind kPackKinds[] = {PackKind::GooglePlay, PackKind::Kobo, PackKind::Direct, PackKind::Acx,
                                          PackKind::Inaudio,    PackKind::D2d,  PackKind::Apple};

// The pack's folder name ("inaudio-findaway" for Inaudio) and its store-rule id ("inaudio").
std::string_view pack_folder_name(PackKind kind);
std::string_view pack_rule_id(PackKind kind);

// Nothing when the kind's store takes this narration (its rule says exactly "yes"), else
// the note for NOT_INCLUDED.txt naming the store and quoting its rule.
std::optional<std::string> pack_exclusion_note(PackKind kind, bool human_narration);

}  // namespace qlm::delivery
