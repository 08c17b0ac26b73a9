// The installer package: its download with a running SHA-256, its checks
// (digest, code signature, its own version), the installer started on it,
// and the clean-up of old packages.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "quorbel/net/http_client.hpp"
#include "quorbel/platform/code_signature.hpp"
#include "quorbel/platform/folders.hpp"
#include "quorbel/service/event.hpp"
#include "quorbel/service/release.hpp"

namespace quorbel::service {

// The largest package accepted: 1 GiB.
inline constexpr std::uint64_t kPackageLimit = 1073741824;

struct DownloadSettings {
  net::HttpClientOptions::TestSeams http;
  std::uint64_t limit = kPackageLimit;  // tests use smaller limits
};

// GET of the release's url into `package` (replaced), streamed through the
// digest in pieces of at most 8192 bytes. Failures read "cannot download
// {url}: {error}", the error "too large" or "its SHA-256 is {digest}, not
// {sha256}" among them. A failed download is left on disk.
std::expected<void, std::string> download_package(const Release& release,
                                                  const std::filesystem::path& package,
                                                  const DownloadSettings& settings);

// Starts "msiexec" of the system folder on the package, detached, with the
// eight arguments of a quiet per-machine installation that logs to `log`.
std::expected<void, std::string> run_msiexec(const platform::Folders& folders,
                                             const std::filesystem::path& package,
                                             const std::filesystem::path& log);

// Deletes every "*.msi" in the folder; never fails.
void remove_old_packages(const std::filesystem::path& updater_folder);

// The lock the system's installer holds while an installation runs.
std::filesystem::path installer_lock_path(const platform::Folders& folders);
// True while an installer holds that lock.
bool installer_busy(const platform::Folders& folders);

struct InstallContext {
  platform::Folders folders = platform::Folders::standard();
  platform::SignatureTrust trust;
  DownloadSettings download;
  EventReporter report;
};

// Download, checks, and the installer started; the outcome's text on failure.
std::expected<void, std::string> install_release(const InstallContext& context,
                                                 const std::filesystem::path& updater_folder,
                                                 const Choice& choice, const Version& installed);

}  // namespace quorbel::service
