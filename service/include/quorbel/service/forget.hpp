// The ways an enrollment ends: the removal check with the backend, the release
// it and a reset share, and forgetting the device.
#pragma once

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
// X-Auth-Error "credential_disabled". Call it with the vault locked. An
// unreachable backend or another answer only logs.
std::expected<void, ErrorCode> check_device_removed(VaultLock& vault, std::string_view requester);

// Takes the vault's mutex and runs the removal check for the reporting loop;
// the loop learns the outcome from the current enrollment.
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
void forget_device_work(VaultLock& vault, std::string_view client);

}  // namespace quorbel::service
