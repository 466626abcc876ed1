/*
 * Reads and writes whole files through the os::Fs() file system, reporting failure as false and
 * leaving the reaction to the caller.
 */
#include "platform/textfile/TextFile.h"

#include "platform/os/Os.h"

namespace kiri {

bool ReadTextFile(std::string_view path, std::string& content) {
  content.clear();
  os::FileSystem& fs = os::Fs();
  os::Handle h = fs.Open(path, os::Access::Read, os::Share::Shared, false);
  if (h == os::kInvalidHandle) return false;
  // Read to the end rather than trusting a size taken before the reads.
  char buffer[65536];
  bool ok = true;
  for (;;) {
    std::int32_t n = fs.Read(h, buffer, static_cast<std::int32_t>(sizeof buffer));
    if (n < 0) {
      // Leaves the loop instead of returning, so that the handle is still closed.
      ok = false;
      break;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  fs.Close(h);
  // Drops what was read before the error, so callers don't take part of a file for the whole.
  if (!ok) content.clear();
  return ok;
}

bool WriteTextFile(std::string_view path, std::string_view content) {
  os::FileSystem& fs = os::Fs();
  if (auto attributes = fs.Attributes(path); attributes && (attributes->readOnly || attributes->directory))
    return false;
  return fs.AtomicWrite(path, content);
}

}  // namespace kiri
