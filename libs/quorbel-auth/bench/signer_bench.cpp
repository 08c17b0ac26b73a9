// Signing with a cached delegation through the Signer against bare P-256
// signatures, both from 8 threads at once; prints the ratio (goal: 1.2x or less).
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "quorbel/auth/signer.hpp"
#include "quorbel/base/codec.hpp"
#include "quorbel/testing/figure.hpp"

namespace quorbel::auth {
namespace {

// Compares the two kinds of signing under contention, with all threads using one Shared object.
// Its constructor obtains a delegation before anything is timed, the bare benchmark stores its
// time per signature there, and the Signer benchmark divides its own time by that. The bare
// benchmark therefore has to run first. The result is printed when Shared is destroyed at program
// exit.
constexpr int kThreads = 8;
constexpr int kSignsPerThread = 64;

// Answers without waiting, so no network time enters the renewal.
class InstantNonces final : public NonceSource {
 public:
  asio::awaitable<std::expected<std::string, std::string>> fetch_nonce() override {
    co_return "bench-nonce";
  }
};

class InstantKey final : public DelegationKey {
 public:
  asio::awaitable<std::expected<std::string, std::string>> sign_delegation(
      DelegationClaims) override {
    co_return "header.claims.signature";
  }
};

struct Shared {
  Shared() {
    auto origin = net::Url::parse("https://api.example.test");
    url = *net::Url::parse("https://api.example.test/api/gps/samples");
    signer = *new_signer("bench-credential", *origin, std::make_shared<InstantKey>(),
                         std::make_shared<InstantNonces>());
    asio::io_context io;
    // Runs authorize to its end here, so that the timed sign calls find a delegation already
    // cached.
    asio::co_spawn(io, signer->authorize(), [](std::exception_ptr, auto) {});
    io.run();
  }
  // The figure of the last (longest) run, printed once at the end.
  ~Shared() {
    if (ratio > 0) {
      std::printf("Signer::sign with a cached delegation vs bare P-256 sign, 8 threads: %.2fx\n",
                  ratio);
      testing::print_figure("signer-8-threads", ratio, 1.2);
    }
  }

  std::shared_ptr<Signer> signer;
  std::optional<net::Url> url;
  base::P256PrivateKey bare_key = *base::P256PrivateKey::generate();
  base::Sha256Digest digest =
      base::sha256(base::as_bytes(R"({"latitude":59.91,"longitude":10.75})"));
  double bare_ns_per_sign = 0;
  // Zero means not measured, and the destructor then prints nothing.
  double ratio = 0;
};

Shared& shared() {
  // Built on first use, which both benchmarks do ahead of their timed loops.
  static Shared state;
  return state;
}

// Runs `per_thread` on 8 threads at once; gives the wall time in ns per sign.
template <typename PerThread>
double run_threads(PerThread per_thread) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back(per_thread);
  for (auto& thread : threads)
    thread.join();
  const std::chrono::duration<double, std::nano> elapsed =
      std::chrono::steady_clock::now() - started;
  // Wall time over all 512 signatures, thread start and join included. 5,120,000 ns gives 10,000
  // ns per signature, although each thread made only 64 of them.
  return elapsed.count() / (kThreads * kSignsPerThread);
}

void bare_p256_sign_8_threads(benchmark::State& state) {
  Shared& s = shared();
  // The same amount of input as a signature base of a request with a body.
  const std::string message(330, 'b');
  double total = 0;
  for (auto _ : state) {
    total += run_threads([&] {
      for (int i = 0; i < kSignsPerThread; ++i)
        benchmark::DoNotOptimize(s.bare_key.sign(base::as_bytes(message)));
    });
  }
  // The library may call this function several times with growing iteration counts; each call
  // overwrites the value, so the last one stands.
  s.bare_ns_per_sign = total / static_cast<double>(state.iterations());
  state.counters["ns_per_sign"] = s.bare_ns_per_sign;
}

void signer_sign_8_threads(benchmark::State& state) {
  Shared& s = shared();
  double total = 0;
  for (auto _ : state) {
    total += run_threads([&] {
      // Each thread drives its own io_context, so the threads meet only in the shared Signer.
      asio::io_context io(1);
      for (int i = 0; i < kSignsPerThread; ++i) {
        asio::co_spawn(io, s.signer->sign("POST", *s.url, s.digest),
                       [](std::exception_ptr, auto signed_request) {
                         benchmark::DoNotOptimize(signed_request);
                       });
        io.run();
        // run() leaves the context stopped once it is out of work. Without restart, the next run()
        // would return at once and sign nothing.
        io.restart();
      }
    });
  }
  const double ns_per_sign = total / static_cast<double>(state.iterations());
  state.counters["ns_per_sign"] = ns_per_sign;
  // Still zero when the bare benchmark was filtered out, so no ratio is formed.
  if (s.bare_ns_per_sign > 0) {
    s.ratio = ns_per_sign / s.bare_ns_per_sign;
    state.counters["ratio_vs_bare"] = s.ratio;
  }
}

// The work happens on spawned threads, which the calling thread's CPU time would miss, hence real
// time. Registration order puts this one ahead of the Signer benchmark that needs its result.
BENCHMARK(bare_p256_sign_8_threads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(signer_sign_8_threads)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorbel::auth
