// sign_request against a bare OpenSSL P-256 signature of 32 bytes, timed in
// the same run; prints their ratio (goal: 1.1x or less).
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "quorbel/auth/jwk.hpp"
#include "quorbel/auth/signing.hpp"
#include "quorbel/base/codec.hpp"
#include "quorbel/base/crypto.hpp"
#include "quorbel/net/url.hpp"
#include "quorbel/testing/figure.hpp"

namespace {

using namespace quorbel::auth;
namespace net = quorbel::net;

// Times two loops, a plain EVP_PKEY_sign and a full sign_request, and reduces them to one ratio.
// These two names tie the parts together: the benchmarks are registered under them, RatioReporter
// stores each time under the name it is given, and main looks both up again. Setup stays outside
// the timed loops, so keys, thumbprint and body digest are not part of either figure.
constexpr const char* kBare = "bare_openssl_p256_sign";
constexpr const char* kSignRequest = "sign_request";

// The baseline: one key and one initialised context, EVP_PKEY_sign per call.
void bare_openssl_p256_sign(benchmark::State& state) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("prime256v1"), EVP_PKEY_free);
  // Stays null when key generation failed, so the single check on ctx below covers both steps.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr, EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) {
    state.SkipWithError("OpenSSL cannot sign");
    return;
  }
  const quorbel::base::Sha256Digest digest =
      quorbel::base::sha256(quorbel::base::as_bytes("a request"));
  // A DER signature for P-256 takes at most 72 bytes: two integers of up to 2 + 33 bytes each,
  // plus a 2-byte header.
  unsigned char der[80];
  for (auto _ : state) {
    // EVP_PKEY_sign reads length as the buffer's capacity and overwrites it with the signature's
    // size. Without the reset, a 70-byte signature would leave too little room for a following one
    // of 71.
    std::size_t length = sizeof der;
    if (EVP_PKEY_sign(ctx.get(), der, &length, digest.data(), digest.size()) != 1) {
      state.SkipWithError("EVP_PKEY_sign failed");
      return;
    }
    benchmark::DoNotOptimize(der);
  }
}

// One realistic request: a body digest and a delegation's authorization.
void sign_request_with_body(benchmark::State& state) {
  auto session_key = quorbel::base::P256PrivateKey::generate();
  auto url = net::Url::parse("https://api.example.com/api/missions/8f2c1a/patch?since=1700000000");
  if (!session_key || !url) {
    state.SkipWithError("setup failed");
    return;
  }
  const std::string keyid = jwk_thumbprint(public_jwk_from_point(session_key->public_point()));
  // A delegation token of the usual size: 62 + 1 + ~300 + 1 + 86 characters.
  const std::string authorization =
      "Bearer " + std::string(62, 'h') + "." + std::string(300, 'c') + "." + std::string(86, 's');
  const SignatureParams params{keyid, 1'700'000'000, authorization};
  // Hashed once up front because sign_request takes the digest, not the body.
  const quorbel::base::Sha256Digest body_digest =
      quorbel::base::sha256(quorbel::base::as_bytes(R"({"op":"replace","path":"/name"})"));
  for (auto _ : state) {
    auto headers = sign_request(*session_key, "POST", *url, body_digest, params);
    if (!headers) {
      state.SkipWithError(auth_error_text(headers.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(headers);
  }
}

BENCHMARK(bare_openssl_p256_sign)->Name(kBare);
BENCHMARK(sign_request_with_body)->Name(kSignRequest);

// Prints as the console does and remembers each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      // Skips aggregate rows such as mean and median, and failed runs. With repetitions, the last
      // one's time replaces the earlier ones.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
        ns_per_iteration_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  const std::map<std::string, double>& times() const { return ns_per_iteration_; }

 private:
  std::map<std::string, double> ns_per_iteration_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so whatever is left is a mistake.
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& times = reporter.times();
  const auto bare = times.find(kBare);
  const auto signed_request = times.find(kSignRequest);
  // A benchmark that was filtered out or skipped with an error has no entry, and no ratio can be
  // formed.
  if (bare == times.end() || signed_request == times.end()) {
    std::fprintf(stderr, "ratio: both %s and %s must run\n", kBare, kSignRequest);
    return 1;
  }
  // Both times share one unit, which cancels out: 22000 ns over 20000 ns gives 1.10.
  const double ratio = signed_request->second / bare->second;
  std::printf("ratio sign_request / bare OpenSSL P-256 sign: %.2fx\n", ratio);
  quorbel::testing::print_figure("signing", ratio, 1.1);
  return 0;
}
