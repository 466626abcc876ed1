// Record buffers, the spare-buffer stack and the data file's record cache.
//
// The cache keeps every cached record in two lists: Cached, ascending by record
// number (binary search, the order flushes write in), and the recency list from
// RecentHead (most recently used) to RecentTail. Invariants:
//  1. Both lists hold the same records; Cached has no duplicate numbers.
//  2. Cached.size() <= CacheCapacity, except that capacity grows by 64 when
//     every cached record is dirty or pinned and nothing can be written.
//  3. A dirty or pinned record is never reused for another number.
//  4. A flush never writes a record that begins inside the read window: a
//     block read in progress would overwrite it with the older bytes it read.

#include <algorithm>
#include <cstring>

#include "db/engine/DataFile.h"

namespace kiri {

using namespace filebytes;

// --- TRecord ---------------------------------------------------------------------

TRecord::TRecord(TDataFile* owner) : Owner(owner) { SetSize(owner ? owner->GetRecordSize() : 0); }

void TRecord::EnsureBuffer(std::int32_t size) {
  // The prefix is always there, whatever size is in use.
  EnsureBufferSize(std::max<std::int32_t>(size, kRecordPrefixSize), kRecordBufferStep, BytesHolder, Allocated);
  Bytes = reinterpret_cast<std::uint8_t*>(BytesHolder.get());
}

void TRecord::EnsureKeyBuffer(std::int32_t size) {
  EnsureBufferSize(size, kRecordBufferStep, KeyHolder, KeyRoom);
  KeyBytes = reinterpret_cast<std::uint8_t*>(KeyHolder.get());
}

void TRecord::SetSize(std::uint16_t size) {
  Size = size;
  EnsureBuffer(size);
}

void TRecord::SetKeySize(std::uint16_t size) {
  if (size <= KeySize) return;
  EnsureKeyBuffer(size);
  KeySize = size;
}

void TRecord::Prepare(bool withAutoInc) {
  std::memset(Bytes, 0, static_cast<std::size_t>(Allocated));
  if (withAutoInc && Owner) PutI32(Bytes + kRecAutoInc, Owner->NextAutoInc());
  PutI32(Bytes + kRecLink, Number);
  Dirty = false;
}

void TRecord::LoadFrom(std::uint8_t* blockPosition) {
  if (Owner && Owner->IsEncrypted()) UnscrambleBuffer(blockPosition, Size, Owner->Seeds().A);
  std::memcpy(Bytes, blockPosition, Size);
  if (Bytes[kRecState] == 0) PutI32(Bytes + kRecLink, Number);
  Dirty = false;
}

void TRecord::StoreTo(std::uint8_t* blockPosition) {
  std::memcpy(blockPosition, Bytes, Size);
  if (Owner && Owner->IsEncrypted()) ScrambleBuffer(blockPosition, Size, Owner->Seeds().A);
  Dirty = false;
}

void TRecord::SetState(std::uint8_t state) {
  Bytes[kRecState] = state;
  Dirty = true;
}

std::int32_t TRecord::GetLink() const { return Bytes[kRecState] != 0 ? GetI32(Bytes + kRecLink) : 0; }

void TRecord::SetLink(std::int32_t link) {
  PutI32(Bytes + kRecLink, link);
  Dirty = true;
}

std::int32_t TRecord::GetAutoInc() const { return GetI32(Bytes + kRecAutoInc); }

void TRecord::SetAutoInc(std::int32_t value) {
  PutI32(Bytes + kRecAutoInc, value);
  Dirty = true;
}

void TRecord::SetNumber(std::int32_t number) {
  if (number == Number) return;
  Number = number;
  if (Bytes[kRecState] == 0) PutI32(Bytes + kRecLink, number);
}

void TRecord::CopyFrom(const TRecord& other) {
  Owner = other.Owner;
  Dirty = other.Dirty;
  Number = other.Number;
  std::memcpy(Bytes, other.Bytes, std::min(Size, other.Size));
}

bool TRecord::SameBytes(const std::uint8_t* image) const { return std::memcmp(Bytes, image, Size) == 0; }

void TRecord::CopyUserBytes(const std::uint8_t* image) {
  if (Size > kRecordPrefixSize)
    std::memcpy(Bytes + kRecordPrefixSize, image + kRecordPrefixSize, Size - kRecordPrefixSize);
  Dirty = true;
}

// --- TRecordStack ----------------------------------------------------------------

std::unique_ptr<TRecord> TRecordStack::Pop() {
  if (Spares.empty()) return std::make_unique<TRecord>(Owner);
  std::unique_ptr<TRecord> record = std::move(Spares.back());
  Spares.pop_back();
  // The table may have been reopened with another record size since.
  record->Owner = Owner;
  record->SetSize(Owner ? Owner->GetRecordSize() : record->Size);
  record->Number = 0;
  record->Prepare(false);
  record->ClearPins();
  return record;
}

void TRecordStack::Push(std::unique_ptr<TRecord>& record) {
  if (!record) return;
  if (Spares.size() >= kRecordStackLimit) {
    record.reset();
    return;
  }
  record->Older = nullptr;
  record->Newer = nullptr;
  Spares.push_back(std::move(record));
  record = nullptr;
}

// --- TDataFile: cache bookkeeping -------------------------------------------------

std::size_t TDataFile::GetCacheBudget() const {
  const TTableFileSettings& settings = Owner.GetFileSettings();
  const std::int32_t count = std::max<std::int32_t>(settings.RecordBufferCount, 0);
  const std::int32_t recordSize = GetRecordSize();
  if (recordSize == 0) return static_cast<std::size_t>(count);
  return static_cast<std::size_t>(std::min(std::max<std::int32_t>(settings.RecordBufferSize, 0) / recordSize, count));
}

std::int64_t TDataFile::RecordOffset(std::int32_t number) const {
  return DataOffset() + (static_cast<std::int64_t>(number) - 1) * GetRecordSize();
}

void TDataFile::ResetCache() {
  DropCachedRecords();
  ReadWindowOffset = 0;
  ReadWindowLength = 0;
  CacheCapacity = GetRecordSize() == 0 ? 8192 : GetCacheBudget();
}

std::size_t TDataFile::LowerBound(std::int32_t number) const {
  auto at = std::lower_bound(Cached.begin(), Cached.end(), number,
                             [](const std::unique_ptr<TRecord>& r, std::int32_t n) { return r->Number < n; });
  return static_cast<std::size_t>(at - Cached.begin());
}

TRecord* TDataFile::FindCachedRecord(std::int32_t number) const {
  const std::size_t at = LowerBound(number);
  return at < Cached.size() && Cached[at]->Number == number ? Cached[at].get() : nullptr;
}

std::size_t TDataFile::IndexOfCached(const TRecord* record) const {
  const std::size_t at = LowerBound(record->Number);
  if (at >= Cached.size() || Cached[at].get() != record) Fail(KIRI_FILECORRUPT, RecordOffset(record->Number));
  return at;
}

void TDataFile::LinkAtHead(TRecord* record) {
  record->Newer = nullptr;
  record->Older = RecentHead;
  if (RecentHead) RecentHead->Newer = record;
  RecentHead = record;
  if (!RecentTail) RecentTail = record;
}

void TDataFile::Unlink(TRecord* record) {
  if (record->Newer)
    record->Newer->Older = record->Older;
  else
    RecentHead = record->Older;
  if (record->Older)
    record->Older->Newer = record->Newer;
  else
    RecentTail = record->Newer;
  record->Older = nullptr;
  record->Newer = nullptr;
}

void TDataFile::MoveToHead(TRecord* record) {
  if (RecentHead == record) return;
  Unlink(record);
  LinkAtHead(record);
}

TRecord* TDataFile::FindEvictionCandidate() const {
  for (TRecord* record = RecentTail; record; record = record->Newer) {
    if (!record->Dirty && record->Pins == 0) return record;
  }
  return nullptr;
}

// --- TDataFile: getting records ---------------------------------------------------

TRecord* TDataFile::NewCachedRecord(std::int32_t number, std::size_t& insertionIndex) {
  std::unique_ptr<TRecord> record = Stack.Pop();
  record->SetNumber(number);
  TRecord* result = record.get();
  LinkAtHead(result);
  Cached.insert(Cached.begin() + static_cast<std::ptrdiff_t>(insertionIndex), std::move(record));
  return result;
}

TRecord* TDataFile::RecycleRecord(std::int32_t number, std::size_t& insertionIndex) {
  TRecord* candidate = FindEvictionCandidate();
  if (!candidate && !Owner.HoldsTransactionLock() && FlushRecords()) candidate = FindEvictionCandidate();
  if (!candidate) {
    CacheCapacity += kCacheGrowth;
    return NewCachedRecord(number, insertionIndex);
  }
  const std::size_t at = IndexOfCached(candidate);
  std::unique_ptr<TRecord> holder = std::move(Cached[at]);
  Cached.erase(Cached.begin() + static_cast<std::ptrdiff_t>(at));
  if (at < insertionIndex) --insertionIndex;
  MoveToHead(candidate);
  candidate->SetNumber(number);
  candidate->Prepare(false);
  Cached.insert(Cached.begin() + static_cast<std::ptrdiff_t>(insertionIndex), std::move(holder));
  return candidate;
}

TRecord* TDataFile::AcquireCacheSlot(std::int32_t number, std::size_t& insertionIndex) {
  if (Cached.size() >= CacheCapacity) return RecycleRecord(number, insertionIndex);
  return NewCachedRecord(number, insertionIndex);
}

TRecord* TDataFile::GetRecord(TTableCursor* cursor, std::int32_t number, bool readAhead, bool cursorCounted,
                              int direction, bool& success) {
  success = true;
  if (number <= 0) Fail(KIRI_FILECORRUPT);
  const std::int32_t next = GetNextRecordNumber();
  const std::int32_t recordSize = GetRecordSize();

  if (number == next) {
    if (number > kMaxRecordNumber || DataOffset() + static_cast<std::int64_t>(number) * recordSize > kMaxTableFileSize)
      Fail(KIRI_TABLEFULL);
    std::size_t at = LowerBound(number);
    if (at < Cached.size() && Cached[at]->Number == number) Fail(KIRI_FILECORRUPT, RecordOffset(number));
    TRecord* record = AcquireCacheSlot(number, at);
    record->Pin();
    // A new record at the end is written whatever its user does with it, so
    // that the file length always matches the header's record count.
    record->MarkDirty();
    PutI32(&Header[kDhNextRecordNumber], next + 1);
    SetModified();
    return record;
  }
  // Beyond the end of the table: a damaged reference (the header was refreshed
  // by the lock or change check that came before).
  if (number > next) Fail(KIRI_FILECORRUPT, RecordOffset(number));

  TRecord* probe = RecentHead;
  for (int i = 0; i < kRecentProbeCount && probe; ++i, probe = probe->Older) {
    if (probe->Number == number) {
      MoveToHead(probe);
      probe->Pin();
      return probe;
    }
  }
  if (TRecord* hit = FindCachedRecord(number)) {
    MoveToHead(hit);
    hit->Pin();
    return hit;
  }

  if (!Owner.GetFileSettings().StrictChangeDetection && cursor && Owner.LockAndRefresh()) {
    success = false;
    return nullptr;
  }
  std::int32_t count = 1;
  if (readAhead) {
    if (cursorCounted && cursor)
      count = cursor->CountConsecutiveRecords(number, direction, ReadAheadCount);
    else
      count = std::min(ReadAheadCount, GetNextRecordNumber() - number);
  }
  // Never past either end of the table.
  count = std::clamp(count, 1, ReadAheadCount);
  if (direction == kReadForward)
    count = std::max(1, std::min(count, GetNextRecordNumber() - number));
  else
    count = std::min(count, number);

  TRecord* record = ReadRecordBlock(number, count, direction);
  if (!record) Fail(KIRI_FILECORRUPT, RecordOffset(number));
  record->Pin();
  return record;
}

TRecord* TDataFile::ReadRecordBlock(std::int32_t number, std::int32_t count, int direction) {
  const std::int32_t recordSize = GetRecordSize();
  const std::int32_t first = direction == kReadForward ? number : number - count + 1;
  const std::int64_t offset = RecordOffset(first);
  const std::int32_t size = count * recordSize;

  struct WindowGuard {
    TDataFile& file;
    ~WindowGuard() {
      file.ReadWindowOffset = 0;
      file.ReadWindowLength = 0;
    }
  } guard{*this};
  ReadWindowOffset = offset;
  ReadWindowLength = size;

  EnsureBufferSize(size, kFileBufferStep, ReadBuffer, ReadBufferSize);
  const bool shortAllowed = Owner.GetWrittenSinceOpen() && (Exclusive || Owner.HoldsTransactionLock());
  const std::int32_t read = ReadAtShort(offset, ReadBuffer.get(), size, shortAllowed);
  const std::int32_t covered = read > 0 ? read / recordSize : 0;
  auto* block = reinterpret_cast<std::uint8_t*>(ReadBuffer.get());

  TRecord* result = nullptr;
  auto merge = [&](std::int32_t i) {
    const std::int32_t n = first + i;
    std::uint8_t* position = block + static_cast<std::ptrdiff_t>(i) * recordSize;
    std::size_t at = LowerBound(n);
    TRecord* record = nullptr;
    if (at < Cached.size() && Cached[at]->Number == n) {
      record = Cached[at].get();
      if (!record->Dirty && record->Pins == 0) record->LoadFrom(position);
    } else {
      record = AcquireCacheSlot(n, at);
      record->LoadFrom(position);
    }
    if (n == number) result = record;
  };
  // The requested record comes last, so that a recycle during the merge cannot
  // take it away again.
  if (direction == kReadForward) {
    for (std::int32_t i = covered - 1; i >= 0; --i) merge(i);
  } else {
    for (std::int32_t i = 0; i < covered; ++i) merge(i);
  }
  return result;
}

void TDataFile::ReleaseRecord(TRecord* record) {
  if (record) record->Unpin();
}

// --- TDataFile: writing and trimming ----------------------------------------------

bool TDataFile::FlushRecords() {
  FlushList.clear();
  const std::int64_t windowEnd = ReadWindowOffset + ReadWindowLength;
  for (const std::unique_ptr<TRecord>& record : Cached) {
    if (!record->Dirty || record->Pins != 0) continue;
    const std::int64_t at = RecordOffset(record->Number);
    if (ReadWindowLength > 0 && at >= ReadWindowOffset && at < windowEnd) continue;
    FlushList.push_back(record.get());
  }
  if (FlushList.empty()) return false;

  const std::int32_t recordSize = GetRecordSize();
  // A run longer than this is written in several writes, to keep each write in range.
  const std::size_t maxRun = std::max<std::size_t>(1, (64u << 20) / static_cast<std::size_t>(recordSize));
  for (std::size_t i = 0; i < FlushList.size();) {
    std::size_t j = i;
    while (j + 1 < FlushList.size() && j + 1 - i < maxRun && FlushList[j + 1]->Number == FlushList[j]->Number + 1) ++j;
    const std::size_t runCount = j - i + 1;
    const auto bytes = static_cast<std::int32_t>(runCount * static_cast<std::size_t>(recordSize));
    EnsureBufferSize(bytes, kFileBufferStep, WriteBuffer, WriteBufferSize);
    auto* block = reinterpret_cast<std::uint8_t*>(WriteBuffer.get());
    for (std::size_t k = i; k <= j; ++k) {
      std::uint8_t* position = block + (k - i) * static_cast<std::size_t>(recordSize);
      std::memset(position, 0, static_cast<std::size_t>(recordSize));
      FlushList[k]->StoreTo(position);
    }
    try {
      WriteAt(RecordOffset(FlushList[i]->Number), block, bytes);
    } catch (...) {
      // Not on disk: the records keep their changes for the next write-out.
      for (std::size_t k = i; k <= j; ++k) FlushList[k]->MarkDirty();
      throw;
    }
    Owner.SetWrittenSinceOpen();
    i = j + 1;
  }
  FlushList.clear();
  return true;
}

void TDataFile::DropCachedRecords() {
  RecentHead = nullptr;
  RecentTail = nullptr;
  for (std::unique_ptr<TRecord>& record : Cached) Stack.Push(record);
  Cached.clear();
  FlushList.clear();
}

bool TDataFile::EvictRecord() {
  TRecord* candidate = FindEvictionCandidate();
  if (!candidate) {
    // Inside a transaction nothing may be written before commit.
    if (Owner.HoldsTransactionLock()) return false;
    FlushRecords();
    candidate = FindEvictionCandidate();
    if (!candidate) return false;
  }
  const std::size_t at = IndexOfCached(candidate);
  Unlink(candidate);
  std::unique_ptr<TRecord> holder = std::move(Cached[at]);
  Cached.erase(Cached.begin() + static_cast<std::ptrdiff_t>(at));
  Stack.Push(holder);
  return true;
}

void TDataFile::TrimCache() {
  const std::size_t budget = GetCacheBudget();
  while (Cached.size() > budget && EvictRecord()) {
  }
  CacheCapacity = std::max(Cached.size(), budget);
}

}  // namespace kiri
