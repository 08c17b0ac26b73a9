// The health report: the unit's readings (free disk and memory, the product's
// own memory, battery and charger) and the body that carries them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorbel::service {

inline constexpr std::string_view kHealthPath = "/api/device/health";
// The desktop program's web-view processes, as the kernel names them
// (process names are cut to 15 bytes).
inline constexpr std::string_view kWebProcessNames[] = {"WebKitWebProcess", "WebKitNetworkProcess"};

struct HealthReport {
  std::string reported_at;
  std::optional<std::uint64_t> free_disk_bytes;
  std::optional<std::uint64_t> free_memory_bytes;
  std::optional<std::uint64_t> quorbel_memory_bytes;
  std::optional<std::uint8_t> battery_pct;
  std::optional<bool> on_charger;
};

// Where the readings come from; tests point them at fixture folders.
struct HealthSources {
  std::filesystem::path power_supply = "/sys/class/power_supply";
  std::filesystem::path meminfo = "/proc/meminfo";
  std::filesystem::path proc = "/proc";
  // A path on the system volume.
  std::filesystem::path system_volume = "/";
  pid_t own_pid = 0;  // 0: this process
};

struct ProcessEntry {
  pid_t pid = 0;
  std::string name;
  // Start time in clock ticks after boot.
  std::uint64_t created = 0;
  pid_t parent_pid = 0;
  std::uint64_t private_bytes = 0;
};
using ProcessMap = std::map<pid_t, ProcessEntry>;

// The processes under `proc` that could be read.
ProcessMap process_snapshot(const std::filesystem::path& proc);
// The executable of a process, or none.
std::optional<std::filesystem::path> process_image_path(const std::filesystem::path& proc,
                                                        pid_t pid);
// The private bytes of the service, the desktop programs that run from its
// folder and their web-view processes; none without the snapshot or the
// service's own path.
std::optional<std::uint64_t> product_memory(const std::filesystem::path& proc, pid_t own_pid);

// Blocking: every reading that fails becomes null.
HealthReport read_health(const HealthSources& sources, std::int64_t now_millis);

// {"readings":[{...}]}, every member present, sorted by name.
nlohmann::json health_body(const HealthReport& report);

}  // namespace quorbel::service
