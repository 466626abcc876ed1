// Index maintenance through a cursor on real table files: secondary indexes
// added and built from the records (with progress), refused over duplicate
// keys unless a data-loss handler lets records go, the key-length limits,
// dropped and deleted indexes, index 31 rebuilt after the index file was
// lost, a build cut off by a write failure, and the key operations the record
// operations use. After each, every index of the files passes the tree
// checker against the records.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CursorIndexCheck.h"
#include "CursorTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::test {
namespace {

constexpr const char* kStock = "Stock";
// Field numbers count from 1 in the order of the field list in CreateStock, so the two must change
// together.
constexpr std::uint16_t fId = 1;    // auto-increment
constexpr std::uint16_t fName = 2;  // string[20]
constexpr std::uint16_t fQty = 3;   // integer
constexpr std::uint16_t fCode = 4;  // string[10]

// Builds a descriptor from just a name, field numbers, the unique flag and a compression; key
// length and field count are left for the engine to fill in. Field numbers go in by position, so a
// 0 in the list makes a gap, which the refusal test uses, and an empty list gives an index without
// fields.
TIndexDesc IndexOn(const std::string& name, const std::vector<std::uint16_t>& fields, bool unique = false,
                   std::uint8_t compression = icNone) {
  TIndexDesc d;
  d.SetName(name);
  for (std::size_t j = 0; j < fields.size(); ++j) d.SetFieldNumber(static_cast<int>(j), fields[j]);
  d.SetFlag(kIdUnique, unique);
  d.Bytes[kIdCompression] = compression;
  return d;
}

// One call of the data-loss handler. The context arrives as a string view and is copied, so it can
// be compared after the call has returned.
struct TDataLoss {
  TDataLossCause Cause;
  std::string Context;
};

class CursorIndexMaintenanceTest : public CursorFixture {
 protected:
  std::string PathOf(const std::string& table, const char* extension) const { return dir / (table + extension); }

