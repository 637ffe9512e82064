/*
 * Reads memory, free disk, distribution and processor facts from the kernel and system files, and
 * turns the memory and disk readings into a machine check. Most readers pair a function that
 * fetches text with a parser that works on that text alone, and a reading that fails becomes
 * nullopt, an empty string or a fallback value. For the check, read_machine gathers the readings,
 * machine_check_from weighs them against the limits in the header, and machine_check_json lays out
 * the result.
 */
#include "platform/machine.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <charconv>
#include <cstdio>
#include <utility>

#include "util/files.hpp"
#include "util/number_text.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

// /proc, /sys and os-release files are a few kilobytes at most.
constexpr uint64_t kSystemFileCap = 1 << 20;

// An os-release value: shell-like quoting, with the escapes the format allows.
std::string unquote(std::string_view v) {
  v = ascii_trim(v);
  // The size test keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    char q = v.front();
    v = v.substr(1, v.size() - 2);
    // Between single quotes a backslash is an ordinary character, so the text skips the escape
    // pass below.
    if (q == '\'') return std::string(v);
  }
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // Drops the backslash and keeps the character after it, so a\$b becomes a$b. A backslash at
    // the very end has nothing to escape and stays.
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace

std::optional<uint64_t> parse_meminfo_total(std::string_view meminfo) {
  for (std::string_view line : text_lines(meminfo)) {
    if (!line.starts_with("MemTotal:")) continue;
    line = ascii_trim(line.substr(9));
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc() || end == line.data()) return std::nullopt;
    std::string_view unit = ascii_trim(std::string_view(end, static_cast<size_t>(line.data() + line.size() - end)));
    // No unit means bytes and kB means 1024 bytes; zero marks any other unit, which is refused.
    // For example, 16384 kB gives 16777216 bytes.
    uint64_t scale = unit.empty() ? 1 : unit == "kB" ? 1024 : 0;
    // Zero is tested first because the overflow test divides by scale.
    if (scale == 0 || value > UINT64_MAX / scale) return std::nullopt;
    return value * scale;
  }
  return std::nullopt;
}

uint64_t physical_memory_bytes() {
  // The block count is preferred because MemTotal leaves out memory the kernel reserves, which
  // could put a machine just under the engine's minimum.
  if (auto blocks = installed_memory_from_blocks("/sys/devices/system/memory")) return *blocks;
  auto text = read_file("/proc/meminfo", kSystemFileCap);
  if (!text) return kFallbackMemoryBytes;
  auto total = parse_meminfo_total(*text);
  if (!total) return kFallbackMemoryBytes;
  return *total == 0 ? 1 : *total;
}

std::optional<uint64_t> installed_memory_from_blocks(const std::filesystem::path& dir) {
  auto size_text = read_file(dir / "block_size_bytes", kSystemFileCap);
  if (!size_text) return std::nullopt;
  std::string_view hex = ascii_trim(*size_text);
  uint64_t block = 0;
  // The base-16 parse takes no 0x prefix. A text of 8000000 gives 134217728 bytes, so 128 online
  // blocks make 17179869184 bytes, or 16 GiB.
  auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), block, 16);
  if (ec != std::errc() || block == 0) return std::nullopt;
  uint64_t online = 0;
  std::error_code err;
  for (const auto& entry : std::filesystem::directory_iterator(dir, err)) {
    std::string name = entry.path().filename().string();
    // Only names made of memory and digits are blocks: memory12 passes, while plain memory or a
    // name with other characters after it is skipped.
    if (!name.starts_with("memory") || name.size() == 6 ||
        name.find_first_not_of("0123456789", 6) != std::string::npos)
      continue;
    // A block without an `online` file (some kernels) counts as present.
    auto state = read_file(entry.path() / "online", kSystemFileCap);
    if (!state || ascii_trim(*state).starts_with("1")) ++online;
  }
  // A folder that cannot be opened sets err and yields no entries. Zero blocks also counts as no
  // answer, so the caller moves on to /proc/meminfo.
  if (err || online == 0) return std::nullopt;
  return online * block;
}

