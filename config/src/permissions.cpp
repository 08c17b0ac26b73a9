/*
 * Builds the tables that decide which commands a window may call, and answers queries against
 * them. Each plugin gets a manifest of named permissions and a default set; resolve expands a
 * reference such as "core:default" through those sets down to single commands and records the
 * grant under a command key. is_command_allowed then reads only the two finished tables, not the
 * manifests. The manifests must be in place before resolve runs, since it skips a reference it
 * cannot find without reporting it.
 */
#include "quorbel/config/permissions.hpp"

#include <algorithm>
#include <initializer_list>

namespace quorbel::config {
namespace {

// The shell's core plugins: every command each one has, and whether its
// default set allows it.
struct CoreCommand {
  std::string_view name;
  bool in_default;
};

struct CorePlugin {
  std::string_view name;
  std::initializer_list<CoreCommand> commands;
};

constexpr bool D = true;   // in the default set
constexpr bool N = false;  // needs its own grant

// Changing N to D here grants the command to the window "main" at once, because
// build_permission_data grants "core:default", which pulls in the default set of every plugin in
// this table. An N command stays refused until a reference names its allow permission, as is done
// for set_fullscreen.
const std::initializer_list<CorePlugin> kCorePlugins = {
    {"path",
     {{"basename", D},
      {"dirname", D},
      {"extname", D},
      {"is_absolute", D},
      {"join", D},
      {"normalize", D},
      {"resolve", D},
      {"resolve_directory", D}}},
    {"event", {{"emit", D}, {"emit_to", D}, {"listen", D}, {"unlisten", D}}},
    {"window",
     {{"activity_name", D},
      {"available_monitors", D},
      {"center", N},
      {"close", N},
      {"create", N},
      {"current_monitor", D},
      {"cursor_position", D},
      {"destroy", N},
      {"get_all_windows", D},
      {"hide", N},
      {"inner_position", D},
      {"inner_size", D},
      {"internal_toggle_maximize", D},
      {"is_always_on_top", D},
      {"is_closable", D},
      {"is_decorated", D},
      {"is_enabled", D},
      {"is_focused", D},
      {"is_fullscreen", D},
      {"is_maximizable", D},
      {"is_maximized", D},
      {"is_minimizable", D},
      {"is_minimized", D},
      {"is_resizable", D},
      {"is_visible", D},
      {"maximize", N},
      {"minimize", N},
      {"monitor_from_point", D},
      {"outer_position", D},
      {"outer_size", D},
      {"primary_monitor", D},
      {"request_user_attention", N},
      {"scale_factor", D},
      {"scene_identifier", D},
      {"set_always_on_bottom", N},
      {"set_always_on_top", N},
      {"set_closable", N},
      {"set_content_protected", N},
      {"set_decorations", N},
      {"set_enabled", N},
      {"set_focus", N},
      {"set_fullscreen", N},
      {"set_icon", N},
      {"set_max_size", N},
      {"set_maximizable", N},
      {"set_min_size", N},
      {"set_minimizable", N},
      {"set_position", N},
      {"set_resizable", N},
      {"set_size", N},
      {"set_skip_taskbar", N},
      {"set_title", N},
      {"show", N},
      {"start_dragging", N},
      {"theme", D},
      {"title", D},
      {"toggle_maximize", N},
      {"unmaximize", N},
      {"unminimize", N}}},
    {"webview",
     {{"clear_all_browsing_data", N},
      {"create_webview", N},
      {"create_webview_window", N},
      {"get_all_webviews", D},
      {"internal_toggle_devtools", D},
      {"print", N},
      {"set_webview_focus", N},
      {"set_webview_position", N},
      {"set_webview_size", N},
      {"set_webview_zoom", N},
      {"webview_close", N},
      {"webview_hide", N},
      {"webview_position", D},
      {"webview_show", N},
      {"webview_size", D}}},
    {"app",
     {{"app_hide", N},
      {"app_show", N},
      {"bundle_type", D},
      {"default_window_icon", N},
      {"identifier", D},
      {"name", D},
      {"register_listener", D},
      {"remove_listener", D},
      {"set_app_theme", N},
      {"shell_version", D},
      {"supports_multiple_windows", D},
      {"version", D}}},
    {"image", {{"from_bytes", D}, {"from_path", D}, {"new", D}, {"rgba", D}, {"size", D}}},
    {"resources", {{"close", D}}},
    {"menu",
     {{"append", D},
      {"create_default", D},
      {"get", D},
      {"insert", D},
      {"is_checked", D},
      {"is_enabled", D},
      {"items", D},
      {"new", D},
      {"popup", D},
      {"prepend", D},
      {"remove", D},
      {"remove_at", D},
      {"set_accelerator", D},
      {"set_as_app_menu", D},
      {"set_as_help_menu_for_nsapp", D},
      {"set_as_window_menu", D},
      {"set_as_windows_menu_for_nsapp", D},
      {"set_checked", D},
      {"set_enabled", D},
      {"set_icon", D},
      {"set_text", D},
      {"text", D}}},
    {"tray",
     {{"get_by_id", D},
      {"new", D},
      {"remove_by_id", D},
      {"set_icon", D},
      {"set_icon_as_template", D},
      {"set_icon_with_as_template", D},
      {"set_menu", D},
      {"set_show_menu_on_left_click", D},
      {"set_temp_dir_path", D},
      {"set_title", D},
      {"set_tooltip", D},
      {"set_visible", D}}},
};

constexpr std::string_view kWindow = "main";

std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// A manifest with "allow-" and "deny-" permissions for each command and a
// default set of the allow permissions named by `in_default`.
PermissionManifest plugin_manifest(std::initializer_list<CoreCommand> commands) {
  PermissionManifest manifest;
  PermissionSet defaults{"default", {}};
  for (const CoreCommand& command : commands) {
    const std::string name(command.name);
    const std::string allow = "allow-" + hyphenated(name);
    const std::string deny = "deny-" + hyphenated(name);
    // For "set_title" the permission "allow-set-title" lists the command under allow, and
    // "deny-set-title" lists it under deny. Both keep the underscore spelling inside, which is the
    // one command keys use.
    manifest.permissions[allow] = {allow, {name}, {}};
    manifest.permissions[deny] = {deny, {}, {name}};
    // Names are stored without a plugin prefix; resolve adds it when it expands the set.
    if (command.in_default)
      defaults.permissions.push_back(allow);
  }
  manifest.default_set = std::move(defaults);
  return manifest;
}

// The name a plugin's commands carry in a command key: "core:window" is
// "window", a plugin outside the core keeps its identifier.
std::string plugin_name(std::string_view identifier) {
  if (identifier.starts_with("core:"))
    return std::string(identifier.substr(5));
  return std::string(identifier);
}

// Adds the commands that permission or set `reference` ("plugin:name")
// allows and denies to the two tables.
void resolve(const PermissionData& data, std::string_view reference, const CommandGrant& grant,
             std::map<std::string, std::vector<CommandGrant>>& allowed,
             std::map<std::string, std::vector<CommandGrant>>& denied) {
  // The last colon is the divider because core identifiers contain one themselves:
  // "core:window:allow-set-fullscreen" splits into "core:window" and "allow-set-fullscreen".
  const std::size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos)
    return;
  const std::string plugin(reference.substr(0, colon));
  const std::string_view name = reference.substr(colon + 1);
  const auto manifest = data.manifests.find(plugin);
  if (manifest == data.manifests.end())
    return;
  // The set's name is tested before the permissions, so a permission with the same name would not
  // be reached.
  if (manifest->second.default_set && name == manifest->second.default_set->identifier) {
    for (const std::string& member : manifest->second.default_set->permissions) {
      // Members are either sets of other plugins or this plugin's permissions.
      const std::string full =
          member.find(':') == std::string::npos ? plugin + ":" + member : member;
      // Expanding "core:default" reaches "core:window:default", then "core:window:allow-title",
      // and ends as the key "plugin:window|title". Sets must not refer to each other in a circle,
      // as visited names are not tracked and the recursion would not end.
      resolve(data, full, grant, allowed, denied);
    }
    return;
  }
  const auto permission = manifest->second.permissions.find(std::string(name));
  if (permission == manifest->second.permissions.end())
    return;
  // The plugin name is part of the key because plugins share command names: "close" is in the
  // default set of resources but not in that of window. A command reached by several references
  // collects one grant for each.
  for (const std::string& command : permission->second.allow)
    allowed["plugin:" + plugin_name(plugin) + "|" + command].push_back(grant);
  for (const std::string& command : permission->second.deny)
    denied["plugin:" + plugin_name(plugin) + "|" + command].push_back(grant);
}

}  // namespace

