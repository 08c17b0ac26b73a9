// The service's own backend calls: the per-call HTTP client, the lazily opened
// machine key, delegation tokens signed by it, and the one-shot request signed
// under a fresh delegation.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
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
};

// A client whose waits for the answer's headers and, separately, for its body
// are each bounded by `timeout`.
BackendClient backend_http_client(const net::Url& origin, std::chrono::seconds timeout,
                                  const VaultOptions& options);

// The path resolved against the origin.
std::string join_backend_path(const BackendClient& client, std::string_view path);

// The open machine key, null when there is none (the slot stays not looked up
// when no store holds the name), or KeyUnavailable after logging
// "The device key failed: {}".
std::expected<DeviceKey*, ErrorCode> open_machine_key(VaultLock& vault);

// A delegation token signed by the machine key, with the key's kind.
std::expected<std::pair<std::string, KeyKind>, ErrorCode> sign_machine_delegation(
    VaultLock& vault, const auth::DelegationClaims& claims);

// GET or POST without a body, signed under a delegation made for this call
// alone (its own nonce and session key). Any answer is returned as it came.
std::expected<net::HttpResponse, BackendError> send_machine_signed(
    const BackendClient& client, std::string_view method, std::string_view path,
    std::string_view credential_id, const DeviceKey& key, const UnixClock& clock);

// The Status reply of the vault's state.
ipc::Status vault_status(const VaultState& state);

// The value of X-Auth-Error when it is visible ASCII (or tab) only.
std::optional<std::string> auth_error_of(const net::HttpResponse& response);

}  // namespace quorbel::service
