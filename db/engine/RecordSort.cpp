// Sorting of result records in place (RecordSort.h): the sort key, its
// comparison, the in-memory sort of a fully cached table, the external sort
// through run files, and the output rules of DISTINCT, grouping and limits.

#include "db/engine/RecordSort.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <queue>

#include "db/engine/DataFile.h"
#include "db/engine/FileBytes.h"
#include "db/support/IndexKey.h"
#include "db/support/Locale.h"
#include "db/support/Names.h"
#include "db/support/Scramble.h"
#include "db/support/SqlServices.h"

namespace kiri {

namespace {

constexpr std::int32_t kSortNumberBytes = 4;
// Bytes each run reads ahead during the merge.
constexpr std::int32_t kRunReadBytes = 8192;

std::int32_t KeySizeOf(const TFieldDesc& field) { return field.Type() == eftBcd ? 8 : GetKeySize(field.TypeDesc()); }

bool IsDescending(const TFieldDesc& field) { return field.Bytes[kFdDescending] != 0; }

// Records and their keys side by side in one block.
class TSortArena {
 public:
  TSortArena(std::int32_t recordSize, std::int32_t keyLength, std::int32_t capacity)
      : RecordSize(recordSize),
        KeyLength(keyLength),
        Stride(static_cast<std::size_t>(recordSize + keyLength)),
        Bytes(Stride * static_cast<std::size_t>(std::max(capacity, 1))) {}
  std::uint8_t* Record(std::int32_t i) { return Bytes.data() + Stride * static_cast<std::size_t>(i); }
  std::uint8_t* Key(std::int32_t i) { return Record(i) + RecordSize; }

  const std::int32_t RecordSize;
  const std::int32_t KeyLength;

 private:
  std::size_t Stride;
  std::vector<std::uint8_t> Bytes;
};

// One run file; always closed and deleted when it goes.
class TRunFile {
 public:
  TRunFile(const std::string& directory, bool inMemory) {
    File.SetInMemory(inMemory);
    File.SetExclusive(true);
    // A disk name is claimed by creating the file exclusively; an in-memory
    // name is one nobody holds.
    File.SetFileName(MakeUniqueTempFileName(directory, ".TMP", inMemory));
    Named = true;
    if (inMemory) {
      File.CreateFile();
    } else {
      File.OpenFile();
    }
  }
  ~TRunFile() {
    try {
      if (File.IsOpen()) File.CloseFile();
    } catch (...) {
    }
    try {
      if (Named) File.DeleteFile();
    } catch (...) {
    }
  }
  TRunFile(const TRunFile&) = delete;
  TRunFile& operator=(const TRunFile&) = delete;

