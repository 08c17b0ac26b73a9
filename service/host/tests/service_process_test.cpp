// The real quorbel-service program, run under a temporary root with its own
// signing root, and clients installed (and signed) beside it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "connect_rate.hpp"
#include "quorbel/ipc/testing/scripted_server.hpp"
#include "quorbel/platform/service_registry.hpp"
#include "quorbel/testing/foreign_listener.hpp"
#include "quorbel/testing/process.hpp"
#include "quorbel/testing/swtpm.hpp"
#include "quorbel/testing/temp_folder.hpp"
#include "quorbel/testing/test_client.hpp"
#include "service_backend.hpp"

namespace quorbel::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
// Another ordinary account (its group has the same number).
constexpr uid_t kDaemon = 1;

const std::string kNotEnrolled =
    R"({"device_name":null,"enrollment":null,"removed":false,"tenant_id":null,"tenant_name":null})"
    "\n";

using quorbel::testing::read_text;

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class Process {
 public:
  // `ordinary`: the process runs as the account `account` (nobody unless
  // named), without supplementary groups (the test runs as root).
  Process(const fs::path& program, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& env, const fs::path& output_folder,
          const std::string& stdin_text = "", bool ordinary = false, uid_t account = kNobody)
      : out_(output_folder / ("out-" + std::to_string(counter()))),
        err_(output_folder / ("err-" + std::to_string(counter()))) {
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    std::map<std::string, std::string> all = quorbel::testing::inherited_environment();
    for (const char* drop : {"NOTIFY_SOCKET", "INVOCATION_ID", "QUORBEL_TEST_ROOT"})
      all.erase(drop);
    for (const auto& [k, v] : env)
      all[k] = v;
    std::vector<std::string> entries = quorbel::testing::environment_entries(all);
    std::vector<char*> envp;
    for (auto& e : entries)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    const fs::path in = output_folder / ("in-" + std::to_string(counter()));
    std::ofstream(in) << stdin_text;
    if (ordinary) {
      spawn_as(account, in, argv, envp);
      return;
    }
    pid_ = quorbel::testing::spawn_process(std::move(args), std::move(entries),
                                           {.in = in, .out = out_, .err = err_});
    EXPECT_GT(pid_, 0);
  }
  ~Process() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  void signal(int number) const { ::kill(pid_, number); }
  bool exited() {
    if (done_)
      return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      done_ = true;
      code_ = quorbel::testing::exit_code(status);
    }
    return done_;
  }
  Outcome wait() {
    if (!done_) {
      code_ = quorbel::testing::wait_exit(pid_);
      done_ = true;
    }
    return {code_, read_text(out_), read_text(err_)};
  }
  std::string err_so_far() const { return read_text(err_); }
  std::string out_so_far() const { return read_text(out_); }

 private:
  // Only async-signal-safe calls between fork and exec.
  void spawn_as(uid_t account, const fs::path& in, std::vector<char*>& argv,
                std::vector<char*>& envp) {
    const int input = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int output = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int error = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(error, 2) < 0 ||
          ::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0)
        ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0);
    ::close(input);
    ::close(output);
    ::close(error);
  }
  static int counter() {
    static int next = 0;
    return next++;
  }
  fs::path out_, err_;
  pid_t pid_ = -1;
  bool done_ = false;
  int code_ = -1;
};

class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clients are installed with the product's client group, set-group-id,
    // as the installer does: only root can give a file a group it has not.
    if (::geteuid() != 0)
      GTEST_SKIP() << "installing set-group-id clients needs root";
    ASSERT_NE(::getgrnam(QUORBEL_TEST_CLIENT_GROUP), nullptr)
        << "the group " << QUORBEL_TEST_CLIENT_GROUP << " is missing: run scripts/setup";
    fs::create_directories(install);
    service = install / "quorbel-service";
    probe = install / "quorbel_pipe_probe";
    install_client(QUORBEL_SERVICE_BINARY, service);
    install_client(QUORBEL_PIPE_PROBE, probe);
    env = {{"QUORBEL_TEST_ROOT", root.path().string()},
           {"QUORBEL_TEST_SIGNING_ROOT", signing().root.public_key_sha256}};
#ifdef QUORBEL_SANITIZED
    // Every process's sanitizer report goes whole to a file of its own there
    // (a report on standard error can be cut off when the process ends), and
    // the test prints it.
    fs::create_directories(sanitizer_folder());
    fs::permissions(sanitizer_folder(), fs::perms::all | fs::perms::sticky_bit);
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* set = std::getenv(name);
      env[name] = std::string(set ? set : "") + ":log_path=" + (sanitizer_folder() / name).string();
    }
#endif
  }

  void TearDown() override {
    expect_no_sanitizer_report("");
  }

  fs::path sanitizer_folder() const {
    return root.path() / "sanitizer";
  }

  // What no process's log may hold: a sanitizer's report, on its standard
  // error (`log`) or in the sanitizer folder's files.
  void expect_no_sanitizer_report(const std::string& log) const {
    for (const char* report : {"Sanitizer", "runtime error:"})
      EXPECT_EQ(log.find(report), std::string::npos) << log.substr(0, 4000);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(sanitizer_folder(), error))
      ADD_FAILURE() << "sanitizer report " << entry.path() << ":\n" << read_text(entry.path());
  }

  // Copies, signs and gives the file the client group with the
  // set-group-id bit; `group` false leaves the group and the bit out.
  static void install_client(const fs::path& from, const fs::path& to, bool carry_group = true,
                             std::size_t padding = 0) {
    quorbel::testing::install_signed(from, to,
                                     {carry_group ? QUORBEL_TEST_CLIENT_GROUP : nullptr, padding});
  }

  // Lets the account nobody reach the installed programs and the pipe.
  void open_to_ordinary_accounts() const {
    for (auto p = root.path(); p != p.root_path(); p = p.parent_path())
      ::chmod(p.c_str(), 0755);
  }

  // The environment of a process run as nobody: under the sanitizers, the
  // leak check cannot stop a set-group-id process's threads, and a preloaded
  // library comes before the sanitizer's runtime.
  std::map<std::string, std::string> ordinary_env(std::map<std::string, std::string> extra) const {
    auto all = env;
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const auto set = all.find("ASAN_OPTIONS");
    all["ASAN_OPTIONS"] =
        (set != all.end() ? set->second : std::string(sanitizer ? sanitizer : "")) +
        ":detect_leaks=0:verify_asan_link_order=0";
    all.insert(extra.begin(), extra.end());
    return all;
  }

  Outcome run_as_nobody(const fs::path& program, const std::vector<std::string>& arguments,
                        std::map<std::string, std::string> extra = {}) {
    Process process(program, arguments, ordinary_env(std::move(extra)), root.path(), "", true);
    return process.wait();
  }

  static platform::testing::TestSigning& signing() {
    return quorbel::testing::test_signing();
  }

  fs::path socket_path() const {
    return root.path() / "run" / "quorbel" / "pipe";
  }
  fs::path vault_file() const {
    return root.path() / "var" / "lib" / "quorbel-service" / "Quorbel" / "state.json";
  }

  Outcome run(const std::vector<std::string>& arguments,
              std::map<std::string, std::string> extra = {}, const fs::path& program = {}) {
    auto all = env;
    all.insert(extra.begin(), extra.end());
    Process process(program.empty() ? service : program, arguments, all, root.path());
    return process.wait();
  }

  // Starts the program and waits until its pipe answers the installed
  // client (the test itself would be refused, and logged).
  std::unique_ptr<Process> start(const std::vector<std::string>& arguments,
                                 std::map<std::string, std::string> extra = {}) {
    auto all = env;
    all.insert(extra.begin(), extra.end());
    auto process = std::make_unique<Process>(service, arguments, all, root.path());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && !process->exited()) {
      if (fs::exists(socket_path()) &&
          probe_lines(probe, {R"({"op":"ping"})"}).out.starts_with(R"({"uptime_secs":)"))
        return process;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the service did not start: " << process->err_so_far();
    return process;
  }

  // Waits until the service's record names the running process: the
  // product's client checks the pipe against it, and the record follows the
  // pipe's binding.
  void wait_for_record(const Process& service_process) const {
    platform::ServiceRegistry registry(platform::Folders::under_root(root.path()));
    const auto recorded = [&] {
      auto record = registry.query("QuorbelService");
      return record && record->process_id == static_cast<std::uint32_t>(service_process.pid());
    };
    for (int i = 0; i < 500 && !recorded(); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(recorded());
  }

  struct TimedCall {
    bool answered = false;             // ended within the limit, with the expected answer
    std::chrono::milliseconds took{};  // the client's whole run
    // The call's own time, from connecting to the answer, as the client
    // measured it (its process's start left out).
    std::chrono::milliseconds call{};
    std::string out;
  };

  // One status call of the product's client, run as root or as another
  // `account`; one that has not ended within `limit` is killed.
  TimedCall timed_status(std::chrono::milliseconds limit, uid_t account = 0,
                         const std::string& expected = "status not enrolled\n") {
    const auto started = std::chrono::steady_clock::now();
    Process client(probe, {"--checked", root.path().string(), "status"},
                   account == 0 ? env : ordinary_env({}), root.path(), "", account != 0, account);
    while (!client.exited() && std::chrono::steady_clock::now() - started < limit)
      std::this_thread::sleep_for(2ms);
    TimedCall call;
    call.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    if (!client.exited())
      return call;
    const Outcome outcome = client.wait();
    call.out = outcome.out;
    call.answered = call.out == expected;
    if (const auto at = outcome.err.rfind("took "); at != std::string::npos)
      call.call = std::chrono::milliseconds(std::atoll(outcome.err.c_str() + at + 5));
    else
      call.call = call.took;
    return call;
  }

  // A few status calls with nothing else going on, for comparison.
  std::vector<std::chrono::milliseconds> status_alone(uid_t account = 0) {
    std::vector<std::chrono::milliseconds> took;
    for (int i = 0; i < 5; ++i)
      took.push_back(timed_status(10s, account).took);
    return took;
  }

  Outcome probe_lines(const fs::path& program, const std::vector<std::string>& lines) {
    std::vector<std::string> arguments{socket_path().string()};
    arguments.insert(arguments.end(), lines.begin(), lines.end());
    return run(arguments, {}, program);
  }

  quorbel::testing::TempFolder root;
  fs::path install = root.path() / "opt" / "quorbel";
  fs::path service;
  fs::path probe;
  std::map<std::string, std::string> env;
};

