// Outside text made safe for one log line, for every program that logs.
#pragma once

#include <string>
#include <string_view>

namespace quorbel::platform {

// The message as it is logged, so that one event is always one line whatever
// outside texts it quotes: C0 controls and DEL are removed; C1 controls and
// the separators U+2028 and U+2029 become "\u0085"-style escapes, and each
// byte that is not part of well-formed UTF-8 becomes "\xNN".
std::string event_text(std::string_view message);

}  // namespace quorbel::platform
