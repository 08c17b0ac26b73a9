/*
 * Fixes the pipe's wire format from both ends: the requests a client writes and the service reads,
 * the replies the service writes and a client reads, and the errors of each reader. Where the
 * order of members or the wording of an error matters, texts are compared byte for byte; elsewhere
 * a record goes through the writer and the reader and must come back equal. Tables of named cases
 * hold the lines to accept or refuse. The last test covers the step before any JSON is read,
 * cutting a buffer into lines. No socket is involved.
 */
#include "quorbel/ipc/protocol.hpp"

#include <gtest/gtest.h>

#include "quorbel/ipc/framing.hpp"

namespace quorbel::ipc {
namespace {

using nlohmann::json;

// Each coordinate has 43 characters, the length of 32 bytes in base64url without padding. Reading
// a request does not depend on that: a case below is accepted with "a" and "b" as coordinates.
const auth::PublicJwk kJwk{"EC", "P-256", "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU",
                           "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"};

// Requests keep a fixed order with "op" in front, unlike replies, whose members are sorted by
// name.
TEST(WriteRequest, WritesOpFirstThenTheMembersInOrder) {
  EXPECT_EQ(write_request(Request{Request::Ping{}}), "{\"op\":\"ping\"}\n");
  // Thirteen characters of JSON and the line feed.
  EXPECT_EQ(write_request(Request{Request::Ping{}}).size(), 14u);
  EXPECT_EQ(
      write_request(Request{Request::ClaimInvite{"AB-12", "https://backend.example"}}),
      "{\"op\":\"claim_invite\",\"code\":\"AB-12\",\"origin\":\"https://backend.example\"}\n");
  // The nonce is n"1, so its quote must be escaped or it would end the text early.
  EXPECT_EQ(write_request(Request{Request::Delegate{"n\"1", kJwk}}),
            "{\"op\":\"delegate\",\"nonce\":\"n\\\"1\",\"jwk\":{\"kty\":\"EC\",\"crv\":\"P-256\","
            "\"x\":\"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU\","
            "\"y\":\"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0\"}}\n");
  // Characters outside ASCII stay UTF-8; a line feed inside a text is escaped.
  EXPECT_EQ(write_request(Request{Request::ClaimInvite{"\xC3\xA6\n", "o"}}),
            "{\"op\":\"claim_invite\",\"code\":\"\xC3\xA6\\n\",\"origin\":\"o\"}\n");
}

TEST(WriteRequest, EveryVariantReadsBackAsItself) {
  const Request requests[] = {
      {Request::Ping{}},
      {Request::Status{}},
      {Request::ClaimInvite{"c", "o"}},
      {Request::Delegate{"n", kJwk}},
      {Request::CheckRemoved{}},
      {Request::Reset{}},
      {Request::ForgetDevice{}},
  };
  const char* names[] = {"ping",          "status", "claim_invite", "delegate",
                         "check_removed", "reset",  "forget_device"};
  // The two arrays are walked by one index, so a new request needs its entry at the same place in
  // both.
  for (std::size_t i = 0; i < std::size(requests); ++i) {
    EXPECT_EQ(op_name(requests[i]), names[i]);
    const auto read = read_request(write_request(requests[i]));
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(*read, requests[i]) << names[i];
  }
}

TEST(ReplyLine, SortsMembersByNameAndWritesNulls) {
  // Empty members are written as null and not left out, so a reader finds the same five names in
  // any status.
  EXPECT_EQ(reply_line(reply_value(Status{})),
            "{\"device_name\":null,\"enrollment\":null,\"removed\":false,\"tenant_id\":null,"
            "\"tenant_name\":null}\n");
  EXPECT_EQ(reply_line(reply_value(Pong{"0.1.0", 42})),
            "{\"uptime_secs\":42,\"version\":\"0.1.0\"}\n");
  EXPECT_EQ(reply_line(reply_value(Claimed{"cred", "tenant", "active"})),
            "{\"credential_id\":\"cred\",\"status\":\"active\",\"tenant_id\":\"tenant\"}\n");
  EXPECT_EQ(reply_line(reply_value(Delegation{"tok", Enrollment{"cred", "https://b"}})),
            "{\"enrollment\":{\"credential_id\":\"cred\",\"origin\":\"https://b\"},"
            "\"token\":\"tok\"}\n");
  EXPECT_EQ(reply_line(reply_value(Done{})), "{}\n");
  // A refusal is an object with the single member "error", whatever record the client asked for.
  EXPECT_EQ(reply_line(ErrorCode::NotEnrolled), "{\"error\":\"not_enrolled\"}\n");
  EXPECT_EQ(reply_line(ErrorCode::BadRequest), "{\"error\":\"bad_request\"}\n");
}

TEST(ReplyLine, WritesTextsAsUtf8) {
  Status status;
  status.tenant_name = "Brannvesen S\xC3\xB8r";
  EXPECT_NE(reply_line(reply_value(status)).find("\"tenant_name\":\"Brannvesen S\xC3\xB8r\""),
            std::string::npos);
}

TEST(ReplyLine, ServiceRepliesReadBackAsTheRecords) {
  Status status{Enrollment{"cred", "https://b"}, "t1", "Tenant", "Device", true};
  EXPECT_EQ(parse_reply<Status>(reply_line(reply_value(status))), status);
  EXPECT_EQ(parse_reply<Status>(reply_line(reply_value(Status{}))), Status{});
  // The largest uptime, 18446744073709551615, must keep every digit; passing through a double
  // would round it. One more than this is refused in a case further down.
  EXPECT_EQ(parse_reply<Pong>(reply_line(reply_value(Pong{"0.1.0", UINT64_MAX}))),
            (Pong{"0.1.0", UINT64_MAX}));
  EXPECT_EQ(parse_reply<Claimed>(reply_line(reply_value(Claimed{"c", "t", "s"}))),
            (Claimed{"c", "t", "s"}));
  const Delegation delegation{"tok", Enrollment{"c", "o"}};
  EXPECT_EQ(parse_reply<Delegation>(reply_line(reply_value(delegation))), delegation);
}

// One line and whether read_request() takes it. The name becomes part of the test's name, so it
// must be unique and made of letters and digits.
struct RequestCase {
  const char* name;
  std::string_view line;
  bool accepted;
};

class ReadRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ReadRequest, AcceptsOrRefuses) {
  const auto read = read_request(GetParam().line);
  // On a failure the message gives the op that was read or the reason for refusing, whichever
  // there is.
  EXPECT_EQ(read.has_value(), GetParam().accepted)
      << (read ? std::string(op_name(*read)) : read.error().text);
}

// The accepted lines show what is tolerated: white space after the object, members in any order,
// unknown members, and no final line feed. The refused ones show that a repeated member is an
// error even when both values are equal, as with "ping" twice or "a" twice, and that a line holds
// exactly one object. Missing members and members of the wrong type are refused at both levels, in
// the request and in its key.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRequest,
    ::testing::Values(
        RequestCase{"Ping", "{\"op\":\"ping\"}\n", true},
        RequestCase{"CarriageReturnLineFeed", "{\"op\":\"ping\"}\r\n", true},
        RequestCase{"OpAfterTheMembers", R"({"origin":"o","code":"c","op":"claim_invite"})", true},
        RequestCase{"ExtraMemberIgnored", "{\"op\":\"status\",\"verbose\":true}\n", true},
        RequestCase{
            "JwkMembersInAnyOrderWithExtras",
            R"({"jwk":{"y":"b","use":"sig","x":"a","crv":"P-256","kty":"EC"},"nonce":"n","op":"delegate"})",
            true},
        RequestCase{"UnknownOp", "{\"op\":\"delete\"}\n", false},
        RequestCase{"MissingOp", "{\"code\":\"c\"}\n", false},
        RequestCase{"SecondOp", "{\"op\":\"ping\",\"op\":\"ping\"}\n", false},
        RequestCase{"OpNotAString", "{\"op\":1}\n", false},
        RequestCase{"NotAnObject", "[\"ping\"]\n", false},
        RequestCase{"OnlyALineFeed", "\n", false},
        RequestCase{"TwoObjects", "{\"op\":\"ping\"}{\"op\":\"ping\"}\n", false},
        RequestCase{"TrailingText", "{\"op\":\"ping\"} x\n", false},
        RequestCase{"ClaimWithoutOrigin", R"({"op":"claim_invite","code":"c"})", false},
        RequestCase{"ClaimCodeNotAString", R"({"op":"claim_invite","code":1,"origin":"o"})", false},
        RequestCase{"ClaimCodeTwice", R"({"op":"claim_invite","code":"a","code":"b","origin":"o"})",
                    false},
        RequestCase{"DelegateJwkNotAnObject", R"({"op":"delegate","nonce":"n","jwk":"k"})", false},
        RequestCase{"DelegateJwkWithoutY",
                    R"({"op":"delegate","nonce":"n","jwk":{"kty":"EC","crv":"P-256","x":"a"}})",
                    false},
        RequestCase{
            "DelegateJwkXTwice",
            R"({"op":"delegate","nonce":"n","jwk":{"kty":"EC","crv":"P-256","x":"a","x":"a","y":"b"}})",
            false},
        RequestCase{
            "DelegateJwkXNotAString",
            R"({"op":"delegate","nonce":"n","jwk":{"kty":"EC","crv":"P-256","x":5,"y":"b"}})",
            false}),
    [](const auto& info) { return std::string(info.param.name); });

