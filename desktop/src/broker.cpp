#include "quorbel/desktop/broker.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "quorbel/base/strict_json.hpp"

namespace quorbel::desktop {
namespace {

using platform::IoError;
using platform::IoKind;

// Records between shell and broker: the shell sends one request line with a
// socket of the exchange's own beside it; the broker answers there with a
// tag byte, then the payload: 'R' and the service's reply line, or 'E' and
// the text of an exchange that failed on the way.
constexpr char kReplyTag = 'R';
constexpr char kFailureTag = 'E';
// Exchanges in flight at once: as many connections as the service serves.
constexpr std::size_t kBrokerExchanges = 32;

std::expected<std::string, IoError> receive_record(int socket) {
  std::vector<char> buffer(kBrokerRecordLimit + 2);
  for (;;) {
    const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(IoError::from_errno(errno));
    if (n == 0)
      return std::unexpected(IoError::fixed(IoKind::UnexpectedEof, "the broker has gone"));
    if (static_cast<std::size_t>(n) > buffer.size())
      return std::unexpected(IoError::fixed(IoKind::InvalidData, "the record is too long"));
    return std::string(buffer.data(), static_cast<std::size_t>(n));
  }
}

bool send_record(int socket, char tag, std::string_view payload) {
  std::string record(1, tag);
  record.append(payload);
  for (;;) {
    const ssize_t n = ::send(socket, record.data(), record.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    return n == static_cast<ssize_t>(record.size());
  }
}

// One request of the shell: its record, and the socket its answer goes to,
// passed along with it.
struct ShellRequest {
  std::string record;
  platform::UniqueFd answer_to;
};

// Nothing when the shell has closed its end or sent anything but one record
// with exactly one socket of its own kind beside it.
std::optional<ShellRequest> receive_request(int socket) {
  std::vector<char> buffer(kBrokerRecordLimit + 2);
  iovec data{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(socket, &message, MSG_TRUNC | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    return std::nullopt;
  // Every descriptor that came is owned at once, so that none stays open.
  std::vector<platform::UniqueFd> passed;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
      continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      passed.emplace_back(fd);
    }
  }
  if (n == 0 || static_cast<std::size_t>(n) > buffer.size() ||
      (message.msg_flags & MSG_CTRUNC) != 0 || passed.size() != 1)
    return std::nullopt;
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(passed[0].get(), SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
      type != SOCK_SEQPACKET)
    return std::nullopt;
  return ShellRequest{std::string(buffer.data(), static_cast<std::size_t>(n)),
                      std::move(passed[0])};
}

// Exactly one request line of the pipe protocol, or nothing: anything else
// the shell sends ends the broker, unanswered.
std::optional<ipc::Request> request_of(const std::string& line) {
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1 ||
      !base::is_valid_utf8(line))
    return std::nullopt;
  auto request = ipc::read_request(line);
  if (!request)
    return std::nullopt;
  return std::move(*request);
}

// The requests the shell makes; the broker passes on no other.
bool shell_sends(const ipc::Request& request) {
  return !std::holds_alternative<ipc::Request::Reset>(request.op) &&
         !std::holds_alternative<ipc::Request::ForgetDevice>(request.op);
}

// Counts the exchanges in flight, so that at most so many run at once and
// none outlives the broker's loop (only the loop begins one).
class Exchanges {
 public:
  explicit Exchanges(std::size_t most) : most_(most) {}
  void wait_for_room() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [this] { return running_ < most_; });
  }
  void begin() {
    const std::lock_guard hold(mutex_);
    ++running_;
  }
  void end() {
    const std::lock_guard hold(mutex_);
    --running_;
    changed_.notify_all();
  }
  void wait_all() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t most_;
  std::size_t running_ = 0;
};

template <class R>
std::string forward(const ipc::ServicePipe& pipe, const ipc::Request& request) {
  auto reply = ipc::call<R>(pipe, request);
  if (reply)
    return std::string(1, kReplyTag) + ipc::reply_line(ipc::reply_value(*reply));
  if (const auto* code = std::get_if<ipc::ErrorCode>(&reply.error()))
    return std::string(1, kReplyTag) + ipc::reply_line(*code);
  return std::string(1, kFailureTag) + ipc::pipe_error_text(reply.error());
}

