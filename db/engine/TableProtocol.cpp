/*
 * Carries out the byte-range locking through the file objects and drops stale caches when a header
 * has changed. A reader locks one random slot byte and must keep the returned number, since
 * UnlockReadSlot works out the byte from it. The change check relies on a lock already held by the
 * caller, so that no other writer can alter the files between header refresh and cache drop.
 */
#include "db/engine/TableProtocol.h"

#include "db/engine/BlobFile.h"
#include "db/engine/DataFile.h"
#include "db/engine/IndexFile.h"
#include "db/engine/Session.h"
#include "platform/os/Os.h"

namespace kiri {

bool LockRangeRetrying(TFileHandler& file, std::int64_t start, std::int64_t length, int retries, int waitMs) {
  for (int attempt = 0;; ++attempt) {
    if (file.LockOrUnlockRegion(true, start, length)) return true;
    // Tested before the sleep, so the last failure returns without waiting. The defaults give
    // 32767 tries with 32766 sleeps of 3 ms between them, about 98 seconds.
    if (attempt >= retries) return false;
    os::Fs().Sleep(waitMs);
  }
}

namespace {

// One random slot locked; 0 when another holder has it.
std::int32_t LockRandomSlot(TFileHandler& file) {
  std::int32_t slot = static_cast<std::int32_t>(EngineRandom(kMaxLockSlot + 1));
  // Slot 0 would be byte 4294967295, just past the exclusive range 4294901759..4294967294, so it
  // would not keep a writer out; 0 is also the failure answer.
  if (slot == 0) slot = 1;
  return file.LockOrUnlockRegion(true, kSlotLockBase - slot, 1) ? slot : 0;
}

}  // namespace

std::int32_t LockReadSlot(TFileHandler& file, int retries, int waitMs) {
  for (int attempt = 0;; ++attempt) {
    if (const std::int32_t slot = LockRandomSlot(file)) return slot;
    if (attempt >= retries) return 0;
    os::Fs().Sleep(waitMs);
  }
}

std::int32_t TryLockReadSlot(TFileHandler& file, int tries) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (const std::int32_t slot = LockRandomSlot(file)) return slot;
  }
  return 0;
}

bool UnlockReadSlot(TFileHandler& file, std::int32_t slot) {
  if (slot < 1 || slot > kMaxLockSlot) return false;
  return file.LockOrUnlockRegion(false, kSlotLockBase - slot, 1);
}

bool CheckTableFilesForChanges(TDataFile& data, TIndexFile& index, TBlobFile* blob) {
  bool changed = false;
  if (index.RefreshHeader()) {
    index.DropCachedPages(false);
    data.ReadHeader();
    data.DropCachedRecords();
    changed = true;
  } else if (data.RefreshHeader()) {
    data.DropCachedRecords();
    changed = true;
  }
  if (blob && blob->IsOpen() && blob->RefreshHeader()) {
    blob->DropCachedBlocks();
    return true;
  }
  return changed;
}

}  // namespace kiri
