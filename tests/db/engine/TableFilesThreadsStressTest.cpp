// Sessions on threads over the three real table files, as the database server
// runs them. Each thread, in an engine session of its own made current on it,
// builds a table of its own (a data file, an index file with a primary and a
// secondary index, a BLOB file; on disk or in memory), fills it, changes and
// deletes records, reopens it and reads everything back. Meanwhile all threads
// append to and read one shared disk table, each through file objects of its
// own as separate processes would, kept apart only by the table's byte-range
// locks and brought up to date only by its change counters. Built to run clean
// under ThreadSanitizer and AddressSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BlobFileTestSupport.h"
#include "IndexFileTestSupport.h"
#include "db/engine/DataFile.h"
#include "db/engine/Session.h"
#include "db/engine/TableProtocol.h"
#include "support/Files.h"

namespace kiri::test {
namespace {

using blobtest::BlobCursor;
using blobtest::Pattern;

constexpr int kThreads = 6;
constexpr int kOwnRecords = 300;
constexpr int kSharedAppends = 8;  // per thread
constexpr int kSharedReads = 8;    // per thread
constexpr int kStepEvery = 25;     // own-table operations between two shared ones
constexpr std::uint16_t kBlobBlockSize = 256;
// The sessions' small caches: records and blocks are evicted and written back
// while the other threads work.
constexpr std::int32_t kRecordBufferBytes = 2048;
constexpr std::int32_t kBlobBufferBytes = 4096;

constexpr std::uint16_t kIdField = 1;
constexpr std::uint16_t kNameField = 2;
constexpr std::uint16_t kMemoField = 3;
constexpr std::uint8_t kNameSize = 20;

// ID (integer), NAME (string of 20), MEMO (memo BLOB) at running offsets, as
// table creation hands them over.
std::vector<TFieldDesc> TableFields() {
  std::vector<TFieldDesc> fields = {Field(kIdField, "ID", eftInteger),
                                    Field(kNameField, "NAME", eftString, estNone, kNameSize),
                                    Field(kMemoField, "MEMO", eftBlob, estMemo)};
  std::uint16_t offset = kRecordPrefixSize;
  for (TFieldDesc& f : fields) {
    f.SetOffset(offset);
    offset = static_cast<std::uint16_t>(offset + f.StoredSize() + 1);
  }
  return fields;
}

std::uint16_t OffsetOf(std::uint16_t field) { return TableFields()[field - 1u].Offset(); }

TIndexDesc IndexOn(const char* name, std::uint16_t field, bool unique) {
  TIndexDesc d;
  d.SetName(name);
  d.Bytes[kIdUnique] = unique ? 1 : 0;
  d.Bytes[kIdFieldCount] = 1;
  d.SetFieldNumber(0, field);
  const int keyBytes = GetKeySize(TableFields()[field - 1u].TypeDesc()) + 1;
  d.SetKeyLength(static_cast<std::uint16_t>(keyBytes + (unique ? 0 : kIdentitySuffixSize)));
  return d;
}

// What a test knows of one record.
struct TRow {
  std::int32_t Id = 0;
  std::string Name;
  std::vector<std::uint8_t> Memo;
  std::int32_t Identity = 0;    // bytes 5-8, the end of every key of the name index
  std::int32_t FirstBlock = 0;  // the memo's chain, 0 when the memo is empty
  std::int32_t Stamp = 0;
  bool Deleted = false;
};

using TRows = std::map<std::int32_t, TRow>;  // by record number
using TKeys = std::vector<std::pair<Bytes, std::int32_t>>;

// One user's three file objects on one table and the owner double they share,
// whose change check runs over exactly these three files with the session's
// settings.
class TTableFiles {
 public:
  TTableFiles(const TTableFileSettings& settings, const std::string& name, bool inMemory)
      : Owner(MakeOwner(settings)), Data(Owner), Index(Owner), Blob(Owner), Blobs(Blob) {
    Owner.Refresh = [this] { return CheckTableFilesForChanges(Data, Index, &Blob); };
    Data.SetFileName(name + ".DAT");
    Index.SetFileName(name + ".IDX");
    Blob.SetFileName(name + ".BLB");
    for (TFileHandler* file : std::initializer_list<TFileHandler*>{&Data, &Index, &Blob}) file->SetInMemory(inMemory);
  }

