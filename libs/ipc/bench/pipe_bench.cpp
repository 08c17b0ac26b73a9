// A status call over the pipe (connect, server check, request, reply) against
// a bare Unix-socket request and reply to the same in-process server. Run it
// from the "bench" preset: optimised, with only the folder table's test root.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>

#include "quorbel/ipc/pipe_client.hpp"
#include "quorbel/ipc/testing/scripted_server.hpp"
#include "quorbel/testing/figure.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace {

using namespace quorbel;

struct Fixture {
  quorbel::testing::TempFolder root;
  ipc::ServicePipe pipe = ipc::service_pipe(platform::Folders::under_root(root.path()));
  ipc::testing::ScriptedServer server{pipe.path, 64};
  std::atomic<bool> stop{false};
  const std::string reply = ipc::reply_line(ipc::reply_value(
      ipc::Status{ipc::Enrollment{"8c0e3b5a-credential", "https://backend.example"}, "tenant-1",
                  "Brannvesen", "Vakt 1", false}));

  Fixture() {
    platform::ServiceRecord record;
    record.state = platform::ServiceState::Running;
    record.process_id = static_cast<std::uint32_t>(::getpid());
    if (!pipe.registry.write(platform::kServiceName, record))
      std::abort();
    server.run([this](int listener) {
      while (!stop.load()) {
        platform::UniqueFd client = ipc::testing::accept_client(listener);
        if (!client)
          continue;
        ipc::testing::read_line(client.get());
        (void)platform::send_all(client.get(), reply);
      }
    });
  }

  // Shutting the listening socket down wakes the server's wait for a client
  // whether or not it is waiting yet (a wake-up exchange waits for a reply
  // that a server already past its stop check never sends).
  ~Fixture() {
    stop = true;
    ::shutdown(server.listen_fd(), SHUT_RDWR);
  }

  // The baseline: one connection, the request line, the reply line.
  std::string bare_exchange() const {
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = ipc::testing::socket_address(pipe.path);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return {};
    (void)platform::send_all(socket.get(), "{\"op\":\"status\"}\n");
    std::string line;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      line.append(buffer, static_cast<std::size_t>(n));
      if (line.back() == '\n')
        break;
    }
    return line;
  }
};

Fixture* fixture = nullptr;

void BM_PipeStatusCall(benchmark::State& state) {
  for (auto _ : state) {
    auto status = ipc::status(fixture->pipe);
    if (!status) {
      state.SkipWithError(ipc::pipe_error_text(status.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PipeStatusCall)->Unit(benchmark::kMicrosecond);

void BM_BareSocketExchange(benchmark::State& state) {
  for (auto _ : state) {
    auto line = fixture->bare_exchange();
    if (line.empty()) {
      state.SkipWithError("the bare exchange failed");
      break;
    }
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_BareSocketExchange)->Unit(benchmark::kMicrosecond);

// Prints as usual and keeps each benchmark's time for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  Fixture shared;
  fixture = &shared;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto pipe = reporter.times.find("BM_PipeStatusCall");
  const auto bare = reporter.times.find("BM_BareSocketExchange");
  if (pipe != reporter.times.end() && bare != reporter.times.end() && bare->second > 0) {
    std::printf("pipe status call / bare socket exchange: %.2fx\n", pipe->second / bare->second);
    testing::print_figure("pipe-status-call", pipe->second / bare->second, 2.0);
  }
  benchmark::Shutdown();
  return 0;
}
