#include "quorbel/ipc/protocol.hpp"

#include <array>

#include "socket_io.hpp"

namespace quorbel::ipc {
namespace {

using nlohmann::json;
using platform::IoError;
using platform::IoKind;

constexpr std::array<std::string_view, 7> kOpNames = {
    "ping", "status", "claim_invite", "delegate", "check_removed", "reset", "forget_device",
};

std::string quoted(std::string_view name) {
  std::string out;
  auth::append_json_string(out, name);
  return out;
}

// Reads the members of one JSON object as a record named `record`; keeps the
// first failure, after which every read gives an empty value.
class RecordReader {
 public:
  RecordReader(const json& value, std::string_view record) : value_(value), record_(record) {
    if (!value.is_object())
      fail_record("expected a JSON object");
  }

  const json* find(std::string_view name) const {
    if (error_)
      return nullptr;
    const auto found = value_.find(name);
    return found == value_.end() ? nullptr : &*found;
  }

  std::string text(std::string_view name) {
    const json* member = required(name);
    if (member == nullptr)
      return {};
    if (!member->is_string()) {
      fail(name, "must be a string");
      return std::string();
    }
    return member->get<std::string>();
  }

  std::optional<std::string> text_or_null(std::string_view name) {
    const json* member = find(name);
    if (member == nullptr || member->is_null())
      return std::nullopt;
    if (!member->is_string()) {
      fail(name, "must be a string or null");
      return std::nullopt;
    }
    return member->get<std::string>();
  }

  bool boolean_or(std::string_view name, bool fallback) {
    const json* member = find(name);
    if (member == nullptr)
      return fallback;
    if (!member->is_boolean()) {
      fail(name, "must be a boolean");
      return fallback;
    }
    return member->get<bool>();
  }

  std::uint64_t unsigned64(std::string_view name) {
    const json* member = required(name);
    if (member == nullptr)
      return 0;
    // Non-negative integers that fit 64 bits parse as unsigned; anything
    // larger, negative or with a fraction or exponent does not.
    if (!member->is_number_unsigned()) {
      fail(name, "must be a non-negative integer that fits 64 bits");
      return 0;
    }
    return member->get<std::uint64_t>();
  }

  // A member that is itself a record, read by `read`.
  template <class Read>
  auto nested(std::string_view name, Read read) {
    using Result = decltype(read(std::declval<const json&>()));
    const json* member = required(name);
    if (member == nullptr)
      return typename Result::value_type{};
    Result result = read(*member);
    if (!result) {
      fail(name, ": " + result.error().text);
      return typename Result::value_type{};
    }
    return *std::move(result);
  }

  const json* required(std::string_view name) {
    const json* member = find(name);
    if (member == nullptr && !error_)
      fail_record("missing member " + quoted(name));
    return member;
  }

  void fail(std::string_view name, std::string_view what) {
    if (!error_)
      fail_record("member " + quoted(name) + (what.starts_with(':') ? "" : " ") +
                  std::string(what));
  }

  // The record, or the first failure.
  template <class R>
  std::expected<R, JsonError> finish(R record) {
    if (error_)
      return std::unexpected(*error_);
    return record;
  }

 private:
  void fail_record(std::string what) { error_ = JsonError{std::string(record_) + ": " + what}; }