  // As table creation does: the data header and descriptors, the index file
  // with its two indexes, the empty BLOB file; all written out.
  void Create() {
    const std::vector<TFieldDesc> fields = TableFields();
    Data.CreateHeader(0, 0, fields.data(), static_cast<int>(fields.size()), kBlobBlockSize, "stress", "", false, 1,
                      0);
    Index.CreateFile();
    Index.SetPrimaryIndex(IndexOn("", kIdField, true));
    Index.AddSecondaryIndex(IndexOn("ByName", kNameField, false));
    Blob.SetBlockSize(Data.GetBlobBlockSize());
    Blob.CreateFile();
    WriteOut();
    MakeCursors();
  }
  void Open() {
    Data.OpenFile();
    Index.OpenFile();
    Blob.SetBlockSize(Data.GetBlobBlockSize());
    Blob.SetEncrypted(Data.IsEncrypted());
    Blob.OpenFile();
    MakeCursors();
  }
  void Close() {
    Primary.reset();
    ByName.reset();
    Blob.CloseFile();
    Index.CloseFile();
    Data.CloseFile();
  }
  void Delete() {
    Close();
    Blob.DeleteFile();
    Index.DeleteFile();
    Data.DeleteFile();
  }
  void Verify() {
    Data.VerifyHeader();
    Index.VerifyHeader();
    Blob.VerifyHeader();
  }
  // The write-out of a change: records, header and descriptors of the data
  // file, then pages and header of the index file, then blocks and header of
  // the BLOB file; each cache trimmed after.
  void WriteOut() {
    Data.FlushBuffers(true, false, false);
    Index.FlushPages(false);
    Index.WriteHeader(false);
    Index.TrimCache();
    Blob.FlushBlocks();
    Blob.WriteHeader(false);
    Blob.TrimCache();
  }

  // --- Changes (fetches without the change check, as under the write lock) ---

  // The row's record, memo and keys; the record number taken.
  std::int32_t Append(TRow& row) {
    const std::vector<std::uint8_t> memo = row.Memo;
    SaveMemo(row, memo);
    TRecord* record = Data.AppendRecord(TMissCheck::NoCheck);
    const std::int32_t number = record->GetNumber();
    record->SetState(0);
    record->SetLink(number);
    row.Identity = Data.NextAutoInc();
    record->SetAutoInc(row.Identity);
    PutFields(*record, row);
    Data.ReleaseRecord(record);
    InsertIndexKey(*Primary, Index, IdKey(row.Id).data(), number);
    InsertIndexKey(*ByName, Index, NameKey(row).data(), number);
    Index.IncRecordCount();
    return number;
  }
  void Change(std::int32_t number, TRow& row, const std::string& name, const std::vector<std::uint8_t>& memo) {
    DeleteIndexKey(*ByName, Index, NameKey(row).data());
    row.Name = name;
    SaveMemo(row, memo);
    TRecord* record = Data.GetRecord(number, TMissCheck::NoCheck);
    PutFields(*record, row);
    Data.ReleaseRecord(record);
    InsertIndexKey(*ByName, Index, NameKey(row).data(), number);
  }
  void Remove(std::int32_t number, TRow& row) {
    DeleteIndexKey(*Primary, Index, IdKey(row.Id).data());
    DeleteIndexKey(*ByName, Index, NameKey(row).data());
    SaveMemo(row, {});
    TRecord* record = Data.GetRecord(number, TMissCheck::NoCheck);
    Data.DeleteRecord(*record);
    Data.ReleaseRecord(record);
    Index.DecRecordCount();
    row.Deleted = true;
  }

