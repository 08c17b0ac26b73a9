/*
 * Turns a named command with JSON arguments into a reply on its responder. dispatch_native_command
 * answers one command at once, sends the layout reading through the main thread, and has
 * command_task wrap the others as coroutine factories, which start_task runs on the runtime.
 * Ownership moves with the call: the responder of a started task leaves the CommandCall, and so do
 * the arguments if that command uses them. The argument helpers report errors as text in one
 * shared format.
 */
#include "quorbel/desktop/dispatcher.hpp"

#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <memory>
#include <system_error>

#include "quorbel/desktop/auth_commands.hpp"
#include "quorbel/desktop/hello_key.hpp"
#include "quorbel/desktop/native_auth.hpp"
#include "quorbel/desktop/personal_key.hpp"

namespace quorbel::desktop {
namespace {

// get_layout_metrics: the task hands the window reading to the main thread,
// which answers.
void start_layout_metrics(Responder responder, const CommandContext& context) {
  // The closures take their own copies of on_main and window_metrics and share the responder,
  // which has to outlive two hops: to the runtime, then to the main thread.
  auto shared = std::make_shared<Responder>(std::move(responder));
  asio::post(context.runtime, [shared, on_main = context.on_main,
                               read = context.window_metrics]() mutable {
    on_main([shared, read]() {
      auto window = read();
      if (!window) {
        shared->reject(window.error());
        return;
      }
      shared->resolve(layout_metrics_json(layout_metrics(window->first, window->second)));
    });
  });
}

// Runs one command's work as a task on the runtime; its answer, or the text
// of an exception that escaped it, answers the call.
template <class Start>
void start_task(Responder responder, const CommandContext& context, Start start) {
  auto shared = std::make_shared<Responder>(std::move(responder));
  // The handler receives either an exception or an answer. After a failure the answer is only a
  // default value, so the early return below keeps it from being sent as a second reply.
  asio::co_spawn(context.runtime, std::move(start),
                 [shared](std::exception_ptr failure, Answer answer) {
                   if (failure) {
                     // An exception_ptr cannot be read directly; rethrowing it is the way to reach
                     // what().
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& error) {
                       shared->reject(std::string("the task failed: ") + error.what());
                     } catch (...) {
                       shared->reject("the task failed");
                     }
                     return;
                   }
                   shared->answer(std::move(answer));
                 });
}

// The task of a served command, or nothing when its part is missing.
std::optional<std::function<asio::awaitable<Answer>()>> command_task(CommandCall& call,
                                                                     const CommandContext& c) {
  using Task = std::function<asio::awaitable<Answer>()>;
  const std::string& name = call.name;
  // The arguments are moved out only inside a branch whose name has matched, so a nullopt result
  // leaves the call whole.
  nlohmann::json& args = call.args;
  asio::thread_pool* blocking = c.blocking;
  // A null auth skips this group, and its names then end in nullopt just as an unknown name does.
  if (c.auth != nullptr) {
    NativeAuth* auth = c.auth;
    if (name == "native_auth_sign")
      return Task([auth, args = std::move(args)]() { return native_auth_sign(*auth, args); });
    if (name == "native_auth_renew_stale")
      return Task(
          [auth, args = std::move(args)]() { return native_auth_renew_stale(*auth, args); });
    if (name == "native_auth_status")
      return Task([auth]() { return native_auth_status(*auth); });
    if (name == "native_auth_claim_invite")
      return Task(
          [auth, args = std::move(args)]() { return native_auth_claim_invite(*auth, args); });
    if (name == "native_auth_check_removed")
      return Task([auth]() { return native_auth_check_removed(*auth); });
  }
  // The tasks dereference both the keys and the pool, so both must be present. The auth commands
  // above need no pool.
  if (c.personal_keys != nullptr && blocking != nullptr) {
    PersonalKeys* keys = c.personal_keys;
    if (name == "native_personal_create")
      return Task([keys, blocking]() { return native_personal_create(*keys, *blocking); });
    if (name == "native_personal_delete")
      return Task([keys, blocking, args = std::move(args)]() {
        return native_personal_delete(*keys, *blocking, args);
      });
  }
  if (c.hello_keys != nullptr && blocking != nullptr) {
    HelloKeys* keys = c.hello_keys;
    if (name == "native_hello_available")
      return Task([keys, blocking]() { return native_hello_available(*keys, *blocking); });
    if (name == "native_hello_create")
      return Task([keys, blocking]() { return native_hello_create(*keys, *blocking); });
    if (name == "native_hello_delete")
      return Task([keys, blocking, args = std::move(args)]() {
        return native_hello_delete(*keys, *blocking, args);
      });
  }
  return std::nullopt;
}

}  // namespace

