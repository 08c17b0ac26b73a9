// The vault file's reader on any bytes: what it reads is written in the
// current layout and reads back the same (an older layout's top-level tenant
// is carried by the enrollment from then on), and the file written is
// stable.
#include "quorbel/service/vault_file.hpp"

#include <string>

#include "quorbel/testing/fuzz_check.hpp"

using quorbel::testing::fuzz_check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto saved = quorbel::service::parse_saved(quorbel::testing::fuzz_text(data, size));
  if (!saved) {
    fuzz_check(!saved.error().empty(), "a refusal without a reason");
    return 0;
  }
  const std::string written = quorbel::service::write_saved(*saved);
  const auto again = quorbel::service::parse_saved(written);
  fuzz_check(again.has_value(), "a vault file written does not read back");
  auto expected = *saved;
  expected.tenant_id.reset();
  auto read = *again;
  read.tenant_id.reset();
  fuzz_check(read == expected, "a vault file written reads back otherwise");
  fuzz_check(quorbel::service::write_saved(*again) == written, "the vault file is not stable");
  return 0;
}