std::string forward_request(const ipc::ServicePipe& pipe, const ipc::Request& request) {
  return std::visit(
      [&](const auto& op) -> std::string {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, ipc::Request::Ping>)
          return forward<ipc::Pong>(pipe, request);
        else if constexpr (std::is_same_v<Op, ipc::Request::Status> ||
                           std::is_same_v<Op, ipc::Request::CheckRemoved>)
          return forward<ipc::Status>(pipe, request);
        else if constexpr (std::is_same_v<Op, ipc::Request::ClaimInvite>)
          return forward<ipc::Claimed>(pipe, request);
        else if constexpr (std::is_same_v<Op, ipc::Request::Delegate>)
          return forward<ipc::Delegation>(pipe, request);
        else
          return forward<ipc::Done>(pipe, request);
      },
      request.op);
}

}  // namespace

void serve_broker(int socket, const ipc::ServicePipe& pipe) {
  Exchanges exchanges(kBrokerExchanges);
  for (;;) {
    exchanges.wait_for_room();
    auto received = receive_request(socket);
    if (!received)
      break;
    auto request = request_of(received->record);
    if (!request)
      break;
    if (!shell_sends(*request)) {
      (void)send_record(received->answer_to.get(), kReplyTag,
                        ipc::reply_line(ipc::ErrorCode::Forbidden));
      continue;
    }
    exchanges.begin();
    // Each exchange on its own connection and thread: a slow one holds up
    // no other. Without a thread to spare it runs here.
    auto exchange = std::make_shared<ShellRequest>(std::move(*received));
    auto run = [&pipe, &exchanges, exchange, request = std::move(*request)]() {
      const std::string reply = forward_request(pipe, request);
      (void)send_record(exchange->answer_to.get(), reply.front(),
                        std::string_view(reply).substr(1));
      exchanges.end();
    };
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      run();
    }
  }
  exchanges.wait_all();
}

BrokerClient::BrokerClient(platform::UniqueFd socket, pid_t pid)
    : socket_(std::move(socket)), pid_(pid) {}

BrokerClient::~BrokerClient() {
  socket_ = platform::UniqueFd();
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::expected<std::string, IoError> BrokerClient::exchange_raw(std::string_view record) {
  // The answer comes back on a socket of this exchange's own, passed with the
  // request: answers of exchanges in flight at once never cross.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    return std::unexpected(IoError::from_errno(errno));
  platform::UniqueFd mine(ends[0]);
  platform::UniqueFd theirs(ends[1]);
  iovec data{const_cast<char*>(record.data()), record.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* passed = CMSG_FIRSTHDR(&message);
  passed->cmsg_level = SOL_SOCKET;
  passed->cmsg_type = SCM_RIGHTS;
  passed->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = theirs.get();
  std::memcpy(CMSG_DATA(passed), &fd, sizeof fd);
  for (;;) {
    const ssize_t n = ::sendmsg(socket_.get(), &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(IoError::from_errno(errno));
    break;
  }
  theirs = platform::UniqueFd();  // the broker's now
  return receive_record(mine.get());
}

template <class R>
std::expected<R, ipc::PipeError> BrokerClient::call(const ipc::Request& request) {
  auto record = exchange_raw(ipc::write_request(request));
  if (!record)
    return std::unexpected(record.error());
  if (record->empty())
    return std::unexpected(IoError::fixed(IoKind::InvalidData, "the broker's record is empty"));
  const std::string_view payload = std::string_view(*record).substr(1);
  if (record->front() == kReplyTag)
    return ipc::parse_reply<R>(payload);
  return std::unexpected(IoError::fixed(IoKind::Other, std::string(payload)));
}

template std::expected<ipc::Pong, ipc::PipeError> BrokerClient::call<ipc::Pong>(
    const ipc::Request&);
template std::expected<ipc::Status, ipc::PipeError> BrokerClient::call<ipc::Status>(
    const ipc::Request&);
template std::expected<ipc::Claimed, ipc::PipeError> BrokerClient::call<ipc::Claimed>(
    const ipc::Request&);
template std::expected<ipc::Delegation, ipc::PipeError> BrokerClient::call<ipc::Delegation>(
    const ipc::Request&);
template std::expected<ipc::Done, ipc::PipeError> BrokerClient::call<ipc::Done>(
    const ipc::Request&);

std::expected<std::unique_ptr<BrokerClient>, std::string> start_broker(
    const ipc::ServicePipe& pipe) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    return std::unexpected(std::string("cannot make the broker's socket pair: ") +
                           std::strerror(errno));
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return std::unexpected(std::string("cannot start the broker: ") + std::strerror(error));
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
      ::_exit(0);
    // Nothing of the shell's but its end of the pair stays open here.
    const int keep = ends[1];
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != keep)
        ::close(fd);
    serve_broker(keep, pipe);
    ::_exit(0);
  }
  ::close(ends[1]);
  return std::make_unique<BrokerClient>(platform::UniqueFd(ends[0]), pid);
}

}  // namespace quorbel::desktop
