// The device API sender: JSON POSTs signed through the service's own Signer,
// whose delegation key is the machine key in the vault.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "quorbel/auth/signer.hpp"
#include "quorbel/net/http_client.hpp"
#include "quorbel/service/vault.hpp"

namespace quorbel::service {

inline constexpr std::chrono::seconds kDeviceApiTimeout{30};

// The Signer's delegation key: signs with the machine key under the vault's
// mutex, only for the enrollment the claims name.
class VaultDelegationKey final : public auth::DelegationKey {
 public:
  VaultDelegationKey(std::shared_ptr<Vault> vault, asio::thread_pool& blocking)
      : vault_(std::move(vault)), blocking_(&blocking) {}

  // A failure reads "the vault refused: {variant}" (NotEnrolled, KeyUnavailable...).
  asio::awaitable<std::expected<std::string, std::string>> sign_delegation(
      auth::DelegationClaims claims) override;

 private:
  std::shared_ptr<Vault> vault_;
  asio::thread_pool* blocking_;
};

// The service's Signer for one enrollment, with the HTTP client its requests
// use (a whole-request limit of 30 s).
struct DeviceSigner {
  std::shared_ptr<auth::Signer> signer;
  net::Url origin;
  net::HttpClient client;
};

std::expected<DeviceSigner, std::string> new_device_signer(
    std::shared_ptr<Vault> vault, const Enrollment& enrollment, asio::thread_pool& blocking,
    std::shared_ptr<const async::Clock> clock = async::system_clock());

struct DeviceResponse {
  std::string body;
  std::optional<std::string> auth_error;
  std::uint16_t status = 0;
};

// One signed JSON POST to `path` on the signer's origin; after a 401 with
// X-Auth-Error "delegation_stale" the delegation is renewed once and the same
// body sent again. Any HTTP answer is a DeviceResponse; a failure is its text.
asio::awaitable<std::expected<DeviceResponse, std::string>> post_device_json(
    const DeviceSigner& signer, std::string path, nlohmann::json body, asio::thread_pool& blocking);

}  // namespace quorbel::service
