// The auth library's one error type.
#pragma once

#include <memory>
#include <string>
#include <variant>

namespace quorbel::auth {

// The cause of a failed renewal: any failure's text, shared so that copies of
// one error never copy or lose it.
class ErrorCause {
 public:
  explicit ErrorCause(std::string text)
      : text_(std::make_shared<const std::string>(std::move(text))) {}
  const std::string& text() const { return *text_; }
  bool same_as(const ErrorCause& other) const { return text_ == other.text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

struct InvalidUrl {
  std::string reason;
};
struct InvalidMethod {
  std::string method;
};
struct OffApiOrigin {
  std::string url;
  std::string origin;
};
struct NonceFailed {
  ErrorCause cause;
};
struct SignFailed {
  ErrorCause cause;
};

using AuthError = std::variant<InvalidUrl, InvalidMethod, OffApiOrigin, NonceFailed, SignFailed>;

std::string auth_error_text(const AuthError& error);

}  // namespace quorbel::auth
