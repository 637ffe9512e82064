// Episodes, conversation scripts, drafting, episode audio and the feed as the page reaches
// them: through `quillmere invoke`.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "db/sqlite.hpp"
#include "env_guard.hpp"
#include "free_port.hpp"
#include "llm/llm_test_support.hpp"
#include "loopback_server.hpp"
#include "podcast/episode_audio.hpp"
#include "test_support.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The feed tests match this text twice: after the em dash in the channel summary, and as the whole
// content of DISCLOSURE.txt with nothing after it. A change of wording has to reach both places.
const std::string kDefaultDisclosure = "This show includes synthetic narration produced on the author's machine.";
// Holds just the opening of the refusal, so tests match it with starts_with and leave the rest of
// the message free to differ.
constexpr const char* kWebRefusalStart = "This project was imported from a web link.";

// Each test gets its own home directory and works on it from two sides. Commands go through ok()
// and refused(), while exec() writes to the same studio.db directly, to set up rows that would be
// slow or impossible to reach through the commands.
class InvokePodcast : public ::testing::Test {
 protected:
  // ok() gives back the command's JSON answer.
  json ok(const std::string& name, const json& args = json::object()) { return test::invoke_ok(home_.path(), name, args); }
  // refused() gives back the error text with its closing newline, which is why exact comparisons
  // below end in "\n".
  std::string refused(const std::string& name, const json& args) { return test::invoke_refused(home_.path(), name, args); }
  fs::path data() { return test::data_dir_for(home_.path()); }
  // Opens the database on first use and keeps the connection for the rest of the test; raw() is
  // null until then. The tests create a project through a command before they first come here.
  db::Connection& db() {
    if (!conn_.raw()) {
      auto c = db::Connection::open((data() / "studio.db").string());
      EXPECT_TRUE(c);
      conn_ = std::move(*c);
    }
    return conn_;
  }
  // ASSERT_TRUE needs a void function and returns from this helper alone. After a failed statement
  // the calling test is marked as failed but still runs on.
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    auto r = db().execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  std::string new_book(const std::string& title = "Book", const std::string& author = "A") {
    return ok("create_project", {{"title", title}, {"author", author}})["id"];
  }
  // Inserts the row directly, so no manuscript has to be imported. The id is the first eight
  // characters of the project id plus the number: project "abcdef12-…" and number 3 give
  // "abcdef12-c3". A number can therefore be used once per project. No audio path is set, so the
  // chapter counts as not narrated.
  std::string add_chapter(const std::string& project, int number, const std::string& title,
                          const std::string& text = "Rain fell. The lighthouse waited.") {
    std::string id = project.substr(0, 8) + "-c" + std::to_string(number);
    exec("INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
         {id, project, int64_t{number}, title, "Chapter " + std::to_string(number), text});
    return id;
  }
  // The source format alone turns a project into one that the podcast commands refuse with
  // kWebRefusalStart.
  void make_web_project(const std::string& project) {
    exec("UPDATE projects SET source_format='web' WHERE id=?1", {project});
  }

  // Members are destroyed in reverse order: the connection closes first, then the home directory
  // object goes, and the environment guard is last. Clearing the model variables keeps a
  // developer's own setup from changing the drafts that expect no model.
  test::ScopedEnv env_{test::cleared_llm_env()};
  test::TempDir home_;
  db::Connection conn_;
};

// Covers the life of an episode row: numbering, list order, which fields an update may change, and
// what is left once the project is deleted.
TEST_F(InvokePodcast, EpisodesAreCreatedNumberedListedAndUpdated) {
  std::string book = new_book();
  EXPECT_EQ(ok("list_episodes", {{"projectId", book}}), json::array());

  json first = ok("create_episode", {{"projectId", book}, {"title", ""}});
  EXPECT_EQ(first["episode_number"], 1);
  EXPECT_EQ(first["title"], "");
  EXPECT_EQ(first["state"], "draft");
  EXPECT_EQ(first["provenance"], "you");
  EXPECT_EQ(first["script_json"], "{}");
  for (const char* k : {"audio_path", "duration_seconds", "publish_at"}) EXPECT_TRUE(first[k].is_null()) << k;

  // With numbers 1 and 3 stored, the next one is 4: gaps below the highest are not filled.
  exec("UPDATE episodes SET episode_number=3 WHERE id=?1", {first["id"].get<std::string>()});
  ok("create_episode", {{"projectId", book}, {"title", "Two"}});
  // "Two" was created as 4, one above the stored 3, and is moved to 1 here. With rows 1 and 3,
  // numbering by count would give 3 and filling gaps would give 2, so the 4 expected next rules
  // out both.
  exec("UPDATE episodes SET episode_number=1 WHERE title='Two'");
  EXPECT_EQ(ok("create_episode", {{"projectId", book}, {"title", "Four"}})["episode_number"], 4);
  json list = ok("list_episodes", {{"projectId", book}});
  ASSERT_EQ(list.size(), 3u);
  // The list follows the episode number and not the order of creation: "Two" was made second but
  // now holds number 1.
  EXPECT_EQ(list[0]["title"], "Two");
  EXPECT_EQ(list[2]["title"], "Four");

  EXPECT_EQ(refused("create_episode", {{"projectId", "missing"}, {"title", "X"}}), "Query returned no rows\n");

  // `first` is the answer from creation and still says number 1, while the row now holds 3. The
  // update sends 99 and the stored 3 must survive.
  json changed = first;
  changed["episode_number"] = 99;
  changed["project_id"] = "elsewhere";
  changed["created_at"] = "1999-01-01T00:00:00+00:00";
  changed["updated_at"] = "1999-01-01T00:00:00+00:00";
  // Script text is stored as sent, even when it is not JSON. Whether it can be read aloud is
  // decided later, when audio is generated.
  changed["script_json"] = "not json";
  changed["title"] = "Pilot";
  changed["publish_at"] = nullptr;
  json stored = ok("update_episode", {{"episode", changed}});
  EXPECT_EQ(stored["title"], "Pilot");
  EXPECT_EQ(stored["script_json"], "not json");
  EXPECT_EQ(stored["episode_number"], 3);
  EXPECT_EQ(stored["project_id"], book);
  EXPECT_EQ(stored["created_at"], first["created_at"]);
  // The update time is set by the command; the value sent by the page is ignored.
  EXPECT_NE(stored["updated_at"], "1999-01-01T00:00:00+00:00");

  changed["id"] = "no-such-episode";
  EXPECT_EQ(refused("update_episode", {{"episode", changed}}), "Query returned no rows\n");
  // An update takes the whole episode record, so leaving out a field is an error and does not mean
  // "keep the old value".
  json partial = first;
  partial.erase("state");
  EXPECT_NE(refused("update_episode", {{"episode", partial}}).find("missing field `state`"), std::string::npos);

  ok("delete_project", {{"projectId", book}});
  // Listing a project that no longer exists gives an empty list, not a refusal, so this also shows
  // that its episodes went with it.
  EXPECT_EQ(ok("list_episodes", {{"projectId", book}}), json::array());
}

