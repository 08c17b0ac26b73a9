/*
 * Sends the service's requests to its backend and proves the machine's identity with the machine
 * key. A signed request first fetches a nonce, then makes a session key, has the machine key sign
 * a delegation for it, and signs the request itself with the session key. The machine key is
 * opened on first need and kept in the vault's slot, which is used under the vault's lock. Network
 * calls share the vault's stop flag, so a stopping service can end them.
 */
#include "quorbel/service/backend.hpp"

#include "quorbel/auth/jwk.hpp"
#include "quorbel/auth/nonce_fetcher.hpp"
#include "quorbel/auth/signing.hpp"

namespace quorbel::service {

// Whatever is not Unreachable is read as Refused, giving for example "refused with HTTP 403".
std::string backend_error_text(const BackendError& error) {
  if (const auto* unreachable = std::get_if<Unreachable>(&error))
    return "unreachable: " + unreachable->text;
  return "refused with HTTP " + std::to_string(std::get<Refused>(error).status);
}

// The client keeps a pointer to the vault's stop flag, so the vault must outlive it. A timeout of
// 10 s allows 20 s for the whole request.
BackendClient backend_http_client(const net::Url& origin, std::chrono::seconds timeout,
                                  const Vault& vault) {
  net::HttpClientOptions http;
  http.header_timeout = timeout;
  http.body_idle_timeout = timeout;
  // The body's wait starts when the headers are in: both waits together.
  http.request_timeout = 2 * timeout;
  http.seams = vault.options().seams.http;
  return BackendClient{origin, net::HttpClient(std::move(http)), &vault.stopping()};
}

std::expected<net::HttpResponse, net::HttpError> perform_backend(const BackendClient& client,
                                                                 const net::HttpRequest& request) {
  // Refuses a new call once the flag is set; passing the flag on as well lets a call already under
  // way be cut. A null flag means the call cannot be stopped this way.
  if (client.stop && client.stop->load())
    return std::unexpected(net::HttpError{"the service is stopping"});
  return client.client.perform(request, client.stop);
}

std::string join_backend_path(const BackendClient& client, std::string_view path) {
  auto joined = net::Url::parse(path, &client.origin);
  // The paths are the program's own absolute paths, which always resolve.
  return joined ? joined->href() : client.origin.href();
}

// Three outcomes: an open key, null when there is none, or an error when the key store fails. The
// pointer leads into the vault's slot, so use it only while the lock is held and the slot is
// unchanged.
std::expected<DeviceKey*, ErrorCode> open_machine_key(VaultLock& vault) {
  MachineKeySlot& slot = vault->machine_key;
  switch (slot.state()) {
    case MachineKeySlot::State::Open:
      return slot.key();
    case MachineKeySlot::State::None:
      return nullptr;
    case MachineKeySlot::State::NotLookedUp:
      break;
  }
  const auto& enrollment = vault->saved.enrollment;
  if (!enrollment) {
    // This answer is remembered: later calls return null without looking at the enrollment, until
    // the slot is set again.
    slot.set_none();
    return nullptr;
  }
  auto opened = vault.vault().options().keys->open_device_key(enrollment->key_name);
  if (!opened) {
    vault.vault().report(EventKind::Warning, "The device key failed: " + opened.error().text());
    return std::unexpected(ErrorCode::KeyUnavailable);
  }
  // The slot stays NotLookedUp here, as it does after a store error, so the next call asks the
  // store again.
  if (!*opened)
    return nullptr;
  slot.set_open(std::move(**opened));
  return slot.key();
}

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Accepts tab and the bytes 32 to 126, so line breaks and all non-ASCII text are refused; empty
// text passes. The cast matters where char is signed, since byte 0xC3 would otherwise compare as
// negative.
bool visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126))
      return false;
  }
  return true;
}

}  // namespace

// A missing key and a failing one both end as KeyUnavailable. A failure to open was already
// reported by open_machine_key, so only a failed signature is reported here.
std::expected<std::pair<std::string, KeyKind>, ErrorCode> sign_machine_delegation(
    VaultLock& vault, const auth::DelegationClaims& claims) {
  auto key = open_machine_key(vault);
  if (!key)
    return std::unexpected(key.error());
  if (!*key)
    return std::unexpected(ErrorCode::KeyUnavailable);
  const std::string input = auth::delegation_signing_input(claims, auth::DelegationAlg::ES256);
  auto signature = device_key::sign_with_device_key(**key, bytes_of(input));
  if (!signature) {
    vault.vault().report(EventKind::Warning, "The device key failed: " + signature.error().text());
    return std::unexpected(ErrorCode::KeyUnavailable);
  }
  return std::pair{auth::finish_compact_jws(input, *signature), (*key)->kind()};
}

// A value with other than visible characters counts as absent, while an empty one is returned as
// it is.
std::optional<std::string> auth_error_of(const net::HttpResponse& response) {
  auto value = response.header("X-Auth-Error");
  if (!value || !visible_ascii(*value))
    return std::nullopt;
  return value;
}

