// The desktop program's GUI test harness: child processes, a run of the
// program with a scenario of the driver script and its reports, and the
// display's window and its screenshots. Needs QUORBEL_PROGRAM and QUORBEL_GUI_DRIVER.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorbel/config/app_context.hpp"
#include "quorbel/testing/process.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace quorbel::testing::gui {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs a command to its end and gives its standard output.
std::string capture(const std::string& command) {
  return quorbel::testing::command_output(command);
}

class Process {
 public:
  Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const fs::path& log)
      : pid_(quorbel::testing::spawn_process(
            args, quorbel::testing::environment_entries(env),
            {.in = "/dev/null", .out = log, .append = true, .err_to_out = true})) {
    EXPECT_GT(pid_, 0);
  }
  ~Process() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code once the process has ended within `limit`.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    if (!code_)
      code_ = quorbel::testing::wait_exit_for(pid_, limit);
    return code_;
  }
  bool running() { return !wait_for(0ms); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

// One run of the program with a scenario of the driver script.
class App {
 public:
  explicit App(const std::string& scenario, const json& args = json::object(),
               const std::string& prelude = "") {
    script_ = folder_.path() / "driver.js";
    set_scenario(scenario, args, prelude);
    report_ = folder_.path() / "report.txt";
    log_ = folder_.path() / "log.txt";
    fs::create_directories(folder_.path() / "home");
    static int counter = 0;
    env_ = {{"HOME", (folder_.path() / "home").string()},
            {"XDG_DATA_HOME", (folder_.path() / "home/data").string()},
            {"XDG_CACHE_HOME", (folder_.path() / "home/cache").string()},
            {"XDG_CONFIG_HOME", (folder_.path() / "home/config").string()},
            {"TMPDIR", folder_.path().string()},
            {"PATH", "/usr/bin:/bin"},
            {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
            {"QUORBEL_TEST_SCRIPT", script_.string()},
            {"QUORBEL_TEST_REPORT", report_.string()},
            {"QUORBEL_TEST_APP_ID", "no.quorbel.desktop.test" + std::to_string(::getpid()) + "n" +
                                        std::to_string(counter++)}};
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"})
      if (const char* value = std::getenv(name))
        env_[name] = value;
    // Under the sanitizers the program's own errors still abort it; GTK and
    // WebKit keep process-long allocations that the leak check would report
    // at every exit.
    if (std::getenv("ASAN_OPTIONS") != nullptr)
      env_["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS"))
      env_["UBSAN_OPTIONS"] = ubsan;
  }

  std::map<std::string, std::string>& env() { return env_; }

  // Another scenario for the next start; `prelude` is script put before the
  // driver (such as a library the scenario calls).
  void set_scenario(const std::string& scenario, const json& args = json::object(),
                    const std::string& prelude = "") {
    std::ofstream(script_) << prelude << "\n"
                           << "const SCENARIO = " << json(scenario).dump() << ";\n"
                           << "const ARGS = " << args.dump() << ";\n"
                           << read_text(QUORBEL_GUI_DRIVER);
  }

  Process start() { return Process({QUORBEL_PROGRAM}, env_, log_); }

  // Every report line so far, as JSON.
  std::vector<json> reports() const {
    std::vector<json> out;
    std::istringstream lines(read_text(report_));
    for (std::string line; std::getline(lines, line);)
      if (auto v = json::parse(line, nullptr, false); !v.is_discarded())
        out.push_back(v);
    return out;
  }

  // The `n`th report of `kind` within `limit`.
  std::optional<json> wait_report(const std::string& kind, std::chrono::milliseconds limit = 30s,
                                  std::size_t n = 0) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::size_t seen = 0;
      for (const auto& r : reports())
        if (r.value("kind", "") == kind && seen++ == n)
          return r;
      if (std::chrono::steady_clock::now() > end)
        return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
  }

  std::string log() const { return read_text(log_); }
  const fs::path& folder() const { return folder_.path(); }

 private:
  quorbel::testing::TempFolder folder_;
  fs::path script_, report_, log_;
  std::map<std::string, std::string> env_;
};

