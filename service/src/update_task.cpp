/*
 * Installs and removes the scheduled job that runs the program with --update, either as a Windows
 * scheduled task through schtasks or as a systemd timer through systemctl. Installing prepares and
 * verifies the updater's folders, merges the arguments into the stored settings, saves them and
 * then schedules; removing undoes the schedule first and the updater's folder after it. Text
 * builders make the task's XML and the unit files, and helpers write them and run the system's
 * tools. Errors travel up as text, and env supplies the clock, the folders, the reporter and the
 * choice of scheduler.
 */
#include "quorbel/service/update_task.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/unique_fd.hpp"
#include "quorbel/service/child_process.hpp"
#include "quorbel/service/known_folder.hpp"
#include "quorbel/service/update_units.hpp"
#include "quorbel/service/updater_dir.hpp"

namespace quorbel::service {

using platform::IoError;
using platform::IoKind;

namespace {

// The packaged units' lines the written ones replace: the program's path, and
// the daily schedule (every minute, another).
constexpr std::string_view kExecStart = "ExecStart=";
// Has to match the packaged unit to the letter, line break included, because update_service_unit
// searches for it.
constexpr std::string_view kPackagedExec = "ExecStart=/opt/quorbel/quorbel-service --update\n";
constexpr std::string_view kDailySchedule =
    "OnBootSec=5min\nOnCalendar=*-*-* 08:00:00\nRandomizedDelaySec=8h\n";
// A systemd timer may by default fire up to a minute late, which would blur a schedule of one
// minute; AccuracySec narrows that to a second.
constexpr std::string_view kEveryMinuteSchedule = "OnCalendar=minutely\nAccuracySec=1s\n";
// These two checks let the unit builders use find() without testing its result: a packaged unit
// that no longer holds the text stops the build, where replace() would throw at run time.
static_assert(kPackagedUpdateService.find(kPackagedExec) != std::string_view::npos);
static_assert(kPackagedUpdateTimer.find(kDailySchedule) != std::string_view::npos);

std::string two_digits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// tm_year counts from 1900 and tm_mon from 0, so 100 and 0 give "2000-01".
std::string local_date(const std::tm& now) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1,
                now.tm_mday);
  return text;
}

// The same two schedules as the systemd timer's. PT1M is one minute; the daily form starts 5
// minutes after boot and at 08:00 with a random delay of up to 8 hours. The start times carry no
// zone, so Task Scheduler reads them as local time.
std::string triggers(bool every_minute, const std::tm& now) {
  if (every_minute)
    return "<TimeTrigger><Repetition><Interval>PT1M</Interval></Repetition><StartBoundary>" +
           local_date(now) + "T" + two_digits(now.tm_hour) + ":" + two_digits(now.tm_min) + ":" +
           two_digits(now.tm_sec) + "</StartBoundary></TimeTrigger>";
  return "<BootTrigger><Delay>PT5M</Delay></BootTrigger><CalendarTrigger><StartBoundary>" +
         local_date(now) +
         "T08:00:00</StartBoundary><RandomDelay>PT8H</RandomDelay><ScheduleByDay><DaysInterval>1"
         "</DaysInterval></ScheduleByDay></CalendarTrigger>";
}

