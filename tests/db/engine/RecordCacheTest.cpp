// The record cache over a counting file system: block reads, hits, write-back
// in runs, reuse of buffers, the change check of a miss, buffers that outlive a
// dropped cache, and the record buffers themselves.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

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

  // A fetch with the change check, as a cursor's move makes it.
  TRecord* Get(TDataFile& file, std::int32_t number, bool readAhead = false, int direction = kReadForward,
               bool counted = false) {
    TRecord* record = file.GetRecord(number, TMissCheck::Check, readAhead, direction, counted ? &cursor : nullptr);
    EXPECT_NE(record, nullptr);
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
  EXPECT_EQ(first->PinCount(), 1u);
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

// A full cache whose dirty records all lie inside the block being read: the
// flush that would make room leaves them alone (the merge would overwrite them
// with the older bytes it read), so the cache grows, and the changes stay.
TEST_F(RecordCacheTest, FlushDuringABlockMergeLeavesTheBlocksRecordsAlone) {
  MakeTable(20);
  owner.Settings.RecordBufferSize = 500;  // budget 5
  auto file = OpenTable();
  for (int n = 2; n <= 6; ++n) {
    TRecord* record = Get(*file, n);
    SetText(record, "d" + std::to_string(n));
    file->ReleaseRecord(record);
  }
  const int writes = fs.Count(Op::Write);
  TRecord* first = Get(*file, 1, true);  // one block of records 1-20
  EXPECT_EQ(Text(first), "rec1");
  file->ReleaseRecord(first);
  EXPECT_EQ(fs.Count(Op::Write), writes);
  EXPECT_EQ(file->GetCacheCapacity(), 69u);
  EXPECT_EQ(file->GetCachedRecordCount(), 20u);
  for (int n = 2; n <= 6; ++n) EXPECT_EQ(Text(file->FindCachedRecord(n)), "d" + std::to_string(n));
  file->FlushBuffers(true, false, false);
  file.reset();
  auto reopened = OpenTable();
  for (int n = 2; n <= 6; ++n) EXPECT_EQ(TextOf(*reopened, n), "d" + std::to_string(n));
}

// Records appended beyond the header on disk are not written to make room:
// only the write-out writes them, right before the header, so that the file
// does not outgrow its header between write-outs.
TEST_F(RecordCacheTest, AppendedRecordsWaitForTheWriteOut) {
  MakeTable(3);
  owner.Settings.RecordBufferSize = 500;  // budget 5
  auto file = OpenTable();
  for (int n = 1; n <= 3; ++n) {
    TRecord* record = Get(*file, n);
    SetText(record, "old" + std::to_string(n));
    file->ReleaseRecord(record);
  }
  const int writes = fs.Count(Op::Write);
  for (int i = 4; i <= 12; ++i) AppendText(*file, "new" + std::to_string(i));
  EXPECT_EQ(fs.Count(Op::Write), writes + 1) << "records 1-3 only, to make room";
  EXPECT_EQ(std::filesystem::file_size(PathOf()), 127u + 768 + 3 * 100);
  EXPECT_EQ(file->GetCacheCapacity(), 69u);
  EXPECT_EQ(file->GetCachedRecordCount(), 9u);
  file->FlushBuffers(true, false, false);
  EXPECT_EQ(fs.Count(Op::Write), writes + 3) << "one run and the header";
  EXPECT_EQ(file->GetCachedRecordCount(), 5u);
  EXPECT_EQ(file->GetCacheCapacity(), 5u);
  file.reset();
  auto reopened = OpenTable();
  reopened->VerifyHeader();
  EXPECT_EQ(TextOf(*reopened, 2), "old2");
  EXPECT_EQ(TextOf(*reopened, 12), "new12");
}

TEST_F(RecordCacheTest, ReadAheadStopsAtTheRecordsTheFileHolds) {
  // A change under the plain write lock appends records that wait in the cache
  // for the write-out; a read with read-ahead in the same change must not read
  // past the end of the file for them.
  MakeTable(3);
  auto file = OpenTable();
  for (int i = 4; i <= 6; ++i) AppendText(*file, "new" + std::to_string(i));
  for (int forward : {kReadForward, kReadBackward}) {
    SCOPED_TRACE(forward);
    file->ReleaseRecord(file->GetRecord(2, TMissCheck::NoCheck, true, forward, nullptr));
  }
  file->ReleaseRecord(file->GetRecord(1, TMissCheck::NoCheck, true, kReadForward, nullptr));
  EXPECT_EQ(TextOf(*file, 1), "rec1");
  EXPECT_EQ(TextOf(*file, 5), "new5");
  file->FlushBuffers(true, true, false);
  file.reset();
  auto reopened = OpenTable();
  reopened->VerifyHeader();
  EXPECT_EQ(TextOf(*reopened, 6), "new6");
}

TEST_F(RecordCacheTest, ChangeSeenByTheMissCheckReturnsNothing) {
  MakeTable(10);
  auto file = OpenTable();
  file->ReleaseRecord(Get(*file, 1));
  EXPECT_EQ(owner.ChangeChecks, 1);
  owner.ReportChange = true;
  const int reads = fs.Count(Op::Read);
  EXPECT_EQ(file->GetRecord(2, TMissCheck::Check, true, kReadForward, &cursor), nullptr);
  EXPECT_EQ(owner.ChangeChecks, 2);
  EXPECT_EQ(fs.Count(Op::Read), reads);
  // A hit needs no check.
  TRecord* hit = file->GetRecord(1, TMissCheck::Check, true);
  EXPECT_NE(hit, nullptr);
  file->ReleaseRecord(hit);
  EXPECT_EQ(owner.ChangeChecks, 2);
  // Whether a miss checks is the caller's word, not whether a cursor counts.
  TRecord* unchecked = file->GetRecord(2, TMissCheck::NoCheck, true, kReadForward, &cursor);
  ASSERT_NE(unchecked, nullptr);
  EXPECT_EQ(Text(unchecked), "rec2");
  file->ReleaseRecord(unchecked);
  EXPECT_EQ(owner.ChangeChecks, 2);
  // Under strict detection the cursor already holds the read lock: no check here.
  owner.Settings.StrictChangeDetection = true;
  file->ReleaseRecord(Get(*file, 3));
  EXPECT_EQ(owner.ChangeChecks, 2);
}

// The change check of one fetch may drop the cache while the caller still holds
// another record: that record stays valid for its holder (its bytes read and
// write), is found no more, reaches no file, and becomes a spare at its release.
TEST_F(RecordCacheTest, PinnedRecordOutlivesTheCacheDroppedByAMissCheck) {
  MakeTable(200);
  auto file = OpenTable();
  file->ReleaseRecord(Get(*file, 1, true));   // records 1-81
  file->ReleaseRecord(Get(*file, 82, true));  // records 82-162
  TRecord* pinned = Get(*file, 150);
  ASSERT_EQ(file->GetCachedRecordCount(), 162u);
  owner.OnCheck = [&] { file->DropCachedRecords(); };
  owner.ReportChange = true;
  EXPECT_EQ(file->GetRecord(180, TMissCheck::Check, true), nullptr);
  EXPECT_EQ(file->GetCachedRecordCount(), 0u);
  EXPECT_EQ(file->FindCachedRecord(150), nullptr);
  EXPECT_EQ(file->GetOrphanedRecordCount(), 1u);

  EXPECT_EQ(Text(pinned), "rec150");
  SetText(pinned, "scribble");
  EXPECT_EQ(Text(pinned), "scribble");
  EXPECT_EQ(pinned->GetNumber(), 150);
  file->ReleaseRecord(pinned);
  EXPECT_EQ(file->GetOrphanedRecordCount(), 0u);

  // The caller restarts; this time the check sees nothing new.
  owner.OnCheck = nullptr;
  owner.ReportChange = false;
  EXPECT_FALSE(file->FlushRecords()) << "the dropped record's change reached no file";
  TRecord* again = Get(*file, 150);
  EXPECT_EQ(Text(again), "rec150");
  EXPECT_NE(file->FindCachedRecord(150), nullptr);
  file->ReleaseRecord(again);
  auto spare = file->AllocateRecord();
  EXPECT_EQ(spare->PinCount(), 0u);
  EXPECT_FALSE(spare->IsDirty());
  EXPECT_EQ(spare->GetBuffer()[10], 0);
  file->FreeRecord(spare);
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
    try {
      file->GetRecord(bad, TMissCheck::Check);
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
    file->GetRecord(200000001, TMissCheck::Check);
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
    big->GetRecord(61036, TMissCheck::Check);
    ADD_FAILURE() << "file beyond 4000000000 bytes accepted";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_TABLEFULL);
  }
}

