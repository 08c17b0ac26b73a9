/*
 * Runs the whole reporting loop against a backend double and checks the requests it receives, the
 * queue file and the logged texts. SetUp enrolls a vault. A test then prepares the file, the
 * faults or the enrollment and calls start(), which spawns the loop on its own thread. The loop
 * waits on a fake clock that the test moves, while the double and the pool work in real time, so
 * results are polled with eventually(). TearDown cancels the loop and joins the thread before the
 * members go away.
 */
#include "quorbel/service/reporting.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <thread>

#include "quorbel/async/testing/fake_clock.hpp"
#include "quorbel/service/positions.hpp"
#include "scripted_location.hpp"
#include "vault_harness.hpp"

namespace quorbel::service {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quorbel::testing::write_text;
using testing::VaultHarness;

// The wall clock stands still at 2023-11-14T22:13:20Z, even when a test moves the fake clock. Only
// the loop's waits follow the latter.
constexpr std::int64_t kNow = 1700000000000;

// The reporting loop on a loop thread of its own, in virtual time, against
// the backend double.
class ReportingLoop : public ::testing::Test {
 protected:
  // The queue file is expected in the same folder as the vault's file, so the path is taken from
  // there.
  void SetUp() override {
    auto claimed = h.enroll();
    ASSERT_TRUE(claimed);
    credential = claimed->credential_id;
    queue_path = h.path.parent_path() / "gps-queue.jsonl";
  }
  void TearDown() override { stop(); }

  // Called once the files and faults are ready, since the loop starts working at once on another
  // thread.
  void start() {
    ReportingOptions options;
    options.clock = clock;
    options.report = [this](EventKind, std::string_view text) {
      const std::lock_guard hold(mutex);
      events.emplace_back(text);
    };
    options.unix_now_millis = [] { return kNow; };
    options.location = location;
    options.read_health = [] {
      HealthReport report;
      report.reported_at = format_utc_millis(kNow);
      report.free_memory_bytes = 42;
      return report;
    };
    // The handler runs when the loop has finished, also after a cancellation, and its flag is what
    // stop() waits for.
    asio::co_spawn(
        io, run_reporting(h.vault, pool, std::move(options)),
        asio::bind_cancellation_slot(cancel.slot(), [this](std::exception_ptr) { ended = true; }));
    loop = std::thread([this] { io.run(); });
  }
  // Drops the loop as the service does when it stops: every wait is
  // cancelled and every frame released.
  void stop() {
    // Nothing to do if the test never started the loop or has already stopped it.
    if (!loop.joinable())
      return;
    // Emitting a cancellation is not thread-safe, so it is posted to the thread that runs the
    // loop.
    asio::post(io, [this] { cancel.emit(asio::cancellation_type::terminal); });
    EXPECT_TRUE(eventually([&] { return ended.load(); }));
    // The work guard would keep run() going after the loop has ended, so the join would hang
    // without this.
    io.stop();
    loop.join();
  }

  // Waits in real time for the condition (the double and the pool work in
  // real time).
  bool eventually(const std::function<bool()>& condition) {
    // 400 tries at 25 ms make about ten seconds, with one last check after them.
    for (int i = 0; i < 400; ++i) {
      if (condition())
        return true;
      std::this_thread::sleep_for(25ms);
    }
    return condition();
  }
  std::vector<std::string> texts() {
    // Returns a copy made under the lock, because the loop may add events while the test reads.
    const std::lock_guard hold(mutex);
    return events;
  }
  std::size_t count(const std::string& text) {
    const auto all = texts();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
  }
  json sent(const std::string& path) { return h.backend.requests(path); }
  void queue_file(std::uint64_t entries, const std::string& id) {
    std::string text = "{\"credential_id\":\"" + id + "\"}\n";
    for (std::uint64_t seq = 0; seq < entries; ++seq) {
      Fix fix;
      // One second before the fixed present, so no entry is ahead of the clock and dropped from a
      // batch.
      fix.at_unix_millis = kNow - 1000;
      fix.latitude = 59.0;
      fix.longitude = 10.0 + static_cast<double>(seq) / 10000;
      text += write_queued_line(Queued{seq, fix}) + "\n";
    }
    write_text(queue_path, text);
  }
  LocationReading reading(double latitude) {
    LocationReading r;
    r.source = PositionSource::Satellite;
    r.point = GeoPoint{latitude, 10.0, 0};
    r.accuracy = 5.0;
    // The reading's time is kNow moved by a fixed offset, in units of a ten-thousandth of a
    // millisecond.
    r.timestamp = (kNow + 11644473600000) * 10000;
    return r;
  }

