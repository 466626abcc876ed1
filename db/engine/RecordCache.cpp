// Record buffers and the data file's record cache.
//
// The cache is a TBufferCache<TRecord> (its invariants are BufferCache.h's).
// What the data file adds:
//  1. A miss reads one block of consecutive records with one read and merges it
//     with the requested record last, so that a reuse during the merge cannot
//     take that record away again; a cached record that is dirty or pinned
//     keeps its bytes. The read window keeps a flush in the middle of the merge
//     from writing a record the merge would overwrite with the older bytes.
//  2. A flush writes each run of consecutive dirty records with one write.
//  3. The flush that makes room in a full cache writes only records that the
//     header on disk already counts, and nothing inside a transaction; records
//     appended beyond it stay dirty until the write-out, which writes them right
//     before the header and cuts them off again when that fails.

#include <algorithm>
#include <cstring>

#include "db/engine/DataFile.h"
#include "db/support/Scramble.h"

namespace kiri {

using namespace filebytes;

// --- TRecord ---------------------------------------------------------------------

TRecord::TRecord(TDataFile* owner) : Owner(owner) { SetSize(owner ? owner->GetRecordSize() : 0); }

TRecord::~TRecord() = default;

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
  PutI32(Bytes + kRecLink, GetNumber());
  MarkClean();
}

void TRecord::LoadFrom(std::uint8_t* blockPosition) {
  if (Owner && Owner->IsEncrypted()) UnscrambleBuffer(blockPosition, Size, Owner->Seeds().A);
  std::memcpy(Bytes, blockPosition, Size);
  if (Bytes[kRecState] == 0) PutI32(Bytes + kRecLink, GetNumber());
  MarkClean();
}

void TRecord::StoreTo(std::uint8_t* blockPosition) {
  std::memcpy(blockPosition, Bytes, Size);
  if (Owner && Owner->IsEncrypted()) ScrambleBuffer(blockPosition, Size, Owner->Seeds().A);
  MarkClean();
}

void TRecord::SetState(std::uint8_t state) {
  Bytes[kRecState] = state;
  MarkDirty();
}

std::int32_t TRecord::GetLink() const { return Bytes[kRecState] != 0 ? GetI32(Bytes + kRecLink) : 0; }

void TRecord::SetLink(std::int32_t link) {
  PutI32(Bytes + kRecLink, link);
  MarkDirty();
}

std::int32_t TRecord::GetAutoInc() const { return GetI32(Bytes + kRecAutoInc); }

void TRecord::SetAutoInc(std::int32_t value) {
  PutI32(Bytes + kRecAutoInc, value);
  MarkDirty();
}

void TRecord::SetNumber(std::int32_t number) {
  if (number == GetNumber()) return;
  SetUncachedNumber(number);
  if (Bytes[kRecState] == 0) PutI32(Bytes + kRecLink, number);
}

void TRecord::CopyFrom(const TRecord& other) {
  Owner = other.Owner;
  if (other.IsDirty()) {
    MarkDirty();
  } else {
    MarkClean();
  }
  if (!IsCached()) SetUncachedNumber(other.GetNumber());
  std::memcpy(Bytes, other.Bytes, std::min(Size, other.Size));
}

bool TRecord::SameBytes(const std::uint8_t* image) const { return std::memcmp(Bytes, image, Size) == 0; }

void TRecord::CopyUserBytes(const std::uint8_t* image) {
  if (Size > kRecordPrefixSize)
    std::memcpy(Bytes + kRecordPrefixSize, image + kRecordPrefixSize, Size - kRecordPrefixSize);
  MarkDirty();
}

// --- TDataFile: buffers and bookkeeping -------------------------------------------

std::unique_ptr<TRecord> TDataFile::AllocateRecord() {
  std::unique_ptr<TRecord> record = Cache.TakeSpare();
  // The table may have been reopened with another record size since.
  record->SetSize(GetRecordSize());
  record->SetNumber(0);
  record->Prepare(false);
  return record;
}

void TDataFile::FreeRecord(std::unique_ptr<TRecord>& record) {
  Cache.KeepSpare(std::move(record));
  record = nullptr;
}

std::size_t TDataFile::GetCacheBudget() const {
  const TTableFileSettings& settings = Settings();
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
  Cache.SetReadWindow(0, 0);
  Cache.SetCapacity(GetRecordSize() == 0 ? 8192 : GetCacheBudget());
}

TRecord* TDataFile::InsertRecord(std::int32_t number) {
  TRecord* record = Cache.Insert(number, [this] { return FlushForRoom(); });
  record->SetSize(GetRecordSize());
  record->Prepare(false);
  return record;
}

// --- TDataFile: getting records ---------------------------------------------------