  // The primary index is on ID; the given secondaries take the index numbers 1, 2 and so on in
  // list order, which is how the tests look them up in Check().Keys.
  void CreateStock(const std::vector<TIndexSpec>& secondaries = {}) {
    CreateTable(*db, kStock,
                MakeDefinition({{"ID", eftInteger, estAutoInc},
                                {"NAME", eftString, estNone, 20},
                                {"QTY", eftInteger},
                                {"CODE", eftString, estNone, 10}},
                               {"", {fId}}, secondaries));
  }
  // Record i (from 1) has NAME "N<i>", QTY i * 37 % 100 and CODE "C<i>",
  // unless codeOf says otherwise.
  void Fill(int n, const std::function<std::string(int)>& codeOf = {}) {
    // The records are appended through an ordinary shared cursor that is closed at the end, so a
    // test can open the table exclusively afterwards.
    TDataCursor& c = OpenCursor(kStock);
    for (int i = 1; i <= n; ++i) {
      std::vector<std::uint8_t> record = Blank(c);
      PutText(c, record.data(), fName, "N" + std::to_string(i));
      // 37 and 100 have no common factor, so QTY runs through all of 0 to 99 before it repeats:
      // records 1, 101 and 201 all get 37. With more than 100 records the index on QTY therefore
      // has equal values to order.
      PutInt(c, record.data(), fQty, i * 37 % 100);
      PutText(c, record.data(), fCode, codeOf ? codeOf(i) : "C" + std::to_string(i));
      c.AppendRecord(record.data());
    }
    c.Close();
  }
  // The checker reads the two files from disk, not through a cursor, so the tests close their
  // cursors before calling it.
  TIndexCheckResult Check() { return CheckTableIndexes(PathOf(kStock, ".DAT"), PathOf(kStock, ".IDX")); }
  void CloseAll() { cursors.clear(); }
  // The IDs in the order of the named index.
  std::vector<std::int32_t> IdsBy(const std::string& index) {
    // The cursor stays open after the walk; a test that goes on to check the files or to open the
    // table exclusively calls CloseAll first.
    TDataCursor& c = OpenCursor(kStock);
    c.SetIndexName(index);
    return WalkIds(c);
  }
  // Installs a handler that gives the same answer on each call and records what it was told. The
  // list is captured by reference and must outlive the cursor's use of the handler; the two
  // answers are captured by value, because they are parameters of this method.
  void CatchDataLoss(TDataCursor& c, std::vector<TDataLoss>& seen, bool goOn, bool stopAsking = false) {
    c.SetOnDataLost([&seen, goOn, stopAsking](TDataCursor&, TDataLossCause cause, std::string_view context,
                                              bool& continueOn, bool& stop) {
      seen.push_back({cause, std::string(context)});
      continueOn = goOn;
      stop = stopAsking;
    });
  }
};

TEST_F(CursorIndexMaintenanceTest, AnAddedIndexIsBuiltFromTheRecordsWithProgressEvents) {
  CreateStock();
  Fill(1000);
  TDataCursor& c = OpenCursor(kStock, true);
  // The expected percentages rest on this setting: 20 steps over 100 percent make one event every
  // 5 percent.
  ASSERT_EQ(session->GetProgressSteps(), 20);
  std::vector<int> progress;
  c.SetOnIndexProgress([&](TDataCursor&, std::uint16_t percent) { progress.push_back(percent); });
  c.SetIndexName("");
  c.AddSecondaryIndex(IndexOn(" ByQty ", {fQty}, false, icFull), false);
  std::vector<int> steps;
  for (int p = 5; p <= 100; p += 5) steps.push_back(p);
  EXPECT_EQ(progress, steps) << "every 5 percent, each once";
  // The key length and the field count are the engine's.
  EXPECT_EQ(c.GetSecondaryIndexCount(), 1);
  EXPECT_EQ(c.GetIndexDesc(1).Name(), "ByQty");
  // The integer's 4 bytes, its null byte and the 4-byte identity that a non-unique index adds to
  // its keys.
  EXPECT_EQ(c.GetIndexDesc(1).KeyLength(), 4 + 1 + 4);
  EXPECT_EQ(c.GetIndexDesc(1).FieldCount(), 1);
  // The cursor stays on its index, before the first record.
  EXPECT_EQ(c.GetCurrentIndex(), kPrimaryIndex);
  EXPECT_TRUE(c.AtBeginning());
  c.SetIndexName("byqty");
  const std::vector<std::int32_t> ids = WalkIds(c);
  ASSERT_EQ(ids.size(), 1000u);
  // Equal quantities must follow in ID order. The walk starts with QTY 0, the IDs 100, 200 up to
  // 1000, and goes on with QTY 1, the IDs 73, 173 and so on, since 73 * 37 is 2701.
  for (std::size_t k = 1; k < ids.size(); ++k) {
    const int a = ids[k - 1] * 37 % 100, b = ids[k] * 37 % 100;
    ASSERT_TRUE(a < b || (a == b && ids[k - 1] < ids[k])) << "position " << k;
  }
  CloseAll();
  const TIndexCheckResult check = Check();
  EXPECT_EQ(check.SecondaryCount, 1);
  EXPECT_EQ(check.Keys.at(1), 1000u);
}

TEST_F(CursorIndexMaintenanceTest, TheBuildTakesEveryRecordWhateverTheCursorsRangeShows) {
  CreateStock();
  Fill(50);
  TDataCursor& c = OpenCursor(kStock, true);
  std::vector<std::uint8_t> low(c.GetRecordSize());
  std::vector<std::uint8_t> high(c.GetRecordSize());
  // Fill gave out the IDs 1 to 50, so a range from 5000 to 6000 shows no record. The count of 0
  // asserted below proves that the range is in force; without it, 50 keys in the new index would
  // say nothing about ranges.
  PutInt(c, low.data(), fId, 5000);
  PutInt(c, high.data(), fId, 6000);
  c.SetRange(false, low.data(), 0, high.data(), 0);
  ASSERT_EQ(c.GetRecordCount(), 0);
  c.AddSecondaryIndex(IndexOn("ByName", {fName}), false);
  CloseAll();
  EXPECT_EQ(Check().Keys.at(1), 50u);
}

TEST_F(CursorIndexMaintenanceTest, AnIndexOnAnEmptyTableHasNoPageUntilTheFirstRecord) {
  CreateStock();
  TDataCursor& c = OpenCursor(kStock, true);
  std::vector<int> progress;
  c.SetOnIndexProgress([&](TDataCursor&, std::uint16_t percent) { progress.push_back(percent); });
  // The next page number tells how far the index file has grown; if it is the same after the call,
  // no page was added for the empty index.
  const std::int32_t pages = c.GetTable()->GetIndexFile().GetNextPageNumber(0);
  c.AddSecondaryIndex(IndexOn("ByName", {fName}), false);
  EXPECT_EQ(c.GetIndexDesc(1).RootPage(), 0);
  EXPECT_EQ(c.GetTable()->GetIndexFile().GetNextPageNumber(0), pages);
  EXPECT_TRUE(progress.empty());
  std::vector<std::uint8_t> record = Blank(c);
  PutText(c, record.data(), fName, "first");
  c.AppendRecord(record.data());
  EXPECT_NE(c.GetIndexDesc(1).RootPage(), 0);
  CloseAll();
  EXPECT_EQ(Check().Keys.at(1), 1u);
}

TEST_F(CursorIndexMaintenanceTest, KeyPartsOf522BytesAreTheLimit) {
  CreateTable(*db, "Wide",
              MakeDefinition({{"ID", eftInteger, estAutoInc},
                              {"A", eftString, estNone, 250},
                              {"B", eftString, estNone, 250},
                              {"C", eftString, estNone, 16},
                              {"D", eftString, estNone, 17}},
                             {"", {1}}));
  TDataCursor& c = OpenCursor("Wide", true);
  // A string part takes its length plus 2 bytes, one of them the null byte: A and B take 252 each
  // and C takes 18, which makes 522. D is one character longer than C, so A, B and D make 523. The
  // 4 identity bytes of a non-unique index do not count towards the limit, so a key of 526 bytes
  // is accepted here.
  c.AddSecondaryIndex(IndexOn("ABC", {2, 3, 4}), false);
  EXPECT_EQ(c.GetIndexDesc(1).KeyLength(), 526) << "522 and the identity";
  c.AddSecondaryIndex(IndexOn("UniqueABC", {2, 3, 4}, true), false);
  EXPECT_EQ(c.GetIndexDesc(2).KeyLength(), 522);
  // Caught by hand instead of through CodeOf, because the table and index named in the exception
  // are checked along with its code.
  try {
    c.AddSecondaryIndex(IndexOn("ABD", {2, 3, 5}), false);
    ADD_FAILURE() << "523 bytes of key parts accepted";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_INVALIDKEY);
    EXPECT_EQ(e.ContextIndex, "ABD");
    EXPECT_EQ(e.ContextTable, "Wide");
  }
  EXPECT_EQ(c.GetSecondaryIndexCount(), 2);
}

