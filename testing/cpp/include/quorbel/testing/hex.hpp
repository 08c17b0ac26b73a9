// Hexadecimal text of bytes and back, for the tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorbel::testing {

// Writes each byte as two lowercase digits, high nibble first, and reads such text back in pairs.
inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

inline std::vector<std::uint8_t> from_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Bit 0x20 folds 'A' to 'a', so both give 10.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // An odd last character is dropped: "abc" gives only 0xab.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  return out;
}

}  // namespace quorbel::testing
