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

#include "quorbel/async/blocking.hpp"
#include "quorbel/base/strict_json.hpp"
#include "quorbel/ipc/framing.hpp"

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

struct PipeServer::State {
  State(asio::io_context& io, asio::thread_pool& pool, PipeServerOptions options)
      : pool(pool),
        options(std::move(options)),
        acceptor(io),
        connections(io.get_executor(), this->options.limits.max_connections),
        identifications(io.get_executor(), this->options.limits.max_identifications),
        identification_threads(this->options.limits.max_identifications) {}
  ~State() { identification_threads.join(); }
  asio::thread_pool& pool;
  PipeServerOptions options;
  platform::UniqueFd lock;
  asio::local::stream_protocol::acceptor acceptor;
  AsyncSemaphore connections;
  // Identifications read the client's executable: only a few at once, so
  // that many connections cannot make the service's memory grow.
  AsyncSemaphore identifications;
  // The identifications' own threads, as many as may run at once: the
  // allocator keeps memory per thread, so reading executables on any of the
  // blocking pool's threads would leave each of them holding a file's worth.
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
// stay in `pending` for the next request. Nothing when the time passes, the
// read fails, the stream ends, or no line feed comes within the limit.
asio::awaitable<std::optional<std::string>> read_line(Socket& socket, std::string& pending,
                                                      const PipeLimits& limits) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer deadline(socket.get_executor());
  deadline.expires_after(limits.line_time);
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
  }
}

// False when the write fails or does not finish within the request time: a
// client that does not read cannot hold its connection's permit for ever.
asio::awaitable<bool> write_reply(Socket& socket, const ipc::Reply& reply,
                                  const PipeLimits& limits) {
  using namespace asio::experimental::awaitable_operators;
  const std::string line = ipc::reply_line(reply);
  asio::steady_timer deadline(socket.get_executor());
  deadline.expires_after(limits.line_time);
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

// The client's identity, or the refusal text, from what the kernel fixed when
// it connected: taken as soon as the connection is accepted, so that a client
// the check refuses never holds a connection.
asio::awaitable<std::expected<std::shared_ptr<const platform::ClientIdentity>, std::string>>
identify(std::shared_ptr<PipeServer::State> state, int fd) {
  auto taking = take_permit(state, &PipeServer::State::identifications);
  Permit identifying_permit = co_await std::move(taking);
  auto check = [check = state->options.identify, fd] { return check(fd); };
  auto identifying = async::run_blocking(state->identification_threads, std::move(check));
  auto identified = co_await std::move(identifying);
  if (!identified)
    co_return std::unexpected(identified.error());
  co_return std::move(*identified);
}

asio::awaitable<void> serve_client(std::shared_ptr<PipeServer::State> state, Socket socket,
                                   Permit permit) {
  const PipeServerOptions& options = state->options;
  auto identifying = identify(state, socket.native_handle());
  auto identified = co_await std::move(identifying);
  if (!identified) {
    options.report(EventKind::Warning, "Refused a client: " + identified.error());
    const ipc::Reply internal = ipc::ErrorCode::Internal;
    if (co_await write_reply(socket, internal, options.limits)) {
      // The refusal holds no connection slot while it waits for the client to go.
      permit.reset();
      co_await drain_until_closed(socket);
    }
    co_return;
  }
  const std::shared_ptr<const platform::ClientIdentity> identity = std::move(*identified);
  std::string pending;
  for (;;) {
    auto line = co_await read_line(socket, pending, options.limits);
    if (!line || !base::is_valid_utf8(*line))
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
        reply = answered ? std::move(*answered) : ipc::Reply(ipc::ErrorCode::Internal);
      }
    }
    if (!co_await write_reply(socket, reply, options.limits))
      co_return;
  }
}

asio::awaitable<void> guarded(asio::awaitable<void> work) {
  try {
    co_await std::move(work);
  } catch (...) {
    // A connection that fails unexpectedly only ends itself.
  }
}

}  // namespace

PipeServer::PipeServer(PipeServer&&) noexcept = default;
PipeServer& PipeServer::operator=(PipeServer&&) noexcept = default;
PipeServer::~PipeServer() = default;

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
  auto state = std::make_shared<State>(io, pool, std::move(options));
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
  // creating or replacing the socket.
  if (::chmod(path.c_str(), 0666) != 0 || ::listen(listener.get(), SOMAXCONN) != 0)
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
  return PipeServer(std::move(state));
}

asio::awaitable<std::optional<IoError>> PipeServer::serve() {
  std::shared_ptr<State> state = state_;
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto taking = take_permit(state, &State::connections);
    Permit permit = co_await std::move(taking);
    auto [error, socket] = co_await state->acceptor.async_accept(kTuple);
    if (error == asio::error::operation_aborted)
      co_return IoError::os(error.value(), error.message());  // the loop is ending
    if (error) {
      state->options.report(EventKind::Warning,
                            "A client failed to connect: " + asio_error(error).text());
      asio::steady_timer pause(executor, state->options.limits.accept_retry);
      co_await pause.async_wait(kTuple);
      continue;
    }
    asio::co_spawn(executor, guarded(serve_client(state, std::move(socket), std::move(permit))),
                   asio::detached);
  }
}

}  // namespace quorbel::service