  // --- Reading (fetches with the change check of a cache miss) ---

  // The record's fields as stored, read ahead; the memo is not loaded. Under
  // the write lock: without the change check, and without read-ahead (a
  // record appended in the same change is not in the file yet, and a block
  // read that reaches it comes back short).
  TRow Decode(std::int32_t number, TMissCheck check = TMissCheck::Check) {
    TRow row;
    TRecord* record = Data.GetRecord(number, check, check == TMissCheck::Check);
    if (!record) {
      ADD_FAILURE() << "a change was reported reading record " << number;
      return row;
    }
    const std::uint8_t* b = record->GetBuffer();
    row.Deleted = b[kRecState] != 0;
    row.Identity = record->GetAutoInc();
    row.Id = filebytes::GetI32(b + OffsetOf(kIdField) + 1);
    row.Name = reinterpret_cast<const char*>(b + OffsetOf(kNameField) + 1);
    row.FirstBlock = filebytes::GetI32(b + OffsetOf(kMemoField) + 1);
    row.Stamp = filebytes::GetI32(b + OffsetOf(kMemoField) + 5);
    if (!row.Deleted) {
      EXPECT_EQ(filebytes::GetI32(b + kRecLink), number);
      EXPECT_EQ(b[OffsetOf(kIdField)], 1) << "record " << number;
      EXPECT_EQ(b[OffsetOf(kNameField)], 1) << "record " << number;
      EXPECT_EQ(b[OffsetOf(kMemoField)], row.FirstBlock != 0 ? 1 : 0) << "record " << number;
    }
    Data.ReleaseRecord(record);
    return row;
  }
  std::vector<std::uint8_t> LoadMemo(const TRow& row) {
    TBlobBuffer buffer(Blobs.Storage);
    buffer.FirstBlock = row.FirstBlock;
    buffer.Stamp = row.Stamp;
    buffer.Load();
    return buffer.GetData();
  }

  // Every record, both indexes and every memo hold exactly the rows.
  void ExpectHolds(const TRows& rows, const std::string& who) {
    const std::int32_t last = rows.empty() ? 0 : rows.rbegin()->first;
    EXPECT_EQ(Data.GetLastRecordNumber(), last) << who;
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(last)) << who << ": the rows leave a gap";
    std::int32_t live = 0;
    TKeys primary;
    TKeys byName;
    for (const auto& [number, row] : rows) {
      const TRow stored = Decode(number);
      EXPECT_EQ(stored.Deleted, row.Deleted) << who << ", record " << number;
      if (row.Deleted || stored.Deleted) continue;
      ++live;
      EXPECT_EQ(stored.Id, row.Id) << who << ", record " << number;
      EXPECT_EQ(stored.Name, row.Name) << who << ", record " << number;
      EXPECT_EQ(stored.Identity, row.Identity) << who << ", record " << number;
      EXPECT_EQ(stored.FirstBlock, row.FirstBlock) << who << ", record " << number;
      EXPECT_EQ(stored.Stamp, row.Stamp) << who << ", record " << number;
      EXPECT_TRUE(LoadMemo(stored) == row.Memo) << who << ", memo of record " << number;
      primary.emplace_back(IdKey(row.Id), number);
      byName.emplace_back(NameKey(row), number);
    }
    EXPECT_EQ(Index.GetRecordCount(), live) << who;
    std::sort(primary.begin(), primary.end());
    std::sort(byName.begin(), byName.end());
    const TKeys walkedPrimary = IndexKeysInOrder(Index, *Primary);
    const TKeys walkedByName = IndexKeysInOrder(Index, *ByName);
    EXPECT_EQ(walkedPrimary.size(), primary.size()) << who;
    EXPECT_TRUE(walkedPrimary == primary) << who << ": the primary index differs";
    EXPECT_EQ(walkedByName.size(), byName.size()) << who;
    EXPECT_TRUE(walkedByName == byName) << who << ": the name index differs";
  }

