// Start of Quorbel to its first page shown (the page marks itself ready: the
// splash is gone), and the resident memory of the program and its web
// processes 10 s after start, beside a bare WebKitGTK window showing the same
// page. Also the time to the document's start (the first script of the page
// runs), which is what the program can speed up; the rest is the page's own
// work. Runs the two in turn, round after round, after one warm-up of each
// (the session's accessibility bus and the file cache), so that a busy
// machine weighs on both alike. Argument 1: the number of rounds (default
// 7). Prints figures; not a test. Runs itself on a display of its own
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
#include <string_view>
#include <thread>
#include <vector>

#include "quorbel/testing/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultRounds = 7;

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

// One "Name:   N kB" field of a /proc file of the process.
long proc_kib(pid_t pid, const char* file, std::string_view field) {
  std::istringstream text(read_text("/proc/" + std::to_string(pid) + "/" + file));
  for (std::string line; std::getline(text, line);)
    if (line.starts_with(field))
      return std::atol(line.c_str() + field.size());
  return 0;
}

struct Figures {
  double start_ms = -1;  // the page's first script
  double ready_ms = -1;  // the first page shown
  long rss_kib = 0;
  // Pages shared by the processes (libraries, the broker's pages forked from
  // the program) counted once in all: what the family adds to the machine.
  long pss_kib = 0;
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
    const std::string seen = read_text(report);
    const double now = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (figures.start_ms < 0 && seen.find("\"kind\":\"start\"") != std::string::npos)
      figures.start_ms = now;
    if (seen.find("\"kind\":\"ready\"") != std::string::npos) {
      figures.ready_ms = now;
      if (figures.start_ms < 0)
        figures.start_ms = now;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (memory) {
    std::this_thread::sleep_until(started + std::chrono::seconds(10));
    for (pid_t p : family(pid)) {
      figures.rss_kib += proc_kib(p, "status", "VmRSS:");
      figures.pss_kib += proc_kib(p, "smaps_rollup", "Pss:");
    }
  }
  for (pid_t p : family(pid))
    if (p != pid)
      ::kill(p, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return figures;
}

struct Series {
  std::vector<double> start, ready;
  long rss = 0, pss = 0;
};

// Median and best of the runs that reached the page; the runs that did not
// are counted apart.
std::string summary(std::vector<double> values) {
  const auto failed = std::erase_if(values, [](double v) { return v < 0; });
  char text[96];
  if (values.empty()) {
    std::snprintf(text, sizeof text, "no run reached it");
    return text;
  }
  std::sort(values.begin(), values.end());
  std::snprintf(text, sizeof text, "median %7.1f ms, best %7.1f ms", values[values.size() / 2],
                values.front());
  std::string out = text;
  if (failed > 0)
    out += " (" + std::to_string(failed) + " runs never got there)";
  return out;
}

void report_line(const char* what, const Series& series) {
  std::printf(
      "%-22s first page: %s; document start: %s (%zu runs); resident at 10 s: %6.1f MiB "
      "(proportional %6.1f MiB)\n",
      what, summary(series.ready).c_str(), summary(series.start).c_str(), series.ready.size(),
      static_cast<double>(series.rss) / 1024.0, static_cast<double>(series.pss) / 1024.0);
}

std::string load_average() {
  std::istringstream in(read_text("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::vector<char*> args{const_cast<char*>(QUORBEL_RUN_UNDER_DISPLAY)};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    return 127;
  }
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

  const std::vector<std::vector<std::string>> commands = {
      {QUORBEL_PROGRAM}, {QUORBEL_BARE_WEBVIEW, script.string(), report.string()}};
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  std::printf("load average before: %s\n", load_average().c_str());
  for (const auto& command : commands)
    (void)measure(command, report, env, false);  // warm-up, not counted
  Series series[2];
  for (int round = 0; round < rounds; ++round) {
    const bool last = round == rounds - 1;
    for (int variant = 0; variant < 2; ++variant) {
      const Figures f = measure(commands[variant], report, env, last);
      series[variant].start.push_back(f.start_ms);
      series[variant].ready.push_back(f.ready_ms);
      if (last) {
        series[variant].rss = f.rss_kib;
        series[variant].pss = f.pss_kib;
      }
    }
  }
  report_line("Quorbel", series[0]);
  report_line("bare WebKitGTK window", series[1]);
  std::printf("load average after: %s\n", load_average().c_str());
  std::printf("goal: first page under 1000 ms\n");
  fs::remove_all(folder);
  return 0;
}
