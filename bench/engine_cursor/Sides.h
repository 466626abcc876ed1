#pragma once
// The two sides of the benchmark: the same five operations over the same rows
// (ClientRows.h), through the engine's cursor and through SQLite. Each side runs
// in a process of its own (Main.cpp) and reports every operation through the
// reporter as it finishes.

#include <cstdint>
#include <functional>
#include <string>

#include "ClientRows.h"

namespace kiri::bench {

// The operations in the order they run, each on the table the ones before left.
enum TOperation : int { opAppend, opLookup, opRange, opWalk, opDelete, opCount };

inline const char* OperationName(int op) {
  static const char* const names[] = {"bulk append", "lookup by key", "range 1 %", "walk in index order",
                                      "delete 10 %"};
  return names[op];
}

using TReporter = std::function<void(TOperation op, double seconds, const TOpCount& count)>;

// How the engine's side works: through a shared cursor (every change written
// out under the table's locks, as users of one database work) or through an
// exclusive one (no locks, changes written when the caches need room and at
// the close); with the session's default cache sizes (cacheKiB 0) or with
// caches of about that many KiB in all.
struct TKiriOptions {
  bool Exclusive = false;
  std::int32_t CacheKiB = 0;
};

// Each runs the five operations on a new table of n rows in the folder (a real
// path, which exists and is empty).
void RunKiri(const std::string& folder, std::int32_t n, const TKiriOptions& options, const TReporter& report);
void RunSqlite(const std::string& folder, std::int32_t n, const TReporter& report);

}  // namespace kiri::bench
