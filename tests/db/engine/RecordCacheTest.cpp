// The record cache over a counting file system: block reads, hits, write-back
// in runs, reuse of buffers, and the record buffers themselves.

#include <gtest/gtest.h>

#include <filesystem>

#include "DataFileTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::test {
namespace {

using os::Op;

class RecordCacheTest : public DataFileFixture {
 protected:
  // A table of `count` records of 100 bytes, record n holding "rec<n>".
  void MakeTable(int count) {
    auto file = CreateTable(HundredByteFields());
    for (int i = 1; i <= count; ++i) AppendText(*file, "rec" + std::to_string(i));
    file->FlushBuffers(true, true, false);
  }

  TRecord* Get(TDataFile& file, std::int32_t number, bool readAhead = false, int direction = kReadForward,
               bool counted = false) {
    bool success = false;
    TRecord* record = file.GetRecord(&cursor, number, readAhead, counted, direction, success);
    EXPECT_TRUE(success);
    return record;
  }

  std::string Text(TRecord* record) { return reinterpret_cast<const char*>(record->GetBuffer() + 10); }

  void SetText(TRecord* record, const std::string& text) {
    std::memset(record->GetBuffer() + 10, 0, 90);
    std::memcpy(record->GetBuffer() + 10, text.data(), text.size());
    record->MarkDirty();
  }

