// Which commands of the shell's built-in plugins the web interface may call:
// the plugins' permission manifests and the commands resolved for window
// "main". The program's own native commands are not part of this data.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel::config {

// One permission of a plugin: the commands it allows or denies.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

// A plugin's manifest: its default set and its permissions by identifier.
struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
};

// Who may call one resolved command.
struct CommandGrant {
  std::string window;                  // window-label pattern: this label only
  std::optional<std::string> webview;  // none: any web view of that window
  bool local_only = true;              // only the program's own pages
  bool operator==(const CommandGrant&) const = default;
};

// Where a command call comes from.
enum class CallOrigin {
  Local,   // a page the program serves itself
  Remote,  // any other origin loaded into the web view
};

struct PermissionData {
  // Keyed by plugin identifier ("core", "core:window", "log", ...).
  std::map<std::string, PermissionManifest> manifests;
  // Keyed by "plugin:" + plugin name + "|" + command.
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>> denied_commands;

  // True when `command` (a "plugin:...|..." key) may run for a call from
  // window `window` and origin `origin`. Native commands have no key and are
  // answered false here: the shell dispatches them without this check.
  bool is_command_allowed(std::string_view window, std::string_view command,
                          CallOrigin origin = CallOrigin::Local) const;
};

// The permission data of the program: the manifests of the nine core plugins,
// "log", "virtual-keyboard" and the program's "sign-in", and the grant for
// window "main" (the core default sets, "core:window:allow-set-fullscreen"
// and "sign-in:default", whose one command "open" opens the sign-in window).
PermissionData build_permission_data();

}  // namespace quorbel::config
