/*
 * Reads a login from JSON into one of three types, chosen by its "kind" member, and words the
 * reason when it cannot. take_login() finds the value among a command's arguments and
 * read_login_text() parses it from text; both hand it to read_login(). Reading stops at the first
 * problem, and members that the chosen kind does not use are ignored.
 */
#include "quorbel/desktop/login.hpp"

#include <array>
#include <optional>

#include "quorbel/base/strict_json.hpp"
#include "quorbel/desktop/dispatcher.hpp"

namespace quorbel::desktop {
namespace {

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + json_type_name(value) + ", expected " + std::string(expected);
}

// The members of a key login, in declaration order; the first missing one is
// named.
std::expected<KeyLogin, std::string> read_key_login(const nlohmann::json& value) {
  // names and texts share an index, and KeyLogin is filled in the same order, so all three must
  // change together. If only credential_id is absent, the loop stops at i = 1 with "missing field
  // `credential_id`".
  static constexpr std::array<std::string_view, 3> names = {"key_name", "credential_id", "origin"};
  std::array<std::string, 3> texts;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto found = value.find(std::string(names[i]));
    if (found == value.end())
      return std::unexpected("missing field `" + std::string(names[i]) + "`");
    if (!found->is_string())
      return std::unexpected(invalid_type(*found, "a string"));
    texts[i] = found->get<std::string>();
  }
  return KeyLogin{std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
}

}  // namespace

std::expected<Login, std::string> read_login(const nlohmann::json& value) {
  if (!value.is_object())
    return std::unexpected(invalid_type(value, "internally tagged enum Login"));
  const auto kind = value.find("kind");
  if (kind == value.end())
    return std::unexpected(std::string("missing field `kind`"));
  if (!kind->is_string())
    return std::unexpected(invalid_type(*kind, "variant identifier"));
  const std::string& name = kind->get_ref<const std::string&>();
  if (name == "machine") {
    const auto id = value.find("credential_id");
    if (id == value.end())
      return std::unexpected(std::string("missing field `credential_id`"));
    if (!id->is_string())
      return std::unexpected(invalid_type(*id, "a string"));
    return MachineLogin{id->get<std::string>()};
  }
  // Both kinds carry the same three members; only the returned type tells them apart afterwards.
  if (name == "personal" || name == "hello") {
    auto key = read_key_login(value);
    if (!key)
      return std::unexpected(key.error());
    if (name == "personal")
      return PersonalLogin{std::move(*key)};
    return HelloLogin{std::move(*key)};
  }
  // The kind as JSON text: quotes and control characters escaped.
  std::string shown =
      nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // dump() puts quotes around the text, and cutting the first and last character leaves the
  // escapes in place: a kind of a"b is shown as a\"b.
  shown = shown.substr(1, shown.size() - 2);
  return std::unexpected("unknown variant `" + shown +
                         "`, expected one of `machine`, `personal`, `hello`");
}

std::expected<Login, std::string> read_login_text(std::string_view text) {
  auto parsed = base::parse_strict_json(text);
  if (!parsed) {
    // The strict reader names a repeated member as JSON text.
    constexpr std::string_view duplicate = "duplicate member ";
    const std::string& why = parsed.error().text;
    if (why.starts_with(duplicate)) {
      // For the text duplicate member "kind", the part after the prefix parses to kind and the
      // answer is "duplicate field `kind`". With exceptions turned off, unparsable text gives a
      // discarded value, which is not a string, so the strict reader's own message is returned
      // instead.
      auto name = nlohmann::json::parse(why.substr(duplicate.size()), nullptr, false);
      if (name.is_string())
        return std::unexpected("duplicate field `" + name.get<std::string>() + "`");
    }
    return std::unexpected(why);
  }
  return read_login(*parsed);
}

std::expected<Login, std::string> take_login(const nlohmann::json& args, std::string_view command,
                                             std::string_view argument) {
  const auto found = args.find(std::string(argument));
  if (found == args.end())
    return std::unexpected(missing_argument(command, argument));
  auto login = read_login(*found);
  if (!login)
    return std::unexpected(invalid_args(command, argument, login.error()));
  return login;
}

}  // namespace quorbel::desktop
