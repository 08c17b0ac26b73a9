// The page's signing commands (native_auth_sign, native_auth_renew_stale)
// and the service-backed ones (native_auth_status, native_auth_claim_invite,
// native_auth_check_removed). Each is one task; its answer is a JSON text or
// one failure text.
#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quorbel/desktop/native_auth.hpp"
#include "quorbel/desktop/responder.hpp"

namespace quorbel::desktop {

inline constexpr std::string_view kBadBodyDigest = "body_sha256 is not a base64 SHA-256";

// SignedRequest {url, headers, delegation}: the headers to send as [name,
// value] pairs, the delegation's keyid.
asio::awaitable<Answer> native_auth_sign(NativeAuth& auth, nlohmann::json args);
// Answers null once the login's Signer dropped that delegation (if still
// cached) and holds a fresh one.
asio::awaitable<Answer> native_auth_renew_stale(NativeAuth& auth, nlohmann::json args);

asio::awaitable<Answer> native_auth_status(NativeAuth& auth);
asio::awaitable<Answer> native_auth_claim_invite(NativeAuth& auth, nlohmann::json args);
asio::awaitable<Answer> native_auth_check_removed(NativeAuth& auth);

}  // namespace quorbel::desktop
