// What a copy of a file keeps of its source: the last-write time and permission bits.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/os/Os.h"
#include "platform/os/Shell.h"

namespace kiri::os {

bool IsSymbolicLink(std::string_view path) {
  const std::string real = MapPath(path);
  struct stat st;
  return !real.empty() && ::lstat(real.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool CopyFileMarks(std::string_view source, std::string_view target) {
  const std::string from = MapPath(source);
  const std::string to = MapPath(target);
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) {
    SetLastError(errno);
    return false;
  }
  // The time first: a read-only mode set first could refuse it on some systems.
  const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0 || ::chmod(to.c_str(), st.st_mode & 07777) != 0) {
    SetLastError(errno);
    return false;
  }
  return true;
}

}  // namespace kiri::os
