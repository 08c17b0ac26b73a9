// Persisted key storage and TPM presence: the narrow interface the device key
// store calls, shaped like the platform's key storage API (providers, persisted
// named keys, opaque handles, status codes). Failures are `IoError` values; the
// statuses callers branch on carry the platform's own numeric codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quorbel/base/crypto.hpp"
#include "quorbel/platform/folders.hpp"
#include "quorbel/platform/io_error.hpp"

namespace quorbel::platform {

// A status of the key storage or of the TPM base services (signed 32-bit).
using KeyStorageStatus = std::int32_t;

constexpr KeyStorageStatus status_code(std::uint32_t value) {
  return static_cast<KeyStorageStatus>(value);
}

// Key storage statuses.
inline constexpr KeyStorageStatus kStatusSuccess = 0;
inline constexpr KeyStorageStatus kNteBadData = status_code(0x80090005);
inline constexpr KeyStorageStatus kNteBadAlgId = status_code(0x80090008);
inline constexpr KeyStorageStatus kNteBadFlags = status_code(0x80090009);
inline constexpr KeyStorageStatus kNteBadKeyState = status_code(0x8009000B);
inline constexpr KeyStorageStatus kNteNoMemory = status_code(0x8009000E);
inline constexpr KeyStorageStatus kNteExists = status_code(0x8009000F);
inline constexpr KeyStorageStatus kNtePerm = status_code(0x80090010);
inline constexpr KeyStorageStatus kNteBadKeyset = status_code(0x80090016);
inline constexpr KeyStorageStatus kNteFail = status_code(0x80090020);
inline constexpr KeyStorageStatus kNteInvalidHandle = status_code(0x80090026);
inline constexpr KeyStorageStatus kNteInvalidParameter = status_code(0x80090027);
inline constexpr KeyStorageStatus kNteBufferTooSmall = status_code(0x80090028);
inline constexpr KeyStorageStatus kNteNotSupported = status_code(0x80090029);
inline constexpr KeyStorageStatus kNteInternalError = status_code(0x8009002D);
inline constexpr KeyStorageStatus kNteDeviceNotReady = status_code(0x80090030);
inline constexpr KeyStorageStatus kNteDeviceNotFound = status_code(0x80090035);
// TPM base services statuses.
inline constexpr KeyStorageStatus kTbsEInternalError = status_code(0x80284001);
inline constexpr KeyStorageStatus kTbsEBadParameter = status_code(0x80284002);
inline constexpr KeyStorageStatus kTbsEInsufficientBuffer = status_code(0x80284005);
inline constexpr KeyStorageStatus kTbsEIoError = status_code(0x80284006);
inline constexpr KeyStorageStatus kTbsEServiceNotRunning = status_code(0x80284008);
inline constexpr KeyStorageStatus kTbsETpmNotFound = status_code(0x8028400F);
inline constexpr KeyStorageStatus kTbsEServiceDisabled = status_code(0x80284010);
inline constexpr KeyStorageStatus kTbsEAccessDenied = status_code(0x80284012);

// The system's message for a status ("Keyset does not exist" and so on).
std::string key_storage_status_message(KeyStorageStatus status);
// The status as an operating-system error carrying its code and message.
IoError key_storage_error(KeyStorageStatus status);
// True when `error` is the operating-system error `status`.
bool is_status(const IoError& error, KeyStorageStatus status);

// Names, identifiers and flags of the key storage.
inline constexpr std::string_view kPlatformCryptoProvider = "Microsoft Platform Crypto Provider";
inline constexpr std::string_view kSoftwareKeyStorageProvider =
    "Microsoft Software Key Storage Provider";
inline constexpr std::string_view kAlgorithmEcdsaP256 = "ECDSA_P256";
inline constexpr std::string_view kBlobTypeEccPublic = "ECCPUBLICBLOB";
inline constexpr std::uint32_t kSilentFlag = 0x40;
// The public blob of a P-256 ECDSA key: magic "ECS1" and key length 32 (both
// 32-bit little-endian), then X and Y, 32 bytes big-endian each.
inline constexpr std::uint32_t kEccPublicP256Magic = 0x31534345;
inline constexpr std::size_t kEccPublicP256BlobSize = 72;
inline constexpr std::size_t kP256SignatureSize = 64;

// The public blob of a P-256 point, as providers export it.
std::array<std::uint8_t, kEccPublicP256BlobSize> ecc_public_p256_blob(const base::P256Point& point);
// Signs a SHA-256 `hash` into `signature` as providers do (r||s, 64 bytes);
// returns the signature's length.
std::expected<std::size_t, IoError> sign_p256_hash(const base::P256PrivateKey& key,
                                                   std::span<const std::uint8_t> hash,
                                                   std::span<std::uint8_t> signature);

// The product's key names: "Quorbel.Machine.", "Quorbel.Personal." or
// "Quorbel.Hello." followed by a Unix time in nanoseconds (decimal, no
// leading zeros, at most 20 digits). Nothing else is a key name, so a name can
// never point outside the key folder.
bool is_valid_key_name(std::string_view name);

// Opaque handles of one provider. Zero is never a valid handle.
struct ProviderHandle {
  std::uint64_t value = 0;
};
struct KeyHandle {
  std::uint64_t value = 0;
};

// One key storage provider. Handles belong to the provider that issued them;
// each is released with `free_object` unless a successful `delete_key` already
// released it. Implementations are safe to call from several threads.
class KeyStorageProvider {
 public:
  virtual ~KeyStorageProvider() = default;

