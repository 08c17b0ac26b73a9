// The updater's "settings.json" and "state.json" readers (the first byte
// chooses): a file read, written again, reads back the same and is stable.
#include <string>

#include "quorbel/service/updater_state.hpp"
#include "quorbel/testing/fuzz_check.hpp"

namespace {

using quorbel::testing::fuzz_check;

template <class Parse, class Write>
void check_file(std::string_view text, Parse parse, Write write) {
  const auto read = parse(text);
  if (!read) {
    fuzz_check(!read.error().empty(), "a refusal without a reason");
    return;
  }
  const std::string written = write(*read);
  const auto again = parse(written);
  fuzz_check(again.has_value(), "a file written does not read back");
  fuzz_check(*again == *read, "a file written reads back otherwise");
  fuzz_check(write(*again) == written, "a file written is not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  const std::string_view text = quorbel::testing::fuzz_text(data + 1, size - 1);
  if (data[0] % 2 == 0)
    check_file(text, quorbel::service::parse_settings, quorbel::service::settings_text);
  else
    check_file(text, quorbel::service::parse_state, quorbel::service::state_text);
  return 0;
}
