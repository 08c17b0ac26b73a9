/*
 * Checks the permission data in two layers: the manifests, which describe what could be granted,
 * and the resolved commands, which say what a window may call. A manifest or a permission in it
 * grants nothing by itself; is_command_allowed answers from the window label, the full command key
 * and the origin of the caller. The counts are exact, so granting or removing a command means
 * changing the numbers here on purpose.
 */
#include "quorbel/config/permissions.hpp"

#include <gtest/gtest.h>

namespace quorbel::config {
namespace {

// Built on first use and then shared by the tests. It is const, so no test can change what another
// one sees.
const PermissionData& data() {
  static const PermissionData built = build_permission_data();
  return built;
}

TEST(Permissions, ThirteenManifestsInKeyOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : data().manifests)
    keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview",
                                      "core:window", "log", "sign-in", "virtual-keyboard"}));
  const auto& core = data().manifests.at("core");
  ASSERT_TRUE(core.default_set.has_value());
  // The core manifest has no permissions of its own; its default set only names the default sets
  // of nine other manifests. The order in the list is part of the check and is not alphabetical.
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_TRUE(core.permissions.empty());
  const auto& log = data().manifests.at("log");
  EXPECT_EQ(log.default_set->permissions, std::vector<std::string>{"allow-log"});
  // This permission is available in the manifest but not in use: the list of denied commands is
  // empty, as checked further down.
  EXPECT_EQ(log.permissions.at("deny-log").deny, std::vector<std::string>{"log"});
  const auto& keyboard = data().manifests.at("virtual-keyboard");
  // An empty default set means that the manifest alone brings no command with it.
  EXPECT_TRUE(keyboard.default_set->permissions.empty());
  EXPECT_TRUE(keyboard.permissions.empty());
  const auto& sign_in = data().manifests.at("sign-in");
  EXPECT_EQ(sign_in.default_set->permissions, std::vector<std::string>{"allow-open"});
  const auto& window = data().manifests.at("core:window").permissions;
  // Permission names are written with hyphens and the commands they allow with underscores.
  EXPECT_EQ(window.at("allow-set-fullscreen").allow, std::vector<std::string>{"set_fullscreen"});
}

TEST(Permissions, NinetyFourCommandsEachGrantedOnceToMain) {
  const auto& allowed = data().allowed_commands;
  EXPECT_EQ(allowed.size(), 94u);
  std::map<std::string, int> per_plugin;
  for (const auto& [key, grants] : allowed) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(key.starts_with("plugin:"));
    // 7 is the length of "plugin:". For "plugin:window|set_fullscreen" the bar is at position 13,
    // so 13 - 7 = 6 characters are taken, which gives "window".
    ++per_plugin[key.substr(7, key.find('|') - 7)];
    // The whole list is compared, so a second grant for the same command would fail here just as a
    // grant to another window would.
    EXPECT_EQ(grants, (std::vector<CommandGrant>{{"main", std::nullopt, true}}));
  }
  // The counts add up to the 94 above. "log" and "virtual-keyboard" are absent although both have
  // manifests, because none of their commands is granted.
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"sign-in", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 29}}));
  EXPECT_TRUE(data().denied_commands.empty());
}

TEST(Permissions, GrantedAndRefusedCommands) {
  struct Case {
    const char* window;
    const char* command;
    CallOrigin origin;
    bool allowed;
  };
  const auto local = CallOrigin::Local;
  // A grant has to match in full: window label, key and origin. Case counts in the label and the
  // key, a trailing space makes another key, and the "plugin:" prefix cannot be left out. The
  // refused window commands such as set_title and close show that having a manifest for "window"
  // does not open the rest of its commands.
  const Case cases[] = {
      {"main", "plugin:window|set_fullscreen", local, true},
      {"main", "plugin:window|is_fullscreen", local, true},
      {"main", "plugin:app|version", local, true},
      {"main", "plugin:event|listen", local, true},
      {"main", "plugin:window|internal_toggle_maximize", local, true},
      {"main", "plugin:tray|set_show_menu_on_left_click", local, true},
      {"main", "plugin:sign-in|open", local, true},
      {"other", "plugin:sign-in|open", local, false},
      {"main", "plugin:sign-in|open", CallOrigin::Remote, false},
      {"main", "plugin:window|set_title", local, false},
      {"main", "plugin:window|close", local, false},
      {"main", "plugin:window|minimize", local, false},
      {"main", "plugin:window|set_always_on_top", local, false},
      {"main", "plugin:window|create", local, false},
      {"main", "plugin:webview|create_webview_window", local, false},
      // A manifest for "log" exists, but nothing of it is granted.
      {"main", "plugin:log|log", local, false},
      {"main", "plugin:virtual-keyboard|show", local, false},
      {"main", "plugin:shell|open", local, false},
      // Native commands are not permission data at all.
      {"main", "native_auth_sign", local, false},
      // Close to a granted key but not one.
      {"main", "plugin:Window|set_fullscreen", local, false},
      {"main", "plugin:window|set_fullscreen ", local, false},
      {"main", "window|set_fullscreen", local, false},
      // Another window, or a page of a foreign origin, gets nothing.
      {"other", "plugin:window|set_fullscreen", local, false},
      {"Main", "plugin:app|version", local, false},
      {"main", "plugin:app|version", CallOrigin::Remote, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.command);
    // The origin is passed for every case, so the table does not depend on the default argument.
    EXPECT_EQ(data().is_command_allowed(c.window, c.command, c.origin), c.allowed);
  }
}

}  // namespace
}  // namespace quorbel::config
