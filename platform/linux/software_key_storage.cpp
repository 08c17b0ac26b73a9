// The software key storage provider: each persisted key is one file, named by
// its key name, holding the PKCS#8 DER of a P-256 private key. Every file
// operation goes through the folder's descriptor, and only names of the key
// name pattern are looked up, so nothing outside the folder is ever touched.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "quorbel/base/crypto.hpp"
#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/key_storage.hpp"
#include "quorbel/platform/unique_fd.hpp"

namespace quorbel::platform {
namespace {

// A PKCS#8 P-256 key is about 140 bytes; anything much larger is not a key.
constexpr std::size_t kMaxKeyFileSize = 4096;

// Scrubs a buffer that held private key material.
struct CleansedBytes {
  std::vector<std::uint8_t> bytes;
  ~CleansedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct KeyFolder {
  KeyFolder(std::filesystem::path folder_path, int folder_fd)
      : path(std::move(folder_path)), fd(folder_fd) {}
  std::filesystem::path path;
  UniqueFd fd;
};

struct KeyEntry {
  std::shared_ptr<const KeyFolder> folder;
  std::string name;
  std::shared_ptr<const base::P256PrivateKey> key;
  bool persisted = false;
};

// Creates the folder when missing and opens it without following a link. The
// folder is this account's and mode 0700, whatever the umask was.
std::expected<std::shared_ptr<const KeyFolder>, IoError> open_key_folder(
    const std::filesystem::path& path) {
  if (auto made = make_folders(path, 0700); !made)
    return std::unexpected(made.error());
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return std::unexpected(IoError::fixed(
          IoKind::PermissionDenied, "the key folder " + path.string() + " is not a folder"));
    }
    return std::unexpected(last_error());
  }
  auto folder = std::make_shared<KeyFolder>(path, fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    return std::unexpected(last_error());
  if (status.st_uid != ::geteuid()) {
    return std::unexpected(
        IoError::fixed(IoKind::PermissionDenied,
                       "the key folder " + path.string() + " is owned by another account"));
  }
  if ((status.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    return std::unexpected(last_error());
  return folder;
}

IoError not_a_key_file(std::string_view name) {
  return IoError::fixed(IoKind::InvalidData,
                        "the key file " + std::string(name) + " is not a P-256 private key");
}

std::expected<base::P256PrivateKey, IoError> read_key_file(const KeyFolder& folder,
                                                           const std::string& name) {
  const int raw = ::openat(folder.fd.get(), name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) {
    if (errno == ENOENT)
      return std::unexpected(key_storage_error(kNteBadKeyset));
    if (errno == ELOOP) {
      return std::unexpected(
          IoError::fixed(IoKind::PermissionDenied, "the key file " + name + " is a link"));
    }
    return std::unexpected(last_error());
  }
  UniqueFd fd(raw);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0)
    return std::unexpected(last_error());
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(
        IoError::fixed(IoKind::InvalidData, "the key file " + name + " is not a regular file"));
  }
  if (static_cast<std::uint64_t>(status.st_size) > kMaxKeyFileSize)
    return std::unexpected(not_a_key_file(name));
  CleansedBytes der;
  der.bytes.resize(kMaxKeyFileSize + 1);
  auto read = read_into(fd.get(), der.bytes);
  if (!read)
    return std::unexpected(read.error());
  const std::size_t length = *read;
  if (length > kMaxKeyFileSize)
    return std::unexpected(not_a_key_file(name));
  auto key = base::P256PrivateKey::from_pkcs8_der(std::span(der.bytes).first(length));
  if (!key)
    return std::unexpected(not_a_key_file(name));
  return std::move(*key);
}

// Writes a new key file: exclusive create, mode 0600 whatever the umask,
// flushed to disk with its folder. A failure leaves no file behind.
std::expected<void, IoError> write_key_file(const KeyFolder& folder, const std::string& name,
                                            std::span<const std::uint8_t> der) {
  const int raw = ::openat(folder.fd.get(), name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) {
    if (errno == EEXIST)
      return std::unexpected(key_storage_error(kNteExists));
    return std::unexpected(last_error());
  }
  UniqueFd fd(raw);
  auto written = [&]() -> std::expected<void, IoError> {
    if (::fchmod(fd.get(), 0600) != 0)
      return std::unexpected(last_error());
    if (auto result = write_all(fd.get(), der); !result)
      return result;
    if (::fsync(fd.get()) != 0 || fd.close() != 0)
      return std::unexpected(last_error());
    return {};
  }();
  if (!written) {
    ::unlinkat(folder.fd.get(), name.c_str(), 0);
    return std::unexpected(written.error());
  }
  ::fsync(folder.fd.get());
  return {};
}

class SoftwareKeyStorage final : public KeyStorageProvider {
 public:
  explicit SoftwareKeyStorage(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::expected<ProviderHandle, IoError> open_storage_provider() override {
    auto folder = open_key_folder(folder_);
    if (!folder)
      return std::unexpected(folder.error());
    const std::lock_guard lock(mutex_);
    const std::uint64_t handle = next_handle_++;
    providers_.emplace(handle, std::move(*folder));
    return ProviderHandle{handle};
  }

  std::expected<void, IoError> is_algorithm_supported(ProviderHandle provider,
                                                      std::string_view algorithm) override {
    const std::lock_guard lock(mutex_);
    if (!providers_.contains(provider.value))
      return std::unexpected(key_storage_error(kNteInvalidHandle));
    if (algorithm != kAlgorithmEcdsaP256)
      return std::unexpected(key_storage_error(kNteNotSupported));
    return {};
  }

  std::expected<KeyHandle, IoError> create_persisted_key(ProviderHandle provider,
                                                         std::string_view algorithm,
                                                         std::string_view key_name) override {
    auto folder = folder_for(provider, key_name);
    if (!folder)
      return std::unexpected(folder.error());
    if (algorithm != kAlgorithmEcdsaP256)
      return std::unexpected(key_storage_error(kNteNotSupported));
    const std::string name(key_name);
    struct stat status {};
    if (::fstatat((*folder)->fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
      return std::unexpected(key_storage_error(kNteExists));
    if (errno != ENOENT)
      return std::unexpected(last_error());
    auto key = base::P256PrivateKey::generate();
    if (!key)
      return std::unexpected(IoError::fixed(IoKind::Other, key.error().text));
    return add_key(KeyEntry{*folder, name,
                            std::make_shared<const base::P256PrivateKey>(std::move(*key)), false});
  }

  std::expected<void, IoError> finalize_key(KeyHandle handle, std::uint32_t flags) override {
    const std::lock_guard lock(mutex_);
    const auto found = keys_.find(handle.value);
    if (found == keys_.end())
      return std::unexpected(key_storage_error(kNteInvalidHandle));
    KeyEntry& entry = found->second;
    if (entry.persisted)
      return std::unexpected(key_storage_error(kNteBadKeyState));
    if ((flags & ~kSilentFlag) != 0)
      return std::unexpected(key_storage_error(kNteBadFlags));
    auto der = entry.key->to_pkcs8_der();
    if (!der)
      return std::unexpected(IoError::fixed(IoKind::Other, der.error().text));
    const CleansedBytes secret{std::move(*der)};
    if (auto written = write_key_file(*entry.folder, entry.name, secret.bytes); !written)
      return written;
    entry.persisted = true;
    return {};
  }

  std::expected<KeyHandle, IoError> open_key(ProviderHandle provider,
                                             std::string_view key_name) override {
    auto folder = folder_for(provider, key_name);
    if (!folder)
      return std::unexpected(folder.error());
    const std::string name(key_name);
    auto key = read_key_file(**folder, name);
    if (!key)
      return std::unexpected(key.error());
    return add_key(KeyEntry{*folder, name,
                            std::make_shared<const base::P256PrivateKey>(std::move(*key)), true});
  }

  std::expected<std::size_t, IoError> export_key(KeyHandle handle, std::string_view blob_type,
                                                 std::span<std::uint8_t> output) override {
    auto key = persisted_key(handle);
    if (!key)
      return std::unexpected(key.error());
    if (blob_type != kBlobTypeEccPublic)
      return std::unexpected(key_storage_error(kNteNotSupported));
    if (output.size() < kEccPublicP256BlobSize)
      return std::unexpected(key_storage_error(kNteBufferTooSmall));
    const auto blob = ecc_public_p256_blob((*key)->public_point());
    std::copy(blob.begin(), blob.end(), output.begin());
    return blob.size();
  }

  std::expected<std::size_t, IoError> sign_hash(KeyHandle handle,
                                                std::span<const std::uint8_t> hash,
                                                std::span<std::uint8_t> signature) override {
    auto key = persisted_key(handle);
    if (!key)
      return std::unexpected(key.error());
    return sign_p256_hash(**key, hash, signature);
  }

  std::expected<void, IoError> delete_key(KeyHandle handle) override {
    const std::lock_guard lock(mutex_);
    const auto found = keys_.find(handle.value);
    if (found == keys_.end())
      return std::unexpected(key_storage_error(kNteInvalidHandle));
    const KeyEntry& entry = found->second;
    // A key that was never persisted has no file to remove.
    if (entry.persisted) {
      const int folder = entry.folder->fd.get();
      if (::unlinkat(folder, entry.name.c_str(), 0) != 0) {
        if (errno == ENOENT)
          return std::unexpected(key_storage_error(kNteBadKeyset));
        return std::unexpected(last_error());
      }
      ::fsync(folder);
    }
    keys_.erase(found);
    return {};
  }

  void free_object(std::uint64_t handle) override {
    const std::lock_guard lock(mutex_);
    if (providers_.erase(handle) == 0)
      keys_.erase(handle);
  }

 private:
  // The folder behind a provider handle, for a key name of the pattern only:
  // any other name is refused before the file system is touched.
  std::expected<std::shared_ptr<const KeyFolder>, IoError> folder_for(ProviderHandle provider,
                                                                      std::string_view key_name) {
    if (!is_valid_key_name(key_name))
      return std::unexpected(key_storage_error(kNteInvalidParameter));
    const std::lock_guard lock(mutex_);
    const auto found = providers_.find(provider.value);
    if (found == providers_.end())
      return std::unexpected(key_storage_error(kNteInvalidHandle));
    return found->second;
  }

  KeyHandle add_key(KeyEntry entry) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t handle = next_handle_++;
    keys_.emplace(handle, std::move(entry));
    return KeyHandle{handle};
  }

  // The key behind a handle, once it is persisted; signing happens outside the
  // lock on this shared copy.
  std::expected<std::shared_ptr<const base::P256PrivateKey>, IoError> persisted_key(
      KeyHandle handle) {
    const std::lock_guard lock(mutex_);
    const auto found = keys_.find(handle.value);
    if (found == keys_.end())
      return std::unexpected(key_storage_error(kNteInvalidHandle));
    if (!found->second.persisted)
      return std::unexpected(key_storage_error(kNteBadKeyState));
    return found->second.key;
  }

  const std::filesystem::path folder_;
  std::mutex mutex_;
  std::uint64_t next_handle_ = 1;
  std::map<std::uint64_t, std::shared_ptr<const KeyFolder>> providers_;
  std::map<std::uint64_t, KeyEntry> keys_;
};

}  // namespace

std::shared_ptr<KeyStorageProvider> make_software_key_storage(std::filesystem::path folder) {
  return std::make_shared<SoftwareKeyStorage>(std::move(folder));
}

// The account's own keys: the service's beside its account data, a user's in
// the user's local data folder. Like the platform's key storage, they lie
// outside the folders that data removal deletes.
std::expected<std::filesystem::path, IoError> default_software_key_folder(const Folders& folders) {
  auto base = folders.path(KnownFolder::LocalAppData);
  if (!base)
    return std::unexpected(base.error());
  // The service's own folder is the product's already; a user's is shared.
  if (*base == folders.path(KnownFolder::ServiceAppData))
    return *base / "keys";
  return *base / "quorbel" / "keys";
}

}  // namespace quorbel::platform
