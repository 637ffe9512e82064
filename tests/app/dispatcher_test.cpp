/*
 * Checks how a named command travels from its JSON payload to its JSON answer. The registered
 * handlers are compared with the command table, refusals are compared word for word, and the tests
 * watch which thread a command runs on. One list of refusals is replayed twice, inside this
 * process and through the program started by run_invoke, so both roads must give the same text.
 * The fixture opens a store of its own for each test, while the handlers are registered again by
 * each test that needs them, so register_all_commands has to bear repeated calls in one process.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <thread>

#include "commands/registry.hpp"
#include "db/project.hpp"
#include "db/store.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

// An error's `json` is itself JSON text, a quoted string, so it is parsed to get the bare words.
// Parsing a list or an object this way throws, which makes the helper fit for refusals and not for
// results.
std::string text_of(const Answer& a) { return nlohmann::json::parse(a.json).get<std::string>(); }

// The table is generated from the commands' declaration; each of its names is there once,
// and the handlers the areas register are exactly its names.
TEST(CommandTable, NamesAreUniqueAndExactlyTheRegisteredHandlers) {
  commands::register_all_commands();
  std::set<std::string> names;
  std::set<std::string_view> stateless;
  for (const auto& c : command_table()) {
    // emplace answers false in `second` when the name is already in the set, which is how a
    // repeated table row shows.
    EXPECT_TRUE(names.emplace(c.name).second) << c.name << " is in the table twice";
    if (!c.needs_state) stateless.insert(c.name);
  }
  const std::vector<std::string> registered = registered_names();
  // Comparing sets leaves the order of registration out of it and fails both ways: for a table row
  // without a handler and for a handler without a row.
  EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), names);
  // The names are spelled out by hand, so a command that starts or stops needing the state fails
  // here until this list is changed with it.
  EXPECT_EQ(stateless, (std::set<std::string_view>{"check_for_updates", "enrolment_script", "list_audio_inputs"}));
}

// Each handler is registered beside its code with a name and a mode; the table stays the
// one list, so a registration that disagrees with it is a fault found at start-up.
TEST(CommandRegistration, EveryHandlerHasTheTablesModeAndEveryAreaRegisters) {
  commands::register_all_commands();
  std::set<std::string_view> registered;
  for (const auto& c : command_table()) {
    std::optional<Mode> mode = registered_mode(c.name);
    // A table name without a handler is passed over here because the set comparison in the test
    // above already reports it; this loop is about modes.
    if (!mode) continue;
    registered.insert(c.name);
    EXPECT_EQ(*mode, c.mode) << c.name;
  }
  // At least one command of each area's register function, so a dropped call is noticed.
  for (std::string_view name : {"get_settings", "list_voices", "llm_status", "model_status", "list_projects",
                                "check_for_updates", "master_chapter", "import_manuscript"}) {
    EXPECT_TRUE(registered.count(name)) << name;
  }
  // An unknown name gives an empty optional and not a default mode.
  EXPECT_FALSE(registered_mode("no_such_command"));
}

// One row of the death test. `register_badly` is a plain function pointer, so the lambdas given to
// it cannot capture anything.
struct RegistrationFault {
  const char* what;
  void (*register_badly)();
  const char* message;  // a regular expression for standard error
};

// These two exist for their signatures, one with the state and one without. The process is
// expected to end during registration, so neither is meant to be called.
Result<Json> no_answer(AppState&, const Args&) { return nullptr; }
Result<Json> no_answer_stateless(const Args&) { return nullptr; }

// Each case passes only if the child process ends with a failing status and its standard error
// matches the message.
TEST(CommandRegistrationDeathTest, AFaultyRegistrationEndsTheProgramWithItsReason) {
  // A fresh process per case: the registry of this one may already hold every handler.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Apart from the unknown name, each row takes a real command and gets one thing wrong, so the
  // expected message can come only from that fault.
  const RegistrationFault faults[] = {
      {"a name outside the table", [] { register_handler("no_such_command", Mode::Sync, no_answer); },
       "Command registration: no_such_command is not in the command table"},
      {"another mode than the table's", [] { register_handler("master_chapter", Mode::Sync, no_answer); },
       "Command registration: master_chapter is registered as synchronous but the command table says "
       "asynchronous"},
      {"a name registered twice",
       [] {
         // The name and mode of this first call agree with the table, so in a fresh process it is
         // accepted and the second call is the one that ends the program.
         register_handler("get_settings", Mode::Sync, no_answer);
         register_handler("get_settings", Mode::Sync, no_answer);
       },
       "Command registration: get_settings is registered twice"},
      {"a stateless handler for a command that needs the state",
       [] { register_stateless_handler("list_projects", Mode::Sync, no_answer_stateless); },
       "Command registration: list_projects needs the application state but its handler is stateless"},
  };
  for (const auto& f : faults) EXPECT_DEATH(f.register_badly(), f.message) << f.what;
}

// One refusal: the command, its payload (JSON text) and the exact answer.
struct Refusal {
  std::string command;
  // One test parses this text before the call and the other hands it unparsed to run_invoke, so it
  // has to be valid JSON.
  std::string payload;
  std::string answer;
};

// Built on the first call and shared by the two tests that walk it. Answers are compared whole, so
// any change of wording fails. A payload of null or an array counts as having no named arguments,
// hence "missing required key". The 100000-character `reveal` shows that a quoted value is cut: 80
// characters and an ellipsis come back. Command names are matched exactly, capitals and trailing
// space included, and repeated as given, which is why "list_projects " is answered with two spaces
// before "not found".
const std::vector<Refusal>& refusals() {
  static const std::vector<Refusal> cases = {
      {"get_project", "{}",
       "invalid args `projectId` for command `get_project`: command get_project missing required key projectId"},
      {"get_project", "{\"projectId\":null}",
       "invalid args `projectId` for command `get_project`: invalid type: null, expected a string"},
      {"get_project", "{\"projectId\":5}",
       "invalid args `projectId` for command `get_project`: invalid type: integer `5`, expected a string"},
      {"delete_project", "{\"projectId\":true}",
       "invalid args `projectId` for command `delete_project`: invalid type: boolean `true`, expected a string"},
      {"get_project", "null",
       "invalid args `projectId` for command `get_project`: command get_project missing required key projectId"},
      {"list_chapters", "[\"p\"]",
       "invalid args `projectId` for command `list_chapters`: command list_chapters missing required key projectId"},
      // Two bad arguments: only the first in reading order is reported.
      {"create_project", "{\"author\":1,\"title\":null}",
       "invalid args `title` for command `create_project`: invalid type: null, expected a string"},
      {"create_project", "{\"title\":\"T\",\"author\":\"A\",\"projectType\":3}",
       "invalid args `projectType` for command `create_project`: invalid type: integer `3`, expected a string"},
      {"split_chapter_at", "{\"chapterId\":\"c\",\"charOffset\":-1}",
       "invalid args `charOffset` for command `split_chapter_at`: invalid value: integer `-1`, expected u64"},
      {"split_chapter_at", "{\"chapterId\":\"c\",\"charOffset\":1.5}",
       "invalid args `charOffset` for command `split_chapter_at`: invalid type: floating point `1.5`, expected u64"},
      {"split_chapter_at", "{\"chapterId\":\"c\",\"charOffset\":\"12\"}",
       "invalid args `charOffset` for command `split_chapter_at`: invalid type: string \"12\", expected u64"},
      {"split_chapter_at", "{\"chapterId\":\"c\"}",
       "invalid args `charOffset` for command `split_chapter_at`: command split_chapter_at missing required key "
       "charOffset"},
      {"merge_chapters", "{\"projectId\":\"p\",\"chapterIds\":[\"a\",5]}",
       "invalid args `chapterIds` for command `merge_chapters`: invalid type: integer `5`, expected a string"},
      {"merge_chapters", "{\"projectId\":\"p\",\"chapterIds\":\"a\"}",
       "invalid args `chapterIds` for command `merge_chapters`: invalid type: string \"a\", expected a sequence"},
      {"update_chapter", "{\"chapter\":{\"id\":\"c\"}}",
       "invalid args `chapter` for command `update_chapter`: missing field `project_id`"},
      {"update_chapter",
       "{\"chapter\":{\"id\":\"c\",\"project_id\":\"p\",\"chapter_number\":3.5,\"title\":\"t\","
       "\"spoken_header\":\"\",\"text_content\":\"x\",\"state\":\"split\"}}",
       "invalid args `chapter` for command `update_chapter`: invalid type: floating point `3.5`, expected i32"},
      {"update_chapter", "{\"chapter\":\"c\"}",
       "invalid args `chapter` for command `update_chapter`: invalid type: string \"c\", expected struct Chapter"},
      {"update_chapter", "{\"chapter\":null}",
       "invalid args `chapter` for command `update_chapter`: invalid type: null, expected struct Chapter"},
      {"open_export_folder", "{\"path\":\"/\",\"reveal\":\"true\"}",
       "invalid args `reveal` for command `open_export_folder`: invalid type: string \"true\", expected a boolean"},
      {"open_export_folder", "{\"path\":\"/\",\"reveal\":\"" + std::string(100000, 'x') + "\"}",
       "invalid args `reveal` for command `open_export_folder`: invalid type: string \"" + std::string(80, 'x') +
           "\u2026\", expected a boolean"},
      {"open_export_folder", "{\"reveal\":true}",
       "invalid args `path` for command `open_export_folder`: command open_export_folder missing required key path"},
      // A NUL in a text that names a file: the system would act on the name cut short there.
      {"import_manuscript", "{\"projectId\":\"p\",\"path\":\"/tmp/book.md\\u0000x.txt\"}",
       "invalid args `path` for command `import_manuscript`: a path must not hold a NUL character"},
      {"fix_audio_issues", "{\"path\":\"/m/victim.mp3\\u0000x.mp3\",\"action\":\"reencode\"}",
       "invalid args `path` for command `fix_audio_issues`: a path must not hold a NUL character"},
      {"open_export_folder", "{\"path\":\"/tmp\\u0000/etc\"}",
       "invalid args `path` for command `open_export_folder`: a path must not hold a NUL character"},
      {"update_settings",
       "{\"settings\":{\"output_dir\":\"/tmp/out\\u0000x\",\"default_channels\":\"mono\",\"target_rms_db\":-20,"
       "\"peak_ceiling_db\":-3,\"noise_floor_db\":-60,\"tts_model\":\"nano\",\"use_gpu\":true,\"sidecar_port\":18765}}",
       "invalid args `settings` for command `update_settings`: a path must not hold a NUL character"},
      {"Create_Project", "{}", "Command Create_Project not found"},
      {"list_projects ", "{}", "Command list_projects  not found"},
      {"no_such_command", "{}", "Command no_such_command not found"},
  };
  return cases;
}

// Gives each test a state opened on its own temporary folder, so a test starts with no projects
// and can compare the project list with "[]".
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    commands::register_all_commands();
    auto s = open_app_state(dir_.path(), read_config());
    // A fatal failure here ends SetUp before `*s` is touched, and googletest then does not run the
    // test body.
    ASSERT_TRUE(s) << s.error().what();
    state_ = std::move(*s);
  }
  // Waits for the answer, so calls made one after another do not overlap. The payload must be
  // valid JSON, because parse throws otherwise; malformed text is tested through
  // parse_command_payload instead.
  Answer call(const std::string& name, const std::string& payload) {
    return invoke_and_wait(state_.get(), name, nlohmann::json::parse(payload));
  }
  // Declared before `state_` and therefore destroyed after it: the state is torn down while its
  // folder still exists. Swapping the two members would reverse that.
  test::TempDir dir_;
  std::unique_ptr<AppState> state_;
};

TEST_F(Dispatch, ArgumentRefusalsAndUnknownNamesInProcess) {
  for (const auto& r : refusals()) {
    Answer a = call(r.command, r.payload);
    EXPECT_FALSE(a.ok) << r.command << " " << r.payload;
    EXPECT_EQ(text_of(a), r.answer) << r.command << " " << r.payload;
  }
  // Nothing ran: no refused create_project made a project.
  EXPECT_EQ(call("list_projects", "{}").json, "[]");
}

// The same rows seen from outside the process: a refusal is exit status 1, nothing on standard
// output, and the bare text with a newline on standard error, without the JSON quotes that text_of
// removes in the other test.
TEST(DispatchBinary, ArgumentRefusalsAndUnknownNamesThroughInvoke) {
  // One home serves all the rows, so the project list read at the end would show a project made by
  // any of them.
  test::TempDir home;
  for (const auto& r : refusals()) {
    auto out = test::run_invoke(home.path(), r.command, r.payload);
    EXPECT_EQ(out.exit_code, 1) << r.command << " " << r.payload;
    EXPECT_EQ(out.out, "") << r.command;
    EXPECT_EQ(out.err, std::string(r.answer) + "\n") << r.command << " " << r.payload;
  }
  EXPECT_EQ(test::run_invoke(home.path(), "list_projects").out, "[]\n");
}

TEST_F(Dispatch, NullArrayAndExtraMembersSatisfyWhatTheyCan) {
  // Made directly through the database function, so that get_project below has a real id to find
  // and does not depend on create_project working as a command.
  auto p = create_project(*state_, "Book", "A", std::nullopt, std::nullopt);
  ASSERT_TRUE(p);
  // None of these payloads names an argument the command knows, but list_projects requires none:
  // null and an array count as empty, and an unknown key is ignored.
  for (const char* payload : {"null", "[]", "{\"unused\":1}"}) EXPECT_TRUE(call("list_projects", payload).ok) << payload;
  Answer got = call("get_project", "{\"projectId\":\"" + p->id + "\",\"extra\":[1,2]}");
  ASSERT_TRUE(got.ok) << got.json;
  EXPECT_EQ(nlohmann::json::parse(got.json)["id"], p->id);
  // An optional argument may be null or absent.
  Answer made = call("create_project", "{\"title\":\"T\",\"author\":\"A\",\"projectType\":null,\"sourceBookId\":null}");
  ASSERT_TRUE(made.ok) << made.json;
  // A null projectType is treated like an absent one and ends as "book", whereas a number in its
  // place is refused, as refusals() shows.
  EXPECT_EQ(nlohmann::json::parse(made.json)["project_type"], "book");
}

// The state is passed as a null pointer. The check has to come before the handler runs, since a
// handler that takes `AppState&` could not be called at all.
TEST_F(Dispatch, MissingStateRefusesStatefulCommandsOnly) {
  Answer a = invoke_and_wait(nullptr, "list_projects", nullptr);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(text_of(a),
            "state not managed for field `state` on command `list_projects`. You must call `.manage()` before using "
            "this command");
  // One of the three stateless names listed in the table test, so a null state must not stop it.
  Answer b = invoke_and_wait(nullptr, "enrolment_script", nlohmann::json::object());
  EXPECT_TRUE(b.ok) << b.json;
}

// Queues forty commands without waiting in between, then compares the order and the thread of
// their answers.
TEST_F(Dispatch, SynchronousCommandsRunOneThreadInArrivalOrder) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  const int n = 40;
  for (int i = 0; i < n; ++i) {
    // `i` is captured by value because the callback may run after the loop has moved on.
    // Everything else is captured by reference, so these locals must outlive the last callback,
    // which is what the wait further down is for.
    bool known = invoke_handler(state_.get(), "get_settings", nlohmann::json::object(), [&, i](Answer a) {
      std::lock_guard lk(m);
      EXPECT_TRUE(a.ok);
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
      cv.notify_all();
    });
    ASSERT_TRUE(known);
  }
  std::unique_lock lk(m);
  // The predicate is tested before sleeping, so answers that all arrived before this line are not
  // missed.
  cv.wait(lk, [&] { return order.size() == static_cast<size_t>(n); });
  for (int i = 0; i < n; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  // One thread id in the set means one thread ran all forty, and the next line shows that it was
  // not the caller's.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// A synchronous command runs on the caller's thread only in an idle turn of the command
// thread: never beside a running or queued one, never for an asynchronous command.
TEST_F(Dispatch, AnIdleCommandThreadLetsTheCallerRunASynchronousCommandItself) {
  std::mutex m;
  std::condition_variable cv;
  bool started = false, release = false, queued_done = false;
  // This callback occupies the command thread until `release` is set. While it waits, the
  // condition variable gives up `m`, so the test can still take the lock.
  ASSERT_TRUE(invoke_handler(state_.get(), "get_settings", nlohmann::json::object(), [&](Answer) {
    std::unique_lock lk(m);
    started = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  }));
  {
    std::unique_lock lk(m);
    // Waiting for `started` makes sure that the next check meets a command that is running and not
    // one that is merely queued.
    cv.wait(lk, [&] { return started; });
  }
  nlohmann::json payload = nlohmann::json::object();
  EXPECT_FALSE(invoke_now_if_idle(state_.get(), "get_settings", payload));  // one is running
  // Lined up behind the blocked command, so it cannot answer before `release` is set below.
  ASSERT_TRUE(invoke_handler(state_.get(), "list_projects", nlohmann::json::object(), [&](Answer) {
    std::lock_guard lk(m);
    queued_done = true;
    cv.notify_all();
  }));
  {
    std::lock_guard lk(m);
    release = true;
    cv.notify_all();
  }
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return queued_done; });
  }
  // The queued command has answered; its turn ends right after, and then the caller's is free.
  std::optional<Answer> here;
  // `queued_done` is set inside the callback, while the command thread is still in that turn, so
  // the first attempts may be turned away. The loop yields and tries again; its limit makes a
  // thread that never becomes idle fail at the ASSERT instead of hanging the test.
  for (int attempt = 0; attempt < 10000 && !here; ++attempt) {
    here = invoke_now_if_idle(state_.get(), "get_settings", payload);
    if (!here) std::this_thread::yield();
  }
  ASSERT_TRUE(here);
  EXPECT_TRUE(here->ok);
  // An unknown name, a busy thread and an asynchronous command all give the same empty result, so
  // a caller cannot tell from it which one applied.
  EXPECT_FALSE(invoke_now_if_idle(state_.get(), "no_such_command", payload));
  EXPECT_FALSE(invoke_now_if_idle(state_.get(), "generate_chapter", payload));  // asynchronous
}

// Whatever a handler throws is that command's error text; the program and the command
// thread go on serving.
TEST_F(Dispatch, AnEscapedExceptionIsTheCommandsError) {
  struct Case {
    const char* kind;
    std::string answer;
  } cases[] = {
      {"memory", "out of memory"},
      {"json", "[json.exception.out_of_range.401] array index 3 is out of range"},
      {"other", "internal error"},
  };
  for (const auto& c : cases) {
    const std::string kind = c.kind;
    // The throwing code is given to guarded_answer directly, as no real command can be made to
    // fail in these three ways on demand.
    Answer a = guarded_answer([&]() -> Answer {
      if (kind == "memory") throw std::bad_alloc();
      // Element 3 of an empty array: `at` throws the JSON library's out_of_range, and that
      // exception's own text becomes the answer.
      if (kind == "json") return {true, json_dump(Json(Json::array().at(3)))};
      // An int carries no message to pass on, so the answer is the fixed "internal error".
      throw 42;
    });
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(text_of(a), c.answer);
    EXPECT_EQ(call("list_projects", "{}").json, "[]");
  }
}

// A key given twice inside any record argument is refused, whatever the command: the
// parsed value would have kept only one of the two.
TEST(DispatchBinary, ARepeatedKeyInAnyRecordArgumentIsRefused) {
  // `record` is the raw JSON of the argument named `arg`, and `key` is the member given twice in
  // it.
  struct Case {
    const char* command;
    const char* arg;
    const char* record;
    const char* key;
  } cases[] = {
      {"upsert_royalty_party", "party",
       R"({"id":"","project_id":"p","name":"A","contract_type":"RS","split_percent":1,"split_percent":99})",
       "split_percent"},
      {"save_conversation_script", "script", R"({"id":"s","title":"a","title":"b"})", "title"},
      {"update_episode", "episode", R"({"id":"e","audio_path":null,"audio_path":"/x.mp3"})", "audio_path"},
      {"update_chapter", "chapter", R"({"id":"c","text_content":"a","text_content":"b"})", "text_content"},
      {"update_settings", "settings", R"({"output_dir":"/a","output_dir":"/b"})", "output_dir"},
  };
  // The repeated key is reported ahead of other faults: the chapter record here also lacks
  // `project_id`, which refusals() shows to be an error of its own, yet the answer names
  // `text_content`.
  for (const auto& c : cases) {
    // The payload is joined as text on purpose. Building it as a JSON value would drop one of the
    // two members before the check could see them.
    const std::string payload = std::string("{\"") + c.arg + "\":" + c.record + "}";
    auto parsed = parse_command_payload(c.command, payload);
    ASSERT_FALSE(parsed) << c.command;
    EXPECT_EQ(parsed.error().what(), std::string("invalid args `") + c.arg + "` for command `" + c.command +
                                         "`: duplicate field `" + c.key + "`");
  }
  // A record whose keys differ passes, nested values untouched.
  EXPECT_TRUE(parse_command_payload("update_episode", R"({"episode":{"id":"e","script_json":"{\"a\":1,\"a\":2}"}})"));
}

TEST(DispatchBinary, ARepeatedSettingsKeyIsRefused) {
  // All the other settings are present once and well formed, which leaves the second `output_dir`
  // as the only reason to refuse.
  const std::string record =
      "{\"output_dir\":\"/tmp/a\",\"output_dir\":\"/tmp/b\",\"default_channels\":\"mono\",\"target_rms_db\":-20,"
      "\"peak_ceiling_db\":-3,\"noise_floor_db\":-60,\"tts_model\":\"nano\",\"use_gpu\":true,\"sidecar_port\":18765}";
  const std::string refusal = "invalid args `settings` for command `update_settings`: duplicate field `output_dir`";
  auto parsed = parse_command_payload("update_settings", "{\"settings\":" + record + "}");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().what(), refusal);
  // Among the arguments themselves a repeated key is JSON's business, as before; text that
  // is not JSON is refused.
  EXPECT_TRUE(parse_command_payload("get_project", "{\"projectId\":\"a\",\"projectId\":\"b\"}"));
  EXPECT_EQ(parse_command_payload("get_project", "{").error().what(), "invalid JSON arguments for command get_project");

  test::TempDir home;
  auto out = test::run_invoke(home.path(), "update_settings", "{\"settings\":" + record + "}");
  // The status is 2 here, against 1 for the rows of refusals(): this payload is turned down while
  // its text is being parsed.
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_EQ(out.err, refusal + "\n");
  // "/tmp/b" is what would have been stored had the record been accepted with the last value
  // winning.
  EXPECT_EQ(test::run_invoke(home.path(), "get_settings").out.find("/tmp/b"), std::string::npos);
}

// The payload is well formed, so the failure comes from looking up an id that does not exist. The
// JSON text is compared with its quotes, which pins the answer's form as well as its words.
TEST_F(Dispatch, HandlerFailureIsItsDisplayText) {
  Answer a = call("get_project", "{\"projectId\":\"nope\"}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"Query returned no rows\"");
}

}  // namespace
}  // namespace qlm
