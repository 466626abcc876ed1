// The session's private temporary folder and what the system asks of its
// surroundings: working folder, home folder and machine name.

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/os/Os.h"
#include "platform/os/OsInternal.h"
#include "platform/text/Cp932.h"

namespace kiri::os {

namespace {

std::string gPrivateTempReal;  // UTF-8, set once
pid_t gPrivateTempOwner = 0;

void RemovePrivateTemp() {
  // A child made by fork without exec must not remove its parent's folder.
  if (gPrivateTempReal.empty() || ::getpid() != gPrivateTempOwner) return;
  std::error_code ec;
  std::filesystem::remove_all(gPrivateTempReal, ec);
}

std::string MakePrivateTemp() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base && *base) ? base : "/tmp";
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/kiri.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) {
    SetLastError(errno);
    return {};
  }
  gPrivateTempReal = buffer.data();
  gPrivateTempOwner = ::getpid();
  std::atexit(RemovePrivateTemp);
  return internal::ToSystemForm(gPrivateTempReal);
}

}  // namespace

namespace internal {

std::string RandomToken() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No random source: the clock and a counter still vary; O_EXCL keeps it safe.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t v = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) +
                      counter++ * 0x9E3779B97F4A7C15ull;
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(v);
      v >>= 8;
    }
  }
  std::string token;
  for (unsigned char b : bytes) token += kAlphabet[b % 36];
  return token;
}

}  // namespace internal

const std::string& PrivateTempDir() {
  static const std::string dir = MakePrivateTemp();
  return dir;
}

namespace detail {

std::string CreateExclusiveFile(std::string_view folder, std::string_view prefix,
                                std::string_view extension, const std::function<std::string()>& token) {
  if (folder.empty()) {
    SetLastError(ENOENT);
    return {};
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path(folder);
    path += '\\';
    path.append(prefix);
    path += token();
    path.append(extension);
    // A name that exists without regard to case maps onto that file and is refused too.
    FileSystem& fs = Fs();
    Handle h = fs.CreateNew(path, FileMode::Private);
    if (h != kInvalidHandle) {
      fs.Close(h);
      return path;
    }
    if (LastError() != EEXIST) return {};
  }
  SetLastError(EEXIST);
  return {};
}

}  // namespace detail

std::string CreateTempFile(std::string_view prefix, std::string_view extension) {
  return detail::CreateExclusiveFile(PrivateTempDir(), prefix, extension, internal::RandomToken);
}

std::string WorkingDirectory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    SetLastError(ec.value());
    return {};
  }
  return internal::ToSystemForm(cwd.string());
}

std::string MachineName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) {
    SetLastError(errno);
    return {};
  }
  std::string name = Utf8ToCp932(host);
  // A domain part is not part of the machine's name.
  if (auto dot = name.find('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return std::string(CutAtCharBoundary(name, 15));
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return internal::ToSystemForm(home);
  std::vector<char> buffer(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return internal::ToSystemForm(found->pw_dir);
  SetLastError(ENOENT);
  return {};
}

}  // namespace kiri::os
