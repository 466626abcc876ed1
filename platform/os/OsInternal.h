#pragma once
// Pieces shared by the files of this layer; not for its callers.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/Os.h"

namespace kiri::os::internal {

// A real UTF-8 path in the system's form: code page 932, '\' separators.
std::string ToSystemForm(std::string_view real);

// Eight letters and digits from the system's random source, for names of new files.
std::string RandomToken();

// Writes all count bytes at the handle's position; false with LastError (EIO for
// a write that makes no progress).
bool WriteAll(FileSystem& fs, Handle h, const char* data, std::size_t count);

// Writes a file so that it is never seen cut off: a fresh file beside path is
// claimed with CreateNew (mode as asked), fill writes it, it is flushed and closed,
// finish (when given) works on the closed file by its name, and Replace puts it in
// place. On any failure path stays as it was, the new file is removed and
// LastError tells the first failure. Built on the seam's calls, so a fault double
// sees (and can fail) each step.
bool WriteBeside(FileSystem& fs, std::string_view path, FileMode mode, const std::function<bool(Handle)>& fill,
                 const std::function<bool(const std::string& temp)>& finish = {});

}  // namespace kiri::os::internal
