#include "quorbel/platform/log_text.hpp"

namespace quorbel::platform {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto in = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80)
    return 1;
  if (lead >= 0xc2 && lead <= 0xdf)
    return in(1, 0x80, 0xbf) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
    const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
    return in(1, low, high) && in(2, 0x80, 0xbf) ? 3 : 0;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
    return in(1, low, high) && in(2, 0x80, 0xbf) && in(3, 0x80, 0xbf) ? 4 : 0;
  }
  return 0;
}

void append_escape(std::string& text, const char* prefix, unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  text += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    text.push_back(kDigits[(value >> shift) & 0xf]);
}

}  // namespace

std::string event_text(std::string_view message) {
  std::string text;
  text.reserve(message.size());
  while (!message.empty()) {
    const std::size_t length = sequence_length(message);
    const auto lead = static_cast<unsigned char>(message[0]);
    if (length == 0) {
      // Not UTF-8: each byte shows as \xNN.
      append_escape(text, "\\x", lead, 2);
      message.remove_prefix(1);
      continue;
    }
    if (length == 1) {
      if (lead >= 0x20 && lead != 0x7f)
        text.push_back(message[0]);
    } else if (length == 2 && lead == 0xc2 && static_cast<unsigned char>(message[1]) < 0xa0) {
      // C1 controls (U+0080 to U+009F, NEL among them).
      append_escape(text, "\\u", static_cast<unsigned char>(message[1]), 4);
    } else if (length == 3 && message.substr(0, 2) == "\xe2\x80" &&
               (static_cast<unsigned char>(message[2]) == 0xa8 ||
                static_cast<unsigned char>(message[2]) == 0xa9)) {
      // The line and paragraph separators U+2028 and U+2029.
      append_escape(text, "\\u", 0x2000u + static_cast<unsigned char>(message[2]) - 0x80u, 4);
    } else {
      text.append(message.substr(0, length));
    }
    message.remove_prefix(length);
  }
  return text;
}

}  // namespace quorbel::platform
