// The service's pipe server: a Unix stream socket in the service's runtime
// folder, served on the single-threaded runtime. Its listen queue is as long
// as the system allows and is kept drained: every connection is accepted at
// once and its account read from the credentials the kernel fixed when it
// connected. Then, in order:
// - Connection rate: root and the service's own account are not counted;
//   any other account may connect 64 times at once and 20 times a second
//   after that. A connection beyond it is refused (the error reply internal)
//   and closed at once, without being read or identified.
// - Connection slots (connection_slots.hpp): 32 connections are served at
//   once, 4 of them only for root and the service's own account; any other
//   account holds at most 8, and at most 32 more of its connections wait for
//   a slot (256 wait in all; a full list makes room for an account waiting
//   less than its part); beyond that, a connection is refused and closed at
//   once. Waiting connections are served fairly: the account holding the
//   fewest slots first. When no slot is free, one is cut in favour of a
//   newer one: of an account over its fair share (the 28 slots divided
//   between the accounts that want them), for an account under it, any
//   connection that is not being identified or answered and has answered a
//   request (a connection that keeps pinging included) or been ready for
//   one for 1 s; and a connection that has waited for its next request for
//   1 s or more, from the account holding the most. (The product's clients
//   write their one request as soon as they connect; a connection idle that
//   long is not one of them at work.)
// - The client is identified (a refused one is answered and cut off at
//   once), then its request lines are read: each at most 65536 bytes (its
//   line feed included); a request must begin within 30 s (so must a slot
//   be found for a waiting connection) and, once begun, be whole within 2 s;
//   each reply must be written within 1 s, so a client that does not read
//   its replies loses its connection, not the service its time.
// Ping is answered here, every other request by the vault operations on the
// blocking pool. Refusals, before identification at any check and of an
// identified client's request, are logged once a minute per account and
// reason code at most, with their count; each line names the account.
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
#include <vector>

#include "connect_rate.hpp"
#include "connection_slots.hpp"
#include "quorbel/ipc/protocol.hpp"
#include "quorbel/platform/client_identity.hpp"
#include "quorbel/platform/io_error.hpp"
#include "quorbel/service/event.hpp"
#include "refusal_log.hpp"
#include "vault_ops.hpp"

namespace quorbel::service {

inline constexpr std::string_view kServiceVersion = "0.1.0";

struct PipeLimits {
  std::size_t max_line = 65536;
  // The wait for a request to begin (and for a slot to be found).
  std::chrono::steady_clock::duration line_time = std::chrono::seconds(30);
  // The rest of a request once its first byte has come.
  std::chrono::steady_clock::duration request_time = std::chrono::seconds(2);
  // Writing one reply.
  std::chrono::steady_clock::duration write_time = std::chrono::seconds(1);
  SlotRules slots;
  RateRules connects;
  // Identifications running at once (each reads the client's executable);
  // the others wait their turn.
  std::size_t max_identifications = 4;
  std::chrono::steady_clock::duration accept_retry = std::chrono::seconds(1);
};

using Identify =
    std::function<std::expected<std::shared_ptr<const platform::ClientIdentity>, ClientRefusal>(
        int socket_fd)>;
// Reads the account of a connected socket's peer.
using PeerAccount = std::function<std::expected<std::uint32_t, platform::IoError>(int socket_fd)>;
using VaultOperation =
    std::function<VaultAnswer(const platform::ClientIdentity&, const ipc::Request&)>;

// The account the kernel fixed when the peer connected (SO_PEERCRED).
std::expected<std::uint32_t, platform::IoError> socket_peer_account(int socket_fd);

struct PipeServerOptions {
  std::filesystem::path socket_path;
  // Held with an exclusive flock for the server's life, taken before the
  // socket is unlinked or bound: the first instance rule.
  std::filesystem::path lock_path;
  std::chrono::steady_clock::time_point started;
  PipeLimits limits;
  Identify identify;
  VaultOperation vault_op;
  // Accounts counted neither by rate nor by share: root, and the service's
  // own, which bind adds.
  std::vector<std::uint32_t> privileged_accounts = {0};
  PeerAccount peer_account = socket_peer_account;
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
