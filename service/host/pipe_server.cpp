#include "pipe_server.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <unordered_map>

#include "quorbel/async/blocking.hpp"
#include "quorbel/base/strict_json.hpp"
#include "quorbel/ipc/framing.hpp"
#include "refusal_log.hpp"

namespace quorbel::service {

using platform::IoError;
using platform::last_error;
using Socket = asio::local::stream_protocol::socket;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

namespace {

// A counting semaphore on the runtime: waiters queue in order, and a permit
// given back goes straight to the first of them.
class AsyncSemaphore {
 public:
  AsyncSemaphore(asio::any_io_executor executor, std::size_t count)
      : executor_(std::move(executor)), free_(count) {}

  asio::awaitable<void> acquire() {
    if (free_ > 0 && waiters_.empty()) {
      --free_;
      co_return;
    }
    auto wake = std::make_shared<asio::steady_timer>(executor_, Clock::time_point::max());
    waiters_.push_back(wake);
    // Never expires: release() cancels it, handing its permit over.
    co_await wake->async_wait(kTuple);
  }

  void release() {
    while (!waiters_.empty()) {
      auto waiter = std::move(waiters_.front());
      waiters_.pop_front();
      // A waiter whose coroutine has gone (the runtime is ending) has no wait
      // to cancel; the permit then goes to the next one.
      if (waiter->cancel() > 0)
        return;
    }
    ++free_;
  }

 private:
  asio::any_io_executor executor_;
  std::size_t free_;
  std::deque<std::shared_ptr<asio::steady_timer>> waiters_;
};

}  // namespace

// One accepted connection, served or waiting for a slot.
struct Connection {
  Connection(Socket socket, ConnectionSlots::Id id, std::uint32_t account, bool served)
      : socket(std::move(socket)),
        granted(this->socket.get_executor(), Clock::time_point::max()),
        id(id),
        account(account),
        served(served) {}
  Socket socket;
  // Waited on until a slot is given (which cancels it).
  asio::steady_timer granted;
  const ConnectionSlots::Id id;
  const std::uint32_t account;
  bool served;
  // Pushed out of the waiting list by another account's connection.
  bool pushed_out = false;
};

struct PipeServer::State {
  State(asio::io_context& io, asio::thread_pool& pool, PipeServerOptions options,
        const std::vector<std::uint32_t>& privileged)
      : io(io),
        pool(pool),
        options(std::move(options)),
        acceptor(io),
        slots(this->options.limits.slots, privileged),
        rate(this->options.limits.connects, privileged),
        refusal_timer(io),
        reclaim_timer(io),
        identifications(io.get_executor(), this->options.limits.max_identifications),
        identification_threads(this->options.limits.max_identifications) {}
  ~State() { identification_threads.join(); }
  asio::io_context& io;
  asio::thread_pool& pool;
  PipeServerOptions options;
  platform::UniqueFd lock;
  asio::local::stream_protocol::acceptor acceptor;
  ConnectionSlots slots;
  ConnectRate rate;
  RefusalLog refusals;
  // Set while refusals are counted, for when their minute is over.
  asio::steady_timer refusal_timer;
  bool refusal_timer_set = false;
  // The live connections by id, for closing a reclaimed one and waking one
  // given a slot.
  std::unordered_map<ConnectionSlots::Id, std::weak_ptr<Connection>> connections;
  ConnectionSlots::Id next_id = 1;
  // Set while connections wait and an idle one will become reclaimable.
  asio::steady_timer reclaim_timer;
  std::optional<Clock::time_point> reclaim_at;
  // Identifications read the client's executable: only a few at once, so
  // that many connections cannot make the service's memory grow.
  AsyncSemaphore identifications;
  // The identifications' own threads, as many as may run at once: the
  // allocator keeps memory per thread, so reading executables on any of the
  // blocking pool's threads would leave each of them holding a file's worth.
  // Teardown: the event loop stops first (the runtime's owner stops it and
  // destroys the server before the loop); the server's destructor then joins
  // these threads, so that an identification still running finishes while
  // the loop it posts its result to still exists; only then is the loop
  // destroyed, and with it the connections' tasks and this state.
  asio::thread_pool identification_threads;
};

namespace {

IoError asio_error(const std::error_code& error) {
  return IoError::os(error.value(), error.message());
}

// Holds one permit of a semaphore of the server's state until it goes.
class Permit {
 public:
  Permit(std::shared_ptr<PipeServer::State> state, AsyncSemaphore PipeServer::State::*semaphore)
      : state_(std::move(state)), semaphore_(semaphore) {}
  Permit(Permit&&) = default;
  Permit& operator=(Permit&&) = delete;
  ~Permit() { reset(); }
  // Gives the permit back now.
  void reset() {
    if (auto state = std::move(state_))
      ((*state).*semaphore_).release();
  }

