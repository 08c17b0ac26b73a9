/*
 * Tests which environment variable names get scrubbed, first by asking the predicate about a table
 * of names, then by setting variables in the test process itself, scrubbing them and reading the
 * environment back.
 */
#include "quorbel/desktop/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorbel::desktop {
namespace {

TEST(Environment, ScrubbedNames) {
  const struct {
    const char* name;
    bool scrubbed;
  } cases[] = {
      {"WEBVIEW2_", true},
      {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", true},
      {"WEBVIEW2", false},
      {"webview2_x", false},
      {"XWEBVIEW2_X", false},
      {"WEBKIT_INSPECTOR_SERVER", true},
      {"WEBKIT_INSPECTOR_HTTP_SERVER", true},
      {"WEBKIT_AUTOMATION_SESSION", true},
      {"WEBKIT_INJECTED_BUNDLE_PATH", true},
      {"GTK_MODULES", true},
      {"GTK3_MODULES", true},
      {"GIO_EXTRA_MODULES", true},
      {"GIO_MODULE_DIR", true},
      {"gtk_modules", false},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", false},
      {"HOME", false},
      {"DISPLAY", false},
  };
  // Matching is case-sensitive, and the WEBVIEW2_ prefix needs its underscore at the start of the
  // name.
  for (const auto& c : cases)
    EXPECT_EQ(is_scrubbed_variable(c.name), c.scrubbed) << c.name;
}

TEST(Environment, ScrubRemovesThemFromTheProcess) {
  ::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--x", 1);
  ::setenv("GTK_MODULES", "evil", 1);
  ::setenv("XWEBVIEW2_KEEP", "1", 1);
  // putenv stores this array itself, not a copy, so the entry must leave the environment before
  // the array's scope ends. The name's last two bytes are not valid UTF-8.
  char odd[] = "WEBVIEW2_\xff\xfe=1";
  ::putenv(odd);
  scrub_webview_environment();
  EXPECT_EQ(std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), nullptr);
  EXPECT_EQ(std::getenv("GTK_MODULES"), nullptr);
  EXPECT_EQ(std::getenv("WEBVIEW2_\xff\xfe"), nullptr);
  EXPECT_STREQ(std::getenv("XWEBVIEW2_KEEP"), "1");
  ::unsetenv("XWEBVIEW2_KEEP");
}

}  // namespace
}  // namespace quorbel::desktop