// An update may point an episode at an audio file by path. The path must lie in the episodes or
// masters folder of the episode's own project and end in an audio extension; both conditions are
// needed.
TEST_F(InvokePodcast, AnEpisodeAudioPathMustStayInsideItsProjectFolder) {
  std::string book = new_book();
  std::string other = new_book("Other");
  json ep = ok("create_episode", {{"projectId", book}, {"title", "E"}});
  // None of the files named in this test is written, so an accepted path shows that the update
  // does not require the file to exist.
  fs::path inside = data() / "projects" / book / "episodes" / "mine.mp3";
  struct Case {
    std::string path;
    bool accepted;
  };
  // The refused paths each break one condition: notes.md has the right folder but the wrong
  // extension, audio/raw.mp3 the reverse. The path with ".." starts with this project's folder as
  // text yet leads into the other project, so a plain prefix comparison would let it through.
  const std::vector<Case> cases = {
      {inside.string(), true},
      {(data() / "projects" / book / "episodes" / "failed-master.wav").string(), true},
      {(data() / "projects" / book / "masters" / "01_Arrival.mp3").string(), true},
      {(data() / "projects" / book / "manuscript.md").string(), false},
      {(data() / "projects" / book / "episodes" / "notes.md").string(), false},
      {(data() / "projects" / book / "audio" / "raw.mp3").string(), false},
      {"/etc/passwd", false},
      {(data() / "projects" / book / ".." / other / "episodes" / "x.mp3").string(), false},
      {(data() / "projects" / other / "episodes" / "x.mp3").string(), false},
      {(data() / "studio.db").string(), false},
      {"episodes/relative.mp3", false},
      {(data() / "projects" / book).string(), false},
  };
  for (const auto& c : cases) {
    // Each case starts from the episode as created, so a path accepted earlier is not carried into
    // the next request.
    json e = ep;
    e["audio_path"] = c.path;
    if (c.accepted) {
      EXPECT_EQ(ok("update_episode", {{"episode", e}})["audio_path"], c.path);
    } else {
      EXPECT_EQ(refused("update_episode", {{"episode", e}}),
                "An episode's audio must be an MP3 or WAV file in its project's episodes or masters folder\n")
          << c.path;
    }
  }
}

