#pragma once
// Start and stop of the database support library: the process-wide objects of the
// library (the expression-node pool, the record-bitmap pool, the sort-order map
// cache and the engine's file list), held by the library context
// (LibraryContext.h).
//
// StartEngineLibrary makes them in that order; StopEngineLibrary frees them in
// the reverse order (the file list first, with every file object it holds). The
// engine calls each once per start and stop; a second start while running, or a
// stop while stopped, does nothing. Both are safe to call from any thread.

#include <cstdint>

#include "db/support/Bcd.h"

namespace kiri {

void StartEngineLibrary();
void StopEngineLibrary();
bool EngineLibraryStarted();

// The system's version as major.minor in a Currency, the number read from the text
// major + "." + minor (so 4.10 reads as 4.1). This system reports the kernel's
// version.
Currency GetWindowsVersion();
// The Currency of the text major + "." + minor (rounded to four decimals).
Currency MakeVersionNumber(std::uint32_t major, std::uint32_t minor);

}  // namespace kiri
