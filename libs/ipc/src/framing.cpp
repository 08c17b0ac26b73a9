/*
 * Cuts whole lines off the front of a buffer of received bytes.
 */
#include "quorbel/ipc/framing.hpp"

namespace quorbel::ipc {

NextLine take_line(std::string& pending, std::size_t max_line, std::size_t searched) {
  const std::size_t end = pending.find('\n', searched);
  if (end != std::string::npos) {
    // The line feed counts: with a limit of 8, one at index 7 passes, one at index 8 does not.
    if (end + 1 > max_line)
      return {LineState::TooLong, {}};
    NextLine next{LineState::Line, pending.substr(0, end + 1)};
    pending.erase(0, end + 1);
    return next;
  }
  if (pending.size() >= max_line)
    return {LineState::TooLong, {}};
  return {LineState::More, {}};
}

}  // namespace quorbel::ipc