// Turns a chapter into an episode with narration switched off, and checks the title rule, the
// exact script and the order of the refusals.
TEST_F(InvokePodcast, EpisodeFromAChapterWithoutAudio) {
  std::string book = new_book();
  std::string other = new_book("Other");
  std::string storm = add_chapter(book, 3, "Storm");
  std::string foreign = add_chapter(other, 1, "Elsewhere");
  // The segment text is the spoken header, a blank line and the chapter text. With an empty header
  // the script expected below therefore begins with "\n\n".
  exec("UPDATE chapters SET spoken_header='' WHERE id=?1", {storm});

  // Narration has to be declined here: the last test leaves this argument out and gets audio.
  // Without it the episode stops at state "script".
  json args = {{"projectId", book}, {"chapterId", storm}, {"generateAudio", false}};
  json ep = ok("create_podcast_episode_from_chapter", args);
  EXPECT_EQ(ep["title"], "Chapter 3: Storm");
  EXPECT_EQ(ep["state"], "script");
  EXPECT_EQ(ep["provenance"], "book-chapter");
  EXPECT_TRUE(ep["audio_path"].is_null());
  // The script is compared as a string. Its keys come out in alphabetical order because
  // nlohmann::json sorts object keys, so "provenance" stands before "text" and "title".
  EXPECT_EQ(ep["script_json"],
            R"({"segments":[{"provenance":"book-chapter","text":"\n\nRain fell. The lighthouse waited.","title":"Storm"}],"title":"Chapter 3: Storm"})");
  // The same chapter may be used again; it gives a second episode with the next number.
  EXPECT_EQ(ok("create_podcast_episode_from_chapter", args)["episode_number"], 2);

  // A chapter title that already names its chapter is not prefixed again.
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"Chapter 2: Lazy Match Evaluation", "Chapter 2: Lazy Match Evaluation"},
      {"CHAPTER TWO", "CHAPTER TWO"},
      {"Chapters of a life", "Chapter 4: Chapters of a life"},
      {"The chapter house", "Chapter 4: The chapter house"},
  };
  for (const auto& [chapter_title, episode_title] : titles) {
    // The chapter number is 4 for every title. "Chapter 2: …" is kept although the numbers
    // disagree, and "CHAPTER TWO" shows that case does not matter. "Chapters of a life" gets the
    // prefix because "Chapters" is another word.
    exec("UPDATE chapters SET title=?1, chapter_number=4 WHERE id=?2", {chapter_title, storm});
    EXPECT_EQ(ok("create_podcast_episode_from_chapter", args)["title"], episode_title) << chapter_title;
  }
  // The loop added episodes 3 to 6. Removing them leaves two, so the size check below shows that
  // the refused requests stored nothing.
  exec("DELETE FROM episodes WHERE episode_number > 2");

  // The chapter exists, so the lookup succeeds and the ownership check is what refuses it. An
  // unknown id fails earlier, at the lookup.
  EXPECT_EQ(refused("create_podcast_episode_from_chapter", {{"projectId", book}, {"chapterId", foreign}}),
            "Chapter does not belong to this project\n");
  EXPECT_EQ(refused("create_podcast_episode_from_chapter", {{"projectId", book}, {"chapterId", "nope"}}),
            "Query returned no rows\n");
  EXPECT_EQ(ok("list_episodes", {{"projectId", book}}).size(), 2u);

  make_web_project(other);
  // The chapter id is unknown too, yet the web refusal is the answer, so the project's source is
  // checked before the chapter is looked up.
  EXPECT_TRUE(refused("create_podcast_episode_from_chapter", {{"projectId", other}, {"chapterId", "nope"}})
                  .starts_with(kWebRefusalStart));
  EXPECT_EQ(ok("list_episodes", {{"projectId", other}}), json::array());
}

// Follows a conversation script through drafting, editing, refused saves and redrafting. A project
// holds one script at a time, and a save must match both its id and its project.
TEST_F(InvokePodcast, ConversationDraftedByTheBuiltInDraftThenSaved) {
  std::string book = new_book();
  EXPECT_TRUE(ok("get_conversation_script", {{"projectId", book}}).is_null()) << "none yet is no failure";
  EXPECT_EQ(refused("draft_conversation_ai", {{"projectId", book}, {"angle", "spoiler-free"}}),
            "Import and split a manuscript (or link a source book) before drafting a conversation\n");
  add_chapter(book, 1, "Arrival");

  json draft = ok("draft_conversation_ai", {{"projectId", book}, {"angle", "spoiler-free"}});
  EXPECT_EQ(draft["title"], "Companion conversation");
  EXPECT_EQ(draft["method"], "heuristic");
  // The reason for falling back to the built-in draft travels with the drafting answer. It is not
  // part of the script record, as the saved answer below shows.
  EXPECT_EQ(draft["warning"], "No language model is set up (no local model and no cloud gateway)");
  EXPECT_EQ(draft["state"], "draft");
  // No length was asked for, so the default of 12 minutes applies; a later draft asks for 2 and
  // gets it.
  EXPECT_EQ(draft["target_minutes"], 12);
  // script_json is a string that itself holds JSON, so it needs a second parse before its turns
  // can be read.
  json turns = json::parse(draft["script_json"].get<std::string>())["turns"];
  EXPECT_TRUE(turns[0]["text"].get<std::string>().starts_with("Let's talk about the book you imported."));
  for (const auto& t : turns) EXPECT_EQ(t["provenance"], "built-in draft");

  // The edit changes fields of both kinds. Title, state and script text are taken as sent, even
  // the broken JSON, while method and created_at keep their stored values.
  json edit = draft;
  edit["title"] = "Edited";
  edit["state"] = "reviewed";
  edit["script_json"] = "{broken";
  edit["method"] = "forged";
  edit["created_at"] = "1999-01-01T00:00:00+00:00";
  json saved = ok("save_conversation_script", {{"script", edit}});
  EXPECT_EQ(saved["title"], "Edited");
  EXPECT_EQ(saved["state"], "reviewed");
  EXPECT_EQ(saved["script_json"], "{broken");
  EXPECT_EQ(saved["method"], "heuristic");
  EXPECT_EQ(saved["created_at"], draft["created_at"]);
  EXPECT_FALSE(saved.contains("warning"));

  // A save that matches no script of its project is refused and writes nothing.
  std::string other = new_book("Other");
  add_chapter(other, 1, "Elsewhere");
  json theirs = ok("draft_conversation_ai", {{"projectId", other}, {"angle", "deep dive"}, {"targetMinutes", 2}});
  EXPECT_EQ(theirs["target_minutes"], 2);
  struct Case {
    const char* what;
    std::string id;
    std::string project;
  };
  // In the first two cases both the script and the project exist but do not belong together.
  // Looking up by id alone would accept the first and write to a script from the wrong project.
  const std::vector<Case> unsaved = {
      {"this script's id under another project", draft["id"], other},
      {"another project's script under this one", theirs["id"], book},
      {"an id that was never stored", "no-such-script", book},
      {"an empty id", "", book},
      {"an unknown project", draft["id"], "no-such-project"},
  };
  for (const auto& c : unsaved) {
    json save = edit;
    save["id"] = c.id;
    save["project_id"] = c.project;
    // A title found nowhere else, so a write that slipped through would show when both scripts are
    // read back after the loop.
    save["title"] = "Hijacked";
    EXPECT_EQ(refused("save_conversation_script", {{"script", save}}),
              "This conversation script is no longer stored for this project (a new draft may have replaced it), so "
              "nothing was saved. Copy your edits before reloading.\n")
        << c.what;
  }
  EXPECT_EQ(ok("get_conversation_script", {{"projectId", book}})["title"], "Edited");
  EXPECT_EQ(ok("get_conversation_script", {{"projectId", other}})["title"], "Companion conversation");

  json missing = draft;
  missing.erase("state");
  EXPECT_NE(refused("save_conversation_script", {{"script", missing}}).find("missing field `state`"),
            std::string::npos);

  // A new draft replaces the edited script.
  ok("draft_conversation_ai", {{"projectId", book}, {"angle", "spoiler-free"}});
  // The edited script was in state "reviewed"; finding "draft" again shows that it was replaced.
  EXPECT_EQ(ok("get_conversation_script", {{"projectId", book}})["state"], "draft");
}

