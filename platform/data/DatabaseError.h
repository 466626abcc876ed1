#pragma once
// The dataset framework's exceptions: EDatabaseError for database failures and
// component misuse, EConvertError for values that cannot be converted. Messages are
// code page 932 text.

#include <stdexcept>
#include <string>

namespace kiri {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
  const std::string& Message() const { return message_ = what(), message_; }

 private:
  mutable std::string message_;
};

class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kiri
