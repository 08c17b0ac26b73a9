#include "quorbel/desktop/broker.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>
#include <vector>

#include "quorbel/base/strict_json.hpp"

namespace quorbel::desktop {
namespace {

using platform::IoError;
using platform::IoKind;

// Records between shell and broker: a tag byte, then the payload. The
// broker answers 'R' with the service's reply line or 'E' with the text of
// an exchange that failed on the way.
constexpr char kReplyTag = 'R';
constexpr char kFailureTag = 'E';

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
  for (;;) {
    auto record = receive_record(socket);
    if (!record)
      return;
    // Exactly one request line of the pipe protocol, nothing else: anything
    // the shell sends otherwise ends the connection unanswered.
    const std::string& line = *record;
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1 ||
        !base::is_valid_utf8(line))
      return;
    auto request = ipc::read_request(line);
    if (!request)
      return;
    const std::string reply = forward_request(pipe, *request);
    if (!send_record(socket, reply.front(), std::string_view(reply).substr(1)))
      return;
  }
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
  const std::lock_guard hold(mutex_);
  for (;;) {
    const ssize_t n = ::send(socket_.get(), record.data(), record.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(IoError::from_errno(errno));
    break;
  }
  return receive_record(socket_.get());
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

std::expected<void, std::string> drop_group_for_good() {
  const gid_t real = ::getgid();
  if (::setresgid(real, real, real) != 0)
    return std::unexpected(std::string("cannot drop the client group: ") + std::strerror(errno));
  gid_t r = 0, e = 0, s = 0;
  if (::getresgid(&r, &e, &s) != 0 || r != real || e != real || s != real)
    return std::unexpected(std::string("the client group is still held"));
  return {};
}

}  // namespace quorbel::desktop
