// Sorting of result records in place (RecordSort.h): the sort key, its
// comparison, the in-memory sort of a fully cached table, the external sort
// through the runs of one run file and their merge, and the output rules of
// DISTINCT, grouping and limits.

#include "db/engine/RecordSort.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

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
// Bytes of sorted records a run is written in at a time.
constexpr std::int32_t kRunWriteBytes = 65536;

std::int32_t KeySizeOf(const TFieldDesc& field) { return field.Type() == eftBcd ? 8 : GetKeySize(field.TypeDesc()); }

bool IsDescending(const TFieldDesc& field) { return field.Bytes[kFdDescending] != 0; }

// One run file holding every run, one after another; always closed and
// deleted when it goes.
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
};

// One sorted run in the run file and the merge's place in it.
struct TRun {
  std::int32_t First = 0;  // records of the runs before it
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

// The sort keys of one request, with the key fields looked up once. Where the
// key bytes carry the whole order (a table in byte order, or no string among
// the keys), keys compare as plain bytes: with a language the descending
// fields are then inverted here, as the byte-order encoding does itself.
// Otherwise strings compare through the table's locale (CompareSortKeys).
class TKeyOrder {
 public:
  TKeyOrder(const TDataFile& file, const TRecordSortRequest& request)
      : File(file), Request(request), Length(TDataFile::SortKeyLength(request)) {
    Language = file.GetLanguageId();
    SortId = file.GetSortId();
    bool strings = false;
    for (const TFieldDesc& desc : request.KeyFields) {
      TKeyField field;
      field.Type = desc.TypeDesc();
      field.AutoInc = desc.IsAutoInc();
      field.Offset = field.AutoInc ? kRecAutoInc : desc.Offset();
      field.Copy = field.AutoInc ? 4 : std::min<std::int32_t>(desc.StoredSize(), sizeof Value);
      field.KeySize = KeySizeOf(desc);
      field.Descending = IsDescending(desc);
      strings = strings || desc.Type() == eftString;
      Fields.push_back(field);
    }
    Bytewise = Language == 0 || !strings;
  }

  std::int32_t GetLength() const { return Length; }
  bool IsBytewise() const { return Bytewise; }

  // The key of a record image (Length bytes), as BuildSortKey makes it (with
  // the descending fields inverted where a language leaves them as they are).
  void Build(const std::uint8_t* record, std::uint8_t* key) {
    std::int32_t p = 0;
    for (const TKeyField& field : Fields) {
      const bool present = field.AutoInc || record[field.Offset] != 0;
      // The value buffer is zero but for what one field copies into it.
      if (present) std::memcpy(Value, record + field.Offset + (field.AutoInc ? 0 : 1), field.Copy);
      std::memset(key + p, 0, static_cast<std::size_t>(field.KeySize) + 1);
      key[p] = present ? 1 : 0;
      EncodeFieldKey(field.Type, Value, key + p, Language, SortId, field.Descending, Request.CaseInsensitive);
      std::memset(Value, 0, field.Copy);
      if (field.Descending && Language != 0 && Bytewise) InvertKeyBytes(key + p, field.KeySize + 1);
      p += field.KeySize + 1;
    }
    EncodeIntegerKey(filebytes::GetI32(record + kRecAutoInc), key + p);
  }

  // -1, 0, 1 over the whole key, the trailing record number included.
  int Compare(const std::uint8_t* a, const std::uint8_t* b) const {
    if (!Bytewise) return File.CompareSortKeys(Request, a, b, Length, true);
    const int c = std::memcmp(a, b, static_cast<std::size_t>(Length));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // The keys are equal without the record number (DISTINCT and grouping).
  bool SameValues(const std::uint8_t* a, const std::uint8_t* b) const {
    if (!Bytewise) return File.CompareSortKeys(Request, a, b, Length, false) == 0;
    return std::memcmp(a, b, static_cast<std::size_t>(Length - kSortNumberBytes)) == 0;
  }

  // The first eight key bytes as one number that orders as they do.
  std::uint64_t Prefix(const std::uint8_t* key) const {
    std::uint64_t prefix = 0;
    const std::int32_t n = std::min<std::int32_t>(Length, 8);
    for (std::int32_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < n ? key[i] : 0);
    return prefix;
  }

 private:
  struct TKeyField {
    TFieldTypeDesc Type;
    std::int32_t Offset = 0;
    std::int32_t Copy = 0;
    std::int32_t KeySize = 0;
    bool AutoInc = false;
    bool Descending = false;
  };

  const TDataFile& File;
  const TRecordSortRequest& Request;
  const std::int32_t Length;
  std::uint16_t Language = 0;
  std::uint16_t SortId = 0;
  bool Bytewise = true;
  std::vector<TKeyField> Fields;
  std::uint8_t Value[256 + 16] = {};
};

// Record images and their keys, each in a block of its own.
class TSortBlock {
 public:
  TSortBlock(std::int32_t recordSize, std::int32_t keyLength, std::int32_t capacity)
      : RecordSize(recordSize),
        KeyLength(keyLength),
        Records(static_cast<std::size_t>(recordSize) * static_cast<std::size_t>(std::max(capacity, 1))),
        Keys(static_cast<std::size_t>(keyLength) * static_cast<std::size_t>(std::max(capacity, 1))) {}
  std::uint8_t* Record(std::int32_t i) { return Records.data() + static_cast<std::size_t>(RecordSize) * i; }
  std::uint8_t* Key(std::int32_t i) { return Keys.data() + static_cast<std::size_t>(KeyLength) * i; }