// command is the full key, such as "plugin:window|title". A matching denial wins over any grant,
// and a command found in neither table is refused.
bool PermissionData::is_command_allowed(std::string_view window, std::string_view command,
                                        CallOrigin origin) const {
  auto matches = [&](const CommandGrant& grant) {
    // A local-only grant matches just calls with CallOrigin::Local. The same test serves denials,
    // so a local-only denial does not apply to other origins; those still need a matching grant to
    // be allowed.
    return grant.window == window && (!grant.local_only || origin == CallOrigin::Local);
  };
  const auto denied = denied_commands.find(std::string(command));
  if (denied != denied_commands.end() &&
      std::any_of(denied->second.begin(), denied->second.end(), matches))
    return false;
  const auto allowed = allowed_commands.find(std::string(command));
  return allowed != allowed_commands.end() &&
         std::any_of(allowed->second.begin(), allowed->second.end(), matches);
}

PermissionData build_permission_data() {
  PermissionData data;
  PermissionSet core{"default", {}};
  for (const CorePlugin& plugin : kCorePlugins) {
    const std::string identifier = "core:" + std::string(plugin.name);
    data.manifests[identifier] = plugin_manifest(plugin.commands);
    // Already qualified with the plugin, so resolve uses these members as they are instead of
    // putting "core:" in front.
    core.permissions.push_back(identifier + ":default");
  }
  data.manifests["core"] = {std::move(core), {}};
  // Known to the permission data but granted nothing: the program has no
  // plugin "log", and "virtual-keyboard" has no commands.
  data.manifests["log"] = {
      PermissionSet{"default", {"allow-log"}},
      {{"allow-log", {"allow-log", {"log"}, {}}}, {"deny-log", {"deny-log", {}, {"log"}}}}};
  data.manifests["virtual-keyboard"] = {PermissionSet{"default", {}}, {}};
  // The program's own plugin: the outside sign-in in a window of its own.
  data.manifests["sign-in"] = plugin_manifest({{"open", D}});

  // The one grant: window "main", the program's own pages, no scope.
  const CommandGrant grant{std::string(kWindow), std::nullopt, true};
  // set_fullscreen is outside the default set of window, so it needs its own reference. All three
  // references lead to allow permissions alone, so nothing is added to the denied table. resolve
  // reads the manifests and writes only to the two command tables, so passing parts of the same
  // data does not disturb its lookups.
  for (const std::string_view permission :
       {"core:default", "core:window:allow-set-fullscreen", "sign-in:default"})
    resolve(data, permission, grant, data.allowed_commands, data.denied_commands);
  return data;
}

}  // namespace quorbel::config
