// Record operations: appending with and without automatic numbering, reusing
// deleted records, key checks, modifying without key changes, deleting, and
// the record locks and lock protocols between the cursors of one process.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/os/Os.h"

#include "CursorTestSupport.h"

namespace kiri::test {
namespace {

class CursorRecordsTest : public CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    CreatePeople();
  }
  std::int32_t Identity(const std::vector<std::uint8_t>& record) {
    return TDataCursor::GetRecordAutoInc(record.data());
  }
  // Starts an edit of the current record (lock as the protocol says).
  std::vector<std::uint8_t> Edit(TDataCursor& c) {
    std::vector<std::uint8_t> record(c.GetRecordSize());
    EXPECT_EQ(c.GetCurrentRecord(record.data()), 0);
    EXPECT_EQ(c.GetCurrentRecord(record.data(), true), 0);
    return record;
  }
};

TEST_F(CursorRecordsTest, AutomaticNumberingIgnoresTheBufferAndSuppressedNumberingKeepsIt) {
  TDataCursor& c = OpenCursor(kPeople);
  std::vector<std::uint8_t> record = Blank(c);
  PutText(c, record.data(), kCode, "A");
  PutInt(c, record.data(), kId, 500);  // overwritten by the counter
  c.AppendRecord(record.data());
  EXPECT_EQ(CurrentId(c), 1);
  EXPECT_EQ(c.GetLastAutoInc(), 1);

  c.SetSuppressAutoInc(true);
  record = Blank(c);
  PutText(c, record.data(), kCode, "B");
  PutInt(c, record.data(), kId, 40);
  c.AppendRecord(record.data());
  EXPECT_EQ(CurrentId(c), 40);
  EXPECT_EQ(c.GetLastAutoInc(), 40) << "the counter rises to the value";
  record = Blank(c);
  PutText(c, record.data(), kCode, "C");
  PutInt(c, record.data(), kId, 7);
  c.AppendRecord(record.data());
  EXPECT_EQ(c.GetLastAutoInc(), 40) << "and never falls";
  // A value a record in use carries: refused for "Sys Deleted", nothing changed.
  record = Blank(c);
  PutText(c, record.data(), kCode, "D");
  PutInt(c, record.data(), kId, 40);
  c.SwitchToIndex(kByCode);
  try {
    c.AppendRecord(record.data());
    ADD_FAILURE() << "no key violation";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_KEYVIOL);
    EXPECT_EQ(e.ContextIndex, "Sys Deleted");
  }
  EXPECT_EQ(c.GetCurrentIndex(), kByCode) << "the index is given back";
  EXPECT_EQ(c.GetRecordCount(), 3);
  c.SetSuppressAutoInc(false);
  AddPerson(c, "E", 1, "E");
  EXPECT_EQ(CurrentId(c), 41);
}

TEST_F(CursorRecordsTest, AnAppendAfterADeleteReusesTheNumberAndTheCursorStandsOnTheNewRecord) {
  TDataCursor& c = OpenCursor(kPeople);
  for (int i = 1; i <= 5; ++i) AddPerson(c, "P" + std::to_string(i), i, "C" + std::to_string(i));
  ASSERT_TRUE(GoToId(c, 3));
  const std::int32_t number = c.GetCurrentRecordNumber();
  c.DeleteRecord(c.GetCurrentRecordBuffer());
  EXPECT_EQ(CurrentId(c), 4) << "after a delete the cursor stands on the next record";
  for (const std::uint8_t index : {kPrimaryIndex, kNoIndex}) {
    SCOPED_TRACE(static_cast<int>(index));
    c.SwitchToIndex(index);
    AddPerson(c, "New", 9, index == kNoIndex ? "N2" : "N1");
    EXPECT_EQ(c.GetCurrentRecordNumber(), index == kNoIndex ? 6 : number);
    EXPECT_EQ(TextOf(c, c.GetCurrentRecordBuffer(), kName), "New");
    EXPECT_FALSE(c.AtBeginning() || c.AtEnd());
  }
  c.SwitchToIndex(kPrimaryIndex);
  EXPECT_EQ(WalkIds(c), (std::vector<std::int32_t>{1, 2, 4, 5, 6, 7}));
}

