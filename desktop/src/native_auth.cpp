/*
 * Finds or builds the signer for a login, keeping the latest one of each kind in a slot of its
 * own. signer_for() picks the lookup by the login's type; the lookup locks its slot, returns the
 * stored signer if the login is equal, and otherwise gathers origin, key and nonce source for
 * auth::new_signer(). Personal keys are opened on the blocking pool, and machine logins first ask
 * the service for its enrollment. A different login of the same kind replaces the stored signer
 * once its own has been built.
 */
#include "quorbel/desktop/native_auth.hpp"

#include "quorbel/async/blocking.hpp"
#include "quorbel/auth/machine_delegation_key.hpp"
#include "quorbel/auth/nonce_fetcher.hpp"

namespace quorbel::desktop {
namespace {

// Plain objects rather than lambdas inside coroutines (g++ 12).
struct OpenPersonalKey {
  // Points into the NativeAuth that started the work, which must therefore stay alive until the
  // pool has run it.
  const NativeAuthServices* services;
  std::string key_name;
  std::expected<std::shared_ptr<auth::DelegationKey>, std::string> operator()() const {
    return services->open_personal_key(key_name);
  }
};

// Adapts the service pipe to the call a machine key delegates through, turning pipe errors into
// text. The returned function keeps the service pointer, so the service must outlive the key that
// holds it.
auth::DelegateCall machine_delegate(const ServicePipeCalls* service) {
  return
      [service](const std::string& nonce,
                const auth::PublicJwk& jwk) -> std::expected<auth::MachineDelegation, std::string> {
        auto reply = service->delegate(nonce, jwk);
        if (!reply)
          return std::unexpected(ipc::pipe_error_text(reply.error()));
        return auth::MachineDelegation{std::move(reply->token),
                                       std::move(reply->enrollment.credential_id),
                                       std::move(reply->enrollment.origin)};
      };
}

}  // namespace

NativeAuth::NativeAuth(NativeAuthServices services) : services_(std::move(services)) {}

std::expected<std::shared_ptr<auth::NonceSource>, std::string> NativeAuth::nonces_for(
    const net::Url& origin) const {
  // A nonces function among the services takes precedence; without one, a NonceFetcher is created
  // for the origin, and its creation can fail.
  if (services_.nonces)
    return services_.nonces(origin);
  auto fetcher = auth::NonceFetcher::create(origin, net::HttpClient(), *services_.blocking);
  if (!fetcher)
    return std::unexpected(fetcher.error());
  return std::make_shared<auth::NonceFetcher>(std::move(*fetcher));
}

asio::awaitable<SignerLookup> NativeAuth::signer_for_personal(PersonalLogin login) {
  std::optional<async::AsyncLock::Guard> guard;
  // The guard lives until the coroutine ends, across every await below. A second lookup for the
  // same login therefore waits here and then finds the first one's signer in the slot instead of
  // opening the key again.
  guard.emplace(co_await personal_.lock.lock());
  if (personal_.login && *personal_.login == login)
    co_return personal_.signer;
  auto origin = net::Url::parse(login.origin);
  if (!origin)
    co_return std::unexpected(std::string(net::url_failure_reason(origin.error())));
  OpenPersonalKey work{&services_, login.key_name};
  auto key = co_await async::run_blocking(*services_.blocking, work);
  if (!key)
    co_return std::unexpected(key.error());
  if (!*key)
    co_return std::unexpected(key->error());
  auto nonces = nonces_for(*origin);
  if (!nonces)
    co_return std::unexpected(nonces.error());
  auto signer = auth::new_signer(login.credential_id, *origin, std::move(**key), std::move(*nonces),
                                 services_.clock);
  if (!signer)
    co_return std::unexpected(auth::auth_error_text(signer.error()));
  // The slot is written only after every step has succeeded, so a failed lookup leaves the
  // previous login and signer paired. login is moved from no earlier, because the steps above
  // still read it.
  personal_.login = std::move(login);
  personal_.signer = *signer;
  co_return *signer;
}

asio::awaitable<SignerLookup> NativeAuth::signer_for_hello(HelloLogin login) {
  std::optional<async::AsyncLock::Guard> guard;
  guard.emplace(co_await hello_.lock.lock());
  if (hello_.login && *hello_.login == login)
    co_return hello_.signer;
  auto origin = net::Url::parse(login.origin);
  if (!origin)
    co_return std::unexpected(std::string(net::url_failure_reason(origin.error())));
  auto nonces = nonces_for(*origin);
  if (!nonces)
    co_return std::unexpected(nonces.error());
  auto signer = auth::new_signer(login.credential_id, *origin, services_.hello_key(login.key_name),
                                 std::move(*nonces), services_.clock);
  if (!signer)
    co_return std::unexpected(auth::auth_error_text(signer.error()));
  (*signer)->set_durations(kHelloLifetime, kHelloRenewAfter);
  // Stored after the Hello durations are set, so a later hit cannot return a signer that still has
  // the default ones.
  hello_.login = std::move(login);
  hello_.signer = *signer;
  co_return *signer;
}

asio::awaitable<SignerLookup> NativeAuth::signer_for_machine(std::string credential_id) {
  std::optional<async::AsyncLock::Guard> guard;
  guard.emplace(co_await machine_.lock.lock());
  // A hit skips the enrollment check below; clear_machine_signer() is what makes the next lookup
  // ask the service again.
  if (machine_.login && *machine_.login == credential_id)
    co_return machine_.signer;
  // Still holding the slot: two lookups never build two machine Signers.
  auto query = service_status(*services_.service, *services_.blocking);
  auto status = co_await std::move(query);
  if (!status)
    co_return std::unexpected(status.error());
  // A machine login names no origin, so the enrollment supplies it. An absent enrollment or
  // another credential id ends the lookup here, before a signer is built for an enrollment the
  // caller did not ask for.
  if (!status->enrollment || status->enrollment->credential_id != credential_id)
    co_return std::unexpected(std::string(kDeviceLoginReplaced));
  auto origin = net::Url::parse(status->enrollment->origin);
  if (!origin)
    co_return std::unexpected(std::string(net::url_failure_reason(origin.error())));
  auto nonces = nonces_for(*origin);
  if (!nonces)
    co_return std::unexpected(nonces.error());
  auto key = std::make_shared<auth::MachineDelegationKey>(machine_delegate(services_.service),
                                                          *services_.blocking);
  auto signer = auth::new_signer(status->enrollment->credential_id, *origin, std::move(key),
                                 std::move(*nonces), services_.clock);
  if (!signer)
    co_return std::unexpected(auth::auth_error_text(signer.error()));
  machine_.login = std::move(credential_id);
  machine_.signer = *signer;
  co_return *signer;
}

asio::awaitable<SignerLookup> NativeAuth::signer_for(Login login) {
  if (auto* machine = std::get_if<MachineLogin>(&login)) {
    auto lookup = signer_for_machine(std::move(machine->credential_id));
    co_return co_await std::move(lookup);
  }
  if (auto* personal = std::get_if<PersonalLogin>(&login)) {
    auto lookup = signer_for_personal(std::move(*personal));
    co_return co_await std::move(lookup);
  }
  // The other two kinds have returned by now, so the variant holds a HelloLogin and std::get does
  // not throw.
  auto lookup = signer_for_hello(std::get<HelloLogin>(std::move(login)));
  co_return co_await std::move(lookup);
}

// Waits for a machine lookup in progress to finish, so the signer that lookup stores is dropped
// too. The personal and Hello slots stay as they are.
asio::awaitable<void> NativeAuth::clear_machine_signer() {
  std::optional<async::AsyncLock::Guard> guard;
  guard.emplace(co_await machine_.lock.lock());
  machine_.login.reset();
  machine_.signer.reset();
}

}  // namespace quorbel::desktop
