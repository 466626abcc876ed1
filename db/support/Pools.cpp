/*
 * Recycles bitmaps last in, first out, through a list guarded by one lock. The free functions ask
 * the library context for the pool on each call, so a bitmap made directly can later go into the
 * pool, and a pooled one can be freed directly.
 */
#include "db/support/Pools.h"

#include "db/support/LibraryContext.h"

namespace kiri {

// Room for kLimit entries up front means push_back in Release never has to reallocate under the
// lock.
TRecordsBitmapStack::TRecordsBitmapStack() { idle_.reserve(kLimit); }

TRecordsBitmapStack::~TRecordsBitmapStack() = default;

std::unique_ptr<TRecordsBitmap> TRecordsBitmapStack::Acquire() {
  std::unique_ptr<TRecordsBitmap> bitmap;
  {
    TMutexLock guard(section_);
    if (!idle_.empty()) {
      bitmap = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!bitmap) return std::make_unique<TRecordsBitmap>();
  // Release stores bitmaps with their old bits, so they are cleared here, after the lock is
  // dropped.
  bitmap->ClearAllRecords();
  return bitmap;
}

void TRecordsBitmapStack::Release(std::unique_ptr<TRecordsBitmap>& bitmap) {
  if (!bitmap) return;
  std::unique_ptr<TRecordsBitmap> surplus;
  {
    TMutexLock guard(section_);
    if (idle_.size() < kLimit)
      idle_.push_back(std::move(bitmap));
    else
      surplus = std::move(bitmap);
  }
  bitmap.reset();  // surplus is freed outside the lock
}

std::size_t TRecordsBitmapStack::IdleCount() const {
  TMutexLock guard(section_);
  // Other threads may change the number as soon as the lock is gone.
  return idle_.size();
}

TRecordsBitmapStack* RecordsBitmapStack() { return LibraryContext().Bitmaps(); }

std::unique_ptr<TRecordsBitmap> AcquireRecordsBitmap() {
  if (TRecordsBitmapStack* stack = RecordsBitmapStack()) return stack->Acquire();
  return std::make_unique<TRecordsBitmap>();
}

void ReleaseRecordsBitmap(std::unique_ptr<TRecordsBitmap>& bitmap) {
  if (TRecordsBitmapStack* stack = RecordsBitmapStack()) {
    stack->Release(bitmap);
    return;
  }
  bitmap.reset();
}

}  // namespace kiri