TRecord* TDataFile::GetRecord(std::int32_t number, TMissCheck check, bool readAhead, int direction,
                              TTableCursor* countingCursor) {
  if (number <= 0) Fail(KIRI_FILECORRUPT);
  const std::int32_t next = GetNextRecordNumber();
  const std::int32_t recordSize = GetRecordSize();

  if (number == next) {
    if (number > kMaxRecordNumber || DataOffset() + static_cast<std::int64_t>(number) * recordSize > kMaxTableFileSize)
      Fail(KIRI_TABLEFULL);
    if (Cache.Find(number)) Fail(KIRI_FILECORRUPT, RecordOffset(number));
    TRecord* record = InsertRecord(number);
    Cache.Pin(record);
    // A new record at the end is written whatever its user does with it, so
    // that the file length always matches the header's record count.
    record->MarkDirty();
    PutHeader32(kDhNextRecordNumber, next + 1);
    SetHeaderModified();
    return record;
  }
  // Beyond the end of the table: a damaged reference (the header was refreshed
  // by the lock or change check that came before).
  if (number > next) Fail(KIRI_FILECORRUPT, RecordOffset(number));

  if (TRecord* hit = Cache.Lookup(number)) return hit;

  if (check == TMissCheck::Check && !Settings().StrictChangeDetection && GetOwner().LockAndRefresh()) return nullptr;
  std::int32_t count = 1;
  if (readAhead) {
    if (countingCursor)
      count = countingCursor->CountConsecutiveRecords(number, direction, ReadAheadCount);
    else
      count = std::min(ReadAheadCount, GetNextRecordNumber() - number);
  }
  // Never past either end of the table, nor past the records the file holds:
  // records appended since the last write-out wait in the cache.
  count = std::clamp(count, 1, ReadAheadCount);
  if (direction == kReadForward) {
    const std::int32_t end = number < DiskNextRecordNumber ? DiskNextRecordNumber : GetNextRecordNumber();
    count = std::max(1, std::min(count, end - number));
  } else {
    count = std::min(count, number);
  }

  TRecord* record = ReadRecordBlock(number, count, direction);
  if (!record) Fail(KIRI_FILECORRUPT, RecordOffset(number));
  Cache.Pin(record);
  return record;
}

TRecord* TDataFile::ReadRecordBlock(std::int32_t number, std::int32_t count, int direction) {
  const std::int32_t recordSize = GetRecordSize();
  const std::int32_t first = direction == kReadForward ? number : number - count + 1;
  const std::int64_t offset = RecordOffset(first);
  const std::int32_t size = count * recordSize;

  struct WindowGuard {
    TBufferCache<TRecord>& cache;
    ~WindowGuard() { cache.SetReadWindow(0, 0); }
  } guard{Cache};
  Cache.SetReadWindow(first, count);

  EnsureBufferSize(size, kFileBufferStep, ReadBuffer, ReadBufferSize);
  // Records appended under the transaction lock, or by an exclusive user, may
  // not be on disk yet.
  const bool shortAllowed = GetOwner().GetWrittenSinceOpen() && (GetExclusive() || GetOwner().HoldsTransactionLock());
  const std::int32_t read = ReadBytes(offset, ReadBuffer.get(), size, shortAllowed);
  const std::int32_t covered = read / recordSize;
  auto* block = reinterpret_cast<std::uint8_t*>(ReadBuffer.get());

  TRecord* result = nullptr;
  auto merge = [&](std::int32_t i) {
    const std::int32_t n = first + i;
    std::uint8_t* position = block + static_cast<std::ptrdiff_t>(i) * recordSize;
    TRecord* record = Cache.Find(n);
    if (record) {
      if (!record->IsDirty() && record->PinCount() == 0) record->LoadFrom(position);
    } else {
      record = InsertRecord(n);
      record->LoadFrom(position);
    }
    if (n == number) result = record;
  };
  if (direction == kReadForward) {
    for (std::int32_t i = covered - 1; i >= 0; --i) merge(i);
  } else {
    for (std::int32_t i = 0; i < covered; ++i) merge(i);
  }
  return result;
}

// --- TDataFile: writing and trimming ----------------------------------------------

bool TDataFile::FlushRecords() { return WriteDirtyRecords(true); }

bool TDataFile::FlushForRoom() {
  // Inside a transaction (or a change before its write-out) nothing may be
  // written yet.
  if (GetOwner().DefersWrites()) return false;
  return WriteDirtyRecords(false);
}

bool TDataFile::WriteDirtyRecords(bool appended) {
  Cache.CollectDirty(FlushList);
  if (!appended) {
    // Ascending: the appended records are the tail.
    const auto beyond = std::find_if(FlushList.begin(), FlushList.end(),
                                     [this](const TRecord* r) { return r->GetNumber() >= DiskNextRecordNumber; });
    FlushList.erase(beyond, FlushList.end());
  }
  if (FlushList.empty()) return false;

  const std::int32_t recordSize = GetRecordSize();
  // A run longer than this is written in several writes, to keep each write in range.
  const std::size_t maxRun = std::max<std::size_t>(1, (64u << 20) / static_cast<std::size_t>(recordSize));
  for (std::size_t i = 0; i < FlushList.size();) {
    std::size_t j = i;
    while (j + 1 < FlushList.size() && j + 1 - i < maxRun &&
           FlushList[j + 1]->GetNumber() == FlushList[j]->GetNumber() + 1)
      ++j;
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
      WriteBytes(RecordOffset(FlushList[i]->GetNumber()), block, bytes);
    } catch (...) {
      // Not on disk: the records keep their changes for the next write-out.
      for (std::size_t k = i; k <= j; ++k) FlushList[k]->MarkDirty();
      FlushList.clear();
      throw;
    }
    i = j + 1;
  }
  FlushList.clear();
  return true;
}

bool TDataFile::EvictRecord() {
  return Cache.EvictOne([this] { return FlushForRoom(); });
}

void TDataFile::TrimCache() {
  Cache.Trim(GetCacheBudget(), [this] { return FlushForRoom(); });
}

}  // namespace kiri