TEST_F(ServiceProcessTest, UnknownArgumentsEndWithTheErrorLine) {
  for (const std::string argument : {"--Console", "bogus", "--Update", "--install-update-tasks"}) {
    SCOPED_TRACE(argument);
    auto outcome = run({argument, "--dry-run"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "quorbel-service: unknown argument " + argument + "\n");
  }
}

TEST_F(ServiceProcessTest, WithoutASwitchOutsideTheServiceManagerItRefusesToStart) {
  auto outcome = run({});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_TRUE(outcome.err.starts_with("quorbel-service: cannot start the service dispatcher"))
      << outcome.err;
}

TEST_F(ServiceProcessTest, TheConsoleRunServesASignedClientAndStopsOnCtrlCOrSigterm) {
  for (int stop : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(stop);
    auto service_process = start({"--console"});
    // The close-apps event: created at start, not signalled, root's alone.
    const fs::path event = root.path() / "run" / "quorbel" / "close-apps";
    ASSERT_TRUE(fs::is_regular_file(event));
    EXPECT_EQ(fs::file_size(event), 0u);
    EXPECT_EQ(fs::status(event).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    auto answered = probe_lines(probe, {R"({"op":"ping"})", R"({"op":"status"})"});
    EXPECT_EQ(answered.exit_code, 0);
    EXPECT_TRUE(answered.out.starts_with(R"({"uptime_secs":)")) << answered.out;
    EXPECT_NE(answered.out.find(R"("version":"0.1.0"})"
                                "\n" +
                                kNotEnrolled),
              std::string::npos)
        << answered.out;
    service_process->signal(stop);
    auto ended = service_process->wait();
    EXPECT_EQ(ended.exit_code, 0);
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(ended.out, "");
  }
}

TEST_F(ServiceProcessTest, UnsignedTamperedAndStrayClientsAreRefused) {
  // Each carries the client group: the other checks refuse them.
  const group* client_group = ::getgrnam(QUORBEL_TEST_CLIENT_GROUP);
  const auto with_group = [&](const fs::path& file) {
    ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), client_group->gr_gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), 02755), 0);
  };
  const fs::path unsigned_probe = install / "unsigned";
  fs::copy_file(QUORBEL_PIPE_PROBE, unsigned_probe);
  with_group(unsigned_probe);
  const fs::path tampered = install / "tampered";
  fs::copy_file(probe, tampered);
  {
    std::fstream file(tampered, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(200);
    file.put('\x55');
  }
  with_group(tampered);
  const fs::path stray_folder = root.path() / "opt" / "quorbel2";
  fs::create_directories(stray_folder);
  const fs::path stray = stray_folder / "quorbel_pipe_probe";
  fs::copy_file(probe, stray);
  with_group(stray);
  // Signed and beside the service, but installed without the group.
  const fs::path no_group = install / "no-group";
  install_client(QUORBEL_PIPE_PROBE, no_group, false);

  auto service_process = start({"--console"});
  struct Case {
    fs::path program;
    std::string refusal;
  };
  const Case cases[] = {
      {unsigned_probe, unsigned_probe.string() + " rejected: no trusted signature (0x800b0100)"},
      {tampered, tampered.string() + " rejected: no trusted signature (0x80096010)"},
      {stray, stray.string() + " rejected: not installed beside the service"},
      {no_group, no_group.string() + " rejected: connected without the client group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto refused = probe_lines(c.program, {R"({"op":"status"})", R"({"op":"ping"})"});
    EXPECT_EQ(refused.out, "{\"error\":\"internal\"}\n");
  }
  service_process->signal(SIGTERM);
  auto ended = service_process->wait();
  EXPECT_EQ(ended.exit_code, 0);
  // All of root: the tampered one shares the unsigned one's code (the
  // signature), so it is counted, and its count logged at the stop.
  const auto line = [](const Case& c) { return "Refused a client: " + c.refusal + " (account 0)"; };
  EXPECT_EQ(ended.err, line(cases[0]) + "\n" + line(cases[2]) + "\n" + line(cases[3]) + "\n" +
                           line(cases[1]) + " (refused 1 time in the last minute)\n");
}

// The exec race: an ordinary account connects and starts a request from its
// own program, then execs the signed, set-group-id client before the request
// line is complete. The kernel fixed its credentials at connect, without the
// client group.
TEST_F(ServiceProcessTest, AProcessThatExecsASignedClientAfterConnectingIsRefused) {
  open_to_ordinary_accounts();
  auto service_process = start({"--console"});
  // Shared with the child, which connects it; the test reads the reply.
  platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_TRUE(socket);
  const sockaddr_un address = ipc::testing::socket_address(socket_path());
  std::string probe_text = probe.string();
  std::string pause_text = "--pause";
  char* argv[] = {probe_text.data(), pause_text.data(), nullptr};
  std::vector<std::string> entries;
  for (const auto& [k, v] : ordinary_env({}))
    entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : entries)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static const char kStart[] = "{\"op\":\"status\"}";
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(socket.get(), kStart, sizeof kStart - 1, MSG_NOSIGNAL) != sizeof kStart - 1)
      ::_exit(10);
    ::execve(argv[0], argv, envp.data());
    ::_exit(11);
  }
  // Once the child runs the signed client, the line is completed.
  const std::string exe_link = "/proc/" + std::to_string(child) + "/exe";
  std::error_code error;
  for (int i = 0; i < 1000 && fs::read_symlink(exe_link, error) != probe; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(fs::read_symlink(exe_link, error), probe);
  (void)platform::send_all(socket.get(), "\n{\"op\":\"ping\"}\n");
  EXPECT_EQ(ipc::testing::read_to_end(socket.get()), "{\"error\":\"internal\"}\n");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  // The same client started by the same account carries the group and passes.
  auto passed = run_as_nobody(probe, {socket_path().string(), R"({"op":"status"})"});
  EXPECT_EQ(passed.out, kNotEnrolled) << passed.err;
  service_process->signal(SIGTERM);
  // Refused as it connected: the log names what it ran then, before or after
  // the exec.
  const std::string log = service_process->wait().err;
  const std::string refused =
      " rejected: connected without the client group (account " + std::to_string(kNobody) + ")\n";
  EXPECT_TRUE(log == "Refused a client: " + probe.string() + refused ||
              log == "Refused a client: " + fs::read_symlink("/proc/self/exe").string() + refused)
      << log;
}