 private:
  const std::int32_t RecordSize;
  const std::int32_t KeyLength;
  std::vector<std::uint8_t> Records;
  std::vector<std::uint8_t> Keys;
};

// A place in a block with its first key bytes, so that most comparisons of
// the sort touch neither the keys nor the records.
struct TSortEntry {
  std::uint64_t Prefix = 0;
  std::int32_t Position = 0;
};

// The places 0..n-1 of the block in key order; equal keys keep their order.
void SortPlaces(const TKeyOrder& order, TSortBlock& block, std::int32_t n, std::vector<TSortEntry>& entries) {
  entries.resize(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) entries[static_cast<std::size_t>(i)] = {order.Prefix(block.Key(i)), i};
  if (!order.IsBytewise()) {
    std::stable_sort(entries.begin(), entries.end(), [&](const TSortEntry& a, const TSortEntry& b) {
      return order.Compare(block.Key(a.Position), block.Key(b.Position)) < 0;
    });
    return;
  }
  const std::size_t rest = static_cast<std::size_t>(std::max(order.GetLength() - 8, 0));
  std::sort(entries.begin(), entries.end(), [&](const TSortEntry& a, const TSortEntry& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    if (rest > 0) {
      const int c = std::memcmp(block.Key(a.Position) + 8, block.Key(b.Position) + 8, rest);
      if (c != 0) return c < 0;
    }
    return a.Position < b.Position;
  });
}

// The merge's choice of the run whose head comes next: a tree of losers over
// the runs' heads, so that each record taken costs one comparison per level.
// Equal heads go in run order, which is the records' order before the sort.
template <class TBefore>
class TRunMerge {
 public:
  TRunMerge(std::int32_t runs, TBefore before)
      : Runs(runs), Before(std::move(before)), Losers(static_cast<std::size_t>(std::max(runs, 1)), -1) {}

  // Every run's head in place (or the run empty): picks the first winner.
  void Start(std::vector<bool> live) {
    Live = std::move(live);
    Winner = Runs == 1 ? 0 : Play(1);
  }
  // The run whose head is next; -1 when every run is spent.
  std::int32_t Top() const { return Runs > 0 && Live[static_cast<std::size_t>(Winner)] ? Winner : -1; }
  // The winner's run has a new head, or is spent.
  void Replace(bool live) {
    Live[static_cast<std::size_t>(Winner)] = live;
    std::int32_t s = Winner;
    for (std::int32_t n = (Winner + Runs) / 2; n > 0; n /= 2) {
      std::int32_t& loser = Losers[static_cast<std::size_t>(n)];
      if (Earlier(loser, s)) std::swap(loser, s);
    }
    Winner = s;
  }

 private:
  // Node n of the tree: its leaves are Runs..2 Runs-1, leaf Runs + r for run r.
  std::int32_t Play(std::int32_t n) {
    if (n >= Runs) return n - Runs;
    const std::int32_t a = Play(2 * n);
    const std::int32_t b = Play(2 * n + 1);
    const bool first = Earlier(a, b);
    Losers[static_cast<std::size_t>(n)] = first ? b : a;
    return first ? a : b;
  }
  bool Earlier(std::int32_t a, std::int32_t b) const {
    const bool liveA = Live[static_cast<std::size_t>(a)];
    const bool liveB = Live[static_cast<std::size_t>(b)];
    if (!liveA || !liveB) return liveA || (!liveB && a < b);
    return Before(a, b);
  }