  TFileHandler File;
  bool Named = false;
  std::int32_t Count = 0;
  std::int32_t Next = 0;  // records taken by the merge
  // The merge's read-ahead.
  std::vector<std::uint8_t> Buffer;
  std::int32_t Buffered = 0;
  std::int32_t BufferPosition = 0;
};

}  // namespace

// --- Keys ---------------------------------------------------------------------------------

std::int32_t TDataFile::SortKeyLength(const TRecordSortRequest& request) {
  std::int32_t length = kSortNumberBytes;
  for (const TFieldDesc& field : request.KeyFields) length += KeySizeOf(field) + 1;
  return length;
}

void TDataFile::BuildSortKey(const TRecordSortRequest& request, const std::uint8_t* record, std::uint8_t* key) const {
  std::int32_t p = 0;
  for (const TFieldDesc& field : request.KeyFields) {
    const std::int32_t keySize = KeySizeOf(field);
    std::uint8_t value[256 + 16] = {};
    bool present = true;
    if (field.IsAutoInc()) {
      std::memcpy(value, record + kRecAutoInc, 4);
    } else {
      present = record[field.Offset()] != 0;
      if (present)
        std::memcpy(value, record + field.Offset() + 1, std::min<std::size_t>(field.StoredSize(), sizeof value));
    }
    std::memset(key + p, 0, static_cast<std::size_t>(keySize) + 1);
    key[p] = present ? 1 : 0;
    if (!present) std::memset(value, 0, sizeof value);
    EncodeFieldKey(field.TypeDesc(), value, key + p, GetLanguageId(), GetSortId(), IsDescending(field),
                   request.CaseInsensitive);
    p += keySize + 1;
  }
  EncodeIntegerKey(filebytes::GetI32(record + kRecAutoInc), key + p);
}

int TDataFile::CompareSortKeys(const TRecordSortRequest& request, const std::uint8_t* a, const std::uint8_t* b,
                               std::int32_t length, bool full) const {
  const std::uint16_t language = GetLanguageId();
  std::int32_t p = 0;
  for (const TFieldDesc& field : request.KeyFields) {
    if (p >= length) break;
    const std::int32_t keySize = KeySizeOf(field);
    const std::int32_t remaining = length - p;
    int c = 0;
    if (language != 0) {
      const bool descending = IsDescending(field);
      if (field.Type() == eftString) {
        c = CompareBytesOrdered(a + p, b + p, 1, descending);
        if (c == 0) {
          const std::int32_t n = std::min(keySize, remaining - 1);
          const auto text = [n](const std::uint8_t* k) {
            const char* s = reinterpret_cast<const char*>(k);
            return std::string_view(s, strnlen(s, static_cast<std::size_t>(std::max(n, 0))));
          };
          c = CompareLocaleStrings(language, GetSortId(), text(a + p + 1), false, n, text(b + p + 1));
          c = c < 0 ? -1 : (c > 0 ? 1 : 0);
          if (descending) c = -c;
        }
      } else {
        c = CompareBytesOrdered(a + p, b + p, static_cast<std::uint16_t>(std::min(keySize + 1, remaining)), descending);
      }
    } else {
      c = CompareBytesOrdered(a + p, b + p, static_cast<std::uint16_t>(std::min(keySize + 1, remaining)), false);
    }
    if (c != 0) return c;
    p += keySize + 1;
  }
  if (!full || p >= length) return 0;
  return CompareBytesOrdered(a + p, b + p, static_cast<std::uint16_t>(length - p), false);
}

// --- The sort -----------------------------------------------------------------------------

namespace {

// The produced rows: the last one is held apart (grouping still changes it,
// and HAVING may take it back) and goes to the write buffer when the next row
// comes; a full write buffer is written over the table's next records.
class TSortOutput {
 public:
  TSortOutput(TDataFile& file, const TRecordSortRequest& request, std::int32_t keyLength, std::int32_t chunk,
              std::function<void(std::int64_t, const std::uint8_t*, std::int32_t)> write)
      : File(file),
        Request(request),
        RecordSize(file.GetRecordSize()),
        KeyLength(keyLength),
        Chunk(std::max(chunk, 1)),
        Write(std::move(write)),
        Buffer(static_cast<std::size_t>(RecordSize) * static_cast<std::size_t>(Chunk)),
        Last(static_cast<std::size_t>(RecordSize)),
        PreviousKey(static_cast<std::size_t>(keyLength)) {}

  // One record in key order; false when the limit says to stop.
  bool Take(std::uint8_t* record, const std::uint8_t* key) {
    TDataQuery* query = Request.Query;
    if (Request.Limit == 0) return false;
    if (Request.Distinct) {
      if (!First && File.CompareSortKeys(Request, key, PreviousKey.data(), KeyLength, false) == 0) {
        Remember(key);
        return !LimitReached();
      }
      filebytes::PutI32(record + kRecLink, Count + 1);
      filebytes::PutI32(record + kRecAutoInc, Count + 1);
      Produce(record);
    } else if (Request.Grouping && query) {
      // A limit counts whole groups: it is tested when the next group would
      // start, after HAVING has judged the one that ends.
      if (First) {
        query->AggregateRows(1, record, record);
        Number(record);
        Produce(record);
      } else if (File.CompareSortKeys(Request, key, PreviousKey.data(), KeyLength, false) != 0) {
        // The group that ends is finished before the next one starts, so that
        // the steps may keep a group's running values outside its row.
        CloseGroup();
        if (Request.Limit >= 0 && Count >= Request.Limit) return false;
        query->AggregateRows(1, Last.data(), record);
        Number(record);
        Produce(record);
      } else {
        query->AggregateRows(0, record, Last.data());
      }
      Remember(key);
      return true;
    } else {
      Produce(record);
    }
    Remember(key);
    return !LimitReached();
  }

  // After the last record: the last group is finished (and may be dropped),
  // and what the write buffer holds goes to the table.
  void Finish() {
    if (HasLast && Request.Grouping && Request.Query) CloseGroup();
    Commit();
    WriteBuffer();
  }

  std::int32_t GetCount() const { return Count; }

