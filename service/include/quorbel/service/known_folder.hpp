// The platform's known folders as the service looks them up.
#pragma once

#include <expected>
#include <filesystem>

#include "quorbel/platform/folders.hpp"
#include "quorbel/platform/io_error.hpp"

namespace quorbel::service {

// The folder's path in the table, or the lookup's error.
std::expected<std::filesystem::path, platform::IoError> known_folder_path(
    const platform::Folders& folders, platform::KnownFolder folder);

}  // namespace quorbel::service
