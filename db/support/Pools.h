#pragma once
// The process-wide pool that recycles record bitmaps, so that filters and ranges
// do not allocate a bitmap per use. The pool is thread-safe: its lock guards every
// take and return; a bitmap taken from it belongs to its taker alone.

#include <cstddef>
#include <memory>
#include <vector>

#include "db/support/Bitmap.h"
#include "platform/os/Mutex.h"

namespace kiri {

class TRecordsBitmapStack {
 public:
  static constexpr std::size_t kLimit = 64;  // idle bitmaps kept at most

  TRecordsBitmapStack();
  ~TRecordsBitmapStack();  // frees every idle bitmap
  TRecordsBitmapStack(const TRecordsBitmapStack&) = delete;
  TRecordsBitmapStack& operator=(const TRecordsBitmapStack&) = delete;

  // The most recently returned bitmap with its whole allocation cleared (its counts
  // stay as they were), or a new one when the pool is empty.
  std::unique_ptr<TRecordsBitmap> Acquire() KIRI_EXCLUDES(section_);
  // Keeps the bitmap unless the pool already holds kLimit, when it is freed; the
  // reference becomes null. Nothing for null.
  void Release(std::unique_ptr<TRecordsBitmap>& bitmap) KIRI_EXCLUDES(section_);
  std::size_t IdleCount() const KIRI_EXCLUDES(section_);

 private:
  mutable TMutex section_;
  std::vector<std::unique_ptr<TRecordsBitmap>> idle_ KIRI_GUARDED_BY(section_);
};

// The process's pool, held by the library context (made by StartEngineLibrary,
// freed by StopEngineLibrary); null while the library is stopped.
TRecordsBitmapStack* RecordsBitmapStack();

// Through the process's pool; while the library is stopped a bitmap is made and
// freed directly.
std::unique_ptr<TRecordsBitmap> AcquireRecordsBitmap();
void ReleaseRecordsBitmap(std::unique_ptr<TRecordsBitmap>& bitmap);

}  // namespace kiri
