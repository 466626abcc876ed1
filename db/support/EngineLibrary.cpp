#include "db/support/EngineLibrary.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "db/support/ExpToken.h"
#include "db/support/FileLayer.h"
#include "db/support/Locale.h"
#include "db/support/Pools.h"

namespace kiri {

namespace {
std::mutex gStartLock;
bool gStarted = false;
std::atomic<bool> gWindows95{false};
}  // namespace

Currency MakeVersionNumber(std::uint32_t major, std::uint32_t minor) {
  // Read as the decimal text "major.minor": the minor number's digits are decimals.
  std::string digits = std::to_string(minor);
  Currency value = static_cast<Currency>(major) * kCurrencyScale;
  Currency unit = kCurrencyScale / 10;
  std::size_t i = 0;
  for (; i < digits.size() && unit > 0; ++i, unit /= 10) value += (digits[i] - '0') * unit;
  if (i < digits.size() && digits[i] >= '5') ++value;
  return value;
}

Currency GetWindowsVersion() {
  utsname info{};
  if (uname(&info) != 0) return 0;
  char* end = nullptr;
  unsigned long major = std::strtoul(info.release, &end, 10);
  unsigned long minor = (end && *end == '.') ? std::strtoul(end + 1, nullptr, 10) : 0;
  return MakeVersionNumber(static_cast<std::uint32_t>(major), static_cast<std::uint32_t>(minor));
}

std::uint32_t GetWindowsPlatform() { return kPlatformWin32NT; }

bool IsWindows95() { return gWindows95.load(); }

bool EngineLibraryStarted() {
  std::lock_guard<std::mutex> guard(gStartLock);
  return gStarted;
}

void StartEngineLibrary() {
  std::lock_guard<std::mutex> guard(gStartLock);
  if (gStarted) return;
  gWindows95.store(IsWindows95Version(GetWindowsVersion(), GetWindowsPlatform()));
  CreateExpTokenStack();
  CreateRecordsBitmapStack();
  CreateLanguageCharMaps();
  CreateFileList();
  gStarted = true;
}

void StopEngineLibrary() {
  std::lock_guard<std::mutex> guard(gStartLock);
  if (!gStarted) return;
  DestroyFileList();
  FreeLanguageCharMaps();
  FreeRecordsBitmapStack();
  FreeExpTokenStack();
  gWindows95.store(false);
  gStarted = false;
}

}  // namespace kiri
