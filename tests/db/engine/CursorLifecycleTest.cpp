// The cursor's lifecycle: options, opening (the password check, the first
// order), closing, cloning and refreshing, field descriptors and the events.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "CursorTestSupport.h"

namespace kiri::test {
namespace {

// Runs cursors against table files on disk and checks which state survives each step between
// closed and open. Most tests create the People table, open one or more cursors on it and compare
// what they see through the table those cursors share. Options are set between creating a cursor
// and opening it, because an open cursor refuses most of them. CodeOf turns an engine error into
// its code, with 0 for no error. The encrypted tests have a fixture of their own, since their
// table must be created with a password.
class CursorLifecycleTest : public CursorFixture {};

TEST_F(CursorLifecycleTest, OptionsOfAnOpenCursorAreRefusedEvenWhenUnchanged) {
  CreatePeople();
  TDataCursor& c = OpenCursor(kPeople);
  // The first five setters repeat the value the cursor already has, so the refusal cannot depend
  // on a change. The SQL source has to be given a new value, because the same value is accepted,
  // as checked below.
  const std::vector<std::pair<const char*, std::function<void()>>> setters = {
      {"table name", [&] { c.SetTableName(kPeople); }},
      {"exclusive", [&] { c.SetExclusive(false); }},
      {"clone", [&] { c.SetClone(false); }},
      {"read-only", [&] { c.SetReadOnly(false); }},
      {"in-memory", [&] { c.SetInMemory(false); }},
      {"SQL source", [&] { c.SetSqlSource(true); }},
      {"temporary", [&] { c.SetTemporary(true); }},
  };
  for (const auto& [name, set] : setters) {
    // All setters share one expectation line, so the trace tells which one failed.
    SCOPED_TRACE(name);
    EXPECT_EQ(CodeOf(set), KIRI_TABLEOPEN);
  }
  // The result-table mark is never checked; unchanged SQL kinds pass.
  EXPECT_EQ(CodeOf([&] { c.SetResultTable(false); }), 0);
  EXPECT_EQ(CodeOf([&] { c.SetSqlSource(false); }), 0);
  EXPECT_TRUE(c.IsOpen());
}

TEST_F(CursorLifecycleTest, ATableNameWithAPathAndExtensionIsStoredBare) {
  CreatePeople();
  // Both the directory and the extension are dropped, leaving "People". The open then succeeds
  // although no table was created in that other directory.
  TDataCursor& c = NewCursor("C:\\elsewhere\\People.DAT");
  EXPECT_EQ(c.GetTableName(), "People");
  c.Open();
  AddPerson(c, "Ann", 30, "A1");
  TDataCursor& other = OpenCursor(kPeople);
  EXPECT_EQ(other.GetTable(), c.GetTable()) << "one shared table for both names";
  EXPECT_EQ(other.GetRecordCount(), 1);
}

TEST_F(CursorLifecycleTest, SuppressAutoIncNeedsAnOpenTableWithAnAutoIncField) {
  CreatePeople();
  CreateTable(*db, "Plain", MakeDefinition({{"N", eftInteger}}, {"", {1}}));
  TDataCursor& closed = NewCursor(kPeople);
  // On a closed cursor the request is dropped without an error, so a caller learns of it only by
  // reading the option back.
  closed.SetSuppressAutoInc(true);
  EXPECT_FALSE(closed.IsAutoIncSuppressed());
  // The only field here is a plain integer, so there is nothing to suppress and the request is
  // dropped just as quietly.
  TDataCursor& plain = OpenCursor("Plain");
  plain.SetSuppressAutoInc(true);
  EXPECT_FALSE(plain.IsAutoIncSuppressed());
  TDataCursor& people = OpenCursor(kPeople);
  people.SetSuppressAutoInc(true);
  EXPECT_TRUE(people.IsAutoIncSuppressed());
  // Closing keeps the option for the next open.
  people.Close();
  EXPECT_TRUE(people.IsAutoIncSuppressed());
}

TEST_F(CursorLifecycleTest, TheFirstOrderIsNaturalForAnSqlSourceAndThePrimaryIndexOtherwise) {
  CreatePeople();
  TDataCursor& plain = OpenCursor(kPeople);
  EXPECT_EQ(plain.GetCurrentIndex(), kPrimaryIndex);
  EXPECT_FALSE(plain.IsNaturalOrder());
  TDataCursor& source = NewCursor(kPeople);
  // This must come before Open: the first order is chosen while opening, and changing the option
  // afterwards gives KIRI_TABLEOPEN.
  source.SetSqlSource(true);
  source.Open();
  EXPECT_EQ(source.GetCurrentIndex(), kNoIndex);
  EXPECT_TRUE(source.IsNaturalOrder());
  EXPECT_TRUE(source.UsesBitmap());
  // Both stand before the first record of an empty table.
  EXPECT_TRUE(plain.AtBeginning() && plain.AtEnd());
  EXPECT_TRUE(source.AtBeginning() && source.AtEnd());
}

TEST_F(CursorLifecycleTest, AFailedOpenLeavesNoSharedTableBehind) {
  TDataCursor& c = NewCursor("Missing");
  EXPECT_EQ(CodeOf([&] { c.Open(); }), KIRI_OSENOENT);
  EXPECT_FALSE(c.IsOpen());
  // The open failed after the name was looked up, so a table left registered here would be found
  // by the next open of the same name.
  EXPECT_EQ(db->FindSharedTable("Missing", false), nullptr);

  CreatePeople();
  TDataCursor& exclusive = OpenCursor(kPeople, true);
  TDataCursor& second = NewCursor(kPeople);
  EXPECT_EQ(CodeOf([&] { second.Open(); }), KIRI_OSEACCES);
  EXPECT_FALSE(second.IsOpen());
  // The refused cursor must not be counted. A count of 2 would mean it still held a share of the
  // table.
  EXPECT_EQ(exclusive.GetTable()->GetOpenCount(), 1);
}

// Each test starts with an encrypted People table whose password the session does not yet know, so
// an open succeeds only once the password has been added to the session.
class EncryptedTableTest : public CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    TTableFilesDefinition def = PeopleDefinition();
    def.Encrypted = true;
    def.Password = "secret";
    CreateTable(*db, kPeople, def);
  }
  // The user data is the caller's call counter. The first call adds the password to the session
  // and returns true, and later calls return false, so a cursor that kept asking would be turned
  // down instead of looping.
  static bool Supply(void* userData, TDataCursor& cursor) {
    auto* calls = static_cast<int*>(userData);
    ++*calls;
    if (*calls > 1) return false;
    cursor.GetSession().AddPassword("secret");
    return true;
  }
};

