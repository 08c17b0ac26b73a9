// Small path and text helpers shared by the service's modules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace quorbel::service {

// The path without its last component. A path without one is a fault of the
// calling code and stops the program with "has a parent".
std::filesystem::path parent_folder(const std::filesystem::path& path);

// Two lowercase hexadecimal digits per byte, in order, without separators.
std::string hex_text(std::span<const std::uint8_t> bytes);

}  // namespace quorbel::service
