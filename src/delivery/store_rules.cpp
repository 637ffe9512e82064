/*
 * Holds the store rules as built-in JSON and decides from them which packs an export may contain.
 * pack_exclusion_note is the decision point: it turns a pack kind into a rule id, looks up the row
 * and answers either nothing, meaning the pack is made, or the note that explains its absence.
 * Each lookup parses the document again, so no state is shared between calls. A document that
 * cannot be read yields no rows, and without rows every pack is refused.
 */
#include "delivery/store_rules.hpp"

#include <nlohmann/json.hpp>

#include "util/json.hpp"

namespace qlm::delivery {

namespace {

// Dated and sourced so a reader can tell when a row needs checking again.
constexpr std::string_view kDocument = R"json({
  "about": "Which stores take an audiobook made in this app. One row per store. ai_narration is for audio this app makes with an AI voice (including a clone of your own voice). human_narration is for audio a person recorded. Each value is yes, no or unverified. Re-check any row older than 90 days against its source before relying on it. The export packs read this file: a store only gets an AI pack when ai_narration is yes.",
  "stale_after_days": 90,
  "stores": [
    {
      "id": "google-play",
      "store": "Google Play Books",
      "ai_narration": "yes",
      "human_narration": "yes",
      "rule": "Upload MP3, WAV, FLAC or a ZIP of them in Partner Center. For AI narration, set the narrator to \"Synthesized voice\".",
      "source_url": "https://support.google.com/books/partner/answer/9137977",
      "source_kind": "official",
      "checked": "2026-10-13"
    },
    {
      "id": "kobo",
      "store": "Kobo Writing Life",
      "ai_narration": "yes",
      "human_narration": "yes",
      "rule": "AI narration is allowed. Set the narrator to \"Synthesised voice\" and say in the description that the book is narrated by a digital voice. Not exclusive.",
      "source_url": "https://kobowritinglife.com/2023/06/27/publishing-audiobooks-on-kobo-writing-life/",
      "source_kind": "official",
      "checked": "2026-10-13"
    },
    {
      "id": "direct",
      "store": "Selling it yourself (your website, Gumroad, Payhip)",
      "ai_narration": "yes",
      "human_narration": "yes",
      "rule": "No store has to approve it. Tell listeners the narration is a digital voice.",
      "source_url": "",
      "source_kind": "none",
      "checked": "2026-10-13"
    },
    {
      "id": "acx",
      "store": "ACX / Audible",
      "ai_narration": "no",
      "human_narration": "yes",
      "rule": "ACX requires a human narrator. AI and text-to-speech recordings are not allowed. Amazon's only AI routes are its own: KDP Virtual Voice and the invite-only ACX Voice Replica.",
      "source_url": "https://help.acx.com/s/article/what-are-acx-s-audio-submission-requirements",
      "source_kind": "official",
      "checked": "2026-10-13"
    },
    {
      "id": "inaudio",
      "store": "Voices by INaudio (formerly Findaway)",
      "ai_narration": "no",
      "human_narration": "yes",
      "rule": "INaudio only takes AI narration as an untouched package made by Google Play Books, ElevenLabs or Spoken Press. It does not take AI audio made anywhere else, including this app.",
      "source_url": "https://support.inaudio.com/hc/en-us/articles/ai-narrated-books",
      "source_kind": "official",
      "checked": "2026-10-13"
    },
    {
      "id": "apple",
      "store": "Apple Books",
      "ai_narration": "no",
      "human_narration": "yes",
      "rule": "Apple only takes AI narration made by Apple's own digital narration, requested through a partner such as Draft2Digital. It does not take AI audio made anywhere else.",
      "source_url": "https://authors.apple.com/support/4519-digital-narration-audiobooks",
      "source_kind": "official",
      "checked": "2026-10-13"
    },
    {
      "id": "d2d",
      "store": "Draft2Digital",
      "ai_narration": "no",
      "human_narration": "yes",
      "rule": "Draft2Digital's AI option is Apple's own digital narration. Audio you upload is passed on to INaudio, which does not take AI audio made in this app.",
      "source_url": "https://authors.apple.com/support/4519-digital-narration-audiobooks",
      "source_kind": "official",
      "checked": "2026-10-13"
    },
    {
      "id": "spotify",
      "store": "Spotify for Authors",
      "ai_narration": "unverified",
      "human_narration": "unverified",
      "rule": "Spotify names AI providers \"like Google Play Books, ElevenLabs, and more\". We have not confirmed it takes AI audio from this app. Ask Spotify before uploading.",
      "source_url": "https://authors.spotify.com/blog/creation-tools",
      "source_kind": "official",
      "checked": "2026-10-13"
    }
  ]
})json";

