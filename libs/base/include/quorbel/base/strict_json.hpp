// Strict JSON reading shared by every reader that must not guess: one value,
// nothing but whitespace around it, no member named twice in any object.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorbel::base {

// Why a text could not be read as JSON, or as the record expected of it.
struct JsonError {
  std::string text;
};

// Parses `text` as exactly one JSON value, with only space, tab, line feed and
// carriage return before and after it. Refuses a member that appears twice in
// one object (at any depth), a byte order mark, trailing text and ill-formed
// UTF-8, and a NUL byte anywhere (inside the value or after it). The error text names the place and
// what was wrong, never the input.
std::expected<nlohmann::json, JsonError> parse_strict_json(std::string_view text);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace quorbel::base
