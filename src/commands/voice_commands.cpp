// The voice and cast commands: read the arguments, call the voice and cast store, answer JSON.
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/cast.hpp"
#include "db/voice.hpp"
#include "voices/auditions.hpp"
#include "voices/listening.hpp"
#include "voices/recording.hpp"
#include "voices/sample_check.hpp"

namespace qlm::commands {

void register_voice_commands() {
  register_handler("list_voices", Mode::Sync, [](AppState& st, const Args&) -> Result<Json> {
    // The rows are loaded in full before the array is built, so a failed query answers an error
    // and not a partial list.
    auto voices = QLM_TRY(list_voices_rows(st));
    Json out = Json::array();
    for (const auto& v : voices) out.push_back(voice_to_json(v));
    return out;
  });

  register_handler("create_voice", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto name = QLM_TRY(args.text("name"));
    auto sample = QLM_TRY(args.opt_text("samplePath"));
    auto consent = QLM_TRY(args.opt_bool("consent"));
    // A missing consent counts as false, so create_voice sees true only when the page sent it. The
    // sample is optional and goes on as an empty value when left out.
    return voice_to_json(QLM_TRY(create_voice(st, name, sample, consent.value_or(false))));
  });

  register_handler("delete_voice", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("voiceId"));
    // There is nothing to return, but the error still has to be passed on, or a failed deletion
    // would look like a success.
    QLM_TRY(delete_voice(st, id));
    return nullptr;
  });

  register_handler("list_cast", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("projectId"));
    return cast_to_json(QLM_TRY(list_cast(st, id)));
  });

  register_handler("set_cast_assignment", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    auto speaker = QLM_TRY(args.text("speaker"));
    auto voice = QLM_TRY(args.text("voiceId"));
    auto studio = QLM_TRY(args.opt_bool("saveToStudio"));
    // The assignment goes to the project; saveToStudio, false when left out, asks for the studio's
    // cast as well.
    return cast_assignment_to_json(QLM_TRY(set_cast_assignment(st, project, speaker, voice, studio.value_or(false))));
  });

  // Registered without the application state, since the script needs nothing from it.
  register_stateless_handler("enrolment_script", Mode::Sync,
                             [](const Args&) -> Result<Json> { return enrolment_script_json(); });

  register_stateless_handler("list_audio_inputs", Mode::Sync, [](const Args&) -> Result<Json> {
    Json out = Json::array();
    for (const auto& d : QLM_TRY(list_audio_inputs())) {
      Json j = Json::object();
      // The device's own index is answered, not its place in this array. The page should send this
      // value back as deviceIndex when it records.
      j["index"] = d.index;
      j["name"] = d.name;
      // Likely virtual devices are marked and not left out, so the page can decide how to show
      // them.
      j["likely_virtual"] = d.likely_virtual;
      out.push_back(std::move(j));
    }
    return out;
  });

  register_handler("record_voice_sample", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto device = QLM_TRY(args.u32("deviceIndex"));
    // Only the device is required. An absent length is passed on as absent, and
    // record_voice_sample settles it.
    auto seconds = QLM_TRY(args.opt_u32("seconds"));
    // Answers the same kind of check as check_voice_sample below, so the page can treat a new
    // recording and an existing file alike.
    return serialize_voice_sample_check(QLM_TRY(record_voice_sample(st.data_dir, device, seconds)));
  });

  register_handler("check_voice_sample", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    // Read with args.path and not args.text, because the value names a file.
    auto path = QLM_TRY(args.path("path"));
    return serialize_voice_sample_check(QLM_TRY(check_voice_sample(st.data_dir, path)));
  });

  register_handler("clone_from_take", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto take = QLM_TRY(args.path("takePath"));
    // The text to speak is optional here and in preview_voice; with none given, the voice code
    // chooses what happens.
    auto text = QLM_TRY(args.opt_text("text"));
    return clone_preview_to_json(QLM_TRY(clone_from_take(st, take.string(), text)));
  });

  register_handler("preview_voice", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("voiceId"));
    auto text = QLM_TRY(args.opt_text("text"));
    return Json(QLM_TRY(preview_voice(st, id, text)));
  });

  register_handler("listen_sections", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("projectId"));
    // A Sync read that lists the sections for listening; the speech itself comes from
    // speak_paragraph below.
    return listen_sections_to_json(QLM_TRY(listen_sections(st, id)));
  });

  register_handler("speak_paragraph", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    auto voice = QLM_TRY(args.text("voiceId"));
    // Unlike the previews above, the text is required: a call without it stops here, before the
    // voice code is asked to speak.
    auto text = QLM_TRY(args.text("text"));
    return Json(QLM_TRY(speak_paragraph(st, project, voice, text)));
  });
}

}  // namespace qlm::commands