// A conversation project with no chapters of its own borrows those of its linked book. Before the
// link is set, drafting is refused just as for an empty project.
TEST_F(InvokePodcast, AConversationWithoutChaptersIsDraftedFromItsSourceBook) {
  const std::string book = new_book("Salt Road");
  add_chapter(book, 1, "Arrival");
  json talk = ok("create_project", {{"title", "Talk"}, {"author", ""}, {"projectType", "conversation"}});
  EXPECT_EQ(refused("draft_conversation_ai", {{"projectId", talk["id"]}, {"angle", "a"}}),
            "Import and split a manuscript (or link a source book) before drafting a conversation\n");
  ok("set_source_book", {{"projectId", talk["id"]}, {"sourceBookId", book}});
  json draft = ok("draft_conversation_ai", {{"projectId", talk["id"]}, {"angle", "a"}});
  EXPECT_EQ(draft["project_id"], talk["id"]);
  // The conversation has no chapter, so "Ch. 1" can only have come from the source book.
  EXPECT_NE(draft["script_json"].get<std::string>().find("Ch. 1"), std::string::npos) << draft["script_json"];
  // The script is stored under the conversation project; the book is read but gains nothing.
  EXPECT_TRUE(ok("get_conversation_script", {{"projectId", book}}).is_null()) << "the book keeps no script";
}

TEST_F(InvokePodcast, EpisodeDraftedByTheGatewayOrTheBuiltInDraft) {
  std::string book = new_book("Show");
  json ep = ok("create_episode", {{"projectId", book}, {"title", "Pilot"}});
  // Without a model the built-in draft says so, and takes the title and notes it was given.
  json builtin = ok("draft_episode_ai", {{"episodeId", ep["id"]}, {"notes", "Talk about lighthouses"}});
  // The provenance text carries the reason for the fallback after the dash, so the stored episode
  // itself tells why no model was used.
  EXPECT_EQ(builtin["provenance"], "built-in draft — No language model is set up (no local model and no cloud gateway)");
  EXPECT_EQ(builtin["state"], "script");
  EXPECT_EQ(builtin["title"], "Pilot");
  json script = json::parse(builtin["script_json"].get<std::string>());
  EXPECT_EQ(script["title"], "Pilot");
  EXPECT_EQ(script["segments"][0]["title"], "Cold open");
  EXPECT_NE(script["segments"][1]["text"].get<std::string>().find("Pilot. Notes to cover: Talk about lighthouses."),
            std::string::npos);
  // Text made by the built-in draft must not be labelled as coming from a model.
  for (const auto& seg : script["segments"]) EXPECT_NE(seg["provenance"], "ai");

  // Declared before the server because the handler holds a reference to it: it must outlive the
  // server. It is read after the command has returned.
  std::string seen_body;
  test::LoopbackServer server;
  server.http().Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    seen_body = req.body;
    // Chat completions nest the reply: the script is JSON inside the string at
    // choices[0].message.content.
    std::string content =
        R"({"title":"Gateway pilot","segments":[{"title":"Intro","text":"Hello listeners.","provenance":"ai"}]})";
    res.set_content(json{{"choices", json::array({json{{"message", json{{"content", content}}}}})}}.dump(),
                    "application/json");
  });
  // The server has to be running before its address is put into the settings.
  server.start();
  // The key is set after the first draft, which had to run without a model.
  test::EnvGuard key("HELVANER_API_KEY");
  key.set("test-key");
  // Settings are sent back as a whole, so they are read first and just the gateway fields are
  // changed.
  json settings = ok("get_settings");
  settings["helvaner_base_url"] = server.url();
  settings["helvaner_model"] = "m";
  ok("update_settings", {{"settings", settings}});
  json drafted = ok("draft_episode_ai", {{"episodeId", ep["id"]}, {"notes", "Talk about lighthouses"}});
  // The last part is the model name from the settings, here "m".
  EXPECT_EQ(drafted["provenance"], "ai:helvaner:m");
  // The episode keeps the title it had. The model's own title, "Gateway pilot", stays inside the
  // script.
  EXPECT_EQ(drafted["title"], "Pilot");
  EXPECT_EQ(drafted["script_json"],
            R"({"segments":[{"provenance":"ai","text":"Hello listeners.","title":"Intro"}],"title":"Gateway pilot"})");
  EXPECT_NE(seen_body.find("Author notes: Talk about lighthouses"), std::string::npos);
  EXPECT_NE(seen_body.find("Show: Show"), std::string::npos);
}