  const json& value_;
  std::string_view record_;
  std::optional<JsonError> error_;
};

std::expected<Enrollment, JsonError> read_enrollment(const json& value) {
  RecordReader reader(value, "Enrollment");
  Enrollment enrollment;
  enrollment.credential_id = reader.text("credential_id");
  enrollment.origin = reader.text("origin");
  return reader.finish(std::move(enrollment));
}

std::expected<Pong, JsonError> read_record(const json& value, Pong*) {
  RecordReader reader(value, "Pong");
  Pong pong;
  pong.version = reader.text("version");
  pong.uptime_secs = reader.unsigned64("uptime_secs");
  return reader.finish(std::move(pong));
}

std::expected<Status, JsonError> read_record(const json& value, Status*) {
  RecordReader reader(value, "Status");
  Status status;
  if (const json* enrollment = reader.find("enrollment"); enrollment && !enrollment->is_null()) {
    status.enrollment = reader.nested("enrollment", read_enrollment);
  }
  status.tenant_id = reader.text_or_null("tenant_id");
  status.tenant_name = reader.text_or_null("tenant_name");
  status.device_name = reader.text_or_null("device_name");
  status.removed = reader.boolean_or("removed", false);
  return reader.finish(std::move(status));
}

std::expected<Claimed, JsonError> read_record(const json& value, Claimed*) {
  RecordReader reader(value, "Claimed");
  Claimed claimed;
  claimed.credential_id = reader.text("credential_id");
  claimed.tenant_id = reader.text("tenant_id");
  claimed.status = reader.text("status");
  return reader.finish(std::move(claimed));
}

std::expected<Delegation, JsonError> read_record(const json& value, Delegation*) {
  RecordReader reader(value, "Delegation");
  Delegation delegation;
  delegation.token = reader.text("token");
  delegation.enrollment = reader.nested("enrollment", read_enrollment);
  return reader.finish(std::move(delegation));
}

std::expected<Done, JsonError> read_record(const json& value, Done*) {
  // Any object, whatever it holds.
  RecordReader reader(value, "Done");
  return reader.finish(Done{});
}

std::expected<auth::PublicJwk, JsonError> read_jwk(const json& value) {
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

std::string write_request(const Request& request) {
  std::string out;
  out.reserve(128);
  out += "{\"op\":";
  auth::append_json_string(out, op_name(request));
  if (const auto* claim = std::get_if<Request::ClaimInvite>(&request.op)) {
    out += ",\"code\":";
    auth::append_json_string(out, claim->code);
    out += ",\"origin\":";
    auth::append_json_string(out, claim->origin);
  } else if (const auto* delegate = std::get_if<Request::Delegate>(&request.op)) {
    out += ",\"nonce\":";
    auth::append_json_string(out, delegate->nonce);
    out += ",\"jwk\":";
    out += auth::write_jwk(delegate->jwk);
  }
  out += "}\n";
  return out;
}

ErrorCode read_error_code(const json& value) {
  if (value.is_string())
    return error_code_from_name(value.get_ref<const std::string&>());
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    return error_code_from_name(value.begin().key());
  return ErrorCode::Unknown;
}

template <class R>
std::expected<R, PipeError> parse_reply(std::string_view line) {
  auto value = parse_strict_json(line);
  if (!value)
    return std::unexpected(IoError::fixed(IoKind::InvalidData, std::move(value.error().text)));
  if (value->is_object()) {
    if (const auto error = value->find("error"); error != value->end())
      return std::unexpected(read_error_code(*error));
  }
  auto record = read_record(*value, static_cast<R*>(nullptr));
  if (!record)
    return std::unexpected(IoError::fixed(IoKind::InvalidData, std::move(record.error().text)));
  return *std::move(record);
}

template std::expected<Pong, PipeError> parse_reply<Pong>(std::string_view);
template std::expected<Status, PipeError> parse_reply<Status>(std::string_view);
template std::expected<Claimed, PipeError> parse_reply<Claimed>(std::string_view);
template std::expected<Delegation, PipeError> parse_reply<Delegation>(std::string_view);
template std::expected<Done, PipeError> parse_reply<Done>(std::string_view);

std::expected<Request, JsonError> read_request(std::string_view line) {
  auto value = parse_strict_json(line);
  if (!value)
    return std::unexpected(std::move(value.error()));
  RecordReader reader(*value, "request");
  const std::string op = reader.text("op");
  if (auto checked = reader.finish(0); !checked)
    return std::unexpected(std::move(checked.error()));

  Request request;
  if (op == "ping") {
    request.op = Request::Ping{};
  } else if (op == "status") {
    request.op = Request::Status{};
  } else if (op == "claim_invite") {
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
    return std::unexpected(JsonError{"request: member \"op\" names no operation"});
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

json reply_value(const Done&) {
  return json::object();
}

std::string reply_line(const Reply& reply) {
  std::string out;
  out.reserve(128);
  if (const auto* code = std::get_if<ErrorCode>(&reply)) {
    out = "{\"error\":";
    auth::append_json_string(out, error_code_name(*code));
    out += '}';
  } else {
    // Never throws: a string that is not UTF-8 is written with U+FFFD.
    out += std::get<json>(reply).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  out += '\n';
  return out;
}

std::expected<void, IoError> write_reply(int socket, const Reply& reply) {
  return write_all(socket, reply_line(reply));
}

}  // namespace quorbel::ipc
