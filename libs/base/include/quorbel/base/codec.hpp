// Strict base64 and base64url (RFC 4648 sections 4 and 5), and hexadecimal text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel::base {

enum class CodecError {
  BadLength,     // a length no canonical encoding has
  BadCharacter,  // a character outside the alphabet, or padding in the wrong place
  BadPadding,    // padding missing where required or present where forbidden
  NonZeroBits,   // the spare bits of the last character are not zero
};

std::string_view codec_error_text(CodecError error);

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Accepts only the canonical padded form: no whitespace, no missing padding,
// no spare bits set.
std::expected<std::vector<std::uint8_t>, CodecError> base64_decode(std::string_view text);

// URL-safe alphabet without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Accepts only the canonical unpadded form.
std::expected<std::vector<std::uint8_t>, CodecError> base64url_decode(std::string_view text);

// Two lowercase hexadecimal digits per byte, in order, without separators.
std::string hex_text(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace quorbel::base
