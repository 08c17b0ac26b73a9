// The page's native commands: the table of their names, reading their
// arguments, running their work as tasks, and native_auth_available.
#pragma once

#include <array>
#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quorbel/desktop/layout.hpp"
#include "quorbel/desktop/responder.hpp"

namespace quorbel::desktop {

class NativeAuth;
class PersonalKeys;
class HelloKeys;

inline constexpr std::array<std::string_view, 12> kNativeCommands = {
    "native_auth_sign",         "native_auth_renew_stale", "native_auth_check_removed",
    "native_auth_claim_invite", "native_auth_status",      "native_auth_available",
    "native_hello_create",      "native_hello_delete",     "native_hello_available",
    "native_personal_create",   "native_personal_delete",  "get_layout_metrics"};

bool is_native_command(std::string_view name);

// "Command {name} not found": the answer to a name the program does not serve.
std::string command_not_found(std::string_view name);

// One call of the page as the shell hands it over.
struct CommandCall {
  std::string name;
  nlohmann::json args;  // an object
  Responder responder;
};

// What the commands are given besides the call.
struct CommandContext {
  asio::any_io_executor runtime;  // the multi-threaded runtime's executor
  asio::thread_pool* blocking = nullptr;
  // The running executable, for service_installed.
  std::filesystem::path executable;
  // Runs `work` on the shell's main thread (the only one that may touch the
  // window).
  std::function<void(std::function<void()>)> on_main;
  // On the main thread: the outer size of the calling web view's window and
  // its scale factor, or the shell's failure text.
  std::function<std::expected<std::pair<OuterSize, double>, std::string>()> window_metrics;
  // The commands' state and key stores; a command whose part is missing is
  // not served.
  NativeAuth* auth = nullptr;
  PersonalKeys* personal_keys = nullptr;
  HelloKeys* hello_keys = nullptr;
};

enum class Dispatch { Handled, NotHandled };

// On the main thread, never blocking: native_auth_available is answered at
// once, the other served commands become tasks on the runtime. NotHandled
// leaves the responder in the call untouched; the shell answers
// command_not_found.
Dispatch dispatch_native_command(CommandCall& call, const CommandContext& context);

// True when "quorbel-service" lies beside `executable` (links followed, any
// kind of entry).
bool service_installed(const std::filesystem::path& executable);

// The running executable, or nothing.
std::optional<std::filesystem::path> current_executable();

// "invalid args `{argument}` for command `{command}`: {why}".
std::string invalid_args(std::string_view command, std::string_view argument, std::string_view why);
// The text for a required argument that the call lacks.
std::string missing_argument(std::string_view command, std::string_view argument);
// How the argument reader names a JSON value's type: "a string", "null"...
std::string json_type_name(const nlohmann::json& value);

// Taking one argument of a command; the failure is the call's answer.
std::expected<std::string, std::string> take_string(const nlohmann::json& args,
                                                    std::string_view command,
                                                    std::string_view argument);
// Missing and null both give nothing.
std::expected<std::optional<std::string>, std::string> take_optional_string(
    const nlohmann::json& args, std::string_view command, std::string_view argument);

}  // namespace quorbel::desktop
