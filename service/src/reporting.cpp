/*
 * Reports the unit's positions and health to its backend while the vault holds an enrollment.
 * run_reporting is the outer loop: without an enrollment it discards the queue file and waits;
 * with one it builds a signer and runs two branches side by side until the vault publishes again.
 * In the positions branch a keeper filters fixes into a queue and wakes an uploader, which takes
 * batches, posts them and settles the outcome; the health branch posts on a period. Slow steps go
 * through run_blocking, whose result has two layers: the pool call's own failure outside, the
 * operation's result inside.
 */
#include "quorbel/service/reporting.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cmath>

#include "quorbel/async/blocking.hpp"
#include "quorbel/auth/errors.hpp"
#include "quorbel/auth/signing.hpp"
#include "quorbel/service/forget.hpp"
#include "quorbel/service/positions.hpp"
#include "quorbel/service/text.hpp"
#include "quorbel/service/timestamp.hpp"

namespace quorbel::service {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

namespace {

// Degrees to radians, pi / 180: the fixes hold degrees, std::sin and std::cos take radians.
constexpr double kRadians = 0.017453292519943295;
constexpr auto kPublicationPoll = std::chrono::milliseconds(500);

// The uploader's wake-up: one permit, several sends count as one.
class WakeUp {
 public:
  explicit WakeUp(asio::any_io_executor executor) : timer_(executor) {
    timer_.expires_at(asio::steady_timer::time_point::max());
  }
  // The flag is set before the cancel, so that a woken wait() finds it and leaves its loop. With
  // nobody waiting the cancel does nothing, and the flag lets the next wait() through at once.
  void send() {
    pending_ = true;
    timer_.cancel();
  }
  // Takes the permit: returns once pending_ is set, and clears it. Three sends before one wait()
  // let it through once; the wait() after that sleeps again.
  asio::awaitable<void> wait() {
    while (!pending_) {
      timer_.expires_at(asio::steady_timer::time_point::max());
      // The cancel in send() ends this wait with an error code. as_tuple returns that code as a
      // value where an exception would otherwise be thrown, and the loop goes by pending_ alone.
      co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    pending_ = false;
  }

 private:
  asio::steady_timer timer_;
  bool pending_ = false;
};

// Everything of one reporting run.
struct Run {
  DeviceSigner api;
  std::shared_ptr<Vault> vault;
  std::shared_ptr<QueueSlot> slot;
  // Handed to every queue step of the run, so that a step still under way when the run has ended
  // finds no queue.
  std::uint64_t generation = 0;
  std::string credential_id;
  asio::thread_pool* pool = nullptr;
  // Points to the options in run_reporting's frame, which outlives each run.
  const ReportingOptions* options = nullptr;

