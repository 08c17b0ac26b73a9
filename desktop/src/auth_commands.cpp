/*
 * Answers the page's native_auth commands as coroutines that end in either JSON text or the text
 * of a failure. Signing and renewing read their arguments, get a signer from NativeAuth and use
 * it; status, claiming and the removal check go to the service through the blocking pool. What
 * they share is the machine signer held behind NativeAuth: a failed use of it, a claimed invite or
 * a status without enrollment clears it. NativeAuth is taken by reference and must outlive every
 * coroutine started here.
 */
#include "quorbel/desktop/auth_commands.hpp"

#include <algorithm>

#include "quorbel/async/blocking.hpp"
#include "quorbel/base/codec.hpp"
#include "quorbel/desktop/dispatcher.hpp"

namespace quorbel::desktop {
namespace {

using nlohmann::ordered_json;

// Text that is not valid UTF-8 gets replacement characters here; the default handler would make
// dump throw.
std::string compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Exactly the canonical standard base64 of 32 bytes: 44 characters with the
// final "=".
std::optional<base::Sha256Digest> read_body_digest(std::string_view text) {
  auto bytes = base::base64_decode(text);
  // 43 characters and the "=" decode to 10 * 3 + 2 = 32 bytes. Text that decodes to another length
  // is refused, which also keeps the copy below inside the digest.
  if (!bytes || bytes->size() != 32)
    return std::nullopt;
  base::Sha256Digest digest{};
  std::copy(bytes->begin(), bytes->end(), digest.begin());
  return digest;
}

std::string signed_request_json(const net::Url& url,
                                const auth::SignedRequestHeaders& signed_headers) {
  const auth::SignedHeaders& h = signed_headers.headers;
  // Made an array from the start: each push_back then appends a pair such as ["Signature", value]
  // and keeps the order, while on an object it would insert a key.
  ordered_json headers = ordered_json::array();
  headers.push_back({"Signature-Input", h.signature_input});
  headers.push_back({"Signature", h.signature});
  if (h.content_digest)
    headers.push_back({"Content-Digest", *h.content_digest});
  if (h.authorization)
    headers.push_back({"Authorization", *h.authorization});
  // The url is the parsed form that was signed, which may be spelled differently from the page's
  // text. The keyid goes out as "delegation", the name under which native_auth_renew_stale takes
  // its argument.
  const ordered_json out = {
      {"url", url.href()}, {"headers", std::move(headers)}, {"delegation", signed_headers.keyid}};
  return compact(out);
}

// Plain objects rather than lambdas inside coroutines (g++ 12).
struct ClaimCall {
  // Borrowed from NativeAuth's services; the strings below are the call's own, since it runs on
  // another thread.
  const ServicePipeCalls* calls;
  std::string code;
  std::string origin;
  std::expected<ipc::Claimed, ipc::PipeError> operator()() const {
    return calls->claim_invite(code, origin);
  }
};
struct CheckRemovedCall {
  const ServicePipeCalls* calls;
  std::expected<ipc::Status, ipc::PipeError> operator()() const { return calls->check_removed(); }
};

// Joins two layers of failure into one text: the outer one when the blocking work itself failed,
// the inner one when the pipe call did.
template <class R>
std::expected<R, std::string> pipe_result(
    async::BlockingResult<std::expected<R, ipc::PipeError>> reply) {
  if (!reply)
    return std::unexpected(reply.error());
  if (!*reply)
    return std::unexpected(ipc::pipe_error_text(reply->error()));
  return std::move(**reply);
}

}  // namespace

// The arguments are held by value, so they last across the suspensions. They are all read before a
// signer is looked up, and the first bad one decides the answer.
asio::awaitable<Answer> native_auth_sign(NativeAuth& auth, nlohmann::json args) {
  constexpr std::string_view command = "native_auth_sign";
  auto login = take_login(args, command, "login");
  if (!login)
    co_return std::unexpected(login.error());
  auto method = take_string(args, command, "method");
  if (!method)
    co_return std::unexpected(method.error());
  auto url_text = take_string(args, command, "url");
  if (!url_text)
    co_return std::unexpected(url_text.error());
  auto body = take_optional_string(args, command, "bodySha256");
  if (!body)
    co_return std::unexpected(body.error());

  auto url = net::Url::parse(*url_text);
  if (!url)
    co_return std::unexpected(std::string(net::url_failure_reason(url.error())));
  std::optional<base::Sha256Digest> digest;
  // Without bodySha256 the request is signed with no digest. One that is given but malformed fails
  // the command, so the page never gets a signature that silently leaves its body out.
  if (*body) {
    digest = read_body_digest(**body);
    if (!digest)
      co_return std::unexpected(std::string(kBadBodyDigest));
  }

  // Noted before the login is moved away, because the failure path still has to know which kind it
  // was.
  const bool machine = std::holds_alternative<MachineLogin>(*login);
  auto lookup = auth.signer_for(std::move(*login));
  auto signer = co_await std::move(lookup);
  if (!signer)
    co_return std::unexpected(signer.error());
  auto signing = (*signer)->sign(std::move(*method), *url, digest);
  auto signed_headers = co_await std::move(signing);
  if (!signed_headers) {
    // The next machine lookup asks the service again.
    if (machine) {
      auto clear = auth.clear_machine_signer();
      co_await std::move(clear);
    }
    co_return std::unexpected(auth::auth_error_text(signed_headers.error()));
  }
  co_return signed_request_json(*url, *signed_headers);
}

// Takes the same path as native_auth_sign, including the clearing of the machine signer on
// failure, but has no result beyond success.
asio::awaitable<Answer> native_auth_renew_stale(NativeAuth& auth, nlohmann::json args) {
  constexpr std::string_view command = "native_auth_renew_stale";
  auto login = take_login(args, command, "login");
  if (!login)
    co_return std::unexpected(login.error());
  auto delegation = take_string(args, command, "delegation");
  if (!delegation)
    co_return std::unexpected(delegation.error());

  const bool machine = std::holds_alternative<MachineLogin>(*login);
  auto lookup = auth.signer_for(std::move(*login));
  auto signer = co_await std::move(lookup);
  if (!signer)
    co_return std::unexpected(signer.error());
  auto renewal = (*signer)->renew_stale(std::move(*delegation));
  auto renewed = co_await std::move(renewal);
  if (!renewed) {
    if (machine) {
      auto clear = auth.clear_machine_signer();
      co_await std::move(clear);
    }
    co_return std::unexpected(auth::auth_error_text(renewed.error()));
  }
  // JSON null, not an empty text: the bridge's invoke runs JSON.parse on the answer, which throws
  // on an empty string.
  co_return std::string("null");
}

// Only reports: unlike native_auth_check_removed, it leaves the machine signer alone even when the
// status shows no enrollment.
asio::awaitable<Answer> native_auth_status(NativeAuth& auth) {
  auto query = service_status(*auth.services().service, *auth.services().blocking);
  auto status = co_await std::move(query);
  if (!status)
    co_return std::unexpected(status.error());
  co_return status_json(*status);
}

asio::awaitable<Answer> native_auth_claim_invite(NativeAuth& auth, nlohmann::json args) {
  constexpr std::string_view command = "native_auth_claim_invite";
  auto code = take_string(args, command, "code");
  if (!code)
    co_return std::unexpected(code.error());
  auto origin = take_string(args, command, "origin");
  if (!origin)
    co_return std::unexpected(origin.error());
  ClaimCall work{auth.services().service, std::move(*code), std::move(*origin)};
  auto reply = co_await async::run_blocking(*auth.services().blocking, work);
  auto claimed = pipe_result(std::move(reply));
  if (!claimed)
    co_return std::unexpected(claimed.error());
  // A Signer of an earlier enrollment goes; the lock is taken only now.
  auto clear = auth.clear_machine_signer();
  // Awaited before the answer is given, so the page does not hear of the claim while the clearing
  // is still under way. A failed claim has returned above and leaves the signer as it was.
  co_await std::move(clear);
  co_return claimed_json(*claimed);
}

asio::awaitable<Answer> native_auth_check_removed(NativeAuth& auth) {
  CheckRemovedCall work{auth.services().service};
  auto reply = co_await async::run_blocking(*auth.services().blocking, work);
  auto status = pipe_result(std::move(reply));
  if (!status)
    co_return std::unexpected(status.error());
  // Only a status that did arrive and names no enrollment clears the signer; a failed pipe call
  // has returned above and proves nothing about removal.
  if (!status->enrollment) {
    auto clear = auth.clear_machine_signer();
    co_await std::move(clear);
  }
  co_return status_json(*status);
}

}  // namespace quorbel::desktop
