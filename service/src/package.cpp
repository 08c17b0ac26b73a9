/*
 * Fetches a release's package, checks it and hands it to the installer. install_release leads:
 * download_package streams the body to disk while hashing it, then the signature and the package's
 * own version are checked, and only then does run_msiexec start the installer. The order matters,
 * since each check must pass before the package is run. Nothing here waits for the installation to
 * finish; installer_busy tells through a lock file whether one is running, and remove_old_packages
 * clears earlier downloads.
 */
#include "quorbel/service/package.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "quorbel/base/crypto.hpp"
#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/unique_fd.hpp"
#include "quorbel/service/child_process.hpp"
#include "quorbel/service/known_folder.hpp"
#include "quorbel/service/msi.hpp"
#include "quorbel/service/text.hpp"

namespace quorbel::service {

using platform::IoError;
using platform::UniqueFd;

namespace {

// Upper bound for one write and one digest update.
constexpr std::size_t kPieceSize = 8192;

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return lower;
}

// The range from tab to carriage return covers line feed, vertical tab and form feed too, whatever
// the locale.
std::string_view trim_ascii(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return text;
}

// The package file as the download writes it: created on the first piece of
// a successful answer, so a refused request leaves no file behind.
struct PackageWriter {
  // download_package fills these members by position, so their order must match its initializer.
  const std::filesystem::path* path;
  std::uint64_t limit;
  UniqueFd fd;
  base::Sha256Stream digest;
  std::uint64_t received = 0;
  bool too_large = false;
  std::optional<std::string> failure;

