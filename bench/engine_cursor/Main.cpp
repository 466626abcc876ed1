// The engine's cursor against SQLite on a client table: bulk append, lookup by
// key, a secondary-index range of 1 %, a walk in index order and a delete of
// 10 %, on each size asked for. Each side runs in a process of its own on a
// folder of its own, so that its peak resident memory (VmHWM) is its own.
//
//   bench_engine_cursor [--sizes=100000,1000000] [--side=both|kiri|sqlite]
//
// Prints per operation and size both times, the ratio (engine / SQLite), the
// rows each side saw (with a checksum that must agree), the peak resident
// memory after each operation and the files' size at the end.

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Sides.h"

namespace kiri::bench {
namespace {

struct TResult {
  double Seconds = 0;
  std::int64_t Rows = 0;
  std::int64_t Sum = 0;
  std::int64_t PeakKiB = 0;
  bool Done = false;
};

struct TSideRun {
  std::array<TResult, opCount> Ops{};
  std::int64_t FileBytes = 0;
  std::string Error;
};

// The process's peak resident set so far, in KiB.
std::int64_t PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

std::int64_t FolderBytes(const std::string& folder) {
  std::int64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += static_cast<std::int64_t>(entry.file_size());
  }
  return bytes;
}

// Runs one side in a child process; its results come back as text lines.
TSideRun RunSide(bool kiri, std::int32_t n) {
  TSideRun run;
  std::string pattern = (std::filesystem::temp_directory_path() / "kiri_bench_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    run.Error = "no temporary folder";
    return run;
  }
  const std::string folder = pattern;
  int fds[2];
  if (pipe(fds) != 0) {
    run.Error = "no pipe";
    return run;
  }
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    FILE* out = fdopen(fds[1], "w");
    int rc = 0;
    try {
      const TReporter report = [&](TOperation op, double seconds, const TOpCount& count) {
        std::fprintf(out, "op %d %.9f %lld %lld %lld\n", static_cast<int>(op), seconds,
                     static_cast<long long>(count.Rows), static_cast<long long>(count.Sum),
                     static_cast<long long>(PeakResidentKiB()));
        std::fflush(out);
      };
      if (kiri) {
        RunKiri(folder, n, report);
      } else {
        RunSqlite(folder, n, report);
      }
      std::fprintf(out, "files %lld\n", static_cast<long long>(FolderBytes(folder)));
    } catch (const std::exception& e) {
      std::fprintf(out, "error %s\n", e.what());
      rc = 1;
    }
    std::fclose(out);
    std::_Exit(rc);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
    std::istringstream line(buffer);
    std::string tag;
    line >> tag;
    if (tag == "op") {
      int op = 0;
      TResult r;
      line >> op >> r.Seconds >> r.Rows >> r.Sum >> r.PeakKiB;
      r.Done = true;
      if (op >= 0 && op < opCount) run.Ops[static_cast<std::size_t>(op)] = r;
    } else if (tag == "files") {
      line >> run.FileBytes;
    } else if (tag == "error") {
      run.Error = std::string(buffer + 6);
      while (!run.Error.empty() && run.Error.back() == '\n') run.Error.pop_back();
    }
  }
  std::fclose(in);
  int status = 0;
  waitpid(child, &status, 0);
  if (run.Error.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) run.Error = "the process failed";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return run;
}

std::vector<std::int32_t> ParseSizes(const std::string& text) {
  std::vector<std::int32_t> sizes;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    const long value = std::atol(item.c_str());
    if (value >= 10 && value <= 10000000) sizes.push_back(static_cast<std::int32_t>(value));
  }
  return sizes;
}

void PrintSize(std::int32_t n, const TSideRun& kiri, const TSideRun& sqlite, bool haveKiri, bool haveSqlite) {
  std::printf("\n%d records\n", n);
  std::printf("%-22s %10s %10s %7s %9s %9s %11s %11s\n", "operation", "kiri s", "sqlite s", "ratio", "rows",
              "same", "kiri MiB", "sqlite MiB");
  for (int op = 0; op < opCount; ++op) {
    const TResult& k = kiri.Ops[static_cast<std::size_t>(op)];
    const TResult& s = sqlite.Ops[static_cast<std::size_t>(op)];
    char ratio[16] = "-";
    if (k.Done && s.Done && s.Seconds > 0) std::snprintf(ratio, sizeof ratio, "%.2f", k.Seconds / s.Seconds);
    const char* same = (k.Done && s.Done) ? (k.Rows == s.Rows && k.Sum == s.Sum ? "yes" : "NO") : "-";
    std::printf("%-22s %10.3f %10.3f %7s %9lld %9s %11.1f %11.1f\n", OperationName(op), k.Seconds, s.Seconds, ratio,
                static_cast<long long>(k.Done ? k.Rows : s.Rows), same, k.PeakKiB / 1024.0, s.PeakKiB / 1024.0);
  }
  std::printf("%-22s %10s %10s %7s %9s %9s %11.1f %11.1f\n", "files at the end (MiB)", "", "", "", "", "",
              kiri.FileBytes / 1048576.0, sqlite.FileBytes / 1048576.0);
  if (haveKiri && !kiri.Error.empty()) std::printf("kiri failed: %s\n", kiri.Error.c_str());
  if (haveSqlite && !sqlite.Error.empty()) std::printf("sqlite failed: %s\n", sqlite.Error.c_str());
  std::fflush(stdout);
}

}  // namespace
}  // namespace kiri::bench

int main(int argc, char** argv) {
  using namespace kiri::bench;
  std::vector<std::int32_t> sizes = {100000, 1000000};
  bool kiri = true;
  bool sqlite = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--sizes=", 0) == 0) {
      sizes = ParseSizes(arg.substr(8));
    } else if (arg == "--side=kiri") {
      sqlite = false;
    } else if (arg == "--side=sqlite") {
      kiri = false;
    } else if (arg != "--side=both") {
      std::fprintf(stderr, "usage: %s [--sizes=N,N...] [--side=both|kiri|sqlite]\n", argv[0]);
      return 2;
    }
  }
  if (sizes.empty()) {
    std::fprintf(stderr, "no size between 10 and 10,000,000 given\n");
    return 2;
  }
  std::printf("engine cursor vs SQLite: times in seconds, ratio = kiri / sqlite, peak resident memory (VmHWM) "
              "after each operation, each side in a process of its own\n");
  int failures = 0;
  for (const std::int32_t n : sizes) {
    const TSideRun k = kiri ? RunSide(true, n) : TSideRun{};
    const TSideRun s = sqlite ? RunSide(false, n) : TSideRun{};
    PrintSize(n, k, s, kiri, sqlite);
    failures += (kiri && !k.Error.empty()) + (sqlite && !s.Error.empty());
  }
  return failures == 0 ? 0 : 1;
}