  os::FaultyFileSystem fs{os::RealFs()};
  os::ScopedFileSystem scope{fs};
  TTestCursor cursor;
};

TEST_F(RecordCacheTest, BudgetAndReadAheadFollowTheRecordSize) {
  MakeTable(0);
  auto file = OpenTable();
  EXPECT_EQ(file->GetRecordSize(), 100);
  EXPECT_EQ(file->GetCacheBudget(), 163u);
  EXPECT_EQ(file->GetReadAheadCount(), 81);
  EXPECT_EQ(file->GetCacheCapacity(), 163u);
  owner.Settings.RecordBufferCount = 50;
  EXPECT_EQ(file->GetCacheBudget(), 50u);
}

TEST_F(RecordCacheTest, OneBlockReadThenHits) {
  MakeTable(1000);
  auto file = OpenTable();
  const int reads = fs.Count(Op::Read);
  TRecord* first = Get(*file, 1, true);
  EXPECT_EQ(fs.Count(Op::Read), reads + 1);
  EXPECT_EQ(Text(first), "rec1");
  EXPECT_EQ(first->Pins, 1);
  file->ReleaseRecord(first);
  EXPECT_EQ(owner.ChangeChecks, 1);
  for (int n = 2; n <= 81; ++n) {
    TRecord* record = Get(*file, n, true);
    EXPECT_EQ(Text(record), "rec" + std::to_string(n));
    file->ReleaseRecord(record);
  }
  EXPECT_EQ(fs.Count(Op::Read), reads + 1) << "records 2-81 came from the cache";
  EXPECT_EQ(owner.ChangeChecks, 1);
  file->ReleaseRecord(Get(*file, 82, true));
  EXPECT_EQ(fs.Count(Op::Read), reads + 2);
}

TEST_F(RecordCacheTest, BackwardBlockOfTheCursorsCount) {
  MakeTable(100);
  auto file = OpenTable();
  cursor.Consecutive = 10;
  const int reads = fs.Count(Op::Read);
  file->ReleaseRecord(Get(*file, 50, true, kReadBackward, true));
  EXPECT_EQ(fs.Count(Op::Read), reads + 1);
  for (int n = 41; n <= 50; ++n) EXPECT_NE(file->FindCachedRecord(n), nullptr) << n;
  EXPECT_EQ(file->FindCachedRecord(40), nullptr);
  EXPECT_EQ(file->FindCachedRecord(51), nullptr);
  EXPECT_EQ(Text(file->FindCachedRecord(41)), "rec41");
}

TEST_F(RecordCacheTest, EachRunOfDirtyRecordsIsOneWrite) {
  MakeTable(100);
  auto file = OpenTable();
  file->ReleaseRecord(Get(*file, 1, true));
  for (int n : {5, 6, 7, 20, 21, 60}) {
    TRecord* record = Get(*file, n);
    SetText(record, "new" + std::to_string(n));
    file->ReleaseRecord(record);
  }
  const int writes = fs.Count(Op::Write);
  EXPECT_TRUE(file->FlushRecords());
  EXPECT_EQ(fs.Count(Op::Write), writes + 3);
  EXPECT_FALSE(file->FlushRecords()) << "nothing left dirty";
  file.reset();
  auto reopened = OpenTable();
  for (int n : {5, 6, 7, 20, 21, 60}) EXPECT_EQ(TextOf(*reopened, n), "new" + std::to_string(n));
  EXPECT_EQ(TextOf(*reopened, 8), "rec8");
}

TEST_F(RecordCacheTest, PinnedAndDirtyRecordsSurviveAReRead) {
  MakeTable(100);
  auto file = OpenTable();
  TRecord* dirty = Get(*file, 10);
  SetText(dirty, "changed");
  file->ReleaseRecord(dirty);
  TRecord* pinned = Get(*file, 20);
  std::memcpy(pinned->GetBuffer() + 10, "scribble", 9);  // held, not yet marked
  TRecord* first = Get(*file, 1, true);                  // the block covers 10 and 20
  EXPECT_EQ(Text(first), "rec1");
  EXPECT_EQ(Text(file->FindCachedRecord(10)), "changed");
  EXPECT_EQ(Text(file->FindCachedRecord(20)), "scribble");
  EXPECT_EQ(Text(file->FindCachedRecord(30)), "rec30");
  EXPECT_EQ(file->FindCachedRecord(20), pinned);
  file->ReleaseRecord(first);
  file->ReleaseRecord(pinned);
}

TEST_F(RecordCacheTest, DirtyRecordsAreNeverReused) {
  MakeTable(20);
  owner.Settings.RecordBufferSize = 500;  // budget 5
  auto file = OpenTable();
  ASSERT_EQ(file->GetCacheCapacity(), 5u);
  for (int n = 1; n <= 5; ++n) {
    TRecord* record = Get(*file, n);
    SetText(record, "d" + std::to_string(n));
    file->ReleaseRecord(record);
  }
  // Everything dirty: a flush makes room, and the least recently used goes.
  int writes = fs.Count(Op::Write);
  file->ReleaseRecord(Get(*file, 6));
  EXPECT_EQ(fs.Count(Op::Write), writes + 1);
  EXPECT_EQ(file->GetCachedRecordCount(), 5u);
  EXPECT_EQ(file->FindCachedRecord(1), nullptr);
  EXPECT_NE(file->FindCachedRecord(6), nullptr);

  // Inside a transaction nothing is written: the cache grows instead.
  owner.TransactionLock = true;
  for (int n = 2; n <= 6; ++n) file->FindCachedRecord(n)->MarkDirty();
  writes = fs.Count(Op::Write);
  file->ReleaseRecord(Get(*file, 7));
  EXPECT_EQ(fs.Count(Op::Write), writes);
  EXPECT_EQ(file->GetCachedRecordCount(), 6u);
  EXPECT_EQ(file->GetCacheCapacity(), 69u);
  file->FindCachedRecord(7)->MarkDirty();
  file->TrimCache();
  EXPECT_EQ(file->GetCachedRecordCount(), 6u) << "dirty records stay until commit";

  owner.TransactionLock = false;
  file->TrimCache();
  EXPECT_EQ(file->GetCachedRecordCount(), 5u);
  EXPECT_EQ(file->GetCacheCapacity(), 5u);
  file.reset();
  auto reopened = OpenTable();
  EXPECT_EQ(TextOf(*reopened, 1), "d1");
  EXPECT_EQ(TextOf(*reopened, 5), "d5");
}

TEST_F(RecordCacheTest, ChangeSeenByTheCursorReturnsNothing) {
  MakeTable(10);
  auto file = OpenTable();
  file->ReleaseRecord(Get(*file, 1));
  owner.ReportChange = true;
  const int reads = fs.Count(Op::Read);
  bool success = true;
  EXPECT_EQ(file->GetRecord(&cursor, 2, true, false, kReadForward, success), nullptr);
  EXPECT_FALSE(success);
  EXPECT_EQ(fs.Count(Op::Read), reads);
  // A hit needs no check.
  TRecord* hit = file->GetRecord(&cursor, 1, true, false, kReadForward, success);
  EXPECT_TRUE(success);
  file->ReleaseRecord(hit);
  // Under strict detection the cursor already holds the read lock: no check here.
  owner.Settings.StrictChangeDetection = true;
  const int checks = owner.ChangeChecks;
  file->ReleaseRecord(Get(*file, 2));
  EXPECT_EQ(owner.ChangeChecks, checks);
}

TEST_F(RecordCacheTest, DroppedCacheReadsFromTheFileAgain) {
  MakeTable(10);
  auto file = OpenTable();
  file->ReleaseRecord(Get(*file, 3, true));
  file->DropCachedRecords();
  EXPECT_EQ(file->GetCachedRecordCount(), 0u);
  const int reads = fs.Count(Op::Read);
  file->ReleaseRecord(Get(*file, 3, true));
  EXPECT_EQ(fs.Count(Op::Read), reads + 1);
}

TEST_F(RecordCacheTest, BadNumbersAndShortReads) {
  MakeTable(10);
  auto file = OpenTable();
  for (std::int32_t bad : {0, -1, 12}) {
    SCOPED_TRACE(bad);
    bool success = false;
    try {
      file->GetRecord(&cursor, bad, false, false, kReadForward, success);
      ADD_FAILURE() << "accepted";
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KIRI_FILECORRUPT);
      EXPECT_EQ(e.ContextTable, "orders");
    }
  }
  // Another user cut the file behind this one's back.
  std::filesystem::resize_file(PathOf(), 127 + 768 + 5 * 100);
  try {
    Get(*file, 8);
    ADD_FAILURE() << "short read accepted";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_READERR);
  }
  // Written since open under the transaction lock, records may not be on disk
  // yet: the short read passes, the missing record is damage.
  owner.WrittenSinceOpen = true;
  owner.TransactionLock = true;
  try {
    Get(*file, 8);
    ADD_FAILURE() << "missing record accepted";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_FILECORRUPT);
  }
}

