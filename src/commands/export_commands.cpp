/*
 * Answers the page's commands about finished exports by handing each one to the delivery code and
 * turning its result into JSON. A handler reads its arguments first, and QLM_TRY leaves with the
 * first error, so no delivery call starts on a malformed request.
 */
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/project.hpp"
#include "delivery/compliance.hpp"
#include "delivery/export_packs.hpp"
#include "delivery/retail_sample.hpp"
#include "delivery/store_packs.hpp"

namespace qlm::commands {

void register_export_commands() {
  // Rebuilt from the folder on disk each time, so the answer shows the export as it is now.
  register_handler("last_pack_export", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project_id = QLM_TRY(args.text("projectId"));
    auto project = QLM_TRY(load_project(st, project_id));
    auto last = delivery::last_export_in(project.output_dir);
    // No earlier export in the folder is a normal answer: the page gets JSON null, not an error.
    if (!last) return nullptr;
    return delivery::serialize_export_result(*last);
  });

  register_handler("export_packs", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto project_id = QLM_TRY(args.text("projectId"));
    delivery::ExportAcknowledgements acks;
    // acknowledgeAcxPolicy must be present in the call. The other two may be left out and then
    // count as false, so silence is not taken as an acknowledgement.
    acks.acx_policy = QLM_TRY(args.boolean("acknowledgeAcxPolicy"));
    acks.master_check_failures = QLM_TRY(args.opt_bool("acknowledgeQcFailures")).value_or(false);
    acks.partial_book = QLM_TRY(args.opt_bool("acknowledgePartialBook")).value_or(false);
    auto result = QLM_TRY(delivery::export_packs(st, project_id, acks));
    return delivery::serialize_export_result(result);
  });

  register_handler("create_retail_sample", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project_id = QLM_TRY(args.text("projectId"));
    return QLM_TRY(delivery::make_retail_sample(st, project_id));
  });

  register_handler("get_compliance_checklist", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto project_id = QLM_TRY(args.text("projectId"));
    return delivery::serialize_compliance_items(QLM_TRY(delivery::get_compliance_checklist(st, project_id)));
  });
}

}  // namespace qlm::commands