  asio::io_context io;
  // Keeps run() from returning while the loop only waits for the pool or the fake clock.
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  asio::thread_pool pool{8};
  VaultHarness h;
  std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
  std::shared_ptr<testing::ScriptedLocation> location =
      std::make_shared<testing::ScriptedLocation>();
  std::thread loop;
  asio::cancellation_signal cancel;
  // Set on the loop thread and read by the test thread, hence atomic.
  std::atomic<bool> ended{false};
  std::mutex mutex;
  std::vector<std::string> events;
  std::string credential;
  std::filesystem::path queue_path;
};

TEST_F(ReportingLoop, AQueueOf2500GoesOutAs1000_1000And500SignedAndVerified) {
  queue_file(2500, credential);
  start();
  // The clock is not moved here, so the three batches have to follow each other without a wait.
  ASSERT_TRUE(eventually([&] { return sent("/api/gps/samples").size() == 3; }))
      << ::testing::PrintToString(texts()) << sent("/api/gps/samples").size();
  std::vector<std::size_t> sizes;
  for (const auto& request : sent("/api/gps/samples")) {
    EXPECT_TRUE(request.at("verified").get<bool>());
    sizes.push_back(json::parse(request.at("body").get<std::string>()).at("samples").size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  const auto first = json::parse(sent("/api/gps/samples")[0].at("body").get<std::string>());
  EXPECT_EQ(first.at("samples")[0].dump(),
            R"({"altitude_m":null,"angle_deg":null,"at":"2023-11-14T22:13:19.000Z","hdop":null,)"
            R"("latitude":59.0,"longitude":10.0,"pdop":null,"position_accuracy_m":null,)"
            R"("speed_kmh":null})");
  // The file is emptied only after the third reply, which comes later than the request seen above,
  // so this is polled as well.
  ASSERT_TRUE(eventually([&] {
    return read_queue_text(quorbel::testing::read_text(queue_path), credential).entries.empty();
  }));
  // The health report goes out at once, byte for byte as built.
  ASSERT_TRUE(eventually([&] { return sent("/api/device/health").size() == 1; }));
  EXPECT_EQ(sent("/api/device/health")[0].at("body").get<std::string>(),
            R"({"readings":[{"battery_pct":null,"free_disk_bytes":null,"free_memory_bytes":42,)"
            R"("on_charger":null,"quorbel_memory_bytes":null,)"
            R"("reported_at":"2023-11-14T22:13:20.000Z"}]})");
  // Gives a fourth request time to show up: an empty queue must not send an empty batch.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sent("/api/gps/samples").size(), 3u);
}

TEST_F(ReportingLoop, AKeptReadingIsAppendedAndUploaded) {
  start();
  // A reading delivered before the loop has registered its handler would reach nobody.
  ASSERT_TRUE(eventually([&] { return location->handlers() == 1; }));
  location->deliver(reading(59.5));
  clock->advance(10s);
  ASSERT_TRUE(eventually([&] { return sent("/api/gps/samples").size() == 1; }));
  const auto body = json::parse(sent("/api/gps/samples")[0].at("body").get<std::string>());
  EXPECT_EQ(body.at("samples")[0].at("latitude"), 59.5);
  EXPECT_EQ(body.at("samples")[0].at("position_accuracy_m"), 5.0);
}

TEST_F(ReportingLoop, APublicationOfAnotherEnrollmentRestartsTheRunWithItsOwnQueue) {
  queue_file(3, credential);
  // The failing uploads keep the three entries queued, so there is something that could leak into
  // the next run.
  h.backend.fault({{"path", "/api/gps/samples"}, {"status", 500}, {"times", 100}});
  start();
  ASSERT_TRUE(eventually([&] { return sent("/api/gps/samples").size() == 1; }));
  {
    // Publishing is done with the vault locked. The block ends the lock, so that the loop can go
    // on.
    auto lock = h.vault->lock();
    h.vault->publish(Saved{SavedEnrollment{"cred-other", h.backend.origin(), "k", std::nullopt,
                                           std::nullopt, std::nullopt},
                           false, std::nullopt});
  }
  ASSERT_TRUE(eventually([&] {
    return quorbel::testing::read_text(queue_path) == "{\"credential_id\":\"cred-other\"}\n";
  }));
  // The new run's requests are signed for its own credential, which the vault
  // does not hold: they fail before they are sent.
  ASSERT_TRUE(eventually([&] {
    for (const auto& text : texts())
      if (text.starts_with("Cannot report the unit's health: ") && text.ends_with("NotEnrolled"))
        return true;
    return false;
  })) << ::testing::PrintToString(texts());
  // An hour of virtual time brings any retry due, and the count must still be the single request
  // of the first run.
  clock->advance(1h);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sent("/api/gps/samples").size(), 1u);  // nothing of the old queue under the new one
}

TEST_F(ReportingLoop, HealthFailuresAreLoggedOncePerDistinctText) {
  h.backend.fault({{"path", "/api/device/health"}, {"status", 500}, {"times", 2}});
  start();
  ASSERT_TRUE(eventually([&] { return sent("/api/device/health").size() == 1; }));
  // The first two reports fail with the same text and are logged once. The third succeeds, which
  // makes the loop forget that text, so the fourth failure is logged again. That gives two entries
  // for three failures.
  for (std::size_t n = 2; n <= 4; ++n) {
    if (n == 4)
      h.backend.fault({{"path", "/api/device/health"}, {"status", 500}});
    clock->advance(300s);
    ASSERT_TRUE(eventually([&] { return sent("/api/device/health").size() == n; }));
  }
  ASSERT_TRUE(eventually(
      [&] { return count("Cannot report the unit's health: refused with HTTP 500") == 2; }));
}

TEST_F(ReportingLoop, ADisabledCredentialEndsTheRunAndDeletesTheQueue) {
  queue_file(2, credential);
  h.backend.fault({{"path", "/api/gps/samples"}, {"status", 500}, {"times", 100}});
  start();
  ASSERT_TRUE(eventually([&] { return sent("/api/gps/samples").size() == 1; }));
  h.backend.disable(credential);
  // Brings the next try due, which now meets a disabled credential instead of the plain 500.
  clock->advance(300s);
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(queue_path); }));
  // Checked without further waiting, so the removal has to be in the vault by the time the file is
  // gone.
  auto lock = h.vault->lock();
  EXPECT_FALSE(lock->saved.enrollment);
  EXPECT_TRUE(lock->saved.removed);
}

