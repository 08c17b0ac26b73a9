// What the fuzz targets share: a property that does not hold is a finding,
// reported with its text and ended like a crash so that libFuzzer keeps the
// input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "quorbel/base/strict_json.hpp"

namespace quorbel::testing {

[[noreturn]] inline void fuzz_finding(std::string_view what) {
  std::fprintf(stderr, "fuzz finding: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void fuzz_check(bool holds, std::string_view what) {
  if (!holds)
    fuzz_finding(what);
}

inline std::string_view fuzz_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Holds for every value that a strict reader accepted: each text in it (names
// and values, at any depth) is well-formed UTF-8, so that no lone surrogate
// came through an escape.
inline bool texts_are_utf8(const nlohmann::json& value) {
  if (value.is_string())
    return base::is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [name, member] : value.items())
      if (!base::is_valid_utf8(name) || !texts_are_utf8(member))
        return false;
    return true;
  }
  if (value.is_array()) {
    for (const auto& element : value)
      if (!texts_are_utf8(element))
        return false;
  }
  return true;
}

}  // namespace quorbel::testing
