// The machine key's texts and its deletion.
#pragma once

#include <string_view>

#include "quorbel/device_key/device_key.hpp"
#include "quorbel/service/event.hpp"

namespace quorbel::service {

using device_key::DeviceKey;
using device_key::DeviceKeyStore;
using device_key::KeyKind;

// "the TPM" or "the software key store", as log lines name a key's place.
std::string_view key_location_text(KeyKind kind);

// Deletes the persisted key through its handle; a failure only logs
// "Could not delete a {reason} machine key: {}". Reason words: "released",
// "unclaimed", "forgotten".
void delete_machine_key(DeviceKey key, std::string_view reason, const EventReporter& report);

}  // namespace quorbel::service