TEST_F(CursorIndexMaintenanceTest, RefusedDefinitionsLeaveTheTableUnchanged) {
  CreateStock({{"ByName", {fName}}});
  Fill(20);
  struct TCase {
    const char* Name;
    bool Exclusive;
    bool ReadOnly;
    TIndexDesc Desc;
    TEngineErrorCode Code;
  };
  // The two flags are Exclusive and ReadOnly, in that order. From the third case on the cursor has
  // full access, so the descriptor alone is the reason for the refusal. A gap or an unknown field
  // number gives a different code from a descriptor with no fields at all.
  const TCase cases[] = {
      {"a shared cursor", false, false, IndexOn("ByQty", {fQty}), KIRI_NEEDEXCLACCESS},
      {"a read-only cursor", true, true, IndexOn("ByQty", {fQty}), KIRI_OSEACCES},
      {"a name in use, in other letters", true, false, IndexOn("BYNAME", {fQty}), KIRI_INDEXEXISTS},
      {"no name", true, false, IndexOn("", {fQty}), KIRI_INDEXNAMEREQUIRED},
      {"a name starting with a digit", true, false, IndexOn("2ByQty", {fQty}), KIRI_INVALIDINDEXNAME},
      {"a gap in the fields", true, false, IndexOn("ByQty", {fQty, 0, fCode}), KIRI_INVALIDIDXDESC},
      {"a field the table lacks", true, false, IndexOn("ByQty", {fQty, 9}), KIRI_INVALIDIDXDESC},
      {"no fields", true, false, IndexOn("ByQty", {}), KIRI_INVALIDKEY},
  };
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    // Each case gets a cursor of its own, since the access flags are set before Open, and closes
    // it again so that the next case can ask for exclusive access.
    TDataCursor& c = NewCursor(kStock);
    c.SetExclusive(tc.Exclusive);
    c.SetReadOnly(tc.ReadOnly);
    c.Open();
    EXPECT_EQ(CodeOf([&] { c.AddSecondaryIndex(tc.Desc, false); }), tc.Code);
    EXPECT_EQ(c.GetSecondaryIndexCount(), 1);
    CloseAll();
  }
  // This cursor asks for exclusive access but is never opened, and it is refused with the same
  // code as a shared one.
  TDataCursor& closed = NewCursor(kStock);
  closed.SetExclusive(true);
  EXPECT_EQ(CodeOf([&] { closed.AddSecondaryIndex(IndexOn("ByQty", {fQty}), false); }), KIRI_NEEDEXCLACCESS);
  CloseAll();
  const TIndexCheckResult check = Check();
  EXPECT_EQ(check.SecondaryCount, 1);
  EXPECT_EQ(check.RecordsInUse, 20);
}

