/*
 * Serves the royalty page: the parties of a project, the computed report and the exported
 * statement. Each handler reads its arguments, calls the royalties code and answers JSON; all of
 * them are Sync.
 */
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "royalties/royalty_party.hpp"
#include "royalties/royalty_report.hpp"
#include "util/utf8_text.hpp"

namespace qlm::commands {

void register_royalty_commands() {
  register_handler("list_royalty_parties", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    Json out = Json::array();
    for (const auto& p : QLM_TRY(query_royalty_parties(st, project))) out.push_back(serialize_royalty_party(p));
    return out;
  });

  register_handler("upsert_royalty_party", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    const nlohmann::json* raw = QLM_TRY(args.record("party", "RoyaltyParty"));
    auto party = royalty_party_from_json(*raw);
    // A record that does not convert is refused here, before the move below takes the party out of
    // its result.
    if (!party) return fail(args.error("party", party.error().what()));
    RoyaltyParty saved = QLM_TRY(upsert_royalty_party(st, std::move(*party)));
    Json out = serialize_royalty_party(saved);
    // Asked after the save, so the new share is counted, and for the saved party's own project. A
    // warning does not undo the save; it is added to the answer, and the key is missing when there
    // is none.
    if (auto warning = QLM_TRY(royalty_split_warning(st, saved.project_id))) out["warning"] = *warning;
    return out;
  });

  // A project, when the page sends the one on screen, keeps the deletion inside it.
  register_handler("delete_royalty_party", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.opt_text("projectId"));
    auto party = QLM_TRY(args.text("partyId"));
    QLM_TRY(delete_royalty_party(st, project, party));
    return nullptr;
  });

  register_handler("compute_royalties", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    return royalty_report_to_json(QLM_TRY(build_royalty_report(st, project)));
  });

  register_handler("export_royalty_statement", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    // Answers the path of the written statement, converted to UTF-8 because JSON text requires it.
    return utf8_lossy(QLM_TRY(export_royalty_statement(st, project)).string());
  });
}

}  // namespace qlm::commands
