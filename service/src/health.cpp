/*
 * Collects the machine's health readings and shapes them into the JSON body that reports them.
 * read_health fills one HealthReport from the power supply folder, the system volume, the memory
 * information and the process tree, and health_body then converts that report. Text files go
 * through read_small, and numbers through number_of, which refuses anything but a complete number.
 * A source that cannot be read leaves its field empty without stopping the others, and an empty
 * field becomes null in the JSON. No state is kept between calls, and the source paths come from
 * the caller.
 */
#include "quorbel/service/health.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>
#include <set>
#include <string_view>
#include <system_error>

#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/service_registry.hpp"
#include "quorbel/platform/unique_fd.hpp"
#include "quorbel/service/positions.hpp"

namespace quorbel::service {

namespace {

namespace fs = std::filesystem;

// A missing file, a refused open and a failed read all give nullopt, so callers cannot tell them
// apart. The limit passed to the read is 1 MiB.
std::optional<std::string> read_small(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return std::nullopt;
  auto text = platform::read_all(fd.get(), 1 << 20);
  if (!text)
    return std::nullopt;
  return std::move(*text);
}

// Strips the end only: sysfs values such as "Battery\n" carry a line feed that would defeat the
// comparisons.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  return text;
}

// The whole text must be the number. "85\n" gives 85, while "85%", an empty text, a leading space
// or a value too large for Number gives nullopt, because from_chars then reports an error or stops
// early.
template <typename Number>
std::optional<Number> number_of(std::string_view text) {
  text = trimmed(text);
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// The value in kB of one /proc key ("MemAvailable:", "Private_Dirty:").
std::optional<std::uint64_t> kilobytes(std::string_view text, std::string_view key) {
  // With the key "MemAvailable:", the line "MemAvailable:   2048 kB" gives 2048. The colon belongs
  // in the key, since a bare prefix would also match longer names. The first matching line
  // decides, even when its value is unreadable.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key))
      continue;
    std::string_view rest = line.substr(key.size());
    const std::size_t digits = rest.find_first_not_of(' ');
    if (digits == std::string_view::npos)
      return std::nullopt;
    rest = rest.substr(digits);
    rest = rest.substr(0, rest.find(' '));
    return number_of<std::uint64_t>(rest);
  }
  return std::nullopt;
}

// Battery charge and charger from the power supply class: a battery's
// "capacity", and "online" of the mains and USB supplies (else the battery's
// "status").
void read_power(const fs::path& folder, HealthReport& report) {
  std::error_code error;
  // Empty means that no supply has said anything yet, which differs from a known false.
  std::optional<bool> mains;
  std::optional<bool> battery_charging;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const auto type = read_small(entry.path() / "type");
    if (!type)
      continue;
    const std::string_view kind = trimmed(*type);
    if (kind == "Battery") {
      if (const auto scope = read_small(entry.path() / "scope");
          scope && trimmed(*scope) == "Device")
        continue;  // a mouse's or a headset's battery
      if (const auto present = read_small(entry.path() / "present");
          present && trimmed(*present) == "0")
        continue;
      // The first battery with a readable capacity of 0 to 100 sets the percentage; later ones do
      // not replace it.
      if (!report.battery_pct)
        if (const auto capacity = read_small(entry.path() / "capacity"))
          if (const auto pct = number_of<unsigned>(*capacity); pct && *pct <= 100)
            report.battery_pct = static_cast<std::uint8_t>(*pct);
      if (const auto status = read_small(entry.path() / "status")) {
        const std::string_view state = trimmed(*status);
        // One discharging battery outweighs the others in either order: it overwrites an earlier
        // true, and value_or keeps an earlier false. Other states, such as "Unknown", change
        // nothing.
        if (state == "Discharging")
          battery_charging = false;
        else if (state == "Charging" || state == "Full" || state == "Not charging")
          battery_charging = battery_charging.value_or(true);
      }
    } else if (kind == "Mains" || kind == "USB") {
      if (const auto online = read_small(entry.path() / "online")) {
        const auto value = number_of<int>(*online);
        // One supply that is online settles it: a later 0 cannot undo true, so a plugged charger
        // beside an empty USB port still counts.
        if (value == 1)
          mains = true;
        else if (value == 0 && !mains)
          mains = false;
      }
    }
  }
  // A known mains state wins even when it is false; the batteries' status counts only if no supply
  // gave a 0 or 1.
  report.on_charger = mains ? mains : battery_charging;
}

// Linux cuts the process name in stat to 15 characters, so the known names are cut alike before
// comparing.
bool is_web_process(std::string_view name) {
  for (const std::string_view web : kWebProcessNames)
    if (name == web.substr(0, 15))
      return true;
  return false;
}

// Returns nullopt for a process that ends before its stat is read, which is normal during a scan.
std::optional<ProcessEntry> read_process(const fs::path& proc, pid_t pid) {
  const auto stat = read_small(proc / std::to_string(pid) / "stat");
  if (!stat)
    return std::nullopt;
  // "pid (name) state ppid ..." where the name may hold spaces and brackets.
  const std::size_t open = stat->find('(');
  // Searching from the back finds the bracket that closes the name: "7 (a) b) S 1" gives the name
  // "a) b".
  const std::size_t close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.name = stat->substr(open + 1, close - open - 1);
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos)
      break;
    rest = rest.substr(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    fields.push_back(rest.substr(0, end));
    rest = rest.substr(end);
  }
  // fields[0] is the state (field 3): ppid is field 4, starttime field 22.
  if (fields.size() < 20)
    return std::nullopt;
  entry.parent_pid = number_of<pid_t>(fields[1]).value_or(0);
  entry.created = number_of<std::uint64_t>(fields[19]).value_or(0);
  // Pages shared with other processes are left out, so summing several processes does not count
  // them twice. 100 kB clean and 300 kB dirty give 409600 bytes. An unreadable rollup leaves the
  // field at its default.
  if (const auto rollup = read_small(proc / std::to_string(pid) / "smaps_rollup"))
    entry.private_bytes = (kilobytes(*rollup, "Private_Clean:").value_or(0) +
                           kilobytes(*rollup, "Private_Dirty:").value_or(0)) *
                          1024;
  return entry;
}

}  // namespace