// The order has to match the members of StoreRule, because parse_store_rules fills them by
// position. All seven are strings, so swapping two keys here would still compile and put the
// values in the wrong members. Keys that are not listed, such as source_kind, are ignored.
constexpr const char* kRuleKeys[] = {"id", "store", "ai_narration", "human_narration", "rule", "source_url", "checked"};

}  // namespace

std::string_view store_rules_document() { return kDocument; }

// All or nothing: one bad row empties the whole list instead of being skipped, so a store cannot
// silently drop out of an otherwise good list. An empty `stores` array gives the same empty answer
// as a failure. Repeated keys are not checked here; that is left to parse_json_strict.
std::vector<StoreRule> parse_store_rules(std::string_view document) {
  auto parsed = parse_json_strict(document);
  if (!parsed || !parsed->is_object()) return {};
  auto stores = parsed->find("stores");
  if (stores == parsed->end() || !stores->is_array()) return {};
  std::vector<StoreRule> rules;
  for (const auto& row : *stores) {
    if (!row.is_object()) return {};
    std::string fields[7];
    for (size_t i = 0; i < 7; ++i) {
      auto it = row.find(kRuleKeys[i]);
      if (it == row.end() || !it->is_string()) return {};
      fields[i] = it->get<std::string>();
    }
    // Passes the texts on in kRuleKeys order: fields[0] becomes id and fields[6] becomes checked.
    // A new member needs a new key, a larger array and loop bound, and another entry here.
    rules.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3]),
                     std::move(fields[4]), std::move(fields[5]), std::move(fields[6])});
  }
  return rules;
}

std::vector<StoreRule> load_store_rules() { return parse_store_rules(kDocument); }

std::optional<StoreRule> find_store_rule(std::string_view id) {
  // The list belongs to this call alone, so the matching row can be moved out of it.
  // fill_export_folder reaches this once per pack kind, which means seven parses for an export.
  for (auto& rule : load_store_rules())
    if (rule.id == id) return std::move(rule);
  return std::nullopt;
}

// These names are more than folder names. write_wide_distribution_zip compares against
// "google-play" and "acx" as literal text, and pack_rule_id reuses them as rule ids, so a rename
// has to be made in all of these places.
std::string_view pack_folder_name(PackKind kind) {
  switch (kind) {
    case PackKind::GooglePlay: return "google-play";
    case PackKind::Kobo: return "kobo";
    case PackKind::Direct: return "direct";
    case PackKind::Acx: return "acx";
    case PackKind::Inaudio: return "inaudio-findaway";
    case PackKind::D2d: return "d2d";
    case PackKind::Apple: return "apple";
  }
  return "";
}

// Only Inaudio has a folder name that differs from its rule id. For the other kinds a changed
// folder name would miss its row, and the store would then be refused.
std::string_view pack_rule_id(PackKind kind) {
  return kind == PackKind::Inaudio ? std::string_view("inaudio") : pack_folder_name(kind);
}

std::optional<std::string> pack_exclusion_note(PackKind kind, bool human_narration) {
  auto rule = find_store_rule(pack_rule_id(kind));
  // Anything but "yes" refuses the pack, so "unverified" counts like "no", and so does a missing
  // row. For Acx the built-in row gives nothing for human narration and a note for AI narration.
  if (rule && (human_narration ? rule->human_narration : rule->ai_narration) == "yes") return std::nullopt;
  // Without a row the folder name stands in for the store's name, so the note still says which
  // pack is absent.
  std::string store = rule ? rule->store : std::string(pack_folder_name(kind));
  std::string text = rule ? rule->rule : std::string();
  // The AI note adds the reason and the packs to use instead; for Apple it begins "No Apple Books
  // pack was made, because". Rule texts must stay free of blank lines, since read_not_included
  // splits the notes there.
  if (human_narration) return "No " + store + " pack was made. " + text;
  return "No " + store + " pack was made, because this book is narrated by an AI voice. " + text +
         " Use the Google Play, Kobo or direct-sale pack instead.";
}

}  // namespace qlm::delivery