  TTestIndexOwner Owner;
  TDataFile Data;
  TIndexFile Index;
  TBlobFile Blob;
  BlobCursor Blobs;
  std::unique_ptr<TTestIndexCursor> Primary;
  std::unique_ptr<TTestIndexCursor> ByName;

 private:
  static TTestIndexOwner MakeOwner(const TTableFileSettings& settings) {
    TTestIndexOwner owner;
    owner.SessionSettings = &settings;
    for (const TFieldDesc& f : TableFields()) owner.Fields[f.FieldNumber()] = f;
    return owner;
  }
  void MakeCursors() {
    Primary = IndexCursorOn(Index, Owner, kPrimaryIndex);
    ByName = IndexCursorOn(Index, Owner, 1);
  }
  Bytes IdKey(std::int32_t id) const {
    Bytes key(Primary->Desc.KeyLength, 0);
    key[0] = 1;
    EncodeIntegerKey(id, key.data() + 1);
    return key;
  }
  Bytes NameKey(const TRow& row) const { return StringKey(ByName->Desc, row.Name, row.Identity); }

  void PutFields(TRecord& record, const TRow& row) {
    std::uint8_t* b = record.GetBuffer();
    std::memset(b + kRecordPrefixSize, 0, record.GetSize() - kRecordPrefixSize);
    b[OffsetOf(kIdField)] = 1;
    filebytes::PutI32(b + OffsetOf(kIdField) + 1, row.Id);
    b[OffsetOf(kNameField)] = 1;
    std::memcpy(b + OffsetOf(kNameField) + 1, row.Name.data(), std::min<std::size_t>(row.Name.size(), kNameSize));
    b[OffsetOf(kMemoField)] = row.FirstBlock != 0 ? 1 : 0;
    filebytes::PutI32(b + OffsetOf(kMemoField) + 1, row.FirstBlock);
    filebytes::PutI32(b + OffsetOf(kMemoField) + 5, row.Stamp);
    record.MarkDirty();
  }
  // Posts the contents as the row's memo: under a new stamp into the row's
  // chain (grown or cut as needed), or the chain freed when they are empty.
  void SaveMemo(TRow& row, const std::vector<std::uint8_t>& contents) {
    TBlobBuffer buffer(Blobs.Storage);
    buffer.FirstBlock = row.FirstBlock;
    buffer.Stamp = contents.empty() ? row.Stamp : Data.NextBlobStamp();
    buffer.SetSize(static_cast<std::int32_t>(contents.size()));
    std::copy(contents.begin(), contents.end(), buffer.GetData().begin());
    buffer.Save();
    row.FirstBlock = buffer.FirstBlock;
    row.Stamp = contents.empty() ? 0 : buffer.Stamp;
    row.Memo = contents;
  }
};

// --- The own table ----------------------------------------------------------------------

// Names repeat (the name index is not unique); memos come in many lengths,
// every fifth one empty.
TRow OwnRow(int thread, int i) {
  TRow row;
  row.Id = thread * 100000 + i;
  row.Name = "N" + std::to_string((i * 37) % 101);
  row.Memo = i % 5 == 0 ? std::vector<std::uint8_t>{} : Pattern(static_cast<std::size_t>((i * 53) % 700), row.Id);
  return row;
}

// --- The shared table -------------------------------------------------------------------

TRow SharedRow(int thread, int k) {
  TRow row;
  row.Id = (thread + 1) * 1000 + k;
  row.Name = "S" + std::to_string(k % 3) + "-" + std::to_string(thread);
  row.Memo = k % 4 == 0 ? std::vector<std::uint8_t>{}
                        : Pattern(static_cast<std::size_t>(40 + 61 * k + 13 * thread), row.Id);
  return row;
}
TRow SharedRowOfId(std::int32_t id) { return SharedRow(id / 1000 - 1, id % 1000); }

// What an append writes into the memo of the record before its own.
std::vector<std::uint8_t> LinkMemo(std::int32_t nextId) {
  return Pattern(static_cast<std::size_t>(30 + (nextId * 7) % 400), nextId + 7);
}

// The shared table's first `count` records as they must read: each with the
// name it was appended with, and with the memo it was appended with if it is
// the last, else the link to the record after it.
TRows ExpectedSharedRows(TTableFiles& files, std::int32_t count) {
  TRows rows;
  for (std::int32_t n = 1; n <= count; ++n) rows[n] = files.Decode(n);
  for (auto& [number, row] : rows) {
    const TRow appended = SharedRowOfId(row.Id);
    const auto next = rows.find(number + 1);
    row.Name = appended.Name;
    row.Memo = next == rows.end() ? appended.Memo : LinkMemo(next->second.Id);
  }
  return rows;
}

// The write lock of a shared table: the data file's header byte, then the
// exclusive ranges of the index and BLOB files, each retried; released in
// reverse order when it leaves scope.
class TWriteLock {
 public:
  explicit TWriteLock(TTableFiles& files) : Files(files) {
    HeaderLocked = Files.Data.LockHeader();
    IndexLocked = HeaderLocked && Files.Index.LockExclusive();
    BlobLocked = IndexLocked && Files.Blob.LockExclusive();
  }
  ~TWriteLock() {
    if (BlobLocked) {
      EXPECT_TRUE(Files.Blob.UnlockExclusive());
    }
    if (IndexLocked) {
      EXPECT_TRUE(Files.Index.UnlockExclusive());
    }
    if (HeaderLocked) {
      EXPECT_TRUE(Files.Data.UnlockHeader());
    }
  }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;
  bool Held() const { return BlobLocked; }

