/*
 * Prepares the folders the updater works in and the lock that keeps two updates apart.
 * prepare_updater_dirs works out the paths, then creates and verifies each folder in turn;
 * creation accepts whatever already exists, so the verification after it is what decides whether
 * the folder may be used. take_update_lock expects the updater folder to exist already.
 */
#include "quorbel/service/updater_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "quorbel/service/known_folder.hpp"

namespace quorbel::service {

using platform::IoError;
using platform::IoKind;

namespace {

IoError refusal(const std::filesystem::path& folder, const char* what) {
  return IoError::fixed(IoKind::PermissionDenied, folder.string() + " " + what);
}

}  // namespace

std::expected<UpdaterFolders, IoError> updater_dir(const platform::Folders& folders) {
  auto data = known_folder_path(folders, platform::KnownFolder::ProgramData);
  if (!data)
    return std::unexpected(data.error());
  UpdaterFolders result;
  result.product = *data / "Quorbel";
  result.updater = result.product / "Updater";
  return result;
}

std::expected<void, IoError> create_updater_dir(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) {
    // Success here says just that something has this name, perhaps a file or a link;
    // verify_updater_dir has to follow.
    if (errno == EEXIST)
      return {};
    return std::unexpected(IoError::from_errno(errno));
  }
  // Exactly 0700 whatever the umask left.
  if (::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return {};
}

bool is_system_or_administrators(uid_t owner) {
  return owner == 0;
}

std::expected<void, IoError> verify_updater_dir(const std::filesystem::path& folder) {
  // The path itself: a link is judged as a link, never followed.
  platform::UniqueFd fd(::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd)
    return std::unexpected(IoError::from_errno(errno));
  // All checks below read this one result, taken from the open descriptor, so they speak of the
  // same object even if the path is replaced meanwhile.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(IoError::from_errno(errno));
  if (S_ISLNK(info.st_mode))
    return std::unexpected(refusal(folder, "is a link"));
  if (!S_ISDIR(info.st_mode))
    return std::unexpected(refusal(folder, "is not a folder"));
  if (!is_system_or_administrators(info.st_uid))
    return std::unexpected(
        refusal(folder, "is owned by someone other than SYSTEM or administrators"));
  // 077 covers the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0 and passes.
  if ((info.st_mode & 077) != 0)
    return std::unexpected(
        refusal(folder, "grants access to others than SYSTEM and administrators"));
  return {};
}

std::expected<UpdaterFolders, IoError> prepare_updater_dirs(const platform::Folders& folders) {
  auto dirs = updater_dir(folders);
  if (!dirs)
    return std::unexpected(dirs.error());
  // The parent goes first, because mkdir creates a single level and nothing should be created in a
  // product folder that has not passed its check.
  for (const auto* folder : {&dirs->product, &dirs->updater}) {
    if (auto created = create_updater_dir(*folder); !created)
      return std::unexpected(created.error());
    if (auto verified = verify_updater_dir(*folder); !verified)
      return std::unexpected(verified.error());
  }
  return dirs;
}

// Has three results: a descriptor when the lock is taken, an empty optional when someone else
// holds it, and an error for anything else. The lock lasts as long as the descriptor stays open,
// so the caller must keep it for the whole run. The file itself stays behind, and its presence
// does not mean that an update is running.
std::expected<std::optional<platform::UniqueFd>, IoError> take_update_lock(
    const std::filesystem::path& updater_folder) {
  const auto path = updater_folder / "update.lock";
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd)
    return std::unexpected(IoError::from_errno(errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR)
      continue;
    if (errno == EWOULDBLOCK)
      return std::optional<platform::UniqueFd>();
    return std::unexpected(IoError::from_errno(errno));
  }
  return std::optional<platform::UniqueFd>(std::move(fd));
}

}  // namespace quorbel::service