TEST_F(CursorRecordsTest, AKeyTakenInAUniqueIndexRefusesTheChangeAndChangesNothing) {
  TDataCursor& c = OpenCursor(kPeople);
  AddPerson(c, "Ann", 30, "A1");
  AddPerson(c, "Bob", 40, "B1");
  auto files = [this] {
    return ReadFileBytes(dir / "People.DAT") + ReadFileBytes(dir / "People.IDX");
  };
  const std::string before = files();
  std::vector<std::uint8_t> record = Blank(c);
  PutText(c, record.data(), kCode, "A1");
  try {
    c.AppendRecord(record.data());
    ADD_FAILURE();
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_KEYVIOL);
    EXPECT_EQ(e.ContextIndex, "ByCode");
  }
  EXPECT_EQ(c.GetRecordCount(), 2);
  EXPECT_EQ(c.GetLastAutoInc(), 2);
  // The change of a key onto another record's.
  ASSERT_TRUE(GoToId(c, 2));
  std::vector<std::uint8_t> edit = Edit(c);
  PutText(c, edit.data(), kCode, "A1");
  EXPECT_EQ(CodeOf([&] { c.ModifyRecord(edit.data()); }), KIRI_KEYVIOL);
  c.CancelRecord();
  EXPECT_EQ(files(), before) << "nothing reached the files";
  c.SwitchToIndex(kByCode);
  EXPECT_EQ(WalkIds(c), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(CursorRecordsTest, AModifyWithoutKeyChangesLeavesTheIndexFileAsItWas) {
  TDataCursor& c = OpenCursor(kPeople);
  AddPerson(c, "Ann", 30, "A1");
  TDataTable& table = *c.GetTable();
  const std::int32_t indexCounter = table.GetIndexChangeCounter();
  const std::int32_t dataCounter = table.GetDataChangeCounter();
  const std::string idx = ReadFileBytes(dir / "People.IDX");
  std::vector<std::uint8_t> edit = Edit(c);
  // Every field is in some index; the same NAME with trailing blanks changes no key.
  PutText(c, edit.data(), kName, "Ann   ");
  c.ModifyRecord(edit.data());
  EXPECT_EQ(table.GetIndexChangeCounter(), indexCounter);
  EXPECT_GT(table.GetDataChangeCounter(), dataCounter);
  EXPECT_EQ(ReadFileBytes(dir / "People.IDX"), idx);
  // A key change forces it.
  edit = Edit(c);
  PutInt(c, edit.data(), kAge, 31);
  c.ModifyRecord(edit.data());
  EXPECT_GT(table.GetIndexChangeCounter(), indexCounter);
  c.SwitchToIndex(kByAgeDesc);
  EXPECT_EQ(IntOf(c, c.GetCurrentRecordBuffer(), kAge), 31);
}

TEST_F(CursorRecordsTest, ARefusedOptimisticPostStaysRefusedUntilCancel) {
  session->SetLockProtocol(lpOptimistic);
  TDataCursor& a = OpenCursor(kPeople);
  TDataCursor& b = OpenCursor(kPeople);
  AddPerson(a, "Ann", 30, "A1");
  ASSERT_TRUE(GoToId(a, 1));
  ASSERT_TRUE(GoToId(b, 1));
  std::vector<std::uint8_t> mine = Edit(a);
  std::vector<std::uint8_t> theirs = Edit(b);
  const std::vector<std::uint8_t> original = theirs;
  PutInt(b, theirs.data(), kAge, 50);
  b.ModifyRecord(theirs.data());
  PutInt(a, mine.data(), kAge, 60);
  EXPECT_EQ(CodeOf([&] { a.ModifyRecord(mine.data()); }), KIRI_KEYORRECDELETED);
  EXPECT_TRUE(a.IsPostRefused());
  // The record as a read it once more: still refused.
  std::vector<std::uint8_t> back = Edit(b);
  std::copy(original.begin(), original.end(), back.begin());
  b.ModifyRecord(back.data());
  EXPECT_EQ(CodeOf([&] { a.ModifyRecord(mine.data()); }), KIRI_KEYORRECDELETED);
  a.CancelRecord();
  EXPECT_FALSE(a.IsPostRefused());
  mine = Edit(a);
  PutInt(a, mine.data(), kAge, 60);
  a.ModifyRecord(mine.data());
  ASSERT_TRUE(GoToId(b, 1));
  EXPECT_EQ(IntOf(b, b.GetCurrentRecordBuffer(), kAge), 60);
  EXPECT_EQ(a.GetLockedRecord(), 0) << "the post's record lock is given back";
}

TEST_F(CursorRecordsTest, RecordLocksBelongToTheCursorThatTookThem) {
  TDataCursor& a = OpenCursor(kPeople);
  TDataCursor& b = OpenCursor(kPeople);
  AddPerson(a, "Ann", 30, "A1");
  AddPerson(a, "Bob", 40, "B1");
  ASSERT_TRUE(GoToId(a, 1));
  ASSERT_TRUE(GoToId(b, 1));
  std::vector<std::uint8_t> edit = Edit(a);
  EXPECT_EQ(a.GetLockedRecord(), a.GetCurrentRecordNumber());
  // The other cursor can neither start an edit of it nor delete it.
  std::vector<std::uint8_t> theirs(b.GetRecordSize());
  EXPECT_EQ(b.GetCurrentRecord(theirs.data()), 0);
  EXPECT_EQ(CodeOf([&] { b.GetCurrentRecord(theirs.data(), true); }), KIRI_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { b.DeleteRecord(theirs.data()); }), KIRI_RECLOCKFAILED);
  // Its cancel does not release a's lock.
  b.CancelRecord();
  EXPECT_TRUE(a.GetTable()->IsCursorLocked(a.GetLockedRecord()));
  // a deletes the record it holds: the lock goes with it.
  a.DeleteRecord(edit.data());
  EXPECT_EQ(a.GetLockedRecord(), 0);
  EXPECT_FALSE(a.GetTable()->IsCursorLocked(1));
  EXPECT_EQ(a.GetRecordCount(), 1);
  EXPECT_EQ(WalkIds(b), (std::vector<std::int32_t>{2}));
}