 private:
  TTableFiles& Files;
  bool HeaderLocked = false;
  bool IndexLocked = false;
  bool BlobLocked = false;
};

// The read lock: a read slot of the index file and one of the BLOB file.
class TReadLock {
 public:
  explicit TReadLock(TTableFiles& files) : Files(files) {
    IndexSlot = Files.Index.LockSlot();
    BlobSlot = IndexSlot != 0 ? Files.Blob.LockShared() : 0;
  }
  ~TReadLock() {
    if (BlobSlot != 0) {
      EXPECT_TRUE(Files.Blob.UnlockShared(BlobSlot));
    }
    if (IndexSlot != 0) {
      EXPECT_TRUE(Files.Index.UnlockSlot(IndexSlot));
    }
  }
  TReadLock(const TReadLock&) = delete;
  TReadLock& operator=(const TReadLock&) = delete;
  bool Held() const { return BlobSlot != 0; }

 private:
  TTableFiles& Files;
  std::int32_t IndexSlot = 0;
  std::int32_t BlobSlot = 0;
};

// One thread's user of the shared table: appends and reads in turn.
class TSharedUser {
 public:
  TSharedUser(const TTableFileSettings& settings, const std::string& name, int thread)
      : Files(settings, name, false), Thread(thread) {}

  // The three headers are read at open while others may be writing: the
  // first look at the count is taken under a read slot.
  void Open() {
    Files.Open();
    TReadLock lock(Files);
    EXPECT_TRUE(lock.Held()) << "thread " << Thread << ": no read slot";
    CheckTableFilesForChanges(Files.Data, Files.Index, &Files.Blob);
    Seen = Files.Index.GetRecordCount();
  }
  void Close() { Files.Close(); }
  // The next append or read, alternating, until both are done.
  void Step() {
    if (Appends < kSharedAppends && (Appends <= Reads || Reads >= kSharedReads)) {
      Append();
    } else if (Reads < kSharedReads) {
      Read();
    }
  }
  void Finish() {
    while (Appends < kSharedAppends || Reads < kSharedReads) Step();
  }

