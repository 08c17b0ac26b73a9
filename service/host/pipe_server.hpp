// The service's pipe server: a Unix stream socket in the service's runtime
// folder, served on the single-threaded runtime. At most 32 connections at
// once; each request line is at most 65536 bytes (its line feed included)
// and must arrive within 30 s, and each reply must be written within the same
// time; the client is identified as soon as its connection is accepted (a
// refused one is answered and cut off at once); ping is answered here, every
// other request by the vault operations on the blocking pool.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorbel/ipc/protocol.hpp"
#include "quorbel/platform/client_identity.hpp"
#include "quorbel/platform/io_error.hpp"
#include "quorbel/service/event.hpp"

namespace quorbel::service {

inline constexpr std::string_view kServiceVersion = "0.1.0";

struct PipeLimits {
  std::size_t max_line = 65536;
  std::chrono::steady_clock::duration line_time = std::chrono::seconds(30);
  std::size_t max_connections = 32;
  // Identifications running at once (each reads the client's executable);
  // the others wait their turn.
  std::size_t max_identifications = 4;
  std::chrono::steady_clock::duration accept_retry = std::chrono::seconds(1);
};

using Identify =
    std::function<std::expected<std::shared_ptr<const platform::ClientIdentity>, std::string>(
        int socket_fd)>;
using VaultOperation =
    std::function<ipc::Reply(const platform::ClientIdentity&, const ipc::Request&)>;

struct PipeServerOptions {
  std::filesystem::path socket_path;
  // Held with an exclusive flock for the server's life, taken before the
  // socket is unlinked or bound: the first instance rule.
  std::filesystem::path lock_path;
  std::chrono::steady_clock::time_point started;
  PipeLimits limits;
  Identify identify;
  VaultOperation vault_op;
  EventReporter report = report_event;
};

// The first-instance lock: an exclusive flock on `lock_path`, failing at once
// (EWOULDBLOCK) while another process holds it. Held for as long as the
// descriptor lives.
std::expected<platform::UniqueFd, platform::IoError> take_instance_lock(
    const std::filesystem::path& lock_path);

class PipeServer {
 public:
  // Takes the lock (failing at once while another server holds it), then
  // replaces any stale socket and listens.
  static std::expected<PipeServer, platform::IoError> bind(asio::io_context& io,
                                                           asio::thread_pool& pool,
                                                           PipeServerOptions options);
  // The same with the lock already taken (by take_instance_lock on
  // options.lock_path); the server keeps it.
  static std::expected<PipeServer, platform::IoError> bind(asio::io_context& io,
                                                           asio::thread_pool& pool,
                                                           PipeServerOptions options,
                                                           platform::UniqueFd lock);
  PipeServer(PipeServer&&) noexcept;
  PipeServer& operator=(PipeServer&&) noexcept;
  ~PipeServer();

  // Accepts clients for ever; it finishes only with an error (always set;
  // optional because the runtime needs a default value).
  asio::awaitable<std::optional<platform::IoError>> serve();

  struct State;

 private:
  explicit PipeServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quorbel::service