  bool open() {
    if (fd)
      return true;
    // O_TRUNC empties a file left by an earlier attempt, and O_NOFOLLOW refuses a symbolic link at
    // the package's name. Mode 0600 keeps a new file to its owner.
    fd = UniqueFd(
        ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
      failure = IoError::from_errno(errno).text();
    return static_cast<bool>(fd);
  }

  // False once the download must stop.
  bool take(long status, std::string_view piece) {
    // The body of an error answer is never written; download_package reports the status instead.
    if (status >= 400 && status <= 599)
      return false;
    if (!open())
      return false;
    // Read through a limit of one byte more than accepted.
    const std::uint64_t room = limit + 1 - received;
    // With a limit of 100 and 95 bytes received, room is 6: a piece of 10 is cut to 6, received
    // becomes 101, and the check below sees the excess. A body of exactly 100 bytes passes.
    if (piece.size() > room)
      piece = piece.substr(0, static_cast<std::size_t>(room));
    while (!piece.empty()) {
      const std::string_view chunk = piece.substr(0, std::min(piece.size(), kPieceSize));
      const auto bytes =
          std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
      if (auto written = platform::write_all(fd.get(), bytes); !written) {
        failure = written.error().text();
        return false;
      }
      // Hashes only what was written, so digest and file cover the same bytes in the same order.
      digest.update(bytes);
      received += chunk.size();
      piece.remove_prefix(chunk.size());
    }
    if (received > limit) {
      too_large = true;
      return false;
    }
    return true;
  }
};

}  // namespace

std::expected<void, std::string> download_package(const Release& release,
                                                  const std::filesystem::path& package,
                                                  const DownloadSettings& settings) {
  const auto failed = [&](const std::string& error) {
    return std::unexpected("cannot download " + release.url + ": " + error);
  };
  const net::HttpClient client = updater_http_client(std::chrono::seconds(1800), settings.http);
  PackageWriter writer{&package, settings.limit, UniqueFd(), base::Sha256Stream(), 0, false, {}};
  net::HttpRequest request;
  request.url = release.url;
  request.body_sink = [&writer](long status, std::string_view piece) {
    return writer.take(status, piece);
  };
  auto response = client.perform(request);
  // The writer's own reasons come first, so that a failed write or an oversized body is named
  // rather than whatever the client makes of a stopped sink.
  if (writer.failure)
    return failed(*writer.failure);
  if (writer.too_large)
    return failed("too large");
  if (!response)
    return failed(response.error().text);
  if (response->status >= 400 && response->status <= 599)
    return failed(net::http_status_error_text(response->status, release.url));
  // An empty body still makes an (empty) package file.
  if (!writer.open())
    return failed(*writer.failure);
  // Brings the data to the disk before the download counts as done, so late write errors surface
  // here or at the close.
  if (::fsync(writer.fd.get()) != 0)
    return failed(IoError::from_errno(errno).text());
  if (writer.fd.close() != 0)
    return failed(IoError::from_errno(errno).text());
  const std::string digest = hex_text(writer.digest.finish());
  // The expected digest may be in upper case or have white space around it; the message shows it
  // as given.
  if (digest != lower_ascii(trim_ascii(release.sha256)))
    return failed("its SHA-256 is " + digest + ", not " + release.sha256);
  return {};
}

// Success means only that msiexec was started. The installation runs silently, without a restart,
// and writes a verbose log.
std::expected<void, std::string> run_msiexec(const platform::Folders& folders,
                                             const std::filesystem::path& package,
                                             const std::filesystem::path& log) {
  auto system = known_folder_path(folders, platform::KnownFolder::System);
  if (!system)
    return std::unexpected(system.error().text());
  const auto program = *system / "msiexec";
  const std::vector<std::string> arguments = {"/i",         package.string(), "/qn",
                                              "/norestart", "/l*v",           log.string(),
                                              "ALLUSERS=1", "MSIRMSHUTDOWN=1"};
  // In a session of its own it survives the end of the task's processes; a
  // system that refuses that still gets the installer started.
  if (start_detached(program, arguments, true))
    return {};
  // If this fails too, only its error is reported; the first one is dropped.
  auto second = start_detached(program, arguments, false);
  if (!second)
    return std::unexpected("cannot start msiexec: " + second.error().text());
  return {};
}

// Best effort: an unreadable folder or a file that cannot be removed is passed over. Install logs
// stay, as does a file named just ".msi".
void remove_old_packages(const std::filesystem::path& updater_folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(updater_folder, error);
  if (error)
    return;
  for (const auto& entry : entries) {
    const auto name = entry.path().filename().string();
    if (name.size() > 4 && name.ends_with(".msi")) {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

std::filesystem::path installer_lock_path(const platform::Folders& folders) {
  // Runtime is the one folder whose path lookup never fails.
  return folders.path(platform::KnownFolder::Runtime).value_or("/run") / "msiexec.lock";
}

// A lock file that cannot be opened, as when none exists yet, counts as not busy.
bool installer_busy(const platform::Folders& folders) {
  UniqueFd fd(::open(installer_lock_path(folders).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd)
    return false;
  int locked = 0;
  // The shared lock is refused only while another holder has an exclusive one, so several checks
  // at once do not disturb each other. LOCK_NB makes the call return instead of waiting; a signal
  // just repeats it.
  while ((locked = ::flock(fd.get(), LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // Our shared lock goes with the descriptor.
  return locked != 0 && errno == EWOULDBLOCK;
}

std::expected<void, std::string> install_release(const InstallContext& context,
                                                 const std::filesystem::path& updater_folder,
                                                 const Choice& choice, const Version& installed) {
  // The version names both the package and its log, so another attempt at the same version reuses
  // those names.
  const std::string v = version_text(choice.version);
  const std::string& url = choice.release.url;
  // For a package that arrived but failed a check; download and start errors are passed on without
  // this wording.
  const auto rejected = [&](const std::string& why) {
    return std::unexpected(url + " rejected: " + why);
  };
  context.report(EventKind::Information, "Downloading Quorbel " + v + " from " + url + ".");
  const auto package = updater_folder / ("Quorbel-" + v + ".msi");
  if (auto downloaded = download_package(choice.release, package, context.download); !downloaded)
    return std::unexpected(downloaded.error());
  if (auto signed_ok = platform::verify_file_signature(package, context.trust); !signed_ok)
    return rejected(signed_ok.error());
  auto package_version = read_package_version(package);
  if (!package_version)
    return rejected(package_version.error());
  // A correctly signed package may still hold another release, so its own version must equal the
  // chosen one.
  if (compare_versions(*package_version, choice.version) != 0)
    return rejected("it is version " + version_text(*package_version));
  const auto log = updater_folder / ("install-" + v + ".log");
  if (auto started = run_msiexec(context.folders, package, log); !started)
    return std::unexpected(started.error());
  context.report(EventKind::Information, "Installing Quorbel " + v + " over " +
                                             version_text(installed) + "; the installer logs to " +
                                             log.string() + ".");
  return {};
}

}  // namespace quorbel::service