TEST_F(CursorRecordsTest, AnEditOfARecordChangedSinceItWasReadIsRefusedWithoutALock) {
  TDataCursor& a = OpenCursor(kPeople);
  TDataCursor& b = OpenCursor(kPeople);
  AddPerson(a, "Ann", 30, "A1");
  ASSERT_TRUE(GoToId(a, 1));
  std::vector<std::uint8_t> stale(a.GetRecordSize());
  ASSERT_EQ(a.GetCurrentRecord(stale.data()), 0);
  ASSERT_TRUE(GoToId(b, 1));
  std::vector<std::uint8_t> edit = Edit(b);
  PutInt(b, edit.data(), kAge, 33);
  b.ModifyRecord(edit.data());
  EXPECT_EQ(CodeOf([&] { a.GetCurrentRecord(stale.data(), true); }), KIRI_KEYORRECDELETED);
  EXPECT_EQ(a.GetLockedRecord(), 0);
  EXPECT_FALSE(a.GetTable()->IsCursorLocked(1));
  EXPECT_EQ(CodeOf([&] { a.DeleteRecord(stale.data()); }), KIRI_KEYORRECDELETED);
  EXPECT_EQ(a.GetRecordCount(), 1);
}

TEST_F(CursorRecordsTest, ADamagedCounterNeverHandsOutAnIdentityInUse) {
  TDataCursor& c = OpenCursor(kPeople);
  for (int i = 1; i <= 6; ++i) AddPerson(c, "P", i, "C" + std::to_string(i));
  // The counter falls back behind the identities in use.
  c.GetTable()->SetLastAutoInc(2);
  AddPerson(c, "New", 7, "C7");
  EXPECT_EQ(CurrentId(c), 7) << "past the highest identity in use";
  EXPECT_EQ(c.GetLastAutoInc(), 7);
  EXPECT_EQ(WalkIds(c), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7}));
  c.SwitchToIndex(kByName);
  EXPECT_EQ(WalkIds(c).size(), 7u) << "the non-unique index holds seven distinct keys";
}

TEST_F(CursorRecordsTest, CloningTheCurrentRecordCopiesEveryFieldButTheNumbering) {
  TDataCursor& c = OpenCursor(kPeople);
  AddPerson(c, "Ann", 30, "A1");
  std::vector<std::uint8_t> copy(c.GetRecordSize());
  ASSERT_EQ(c.CloneCurrentRecord(copy.data()), 0);
  EXPECT_EQ(TextOf(c, copy.data(), kName), "Ann");
  EXPECT_EQ(IntOf(c, copy.data(), kAge), 30);
  PutText(c, copy.data(), kCode, "A2");
  c.AppendRecord(copy.data());
  EXPECT_EQ(CurrentId(c), 2);
  EXPECT_EQ(TextOf(c, c.GetCurrentRecordBuffer(), kName), "Ann");
  c.SetToBegin();
  EXPECT_EQ(c.CloneCurrentRecord(nullptr), 0);
  // An empty table has no current record.
  CreateTable(*db, "Empty", PeopleDefinition());
  TDataCursor& empty = OpenCursor("Empty");
  EXPECT_EQ(empty.CloneCurrentRecord(copy.data()), KIRI_NOCURRREC);
}

