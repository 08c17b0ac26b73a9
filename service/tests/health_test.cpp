/*
 * Checks the readings that read_health gathers, the memory sum of product_memory and the JSON text
 * of health_body. The power and process tests write small trees shaped like sysfs and /proc into a
 * temporary folder and pass its path in, so their results do not depend on the machine. The last
 * test uses the default sources instead and compares disk and memory with samples taken just
 * before and after the reading. The tests share no state.
 */
#include "quorbel/service/health.hpp"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::service {
namespace {

namespace fs = std::filesystem;
using quorbel::testing::TempFolder;
using quorbel::testing::write_text;

// A /sys/class/power_supply folder with the given supplies.
struct PowerFixture {
  void supply(const std::string& name, std::map<std::string, std::string> files) {
    fs::create_directories(folder.path() / name);
    for (const auto& [file, text] : files)
      write_text(folder.path() / name / file, text + "\n");
  }
  HealthReport read() {
    HealthSources sources;
    // Only the power folder is redirected; the other sources keep their defaults, so the power
    // tests look at no other member of the report.
    sources.power_supply = folder.path();
    return read_health(sources, 0);
  }
  TempFolder folder;
};

TEST(HealthPower, TheBatteryAndChargerTable) {
  {
    PowerFixture none;  // a desktop without supplies
    const auto report = none.read();
    EXPECT_FALSE(report.battery_pct);
    EXPECT_FALSE(report.on_charger);
  }
  {
    PowerFixture mains;
    mains.supply("AC", {{"type", "Mains"}, {"online", "1"}});
    const auto report = mains.read();
    EXPECT_FALSE(report.battery_pct);
    EXPECT_EQ(report.on_charger, true);
  }
  {
    PowerFixture laptop;
    laptop.supply("AC", {{"type", "Mains"}, {"online", "0"}});
    laptop.supply("BAT0", {{"type", "Battery"}, {"capacity", "57"}, {"status", "Discharging"}});
    // A battery with the scope Device belongs to a peripheral. Its 5 percent must neither replace
    // nor be averaged with the 57 of BAT0.
    laptop.supply("hid-mouse", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}});
    const auto report = laptop.read();
    EXPECT_EQ(report.battery_pct, 57);
    EXPECT_EQ(report.on_charger, false);
  }
  {
    PowerFixture odd;
    // A capacity of 255 is outside 0 to 100, so no percentage is reported, yet the status of the
    // same supply still counts: Charging gives on_charger true without a Mains supply.
    odd.supply("BAT0", {{"type", "Battery"}, {"capacity", "255"}, {"status", "Charging"}});
    const auto report = odd.read();
    EXPECT_FALSE(report.battery_pct);
    EXPECT_EQ(report.on_charger, true);
  }
}

// A /proc folder of fake processes: stat, smaps_rollup and the exe link.
struct ProcFixture {
  void process(pid_t pid, const std::string& name, pid_t parent, std::uint64_t started,
               std::uint64_t private_kb, const std::string& exe) {
    const auto dir = folder.path() / std::to_string(pid);
    fs::create_directories(dir);
    std::string stat = std::to_string(pid) + " (" + name + ") S " + std::to_string(parent);
    // The line so far holds fields 1 to 4: pid, name, state and parent. Seventeen zeros fill
    // fields 5 to 21, so that the start time lands in field 22, where /proc puts it.
    for (int field = 5; field <= 21; ++field)
      stat += " 0";
    stat += " " + std::to_string(started) + " 0 0\n";
    write_text(dir / "stat", stat);
    // The expected sum is built from the private sizes alone; the Rss of 999 kB is there to show
    // up in the total if it were counted.
    write_text(dir / "smaps_rollup", "Rss: 999 kB\nPrivate_Clean:  " + std::to_string(private_kb) +
                                         " kB\nPrivate_Dirty: 0 kB\n");
    // The link may dangle, as its target need not exist. An empty exe stands for a process whose
    // link cannot be read.
    if (!exe.empty())
      fs::create_symlink(exe, dir / "exe");
  }
  TempFolder folder;
};

