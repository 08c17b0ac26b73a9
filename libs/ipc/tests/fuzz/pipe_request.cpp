// The service's side of the pipe on any byte stream: the stream arrives in
// pieces of the sizes the first bytes choose, is cut into lines within a
// limit, and each line is read as a request. Lines are whole (one line feed,
// at the end), within the limit, and together the stream's front; a line is
// refused as too long only when no line feed comes within the limit; a
// request read, written again by the client, reads back the same.
#include <algorithm>
#include <string>

#include "quorbel/ipc/framing.hpp"
#include "quorbel/ipc/protocol.hpp"
#include "quorbel/testing/fuzz_check.hpp"

namespace {

using quorbel::testing::fuzz_check;

void check_request(const std::string& line) {
  if (!quorbel::base::is_valid_utf8(line))
    return;
  const auto request = quorbel::ipc::read_request(line);
  if (!request) {
    fuzz_check(!request.error().text.empty(), "a refusal without a reason");
    return;
  }
  const std::string written = quorbel::ipc::write_request(*request);
  fuzz_check(written.ends_with("}\n") && std::count(written.begin(), written.end(), '\n') == 1,
             "a request written is not one line");
  const auto again = quorbel::ipc::read_request(written);
  fuzz_check(again.has_value(), "a request written does not read back");
  fuzz_check(*again == *request, "a request written reads back as another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  // A small limit reaches the too-long paths; the service's own is 65536.
  const std::size_t max_line = data[0] < 128 ? 1 + data[0] : 65536;
  const std::size_t piece = 1 + data[1] % 64;
  const std::string_view stream = quorbel::testing::fuzz_text(data + 2, size - 2);

  std::string pending;
  std::size_t arrived = 0;  // bytes of the stream handed to the framing
  std::size_t taken = 0;    // bytes of the stream taken as lines
  std::size_t searched = 0;
  for (;;) {
    auto next = quorbel::ipc::take_line(pending, max_line, searched);
    if (next.state == quorbel::ipc::LineState::Line) {
      const std::string& line = next.line;
      fuzz_check(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
                 "a line that is not whole");
      fuzz_check(line.size() <= max_line, "a line over the limit");
      fuzz_check(stream.substr(taken, line.size()) == line, "a line that is not the stream's");
      taken += line.size();
      fuzz_check(pending == stream.substr(taken, arrived - taken), "bytes after a line were lost");
      searched = 0;
      check_request(line);
      continue;
    }
    if (next.state == quorbel::ipc::LineState::TooLong) {
      const std::string_view rest = stream.substr(taken);
      fuzz_check(rest.substr(0, max_line).find('\n') == std::string_view::npos,
                 "refused a line within the limit");
      return 0;
    }
    fuzz_check(pending.size() < max_line, "waits for more with the limit reached");
    searched = pending.size();
    if (arrived == stream.size()) {
      fuzz_check(pending.find('\n') == std::string::npos, "a whole line left unread");
      return 0;
    }
    // As much as the server reads at once: a piece, within the limit's room.
    const std::size_t room = std::min(piece, max_line - pending.size());
    const std::size_t count = std::min(room, stream.size() - arrived);
    pending.append(stream.substr(arrived, count));
    arrived += count;
  }
}
