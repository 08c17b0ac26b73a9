// Writing JSON text by hand, for records whose member order is fixed.
#pragma once

#include <string>
#include <string_view>

namespace quorbel::base {

// Appends `value` as a JSON string literal (quotes, backslashes and control
// characters escaped, everything else as UTF-8).
void append_json_string(std::string& out, std::string_view value);

}  // namespace quorbel::base