// The returned function holds the vault by reference and the enrollment as a copy, so the vault
// must outlive it. It takes the vault's lock itself for each signature; a caller already holding
// that lock would deadlock.
MachineSign sign_while_enrolled(Vault& vault, const SavedEnrollment& enrollment) {
  return [&vault,
          enrollment](std::string_view input) -> std::expected<base::P256Signature, std::string> {
    VaultLock lock = vault.lock();
    // Another change may have come between the nonce and the signature.
    if (lock->saved.enrollment != enrollment)
      return std::unexpected(std::string("the enrollment changed"));
    auto key = open_machine_key(lock);
    if (!key)
      return std::unexpected(std::string("the machine key cannot be opened"));
    if (!*key)
      return std::unexpected(std::string("the machine key is missing"));
    auto signature = device_key::sign_with_device_key(**key, bytes_of(input));
    if (!signature)
      return std::unexpected(signature.error().text());
    return *signature;
  };
}

// Signs with a key the caller keeps open for the whole call, network waits included. Unlike
// sign_while_enrolled, it does not check the enrollment.
std::expected<net::HttpResponse, BackendError> send_machine_signed(
    const BackendClient& client, std::string_view method, std::string_view path,
    std::string_view credential_id, const DeviceKey& key, const UnixClock& clock) {
  const MachineSign sign =
      [&key](std::string_view input) -> std::expected<base::P256Signature, std::string> {
    auto signature = device_key::sign_with_device_key(key, bytes_of(input));
    if (!signature)
      return std::unexpected(signature.error().text());
    return *signature;
  };
  return send_machine_signed(client, method, path, credential_id, sign, clock);
}

std::expected<net::HttpResponse, BackendError> send_machine_signed(
    const BackendClient& client, std::string_view method, std::string_view path,
    std::string_view credential_id, const MachineSign& sign, const UnixClock& clock) {
  // A nonce of this call's own.
  const std::string nonce_url = join_backend_path(client, auth::kNoncePath);
  auto nonce_answer = perform_backend(client, net::HttpRequest{"GET", nonce_url, {}, {}});
  if (!nonce_answer)
    return std::unexpected(Unreachable{nonce_answer.error().text});
  // Refused comes only from the nonce request. Failures on this machine, such as a key that cannot
  // sign, are returned as Unreachable with their text.
  if (nonce_answer->status < 200 || nonce_answer->status > 299)
    return std::unexpected(Refused{static_cast<std::uint16_t>(nonce_answer->status)});
  auto nonce = auth::parse_nonce(nonce_answer->body);
  if (!nonce)
    return std::unexpected(Unreachable{nonce.error()});

  // Made anew for each call and dropped at its end; the machine key signs only the delegation that
  // names its public half.
  auto session_key = base::P256PrivateKey::generate();
  if (!session_key)
    return std::unexpected(Unreachable{session_key.error().text});
  const auth::PublicJwk session_jwk = auth::public_jwk_from_point(session_key->public_point());

  const auth::DelegationClaims claims{client.origin.origin(), std::string(credential_id), *nonce,
                                      session_jwk};
  const std::string input = auth::delegation_signing_input(claims, auth::DelegationAlg::ES256);
  auto signature = sign(input);
  if (!signature)
    return std::unexpected(Unreachable{std::move(signature.error())});
  const std::string authorization = "Bearer " + auth::finish_compact_jws(input, *signature);

  const std::string target_text = join_backend_path(client, path);
  auto target = net::Url::parse(target_text);
  if (!target)
    return std::unexpected(Unreachable{std::string(net::url_error_text(target.error()))});
  const std::int64_t now = clock();
  // The clock gives nanoseconds: 1700000000900000000 becomes 1700000000 seconds. A time before
  // 1970 becomes 0, because the unsigned cast would turn a negative number into a huge one.
  const auth::SignatureParams params{auth::jwk_thumbprint(session_jwk),
                                     static_cast<std::uint64_t>(now < 0 ? 0 : now / 1000000000),
                                     authorization};
  auto headers = auth::sign_request(*session_key, method, *target, std::nullopt, params);
  if (!headers)
    return std::unexpected(Unreachable{auth::auth_error_text(headers.error())});

  net::HttpRequest request{std::string(method), target->href(), {}, std::nullopt};
  auth::add_signature_headers(request.headers, *headers);
  // Runs after the signature headers are added, so they are checked before anything is sent. The
  // error names the header but leaves out its value.
  for (const auto& [name, value] : request.headers) {
    if (!visible_ascii(value))
      return std::unexpected(Unreachable{"the header " + name + " is not a valid header value"});
  }
  // An answer with any status counts as success here, so a 403 arrives as a response and the
  // caller must look at its status.
  auto answer = perform_backend(client, request);
  if (!answer)
    return std::unexpected(Unreachable{answer.error().text});
  return std::move(*answer);
}

// Reads the state directly, so the vault must be locked, whereas Vault::status gives the last
// published value without the mutex.
ipc::Status vault_status(const VaultState& state) {
  return status_of(state.saved);
}

}  // namespace quorbel::service
