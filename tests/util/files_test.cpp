/*
 * Pins down what the file helpers promise when things go wrong: a refused read does not block, a
 * failed write keeps the old file, and temporaries do not stay behind. Tests work in temporary
 * folders and often compare the full set of names there, so a forgotten temporary shows up as
 * surely as wrong content. Later tests follow files that outlive one call: sets replaced together,
 * working files swept after a stopped run, and staging folders published under a free name. The
 * disk-limit case changes the whole process and must restore it before asserting.
 */
#include <sys/wait.h>
#include <unistd.h>
#include "util/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <future>
#include <set>

#include "test_support.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lists one level and includes dot files, which is what makes leftover temporaries visible. It
// throws if the folder does not exist.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Each is refused from its kind alone, without a read that could block or never end.
TEST(ReadFile, RefusesWhatIsNotARegularFileAtOnce) {
  test::TempDir t;
  fs::create_directories(t / "book.pdf");
  const fs::path fifo = t / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {t / "book.pdf", "Is a directory"},
      {fifo, fifo.string() + " is not a regular file"},  // no writer: a blocking open would hang
      {"/dev/zero", "/dev/zero is not a regular file"},  // a read would never end
  };
  for (const auto& c : cases) {
    // Runs on its own thread so that a blocked open becomes a failure after five seconds. The
    // future's destructor waits for the task, so the stuck reader has to be released before FAIL
    // returns, or the test would hang there.
    auto answer = std::async(std::launch::async, [&] { return read_file(c.path, 1 << 20); });
    if (answer.wait_for(5s) != std::future_status::ready) {
      // Free the stuck reader (a writer's open releases a reader blocked in open).
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << c.path << " blocked";
    }
    auto r = answer.get();
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(r.error().what(), c.error);
  }
}

TEST(ReadFile, ReadsWholeFilesUpToTheCap) {
  test::TempDir t;
  // The cap is inclusive: 200,000 bytes pass a cap of 200,000, and an empty file passes a cap of
  // 0. Five bytes against a cap of 4 are refused outright, not cut short.
  struct Case {
    std::string content;
    uint64_t cap;
    bool ok;
  } cases[] = {
      {"", 0, true},
      {"", 10, true},
      {std::string("a\0b\n", 4), 4, true},  // exactly the cap, binary kept
      {std::string(200000, 'x'), 200000, true},
      {"12345", 4, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path p = t / ("f" + std::to_string(i++));
    ASSERT_TRUE(write_file(p, c.content));
    auto r = read_file(p, c.cap);
    ASSERT_EQ(r.has_value(), c.ok) << p;
    if (c.ok) {
      EXPECT_EQ(*r, c.content);
    } else {
      // The sizes are written out for the one failing row; another failing row would need its own
      // numbers.
      EXPECT_EQ(r.error().what(), p.string() + " is too large: 5 bytes (limit 4)");
    }
  }
  auto missing = read_file(t / "none", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what(), "No such file or directory");
}

// The size is checked before anything is read: a sparse terabyte answers at once.
TEST(ReadFile, RefusesAFileOverTheCapBeforeReadingIt) {
  test::TempDir t;
  const fs::path p = t / "huge.bin";
  ASSERT_TRUE(write_file(p, ""));
  // Extends the file to 2 to the power of 40, or 1,099,511,627,776 bytes, without writing data, so
  // the test needs hardly any disk space.
  fs::resize_file(p, 1ull << 40);
  auto t0 = std::chrono::steady_clock::now();
  auto r = read_file(p, 1 << 20);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), p.string() + " is too large: 1099511627776 bytes (limit 1048576)");
}

// Files under /proc report a size of 0: their text is read to its end, still within the cap.
TEST(ReadFile, KernelFilesAreReadToTheirEndWithinTheCap) {
  auto status = read_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error().what();
  EXPECT_NE(status->find("Pid:"), std::string::npos);
  // With a reported size of 0 a check made beforehand lets the file through, so the cap has to
  // hold for the bytes actually read. The message's count is not compared, as the length of this
  // file varies.
  auto capped = read_file("/proc/self/status", 16);
  ASSERT_FALSE(capped);
  EXPECT_TRUE(capped.error().what().starts_with("/proc/self/status is too large: ")) << capped.error().what();
}

