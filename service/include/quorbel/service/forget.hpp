// The ways an enrollment ends: the removal check with the backend, the release
// it and a reset share, and forgetting the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "quorbel/platform/io_error.hpp"
#include "quorbel/service/error_code.hpp"
#include "quorbel/service/machine_key.hpp"
#include "quorbel/service/vault.hpp"

namespace quorbel::service {

// The requester the reporting loop's removal check names.
inline constexpr std::string_view kOwnReporting = "the service's own reporting";

inline constexpr std::chrono::seconds kRemovalCheckTimeout{20};
inline constexpr std::chrono::seconds kLogoutTimeout{5};

// Asks the backend (GET "/api/device", machine-signed) whether it still knows
// the device, and releases the enrollment when it answers 401 with
// X-Auth-Error "credential_disabled". Blocking; call it without the vault's
// mutex or the change turn: it takes the mutex only to read the state and
// to sign, and the turn and the mutex for a release. One check runs at a
// time: a caller that comes while one runs waits for its answer. An
// unreachable backend or another answer only logs.
std::expected<void, ErrorCode> check_device_removed(Vault& vault, std::string_view requester);

// The pipe clients of one account wait for at most this many removal checks
// at once.
inline constexpr std::size_t kRemovalWaitsPerAccount = 2;

// The same for a pipe client of `account`: nothing, at once, while
// kRemovalWaitsPerAccount calls of the account wait for a check. The caller
// then answers from what the last check left (the published status), so a
// client's requests hold only a few connections while the backend is slow.
std::optional<std::expected<void, ErrorCode>> check_device_removed(Vault& vault,
                                                                   std::string_view requester,
                                                                   std::uint32_t account);

// The removal check for the reporting loop; the loop learns the outcome from
// the current enrollment.
void check_removed_for_reporting(Vault& vault);

// Stores an empty enrollment with `removed`, gives up the key slot and deletes
// the machine key (with `key`, or by opening the old key's name). A failed
// save puts the enrollment and the key back and deletes nothing.
std::expected<void, platform::IoError> release_enrollment(VaultLock& vault,
                                                          SavedEnrollment old_enrollment,
                                                          std::optional<DeviceKey> key,
                                                          bool removed);

// Disables the credential at the backend when it can (POST "/api/logout"),
// deletes the key, clears the state and removes the vault file. Never fails.
// Call it with the change turn held and the mutex free: the logout waits for
// the backend without the mutex.
void forget_device_work(Vault& vault, std::string_view client);

}  // namespace quorbel::service