TEST_F(RecordCacheTest, RecordBuffers) {
  MakeTable(0);
  auto file = OpenTable();
  auto record = file->AllocateRecord();
  EXPECT_EQ(record->GetSize(), 100);
  EXPECT_GE(record->GetAllocated(), 100);
  EXPECT_EQ(record->GetAllocated() % kRecordBufferStep, 0);

  // The number travels in bytes 1-4 only while the record is in use.
  record->SetNumber(7);
  EXPECT_EQ(filebytes::GetI32(record->GetBuffer() + 1), 7);
  EXPECT_FALSE(record->IsDirty());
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
  EXPECT_TRUE(record->IsDirty());
  EXPECT_FALSE(record->SameBytes(other->GetBuffer()));
  other->SetSize(50);
  std::memset(other->GetBuffer(), 0x22, 100);
  other->CopyFrom(*record);
  EXPECT_EQ(other->GetNumber(), 9);
  EXPECT_EQ(other->GetBuffer()[49], 0xAB);
  EXPECT_EQ(other->GetBuffer()[50], 0x22) << "only the smaller size is copied";

  record->SetKeySize(10);
  record->SetKeySize(4);
  EXPECT_EQ(record->GetKeySize(), 10);
  EXPECT_GE(record->GetKeyRoom(), 64);

  // At most 64 spares are kept, handed back last first, cleared and renumbered 0.
  std::vector<std::unique_ptr<TRecord>> many;
  for (int i = 0; i < 70; ++i) many.push_back(file->AllocateRecord());
  std::set<const TRecord*> kept;
  for (int i = 0; i < 64; ++i) kept.insert(many[static_cast<std::size_t>(i)].get());
  const TRecord* last = many[63].get();
  std::memset(many[63]->GetBuffer(), 0x11, 100);
  many[63]->SetNumber(12);
  many[63]->MarkDirty();
  for (auto& r : many) {
    file->FreeRecord(r);
    EXPECT_EQ(r, nullptr);
  }
  std::unique_ptr<TRecord> none;
  file->FreeRecord(none);
  auto reused = file->AllocateRecord();
  EXPECT_EQ(reused.get(), last);
  EXPECT_EQ(reused->PinCount(), 0u);
  EXPECT_FALSE(reused->IsDirty());
  EXPECT_EQ(reused->GetNumber(), 0);
  EXPECT_EQ(reused->GetBuffer()[20], 0);
  std::vector<std::unique_ptr<TRecord>> again;
  for (int i = 0; i < 63; ++i) {
    again.push_back(file->AllocateRecord());
    EXPECT_EQ(kept.count(again.back().get()), 1u) << i;
  }
  auto fresh = file->AllocateRecord();
  EXPECT_EQ(kept.count(fresh.get()), 0u) << "only 64 were kept";
  file->FreeRecord(reused);
  file->FreeRecord(fresh);
  for (auto& r : again) file->FreeRecord(r);
}

}  // namespace
}  // namespace kiri::test