  const async::Clock& clock() const { return *options->clock; }
  void warn(const std::string& text) const { options->report(EventKind::Warning, text); }
};

// Sleeps until `due` on the run's clock (a time passed does not wait), and
// gives the time the tick is taken: never earlier than due.
asio::awaitable<Time> sleep_until(const async::Clock& clock, Time due) {
  const Time now = clock.monotonic_now();
  if (due > now)
    co_await clock.sleep_for(due - now);
  // After a late wake the tick is the present time, so missed ticks are skipped, not made up: due
  // at 10 s but taken at 13 s, a 5 s period goes on at 18 s, not 15 s.
  co_return std::max(due, clock.monotonic_now());
}

struct WaitChanged {
  EnrollmentSubscriber subscriber;
  bool operator()() const { return subscriber.wait_changed(kPublicationPoll); }
};

// Waits on the blocking pool until the vault publishes after the last read.
asio::awaitable<void> wait_for_publication(EnrollmentSubscriber subscriber,
                                           asio::thread_pool& pool) {
  // A wait that ends without a change and a pool call that fails are treated alike: another round,
  // with a fresh copy of the subscriber.
  for (;;) {
    WaitChanged work{subscriber};
    auto waiting = async::run_blocking(pool, std::move(work));
    auto changed = co_await std::move(waiting);
    if (changed && *changed)
      co_return;
  }
}

struct CheckRemoved {
  std::shared_ptr<Vault> vault;
  void operator()() const { check_removed_for_reporting(*vault); }
};

asio::awaitable<void> check_credential_disabled(const DeviceResponse& answer, const Run& run) {
  // Other refusals need no look at the vault. The result of the check is not used either, as both
  // callers report the refused request themselves.
  if (answer.status != 401 || answer.auth_error != "credential_disabled")
    co_return;
  CheckRemoved work{run.vault};
  auto checking = async::run_blocking(*run.pool, std::move(work));
  co_await std::move(checking);
}

// ---- the keeper ----

struct StartWatch {
  std::shared_ptr<LocationSource> source;
  EventReporter report;
  std::shared_ptr<const async::Clock> clock;
  LocationResult<PositionWatch> operator()() const {
    // A missing source is an ordinary failure, so keep_positions reports it once and tries again
    // after watch_retry.
    if (!source)
      return std::unexpected(LocationError{0x80004005, "no location source"});
    // The watch outlives this functor, so its callback holds its own reference to the clock.
    auto clock_copy = clock;
    return start_position_watch(*source, report,
                                [clock_copy] { return clock_copy->monotonic_now(); });
  }
};

// Like the other functors given to run_blocking here, it holds copies or shared references of what
// it uses, so the call on the pool needs nothing from the coroutine's frame.
struct Append {
  Fix fix;
  std::shared_ptr<QueueSlot> slot;
  std::uint64_t generation;
  QueueWrite operator()() const { return append_and_trim(fix, *slot, generation); }
};

asio::awaitable<void> keep_positions(const Run& run, WakeUp& wake) {
  const ReportingOptions& options = *run.options;
  std::optional<PositionWatch> watch;
  Time next_try = run.clock().monotonic_now();
  std::optional<Sample> kept;
  Time kept_at{};
  FailureMemory watch_memory;
  FailureMemory save_memory;
  Time tick = run.clock().monotonic_now();
  for (;;) {
    // Tried on the first pass, then again after each watch_retry while it fails. Once started, the
    // watch stays until the coroutine ends.
    if (!watch && run.clock().monotonic_now() >= next_try) {
      StartWatch work{options.location, options.report, options.clock};
      auto starting = async::run_blocking(*run.pool, std::move(work));
      auto started = co_await std::move(starting);
      std::optional<std::string> failure;
      if (!started)
        failure = started.error();
      else if (!*started)
        failure = started->error().text();
      else
        watch.emplace(std::move(**started));
      report_failure_once(watch_memory, "watch the unit's position", failure, options.report);
      // Counted from the end of the attempt, so a slow start does not shorten the pause.
      next_try = run.clock().monotonic_now() + options.watch_retry;
    }
    if (watch) {
      if (const auto candidate = watch->latest()) {
        const Time now = run.clock().monotonic_now();
        if (should_keep(kept, kept_at, *candidate, now, options.keep_interval)) {
          // Set before the save and whatever its result: a sample whose save fails is not appended
          // again on the next tick, and later samples are measured against it.
          kept = *candidate;
          kept_at = now;
          Append work{candidate->fix, run.slot, run.generation};
          auto appending = async::run_blocking(*run.pool, std::move(work));
          auto appended = co_await std::move(appending);
          // Either layer can carry a failure. An empty QueueWrite holds neither success nor error
          // and counts as no failure.
          std::optional<std::string> failure;
          if (!appended)
            failure = appended.error();
          else if (*appended && !**appended)
            failure = (*appended)->error();
          report_failure_once(save_memory, "save the unreported positions", failure,
                              options.report);
          // Comes after the append has ended, so that a batch taken on waking can already hold the
          // new fix.
          wake.send();
        }
      }
    }
    tick = co_await sleep_until(run.clock(), tick + options.keeper_tick);
  }
}

// ---- the uploader ----

struct TakeBatch {
  std::shared_ptr<QueueSlot> slot;
  std::uint64_t generation;
  std::function<std::int64_t()> now;
  auto operator()() const { return take_upload_batch(*slot, generation, now()); }
};

struct Settle {
  std::shared_ptr<QueueSlot> slot;
  std::uint64_t generation;
  std::uint64_t last_seq;
  UploadOutcome outcome;
  QueueWrite operator()() const { return settle_upload(*slot, generation, last_seq, outcome); }
};

// Takes, posts and settles batch after batch, pausing only when pace sets a next try, until a take
// brings nothing; then it waits for the keeper. Entries loaded from the file therefore need no
// wake-up to be sent.
asio::awaitable<void> send_positions(const Run& run, WakeUp& wake) {
  const ReportingOptions& options = *run.options;
  UploaderPace pace;
  FailureMemory save_memory;
  FailureMemory send_memory;
  for (;;) {
    if (pace.next_try)
      co_await sleep_until(run.clock(), *pace.next_try);
    TakeBatch take{run.slot, run.generation, options.unix_now_millis};
    auto taking = async::run_blocking(*run.pool, std::move(take));
    auto taken = co_await std::move(taking);
    std::vector<Queued> batch;
    // Taking and settling share save_memory, as both report under the same words. A take that
    // works does not clear it; a settle that works does.
    if (!taken) {
      report_failure_once(save_memory, "save the unreported positions", taken.error(),
                          options.report);
    } else if (*taken) {
      if (!**taken) {
        report_failure_once(save_memory, "save the unreported positions", (*taken)->error(),
                            options.report);
      } else {
        if ((*taken)->value().dropped > 0)
          run.warn("Dropped " + std::to_string((*taken)->value().dropped) +
                   " positions dated ahead of the clock.");
        batch = std::move((*taken)->value().entries);
      }
    }
    // Also reached after a failed take. A send() that arrives between the take and this wait
    // leaves its permit behind, so the wait returns at once and the new fix is not overlooked.
    if (batch.empty()) {
      co_await wake.wait();
      continue;
    }
    // back() needs the batch to be non-empty, which the check above ensures. The settle step below
    // names the batch by this number.
    const std::uint64_t last_seq = batch.back().seq;
    auto sending =
        post_device_json(run.api, std::string(kPositionsPath), samples_body(batch), *run.pool);
    auto answer = co_await std::move(sending);
    const JudgedUpload judged = judge_upload(answer);
    // A request that got no answer has no status to examine.
    if (judged.outcome == UploadOutcome::Failed && answer)
      co_await check_credential_disabled(*answer, run);
    if (judged.outcome == UploadOutcome::Invalid)
      run.warn("The backend refused " + std::to_string(batch.size()) +
               " positions as invalid; they are dropped.");
    // Every outcome is settled, failures included, and the queue is told before the pace works out
    // when to go on.
    Settle settle{run.slot, run.generation, last_seq, judged.outcome};
    auto settling = async::run_blocking(*run.pool, std::move(settle));
    auto settled = co_await std::move(settling);
    std::optional<std::string> save_failure;
    if (!settled)
      save_failure = settled.error();
    else if (*settled && !**settled)
      save_failure = (*settled)->error();
    report_failure_once(save_memory, "save the unreported positions", save_failure, options.report);
    if (pace.settle(judged.outcome, run.clock().monotonic_now()))
      options.report(EventKind::Information,
                     pace.refused ? "The backend takes no positions from this unit, which is not "
                                    "signed in as a resource or whose resource carries a "
                                    "tracker; asking again every 5 minutes with the latest."
                                  : "The backend takes the unit's positions again.");
    // Any outcome but Failed clears the memory, so the same failure is reported again if it
    // returns after a success.
    report_failure_once(send_memory, "send the unit's positions",
                        judged.outcome == UploadOutcome::Failed
                            ? std::optional<std::string>(judged.failure)
                            : std::nullopt,
                        options.report);
  }
}

// ---- the branches ----

struct Load {
  std::filesystem::path path;
  std::string credential_id;
  std::shared_ptr<QueueSlot> slot;
  std::uint64_t generation;
  std::expected<void, std::string> operator()() const {
    return load_queue(path, credential_id, *slot, generation);
  }
};

asio::awaitable<void> positions_branch(const Run& run) {
  using namespace asio::experimental::awaitable_operators;
  // The queue file lies beside the vault's file. It is loaded before the keeper and the uploader
  // start, so neither touches the slot first. A failed load brings a warning and the branch goes
  // on.
  Load load{parent_folder(run.vault->path()) / kQueueFileName, run.credential_id, run.slot,
            run.generation};
  auto loading = async::run_blocking(*run.pool, std::move(load));
  auto loaded = co_await std::move(loading);
  if (!loaded)
    run.warn("Cannot save the unreported positions: " + loaded.error());
  else if (!*loaded)
    run.warn("Cannot save the unreported positions: " + loaded->error());
  // Lives in this frame because both coroutines below hold a reference to it.
  WakeUp wake(co_await asio::this_coro::executor);
  auto keeper = keep_positions(run, wake);
  auto uploader = send_positions(run, wake);
  // Neither side returns by itself, as both loop without end. If one throws, the operator cancels
  // the other and the exception goes on to the caller.
  co_await (std::move(keeper) && std::move(uploader));
}

struct ReadHealth {
  std::function<HealthReport()> read;
  HealthReport operator()() const { return read(); }
};

asio::awaitable<void> health_branch(const Run& run) {
  const ReportingOptions& options = *run.options;
  FailureMemory memory;
  // The first report goes out at once. Later ones are timed from tick to tick, so the work does
  // not add to the period: with 60 s and a post that takes 5 s, the sleep is 55 s.
  Time tick = run.clock().monotonic_now();
  for (;;) {
    ReadHealth work{options.read_health};
    auto reading = async::run_blocking(*run.pool, std::move(work));
    auto report = co_await std::move(reading);
    std::optional<std::string> failure;
    if (!report) {
      failure = report.error();
    } else {
      auto sending =
          post_device_json(run.api, std::string(kHealthPath), health_body(*report), *run.pool);
      auto answer = co_await std::move(sending);
      if (!answer) {
        failure = answer.error();
      } else if (answer->status != 200) {
        co_await check_credential_disabled(*answer, run);
        failure = "refused with HTTP " + std::to_string(answer->status);
      }
    }
    report_failure_once(memory, "report the unit's health", failure, options.report);
    tick = co_await sleep_until(run.clock(), tick + options.health_period);
  }
}

asio::awaitable<void> report_unit(const Run& run) {
  using namespace asio::experimental::awaitable_operators;
  auto positions = positions_branch(run);
  auto health = health_branch(run);
  co_await (std::move(positions) && std::move(health));
}

// The run's setup; a failure is the text for "Cannot report to {origin}".
std::expected<DeviceSigner, std::string> set_up_run(const std::shared_ptr<Vault>& vault,
                                                    const Enrollment& enrollment,
                                                    asio::thread_pool& pool,
                                                    const ReportingOptions& options) {
  auto origin = net::Url::parse(enrollment.origin);
  if (!origin)
    return std::unexpected(std::string(net::url_error_text(origin.error())));
  // Checked before the signer is made, so no request is signed for an origin that is refused.
  if (auto checked = auth::check_backend_url(*origin); !checked)
    return std::unexpected(auth::auth_error_text(checked.error()));
  return new_device_signer(vault, enrollment, pool, options.signing_clock);
}

struct Discard {
  std::filesystem::path path;
  std::expected<void, std::string> operator()() const { return discard_queue_file(path); }
};

struct TakeOut {
  std::shared_ptr<QueueSlot> slot;
  void operator()() const { take_queue(*slot); }
};

}  // namespace

// Great-circle distance by the haversine formula. Using the diameter takes in the formula's factor
// of 2. A step of 0.001 degrees in latitude comes to about 111 m.
double distance_m(const Fix& kept, const Fix& candidate) {
  const double phi_c = candidate.latitude * kRadians;
  const double phi_k = kept.latitude * kRadians;
  const double lambda_c = candidate.longitude * kRadians;
  const double lambda_k = kept.longitude * kRadians;
  const double sin_phi = std::sin((phi_k - phi_c) / 2);
  // Longitudes need no wrapping at the date line: 179.999 and -179.999 differ by 359.998 degrees,
  // and the squared sine of half of that equals the one for the true gap of 0.002.
  const double sin_lambda = std::sin((lambda_k - lambda_c) / 2);
  const double a = sin_phi * sin_phi + std::cos(phi_c) * std::cos(phi_k) * sin_lambda * sin_lambda;
  return kEarthDiameter * std::asin(std::sqrt(a));
}

// Keeps the first sample, then one that moved far enough, then one that comes after keep_interval
// without such a move. kept_at is the time of the decision, not the sample's received_at.
bool should_keep(const std::optional<Sample>& kept, Time kept_at, const Sample& candidate, Time now,
                 std::chrono::nanoseconds keep_interval) {
  if (!kept)
    return true;
  // The watch can offer the same sample on many ticks. It is not kept twice, even when
  // keep_interval has passed.
  if (candidate.received_at <= kept->received_at)
    return false;
  const auto accuracy = candidate.fix.position_accuracy_m;
  // A move within the candidate's own error is not taken as movement: with an accuracy of 50 m and
  // a smaller minimum, a fix 40 m away does not pass, one 60 m away does. A missing accuracy
  // leaves the minimum.
  const double threshold = accuracy && *accuracy > kMinimumDistance ? *accuracy : kMinimumDistance;
  if (distance_m(kept->fix, candidate.fix) > threshold)
    return true;
  return now - kept_at >= keep_interval;
}

// Call it after successes too, with no failure, as that is what clears the memory. The sequence A,
// A, success, A gives two reports, and A, B, A gives three.
void report_failure_once(FailureMemory& memory, std::string_view what,
                         const std::optional<std::string>& failure, const EventReporter& report) {
  if (!failure) {
    memory.last.reset();
    return;
  }
  if (memory.last == failure)
    return;
  report(EventKind::Warning, "Cannot " + std::string(what) + ": " + *failure);
  memory.last = failure;
}

asio::awaitable<void> run_reporting(std::shared_ptr<Vault> vault_in, asio::thread_pool& blocking,
                                    ReportingOptions options_in) {
  using namespace asio::experimental::awaitable_operators;
  const std::shared_ptr<Vault> vault = std::move(vault_in);
  // Kept in this frame for all runs, since each Run points to it. The defaults are filled in
  // before the first run reads them.
  ReportingOptions options = std::move(options_in);
  if (!options.unix_now_millis)
    options.unix_now_millis = [] { return unix_now_millis(); };
  if (!options.read_health)
    options.read_health = [] { return read_health(HealthSources{}, unix_now_millis()); };
  auto slot = std::make_shared<QueueSlot>(options.queue);
  const auto queue_path = parent_folder(vault->path()) / kQueueFileName;
  EnrollmentSubscriber subscriber = vault->subscribe();
  std::uint64_t generation = 0;
  for (;;) {
    // Read before any waiting: wait_for_publication looks for a publication after this read, so
    // one that arrives during the set-up still ends the wait.
    const std::optional<Enrollment> enrollment = subscriber.current();
    if (!enrollment) {
      Discard work{queue_path};
      auto discarding = async::run_blocking(blocking, std::move(work));
      auto discarded = co_await std::move(discarding);
      if (discarded && !*discarded)
        options.report(EventKind::Warning,
                       "Cannot discard the unreported positions: " + discarded->error());
      co_await wait_for_publication(subscriber, blocking);
      continue;
    }
    // The counter moves once as a run begins and once as it ends: the first run has 1, the time
    // after it 2, the second run 3. No two runs share a number.
    slot->set_current_generation(++generation);
    auto api = set_up_run(vault, *enrollment, blocking, options);
    // A failed set-up is not retried on a timer; the next attempt comes with the vault's next
    // publication.
    if (!api) {
      options.report(EventKind::Warning,
                     "Cannot report to " + enrollment->origin + ": " + api.error());
      co_await wait_for_publication(subscriber, blocking);
    } else {
      Run run{std::move(*api),           vault,     slot,    generation,
              enrollment->credential_id, &blocking, &options};
      auto reporting = report_unit(run);
      auto published = wait_for_publication(subscriber, blocking);
      // The first side to finish cancels the other. Reporting loops without end, so it is a
      // publication that ends the run, whatever it holds; the next pass reads the enrollment
      // afresh.
      co_await (std::move(reporting) || std::move(published));
    }
    // Steps of the ended run find no queue from here on.
    slot->set_current_generation(++generation);
    // Empties the slot before the next enrollment is read, so nothing queued in memory passes from
    // one run to the next.
    TakeOut work{slot};
    auto taking = async::run_blocking(blocking, std::move(work));
    co_await std::move(taking);
  }
}

}  // namespace quorbel::service
