// Test builds only: the settings the test rig passes to a program through its
// environment.
#pragma once

#ifdef QUORBEL_TEST_SEAMS
#include <cstdlib>
#include <optional>
#include <string>

namespace quorbel::platform {

// The environment value `name`, or nothing when it is unset or empty.
inline std::optional<std::string> test_setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0')
    return std::nullopt;
  return std::string(value);
}

}  // namespace quorbel::platform
#endif