// The text begins with "request" until the op is known, and with the op's name after that. An
// error inside the key adds the way down to it: delegate, its member "jwk", then PublicJwk's own
// message. For an empty key the first missing member, "kty", is the one named.
TEST(ReadRequest, ErrorTextsNameWhatIsWrong) {
  EXPECT_EQ(read_request("{}").error().text, "request: missing member \"op\"");
  EXPECT_EQ(read_request("{\"op\":true}").error().text, "request: member \"op\" must be a string");
  EXPECT_EQ(read_request(R"({"op":"claim_invite","code":"c"})").error().text,
            "claim_invite: missing member \"origin\"");
  EXPECT_EQ(read_request(R"({"op":"delegate","nonce":"n","jwk":{}})").error().text,
            "delegate: member \"jwk\": PublicJwk: missing member \"kty\"");
}

struct RefusalCase {
  const char* name;
  std::string_view line;
  ErrorCode code;
};

class ParseReplyRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Status is a demanding record to ask for here: it may lack all its members and ignores unknown
// ones, so {"error":"internal"} could also pass as an empty status. The refusal has to be looked
// for first.
TEST_P(ParseReplyRefusal, ReadsTheCode) {
  const auto reply = parse_reply<Status>(GetParam().line);
  ASSERT_FALSE(reply.has_value());
  ASSERT_TRUE(std::holds_alternative<ErrorCode>(reply.error())) << pipe_error_text(reply.error());
  EXPECT_EQ(std::get<ErrorCode>(reply.error()), GetParam().code);
}