// Forks a child that runs as nobody, without supplementary groups, and dies
// with the test; 0 in the child, which may make only async-signal-safe calls.
pid_t fork_as_nobody() {
  const pid_t child = ::fork();
  if (child == 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::setgroups(0, nullptr) != 0 ||
                     ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
    ::_exit(10);
  return child;
}

// The monotonic clock in nanoseconds, as a forked child may read it.
std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The cores this process may run on.
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0)
    return 1;
  return CPU_COUNT(&set);
}

// Another account's connections that never send a line: each is refused as
// it connects, so they cannot hold the connections while the product's
// client waits.
TEST_F(ServiceProcessTest, SilentConnectionsOfAnotherAccountDoNotHoldUpTheProductsClient) {
  constexpr int kSilent = 40;
  open_to_ordinary_accounts();
  auto service_process = start({}, {{"INVOCATION_ID", "test"}});
  wait_for_record(*service_process);
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const sockaddr_un address = ipc::testing::socket_address(socket_path());
  const pid_t child = fork_as_nobody();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fds[kSilent];
    for (int& fd : fds) {
      fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ::_exit(11);
    }
    // Each has been refused and holds no slot any more (the service shuts
    // its side once it has given the slot up): the account's slots and
    // waiting places are free for its next client, however slowly the
    // service identified them.
    for (const int fd : fds) {
      char chunk[64];
      ssize_t got = 0;
      while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
      }
      if (got < 0)
        ::_exit(13);
    }
    if (::write(ready[1], "x", 1) != 1)
      ::_exit(12);
    for (;;)
      ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  Process client(probe, {"--checked", root.path().string(), "status"}, ordinary_env({}),
                 root.path(), "", true);
  // Generous: held connections would keep it waiting for their 30 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!client.exited() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const bool answered = client.exited();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(answered) << "the status call was not answered within 10 s";
  EXPECT_EQ(client.wait().out, "status not enrolled\n");
  service_process->signal(SIGTERM);
  const std::string log = service_process->wait().err;
  // One line as the first is refused, the count of the others at the stop.
  const std::string refusal =
      " rejected: connected without the client group (account " + std::to_string(kNobody) + ")";
  EXPECT_EQ(std::ranges::count(log, '\n'), 2) << log;
  EXPECT_NE(log.find(refusal + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find(refusal + " (refused " + std::to_string(kSilent - 1) +
                     " times in the last minute)\n"),
            std::string::npos)
      << log;
}

// The figures of a run of timed calls: "median M ms, slowest S ms".
std::string latency_figures(std::vector<std::chrono::milliseconds> took) {
  if (took.empty())
    return "no calls";
  std::sort(took.begin(), took.end());
  return "median " + std::to_string(took[took.size() / 2].count()) + " ms, slowest " +
         std::to_string(took.back().count()) + " ms";
}

// The time a status call beside hostile clients is given, from connecting
// to the answer (the client's own start, slow under the sanitizers on a
// loaded machine, left out).
constexpr auto kStatusGoal = 1000ms;
// Under the sanitizers, where the service and the other accounts' clients
// run several times slower and share few cores with other tests, a call
// beside hostile clients is only to be answered (the figures are printed);
// the goals hold in the plain build.
#ifdef QUORBEL_SANITIZED
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif
constexpr auto kCrowdGoal = kTimed ? kStatusGoal : 15000ms;

// Signed clients of another account (set-group-id, so they pass the client
// check), each holding a connection: silent, stopped in the middle of a
// request, or sending pings whose replies they never read. One account holds
// only its share of the connections, so the product's client is answered at
// once, every time.
TEST_F(ServiceProcessTest, SignedClientsOfAnotherAccountHoldingConnectionsLeaveTheProductsClient) {
  constexpr int kHolders = 40;
  constexpr int kCalls = 20;
  open_to_ordinary_accounts();
  for (const std::string how : {"silent", "stopped", "unread"}) {
    SCOPED_TRACE(how);
    auto service_process = start({}, {{"INVOCATION_ID", "test"}});
    wait_for_record(*service_process);
    const auto baseline = status_alone();

    std::vector<std::unique_ptr<Process>> holders;
    for (int i = 0; i < kHolders; ++i)
      holders.push_back(
          std::make_unique<Process>(probe,
                                    std::vector<std::string>{"--hold", socket_path().string(),
                                                             how == "stopped" ? "begun" : how},
                                    ordinary_env({}), root.path(), "", true));
    for (auto& holder : holders) {
      for (int i = 0; i < 2000 && holder->out_so_far().empty() && !holder->exited(); ++i)
        std::this_thread::sleep_for(10ms);
      ASSERT_EQ(holder->out_so_far(), "connected\n") << holder->err_so_far();
      if (how == "stopped")
        holder->signal(SIGSTOP);
    }

    std::vector<std::chrono::milliseconds> took;
    std::vector<std::chrono::milliseconds> calls;
    for (int i = 0; i < kCalls; ++i) {
      const TimedCall call = timed_status(kCrowdGoal + 5s);
      EXPECT_TRUE(call.answered) << "call " << i << " after " << call.took.count()
                                 << " ms: " << call.out;
      EXPECT_LT(call.call, kCrowdGoal) << "call " << i;
      took.push_back(call.took);
      calls.push_back(call.call);
      if (!call.answered)
        break;  // the rest would wait as long
    }
    const std::string figures = latency_figures(calls);
    std::cout << "status calls beside " << kHolders << " " << how
              << " connections of nobody: " << figures << "; whole client runs "
              << latency_figures(took) << " (alone: " << latency_figures(baseline) << ")\n";
    RecordProperty(how + "_status", figures);
    holders.clear();
    service_process->signal(SIGTERM);
    auto ended = service_process->wait();
    EXPECT_EQ(ended.exit_code, 0);
    expect_no_sanitizer_report(ended.err);
  }
}