std::string invalid_args(std::string_view command, std::string_view argument,
                         std::string_view why) {
  return "invalid args `" + std::string(argument) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

// For command c and argument a, the part after the colon reads "command c missing required key a".
std::string missing_argument(std::string_view command, std::string_view argument) {
  return invalid_args(
      command, argument,
      "command " + std::string(command) + " missing required key " + std::string(argument));
}

// The article belongs to the result because take_string puts it straight into a sentence: the
// value 7 gives "invalid type: a number, expected a string".
std::string json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::array:
      return "an array";
    default:
      return "a string";
  }
}

// An exact, case-sensitive match against the list. It does not look at a CommandContext, so it
// cannot tell whether the command's part is present.
bool is_native_command(std::string_view name) {
  return std::find(kNativeCommands.begin(), kNativeCommands.end(), name) != kNativeCommands.end();
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// After Handled the reply has been given or is on its way, so the caller must not answer again.
// After NotHandled the responder and arguments are still in the call.
Dispatch dispatch_native_command(CommandCall& call, const CommandContext& context) {
  if (call.name == "native_auth_available") {
    call.responder.resolve(service_installed(context.executable) ? "true" : "false");
    return Dispatch::Handled;
  }
  if (call.name == "get_layout_metrics") {
    start_layout_metrics(std::move(call.responder), context);
    return Dispatch::Handled;
  }
  if (auto task = command_task(call, context)) {
    start_task(std::move(call.responder), context, std::move(*task));
    return Dispatch::Handled;
  }
  return Dispatch::NotHandled;
}

// Looks for the service beside the executable: /opt/app/desktop leads to /opt/app/quorbel-service.
// The error_code overload makes a failed lookup count as not installed instead of throwing.
bool service_installed(const std::filesystem::path& executable) {
  if (executable.empty())
    return false;
  std::error_code error;
  return std::filesystem::exists(executable.parent_path() / "quorbel-service", error);
}

// The link names the running binary itself, whatever the working directory or argv[0] says.
std::optional<std::filesystem::path> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::nullopt;
  return path;
}

// Copies the string and leaves args unchanged. On JSON that is not an object, find returns end(),
// so such arguments are reported as a missing key.
std::expected<std::string, std::string> take_string(const nlohmann::json& args,
                                                    std::string_view command,
                                                    std::string_view argument) {
  const auto found = args.find(std::string(argument));
  if (found == args.end())
    return std::unexpected(missing_argument(command, argument));
  if (!found->is_string())
    return std::unexpected(invalid_args(
        command, argument, "invalid type: " + json_type_name(*found) + ", expected a string"));
  return found->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> take_optional_string(
    const nlohmann::json& args, std::string_view command, std::string_view argument) {
  const auto found = args.find(std::string(argument));
  // An absent key and an explicit null both mean "not given". An empty string is still a given
  // value, and another type is an error from take_string.
  if (found == args.end() || found->is_null())
    return std::optional<std::string>();
  auto text = take_string(args, command, argument);
  if (!text)
    return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace quorbel::desktop
