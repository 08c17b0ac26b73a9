// The clean-up of outside text before it reaches a log line.
#include "quorbel/platform/log_text.hpp"

#include <gtest/gtest.h>

namespace quorbel::platform {
namespace {

TEST(EventText, ControlCharactersAreRemoved) {
  EXPECT_EQ(event_text("The backend failed: bad\r\nInjected line.\x1b[31m\x7f"),
            "The backend failed: badInjected line.[31m");
  EXPECT_EQ(event_text("Plain text, with tab\tand \xc3\xa6"), "Plain text, with taband \xc3\xa6");
}

TEST(EventText, WhatCouldBreakALineElsewhereIsEscaped) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"next line (C1)",
       "a\xc2\x85"
       "b",
       "a\\u0085b"},
      {"first and last C1", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      {"no-break space stays",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"line separator", "/opt/x\xe2\x80\xa8Refused a client: y",
       "/opt/x\\u2028Refused a client: y"},
      {"paragraph separator", "\xe2\x80\xa9", "\\u2029"},
      {"en dash stays", "\xe2\x80\x93", "\xe2\x80\x93"},
      {"lone continuation byte",
       "a\x85"
       "b",
       "a\\x85b"},
      {"truncated sequence", "a\xe2\x80", "a\\xe2\\x80"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"four bytes stay", "\xf0\x9f\x94\xa5", "\xf0\x9f\x94\xa5"},
      {"0xff", "\xff", "\\xff"},
      {"C0 still removed", "a\r\nb\x1b", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(event_text(c.in), c.out);
  }
}

}  // namespace
}  // namespace quorbel::platform
