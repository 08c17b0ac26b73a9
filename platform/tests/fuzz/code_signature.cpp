// The appended code signature's reader, the check every downloaded package
// passes before anything else reads it. The first byte chooses the file: the
// input as it is, or the input signed by a test authority made at start
// (which must verify) and then changed in one byte that the rest chooses. A
// change in the content, the trailer or the signature's own length is always
// refused; any other change may not crash.
#include "quorbel/platform/code_signature.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "quorbel/platform/testing/code_signing.hpp"
#include "quorbel/testing/fuzz_check.hpp"

namespace {

using quorbel::testing::fuzz_check;

const quorbel::platform::testing::TestSigning& signing() {
  static const quorbel::platform::testing::TestSigning made;
  return made;
}

std::expected<void, std::string> verify(const std::vector<std::uint8_t>& file) {
  const int fd = ::memfd_create("signed", MFD_CLOEXEC);
  fuzz_check(fd >= 0, "no memory file");
  fuzz_check(::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()),
             "cannot write the memory file");
  auto verified = quorbel::platform::verify_signature(fd, signing().trust());
  ::close(fd);
  return verified;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4)
    return 0;
  if (data[0] % 2 == 0) {
    const auto verified = verify(std::vector<std::uint8_t>(data + 1, data + size));
    fuzz_check(!verified, "accepted a file that no trusted signer signed");
    return 0;
  }
  // Two bytes of where to change, one of what, then the content.
  const std::size_t at = (std::size_t{data[1]} << 8) | data[2];
  const std::uint8_t flip = data[3] == 0 ? 1 : data[3];
  const std::span<const std::uint8_t> content(data + 4, size - 4);
  const auto block = quorbel::platform::signature_block(
      content, signing().signer.key_pem, signing().signer.cert_pem, signing().root.cert_pem);
  fuzz_check(block.has_value(), "cannot sign");
  std::vector<std::uint8_t> file(content.begin(), content.end());
  file.insert(file.end(), block->begin(), block->end());
  fuzz_check(verify(file).has_value(), "refused a file signed by the trusted signer");
  const std::size_t place = at % file.size();
  file[place] ^= flip;
  const auto changed = verify(file);
  const bool outside_der = place < content.size() || place >= file.size() - 16;
  if (outside_der)
    fuzz_check(!changed, "accepted a signed file changed outside its signature");
  return 0;
}
