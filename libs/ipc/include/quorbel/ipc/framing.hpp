// The pipe's framing on the service's side: requests are lines, each at most
// a limit of bytes with its line feed; bytes after a line wait for the next.
#pragma once

#include <cstddef>
#include <string>

namespace quorbel::ipc {

enum class LineState {
  Line,     // a whole line was taken
  More,     // no line feed yet, and room for more bytes
  TooLong,  // no line feed within the limit
};

struct NextLine {
  LineState state = LineState::More;
  std::string line;  // with its line feed; only for LineState::Line
};

// Takes the first line (its line feed included) off the front of `pending`
// when it is at most `max_line` bytes long. The first `searched` bytes are
// known to hold no line feed. With More, fewer than `max_line` bytes are
// pending.
NextLine take_line(std::string& pending, std::size_t max_line, std::size_t searched = 0);

}  // namespace quorbel::ipc
