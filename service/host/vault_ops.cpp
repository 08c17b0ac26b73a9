/*
 * Carries out the vault requests that arrive over the pipe. run_vault_op picks a handler by the
 * request's type and returns its reply together with a refusal that the handler may have filled
 * in. Malformed input and missing rights end a request before it changes the enrollment. Where a
 * handler needs both, it takes the change turn before the vault's mutex.
 */
#include "vault_ops.hpp"

#include <algorithm>
#include <variant>

#include "quorbel/auth/jwk.hpp"
#include "quorbel/auth/token.hpp"
#include "quorbel/base/codec.hpp"
#include "quorbel/service/backend.hpp"
#include "quorbel/service/enrollment.hpp"
#include "quorbel/service/forget.hpp"
#include "quorbel/service/machine_key.hpp"

namespace quorbel::service {
namespace {

using ipc::ErrorCode;
using ipc::Reply;
using ipc::Request;

// Plain ranges keep the answer independent of the locale and give false for bytes outside ASCII.
bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A P-256 coordinate is 32 bytes, or 256 bits. Unpadded base64url carries 6 bits a character, so
// it needs 43 characters (258 bits, 2 of them spare); 42 would hold too few.
bool valid_coordinate(std::string_view text) {
  if (text.size() != 43 || text.find('=') != std::string_view::npos)
    return false;
  auto bytes = base::base64url_decode(text);
  return bytes && bytes->size() == 32;
}

// From the published status: a read waits for no change and no backend call.
Reply status_reply(const Vault& vault) {
  return ipc::reply_value(vault.status());
}

// A client's removal check; none when the clients of its account already
// wait for as many as they may: the caller then answers from what the last
// check left.
std::expected<void, ErrorCode> removal_check(Vault& vault, const ClientIdentity& client,
                                             const std::string& who) {
  // An empty optional means that no check ran. It counts as success here, so callers must read the
  // enrollment afterwards instead of taking success to mean that the device is still enrolled.
  auto checked = check_device_removed(vault, who, client.uid);
  return checked ? *checked : std::expected<void, ErrorCode>{};
}

Reply claim_invite(Vault& vault, const ClientIdentity& client, const Request::ClaimInvite& op,
                   std::optional<Refusal>& refusal) {
  if (!valid_invite_code(op.code))
    return ErrorCode::BadRequest;
  // While enrolled, the removal check comes first: if it releases the enrollment, the claim can go
  // on, and if it fails, its error is the reply.
  const std::string who = client_description(client);
  // The check runs before the change turn is taken: its own release takes it.
  if (vault.status().enrollment) {
    if (auto checked = removal_check(vault, client, who); !checked)
      return checked.error();
  }
  const auto turn = vault.change_turn();
  // Read again under the turn, because another claim may have finished since the status was read.
  // The temporary lock ends with this condition, which leaves the mutex free as enroll_with_invite
  // requires.
  if (vault.lock()->saved.enrollment) {
    refusal = Refusal{RefusalReason::InviteWhileEnrolled,
                      "Refused a device invite while enrolled, for " + who + "."};
    return ErrorCode::Enrolled;
  }
  auto claimed = enroll_with_invite(vault, op.code, op.origin, who);
  if (!claimed)
    return claimed.error();
  return ipc::reply_value(*claimed);
}

// Takes the mutex for the signature alone: no backend call.
Reply delegate(Vault& vault, const ClientIdentity& client, const Request::Delegate& op) {
  VaultLock lock = vault.lock();
  if (!lock->saved.enrollment)
    return ErrorCode::NotEnrolled;
  // Comes after the enrollment test, so a malformed request to a vault that is not enrolled gets
  // NotEnrolled.
  if (!valid_nonce(op.nonce) || !valid_session_jwk(op.jwk))
    return ErrorCode::BadRequest;
  // A copy, so that the claims, the log line and the reply all name the same enrollment.
  const SavedEnrollment enrollment = *lock->saved.enrollment;
  auth::DelegationClaims claims{enrollment.origin, enrollment.credential_id, op.nonce, op.jwk};
  auto signed_token = sign_machine_delegation(lock, claims);
  if (!signed_token)
    return signed_token.error();
  // Remembers the last process served for each user, to log a delegation only when that process
  // changes. For one user, the pids 10, 10, 12, 10 give three log lines: the first, third and
  // fourth. A failed signature returns earlier and leaves the entry as it was.
  auto [entry, added] = lock->delegations.try_emplace(client.user, client.pid);
  if (added || entry->second != client.pid) {
    entry->second = client.pid;
    vault.report(EventKind::Information, "Delegated credential " + enrollment.credential_id +
                                             " to session key " + auth::jwk_thumbprint(op.jwk) +
                                             ", with " +
                                             std::string(key_location_text(signed_token->second)) +
                                             ", for " + client_description(client) + ".");
  }
  return ipc::reply_value(ipc::Delegation{
      signed_token->first, ipc::Enrollment{enrollment.credential_id, enrollment.origin}});
}

// The status is read after the check, so the reply shows an enrollment that the check has just
// released as gone.
Reply check_removed(Vault& vault, const ClientIdentity& client) {
  if (auto checked = removal_check(vault, client, client_description(client)); !checked)
    return checked.error();
  return status_reply(vault);
}

Reply reset(Vault& vault, const ClientIdentity& client, std::optional<Refusal>& refusal) {
  const std::string who = client_description(client);
  if (!client.is_admin) {
    refusal = Refusal{RefusalReason::Reset, "Refused a reset by " + who + "."};
    return ErrorCode::Forbidden;
  }
  const auto turn = vault.change_turn();
  VaultLock lock = vault.lock();
  // Resetting a vault that is not enrolled succeeds, so a client may repeat the request.
  if (!lock->saved.enrollment)
    return ipc::reply_value(ipc::Done{});
  SavedEnrollment old = std::move(*lock->saved.enrollment);
  // Moving the value out leaves the optional engaged, so it has to be cleared explicitly.
  lock->saved.enrollment.reset();
  // The key leaves the slot along with its enrollment, and both are handed to release_enrollment.
  std::optional<DeviceKey> key = lock->machine_key.take(MachineKeySlot::State::NotLookedUp);
  if (auto released = release_enrollment(lock, std::move(old), std::move(key), false); !released) {
    vault.report(EventKind::Warning, "Saving the machine login failed: " + released.error().text());
    return ErrorCode::Internal;
  }
  vault.report(EventKind::Information,
               "Reset the device login without the backend, for " + who + ".");
  return ipc::reply_value(ipc::Done{});
}

Reply forget_device(Vault& vault, const ClientIdentity& client,
                    const ExecutableLocator& own_executable, std::optional<Refusal>& refusal) {
  const std::string who = client_description(client);
  // Two conditions must hold: the client runs as the system, and its executable is the service's
  // own. If the service's own path cannot be found, the request is refused.
  bool allowed = client.is_system;
  if (allowed) {
    auto own = own_executable();
    // On Linux paths compare byte for byte.
    allowed = own && own->string() == client.exe.string();
  }
  if (!allowed) {
    refusal = Refusal{RefusalReason::Forget, "Refused to forget the device for " + who + "."};
    return ErrorCode::Forbidden;
  }
  const auto turn = vault.change_turn();
  forget_device_work(vault, who);
  return ipc::reply_value(ipc::Done{});
}

}  // namespace

std::string client_description(const ClientIdentity& client) {
  return client.user + " (process " + std::to_string(client.pid) + ", " + client.exe.string() + ")";
}

bool valid_invite_code(std::string_view code) {
  // all_of accepts an empty range, so the lower bound is what turns an empty code away.
  return code.size() >= 4 && code.size() <= 32 && std::ranges::all_of(code, is_ascii_alnum);
}

// One to 128 characters: "a.b-1" passes, "a b" does not.
bool valid_nonce(std::string_view nonce) {
  return !nonce.empty() && nonce.size() <= 128 && std::ranges::all_of(nonce, [](char c) {
    return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
  });
}

bool valid_session_jwk(const auth::PublicJwk& jwk) {
  return jwk.kty == "EC" && jwk.crv == "P-256" && valid_coordinate(jwk.x) &&
         valid_coordinate(jwk.y);
}

VaultAnswer run_vault_op(Vault& vault, const ClientIdentity& client, const ipc::Request& request,
                         const ExecutableLocator& own_executable) {
  // Stays empty unless claim_invite, reset or forget_device refuses the client; other errors
  // travel in the reply alone.
  std::optional<Refusal> refusal;
  Reply reply = std::visit(
      [&](const auto& op) -> Reply {
        using Op = std::decay_t<decltype(op)>;
        // The types are matched at compile time, and the last branch takes whatever is not named
        // above it. A new request type therefore needs its own branch before that one, or it would
        // run forget_device.
        if constexpr (std::is_same_v<Op, Request::Ping>)
          return ErrorCode::Internal;  // answered by the pipe server itself
        else if constexpr (std::is_same_v<Op, Request::Status>)
          return status_reply(vault);
        else if constexpr (std::is_same_v<Op, Request::ClaimInvite>)
          return claim_invite(vault, client, op, refusal);
        else if constexpr (std::is_same_v<Op, Request::Delegate>)
          return delegate(vault, client, op);
        else if constexpr (std::is_same_v<Op, Request::CheckRemoved>)
          return check_removed(vault, client);
        else if constexpr (std::is_same_v<Op, Request::Reset>)
          return reset(vault, client, refusal);
        else
          return forget_device(vault, client, own_executable, refusal);
      },
      request.op);
  return VaultAnswer{std::move(reply), std::move(refusal)};
}

}  // namespace quorbel::service
