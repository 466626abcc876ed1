// Record operations: reading the current, next and prior record and blocks of
// records, copying the current record, bookmarks, positioning on another
// cursor's record, and the changes (append, modify, delete, cancel) with their
// record locks, key checks and lock protocols.
//
// A change runs under the table's write lock from its first step to its last
// (TableProtocol.h W1):
//   write lock; record lock; key checks (nothing changed yet); keys, record,
//   counts and BLOBs changed in the caches; write-out; record unlock; write
//   unlock.
// Between its first change and its write-out the caches write nothing to make
// room (TDataTable::SetWritesDeferred), and a change that fails before its
// write-out is dropped from the caches of a shared table outside a
// transaction, whose caches then hold nothing else; the headers are read
// again. A write-out that fails is tried once more while the write lock is
// held: the file layer keeps every change it could not write, so the second
// try completes the change on disk. So the records and the indexes on disk
// always agree, however a single failure falls.
//
// Identities: every record in use has an identity (bytes 5-8) of its own; it
// ends the keys of non-unique indexes and of index 31. A counter that hands
// out an identity a record in use already has (a damaged header) is moved
// past the highest identity in use.

#include <algorithm>
#include <climits>
#include <cstring>

#include "db/engine/DataCursor.h"
#include "db/engine/FileBytes.h"
#include "db/engine/Session.h"
#include "db/support/IndexKey.h"

namespace kiri {

namespace {

// Reads the four bytes most significant first and flips the sign bit back. The flip makes signed
// numbers sort properly when keys are compared byte by byte: 80 00 00 05 decodes to 5, and 7F FF
// FF FF to -1, which sorts just below 80 00 00 00, the key of 0.
std::int32_t DecodeIdentity(const std::uint8_t* key) {
  const std::uint32_t u = (static_cast<std::uint32_t>(key[0]) << 24) | (static_cast<std::uint32_t>(key[1]) << 16) |
                          (static_cast<std::uint32_t>(key[2]) << 8) | static_cast<std::uint32_t>(key[3]);
  return static_cast<std::int32_t>(u ^ 0x80000000u);
}

using TKey = std::vector<std::uint8_t>;

// The buffer has the maximum key length whichever index is active, and starts zeroed, so bytes a
// key builder does not write are zero.
TKey NewKey() { return TKey(kMaxKeyLength, 0); }

}  // namespace

// --- The scope of a change --------------------------------------------------------------

class TDataCursor::TChangeScope {
 public:
  // From here until WriteOut or the destructor, changed pages stay in the caches. That is what
  // allows a failing change to be dropped as a whole.
  explicit TChangeScope(TDataCursor& cursor) : Cursor(cursor) { Cursor.Table->SetWritesDeferred(true); }
  // Deferral is lifted first, on success and failure alike. The caches are dropped only if Touch
  // was called and WriteOut did not finish, so a key violation found before Touch leaves them as
  // they were.
  ~TChangeScope() {
    Cursor.Table->SetWritesDeferred(false);
    if (Touched && !Written) Cursor.DropHalfChange();
  }
  TChangeScope(const TChangeScope&) = delete;
  TChangeScope& operator=(const TChangeScope&) = delete;

  // The caches are about to change.
  void Touch() { Touched = true; }
  // Deferral must end before the flush. Written is set only once the flush has returned; if both
  // attempts throw, it stays false and the destructor drops the change.
  void WriteOut(bool forceIndexHeader, bool forceBlobHeader) {
    Cursor.Table->SetWritesDeferred(false);
    Cursor.WriteOut(forceIndexHeader, forceBlobHeader);
    Written = true;
  }

