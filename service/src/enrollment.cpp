/*
 * Turns an invite code into a stored machine login. enroll_with_invite first has the backend
 * resolve the code, then creates a device key, claims the invite with its public half, and at last
 * saves the record and puts it into the vault. The requests go through post_json, which sorts
 * failures into refused and unreachable, and the answers are decoded by strict readers. The
 * vault's mutex is taken only after the last request, so a slow backend does not hold up other
 * users of the vault.
 */
#include "quorbel/service/enrollment.hpp"

#include <nlohmann/json.hpp>

#include "quorbel/base/record_reader.hpp"
#include "quorbel/base/strict_json.hpp"
#include "quorbel/service/machine_key.hpp"

namespace quorbel::service {
namespace {

using nlohmann::json;

// Valid JSON is not enough: "[1]" parses but is refused here, because the record reader needs an
// object.
std::expected<json, std::string> parse_object(std::string_view body) {
  auto value = base::parse_strict_json(body);
  if (!value)
    return std::unexpected(value.error().text);
  if (!value->is_object())
    return std::unexpected("the answer is not a JSON object");
  return std::move(*value);
}

// The backend's answer read as one record by `read`, or the first failure.
template <typename Read>
auto read_answer(std::string_view body, Read read)
    -> std::expected<std::invoke_result_t<Read, base::RecordReader&>, std::string> {
  auto object = parse_object(body);
  if (!object)
    return std::unexpected(object.error());
  base::RecordReader reader(*object, "the answer");
  auto record = read(reader);
  // The callback reads its fields without checking them, so the record must not be used until
  // finish has accepted it.
  auto read_record = reader.finish(std::move(record));
  if (!read_record)
    return std::unexpected(std::move(read_record.error().text));
  return std::move(*read_record);
}

// The origin as the URL reader serializes it must be the text itself.
bool is_canonical_origin(std::string_view origin) {
  auto url = net::Url::parse(origin);
  if (!url || (url->scheme() != "http" && url->scheme() != "https"))
    return false;
  return url->origin() == origin;
}

// One unsigned JSON POST, judged by status and decoded by `decode`.
template <typename Decode>
auto post_json(const BackendClient& client, std::string_view path, std::string body, Decode decode)
    -> std::expected<typename std::invoke_result_t<Decode, std::string_view>::value_type,
                     BackendError> {
  net::HttpRequest request{"POST",
                           join_backend_path(client, path),
                           {{"Content-Type", "application/json"}},
                           std::move(body)};
  auto answer = perform_backend(client, request);
  if (!answer)
    return std::unexpected(Unreachable{answer.error().text});
  // Only a status outside 200 to 299 counts as a refusal. A good status with a body that does not
  // decode is treated as unreachable further down, so it is not blamed on the invite.
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(Refused{static_cast<std::uint16_t>(answer->status)});
  auto decoded = decode(answer->body);
  if (!decoded)
    return std::unexpected(Unreachable{decoded.error()});
  return std::move(*decoded);
}

}  // namespace

// The type has to be there as text, while the two names may be null and are then stored as absent.
std::expected<Resolved, std::string> parse_resolved(std::string_view body) {
  return read_answer(body, [](base::RecordReader& reader) {
    Resolved resolved;
    resolved.type = reader.text("type");
    resolved.tenant_name = reader.text_or_null("tenant_name");
    resolved.device_name = reader.text_or_null("device_name");
    return resolved;
  });
}

std::expected<Claimed, std::string> parse_claimed(std::string_view body) {
  return read_answer(body, [](base::RecordReader& reader) {
    Claimed claimed;
    claimed.credential_id = reader.text("credential_id");
    claimed.tenant_id = reader.text("tenant_id");
    claimed.status = reader.text("status");
    return claimed;
  });
}

// Compares plain text, so another spelling of an allowed origin does not match; enroll_with_invite
// therefore demands the canonical form first.
bool is_allowed_origin(std::string_view origin, const VaultOptions& options) {
  for (const std::string_view allowed : kBackendOrigins) {
    if (origin == allowed)
      return true;
  }
  return options.seams.is_test_origin(origin);
}

// Writes the detail to the event log and returns the coarser code for the client. Every refused
// status becomes InviteRejected, a 500 as much as a 404.
ErrorCode backend_failure_code(const BackendError& error, const EventReporter& report) {
  report(EventKind::Warning, "The backend failed: " + backend_error_text(error));
  return std::holds_alternative<Refused>(error) ? ErrorCode::InviteRejected
                                                : ErrorCode::BackendUnreachable;
}

// The vault keeps its old login on each failure path, because its state is replaced only after the
// new record has been saved.
std::expected<Claimed, ErrorCode> enroll_with_invite(Vault& vault, std::string_view code,
                                                     std::string_view origin,
                                                     std::string_view client) {
  const VaultOptions& options = vault.options();
  if (!is_canonical_origin(origin) || !is_allowed_origin(origin, options))
    return std::unexpected(ErrorCode::BadRequest);
  auto origin_url = net::Url::parse(origin);
  if (!origin_url)
    return std::unexpected(ErrorCode::BadRequest);
  const BackendClient backend = backend_http_client(*origin_url, kEnrollmentTimeout, vault);

  auto resolved =
      post_json(backend, "/open/auth/resolve", json{{"code", code}}.dump(), parse_resolved);
  if (!resolved)
    return std::unexpected(backend_failure_code(resolved.error(), options.report));
  // Checked before a key is made, so a code of another type leaves no key behind.
  if (resolved->type != "invite")
    return std::unexpected(ErrorCode::InviteRejected);

  const std::int64_t now = options.clock();
  // A negative time lies before 1970 and is not used for a key name. A time of 1700000000 gives
  // the name "Quorbel.Machine.1700000000".
  if (now < 0) {
    vault.report(EventKind::Warning, "The device key failed: clock after 1970");
    return std::unexpected(ErrorCode::Internal);
  }
  const std::string key_name = "Quorbel.Machine." + std::to_string(now);
  // Never an older key of that name: a failed claim deletes the key it made.
  auto created = options.keys->create_device_key(key_name, device_key::IfKeyExists::Refuse);
  if (!created) {
    vault.report(EventKind::Warning, "The device key failed: " + created.error().text());
    return std::unexpected(ErrorCode::KeyUnavailable);
  }
  DeviceKey key = std::move(*created);
  // A software key does not stop the enrollment; the log only gets the reason the TPM was passed
  // over, if there is one.
  if (key.kind() == KeyKind::Software) {
    auto reason = options.keys->tpm_unusable_reason();
    if (reason && *reason)
      vault.report(EventKind::Warning,
                   "Not using the TPM for the device key: " + std::string(**reason));
  }
  // The handle closes when `key` goes; the key stays in its store.
  auto jwk = device_key::export_public_jwk(key);
  if (!jwk) {
    vault.report(EventKind::Warning, "The device key failed: " + jwk.error().text());
    return std::unexpected(ErrorCode::KeyUnavailable);
  }
  // Only the public half of the key goes to the backend, together with the kind of store that
  // holds it.
  const json claim_body{
      {"code", code},
      {"key_kind", device_key::key_kind_text(key.kind())},
      {"pubkey_jwk", {{"kty", jwk->kty}, {"crv", jwk->crv}, {"x", jwk->x}, {"y", jwk->y}}}};
  auto claimed = post_json(backend, "/open/auth/invite/claim", claim_body.dump(), parse_claimed);
  if (!claimed) {
    // No enrollment will refer to this key, so it is removed at once. The handle is moved away
    // here, and `key` must not be used afterwards.
    delete_machine_key(std::move(key), "unclaimed", options.report);
    return std::unexpected(backend_failure_code(claimed.error(), options.report));
  }

  // The false is the removed flag, which release_enrollment sets when the backend has dropped the
  // device.
  Saved record{SavedEnrollment{claimed->credential_id, std::string(origin), key_name,
                               resolved->device_name, claimed->tenant_id, resolved->tenant_name},
               false, std::nullopt};
  VaultLock lock = vault.lock();
  // Written to disk before memory changes, so a failed save leaves the running login as it was.
  if (auto saved = save_vault(vault, record); !saved) {
    vault.report(EventKind::Warning, "Saving the machine login failed: " + saved.error().text());
    return std::unexpected(ErrorCode::Internal);
  }
  // Read now, because the key is moved into the slot before the log line needs its kind.
  const KeyKind kind = key.kind();
  lock->saved = std::move(record);
  lock->machine_key.set_open(std::move(key));
  // Published after both the record and the key are in place, still under the mutex, so nobody is
  // told of a login whose key is not there yet.
  vault.publish(lock->saved);
  vault.report(EventKind::Information,
               "Enrolled as credential " + claimed->credential_id + " of tenant " +
                   claimed->tenant_id + " at " + std::string(origin) + ", with a key in " +
                   std::string(key_location_text(kind)) + ", for " + std::string(client) + ".");
  return std::move(*claimed);
}

}  // namespace quorbel::service
