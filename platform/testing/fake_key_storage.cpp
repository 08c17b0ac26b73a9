/*
 * Keeps P-256 keys in memory and answers key storage calls from them, with one mutex guarding all
 * the provider's state. Keys live in two places: a store by name, which stands for persisted keys,
 * and a table of open handles. Creating a key fills only the handle table, finalizing copies it to
 * the store, and opening goes from the store back to a new handle. The scriptable calls first pass
 * a common step that counts them and may replace their answer with an error. The TPM double is
 * separate and simply returns its scripted status or version.
 */
#include "quorbel/platform/testing/fake_key_storage.hpp"

#include <algorithm>

namespace quorbel::platform::testing {

void FakeKeyStorageProvider::script(KeyStorageCall call, KeyStorageStatus status) {
  const std::lock_guard lock(mutex_);
  // Success is stored as the absence of an entry, because enter() turns any status it finds into
  // an error.
  if (status == kStatusSuccess)
    scripted_.erase(call);
  else
    scripted_[call] = status;
}

void FakeKeyStorageProvider::script_export_blob(std::vector<std::uint8_t> blob) {
  const std::lock_guard lock(mutex_);
  export_blob_ = std::move(blob);
}

void FakeKeyStorageProvider::script_signature_length(std::size_t length) {
  const std::lock_guard lock(mutex_);
  signature_length_ = length;
}

void FakeKeyStorageProvider::add_key(const std::string& name) {
  auto key = base::P256PrivateKey::generate();
  const std::lock_guard lock(mutex_);
  // A key already stored under this name is replaced. Handles opened earlier keep the old key,
  // since they share ownership of it.
  stored_[name] = std::make_shared<const base::P256PrivateKey>(std::move(key.value()));
}

// Looks only at the store, so a key that was created but not yet finalized is not found.
bool FakeKeyStorageProvider::has_key(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  return stored_.contains(name);
}

std::optional<base::P256Point> FakeKeyStorageProvider::public_point(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  const auto found = stored_.find(name);
  if (found == stored_.end())
    return std::nullopt;
  return found->second->public_point();
}

std::size_t FakeKeyStorageProvider::open_handles() const {
  const std::lock_guard lock(mutex_);
  return providers_.size() + keys_.size();
}

std::size_t FakeKeyStorageProvider::bad_frees() const {
  const std::lock_guard lock(mutex_);
  return bad_frees_;
}

std::size_t FakeKeyStorageProvider::calls(KeyStorageCall call) const {
  const std::lock_guard lock(mutex_);
  const auto found = calls_.find(call);
  // A call that was never made has no entry and counts as 0.
  return found == calls_.end() ? 0 : found->second;
}

std::size_t FakeKeyStorageProvider::total_calls() const {
  const std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& [call, count] : calls_)
    total += count;
  return total;
}

// The caller must already hold mutex_, which is not recursive, so locking here would deadlock.
// Counting comes first so that scripted failures count too. Callers run this before their own
// checks, so a scripted status wins even over an invalid handle.
std::optional<IoError> FakeKeyStorageProvider::enter(KeyStorageCall call) {
  ++calls_[call];
  const auto found = scripted_.find(call);
  if (found == scripted_.end())
    return std::nullopt;
  return key_storage_error(found->second);
}

// The pointer leads into keys_, so it may be used only while the caller holds the lock and the
// entry has not been erased.
FakeKeyStorageProvider::Key* FakeKeyStorageProvider::find_key(KeyHandle handle) {
  const auto found = keys_.find(handle.value);
  return found == keys_.end() ? nullptr : &found->second;
}

// Providers and keys draw from the same counter, so no two handles share a value: if the first
// provider gets 1, a key created next gets 2. free_object() relies on this to tell them apart.
// Counting starts at 1, so 0 is never handed out.
KeyHandle FakeKeyStorageProvider::add_handle(Key key) {
  const std::uint64_t handle = next_handle_++;
  keys_.emplace(handle, std::move(key));
  return KeyHandle{handle};
}

std::expected<ProviderHandle, IoError> FakeKeyStorageProvider::open_storage_provider() {
  const std::lock_guard lock(mutex_);
  if (auto scripted = enter(KeyStorageCall::OpenStorageProvider))
    return std::unexpected(*scripted);
  const std::uint64_t handle = next_handle_++;
  providers_.insert(handle);
  return ProviderHandle{handle};
}

std::expected<void, IoError> FakeKeyStorageProvider::is_algorithm_supported(
    ProviderHandle provider, std::string_view algorithm) {
  const std::lock_guard lock(mutex_);
  if (auto scripted = enter(KeyStorageCall::IsAlgorithmSupported))
    return std::unexpected(*scripted);
  if (!providers_.contains(provider.value))
    return std::unexpected(key_storage_error(kNteInvalidHandle));
  if (algorithm != kAlgorithmEcdsaP256)
    return std::unexpected(key_storage_error(kNteNotSupported));
  return {};
}

std::expected<KeyHandle, IoError> FakeKeyStorageProvider::create_persisted_key(
    ProviderHandle provider, std::string_view algorithm, std::string_view key_name) {
  // Generated before the lock is taken, so other threads need not wait for it. The key is simply
  // dropped if a check below refuses the call.
  auto key = base::P256PrivateKey::generate();
  const std::lock_guard lock(mutex_);
  if (auto scripted = enter(KeyStorageCall::CreatePersistedKey))
    return std::unexpected(*scripted);
  if (!providers_.contains(provider.value))
    return std::unexpected(key_storage_error(kNteInvalidHandle));
  if (algorithm != kAlgorithmEcdsaP256)
    return std::unexpected(key_storage_error(kNteNotSupported));
  const std::string name(key_name);
  // Only stored names clash here. Two unfinished keys may carry the same name, and then the second
  // one to be finalized is refused.
  if (stored_.contains(name))
    return std::unexpected(key_storage_error(kNteExists));
  return add_handle(
      Key{name, std::make_shared<const base::P256PrivateKey>(std::move(key.value())), false});
}

