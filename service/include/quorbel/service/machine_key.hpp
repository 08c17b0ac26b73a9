// The machine key as the vault uses it: the narrow view of the platform's key
// storage that enrollment, signing and removal need.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorbel/auth/crypto.hpp"
#include "quorbel/auth/jwk.hpp"
#include "quorbel/service/event.hpp"

namespace quorbel::service {

// Where a key lives.
enum class KeyKind { Tpm, WindowsSoftware };

// "tpm" or "windows-software", as the claim body names it.
std::string_view key_kind_name(KeyKind kind);
// "the TPM" or "the software key store", as log lines name it.
std::string_view key_location_text(KeyKind kind);

// An open handle of a persisted key. Closing the handle keeps the key.
class MachineKey {
 public:
  virtual ~MachineKey() = default;
  virtual KeyKind kind() const = 0;
  virtual std::expected<auth::PublicJwk, std::string> export_public_jwk() = 0;
  // ECDSA P-256 over SHA-256 of the message, as r||s.
  virtual std::expected<auth::P256Signature, std::string> sign(
      std::span<const std::uint8_t> message) = 0;
  // Deletes the persisted key; the handle is of no use afterwards.
  virtual std::expected<void, std::string> delete_key() = 0;
};

class MachineKeyStore {
 public:
  virtual ~MachineKeyStore() = default;
  // Creates a key of that name, in the TPM when it can hold one, else in
  // software.
  virtual std::expected<std::unique_ptr<MachineKey>, std::string> create(std::string_view name) = 0;
  // Opens the key of that name from the TPM first, then from software; never
  // creates one. A null key when neither holds the name.
  virtual std::expected<std::unique_ptr<MachineKey>, std::string> open(std::string_view name) = 0;
  // Why the TPM cannot hold the key, if it cannot.
  virtual std::optional<std::string> tpm_unusable_reason() = 0;
};

// Deletes the key through its handle; a failure only logs
// "Could not delete a {reason} machine key: {}". Reason words: "released",
// "unclaimed", "forgotten".
void delete_machine_key(std::unique_ptr<MachineKey> key, std::string_view reason,
                        const EventReporter& report);

}  // namespace quorbel::service
