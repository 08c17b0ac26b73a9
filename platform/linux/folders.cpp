/*
 * Works out where the program keeps its data on Linux. A Folders value is filled once, with a root
 * and the user's data folder, and later lookups join fixed parts onto these without creating
 * anything on disk. The service's own paths are derived from the same lookups, so they move along
 * with the root.
 */
#include "quorbel/platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quorbel::platform {
namespace {

namespace fs = std::filesystem;

// An environment value that is an absolute path, else nothing.
fs::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails this test as well, because its first character is the terminator, and so
  // counts as unset.
  if (value == nullptr || value[0] != '/')
    return {};
  return fs::path(value);
}

// Asks the account database about the effective user. The entry's strings point into `buffer`, so
// the folder is returned as a path of its own.
fs::path account_home() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  if (entry.pw_dir == nullptr || entry.pw_dir[0] != '/')
    return {};
  return fs::path(entry.pw_dir);
}

}  // namespace

// Tries XDG_DATA_HOME, then HOME, then the account's entry. HOME=/home/u gives
// /home/u/.local/share; when none yields an absolute path the field stays empty, and path()
// reports that as NotFound.
Folders Folders::standard() {
  Folders folders;
  folders.root_ = "/";
  folders.user_app_data_ = absolute_env("XDG_DATA_HOME");
  if (folders.user_app_data_.empty()) {
    fs::path home = absolute_env("HOME");
    if (home.empty())
      home = account_home();
    if (!home.empty())
      folders.user_app_data_ = home / ".local" / "share";
  }
  return folders;
}

#ifdef QUORBEL_FOLDER_SEAM
Folders Folders::under_root(const fs::path& root) {
  Folders folders;
  folders.root_ = root;
  folders.user_app_data_ = root / "home" / "user" / ".local" / "share";
  folders.test_root_ = true;
  return folders;
}
#endif

std::expected<fs::path, IoError> Folders::path(KnownFolder folder) const {
  switch (folder) {
    case KnownFolder::Runtime:
      return root_ / "run";
    case KnownFolder::ProgramData:
      return root_ / "var" / "lib";
    case KnownFolder::ServiceAppData:
      return root_ / "var" / "lib" / "quorbel-service";
    case KnownFolder::LocalAppData:
      // Root gets the service's folder and other users their own, so this arm can fail just as
      // UserAppData can.
      return path(::geteuid() == 0 ? KnownFolder::ServiceAppData : KnownFolder::UserAppData);
    case KnownFolder::UserAppData:
      if (user_app_data_.empty())
        return std::unexpected(IoError::fixed(IoKind::NotFound, "the user has no home folder"));
      return user_app_data_;
    case KnownFolder::UserProfiles:
      return root_ / "home";
    case KnownFolder::System:
      return root_ / "usr" / "bin";
    case KnownFolder::SystemRoot:
      return root_;
    case KnownFolder::SystemUnits:
      return root_ / "etc" / "systemd" / "system";
  }
  return std::unexpected(IoError::fixed(IoKind::InvalidInput, "unknown folder"));
}

fs::path service_runtime_folder(const Folders& folders) {
  // Dereferenced unchecked because the Runtime arm has no failing branch; the ProgramData lookup
  // below relies on the same.
  return *folders.path(KnownFolder::Runtime) / "quorbel";
}

fs::path service_pipe_path(const Folders& folders) {
  return service_runtime_folder(folders) / "pipe";
}

fs::path service_registry_folder(const Folders& folders) {
  return *folders.path(KnownFolder::ProgramData) / "quorbel" / "services";
}

}  // namespace quorbel::platform
