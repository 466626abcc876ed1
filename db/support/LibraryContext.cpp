#include "db/support/LibraryContext.h"

#include "db/support/ExpToken.h"
#include "db/support/FileLayer.h"
#include "db/support/Locale.h"
#include "db/support/Pools.h"

namespace kiri {

namespace {

constinit TLibraryContext gLibrary;

// Frees the object a slot owns and empties the slot (the caller holds the
// context's mutex, so nothing stores into the slot meanwhile).
template <typename T>
void FreeSlot(std::atomic<T*>& slot) {
  delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

// Makes the slot's object unless it has one; published only once fully made.
template <typename T>
void MakeSlot(std::atomic<T*>& slot) {
  if (slot.load(std::memory_order_relaxed) == nullptr) slot.store(new T, std::memory_order_release);
}

}  // namespace

TLibraryContext& LibraryContext() { return gLibrary; }

TLibraryContext::~TLibraryContext() {
  TMutexLock lock(mutex_);
  FreeAll();
}

void TLibraryContext::Start() {
  TMutexLock lock(mutex_);
  if (started_) return;
  try {
    MakeSlot(expTokens_);
    MakeSlot(bitmaps_);
    MakeSlot(charMaps_);
    MakeSlot(files_);
  } catch (...) {
    FreeAll();
    throw;
  }
  started_ = true;
}

void TLibraryContext::Stop() {
  TMutexLock lock(mutex_);
  if (!started_) return;
  FreeAll();
}

void TLibraryContext::FreeAll() {
  mutex_.AssertHeld();
  // The reverse order of making: the file list first, with every file object it holds.
  FreeSlot(files_);
  FreeSlot(charMaps_);
  FreeSlot(bitmaps_);
  FreeSlot(expTokens_);
  started_ = false;
}

bool TLibraryContext::Started() const {
  TMutexLock lock(mutex_);
  return started_;
}

void TLibraryContext::MakeFileList() {
  TMutexLock lock(mutex_);
  MakeSlot(files_);
}

void TLibraryContext::FreeFileList() {
  TMutexLock lock(mutex_);
  FreeSlot(files_);
}

}  // namespace kiri