TEST_F(EncryptedTableTest, WithoutThePasswordAndWithoutACallbackTheOpenIsRefusedAndUndone) {
  TDataCursor& c = NewCursor(kPeople);
  EXPECT_EQ(CodeOf([&] { c.Open(); }), KIRI_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(db->FindSharedTable(kPeople, false), nullptr);
}

TEST_F(EncryptedTableTest, APasswordInTheSessionOpensWithoutAskingAndACallbackCanSupplyIt) {
  int calls = 0;
  session->AddPassword("secret");
  TDataCursor& known = NewCursor(kPeople);
  known.SetPasswordCallback(&calls, Supply);
  known.Open();
  EXPECT_TRUE(known.IsOpen());
  EXPECT_EQ(calls, 0);
  known.Close();
  // Without this the second cursor would find the password in the session and the callback would
  // never run. The counter is still 0 here, so one call brings it to 1.
  session->RemovePassword("secret");

  TDataCursor& asking = NewCursor(kPeople);
  asking.SetPasswordCallback(&calls, Supply);
  asking.Open();
  EXPECT_EQ(calls, 1);
  AddPerson(asking, "Ann", 30, "A1");
  EXPECT_EQ(WalkIds(asking), (std::vector<std::int32_t>{1}));
}

TEST_F(CursorLifecycleTest, ADescriptorOutsideTheFieldsIsRefusedWithItsNumber) {
  CreatePeople();
  TDataCursor& c = OpenCursor(kPeople);
  // Positions count from 1, so 0 and the field count plus 1 are the nearest values outside on
  // either side.
  for (const std::uint16_t n : {std::uint16_t{0}, static_cast<std::uint16_t>(c.GetFieldCount() + 1)}) {
    try {
      c.GetFieldDescByPosition(n);
      ADD_FAILURE() << "no error for " << n;
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KIRI_OUTOFRANGE);
      EXPECT_EQ(e.ContextField, std::to_string(n));
      EXPECT_EQ(e.ContextTable, kPeople);
      EXPECT_NE(std::string(e.what()).find("9985"), std::string::npos);
    }
  }
  // The lookup ignores case: "name" finds the field stored as "NAME".
  EXPECT_EQ(c.FindFieldDescByName("name").Name(), "NAME");
  EXPECT_EQ(CodeOf([&] { c.FindFieldDescByName("NOSUCH"); }), KIRI_OUTOFRANGE);
  EXPECT_EQ(CodeOf([&] { c.FindFieldDescByNumber(99); }), KIRI_OUTOFRANGE);
  // The origin of a table's field is the table's field itself.
  TFieldDesc origin;
  ASSERT_TRUE(c.FindOriginFieldDesc("AGE", origin));
  EXPECT_EQ(origin.FieldNumber(), kAge);
  EXPECT_EQ(filebytes::GetShortString(&c.GetFieldDesc(kAge).Bytes[kFdOrigin], kFdOriginRoom), "People.AGE");
  // Asking for no index is not an error; it yields a descriptor equal to a default one.
  EXPECT_TRUE(c.GetIndexDesc(kNoIndex).Bytes == TIndexDesc{}.Bytes);
  EXPECT_EQ(c.GetIndexDesc(kByCode).Name(), "ByCode");
}

