// Figures of the service host: requests per second of "status" (through the
// blocking pool and the vault) with 1, 8 and 32 clients, each request on its
// own connection as the clients make them, against "ping" (answered on the
// loop thread) as the baseline; and the resident memory and CPU time of the
// idle quorbel-service program.
//   quorbel_service_host_bench [PATH-OF-quorbel-service]
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "pipe_server.hpp"
#include "quorbel/platform/testing/fake_key_storage.hpp"
#include "quorbel/testing/process.hpp"
#include "quorbel/testing/temp_folder.hpp"
#include "vault_ops.hpp"

namespace {

using namespace quorbel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One request on a connection of its own. It succeeds when the whole request was sent and at least
// one byte came back; the rest of the reply is not awaited.
bool exchange(const fs::path& path, const std::string& request) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  // The && chain skips the send when connecting failed, and a partial send counts as a failure.
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size());
  char buffer[512];
  ok = ok && ::recv(fd, buffer, sizeof buffer, 0) > 0;
  ::close(fd);
  return ok;
}

// Each client thread sends its next request as soon as the last is answered, so the number of
// clients is also the highest number of requests under way at once.
double requests_per_second(const fs::path& path, const std::string& request, int clients) {
  constexpr auto kWindow = 1500ms;
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      while (!stop)
        if (exchange(path, request))
          ++done;
    });
  std::this_thread::sleep_for(kWindow);
  stop = true;
  for (auto& t : threads)
    t.join();
  // Measured after the joins, because requests begun before the stop still finish and are counted:
  // 3200 requests over 1.6 s make 2000 per second, where dividing by the window of 1.5 s would
  // overstate the rate.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(done) / seconds;
}

// Runs the server in this process with fake key storage and a vault in a temporary folder, so
// neither a TPM nor an installed service is needed.
void pipe_figures() {
  quorbel::testing::TempFolder folder;
  auto presence = std::make_shared<platform::testing::FakeTpmPresence>();
  auto keys = std::make_shared<const device_key::DeviceKeyStore>(
      presence, std::make_shared<platform::testing::FakeKeyStorageProvider>(),
      std::make_shared<platform::testing::FakeKeyStorageProvider>());
  service::VaultOptions vault_options;
  vault_options.keys = keys;
  vault_options.report = [](service::EventKind, std::string_view) {};
  auto vault = service::load_vault_at(folder.path() / "state.json", vault_options);
  if (!vault) {
    std::printf("cannot load the vault: %s\n", vault.error().text().c_str());
    return;
  }
  asio::io_context io(1);
  // More threads than the 32 clients of the largest round, so status requests need not queue for a
  // thread of the pool.
  asio::thread_pool pool(40);
  service::PipeServerOptions options;
  options.socket_path = folder.path() / "pipe";
  options.lock_path = folder.path() / "pipe.lock";
  options.started = Clock::now();
  options.report = [](service::EventKind, std::string_view) {};
  // Every connection gets the same made-up identity, so the figures leave out the cost of
  // identifying a client and verifying its signature.
  options.identify = [](int)
      -> std::expected<std::shared_ptr<const platform::ClientIdentity>, service::ClientRefusal> {
    return std::make_shared<const platform::ClientIdentity>(
        platform::ClientIdentity{"/opt/quorbel/Quorbel", "bench", 1, 1000});
  };
  // The lambda captures its own copy of the vault handle, so it does not depend on the local
  // variable.
  options.vault_op = [vault = *vault](const platform::ClientIdentity& client,
                                      const ipc::Request& request) {
    return service::run_vault_op(*vault, client, request, platform::own_executable_path);
  };
  auto server = service::PipeServer::bind(io, pool, options);
  if (!server) {
    std::printf("cannot bind: %s\n", server.error().text().c_str());
    return;
  }
  // Spawned before the runner starts, as io.run returns at once when it finds no work.
  asio::co_spawn(io, server->serve(), asio::detached);
  std::thread runner([&] { io.run(); });
  std::printf("%-8s %14s %14s %8s\n", "clients", "ping req/s", "status req/s", "ratio");
  for (int clients : {1, 8, 32}) {
    const double ping = requests_per_second(options.socket_path, "{\"op\":\"ping\"}\n", clients);
    const double status =
        requests_per_second(options.socket_path, "{\"op\":\"status\"}\n", clients);
    // Both rates come from the same number of clients; 12000 status requests against 20000 pings
    // give a ratio of 0.60.
    std::printf("%-8d %14.0f %14.0f %8.2f\n", clients, ping, status, status / ping);
  }
  // serve may still be waiting for clients, so the loop has to be stopped before the join can
  // return. The runner is joined before io goes out of scope, since it uses it by reference.
  io.stop();
  runner.join();
  pool.join();
}

struct Usage {
  long rss_kib = 0;
  double cpu_seconds = 0;
};

// Reads resident memory from /proc/PID/status and CPU time from /proc/PID/stat; the latter counts
// from the start of the process, so callers take the difference of two readings.
Usage usage_of(pid_t pid) {
  Usage usage;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:"))
      usage.rss_kib = std::stol(line.substr(6));
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The program name, field 2, stands in parentheses and may itself hold blanks or parentheses.
  // Counting therefore starts after the last ')': skipping it and the blank behind it lands on
  // field 3, where the loop begins.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    // Fields 14 and 15 are user and system time in clock ticks; at 100 ticks per second, 12 and 3
    // ticks make 0.15 s.
    if (i == 14)
      utime = std::stoul(field);
    if (i == 15) {
      stime = std::stoul(field);
      break;
    }
  }
  usage.cpu_seconds =
      static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return usage;
}

// The child gets this process's environment with the extra entries behind it; its error output is
// discarded.
pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  return quorbel::testing::spawn_process(command, std::move(env_text), {.err = "/dev/null"});
}

void idle_figures(const std::string& program) {
  quorbel::testing::TempFolder root;
  constexpr auto kWindow = 5s;
  const pid_t service =
      spawn({program, "--console"}, {"QUORBEL_TEST_ROOT=" + root.path().string()});
  // Sleeps for 30 s, well beyond the 6 s of waiting below, so it is still there when its memory is
  // read.
  const pid_t baseline = spawn({"/bin/sleep", "30"}, {});
  std::this_thread::sleep_for(1s);  // started
  // Read after the first second, so the CPU time spent on starting up stays out of the difference.
  const Usage service_before = usage_of(service);
  std::this_thread::sleep_for(kWindow);
  const Usage service_after = usage_of(service);
  const Usage sleeping = usage_of(baseline);
  // Scaled to a minute when printed: 0.02 s over the window of 5 s becomes 0.24 s over 60 s.
  const double cpu = service_after.cpu_seconds - service_before.cpu_seconds;
  std::printf(
      "\nidle quorbel-service over %llds: resident %ld KiB (a sleeping process: %ld KiB, "
      "ratio %.1f); CPU %.3f s, so %.3f s over 60 s\n",
      static_cast<long long>(kWindow.count()), service_after.rss_kib, sleeping.rss_kib,
      static_cast<double>(service_after.rss_kib) / static_cast<double>(sleeping.rss_kib), cpu,
      cpu * 60.0 / static_cast<double>(kWindow.count()));
  // Waiting for each process after the signal reaps it and makes sure the service is gone before
  // its root folder is removed.
  for (pid_t pid : {service, baseline}) {
    if (pid < 0)  // never signal pid -1: that is every process
      continue;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  pipe_figures();
  // The idle figures need the path of the service program, so without an argument only the pipe
  // figures are printed.
  if (argc > 1)
    idle_figures(argv[1]);
  return 0;
}