TEST_F(CursorIndexMaintenanceTest, AUniqueIndexOverDuplicatesIsRefusedWithoutAHandlerAndNothingChanges) {
  CreateStock({{"ByName", {fName}}});
  Fill(10, [](int i) { return i == 3 || i == 7 || i == 9 ? std::string("X") : "C" + std::to_string(i); });
  // Taken after Fill has closed its cursor, so the file already holds all ten records.
  const std::string before = ReadFileBytes(PathOf(kStock, ".DAT"));
  TDataCursor& c = OpenCursor(kStock, true);
  try {
    c.AddSecondaryIndex(IndexOn("ByCode", {fCode}, true), false);
    ADD_FAILURE() << "duplicates accepted";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_KEYVIOL);
    EXPECT_EQ(e.ContextIndex, "ByCode");
    EXPECT_EQ(e.ContextTable, kStock);
  }
  EXPECT_EQ(c.GetSecondaryIndexCount(), 1);
  EXPECT_FALSE(c.IndexExists("ByCode"));
  EXPECT_EQ(c.GetRecordCount(), 10);
  EXPECT_EQ(WalkIds(c), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  CloseAll();
  // The file header is left out of the comparison; the field descriptors and the records behind it
  // must match byte for byte.
  EXPECT_EQ(ReadFileBytes(PathOf(kStock, ".DAT")).substr(kDatHeaderSize), before.substr(kDatHeaderSize))
      << "no record changed";
  const TIndexCheckResult check = Check();
  EXPECT_EQ(check.SecondaryCount, 1);
  EXPECT_EQ(check.RecordsInUse, 10);
}

TEST_F(CursorIndexMaintenanceTest, AHandlerThatLetsRecordsGoKeepsTheFirstOfEachKey) {
  struct TAnswer {
    const char* Name;
    bool StopAsking;
    std::size_t Calls;
  };
  // Records 3, 7 and 9 share the code X. Record 3 comes first and stays, so 7 and 9 are to go: two
  // calls when the handler is asked each time, one when its first answer also settles the rest.
  for (const TAnswer& answer : {TAnswer{"asked each time", false, 2}, TAnswer{"asked once", true, 1}}) {
    SCOPED_TRACE(answer.Name);
    CloseAll();
    // The second pass needs a new table, so that the IDs start at 1 again; on the first pass there
    // is no file to delete.
    if (std::filesystem::exists(PathOf(kStock, ".DAT"))) NewCursor(kStock).DeleteTable();
    CreateStock({{"ByName", {fName}}});
    Fill(10, [](int i) { return i == 3 || i == 7 || i == 9 ? std::string("X") : "C" + std::to_string(i); });
    TDataCursor& c = OpenCursor(kStock, true);
    std::vector<TDataLoss> seen;
    CatchDataLoss(c, seen, true, answer.StopAsking);
    c.AddSecondaryIndex(IndexOn("ByCode", {fCode}, true), false);
    ASSERT_EQ(seen.size(), answer.Calls);
    for (const TDataLoss& loss : seen) {
      EXPECT_EQ(loss.Cause, dlKeyViolation);
      EXPECT_EQ(loss.Context, "ByCode");
    }
    EXPECT_EQ(c.GetRecordCount(), 8);
    EXPECT_EQ(WalkIds(c), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 8, 10}));
    CloseAll();
    // Codes sort as text, so C10 comes between C1 and C2, and the X of record 3 comes last.
    EXPECT_EQ(IdsBy("ByCode"), (std::vector<std::int32_t>{1, 10, 2, 4, 5, 6, 8, 3}));
    CloseAll();
    // The records left every index; index 31 marks them deleted.
    const TIndexCheckResult check = Check();
    EXPECT_EQ(check.RecordsInUse, 8);
    EXPECT_EQ(check.Keys.at(1), 8u);
    EXPECT_EQ(check.Keys.at(2), 8u);
    EXPECT_EQ(check.Keys.at(kDeletedIndex), 10u);
  }
}

