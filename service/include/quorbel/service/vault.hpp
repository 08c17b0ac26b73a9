// The vault: the machine's enrollment as stored, the machine key once opened,
// and the clients that last received delegations, behind one mutex; and the
// current-value channel through which the reporting loop follows the
// enrollment, and the pipe's reads answer, without taking the mutex.
//
// The mutex is held only while the state is read or changed, the machine key
// used and the file written, never across a backend call: a request that
// waits for the backend holds up no other. Changes (enrollment, release,
// reset, forget) also take the change turn, one at a time, for their whole
// length; removal checks run one at a time and share their answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "quorbel/ipc/protocol.hpp"
#include "quorbel/net/http_client.hpp"
#include "quorbel/platform/file_io.hpp"
#include "quorbel/platform/folders.hpp"
#include "quorbel/platform/io_error.hpp"
#include "quorbel/service/error_code.hpp"
#include "quorbel/service/event.hpp"
#include "quorbel/service/machine_key.hpp"
#include "quorbel/service/single_flight.hpp"
#include "quorbel/service/timestamp.hpp"
#include "quorbel/service/vault_file.hpp"

namespace quorbel::service {

// The enrollment as the channel and the pipe show it.
using ipc::Enrollment;

// The machine key as far as the vault has looked for it.
class MachineKeySlot {
 public:
  enum class State { NotLookedUp, None, Open };

  State state() const { return state_; }
  // The open key, or null.
  DeviceKey* key() { return key_ ? &*key_ : nullptr; }
  void set_not_looked_up() { reset(State::NotLookedUp); }
  void set_none() { reset(State::None); }
  // Closes a key held before.
  void set_open(DeviceKey key) {
    key_.emplace(std::move(key));
    state_ = State::Open;
  }
  // Takes the open key out (none when no key is open) and leaves `after`.
  std::optional<DeviceKey> take(State after) {
    std::optional<DeviceKey> key = std::move(key_);
    key_.reset();
    state_ = after;
    return key;
  }

 private:
  void reset(State state) {
    key_.reset();
    state_ = state;
  }
  State state_ = State::NotLookedUp;
  std::optional<DeviceKey> key_;
};

struct VaultState {
  Saved saved;
  MachineKeySlot machine_key;
  // For each account, the process that last received a delegation token.
  std::map<std::string, std::uint32_t> delegations;
};

// One value, a version, a reader-writer lock and a change notification. The
// value is the whole status the pipe answers; the reporting loop reads its
// enrollment.
class EnrollmentChannel {
 public:
  explicit EnrollmentChannel(ipc::Status value) : value_(std::move(value)) {}

  // Swaps in the value, counts a new version and wakes the waiting readers.
  void publish(ipc::Status value);
  // The enrollment and the version it belongs to, copied under the read lock.
  std::pair<std::optional<Enrollment>, std::uint64_t> read() const;
  // The whole value, copied under the read lock.
  ipc::Status status() const;
  // Waits until the version differs from `seen` or the time is up; true when
  // it differs.
  bool wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const;

 private:
  mutable std::shared_mutex mutex_;
  mutable std::condition_variable_any changed_;
  ipc::Status value_;
  std::uint64_t version_ = 0;
};

// A reader of the current enrollment. The value present at subscription
// counts as seen.
class EnrollmentSubscriber {
 public:
  explicit EnrollmentSubscriber(std::shared_ptr<const EnrollmentChannel> channel);
  // Copies the value and marks its version as seen.
  std::optional<Enrollment> current();
  bool has_changed() const;
  // Blocks until a version newer than the one seen arrives, or the time is up.
  bool wait_changed(std::chrono::milliseconds timeout) const;

