// The installer package's own version: the ProductVersion of its Property
// table, read with libmsi.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "quorbel/service/release.hpp"

namespace quorbel::service {

// Failures: "opening the package failed: {}", "querying the package failed:
// {}", "reading the package's version failed: {}" or "invalid version {}".
std::expected<Version, std::string> read_package_version(const std::filesystem::path& package);

}  // namespace quorbel::service