TEST_F(CursorIndexMaintenanceTest, ARecordGivenUpFreesItsBlobBlocks) {
  CreateTable(*db, "Notes",
              MakeDefinition({{"ID", eftInteger, estAutoInc}, {"CODE", eftString, estNone, 10},
                              {"MEMO", eftBlob, estMemo}},
                             {"", {1}}));
  // Each memo is 1400 bytes of one letter chosen by the ID, 'b' for 1 and 'c' for 2, so a memo
  // that got another record's blocks would show. The equal lengths let a new memo fit where an old
  // one was.
  auto memoOf = [](int i) { return std::string(1400, static_cast<char>('a' + i)); };
  // The memo is written through the record buffer before the append, which then posts the record
  // and its memo together. ASSERT leaves only this lambda when it fails, not the test around it.
  auto append = [&](TDataCursor& c, const std::string& code, const std::string& memo) {
    std::vector<std::uint8_t> record = Blank(c);
    PutText(c, record.data(), 2, code);
    std::int32_t size = 0;
    ASSERT_EQ(c.OpenBlob(3, record.data(), false, false, true, kBlobOpenWrite, size), 0);
    ASSERT_EQ(c.PutBlob(3, record.data(), false, 0, static_cast<std::int32_t>(memo.size()), memo.data()), 0);
    c.AppendRecord(record.data());
  };
  {
    TDataCursor& c = OpenCursor("Notes");
    for (int i = 1; i <= 6; ++i) append(c, i == 2 || i == 5 ? "X" : "C" + std::to_string(i), memoOf(i));
    CloseAll();
  }
  const auto blobBytes = std::filesystem::file_size(PathOf("Notes", ".BLB"));
  TDataCursor& c = OpenCursor("Notes", true);
  std::vector<TDataLoss> seen;
  CatchDataLoss(c, seen, true);
  c.AddSecondaryIndex(IndexOn("ByCode", {2}, true), false);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(WalkIds(c), (std::vector<std::int32_t>{1, 2, 3, 4, 6}));
  // The remaining memos are intact; a new one fits in the blocks record 5 gave up.
  std::vector<std::uint8_t> record(c.GetRecordSize());
  c.SetToBegin();
  while (c.GetNextRecord(record.data()) == 0) {
    std::int32_t size = 0;
    ASSERT_EQ(c.OpenBlob(3, record.data(), false, false, true, kBlobOpenRead, size), 0);
    std::string memo(static_cast<std::size_t>(size), '\0');
    std::int32_t copied = 0;
    ASSERT_EQ(c.GetBlob(3, record.data(), false, 0, size, memo.data(), copied), 0);
    EXPECT_EQ(memo, memoOf(IntOf(c, record.data(), 1)));
    // Every memo opened in the walk is released before the next record is read into the same
    // buffer.
    c.FreeBlob(3, record.data(), false, false);
  }
  append(c, "N1", memoOf(7));
  CloseAll();
  // An unchanged file size shows that the seventh memo reused freed blocks; appended at the end,
  // it would have made the file grow.
  EXPECT_EQ(std::filesystem::file_size(PathOf("Notes", ".BLB")), blobBytes);
  EXPECT_EQ(CheckTableIndexes(PathOf("Notes", ".DAT"), PathOf("Notes", ".IDX")).RecordsInUse, 6);
}

TEST_F(CursorIndexMaintenanceTest, AHandlerThatStopsRefusesTheIndex) {
  CreateStock();
  Fill(10, [](int i) { return i == 3 || i == 7 ? std::string("X") : "C" + std::to_string(i); });
  TDataCursor& c = OpenCursor(kStock, true);
  std::vector<TDataLoss> seen;
  CatchDataLoss(c, seen, false);
  // Record 7 repeats the code of record 3, and the handler declines at that first question. The
  // index is refused with the code used when there is no handler, and both records stay.
  EXPECT_EQ(CodeOf([&] { c.AddSecondaryIndex(IndexOn("ByCode", {fCode}, true), false); }), KIRI_KEYVIOL);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(c.GetSecondaryIndexCount(), 0);
  EXPECT_EQ(c.GetRecordCount(), 10);
  CloseAll();
  EXPECT_EQ(Check().RecordsInUse, 10);
}

