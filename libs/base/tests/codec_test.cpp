/*
 * Checks the encoders and decoders against published vectors, the difference between the two
 * alphabets, and the error code given for each listed kind of malformed text. Tables drive the
 * loops, and the base64 ones name the current input in a failure through SCOPED_TRACE.
 */
#include "quorbel/base/codec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorbel::base {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// RFC 4648 section 10.
struct Vector {
  const char* plain;
  const char* base64;
  const char* base64url;
};
// Lengths 0 to 6 cover each remainder modulo 3, and so no, one and two padding characters.
constexpr Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

TEST(Codec, Rfc4648Vectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.plain);
    EXPECT_EQ(base64_encode(as_bytes(v.plain)), v.base64);
    EXPECT_EQ(base64url_encode(as_bytes(v.plain)), v.base64url);
    auto standard = base64_decode(v.base64);
    // Stops the test before an empty result is dereferenced.
    ASSERT_TRUE(standard.has_value());
    EXPECT_EQ(text_of(*standard), v.plain);
    auto url = base64url_decode(v.base64url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(text_of(*url), v.plain);
  }
}

TEST(Codec, AlphabetsDiffer) {
  // These 24 bits split into 62, 63, 62, 63, the two values at which the alphabets differ.
  const std::uint8_t bytes[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  EXPECT_EQ(base64url_encode(bytes), "-_-_");
  EXPECT_EQ(base64_decode("-_-_").error(), CodecError::BadCharacter);
  EXPECT_EQ(base64url_decode("+/+/").error(), CodecError::BadCharacter);
}

TEST(Codec, RefusesNonCanonicalInput) {
  struct Case {
    const char* text;
    bool url;
    CodecError error;
  };
  // The order of the checks decides the code: "Zm 9v" has five characters and fails on its length
  // before the space is seen, while "Zm9\n" has four and reaches the character table. In "Zm9="
  // the '9' is 61, binary 111101, so its two spare bits are 01.
  const Case cases[] = {
      {"Zg", false, CodecError::BadPadding},     // padding missing
      {"Zg=", false, CodecError::BadPadding},    // padding short
      {"Zh==", false, CodecError::NonZeroBits},  // spare bits set
      {"Zm9=", false, CodecError::NonZeroBits},
      {"Z===", false, CodecError::BadPadding},
      {"Zg==Zg==", false, CodecError::BadPadding},  // padding inside
      {"Zm 9v", false, CodecError::BadLength},
      {"Zm9v\n", false, CodecError::BadLength},
      {"Zm9\n", false, CodecError::BadCharacter},
      {"Zg==", true, CodecError::BadPadding},  // base64url takes no padding
      {"Zh", true, CodecError::NonZeroBits},
      {"Z", true, CodecError::BadLength},
      {"Zm9v!", true, CodecError::BadLength},
      {"Zm9!", true, CodecError::BadCharacter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = c.url ? base64url_decode(c.text) : base64_decode(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

// RFC 4648 section 10's base16 vectors, in lowercase.
TEST(Codec, HexTextMatchesTheBase16Vectors) {
  // The last case has a byte above 0x7f and one whose first digit is a zero that must be kept.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "66"}, {"fo", "666f"}, {"foobar", "666f6f626172"}, {"\xff\x0f", "ff0f"}};
  for (const auto& [text, hex] : cases)
    EXPECT_EQ(hex_text(as_bytes(text)), hex) << text;
}

}  // namespace
}  // namespace quorbel::base
