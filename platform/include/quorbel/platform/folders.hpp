// The folder table: where each of the system's known folders lies on this
// machine. Test builds can move the whole table under a temporary root.
#pragma once

#include <expected>
#include <filesystem>

#include "quorbel/platform/io_error.hpp"

namespace quorbel::platform {

enum class KnownFolder {
  Runtime,         // "/run": folders that live until the next boot
  ProgramData,     // "/var/lib": the machine's program data
  ServiceAppData,  // "/var/lib/quorbel-service": the service account's local application data
  UserAppData,     // "$XDG_DATA_HOME", else "$HOME/.local/share": the user's local application data
  // The local application data of the account the program runs as:
  // ServiceAppData for root (the service's account), UserAppData for any other
  // account. The service program keeps its vault and its keys here, so a
  // console run by a user keeps both in that user's folder.
  LocalAppData,
  UserProfiles,  // "/home"
  System,        // "/usr/bin": where the system's programs lie
  SystemRoot,    // "/": the system's own volume
  SystemUnits,   // "/etc/systemd/system": the system manager's units of this machine
};

class Folders {
 public:
  // The machine's table; the user's folder is read from the environment (or
  // the account database) of the running process.
  static Folders standard();
#ifdef QUORBEL_FOLDER_SEAM
  // Every folder under `root`: root/"run", root/"var/lib",
  // root/"var/lib/quorbel-service", root/"home/user/.local/share",
  // root/"home", root/"usr/bin", root itself and root/"etc/systemd/system".
  static Folders under_root(const std::filesystem::path& root);
#endif

  // Fails only for UserAppData when the user has no home folder.
  std::expected<std::filesystem::path, IoError> path(KnownFolder folder) const;

  // True only for a table made by under_root (test builds).
  bool test_root() const {
    return test_root_;
  }

 private:
  Folders() = default;
  std::filesystem::path root_;  // prefix of the fixed folders ("/" or the test root)
  std::filesystem::path user_app_data_;
  bool test_root_ = false;
};

// The service's runtime folder, Runtime/"quorbel", which only the service can
// write; the pipe and the close-apps event live there.
std::filesystem::path service_runtime_folder(const Folders& folders);
// The socket that stands for the service's pipe: Runtime/"quorbel"/"pipe".
std::filesystem::path service_pipe_path(const Folders& folders);
// The service registry's records: ProgramData/"quorbel"/"services".
std::filesystem::path service_registry_folder(const Folders& folders);

}  // namespace quorbel::platform
