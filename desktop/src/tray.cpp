#include "quorbel/desktop/tray.hpp"

namespace quorbel::desktop {

struct Tray::State {};

Tray::Tray(std::unique_ptr<State> state) : state_(std::move(state)) {}
Tray::~Tray() = default;

std::expected<std::unique_ptr<Tray>, std::string> Tray::build(GDBusConnection*,
                                                              const std::optional<config::Icon>&,
                                                              TrayHandlers) {
  return std::unexpected(std::string("the tray is not built yet"));
}

bool Tray::hosted() const {
  return false;
}

}  // namespace quorbel::desktop
