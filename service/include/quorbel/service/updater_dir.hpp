// The updater's folders under the machine's program data, their trust check,
// and the lock that keeps update runs one at a time.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>

#include "quorbel/platform/folders.hpp"
#include "quorbel/platform/io_error.hpp"
#include "quorbel/platform/unique_fd.hpp"

namespace quorbel::service {

struct UpdaterFolders {
  std::filesystem::path product;  // ProgramData/"Quorbel"
  std::filesystem::path updater;  // the product folder/"Updater"
};

std::expected<UpdaterFolders, platform::IoError> updater_dir(const platform::Folders& folders);

// Creates the folder so that only its owner (the service's account, root)
// can reach it; an existing folder is success and keeps its mode.
std::expected<void, platform::IoError> create_updater_dir(const std::filesystem::path& folder);

// Root stands for both the local system account and the administrators.
bool is_system_or_administrators(uid_t owner);

// The folder itself (never a link's target) must be a folder owned by root
// that grants its group and others nothing. Refusals have the kind
// PermissionDenied and read "{path} is a link", "{path} is not a folder",
// "{path} is owned by someone other than SYSTEM or administrators" or
// "{path} grants access to others than SYSTEM and administrators".
std::expected<void, platform::IoError> verify_updater_dir(const std::filesystem::path& folder);

// Both folders created (when missing) and checked, the product folder first.
std::expected<UpdaterFolders, platform::IoError> prepare_updater_dirs(
    const platform::Folders& folders);

// Opens "update.lock" in the updater folder (created when missing, never
// truncated) and holds it exclusively: nothing when another run holds it.
std::expected<std::optional<platform::UniqueFd>, platform::IoError> take_update_lock(
    const std::filesystem::path& updater_folder);

}  // namespace quorbel::service