// Other accounts, 4 and then 8, each keeping 40 connections of the signed
// client (in turns silent, pinging every 0.5 s and dripping pings a byte at
// a time, each connected again as the service closes it): together they
// want every slot and the whole waiting list. A normal account's status
// calls are answered within 1 s, every time: its connection is served
// before theirs, and takes the slot of a connection of an account over its
// share.
TEST_F(ServiceProcessTest,
       ManyOtherAccountsHoldingPingingAndDrippingConnectionsLeaveANormalAccount) {
  constexpr uid_t kFirstHostile = 61000;
  constexpr uid_t kNormal = 61900;
  constexpr int kPerAccount = 40;
  constexpr int kCalls = 20;
  open_to_ordinary_accounts();
  for (const int accounts : {4, 8}) {
    SCOPED_TRACE(std::to_string(accounts) + " accounts");
    auto service_process = start({}, {{"INVOCATION_ID", "test"}});
    wait_for_record(*service_process);
    const auto baseline = status_alone(kNormal);

    std::vector<std::unique_ptr<Process>> crowds;
    for (int a = 0; a < accounts; ++a)
      crowds.push_back(std::make_unique<Process>(
          probe,
          std::vector<std::string>{"--crowd", socket_path().string(), std::to_string(kPerAccount)},
          ordinary_env({}), root.path(), "", true, kFirstHostile + a));
    for (auto& crowd : crowds) {
      for (int i = 0; i < 2000 && crowd->out_so_far().empty() && !crowd->exited(); ++i)
        std::this_thread::sleep_for(10ms);
      ASSERT_EQ(crowd->out_so_far(), "connected\n") << crowd->err_so_far();
    }
    // Past the first requests of the dripping connections.
    std::this_thread::sleep_for(2s);

    std::vector<std::chrono::milliseconds> took;
    std::vector<std::chrono::milliseconds> calls;
    for (int i = 0; i < kCalls; ++i) {
      const TimedCall call = timed_status(kCrowdGoal + 5s, kNormal);
      EXPECT_TRUE(call.answered) << "call " << i << " after " << call.took.count()
                                 << " ms: " << call.out;
      EXPECT_LT(call.call, kCrowdGoal) << "call " << i;
      took.push_back(call.took);
      calls.push_back(call.call);
    }
    for (auto& crowd : crowds)
      EXPECT_FALSE(crowd->exited()) << crowd->err_so_far();
    const std::string figures = latency_figures(calls);
    std::cout << "status calls of a normal account beside " << accounts << " accounts of "
              << kPerAccount << " connections: " << figures << "; whole client runs "
              << latency_figures(took) << " (alone: " << latency_figures(baseline) << ")\n";
    RecordProperty(std::to_string(accounts) + "_accounts_status", figures);
    crowds.clear();
    service_process->signal(SIGTERM);
    auto ended = service_process->wait();
    EXPECT_EQ(ended.exit_code, 0);
    expect_no_sanitizer_report(ended.err);
  }
}

// Processes of another account connect and close without pause for 10 s, a
// hundred thousand connections and more. The service drains its listen queue
// and refuses what comes too fast without looking at it, so every status
// call of the product's client finds the pipe within its 2 s window for a
// busy pipe and is answered. The flood is at its full height within its first
// second (the listen queue full, the account over its rate): a longer one
// repeats the same calls while it keeps every core busy. One flooder per core
// the test may use, up to four: more busy processes than cores would measure
// the scheduler's shares rather than the service.
TEST_F(ServiceProcessTest, AConnectFloodOfAnotherAccountLeavesEveryStatusCallAnswered) {
  const int kFlooders = std::clamp(usable_cores(), 2, 4);
  constexpr auto kFlood = 10s;
  // The window for a busy pipe: the answer comes within it.
  constexpr auto kDeadline = 2000ms;
  open_to_ordinary_accounts();
  auto service_process = start({}, {{"INVOCATION_ID", "test"}});
  wait_for_record(*service_process);
  const auto baseline = status_alone();

  // The flooders count their connections here.
  auto* connects = static_cast<std::atomic<long>*>(::mmap(nullptr, sizeof(std::atomic<long>),
                                                          PROT_READ | PROT_WRITE,
                                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(connects, MAP_FAILED);
  new (connects) std::atomic<long>(0);
  const sockaddr_un address = ipc::testing::socket_address(socket_path());
  const std::int64_t end = monotonic_ns() + std::chrono::nanoseconds(kFlood).count();
  std::vector<pid_t> flooders;
  for (int f = 0; f < kFlooders; ++f) {
    const pid_t child = fork_as_nobody();
    ASSERT_GE(child, 0);
    if (child == 0) {
      while (monotonic_ns() < end) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
          ::_exit(11);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
          connects->fetch_add(1, std::memory_order_relaxed);
        ::close(fd);
      }
      ::_exit(0);
    }
    flooders.push_back(child);
  }

  std::vector<std::chrono::milliseconds> took;
  std::vector<std::chrono::milliseconds> calls;
  int failed = 0;
  const auto flood_end = std::chrono::steady_clock::now() + kFlood - 1s;
  while (std::chrono::steady_clock::now() < flood_end) {
    const TimedCall call = timed_status(10s);
    took.push_back(call.took);
    calls.push_back(call.call);
    if (!call.answered)
      ++failed;
    EXPECT_TRUE(call.answered) << "call " << took.size() << " after " << call.took.count()
                               << " ms: " << call.out;
    // The window holds for the call itself, from connecting to the answer: the
    // probe's own start beside busy flooders is the scheduler's doing.
    if (kTimed) {
      EXPECT_LT(call.call, kDeadline)
          << "call " << took.size() << " (with the client's start " << call.took.count() << " ms)";
    }
    std::this_thread::sleep_for(300ms);
  }
  for (const pid_t child : flooders)
    EXPECT_EQ(quorbel::testing::wait_exit(child), 0);
  const long made = connects->load();
  ::munmap(connects, sizeof(std::atomic<long>));
  const std::string figures = latency_figures(took);
  std::cout << took.size() << " status calls during " << made << " connects of nobody, " << failed
            << " failed: " << figures << ", the calls alone " << latency_figures(calls)
            << " (alone: " << latency_figures(baseline) << ")\n";
  RecordProperty("flood_status", figures);
  RecordProperty("flood_connects", static_cast<int>(made));
  EXPECT_GT(made, 1000);  // the flood did flood

  // Afterwards the service serves as before and stops cleanly.
  EXPECT_TRUE(timed_status(10s).answered);
  service_process->signal(SIGTERM);
  auto ended = service_process->wait();
  EXPECT_EQ(ended.exit_code, 0);
  expect_no_sanitizer_report(ended.err);
  // Only the connections within the account's rate were identified and
  // logged one by one; the rest left a line a minute.
  const RateRules rate;
  const auto lines = static_cast<std::size_t>(std::ranges::count(ended.err, '\n'));
  std::cout << "service log: " << lines << " lines\n";
  EXPECT_LT(lines, static_cast<std::size_t>(rate.burst + rate.per_second * 25 + 10))
      << ended.err.substr(0, 4000);
}

// LD_PRELOAD: code of the account's own loaded into a signed client. The
// loader ignores it for the set-group-id client, which then runs as itself;
// a signed copy installed without the group runs the code, which the group
// check refuses.
TEST_F(ServiceProcessTest, CodePreloadedIntoASignedClientIsNeverServed) {
  open_to_ordinary_accounts();
  const fs::path library = root.path() / "preload.so";
  fs::copy_file(QUORBEL_TEST_PRELOAD, library);
  const fs::path no_group = install / "no-group";
  install_client(QUORBEL_PIPE_PROBE, no_group, false);
  auto service_process = start({"--console"});
  const std::map<std::string, std::string> preload = {
      {"LD_PRELOAD", library.string()}, {"QUORBEL_PRELOAD_SOCKET", socket_path().string()}};

  auto ignored = run_as_nobody(probe, {socket_path().string(), R"({"op":"ping"})"}, preload);
  EXPECT_TRUE(ignored.out.starts_with(R"({"uptime_secs":)")) << ignored.out << ignored.err;
  EXPECT_EQ(ignored.out.find("preloaded"), std::string::npos) << ignored.out;

  auto refused = run_as_nobody(no_group, {socket_path().string(), R"({"op":"ping"})"}, preload);
  EXPECT_EQ(refused.out, "preloaded: {\"error\":\"internal\"}\n") << refused.err;
  service_process->signal(SIGTERM);
  EXPECT_EQ(service_process->wait().err,
            "Refused a client: " + no_group.string() +
                " rejected: connected without the client group (account " +
                std::to_string(kNobody) + ")\n");
}

// Many connections at once from a large client: the identifications, which
// read the whole executable, run a few at a time, so the service's memory
// stays bounded.
TEST_F(ServiceProcessTest, ManyConnectionsFromALargeClientKeepTheServicesMemoryBounded) {
#ifdef QUORBEL_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  constexpr std::size_t kPadding = 16 << 20;
  const fs::path large = install / "large";
  install_client(QUORBEL_PIPE_PROBE, large, true, kPadding);
  auto service_process = start({"--console"});
  const auto status_kib = [&](const std::string& field) {
    const std::string text =
        read_text("/proc/" + std::to_string(service_process->pid()) + "/status");
    const auto at = text.find(field + ":");
    return at == std::string::npos ? 0L : std::atol(text.c_str() + at + field.size() + 1);
  };
  const long before = status_kib("VmRSS");
  auto pinged = run({"--many", "100", socket_path().string(), R"({"op":"ping"})"}, {}, large);
  std::size_t pongs = 0;
  for (std::size_t at = 0; (at = pinged.out.find(R"("version":"0.1.0"})", at)) != std::string::npos;
       ++at)
    ++pongs;
  EXPECT_EQ(pongs, 100u) << pinged.out << pinged.err;
  const long peak = status_kib("VmHWM");
  // At most four identifications at once, each holding the file (and a copy
  // while it verifies); 32 at once would need twice this and more.
  const long bound = before + static_cast<long>(4 * 2 * kPadding / 1024) + 32 * 1024;
  EXPECT_LT(peak, bound) << "before " << before << " KiB, peak " << peak << " KiB";
  RecordProperty("peak_kib", static_cast<int>(peak));
  service_process->signal(SIGTERM);
  EXPECT_EQ(service_process->wait().exit_code, 0);
}

TEST_F(ServiceProcessTest, ASecondServerFailsAtOnceAndTheFirstKeepsServing) {
  auto first = start({"--console"});
  auto second = run({"--console"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "quorbel-service: Resource temporarily unavailable (os error 11)\n");
  EXPECT_EQ(probe_lines(probe, {R"({"op":"status"})"}).out, kNotEnrolled);
  first->signal(SIGINT);
  EXPECT_EQ(first->wait().exit_code, 0);
}

TEST_F(ServiceProcessTest, AServiceThatCannotTakeThePipeStopsWithTheErrorsCodeAndWritesNoRecord) {
  auto first = start({"--console"});
  auto as_service = run({}, {{"INVOCATION_ID", "test"}});
  EXPECT_EQ(as_service.exit_code, 11);
  EXPECT_EQ(as_service.err,
            "Stopping after an error: Resource temporarily unavailable (os error 11)\n");
  platform::ServiceRegistry registry(platform::Folders::under_root(root.path()));
  auto record = registry.query("QuorbelService");
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().kind(), platform::IoKind::NotFound);
  EXPECT_EQ(probe_lines(probe, {R"({"op":"status"})"}).out, kNotEnrolled);
  first->signal(SIGINT);
  EXPECT_EQ(first->wait().exit_code, 0);
}

TEST_F(ServiceProcessTest, ASecondServiceLeavesTheRunningServicesRecordAndClientsAlone) {
  auto first = start({}, {{"INVOCATION_ID", "first"}});
  platform::ServiceRegistry registry(platform::Folders::under_root(root.path()));
  // The record follows the pipe's binding.
  auto before = registry.query("QuorbelService");
  for (int i = 0; i < 500 && !before; ++i) {
    std::this_thread::sleep_for(10ms);
    before = registry.query("QuorbelService");
  }
  ASSERT_TRUE(before);
  EXPECT_EQ(before->process_id, static_cast<std::uint32_t>(first->pid()));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto second = run({}, {{"INVOCATION_ID", "second"}});
    EXPECT_EQ(second.exit_code, 11);
    EXPECT_EQ(second.err,
              "Stopping after an error: Resource temporarily unavailable (os error 11)\n");
  }
  auto after = registry.query("QuorbelService");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->state, platform::ServiceState::Running);
  EXPECT_EQ(after->process_id, static_cast<std::uint32_t>(first->pid()));
  EXPECT_EQ(after->exit_code, 0u);
  // The product's client checks the record's process against the pipe's.
  EXPECT_EQ(run({"--checked", root.path().string(), "ping"}, {}, probe).out, "pong 0.1.0\n");
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait().exit_code, 0);
}