  const std::int32_t Runs;
  TBefore Before;
  std::vector<std::int32_t> Losers;
  std::vector<bool> Live;
  std::int32_t Winner = 0;
};

// The produced rows: the last row of grouping is held apart (grouping still
// changes it, and HAVING may take it back) and goes to the write buffer when
// the next row comes; a full write buffer is written over the table's next
// records.
class TSortOutput {
 public:
  TSortOutput(TDataFile& file, const TRecordSortRequest& request, const TKeyOrder& order, std::int32_t chunk,
              std::function<void(std::int64_t, const std::uint8_t*, std::int32_t)> write)
      : File(file),
        Request(request),
        Order(order),
        RecordSize(file.GetRecordSize()),
        KeyLength(order.GetLength()),
        Chunk(std::max(chunk, 1)),
        Write(std::move(write)),
        Buffer(static_cast<std::size_t>(RecordSize) * static_cast<std::size_t>(Chunk)),
        Last(static_cast<std::size_t>(RecordSize)),
        PreviousKey(static_cast<std::size_t>(KeyLength)) {}

  // One record in key order; false when the limit says to stop.
  bool Take(std::uint8_t* record, const std::uint8_t* key) {
    TDataQuery* query = Request.Query;
    if (Request.Limit == 0) return false;
    if (Request.Distinct) {
      if (!First && Order.SameValues(key, PreviousKey.data())) {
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
      } else if (!Order.SameValues(key, PreviousKey.data())) {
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
      return !LimitReached();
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
  // Only a group's row is held apart; any other row goes straight to the
  // write buffer.
  void Produce(const std::uint8_t* record) {
    Commit();
    ++Count;
    if (!Request.Grouping) {
      Place(record);
      return;
    }
    std::memcpy(Last.data(), record, static_cast<std::size_t>(RecordSize));
    HasLast = true;
  }
  void Commit() {
    if (!HasLast) return;
    Place(Last.data());
    HasLast = false;
  }
  void Place(const std::uint8_t* record) {
    if (InBuffer == Chunk) WriteBuffer();
    std::uint8_t* slot = Buffer.data() + static_cast<std::size_t>(InBuffer) * static_cast<std::size_t>(RecordSize);
    std::memcpy(slot, record, static_cast<std::size_t>(RecordSize));
    if (File.IsEncrypted()) ScrambleBuffer(slot, RecordSize, File.Seeds().A);
    ++InBuffer;
  }
  void WriteBuffer() {
    if (InBuffer == 0) return;
    Write(File.RecordOffset(Written + 1), Buffer.data(), InBuffer * RecordSize);
    Written += InBuffer;
    InBuffer = 0;
  }

  TDataFile& File;
  const TRecordSortRequest& Request;
  const TKeyOrder& Order;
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
  TKeyOrder order(*this, request);
  const std::int32_t keyLength = order.GetLength();
  const std::int32_t countLimit = std::max(1, Settings().RecordBufferCount);
  const std::int32_t chunk =
      std::max(1, std::min(countLimit, std::max(request.SortBufferBytes, recordSize) / std::max(recordSize, 1)));
  auto write = [this](std::int64_t offset, const std::uint8_t* bytes, std::int32_t count) {
    WriteBytes(offset, bytes, count);
  };
  auto unscramble = [this, recordSize](std::uint8_t* image) {
    if (IsEncrypted()) UnscrambleBuffer(image, recordSize, Seeds().A);
  };

  TSortOutput output(*this, request, order, chunk, write);
  if (total == 0) return result;

  std::vector<TSortEntry> entries;
  if (static_cast<std::size_t>(total) == GetCachedRecordCount()) {
    // Every record is in the cache: sort their images in memory.
    TSortBlock block(recordSize, keyLength, total);
    for (std::int32_t n = 1; n <= total; ++n) {
      TRecord* record = FindCachedRecord(n);
      if (!record) Fail(KIRI_FILECORRUPT);
      std::memcpy(block.Record(n - 1), record->GetBuffer(), static_cast<std::size_t>(recordSize));
      order.Build(block.Record(n - 1), block.Key(n - 1));
    }
    SortPlaces(order, block, total, entries);
    // The output rewrites the records under the cache's buffers. Sorted, the
    // buffers go, so that none is written back over it; when the output
    // fails they all become dirty, so that the next write-out puts the
    // table's records back as they were.
    try {
      for (const TSortEntry& entry : entries) {
        if (!output.Take(block.Record(entry.Position), block.Key(entry.Position))) break;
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
    // Each chunk of the table is read in one piece, sorted by its keys and
    // written as one run, in blocks of kRunWriteBytes, behind the runs before it.
    TRunFile runFile(request.RunDirectory, request.InMemoryRuns);
    std::vector<TRun> runs;
    {
      TSortBlock block(recordSize, keyLength, chunk);
      const std::int32_t perWrite = std::max(1, std::min(chunk, kRunWriteBytes / recordSize));
      std::vector<std::uint8_t> pending(static_cast<std::size_t>(perWrite) * static_cast<std::size_t>(recordSize));
      for (std::int32_t first = 1; first <= total; first += chunk) {
        const std::int32_t n = std::min(chunk, total - first + 1);
        ReadBytes(RecordOffset(first), block.Record(0), n * recordSize);
        for (std::int32_t i = 0; i < n; ++i) {
          unscramble(block.Record(i));
          order.Build(block.Record(i), block.Key(i));
        }
        SortPlaces(order, block, n, entries);
        TRun run;
        run.First = first - 1;
        run.Count = n;
        for (std::int32_t i = 0; i < n; i += perWrite) {
          const std::int32_t m = std::min(perWrite, n - i);
          for (std::int32_t j = 0; j < m; ++j) {
            std::uint8_t* slot = pending.data() + static_cast<std::size_t>(j) * recordSize;
            std::memcpy(slot, block.Record(entries[static_cast<std::size_t>(i + j)].Position),
                        static_cast<std::size_t>(recordSize));
            if (IsEncrypted()) ScrambleBuffer(slot, recordSize, Seeds().A);
          }
          WriteBytesTo(runFile.File, static_cast<std::int64_t>(run.First + i) * recordSize, pending.data(),
                       m * recordSize);
        }
        runs.push_back(std::move(run));
      }
    }
    std::vector<TSortEntry>().swap(entries);
    result.Runs = static_cast<std::int32_t>(runs.size());

    // The merge: the first head of all runs, one record at a time. A head is
    // taken where its run's read-ahead holds it; only its key is apart.
    const std::int32_t runCount = static_cast<std::int32_t>(runs.size());
    const std::int32_t readAhead = std::max(1, kRunReadBytes / recordSize);
    std::vector<std::uint8_t> headKeys(static_cast<std::size_t>(keyLength) * static_cast<std::size_t>(runCount));
    std::vector<std::uint8_t*> heads(static_cast<std::size_t>(runCount));
    const auto headKey = [&](std::int32_t r) { return headKeys.data() + static_cast<std::size_t>(keyLength) * r; };
    auto advance = [&](std::int32_t r) {
      TRun& run = runs[static_cast<std::size_t>(r)];
      if (run.Next >= run.Count) return false;
      if (run.BufferPosition >= run.Buffered) {
        const std::int32_t n = std::min(readAhead, run.Count - run.Next);
        run.Buffer.resize(static_cast<std::size_t>(readAhead) * static_cast<std::size_t>(recordSize));
        ReadBytesFrom(runFile.File, static_cast<std::int64_t>(run.First + run.Next) * recordSize, run.Buffer.data(),
                      n * recordSize);
        run.Buffered = n;
        run.BufferPosition = 0;
      }
      std::uint8_t* image = run.Buffer.data() + static_cast<std::size_t>(run.BufferPosition) * recordSize;
      unscramble(image);
      order.Build(image, headKey(r));
      heads[static_cast<std::size_t>(r)] = image;
      ++run.BufferPosition;
      ++run.Next;
      return true;
    };
    auto before = [&](std::int32_t x, std::int32_t y) {
      const int c = order.Compare(headKey(x), headKey(y));
      return c != 0 ? c < 0 : x < y;
    };
    TRunMerge<decltype(before)> merge(runCount, before);
    std::vector<bool> live(static_cast<std::size_t>(runCount));
    for (std::int32_t r = 0; r < runCount; ++r) live[static_cast<std::size_t>(r)] = advance(r);
    merge.Start(std::move(live));
    for (std::int32_t r = merge.Top(); r >= 0; r = merge.Top()) {
      if (!output.Take(heads[static_cast<std::size_t>(r)], headKey(r))) break;
      merge.Replace(advance(r));
    }
    output.Finish();
    // The run file goes with `runFile`, also when anything above raised.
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