std::expected<void, IoError> FakeKeyStorageProvider::finalize_key(KeyHandle handle,
                                                                  std::uint32_t flags) {
  const std::lock_guard lock(mutex_);
  if (auto scripted = enter(KeyStorageCall::FinalizeKey))
    return std::unexpected(*scripted);
  Key* key = find_key(handle);
  if (key == nullptr)
    return std::unexpected(key_storage_error(kNteInvalidHandle));
  // Refuses a second finalize, and also a handle from open_key(), which starts out as persisted.
  if (key->persisted)
    return std::unexpected(key_storage_error(kNteBadKeyState));
  if (flags != kSilentFlag)
    return std::unexpected(key_storage_error(kNteBadFlags));
  // The name may have been taken since the key was created, so it is tested again. emplace() tests
  // and inserts in one step and leaves an existing key alone.
  if (!stored_.emplace(key->name, key->key).second)
    return std::unexpected(key_storage_error(kNteExists));
  key->persisted = true;
  return {};
}

std::expected<KeyHandle, IoError> FakeKeyStorageProvider::open_key(ProviderHandle provider,
                                                                   std::string_view key_name) {
  const std::lock_guard lock(mutex_);
  if (auto scripted = enter(KeyStorageCall::OpenKey))
    return std::unexpected(*scripted);
  if (!providers_.contains(provider.value))
    return std::unexpected(key_storage_error(kNteInvalidHandle));
  const auto found = stored_.find(std::string(key_name));
  if (found == stored_.end())
    return std::unexpected(key_storage_error(kNteBadKeyset));
  // The handle shares the stored key object, so it goes on working if the name is later deleted or
  // replaced.
  return add_handle(Key{found->first, found->second, true});
}

std::expected<std::size_t, IoError> FakeKeyStorageProvider::export_key(
    KeyHandle handle, std::string_view blob_type, std::span<std::uint8_t> output) {
  const std::lock_guard lock(mutex_);
  if (auto scripted = enter(KeyStorageCall::ExportKey))
    return std::unexpected(*scripted);
  const Key* key = find_key(handle);
  if (key == nullptr)
    return std::unexpected(key_storage_error(kNteInvalidHandle));
  if (blob_type != kBlobTypeEccPublic)
    return std::unexpected(key_storage_error(kNteNotSupported));
  std::vector<std::uint8_t> blob;
  // A scripted blob replaces only the bytes. The handle, the blob type and the buffer size are
  // checked as usual.
  if (export_blob_) {
    blob = *export_blob_;
  } else {
    const auto own = ecc_public_p256_blob(key->key->public_point());
    blob.assign(own.begin(), own.end());
  }
  // Tested before copying, so a buffer that is too small stays untouched. A larger one is
  // accepted, and the result tells how many bytes were filled.
  if (blob.size() > output.size())
    return std::unexpected(key_storage_error(kNteBufferTooSmall));
  std::copy(blob.begin(), blob.end(), output.begin());
  return blob.size();
}

std::expected<std::size_t, IoError> FakeKeyStorageProvider::sign_hash(
    KeyHandle handle, std::span<const std::uint8_t> hash, std::span<std::uint8_t> signature) {
  const std::lock_guard lock(mutex_);
  if (auto scripted = enter(KeyStorageCall::SignHash))
    return std::unexpected(*scripted);
  const Key* key = find_key(handle);
  if (key == nullptr)
    return std::unexpected(key_storage_error(kNteInvalidHandle));
  // The hash is really signed even when a length is scripted. Only the reported length changes,
  // and a signing error is passed on unchanged.
  auto length = sign_p256_hash(*key->key, hash, signature);
  if (!length || !signature_length_)
    return length;
  return *signature_length_;
}

std::expected<void, IoError> FakeKeyStorageProvider::delete_key(KeyHandle handle) {
  const std::lock_guard lock(mutex_);
  if (auto scripted = enter(KeyStorageCall::DeleteKey))
    return std::unexpected(*scripted);
  const Key* key = find_key(handle);
  if (key == nullptr)
    return std::unexpected(key_storage_error(kNteInvalidHandle));
  // A key that was never finalized has no stored entry under its name, which gives this error and
  // leaves the handle open.
  if (stored_.erase(key->name) == 0)
    return std::unexpected(key_storage_error(kNteBadKeyset));
  // Success also closes the handle, so the caller must not free it afterwards: that would count as
  // a bad free. Other handles to the same key stay open.
  keys_.erase(handle.value);
  return {};
}

void FakeKeyStorageProvider::free_object(std::uint64_t handle) {
  const std::lock_guard lock(mutex_);
  // The key table is tried only when no provider has this handle, and a bad free is counted when
  // neither does. An unfinalized key is lost with its handle. This call does not pass enter(), so
  // it appears in no call count.
  if (providers_.erase(handle) == 0 && keys_.erase(handle) == 0)
    ++bad_frees_;
}

std::expected<TpmDeviceInfo, IoError> FakeTpmPresence::device_info() {
  // A scripted failure takes precedence, so the version matters only while the status is success.
  if (status_ != kStatusSuccess)
    return std::unexpected(key_storage_error(status_));
  return TpmDeviceInfo{1, version_};
}

}  // namespace quorbel::platform::testing