 private:
  void Remember(const std::uint8_t* key) {
    std::memcpy(PreviousKey.data(), key, static_cast<std::size_t>(KeyLength));
    First = false;
  }
  void CloseGroup() {
    if (!HasLast) return;
    if (Request.GroupFinish) Request.Query->FinishGroupRow(0, Last.data(), Last.data());
    if (Request.GroupFilter && !Request.Query->GroupRowPasses(0, Last.data(), Last.data())) {
      HasLast = false;
      --Count;
    }
  }
  // The number of the row about to be produced, when the request renumbers.
  void Number(std::uint8_t* record) const {
    if (!Request.Renumber) return;
    filebytes::PutI32(record + kRecLink, Count + 1);
    filebytes::PutI32(record + kRecAutoInc, Count + 1);
  }
  bool LimitReached() const { return Request.Limit >= 0 && Count >= Request.Limit; }
  void Produce(const std::uint8_t* record) {
    Commit();
    std::memcpy(Last.data(), record, static_cast<std::size_t>(RecordSize));
    HasLast = true;
    ++Count;
  }
  void Commit() {
    if (!HasLast) return;
    if (InBuffer == Chunk) WriteBuffer();
    std::uint8_t* slot = Buffer.data() + static_cast<std::size_t>(InBuffer) * static_cast<std::size_t>(RecordSize);
    std::memcpy(slot, Last.data(), static_cast<std::size_t>(RecordSize));
    if (File.IsEncrypted()) ScrambleBuffer(slot, RecordSize, File.Seeds().A);
    ++InBuffer;
    HasLast = false;
  }
  void WriteBuffer() {
    if (InBuffer == 0) return;
    Write(File.RecordOffset(Written + 1), Buffer.data(), InBuffer * RecordSize);
    Written += InBuffer;
    InBuffer = 0;
  }

