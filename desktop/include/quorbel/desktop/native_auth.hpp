// The desktop program's signing state: one cached Signer per kind of login
// (personal, Windows Hello, machine), each slot behind its own one-holder
// lock, and the lookups that build and cache them.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorbel/async/async_lock.hpp"
#include "quorbel/async/clock.hpp"
#include "quorbel/auth/signer.hpp"
#include "quorbel/desktop/login.hpp"
#include "quorbel/desktop/service_pipe.hpp"
#include "quorbel/net/url.hpp"

namespace quorbel::desktop {

inline constexpr std::string_view kDeviceLoginReplaced = "device_login_replaced";

// What the lookups build Signers from; injected so that tests can replace
// the service, the keys, the nonce source and the clock.
struct NativeAuthServices {
  asio::thread_pool* blocking = nullptr;  // every pipe exchange and key operation
  const ServicePipeCalls* service = nullptr;
  std::shared_ptr<const async::Clock> clock = async::system_clock();
  // Blocking: opens the personal key of that name as a delegation key; the
  // failure's text.
  std::function<std::expected<std::shared_ptr<auth::DelegationKey>, std::string>(
      const std::string& key_name)>
      open_personal_key;
  // The Windows Hello key of that name as a delegation key (nothing is
  // opened in advance).
  std::function<std::shared_ptr<auth::DelegationKey>(const std::string& key_name)> hello_key;
  // The nonce source for an origin; the URL reader's text on failure. Unset:
  // the backend's "/open/auth/nonce" over HTTP.
  std::function<std::expected<std::shared_ptr<auth::NonceSource>, std::string>(
      const net::Url& origin)>
      nonces;
};

using SignerLookup = std::expected<std::shared_ptr<auth::Signer>, std::string>;

inline constexpr std::chrono::seconds kHelloLifetime{43200};
inline constexpr std::chrono::seconds kHelloRenewAfter{42900};

class NativeAuth {
 public:
  explicit NativeAuth(NativeAuthServices services);
  NativeAuth(const NativeAuth&) = delete;
  NativeAuth& operator=(const NativeAuth&) = delete;

  // Each holds its slot's lock for the whole lookup (the service's status,
  // the key open, building the Signer), never while a Signer authorizes.
  asio::awaitable<SignerLookup> signer_for_personal(PersonalLogin login);
  asio::awaitable<SignerLookup> signer_for_hello(HelloLogin login);
  asio::awaitable<SignerLookup> signer_for_machine(std::string credential_id);
  // The lookup of the login's own kind.
  asio::awaitable<SignerLookup> signer_for(Login login);

  // Empties the machine slot; commands still holding its Signer finish with it.
  asio::awaitable<void> clear_machine_signer();

  const NativeAuthServices& services() const { return services_; }

 private:
  template <class Key>
  struct Slot {
    async::AsyncLock lock;
    // Guarded by `lock`.
    std::optional<Key> login;
    std::shared_ptr<auth::Signer> signer;
  };

  std::expected<std::shared_ptr<auth::NonceSource>, std::string> nonces_for(
      const net::Url& origin) const;

  NativeAuthServices services_;
  Slot<PersonalLogin> personal_;
  Slot<HelloLogin> hello_;
  Slot<std::string> machine_;
};

}  // namespace quorbel::desktop
