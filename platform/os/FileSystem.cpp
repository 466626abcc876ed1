// What the seam builds from its own calls, so that a fault double sees every step.

#include <algorithm>
#include <cerrno>

#include "platform/os/Os.h"
#include "platform/os/OsInternal.h"

namespace kiri::os {

namespace internal {

bool WriteAll(FileSystem& fs, Handle h, const char* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t chunk = std::min<std::size_t>(count - done, std::size_t{1} << 20);
    const std::int32_t n = fs.Write(h, data + done, static_cast<std::int32_t>(chunk));
    if (n <= 0) {
      if (n == 0) SetLastError(EIO);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteBeside(FileSystem& fs, std::string_view path, FileMode mode, const std::function<bool(Handle)>& fill,
                 const std::function<bool(const std::string& temp)>& finish) {
  // A fresh name beside the target (the rename stays on one file system), claimed
  // exclusively so that two writers never share a temporary file.
  std::string temp;
  Handle h = kInvalidHandle;
  for (int attempt = 0; attempt < 100 && h == kInvalidHandle; ++attempt) {
    temp = std::string(path) + "." + RandomToken() + ".tmp";
    h = fs.CreateNew(temp, mode);
    if (h == kInvalidHandle && LastError() != EEXIST) return false;
  }
  if (h == kInvalidHandle) return false;

  // The first failure is the one reported.
  auto failure = [] { return LastError() != 0 ? LastError() : EIO; };
  int error = 0;
  if (!fill(h) || !fs.Flush(h)) error = failure();
  if (!fs.Close(h) && error == 0) error = failure();
  if (error == 0 && finish && !finish(temp)) error = failure();
  if (error == 0 && !fs.Replace(temp, path)) error = failure();
  if (error == 0) return true;
  // finish may have made the file read-only (a copy keeps its source's mark).
  if (const auto a = fs.Attributes(temp); a && a->readOnly) fs.SetReadOnly(temp, false);
  fs.Delete(temp);
  SetLastError(error);
  return false;
}

}  // namespace internal

bool FileSystem::AtomicWrite(std::string_view path, std::string_view content, FileMode mode) {
  return internal::WriteBeside(*this, path, mode,
                               [&](Handle h) { return internal::WriteAll(*this, h, content.data(), content.size()); });
}

}  // namespace kiri::os