TEST(WriteFileAtomic, ReplacesTheFileAndLeavesNoTemporary) {
  test::TempDir t;
  const fs::path p = t / "state.json";
  ASSERT_TRUE(write_file_atomic(p, "first"));
  ASSERT_TRUE(write_file_atomic(p, "second, longer"));
  EXPECT_EQ(*read_file(p, 100), "second, longer");
  EXPECT_EQ(names_in(t.path()), std::set<std::string>{"state.json"});
}

// A failed write leaves the earlier file as it was and no temporary file behind.
TEST(WriteFileAtomic, FailureKeepsTheOldFileAndRemovesTheTemporary) {
  test::TempDir t;
  struct Case {
    const char* name;
    // Run inside the loop, just before the write, so each case sets up its folder only when its
    // turn comes.
    std::function<fs::path()> arrange;  // answers the target
    std::string error;
  } cases[] = {
      {"the name is a folder",
       [&] {
         fs::create_directories(t / "a" / "settings.json");
         EXPECT_TRUE(write_file(t / "a" / "settings.json" / "inside", "old"));
         return t / "a" / "settings.json";
       },
       "Is a directory"},
      {"the folder is missing", [&] { return t / "missing" / "settings.json"; }, "No such file or directory"},
      {"the disk refuses the size",
       [&] {
         fs::create_directories(t / "c");
         EXPECT_TRUE(write_file(t / "c" / "settings.json", "old"));
         return t / "c" / "settings.json";
       },
       "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = c.arrange();
    const bool existed = fs::exists(target);
    // Taken after arrange and before the write. It stays empty when the target does not exist,
    // because names_in would throw on the missing folder.
    const auto before = existed ? names_in(target.parent_path()) : std::set<std::string>{};

    // The size limit makes the write itself fail part-way (as a full disk would).
    const bool limit = std::string(c.name) == "the disk refuses the size";
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Going over the size limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write returns an error instead, and that is the path under test.
    struct sigaction ignore{}, old_action{};
    ignore.sa_handler = SIG_IGN;
    if (limit) {
      ::sigaction(SIGXFSZ, &ignore, &old_action);
      rlimit small = old;
      // Only the soft limit is lowered; it can be raised again up to the untouched hard limit
      // without privileges. The text has 34 bytes, so it cannot fit into 8.
      small.rlim_cur = 8;
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    auto r = write_file_atomic(target, "a new text longer than eight bytes");
    // Restored before the assertions, since a failed ASSERT leaves the test and would keep the
    // limit on everything written later.
    if (limit) {
      ::setrlimit(RLIMIT_FSIZE, &old);
      ::sigaction(SIGXFSZ, &old_action, nullptr);
    }

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(r.error().what(), c.error);
    if (existed) {
      EXPECT_EQ(names_in(target.parent_path()), before);
      // In the folder case the old content is the file inside the target, so that one is read
      // instead.
      const fs::path old_file = fs::is_regular_file(target) ? target : target / "inside";
      EXPECT_EQ(*read_file(old_file, 100), "old");
    }
  }
}

TEST(RenameIntoPlace, MovesTheFileOrRemovesItOnFailure) {
  test::TempDir t;
  ASSERT_TRUE(write_file(t / ".out.tmp", "new"));
  ASSERT_TRUE(write_file(t / "out.mp3", "old"));
  ASSERT_TRUE(rename_into_place(t / ".out.tmp", t / "out.mp3"));
  EXPECT_EQ(*read_file(t / "out.mp3", 10), "new");

  // The entry inside makes the folder non-empty, so a file cannot be renamed onto it. The failed
  // call must remove the source and leave the folder's contents.
  fs::create_directories(t / "taken" / "x");
  ASSERT_TRUE(write_file(t / ".again.tmp", "new"));
  auto r = rename_into_place(t / ".again.tmp", t / "taken");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(t / ".again.tmp"));
  EXPECT_TRUE(fs::exists(t / "taken" / "x"));
}

TEST(CopyFileAtomic, CopiesRegularFilesAndRefusesTheRestAtOnce) {
  test::TempDir t;
  // 300,000 bytes plus the three of "end" give the 300,003 checked below; the distinct ending
  // shows that the tail is copied too.
  ASSERT_TRUE(write_file(t / "book.txt", std::string(300000, 'x') + "end"));
  ASSERT_TRUE(write_file(t / "copy.txt", "old"));
  ASSERT_TRUE(copy_file_atomic(t / "book.txt", t / "copy.txt"));
  EXPECT_EQ(*read_file(t / "copy.txt", 1 << 20), std::string(300000, 'x') + "end");
  // A file copied onto itself keeps its bytes.
  ASSERT_TRUE(copy_file_atomic(t / "copy.txt", t / "copy.txt"));
  EXPECT_EQ(read_file(t / "copy.txt", 1 << 20)->size(), 300003u);

  const fs::path fifo = t / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(t / "folder.txt");
  struct Case {
    fs::path from;
    std::string error;
  } cases[] = {
      {fifo, fifo.string() + " is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {t / "folder.txt", "Is a directory"},
      {t / "missing.txt", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    auto answer = std::async(std::launch::async, [&] { return copy_file_atomic(c.from, t / "copy.txt"); });
    if (answer.wait_for(5s) != std::future_status::ready) {
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << c.from << " blocked";
    }
    auto r = answer.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), c.error);
    // Checked after each refusal: the earlier copy must keep its full length even though it was
    // named as the target.
    EXPECT_EQ(read_file(t / "copy.txt", 1 << 20)->size(), 300003u);
  }
  EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"book.txt", "copy.txt", "pipe.txt", "folder.txt"}));
}

