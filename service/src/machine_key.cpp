/*
 * Names where a machine key is kept and deletes keys that are no longer wanted.
 */
#include "quorbel/service/machine_key.hpp"

#include <string>

namespace quorbel::service {

std::string_view key_location_text(KeyKind kind) {
  return kind == KeyKind::Tpm ? "the TPM" : "the software key store";
}

// Consumes the key; a failed deletion is only reported as a warning, so callers carry on.
void delete_machine_key(DeviceKey key, std::string_view reason, const EventReporter& report) {
  if (auto deleted = device_key::delete_device_key(std::move(key)); !deleted)
    report(EventKind::Warning,
           "Could not delete a " + std::string(reason) + " machine key: " + deleted.error().text());
}

}  // namespace quorbel::service
