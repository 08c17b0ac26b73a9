// quorbel-service: the background service and its command-line switches.
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quorbel/device_key/device_key.hpp"
#include "quorbel/platform/test_setting.hpp"
#include "quorbel/service/gpsd_location.hpp"
#include "service_host.hpp"

namespace {

using namespace quorbel;

#ifdef QUORBEL_TEST_SEAMS
// Test builds only: the whole folder table under a temporary root, a loopback
// backend with its own CA, a test code-signing root, a shorter wait for a
// request line and a software TPM.
using platform::test_setting;
#endif

// The updater works on the same folders and trusts the same signing roots;
// test builds can also set the installed version, the clock and the process
// list it reads.
void updater_environment(service::HostEnvironment& env) {
  service::UpdaterEnvironment& updater = env.updater;
  updater.folders = env.folders;
  updater.trust = env.client_check.trust;
  updater.tenant = service::service_tenant;
  updater.own_executable = env.client_check.own_executable;
#ifdef QUORBEL_TEST_SEAMS
  updater.http.ca_file = test_setting("QUORBEL_TEST_CA_FILE");
  if (auto version = test_setting("QUORBEL_TEST_INSTALLED_VERSION"))
    updater.installed_version = *version;
  if (auto processes = test_setting("QUORBEL_TEST_PROC_ROOT"))
    updater.process_root = *processes;
  if (auto now = test_setting("QUORBEL_TEST_NOW")) {
    const auto seconds = static_cast<std::uint64_t>(std::strtoull(now->c_str(), nullptr, 10));
    updater.now = [seconds] { return seconds; };
    updater.local_time = [seconds] {
      const auto time = static_cast<std::time_t>(seconds);
      std::tm local{};
      ::localtime_r(&time, &local);
      return local;
    };
  }
#endif
}

service::HostEnvironment machine_environment() {
  service::HostEnvironment env;
  service::VaultOptions options;
#ifdef QUORBEL_TEST_SEAMS
  if (auto root = test_setting("QUORBEL_TEST_ROOT"))
    env.folders = platform::Folders::under_root(*root);
  options.seams.test_origin = test_setting("QUORBEL_TEST_ORIGIN");
  options.seams.http.ca_file = test_setting("QUORBEL_TEST_CA_FILE");
  if (auto signing_root = test_setting("QUORBEL_TEST_SIGNING_ROOT"))
    env.client_check.trust.pinned_root_keys.push_back(*signing_root);
  if (auto millis = test_setting("QUORBEL_TEST_LINE_TIME_MS"))
    env.limits.line_time = std::chrono::milliseconds(std::atoll(millis->c_str()));
#endif
  updater_environment(env);
  // Reporting: positions from gpsd (a GNSS receiver), at its standard address
  // unless QUORBEL_GPSD names another ("host:port", "[v6 address]:port").
  service::GpsdOptions gpsd;
  if (const char* address = std::getenv("QUORBEL_GPSD"); address != nullptr && address[0] != '\0')
    gpsd = service::gpsd_address(address);
  gpsd.report = service::report_event;
  env.reporting.location = std::make_shared<service::GpsdLocation>(std::move(gpsd));
  // The machine's TPM through the kernel's resource manager; test builds may
  // name another TCTI (a software TPM).
  std::string tpm_tcti(platform::kTpmDeviceTcti);
#ifdef QUORBEL_TEST_SEAMS
  if (auto tcti = test_setting("QUORBEL_TEST_TPM_TCTI"))
    tpm_tcti = *tcti;
#endif
  env.load_vault =
      [folders = env.folders, options = std::move(options),
       tpm_tcti]() -> std::expected<std::shared_ptr<service::Vault>, platform::IoError> {
    auto keys = device_key::DeviceKeyStore::open_system(folders, tpm_tcti);
    if (!keys)
      return std::unexpected(keys.error());
    service::VaultOptions vault_options = options;
    vault_options.keys = std::make_shared<const device_key::DeviceKeyStore>(std::move(*keys));
    return service::load_vault(folders, std::move(vault_options));
  };
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  // A client that goes away while its reply is written only ends its own
  // connection.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  service::HostEnvironment env = machine_environment();
  return service::run_program(arguments, env);
}