// The code point at the start of `text` and its length; U+FFFD and one byte
// for anything that is not well-formed UTF-8.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text) {
  // Reads text[0] without a check, so callers pass a non-empty view. The cast to unsigned keeps
  // bytes from 0x80 up from turning negative where char is signed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto tail = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xc0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead < 0x80)
    return {lead, 1};
  // Leads 0xc0 and 0xc1 are left out, as they could only begin an overlong form of an ASCII
  // character.
  if (lead >= 0xc2 && lead <= 0xdf && tail(1))
    return {static_cast<char32_t>((lead & 0x1f) << 6 | (byte(1) & 0x3f)), 2};
  // For example e2 82 ac gives 0x2000 | 0x80 | 0x2c = 0x20ac, with length 3.
  if (lead >= 0xe0 && lead <= 0xef && tail(1) && tail(2)) {
    const char32_t c = (lead & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
    // Refuses overlong forms such as e0 80 80, and the surrogates: ed a0 80 would give 0xd800,
    // which is no character by itself.
    if (c >= 0x800 && (c < 0xd800 || c > 0xdfff))
      return {c, 3};
  }
  if (lead >= 0xf0 && lead <= 0xf4 && tail(1) && tail(2) && tail(3)) {
    const char32_t c =
        (lead & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 | (byte(3) & 0x3f);
    // Refuses overlong forms below 0x10000 and values past Unicode's end: f4 90 80 80 would give
    // 0x110000.
    if (c >= 0x10000 && c <= 0x10ffff)
      return {c, 4};
  }
  // Only one byte is consumed, so decoding resumes at the very next one: e2 82 followed by "A"
  // gives two U+FFFD and then the "A".
  return {0xfffd, 1};
}

// Low byte first: 0x20ac is written as ac 20. The unit must fit in 16 bits, as higher bits are
// lost.
void append_unit(std::string& out, char32_t unit) {
  out.push_back(static_cast<char>(unit & 0xff));
  out.push_back(static_cast<char>((unit >> 8) & 0xff));
}

std::expected<void, IoError> write_plain(const std::filesystem::path& path,
                                         const std::string& bytes) {
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, so the write
  // is not led elsewhere. Mode 0600 applies to a newly created file; an existing one is emptied
  // and keeps its mode.
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd)
    return std::unexpected(IoError::from_errno(errno));
  if (auto written = platform::write_all(fd.get(), bytes); !written)
    return std::unexpected(written.error());
  // A file system may report a failed write only at close, so the result counts as part of the
  // write.
  if (fd.close() != 0)
    return std::unexpected(IoError::from_errno(errno));
  return {};
}

// The refused folder renamed to "{name}.untrusted-{seconds}" beside itself.
std::expected<void, std::string> move_folder_aside(const UpdaterEnvironment& env,
                                                   const std::filesystem::path& folder,
                                                   const IoError& refusal) {
  const auto moved = folder.parent_path() /
                     (folder.filename().string() + ".untrusted-" + std::to_string(env.now()));
  std::error_code error;
  // Both names have the same parent, so the folder is renamed in place and its contents are kept.
  std::filesystem::rename(folder, moved, error);
  if (error)
    return std::unexpected(IoError::os(error.value(), error.message()).text());
  env.report(EventKind::Warning, "Moved " + refusal.text() + " to " + moved.string());
  return {};
}

// Each folder is created if need be, then verified, the product folder before the updater folder.
// create_updater_dir must therefore accept a folder that already exists.
std::expected<UpdaterFolders, std::string> prepare_trusted_dirs(const UpdaterEnvironment& env) {
  auto dirs = updater_dir(env.folders);
  if (!dirs)
    return std::unexpected(dirs.error().text());
  for (const auto* folder : {&dirs->product, &dirs->updater}) {
    if (auto created = create_updater_dir(*folder); !created)
      return std::unexpected(created.error().text());
    auto verified = verify_updater_dir(*folder);
    if (verified)
      continue;
    // Only a refusal for permissions leads to moving the folder aside. Other errors say nothing
    // about who may write there, so they end the preparation with the folder left in place.
    if (verified.error().kind() != IoKind::PermissionDenied)
      return std::unexpected(verified.error().text());
    if (auto moved = move_folder_aside(env, *folder, verified.error()); !moved)
      return std::unexpected(moved.error());
    if (auto created = create_updater_dir(*folder); !created)
      return std::unexpected(created.error().text());
    // The new folder has to pass as well. A second refusal is an error, so there is one move at
    // most per folder and call.
    if (auto again = verify_updater_dir(*folder); !again)
      return std::unexpected(again.error().text());
  }
  return std::move(*dirs);
}

// Changes only what the arguments name. An empty value leaves the setting as it is, and of two
// values for one setting the later wins. Settings may be half changed when an error is returned;
// install_update_task returns before saving in that case.
std::expected<void, std::string> apply_arguments(Settings& settings,
                                                 std::span<const std::string> arguments) {
  constexpr std::string_view kEveryMinute = "--every-minute=";
  constexpr std::string_view kManifestUrl = "--manifest-url=";
  for (const std::string& argument : arguments) {
    if (argument.starts_with(kEveryMinute)) {
      const std::string value = argument.substr(kEveryMinute.size());
      if (value == "0")
        settings.every_minute = false;
      else if (value == "1")
        settings.every_minute = true;
      else if (!value.empty())
        return std::unexpected("UPDATE_EVERY_MINUTE must be 0 or 1, not " + value);
    } else if (argument.starts_with(kManifestUrl)) {
      const std::string value = argument.substr(kManifestUrl.size());
      // Clears the stored address, so that the one from the environment applies again.
      if (value == "default")
        settings.manifest_url.reset();
      else if (!value.empty())
        settings.manifest_url = value;
    } else {
      return std::unexpected("unknown argument " + argument);
    }
  }
  return {};
}

}  // namespace

