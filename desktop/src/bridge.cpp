/*
 * Builds the scripts that give a page its command bridge and its events, and reads the messages
 * the page sends back. The script of bridge_script adds a secret to each command, and
 * read_bridge_call accepts a message only with that same secret, so both must be given the same
 * one. Events go the other way: the page registers a callback, gets a number for it, and
 * event_script calls deliver with that number.
 */
#include "quorbel/desktop/bridge.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "quorbel/base/codec.hpp"
#include "quorbel/base/strict_json.hpp"

namespace quorbel::desktop {

std::string make_bridge_secret() {
  std::array<unsigned char, 32> bytes{};
  // Any result but 1 means the bytes were not filled; throwing keeps the all-zero array from
  // becoming the secret.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("no random bytes for the bridge secret");
  return base::hex_text(bytes);
}

std::string build_locale_script() {
  return "window.__QUORBEL_BUILD_LOCALE__ = " + nlohmann::json(std::string(kBuildLocale)).dump() +
         ";";
}

// The values go in as JSON literals, so a quote in the label becomes \" and cannot end the
// script's string early. In the script, callback numbers start at 1, and a once entry is removed
// before its callback runs, so a nested deliver cannot run it twice.
std::string bridge_script(std::string_view secret, std::string_view window_label) {
  const std::string secret_json = nlohmann::json(std::string(secret)).dump();
  const std::string label_json = nlohmann::json(std::string(window_label)).dump();
  const std::string handler_json = nlohmann::json(std::string(kInvokeHandler)).dump();
  // The handler is taken before any page script runs, so a page cannot put
  // its own in its place; answers arrive as JSON text, failures as an Error
  // whose message is the failure text.
  return "(() => {\n"
         "  const handler = window.webkit.messageHandlers[" +
         handler_json +
         "];\n"
         "  const secret = " +
         secret_json +
         ";\n"
         "  const callbacks = new Map();\n"
         "  let next = 1;\n"
         "  const invoke = (cmd, args) => {\n"
         "    const message = JSON.stringify({ secret, cmd: String(cmd), args: args ?? {} });\n"
         "    return handler.postMessage(message).then(\n"
         "      (text) => JSON.parse(text),\n"
         "      (failure) => { throw failure instanceof Error ? failure.message : "
         "String(failure); });\n"
         "  };\n"
         "  const transformCallback = (callback, once = false) => {\n"
         "    const id = next++;\n"
         "    callbacks.set(id, { callback, once });\n"
         "    return id;\n"
         "  };\n"
         "  const deliver = (id, payload) => {\n"
         "    const entry = callbacks.get(id);\n"
         "    if (!entry) return;\n"
         "    if (entry.once) callbacks.delete(id);\n"
         "    entry.callback(payload);\n"
         "  };\n"
         "  Object.defineProperty(window, '__QUORBEL_IPC__', {\n"
         "    value: Object.freeze({ invoke, transformCallback, deliver, windowLabel: " +
         label_json +
         " }),\n"
         "    writable: false, configurable: false, enumerable: false\n"
         "  });\n"
         "})();\n";
}

// For callback 3, event "done" and a null payload the call is deliver(3,
// {"event":"done","payload":null}). A document without the bridge skips it, and deliver ignores a
// number it does not know.
std::string event_script(long long callback_id, std::string_view event,
                         const nlohmann::json& payload) {
  const nlohmann::json message = {{"event", std::string(event)}, {"payload", payload}};
  return "window.__QUORBEL_IPC__ && window.__QUORBEL_IPC__.deliver(" + std::to_string(callback_id) +
         ", " + message.dump() + ");";
}

bool is_app_address(std::string_view address) {
  const std::string prefix = std::string(kAppOrigin);
  if (address.substr(0, prefix.size()) != prefix)
    return false;
  // Cannot throw: an address shorter than the origin has already failed the comparison above.
  const std::string_view rest = address.substr(prefix.size());
  // The host ends there: a path, a query, a fragment or nothing follows.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// Every refusal gives the same nullopt, so the caller cannot tell a wrong secret from a malformed
// message.
std::optional<BridgeCall> read_bridge_call(std::string_view message, std::string_view secret) {
  auto parsed = base::parse_strict_json(message);
  if (!parsed || !parsed->is_object())
    return std::nullopt;
  const auto given = parsed->find("secret");
  if (given == parsed->end() || !given->is_string())
    return std::nullopt;
  // The sizes must be compared first, as CRYPTO_memcmp reads secret.size() bytes from both sides
  // and would run past a shorter text.
  const auto& text = given->get_ref<const std::string&>();
  // Compared in constant time: a page must not learn the secret by timing.
  if (text.size() != secret.size() || CRYPTO_memcmp(text.data(), secret.data(), secret.size()) != 0)
    return std::nullopt;
  const auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string())
    return std::nullopt;
  BridgeCall call{cmd->get<std::string>(), nlohmann::json::object()};
  // Missing or null args leave the empty object set above; an array, a string or a number refuses
  // the whole call, so call.args is always an object.
  const auto args = parsed->find("args");
  if (args != parsed->end() && args->is_object())
    call.args = *args;
  else if (args != parsed->end() && !args->is_null())
    return std::nullopt;
  return call;
}

}  // namespace quorbel::desktop