// The processes are read one after another, not at one instant, so a parent may be absent from the
// map or its number reused. A folder that cannot be opened gives an empty map.
ProcessMap process_snapshot(const fs::path& proc) {
  ProcessMap map;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(proc, error)) {
    // Entries such as "meminfo" or "self" are no numbers and drop out here.
    const auto pid = number_of<pid_t>(entry.path().filename().string());
    if (!pid || *pid <= 0)
      continue;
    if (auto process = read_process(proc, *pid))
      map[*pid] = std::move(*process);
  }
  return map;
}

// Linux appends " (deleted)" to the link of a program file that was removed; the parent folder
// that product_memory compares stays the same.
std::optional<fs::path> process_image_path(const fs::path& proc, pid_t pid) {
  std::error_code error;
  auto target = fs::read_symlink(proc / std::to_string(pid) / "exe", error);
  if (error || target.empty())
    return std::nullopt;
  return target;
}

// Sums the private memory of the own process, the desktop programs started from the same folder,
// and the web processes descending from either. Gives nullopt if no process or no own program path
// can be read.
std::optional<std::uint64_t> product_memory(const fs::path& proc, pid_t own_pid) {
  const ProcessMap map = process_snapshot(proc);
  if (map.empty())
    return std::nullopt;
  const auto own_path = process_image_path(proc, own_pid);
  if (!own_path || !own_path->has_parent_path())
    return std::nullopt;
  const fs::path own_folder = own_path->parent_path();
  std::set<pid_t> members{own_pid};
  for (const auto& [pid, entry] : map) {
    if (entry.name != platform::kDesktopProgramName)
      continue;
    const auto path = process_image_path(proc, pid);
    if (path && path->parent_path() == own_folder)
      members.insert(pid);
  }
  // Fixed before the walk, so that web processes added to members do not become roots themselves.
  const std::set<pid_t> roots = members;
  for (const auto& [pid, entry] : map) {
    if (!is_web_process(entry.name))
      continue;
    const ProcessEntry* current = &entry;
    // Each step goes to an older process, so the walk ends; the bound keeps a
    // loop of equal start times finite.
    for (std::size_t steps = 0; steps <= map.size(); ++steps) {
      const auto parent = map.find(current->parent_pid);
      // A parent that started later than its child is another process that took over the number,
      // so the chain is broken there.
      if (parent == map.end() || parent->second.created > current->created)
        break;
      if (roots.contains(parent->first)) {
        members.insert(pid);
        break;
      }
      // Only web processes may stand between a web process and a root. With desktop 10, web 20 and
      // web 30 in a chain, 30 passes 20 and is counted on reaching 10; a shell in between would
      // end the walk.
      if (!is_web_process(parent->second.name))
        break;
      current = &parent->second;
    }
  }
  std::uint64_t total = 0;
  for (const pid_t pid : members)
    if (const auto found = map.find(pid); found != map.end())
      total += found->second.private_bytes;
  return total;
}

HealthReport read_health(const HealthSources& sources, std::int64_t now_millis) {
  HealthReport report;
  read_power(sources.power_supply, report);
  report.reported_at = format_utc_millis(now_millis);
  // f_bfree also counts blocks reserved for privileged users. Both factors are widened to 64 bits
  // before multiplying, so the product does not overflow where the system's types are narrower.
  struct statvfs volume {};
  if (::statvfs(sources.system_volume.c_str(), &volume) == 0)
    report.free_disk_bytes =
        static_cast<std::uint64_t>(volume.f_bfree) * static_cast<std::uint64_t>(volume.f_frsize);
  if (const auto meminfo = read_small(sources.meminfo))
    if (const auto available = kilobytes(*meminfo, "MemAvailable:"))
      report.free_memory_bytes = *available * 1024;
  // An own_pid of 0 stands for the calling process.
  report.quorbel_memory_bytes =
      product_memory(sources.proc, sources.own_pid != 0 ? sources.own_pid : ::getpid());
  return report;
}

nlohmann::json health_body(const HealthReport& report) {
  // The explicit return type lets both branches, null and value, become JSON.
  auto value = [](const auto& optional) -> nlohmann::json {
    if (!optional)
      return nullptr;
    return *optional;
  };
  nlohmann::json reading = {{"reported_at", report.reported_at},
                            {"free_disk_bytes", value(report.free_disk_bytes)},
                            {"free_memory_bytes", value(report.free_memory_bytes)},
                            {"quorbel_memory_bytes", value(report.quorbel_memory_bytes)},
                            {"battery_pct", value(report.battery_pct)},
                            {"on_charger", value(report.on_charger)}};
  return nlohmann::json{{"readings", nlohmann::json::array({std::move(reading)})}};
}

}  // namespace quorbel::service