// The feed as a podcast client reads it: parsed by Python's XML parser.
json parse_feed(const fs::path& feed) {
  // A failed assert makes Python exit with an error and print the reason to stderr, which the
  // check on the process below then reports. Absent elements come back as null, since findtext
  // returns None for them.
  const char* script = R"PY(
import json, sys, xml.etree.ElementTree as ET
ns = {"itunes": "http://www.itunes.com/dtds/podcast-1.0.dtd"}
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "rss" and root.get("version") == "2.0", (root.tag, root.attrib)
ch = root.find("channel")
assert ch is not None and len(root.findall("channel")) == 1
for tag in ("title", "link", "description"):
    assert ch.find(tag) is not None, tag
items = []
for it in ch.findall("item"):
    enc = it.find("enclosure")
    items.append({"title": it.findtext("title"), "guid": it.findtext("guid"),
                  "description": it.findtext("description"),
                  "episode": it.findtext("itunes:episode", namespaces=ns),
                  "duration": it.findtext("itunes:duration", namespaces=ns),
                  "pubDate": it.findtext("pubDate"),
                  "enclosure": None if enc is None else dict(enc.attrib)})
print(json.dumps({"title": ch.findtext("title"), "link": ch.findtext("link"),
                  "author": ch.findtext("itunes:author", namespaces=ns),
                  "summary": ch.findtext("itunes:summary", namespaces=ns), "items": items}))
)PY";
  ProcessSpec spec;
  spec.argv = {"python3", "-c", script, feed.string()};
  auto r = run_process(spec);
  EXPECT_TRUE(r && r->success()) << (r ? r->err : r.error().what());
  // On failure there is no output to parse, so an empty object is returned and json::parse does
  // not throw on top of the reported error.
  if (!r || !r->success()) return json::object();
  return json::parse(r->out);
}

// A real MP3 of `seconds` of tone, as the studio's masters are.
void write_mp3(const fs::path& path, double seconds) {
  // ffmpeg does not create missing folders. Tests also rely on this step to make the project
  // folders they write other files into.
  fs::create_directories(path.parent_path());
  ProcessSpec gen;
  // The tone comes from ffmpeg's own lavfi generator, so no sample file is needed. It is encoded
  // as mono at 192k.
  gen.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-f", "lavfi", "-i",
              "sine=frequency=300:sample_rate=44100:duration=" + std::to_string(seconds), "-ac", "1", "-c:a",
              "libmp3lame", "-b:a", "192k", path.string()};
  auto r = run_process(gen);
  // This returns from the helper alone; the calling test goes on and fails again where it needs
  // the file.
  ASSERT_TRUE(r && r->success()) << path;
}

double ffprobe_seconds(const fs::path& p) {
  ProcessSpec spec;
  // The nw and nk options drop the section wrapper and the key, so the output is a bare number
  // that stod can read.
  spec.argv = {init_ffprobe_path().string(), "-v", "error", "-show_entries", "format=duration", "-of",
               "default=nw=1:nk=1", p.string()};
  auto r = run_process(spec);
  EXPECT_TRUE(r && r->success()) << p;
  return r && r->success() ? std::stod(r->out) : -1.0;
}

std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two more characters after the percent sign. "one%20two" becomes "one two",
    // while a cut-off "%2" at the end is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      // With the loop's own step this moves past all three characters of the escape.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Every enclosure of a parsed feed is an MP3 copied into the folder: its address a plain
// path segment under the base, its length the copy's size, its duration ffprobe's.
void expect_playable_enclosures(const json& feed, const fs::path& folder, const std::string& base) {
  for (const auto& item : feed["items"]) {
    ASSERT_TRUE(item["enclosure"].is_object()) << item;
    std::string url = item["enclosure"]["url"];
    // The caller passes the base without trailing slashes, so one slash separates it from the file
    // name.
    ASSERT_TRUE(url.starts_with(base + "/")) << url;
    std::string segment = url.substr(base.size() + 1);
    // Checked before decoding, because the characters that must be escaped in the address may well
    // stand in the real file name. A slash here would mean more than one path segment.
    EXPECT_EQ(segment.find_first_of(" &?#\"'<>/"), std::string::npos) << url;
    fs::path copy = folder / percent_decode(segment);
    ASSERT_TRUE(fs::is_regular_file(copy)) << copy;
    EXPECT_EQ(copy.extension(), ".mp3");
    EXPECT_EQ(item["enclosure"]["type"], "audio/mpeg");
    // XML attributes are text, so the size is turned into a string for the comparison.
    EXPECT_EQ(item["enclosure"]["length"], std::to_string(fs::file_size(copy)));
    // The feed gives whole seconds and ffprobe gives fractions, hence the tolerance of one second.
    EXPECT_NEAR(std::stod(item["duration"].get<std::string>()), ffprobe_seconds(copy), 1.0) << url;
  }
}

// Keyed by title so that tests need not depend on the order of the list. Two entries with the same
// title would merge, so titles within a test must differ.
json left_out_by_title(const json& answer) {
  json out = json::object();
  for (const auto& l : answer["left_out"]) out[l["title"].get<std::string>()] = l["reason"];
  return out;
}

