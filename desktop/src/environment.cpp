#include "quorbel/desktop/environment.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace quorbel::desktop {
namespace {

// Exact names, same case.
constexpr std::array<std::string_view, 17> kScrubbed = {
    // The web view's automation mode and its remote inspector.
    "WEBKIT_INSPECTOR_SERVER",
    "WEBKIT_INSPECTOR_HTTP_SERVER",
    "WEBKIT_INSPECTOR_RESOURCES_PATH",
    "WEBKIT_AUTOMATION_SESSION",
    // WebKit's injected bundle and its own executables and modules.
    "WEBKIT_INJECTED_BUNDLE_PATH",
    "WEBKIT_EXEC_PATH",
    "WEBKIT_GST_PLUGIN_PATH",
    // GTK and GIO modules loaded into every process that starts GTK or GIO.
    "GTK_MODULES",
    "GTK3_MODULES",
    "GTK_PATH",
    "GTK_IM_MODULE_FILE",
    "GIO_EXTRA_MODULES",
    "GIO_MODULE_DIR",
    "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
    // Media plug-ins the web processes load.
    "GST_PLUGIN_PATH",
    "GST_PLUGIN_PATH_1_0",
};

}  // namespace

bool is_scrubbed_variable(std::string_view name) {
  if (name.starts_with("WEBVIEW2_"))
    return true;
  return std::find(kScrubbed.begin(), kScrubbed.end(), name) != kScrubbed.end();
}

std::vector<std::string> scrubbed_variables(char** environment) {
  std::vector<std::string> names;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    // Bytes that do not form text can only differ from the ASCII names and
    // prefix above, so the comparison needs no decoding.
    if (is_scrubbed_variable(name))
      names.emplace_back(name);
  }
  return names;
}

void scrub_webview_environment() {
  for (const std::string& name : scrubbed_variables(environ))
    ::unsetenv(name.c_str());
}

}  // namespace quorbel::desktop
