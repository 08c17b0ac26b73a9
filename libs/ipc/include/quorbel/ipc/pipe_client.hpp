// The client of the service's pipe: connects, makes sure the server is the
// running service, sends one request and reads one reply. Every call blocks
// (up to 2 s of busy retries, then as long as the service takes to answer):
// callers on an asynchronous runtime run it on their blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorbel/auth/jwk.hpp"
#include "quorbel/ipc/errors.hpp"
#include "quorbel/ipc/protocol.hpp"
#include "quorbel/platform/folders.hpp"
#include "quorbel/platform/io_error.hpp"
#include "quorbel/platform/service_registry.hpp"
#include "quorbel/platform/unique_fd.hpp"

namespace quorbel::ipc {

// Where the pipe is, and who tells the running service's process id.
struct ServicePipe {
  std::filesystem::path path;
  platform::ServiceRegistry registry;
  // The service whose process must be at the other end of the pipe.
  std::string service_name{platform::kServiceName};
};

// The machine's pipe: the folder table's socket and service registry.
ServicePipe service_pipe(const platform::Folders& folders);

// The client's end of one connection; closed when it goes.
using PipeHandle = platform::UniqueFd;

// Connects to the pipe. A busy pipe (a full listen queue) is tried again
// every 50 ms while fewer than 2 whole seconds have passed; any other failure
// (no socket, nobody listening) returns at once. The server's process (from
// the socket's peer credentials) must be the service's running process in
// the registry, else "the pipe is not the Quorbel service's" (permission
// denied) before a byte is written.
std::expected<PipeHandle, platform::IoError> connect_service_pipe(const ServicePipe& pipe);

// One exchange on its own connection: the request line, then one reply line
// (up to the first line feed or the end of the stream, any length) read as
// the record `R` (Pong, Status, Claimed, Delegation or Done).
template <class R>
std::expected<R, PipeError> call(const ServicePipe& pipe, const Request& request);

// The exchange of `call` on a connection made before (connect_service_pipe),
// which it closes.
template <class R>
std::expected<R, PipeError> exchange(PipeHandle handle, const Request& request);

extern template std::expected<Pong, PipeError> exchange<Pong>(PipeHandle, const Request&);

extern template std::expected<Pong, PipeError> call<Pong>(const ServicePipe&, const Request&);
extern template std::expected<Status, PipeError> call<Status>(const ServicePipe&, const Request&);
extern template std::expected<Claimed, PipeError> call<Claimed>(const ServicePipe&, const Request&);
extern template std::expected<Delegation, PipeError> call<Delegation>(const ServicePipe&,
                                                                      const Request&);
extern template std::expected<Done, PipeError> call<Done>(const ServicePipe&, const Request&);

std::expected<Pong, PipeError> ping(const ServicePipe& pipe);
std::expected<Status, PipeError> status(const ServicePipe& pipe);
std::expected<Status, PipeError> check_removed(const ServicePipe& pipe);
std::expected<Claimed, PipeError> claim_invite(const ServicePipe& pipe, std::string_view code,
                                               std::string_view origin);
std::expected<Delegation, PipeError> delegate(const ServicePipe& pipe, std::string_view nonce,
                                              const auth::PublicJwk& jwk);

}  // namespace quorbel::ipc
