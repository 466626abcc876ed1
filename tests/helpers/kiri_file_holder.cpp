// A second process for the file-layer tests: opens a file through the engine's
// file layer and holds it until its standard input ends (or it is killed).
//
//   kiri_file_holder exclusive <path>                 open exclusively, print "ready"
//   kiri_file_holder lock <path> <offset> <length>    open shared, lock the range,
//                                                     print "ready" (or "refused")
//   kiri_file_holder trylock <path> <offset> <length> open shared, try the lock, print
//                                                     "locked" or "refused", and exit
//
// Paths are in the system's form. An engine error prints "error <code>" and exits 2.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/support/EngineError.h"
#include "db/support/FileLayer.h"

namespace {

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Blocks until the parent closes our input.
void WaitForEndOfInput() {
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
}

int Run(int argc, char** argv) {
  using namespace kiri;
  if (argc < 3) return 64;
  std::string command = argv[1];
  CreateFileList();
  TFileHandler file;
  file.SetFileName(argv[2]);
  if (command == "exclusive") {
    file.SetExclusive(true);
    file.OpenFile();
    Say("ready");
    WaitForEndOfInput();
    return 0;
  }
  if ((command == "lock" || command == "trylock") && argc == 5) {
    std::int64_t offset = std::strtoll(argv[3], nullptr, 10);
    std::int64_t length = std::strtoll(argv[4], nullptr, 10);
    file.OpenFile();
    bool locked = file.LockOrUnlockRegion(true, offset, length);
    if (command == "trylock") {
      Say(locked ? "locked" : "refused");
      return 0;
    }
    Say(locked ? "ready" : "refused");
    WaitForEndOfInput();
    return 0;
  }
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int rc = Run(argc, argv);
    kiri::DestroyFileList();
    return rc;
  } catch (const kiri::EKiriEngineError& e) {
    std::printf("error %u\n", static_cast<unsigned>(e.ErrorCode));
    std::fflush(stdout);
    return 2;
  }
}
