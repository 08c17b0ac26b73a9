// The invoke bridge between the page and the program, as far as it is pure:
// the scripts put into the page, the per-run secret, the app origin and the
// reading of one call message.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorbel::desktop {

inline constexpr std::string_view kAppScheme = "quorbel";
inline constexpr std::string_view kAppHost = "app.localhost";
inline constexpr std::string_view kAppOrigin = "quorbel://app.localhost";
// The script message handler the bridge script posts its calls to.
inline constexpr std::string_view kInvokeHandler = "quorbelInvoke";
inline constexpr std::string_view kBuildLocale = "nb-NO";

// 32 random bytes as hexadecimal, new for every run of the program.
std::string make_bridge_secret();

// The "build-locale" plugin's script: the page's base locale, set before the
// page's own scripts run.
std::string build_locale_script();

// The bridge script of the top frame of app pages: window.__QUORBEL_IPC__
// with invoke (the secret inside its closure, never on the page's objects),
// transformCallback for shell events and the window's label.
std::string bridge_script(std::string_view secret, std::string_view window_label);

// The script that hands a shell event to the page callback `callback_id`.
std::string event_script(long long callback_id, std::string_view event,
                         const nlohmann::json& payload);

// True when `address` is a page of the app origin (scheme and host exactly).
bool is_app_address(std::string_view address);

// One call as the bridge script sends it.
struct BridgeCall {
  std::string command;
  nlohmann::json args;  // always an object
};

// Reads a call message: a JSON object {secret, cmd, args}. Nothing when the
// message is not one or its secret is not `secret` (a foreign frame or page:
// it gets no answer).
std::optional<BridgeCall> read_bridge_call(std::string_view message, std::string_view secret);

}  // namespace quorbel::desktop
