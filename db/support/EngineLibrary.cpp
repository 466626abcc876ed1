/*
 * Converts version numbers to Currency, reads the running kernel's version through uname, and
 * passes library start, stop and state queries to the library context.
 */
#include "db/support/EngineLibrary.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <string>

#include "db/support/LibraryContext.h"

namespace kiri {

Currency MakeVersionNumber(std::uint32_t major, std::uint32_t minor) {
  // Read as the decimal text "major.minor": the minor number's digits are decimals.
  std::string digits = std::to_string(minor);
  Currency value = static_cast<Currency>(major) * kCurrencyScale;
  Currency unit = kCurrencyScale / 10;
  std::size_t i = 0;
  // Major 4 and minor 10 give 40000 + 1000 = 41000, which is 4.1. A fifth digit only rounds: minor
  // 12345 adds 1235.
  for (; i < digits.size() && unit > 0; ++i, unit /= 10) value += (digits[i] - '0') * unit;
  if (i < digits.size() && digits[i] >= '5') ++value;
  return value;
}

Currency GetWindowsVersion() {
  utsname info{};
  if (uname(&info) != 0) return 0;
  char* end = nullptr;
  unsigned long major = std::strtoul(info.release, &end, 10);
  // A release text with no dot after the major number gives minor 0.
  unsigned long minor = (end && *end == '.') ? std::strtoul(end + 1, nullptr, 10) : 0;
  return MakeVersionNumber(static_cast<std::uint32_t>(major), static_cast<std::uint32_t>(minor));
}

bool EngineLibraryStarted() { return LibraryContext().Started(); }

void StartEngineLibrary() { LibraryContext().Start(); }

void StopEngineLibrary() { LibraryContext().Stop(); }

}  // namespace kiri