 private:
  std::shared_ptr<PipeServer::State> state_;
  AsyncSemaphore PipeServer::State::*semaphore_;
};

asio::awaitable<Permit> take_permit(std::shared_ptr<PipeServer::State> state,
                                    AsyncSemaphore PipeServer::State::*semaphore) {
  co_await ((*state).*semaphore).acquire();
  co_return Permit(std::move(state), semaphore);
}

// Reads one line (its line feed included) within the limits; bytes after it
// stay in `pending` for the next request. The line must begin within the
// line time and, once begun (`begun` is called then), be whole within the
// request time. Nothing when a time passes, the read fails, the stream ends,
// or no line feed comes within the limit.
template <class Begun>
asio::awaitable<std::optional<std::string>> read_line(Socket& socket, std::string& pending,
                                                      const PipeLimits& limits, Begun begun) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(socket.get_executor());
  bool started = !pending.empty();
  if (started)
    begun();
  deadline.expires_after(started ? limits.request_time : limits.line_time);
  std::size_t searched = 0;
  char chunk[8192];
  for (;;) {
    ipc::NextLine next = ipc::take_line(pending, limits.max_line, searched);
    if (next.state == ipc::LineState::Line)
      co_return std::move(next.line);
    if (next.state == ipc::LineState::TooLong)
      co_return std::nullopt;
    searched = pending.size();
    const std::size_t room = std::min(sizeof chunk, limits.max_line - pending.size());
    auto outcome = co_await (socket.async_read_some(asio::buffer(chunk, room), kTuple) ||
                             deadline.async_wait(kTuple));
    if (outcome.index() == 1)
      co_return std::nullopt;
    auto [error, count] = std::get<0>(outcome);
    if (error || count == 0)
      co_return std::nullopt;
    pending.append(chunk, count);
    if (!started) {
      started = true;
      begun();
      deadline.expires_after(limits.request_time);
    }
  }
}

// False when the write fails or does not finish within the write time: a
// client that does not read cannot hold its connection for long.
asio::awaitable<bool> write_reply(Socket& socket, const ipc::Reply& reply,
                                  const PipeLimits& limits) {
  using namespace asio::experimental::awaitable_operators;
  const std::string line = ipc::reply_line(reply);
  asio::steady_timer deadline(socket.get_executor());
  deadline.expires_after(limits.write_time);
  auto outcome = co_await (asio::async_write(socket, asio::buffer(line), kTuple) ||
                           deadline.async_wait(kTuple));
  if (outcome.index() == 1)
    co_return false;
  auto [error, written] = std::get<0>(outcome);
  co_return !error;
}

// After a refusal: the write side is shut, and what the client sends is read
// and dropped until it closes, for a short while at most. Closing with its
// request unread would make the kernel reset the connection, and the client
// would lose the refusal it had not read yet.
asio::awaitable<void> drain_until_closed(Socket& socket) {
  using namespace asio::experimental::awaitable_operators;
  std::error_code ignored;
  socket.shutdown(Socket::shutdown_send, ignored);
  asio::steady_timer deadline(socket.get_executor());
  deadline.expires_after(std::chrono::seconds(1));
  char chunk[512];
  for (std::size_t dropped = 0; dropped < 64 * 1024;) {
    auto outcome = co_await (socket.async_read_some(asio::buffer(chunk), kTuple) ||
                             deadline.async_wait(kTuple));
    if (outcome.index() == 1)
      co_return;
    auto [error, count] = std::get<0>(outcome);
    if (error || count == 0)
      co_return;
    dropped += count;
  }
}

ipc::Reply pong(const PipeServerOptions& options) {
  const auto now = Clock::now();
  const auto uptime = now > options.started ? now - options.started : Clock::duration::zero();
  return ipc::reply_value(
      ipc::Pong{std::string(kServiceVersion),
                static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::seconds>(uptime).count())});
}

