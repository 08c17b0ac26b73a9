/*
 * Sends JSON to the backend in the name of the enrolled device, with signatures that rest on the
 * key in the vault. new_device_signer ties a signer, a nonce fetcher and an HTTP client to the
 * enrollment's origin, and post_device_json uses that bundle for each request. When the signer
 * needs a delegation signed, sign_delegation runs the work on the blocking pool, so the coroutine
 * does not wait for the vault's mutex itself.
 */
#include "quorbel/service/device_api.hpp"

#include "quorbel/async/blocking.hpp"
#include "quorbel/auth/nonce_fetcher.hpp"
#include "quorbel/service/backend.hpp"

namespace quorbel::service {

namespace {

// The blocking part: the check and the signature under the vault's mutex. A
// named function object rather than a lambda capturing the coroutine's
// parameter, which g++ 12 destroys twice.
struct SignUnderLock {
  std::shared_ptr<Vault> vault;
  auth::DelegationClaims claims;

  std::expected<std::string, ErrorCode> operator()() const {
    // Held until the function returns, so the enrollment cannot change between the check and the
    // signature.
    VaultLock lock = vault->lock();
    const auto& enrollment = lock->saved.enrollment;
    // The claims were filled in from an earlier look at the enrollment. If the device has since
    // been released or enrolled anew, the credential or the origin differs and nothing is signed.
    if (!enrollment || enrollment->credential_id != claims.sub || enrollment->origin != claims.aud)
      return std::unexpected(ErrorCode::NotEnrolled);
    auto token = sign_machine_delegation(lock, claims);
    if (!token)
      return std::unexpected(token.error());
    return std::move(token->first);
  }
};

}  // namespace

// Two layers of failure come back: the outer one when the pool could not run the work, the inner
// one when the vault said no. Both end as text, such as "the vault refused: NotEnrolled".
asio::awaitable<std::expected<std::string, std::string>> VaultDelegationKey::sign_delegation(
    auth::DelegationClaims claims) {
  SignUnderLock work{vault_, claims};
  auto signing = async::run_blocking(*blocking_, std::move(work));
  auto signed_token = co_await std::move(signing);
  if (!signed_token)
    co_return std::unexpected(std::move(signed_token.error()));
  if (!*signed_token)
    co_return std::unexpected("the vault refused: " +
                              std::string(error_code_variant_name(signed_token->error())));
  co_return std::move(**signed_token);
}

// Makes no device request itself; it fails when the origin does not parse or when the nonce
// fetcher or the signer cannot be built.
std::expected<DeviceSigner, std::string> new_device_signer(
    std::shared_ptr<Vault> vault, const Enrollment& enrollment, asio::thread_pool& blocking,
    std::shared_ptr<const async::Clock> clock) {
  auto origin = net::Url::parse(enrollment.origin);
  if (!origin)
    return std::unexpected(std::string(net::url_error_text(origin.error())));
  net::HttpClientOptions http;
  http.request_timeout = kDeviceApiTimeout;
  http.seams = vault->options().seams.http;
  net::HttpClient client(std::move(http));
  auto nonces = auth::NonceFetcher::create(*origin, client, blocking);
  if (!nonces)
    return std::unexpected(nonces.error());
  auto signer =
      auth::new_signer(enrollment.credential_id, *origin,
                       std::make_shared<VaultDelegationKey>(std::move(vault), blocking),
                       std::make_shared<auth::NonceFetcher>(std::move(*nonces)), std::move(clock));
  if (!signer)
    return std::unexpected(auth::auth_error_text(signer.error()));
  (*signer)->set_durations(auth::kDelegationLifetime, auth::kDelegationRenewAfter);
  return DeviceSigner{std::move(*signer), std::move(*origin), std::move(client)};
}

asio::awaitable<std::expected<DeviceResponse, std::string>> post_device_json(
    const DeviceSigner& device, std::string path, nlohmann::json body,
    asio::thread_pool& blocking) {
  auto target = net::Url::parse(path, &device.origin);
  if (!target)
    co_return std::unexpected(std::string(net::url_error_text(target.error())));
  std::string json_text;
  // dump throws on a string that is not valid UTF-8; the caller gets that as an error text instead
  // of an exception.
  try {
    json_text = body.dump();
  } catch (const nlohmann::json::exception& error) {
    co_return std::unexpected(std::string(error.what()));
  }
  // The signature covers this digest, so the request must carry exactly these bytes; both attempts
  // send the same `json_text`.
  const auto digest =
      base::sha256({reinterpret_cast<const std::uint8_t*>(json_text.data()), json_text.size()});

  // Allows one renewal per call. A second "delegation_stale" is handed to the caller as an
  // ordinary 401 response.
  bool retried = false;
  for (;;) {
    auto signed_headers = co_await device.signer->sign("POST", *target, digest);
    if (!signed_headers)
      co_return std::unexpected(auth::auth_error_text(signed_headers.error()));
    // Built anew on each pass, since the request is moved away below and a retry needs fresh
    // signature headers.
    net::HttpRequest request{
        "POST", target->href(), {{"Content-Type", "application/json"}}, json_text};
    const auth::SignedHeaders& headers = signed_headers->headers;
    auth::add_signature_headers(request.headers, headers);

    auto answer = co_await net::perform_on(blocking, device.client, std::move(request));
    if (!answer)
      co_return std::unexpected(std::move(answer.error().text));
    std::optional<std::string> auth_error = auth_error_of(*answer);
    if (answer->status == 401 && auth_error == "delegation_stale" && !retried) {
      retried = true;
      // The key id of the refused signature tells the signer which delegation went stale.
      auto renewed = co_await device.signer->renew_stale(signed_headers->keyid);
      if (!renewed)
        co_return std::unexpected(auth::auth_error_text(renewed.error()));
      continue;
    }
    // Any status ends up here as a value, a 500 as well as a 200, so callers must look at the
    // status and the auth error themselves.
    co_return DeviceResponse{std::move(answer->body), std::move(auth_error),
                             static_cast<std::uint16_t>(answer->status)};
  }
}

}  // namespace quorbel::service
