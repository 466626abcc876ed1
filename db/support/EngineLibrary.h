#pragma once
// Start and stop of the database support library: the process-wide objects of the
// library (the expression-node pool, the record-bitmap pool, the sort-order map
// cache and the engine's file list) and the Windows 95 flag.
//
// StartEngineLibrary makes them in that order; StopEngineLibrary frees them in
// the reverse order (the file list first, with every file object it holds). The
// engine calls each once per start and stop; a second start while running, or a
// stop while stopped, does nothing.

#include <cstdint>

#include "db/support/Bcd.h"

namespace kiri {

// Platform ids as the version call reports them.
constexpr std::uint32_t kPlatformWin32s = 0;
constexpr std::uint32_t kPlatformWin32Windows = 1;  // the Windows 95 family
constexpr std::uint32_t kPlatformWin32NT = 2;

void StartEngineLibrary();
void StopEngineLibrary();
bool EngineLibraryStarted();

// The system's version as major.minor in a Currency, the number read from the text
// major + "." + minor (so 4.10 reads as 4.1). This system reports the kernel's
// version and the NT platform.
Currency GetWindowsVersion();
// The Currency of the text major + "." + minor (rounded to four decimals).
Currency MakeVersionNumber(std::uint32_t major, std::uint32_t minor);
std::uint32_t GetWindowsPlatform();

// True exactly for version 4.0 on the Windows 95 platform.
constexpr bool IsWindows95Version(Currency version, std::uint32_t platform) {
  return version == 4 * kCurrencyScale && platform == kPlatformWin32Windows;
}
// The flag set by StartEngineLibrary (false while stopped).
bool IsWindows95();

}  // namespace kiri