 private:
  // Under the write lock: the headers brought up to date, one record, the write-out.
  void Append() {
    TRow row = SharedRow(Thread, ++Appends);
    TWriteLock lock(Files);
    if (!lock.Held()) {
      ADD_FAILURE() << "thread " << Thread << ": no write lock";
      return;
    }
    const bool changed = CheckTableFilesForChanges(Files.Data, Files.Index, &Files.Blob);
    const std::int32_t count = Files.Index.GetRecordCount();
    // Only appends change the table: every one of them since this user last
    // looked is seen as a change, and nothing else is.
    EXPECT_EQ(changed, count != Seen) << "thread " << Thread;
    EXPECT_GE(count, Seen) << "thread " << Thread;
    EXPECT_EQ(Files.Data.GetLastRecordNumber(), count) << "thread " << Thread;
    EXPECT_EQ(Files.Append(row), count + 1) << "thread " << Thread;
    // The record before it now links to it: that memo is rewritten in its
    // chain under a new stamp, which changes the record and its blocks under
    // every other user's caches.
    if (count > 0) {
      TRow previous = Files.Decode(count, TMissCheck::NoCheck);
      Files.Change(count, previous, previous.Name, LinkMemo(row.Id));
    }
    Files.WriteOut();
    Seen = count + 1;
  }

  // Under a read slot: the headers brought up to date, then every record and memo.
  void Read() {
    ++Reads;
    TReadLock lock(Files);
    if (!lock.Held()) {
      ADD_FAILURE() << "thread " << Thread << ": no read slot";
      return;
    }
    const bool changed = CheckTableFilesForChanges(Files.Data, Files.Index, &Files.Blob);
    const std::int32_t count = Files.Index.GetRecordCount();
    EXPECT_EQ(changed, count != Seen) << "thread " << Thread;
    // The count never goes back, and this user's own appends are in it.
    EXPECT_GE(count, Seen) << "thread " << Thread;
    EXPECT_EQ(Files.Data.GetLastRecordNumber(), count) << "thread " << Thread;
    Files.ExpectHolds(ExpectedSharedRows(Files, count), "thread " + std::to_string(Thread));
    Seen = count;
  }

  TTableFiles Files;
  int Thread;
  int Appends = 0;
  int Reads = 0;
  std::int32_t Seen = 0;  // the record count this user last saw
};

// One thread's own table, from creation to deletion, with the shared table's
// appends and reads in between.
void WorkOnOwnTable(TTableFiles& own, TSharedUser& shared, int thread) {
  const std::string who = "thread " + std::to_string(thread);
  own.Create();
  // The files work with the session's settings.
  EXPECT_EQ(own.Data.GetCacheBudget(), static_cast<std::size_t>(kRecordBufferBytes / own.Data.GetRecordSize())) << who;
  TRows rows;
  for (int i = 0; i < kOwnRecords; ++i) {
    TRow row = OwnRow(thread, i);
    const std::int32_t number = own.Append(row);
    EXPECT_EQ(number, i + 1) << who;
    rows[number] = row;
    if (i % kStepEvery == 0) shared.Step();
  }
  own.WriteOut();

  // Every eleventh record deleted, every seventh of the others changed (its
  // memo grown, cut or emptied).
  int done = 0;
  for (auto& [number, row] : rows) {
    if (number % 11 == 0) {
      own.Remove(number, row);
    } else if (number % 7 == 0) {
      const int i = number - 1;
      const std::vector<std::uint8_t> memo =
          i % 3 == 0 ? std::vector<std::uint8_t>{} : Pattern(static_cast<std::size_t>((i * 29) % 1200), -row.Id);
      own.Change(number, row, row.Name + "c", memo);
    } else {
      continue;
    }
    if (++done % kStepEvery == 0) shared.Step();
  }
  own.WriteOut();

  // New records take the deleted records' places first.
  for (int i = kOwnRecords; i < kOwnRecords + 10; ++i) {
    TRow row = OwnRow(thread, i);
    const std::int32_t number = own.Append(row);
    EXPECT_TRUE(rows.count(number) && rows[number].Deleted) << who << ": record " << number << " was not free";
    rows[number] = row;
  }
  own.WriteOut();

  own.Close();
  own.Open();
  own.Verify();
  own.ExpectHolds(rows, who);
  own.Delete();
}

void RunUser(int thread, const std::string& ownName, bool inMemory, const std::string& sharedName) {
  std::unique_ptr<TDataSession> session = CreateEngineSession(true);
  SetCurrentEngineSession(session.get());
  session->SetRecordBufferSize(kRecordBufferBytes);
  session->SetBlobBufferSize(kBlobBufferBytes);
  try {
    EXPECT_EQ(&GetEngineSession(), session.get());
    const TTableFileSettings& settings = GetEngineSession().GetFileSettings();
    TSharedUser shared(settings, sharedName, thread);
    shared.Open();
    TTableFiles own(settings, ownName, inMemory);
    WorkOnOwnTable(own, shared, thread);
    shared.Finish();
    shared.Close();
  } catch (const EKiriEngineError& e) {
    ADD_FAILURE() << "thread " << thread << ": engine error " << e.ErrorCode << " " << e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "thread " << thread << ": " << e.what();
  }
  FreeEngineSession(session);
}

class TableFilesThreadsStressTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }

  std::string Path(const std::string& name) const { return SystemPath(dir.path() / name); }

  TempDir dir;
};