// A code may come as a text, or as an object whose one member bears the code's name and holds
// null. In other forms the reply is still a refusal, but with the code Unknown: a number, null, a
// name that is no code, an empty object, two members, or a member that is not null. The last case
// shows that "error" wins over the record's own members beside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseReplyRefusal,
    ::testing::Values(
        RefusalCase{"NotEnrolled", "{\"error\":\"not_enrolled\"}\n", ErrorCode::NotEnrolled},
        RefusalCase{"Internal", "{\"error\":\"internal\"}", ErrorCode::Internal},
        RefusalCase{"UnknownByName", "{\"error\":\"unknown\"}", ErrorCode::Unknown},
        RefusalCase{"TextNamingNoCode", "{\"error\":\"disk on fire\"}", ErrorCode::Unknown},
        RefusalCase{"Number", "{\"error\":5}", ErrorCode::Unknown},
        RefusalCase{"Null", "{\"error\":null}", ErrorCode::Unknown},
        RefusalCase{"ObjectWithOneNullMember", R"({"error":{"forbidden":null}})",
                    ErrorCode::Forbidden},
        RefusalCase{"ObjectWithANonNullMember", R"({"error":{"forbidden":1}})", ErrorCode::Unknown},
        RefusalCase{"ObjectWithTwoMembers", R"({"error":{"forbidden":null,"internal":null}})",
                    ErrorCode::Unknown},
        RefusalCase{"EmptyObject", R"({"error":{}})", ErrorCode::Unknown},
        RefusalCase{"ObjectNamingNoCode", R"({"error":{"nope":null}})", ErrorCode::Unknown},
        RefusalCase{"BesideTheRecordsMembers",
                    R"({"enrollment":null,"removed":false,"error":"key_unavailable"})",
                    ErrorCode::KeyUnavailable}),
    [](const auto& info) { return std::string(info.param.name); });