// The client's identity, or the refusal with its code, from what the kernel
// fixed when it connected: taken as soon as the connection is accepted, so
// that a client the check refuses never holds a connection.
asio::awaitable<std::expected<std::shared_ptr<const platform::ClientIdentity>, ClientRefusal>>
identify(std::shared_ptr<PipeServer::State> state, int fd) {
  auto taking = take_permit(state, &PipeServer::State::identifications);
  Permit identifying_permit = co_await std::move(taking);
  auto check = [check = state->options.identify, fd] { return check(fd); };
  auto identifying = async::run_blocking(state->identification_threads, std::move(check));
  auto identified = co_await std::move(identifying);
  if (!identified)
    co_return std::unexpected(ClientRefusal{RefusalReason::CheckFailed, identified.error()});
  co_return std::move(*identified);
}

// Carries out what the slots decided: reclaimed connections are closed (their
// tasks end at their pending read), waiting ones given a slot are woken.
void apply(PipeServer::State& state, const ConnectionSlots::Changes& changes) {
  const auto live = [&](ConnectionSlots::Id id) -> std::shared_ptr<Connection> {
    const auto found = state.connections.find(id);
    return found == state.connections.end() ? nullptr : found->second.lock();
  };
  for (const auto id : changes.closed)
    if (auto connection = live(id)) {
      std::error_code ignored;
      connection->socket.close(ignored);
    }
  for (const auto id : changes.served)
    if (auto connection = live(id)) {
      connection->served = true;
      connection->granted.cancel();
    }
  for (const auto id : changes.refused)
    if (auto connection = live(id)) {
      connection->pushed_out = true;
      connection->granted.cancel();
    }
}

// Logs the refusal counts that are due, and waits for the next one due.
void flush_refusals(const std::shared_ptr<PipeServer::State>& state) {
  state->refusal_timer_set = false;
  const auto due = state->refusals.flush(Clock::now(), state->options.report);
  if (!due)
    return;
  state->refusal_timer_set = true;
  state->refusal_timer.expires_at(*due);
  state->refusal_timer.async_wait(
      [weak = std::weak_ptr<PipeServer::State>(state)](const std::error_code& error) {
        if (auto held = weak.lock(); held && !error)
          flush_refusals(held);
      });
}

// Logs a refusal (counted, once a minute per account and reason at most);
// without a line, one of those before identification.
void log_refusal(const std::shared_ptr<PipeServer::State>& state, std::uint32_t account,
                 RefusalReason reason, std::string_view line = {}) {
  state->refusals.refused(account, reason, line, Clock::now(), state->options.report);
  if (!state->refusal_timer_set)
    flush_refusals(state);
}

// Hands slots of idle connections to waiting ones, now and when the next
// idle one becomes reclaimable.
void rebalance(const std::shared_ptr<PipeServer::State>& state) {
  const auto now = Clock::now();
  apply(*state, state->slots.reclaim(now));
  const auto next = state->slots.next_reclaim(now);
  if (next == state->reclaim_at)
    return;
  state->reclaim_at = next;
  if (!next) {
    state->reclaim_timer.cancel();
    return;
  }
  state->reclaim_timer.expires_at(*next);
  state->reclaim_timer.async_wait(
      [weak = std::weak_ptr<PipeServer::State>(state)](const std::error_code& error) {
        auto held = weak.lock();
        if (error || !held)
          return;
        held->reclaim_at.reset();
        rebalance(held);
      });
}

// A connection's place among the slots, served or waiting, given up when it
// goes.
class SlotHold {
 public:
  SlotHold(std::shared_ptr<PipeServer::State> state, ConnectionSlots::Id id)
      : state_(std::move(state)), id_(id) {}
  SlotHold(SlotHold&& other) noexcept : state_(std::move(other.state_)), id_(other.id_) {}
  SlotHold& operator=(SlotHold&&) = delete;
  ~SlotHold() { release(); }
  void release() {
    auto state = std::move(state_);
    if (!state)
      return;
    state->connections.erase(id_);
    const auto changes = state->slots.release(id_, Clock::now());
    // Once the runtime has stopped, the other connections go with it.
    if (!state->io.stopped()) {
      apply(*state, changes);
      rebalance(state);
    }
  }

 private:
  std::shared_ptr<PipeServer::State> state_;
  ConnectionSlots::Id id_;
};

