/*
 * Checks what is read about the machine (memory, system name, processor maker, free disk) and the
 * install problems and warnings drawn from it. Most cases hand fixed text, figures or a temporary
 * folder to the code, so their results do not depend on the host. The calls that do read the host
 * check little more than that an answer came back, because its values differ from machine to
 * machine.
 */
#include "platform/machine.hpp"
#include "util/tools.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace qlm {
namespace {

TEST(Machine, MeminfoTotal) {
  // A kB here is 1024 bytes, so "8 kB" gives 8192, and the line may stand anywhere in the text or
  // lack its line end. Another unit, a missing number or one too large for 64 bits gives no value
  // rather than a wrong one.
  struct Case {
    std::string text;
    std::optional<uint64_t> bytes;
  } cases[] = {
      {"MemTotal:       16318456 kB\nMemFree:  1 kB\n", 16318456ULL * 1024},
      {"MemFree: 1 kB\nMemTotal: 8 kB", 8192},
      {"MemTotal: x kB\n", std::nullopt},
      {"MemTotal: 5 MB\n", std::nullopt},
      {"MemFree: 1 kB\n", std::nullopt},
      {"MemTotal: 99999999999999999999 kB\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_meminfo_total(c.text), c.bytes) << c.text;
  EXPECT_GT(physical_memory_bytes(), 0u);
}

// MemTotal is short of the installed size; the memory blocks give it exactly.
TEST(Machine, InstalledMemoryFromBlocks) {
  test::TempDir t;
  // Makes one block folder; a null `online` leaves that file out. The ASSERT lines only leave the
  // lambda, not the test.
  auto block = [&](const std::string& name, const char* online) {
    ASSERT_TRUE(create_dir_all(t / name));
    if (online) {
      ASSERT_TRUE(write_file(t / name / "online", online));
    }
  };
  EXPECT_FALSE(installed_memory_from_blocks(t.path()));  // no block size
  ASSERT_TRUE(write_file(t / "block_size_bytes", "8000000\n"));
  EXPECT_FALSE(installed_memory_from_blocks(t.path()));  // no blocks
  block("memory0", "1\n");
  block("memory1", "1\n");
  block("memory7", nullptr);   // no online file: present
  block("memory9", "0\n");    // offline
  block("memoryx", "1\n");    // not a block
  block("power", nullptr);
  // The size file is hexadecimal without a prefix: "8000000" is 0x8000000, or 128 MiB. Blocks 0, 1
  // and 7 count, which makes 384 MiB; reading the size as decimal would give far less.
  EXPECT_EQ(installed_memory_from_blocks(t.path()), 3ULL * 0x8000000);
  // The blocks are still there, but without a readable size there is no total.
  ASSERT_TRUE(write_file(t / "block_size_bytes", "zz\n"));
  EXPECT_FALSE(installed_memory_from_blocks(t.path()));
}

TEST(Machine, OsRelease) {
  auto r = parse_os_release(
      "# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME='Debian GNU/Linux'\nVERSION_ID=\"12\"\n");
  // Double and single quotes around a value are both removed.
  EXPECT_EQ(r.pretty_name, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(r.name, "Debian GNU/Linux");
  EXPECT_EQ(r.version_id, "12");
  auto bare = parse_os_release("NAME=Arch\\ Linux\n");
  EXPECT_EQ(bare.name, "Arch Linux");
  // Without a PRETTY_NAME line, the plain name stands in for it.
  EXPECT_EQ(bare.pretty_name, "Arch Linux");
  EXPECT_TRUE(os_release().has_value());
}

TEST(Machine, DiskArchitectureTriple) {
  EXPECT_TRUE(free_disk_bytes("/").has_value());
  EXPECT_FALSE(free_disk_bytes("/no/such/folder/here").has_value());
  std::string arch = machine_architecture();
  EXPECT_FALSE(arch.empty());
  // The triple has to begin with the architecture reported for the machine, so the two cannot name
  // different processors.
  EXPECT_TRUE(std::string(tool_target_triple()).starts_with(arch)) << arch;
}

// The first processor's lines decide; the maker is named as people say it, never guessed.
TEST(Machine, ProcessorMakerFromCpuinfo) {
  // Spaces around a value are dropped, as in the "Shanghai" case. An unknown vendor or a code that
  // is no number gives an empty string.
  struct Case {
    const char* text;
    const char* maker;
  } cases[] = {
      {"processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 7B13\n", "AMD"},
      {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7\n", "Intel"},
      {"vendor_id\t:   Shanghai  \n", "Zhaoxin"},
      {"vendor_id\t: HygonGenuine\n", "Hygon"},
      {"vendor_id\t: SomethingNew\n", ""},
      {"processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\nCPU part\t: 0xd0c\n", "ARM"},
      {"CPU implementer\t: 0x61\n", "Apple"},
      {"CPU implementer\t: 0x51\n", "Qualcomm"},
      {"CPU implementer\t: 0xc0\n", "Ampere"},
      {"CPU implementer\t: 0x7f\n", ""},
      {"CPU implementer\t: zz\n", ""},
      {"processor\t: 0\nhart\t\t: 0\nisa\t\t: rv64imafdc\nmvendorid\t: 0x489\n", "SiFive"},
      {"processor\t: 0\ncpu\t\t: POWER9 (architected), altivec supported\n", "IBM"},
      {"", ""},
      // The model name alone does not count: it is free text.
      {"model name\t: Intel inside\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(processor_maker_from_cpuinfo(c.text), c.maker) << c.text;
  EXPECT_FALSE(processor_maker().empty());
}

}  // namespace
constexpr uint64_t kGiB = 1ULL << 30;

TEST(MachineCheck, MemoryAndDiskProblemsAndWarnings) {
  using V = std::vector<std::string>;
  // The expected sentences are spelled out in full, so a change of wording in the code must be
  // made here too.
  const std::string mem8 =
      "This computer has 8 GB of memory. The voice engine needs 16 GB — with less it runs out of memory partway "
      "through a book.";
  auto disk = [](const char* gb) {
    return std::string("Only ") + gb +
           " GB of disk is free. Installing the voice engine needs about 6 GB — free some space first.";
  };
  auto low = [](const char* gb) {
    return std::string("Only ") + gb + " GB of disk is free — not enough for a book's audio.";
  };
  // Free space has two limits: 3 GiB is a problem for installing but brings no warning, while 1.5
  // GiB brings both. Unknown free space is only a warning and does not block installing. The row
  // with exactly the minimum figures passes, so both limits are inclusive.
  struct Case {
    uint64_t ram;
    std::optional<uint64_t> disk;
    V problems, warnings;
  } cases[] = {
      {8 * kGiB, 50 * kGiB, {mem8}, {}},
      {32 * kGiB, 3 * kGiB / 2, {disk("1.5")}, {low("1.5")}},
      {32 * kGiB, 3 * kGiB, {disk("3.0")}, {}},
      {32 * kGiB, std::nullopt, {}, {"Could not read free disk space."}},
      {kEngineMinMemoryBytes, kEngineMinDiskBytes, {}, {}},
      {8 * kGiB, 1 * kGiB, {mem8, disk("1.0")}, {low("1.0")}},
  };
  for (const auto& c : cases) {
    MachineCheck m = machine_check_from({c.ram, c.disk});
    // Whole lists are compared, so the order counts: memory before disk.
    EXPECT_EQ(m.install_problems, c.problems) << c.ram << " " << c.disk.value_or(0);
    EXPECT_EQ(m.warnings, c.warnings) << c.ram << " " << c.disk.value_or(0);
    EXPECT_EQ(m.ram_bytes, c.ram);
    EXPECT_EQ(m.free_disk_bytes, c.disk);
  }
  test::TempDir t;
  MachineCheck here = machine_check_disk_and_memory(t / "not-made-yet");  // measured on its parent
  EXPECT_GT(here.ram_bytes, 0u);
  EXPECT_TRUE(here.free_disk_bytes.has_value());
}

}  // namespace qlm
