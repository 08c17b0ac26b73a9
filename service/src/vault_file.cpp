#include "quorbel/service/vault_file.hpp"

#include <nlohmann/json.hpp>

#include "json_members.hpp"
#include "quorbel/auth/jwk.hpp"
#include "quorbel/ipc/strict_json.hpp"

namespace quorbel::service {
namespace {

using nlohmann::json;

constexpr char kEnrollment[] = "the enrollment";

void append_optional(std::string& out, const std::optional<std::string>& value) {
  if (value)
    auth::append_json_string(out, *value);
  else
    out += "null";
}

std::expected<SavedEnrollment, std::string> read_enrollment(const json& object) {
  SavedEnrollment enrollment;
  auto credential_id = required_text(object, "credential_id", kEnrollment);
  if (!credential_id)
    return std::unexpected(credential_id.error());
  auto origin = required_text(object, "origin", kEnrollment);
  if (!origin)
    return std::unexpected(origin.error());
  auto key_name = required_text(object, "key_name", kEnrollment);
  if (!key_name)
    return std::unexpected(key_name.error());
  auto device_name = optional_text(object, "device_name");
  if (!device_name)
    return std::unexpected(device_name.error());
  auto tenant_id = optional_text(object, "tenant_id");
  if (!tenant_id)
    return std::unexpected(tenant_id.error());
  auto tenant_name = optional_text(object, "tenant_name");
  if (!tenant_name)
    return std::unexpected(tenant_name.error());
  return SavedEnrollment{std::move(*credential_id), std::move(*origin),    std::move(*key_name),
                         std::move(*device_name),   std::move(*tenant_id), std::move(*tenant_name)};
}

}  // namespace

std::string write_saved(const Saved& saved) {
  std::string out;
  out.reserve(128);
  out += "{\"enrollment\":";
  if (const auto& e = saved.enrollment) {
    out += "{\"credential_id\":";
    auth::append_json_string(out, e->credential_id);
    out += ",\"origin\":";
    auth::append_json_string(out, e->origin);
    out += ",\"key_name\":";
    auth::append_json_string(out, e->key_name);
    out += ",\"device_name\":";
    append_optional(out, e->device_name);
    out += ",\"tenant_id\":";
    append_optional(out, e->tenant_id);
    out += ",\"tenant_name\":";
    append_optional(out, e->tenant_name);
    out += '}';
  } else {
    out += "null";
  }
  out += ",\"removed\":";
  out += saved.removed ? "true" : "false";
  out += '}';
  return out;
}

std::expected<Saved, std::string> parse_saved(std::string_view bytes) {
  auto parsed = ipc::parse_strict_json(bytes);
  if (!parsed)
    return std::unexpected(parsed.error().text);
  const json& root = *parsed;
  if (!root.is_object())
    return std::unexpected("the vault record is not a JSON object");

  Saved saved;
  if (const auto it = root.find("enrollment"); it != root.end() && !it->is_null()) {
    if (!it->is_object())
      return std::unexpected("the member enrollment is not an object or null");
    auto enrollment = read_enrollment(*it);
    if (!enrollment)
      return std::unexpected(enrollment.error());
    saved.enrollment = std::move(*enrollment);
  }
  if (const auto it = root.find("removed"); it != root.end()) {
    if (!it->is_boolean())
      return std::unexpected("the member removed is not a boolean");
    saved.removed = it->get<bool>();
  }
  auto tenant_id = optional_text(root, "tenant_id");
  if (!tenant_id)
    return std::unexpected(tenant_id.error());
  saved.tenant_id = std::move(*tenant_id);

  // An older layout kept the tenant at the top level.
  if (saved.enrollment) {
    std::optional<std::string> taken = std::exchange(saved.tenant_id, std::nullopt);
    if (!saved.enrollment->tenant_id)
      saved.enrollment->tenant_id = std::move(taken);
  }
  return saved;
}

}  // namespace quorbel::service
