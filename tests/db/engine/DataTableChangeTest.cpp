// Noticing other users' changes, the order of the write-out, and what a
// write-out that stops half-way leaves on disk.

#include <gtest/gtest.h>

#include <filesystem>

#include "DataTableTestSupport.h"
#include "TableFilesCheck.h"
#include "support/ChildProcess.h"

namespace kiri::test {
namespace {

using workload::kTableName;

class DataTableChangeTest : public DataTableFixture {};

std::string Ask(ChildProcess& child, const std::string& command) {
  child.WriteLine(command);
  return child.ReadLine();
}

// Fills the three caches: records 1 to 3, the root page of index 0, the MEMO
// blocks of record 1.
void WarmCaches(TDataTable& t) {
  t.ReadLock();
  for (std::int32_t n = 1; n <= 3; ++n) t.ReleaseRecord(t.GetRecord(n, TMissCheck::Check));
  workload::TKeyCursor cursor(t, kPrimaryIndex);
  TPage* root = nullptr;
  bool changed = false;
  ASSERT_TRUE(t.GetRootPage(cursor, root, changed));
  t.ReleasePage(root);
  TRecord* first = t.GetRecord(1, TMissCheck::Check);
  workload::ReadMemo(t, first->GetBuffer(), 1);
  t.ReleaseRecord(first);
  t.ReadUnlock();
  ASSERT_GT(t.GetDataFile().GetCachedRecordCount(), 0u);
  ASSERT_GT(t.GetIndexFile().GetCachedPageCount(kPrimaryIndex), 0u);
  ASSERT_GT(t.GetBlobFile().GetCachedBlockCount(), 0u);
}

TEST_F(DataTableChangeTest, AnotherProcessesChangeIsSeenOnceAndDropsExactlyTheCachesItInvalidates) {
  MakeTable(3);
  TDataTable* t = OpenTable();
  ChildProcess other("kiri_table_user", {Folder(), kTableName});
  ASSERT_EQ(Ask(other, "open"), "ok");
  struct Case {
    const char* command;  // what the other process changes
    bool changed;
    bool records, pages, blocks;  // which caches are dropped
  };
  const Case cases[] = {
      {"reccount 7", true, true, true, false},   // index header: pages, data header and records
      {"autoinc 50", true, true, false, false},  // data header only: records
      {"memo 1 rewritten", true, false, false, true},  // BLOB file only: blocks
      {"", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    WarmCaches(*t);
    if (*c.command) {
      ASSERT_EQ(Ask(other, c.command), "ok");
    }
    EXPECT_EQ(t->ReadLock(), c.changed);
    EXPECT_EQ(t->GetDataFile().GetCachedRecordCount() == 0, c.records);
    EXPECT_EQ(t->GetIndexFile().GetCachedPageCount(kPrimaryIndex) == 0, c.pages);
    EXPECT_EQ(t->GetBlobFile().GetCachedBlockCount() == 0, c.blocks);
    t->ReadUnlock();
    EXPECT_FALSE(t->ReadLock()) << "a change is seen once";
    t->ReadUnlock();
  }
  // The images are the other process's: the record count and the
  // auto-increment value (its data header was re-read with the index header).
  EXPECT_EQ(t->GetRecordCount(), 7);
  EXPECT_EQ(t->GetLastAutoInc(), 50);
  t->ReadLock();
  TRecord* first = t->GetRecord(1, TMissCheck::Check);
  EXPECT_EQ(workload::ReadMemo(*t, first->GetBuffer(), 1), "rewritten");
  t->ReleaseRecord(first);
  t->ReadUnlock();
  EXPECT_EQ(other.Finish(), 0);
}

TEST_F(DataTableChangeTest, ACacheMissTakesTheReadLockAndRestartsOnAChange) {
  MakeTable(3);
  TDataTable* t = OpenTable();
  ChildProcess other("kiri_table_user", {Folder(), kTableName});
  ASSERT_EQ(Ask(other, "open"), "ok");
  ASSERT_EQ(Ask(other, "rename 2 fresh"), "ok");
  // The miss finds the change through the read lock: no record, the caller restarts.
  EXPECT_EQ(t->GetRecord(2, TMissCheck::Check), nullptr);
  EXPECT_TRUE(t->HoldsReadLock()) << "held until the cursor's operation ends";
  TRecord* again = t->GetRecord(2, TMissCheck::Check);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(workload::NameOf(again->GetBuffer()), "fresh");
  t->ReleaseRecord(again);
  t->ReadUnlock();
  EXPECT_TRUE(Paths().AllLocks().empty());
}

// Consecutive writes to the same part of one file count once.
std::vector<std::string> Runs(const std::vector<std::string>& order) {
  std::vector<std::string> runs;
  for (const std::string& w : order) {
    if (runs.empty() || runs.back() != w) runs.push_back(w);
  }
  return runs;
}

TEST_F(DataTableChangeTest, TheWriteOutGoesDataIndexBlobAndContentsBeforeHeaders) {
  MakeTable(3);
  RecordingFileSystem fs(os::RealFs());
  os::ScopedFileSystem scope(fs);
  TDataTable* t = OpenTable();
  workload::TTableWriter writer(*t);
  const std::vector<std::string> change = {".DAT:contents", ".DAT:header", ".IDX:contents",
                                           ".IDX:header",   ".BLB:contents", ".BLB:header"};
  fs.Recording = true;
  writer.Append();
  EXPECT_EQ(Runs(fs.WriteOrder()), change) << "a new record at the end";

  writer.Delete(2);
  fs.Events.clear();
  writer.Append();
  // Record 2 comes from the deleted chain: first the header with an empty chain.
  std::vector<std::string> reuse = change;
  reuse.insert(reuse.begin(), ".DAT:header");
  EXPECT_EQ(Runs(fs.WriteOrder()), reuse) << "a record taken from the chain";

  // A commit writes each table the same way.
  db->StartTransaction(false);
  writer.Append();
  writer.Rename(1, "late");
  fs.Events.clear();
  db->Commit(true, false, false);
  EXPECT_EQ(Runs(fs.WriteOrder()), change) << "the commit";
}

TEST_F(DataTableChangeTest, AWriteOutCutOffAtAnyWriteLeavesAChainThatNamesNoRecordInUse) {
  int completed = 0;
  for (int n = 1; n < 40 && completed == 0; ++n) {
    SCOPED_TRACE(n);
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
      std::filesystem::remove(dir / (std::string(kTableName) + ext));
    }
    // Records 1, 3 and 5 in use, the deleted chain 4 -> 2.
    MakeTable(5);
    TDataTable* t = OpenTable();
    ASSERT_NE(t, nullptr);
    workload::TTableWriter(*t).Delete(2);
    workload::TTableWriter(*t).Delete(4);
    os::FaultyFileSystem fs(os::RealFs());
    os::ScopedFileSystem scope(fs);
    fs.FailNth(os::Op::Write, n);
    const TEngineErrorCode code = CodeOf([&] {
      workload::TTableWriter writer(*t);
      writer.Append();  // takes record 4 from the chain
      writer.Append();  // and record 2
    });
    fs.Clear();
    if (code == 0) {
      completed = n;
    } else {
      EXPECT_EQ(code, KIRI_WRITEERR);
    }
    db->CloseSharedTable(t, true, false, false);
    // The files as another user finds them: they open and pass the check, and
    // the chain on disk holds deleted records only.
    const TDatView dat(ReadFileBytes(dir / "Visits.DAT"));
    EXPECT_EQ(dat.ChainProblem(), "");
    TDataSession reader(false);
    TDataTable* check = OpenTable(Database(reader));
    ASSERT_NE(check, nullptr);
    check->ReadLock();
    EXPECT_NO_THROW(check->VerifyHeaders());
    check->ReadUnlock();
  }
  EXPECT_GT(completed, 4) << "the changes went through once no write failed";
}

TEST_F(DataTableChangeTest, RecordsBeyondTheCountAreAnUnfinishedAppendAndCountForNothing) {
  MakeTable(3);
  const std::string dat = ReadFileBytes(dir / "Visits.DAT");
  const std::size_t recordSize = TDatView(dat).RecordSize();
  // What a writer killed between its new record and its header leaves.
  WriteFileBytes(dir / "Visits.DAT", dat + std::string(2 * recordSize, 'x'));
  TDataTable* t = OpenTable();
  t->ReadLock();
  EXPECT_NO_THROW(t->VerifyHeaders());
  EXPECT_EQ(t->GetLastRecordNumber(), 3);
  t->ReadUnlock();
  const std::int32_t number = workload::TTableWriter(*t).Append();
  EXPECT_EQ(number, 4) << "the next record takes the first place beyond the count";
  db->CloseSharedTable(t, false, false, false);
  const TDatView after(ReadFileBytes(dir / "Visits.DAT"));
  EXPECT_EQ(after.Next(), 5);
  EXPECT_EQ(workload::IdOf(after.Record(4)), 4);
  CheckIndexesAgainstRecords(ReadFileBytes(dir / "Visits.IDX"), after);

  // A part of a record beyond them is damage, as before.
  WriteFileBytes(dir / "Visits.DAT", ReadFileBytes(dir / "Visits.DAT") + "xyz");
  TDataTable* damaged = OpenTable();
  EXPECT_EQ(CodeOf([&] { damaged->VerifyHeaders(); }), KIRI_HEADERCORRUPT);
}

}  // namespace
}  // namespace kiri::test
