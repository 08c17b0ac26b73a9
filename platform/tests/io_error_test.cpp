#include "quorbel/platform/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace quorbel::platform {
namespace {

TEST(IoError, OsErrorTextEndsWithTheSignedCode) {
  EXPECT_EQ(IoError::from_errno(ENOENT).text(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::from_errno(ENOENT).kind(), IoKind::NotFound);
  EXPECT_EQ(IoError::os(-2146893802, "Keyset does not exist").text(),
            "Keyset does not exist (os error -2146893802)");
}

TEST(IoError, FixedErrorTextIsTheMessage) {
  const IoError error = IoError::fixed(IoKind::InvalidData, "the reply is not valid UTF-8");
  EXPECT_EQ(error.text(), "the reply is not valid UTF-8");
  EXPECT_FALSE(error.os_code().has_value());
}

}  // namespace
}  // namespace quorbel::platform
