/*
 * Ends the device's enrollment, either because the backend has disabled the credential or because
 * a client asks for it. Both paths copy the enrollment under the vault's mutex, talk to the
 * backend without it, and lock again to change the state. The removal check lets go only on a
 * clear answer from the backend, while forget_device_work drops the login whatever the backend
 * says. release_enrollment does the careful form of the change, which is undone in memory when
 * saving fails.
 */
#include "quorbel/service/forget.hpp"

#include <cerrno>
#include <cstdio>

#include "quorbel/service/backend.hpp"

namespace quorbel::service {
namespace {

constexpr std::string_view kCouldNotAsk =
    "Could not ask the backend whether the device was removed: ";

void warn(Vault& vault, const std::string& message) {
  vault.report(EventKind::Warning, message);
}
void inform(Vault& vault, const std::string& message) {
  vault.report(EventKind::Information, message);
}

// A 401 alone does not count: one with "delegation_stale" says something about the signature, not
// the device, and must not cost the enrollment.
bool is_removal_answer(const net::HttpResponse& response) {
  return response.status == 401 && auth_error_of(response) == "credential_disabled";
}

// The backend's answer for the enrollment held when the check began; only
// the release at the end takes the change turn and the mutex.
std::expected<void, ErrorCode> check_once(Vault& vault, std::string_view requester) {
  std::optional<SavedEnrollment> checked;
  {
    // The inner block ends before the request is sent, so the mutex is not held while waiting for
    // the network.
    VaultLock lock = vault.lock();
    if (!lock->saved.enrollment)
      return {};
    auto key = open_machine_key(lock);
    if (!key)
      return std::unexpected(key.error());
    // No error but no key either: there is nothing to sign the question with, so the check ends
    // quietly and the enrollment stays.
    if (!*key)
      return {};
    checked = *lock->saved.enrollment;
  }
  auto origin = net::Url::parse(checked->origin);
  if (!origin) {
    // Only a hand-edited file can hold such an origin; the backend cannot be
    // asked, so the enrollment stays.
    warn(vault, std::string(kCouldNotAsk) + "unreachable: the saved origin is not a URL");
    return {};
  }
  const BackendClient client = backend_http_client(*origin, kRemovalCheckTimeout, vault);
  auto answer = send_machine_signed(client, "GET", "/api/device", checked->credential_id,
                                    sign_while_enrolled(vault, *checked), vault.options().clock);
  // Without a usable answer the device counts as still enrolled. That is logged but returned as
  // success, here and for each unexpected status below.
  if (!answer) {
    warn(vault, std::string(kCouldNotAsk) + backend_error_text(answer.error()));
    return {};
  }
  if (answer->status >= 200 && answer->status <= 299)
    return {};
  if (!is_removal_answer(*answer)) {
    warn(vault, std::string(kCouldNotAsk) +
                    backend_error_text(Refused{static_cast<std::uint16_t>(answer->status)}));
    return {};
  }
  // The change turn comes before the mutex, the same order as in forget_device_work, whose caller
  // already holds the turn. Taking them the other way round could deadlock the two.
  const auto turn = vault.change_turn();
  VaultLock lock = vault.lock();
  // A reset or a forget that came first has released it already.
  if (lock->saved.enrollment != checked)
    return {};
  // The slot is emptied so that release_enrollment owns the key and can either delete it or put it
  // back.
  std::optional<DeviceKey> taken = lock->machine_key.take(MachineKeySlot::State::NotLookedUp);
  if (auto done = release_enrollment(lock, *checked, std::move(taken), true); !done) {
    warn(vault, "Saving the machine login failed: " + done.error().text());
    return std::unexpected(ErrorCode::Internal);
  }
  inform(vault, "The backend disabled credential " + checked->credential_id +
                    ": the device was removed. Released, for " + std::string(requester) + ".");
  return {};
}

}  // namespace

std::expected<void, ErrorCode> check_device_removed(Vault& vault, std::string_view requester) {
  return vault.removal_checks().run([&] { return check_once(vault, requester); });
}

// The outer optional comes straight from run_within, which applies the limit per account. Callers
// must test it before they look at the result inside.
std::optional<std::expected<void, ErrorCode>> check_device_removed(Vault& vault,
                                                                   std::string_view requester,
                                                                   std::uint32_t account) {
  return vault.removal_checks().run_within(account, kRemovalWaitsPerAccount,
                                           [&] { return check_once(vault, requester); });
}

void check_removed_for_reporting(Vault& vault) {
  // Its outcome reaches the reporting loop through the current enrollment.
  (void)check_device_removed(vault, kOwnReporting);
}

// The caller holds the mutex through `vault` and has taken the key out of its slot. An empty `key`
// means it was not open, and it is then looked up by the name in the old enrollment.
std::expected<void, platform::IoError> release_enrollment(VaultLock& vault,
                                                          SavedEnrollment old_enrollment,
                                                          std::optional<DeviceKey> key,
                                                          bool removed) {
  Saved record{std::nullopt, removed, std::nullopt};
  if (auto saved = save_vault(vault.vault(), record); !saved) {
    // The file could not be replaced, so the login stays in force: the enrollment goes back, and
    // so does the key. Without a key in hand the slot is marked as not looked up, rather than as
    // missing.
    vault->saved.enrollment = std::move(old_enrollment);
    if (key)
      vault->machine_key.set_open(std::move(*key));
    else
      vault->machine_key.set_not_looked_up();
    return saved;
  }
  vault->saved = std::move(record);
  vault->machine_key.set_none();
  vault.vault().publish(vault->saved);
  if (!key) {
    auto opened = vault.vault().options().keys->open_device_key(old_enrollment.key_name);
    // The enrollment is already gone from disk and memory, so a key that cannot be opened does not
    // turn the release into a failure.
    if (!opened || !*opened)
      return {};
    key = std::move(*opened);
  }
  // Deleted last. Were the key deleted before the save, a stop in between would leave a stored
  // enrollment that could not sign.
  delete_machine_key(std::move(*key), "released", vault.vault().options().report);
  return {};
}

// Has no result to return: each failure is logged and the remaining steps still run. The caller
// must hold the change turn throughout.
void forget_device_work(Vault& vault, std::string_view client) {
  std::optional<SavedEnrollment> enrollment;
  bool key_open = false;
  {
    VaultLock lock = vault.lock();
    if (lock->saved.enrollment) {
      enrollment = *lock->saved.enrollment;
      auto key = open_machine_key(lock);
      // A success holding nothing means the key is missing, an error means it could not be opened.
      // In both cases the logout is skipped, but the login is still forgotten.
      if (key && !*key)
        warn(vault, "The machine key is missing; nothing to disable it with.");
      key_open = key && *key;
    }
  }
  if (enrollment && key_open) {
    // The logout waits for the backend without the mutex; the change turn
    // the caller holds keeps every other change out meanwhile.
    const auto origin = net::Url::parse(enrollment->origin);
    // Starts out as a failure, so an origin that does not parse ends in the same warning as a
    // backend that does not answer.
    std::expected<net::HttpResponse, BackendError> answer =
        std::unexpected(Unreachable{"the saved origin is not a URL"});
    if (origin) {
      const BackendClient backend = backend_http_client(*origin, kLogoutTimeout, vault);
      answer = send_machine_signed(backend, "POST", "/api/logout", enrollment->credential_id,
                                   sign_while_enrolled(vault, *enrollment), vault.options().clock);
    }
    if (answer && answer->status >= 200 && answer->status <= 299) {
      inform(vault, "Disabled credential " + enrollment->credential_id + " at " +
                        enrollment->origin + ".");
    } else {
      const BackendError error =
          answer ? BackendError{Refused{static_cast<std::uint16_t>(answer->status)}}
                 : answer.error();
      warn(vault, "Could not disable credential " + enrollment->credential_id + " at " +
                      enrollment->origin + ": " + backend_error_text(error));
    }
  }
  // Reached whether or not the logout worked; from here on the change is local.
  VaultLock lock = vault.lock();
  if (enrollment) {
    if (auto open = lock->machine_key.take(MachineKeySlot::State::None))
      delete_machine_key(std::move(*open), "forgotten", vault.options().report);
  }
  lock->saved = Saved{};
  lock->machine_key.set_none();
  vault.publish(lock->saved);
  std::error_code error;
  // A file that is not there needs no deletion, so neither a plain false nor the "no such file"
  // error leads to a warning.
  if (!std::filesystem::remove(vault.path(), error) && error &&
      error != std::errc::no_such_file_or_directory) {
    warn(vault, "Could not delete " + vault.path().string() + ": " +
                    platform::IoError::from_errno(error.value()).text());
    // The key is gone: an enrollment the next start would bring back could
    // never sign again, so store an empty record in its place.
    if (auto saved = save_vault(vault, Saved{}); !saved)
      warn(vault, "Saving the machine login failed: " + saved.error().text());
  }
  inform(vault, "Forgot the device login, for " + std::string(client) + ".");
}

}  // namespace quorbel::service