TEST_F(CursorLifecycleTest, ACloneStandsOnTheSameRecordInTheSameIndexAndRangeAndCloseLeavesTheSource) {
  CreatePeople();
  TDataCursor& source = OpenCursor(kPeople);
  for (int i = 0; i < 20; ++i) AddPerson(source, "P" + std::to_string(100 + i), 20 + i, "C" + std::to_string(i));
  source.SwitchToIndex(kByAgeDesc);
  std::vector<std::uint8_t> low(source.GetRecordSize());
  std::vector<std::uint8_t> high(source.GetRecordSize());
  PutInt(source, low.data(), kAge, 35);  // descending: the range starts at the higher age
  PutInt(source, high.data(), kAge, 25);
  source.SetRange(false, low.data(), 0, high.data(), 0);
  // Ages run from 20 to 39 and both ends of the range count, so 35 down to 25 makes 11 records.
  ASSERT_EQ(source.GetRecordCount(), 11);
  source.SetToRecNo(4);
  const std::int32_t id = CurrentId(source);
  // Record numbers count within the range and in index order: 35, 34, 33, 32, so the fourth has
  // age 32.
  EXPECT_EQ(IntOf(source, source.GetCurrentRecordBuffer(), kAge), 32);

  std::unique_ptr<TDataCursor> clone = source.Clone();
  EXPECT_EQ(clone->GetCurrentIndex(), kByAgeDesc);
  EXPECT_TRUE(clone->IsRangeActive());
  EXPECT_EQ(clone->GetRecordCount(), 11);
  EXPECT_EQ(clone->GetRecNo(), 4);
  EXPECT_EQ(CurrentId(*clone), id);
  clone->Close();
  clone.reset();
  EXPECT_TRUE(source.IsOpen());
  EXPECT_EQ(source.GetRecNo(), 4);
  EXPECT_EQ(CurrentId(source), id);
  std::vector<std::uint8_t> record(source.GetRecordSize());
  // Reading on from age 32 must give 31, which shows that closing the clone did not move the
  // source.
  EXPECT_EQ(source.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntOf(source, record.data(), kAge), 31);
}

