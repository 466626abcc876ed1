// What the seam builds from its own calls, so that a fault double sees every step.

#include <algorithm>
#include <cerrno>

#include "platform/os/Os.h"
#include "platform/os/OsInternal.h"

namespace kiri::os {

bool FileSystem::AtomicWrite(std::string_view path, std::string_view content, FileMode mode) {
  // A fresh name beside the target (the rename stays on one file system), claimed
  // exclusively so that two writers never share a temporary file.
  std::string temp;
  Handle h = kInvalidHandle;
  for (int attempt = 0; attempt < 100 && h == kInvalidHandle; ++attempt) {
    temp = std::string(path) + "." + internal::RandomToken() + ".tmp";
    h = CreateNew(temp, mode);
    if (h == kInvalidHandle && LastError() != EEXIST) return false;
  }
  if (h == kInvalidHandle) return false;

  bool ok = true;
  std::size_t done = 0;
  while (ok && done < content.size()) {
    std::size_t chunk = std::min<std::size_t>(content.size() - done, std::size_t{1} << 20);
    std::int32_t n = Write(h, content.data() + done, static_cast<std::int32_t>(chunk));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      if (n == 0) SetLastError(EIO);
      ok = false;
    }
  }
  if (ok) ok = Flush(h);
  if (!Close(h)) ok = false;
  if (ok) ok = Replace(temp, path);
  if (!ok) {
    int error = LastError();
    Delete(temp);
    SetLastError(error);
  }
  return ok;
}

}  // namespace kiri::os
