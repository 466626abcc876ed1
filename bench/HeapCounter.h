#pragma once
// Heap accounting for a benchmark program: every malloc family call of the
// process passes through the hooks below, which keep the bytes in use and
// their peak. Include this header in exactly one source file of a program
// (it defines malloc, calloc, realloc and free).
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace kiri::bench {

inline std::atomic<std::int64_t> gHeapNow{0};
inline std::atomic<std::int64_t> gHeapPeak{0};

inline void CountHeap(void* p, int sign) {
  if (p == nullptr) return;
  const auto n = sign * static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t now = gHeapNow.fetch_add(n) + n;
  std::int64_t peak = gHeapPeak.load(std::memory_order_relaxed);
  while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
  }
}

// Bytes in use now.
inline std::int64_t HeapNow() { return gHeapNow.load(); }
// Starts a measurement: the peak is counted from the current level.
inline std::int64_t HeapMark() {
  const std::int64_t now = gHeapNow.load();
  gHeapPeak.store(now);
  return now;
}
inline std::int64_t HeapPeakSince(std::int64_t mark) { return gHeapPeak.load() - mark; }

}  // namespace kiri::bench

extern "C" {
void* malloc(std::size_t n) {
  void* p = __libc_malloc(n);
  kiri::bench::CountHeap(p, 1);
  return p;
}
void* calloc(std::size_t n, std::size_t m) {
  void* p = __libc_calloc(n, m);
  kiri::bench::CountHeap(p, 1);
  return p;
}
void* realloc(void* old, std::size_t n) {
  kiri::bench::CountHeap(old, -1);
  void* p = __libc_realloc(old, n);
  if (p != nullptr)
    kiri::bench::CountHeap(p, 1);
  else if (n != 0)
    kiri::bench::CountHeap(old, 1);  // the old block stays
  return p;
}
void free(void* p) {
  kiri::bench::CountHeap(p, -1);
  __libc_free(p);
}
}