TEST_F(CursorLifecycleTest, ClosingTwiceDoesNothingTheSecondTimeAndTheCursorOpensAgain) {
  CreatePeople();
  TDataCursor& c = OpenCursor(kPeople);
  AddPerson(c, "Ann", 30, "A1");
  bool called = false;
  c.SetOnIndexProgress([&](TDataCursor&, std::uint16_t) { called = true; });
  c.Close();
  EXPECT_EQ(db->FindSharedTable(kPeople, false), nullptr);
  c.Close();
  c.DoIndexProgress(50);
  EXPECT_FALSE(called) << "closing clears the event slots";
  c.Open();
  EXPECT_EQ(c.GetRecordCount(), 1);
}

TEST_F(CursorLifecycleTest, EventsWithoutHandlersDoNothingAndDataLostKeepsTheFlags) {
  CreatePeople();
  TDataCursor& c = OpenCursor(kPeople);
  // The flags start with opposite values, so a call that reset both to the same value would be
  // noticed.
  bool continueOn = true;
  bool stopAsking = false;
  c.DoDataLost(dlKeyViolation, "ByCode", continueOn, stopAsking);
  EXPECT_TRUE(continueOn);
  EXPECT_FALSE(stopAsking);
  c.DoVerifyProgress("step", 5);
  c.DoVerifyLog("log");
  c.DoRepairProgress("step", 5);
  c.DoRepairLog("log");
  c.DoCopyProgress(5);
  c.DoOptimizeProgress(5);
  c.DoRestructureProgress(5);
  c.DoImportProgress(5);
  c.DoExportProgress(5);
  std::vector<std::uint16_t> seen;
  c.SetOnDataLost([&](TDataCursor&, TDataLossCause cause, std::string_view context, bool& cont, bool& stop) {
    seen.push_back(cause);
    EXPECT_EQ(context, "ByCode");
    cont = false;
    stop = true;
  });
  c.DoDataLost(dlKeyViolation, "ByCode", continueOn, stopAsking);
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{dlKeyViolation}));
  EXPECT_FALSE(continueOn);
  EXPECT_TRUE(stopAsking);
  session->SetProgressSteps(0);
  // A session step of 0 reaches the cursor as 100.
  EXPECT_EQ(c.GetProgressPercentStep(), 100);
}

TEST_F(CursorLifecycleTest, ARemoteCursorIsRefusedUntilTheServerCanBeReached) {
  TDataSession remote(false);
  remote.SetRemote(true);
  TDataDirectory directory(remote);
  EXPECT_EQ(CodeOf([&] { TDataCursor c(directory); }), KIRI_REMOTECONNECT);
  // With the second argument true the constructor does not throw, and the refusal comes from Open
  // instead.
  TDataCursor unbound(directory, true);
  unbound.SetTableName(kPeople);
  EXPECT_EQ(CodeOf([&] { unbound.Open(); }), KIRI_REMOTECONNECT);
  EXPECT_FALSE(unbound.IsOpen());
}

