#include "platform/text/TextFile.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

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
      ok = false;
      break;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  fs.Close(h);
  if (!ok) content.clear();
  return ok;
}

bool WriteTextFile(std::string_view path, std::string_view content) {
  os::FileSystem& fs = os::Fs();
  if (auto attributes = fs.Attributes(path); attributes && (attributes->readOnly || attributes->directory))
    return false;
  // A sibling name of this process, so that two writers never share a temporary file.
  std::string temp = std::string(path) + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
  os::Handle h = fs.Create(temp, false);
  if (h == os::kInvalidHandle) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < content.size()) {
    std::size_t chunk = std::min<std::size_t>(content.size() - done, 1 << 20);
    std::int32_t n = fs.Write(h, content.data() + done, static_cast<std::int32_t>(chunk));
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  if (ok) ok = fs.Flush(h);
  if (!fs.Close(h)) ok = false;
  // rename replaces the target in one step; the seam's Rename never replaces.
  if (ok) ok = std::rename(os::MapPath(temp).c_str(), os::MapPath(path).c_str()) == 0;
  if (!ok) fs.Delete(temp);
  return ok;
}

}  // namespace kiri
