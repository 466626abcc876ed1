#include "OsTestSupport.h"

#include "support/Files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/text/Cp932.h"

namespace kiri::os::test {

std::string Sys(const std::string& real) { return kiri::test::SystemPath(real); }

void WriteReal(const std::string& real, const std::string& bytes) { kiri::test::WriteFileBytes(real, bytes); }

std::string ReadReal(const std::string& real) { return kiri::test::ReadFileBytes(real); }

std::string Sys(const kiri::test::TempDir& dir, const std::string& name) { return Sys(dir.str()) + "\\" + name; }

std::string ReadAll(Handle h) {
  std::int64_t size = Fs().Size(h);
  if (size < 0 || Fs().Seek(h, SeekOrigin::Begin, 0) != 0) return "<error>";
  std::string out(static_cast<std::size_t>(size), '\0');
  std::int32_t n = Fs().Read(h, out.data(), static_cast<std::int32_t>(size));
  if (n < 0) return "<error>";
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace kiri::os::test
