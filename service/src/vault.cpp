/*
 * Holds the saved enrollment in memory, loads and stores it as a file, and tells subscribers when
 * it changes. The channel keeps the published status with a version number, and each subscriber
 * remembers the version it last read and compares it with the current one. Changing the state
 * under lock(), writing it with save_vault and announcing it with publish are separate steps: none
 * of them triggers another, so the caller has to do all three.
 */
#include "quorbel/service/vault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/unique_fd.hpp"
#include "quorbel/service/known_folder.hpp"
#include "quorbel/service/text.hpp"

namespace quorbel::service {

using platform::IoError;
using platform::IoKind;

void EnrollmentChannel::publish(ipc::Status value) {
  {
    // Value and version change under one exclusive lock, so a reader never pairs a new value with
    // an old number. The version rises even when the value is the same as before.
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
    ++version_;
  }
  // Called after the lock is released, so woken waiters need not block on it at once.
  changed_.notify_all();
}

std::pair<std::optional<Enrollment>, std::uint64_t> EnrollmentChannel::read() const {
  std::shared_lock lock(mutex_);
  return {value_.enrollment, version_};
}

ipc::Status EnrollmentChannel::status() const {
  std::shared_lock lock(mutex_);
  return value_;
}

bool EnrollmentChannel::wait_for_change(std::uint64_t seen,
                                        std::chrono::milliseconds timeout) const {
  std::shared_lock lock(mutex_);
  // The condition is tested before the first sleep, so a publish between the caller's read and
  // this wait is not missed. It also filters out spurious wakeups. The result is false when the
  // time runs out with the version unchanged.
  return changed_.wait_for(lock, timeout, [&] { return version_ != seen; });
}

// The state at subscription counts as seen, so has_changed is false until the next publish. The
// channel must not be null, and channel_ has to be initialized before seen_, which reads through
// it.
EnrollmentSubscriber::EnrollmentSubscriber(std::shared_ptr<const EnrollmentChannel> channel)
    : channel_(std::move(channel)), seen_(channel_->read().second) {}

// The one call here that marks a version as seen. has_changed and wait_changed leave the mark
// alone, so after a change they keep returning true until current is called. Several publishes in
// between count as one change, and just the latest value is returned.
std::optional<Enrollment> EnrollmentSubscriber::current() {
  auto [value, version] = channel_->read();
  seen_ = version;
  return value;
}

bool EnrollmentSubscriber::has_changed() const {
  return channel_->read().second != seen_;
}

bool EnrollmentSubscriber::wait_changed(std::chrono::milliseconds timeout) const {
  return channel_->wait_for_change(seen_, timeout);
}

// The part of the record that is given out: key_name is left out, and without an enrollment the
// tenant and device fields stay unset.
ipc::Status status_of(const Saved& saved) {
  ipc::Status status;
  status.removed = saved.removed;
  if (const auto& enrollment = saved.enrollment) {
    status.enrollment = Enrollment{enrollment->credential_id, enrollment->origin};
    status.tenant_id = enrollment->tenant_id;
    status.tenant_name = enrollment->tenant_name;
    status.device_name = enrollment->device_name;
  }
  return status;
}

// The channel gets its first status in the initializer list, while saved still has its content;
// the body then moves it away.
Vault::Vault(std::filesystem::path path, Saved saved, VaultOptions options)
    : path_(std::move(path)),
      options_(std::move(options)),
      current_enrollment_(std::make_shared<EnrollmentChannel>(status_of(saved))) {
  state_.saved = std::move(saved);
}

VaultLock Vault::lock() {
  return VaultLock(*this, std::unique_lock(mutex_), state_);
}

void Vault::publish(const Saved& saved) {
  current_enrollment_->publish(status_of(saved));
}

EnrollmentSubscriber Vault::subscribe() const {
  // The subscriber shares ownership of the channel, so it may outlive the vault.
  return EnrollmentSubscriber(current_enrollment_);
}

namespace {

// The error with the path in front of its message; an operating-system error
// keeps its code, which the service's exit code reports.
IoError about_path(const std::filesystem::path& path, const IoError& error) {
  std::string message = error.text();
  if (const auto code = error.os_code()) {
    const std::string suffix = " (os error " + std::to_string(*code) + ")";
    // The suffix is cut because the code is passed on separately. With code 13, "Permission denied
    // (os error 13)" becomes the path, a colon and "Permission denied".
    if (message.ends_with(suffix))
      message.resize(message.size() - suffix.size());
    return IoError::os(*code, path.string() + ": " + message, error.kind());
  }
  return IoError::fixed(error.kind(), path.string() + ": " + message);
}

// The whole file, or none when it (or its folder) does not exist.
std::expected<std::optional<std::string>, IoError> read_whole_file(
    const std::filesystem::path& path) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    return std::unexpected(IoError::from_errno(errno));
  }
  return platform::read_all(file.get());
}

}  // namespace

std::expected<std::shared_ptr<Vault>, IoError> load_vault_at(std::filesystem::path path,
                                                             VaultOptions options) {
  auto content = read_whole_file(path);
  if (!content)
    return std::unexpected(about_path(path, content.error()));
  Saved saved;
  // No file means a default record, as on a first start. Content that cannot be parsed stops the
  // load with InvalidData and leaves the file where it is.
  if (*content) {
    auto parsed = parse_saved(**content);
    if (!parsed)
      return std::unexpected(
          IoError::fixed(IoKind::InvalidData, path.string() + ": " + parsed.error()));
    saved = std::move(*parsed);
  }
  return std::make_shared<Vault>(std::move(path), std::move(saved), std::move(options));
}

std::expected<std::shared_ptr<Vault>, IoError> load_vault(const platform::Folders& folders,
                                                          VaultOptions options) {
  // The running account's folder, as for the keys: the service's own, or in a
  // console run by a user, that user's.
  auto folder = known_folder_path(folders, platform::KnownFolder::LocalAppData);
  if (!folder)
    return std::unexpected(folder.error());
  return load_vault_at(*folder / "Quorbel" / "state.json", std::move(options));
}

// Writes the record it is given, not the one held in the vault, and takes no lock itself.
std::expected<void, IoError> save_vault(const Vault& vault, const Saved& saved) {
  // The folder and every missing one above it, each 0700 whatever the umask.
  if (auto created = platform::make_folders(parent_folder(vault.path()), 0700); !created)
    return created;
  const std::string text = write_saved(saved);
  // A view into text, which has to stay alive and unchanged until the write is done.
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size()};
  return platform::write_file_atomically(vault.path(), bytes, vault.options().write);
}

}  // namespace quorbel::service
