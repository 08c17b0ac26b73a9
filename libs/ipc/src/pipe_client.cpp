#include "quorbel/ipc/pipe_client.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "quorbel/platform/file_io.hpp"

namespace quorbel::ipc {
namespace {

using platform::IoError;
using platform::IoKind;

constexpr auto kBusyPause = std::chrono::milliseconds(50);
constexpr auto kBusyWindow = std::chrono::seconds(2);
constexpr std::size_t kReadBuffer = 8192;

// One non-blocking connect: a Unix socket whose listen queue is full answers
// EAGAIN at once instead of waiting, which is what a busy pipe is.
std::expected<PipeHandle, IoError> connect_once(const sockaddr_un& address) {
  PipeHandle handle(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (handle.get() < 0)
    return std::unexpected(IoError::from_errno(errno));
  int result;
  do {
    result = ::connect(handle.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0)
    return std::unexpected(IoError::from_errno(errno));
  // The exchange itself blocks.
  const int flags = ::fcntl(handle.get(), F_GETFL);
  if (flags < 0 || ::fcntl(handle.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return handle;
}

bool busy(const IoError& error) {
  return error.os_code() == EAGAIN;
}

// The bytes up to and including the first line feed, or to the end of the
// stream. A reset connection (the server closed without reading everything)
// is the end of the stream, like a broken pipe.
std::expected<std::string, IoError> read_reply_line(int socket) {
  std::string line;
  char buffer[kReadBuffer];
  for (;;) {
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno != ECONNRESET)
      return std::unexpected(IoError::from_errno(errno));
    if (n <= 0)
      break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const auto end = chunk.find('\n');
    if (end != std::string_view::npos) {
      line.append(chunk.substr(0, end + 1));
      break;
    }
    line.append(chunk);
  }
  if (!base::is_valid_utf8(line))
    return std::unexpected(
        IoError::fixed(IoKind::InvalidData, "stream did not contain valid UTF-8"));
  if (line.empty())
    return std::unexpected(IoError::fixed(IoKind::UnexpectedEof, "unexpected end of file"));
  return line;
}

}  // namespace

ServicePipe service_pipe(const platform::Folders& folders) {
  return ServicePipe{platform::service_pipe_path(folders), platform::ServiceRegistry(folders),
                     std::string(platform::kServiceName)};
}

std::expected<PipeHandle, IoError> connect_service_pipe(const ServicePipe& pipe) {
  const auto started = std::chrono::steady_clock::now();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& path = pipe.path.native();
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return std::unexpected(IoError::fixed(IoKind::InvalidInput, "the pipe's path is too long"));
  std::memcpy(address.sun_path, path.data(), path.size());

  auto connected = connect_once(address);
  while (!connected && busy(connected.error()) &&
         std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                          started) < kBusyWindow) {
    std::this_thread::sleep_for(kBusyPause);
    connected = connect_once(address);
  }
  if (!connected)
    return std::unexpected(connected.error());

  // The process that serves the socket, as the kernel recorded it when the
  // server started listening.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(connected->get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
    return std::unexpected(IoError::from_errno(errno));
  const auto service = pipe.registry.query(pipe.service_name);
  if (!service)
    return std::unexpected(service.error());
  // A stopped service has process id 0 and never matches.
  if (service->process_id == 0 || static_cast<pid_t>(service->process_id) != peer.pid)
    return std::unexpected(
        IoError::fixed(IoKind::PermissionDenied, "the pipe is not the Quorbel service's"));
  return connected;
}

namespace {

// The request line on `connection`, then its reply.
template <class R>
std::expected<R, PipeError> exchange_line(const PipeHandle& connection, const std::string& line) {
  if (auto written = platform::send_all(connection.get(), line); !written) {
    // A server that refused the client as it connected has answered and
    // closed already: its answer is still there to read.
    const auto code = written.error().os_code();
    if (code != EPIPE && code != ECONNRESET)
      return std::unexpected(written.error());
    auto answer = read_reply_line(connection.get());
    if (!answer)
      return std::unexpected(written.error());
    return parse_reply<R>(*answer);
  }
  auto read = read_reply_line(connection.get());
  if (!read)
    return std::unexpected(read.error());
  return parse_reply<R>(*read);
}

// The service closes a connection whose line is not UTF-8 without a word;
// say why before trying.
std::expected<std::string, IoError> request_line(const Request& request) {
  std::string line = write_request(request);
  if (!base::is_valid_utf8(line))
    return std::unexpected(IoError::fixed(IoKind::InvalidInput, "the request is not valid UTF-8"));
  return line;
}

}  // namespace

template <class R>
std::expected<R, PipeError> exchange(PipeHandle handle, const Request& request) {
  const PipeHandle connection = std::move(handle);
  auto line = request_line(request);
  if (!line)
    return std::unexpected(line.error());
  return exchange_line<R>(connection, *line);
}

template <class R>
std::expected<R, PipeError> call(const ServicePipe& pipe, const Request& request) {
  auto line = request_line(request);
  if (!line)
    return std::unexpected(line.error());
  auto connection = connect_service_pipe(pipe);
  if (!connection)
    return std::unexpected(connection.error());
  return exchange_line<R>(*connection, *line);
}

template std::expected<Pong, PipeError> exchange<Pong>(PipeHandle, const Request&);
template std::expected<Pong, PipeError> call<Pong>(const ServicePipe&, const Request&);
template std::expected<Status, PipeError> call<Status>(const ServicePipe&, const Request&);
template std::expected<Claimed, PipeError> call<Claimed>(const ServicePipe&, const Request&);
template std::expected<Delegation, PipeError> call<Delegation>(const ServicePipe&, const Request&);
template std::expected<Done, PipeError> call<Done>(const ServicePipe&, const Request&);

std::expected<Pong, PipeError> ping(const ServicePipe& pipe) {
  return call<Pong>(pipe, Request{Request::Ping{}});
}

std::expected<Status, PipeError> status(const ServicePipe& pipe) {
  return call<Status>(pipe, Request{Request::Status{}});
}

std::expected<Status, PipeError> check_removed(const ServicePipe& pipe) {
  return call<Status>(pipe, Request{Request::CheckRemoved{}});
}

std::expected<Claimed, PipeError> claim_invite(const ServicePipe& pipe, std::string_view code,
                                               std::string_view origin) {
  return call<Claimed>(pipe, Request{Request::ClaimInvite{std::string(code), std::string(origin)}});
}

std::expected<Delegation, PipeError> delegate(const ServicePipe& pipe, std::string_view nonce,
                                              const auth::PublicJwk& jwk) {
  return call<Delegation>(pipe, Request{Request::Delegate{std::string(nonce), jwk}});
}

}  // namespace quorbel::ipc
