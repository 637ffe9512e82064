#pragma once
// Facts about the machine the studio runs on, read from the Linux kernel and the
// distribution: installed memory, free disk, the system's name and version and the
// processor architecture.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace qlm {

// The memory reading used when the real size cannot be read: 16 GiB.
inline constexpr uint64_t kFallbackMemoryBytes = 17179869184ULL;

// Installed memory in bytes (the kernel's memory blocks, else MemTotal of /proc/meminfo),
// at least 1; 16 GiB when neither can be read. Never fails.
uint64_t physical_memory_bytes();

// MemTotal of a /proc/meminfo text in bytes; nullopt when the line is missing or bad.
std::optional<uint64_t> parse_meminfo_total(std::string_view meminfo);
// Installed memory from the kernel's memory blocks (`block_size_bytes`, in hex, times the
// online `memoryN` blocks) under `dir`, normally /sys/devices/system/memory; nullopt when
// the folder does not tell. MemTotal leaves out what the kernel reserves, so a 16 GB
// machine reads as about 15.5 GiB there.
std::optional<uint64_t> installed_memory_from_blocks(const std::filesystem::path& dir);

// Bytes free for an unprivileged user on the volume holding `path`; nullopt when the
// volume cannot be queried.
std::optional<uint64_t> free_disk_bytes(const std::filesystem::path& path);

// The distribution as /etc/os-release names it.
struct OsRelease {
  std::string name;         // NAME, e.g. "Debian GNU/Linux"
  std::string version_id;   // VERSION_ID, e.g. "12" (may be empty)
  std::string pretty_name;  // PRETTY_NAME, else NAME and VERSION_ID
};
// Reads /etc/os-release (then /usr/lib/os-release); nullopt when neither can be read.
std::optional<OsRelease> os_release();
// The reader of one os-release text (quotes and backslash escapes removed).
OsRelease parse_os_release(std::string_view text);

// The processor architecture as the kernel reports it ("x86_64", "aarch64").
std::string machine_architecture();

// Who made the processor, as a person would say it ("AMD", "Intel", "ARM", "Apple",
// "Qualcomm", "IBM", ...), from a /proc/cpuinfo text: the x86 `vendor_id`, the ARM
// `CPU implementer` code, the RISC-V `mvendorid` or the POWER `cpu` line. Empty when the
// text names no maker this table knows.
std::string processor_maker_from_cpuinfo(std::string_view cpuinfo);
// The same for this machine; when /proc/cpuinfo does not tell, the architecture's family
// ("x86-64", "ARM", "RISC-V", "POWER"), else the kernel's machine name.
std::string processor_maker();

// The voice engine's needs that the machine check weighs.
inline constexpr uint64_t kEngineMinMemoryBytes = 17179869184ULL;  // 16 GiB
inline constexpr uint64_t kEngineMinDiskBytes = 6442450944ULL;     // 6 GiB
inline constexpr uint64_t kLowDiskBytes = 2147483648ULL;           // 2 GiB

struct MachineCheck {
  bool apple_silicon = false;
  uint64_t ram_bytes = 0;
  std::optional<uint64_t> free_disk_bytes;
  std::vector<std::string> install_problems;  // memory first, then disk
  std::vector<std::string> warnings;
};

// The memory and disk readings a check is made from.
struct MachineReadings {
  uint64_t ram_bytes = 0;
  std::optional<uint64_t> free_disk_bytes;  // nullopt: unknown
  bool apple_silicon = false;               // a 64-bit ARM processor (the kernel's machine name)
};

// Measures this machine: installed memory, the processor, and the free space of the data folder's volume
// (its parent's when the folder cannot be read). Never fails.
MachineReadings read_machine(const std::filesystem::path& data_dir);
// The check of given readings: problems for less than 16 GiB of memory or 6 GiB of free
// disk, warnings for an unknown disk or less than 2 GiB free.
MachineCheck machine_check_from(const MachineReadings& readings);
// The check of this machine. Never fails.
MachineCheck machine_check_disk_and_memory(const std::filesystem::path& data_dir);
// {apple_silicon, ram_bytes, free_disk_bytes, install_problems, warnings}.
Json machine_check_json(const MachineCheck& check);

}  // namespace qlm