// A private table (exclusive and temporary, as an SQL result is) lets its
// caches run past their budgets and writes them out in batches, not after
// every append; the caches stay bounded and every record reaches the file.
TEST_F(CursorRecordsTest, APrivateTableWritesItsAppendsInBatches) {
  session->SetRecordBufferSize(512);
  session->SetIndexBufferSize(2 * kIndexCacheDivisor);
  os::FaultyFileSystem fs{os::RealFs()};
  os::ScopedFileSystem scope{fs};
  TDataTable* created = nullptr;
  ASSERT_EQ(db->CreateSharedTable("Result", false, true, PeopleDefinition(), created), 0);
  db->CloseSharedTable(created, false, false, false);
  TDataCursor& c = NewCursor("Result");
  c.SetExclusive(true);
  c.SetTemporary(true);
  c.SetResultTable(true);
  c.Open();
  const TDataFile& data = c.GetTable()->GetDataFile();
  const TIndexFile& index = c.GetTable()->GetIndexFile();
  const std::size_t records = kPrivateCacheSlack * data.GetCacheBudget();
  const std::size_t pages = kPrivateCacheSlack * index.GetPageCacheLimit() + kPrivatePagePath;
  const int writesBefore = fs.Count(os::Op::Write);
  constexpr int kAppends = 1500;
  std::vector<std::int32_t> expected;
  for (int i = 1; i <= kAppends; ++i) {
    AddPerson(c, "N" + std::to_string(i), i % 37, "C" + std::to_string(100000 - i));
    expected.push_back(i);
    ASSERT_LE(data.GetCachedRecordCount(), records) << "after append " << i;
    for (std::uint8_t n = 0; n < kIndexSlotCount; ++n) ASSERT_LE(index.GetCachedPageCount(n), pages);
  }
  // Written after each append, the record, the pages and both headers would
  // take several writes apiece.
  EXPECT_LT(fs.Count(os::Op::Write) - writesBefore, kAppends / 2);
  c.FlushBuffers(true, true, true, true, false);
  c.GetTable()->DropBuffers(false, true);
  EXPECT_EQ(c.GetTableRecordCount(), kAppends);
  EXPECT_EQ(WalkIds(c), expected);
  c.SwitchToIndex(kByCode);
  std::vector<std::int32_t> byCode = WalkIds(c);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(byCode, expected);
}

// An exclusive cursor writes only when its caches need room, and a change
// makes none while it runs: its caches still keep to their budgets over many
// changes, and what they wrote is the whole table.
TEST_F(CursorRecordsTest, AnExclusiveCursorsCachesKeepToTheirBudgetsOverManyChanges) {
  session->SetRecordBufferSize(512);
  session->SetIndexBufferSize(2 * kIndexCacheDivisor);  // two pages per index
  TDataCursor& c = OpenCursor(kPeople, true);
  const TDataFile& data = c.GetTable()->GetDataFile();
  const TIndexFile& index = c.GetTable()->GetIndexFile();
  const std::size_t records = data.GetCacheBudget();
  const std::size_t pages = index.GetPageCacheLimit();
  ASSERT_GT(records, 0u);
  ASSERT_EQ(pages, 2u);
  std::vector<std::int32_t> expected;
  for (int i = 1; i <= 400; ++i) {
    AddPerson(c, "N" + std::to_string(1000 - i), i % 37, "C" + std::to_string(i));
    expected.push_back(i);
    ASSERT_LE(data.GetCachedRecordCount(), records) << "after append " << i;
    for (std::uint8_t n = 0; n < kIndexSlotCount; ++n) ASSERT_LE(index.GetCachedPageCount(n), pages);
  }
  c.SetToBegin();
  ASSERT_TRUE(GoToId(c, 200));
  c.DeleteRecord(c.GetCurrentRecordBuffer());
  expected.erase(expected.begin() + 199);
  EXPECT_LE(data.GetCachedRecordCount(), records);
  c.Close();

  TDataCursor& reader = OpenCursor(kPeople);
  EXPECT_EQ(reader.GetTableRecordCount(), 399);
  EXPECT_EQ(WalkIds(reader), expected);
  reader.SwitchToIndex(kByCode);
  EXPECT_EQ(WalkIds(reader).size(), 399u);
}

}  // namespace
}  // namespace kiri::test