TEST_F(CursorLifecycleTest, RefreshSeesAnotherCursorsAppend) {
  CreatePeople();
  TDataCursor& reader = OpenCursor(kPeople);
  TDataCursor& writer = OpenCursor(kPeople);
  AddPerson(writer, "Ann", 30, "A1");
  AddPerson(writer, "Bob", 31, "B1");
  // The reader was opened while the table was still empty, so both records are news to it.
  reader.Refresh();
  EXPECT_EQ(reader.GetRecordCount(), 2);
  EXPECT_EQ(WalkIds(reader), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(CursorLifecycleTest, AfterTheIndexFileIsLostTheFirstOpenRebuildsIndex31OnceAndLaterOnesDoNot) {
  CreatePeople();
  {
    TDataCursor& c = OpenCursor(kPeople);
    for (int i = 1; i <= 9; ++i) AddPerson(c, "P", i, "C" + std::to_string(i));
    ASSERT_TRUE(GoToId(c, 4));
    c.DeleteRecord(c.GetCurrentRecordBuffer());
    c.Close();
  }
  // The cursor was closed above, so the index file is removed while no cursor has the table open.
  std::filesystem::remove(dir / "People.IDX");
  TDataCursor& first = OpenCursor(kPeople);
  TDataCursor& second = OpenCursor(kPeople);
  EXPECT_TRUE(first.HasNoPrimaryKey());
  EXPECT_TRUE(first.IsNaturalOrder()) << "no index definitions: record-number order";
  EXPECT_EQ(first.GetRecordCount(), 8);
  EXPECT_EQ(WalkIds(second), (std::vector<std::int32_t>{1, 2, 3, 5, 6, 7, 8, 9}));
  // One key of index 31 per record, not two.
  second.SetCurrentIndexNumber(kDeletedIndex);
  // Bounds of all 0x00 and all 0xFF bytes enclose every key, so the count covers the whole index.
  std::vector<std::uint8_t> low(kMaxKeyLength, 0);
  std::vector<std::uint8_t> high(kMaxKeyLength, 0xFF);
  bool restart = false;
  // Nine records were added and one deleted, and the deleted one keeps its key here: 8 + 1 = 9.
  // Had the second open added the keys again, the count would be 18.
  EXPECT_EQ(second.CountKeysInRange(low.data(), high.data(), restart), 9);
  second.SetCurrentIndexNumber(kPrimaryIndex);
}

TEST_F(CursorLifecycleTest, TheStatementLockWrapperHoldsOffTheReadLockUntilReleased) {
  CreatePeople();
  TDataCursor& c = OpenCursor(kPeople);
  AddPerson(c, "Ann", 30, "A1");
  c.WriteLockTable();
  EXPECT_TRUE(c.GetTable()->HoldsStatementLock());
  // The walk runs under the statement lock and must not leave a read lock of its own behind.
  EXPECT_EQ(WalkIds(c), (std::vector<std::int32_t>{1}));
  EXPECT_FALSE(c.GetTable()->HoldsReadLock());
  c.WriteUnlockTable();
  EXPECT_FALSE(c.GetTable()->HoldsStatementLock());
  // No read lock outlives an operation, whatever a cache miss took.
  session->SetStrictChangeDetection(true);
  EXPECT_EQ(WalkIds(c), (std::vector<std::int32_t>{1}));
  EXPECT_FALSE(c.GetTable()->HoldsReadLock());
}

TEST_F(CursorLifecycleTest, AnExclusiveCursorsChangesReachTheFilesWhenItCloses) {
  CreatePeople();
  // Taken before the exclusive open, so the later comparisons cover everything that cursor writes
  // to the data file.
  const std::string before = ReadFileBytes(dir / "People.DAT");
  TDataCursor& c = OpenCursor(kPeople, true);
  for (int i = 0; i < 5; ++i) AddPerson(c, "P", i, "C" + std::to_string(i));
  EXPECT_EQ(ReadFileBytes(dir / "People.DAT"), before) << "only the headers are marked";
  // The cursor counts its five records although the data file has not changed yet.
  EXPECT_EQ(c.GetRecordCount(), 5);
  c.Close();
  EXPECT_NE(ReadFileBytes(dir / "People.DAT"), before);
  // The exclusive cursor is closed by now, so this open is allowed and reads the records back from
  // the files.
  TDataCursor& again = OpenCursor(kPeople);
  EXPECT_EQ(WalkIds(again), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace kiri::test