std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path) {
  struct statvfs st{};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail is counted in units of f_frsize, not f_bsize. Both are widened before multiplying so
  // the product is formed in 64 bits.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

OsRelease parse_os_release(std::string_view text) {
  OsRelease r;
  for (std::string_view line : text_lines(text)) {
    line = ascii_trim(line);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string value = unquote(line.substr(eq + 1));
    // A key that appears twice keeps its last value.
    if (key == "NAME") r.name = value;
    else if (key == "VERSION_ID") r.version_id = value;
    else if (key == "PRETTY_NAME") r.pretty_name = value;
  }
  if (r.pretty_name.empty()) {
    r.pretty_name = r.name;
    // Debian and 12 give "Debian 12"; without a name the version stands alone, with no leading
    // space.
    if (!r.version_id.empty()) r.pretty_name += (r.pretty_name.empty() ? "" : " ") + r.version_id;
  }
  return r;
}

std::optional<OsRelease> os_release() {
  for (const char* p : {"/etc/os-release", "/usr/lib/os-release"}) {
    // The first file that can be read decides, even if it holds none of the wanted keys.
    if (auto text = read_file(p, kSystemFileCap)) return parse_os_release(*text);
  }
  return std::nullopt;
}

namespace {

// The "key : value" lines of /proc/cpuinfo, first processor only: the makers do not mix.
std::string_view cpuinfo_value(std::string_view text, std::string_view key) {
  for (std::string_view line : text_lines(text)) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The whole trimmed key must match, so asking for cpu does not stop at a "cpu MHz" line. The
    // returned view points into text and lives no longer than it does.
    if (ascii_trim(line.substr(0, colon)) == key) return ascii_trim(line.substr(colon + 1));
  }
  return {};
}

}  // namespace

// The first identifying key with a value settles the answer: an unlisted vendor_id returns empty
// without trying the later keys. An empty value counts as a missing key.
std::string processor_maker_from_cpuinfo(std::string_view cpuinfo) {
  // x86: the vendor string the processor itself reports through CPUID (trimmed: Zhaoxin's
  // and VIA's are padded with spaces).
  static constexpr std::pair<std::string_view, std::string_view> kX86[] = {
      {"GenuineIntel", "Intel"},     {"AuthenticAMD", "AMD"}, {"HygonGenuine", "Hygon"},
      {"CentaurHauls", "Centaur"},   {"Shanghai", "Zhaoxin"}, {"GenuineTMx86", "Transmeta"},
      {"VIA VIA VIA", "VIA"},
  };
  if (auto vendor = cpuinfo_value(cpuinfo, "vendor_id"); !vendor.empty()) {
    for (const auto& [id, name] : kX86) {
      if (vendor == id) return std::string(name);
    }
    return {};
  }
  // ARM: the implementer code of the MIDR register, as the kernel prints it ("0x41").
  static constexpr std::pair<unsigned, std::string_view> kArm[] = {
      {0x41, "ARM"},     {0x42, "Broadcom"}, {0x43, "Cavium"},  {0x46, "Fujitsu"}, {0x48, "HiSilicon"},
      {0x4e, "NVIDIA"},  {0x50, "Ampere"},   {0x51, "Qualcomm"}, {0x53, "Samsung"}, {0x56, "Marvell"},
      {0x61, "Apple"},   {0x69, "Intel"},    {0x6d, "Microsoft"}, {0xc0, "Ampere"},
  };
  if (auto code = cpuinfo_value(cpuinfo, "CPU implementer"); !code.empty()) {
    // from_chars does not accept the prefix in base 16; it would read the 0 and stop at the x.
    if (code.starts_with("0x") || code.starts_with("0X")) code.remove_prefix(2);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value, 16);
    // The whole code must be hexadecimal, so trailing characters give no maker instead of a match
    // on the leading digits.
    if (ec != std::errc() || end != code.data() + code.size()) return {};
    for (const auto& [id, name] : kArm) {
      if (value == id) return std::string(name);
    }
    return {};
  }
  // RISC-V: the JEDEC vendor id of the core.
  static constexpr std::pair<std::string_view, std::string_view> kRiscV[] = {
      {"0x489", "SiFive"}, {"0x5b7", "T-Head"}, {"0x710", "StarFive"},
  };
  if (auto id = cpuinfo_value(cpuinfo, "mvendorid"); !id.empty()) {
    for (const auto& [code, name] : kRiscV) {
      if (id == code) return std::string(name);
    }
    return {};
  }
  // POWER: "POWER9 (architected), altivec supported".
  if (auto cpu = cpuinfo_value(cpuinfo, "cpu"); cpu.starts_with("POWER")) return "IBM";
  return {};
}