TEST_F(ServiceProcessTest, ADamagedVaultNeverReportsRunning) {
  fs::create_directories(vault_file().parent_path());
  std::ofstream(vault_file()) << "{not json";
  auto console = run({"--console"});
  EXPECT_EQ(console.exit_code, 1);
  EXPECT_TRUE(console.err.starts_with("quorbel-service: ")) << console.err;

  auto as_service = run({}, {{"INVOCATION_ID", "test"}});
  EXPECT_NE(as_service.exit_code, 0);
  EXPECT_NE(as_service.err.find("Stopping after an error: "), std::string::npos) << as_service.err;
  platform::ServiceRegistry registry(platform::Folders::under_root(root.path()));
  auto record = registry.query("QuorbelService");
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(record->state, platform::ServiceState::Stopped);
  EXPECT_EQ(record->process_id, 0u);
  EXPECT_EQ(static_cast<int>(record->exit_code), as_service.exit_code);
}

TEST_F(ServiceProcessTest, AVaultThatCannotBeReadStopsTheServiceWithTheSystemsCode) {
  // A folder where the file should be: reading it fails with EISDIR.
  fs::create_directories(vault_file());
  const std::string error = vault_file().string() + ": Is a directory (os error 21)";
  auto console = run({"--console"});
  EXPECT_EQ(console.exit_code, 1);
  EXPECT_EQ(console.err, "quorbel-service: " + error + "\n");

  auto as_service = run({}, {{"INVOCATION_ID", "test"}});
  EXPECT_EQ(as_service.exit_code, EISDIR);
  EXPECT_EQ(as_service.err, "Stopping after an error: " + error + "\n");
  platform::ServiceRegistry registry(platform::Folders::under_root(root.path()));
  auto record = registry.query("QuorbelService");
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(record->state, platform::ServiceState::Stopped);
  EXPECT_EQ(record->exit_code, static_cast<std::uint32_t>(EISDIR));
}

TEST_F(ServiceProcessTest, AsAServiceItRecordsItsStateNotifiesSystemdAndServesTheCheckedClient) {
  // systemd's notification socket, played by the test.
  const fs::path notify = root.path() / "notify";
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = ipc::testing::socket_address(notify);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  auto receive = [&] {
    if (!ipc::testing::wait_readable(listener.get()))
      return std::string("<nothing>");
    char buffer[512];
    const ssize_t n = ::recv(listener.get(), buffer, sizeof buffer, 0);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  };

  auto all = env;
  all["NOTIFY_SOCKET"] = notify.string();
  auto service_process =
      std::make_unique<Process>(service, std::vector<std::string>{}, all, root.path());
  EXPECT_EQ(receive(), "READY=1\nMAINPID=" + std::to_string(service_process->pid()));
  // READY comes only once the pipe listens.
  EXPECT_EQ(probe_lines(probe, {R"({"op":"status"})"}).out, kNotEnrolled);
  platform::ServiceRegistry registry(platform::Folders::under_root(root.path()));
  auto record = registry.query("QuorbelService");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, platform::ServiceState::Running);
  EXPECT_EQ(record->process_id, static_cast<std::uint32_t>(service_process->pid()));
  EXPECT_EQ(record->controls_accepted, 5u);

  auto pinged = run({"--checked", root.path().string(), "ping"}, {}, probe);
  EXPECT_EQ(pinged.out, "pong 0.1.0\n");
  auto status = run({"--checked", root.path().string(), "status"}, {}, probe);
  EXPECT_EQ(status.out, "status not enrolled\n");

  if (::geteuid() == 0) {
    // As root the client is an administrator and the local system account.
    auto reset = run({"--reset-enrollment"});
    EXPECT_EQ(reset.exit_code, 0);
    EXPECT_EQ(reset.out, "The device login is reset.\n");
    auto forget = run({"--forget-device"});
    EXPECT_EQ(forget.exit_code, 0);
    EXPECT_EQ(forget.err, "");
  }

  service_process->signal(SIGTERM);
  auto ended = service_process->wait();
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(receive(), "STOPPING=1");
  record = registry.query("QuorbelService");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, platform::ServiceState::Stopped);
  EXPECT_EQ(record->exit_code, 0u);
}