// The refusal written without waiting (a new connection's buffer has room
// for it) before the connection is closed; its request is never read.
void refuse_at_once(int fd) {
  static const std::string refusal = ipc::reply_line(ipc::ErrorCode::Internal);
  (void)::send(fd, refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

asio::awaitable<void> serve_client(std::shared_ptr<PipeServer::State> state,
                                   std::shared_ptr<Connection> connection, SlotHold hold) {
  const PipeServerOptions& options = state->options;
  Socket& socket = connection->socket;
  if (!connection->served) {
    connection->granted.expires_after(options.limits.line_time);
    co_await connection->granted.async_wait(kTuple);
    if (!connection->served) {
      refuse_at_once(socket.native_handle());
      log_refusal(
          state, connection->account,
          connection->pushed_out ? RefusalReason::HoldsTooMany : RefusalReason::WaitedTooLong);
      co_return;
    }
  }
  auto identifying = identify(state, socket.native_handle());
  auto identified = co_await std::move(identifying);
  if (!identified) {
    // Grouped by the check's code: the text names the client's own path.
    const ClientRefusal& refusal = identified.error();
    log_refusal(state, connection->account, refusal.reason,
                "Refused a client: " + refusal.text + " (account " +
                    std::to_string(connection->account) + ")");
    const ipc::Reply internal = ipc::ErrorCode::Internal;
    if (co_await write_reply(socket, internal, options.limits)) {
      // The refusal holds no connection slot while it waits for the client to go.
      hold.release();
      co_await drain_until_closed(socket);
    }
    co_return;
  }
  const std::shared_ptr<const platform::ClientIdentity> identity = std::move(*identified);
  const auto id = connection->id;
  std::string pending;
  for (;;) {
    if (pending.empty()) {
      state->slots.idle(id, Clock::now());
      rebalance(state);
    }
    auto reading = read_line(socket, pending, options.limits, [&] { state->slots.begun(id); });
    auto line = co_await std::move(reading);
    state->slots.busy(id);
    // A closed socket: its slot was reclaimed, though a line may have come.
    if (!line || !socket.is_open() || !base::is_valid_utf8(*line))
      co_return;
    ipc::Reply reply = ipc::ErrorCode::BadRequest;
    if (auto request = ipc::read_request(*line)) {
      if (std::holds_alternative<ipc::Request::Ping>(request->op)) {
        reply = pong(options);
      } else {
        auto work = [op = options.vault_op, identity, request = std::move(*request)] {
          return op(*identity, request);
        };
        auto working = async::run_blocking(state->pool, std::move(work));
        auto answered = co_await std::move(working);
        if (answered && answered->refusal)
          log_refusal(state, connection->account, answered->refusal->reason,
                      answered->refusal->line);
        reply = answered ? std::move(answered->reply) : ipc::Reply(ipc::ErrorCode::Internal);
      }
    }
    // A connection that has answered before may be cut while its reply is
    // written, when its account is over its share.
    state->slots.replying(id);
    rebalance(state);
    if (!socket.is_open() || !co_await write_reply(socket, reply, options.limits))
      co_return;
    state->slots.answered(id);
  }
}

asio::awaitable<void> guarded(asio::awaitable<void> work) {
  try {
    co_await std::move(work);
  } catch (...) {
    // A connection that fails unexpectedly only ends itself.
  }
}

// One accepted connection: refused at once when its account connects too
// often or holds too many, otherwise served or left waiting for a slot.
void admit(const std::shared_ptr<PipeServer::State>& state, platform::UniqueFd fd) {
  const PipeServerOptions& options = state->options;
  const auto now = Clock::now();
  auto account = options.peer_account(fd.get());
  if (!account) {
    options.report(EventKind::Warning, "A client failed to connect: " + account.error().text());
    return;
  }
  if (!state->rate.allow(*account, now)) {
    refuse_at_once(fd.get());
    log_refusal(state, *account, RefusalReason::ConnectsTooOften);
    return;
  }
  const ConnectionSlots::Id id = state->next_id++;
  ConnectionSlots::Changes changes;
  const auto admission = state->slots.admit(id, *account, now, changes);
  if (admission == ConnectionSlots::Admission::Refused) {
    refuse_at_once(fd.get());
    log_refusal(state, *account, RefusalReason::HoldsTooMany);
    return;
  }
  SlotHold hold(state, id);
  Socket socket(state->io);
  std::error_code error;
  socket.assign(asio::local::stream_protocol(), fd.get(), error);
  if (error) {
    options.report(EventKind::Warning, "A client failed to connect: " + asio_error(error).text());
    return;
  }
  (void)fd.release();  // the socket owns it now
  auto connection = std::make_shared<Connection>(std::move(socket), id, *account,
                                                 admission == ConnectionSlots::Admission::Served);
  state->connections.emplace(id, connection);
  apply(*state, changes);
  if (admission == ConnectionSlots::Admission::Waiting)
    rebalance(state);
  asio::co_spawn(state->io, guarded(serve_client(state, std::move(connection), std::move(hold))),
                 asio::detached);
}

}  // namespace

PipeServer::PipeServer(PipeServer&&) noexcept = default;
PipeServer& PipeServer::operator=(PipeServer&&) noexcept = default;
PipeServer::~PipeServer() {
  if (!state_)
    return;
  // See State::identification_threads: the loop has stopped, identifications
  // still running end now, while the loop they post to is still there.
  state_->identification_threads.join();
}

std::expected<std::uint32_t, IoError> socket_peer_account(int socket_fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
    return std::unexpected(last_error());
  return static_cast<std::uint32_t>(peer.uid);
}

std::expected<platform::UniqueFd, IoError> take_instance_lock(
    const std::filesystem::path& lock_path) {
  platform::UniqueFd lock(
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock)
    return std::unexpected(last_error());
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
    return std::unexpected(last_error());
  return lock;
}

std::expected<PipeServer, IoError> PipeServer::bind(asio::io_context& io, asio::thread_pool& pool,
                                                    PipeServerOptions options) {
  auto lock = take_instance_lock(options.lock_path);
  if (!lock)
    return std::unexpected(lock.error());
  return bind(io, pool, std::move(options), std::move(*lock));
}

std::expected<PipeServer, IoError> PipeServer::bind(asio::io_context& io, asio::thread_pool& pool,
                                                    PipeServerOptions options,
                                                    platform::UniqueFd lock) {
  std::vector<std::uint32_t> privileged = options.privileged_accounts;
  privileged.push_back(static_cast<std::uint32_t>(::geteuid()));
  auto state = std::make_shared<State>(io, pool, std::move(options), privileged);
  const PipeServerOptions& o = state->options;
  state->lock = std::move(lock);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = o.socket_path.string();
  if (path.size() >= sizeof address.sun_path)
    return std::unexpected(
        IoError::fixed(platform::IoKind::InvalidInput, "the pipe's path is too long"));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener)
    return std::unexpected(last_error());
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(last_error());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(last_error());
  // Anyone may connect; the folder keeps everyone but the service from
  // creating or replacing the socket. The kernel shortens the listen queue
  // to the longest the system allows.
  if (::chmod(path.c_str(), 0666) != 0 ||
      ::listen(listener.get(), std::numeric_limits<int>::max()) != 0)
    return std::unexpected(last_error());
  std::error_code error;
  const int fd = ::dup(listener.get());  // the acceptor owns the duplicate
  if (fd < 0)
    return std::unexpected(last_error());
  state->acceptor.assign(asio::local::stream_protocol(), fd, error);
  if (error) {
    ::close(fd);
    return std::unexpected(asio_error(error));
  }
  // Accepted without waiting, a batch at a time.
  state->acceptor.non_blocking(true, error);
  if (error)
    return std::unexpected(asio_error(error));
  return PipeServer(std::move(state));
}