std::string processor_maker() {
  if (auto text = read_file("/proc/cpuinfo", kSystemFileCap)) {
    std::string maker = processor_maker_from_cpuinfo(*text);
    if (!maker.empty()) return maker;
  }
  const std::string arch = machine_architecture();
  if (arch == "x86_64") return "x86-64";
  // aarch64 is named separately because it does not begin with arm.
  if (arch == "aarch64" || arch.starts_with("arm")) return "ARM";
  if (arch.starts_with("riscv")) return "RISC-V";
  if (arch.starts_with("ppc")) return "POWER";
  // Any other machine name is returned as it is, and that is empty when uname fails.
  return arch;
}

std::string machine_architecture() {
  struct utsname u{};
  if (::uname(&u) != 0) return {};
  return u.machine;
}

namespace {

// Texts that say GB divide by 2^30, the unit the limits are defined in, so the 16 GiB minimum
// reads as 16.
constexpr double kGiB = 1073741824.0;

}  // namespace

MachineReadings read_machine(const std::filesystem::path& data_dir) {
  MachineReadings r;
  r.ram_bytes = physical_memory_bytes();
  const std::string arch = machine_architecture();
  r.apple_silicon = arch == "aarch64" || arch == "arm64";
  std::filesystem::path measured = data_dir;
  struct stat st{};
  // statvfs needs an existing path, so a data folder that is not there yet is measured through its
  // parent. Only one level is tried: if the parent is missing too, the free space stays unknown.
  if (::stat(data_dir.c_str(), &st) != 0) {
    // With no parent, or a root that is its own parent, there is nothing else to measure, and
    // free_disk_bytes stays nullopt.
    if (!data_dir.has_parent_path() || data_dir.parent_path() == data_dir) return r;
    measured = data_dir.parent_path();
  }
  r.free_disk_bytes = free_disk_bytes(measured);
  return r;
}

MachineCheck machine_check_from(const MachineReadings& readings) {
  MachineCheck c;
  c.apple_silicon = readings.apple_silicon;
  c.ram_bytes = readings.ram_bytes;
  c.free_disk_bytes = readings.free_disk_bytes;
  // Exactly 16 GiB passes. The fallback reading equals this minimum, so memory that could not be
  // read raises no problem.
  if (readings.ram_bytes < kEngineMinMemoryBytes) {
    c.install_problems.push_back("This computer has " + fixed_decimal(static_cast<double>(readings.ram_bytes) / kGiB, 0) +
                                 " GB of memory. The voice engine needs 16 GB — with less it runs out of memory "
                                 "partway through a book.");
  }
  // An unknown disk size is only a warning and adds no install problem.
  if (!readings.free_disk_bytes) {
    c.warnings.push_back("Could not read free disk space.");
  } else if (*readings.free_disk_bytes < kEngineMinDiskBytes) {
    const std::string gb = fixed_decimal(static_cast<double>(*readings.free_disk_bytes) / kGiB, 1);
    c.install_problems.push_back("Only " + gb +
                                 " GB of disk is free. Installing the voice engine needs about 6 GB — free some "
                                 "space first.");
    // Nested here because the low-disk limit lies below the engine's: 4 GiB free gives only the
    // install problem, 1 GiB gives the warning as well. Raising kLowDiskBytes above
    // kEngineMinDiskBytes would lose the warning for sizes between them.
    if (*readings.free_disk_bytes < kLowDiskBytes)
      c.warnings.push_back("Only " + gb + " GB of disk is free — not enough for a book's audio.");
  }
  return c;
}

MachineCheck machine_check_disk_and_memory(const std::filesystem::path& data_dir) {
  return machine_check_from(read_machine(data_dir));
}

Json machine_check_json(const MachineCheck& check) {
  // Each key is written by hand, so a field added to MachineCheck reaches the JSON only when it is
  // added here too.
  Json j = Json::object();
  j["apple_silicon"] = check.apple_silicon;
  j["ram_bytes"] = check.ram_bytes;
  j["free_disk_bytes"] = json_opt(check.free_disk_bytes);
  j["install_problems"] = check.install_problems;
  j["warnings"] = check.warnings;
  return j;
}

}  // namespace qlm
