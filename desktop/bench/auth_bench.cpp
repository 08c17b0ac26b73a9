// native_auth_sign as the page sees it (the bridge round trip with a cached
// delegation) beside sign_request called directly in the same run, and 8
// signed page requests at once against the backend double. Prints figures;
// not a test. Runs itself on a display of its own when there is none.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "quorbel/auth/signing.hpp"
#include "quorbel/testing/backend_double.hpp"
#include "quorbel/testing/process.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorbel::testing::read_text;

// Goes to the page's script as "rounds" and also drives direct_signs, so both sides are asked for
// the same number of samples.
constexpr int kRounds = 300;

// Takes its own copy, so sorting leaves the caller's samples in order. The index is cut down, not
// interpolated: with 300 samples 0.5 gives 149.5, so element 149, and 0.9 gives 269.1, so element
// 269. The list must hold at least one sample.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Expects a JSON array of numbers; an element of another type makes get throw.
std::vector<double> as_ms(const json& values) {
  std::vector<double> out;
  for (const auto& v : values)
    out.push_back(v.get<double>());
  return out;
}

// sign_request on a fresh session key, as the Signer calls it.
std::vector<double> direct_signs() {
  // Key, address and parameters are made once, before the loop, so that the samples time signing
  // alone.
  auto key = quorbel::base::P256PrivateKey::generate();
  auto url = quorbel::net::Url::parse("http://127.0.0.1:1/api/tenant");
  quorbel::auth::SignatureParams params{"keyid", 1797000000, "Bearer token"};
  std::vector<double> out;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto signed_headers = quorbel::auth::sign_request(*key, "GET", *url, std::nullopt, params);
    // The time is taken before the result is checked, so the check is not part of the sample.
    out.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    // A failed signature ends the run, because its time would say nothing about the cost of
    // signing.
    if (!signed_headers)
      std::abort();
  }
  return out;
}

}  // namespace

int main(int, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::vector<char*> args{const_cast<char*>(QUORBEL_RUN_UNDER_DISPLAY), argv[0], nullptr};
    ::execv(args[0], args.data());
    // Reached only when execv fails, since on success the new program replaces this one.
    return 127;
  }
  quorbel::testing::BackendDouble backend(QUORBEL_NODE_PATH, QUORBEL_BACKEND_MAIN);
  // The invite must exist before the program starts; its code is the one handed to the page's
  // script below.
  backend.post("invites", {{"code", "Bench1"}, {"tenant_id", "tenant-demo"}});

  // The process id in the name keeps runs at the same time out of each other's files.
  const fs::path folder =
      fs::temp_directory_path() / ("quorbel-auth-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder / "home");
  const fs::path script = folder / "driver.js";
  // The constants are written ahead of the driver's text so that it can use them, and dump() gives
  // a valid JavaScript literal. The stream closes with the statement, before the program is
  // started.
  std::ofstream(script)
      << "const SCENARIO = \"bench\";\nconst ARGS = "
      << json{{"origin", backend.origin()}, {"code", "Bench1"}, {"rounds", kRounds}}.dump() << ";\n"
      << read_text(QUORBEL_GUI_DRIVER);
  const fs::path report = folder / "report.txt";
  std::vector<std::string> env = {
      "HOME=" + (folder / "home").string(),
      "XDG_DATA_HOME=" + (folder / "home/data").string(),
      "XDG_CACHE_HOME=" + (folder / "home/cache").string(),
      "XDG_CONFIG_HOME=" + (folder / "home/config").string(),
      "WEBKIT_DISABLE_DMABUF_RENDERER=1",
      "QUORBEL_TEST_SCRIPT=" + script.string(),
      "QUORBEL_TEST_REPORT=" + report.string(),
      "QUORBEL_TEST_APP_ID=no.quorbel.desktop.authbench" + std::to_string(::getpid())};
  // The inherited variables go after the ones above. A name such as HOME can then occur twice, and
  // glibc's getenv returns the first match, so the bench's own folders win.
  for (char** e = environ; *e; ++e)
    env.emplace_back(*e);
  const pid_t pid = quorbel::testing::spawn_process({QUORBEL_PROGRAM}, std::move(env),
                                                    {.out = "/dev/null", .err = "/dev/null"});
  if (pid < 0)
    return 1;
  json figures;
  // Waits for up to 1200 pauses of 100 ms, about two minutes, and stops as soon as a figures line
  // has been read.
  for (int i = 0; i < 1200 && figures.is_null(); ++i) {
    // The whole report is read anew each time; lines of other kinds are passed over.
    std::istringstream lines(read_text(report));
    for (std::string line; std::getline(lines, line);)
      if (line.find("\"kind\":\"bench\"") != std::string::npos)
        figures = json::parse(line);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  fs::remove_all(folder);
  // Checked after the kill and the removal of the folder, so a run without figures cleans up as
  // well.
  if (figures.is_null()) {
    std::fprintf(stderr, "the page reported no figures\n");
    return 1;
  }
  const auto bridge = as_ms(figures["rounds"]);
  // Runs after the program has been killed, so the two do not compete for the processor.
  const auto direct = direct_signs();
  double direct_mean = 0;
  for (double d : direct)
    direct_mean += d / static_cast<double>(direct.size());
  // The mean is the page's own figure, not worked out here from the rounds.
  const double bridge_mean = figures["mean"].get<double>();
  // The page's clock counts whole milliseconds: its medians are coarse.
  std::printf(
      "native_auth_sign through the bridge: mean %.3f ms, median %.3f ms, p90 %.3f ms (%d "
      "rounds)\n",
      bridge_mean, percentile(bridge, 0.5), percentile(bridge, 0.9), kRounds);
  std::printf(
      "sign_request called directly:        mean %.3f ms, median %.3f ms, p90 %.3f ms (%d "
      "rounds)\n",
      direct_mean, percentile(direct, 0.5), percentile(direct, 0.9), kRounds);
  std::printf("bridge adds:                         %.3f ms per request (mean; goal under 1 ms)\n",
              bridge_mean - direct_mean);
  std::printf("a command answered at once:          mean %.3f ms (the web view's own round trip)\n",
              figures["floor"].get<double>());
  // Each sample covers a whole batch of eight, so the median is not a time per signature.
  const auto signs8 = as_ms(figures["signs8"]);
  std::printf("8 native_auth_sign at once:          median %.3f ms for all 8\n",
              percentile(signs8, 0.5));
  const auto concurrent = as_ms(figures["concurrent"]);
  std::printf("8 signed page requests at once:      median %.1f ms for all 8 (sign and send)\n",
              percentile(concurrent, 0.5));
  return 0;
}