// For the enrollment, null and a missing member mean the same. For "removed" they differ: missing
// gives false, while null is refused in a case further down.
TEST(ParseReply, StatusReadsMissingMembersAsEmpty) {
  const auto status = parse_reply<Status>("{}");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, Status{});
  const auto with_null = parse_reply<Status>(R"({"enrollment":null,"removed":true,"extra":[1]})");
  ASSERT_TRUE(with_null.has_value());
  EXPECT_FALSE(with_null->enrollment.has_value());
  EXPECT_TRUE(with_null->removed);
}

// Done has no members of its own, so nothing can be missing or of the wrong type. The reply must
// still be an object: "[]" is refused below.
TEST(ParseReply, DoneAcceptsAnyObject) {
  EXPECT_TRUE(parse_reply<Done>("{}\n"));
  EXPECT_TRUE(parse_reply<Done>(R"({"whatever":[1,2],"x":null})"));
}

struct UnreadableCase {
  const char* name;
  std::string_view line;
  const char* text;  // the whole text, or empty when any text will do
};

// Checks that the error is an IoError of kind InvalidData and not a refusal, since such a reply
// holds no decision of the service. It does not print the case's name, so the loops that call it
// add a SCOPED_TRACE.
template <class R>
void expect_unreadable(const UnreadableCase& c) {
  const auto reply = parse_reply<R>(c.line);
  ASSERT_FALSE(reply.has_value());
  const auto* io = std::get_if<platform::IoError>(&reply.error());
  ASSERT_NE(io, nullptr) << "a refusal: " << pipe_error_text(reply.error());
  EXPECT_EQ(io->kind(), platform::IoKind::InvalidData);
  if (*c.text != '\0') {
    EXPECT_EQ(io->text(), c.text);
  }
}

TEST(ParseReply, UnreadableRepliesAreIoErrors) {
  // An uptime must be a whole number from 0 to 2^64 - 1. So -1, 1.5, the text "1" and
  // 18446744073709551616, which is exactly 2^64, are all refused and not rounded, wrapped or
  // converted.
  const UnreadableCase pongs[] = {
      {"NegativeUptime", R"({"version":"v","uptime_secs":-1})",
       "Pong: member \"uptime_secs\" must be a non-negative integer that fits 64 bits"},
      {"FractionalUptime", R"({"version":"v","uptime_secs":1.5})", ""},
      {"UptimeOver64Bits", R"({"version":"v","uptime_secs":18446744073709551616})", ""},
      {"UptimeAsText", R"({"version":"v","uptime_secs":"1"})", ""},
      {"MissingVersion", R"({"uptime_secs":1})", "Pong: missing member \"version\""},
      {"Array", R"(["v",1])", "Pong: expected a JSON object"},
      {"NotJson", "pong\n", ""},
      {"TrailingText", R"({"version":"v","uptime_secs":1} {})", ""},
      {"DuplicateMember", R"({"version":"v","version":"w","uptime_secs":1})",
       "duplicate member \"version\""},
  };
  for (const auto& c : pongs) {
    SCOPED_TRACE(c.name);
    expect_unreadable<Pong>(c);
  }
  // The last text shows how an error in a nested record is reported: the outer record, its member,
  // then the inner record's own message.
  const UnreadableCase others[] = {
      {"RemovedNull", R"({"removed":null})", "Status: member \"removed\" must be a boolean"},
      {"TenantNumber", R"({"tenant_id":7})",
       "Status: member \"tenant_id\" must be a string or null"},
      {"EnrollmentWithoutOrigin", R"({"enrollment":{"credential_id":"c"}})",
       "Status: member \"enrollment\": Enrollment: missing member \"origin\""},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    expect_unreadable<Status>(c);
  }
  expect_unreadable<Done>({"DoneArray", "[]", "Done: expected a JSON object"});
  // Unlike Status, these two records refuse a reply that lacks one of their members.
  expect_unreadable<Claimed>({"ClaimedWithoutStatus", R"({"credential_id":"c","tenant_id":"t"})",
                              "Claimed: missing member \"status\""});
  expect_unreadable<Delegation>({"DelegationWithoutEnrollment", R"({"token":"t"})",
                                 "Delegation: missing member \"enrollment\""});
}

