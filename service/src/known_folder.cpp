/*
 * Forwards a known-folder lookup to the given Folders, passing its error on unchanged.
 */
#include "quorbel/service/known_folder.hpp"

namespace quorbel::service {

std::expected<std::filesystem::path, platform::IoError> known_folder_path(
    const platform::Folders& folders, platform::KnownFolder folder) {
  return folders.path(folder);
}

}  // namespace quorbel::service