TEST_F(CursorIndexMaintenanceTest, DeletingAnIndexFreesItsPagesForTheNextIndex) {
  CreateStock({{"ByName", {fName}}, {"ByQty", {fQty}}, {"ByCode", {fCode}, true}});
  Fill(800);
  TDataCursor& c = OpenCursor(kStock, true);
  c.SetIndexName("ByQty");
  // The mark for the page reuse checked below: pages freed by the delete must serve the new index
  // before the file grows.
  const std::int32_t pages = c.GetTable()->GetIndexFile().GetNextPageNumber(0);
  EXPECT_EQ(CodeOf([&] { c.DeleteIndex("ByNothing", true); }), KIRI_INVALIDINDEXNAME);
  // The name is matched without regard to letter case or surrounding spaces. Removing index 1
  // moves the later ones down by one, so ByQty goes from 2 to 1 and ByCode from 3 to 2.
  c.DeleteIndex("  byname ", true);
  // The cursor moved to the primary index, before the first record.
  EXPECT_EQ(c.GetCurrentIndex(), kPrimaryIndex);
  EXPECT_TRUE(c.AtBeginning());
  EXPECT_EQ(c.GetSecondaryIndexCount(), 2);
  EXPECT_EQ(c.GetIndexDesc(1).Name(), "ByQty");
  EXPECT_EQ(c.GetIndexDesc(2).Name(), "ByCode");
  EXPECT_FALSE(c.IndexExists("ByName"));
  c.SetIndexName("ByCode");
  EXPECT_EQ(WalkIds(c).size(), 800u);
  // An index of the same size built again takes the freed pages.
  c.AddSecondaryIndex(IndexOn("ByName", {fName}), false);
  EXPECT_EQ(c.GetTable()->GetIndexFile().GetNextPageNumber(0), pages);
  // Dropping by number (restructuring's way) leaves the cursor where it is.
  c.DropIndex(2, true);
  EXPECT_EQ(c.GetCurrentIndex(), 2) << "the cursor does not move";
  EXPECT_EQ(c.GetSecondaryIndexCount(), 2);
  c.SetIndexName("");
  CloseAll();
  const TIndexCheckResult check = Check();
  EXPECT_EQ(check.SecondaryCount, 2);
  EXPECT_EQ(IdsBy("ByName").size(), 800u);
}

TEST_F(CursorIndexMaintenanceTest, DeletingThePrimaryIndexLeavesRecordNumberOrder) {
  CreateStock({{"ByQty", {fQty}}});
  Fill(50);
  TDataCursor& c = OpenCursor(kStock, true);
  c.DeleteIndex("", true);
  EXPECT_TRUE(c.HasNoPrimaryKey());
  EXPECT_TRUE(c.IsNaturalOrder());
  std::vector<std::int32_t> all;
  for (int i = 1; i <= 50; ++i) all.push_back(i);
  // The records were appended in ID order and none was deleted, so record number order and ID
  // order are the same here.
  EXPECT_EQ(WalkIds(c), all);
  CloseAll();
  EXPECT_EQ(Check().SecondaryCount, 1);
  EXPECT_EQ(IdsBy("").size(), 50u);
}