 private:
  std::shared_ptr<const EnrollmentChannel> channel_;
  std::uint64_t seen_;
};

// What a vault works with; tests replace each part.
struct VaultOptions {
  EventReporter report = report_event;
  std::shared_ptr<const DeviceKeyStore> keys;
  // Unix nanoseconds: the machine key's name; the clock of signed requests.
  UnixClock clock = unix_now_nanos;
  // How the vault file is written (in test builds, with a fault to inject).
  platform::AtomicWriteOptions write;
  // Test builds only: a test backend (its origin and CA). A release build
  // has no field to set, so it enrolls only at the fixed origins.
  struct TestSeams {
    // The backend calls' own seams (the test backend's CA).
    net::HttpClientOptions::TestSeams http;
#ifdef QUORBEL_TEST_SEAMS
    // One loopback origin accepted for enrollment besides the fixed list.
    std::optional<std::string> test_origin;
    bool is_test_origin(std::string_view origin) const {
      return test_origin && origin == *test_origin;
    }
#else
    bool is_test_origin(std::string_view) const {
      return false;
    }
#endif
  };
  TestSeams seams;
};

class Vault;

// Exclusive access to the vault's state until it goes.
class VaultLock {
 public:
  VaultState& state() { return *state_; }
  VaultState* operator->() { return state_; }
  Vault& vault() { return *vault_; }

 private:
  friend class Vault;
  VaultLock(Vault& vault, std::unique_lock<std::mutex> lock, VaultState& state)
      : vault_(&vault), lock_(std::move(lock)), state_(&state) {}
  Vault* vault_;
  std::unique_lock<std::mutex> lock_;
  VaultState* state_;
};

class Vault {
 public:
  Vault(std::filesystem::path path, Saved saved, VaultOptions options);
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const VaultOptions& options() const { return options_; }
  void report(EventKind kind, const std::string& message) const { options_.report(kind, message); }

  // Blocking: never call it on the runtime's own thread, and never hold it
  // across a backend call. Lock order: the change turn, then the vault's
  // mutex, then briefly the channel's write lock.
  VaultLock lock();
  // The turn of one change at a time; held for the change's whole length,
  // its backend calls included. Blocking.
  std::unique_lock<std::mutex> change_turn() { return std::unique_lock(change_mutex_); }
  // Replaces the published status and enrollment with those of `saved`; call
  // it with the vault locked, after the file was written.
  void publish(const Saved& saved);
  EnrollmentSubscriber subscribe() const;
  // The status as last published: read without the mutex.
  ipc::Status status() const { return current_enrollment_->status(); }

  // The removal checks: one runs at a time, and callers that come while it
  // runs take its answer.
  SingleFlight<std::expected<void, ErrorCode>>& removal_checks() { return removal_checks_; }

  // Cuts the backend calls under way (within about a second) and makes every
  // later one fail at once, so that a stopping service waits for none.
  void stop() { stopping_.store(true); }
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  std::filesystem::path path_;
  VaultOptions options_;
  std::shared_ptr<EnrollmentChannel> current_enrollment_;
  std::mutex change_mutex_;
  std::mutex mutex_;
  VaultState state_;
  SingleFlight<std::expected<void, ErrorCode>> removal_checks_;
  std::atomic<bool> stopping_{false};
};

// The Status the pipe answers for a saved record.
ipc::Status status_of(const Saved& saved);

// Reads the vault file at `path` (a missing file or folder reads as not
// enrolled). A file that cannot be read or parsed is an error naming the path,
// and the file is left as it is.
std::expected<std::shared_ptr<Vault>, platform::IoError> load_vault_at(std::filesystem::path path,
                                                                       VaultOptions options);

// The vault of this account: its local application data, "Quorbel",
// "state.json".
std::expected<std::shared_ptr<Vault>, platform::IoError> load_vault(
    const platform::Folders& folders, VaultOptions options);

// Writes the record to the vault's file, creating missing folders (0700);
// does not change the state. Call it with the vault locked.
std::expected<void, platform::IoError> save_vault(const Vault& vault, const Saved& saved);

}  // namespace quorbel::service
