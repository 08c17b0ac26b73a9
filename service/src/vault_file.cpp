/*
 * Turns the vault record into JSON text and back. write_saved produces the current layout in a
 * fixed order; parse_saved reads that layout as well as an older one, and moves the older tenant
 * field to its present place. Both sides spell out the field names, so a new field has to be added
 * to each.
 */
#include "quorbel/service/vault_file.hpp"

#include <nlohmann/json.hpp>

#include "quorbel/auth/jwk.hpp"
#include "quorbel/base/json_writer.hpp"
#include "quorbel/base/record_reader.hpp"
#include "quorbel/base/strict_json.hpp"

namespace quorbel::service {
namespace {

using nlohmann::json;

void append_optional(std::string& out, const std::optional<std::string>& value) {
  if (value)
    base::append_json_string(out, *value);
  else
    out += "null";
}

std::expected<SavedEnrollment, base::JsonError> read_enrollment(const json& object) {
  base::RecordReader reader(object, "the enrollment");
  SavedEnrollment enrollment;
  // These three must be present as strings, while the three below may be null. A violation comes
  // out at finish.
  enrollment.credential_id = reader.text("credential_id");
  enrollment.origin = reader.text("origin");
  enrollment.key_name = reader.text("key_name");
  enrollment.device_name = reader.text_or_null("device_name");
  enrollment.tenant_id = reader.text_or_null("tenant_id");
  enrollment.tenant_name = reader.text_or_null("tenant_name");
  return reader.finish(std::move(enrollment));
}

}  // namespace

// An empty record becomes {"enrollment":null,"removed":false}. There is no tenant at the top
// level, so a tenant taken over from the older layout is written inside the enrollment at the next
// save.
std::string write_saved(const Saved& saved) {
  std::string out;
  out.reserve(128);
  out += "{\"enrollment\":";
  if (const auto& e = saved.enrollment) {
    out += "{\"credential_id\":";
    base::append_json_string(out, e->credential_id);
    out += ",\"origin\":";
    base::append_json_string(out, e->origin);
    out += ",\"key_name\":";
    base::append_json_string(out, e->key_name);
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
  auto parsed = base::parse_strict_json(bytes);
  if (!parsed)
    return std::unexpected(parsed.error().text);
  const json& root = *parsed;
  if (!root.is_object())
    return std::unexpected("the vault record is not a JSON object");

  base::RecordReader reader(root, "the vault record");
  Saved saved;
  // A missing enrollment and a null one are treated alike, as no enrollment.
  if (const json* enrollment = reader.find("enrollment"); enrollment && !enrollment->is_null())
    saved.enrollment = reader.nested("enrollment", read_enrollment);
  saved.removed = reader.boolean_or("removed", false);
  saved.tenant_id = reader.text_or_null("tenant_id");
  auto read = reader.finish(std::move(saved));
  if (!read)
    return std::unexpected(std::move(read.error().text));
  // The record was moved into finish and has to be taken back before it is used again.
  saved = std::move(*read);

  // An older layout kept the tenant at the top level.
  if (saved.enrollment) {
    // The top-level value is cleared in either case, but fills in just where the enrollment has no
    // tenant. With "a" at the top and none inside, the enrollment gets "a"; with "b" inside, "b"
    // stays and "a" is dropped.
    std::optional<std::string> taken = std::exchange(saved.tenant_id, std::nullopt);
    if (!saved.enrollment->tenant_id)
      saved.enrollment->tenant_id = std::move(taken);
  }
  return saved;
}

}  // namespace quorbel::service