TEST_F(ReportingLoop, WithoutAnEnrollmentAnOldQueueFileIsDeletedSilently) {
  {
    auto lock = h.vault->lock();
    h.vault->publish(Saved{});
  }
  queue_file(2, credential);
  start();
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(queue_path); }));
  // Having no enrollment is a normal state, so cleaning up leaves nothing in the log.
  EXPECT_TRUE(texts().empty());
}

TEST_F(ReportingLoop, AnOriginAgainstTheUrlRuleIsOneWarningAndNoRequest) {
  {
    auto lock = h.vault->lock();
    h.vault->publish(Saved{SavedEnrollment{credential, "http://backend.example", "k", std::nullopt,
                                           std::nullopt, std::nullopt},
                           false, std::nullopt});
  }
  start();
  ASSERT_TRUE(eventually([&] { return !texts().empty(); }));
  EXPECT_TRUE(testing::starts_with(texts()[0], "Cannot report to http://backend.example: "));
  clock->advance(1h);
  std::this_thread::sleep_for(200ms);
  // Still one text after an hour of virtual time: the address is not tried or reported again, and
  // no location source was even created.
  EXPECT_EQ(texts().size(), 1u);
  EXPECT_TRUE(sent("/api/device/health").empty());
  EXPECT_EQ(location->created(), 0);
}

}  // namespace
}  // namespace quorbel::service