TEST_F(RecordCacheTest, TableFullLimits) {
  MakeTable(0);
  auto file = OpenTable();
  file->ReadRemoteCounters(200000000, 0, 0);  // next record number 200000001
  try {
    bool success = false;
    file->GetRecord(&cursor, 200000001, false, false, kReadForward, success);
    ADD_FAILURE() << "record 200000001 accepted";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_TABLEFULL);
  }
  file.reset();

  // 4000000000 bytes: a record of 65535 bytes numbered 61036 would end beyond.
  std::vector<FieldDef> defs;
  std::vector<std::string> names;
  for (int i = 0; i < 260; ++i) names.push_back("F" + std::to_string(i));
  for (int i = 0; i < 260; ++i) defs.push_back({names[static_cast<std::size_t>(i)].c_str(), eftString, estNone, 250});
  defs.push_back({"A", eftSmallint});
  defs.push_back({"B", eftSmallint});
  const auto fields = BuildFields(defs);
  auto big = NewFile("big.DAT");
  big->CreateHeader(0, 0, fields.data(), static_cast<int>(fields.size()), 0, "", "", false, 0, 0);
  big->ReadRemoteCounters(61035, 0, 0);
  try {
    bool success = false;
    big->GetRecord(&cursor, 61036, false, false, kReadForward, success);
    ADD_FAILURE() << "file beyond 4000000000 bytes accepted";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_TABLEFULL);
  }
}

TEST_F(RecordCacheTest, RecordBuffers) {
  MakeTable(0);
  auto file = OpenTable();
  auto record = file->AllocateRecord();
  EXPECT_EQ(record->Size, 100);
  EXPECT_GE(record->Allocated, 100);
  EXPECT_EQ(record->Allocated % kRecordBufferStep, 0);

  // The number travels in bytes 1-4 only while the record is in use.
  record->SetNumber(7);
  EXPECT_EQ(filebytes::GetI32(record->GetBuffer() + 1), 7);
  EXPECT_FALSE(record->Dirty);
  record->SetState(1);
  record->SetLink(3);
  record->SetNumber(9);
  EXPECT_EQ(record->GetLink(), 3);
  record->SetState(0);
  EXPECT_EQ(record->GetLink(), 0);

  auto other = file->AllocateRecord();
  std::memset(other->GetBuffer(), 0xAB, 100);
  record->CopyUserBytes(other->GetBuffer());
  EXPECT_EQ(record->GetBuffer()[8], 0);
  EXPECT_EQ(record->GetBuffer()[9], 0xAB);
  EXPECT_TRUE(record->Dirty);
  EXPECT_FALSE(record->SameBytes(other->GetBuffer()));
  other->SetSize(50);
  std::memset(other->GetBuffer(), 0x22, 100);
  other->CopyFrom(*record);
  EXPECT_EQ(other->GetNumber(), 9);
  EXPECT_EQ(other->GetBuffer()[49], 0xAB);
  EXPECT_EQ(other->GetBuffer()[50], 0x22) << "only the smaller size is copied";

  record->SetKeySize(10);
  record->SetKeySize(4);
  EXPECT_EQ(record->KeySize, 10);
  EXPECT_GE(record->KeyRoom, 64);

  // The stack keeps at most 64 spares and hands them back cleared.
  std::vector<std::unique_ptr<TRecord>> many;
  for (int i = 0; i < 70; ++i) many.push_back(file->AllocateRecord());
  many[63]->Pin();  // the last one the stack keeps, the first it hands back
  std::memset(many[63]->GetBuffer(), 0x11, 100);
  for (auto& r : many) {
    file->FreeRecord(r);
    EXPECT_EQ(r, nullptr);
  }
  std::unique_ptr<TRecord> none;
  file->FreeRecord(none);
  auto reused = file->AllocateRecord();
  EXPECT_NE(reused.get(), nullptr);
  EXPECT_EQ(reused->Pins, 0);
  EXPECT_EQ(reused->GetBuffer()[20], 0);
}

}  // namespace
}  // namespace kiri::test
