// The service's own backend calls: the per-call HTTP client, the lazily opened
// machine key, delegation tokens signed by it, and the one-shot request signed
// under a fresh delegation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quorbel/auth/token.hpp"
#include "quorbel/net/http_client.hpp"
#include "quorbel/net/url.hpp"
#include "quorbel/service/error_code.hpp"
#include "quorbel/service/machine_key.hpp"
#include "quorbel/service/vault.hpp"

namespace quorbel::service {

// A failed backend call: no usable answer, or an answer outside 200 to 299.
struct Unreachable {
  std::string text;
};
struct Refused {
  std::uint16_t status;
};
using BackendError = std::variant<Unreachable, Refused>;

// "unreachable: {}" or "refused with HTTP {}".
std::string backend_error_text(const BackendError& error);

// What one backend call works with; built per call.
struct BackendClient {
  net::Url origin;
  net::HttpClient client;
  // The vault's stop: set, it cuts the exchange under way and refuses the
  // next one. Null: never cut.
  const std::atomic<bool>* stop = nullptr;
};

// A client whose waits for the answer's headers and, separately, for its body
// are each bounded by `timeout`, and which the vault's stop cuts.
BackendClient backend_http_client(const net::Url& origin, std::chrono::seconds timeout,
                                  const Vault& vault);

// One exchange with the client; "the service is stopping" once the stop is
// set, before anything is sent.
std::expected<net::HttpResponse, net::HttpError> perform_backend(const BackendClient& client,
                                                                 const net::HttpRequest& request);

// The path resolved against the origin.
std::string join_backend_path(const BackendClient& client, std::string_view path);

// The open machine key, null when there is none (the slot stays not looked up
// when no store holds the name), or KeyUnavailable after logging
// "The device key failed: {}".
std::expected<DeviceKey*, ErrorCode> open_machine_key(VaultLock& vault);

// A delegation token signed by the machine key, with the key's kind.
std::expected<std::pair<std::string, KeyKind>, ErrorCode> sign_machine_delegation(
    VaultLock& vault, const auth::DelegationClaims& claims);

// Signs a delegation token's signing input with the machine key.
using MachineSign =
    std::function<std::expected<base::P256Signature, std::string>(std::string_view input)>;

// GET or POST without a body, signed under a delegation made for this call
// alone (its own nonce and session key). Any answer is returned as it came.
// `sign` is called between the nonce's answer and the request, so that the
// caller can hold the vault's mutex for the signature alone.
std::expected<net::HttpResponse, BackendError> send_machine_signed(
    const BackendClient& client, std::string_view method, std::string_view path,
    std::string_view credential_id, const MachineSign& sign, const UnixClock& clock);
// The same with a key the caller holds.
std::expected<net::HttpResponse, BackendError> send_machine_signed(
    const BackendClient& client, std::string_view method, std::string_view path,
    std::string_view credential_id, const DeviceKey& key, const UnixClock& clock);

// A MachineSign that takes the vault's mutex for each signature and signs
// only while the vault still holds `enrollment`, with its key.
MachineSign sign_while_enrolled(Vault& vault, const SavedEnrollment& enrollment);

// The Status reply of the vault's state.
ipc::Status vault_status(const VaultState& state);

// The value of X-Auth-Error when it is visible ASCII (or tab) only.
std::optional<std::string> auth_error_of(const net::HttpResponse& response);

}  // namespace quorbel::service
