// Start of Quorbel to its first page shown (the page marks itself ready: the
// splash is gone), and the resident memory of the program and its web
// processes 10 s after start, beside a bare WebKitGTK window showing the same
// page. Prints figures; not a test. Runs itself on a display of its own
// (run-under-display) when there is none.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorbel/testing/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;

using quorbel::testing::read_text;

// The process and every descendant (the web and network processes).
std::set<pid_t> family(pid_t root) {
  std::set<pid_t> found{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
        continue;
      const std::string stat = read_text(entry.path() / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos)
        continue;
      std::istringstream rest(stat.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      const pid_t pid = std::stoi(name);
      if (found.count(parent) && !found.count(pid)) {
        found.insert(pid);
        grew = true;
      }
    }
  }
  return found;
}

long rss_kib(pid_t pid) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  return 0;
}

struct Figures {
  double ready_ms = -1;
  long rss_kib = 0;
};

Figures measure(const std::vector<std::string>& command, const fs::path& report,
                const std::vector<std::string>& extra_env, bool memory) {
  fs::remove(report);
  std::vector<std::string> entries = extra_env;
  for (char** e = environ; *e; ++e)
    entries.emplace_back(*e);
  const auto started = Clock::now();
  const pid_t pid = quorbel::testing::spawn_process(command, std::move(entries),
                                                    {.out = "/dev/null", .err = "/dev/null"});
  Figures figures;
  if (pid < 0) {  // never signal pid -1: that is every process
    std::fprintf(stderr, "cannot start %s\n", command.front().c_str());
    return figures;
  }
  while (Clock::now() - started < std::chrono::seconds(30)) {
    if (read_text(report).find("\"kind\":\"ready\"") != std::string::npos) {
      figures.ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (memory) {
    std::this_thread::sleep_until(started + std::chrono::seconds(10));
    for (pid_t p : family(pid))
      figures.rss_kib += rss_kib(p);
  }
  for (pid_t p : family(pid))
    if (p != pid)
      ::kill(p, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return figures;
}

void report_line(const char* what, std::vector<double> ready, long rss) {
  std::sort(ready.begin(), ready.end());
  std::printf(
      "%-28s first page: median %7.1f ms, best %7.1f ms (%d runs); resident at 10 s: %6.1f MiB\n",
      what, ready[ready.size() / 2], ready.front(), kRuns, static_cast<double>(rss) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::vector<char*> args{const_cast<char*>(QUORBEL_RUN_UNDER_DISPLAY), argv[0], nullptr};
    ::execv(args[0], args.data());
    return 127;
  }
  (void)argc;
  const fs::path folder =
      fs::temp_directory_path() / ("quorbel-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path script = folder / "driver.js";
  std::ofstream(script) << "const SCENARIO = \"ready\";\n" << read_text(QUORBEL_GUI_DRIVER);
  const fs::path report = folder / "report.txt";
  const std::vector<std::string> env = {"HOME=" + (folder / "home").string(),
                                        "XDG_DATA_HOME=" + (folder / "home/data").string(),
                                        "XDG_CACHE_HOME=" + (folder / "home/cache").string(),
                                        "WEBKIT_DISABLE_DMABUF_RENDERER=1",
                                        "QUORBEL_TEST_SCRIPT=" + script.string(),
                                        "QUORBEL_TEST_REPORT=" + report.string()};

  for (int variant = 0; variant < 2; ++variant) {
    const bool program = variant == 0;
    const std::vector<std::string> command =
        program ? std::vector<std::string>{QUORBEL_PROGRAM}
                : std::vector<std::string>{QUORBEL_BARE_WEBVIEW, script.string(), report.string()};
    std::vector<double> ready;
    long rss = 0;
    for (int run = 0; run < kRuns; ++run) {
      const Figures f = measure(command, report, env, run == kRuns - 1);
      ready.push_back(f.ready_ms);
      if (run == kRuns - 1)
        rss = f.rss_kib;
    }
    report_line(program ? "Quorbel" : "bare WebKitGTK window", ready, rss);
  }
  std::printf("goal: first page under 1000 ms\n");
  fs::remove_all(folder);
  return 0;
}