// The import's files: both replaced, both back as they were after undo(), and a failure
// while staging leaves every target and no temporary.
TEST(FileSetReplacement, ReplacesTogetherOrNotAtAll) {
  test::TempDir t;
  ASSERT_TRUE(write_file(t / "manuscript.md", "old copy"));
  ASSERT_TRUE(write_file(t / "manuscript.txt", "old text"));
  ASSERT_TRUE(write_file(t / "source.md", "new copy"));
  // Names before any staging; each block below must bring the folder back to exactly this set.
  const std::set<std::string> before = names_in(t.path());
  {
    FileSetReplacement files;
    ASSERT_TRUE(files.stage_copy(t / "manuscript.md", t / "source.md"));
    ASSERT_TRUE(files.stage(t / "manuscript.txt", "new text"));
    ASSERT_TRUE(files.commit());
    EXPECT_EQ(*read_file(t / "manuscript.md", 100), "new copy");
    EXPECT_EQ(*read_file(t / "manuscript.txt", 100), "new text");
    files.undo();  // the row could not be written
  }
  EXPECT_EQ(*read_file(t / "manuscript.md", 100), "old copy");
  EXPECT_EQ(*read_file(t / "manuscript.txt", 100), "old text");
  EXPECT_EQ(names_in(t.path()), before);
  {
    FileSetReplacement files;
    ASSERT_TRUE(files.stage(t / "manuscript.txt", "new text"));
    ASSERT_TRUE(files.stage(t / "manuscript.epub", "a first epub copy"));
    ASSERT_TRUE(files.commit());
    files.undo();  // a target that did not exist goes again
  }
  EXPECT_EQ(names_in(t.path()), before);
  {
    FileSetReplacement files;
    ASSERT_TRUE(files.stage(t / "manuscript.txt", "new text"));
    // The first file is already staged when this one is refused. Leaving the block without
    // commit() has to drop that staged text and keep the old file.
    auto refused = files.stage_copy(t / "manuscript.md", "/dev/zero");
    ASSERT_FALSE(refused);
  }
  EXPECT_EQ(*read_file(t / "manuscript.txt", 100), "old text");
  EXPECT_EQ(names_in(t.path()), before);
  {
    // No undo() follows the commit, so the destructor must leave the new text in place and clear
    // away whatever was kept for going back.
    FileSetReplacement files;
    ASSERT_TRUE(files.stage(t / "manuscript.txt", "kept text"));
    ASSERT_TRUE(files.commit());
  }
  EXPECT_EQ(*read_file(t / "manuscript.txt", 100), "kept text");
  EXPECT_EQ(names_in(t.path()), before);
}

