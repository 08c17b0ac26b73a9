// The tray icon: our own StatusNotifierItem on the session bus (the item
// "main", titled "Quorbel", with the program's icon) and its menu ("Open
// Quorbel", "Quit") through dbusmenu. A left click (Activate) shows the main
// window and never opens the menu. The item is registered with the
// StatusNotifierWatcher whenever one is on the bus; whether a tray host has
// taken it is reported, since a hidden window can only come back through a
// host.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorbel/config/app_context.hpp"

namespace quorbel::desktop {

// What the tray calls, always on the thread of the default GLib main context.
struct TrayHandlers {
  std::function<void()> show_main_window;  // Activate, and the item "open"
  std::function<void()> quit;              // the item "quit"
  // Whenever hosted() changes.
  std::function<void(bool hosted)> hosted_changed;
};

class Tray {
 public:
  // Puts the item and its menu on `session_bus` (a null bus is a failure) and
  // starts watching for the StatusNotifierWatcher. Fails when the item
  // cannot be exported or its name cannot be owned. `session_bus` must be the
  // process's shared session bus (g_bus_get), where dbusmenu's server puts
  // the menu. Runs on the thread of the default GLib main context, which must
  // keep running for the tray to work. The handlers are called directly from
  // the bus's callbacks: they must not destroy the tray there.
  static std::expected<std::unique_ptr<Tray>, std::string> build(
      GDBusConnection* session_bus, const std::optional<config::Icon>& icon, TrayHandlers handlers);

  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // True while a StatusNotifierWatcher is on the bus, holds our item and has
  // a host registered.
  bool hosted() const;

  struct State;

 private:
  explicit Tray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The item's fixed values.
inline constexpr const char* kTrayItemId = "main";
inline constexpr const char* kTrayTitle = "Quorbel";
inline constexpr const char* kTrayItemPath = "/StatusNotifierItem";
inline constexpr const char* kTrayMenuPath = "/MenuBar";

}  // namespace quorbel::desktop
