// A signature by a TPM-held device key (a software TPM, swtpm, started for
// the run) beside one by a software key, in the same run; prints their ratio.
// No goal: the TPM's figure is the TPM's own work (each signature connects,
// derives the storage key, loads the key and signs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "quorbel/base/codec.hpp"
#include "quorbel/device_key/device_key.hpp"
#include "quorbel/testing/swtpm.hpp"
#include "quorbel/testing/temp_folder.hpp"

namespace {

using namespace quorbel;
namespace p = platform;

constexpr char kName[] = "Quorbel.Personal.1765800000123456700";
constexpr const char* kSoftware = "software_key_sign";
constexpr const char* kTpm = "tpm_key_sign_swtpm";

void sign_with(benchmark::State& state, const device_key::DeviceKeyStore& store,
               device_key::KeyKind expected) {
  auto key = store.create_device_key(kName);
  if (!key || key->kind() != expected) {
    state.SkipWithError(key ? "the key landed in the other store" : key.error().text().c_str());
    return;
  }
  const std::string message = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJkZXZpY2UifQ";
  for (auto _ : state) {
    auto signature = device_key::sign_with_device_key(*key, base::as_bytes(message));
    if (!signature) {
      state.SkipWithError(signature.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(signature);
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (times_.contains(kSoftware) && times_.contains(kTpm)) {
      std::printf("TPM sign / software sign: %.0fx (%.2f ms against %.3f ms)\n",
                  times_[kTpm] / times_[kSoftware], times_[kTpm] / 1e6, times_[kSoftware] / 1e6);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  const quorbel::testing::TempFolder root;
  quorbel::testing::SoftwareTpm tpm(root.path() / "tpm");
  if (!quorbel::testing::SoftwareTpm::installed() || !tpm.start()) {
    std::fprintf(stderr, "%s\n", quorbel::testing::SoftwareTpm::kMissing);
    return 1;
  }
  // A TCTI that nothing answers is no TPM: its keys are made in software.
  const device_key::DeviceKeyStore software(
      p::make_tpm_presence(tpm.tcti() + ".absent"),
      p::make_tpm_key_storage(root.path() / "software-keys", tpm.tcti()),
      p::make_software_key_storage(root.path() / "software-keys"));
  const device_key::DeviceKeyStore held(p::make_tpm_presence(tpm.tcti()),
                                        p::make_tpm_key_storage(root.path() / "keys", tpm.tcti()),
                                        p::make_software_key_storage(root.path() / "keys"));
  benchmark::RegisterBenchmark(kSoftware, [&](benchmark::State& state) {
    sign_with(state, software, device_key::KeyKind::Software);
  });
  benchmark::RegisterBenchmark(
      kTpm, [&](benchmark::State& state) { sign_with(state, held, device_key::KeyKind::Tpm); });
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