TEST_F(CursorIndexMaintenanceTest, ALostIndexFileIsRebuiltWithIndex31AndTheRecordCount) {
  CreateStock({{"ByName", {fName}}});
  Fill(20);
  {
    TDataCursor& c = OpenCursor(kStock);
    std::vector<std::uint8_t> record(c.GetRecordSize());
    // The deleted records include the last two, 19 and 20, so the rebuild has to account for
    // deleted places at the end of the file as well as between live records.
    for (int id : {2, 5, 11, 19, 20}) {
      ASSERT_TRUE(GoToId(c, id));
      c.GetCurrentRecord(record.data());
      c.DeleteRecord(record.data());
    }
    CloseAll();
  }
  std::filesystem::remove(PathOf(kStock, ".IDX"));
  std::vector<std::string> traced;
  // Set before the table is opened, because the loss is noticed and reported during Open.
  session->SetTraceCallback([&](std::string_view text) { traced.emplace_back(text); });
  TDataCursor& c = OpenCursor(kStock);
  EXPECT_EQ(traced.size(), 1u) << "the loss is reported";
  EXPECT_TRUE(c.IsNaturalOrder());
  EXPECT_EQ(c.GetRecordCount(), 15);
  EXPECT_EQ(WalkIds(c), (std::vector<std::int32_t>{1, 3, 4, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18}));
  // A second cursor does not rebuild again.
  TDataCursor& second = OpenCursor(kStock);
  EXPECT_EQ(second.GetRecordCount(), 15);
  CloseAll();
  const TIndexCheckResult check = Check();
  // The definition of ByName was kept in the lost file, so the rebuilt one has no secondary index;
  // the records themselves come from the .DAT file.
  EXPECT_EQ(check.SecondaryCount, 0);
  EXPECT_EQ(check.RecordsInUse, 15);
  EXPECT_EQ(check.Keys.at(kDeletedIndex), 20u) << "one key per record number, deleted ones too";
}

TEST_F(CursorIndexMaintenanceTest, ABuildCutOffByAWriteFailureDropsTheHalfBuiltIndex) {
  CreateStock({{"ByQty", {fQty}}});
  Fill(600);
  bool succeeded = false;
  int failures = 0;
  // Each pass makes a later write fail, until the build finishes before the chosen write is
  // reached. The table left by a failed pass is the input of the next one, so a dropped index must
  // leave it fully usable. The bound of 400 ends the loop if the build never succeeds.
  for (int n = 1; !succeeded && n < 400; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    // The scope is declared after the file system it installs and so is destroyed before it. The
    // cursor is closed within the pass, while both still exist.
    os::FaultyFileSystem fs{os::RealFs()};
    os::ScopedFileSystem scope{fs};
    TDataCursor& c = OpenCursor(kStock, true);
    // Armed only after the open, so the count covers the writes of the build and not those made
    // while opening.
    fs.FailNth(os::Op::Write, n);
    try {
      c.AddSecondaryIndex(IndexOn("ByAll", {fName, fCode, fQty}, true), false);
      succeeded = true;
      EXPECT_EQ(c.GetSecondaryIndexCount(), 2);
    } catch (const EKiriEngineError& e) {
      ++failures;
      EXPECT_EQ(e.ErrorCode, KIRI_WRITEERR);
      EXPECT_EQ(c.GetSecondaryIndexCount(), 1) << "no half-built index stays defined";
      EXPECT_FALSE(c.IndexExists("ByAll"));
    }
    // The fault is lifted before closing, so that writes made by the close succeed and the check
    // sees the files in their final state.
    fs.Clear();
    CloseAll();
    const TIndexCheckResult check = Check();
    EXPECT_EQ(check.RecordsInUse, 600);
    EXPECT_EQ(check.SecondaryCount, succeeded ? 2 : 1);
    if (HasFailure()) return;
  }
  EXPECT_TRUE(succeeded);
  EXPECT_GT(failures, 3) << "the build writes pages while it runs";
  EXPECT_EQ(IdsBy("ByAll").size(), 600u);
}

