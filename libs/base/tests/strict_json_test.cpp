/*
 * Checks `parse_strict_json` and `is_valid_utf8` from both sides: inputs that must be read, and
 * inputs that must be refused with a particular text. Refusals run through a parameterized suite
 * that looks for part of the message, while the NUL byte cases compare the whole message, position
 * included. Another test makes sure that a refusal does not carry text from the input. The cases
 * share no state and may run in any order.
 */
#include "quorbel/base/strict_json.hpp"

#include <gtest/gtest.h>

namespace quorbel::base {
namespace {

// The two bytes C3 A6 are one UTF-8 character and must come back unchanged; the whitespace covers
// space, tab, carriage return and line feed.
TEST(ParseStrictJson, ReadsOneValueWithWhitespaceAround) {
  const auto value = parse_strict_json(" \t{\"a\":[1,{\"b\":null}],\"c\":\"\xC3\xA6\"}\r\n");
  ASSERT_TRUE(value.has_value()) << value.error().text;
  EXPECT_EQ((*value)["c"], "\xC3\xA6");
  EXPECT_TRUE((*value)["a"][1]["b"].is_null());
}

// Names must be unique within one object only: here `x` occurs in four separate objects, two of
// them elements of the same array.
TEST(ParseStrictJson, SameNameInSiblingObjectsIsFine) {
  EXPECT_TRUE(parse_strict_json(R"({"a":{"x":1},"b":{"x":2},"c":[{"x":3},{"x":4}]})"));
}

// `message_part` needs to occur somewhere in the error text, so a case does not pin the wording
// around it.
struct Refused {
  const char* name;
  std::string_view text;
  const char* message_part;
};

class ParseStrictJsonRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(ParseStrictJsonRefuses, WithAClearText) {
  const auto value = parse_strict_json(GetParam().text);
  ASSERT_FALSE(value.has_value());
  EXPECT_NE(value.error().text.find(GetParam().message_part), std::string::npos)
      << value.error().text;
  // nlohmann's exception texts begin with this prefix; the reader's own texts must not pass it on.
  EXPECT_FALSE(value.error().text.starts_with("[json.exception"));
}

// The last argument turns `name` into the test's suffix, so names must be unique and made of
// characters GoogleTest allows in a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseStrictJsonRefuses,
    ::testing::Values(
        Refused{"TopLevelDuplicate", R"({"op":"ping","op":"status"})", R"(duplicate member "op")"},
        Refused{"NestedDuplicate", R"({"jwk":{"x":"a","y":"b","x":"c"}})",
                R"(duplicate member "x")"},
        Refused{"DuplicateInsideArray", R"([{"a":1},{"b":1,"b":2}])", R"(duplicate member "b")"},
        Refused{"EmptyNameTwice", R"({"":6,"":6})", R"(duplicate member "")"},
        Refused{"EmptyNameTwiceNested", R"({"a":{"":1,"b":2,"":3}})", R"(duplicate member "")"},
        Refused{"TrailingText", "{\"a\":1} x", "expected end of input"},
        Refused{"TwoValues", "{}{}", "expected end of input"},
        Refused{"Empty", "", "unexpected end of input"},
        Refused{"OnlyWhitespace", " \n", "unexpected end of input"},
        Refused{"ByteOrderMark", "\xEF\xBB\xBF{}", "byte order mark"},
        Refused{"IllFormedUtf8", "{\"a\":\"\xFF\"}", "UTF-8"},
        Refused{"LoneSurrogate", R"({"a":"\ud800"})", "surrogate"},
        Refused{"Comment", "{} // no", "parse error"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parser itself stops at a NUL byte, so what follows one would go unread.
TEST(ParseStrictJson, RefusesANulByteWherever) {
  using namespace std::string_view_literals;
  struct Case {
    const char* name;
    std::string_view text;
    const char* message;
  };
  // The `sv` suffix keeps the literal's full length; built from a plain `const char*`, a view
  // would end at the first NUL. Positions count from 1: in the first case nine bytes precede the
  // NUL, which gives byte 10.
  const Case cases[] = {
      {"inside_a_string", "{\"op\":\"pi\0ng\"}"sv, "parse error at byte 10: unexpected NUL byte"},
      {"after_the_value", "{\"op\":\"ping\"}\0"sv, "parse error at byte 14: unexpected NUL byte"},
      {"second_value_after_it", "{\"op\":\"ping\"}\0{\"op\":\"reset\"}"sv,
       "parse error at byte 14: unexpected NUL byte"},
      {"before_the_value", "\0{}"sv, "parse error at byte 1: unexpected NUL byte"},
      {"escaped_is_fine_elsewhere", "{\"a\":\"\\u0000\"}\0"sv,
       "parse error at byte 15: unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = parse_strict_json(c.text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().text, c.message);
  }
  // An escaped NUL inside a string is a character like any other.
  const auto escaped = parse_strict_json(R"({"a":"\u0000"})");
  ASSERT_TRUE(escaped.has_value());
  // The expected string is built with an explicit length of 1, because a "\0" literal would
  // convert to an empty string.
  EXPECT_EQ((*escaped)["a"].get<std::string>(), std::string(1, '\0'));
}

TEST(ParseStrictJson, ErrorTextNeverQuotesTheInput) {
  // The four texts fail in different ways: an unclosed string, a raw control character, a number
  // too large for a double, and text after the value.
  for (const std::string_view text : {R"({"code":"secret-invitation)", "{\"code\":\"secret\x01\"}",
                                      R"({"n":1e400,"c":"secret"})", R"({"a":1} "secret")"}) {
    const auto value = parse_strict_json(text);
    ASSERT_FALSE(value.has_value()) << text;
    EXPECT_EQ(value.error().text.find("secret"), std::string::npos) << value.error().text;
  }
  // The message ends before the number, so not even the offending digits are quoted.
  EXPECT_EQ(parse_strict_json("[1e400]").error().text, "number overflow");
  // The input has 26 characters, so column 27 is the position just past its end.
  EXPECT_EQ(parse_strict_json(R"({"code":"secret-invitation)").error().text,
            "parse error at line 1, column 27: syntax error while parsing value - invalid string: "
            "missing closing quote");
}

TEST(IsValidUtf8, JudgesEveryForm) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  // The valid and invalid four-byte forms sit on either side of the limit: F4 8F BF BF is
  // U+10FFFF, and F4 90 80 80 would be U+110000.
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA6\xE2\x82\xAC\xF0\x9F\x94\xA5", true},  // 2, 3 and 4 bytes
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xC0\x80", false},                             // overlong NUL
      {"\xE0\x80\x80", false},                         // overlong
      {"\xED\xA0\x80", false},                         // surrogate
      {"\xF4\x90\x80\x80", false},                     // above U+10FFFF
      {"\xC3", false},                                 // cut short
      {"\x80", false},                                 // lone continuation
      {"\xE2\x82\x41", false},                         // bad continuation
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace quorbel::base
