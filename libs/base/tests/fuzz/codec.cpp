// The strict base64 and base64url readers: a text they accept is the one
// canonical encoding of what they read, and every encoding they write reads
// back as the bytes it came from.
#include "quorbel/base/codec.hpp"

#include <span>
#include <vector>

#include "quorbel/testing/fuzz_check.hpp"

namespace {

using quorbel::testing::fuzz_check;

template <class Decode, class Encode>
void check_codec(std::string_view text, Decode decode, Encode encode) {
  if (const auto read = decode(text)) {
    fuzz_check(encode(std::span<const std::uint8_t>(*read)) == text,
               "accepted a text that is not the canonical encoding");
  }
  const auto bytes = quorbel::base::as_bytes(text);
  const std::string written = encode(bytes);
  const auto back = decode(written);
  fuzz_check(back.has_value(), "refused its own encoding");
  fuzz_check(std::vector<std::uint8_t>(bytes.begin(), bytes.end()) == *back,
             "its own encoding reads back as other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quorbel::testing::fuzz_text(data, size);
  check_codec(text, quorbel::base::base64_decode, quorbel::base::base64_encode);
  check_codec(text, quorbel::base::base64url_decode, quorbel::base::base64url_encode);
  return 0;
}
