#include "quorbel/service/machine_key.hpp"

namespace quorbel::service {

std::string_view key_kind_name(KeyKind kind) {
  return kind == KeyKind::Tpm ? "tpm" : "windows-software";
}

std::string_view key_location_text(KeyKind kind) {
  return kind == KeyKind::Tpm ? "the TPM" : "the software key store";
}

void delete_machine_key(std::unique_ptr<MachineKey> key, std::string_view reason,
                        const EventReporter& report) {
  if (!key)
    return;
  if (auto deleted = key->delete_key(); !deleted)
    report(EventKind::Warning,
           "Could not delete a " + std::string(reason) + " machine key: " + deleted.error());
}

}  // namespace quorbel::service
