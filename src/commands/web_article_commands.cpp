// The web article import command: the page is fetched and read on the blocking pool while
// this worker waits (never from the studio's own server or engine port), then kept as the
// project's manuscript.
#include "app/dispatcher.hpp"
#include "app/executor.hpp"
#include "commands/registry.hpp"
#include "db/project.hpp"
#include "tts/engine_handle.hpp"
#include "web_article/fetch.hpp"
#include "web_article/web_import.hpp"

namespace qlm::commands {

void register_web_article_commands() {
  register_handler("import_web_article", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("projectId"));
    auto url = QLM_TRY(args.text("url"));
    web_article::FetchGuard guard;
    guard.own_ports = {st.server_port.load(), st.engine ? st.engine->port : uint16_t{0}};
    Result<web_article::ExtractedArticle> article = fail("unreachable");
    auto ran = executor::run_blocking_and_wait([&] { article = web_article::fetch_article_page(url, guard); });
    if (!ran) return fail("Could not import that link (" + ran.error() + ")");
    if (!article) return fail(std::move(article.error()));
    return project_to_json(QLM_TRY(web_article::store_web_article(st, id, *article)));
  });
}

}  // namespace qlm::commands