std::string escape_command(std::string_view path) {
  std::string text(path);
  // In this order, so that no escape is escaped again.
  for (const auto& [from, to] :
       {std::pair<char, std::string_view>{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}}) {
    // Moving on by the length of the replacement steps over the ampersand just written; without
    // that the first character would be found again without end.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, 1, to);
  }
  return text;
}

// The command goes in unchanged, so it must come from escape_command. The header declares UTF-16,
// so the text has to pass through utf16le_with_bom before schtasks reads it.
std::string task_xml(bool every_minute, const std::tm& now, std::string_view command) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "  <RegistrationInfo>\n"
      "    <Description>Installs updates to Quorbel.</Description>\n"
      "  </RegistrationInfo>\n"
      "  <Triggers>";
  xml += triggers(every_minute, now);
  // S-1-5-18 is the local system account. IgnoreNew skips a start while an earlier run is still
  // going, which matters with a trigger every minute, and PT1H ends a run after an hour.
  // StartWhenAvailable makes up for a start missed while the machine was off.
  xml +=
      "</Triggers>\n"
      "  <Principals>\n"
      "    <Principal id=\"System\">\n"
      "      <UserId>S-1-5-18</UserId>\n"
      "      <RunLevel>HighestAvailable</RunLevel>\n"
      "    </Principal>\n"
      "  </Principals>\n"
      "  <Settings>\n"
      "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
      "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
      "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
      "    <StartWhenAvailable>true</StartWhenAvailable>\n"
      "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
      "    <Hidden>true</Hidden>\n"
      "    <ExecutionTimeLimit>PT1H</ExecutionTimeLimit>\n"
      "    <Priority>7</Priority>\n"
      "  </Settings>\n"
      "  <Actions Context=\"System\">\n"
      "    <Exec>\n"
      "      <Command>";
  xml += command;
  xml +=
      "</Command>\n"
      "      <Arguments>--update</Arguments>\n"
      "    </Exec>\n"
      "  </Actions>\n"
      "</Task>\n";
  return xml;
}

// Malformed bytes each become U+FFFD, so every input gives well-formed output.
std::string utf16le_with_bom(std::string_view utf8) {
  std::string out = "\xff\xfe";
  // Enough for every input: one UTF-8 byte turns into at most two bytes here, and the mark takes
  // the other two.
  out.reserve(2 + utf8.size() * 2);
  while (!utf8.empty()) {
    const auto [c, length] = next_code_point(utf8);
    utf8.remove_prefix(length);
    // Beyond 16 bits a surrogate pair is needed. U+1F600 leaves v = 0xf600, whose upper ten bits
    // give 0xd83d and lower ten 0xde00.
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      append_unit(out, 0xd800 + (v >> 10));
      append_unit(out, 0xdc00 + (v & 0x3ff));
    } else {
      append_unit(out, c);
    }
  }
  return out;
}

