// The engine's cursor against SQLite on a client table: bulk append, lookup by
// key, a secondary-index range of 1 %, a walk in index order and a delete of
// 10 %, on each size asked for. Each side runs in a process of its own on a
// folder of its own, so that its peak resident memory (VmHWM) is its own.
//
//   bench_engine_cursor [--sizes=100000,1000000] [--sides=shared,exclusive,sqlite]
//                       [--kiri-cache-kib=2000]
//
// The engine runs twice: through a shared cursor (every change written out
// under the table's locks, as users of one database work) and through an
// exclusive one (the bulk mode: no locks, writes when the caches are full).
// Prints per operation and size the times, the ratios (engine / SQLite), the
// rows each side saw (with a checksum that must agree), the peak resident
// memory after each operation and the files' size at the end.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
TSideRun RunSide(bool kiri, std::int32_t n, const TKiriOptions& options) {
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
        RunKiri(folder, n, options, report);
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

// The sides of one run: the engine through a shared cursor, through an
// exclusive one, and SQLite.
enum TSide : int { sdShared, sdExclusive, sdSqlite, sdCount };
const char* const kSideNames[] = {"shared", "exclusive", "sqlite"};

void PrintSize(std::int32_t n, const std::array<TSideRun, sdCount>& runs, const std::array<bool, sdCount>& ran) {
  const TSideRun& peer = runs[sdSqlite];
  std::printf("\n%d records\n", n);
  std::printf("%-20s %9s %9s %9s %7s %7s %8s %5s %10s %10s %10s\n", "operation", "shared s", "excl s", "sqlite s",
              "sh/sq", "ex/sq", "rows", "same", "shared MiB", "excl MiB", "sqlite MiB");
  for (int op = 0; op < opCount; ++op) {
    const auto at = static_cast<std::size_t>(op);
    const TResult& s = peer.Ops[at];
    char ratios[2][16] = {"-", "-"};
    bool same = true;
    bool compared = false;
    std::int64_t rows = s.Rows;
    for (int k = sdShared; k <= sdExclusive; ++k) {
      const TResult& r = runs[static_cast<std::size_t>(k)].Ops[at];
      if (!r.Done) continue;
      rows = r.Rows;
      if (s.Done && s.Seconds > 0) std::snprintf(ratios[k], sizeof ratios[k], "%.2f", r.Seconds / s.Seconds);
      if (s.Done) {
        compared = true;
        same = same && r.Rows == s.Rows && r.Sum == s.Sum;
      }
    }
    std::printf("%-20s %9.3f %9.3f %9.3f %7s %7s %8lld %5s %10.1f %10.1f %10.1f\n", OperationName(op),
                runs[sdShared].Ops[at].Seconds, runs[sdExclusive].Ops[at].Seconds, s.Seconds, ratios[0], ratios[1],
                static_cast<long long>(rows), compared ? (same ? "yes" : "NO") : "-",
                runs[sdShared].Ops[at].PeakKiB / 1024.0, runs[sdExclusive].Ops[at].PeakKiB / 1024.0,
                s.PeakKiB / 1024.0);
  }
  std::printf("%-20s %9s %9s %9s %7s %7s %8s %5s %10.1f %10.1f %10.1f\n", "files at the end MiB", "", "", "", "", "",
              "", "", runs[sdShared].FileBytes / 1048576.0, runs[sdExclusive].FileBytes / 1048576.0,
              peer.FileBytes / 1048576.0);
  for (int k = 0; k < sdCount; ++k) {
    const auto at = static_cast<std::size_t>(k);
    if (ran[at] && !runs[at].Error.empty()) std::printf("%s failed: %s\n", kSideNames[k], runs[at].Error.c_str());
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace kiri::bench

int main(int argc, char** argv) {
  using namespace kiri::bench;
  std::vector<std::int32_t> sizes = {100000, 1000000};
  std::array<bool, sdCount> ran = {true, true, true};
  // SQLite's default page cache is 2,000 KiB; the engine gets as much.
  std::int32_t cacheKiB = 2000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--sizes=", 0) == 0) {
      sizes = ParseSizes(arg.substr(8));
    } else if (arg.rfind("--sides=", 0) == 0) {
      const std::string list = "," + arg.substr(8) + ",";
      for (int k = 0; k < sdCount; ++k) {
        ran[static_cast<std::size_t>(k)] = list.find("," + std::string(kSideNames[k]) + ",") != std::string::npos;
      }
    } else if (arg.rfind("--kiri-cache-kib=", 0) == 0) {
      cacheKiB = std::max(0, std::atoi(arg.c_str() + 17));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--sizes=N,N...] [--sides=shared,exclusive,sqlite] [--kiri-cache-kib=N (0: the "
                   "session's defaults)]\n",
                   argv[0]);
      return 2;
    }
  }
  if (sizes.empty()) {
    std::fprintf(stderr, "no size between 10 and 10,000,000 given\n");
    return 2;
  }
  std::printf(
      "engine cursor vs SQLite: seconds per operation; shared: the engine through a shared cursor (locks and a "
      "write-out per change), excl: through an exclusive cursor, sqlite: one transaction per change operation, "
      "default settings; ratios engine / SQLite; peak resident memory (VmHWM) after each operation, each side in "
      "a process of its own; engine caches: %s\n",
      cacheKiB > 0 ? (std::to_string(cacheKiB) + " KiB").c_str() : "the session's defaults");
  int failures = 0;
  for (const std::int32_t n : sizes) {
    std::array<TSideRun, sdCount> runs{};
    for (int k = 0; k < sdCount; ++k) {
      const auto at = static_cast<std::size_t>(k);
      if (!ran[at]) continue;
      TKiriOptions options;
      options.Exclusive = k == sdExclusive;
      options.CacheKiB = cacheKiB;
      runs[at] = RunSide(k != sdSqlite, n, options);
      failures += runs[at].Error.empty() ? 0 : 1;
    }
    PrintSize(n, runs, ran);
  }
  return failures == 0 ? 0 : 1;
}
