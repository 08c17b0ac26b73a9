#include "quorbel/service/text.hpp"

#include <cstdio>
#include <cstdlib>

namespace quorbel::service {

std::filesystem::path parent_folder(const std::filesystem::path& path) {
  if (!path.has_relative_path()) {
    std::fputs("has a parent\n", stderr);
    std::abort();
  }
  return path.parent_path();
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace quorbel::service
