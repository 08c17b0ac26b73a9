/*
 * Turns bytes into base64, base64url or lowercase hex text, and reads the two base64 forms back,
 * accepting canonical text alone. Both encoders run one routine, given an alphabet and a padding
 * choice. Both decoders settle the padding themselves, then hand the bare data characters to a
 * shared loop with the matching reverse table. A refused text gives an error code and no partial
 * output.
 */
#include "quorbel/base/codec.hpp"

#include <array>

namespace quorbel::base {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet at compile time: a character's entry is its 6-bit value, and -1 marks a byte
// outside the alphabet. In both tables 'A' gives 0, '9' gives 61 and '=' gives -1.
constexpr std::array<std::int8_t, 256> reverse_table(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table)
    entry = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kStandardReverse = reverse_table(kStandard);
constexpr auto kUrlReverse = reverse_table(kUrl);

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  // Without padding this is an upper bound.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte left fills two characters, its 8 bits followed by four zero bits: 'f' (0x66) gives
    // the values 25 and 32, "Zg".
    const std::uint32_t v = bytes[i] << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad)
      out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad)
      out.push_back('=');
  }
  return out;
}

// Decodes unpadded data characters; `text` holds no padding.
std::expected<std::vector<std::uint8_t>, CodecError> decode_data(
    std::string_view text, const std::array<std::int8_t, 256>& reverse) {
  // A lone last character carries 6 bits, less than a byte, so no input encodes to a length of 4n
  // + 1.
  if (text.size() % 4 == 1)
    return std::unexpected(CodecError::BadLength);
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const std::int8_t v = reverse[static_cast<unsigned char>(c)];
    if (v < 0)
      return std::unexpected(CodecError::BadCharacter);
    // Old bits simply shift out at the top; at most the low 12 are still needed here.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // "Zh" ends with four spare bits of value 1. Without this test it would decode to "f" just as
  // "Zg" does, giving one value two spellings.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return std::unexpected(CodecError::NonZeroBits);
  return out;
}

}  // namespace

std::string_view codec_error_text(CodecError error) {
  switch (error) {
    case CodecError::BadLength:
      return "invalid base64 length";
    case CodecError::BadCharacter:
      return "invalid base64 character";
    case CodecError::BadPadding:
      return "invalid base64 padding";
    case CodecError::NonZeroBits:
      return "non-canonical base64: spare bits set";
  }
  return "invalid base64";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kStandard, true);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrl, false);
}

std::expected<std::vector<std::uint8_t>, CodecError> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    // Unpadded or truncated input is not canonical.
    return std::unexpected(text.size() % 4 == 1 ? CodecError::BadLength : CodecError::BadPadding);
  }
  std::size_t padding = 0;
  // With the total a multiple of 4 and at most two '=' taken off, the data length is never 4n + 1
  // here.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
    ++padding;
  const std::string_view data = text.substr(0, text.size() - padding);
  // Any "=" left inside the data (or a third one) is out of place.
  if (data.find('=') != std::string_view::npos)
    return std::unexpected(CodecError::BadPadding);
  return decode_data(data, kStandardReverse);
}

std::expected<std::vector<std::uint8_t>, CodecError> base64url_decode(std::string_view text) {
  // Tested before the shared loop, whose table would report '=' as BadCharacter.
  if (text.find('=') != std::string_view::npos)
    return std::unexpected(CodecError::BadPadding);
  return decode_data(text, kUrlReverse);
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

}  // namespace quorbel::base