  TDataFile& File;
  const TRecordSortRequest& Request;
  const std::int32_t RecordSize;
  const std::int32_t KeyLength;
  const std::int32_t Chunk;
  std::function<void(std::int64_t, const std::uint8_t*, std::int32_t)> Write;
  std::vector<std::uint8_t> Buffer;
  std::int32_t InBuffer = 0;
  std::int32_t Written = 0;
  std::vector<std::uint8_t> Last;
  bool HasLast = false;
  std::vector<std::uint8_t> PreviousKey;
  bool First = true;
  std::int32_t Count = 0;
};

}  // namespace

TRecordSortResult TDataFile::SortRecords(const TRecordSortRequest& request) {
  TRecordSortResult result;
  const std::int32_t recordSize = GetRecordSize();
  const std::int32_t total = GetLastRecordNumber();
  const std::int32_t keyLength = SortKeyLength(request);
  const std::int32_t countLimit = std::max(1, Settings().RecordBufferCount);
  const std::int32_t chunk =
      std::max(1, std::min(countLimit, std::max(request.SortBufferBytes, recordSize) / std::max(recordSize, 1)));
  auto write = [this](std::int64_t offset, const std::uint8_t* bytes, std::int32_t count) {
    WriteBytes(offset, bytes, count);
  };
  auto less = [&](TSortArena& arena) {
    return [&](std::int32_t x, std::int32_t y) {
      return CompareSortKeys(request, arena.Key(x), arena.Key(y), keyLength, true) < 0;
    };
  };
  auto unscramble = [this, recordSize](std::uint8_t* image) {
    if (IsEncrypted()) UnscrambleBuffer(image, recordSize, Seeds().A);
  };

  TSortOutput output(*this, request, keyLength, chunk, write);
  if (total == 0) return result;

  if (static_cast<std::size_t>(total) == GetCachedRecordCount()) {
    // Every record is in the cache: sort their images in memory.
    TSortArena arena(recordSize, keyLength, total);
    std::vector<std::int32_t> order(static_cast<std::size_t>(total));
    for (std::int32_t n = 1; n <= total; ++n) {
      TRecord* record = FindCachedRecord(n);
      if (!record) Fail(KIRI_FILECORRUPT);
      std::memcpy(arena.Record(n - 1), record->GetBuffer(), static_cast<std::size_t>(recordSize));
      BuildSortKey(request, arena.Record(n - 1), arena.Key(n - 1));
      order[static_cast<std::size_t>(n - 1)] = n - 1;
    }
    std::stable_sort(order.begin(), order.end(), less(arena));
    // The output rewrites the records under the cache's buffers. Sorted, the
    // buffers go, so that none is written back over it; when the output
    // fails they all become dirty, so that the next write-out puts the
    // table's records back as they were.
    try {
      for (const std::int32_t i : order) {
        if (!output.Take(arena.Record(i), arena.Key(i))) break;
      }
      output.Finish();
    } catch (...) {
      for (std::int32_t n = 1; n <= total; ++n) {
        if (TRecord* record = FindCachedRecord(n)) record->MarkDirty();
      }
      throw;
    }
    DropCachedRecords();
  } else {
    FlushBuffers(false, false, false);
    DropCachedRecords();
    std::vector<std::unique_ptr<TRunFile>> runs;
    {
      TSortArena arena(recordSize, keyLength, chunk);
      std::vector<std::uint8_t> block(static_cast<std::size_t>(chunk) * static_cast<std::size_t>(recordSize));
      std::vector<std::int32_t> order;
      for (std::int32_t first = 1; first <= total; first += chunk) {
        const std::int32_t n = std::min(chunk, total - first + 1);
        ReadBytes(RecordOffset(first), block.data(), n * recordSize);
        order.resize(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) {
          std::uint8_t* image = arena.Record(i);
          std::memcpy(image, block.data() + static_cast<std::size_t>(i) * recordSize,
                      static_cast<std::size_t>(recordSize));
          unscramble(image);
          BuildSortKey(request, image, arena.Key(i));
          order[static_cast<std::size_t>(i)] = i;
        }
        std::stable_sort(order.begin(), order.end(), less(arena));
        for (std::int32_t i = 0; i < n; ++i) {
          std::uint8_t* slot = block.data() + static_cast<std::size_t>(i) * recordSize;
          std::memcpy(slot, arena.Record(order[static_cast<std::size_t>(i)]), static_cast<std::size_t>(recordSize));
          if (IsEncrypted()) ScrambleBuffer(slot, recordSize, Seeds().A);
        }
        runs.push_back(std::make_unique<TRunFile>(request.RunDirectory, request.InMemoryRuns));
        WriteBytesTo(runs.back()->File, 0, block.data(), n * recordSize);
        runs.back()->Count = n;
      }
    }
    result.Runs = static_cast<std::int32_t>(runs.size());

    // The merge: the smallest head of all runs, one record at a time.
    const std::int32_t readAhead = std::max(1, kRunReadBytes / recordSize);
    TSortArena heads(recordSize, keyLength, static_cast<std::int32_t>(runs.size()));
    auto advance = [&](std::int32_t r) {
      TRunFile& run = *runs[static_cast<std::size_t>(r)];
      if (run.Next >= run.Count) return false;
      if (run.BufferPosition >= run.Buffered) {
        const std::int32_t n = std::min(readAhead, run.Count - run.Next);
        run.Buffer.resize(static_cast<std::size_t>(readAhead) * static_cast<std::size_t>(recordSize));
        ReadBytesFrom(run.File, static_cast<std::int64_t>(run.Next) * recordSize, run.Buffer.data(), n * recordSize);
        run.Buffered = n;
        run.BufferPosition = 0;
      }
      std::uint8_t* image = heads.Record(r);
      std::memcpy(image, run.Buffer.data() + static_cast<std::size_t>(run.BufferPosition) * recordSize,
                  static_cast<std::size_t>(recordSize));
      unscramble(image);
      BuildSortKey(request, image, heads.Key(r));
      ++run.BufferPosition;
      ++run.Next;
      return true;
    };
    auto greater = [&](std::int32_t x, std::int32_t y) {
      const int c = CompareSortKeys(request, heads.Key(x), heads.Key(y), keyLength, true);
      return c != 0 ? c > 0 : x > y;
    };
    std::priority_queue<std::int32_t, std::vector<std::int32_t>, decltype(greater)> queue(greater);
    for (std::int32_t r = 0; r < static_cast<std::int32_t>(runs.size()); ++r) {
      if (advance(r)) queue.push(r);
    }
    while (!queue.empty()) {
      const std::int32_t r = queue.top();
      queue.pop();
      if (!output.Take(heads.Record(r), heads.Key(r))) break;
      if (advance(r)) queue.push(r);
    }
    output.Finish();
    // The run files go with `runs`, also when anything above raised.
  }

  result.Count = output.GetCount();
  result.Shortened = request.Distinct || request.Grouping || request.Limit >= 0;
  if (result.Shortened) {
    // The header first: a file longer than its header counts is consistent.
    PutHeader32(kDhNextRecordNumber, result.Count + 1);
    PutHeader32(kDhChainHead, 0);
    MarkHeaderChanged();
    WriteHeader(true);
    TruncateAt(RecordOffset(result.Count + 1));
  } else if (IsHeaderModified()) {
    WriteHeader(true);
  }
  return result;
}

}  // namespace kiri
