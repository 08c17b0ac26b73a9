/*
 * Converts both directions of the pipe's traffic between C++ records and single JSON lines. A
 * client's request goes out through write_request and comes back in through read_request on the
 * service's side; the answer goes through reply_value and reply_line, and parse_reply turns it
 * into a record or a refusal. Both readers parse strictly first and then pull members through a
 * RecordReader. Member names are spelled out separately in the writer and the reader of each
 * record, so a rename has to be made in both.
 */
#include "quorbel/ipc/protocol.hpp"

#include <array>

#include "quorbel/base/json_writer.hpp"
#include "quorbel/base/record_reader.hpp"
#include "quorbel/platform/file_io.hpp"

namespace quorbel::ipc {
namespace {

using nlohmann::json;
using platform::IoError;
using platform::IoKind;

// Indexed by the position in Request::Op, so the two orders must match: Delegate is alternative 3
// and finds "delegate". read_request compares against its own literals, which must agree with
// these.
constexpr std::array<std::string_view, 7> kOpNames = {
    "ping", "status", "claim_invite", "delegate", "check_removed", "reset", "forget_device",
};

using base::JsonError;
using base::RecordReader;

// The reader hands back plain values while members are read; whether they were good is known only
// from finish, so the record leaves through it.
std::expected<Enrollment, base::JsonError> read_enrollment(const json& value) {
  RecordReader reader(value, "Enrollment");
  Enrollment enrollment;
  enrollment.credential_id = reader.text("credential_id");
  enrollment.origin = reader.text("origin");
  return reader.finish(std::move(enrollment));
}

// The unnamed pointer is never read. Its type picks the overload for parse_reply, since overloads
// cannot differ by return type alone.
std::expected<Pong, base::JsonError> read_record(const json& value, Pong*) {
  RecordReader reader(value, "Pong");
  Pong pong;
  pong.version = reader.text("version");
  pong.uptime_secs = reader.unsigned64("uptime_secs");
  return reader.finish(std::move(pong));
}

std::expected<Status, base::JsonError> read_record(const json& value, Status*) {
  RecordReader reader(value, "Status");
  Status status;
  // An absent enrollment and a null one both leave the optional empty; nested runs only when there
  // is a value to read.
  if (const json* enrollment = reader.find("enrollment"); enrollment && !enrollment->is_null()) {
    status.enrollment = reader.nested("enrollment", read_enrollment);
  }
  status.tenant_id = reader.text_or_null("tenant_id");
  status.tenant_name = reader.text_or_null("tenant_name");
  status.device_name = reader.text_or_null("device_name");
  status.removed = reader.boolean_or("removed", false);
  return reader.finish(std::move(status));
}

std::expected<Claimed, base::JsonError> read_record(const json& value, Claimed*) {
  RecordReader reader(value, "Claimed");
  Claimed claimed;
  claimed.credential_id = reader.text("credential_id");
  claimed.tenant_id = reader.text("tenant_id");
  claimed.status = reader.text("status");
  return reader.finish(std::move(claimed));
}

std::expected<Delegation, base::JsonError> read_record(const json& value, Delegation*) {
  RecordReader reader(value, "Delegation");
  Delegation delegation;
  delegation.token = reader.text("token");
  delegation.enrollment = reader.nested("enrollment", read_enrollment);
  return reader.finish(std::move(delegation));
}

std::expected<Done, base::JsonError> read_record(const json& value, Done*) {
  // Any object, whatever it holds.
  RecordReader reader(value, "Done");
  return reader.finish(Done{});
}

// Takes the four members as text only; the key type, curve and coordinates are not judged here.
std::expected<auth::PublicJwk, base::JsonError> read_jwk(const json& value) {
  RecordReader reader(value, "PublicJwk");
  auth::PublicJwk jwk;
  jwk.kty = reader.text("kty");
  jwk.crv = reader.text("crv");
  jwk.x = reader.text("x");
  jwk.y = reader.text("y");
  return reader.finish(std::move(jwk));
}

json text_or_null(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

}  // namespace

std::string_view op_name(const Request& request) {
  return kOpNames[request.op.index()];
}

// Built by hand because nlohmann::json sorts its members, which would put "code" before "op".
// Operations without members of their own give just the tag, such as {"op":"ping"} and the line
// feed.
std::string write_request(const Request& request) {
  std::string out;
  out.reserve(128);
  out += "{\"op\":";
  base::append_json_string(out, op_name(request));
  if (const auto* claim = std::get_if<Request::ClaimInvite>(&request.op)) {
    out += ",\"code\":";
    base::append_json_string(out, claim->code);
    out += ",\"origin\":";
    base::append_json_string(out, claim->origin);
  } else if (const auto* delegate = std::get_if<Request::Delegate>(&request.op)) {
    out += ",\"nonce\":";
    base::append_json_string(out, delegate->nonce);
    out += ",\"jwk\":";
    // Already JSON text, so it is appended as it is; quoting it would send a string where read_jwk
    // expects a record.
    out += auth::write_jwk(delegate->jwk);
  }
  out += "}\n";
  return out;
}

// Accepts a code as a plain string or as the sole key of an object whose value is null:
// "forbidden" and {"forbidden":null} both give Forbidden, while {"forbidden":1} gives Unknown.
ErrorCode read_error_code(const json& value) {
  if (value.is_string())
    return error_code_from_name(value.get_ref<const std::string&>());
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    return error_code_from_name(value.begin().key());
  return ErrorCode::Unknown;
}

template <class R>
std::expected<R, PipeError> parse_reply(std::string_view line) {
  auto value = base::parse_strict_json(line);
  if (!value)
    return std::unexpected(IoError::fixed(IoKind::InvalidData, std::move(value.error().text)));
  // Must come before the record is read: Done accepts any object, so a refusal would otherwise
  // pass as success. The member's presence decides, so even "error":null is a refusal, with code
  // Unknown.
  if (value->is_object()) {
    if (const auto error = value->find("error"); error != value->end())
      return std::unexpected(read_error_code(*error));
  }
  auto record = read_record(*value, static_cast<R*>(nullptr));
  if (!record)
    return std::unexpected(IoError::fixed(IoKind::InvalidData, std::move(record.error().text)));
  return *std::move(record);
}

// The template's body is visible only in this file, so each record type needs its line here, an
// extern line in the header and a read_record overload.
template std::expected<Pong, PipeError> parse_reply<Pong>(std::string_view);
template std::expected<Status, PipeError> parse_reply<Status>(std::string_view);
template std::expected<Claimed, PipeError> parse_reply<Claimed>(std::string_view);
template std::expected<Delegation, PipeError> parse_reply<Delegation>(std::string_view);
template std::expected<Done, PipeError> parse_reply<Done>(std::string_view);

std::expected<Request, base::JsonError> read_request(std::string_view line) {
  auto value = base::parse_strict_json(line);
  if (!value)
    return std::unexpected(std::move(value.error()));
  RecordReader reader(*value, "request");
  const std::string op = reader.text("op");
  // The 0 is a placeholder; only the outcome matters. Checking here reports a missing or non-text
  // "op" as the reader's own error, before the comparisons below.
  if (auto checked = reader.finish(0); !checked)
    return std::unexpected(std::move(checked.error()));

  Request request;
  if (op == "ping") {
    request.op = Request::Ping{};
  } else if (op == "status") {
    request.op = Request::Status{};
  } else if (op == "claim_invite") {
    // A second reader over the same object, now for the members that belong to this operation.
    RecordReader claim(*value, "claim_invite");
    Request::ClaimInvite variant;
    variant.code = claim.text("code");
    variant.origin = claim.text("origin");
    auto read = claim.finish(std::move(variant));
    if (!read)
      return std::unexpected(std::move(read.error()));
    request.op = *std::move(read);
  } else if (op == "delegate") {
    RecordReader delegate(*value, "delegate");
    Request::Delegate variant;
    variant.nonce = delegate.text("nonce");
    variant.jwk = delegate.nested("jwk", read_jwk);
    auto read = delegate.finish(std::move(variant));
    if (!read)
      return std::unexpected(std::move(read.error()));
    request.op = *std::move(read);
  } else if (op == "check_removed") {
    request.op = Request::CheckRemoved{};
  } else if (op == "reset") {
    request.op = Request::Reset{};
  } else if (op == "forget_device") {
    request.op = Request::ForgetDevice{};
  } else {
    return std::unexpected(base::JsonError{"request: member \"op\" names no operation"});
  }
  return request;
}

json reply_value(const Enrollment& enrollment) {
  return json{{"credential_id", enrollment.credential_id}, {"origin", enrollment.origin}};
}

json reply_value(const Pong& pong) {
  return json{{"version", pong.version}, {"uptime_secs", pong.uptime_secs}};
}

json reply_value(const Status& status) {
  // Absent optionals are stored as null instead of being left out, so the object has the same five
  // members for each status.
  json value = json::object();
  value["enrollment"] = status.enrollment ? reply_value(*status.enrollment) : json(nullptr);
  value["tenant_id"] = text_or_null(status.tenant_id);
  value["tenant_name"] = text_or_null(status.tenant_name);
  value["device_name"] = text_or_null(status.device_name);
  value["removed"] = status.removed;
  return value;
}

json reply_value(const Claimed& claimed) {
  return json{{"credential_id", claimed.credential_id},
              {"tenant_id", claimed.tenant_id},
              {"status", claimed.status}};
}

json reply_value(const Delegation& delegation) {
  return json{{"token", delegation.token}, {"enrollment", reply_value(delegation.enrollment)}};
}

// An explicit empty object, because a default-constructed json is null and would be written as
// "null" instead of "{}".
json reply_value(const Done&) {
  return json::object();
}

std::string reply_line(const Reply& reply) {
  std::string out;
  out.reserve(128);
  if (const auto* code = std::get_if<ErrorCode>(&reply)) {
    out = "{\"error\":";
    base::append_json_string(out, error_code_name(*code));
    out += '}';
  } else {
    // Never throws: a string that is not UTF-8 is written with U+FFFD.
    out += std::get<json>(reply).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // The dump is compact and escapes line feeds inside strings, so this is the only raw one and the
  // client can stop reading at it.
  out += '\n';
  return out;
}

std::expected<void, IoError> write_reply(int socket, const Reply& reply) {
  return platform::send_all(socket, reply_line(reply));
}

}  // namespace quorbel::ipc
