// What crosses the service's pipe: newline-framed compact JSON, one request
// line and one reply line per exchange.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quorbel/auth/jwk.hpp"
#include "quorbel/base/strict_json.hpp"
#include "quorbel/ipc/errors.hpp"
#include "quorbel/platform/io_error.hpp"

namespace quorbel::ipc {

// One request, tagged on the pipe by its member "op".
struct Request {
  struct Ping {
    bool operator==(const Ping&) const = default;
  };
  struct Status {
    bool operator==(const Status&) const = default;
  };
  struct ClaimInvite {
    std::string code;
    std::string origin;
    bool operator==(const ClaimInvite&) const = default;
  };
  struct Delegate {
    std::string nonce;
    auth::PublicJwk jwk;  // the caller's session key
    bool operator==(const Delegate&) const = default;
  };
  struct CheckRemoved {
    bool operator==(const CheckRemoved&) const = default;
  };
  struct Reset {
    bool operator==(const Reset&) const = default;
  };
  struct ForgetDevice {
    bool operator==(const ForgetDevice&) const = default;
  };
  using Op = std::variant<Ping, Status, ClaimInvite, Delegate, CheckRemoved, Reset, ForgetDevice>;

  Op op;
  bool operator==(const Request&) const = default;
};

// The request's "op": "ping", "status", "claim_invite", "delegate",
// "check_removed", "reset" or "forget_device".
std::string_view op_name(const Request& request);

// Reply records, members in declaration order.
struct Enrollment {
  std::string credential_id;
  std::string origin;
  bool operator==(const Enrollment&) const = default;
};

struct Pong {
  std::string version;
  std::uint64_t uptime_secs = 0;
  bool operator==(const Pong&) const = default;
};

struct Status {
  std::optional<Enrollment> enrollment;
  std::optional<std::string> tenant_id;
  std::optional<std::string> tenant_name;
  std::optional<std::string> device_name;
  bool removed = false;
  bool operator==(const Status&) const = default;
};

struct Claimed {
  std::string credential_id;
  std::string tenant_id;
  std::string status;
  bool operator==(const Claimed&) const = default;
};

struct Delegation {
  std::string token;
  Enrollment enrollment;  // the enrollment whose key signed the token
  bool operator==(const Delegation&) const = default;
};

struct Done {
  bool operator==(const Done&) const = default;
};

// --- client side

// The request as the client sends it: compact JSON, "op" first, then the
// variant's members in declaration order (a JWK as kty, crv, x, y), and a
// line feed.
std::string write_request(const Request& request);

// Reads one reply line (surrounding whitespace allowed) as the record `R`:
// Pong, Status, Claimed, Delegation or Done. An object with a member "error"
// is the service's refusal (ErrorCode); anything unreadable is an IoError of
// kind InvalidData with the reader's text.
template <class R>
std::expected<R, PipeError> parse_reply(std::string_view line);

extern template std::expected<Pong, PipeError> parse_reply<Pong>(std::string_view);
extern template std::expected<Status, PipeError> parse_reply<Status>(std::string_view);
extern template std::expected<Claimed, PipeError> parse_reply<Claimed>(std::string_view);
extern template std::expected<Delegation, PipeError> parse_reply<Delegation>(std::string_view);
extern template std::expected<Done, PipeError> parse_reply<Done>(std::string_view);

// The code a refusal's "error" value names; never fails (Unknown for the rest).
ErrorCode read_error_code(const nlohmann::json& value);

// --- service side

// Reads one request line (its line feed included): exactly one JSON object
// with a known "op", whitespace only around it, no member given twice;
// members a variant does not have are ignored. Only JSON types are checked.
std::expected<Request, base::JsonError> read_request(std::string_view line);

// Reply records as the service's JSON values, whose members are sorted by name.
nlohmann::json reply_value(const Pong& pong);
nlohmann::json reply_value(const Status& status);
nlohmann::json reply_value(const Enrollment& enrollment);
nlohmann::json reply_value(const Claimed& claimed);
nlohmann::json reply_value(const Delegation& delegation);
nlohmann::json reply_value(const Done& done);

// A reply of the service: a record's JSON value, or a refusal.
using Reply = std::variant<nlohmann::json, ErrorCode>;

// The reply line: compact JSON with members sorted by name at every depth,
// nulls written out, then a line feed; a refusal is {"error":"<code name>"}.
std::string reply_line(const Reply& reply);

// Writes the reply line to a connected socket, all of it.
std::expected<void, platform::IoError> write_reply(int socket, const Reply& reply);

}  // namespace quorbel::ipc
