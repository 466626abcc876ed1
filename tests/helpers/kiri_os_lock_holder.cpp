// A second process for the file-layer tests: opens a file through platform/os,
// takes the byte locks it is asked for, prints "ready" and holds everything until
// its standard input closes (or it is killed).
//
//   kiri_os_lock_holder <shared|exclusive|read-shared|read-exclusive> <system path> [<offset>:<length>]...
//   kiri_os_lock_holder temp      (makes a temporary file, prints its system path, then "ready")
//
// On a failure it prints "failed <step> <errno>" and exits with 2.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os/Os.h"

namespace {

void Say(const std::string& line) {
  std::string text = line + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

int Failed(const std::string& step) {
  Say("failed " + step + " " + std::to_string(kiri::os::LastError()));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kiri::os;
  if (argc == 2 && std::string(argv[1]) == "temp") {
    std::string path = CreateTempFile("held", ".tmp");
    if (path.empty()) return Failed("temp");
    Say(path);
    Say("ready");
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
  }
  if (argc < 3) {
    Say("failed usage 0");
    return 2;
  }
  std::string mode = argv[1];
  Access access = mode.rfind("read-", 0) == 0 ? Access::Read : Access::ReadWrite;
  Share share = mode.find("exclusive") != std::string::npos ? Share::Exclusive : Share::Shared;
  Handle h = Fs().Open(argv[2], access, share, false);
  if (h == kInvalidHandle) return Failed("open");
  for (int i = 3; i < argc; ++i) {
    long long offset = 0, length = 0;
    if (std::sscanf(argv[i], "%lld:%lld", &offset, &length) != 2) {
      Say("failed usage 0");
      return 2;
    }
    if (!Fs().LockRange(h, offset, length)) return Failed("lock");
  }
  Say("ready");
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  Fs().Close(h);
  return 0;
}
