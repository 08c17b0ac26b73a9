/*
 * Gives key storage its shared vocabulary: status errors, the public key blob, P-256 signing and
 * the rule for key names. A status is looked up in one table for its kind and message and travels
 * as the error's code, which is how callers recognise it later. The signing and blob helpers work
 * on plain buffers and hold no state between calls.
 */
#include "quorbel/platform/key_storage.hpp"

#include <algorithm>
#include <cstdio>

namespace quorbel::platform {
namespace {

struct StatusEntry {
  KeyStorageStatus status;
  IoKind kind;
  const char* message;
};

// The system's messages for the statuses this layer answers.
constexpr StatusEntry kStatuses[] = {
    {kNteBadData, IoKind::InvalidData, "Bad Data."},
    {kNteBadAlgId, IoKind::Unsupported, "Invalid algorithm specified."},
    {kNteBadFlags, IoKind::InvalidInput, "Invalid flags specified."},
    {kNteBadKeyState, IoKind::Other, "Key not valid for use in specified state."},
    {kNteNoMemory, IoKind::Other, "Insufficient memory available for the operation."},
    {kNteExists, IoKind::AlreadyExists, "Object already exists."},
    {kNtePerm, IoKind::PermissionDenied, "Access denied."},
    {kNteBadKeyset, IoKind::NotFound, "Keyset does not exist"},
    {kNteFail, IoKind::Other, "An internal error occurred."},
    {kNteInvalidHandle, IoKind::InvalidInput, "The supplied handle is invalid."},
    {kNteInvalidParameter, IoKind::InvalidInput, "The parameter is incorrect."},
    {kNteBufferTooSmall, IoKind::InvalidInput, "The buffer supplied to a function was too small."},
    {kNteNotSupported, IoKind::Unsupported, "The requested operation is not supported."},
    {kNteInternalError, IoKind::Other, "An internal consistency check failed."},
    {kNteDeviceNotReady, IoKind::Other,
     "The device that is required by this cryptographic provider is not ready for use."},
    {kNteDeviceNotFound, IoKind::NotFound,
     "The device that is required by this cryptographic provider is not found on this platform."},
    {kTbsEInternalError, IoKind::Other, "An internal software error occurred."},
    {kTbsEBadParameter, IoKind::InvalidInput, "One or more parameter values are not valid."},
    {kTbsEInsufficientBuffer, IoKind::InvalidInput, "The specified output buffer is too small."},
    {kTbsEIoError, IoKind::Other, "An error occurred while communicating with the TPM."},
    {kTbsEServiceNotRunning, IoKind::Other,
     "The TBS service is not running and could not be started."},
    {kTbsETpmNotFound, IoKind::NotFound,
     "A compatible Trusted Platform Module (TPM) Security Device cannot be found on this "
     "computer."},
    {kTbsEServiceDisabled, IoKind::Other, "The TBS service has been disabled."},
    {kTbsEAccessDenied, IoKind::PermissionDenied,
     "The caller does not have the appropriate rights to perform the requested operation."},
};

const StatusEntry* find_status(KeyStorageStatus status) {
  for (const StatusEntry& entry : kStatuses) {
    if (entry.status == status)
      return &entry;
  }
  // Null is an ordinary answer here: both callers supply a fallback for a status that has no
  // entry.
  return nullptr;
}

}  // namespace

// A status without an entry is shown as eight hex digits, so 0x1234 would read "Unknown error
// 0x00001234".
std::string key_storage_status_message(KeyStorageStatus status) {
  if (const StatusEntry* entry = find_status(status))
    return entry->message;
  char text[32];
  std::snprintf(text, sizeof text, "Unknown error 0x%08X", static_cast<unsigned>(status));
  return text;
}

// The status is stored as the code, which is what is_status compares; one without an entry still
// gets its code, with the kind Other.
IoError key_storage_error(KeyStorageStatus status) {
  const StatusEntry* entry = find_status(status);
  return IoError::os(status, key_storage_status_message(status),
                     entry ? entry->kind : IoKind::Other);
}

// An error made with IoError::fixed has no code and so matches no status.
bool is_status(const IoError& error, KeyStorageStatus status) {
  return error.os_code() == std::optional<std::int64_t>(status);
}

// Lays out two 32-bit words, the magic and the coordinate length, and then the point without its
// first byte. The blob's size must leave room for the rest of the point after those 8 bytes.
std::array<std::uint8_t, kEccPublicP256BlobSize> ecc_public_p256_blob(
    const base::P256Point& point) {
  std::array<std::uint8_t, kEccPublicP256BlobSize> blob{};
  const std::uint32_t header[2] = {kEccPublicP256Magic, 32};
  for (std::size_t word = 0; word < 2; ++word) {
    for (std::size_t byte = 0; byte < 4; ++byte)
      blob[word * 4 + byte] = static_cast<std::uint8_t>(header[word] >> (8 * byte));
  }
  std::copy(point.begin() + 1, point.end(), blob.begin() + 8);
  return blob;
}

// Takes a finished SHA-256 digest, not a message, so any length other than 32 bytes is refused.
// Both sizes are checked before the key is used, and on those failures `signature` is untouched.
std::expected<std::size_t, IoError> sign_p256_hash(const base::P256PrivateKey& key,
                                                   std::span<const std::uint8_t> hash,
                                                   std::span<std::uint8_t> signature) {
  base::Sha256Digest digest{};
  if (hash.size() != digest.size())
    return std::unexpected(key_storage_error(kNteInvalidParameter));
  if (signature.size() < kP256SignatureSize)
    return std::unexpected(key_storage_error(kNteBufferTooSmall));
  std::copy(hash.begin(), hash.end(), digest.begin());
  auto signed_digest = key.sign_digest(digest);
  // A failure inside the signing library has no storage status, so only its text is passed on.
  if (!signed_digest)
    return std::unexpected(IoError::fixed(IoKind::Other, signed_digest.error().text));
  std::copy(signed_digest->begin(), signed_digest->end(), signature.begin());
  // The count tells the caller how much of a larger buffer holds the signature.
  return kP256SignatureSize;
}

// Accepts one of the prefixes followed by 1 to 20 decimal digits. The name becomes a file name,
// and this pattern leaves no room for a slash or for "..".
bool is_valid_key_name(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {"Quorbel.Machine.", "Quorbel.Personal.",
                                                   "Quorbel.Hello."};
  for (const std::string_view prefix : kPrefixes) {
    if (!name.starts_with(prefix))
      continue;
    const std::string_view digits = name.substr(prefix.size());
    // Refusing leading zeros gives each number one spelling: "Quorbel.Hello.0" and
    // "Quorbel.Hello.7" pass, "Quorbel.Hello.07" does not. The empty test comes first because
    // digits[0] needs a character to read.
    if (digits.empty() || digits.size() > 20 || (digits.size() > 1 && digits[0] == '0'))
      return false;
    for (const char c : digits) {
      if (c < '0' || c > '9')
        return false;
    }
    // No prefix begins with another, so the first match can settle the answer.
    return true;
  }
  return false;
}

}  // namespace quorbel::platform
