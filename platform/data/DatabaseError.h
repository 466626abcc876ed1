#pragma once
// The dataset framework's exceptions: EDatabaseError for database failures and
// component misuse, EConvertError for values that cannot be converted. Messages are
// code page 932 text.

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The pattern with each "%s" or "%d" replaced by the next argument, in order
// ("%%" is one "%"). Surplus markers stay as they are; surplus arguments are unused.
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args);

[[noreturn]] inline void DatabaseError(const std::string& message) { throw EDatabaseError(message); }
[[noreturn]] inline void DatabaseErrorFmt(std::string_view pattern, std::initializer_list<std::string_view> args) {
  throw EDatabaseError(FormatMessage(pattern, args));
}

}  // namespace kiri
