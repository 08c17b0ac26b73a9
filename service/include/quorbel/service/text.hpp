// Small path and text helpers shared by the service's modules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "quorbel/base/codec.hpp"

namespace quorbel::service {

// The path without its last component. A path without one is a fault of the
// calling code and stops the program with "has a parent".
std::filesystem::path parent_folder(const std::filesystem::path& path);

// Two lowercase hexadecimal digits per byte (the base layer's).
using base::hex_text;

}  // namespace quorbel::service