// One episode is publishable and six are not, each for its own reason. The names hold markup
// characters, spaces and control characters, so the test also covers escaping in XML and in
// addresses.
TEST_F(InvokePodcast, FeedOfEpisodesPublishesOnlyTheStudiosMp3s) {
  // Ampersands and angle brackets must be escaped in XML, but a character such as \x01 cannot
  // stand in XML 1.0 at all, so the feed has to drop it.
  std::string book = new_book("Tides & <Stars>", "Ann \x01O'Neil");
  fs::path project = data() / "projects" / book;
  fs::path episodes = project / "episodes";
  // The 3.5 seconds differ clearly from the duration stored for the episode below, which tells the
  // two sources apart.
  write_mp3(episodes / "Bell one & two.mp3", 3.5);
  {
    // Each stream is a temporary that closes at the end of its statement, so the content is on
    // disk before the export reads it.
    std::ofstream(project / "manuscript.md") << "# One\n\nThe whole book.\n";
    std::ofstream(episodes / "episode_04.wav", std::ios::binary) << "RIFF....WAVE";
    // Has the right folder and extension but no audio in it, so it can be ruled out just by
    // reading the file.
    std::ofstream(episodes / "fake.mp3", std::ios::binary) << std::string(1234, 'x');
  }
  // Episode 1 is left out (no audio): the published one keeps its own number, 2.
  ok("create_episode", {{"projectId", book}, {"title", "No audio yet"}});
  json a = ok("create_episode", {{"projectId", book}, {"title", "Bell \x0b<One>"}});
  a["audio_path"] = (episodes / "Bell one & two.mp3").string();
  a["duration_seconds"] = 125.9;  // the raw speech's length, not the published file's
  // The description joins the trimmed segment texts and then the turns as "speaker: text". The
  // control character is dropped, which gives "First. Second. Host A: Hi".
  a["script_json"] = R"({"segments":[{"text":" First. "},{"text":"Second\u0002."}],"turns":[{"speaker":"Host A","text":" Hi "}]})";
  ok("update_episode", {{"episode", a}});
  struct Stored {
    std::string title;
    fs::path audio;
    std::string reason;
  };
  // Rows as an older version could leave them, written straight into the store.
  const std::vector<Stored> stored = {
      {"Manuscript", project / "manuscript.md", "its audio is not a file the studio made for it"},
      {"Outside", "/etc/hostname", "its audio is not a file the studio made for it"},
      {"Raw speech", episodes / "episode_04.wav", "its audio is not an MP3 master"},
      {"Gone", episodes / "gone.mp3", "its audio file is missing"},
      {"Not audio", episodes / "fake.mp3", "its audio file is not a readable MP3"},
  };
  for (const auto& s : stored) {
    json e = ok("create_episode", {{"projectId", book}, {"title", s.title}});
    // Written by SQL because update_episode refuses paths such as the manuscript's; the export has
    // to check stored paths again for itself.
    exec("UPDATE episodes SET audio_path=?1 WHERE id=?2", {s.audio.string(), e["id"].get<std::string>()});
  }

  // The answer repeats the address as it was given, with both slashes. The feed strips them, so
  // links do not contain a double slash.
  json result = ok("export_podcast_feed", {{"projectId", book}, {"mediaBaseUrl", "https://cdn.example//"}});
  fs::path folder = project / "feed";
  EXPECT_EQ(result["folder"], folder.string());
  EXPECT_EQ(result["feed_path"], (folder / "feed.xml").string());
  EXPECT_EQ(result["files_copied"], 1);
  EXPECT_EQ(result["items"], 1);
  EXPECT_EQ(result["media_base_url"], "https://cdn.example//");
  EXPECT_FALSE(result.contains("warning")) << result;
  json left = left_out_by_title(result);
  // The five stored rows plus "No audio yet". The size is checked before the lookups because
  // operator[] on a missing title would add a null entry.
  EXPECT_EQ(left.size(), stored.size() + 1) << result;
  EXPECT_EQ(left["No audio yet"], "no audio yet");
  for (const auto& s : stored) EXPECT_EQ(left[s.title], s.reason) << s.title;
  // Being left out of the feed is not enough: the files must not be copied into the folder that
  // gets published either.
  for (const char* never : {"manuscript.md", "hostname", "episode_04.wav", "fake.mp3"})
    EXPECT_FALSE(fs::exists(folder / never)) << never;

  json feed = parse_feed(folder / "feed.xml");
  EXPECT_EQ(feed["title"], "Tides & <Stars>");
  EXPECT_EQ(feed["link"], "https://cdn.example");
  EXPECT_EQ(feed["author"], "Ann O'Neil");
  EXPECT_EQ(feed["summary"], "Tides & <Stars> by Ann O'Neil — " + kDefaultDisclosure);
  ASSERT_EQ(feed["items"].size(), 1u);
  json first = feed["items"][0];
  EXPECT_EQ(first["title"], "Bell <One>");
  // The guid is the episode's id, so it does not depend on the title or the media address.
  EXPECT_EQ(first["guid"], a["id"]);
  EXPECT_EQ(first["description"], "First. Second. Host A: Hi");
  EXPECT_EQ(first["episode"], "2");
  // Taken from the MP3 of about 3.5 seconds and cut to whole seconds, not from the stored 125.9.
  EXPECT_EQ(first["duration"], "3");
  EXPECT_EQ(first["enclosure"]["url"], "https://cdn.example/Bell%20one%20%26%20two.mp3");
  expect_playable_enclosures(feed, folder, "https://cdn.example");
  std::ifstream disclosure(folder / "DISCLOSURE.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(disclosure), {}), kDefaultDisclosure);
}

// With no episodes at all, the feed is built from the chapters, and those with a master that
// exists on disk become items.
TEST_F(InvokePodcast, FeedOfAProjectWithoutEpisodesOffersItsMasteredChapters) {
  std::string book = new_book("Book", "");
  fs::path project = data() / "projects" / book;
  write_mp3(project / "masters" / "01_One.mp3", 2.0);
  write_mp3(project / "masters" / "05_Five.mp3", 1.0);
  {
    std::ofstream(project / "audio" / "ch2.wav", std::ios::binary) << "RIFF....";
  }
  std::string c1 = add_chapter(book, 1, "One");
  std::string c2 = add_chapter(book, 2, "Two");
  add_chapter(book, 3, "Three");
  std::string c4 = add_chapter(book, 4, "Four");
  std::string c5 = add_chapter(book, 5, "Five");
  // Sets up the four states a chapter can be in: 1 and 5 have a master on disk, 2 has raw speech
  // alone, 3 has nothing, and 4 names a master that was not written.
  exec("UPDATE chapters SET audio_master_path=?1 WHERE id=?2", {(project / "masters" / "01_One.mp3").string(), c1});
  exec("UPDATE chapters SET audio_raw_path=?1 WHERE id=?2", {(project / "audio" / "ch2.wav").string(), c2});
  exec("UPDATE chapters SET audio_master_path=?1 WHERE id=?2", {(project / "masters" / "04_Four.mp3").string(), c4});
  exec("UPDATE chapters SET audio_master_path=?1 WHERE id=?2", {(project / "masters" / "05_Five.mp3").string(), c5});

  json result = ok("export_podcast_feed", {{"projectId", book}});
  // No address is given or stored, so a placeholder goes into the feed and the answer carries a
  // warning.
  EXPECT_EQ(result["media_base_url"], "[YOUR MEDIA BASE URL]");
  EXPECT_NE(result["warning"].get<std::string>().find("Set the media base URL"), std::string::npos);
  EXPECT_EQ(result["files_copied"], 2);
  // Comparing whole objects also proves that nothing else was left out. The extra parentheses keep
  // the macro from splitting its argument at the commas inside the braces.
  EXPECT_EQ(left_out_by_title(result),
            (json{{"Two", "not mastered yet"}, {"Three", "not narrated yet"}, {"Four", "its audio file is missing"}}));
  fs::path folder = project / "feed";
  EXPECT_FALSE(fs::exists(folder / "ch2.wav"));
  json feed = parse_feed(result["feed_path"].get<std::string>());
  // With an empty author the " by …" part is dropped from the summary.
  EXPECT_EQ(feed["summary"], "Book — " + kDefaultDisclosure);
  ASSERT_EQ(feed["items"].size(), 2u);
  EXPECT_EQ(feed["items"][0]["guid"], c1);
  EXPECT_EQ(feed["items"][0]["description"], "One — synthetic narration.");
  // Each chapter keeps its own number, whatever was left out before it.
  EXPECT_EQ(feed["items"][0]["episode"], "1");
  EXPECT_EQ(feed["items"][1]["guid"], c5);
  EXPECT_EQ(feed["items"][1]["episode"], "5");
  expect_playable_enclosures(feed, folder, "[YOUR MEDIA BASE URL]");

  // The same export succeeded just before, so the source format alone causes this refusal.
  make_web_project(book);
  EXPECT_TRUE(refused("export_podcast_feed", {{"projectId", book}}).starts_with(kWebRefusalStart));
}

// A feed without items or without a real address is still written; the answer warns and does not
// fail.
TEST_F(InvokePodcast, AFeedThatCannotBeServedIsWrittenWithAWarning) {
  std::string book = new_book("Quiet");
  ok("create_episode", {{"projectId", book}, {"title", "Pilot"}});
  json result = ok("export_podcast_feed", {{"projectId", book}, {"mediaBaseUrl", "https://cdn.example/show"}});
  EXPECT_TRUE(fs::exists(result["feed_path"].get<std::string>()));
  EXPECT_EQ(result["items"], 0);
  // A usable address was given, so the warning is about the missing audio.
  EXPECT_EQ(result["warning"],
            "No episode has audio yet, so the feed has no items: generate episode audio first.");
  EXPECT_EQ(left_out_by_title(result), (json{{"Pilot", "no audio yet"}}));
  EXPECT_EQ(parse_feed(result["feed_path"].get<std::string>())["items"], json::array());

  // A stored address is used when the page gives none; the stored placeholder warns.
  json settings = ok("get_settings");
  settings["feed_media_base_url"] = "https://media.example/quiet/";
  ok("update_settings", {{"settings", settings}});
  // The stored address is returned with its trailing slash, just like one given in the request.
  EXPECT_EQ(ok("export_podcast_feed", {{"projectId", book}})["media_base_url"], "https://media.example/quiet/");
  settings["feed_media_base_url"] = "[YOUR MEDIA BASE URL]";
  ok("update_settings", {{"settings", settings}});
  // An empty address counts as none given, so the stored placeholder is used.
  json placeholder = ok("export_podcast_feed", {{"projectId", book}, {"mediaBaseUrl", ""}});
  EXPECT_EQ(placeholder["media_base_url"], "[YOUR MEDIA BASE URL]");
  // The episode still has no audio, so both problems apply here; the warning about the address
  // comes first.
  EXPECT_TRUE(placeholder["warning"].get<std::string>().starts_with("Set the media base URL"));
}

// The address is joined with file names to form links, so a query or fragment in it would swallow
// the name that follows.
TEST_F(InvokePodcast, AMediaBaseUrlIsAnAbsoluteWebAddressWithoutAQuery) {
  std::string book = new_book();
  struct Case {
    std::string url;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"https://cdn.example/show", true},
      {"http://cdn.example:8080/a/b/", true},
      {"HTTPS://cdn.example", true},
      {"https://x.example/a?b=1&c=\"<>'", false},
      {"https://x.example/a?b=1", false},
      {"https://x.example/a#top", false},
      {"ftp://x.example/a", false},
      {"cdn.example/show", false},
      {"/srv/podcast", false},
      {"https://", false},
      {"https:///nohost", false},
      {"https://x.example/a b", false},
      {"https://x.example/\xc3\xa9", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    json args = {{"projectId", book}, {"mediaBaseUrl", c.url}};
    if (c.accepted) {
      // The address comes back unchanged, so neither the upper-case scheme nor the trailing slash
      // is tidied in the answer.
      EXPECT_EQ(ok("export_podcast_feed", args)["media_base_url"], c.url);
    } else {
      EXPECT_EQ(refused("export_podcast_feed", args),
                "The media base URL must be an absolute http:// or https:// address without a query, such as "
                "https://example.com/podcast\n")
          << c.url;
    }
  }
}

// A script with no segment text is refused before any narration, whatever its form; the
// episode is not narrated as its title alone and stays as it was.
TEST_F(InvokePodcast, AnEpisodeWithNothingToReadIsRefused) {
  const std::string book = new_book();
  const char* scripts[] = {
      "{}",                                                      // a new episode
      "not a script",                                            // not JSON
      "[]",                                                      // not an object
      R"({"turns":[{"speaker":"Ann","text":"Hello there."}]})",  // a script in another form
      R"({"segments":"Hello there."})",                          // segments that are not a list
      R"({"segments":[]})",                                      // no segments
      R"({"segments":[{"text":"  \n "},{"text":""}]})",          // empty segments
      R"({"segments":[{"text":5},{"title":"Intro"},"Hello"]})",  // segments without text
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    json ep = ok("create_episode", {{"projectId", book}, {"title", "Pilot"}});
    ep["script_json"] = script;
    // The update accepts every one of these scripts. Its answer replaces `ep`, so the later state
    // check compares with what was really stored.
    ep = ok("update_episode", {{"episode", ep}});
    EXPECT_EQ(refused("generate_episode_audio", {{"episodeId", ep["id"]}}), std::string(kNoScriptText) + "\n");
    // The list is ordered by number and a new episode gets the highest one, so the last entry is
    // this round's episode.
    json after = ok("list_episodes", {{"projectId", book}}).back();
    EXPECT_EQ(after["state"], ep["state"]);
    EXPECT_TRUE(after["audio_path"].is_null());
  }
  // The loop compares with the constant itself and would pass with any wording, so the text the
  // user sees is pinned here.
  EXPECT_EQ(std::string(kNoScriptText),
            "This episode's script has nothing to read: none of its segments holds any text. Write or draft the "
            "script in the episode editor, save it, then generate the audio again.");
}

// Both values stay strings because ffprobe's JSON gives them as strings.
struct AudioStream {
  std::string bit_rate;
  std::string sample_rate;
};
AudioStream probe_stream(const fs::path& p) {
  ProcessSpec spec;
  spec.argv = {init_ffprobe_path().string(), "-v", "error", "-select_streams", "a:0", "-show_entries",
               "stream=bit_rate,sample_rate", "-of", "json", p.string()};
  auto r = run_process(spec);
  // A failed probe gives empty strings, which match no expected value, so the caller's comparison
  // reports it.
  if (!r || !r->success()) return {};
  auto s = json::parse(r->out)["streams"][0];
  return {s.value("bit_rate", ""), s.value("sample_rate", "")};
}

// Runs narration to the end for an episode with a written script and for one made from a chapter,
// then checks where the files land and how the MP3 is encoded.
TEST_F(InvokePodcast, EpisodesAreNarratedAndMasteredTo192kMp3) {
  // The guard lives until the end of the test, so the setting covers both narrations below.
  test::EnvGuard mock("QLM_ALLOW_MOCK_TTS");
  mock.set("YES");
  json settings = ok("get_settings");
  // A free port keeps the run from meeting a service that already listens on this machine.
  settings["sidecar_port"] = test::free_port();
  ok("update_settings", {{"settings", settings}});
  std::string book = new_book();

  json ep = ok("create_episode", {{"projectId", book}, {"title", "Pilot"}});
  ep["script_json"] = R"({"segments":[{"text":"Welcome to the show."},{"text":"Goodbye for now."}]})";
  ok("update_episode", {{"episode", ep}});
  json done = ok("generate_episode_audio", {{"episodeId", ep["id"]}});
  EXPECT_EQ(done["state"], "generated");
  // The file name comes from the episode number, padded to two digits, and not from the title.
  fs::path mp3 = data() / "projects" / book / "episodes" / "episode_01.mp3";
  EXPECT_EQ(done["audio_path"], mp3.string());
  EXPECT_GT(done["duration_seconds"].get<double>(), 0.0);
  // The WAV stays beside the MP3 after mastering.
  EXPECT_TRUE(fs::exists(mp3.parent_path() / "episode_01.wav"));
  AudioStream s = probe_stream(mp3);
  // ffprobe reports bits per second, so 192k reads as 192000.
  EXPECT_EQ(s.bit_rate, "192000");
  EXPECT_EQ(s.sample_rate, "44100");

  std::string chapter = add_chapter(book, 1, "Arrival");
  json from_chapter = ok("create_podcast_episode_from_chapter", {{"projectId", book}, {"chapterId", chapter}});
  // No generateAudio argument was sent and the episode is already narrated, so audio is the
  // default here. As the project's second episode it is written to episode_02.mp3.
  EXPECT_EQ(from_chapter["state"], "generated");
  EXPECT_EQ(from_chapter["audio_path"], (mp3.parent_path() / "episode_02.mp3").string());
}

}  // namespace
}  // namespace qlm
