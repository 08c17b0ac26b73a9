// A vault in a temporary folder with a fake key store, captured events and
// the backend double as its one test origin.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorbel/platform/testing/fake_key_storage.hpp"
#include "quorbel/service/enrollment.hpp"
#include "quorbel/service/vault.hpp"
#include "quorbel/testing/temp_folder.hpp"
#include "service_backend.hpp"

namespace quorbel::service::testing {

inline constexpr std::string_view kClient = "alice (process 42, /opt/quorbel/Quorbel)";

using platform::testing::FakeKeyStorageProvider;
using platform::testing::FakeTpmPresence;
using platform::testing::KeyStorageCall;
using quorbel::testing::read_text;
using quorbel::testing::TempFolder;

// The device key store over a fake TPM and a fake software provider.
struct FakeKeys {
  std::shared_ptr<FakeTpmPresence> presence = std::make_shared<FakeTpmPresence>();
  std::shared_ptr<FakeKeyStorageProvider> tpm = std::make_shared<FakeKeyStorageProvider>();
  std::shared_ptr<FakeKeyStorageProvider> software = std::make_shared<FakeKeyStorageProvider>();
  std::shared_ptr<const DeviceKeyStore> store =
      std::make_shared<DeviceKeyStore>(presence, tpm, software);

  bool holds(const std::string& name) const {
    return tpm->has_key(name) || software->has_key(name);
  }
  std::optional<base::P256Point> public_point(const std::string& name) const {
    auto point = tpm->public_point(name);
    return point ? point : software->public_point(name);
  }
  // Every call of `call`, in both providers, answers `status`.
  void script(KeyStorageCall call, platform::KeyStorageStatus status) const {
    tpm->script(call, status);
    software->script(call, status);
  }
  // Deletes the key behind the vault's back.
  void erase(const std::string& name) const {
    auto key = store->open_device_key(name);
    if (key && *key)
      (void)device_key::delete_device_key(std::move(**key));
  }
};

inline std::string status_text(platform::KeyStorageStatus status) {
  return platform::key_storage_error(status).text();
}

struct Event {
  EventKind kind;
  std::string text;
};

class VaultHarness {
 public:
  explicit VaultHarness(std::optional<platform::WriteFault> write_fault = std::nullopt) {
    path = folder.path() / "Quorbel" / "state.json";
    reload(write_fault);
  }

  void reload(std::optional<platform::WriteFault> write_fault = std::nullopt) {
    VaultOptions options;
    options.keys = keys.store;
    // Unix nanoseconds from the start of the test, moving on by 100 with
    // every reading.
    options.clock = [this] { return clock_now += 100; };
    options.report = [this](EventKind kind, std::string_view text) {
      const std::lock_guard hold(events_mutex);
      events.push_back({kind, std::string(text)});
    };
    options.seams.test_origin = backend.origin();
    options.write.seams.fault = write_fault;
    auto loaded = load_vault_at(path, std::move(options));
    if (!loaded)
      throw std::runtime_error(loaded.error().text());
    vault = std::move(*loaded);
  }

  std::expected<Claimed, ErrorCode> enroll(const std::string& code = "Invite1") {
    backend.add_invite(code, {{"tenant_name", "Fire North"}, {"device_name", "Engine 1"}});
    return enroll_with_invite(*vault, code, backend.origin(), kClient);
  }

  // Waits (10 s at most) until the double has received `count` requests to
  // `path`.
  bool wait_for_requests(const std::string& path, std::size_t count) const {
    for (int i = 0; i < 1000; ++i) {
      if (backend.requests(path).size() >= count)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::vector<std::string> texts() {
    const std::lock_guard hold(events_mutex);
    std::vector<std::string> all;
    for (const auto& event : events)
      all.push_back(event.text);
    return all;
  }
  void clear_events() {
    const std::lock_guard hold(events_mutex);
    events.clear();
  }
  // The name the last enrollment gave its key.
  std::string last_key_name() const {
    return "Quorbel.Machine." + std::to_string(clock_now.load());
  }
  std::string enrolled_key_name() {
    auto lock = vault->lock();
    return lock->saved.enrollment ? lock->saved.enrollment->key_name : "";
  }
  std::string file() const { return std::filesystem::exists(path) ? read_text(path) : "<none>"; }

  TempFolder folder;
  ServiceBackend backend;
  FakeKeys keys;
  std::atomic<std::int64_t> clock_now{unix_now_nanos()};
  std::filesystem::path path;
  std::shared_ptr<Vault> vault;
  std::mutex events_mutex;
  std::vector<Event> events;
};

// True when `text` starts with `prefix`.
inline ::testing::AssertionResult starts_with(const std::string& text, const std::string& prefix) {
  if (text.starts_with(prefix))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << '"' << text << "\" does not start with \"" << prefix << '"';
}

}  // namespace quorbel::service::testing
