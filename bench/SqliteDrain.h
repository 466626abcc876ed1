#pragma once
// Steps a prepared SQLite statement to its end, touching every column of every
// row as the engine's side touches its values, and resets it; the row count.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace kiri::bench {

inline long long SqliteDrain(sqlite3_stmt* st) {
  long long n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) benchmark::DoNotOptimize(sqlite3_column_text(st, i));
    ++n;
  }
  sqlite3_reset(st);
  return n;
}

}  // namespace kiri::bench