// A server of another origin, on 127.0.0.2 (outside the loopback hosts test
// builds let the window reach): records the first line of every request that
// reaches it (a TLS handshake's first bytes too) and answers 404.
class OutsideServer {
 public:
  OutsideServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  OutsideServer(const OutsideServer&) = delete;
  OutsideServer& operator=(const OutsideServer&) = delete;
  ~OutsideServer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.2:" + std::to_string(port_); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd listening{fd_, POLLIN, 0};
      if (::poll(&listening, 1, 100) <= 0)
        continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0)
        continue;
      // A connection made ahead of a load (as the web view does at a click)
      // that sends nothing is no request.
      pollfd reading{client, POLLIN, 0};
      char buffer[4096];
      if (::poll(&reading, 1, 1000) > 0)
        if (const ssize_t count = ::read(client, buffer, sizeof buffer); count > 0) {
          const std::string text(buffer, static_cast<std::size_t>(count));
          std::lock_guard lock(mutex_);
          requests_.push_back(text.substr(0, text.find("\r\n")));
        }
      constexpr std::string_view answer =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      if (::write(client, answer.data(), answer.size()) < 0) {
        // The client went: nothing to answer.
      }
      ::close(client);
    }
  }

  int fd_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::jthread thread_;
};

bool window_visible() {
  return !capture("xdotool search --onlyvisible --name '^Quorbel$' 2>/dev/null").empty();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition())
      return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

// The program's visible window, for shots ("" when there is none).
inline std::string window_id() {
  const std::string ids = capture("xdotool search --onlyvisible --name '^Quorbel$' 2>/dev/null");
  return ids.substr(0, ids.find('\n'));
}

inline void shoot_window(const std::string& window, const fs::path& file) {
  capture("import -window " + window + " -depth 8 png:" + file.string());
}

// Makes on the display the click or the typing a driver's report asks for;
// false for any other report.
inline bool make_input(const json& report) {
  const std::string kind = report.value("kind", "");
  if (kind == "click") {
    const json at = report["at"];
    capture("xdotool mousemove " + std::to_string(at["x"].get<int>()) + " " +
            std::to_string(at["y"].get<int>()) + " click 1");
    return true;
  }
  if (kind == "type") {
    capture("xdotool type --delay 60 " + report["text"].get<std::string>());
    return true;
  }
  return false;
}

// The driver's next report after the `next` handled, or nullopt (after a
// moment's wait) when there is none yet.
inline std::optional<json> next_report(const App& app, std::size_t& next) {
  const std::vector<json> reports = app.reports();
  if (next >= reports.size()) {
    std::this_thread::sleep_for(50ms);
    return std::nullopt;
  }
  return reports[next++];
}

// A report of a step that failed: the window as it was, shot into `file`.
inline bool failed_step(const json& report, const fs::path& file) {
  if (report.value("kind", "") != "error" && !report.contains("error"))
    return false;
  shoot_window(window_id(), file);
  return true;
}

// Hands the driver's reports to `handle` (after making the clicks and typing
// they ask for) until it returns true: false, with the test failed, when the
// program ends, a step fails (the window shot into `unreached`) or `limit`
// passes first.
inline bool drive_reports(const App& app, Process& program, const fs::path& unreached,
                          std::chrono::seconds limit,
                          const std::function<bool(const json&)>& handle) {
  std::size_t next = 0;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const std::optional<json> report = next_report(app, next);
    if (!report) {
      if (program.running())
        continue;
      ADD_FAILURE() << "the program ended\n" << app.log();
      return false;
    }
    if (failed_step(*report, unreached)) {
      ADD_FAILURE() << report->dump() << "\nthe window: " << unreached << "\n" << app.log();
      return false;
    }
    if (!make_input(*report) && handle(*report))
      return true;
  }
  ADD_FAILURE() << "the driver's steps did not end within " << limit.count() << " s\n" << app.log();
  return false;
}

// A screenshot's size and its number of distinct colours (a drawn page has
// many, a blank window few); nullopt when the file is not a PNG.
struct Shot {
  unsigned width = 0, height = 0;
  std::size_t colours = 0;
};
inline std::optional<Shot> read_shot(const fs::path& file) {
  const std::string png = read_text(file);
  auto image = quorbel::config::decode_png_icon(
      std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  if (!image)
    return std::nullopt;
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i + 3 < image->rgba.size(); i += 4)
    seen.insert(image->rgba[i] << 16 | image->rgba[i + 1] << 8 | image->rgba[i + 2]);
  return Shot{image->width, image->height, seen.size()};
}

}  // namespace quorbel::testing::gui
