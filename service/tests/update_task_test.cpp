// What schedules update runs: the Windows task's definition against
// hand-written golden files and its registration and removal through the
// recording "schtasks"; the Linux timer's units against the packaged ones and
// their installation and removal through the recording "systemctl".
#include "quorbel/service/update_task.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "updater_harness.hpp"

namespace quorbel::service {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::shell_quoted;
using testing::write_file;

// Checks first the generated texts alone, then whole installs and removals on a simulated machine.
// The fixtures fill an UpdaterEnvironment with fixed clocks, a fixed program path and a reporter
// that collects events; install() and remove_update_task() run against it, and the tests then
// compare the files left behind, the recorded commands and the events. The timer fixture reuses
// the task fixture and switches the scheduler. Settings written by one install carry over to the
// next within a test, so the order of calls matters.
const fs::path kFixtures = fs::path(QUORBEL_SERVICE_FIXTURES) / "task";

// std::tm counts years from 1900 and months from 0, so 2026 and 12 are stored as 126 and 11. The
// weekday, day of the year and daylight saving flag stay 0.
std::tm local(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

// The command must already be escaped for XML, as it is put into the golden text as given.
std::string golden_utf16(const std::string& name, const std::string& escaped_command) {
  return testing::golden_task_utf16(kFixtures / name, escaped_command);
}

TEST(TaskDefinition, EscapesOnlyTheThreeCharacters) {
  EXPECT_EQ(escape_command("/opt/a&b<c>d\"e'f/quorbel-service"),
            "/opt/a&amp;b&lt;c&gt;d\"e'f/quorbel-service");
  // An entity in the input is escaped once more, so escape_command must be applied exactly once to
  // a raw path.
  EXPECT_EQ(escape_command("&lt;"), "&amp;lt;");
  EXPECT_EQ(escape_command("/usr/bin/quorbel-service"), "/usr/bin/quorbel-service");
}

TEST(TaskDefinition, MatchesTheGoldenFiles) {
  const std::tm now = local(2026, 12, 17, 3, 5, 9);
  // Passed in escaped form and expected back unchanged: task_xml does not escape, its caller has
  // to.
  const std::string command = "/opt/a&amp;b/quorbel-service";
  const std::string daily = read_file(kFixtures / "daily.txt");
  // 9 is the length of "{COMMAND}". Should the placeholder be absent from the golden file, find
  // gives npos and replace throws, which fails the test.
  EXPECT_EQ(task_xml(false, now, command),
            std::string(daily).replace(daily.find("{COMMAND}"), 9, command));
  const std::string minute = read_file(kFixtures / "every-minute.txt");
  EXPECT_EQ(task_xml(true, now, command),
            std::string(minute).replace(minute.find("{COMMAND}"), 9, command));
  EXPECT_EQ(utf16le_with_bom(task_xml(false, now, command)), golden_utf16("daily.txt", command));
}

TEST(TaskDefinition, EncodesUtf16LittleEndianWithByteOrderMark) {
  // Empty text still gets the byte order mark, FF FE.
  EXPECT_EQ(utf16le_with_bom(""), "\xff\xfe");
  // One character each of one, two, three and four UTF-8 bytes. The last, U+1F525, needs a
  // surrogate pair: D83D DD25, stored as 3D D8 25 DD. The length 12 is given because the text
  // holds zero bytes, and the literal is split after \xfe because the "A" would otherwise be read
  // as another hex digit.
  EXPECT_EQ(utf16le_with_bom("A\xc3\xa6\xe2\x82\xac\xf0\x9f\x94\xa5"),
            std::string("\xff\xfe"
                        "A\0\xe6\0\xac\x20\x3d\xd8\x25\xdd",
                        12));
  // Ill-formed UTF-8 becomes U+FFFD, one per bad byte.
  EXPECT_EQ(utf16le_with_bom("a\xff\xc3"), std::string("\xff\xfe"
                                                       "a\0\xfd\xff\xfd\xff",
                                                       8));
}

// An updater environment on a simulated machine, set to schtasks. The callbacks capture the
// fixture or fixed values, so a test may replace one of them before it calls install().
class UpdateTask : public ::testing::Test {
 protected:
  void SetUp() override {
    env.folders = machine.folders();
    env.report = [this](EventKind kind, std::string_view text) {
      events.emplace_back(kind, std::string(text));
    };
    // These seconds end up in the name of a folder that is moved aside.
    env.now = [] { return std::uint64_t{1797426309}; };
    // The same time as in MatchesTheGoldenFiles, because the registered task is compared with the
    // same golden files.
    env.local_time = [] { return local(2026, 12, 17, 3, 5, 9); };
    // The ampersand shows that installing escapes the path on its way into the XML.
    env.own_executable = [] {
      return std::expected<fs::path, platform::IoError>("/opt/a&b/quorbel-service");
    };
    // The address used while the stored manifest_url is null.
    env.manifest_url = "https://api.example.test/open/windows/releases.json";
    env.scheduler = TaskScheduler::Schtasks;
  }
  std::expected<void, std::string> install(std::vector<std::string> arguments) {
    return install_update_task(env, arguments);
  }
  // The record has one argument per line, so "Quorbel Update" on a single line proves it was
  // passed as one argument. Without a record the result is empty.
  std::vector<std::string> schtasks_calls() {
    std::vector<std::string> lines;
    std::ifstream in(machine.record("schtasks.calls"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  std::string settings() { return read_file(machine.updater() / "settings.json"); }

  testing::UpdaterMachine machine;
  UpdaterEnvironment env;
  std::vector<std::pair<EventKind, std::string>> events;
};

TEST_F(UpdateTask, RegistersTheDailyTaskOnACleanMachine) {
  auto installed = install({});
  ASSERT_TRUE(installed) << installed.error();
  // The default address is stored as null, not copied, so the settings keep following the
  // environment's manifest_url.
  EXPECT_EQ(settings(), "{\n  \"every_minute\": false,\n  \"manifest_url\": null\n}");
  const fs::path task_file = machine.updater() / "task.xml";
  EXPECT_EQ(schtasks_calls(), (std::vector<std::string>{"/Create", "/TN", "Quorbel Update", "/F",
                                                        "/XML", task_file.string()}));
  // The definition is compared through the copy the recorder took during the call, since the
  // installer deletes its own file afterwards.
  EXPECT_EQ(read_file(machine.record("task-copy.xml")),
            golden_utf16("daily.txt", "/opt/a&amp;b/quorbel-service"));
  EXPECT_FALSE(fs::exists(task_file));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (std::pair<EventKind, std::string>{
                               EventKind::Information,
                               "Checking for updates daily, at "
                               "https://api.example.test/open/windows/releases.json."}));
  // Both folders must be closed to group and others, or the updater would refuse them on a later
  // run.
  for (const auto& folder : {machine.product(), machine.updater()}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

TEST_F(UpdateTask, AppliesItsArgumentsInOrder) {
  ASSERT_TRUE(install({"--every-minute=1", "--manifest-url=https://m.test/r.json"}));
  EXPECT_EQ(read_file(machine.record("task-copy.xml")),
            golden_utf16("every-minute.txt", "/opt/a&amp;b/quorbel-service"));
  EXPECT_EQ(events.back().second, "Checking for updates every minute, at https://m.test/r.json.");
  // Empty values keep what is stored.
  ASSERT_TRUE(install({"--every-minute=", "--manifest-url="}));
  // Both values come from the first install: the empty arguments overwrote neither.
  EXPECT_EQ(settings(),
            "{\n  \"every_minute\": true,\n  \"manifest_url\": \"https://m.test/r.json\"\n}");
  // A later argument wins over an earlier one: "x" is replaced by "default", which clears the
  // address back to null, and 0 turns the minute schedule off.
  ASSERT_TRUE(install({"--manifest-url=x", "--manifest-url=default", "--every-minute=0"}));
  EXPECT_EQ(settings(), "{\n  \"every_minute\": false,\n  \"manifest_url\": null\n}");
}

TEST_F(UpdateTask, RefusesBadArgumentsBeforeStoringAnything) {
  ASSERT_TRUE(install({"--every-minute=1"}));
  const std::string stored = settings();
  // Drops the record of the first install, so that the file's existence at the end would mean a
  // refused install had reached schtasks.
  fs::remove(machine.record("schtasks.calls"));
  // In the third case a valid argument comes before the bad one, which shows that the whole list
  // is checked before anything is stored. The last case lacks its "=" and so counts as unknown.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--every-minute=yes"}, "UPDATE_EVERY_MINUTE must be 0 or 1, not yes"},
      {{"--every-minute=2", "--manifest-url=x"}, "UPDATE_EVERY_MINUTE must be 0 or 1, not 2"},
      {{"--manifest-url=x", "--verbose"}, "unknown argument --verbose"},
      {{"--every-minute"}, "unknown argument --every-minute"},
  };
  for (const auto& [arguments, error] : cases) {
    auto outcome = install(arguments);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), error);
  }
  EXPECT_EQ(settings(), stored);
  EXPECT_FALSE(fs::exists(machine.record("schtasks.calls")));
}

TEST_F(UpdateTask, KeepsTheNewSettingsWhenSchtasksRefuses) {
  // Makes the recorder fail with this text. The message must lose the white space at both ends and
  // have the stray FF replaced by U+FFFD, which is EF BF BD in UTF-8.
  write_file(machine.record("schtasks.refuse"), "\n ERROR: Access is denied. \xff\n");
  auto outcome = install({"--every-minute=1"});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "schtasks /Create failed: ERROR: Access is denied. \xef\xbf\xbd");
  // Settings are saved before schtasks is called and are not rolled back, so the requested
  // schedule is already stored for another try.
  EXPECT_EQ(settings(), "{\n  \"every_minute\": true,\n  \"manifest_url\": null\n}");
  // The definition file is cleaned up on failure as well as on success.
  EXPECT_FALSE(fs::exists(machine.updater() / "task.xml"));
}

TEST_F(UpdateTask, MovesAnUntrustedFolderAsideAndStartsFresh) {
  fs::create_directories(machine.product());
  // Group and others may read and enter the folder, which is enough for it to be distrusted.
  fs::permissions(machine.product(), fs::perms(0755));
  write_file(machine.product() / "planted", "x");
  ASSERT_TRUE(install({}));
  // The new name is the old one plus ".untrusted-" and the seconds from env.now.
  const fs::path moved = machine.root() / "var" / "lib" / "Quorbel.untrusted-1797426309";
  // The content moves along with the folder instead of being deleted, and none of it is taken over
  // into the new one.
  EXPECT_TRUE(fs::exists(moved / "planted"));
  EXPECT_FALSE(fs::exists(machine.product() / "planted"));
  // The warning comes first because the folders are prepared before the schedule is reported.
  EXPECT_EQ(events.front(), (std::pair<EventKind, std::string>{
                                EventKind::Warning,
                                "Moved " + machine.product().string() +
                                    " grants access to others than SYSTEM and administrators to " +
                                    moved.string()}));
  struct stat info {};
  ASSERT_EQ(::stat(machine.product().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UpdateTask, RemovesTheTaskAndTheFoldersAndReportsAMissingTask) {
  ASSERT_TRUE(install({}));
  // A file the installer did not write, to show that the updater folder goes with its content.
  write_file(machine.updater() / "state.json", "{}");
  ASSERT_TRUE(remove_update_task(env));
  EXPECT_FALSE(fs::exists(machine.product()));
  // With the task gone, schtasks itself fails and its message is passed on. The timer differs
  // here: removing it twice succeeds.
  auto again = remove_update_task(env);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "schtasks /Delete failed: ERROR: The system cannot find the file specified.");
  EXPECT_FALSE(fs::exists(machine.product()));
}

TEST_F(UpdateTask, KeepsTheProductFolderWithOtherContentAndRefusesUntrustedOnes) {
  ASSERT_TRUE(install({}));
  // The product folder is removed only when nothing else is left in it; the updater folder inside
  // goes either way.
  write_file(machine.product() / "other", "x");
  ASSERT_TRUE(remove_update_task(env));
  EXPECT_FALSE(fs::exists(machine.updater()));
  EXPECT_TRUE(fs::exists(machine.product() / "other"));

  ASSERT_TRUE(install({}));
  // Open to everyone, so removal must stop before it deletes anything in the folder; the settings
  // file checked below is the evidence.
  fs::permissions(machine.updater(), fs::perms(0777));
  auto refused = remove_update_task(env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            machine.updater().string() + " grants access to others than SYSTEM and administrators");
  EXPECT_TRUE(fs::exists(machine.updater() / "settings.json"));
}

// Three levels up from the fixtures, so the generated units are held against the very files that
// get packaged.
const fs::path kPackaged =
    fs::path(QUORBEL_SERVICE_FIXTURES) / ".." / ".." / ".." / "packaging" / "linux";

// The packaged unit with `from` replaced by `to` (which must be there).
std::string packaged(const std::string& name, const std::string& from, const std::string& to) {
  std::string text = read_file(kPackaged / name);
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // EXPECT_NE records a failure but carries on, and replacing at npos would throw, so the text is
  // returned unchanged in that case.
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(UpdateUnits, ThePackagedUnitsWithTheProgramsPathAndTheSchedule) {
  // The daily timer is the packaged file byte for byte; changing one means changing the other.
  EXPECT_EQ(update_timer_unit(false), read_file(kPackaged / "quorbel-update.timer"));
  // The daily lines allow a start between 08:00 and 16:00, as the random delay is up to 8 hours.
  // The minute schedule drops that delay and asks for one second of accuracy, because systemd by
  // default may shift a timer by up to a minute.
  EXPECT_EQ(update_timer_unit(true),
            packaged("quorbel-update.timer",
                     "OnBootSec=5min\nOnCalendar=*-*-* 08:00:00\nRandomizedDelaySec=8h\n",
                     "OnCalendar=minutely\nAccuracySec=1s\n"));
  // The path quoted as systemd reads a command line: its specifiers and
  // variables doubled, quotes and backslashes escaped.
  const std::pair<const char*, const char*> paths[] = {
      {"/opt/quorbel/quorbel-service", R"("/opt/quorbel/quorbel-service")"},
      {"/opt/Quorbel Client/quorbel-service", R"("/opt/Quorbel Client/quorbel-service")"},
      {"/opt/a&b/100%/$HOME/quorbel-service", R"("/opt/a&b/100%%/$$HOME/quorbel-service")"},
      {R"(/opt/q"\x/quorbel-service)", R"("/opt/q\"\\x/quorbel-service")"},
  };
  for (const auto& [path, quoted] : paths) {
    auto unit = update_service_unit(path);
    ASSERT_TRUE(unit) << unit.error();
    EXPECT_EQ(*unit, packaged("quorbel-update.service", "ExecStart=/opt/quorbel/quorbel-service",
                              std::string("ExecStart=") + quoted))
        << path;
  }
  // A line break would end the command line and start a line of its own.
  for (const char* path : {"/opt/q\nExecStartPre=/bin/sh/quorbel-service", "/opt/\x7f/q"}) {
    auto refused = update_service_unit(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              std::string("the program's path cannot be written in a unit: ") + path);
  }
}

// The same environment with the systemd timer as its scheduler.
class UpdateTimer : public UpdateTask {
 protected:
  void SetUp() override {
    // Has to run first, because it sets the scheduler and the program path that are replaced
    // below.
    UpdateTask::SetUp();
    env.scheduler = TaskScheduler::SystemdTimer;
    env.own_executable = [] {
      return std::expected<fs::path, platform::IoError>("/opt/quorbel/quorbel-service");
    };
  }
  fs::path timer() const { return machine.units() / "quorbel-update.timer"; }
  fs::path service() const { return machine.units() / "quorbel-update.service"; }
};

TEST_F(UpdateTimer, InstallsTheTimerAgainWithEachScheduleAndRemovesItOnce) {
  ASSERT_TRUE(install({}));
  EXPECT_EQ(read_file(timer()), update_timer_unit(false));
  EXPECT_EQ(read_file(service()), *update_service_unit("/opt/quorbel/quorbel-service"));
  // systemd must reload before it can enable a unit file that was just written or changed.
  const std::vector<std::string> enabled = {"daemon-reload", "enable --now quorbel-update.timer"};
  // The expectations rely on systemctl_calls() giving just the calls since it was last asked;
  // otherwise the second install would show four lines.
  EXPECT_EQ(machine.systemctl_calls(), enabled);
  EXPECT_EQ(events.back().second,
            "Checking for updates daily, at https://api.example.test/open/windows/releases.json.");
  EXPECT_FALSE(fs::exists(machine.record("schtasks.calls")));
  for (const auto& unit : {timer(), service()}) {
    struct stat info {};
    ASSERT_EQ(::stat(unit.c_str(), &info), 0);
    // Unlike the updater's folders, the units are readable by everyone and writable by their owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
  }

  // Installed again: the same calls, the new schedule.
  ASSERT_TRUE(install({"--every-minute=1"}));
  EXPECT_EQ(read_file(timer()), update_timer_unit(true));
  EXPECT_EQ(machine.systemctl_calls(), enabled);
  EXPECT_EQ(events.back().second,
            "Checking for updates every minute, at "
            "https://api.example.test/open/windows/releases.json.");

  ASSERT_TRUE(remove_update_task(env));
  // The timer is stopped and disabled while its unit still exists, and the reload afterwards lets
  // systemd forget the deleted files.
  EXPECT_EQ(machine.systemctl_calls(),
            (std::vector<std::string>{"disable --now quorbel-update.timer", "daemon-reload"}));
  EXPECT_FALSE(fs::exists(timer()));
  EXPECT_FALSE(fs::exists(service()));
  EXPECT_FALSE(fs::exists(machine.product()));
  // Removed again: nothing to do, and no failure.
  ASSERT_TRUE(remove_update_task(env));
  // With no units left, systemctl is not called at all.
  EXPECT_EQ(machine.systemctl_calls(), std::vector<std::string>{});
}

TEST_F(UpdateTimer, ReportsWhatSystemctlSaysAndRemovesTheUnitsAnyway) {
  write_file(machine.record("systemctl.refuse"), "  Failed to connect to bus: No medium found\n");
  auto refused = install({"--every-minute=1"});
  ASSERT_FALSE(refused);
  // The message names the first call that failed, and its text is trimmed.
  EXPECT_EQ(refused.error(),
            "systemctl daemon-reload failed: Failed to connect to bus: No medium found");
  EXPECT_EQ(settings(), "{\n  \"every_minute\": true,\n  \"manifest_url\": null\n}");
  // The units are written before the reload and stay when it fails, so the removal below has
  // something to remove.
  EXPECT_TRUE(fs::exists(timer()));

  auto removal = remove_update_task(env);
  ASSERT_FALSE(removal);
  // The failure of "disable" is what gets reported, yet it does not stop the removal: units and
  // folders are gone afterwards.
  EXPECT_EQ(removal.error(), "systemctl disable failed: Failed to connect to bus: No medium found");
  EXPECT_FALSE(fs::exists(timer()));
  EXPECT_FALSE(fs::exists(service()));
  EXPECT_FALSE(fs::exists(machine.product()));
}

TEST_F(UpdateTimer, RefusesAProgramPathThatWouldBreakTheUnit) {
  env.own_executable = [] {
    // Written as is, this path would end the command line and open a second [Service] section.
    return std::expected<fs::path, platform::IoError>("/opt/x\n[Service]/quorbel-service");
  };
  auto refused = install({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the program's path cannot be written in a unit: /opt/x\n[Service]/quorbel-service");
  // The path is checked before either unit is written, so a refusal leaves no timer without its
  // service and calls no systemctl.
  EXPECT_FALSE(fs::exists(timer()));
  EXPECT_FALSE(fs::exists(service()));
  EXPECT_EQ(machine.systemctl_calls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorbel::service
