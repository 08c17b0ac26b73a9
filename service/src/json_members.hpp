// Reading the text members of a JSON object that the service's records share.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorbel::service {

// A text member that may be missing or null.
inline std::expected<std::optional<std::string>, std::string> optional_text(
    const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null())
    return std::nullopt;
  if (!it->is_string())
    return std::unexpected(std::string("the member ") + name + " is not a text or null");
  return it->get<std::string>();
}

// A text member that must be there; `owner` names the object in the error.
inline std::expected<std::string, std::string> required_text(const nlohmann::json& object,
                                                             const char* name, const char* owner) {
  const auto it = object.find(name);
  if (it == object.end())
    return std::unexpected(std::string(owner) + " lacks the member " + name);
  if (!it->is_string())
    return std::unexpected(std::string("the member ") + name + " is not a text");
  return it->get<std::string>();
}

}  // namespace quorbel::service