TEST(ProductMemory, TheProcessWalk) {
  // The private sizes of the processes in question are different powers of ten, so a wrong sum
  // shows in its digits which process was wrongly added or left out.
  ProcFixture proc;
  proc.process(10, "quorbel-service", 1, 100, 1, "/opt/quorbel/quorbel-service");
  proc.process(20, "Quorbel", 1, 200, 10, "/opt/quorbel/Quorbel");
  proc.process(21, "WebKitWebProces", 20, 210, 100, "");
  proc.process(22, "WebKitNetworkPr", 20, 211, 1000, "");
  proc.process(23, "WebKitWebProces", 21, 220, 10000, "");         // child of a counted one
  proc.process(30, "Quorbel", 1, 300, 100000, "/home/x/Quorbel");  // another folder
  proc.process(31, "WebKitWebProces", 30, 310, 1000000, "");
  proc.process(40, "chromium", 1, 400, 1, "/usr/bin/chromium");
  proc.process(41, "WebKitWebProces", 40, 410, 10000000, "");
  // Process 50 started at 500 and process 60 at 600, so 60 cannot be its real parent although the
  // ids match. Process 60 itself has 0 kB and leaves the sum unchanged either way.
  proc.process(50, "WebKitWebProces", 60, 500, 100000000, "");  // parent id reused later
  proc.process(60, "Quorbel", 1, 600, 0, "/opt/quorbel/Quorbel");
  // 11111 kB, which is 11377664 bytes: processes 10, 20, 21, 22 and 23.
  EXPECT_EQ(product_memory(proc.folder.path(), 10), (1 + 10 + 100 + 1000 + 10000) * 1024u);
  EXPECT_EQ(product_memory(proc.folder.path(), 99), std::nullopt);  // no own path
}

TEST(HealthBody, EveryMemberIsWrittenSortedWithNulls) {
  HealthReport report;
  // Set first but expected last, since the members are sorted by name. The two byte counts left
  // unset must appear as null instead of being dropped.
  report.reported_at = "2023-11-14T22:13:20.123Z";
  report.free_memory_bytes = 5;
  report.battery_pct = 57;
  report.on_charger = false;
  EXPECT_EQ(health_body(report).dump(),
            R"({"readings":[{"battery_pct":57,"free_disk_bytes":null,"free_memory_bytes":5,)"
            R"("on_charger":false,"quorbel_memory_bytes":null,)"
            R"("reported_at":"2023-11-14T22:13:20.123Z"}]})");
}

std::uint64_t mem_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  std::string unit;
  // Each line is read as key, number and unit, and the kB value becomes bytes. The result is 0 if
  // the key is not found.
  while (in >> key >> value >> unit)
    if (key == "MemAvailable:")
      return value * 1024;
  return 0;
}

TEST(HealthReadings, TheRealMachine) {
  struct statvfs before {};
  ASSERT_EQ(::statvfs("/", &before), 0);
  const std::uint64_t memory_before = mem_available();
  const HealthReport report = read_health(HealthSources{}, 0);
  const std::uint64_t memory_after = mem_available();
  struct statvfs after {};
  ASSERT_EQ(::statvfs("/", &after), 0);
  ASSERT_TRUE(report.free_disk_bytes);
  const auto disk = [](const struct statvfs& v) {
    // f_bfree counts blocks of f_frsize bytes and includes those reserved for root. The cast comes
    // first so that the product is computed in 64 bits.
    return static_cast<std::uint64_t>(v.f_bfree) * v.f_frsize;
  };
  // Other processes write to the disk meanwhile: the reading lies between the
  // samples taken before and after it, within 64 MiB.
  const double slack = 64.0 * 1024 * 1024;
  // Doubles let the lower bound go below zero on a nearly full disk, where unsigned arithmetic
  // would wrap around.
  const double low = static_cast<double>(std::min(disk(before), disk(after))) - slack;
  const double high = static_cast<double>(std::max(disk(before), disk(after))) + slack;
  EXPECT_GE(static_cast<double>(*report.free_disk_bytes), low);
  EXPECT_LE(static_cast<double>(*report.free_disk_bytes), high);
  ASSERT_TRUE(report.free_memory_bytes);
  // Other processes take and give back memory meanwhile: a reading within
  // 64 MiB of the samples around it, in one of a few tries.
  const auto bracketed = [](std::uint64_t reading, std::uint64_t a, std::uint64_t b) {
    const std::uint64_t slack = 64ull * 1024 * 1024;
    // The slack is added on both sides and never subtracted, because a minimum below 64 MiB would
    // wrap around.
    return reading + slack >= std::min(a, b) && reading <= std::max(a, b) + slack;
  };
  bool memory_read = bracketed(*report.free_memory_bytes, memory_before, memory_after);
  for (int attempt = 0; attempt < 20 && !memory_read; ++attempt) {
    const std::uint64_t first = mem_available();
    const HealthReport again = read_health(HealthSources{}, 0);
    const std::uint64_t last = mem_available();
    // Each try takes its own pair of samples, and a try without a reading counts as a miss.
    memory_read = again.free_memory_bytes && bracketed(*again.free_memory_bytes, first, last);
  }
  EXPECT_TRUE(memory_read) << *report.free_memory_bytes << " between " << memory_before << " and "
                           << memory_after;
  ASSERT_TRUE(report.quorbel_memory_bytes);
  EXPECT_GT(*report.quorbel_memory_bytes, 0u);
  if (!fs::exists("/sys/class/power_supply/BAT0") && !fs::exists("/sys/class/power_supply/BAT1")) {
    EXPECT_FALSE(report.battery_pct);
  }
}

}  // namespace
}  // namespace quorbel::service