TEST(PipeErrorText, ShowsCodesWithSpacesAndIoErrorsUnchanged) {
  const std::pair<ErrorCode, const char*> codes[] = {
      {ErrorCode::NotEnrolled, "not enrolled"},
      {ErrorCode::Enrolled, "enrolled"},
      {ErrorCode::Forbidden, "forbidden"},
      {ErrorCode::InviteRejected, "invite rejected"},
      {ErrorCode::BackendUnreachable, "backend unreachable"},
      {ErrorCode::BadRequest, "bad request"},
      {ErrorCode::KeyUnavailable, "key unavailable"},
      {ErrorCode::Internal, "internal"},
      {ErrorCode::Unknown, "unknown"},
  };
  // Also takes each code to its wire name and back, so two codes sharing a name, or a name that
  // the reader does not know, would show here.
  for (const auto& [code, text] : codes) {
    EXPECT_EQ(pipe_error_text(code), text);
    EXPECT_EQ(error_code_from_name(error_code_name(code)), code);
  }
  // The number in the text is the errno value; ENOENT is 2.
  EXPECT_EQ(pipe_error_text(platform::IoError::from_errno(ENOENT)),
            "No such file or directory (os error 2)");
}

// The service's framing with a limit of 8 bytes a line, its line feed included.
TEST(TakeLine, TakesWholeLinesWithinTheLimit) {
  // `pending` is the buffer before the call and `left` the buffer after it. A line that is taken
  // leaves the front of the buffer; the other two states leave the buffer as it was.
  struct Case {
    const char* pending;
    LineState state;
    const char* line;
    const char* left;
  };
  // Seven bytes without a line feed may still become a line of eight, so the answer is More. Eight
  // without one cannot, so the answer is TooLong at once, even when the line feed is the ninth
  // byte. "1234567" and its line feed make exactly eight and pass. With two whole lines waiting,
  // one call takes the first.
  const Case cases[] = {
      {"", LineState::More, "", ""},
      {"abc", LineState::More, "", "abc"},
      {"1234567", LineState::More, "", "1234567"},
      {"12345678", LineState::TooLong, "", "12345678"},
      {"\n", LineState::Line, "\n", ""},
      {"ab\ncd\n", LineState::Line, "ab\n", "cd\n"},
      {"1234567\nx", LineState::Line, "1234567\n", "x"},
      {"12345678\n", LineState::TooLong, "", "12345678\n"},
  };
  for (const Case& c : cases) {
    std::string pending = c.pending;
    const NextLine next = take_line(pending, 8);
    EXPECT_EQ(next.state, c.state) << c.pending;
    EXPECT_EQ(next.line, c.line) << c.pending;
    EXPECT_EQ(pending, c.left) << c.pending;
  }
  // The search goes on after the bytes already searched.
  std::string pending = "abcd\nef";
  // The 3 says that "abc" is known to hold no line feed, so the search starts at "d" and finds one
  // at index 4. The line is still taken from the front, all five bytes of it. After a line is
  // taken the count no longer fits the buffer, and a caller must start again from 0.
  EXPECT_EQ(take_line(pending, 8, 3).line, "abcd\n");
  EXPECT_EQ(pending, "ef");
}

}  // namespace
}  // namespace quorbel::ipc
