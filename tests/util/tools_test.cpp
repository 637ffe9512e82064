#include "util/tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "env_guard.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"

namespace qlm {
namespace {

void touch(const fs::path& p, unsigned mode = 0755) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  ::chmod(p.c_str(), mode);
}

using test::ScopedEnv;

std::string suffixed(const std::string& name) { return name + "-" + std::string(tool_target_triple()); }

TEST(ToolLocation, ShippedCopyOrder) {
  test::TempDir t;
  fs::path exe = t / "app";
  fs::path dev = t / "dev" / "binaries";
  fs::create_directories(exe);

  EXPECT_EQ(find_app_binary_in(exe, dev, "ffmpeg"), std::nullopt);

  touch(dev / suffixed("ffmpeg"));
  EXPECT_EQ(find_app_binary_in(exe, dev, "ffmpeg"), dev / suffixed("ffmpeg"));
  // Only the suffixed name counts in the development folder.
  touch(dev / "ffprobe");
  EXPECT_EQ(find_app_binary_in(exe, dev, "ffprobe"), std::nullopt);

  touch(exe / suffixed("ffmpeg"));
  EXPECT_EQ(find_app_binary_in(exe, dev, "ffmpeg"), exe / suffixed("ffmpeg"));
  touch(exe / "ffmpeg");
  EXPECT_EQ(find_app_binary_in(exe, dev, "ffmpeg"), exe / "ffmpeg");

  // A folder under the plain name is not a tool; the lookup goes on to the suffixed copy.
  fs::create_directories(exe / "whisper-cli");
  touch(exe / suffixed("whisper-cli"));
  EXPECT_EQ(find_app_binary_in(exe, dev, "whisper-cli"), exe / suffixed("whisper-cli"));

  // Without a known executable folder only the development folder is tried.
  EXPECT_EQ(find_app_binary_in(std::nullopt, dev, "ffmpeg"), dev / suffixed("ffmpeg"));
}

// A build made for installing knows no checkout: a tool placed in the checkout's binaries
// folder is neither found nor counted as shipped, whoever placed it there.
TEST(ToolLocation, OnlyADevelopmentBuildLooksInTheCheckout) {
  test::TempDir t;
  const fs::path exe = t / "app";
  const fs::path dev = t / "checkout" / "src" / "binaries";
  fs::create_directories(exe);
  touch(dev / suffixed("ffmpeg"));
  EXPECT_EQ(find_app_binary_in(exe, std::nullopt, "ffmpeg"), std::nullopt);
  EXPECT_EQ(find_app_binary_in(std::nullopt, std::nullopt, "ffmpeg"), std::nullopt);
  EXPECT_FALSE(is_bundled_binary_in(dev / suffixed("ffmpeg"), exe, std::nullopt));
  // Beside the executable is still where a shipped copy is found.
  touch(exe / "ffmpeg");
  EXPECT_EQ(find_app_binary_in(exe, std::nullopt, "ffmpeg"), exe / "ffmpeg");
  EXPECT_TRUE(is_bundled_binary_in(exe / "ffmpeg", exe, std::nullopt));
}

TEST(ToolLocation, SearchPathSkipsEmptyEntriesAndNonFiles) {
  test::TempDir t;
  fs::path a = t / "a", b = t / "b", cwd = t / "cwd";
  fs::create_directories(a / "tool");  // a folder, not a file
  touch(b / "tool", 0644);             // no execute bit: still found
  touch(cwd / "tool");
  fs::create_symlink(t / "missing", a / "broken");

  auto old = fs::current_path();
  fs::current_path(cwd);
  // An empty entry (leading, doubled or trailing) must never pick up ./tool.
  for (std::string path : {":" + a.string() + ":" + b.string(), a.string() + "::" + b.string(),
                           a.string() + ":" + b.string() + ":"}) {
    EXPECT_EQ(search_path_in(path, "tool"), b / "tool") << path;
  }
  EXPECT_EQ(search_path_in(":", "tool"), std::nullopt);
  EXPECT_EQ(search_path_in("", "tool"), std::nullopt);
  EXPECT_EQ(search_path_in(a.string(), "broken"), std::nullopt);
  // A program started by name must be executable: the file without the bit is passed over
  // for the next entry's, as the shell's own lookup does.
  fs::path c = t / "c";
  touch(c / "tool", 0755);
  EXPECT_EQ(search_path_in(b.string() + ":" + c.string(), "tool", PathMatch::Executable), c / "tool");
  EXPECT_EQ(search_path_in(b.string(), "tool", PathMatch::Executable), std::nullopt);
  {
    ScopedEnv unset("PATH", nullptr);
    EXPECT_EQ(search_path("sh"), std::nullopt);
  }
  fs::current_path(old);
}

TEST(ToolLocation, EnvironmentOverrideMustNameAFile) {
  test::TempDir t;
  touch(t / "my-ffmpeg", 0644);  // no execute bit: used anyway, failure shows at start
  fs::create_directories(t / "dir");
  ScopedEnv path("PATH", (t / "bin").string().c_str());
  touch(t / "bin" / "qlmtool");

  {
    ScopedEnv e("QLM_QLMTOOL", (t / "my-ffmpeg").string().c_str());
    EXPECT_EQ(resolve_tool_path("QLM_QLMTOOL", "qlmtool"), t / "my-ffmpeg");
  }
  for (fs::path ignored : {t / "dir", t / "missing"}) {
    ScopedEnv e("QLM_QLMTOOL", ignored.string().c_str());
    EXPECT_EQ(resolve_tool_path("QLM_QLMTOOL", "qlmtool"), t / "bin" / "qlmtool") << ignored;
  }
  ScopedEnv e("QLM_QLMTOOL", nullptr);
  EXPECT_EQ(resolve_tool_path("QLM_QLMTOOL", "no-such-qlm-tool"), fs::path("no-such-qlm-tool"));
  EXPECT_FALSE(is_bundled_binary(fs::path("no-such-qlm-tool")));
}

TEST(ToolLocation, WhisperOverrideMustBeUtf8) {
  test::TempDir t;
  ScopedEnv path("PATH", (t / "bin").string().c_str());
  touch(t / "bin" / "whisper-cpp");
  std::string bad = (t / "w\xff").string();
  touch(bad);
  {
    ScopedEnv e("QLM_WHISPER", bad.c_str());
    EXPECT_EQ(find_whisper_binary(), t / "bin" / "whisper-cpp");
  }
  touch(t / "w");
  ScopedEnv e("QLM_WHISPER", (t / "w").string().c_str());
  EXPECT_EQ(find_whisper_binary(), t / "w");
}

TEST(ToolLocation, BundledIsAComponentPrefix) {
  fs::path exe = "/opt/quillmere/bin";
  fs::path dev = "/src/quillmere/src/binaries";
  struct Case {
    fs::path p;
    bool bundled;
  } cases[] = {
      {"/opt/quillmere/bin/ffmpeg", true},
      {"/opt/quillmere/bin/sub/ffmpeg", true},
      {"/opt/quillmere/bin2/ffmpeg", false},  // a text prefix only
      {"/opt/quillmere/binaries/ffmpeg", false},
      {"/src/quillmere/src/binaries/ffmpeg-x", true},
      {"/usr/bin/ffmpeg", false},
      {"ffmpeg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_bundled_binary_in(c.p, exe, dev), c.bundled) << c.p;
  EXPECT_FALSE(is_bundled_binary_in("/opt/quillmere/bin/ffmpeg", std::nullopt, dev));
}

TEST(ToolLocation, CachedPathsAreStable) {
  const fs::path& first = init_ffmpeg_path();
  ScopedEnv e("QLM_FFMPEG", "/bin/sh");
  EXPECT_EQ(&init_ffmpeg_path(), &first);
  EXPECT_EQ(init_ffmpeg_path(), first);
  EXPECT_FALSE(init_ffprobe_path().empty());
  ASSERT_TRUE(executable_dir());
  EXPECT_TRUE(fs::is_directory(*executable_dir()));
}

// The process runner finds a bare program name by the same search: a script in the current
// folder is never run through an empty PATH entry.
TEST(ToolLocation, ProcessRunnerSearchesPathTheSameWay) {
  test::TempDir t;
  fs::path bin = t / "bin", cwd = t / "cwd";
  fs::create_directories(bin);
  touch(cwd / "qlm-probe");
  auto old = fs::current_path();
  fs::current_path(cwd);
  {
    ScopedEnv path("PATH", (":" + bin.string() + ":").c_str());
    ProcessSpec spec;
    spec.argv = {"qlm-probe"};
    auto ran = run_process(spec);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().what(), AppError::io(ENOENT).what());
    std::ofstream(bin / "qlm-probe") << "#!/bin/sh\necho found\n";
    ::chmod((bin / "qlm-probe").c_str(), 0755);
    auto found = run_process(spec);
    ASSERT_TRUE(found) << found.error().what();
    EXPECT_EQ(found->out, "found\n");
  }
  fs::current_path(old);
}

// The build tree is laid out as an installation is (programs in bin/, private files in
// lib/quillmere/), so this test program finds the private files as the studio does, and
// the copies there follow their sources.
TEST(ToolLocation, PrivateFilesSitInLibQuillmereBesideBin) {
  auto exe = executable_dir();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "bin");
  ASSERT_EQ(private_files_dir(), exe->parent_path() / "lib" / "quillmere");
  EXPECT_TRUE(is_regular_file_followed(private_file("libqlm_window.so")));
  std::vector<std::string> scripts{"chatterbox_server.py", "normalize_text.py"};
  // The server's package: every module beside it.
  for (const auto& module : fs::directory_iterator(fs::path(QLM_SOURCE_DIR) / "sidecar" / "qlm_voice_engine"))
    if (module.path().extension() == ".py") scripts.push_back("qlm_voice_engine/" + module.path().filename().string());
  EXPECT_GT(scripts.size(), 4u);
  for (const auto& script : scripts) {
    auto copy = read_file(private_file(script), 1 << 20);
    ASSERT_TRUE(copy) << script;
    EXPECT_EQ(*copy, read_file(fs::path(QLM_SOURCE_DIR) / "sidecar" / script, 1 << 20).value_or("")) << script;
  }
  EXPECT_EQ(private_file("x.py").filename(), "x.py");
}

}  // namespace
}  // namespace qlm