  virtual std::expected<ProviderHandle, IoError> open_storage_provider() = 0;
  // Success when the provider can create keys of `algorithm`.
  virtual std::expected<void, IoError> is_algorithm_supported(ProviderHandle provider,
                                                              std::string_view algorithm) = 0;
  // A new key of `algorithm` named `key_name`, persisted only by
  // `finalize_key`; an existing name fails with kNteExists.
  virtual std::expected<KeyHandle, IoError> create_persisted_key(ProviderHandle provider,
                                                                 std::string_view algorithm,
                                                                 std::string_view key_name) = 0;
  virtual std::expected<void, IoError> finalize_key(KeyHandle key, std::uint32_t flags) = 0;
  // The persisted key `key_name`; a missing name fails with kNteBadKeyset.
  virtual std::expected<KeyHandle, IoError> open_key(ProviderHandle provider,
                                                     std::string_view key_name) = 0;
  // Writes the key's blob of `blob_type` into `output`; returns its length.
  virtual std::expected<std::size_t, IoError> export_key(KeyHandle key, std::string_view blob_type,
                                                         std::span<std::uint8_t> output) = 0;
  // Signs `hash` into `signature`; returns the signature's length.
  virtual std::expected<std::size_t, IoError> sign_hash(KeyHandle key,
                                                        std::span<const std::uint8_t> hash,
                                                        std::span<std::uint8_t> signature) = 0;
  // Deletes the persisted key; on success the handle is released with it.
  virtual std::expected<void, IoError> delete_key(KeyHandle key) = 0;
  // Releases a provider or key handle. Unknown handles are ignored.
  virtual void free_object(std::uint64_t handle) = 0;
};

// The software provider: PKCS#8 P-256 keys as files named by their key names,
// mode 0600, in `folder` (created with mode 0700, and narrowed to 0700 when it
// exists wider). Key files are created exclusively and never opened through a
// link.
std::shared_ptr<KeyStorageProvider> make_software_key_storage(std::filesystem::path folder);
// Where the software provider keeps the running account's keys.
std::expected<std::filesystem::path, IoError> default_software_key_folder(const Folders& folders);

// The TCTI of the machine's TPM: the kernel's resource manager.
inline constexpr std::string_view kTpmDeviceTcti = "device:/dev/tpmrm0";

// The TPM provider: P-256 ECDSA keys held by the TPM 2.0 reached through
// `tcti`. Each persisted key is a file "NAME.tpm" in `folder` (the software
// provider's folder, under the same rules) holding the key as the TPM wrapped
// it, which only that TPM can load. The provider opens whether or not a TPM
// answers; the algorithm query asks the TPM whether it can hold a P-256 key
// (kNtePerm when this account may not open the device, kNteDeviceNotFound
// when it is missing). A TPM that cannot be reached fails an operation with
// kNteDeviceNotReady.
std::shared_ptr<KeyStorageProvider> make_tpm_key_storage(
    std::filesystem::path folder, std::string tcti = std::string(kTpmDeviceTcti));

// What the TPM base services tell of the machine's TPM.
inline constexpr std::uint32_t kTpmVersion12 = 1;
inline constexpr std::uint32_t kTpmVersion20 = 2;
struct TpmDeviceInfo {
  std::uint32_t struct_version = 1;
  std::uint32_t tpm_version = 0;
};

class TpmPresence {
 public:
  virtual ~TpmPresence() = default;
  // The device information, or the status of the query (kTbsETpmNotFound
  // when the machine has no TPM).
  virtual std::expected<TpmDeviceInfo, IoError> device_info() = 0;
};

// Presence from the kernel's TPM class folder (`root`, normally
// "/sys/class/tpm").
std::shared_ptr<TpmPresence> make_sysfs_tpm_presence(std::filesystem::path root = "/sys/class/tpm");
// The presence of the TPM behind `tcti`: the kernel's class folder for the
// kernel's device; for any other TCTI, the TPM's own answer (no TPM when it
// cannot be reached).
std::shared_ptr<TpmPresence> make_tpm_presence(const std::string& tcti);

}  // namespace quorbel::platform