// Succeeds only on exit code 0. Otherwise the error names the program and its first argument,
// followed by what it wrote to standard error, as in "systemctl daemon-reload failed: ...".
std::expected<void, std::string> run_system_program(const platform::Folders& folders,
                                                    std::string_view program,
                                                    const std::vector<std::string>& arguments) {
  auto system = known_folder_path(folders, platform::KnownFolder::System);
  if (!system)
    return std::unexpected(system.error().text());
  // The full path in the system folder is used, so the program is not looked up through PATH.
  auto finished = run_and_wait(*system / program, arguments);
  if (!finished)
    return std::unexpected(finished.error().text());
  if (finished->exit_code == 0)
    return {};
  std::string error;
  for (std::string_view rest = finished->standard_error; !rest.empty();) {
    const auto [c, length] = next_code_point(rest);
    // Length 1 marks a malformed byte, which is replaced by an encoded U+FFFD. A U+FFFD that was
    // really in the output has length 3 and is copied like other text.
    if (c == 0xfffd && length == 1)
      error += "\xef\xbf\xbd";
    else
      error.append(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  // The range from tab to carriage return also covers line feed, vertical tab and form feed, so
  // the tool's final line break is trimmed whatever its form.
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!error.empty() && space(error.back()))
    error.pop_back();
  std::size_t start = 0;
  while (start < error.size() && space(error[start]))
    ++start;
  return std::unexpected(std::string(program) + " " +
                         (arguments.empty() ? std::string() : arguments[0]) +
                         " failed: " + error.substr(start));
}

std::expected<void, std::string> run_schtasks(const platform::Folders& folders,
                                              const std::vector<std::string>& arguments) {
  return run_system_program(folders, "schtasks", arguments);
}

std::string update_timer_unit(bool every_minute) {
  std::string unit(kPackagedUpdateTimer);
  if (every_minute) {
    const auto at = unit.find(kDailySchedule);
    unit.replace(at, kDailySchedule.size(), kEveryMinuteSchedule);
  }
  return unit;
}

std::expected<std::string, std::string> update_service_unit(const std::filesystem::path& program) {
  // Quoted as systemd reads a command line: "\" and "\"" escaped, "%" (its
  // specifiers) and "$" (its variables) doubled. A control character (a line
  // break would end the line) is refused.
  std::string quoted = "\"";
  for (const char c : program.native()) {
    // Unsigned, because a byte of a UTF-8 name from 0x80 up could be negative as a char and would
    // then pass for a control character.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      return std::unexpected("the program's path cannot be written in a unit: " + program.string());
    // The extra character goes in first, then the character itself: a$b becomes a$$b, and a"b
    // becomes a\"b.
    if (c == '\\' || c == '"')
      quoted.push_back('\\');
    else if (c == '%' || c == '$')
      quoted.push_back(c);
    quoted.push_back(c);
  }
  quoted += "\" --update\n";
  std::string unit(kPackagedUpdateService);
  const auto at = unit.find(kPackagedExec);
  // Keeps "ExecStart=" and replaces the rest of the line with its line break, which is why the
  // quoted text ends in one.
  unit.replace(at + kExecStart.size(), kPackagedExec.size() - kExecStart.size(), quoted);
  return unit;
}

namespace {

// The task definition written for schtasks to read, and the task registered.
std::expected<void, std::string> register_task(const UpdaterEnvironment& env,
                                               const std::filesystem::path& updater,
                                               bool every_minute,
                                               const std::filesystem::path& program) {
  const std::string xml =
      task_xml(every_minute, env.local_time(), escape_command(program.string()));
  const auto task_file = updater / "task.xml";
  if (auto written = write_plain(task_file, utf16le_with_bom(xml)); !written)
    return std::unexpected(written.error().text());
  // /F replaces a task of the same name, so installing again needs no removal first.
  auto registered = run_schtasks(
      env.folders, {"/Create", "/TN", std::string(kTaskName), "/F", "/XML", task_file.string()});
  // The file has served once schtasks has ended, so it goes whether or not the task was
  // registered. A failure to remove it does not hide the result of the registration.
  std::error_code ignored;
  std::filesystem::remove(task_file, ignored);
  return registered;
}

std::expected<std::filesystem::path, std::string> units_folder(const UpdaterEnvironment& env) {
  auto folder = known_folder_path(env.folders, platform::KnownFolder::SystemUnits);
  if (!folder)
    return std::unexpected(folder.error().text());
  return *folder;
}

std::expected<void, std::string> write_unit(const std::filesystem::path& path,
                                            std::string_view text) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  platform::AtomicWriteOptions options;
  options.mode = 0644;
  if (auto written = platform::write_file_atomically(path, bytes, options); !written)
    return std::unexpected(written.error().text());
  return {};
}

// Both units written (replacing earlier ones), systemd told, the timer
// enabled and started; so a second install changes only the schedule.
std::expected<void, std::string> enable_timer(const UpdaterEnvironment& env, bool every_minute,
                                              const std::filesystem::path& program) {
  // Built before anything is written, so a path that is refused leaves the installed units as they
  // were.
  auto service = update_service_unit(program);
  if (!service)
    return std::unexpected(service.error());
  auto folder = units_folder(env);
  if (!folder)
    return std::unexpected(folder.error());
  if (auto written = write_unit(*folder / kUpdateServiceUnit, *service); !written)
    return written;
  if (auto written = write_unit(*folder / kUpdateTimerUnit, update_timer_unit(every_minute));
      !written)
    return written;
  // systemd works from its loaded copy of the units, so it has to read the new files before the
  // timer is enabled.
  if (auto reloaded = run_system_program(env.folders, "systemctl", {"daemon-reload"}); !reloaded)
    return reloaded;
  return run_system_program(env.folders, "systemctl",
                            {"enable", "--now", std::string(kUpdateTimerUnit)});
}

// The timer stopped and disabled, both units removed and systemd told; with
// no timer installed, nothing to do. A failure of systemctl is remembered and
// the removal goes on.
std::expected<void, std::string> disable_timer(const UpdaterEnvironment& env) {
  auto folder = units_folder(env);
  if (!folder)
    return std::unexpected(folder.error());
  std::expected<void, std::string> outcome;
  // Holds on to the first failure; later ones are dropped, as they often follow from it.
  const auto remember = [&outcome](std::expected<void, std::string> step) {
    if (!step && outcome)
      outcome = std::move(step);
  };
  std::error_code error;
  // symlink_status looks at the link itself, so a unit that is a dangling link still counts as
  // installed and is removed.
  const bool timer =
      std::filesystem::exists(std::filesystem::symlink_status(*folder / kUpdateTimerUnit, error));
  const bool service =
      std::filesystem::exists(std::filesystem::symlink_status(*folder / kUpdateServiceUnit, error));
  if (!timer && !service)
    return {};
  // Done while the unit file still exists, since systemctl needs it to find what to disable.
  if (timer)
    remember(run_system_program(env.folders, "systemctl",
                                {"disable", "--now", std::string(kUpdateTimerUnit)}));
  for (const std::string_view unit : {kUpdateTimerUnit, kUpdateServiceUnit}) {
    // remove() returns false without an error when the file is not there, so a lone timer or
    // service is cleaned up without complaint.
    if (!std::filesystem::remove(*folder / unit, error) && error)
      remember(std::unexpected(IoError::os(error.value(), error.message()).text()));
  }
  remember(run_system_program(env.folders, "systemctl", {"daemon-reload"}));
  return outcome;
}

}  // namespace