TEST_F(ServiceProcessTest, ForgetWithTheServiceStoppedOnlyWarns) {
  auto forget = run({"--forget-device"});
  EXPECT_EQ(forget.exit_code, 0);
  EXPECT_TRUE(forget.err.starts_with("The service did not forget the device login ("))
      << forget.err;
  auto reset = run({"--reset-enrollment"});
  EXPECT_EQ(reset.exit_code, 1);
  EXPECT_TRUE(reset.err.starts_with("quorbel-service: ")) << reset.err;
}

TEST_F(ServiceProcessTest, ConfigureRecoveryRecordsTheFailureActions) {
  auto outcome = run({"--configure-recovery", "--ignored"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  platform::ServiceRegistry registry(platform::Folders::under_root(root.path()));
  auto record = registry.query("QuorbelService");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->failure_actions.reset_period_secs, 86400u);
  ASSERT_EQ(record->failure_actions.actions.size(), 3u);
  EXPECT_EQ(record->failure_actions.actions[2].delay_ms, 60000u);
  EXPECT_TRUE(record->failure_actions.on_non_crash_failures);
}

TEST_F(ServiceProcessTest, RemoveServiceData) {
  const fs::path folder = vault_file().parent_path();
  auto absent = run({"--remove-service-data"});
  EXPECT_EQ(absent.exit_code, 0);
  EXPECT_EQ(absent.out + absent.err, "");

  fs::create_directories(folder / "sub");
  std::ofstream(folder / "state.json") << "{}";
  auto removed = run({"--remove-service-data"});
  EXPECT_EQ(removed.exit_code, 0);
  EXPECT_EQ(removed.err, "Removed " + folder.string() + ".\n");
  EXPECT_FALSE(fs::exists(folder));
  for (const auto& entry : fs::directory_iterator(folder.parent_path()))
    ADD_FAILURE() << "left behind: " << entry.path();

  const fs::path target = root.path() / "elsewhere";
  fs::create_directories(target);
  std::ofstream(target / "kept") << "x";
  fs::create_directory_symlink(target, folder);
  auto refused = run({"--remove-service-data"});
  EXPECT_EQ(refused.exit_code, 1);
  const std::string error = folder.string() + " is not a plain folder, left alone";
  EXPECT_EQ(refused.err,
            "Cannot remove the service's data: " + error + "\nquorbel-service: " + error + "\n");
  EXPECT_TRUE(fs::exists(target / "kept"));
}

TEST_F(ServiceProcessTest, SocatSpeaksToThePipeWhenInstalledAndSigned) {
  if (!fs::exists("/usr/bin/socat"))
    GTEST_SKIP() << "socat is not installed";
  const fs::path socat = install / "socat";
  install_client("/usr/bin/socat", socat);
  auto service_process = start({"--console"});
  auto all = env;
  Process client(socat, {"-", "UNIX-CONNECT:" + socket_path().string()}, all, root.path(),
                 "{\"op\":\"status\"}\n");
  auto outcome = client.wait();
  EXPECT_EQ(outcome.out, kNotEnrolled);
  service_process->signal(SIGINT);
  EXPECT_EQ(service_process->wait().exit_code, 0);
}

// Device reporting in the running service: once enrolled, it reports its
// health to the backend at once, signed with the machine key; without gpsd
// it warns once that location is not allowed.
TEST_F(ServiceProcessTest, AnEnrolledConsoleRunReportsItsHealthToTheBackend) {
  testing::ServiceBackend backend;
  backend.add_invite("Invite1", {{"tenant_name", "Fire North"}, {"device_name", "Engine 1"}});
  const int unused_port = 1;  // nothing listens on a reserved port
  auto service_process =
      start({"--console"}, {{"QUORBEL_TEST_ORIGIN", backend.origin()},
                            {"QUORBEL_GPSD", "127.0.0.1:" + std::to_string(unused_port)}});
  auto claimed = probe_lines(
      probe, {R"({"op":"claim_invite","code":"Invite1","origin":")" + backend.origin() + R"("})"});
  ASSERT_EQ(claimed.exit_code, 0) << claimed.err;
  ASSERT_NE(claimed.out.find("credential_id"), std::string::npos) << claimed.out;
  nlohmann::json health;
  // Until the double has answered the first report.
  for (int i = 0; i < 400 && (health.empty() || health[0].at("status") == 0); ++i) {
    std::this_thread::sleep_for(25ms);
    health = backend.requests("/api/device/health");
  }
  ASSERT_EQ(health.size(), 1u) << service_process->err_so_far();
  EXPECT_TRUE(health[0].at("verified").get<bool>()) << health[0].dump();
  const auto body = nlohmann::json::parse(health[0].at("body").get<std::string>());
  const auto& reading = body.at("readings").at(0);
  EXPECT_TRUE(reading.at("free_disk_bytes").is_number_unsigned());
  EXPECT_TRUE(reading.at("free_memory_bytes").is_number_unsigned());
  EXPECT_TRUE(reading.at("quorbel_memory_bytes").is_number_unsigned());
  // The queue file beside the vault file names the enrollment.
  const fs::path queue = vault_file().parent_path() / "gps-queue.jsonl";
  for (int i = 0; i < 200 && !fs::exists(queue); ++i)
    std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(fs::exists(queue));
  service_process->signal(SIGINT);
  auto ended = service_process->wait();
  EXPECT_EQ(ended.exit_code, 0);
  const std::string warning =
      "The service location is not available: gpsd does not answer at 127.0.0.1:1 (access "
      "status 0).\n";
  const auto at = ended.err.find(warning);
  EXPECT_NE(at, std::string::npos) << ended.err;
  EXPECT_EQ(ended.err.find(warning, at + 1), std::string::npos) << ended.err;
}

// Where gpsd does not run any account may listen on its port: a listener of
// another account than root or gpsd is refused, and the log says why, once.
TEST_F(ServiceProcessTest, AListenerOfAnotherAccountOnThePositionPortIsRefused) {
  quorbel::testing::ForeignListener impostor(
      R"({"class":"VERSION","release":"3.22","proto_major":3,"proto_minor":14})"
      "\n");
  if (impostor.port() == 0)
    GTEST_SKIP() << "a listener of the account nobody needs root";
  testing::ServiceBackend backend;
  backend.add_invite("Invite1", {{"tenant_name", "Fire North"}, {"device_name", "Engine 1"}});
  const std::string address = "127.0.0.1:" + std::to_string(impostor.port());
  auto service_process =
      start({"--console"}, {{"QUORBEL_TEST_ORIGIN", backend.origin()}, {"QUORBEL_GPSD", address}});
  auto claimed = probe_lines(
      probe, {R"({"op":"claim_invite","code":"Invite1","origin":")" + backend.origin() + R"("})"});
  ASSERT_EQ(claimed.exit_code, 0) << claimed.err;
  const std::string refusal = "The service location is not available: the listener at " + address +
                              " belongs to the account nobody (uid 65534), not to root or gpsd, "
                              "so its positions are not used (access status 2).\n";
  for (int i = 0; i < 400 && service_process->err_so_far().find(refusal) == std::string::npos; ++i)
    std::this_thread::sleep_for(25ms);
  // The reader's reconnection (every 5 s) refuses it again without a word.
  std::this_thread::sleep_for(6s);
  service_process->signal(SIGINT);
  auto ended = service_process->wait();
  EXPECT_EQ(ended.exit_code, 0);
  const auto at = ended.err.find(refusal);
  EXPECT_NE(at, std::string::npos) << ended.err;
  EXPECT_EQ(ended.err.find(refusal, at + 1), std::string::npos) << ended.err;
  EXPECT_EQ(ended.err.find("Windows does not allow"), std::string::npos) << ended.err;
  // Nothing it sent became a position.
  EXPECT_TRUE(backend.requests("/api/gps/samples").empty());
}

// On a machine whose TPM is a software TPM, enrollment makes the machine key
// in the TPM: the log says so, the backend is told "tpm", and the double
// verifies the machine's signed reports with the key's public half.
TEST_F(ServiceProcessTest, EnrollmentOnAMachineWithATpmHoldsTheMachineKeyThere) {
  quorbel::testing::SoftwareTpm tpm(root.path() / "swtpm");
  QUORBEL_START_SWTPM(tpm);
  testing::ServiceBackend backend;
  backend.add_invite("Invite1", {{"tenant_name", "Fire North"}, {"device_name", "Engine 1"}});
  auto service_process = start({"--console"}, {{"QUORBEL_TEST_ORIGIN", backend.origin()},
                                               {"QUORBEL_TEST_TPM_TCTI", tpm.tcti()},
                                               {"QUORBEL_GPSD", "127.0.0.1:1"}});
  auto claimed = probe_lines(
      probe, {R"({"op":"claim_invite","code":"Invite1","origin":")" + backend.origin() + R"("})"});
  ASSERT_EQ(claimed.exit_code, 0) << claimed.err;
  ASSERT_NE(claimed.out.find("credential_id"), std::string::npos) << claimed.out;
  const auto claims = backend.requests("/open/auth/invite/claim");
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_NE(claims[0].at("body").get<std::string>().find(R"("key_kind":"tpm")"), std::string::npos);
  nlohmann::json health;
  for (int i = 0; i < 400 && (health.empty() || health[0].at("status") == 0); ++i) {
    std::this_thread::sleep_for(25ms);
    health = backend.requests("/api/device/health");
  }
  ASSERT_EQ(health.size(), 1u) << service_process->err_so_far();
  EXPECT_TRUE(health[0].at("verified").get<bool>()) << health[0].dump();
  // The key folder holds the TPM's wrapped key and no software key.
  std::vector<std::string> files;
  for (const auto& entry :
       fs::directory_iterator(root.path() / "var" / "lib" / "quorbel-service" / "keys"))
    files.push_back(entry.path().filename().string());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("Quorbel.Machine.") && files[0].ends_with(".tpm")) << files[0];
  service_process->signal(SIGINT);
  auto ended = service_process->wait();
  EXPECT_NE(ended.err.find("with a key in the TPM, for"), std::string::npos) << ended.err;
  EXPECT_EQ(ended.err.find("Not using the TPM"), std::string::npos) << ended.err;
}