TEST(WorkingFiles, NamesAreRecognisedAndOnlyAStoppedRunsAreSwept) {
  // The working file lies beside its target, so the final rename stays within one file system.
  const fs::path made = working_file_path("/p/masters/03_Intro.mp3", "shaped.wav");
  EXPECT_EQ(made.parent_path(), "/p/masters");
  // A working name starts with a dot and carries either a UUID followed by a further suffix or
  // .tmp- followed by hex digits. A dot alone, a UUID with nothing after it, or .tmp-xyz is not
  // enough, which protects the user's own hidden files from the sweep.
  struct Case {
    std::string name;
    bool working;
  } cases[] = {
      {made.filename().string(), true},
      {".03_Intro.mp3.0f8fad5b-d9cb-469f-a165-70867728950e.pass", true},
      {".manuscript.txt.tmp-0123456789abcdef", true},
      {"03_Intro.mp3", false},
      {".hidden", false},
      {".notes.tmp-xyz", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950e.mp3", false},
      {".03_Intro.mp3.0f8fad5b-d9cb-469f-a165-70867728950e", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_working_file_name(c.name), c.working) << c.name;

  test::TempDir t;
  const fs::path stale = t / ".03_Intro.mp3.0f8fad5b-d9cb-469f-a165-70867728950e.shaped.wav";
  const fs::path fresh = working_file_path(t / "04_Two.mp3", "pass");
  ASSERT_TRUE(write_file(stale, "left by a stopped run"));
  ASSERT_TRUE(write_file(fresh, "being written now"));
  ASSERT_TRUE(write_file(t / "03_Intro.mp3", "a master"));
  ASSERT_TRUE(write_file(t / ".hidden", "the user's"));
  // The master and the hidden file are aged like the stale one, so their names must save them; the
  // fresh file keeps its present time.
  for (const fs::path& p : {stale, t / "03_Intro.mp3", t / ".hidden"})
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  sweep_stale_working_files(t.path());
  EXPECT_EQ(names_in(t.path()), (std::set<std::string>{fresh.filename().string(), "03_Intro.mp3", ".hidden"}));
  sweep_stale_working_files(t / "missing");  // nothing to do, no failure
}

TEST(WorkingFiles, AnOldFileOfALivingProgramIsKept) {
  // Another program started earlier (a window mastering while `invoke` starts) still owns
  // its working files, however old; a stopped one's are swept.
  pid_t gone = ::fork();
  // _exit ends the child without running the test program's own exit handlers a second time.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  // Until it is waited for, an ended child still holds its process number and could pass for a
  // living program.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  test::TempDir t;
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The number between the UUID and the suffix is the owner's process. The parent serves as
  // another program that is alive while the test runs.
  const fs::path living = t / (".01.mp3." + uuid + "." + std::to_string(::getppid()) + ".shaped.wav");
  const fs::path stopped = t / (".02.mp3." + uuid + "." + std::to_string(gone) + ".shaped.wav");
  for (const fs::path& p : {living, stopped}) {
    ASSERT_TRUE(write_file(p, "pcm"));
    // Both files get the same age, so the owner is all that sets them apart.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  sweep_stale_working_files(t.path());
  EXPECT_EQ(names_in(t.path()), (std::set<std::string>{living.filename().string()}));
}

TEST(WorkingFiles, AStoppedRunsStagingFolderGoesWithItsContentsALinkNever) {
  test::TempDir t, elsewhere;
  ASSERT_TRUE(write_file(elsewhere / "keep.txt", "the user's"));
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const fs::path stale = t / (".20261218_003000." + uuid + ".part");
  // A folder within the folder, so the sweep has to remove the whole tree and not just an empty
  // directory.
  fs::create_directories(stale / "google-play");
  ASSERT_TRUE(write_file(stale / "google-play" / "01.mp3", "half a book"));
  const fs::path link = t / (".20261218_003001." + uuid + ".part");
  // The link's name has the same form as the stale folder's. Following it would delete keep.txt,
  // which lies outside the swept folder.
  fs::create_directory_symlink(elsewhere.path(), link);
  const fs::path mine = t / "20261218_002000";  // a finished export
  fs::create_directories(mine);
  // Aged last, because creating an entry in a folder renews the folder's time.
  for (const fs::path& p : {stale, mine})
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  sweep_stale_working_files(t.path());
  EXPECT_EQ(names_in(t.path()), (std::set<std::string>{link.filename().string(), mine.filename().string()}));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
}

TEST(StagingFolders, PublishedWholeUnderTheFirstFreeNameNeverOverAnything) {
  test::TempDir t;
  // Gives the candidate names in order: 1 is export, 2 is export_2, 3 is export_3. The caller
  // decides the naming and the helper the counting.
  auto numbered = [&](int n) { return n == 1 ? t / "export" : t / ("export_" + std::to_string(n)); };
  fs::create_directories(t / "export");
  ASSERT_TRUE(write_file(t / "export" / "theirs.txt", "kept"));
  ASSERT_TRUE(write_file(t / "export_2", "a file of that name"));
  // A plain rename may replace an empty folder, so this name shows that publishing checks for more
  // than a failed rename.
  fs::create_directories(t / "export_3");  // an empty folder is no free name either
  auto staging = StagingFolder::make(t / "export");
  ASSERT_TRUE(staging);
  // The staging name must count as a working name, or a folder left by a stopped run would not be
  // swept.
  EXPECT_TRUE(is_working_file_name(staging->path().filename().string()));
  ASSERT_TRUE(write_file(staging->path() / "a.txt", "new"));
  auto placed = staging->publish(numbered);
  ASSERT_TRUE(placed) << placed.error().what();
  // The first three names are taken by a full folder, a file and an empty folder, so the fourth is
  // used.
  EXPECT_EQ(*placed, t / "export_4");
  EXPECT_EQ(*read_file(t / "export_4" / "a.txt", 100), "new");
  EXPECT_EQ(*read_file(t / "export" / "theirs.txt", 100), "kept");
  EXPECT_EQ(*read_file(t / "export_2", 100), "a file of that name");

  // Dropped before it is published, it goes with what it holds.
  {
    auto dropped = StagingFolder::make(t / "export");
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(write_file(dropped->path() / "b.txt", "half"));
  }
  EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"export", "export_2", "export_3", "export_4"}));

  // A file takes the first free name the same way; copies made for it are never flushed one by one.
  ASSERT_TRUE(copy_file_unflushed(t / "export_2", t / "copy"));
  EXPECT_FALSE(copy_file_unflushed(t / "export_2", t / "copy"));  // never over a file
  auto moved = rename_to_free_name(t / "copy", numbered);
  ASSERT_TRUE(moved);
  // export_4 was taken by the publish above, so the count now reaches 5.
  EXPECT_EQ(*moved, t / "export_5");
}

TEST(WorkingFiles, TheQuitPathRemovesRegisteredFiles) {
  test::TempDir t;
  // Held in an optional so that the test can end its life at a chosen point, after the quit path
  // has already removed the file.
  std::optional<WorkingFile> running;
  running.emplace(t / ".a.part");
  ASSERT_TRUE(write_file(running->path(), "half a chapter"));
  remove_working_files();
  EXPECT_FALSE(fs::exists(t / ".a.part"));
  running.reset();  // its own end finds nothing left to remove
  {
    // The ordinary end: leaving the block removes the file without a call to
    // remove_working_files().
    WorkingFile done(t / ".b.part");
    ASSERT_TRUE(write_file(done.path(), "x"));
  }
  EXPECT_TRUE(names_in(t.path()).empty());
}

}  // namespace
}  // namespace qlm