asio::awaitable<std::optional<IoError>> PipeServer::serve() {
  // Connections taken from the listen queue before other work runs again.
  constexpr int kAcceptBatch = 64;
  std::shared_ptr<State> state = state_;
  auto executor = co_await asio::this_coro::executor;
  const int listener = state->acceptor.native_handle();
  for (;;) {
    std::optional<IoError> failed;
    for (int taken = 0; taken < kAcceptBatch; ++taken) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        admit(state, platform::UniqueFd(fd));
        continue;
      }
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        failed = last_error();
      break;
    }
    if (failed) {
      state->options.report(EventKind::Warning, "A client failed to connect: " + failed->text());
      asio::steady_timer pause(executor, state->options.limits.accept_retry);
      auto [error] = co_await pause.async_wait(kTuple);
      if (error == asio::error::operation_aborted) {
        // The loop is ending: the counted refusals are logged now.
        (void)state->refusals.flush(Clock::now(), state->options.report, true);
        co_return asio_error(error);
      }
      continue;
    }
    // Also after a full batch: the wait goes through the runtime's queue, so
    // the other connections' work runs in between.
    auto [error] = co_await state->acceptor.async_wait(asio::socket_base::wait_read, kTuple);
    if (error == asio::error::operation_aborted) {
      // The loop is ending: the counted refusals are logged now.
      (void)state->refusals.flush(Clock::now(), state->options.report, true);
      co_return asio_error(error);
    }
    if (error) {
      state->options.report(EventKind::Warning,
                            "A client failed to connect: " + asio_error(error).text());
      asio::steady_timer pause(executor, state->options.limits.accept_retry);
      co_await pause.async_wait(kTuple);
    }
  }
}

}  // namespace quorbel::service
