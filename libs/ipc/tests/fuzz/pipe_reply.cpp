// The client's side of the pipe: one reply line read as the record the first
// byte chooses. A record read is what the service's writer gives back for it
// (the service writes what it read, and the client reads that the same), and
// a refusal is a refusal whatever else the line says.
#include <string>
#include <variant>

#include "quorbel/ipc/protocol.hpp"
#include "quorbel/testing/fuzz_check.hpp"

namespace {

using quorbel::testing::fuzz_check;

template <class R>
void check_reply(std::string_view line) {
  const auto read = quorbel::ipc::parse_reply<R>(line);
  if (!read)
    return;
  const std::string written = quorbel::ipc::reply_line(quorbel::ipc::reply_value(*read));
  const auto again = quorbel::ipc::parse_reply<R>(written);
  fuzz_check(again.has_value(), "a reply written does not read back");
  fuzz_check(*again == *read, "a reply written reads back as another");
  const auto twice = quorbel::ipc::reply_line(quorbel::ipc::reply_value(*again));
  fuzz_check(twice == written, "the reply line is not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  const std::string_view line = quorbel::testing::fuzz_text(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      check_reply<quorbel::ipc::Pong>(line);
      break;
    case 1:
      check_reply<quorbel::ipc::Status>(line);
      break;
    case 2:
      check_reply<quorbel::ipc::Claimed>(line);
      break;
    case 3:
      check_reply<quorbel::ipc::Delegation>(line);
      break;
    default:
      check_reply<quorbel::ipc::Done>(line);
      break;
  }
  // A refusal of the service is read as one, with its code, for every record.
  const auto refusal = quorbel::ipc::parse_reply<quorbel::ipc::Done>(line);
  if (refusal || !std::holds_alternative<quorbel::ipc::ErrorCode>(refusal.error()))
    return 0;
  const auto code = std::get<quorbel::ipc::ErrorCode>(refusal.error());
  const auto as_status = quorbel::ipc::parse_reply<quorbel::ipc::Status>(line);
  fuzz_check(!as_status && std::holds_alternative<quorbel::ipc::ErrorCode>(as_status.error()) &&
                 std::get<quorbel::ipc::ErrorCode>(as_status.error()) == code,
             "a refusal read otherwise as another record");
  return 0;
}
