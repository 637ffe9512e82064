/*
 * Serves the podcast page: episodes, their audio, conversation scripts, AI drafts and the feed.
 * Each handler reads its arguments, calls one podcast function and serialises what comes back.
 * Commands that render audio or draft text run as Async, while plain reads and saves and the feed
 * export are Sync.
 */
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "podcast/episode.hpp"
#include "podcast/conversation.hpp"
#include "podcast/drafting.hpp"
#include "podcast/episode_audio.hpp"
#include "podcast/feed.hpp"

namespace qlm::commands {

void register_podcast_commands() {
  register_handler("list_episodes", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    // Starting from an array makes a project without episodes answer [] and not null.
    Json out = Json::array();
    for (const auto& e : QLM_TRY(list_episodes_query(st, project))) out.push_back(serialize_episode(e));
    return out;
  });

  register_handler("create_episode", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    auto title = QLM_TRY(args.text("title"));
    return serialize_episode(QLM_TRY(insert_episode(st, project, title)));
  });

  register_handler("update_episode", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    // Two checks run in turn: record() fetches the argument, then episode_from_json converts it. A
    // failed conversion is reported through args.error under the argument's name, so both kinds of
    // bad input read as argument errors and nothing is stored.
    const nlohmann::json* raw = QLM_TRY(args.record("episode", "Episode"));
    auto episode = episode_from_json(*raw);
    if (!episode) return fail(args.error("episode", episode.error().what()));
    // Answers the episode that the update returned, not the one the page sent.
    return serialize_episode(QLM_TRY(update_episode_row(st, *episode)));
  });

  register_handler("generate_episode_audio", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("episodeId"));
    return serialize_episode(QLM_TRY(render_episode_audio(st, id)));
  });

  register_handler("create_podcast_episode_from_chapter", Mode::Async,
                   [](AppState& st, const Args& args) -> Result<Json> {
                     auto project = QLM_TRY(args.text("projectId"));
                     auto chapter = QLM_TRY(args.text("chapterId"));
                     auto audio = QLM_TRY(args.opt_bool("generateAudio"));
                     // Audio is made unless the page sends generateAudio as false: leaving it out
                     // means true, unlike the optional flags of most other commands, which fall
                     // back to false.
                     return serialize_episode(
                         QLM_TRY(create_episode_from_chapter(st, project, chapter, audio.value_or(true))));
                   });
  register_handler("get_conversation_script", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    // The page asks each time a project opens: a project without a script answers none.
    auto script = get_latest_conversation_script(st, project);
    // The result is tested here and not passed through QLM_TRY, so an empty one becomes a null
    // answer and not a failed command.
    if (!script) return Json(nullptr);
    return serialize_conversation_script(*script);
  });

  register_handler("save_conversation_script", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    const nlohmann::json* raw = QLM_TRY(args.record("script", "ConversationScript"));
    // Same pattern as update_episode: a record that does not convert is refused before the save.
    auto script = conversation_script_from_json(*raw);
    if (!script) return fail(args.error("script", script.error().what()));
    return serialize_conversation_script(QLM_TRY(save_conversation_script(st, *script)));
  });

  register_handler("draft_conversation_ai", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    auto angle = QLM_TRY(args.text("angle"));
    // The length is passed on as an optional, so draft_conversation sees whether the page gave
    // one.
    auto minutes = QLM_TRY(args.opt_i32("targetMinutes"));
    return serialize_conversation_script(QLM_TRY(draft_conversation(st, project, angle, minutes)));
  });

  register_handler("draft_episode_ai", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("episodeId"));
    auto notes = QLM_TRY(args.text("notes"));
    return serialize_episode(QLM_TRY(draft_episode(st, id, notes)));
  });

  register_handler("export_podcast_feed", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    // An absent base URL is passed on as absent. No default is filled in here.
    auto base = QLM_TRY(args.opt_text("mediaBaseUrl"));
    return feed_result_to_json(QLM_TRY(export_podcast_feed(st, project, base)));
  });
}

}  // namespace qlm::commands