TEST_F(TableFilesThreadsStressTest, SessionsOnThreadsKeepTheirOwnTablesAndShareOneThroughItsLocks) {
  const std::string shared = Path("shared");
  {
    TTableFiles creator(GetEngineSession().GetFileSettings(), shared, false);
    creator.Create();
    creator.Close();
  }

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Disk tables for even threads, memory tables for odd ones.
    const bool inMemory = t % 2 == 1;
    const std::string own = inMemory ? "own" + std::to_string(t) : Path("own" + std::to_string(t));
    threads.emplace_back([=] { RunUser(t, own, inMemory, shared); });
  }
  for (std::thread& th : threads) th.join();

  // Nothing is left of the own tables; the shared table's files are closed.
  EXPECT_EQ(EngineFileList().Count(), 0u);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"shared.BLB", "shared.DAT", "shared.IDX"}));

  // The shared table holds exactly one record per append, each whole, each
  // with an identity and a memo stamp of its own, in both indexes.
  TTableFiles reader(GetEngineSession().GetFileSettings(), shared, false);
  reader.Open();
  reader.Verify();
  const TRows rows = ExpectedSharedRows(reader, reader.Data.GetLastRecordNumber());
  std::set<std::int32_t> ids;
  std::set<std::int32_t> identities;
  std::set<std::int32_t> stamps;
  for (const auto& [number, row] : rows) {
    EXPECT_TRUE(ids.insert(row.Id).second) << "record " << number << " repeats id " << row.Id;
    EXPECT_TRUE(identities.insert(row.Identity).second) << "record " << number << " repeats identity " << row.Identity;
    if (row.FirstBlock != 0) {
      EXPECT_TRUE(stamps.insert(row.Stamp).second) << "record " << number << " repeats stamp " << row.Stamp;
    }
  }
  std::set<std::int32_t> appended;
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 1; k <= kSharedAppends; ++k) appended.insert(SharedRow(t, k).Id);
  }
  EXPECT_EQ(ids, appended);
  ASSERT_EQ(identities.size(), appended.size());
  EXPECT_EQ(*identities.begin(), 1);
  EXPECT_EQ(*identities.rbegin(), static_cast<std::int32_t>(appended.size()));
  reader.ExpectHolds(rows, "shared");
  reader.Close();
  EXPECT_EQ(EngineFileList().Count(), 0u);
}

}  // namespace
}  // namespace kiri::test
