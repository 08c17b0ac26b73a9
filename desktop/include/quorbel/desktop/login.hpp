// The login a signing command acts for, as the page describes it: one JSON
// object tagged by "kind".
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace quorbel::desktop {

struct MachineLogin {
  std::string credential_id;
  bool operator==(const MachineLogin&) const = default;
};

// A personal device key or a Windows Hello key, registered at `origin`.
struct KeyLogin {
  std::string key_name;
  std::string credential_id;
  std::string origin;
  bool operator==(const KeyLogin&) const = default;
};

struct PersonalLogin : KeyLogin {
  bool operator==(const PersonalLogin&) const = default;
};
struct HelloLogin : KeyLogin {
  bool operator==(const HelloLogin&) const = default;
};

// In this order: machine, personal, hello. Equal logins are of one variant
// with every member equal byte for byte.
using Login = std::variant<MachineLogin, PersonalLogin, HelloLogin>;

// Reads a login from a JSON value; the failure is the reader's reason
// ("missing field `origin`", "unknown variant `x`, expected one of ...",
// "invalid type: ..."). Members a variant does not have are ignored.
std::expected<Login, std::string> read_login(const nlohmann::json& value);

// The same from JSON text, read with the shared strict reader, so that a
// member given twice is "duplicate field `{name}`" and never "last one wins".
std::expected<Login, std::string> read_login_text(std::string_view text);

// The argument `argument` of `command` as a login; the failure is the
// shell's "invalid args ..." text.
std::expected<Login, std::string> take_login(const nlohmann::json& args, std::string_view command,
                                             std::string_view argument);

}  // namespace quorbel::desktop