// The service run (as systemd starts it) enrolled at the backend double, with
// the double then silent: every nonce request waits without an answer.
class SilentBackendTest : public ServiceProcessTest {
 protected:
  // `delay`: how long the double keeps each nonce request (10 minutes: no
  // answer before the check's own limit).
  std::unique_ptr<Process> start_enrolled_then_silence(
      std::chrono::milliseconds delay = std::chrono::minutes(10)) {
    backend.add_invite("Invite1", {{"tenant_name", "Fire North"}, {"device_name", "Engine 1"}});
    open_to_ordinary_accounts();
    auto service_process = start({}, {{"INVOCATION_ID", "test"},
                                      {"QUORBEL_TEST_ORIGIN", backend.origin()},
                                      {"QUORBEL_GPSD", "127.0.0.1:1"}});
    wait_for_record(*service_process);
    auto claimed = probe_lines(probe, {R"({"op":"claim_invite","code":"Invite1","origin":")" +
                                       backend.origin() + R"("})"});
    EXPECT_NE(claimed.out.find("credential_id"), std::string::npos) << claimed.out;
    backend.fault({{"path", "/open/auth/nonce"}, {"delay_ms", delay.count()}, {"times", 100000}});
    return service_process;
  }

  // Eight connections of the account daemon, each asking check_removed, all
  // waiting for their answers; returns once the double has been asked for a
  // nonce more.
  std::unique_ptr<Process> start_removal_checks() {
    const std::size_t before = backend.requests("/open/auth/nonce").size();
    auto checks =
        std::make_unique<Process>(probe,
                                  std::vector<std::string>{"--many", "8", socket_path().string(),
                                                           R"({"op":"check_removed"})"},
                                  ordinary_env({}), root.path(), "", true, kDaemon);
    for (int i = 0; i < 1000 && backend.requests("/open/auth/nonce").size() <= before; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_GT(backend.requests("/open/auth/nonce").size(), before);
    return checks;
  }

  void status_beside_four_accounts_checks(std::chrono::milliseconds delay) {
    constexpr uid_t kFirstChecking = 61000;
    constexpr uid_t kNormal = 61900;
    constexpr int kAccounts = 4;
    constexpr int kCalls = 20;
    const std::string enrolled = "status enrolled\n";
    auto service_process = start_enrolled_then_silence(delay);
    const std::size_t nonces = backend.requests("/open/auth/nonce").size();
    std::vector<std::unique_ptr<Process>> checks(kAccounts);
    int batches = 0;
    // Each account's batch, started again once answered; every reply of an
    // answered batch is the status.
    const auto keep_checking = [&] {
      for (int a = 0; a < kAccounts; ++a) {
        if (checks[a] && !checks[a]->exited())
          continue;
        if (checks[a]) {
          const Outcome done = checks[a]->wait();
          EXPECT_EQ(std::ranges::count(done.out, '\n'), 8) << done.out << done.err;
          for (std::size_t at = 0; at < done.out.size(); at = done.out.find('\n', at) + 1)
            EXPECT_EQ(done.out.compare(at, 26, R"({"device_name":"Engine 1",)"), 0)
                << done.out.substr(at, 80);
        }
        ++batches;
        checks[a] = std::make_unique<Process>(
            probe,
            std::vector<std::string>{"--many", "8", socket_path().string(),
                                     R"({"op":"check_removed"})"},
            ordinary_env({}), root.path(), "", true, kFirstChecking + a);
      }
    };
    keep_checking();
    for (int i = 0; i < 1000 && backend.requests("/open/auth/nonce").size() <= nonces; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_GT(backend.requests("/open/auth/nonce").size(), nonces);
    std::this_thread::sleep_for(500ms);
    std::map<uid_t, std::vector<std::chrono::milliseconds>> took;
    for (int i = 0; i < kCalls; ++i) {
      for (const uid_t account : {kNormal, kFirstChecking}) {
        keep_checking();
        const auto goal = account == kNormal ? kCrowdGoal : kCrowdGoal + 1s;
        const TimedCall call = timed_status(goal + 5s, account, enrolled);
        EXPECT_TRUE(call.answered) << "account " << account << " call " << i << " after "
                                   << call.took.count() << " ms: " << call.out;
        EXPECT_LT(call.call, goal) << "account " << account << " call " << i;
        took[account].push_back(call.call);
      }
      // The calls span more than one answer of a slow backend.
      std::this_thread::sleep_for(250ms);
    }
    for (const auto& [account, calls] : took) {
      const std::string figures = latency_figures(calls);
      std::cout << "account " << account << "'s status calls beside " << kAccounts
                << " accounts' removal checks (" << batches << " batches of 8), nonce delay "
                << delay.count() << " ms: " << figures << "\n";
      RecordProperty(std::to_string(account) + "_status", figures);
    }
    checks.clear();
    stop_cleanly(*service_process);
  }

  // SIGTERM, then a clean end: exit code 0, no sanitizer report.
  void stop_cleanly(Process& service_process) const {
    service_process.signal(SIGTERM);
    auto ended = service_process.wait();
    EXPECT_EQ(ended.exit_code, 0);
    expect_no_sanitizer_report(ended.err);
  }

  testing::ServiceBackend backend;
};

// With the backend silent, another account's removal checks wait for it
// (one shared call); root's and a normal account's (nobody's) status calls
// are answered from the published status meanwhile, each within 1 s, the
// client's whole run (under the sanitizers only answered).
TEST_F(SilentBackendTest, RemovalChecksOfAnotherAccountLeaveEveryStatusCallAnswered) {
  constexpr int kCalls = 20;
  const std::string enrolled = "status enrolled\n";
  auto service_process = start_enrolled_then_silence();
  std::vector<std::chrono::milliseconds> alone;
  for (int i = 0; i < 5; ++i)
    alone.push_back(timed_status(10s, 0, enrolled).took);
  auto checks = start_removal_checks();
  std::map<bool, std::vector<std::chrono::milliseconds>> took;
  for (int i = 0; i < kCalls; ++i) {
    for (const bool ordinary : {false, true}) {
      // The checks are answered when the nonce's wait times out (20 s): a
      // new batch keeps them waiting.
      if (checks->exited())
        checks = start_removal_checks();
      const TimedCall call = timed_status(kCrowdGoal + 5s, ordinary ? kNobody : 0, enrolled);
      EXPECT_TRUE(call.answered) << (ordinary ? "nobody" : "root") << " call " << i << " after "
                                 << call.took.count() << " ms: " << call.out;
      EXPECT_LT(call.took, kCrowdGoal) << (ordinary ? "nobody" : "root") << " call " << i;
      took[ordinary].push_back(call.took);
    }
  }
  EXPECT_FALSE(checks->exited()) << "the removal checks were answered before the last call";
  for (const bool ordinary : {false, true}) {
    const std::string who = ordinary ? "nobody" : "root";
    const std::string figures = latency_figures(took[ordinary]);
    std::cout << who
              << "'s status calls beside 8 removal checks of daemon, backend silent: " << figures
              << " (alone: " << latency_figures(alone) << ")\n";
    RecordProperty(who + "_status", figures);
  }
  checks.reset();
  stop_cleanly(*service_process);
}

// Four other accounts each ask for 8 removal checks at once, again as soon
// as they are answered, the double keeping each nonce request for `delay`:
// each account waits for at most 2 (the others are answered at once from
// the published status), so they hold few of the connections. A fifth
// account's status calls are answered within 1 s, every one, and so are
// those of one of the four beside its own checks (within 1 s more: its
// answered connections are its own to give up once idle for 1 s).
TEST_F(SilentBackendTest, RemovalChecksOfFourAccountsLeaveEveryStatusCallOfAFifthAnswered) {
  status_beside_four_accounts_checks(std::chrono::minutes(10));
}

TEST_F(SilentBackendTest, RemovalChecksOfFourAccountsOnASlowBackendLeaveAFifthsStatusCalls) {
  status_beside_four_accounts_checks(5s);
}

// One account's refused resets and forgets, 10,000 each pipelined on two
// connections, and a client run from folders whose names hold " rejected: ":
// every request is answered, and the log holds a line for each reason at
// once and its count at the stop, each naming the account.
TEST_F(ServiceProcessTest, ThousandsOfRefusalsOfOneAccountWriteAFewLines) {
  constexpr int kEach = 10000;
  constexpr int kFolders = 5;
  open_to_ordinary_accounts();
  auto service_process = start({}, {{"INVOCATION_ID", "test"}});
  wait_for_record(*service_process);
  std::vector<std::unique_ptr<Process>> pipelines;
  for (const char* op : {"reset", "forget_device"})
    pipelines.push_back(std::make_unique<Process>(
        probe,
        std::vector<std::string>{"--pipeline", std::to_string(kEach), socket_path().string(),
                                 std::string(R"({"op":")") + op + R"("})"},
        ordinary_env({}), root.path(), "", true));
  std::vector<fs::path> strays;
  for (int i = 0; i < kFolders; ++i) {
    const fs::path folder = root.path() / ("x rejected: " + std::to_string(i));
    fs::create_directories(folder);
    strays.push_back(folder / "quorbel_pipe_probe");
    install_client(QUORBEL_PIPE_PROBE, strays.back(), false);
  }
  for (const auto& stray : strays)
    EXPECT_EQ(run_as_nobody(stray, {socket_path().string(), R"({"op":"ping"})"}).out,
              "{\"error\":\"internal\"}\n");
  for (auto& pipeline : pipelines) {
    // Its exit code is left alone: under the sanitizers the leak check of a
    // set-group-id process fails as it ends.
    const Outcome done = pipeline->wait();
    EXPECT_EQ(done.out, std::to_string(kEach) + R"( {"error":"forbidden"})" + "\n") << done.err;
  }
  service_process->signal(SIGTERM);
  const Outcome ended = service_process->wait();
  EXPECT_EQ(ended.exit_code, 0);
  expect_no_sanitizer_report(ended.err);
  // Each reason's lines: the first as it came, then counts that add up to
  // the rest; a few lines a minute at most.
  const std::string nobody = "nobody (process ";
  struct Reason {
    std::string starts;
    std::string ends;
    int refused;
  };
  const Reason reasons[] = {
      {"Refused a reset by " + nobody, ").", kEach},
      {"Refused to forget the device for " + nobody, ").", kEach},
      {"Refused a client: " + root.path().string() + "/x rejected: ",
       "/quorbel_pipe_probe rejected: connected without the client group (account " +
           std::to_string(kNobody) + ")",
       kFolders},
  };
  std::map<std::size_t, int> counted;
  std::size_t lines = 0;
  std::istringstream log(ended.err);
  for (std::string line; std::getline(log, line);) {
    ++lines;
    int count = 1;
    if (const auto at = line.find(" (refused "); at != std::string::npos) {
      count = std::atoi(line.c_str() + at + 10);
      const auto end = line.find(" in the last minute)", at);
      ASSERT_NE(end, std::string::npos) << line;
      line.erase(at, end + 20 - at);
    }
    const auto reason = std::ranges::find_if(reasons, [&](const Reason& r) {
      return line.starts_with(r.starts) && line.ends_with(r.ends);
    });
    ASSERT_NE(reason, std::end(reasons)) << line;
    counted[static_cast<std::size_t>(reason - std::begin(reasons))] += count;
  }
  for (std::size_t r = 0; r < std::size(reasons); ++r)
    EXPECT_EQ(counted[r], reasons[r].refused) << reasons[r].starts;
  std::cout << "service log after " << 2 * kEach + kFolders << " refusals: " << lines << " lines\n";
  EXPECT_LE(lines, 2 * std::size(reasons) + 6) << ended.err.substr(0, 4000);
}

// A stop while removal checks (and the reporting loop) wait for the silent
// backend cuts their calls: the service ends within 10 s, far inside the
// unit's 120 s (under the sanitizers within the 30 s the test waits), and
// the vault file is the one enrollment wrote.
TEST_F(SilentBackendTest, ASigtermEndsTheServiceWithinTenSecondsAndLeavesTheVaultFile) {
  auto service_process = start_enrolled_then_silence();
  const std::string vault_before = read_text(vault_file());
  ASSERT_NE(vault_before.find("credential_id"), std::string::npos) << vault_before;
  auto checks = start_removal_checks();
  // Root's own check joins the one under way.
  Process own(probe, {socket_path().string(), R"({"op":"check_removed"})"}, env, root.path());
  std::this_thread::sleep_for(500ms);
  const auto stopped = std::chrono::steady_clock::now();
  service_process->signal(SIGTERM);
  while (!service_process->exited() && std::chrono::steady_clock::now() - stopped < 30s)
    std::this_thread::sleep_for(5ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - stopped);
  ASSERT_TRUE(service_process->exited()) << "still running 30 s after SIGTERM";
  std::cout << "SIGTERM to exit with removal checks waiting on a silent backend: " << took.count()
            << " ms\n";
  RecordProperty("stop_ms", std::to_string(took.count()));
  if (kTimed) {
    EXPECT_LT(took, 10s);
  }
  auto ended = service_process->wait();
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(read_text(vault_file()), vault_before);
  expect_no_sanitizer_report(ended.err);
}

}  // namespace
}  // namespace quorbel::service