 private:
  TDataCursor& Cursor;
  bool Touched = false;
  bool Written = false;
};

// Only an engine error leads to the second attempt. An error from that attempt, or any other
// exception from the first, goes on to the caller.
void TDataCursor::WriteOut(bool forceIndexHeader, bool forceBlobHeader) {
  try {
    FlushBuffers(false, false, true, forceIndexHeader, forceBlobHeader);
  } catch (const EKiriEngineError&) {
    FlushBuffers(false, false, true, forceIndexHeader, forceBlobHeader);
  }
}

void TDataCursor::DropHalfChange() {
  // An exclusive table and a transaction keep earlier changes in the caches,
  // which must not go with this one.
  if (!Table || Table->IsExclusive() || Table->InTransactionFlag()) return;
  try {
    Table->DropBuffers(false, true);
  } catch (...) {
    // The change's own error is the one that counts; the caches are empty.
  }
  // Reached also when DropBuffers threw, because the handler above swallows the exception.
  SaveChangeCounters();
}

// False only for a result table that is not an SQL source. For such a table AppendRecord and
// ModifyRecord skip the duplicate test and store the keys as they are.
bool TDataCursor::KeysChecked() const { return !(IsResultTable && !IsSqlSource); }

// Index 0 is the primary index, and the secondary ones run from 1 to count inclusive: with three
// of them the loop visits 0 to 3, or 1 to 3 if there is no primary key. Indexes with a key length
// of zero are left out. AppendRecord pairs its keys with this list by position, so the order must
// not change between building the keys and adding them.
std::vector<std::uint8_t> TDataCursor::KeyedIndexes() const {
  std::vector<std::uint8_t> indexes;
  const std::uint8_t count = GetSecondaryIndexCount();
  for (std::uint8_t i = HasNoPrimaryKey() ? 1 : 0; i <= count; ++i) {
    if (Table->GetIndexDesc(i).KeyLength() > 0) indexes.push_back(i);
  }
  return indexes;
}

// --- Identities ------------------------------------------------------------------------

std::int32_t TDataCursor::HighestIdentityInUse() {
  // The search needs the index whose keys begin with the record state, followed by the identity.
  TIndexSwitch deleted(*this, kDeletedIndex);
  // State 0 followed by four FF bytes, which decode to INT_MAX, sorts at or after the key of every
  // record in use and before those of deleted records, whose state is 1. The last key not above
  // this bound therefore holds the highest identity in use.
  std::uint8_t high[kDeletedKeyLength] = {0, 0xFF, 0xFF, 0xFF, 0xFF};
  TPage* root = nullptr;
  bool changed = false;
  if (!GetRootPage(root, changed)) return 0;
  TPageGuard page(Table->GetIndexFile(), root);
  std::int32_t count = 1;
  int slot = 1;
  // Walks from the root to a leaf, following the last slot in range on each level. The child is
  // fetched before Reset lets go of the parent, since the argument is evaluated first.
  for (;;) {
    slot = page.Get()->SeekLastInRange(*this, high, count);
    if (page.Get()->IsLeaf()) break;
    page.Reset(FetchPageOrRestart(page.Get()->GetRef(slot)));
  }
  if (page.Get()->KeyCount <= 0) return 0;
  const std::uint8_t* key = page.Get()->GetKey(slot);
  // A key with another state means the search found no record in use. The result is then 0, as for
  // an empty index, and DrawIdentity goes on with 1.
  if (key[kDkState] != 0) return 0;
  return DecodeIdentity(key + kDkIdentity);
}

// Tries the number after the counter and falls back to the highest identity in use if that one is
// taken. With the counter at 7 and identities up to 12 in use, 8 collides, the counter is set to
// 12 and 13 is returned. The caller must have called Touch on its scope first, because the
// fallback changes the counter.
std::int32_t TDataCursor::DrawIdentity() {
  TIndexSwitch deleted(*this, kDeletedIndex);
  std::int32_t value = IncrementWrapped(GetLastAutoInc());
  // The zeroed key has state 0, so only a record in use counts as a collision; a deleted record
  // with the same identity has a different key.
  std::uint8_t key[kDeletedKeyLength] = {};
  EncodeIntegerKey(value, key + kDkIdentity);
  if (!IsKeyViolation(key)) return value;
  const std::int32_t highest = HighestIdentityInUse();
  // Adding 1 to INT_MAX would overflow, so the append is refused instead.
  if (highest == INT_MAX) RaiseKeyViolation();
  // The counter is left one below the value returned, just as it stands when the first number
  // tried is free.
  SetLastAutoInc(highest);
  value = highest + 1;
  EncodeIntegerKey(value, key + kDkIdentity);
  if (IsKeyViolation(key)) RaiseKeyViolation();
  return value;
}

// --- Reading ----------------------------------------------------------------------------

TCursorResult TDataCursor::PositionResult() const {
  // Both flags together mean there is no record at all. This must be tested first, or an empty set
  // would be reported as KIRI_BOF.
  if (AtBof && AtEof) return KIRI_NOCURRREC;
  if (AtBof) return KIRI_BOF;
  if (AtEof) return KIRI_EOF;
  return 0;
}

// With lock set, record is input as well as output: it holds the bytes the caller last saw, which
// are compared with the record as read now before being overwritten. A null record or an exclusive
// table skips the comparison.
TCursorResult TDataCursor::GetCurrentRecord(std::uint8_t* record, bool lock) {
  if (IsRemote()) return RemoteGetCurrentRecord(record, lock);
  return RunRead(true, [&]() -> TCursorResult {
    if (const TCursorResult result = PositionResult(); result != 0) {
      ClearRecordBuffer(record);
      return result;
    }
    if (lock) {
      const bool pessimistic = Directory.Session.GetLockProtocol() == lpPessimistic;
      // The lock comes before the read, so that the bytes compared below are those of a record
      // already held. Under the other protocol no lock is taken here and only the comparison is
      // made.
      if (pessimistic) LockRecord(0);
      ReadCurrentRecord(kReadForward);
      if (!Exclusive && record && !CurrentRecord->SameBytes(record)) {
        // The caller gets an error and no record, so the lock just taken must not stay behind.
        if (pessimistic) UnlockRecord(LockedRecord);
        Raise(KIRI_KEYORRECDELETED);
      }
    } else {
      ReadCurrentRecord(kReadForward);
    }
    if (record) std::memcpy(record, CurrentRecord->GetBuffer(), RecordSize);
    return 0;
  });
}

// From before the first record, reading forward goes to the first record instead of moving by one;
// reading backward from the end mirrors this. Running off either end clears the caller's buffer
// and returns the matching code.
TCursorResult TDataCursor::ReadOne(std::uint8_t* record, bool forward) {
  if (forward) {
    if (AtBof) {
      SetToFirstOnce();
    } else {
      MoveByOnce(1);
    }
  } else {
    if (AtEof) {
      SetToLastOnce();
    } else {
      MoveByOnce(-1);
    }
  }
  if (forward ? AtEof : AtBof) {
    ClearRecordBuffer(record);
    return forward ? KIRI_EOF : KIRI_BOF;
  }
  ReadCurrentRecord(forward ? kReadForward : kReadBackward);
  if (record) std::memcpy(record, CurrentRecord->GetBuffer(), RecordSize);
  return 0;
}

TCursorResult TDataCursor::GetNextRecord(std::uint8_t* record) {
  if (IsRemote()) return RemoteReadOne(record, REQUEST_GETNEXTRECORD);
  return RunRead(true, [&] { return ReadOne(record, true); });
}

TCursorResult TDataCursor::GetPriorRecord(std::uint8_t* record) {
  if (IsRemote()) return RemoteReadOne(record, REQUEST_GETPRIORRECORD);
  return RunRead(true, [&] { return ReadOne(record, false); });
}

// On return count holds the records actually read. With count 10 and four records left, it becomes
// 4 and the result is KIRI_EOF; with exactly ten left the result is 0, and the next call returns
// KIRI_EOF with count 0. The buffer must have room for count times RecordSize bytes.
TCursorResult TDataCursor::ReadRecordBlock(std::int32_t& count, std::uint8_t* records) {
  if (IsRemote()) return RemoteReadRecordBlock(count, records);
  // The slot to fill next lives outside the pass, so that a pass started
  // again after a change goes on from the record read last.
  std::int32_t filled = 0;
  return RunRead(true, [&]() -> TCursorResult {
    for (; filled < count; ++filled) {
      // The offset is widened before the multiplication, which could otherwise overflow 32 bits
      // for a large block.
      std::uint8_t* slot = records + static_cast<std::ptrdiff_t>(filled) * RecordSize;
      const TCursorResult result = ReadOne(slot, true);
      if (result != 0) {
        count = filled;
        return result;
      }
    }
    return 0;
  });
}

// Copies field by field rather than the whole buffer, because a BLOB field needs its contents
// copied through a BLOB opened on the new record, not the reference of the old one.
TCursorResult TDataCursor::CloneCurrentRecord(std::uint8_t* record) {
  if (IsRemote()) return RemoteCloneCurrentRecord(record);
  return RunRead(true, [&]() -> TCursorResult {
    if (AtBof && AtEof) return KIRI_NOCURRREC;
    ReadCurrentRecord(kReadForward);
    if (!record) return 0;
    ClearRecordBuffer(record);
    const std::uint8_t* current = CurrentRecord->GetBuffer();
    for (std::uint16_t position = 1; position <= FieldCount; ++position) {
      const TFieldDesc& desc = FieldDescs[position - 1u];
      bool blank = true;
      std::uint8_t value[kFieldValueRoom] = {};
      ReadFieldValue(desc, current, blank, value);
      // The target was cleared above, so a blank field needs no write.
      if (blank) continue;
      if (desc.Type() == eftBlob) {
        std::int32_t size = 0;
        std::uint8_t* source = CurrentRecord->GetBuffer();
        CheckError(OpenBlob(position, source, false, false, false, 1, size));
        try {
          std::vector<std::uint8_t> contents(static_cast<std::size_t>(size));
          std::int32_t copied = 0;
          std::int32_t newSize = 0;
          CheckError(GetBlob(position, source, false, 0, size, contents.data(), copied));
          CheckError(OpenBlob(position, record, false, false, false, 2, newSize));
          // Writes the number of bytes GetBlob delivered, which need not be the size asked for.
          CheckError(PutBlob(position, record, false, 0, copied, contents.data()));
        } catch (...) {
          // Only the source BLOB is closed here, and the result of closing it is ignored so that
          // the first error reaches the caller.
          FreeBlob(position, source, false, false);
          throw;
        }
        CheckError(FreeBlob(position, source, false, false));
        continue;
      }
      PutField(position, record, value, true);
    }
    // The clone carries the old identity only while identities are supplied from outside;
    // otherwise AppendRecord draws a new one.
    if (SuppressAutoInc) SetRecordAutoInc(record, GetRecordAutoInc(current));
    return 0;
  });
}

// --- Bookmarks and other cursors ----------------------------------------------------------

std::vector<std::uint8_t> TDataCursor::GetBookmark() {
  // In natural order a bookmark is the four-byte record number; otherwise it is the current key of
  // the active index. A bookmark therefore has meaning only under the order it was taken in.
  if (IsNaturalOrder()) {
    std::vector<std::uint8_t> bookmark(4, 0);
    filebytes::PutI32(bookmark.data(), CurrentRecordNumber);
    return bookmark;
  }
  if (IsRemote()) return RemoteBookmark();
  std::vector<std::uint8_t> bookmark(IndexKey.KeyLength, 0);
  if (const std::uint8_t* key = GetCurrentKey()) {
    // The shorter of the two lengths limits the copy, and the rest stays zero. Without a current
    // key the whole bookmark is zero.
    std::memcpy(bookmark.data(), key, std::min<std::size_t>(bookmark.size(), PageCopy->KeyLength));
  }
  return bookmark;
}

// With nearest set, wherever the search lands counts as success. Otherwise a bookmark is taken at
// the new position and must equal the one asked for, so landing on a neighbour returns false
// although the cursor has moved.
bool TDataCursor::SetToBookmark(const std::uint8_t* bookmark, bool nearest, bool noCheck) {
  if (IsRemote()) return RemoteSetToBookmark(bookmark, nearest, noCheck);
  return RunRead(!noCheck, [&] {
    SeekBookmark(bookmark, nearest);
    ReadCurrentRecord(kReadForward);
    if (nearest) return true;
    const std::vector<std::uint8_t> now = GetBookmark();
    return !(AtBof || AtEof) && CompareBookmarks(bookmark, now.data()) == 0;
  });
}

// Record numbers are compared as integers and not subtracted, which could overflow; keys are
// compared over the full length of the active index.
int TDataCursor::CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b) {
  if (IsNaturalOrder()) {
    const std::int32_t x = filebytes::GetI32(a);
    const std::int32_t y = filebytes::GetI32(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return CompareKeys(a, b, IndexKey.KeyLength);
}

// Moves to the record the other cursor stands on, using this cursor's own order. If it is not
// found, the cursor stays where the search ended and KIRI_RECNOTFOUND is returned.
TCursorResult TDataCursor::SetToCursor(TDataCursor& other) {
  if (IsRemote()) return RemoteSetToCursor(other);
  return RunRead(true, [&]() -> TCursorResult {
    TCursorResult result = 0;
    if (other.AtBof || other.AtEof) {
      // The other cursor stands on no record: the same place at this end.
      if (other.AtBof) {
        // Going to the first record and then one back leaves this cursor before the start of its
        // own set, which may differ from the other's.
        SetToFirstOnce();
        MoveByOnce(-1);
      } else {
        SetToLastOnce();
        MoveByOnce(1);
      }
    } else if (IsNaturalOrder()) {
      const std::int32_t number = other.GetCurrentRecordNumber();
      PositionAtRecordNumber(number);
      if (GetCurrentRecordNumber() != number) result = KIRI_RECNOTFOUND;
    } else {
      TKey key = NewKey();
      // The key is built from the other cursor's record bytes for the index active here, so the
      // two cursors may use different indexes but must share the record layout.
      BuildIndexKey(other.GetCurrentRecordBuffer(), key.data());
      if (!SeekKeyOnce(key.data(), false, false)) result = KIRI_RECNOTFOUND;
    }
    ReadCurrentRecord(kReadForward);
    return result;
  });
}

// Hands out the live buffer, not a copy: its contents change with the next read or change on this
// cursor.
std::uint8_t* TDataCursor::GetCurrentRecordBuffer() { return CurrentRecord ? CurrentRecord->GetBuffer() : nullptr; }

// --- Append -----------------------------------------------------------------------------

void TDataCursor::AppendRecord(std::uint8_t* record, bool reposition) {
  RequireWritable();
  CheckValidity(record);
  if (IsRemote()) return RemoteAppendRecord(record, reposition);
  // The append locks a record of its own, which overwrites LockedRecord. The old value is put back
  // on both ways out, so a lock the caller held is still known.
  const std::int32_t savedLock = LockedRecord;
  BeginWrite();
  const bool bitmapsCurrent = TakeBitmapsCurrent();
  std::int32_t number = 0;
  bool locked = false;
  try {
    {
      TChangeScope scope(*this);
      number = GetFreeRecordNumber();
      LockRecord(number);
      // LockRecord may return without having set a lock; only one really recorded for this number
      // is released later.
      locked = LockedRecord == number;
      if (!SuppressAutoInc) {
        // Drawing an identity may already move the counter in the cached header, so the scope has
        // to know before the key checks run.
        scope.Touch();
        SetRecordAutoInc(record, DrawIdentity());
      }
      TKey image(record, record + RecordSize);
      // Keys are built from a copy marked as in use, whatever state byte the caller's buffer has.
      image[kRecState] = 0;
      const std::vector<std::uint8_t> indexes = KeyedIndexes();
      std::vector<TKey> keys;
      if (KeysChecked()) {
        // A supplied identity has not been tested yet, whereas a drawn one was tested in
        // DrawIdentity.
        if (SuppressAutoInc) {
          TIndexSwitch deleted(*this, kDeletedIndex);
          TKey key = NewKey();
          BuildDeletedKey(image.data(), key.data());
          if (IsKeyViolation(key.data())) RaiseKeyViolation();
        }
      }
      // Every key is built and tested before the first is added, so a duplicate in the third index
      // leaves no entries in the first two.
      for (const std::uint8_t i : indexes) {
        TIndexSwitch on(*this, i);
        TKey key = NewKey();
        BuildIndexKey(image.data(), key.data());
        if (KeysChecked() && IsKeyViolation(key.data())) RaiseKeyViolation();
        keys.push_back(std::move(key));
      }
      scope.Touch();
      for (std::size_t k = 0; k < indexes.size(); ++k) {
        TIndexSwitch on(*this, indexes[k]);
        AddIndexKey(keys[k].data(), number);
      }
      TKey liveKey = NewKey();
      BuildDeletedKey(image.data(), liveKey.data());
      // Has to be worked out before NewRecord, which may add a slot. With ten slots, number 11 is
      // a new slot at the end, while number 4 reuses that of a deleted record.
      const bool atEnd = number == GetRecordSlotCount() + 1;
      TRecord* stored = NewRecord(TMissCheck::NoCheck);
      // Keys and lock already use the number predicted by GetFreeRecordNumber; a different slot
      // would leave the indexes pointing at the wrong record.
      if (!stored || stored->GetNumber() != number) {
        if (stored) ReleaseRecord(stored);
        Raise(KIRI_FILECORRUPT);
      }
      try {
        {
          TIndexSwitch deleted(*this, kDeletedIndex);
          if (atEnd) {
            AddIndexKey(liveKey.data(), number);
          } else {
            // A reused slot still has its entry as a deleted record. The old key must be built
            // before Prepare and CopyUserBytes overwrite the bytes it comes from.
            TKey deadKey = NewKey();
            BuildDeletedKey(stored->GetBuffer(), deadKey.data());
            ReplaceIndexKey(deadKey.data(), liveKey.data(), number);
          }
        }
        stored->Prepare(!SuppressAutoInc);
        // The counter never moves backward: at 20, a supplied 35 raises it to 35 and a supplied 12
        // leaves it at 20.
        if (SuppressAutoInc) SetLastAutoInc(std::max(GetLastAutoInc(), GetRecordAutoInc(record)));
        stored->CopyUserBytes(record);
        stored->SetAutoInc(GetRecordAutoInc(record));
        IncTableRecordCount();
        AddTextIndexKeys(stored->GetBuffer());
        bool wroteBlobs = false;
        if (Table->GetBlobFieldCount() > 0) {
          StampModifiedBlobs(stored->GetBuffer(), false);
          // Posting comes before PutBlobReferences, which puts the references into the record, and
          // the BLOBs are freed last. The result decides whether the BLOB header is forced out.
          wroteBlobs = PostBlobs();
          PutBlobReferences(stored->GetBuffer(), false);
          FreeAllBlobs(false, false);
        }
        if (CurrentRecord->GetSize() != RecordSize) CurrentRecord->SetSize(RecordSize);
        CurrentRecord->CopyFrom(*stored);
        CurrentRecordNumber = number;
        ReleaseRecord(stored);
        // Cleared so that the handler below does not release the record a second time if the
        // write-out fails.
        stored = nullptr;
        scope.WriteOut(true, wroteBlobs);
      } catch (...) {
        if (stored) ReleaseRecord(stored);
        throw;
      }
    }
    if (reposition) {
      // On the record just written, whatever stood before.
      AtBof = AtEof = false;
      RefreshRangeAfterWrite(number, CurrentRecord->GetBuffer(), bitmapsCurrent);
      ResyncToRecord();
    }
  } catch (...) {
    // Each cleanup step has its own handler, so one failing does not keep the next from running,
    // and the original error is the one rethrown. The record lock goes before the write lock.
    try {
      if (reposition) ResyncToRecord();
    } catch (...) {
    }
    if (locked) {
      try {
        UnlockRecord(number, true);
      } catch (...) {
      }
    }
    LockedRecord = savedLock;
    try {
      EndWrite();
    } catch (...) {
    }
    throw;
  }
  if (locked) UnlockRecord(number, true);
  LockedRecord = savedLock;
  EndWrite();
}

// --- Modify -----------------------------------------------------------------------------

void TDataCursor::ModifyRecord(std::uint8_t* record, bool unlock, bool reposition) {
  RequireWritable();
  CheckValidity(record);
  if (IsRemote()) return RemoteModifyRecord(record, unlock, reposition);
  const bool optimistic = Directory.Session.GetLockProtocol() == lpOptimistic;
  std::vector<std::uint8_t> before;
  // Copied before BeginWrite and the new read below, while the buffer still holds what this cursor
  // read earlier. The comparison after the read then shows whether the record has changed since.
  if (optimistic) before.assign(CurrentRecord->GetBuffer(), CurrentRecord->GetBuffer() + RecordSize);
  BeginWrite();
  const bool bitmapsCurrent = TakeBitmapsCurrent();
  bool postLock = false;
  std::int32_t number = 0;
  auto finish = [&] {
    if (postLock) UnlockRecord(number, true);
    postLock = false;
  };
  try {
    number = GetCurrentRecordNumber();
    if (number == 0 || AtBof || AtEof) Raise(KIRI_NOCURRREC);
    ReadCurrentRecord(kReadForward);
    if (optimistic && !Exclusive) {
      // The refusal has to be remembered: the read above has already put the new bytes into the
      // buffer, so a second attempt would find no difference and overwrite the other change.
      // CancelRecord clears the flag.
      if (PostRefused || !CurrentRecord->SameBytes(before.data())) {
        PostRefused = true;
        Raise(KIRI_KEYORRECDELETED);
      }
      const std::int32_t held = LockedRecord;
      LockRecord(number);
      // A lock that was held before this call is not released by finish.
      postLock = LockedRecord == number && held != number;
    }
    {
      TChangeScope scope(*this);
      const std::uint8_t* current = CurrentRecord->GetBuffer();
      if (SuppressAutoInc) {
        scope.Touch();
        SetLastAutoInc(std::max(GetLastAutoInc(), GetRecordAutoInc(record)));
      } else {
        // The stored identity wins over whatever the caller's buffer holds.
        SetRecordAutoInc(record, GetRecordAutoInc(current));
      }
      TKey image(record, record + RecordSize);
      image[kRecState] = 0;
      std::vector<std::uint8_t> indexes = KeyedIndexes();
      // An identity can change only when it is supplied from outside, so only then can this index
      // need a new key.
      if (SuppressAutoInc) indexes.push_back(kDeletedIndex);
      std::vector<std::pair<TKey, TKey>> changes;
      std::vector<std::uint8_t> changed;
      for (const std::uint8_t i : indexes) {
        TIndexSwitch on(*this, i);
        TKey oldKey = NewKey();
        TKey newKey = NewKey();
        if (i == kDeletedIndex) {
          BuildDeletedKey(current, oldKey.data());
          BuildDeletedKey(image.data(), newKey.data());
        } else {
          BuildIndexKey(current, oldKey.data());
          BuildIndexKey(image.data(), newKey.data());
        }
        // Skipping equal keys is more than a saving: the test below would find the record's own
        // entry and report it as a duplicate.
        if (CompareKeys(oldKey.data(), newKey.data(), IndexKey.KeyLength) == 0) continue;
        if (KeysChecked() && IsKeyViolation(newKey.data())) RaiseKeyViolation();
        changes.emplace_back(std::move(oldKey), std::move(newKey));
        changed.push_back(i);
      }
      scope.Touch();
      for (std::size_t k = 0; k < changed.size(); ++k) {
        TIndexSwitch on(*this, changed[k]);
        ReplaceIndexKey(changes[k].first.data(), changes[k].second.data(), number);
      }
      bool keysChanged = !changed.empty();
      // Must run before CopyUserBytes, since current points into the buffer that call overwrites.
      // It is also called on a line of its own because joining it to keysChanged with || would
      // skip the text index whenever another key had changed.
      const bool textChanged = ModifyTextIndexKeys(image.data(), current);
      if (!keysChanged) keysChanged = textChanged;
      CurrentRecord->CopyUserBytes(record);
      CurrentRecord->SetAutoInc(GetRecordAutoInc(record));
      bool wroteBlobs = false;
      if (Table->GetBlobFieldCount() > 0) {
        StampModifiedBlobs(CurrentRecord->GetBuffer(), false);
        wroteBlobs = PostBlobs();
        PutBlobReferences(CurrentRecord->GetBuffer(), false);
        FreeAllBlobs(false, false);
      }
      TRecord* stored = GetRecord(number, TMissCheck::NoCheck);
      if (!stored) Raise(KIRI_FILECORRUPT);
      stored->CopyFrom(*CurrentRecord);
      stored->MarkDirty();
      ReleaseRecord(stored);
      scope.WriteOut(keysChanged, wroteBlobs);
    }
    if (unlock && !optimistic) UnlockRecord(number, true);
    // Resets postLock, so an error while repositioning does not unlock the record again.
    finish();
    if (reposition) {
      // On the record just written, whatever stood before.
      AtBof = AtEof = false;
      RefreshRangeAfterWrite(number, CurrentRecord->GetBuffer(), bitmapsCurrent);
      ResyncToRecord();
    }
  } catch (...) {
    try {
      finish();
      if (reposition) ResyncToRecord();
    } catch (...) {
    }
    try {
      EndWrite();
    } catch (...) {
    }
    throw;
  }
  EndWrite();
}

// --- Delete -----------------------------------------------------------------------------

void TDataCursor::DeleteRecord(const std::uint8_t* record, bool reposition) {
  RequireWritable();
  if (IsRemote()) return RemoteDeleteRecord(record, reposition);
  BeginWrite();
  const bool bitmapsCurrent = TakeBitmapsCurrent();
  bool ownLock = false;
  std::int32_t number = 0;
  bool deleted = false;
  auto finish = [&] {
    if (ownLock) UnlockRecord(number, true);
    ownLock = false;
  };
  try {
    number = GetCurrentRecordNumber();
    if (number == 0 || AtBof || AtEof) Raise(KIRI_NOCURRREC);
    ReadCurrentRecord(kReadForward);
    if (!Exclusive && !NoLocking && Table->IsCursorLocked(number)) {
      // The record is locked through a cursor, but not this one.
      if (LockedRecord != number) Raise(KIRI_RECLOCKFAILED);
      // A lock taken before the delete is released with it, because the record is gone afterwards.
      ownLock = true;
      if (Table->GetBlobFieldCount() > 0) FreeAllBlobs(true, false);
    } else {
      // Without an earlier lock the record may have changed since the caller read it, so the
      // caller's bytes are compared first. A null record skips this.
      if (!Exclusive && record && !CurrentRecord->SameBytes(record)) Raise(KIRI_KEYORRECDELETED);
      LockRecord(number);
      ownLock = LockedRecord == number;
    }
    {
      TChangeScope scope(*this);
      const std::uint8_t* current = CurrentRecord->GetBuffer();
      std::vector<std::pair<std::uint8_t, TKey>> keys;
      for (const std::uint8_t i : KeyedIndexes()) {
        TIndexSwitch on(*this, i);
        TKey key = NewKey();
        BuildIndexKey(current, key.data());
        keys.emplace_back(i, std::move(key));
      }
      scope.Touch();
      for (const auto& [i, key] : keys) {
        TIndexSwitch on(*this, i);
        RemoveIndexKey(key.data());
      }
      {
        TIndexSwitch on(*this, kDeletedIndex);
        TKey live = NewKey();
        TKey dead = NewKey();
        TKey image(current, current + RecordSize);
        image[kRecState] = 0;
        BuildDeletedKey(image.data(), live.data());
        image[kRecState] = 1;
        BuildDeletedKey(image.data(), dead.data());
        // The entry is not removed but moves from state 0 to state 1 under the same record number,
        // which lets AppendRecord replace it when the slot is used again.
        ReplaceIndexKey(live.data(), dead.data(), number);
      }
      DecTableRecordCount();
      bool wroteBlobs = false;
      if (Table->GetBlobFieldCount() > 0) {
        ClearRecordBlobs(CurrentRecord->GetBuffer());
        DeleteTextIndexKeys(CurrentRecord->GetBuffer());
        StampModifiedBlobs(CurrentRecord->GetBuffer(), true);
        wroteBlobs = PostBlobs();
        PutBlobReferences(CurrentRecord->GetBuffer(), true);
        FreeAllBlobs(false, false);
      } else {
        DeleteTextIndexKeys(CurrentRecord->GetBuffer());
      }
      // Comes after the key work, which reads the record as it was while in use.
      MarkRecordDeleted(*CurrentRecord);
      TRecord* stored = GetRecord(number, TMissCheck::NoCheck);
      if (!stored) Raise(KIRI_FILECORRUPT);
      stored->CopyFrom(*CurrentRecord);
      stored->MarkDirty();
      ReleaseRecord(stored);
      scope.WriteOut(true, wroteBlobs);
      deleted = true;
    }
    finish();
    if (reposition) {
      RefreshRangeAfterDelete(number, bitmapsCurrent);
      ResyncToRecord();
    }
  } catch (...) {
    try {
      finish();
      // Once the write-out has succeeded there is no record left to return to, so the position is
      // restored only if the delete failed earlier.
      if (reposition && !deleted) ResyncToRecord();
    } catch (...) {
    }
    try {
      EndWrite();
    } catch (...) {
    }
    throw;
  }
  EndWrite();
}

// --- Cancel -----------------------------------------------------------------------------

void TDataCursor::CancelRecord() {
  // Under the pessimistic protocol the edit holds a record lock, which is released here;
  // LockedRecord is 0 when there is none. Otherwise the remembered refusal is cleared, and the
  // next ModifyRecord compares afresh.
  if (IsRemote()) return RemoteCancelRecord();
  if (Directory.Session.GetLockProtocol() == lpPessimistic) {
    if (LockedRecord != 0) UnlockRecord(LockedRecord, true);
  } else {
    PostRefused = false;
  }
}

}  // namespace kiri