TEST_F(CursorIndexMaintenanceTest, KeyOperationsKeepEveryTreeInStepWithTheRecords) {
  CreateStock({{"ByName", {fName}, true}, {"ByQty", {fQty}, false, false, false, icFull}});
  Fill(400);
  TDataCursor& c = OpenCursor(kStock, true);
  TDataTable& table = *c.GetTable();
  const std::uint16_t size = table.GetRecordSize();
  // Returns a copy of the record's bytes, so the record can be released at once and the image
  // stays valid through later changes.
  auto imageOf = [&](std::int32_t number) {
    TRecord* record = c.GetRecord(number, TMissCheck::NoCheck);
    std::vector<std::uint8_t> image(record->GetBuffer(), record->GetBuffer() + size);
    c.ReleaseRecord(record);
    return image;
  };
  // BuildIndexKey works on the current index, so this switches to the wanted one and leaves the
  // cursor there. The calls below rely on that: KeyExists, IsKeyViolation, RemoveIndexKey and
  // ReplaceIndexKey act on the index whose key was built last.
  auto keyOf = [&](std::uint8_t index, const std::vector<std::uint8_t>& image) {
    c.SwitchToIndex(index);
    std::vector<std::uint8_t> key(kMaxKeyLength);
    c.BuildIndexKey(image.data(), key.data());
    return key;
  };

  // The key tests of a unique and a non-unique index.
  const std::vector<std::uint8_t> first = imageOf(1);
  std::vector<std::uint8_t> renamed = first;
  // Fill named the records N1 to N400, so the key for Z1 is in no tree. It serves as the free key
  // here and as the missing key further down.
  PutText(c, renamed.data(), fName, "Z1");
  c.SwitchToIndex(1);
  EXPECT_TRUE(c.KeyExists(keyOf(1, first).data()));
  EXPECT_TRUE(c.IsKeyViolation(keyOf(1, first).data()));
  EXPECT_FALSE(c.IsKeyViolation(keyOf(1, renamed).data()));
  EXPECT_TRUE(c.KeyExists(keyOf(2, first).data()));
  EXPECT_FALSE(c.IsKeyViolation(keyOf(2, first).data())) << "non-unique keys never collide";
  try {
    c.SwitchToIndex(1);
    c.RaiseKeyViolation();
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_KEYVIOL);
    EXPECT_EQ(e.ContextIndex, "ByName");
  }

  // A key the index lacks is damage, and the failing call changes nothing.
  const std::vector<std::uint8_t> missing = keyOf(1, renamed);
  const std::int32_t pages = table.GetIndexFile().GetNextPageNumber(0);
  try {
    c.RemoveIndexKey(missing.data());
    ADD_FAILURE() << "a missing key removed";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_INDEXCORRUPT);
    EXPECT_EQ(e.ContextIndex, "ByName");
  }
  // The old key is the missing one and the new key belongs to record 1. The call must fail without
  // touching that entry, which the next line confirms.
  EXPECT_EQ(CodeOf([&] { c.ReplaceIndexKey(missing.data(), keyOf(1, first).data(), 1); }), KIRI_INDEXCORRUPT);
  EXPECT_TRUE(c.KeyExists(keyOf(1, first).data()));
  EXPECT_EQ(table.GetIndexFile().GetNextPageNumber(0), pages);

  // Renames as a modification makes them: the key replaced in the unique
  // index, the record changed.
  for (std::int32_t n = 1; n <= 400; n += 3) {
    const std::vector<std::uint8_t> old = imageOf(n);
    std::vector<std::uint8_t> changed = old;
    // The new names run from R999 for record 1 down to R600 for record 400. They differ from each
    // other and from every N name, so the unique index never meets a duplicate.
    PutText(c, changed.data(), fName, "R" + std::to_string(1000 - n));
    const std::vector<std::uint8_t> oldKey = keyOf(1, old);
    c.ReplaceIndexKey(oldKey.data(), keyOf(1, changed).data(), n);
    // The stored record has to follow its key. Record 7, for one, is renamed here and discarded
    // below; with its old bytes it would give the key for N7, which ByName no longer holds.
    TRecord* stored = c.GetRecord(n, TMissCheck::NoCheck);
    stored->CopyUserBytes(changed.data());
    c.ReleaseRecord(stored);
  }
  // Records given up: their keys leave both secondary indexes and the
  // primary, and index 31 marks them deleted.
  c.SwitchToIndex(kPrimaryIndex);
  // Records 2, 7, 12 up to 397 are 80 of the 400, which leaves the 320 expected below. Index 31
  // still has a key for each of the 400 record numbers.
  for (std::int32_t n = 2; n <= 400; n += 5) c.DiscardRecord(imageOf(n).data(), n, kNoIndex);
  EXPECT_EQ(c.GetCurrentIndex(), kPrimaryIndex) << "the current index is kept";
  c.SwitchToIndex(kNoIndex);
  c.SwitchToIndex(kPrimaryIndex);
  EXPECT_EQ(c.GetRecordCount(), 320);
  CloseAll();
  const TIndexCheckResult check = Check();
  EXPECT_EQ(check.RecordsInUse, 320);
  EXPECT_EQ(check.Keys.at(1), 320u);
  EXPECT_EQ(check.Keys.at(2), 320u);
  EXPECT_EQ(check.Keys.at(kDeletedIndex), 400u);
}

}  // namespace
}  // namespace kiri::test