std::expected<void, std::string> install_update_task(const UpdaterEnvironment& env,
                                                     std::span<const std::string> arguments) {
  auto dirs = prepare_trusted_dirs(env);
  if (!dirs)
    return std::unexpected(dirs.error());
  auto settings = load_settings(dirs->updater, env.report);
  if (!settings)
    return std::unexpected(settings.error().text());
  if (auto applied = apply_arguments(*settings, arguments); !applied)
    return applied;
  // Saved before the scheduling, so the job finds its settings on its first run. If a later step
  // fails, the new settings stay saved.
  if (auto saved = save_settings(dirs->updater, *settings); !saved)
    return std::unexpected(saved.error().text());
  if (!env.own_executable)
    return std::unexpected(std::string("cannot find the program's own path"));
  auto program = env.own_executable();
  if (!program)
    return std::unexpected(program.error().text());
  auto scheduled = env.scheduler == TaskScheduler::Schtasks
                       ? register_task(env, dirs->updater, settings->every_minute, *program)
                       : enable_timer(env, settings->every_minute, *program);
  if (!scheduled)
    return scheduled;
  env.report(EventKind::Information, std::string("Checking for updates ") +
                                         (settings->every_minute ? "every minute" : "daily") +
                                         ", at " +
                                         settings->manifest_url.value_or(env.manifest_url) + ".");
  return {};
}

std::expected<void, std::string> remove_update_task(const UpdaterEnvironment& env) {
  // The result is kept and returned at the end, so a failure here does not stop the removal of the
  // updater's folder.
  auto deleted = env.scheduler == TaskScheduler::Schtasks
                     ? run_schtasks(env.folders, {"/Delete", "/TN", std::string(kTaskName), "/F"})
                     : disable_timer(env);
  auto dirs = updater_dir(env.folders);
  if (!dirs)
    return std::unexpected(dirs.error().text());
  struct stat info {};
  if (::stat(dirs->updater.c_str(), &info) == 0) {
    // Both folders must pass before anything is deleted, so that remove_all does not work through
    // a folder others may have changed. A refusal is returned at once, ahead of any failure to
    // remove the schedule.
    for (const auto* folder : {&dirs->product, &dirs->updater}) {
      if (auto verified = verify_updater_dir(*folder); !verified)
        return std::unexpected(verified.error().text());
    }
    std::error_code error;
    std::filesystem::remove_all(dirs->updater, error);
    if (error)
      return std::unexpected(IoError::os(error.value(), error.message()).text());
    // Only when nothing else is left in it.
    ::rmdir(dirs->product.c_str());
  }
  return deleted;
}

}  // namespace quorbel::service
