// The dataset base over an engine cursor: the state transitions, field
// definitions from descriptors, new records, bookmarks, block reads, field
// access outside its states, labels and origins from the descriptors, and
// records copied on append.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <typeinfo>

#include "ComponentTestSupport.h"
#include "db/engine/DataCursor.h"
#include "platform/data/DataMessages.h"
#include "platform/data/Stream.h"

namespace kiri {
namespace {

using test::ComponentFixture;
using test::ErrorOf;
using test::KarteRow;

// The tests below rely on this append order: Sato is record 1, Suzuki 2 and Tanaka 3, although the
// kkid values 7, 3, 9 are not sorted. Moving or adding a row changes the names, counts and record
// numbers they expect.
const std::vector<KarteRow> kRows = {
    {7, "b", 20240102, "Sato"},
    {3, "a", 20240101, "Suzuki"},
    {9, "b", 20240101, "Tanaka"},
};

// A table component whose record buffers a test may look into.
class TProbeTable : public TKiriTable {
 public:
  using TKiriTable::TKiriTable;
  TBookmarkFlag ActiveFlag() const { return GetBookmarkFlag(ActiveBuffer()); }
};

class DataSetBaseTest : public ComponentFixture {
 protected:
  // Names the folder itself as the database, so the tests need no database component of their own.
  // The appends move the current record, hence the First at the end: callers start in browse state
  // on Sato.
  TProbeTable& OpenProbe() {
    CreateKarte();
    auto* t = MakeComponent<TProbeTable>(owner.get());
    t->SetDatabaseName(Folder());
    t->SetTableName("Karte");
    t->Open();
    for (const KarteRow& row : kRows) AppendKarte(*t, row);
    t->First();
    return *t;
  }
};

TEST(FieldDefsFromDescsTest, NamesAreMadeUniqueAndHiddenColumnsLeftOut) {
  std::vector<TFieldDesc> descs(5);
  const char* names[] = {"NAME", "NAME", "AUX", "NAME", "AMOUNT"};
  for (std::size_t i = 0; i < descs.size(); ++i) {
    descs[i].SetFieldNumber(static_cast<std::uint16_t>(i + 1));
    descs[i].SetName(names[i]);
    descs[i].SetType(eftString, estNone, 12);
  }
  // Marks the column AUX as hidden. It yields no definition, but the columns behind it keep their
  // field numbers: the third NAME still has number 4 and AMOUNT number 5, with 3 left out.
  descs[2].Bytes[kFdHidden] = 1;
  descs[4].SetType(eftBcd, estNone, 0, 2);
  descs[4].SetRequired(true);
  TFieldDefs defs(nullptr);
  FieldDefsFromDescs(descs, defs);
  ASSERT_EQ(defs.Count(), 4);
  // Repeated names get a counter as suffix, in column order: the first NAME stays, the second
  // becomes NAME_1, the third NAME_2. The hidden AUX between them does not use up a number.
  const struct {
    const char* name;
    int fieldNo;
    TFieldType type;
    int size;
  } expected[] = {{"NAME", 1, ftString, 12}, {"NAME_1", 2, ftString, 12}, {"NAME_2", 4, ftString, 12},
                  {"AMOUNT", 5, ftBCD, 2}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(defs[i].Name(), expected[i].name) << i;
    EXPECT_EQ(defs[i].FieldNo(), expected[i].fieldNo) << i;
    EXPECT_EQ(defs[i].DataType(), expected[i].type) << i;
    EXPECT_EQ(defs[i].Size(), expected[i].size) << i;
  }
  EXPECT_EQ(defs[3].Precision(), 32);
  EXPECT_TRUE(defs[3].Required());
  EXPECT_FALSE(defs[0].Required());
}

// The steps form one sequence on one dataset: each starts from the state and record the step
// before left, so removing or reordering one changes what the later ones must expect.
TEST_F(DataSetBaseTest, StateTransitions) {
  TProbeTable& t = OpenProbe();
  struct Step {
    const char* what;
    std::function<void()> run;
    TDataSetState state;
    int recordCount;
    std::string namae;  // of the current record afterwards
  };
  const std::vector<Step> steps = {
      {"Edit", [&] { t.Edit(); }, dsEdit, 3, "Sato"},
      {"write", [&] { t.FieldByName("namae").SetAsString("Sato Taro"); }, dsEdit, 3, "Sato Taro"},
      {"Post", [&] { t.Post(); }, dsBrowse, 3, "Sato Taro"},
      {"Insert", [&] { t.Insert(); }, dsInsert, 3, ""},
      {"write", [&] { t.FieldByName("namae").SetAsString("Nobody"); }, dsInsert, 3, "Nobody"},
      {"Cancel", [&] { t.Cancel(); }, dsBrowse, 3, "Sato Taro"},
      {"Edit again", [&] { t.Edit(); }, dsEdit, 3, "Sato Taro"},
      {"Cancel the edit", [&] { t.Cancel(); }, dsBrowse, 3, "Sato Taro"},
      {"Append", [&] { t.Append(); }, dsInsert, 3, ""},
      // An unmodified new record is cancelled by the move; the dataset stands on the last record.
      {"Next cancels an unmodified new record", [&] { t.Next(); }, dsBrowse, 3, "Tanaka"},
      {"Next past the end", [&] { t.Next(); }, dsBrowse, 3, "Tanaka"},
      {"Last", [&] { t.Last(); }, dsBrowse, 3, "Tanaka"},
      {"Edit, write, Next posts", [&] {
         // The field is modified here, so the move stores the edit instead of dropping it, and
         // then goes from Tanaka to Suzuki. An unmodified new record is dropped by a move, as the
         // Next step above shows.
         t.Edit();
         t.FieldByName("namae").SetAsString("Tanaka Hanako");
         t.Prior();
       }, dsBrowse, 3, "Suzuki"},
  };
  for (const Step& s : steps) {
    s.run();
    EXPECT_EQ(t.State(), s.state) << s.what;
    EXPECT_EQ(t.RecordCount(), s.recordCount) << s.what;
    EXPECT_EQ(t.FieldByName("namae").AsString(), s.namae) << s.what;
  }
  t.Last();
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Tanaka Hanako");
}

TEST_F(DataSetBaseTest, ANewRecordHasNoNumberAndTheInsertedFlag) {
  TProbeTable& t = OpenProbe();
  t.Next();
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_EQ(t.ActiveFlag(), bfCurrent);
  t.Insert();
  // While the record is pending it has no place in the order: the number is -1 and the bookmark is
  // empty. On an empty dataset the number is 0 instead, as the next test expects.
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_EQ(t.ActiveFlag(), bfInserted);
  EXPECT_TRUE(t.GetBookmark().empty());
  t.Cancel();
  EXPECT_EQ(t.RecNo(), 2);
}

TEST_F(DataSetBaseTest, DeletingTheLastRecordLeavesAnEmptyDataset) {
  TProbeTable& t = OpenProbe();
  while (!t.IsEmpty()) t.Delete();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.Bof());
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_TRUE(t.FieldByName("namae").IsNull());
  EXPECT_EQ(ErrorOf([&] { t.Delete(); }), msg::DataSetEmpty());
  // Edit on an empty dataset inserts.
  t.Edit();
  EXPECT_EQ(t.State(), dsInsert);
  t.FieldByName("namae").SetAsString("again");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(DataSetBaseTest, BookmarksCompareInTheOrderOfTheCurrentIndex) {
  TProbeTable& t = OpenProbe();
  const TBookmark first = t.GetBookmark();
  t.Next();
  const TBookmark second = t.GetBookmark();
  const TBookmark secondAgain = t.GetBookmark();
  // An empty bookmark sorts behind a real one: empty against first gives 1, first against empty
  // gives -1, and two empty ones are equal.
  EXPECT_EQ(t.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(t.CompareBookmarks({}, first), 1);
  EXPECT_EQ(t.CompareBookmarks(first, {}), -1);
  EXPECT_EQ(t.CompareBookmarks(second, secondAgain), 0);
  EXPECT_EQ(t.CompareBookmarks(first, second), -1);
  EXPECT_EQ(t.CompareBookmarks(second, first), 1);
  // In the order of another index the same records compare the other way round.
  t.SetIndexName("ByNamae");
  // ByNamae puts Sato before Suzuki, so sato against suzuki gives -1 and the reverse 1. The
  // bookmarks are taken anew after the switch, because first belongs to the former index and is no
  // longer valid.
  ASSERT_TRUE(t.Locate("namae", TVariant("Suzuki"), 0));
  const TBookmark suzuki = t.GetBookmark();
  ASSERT_TRUE(t.Locate("namae", TVariant("Sato"), 0));
  const TBookmark sato = t.GetBookmark();
  EXPECT_EQ(t.CompareBookmarks(sato, suzuki), -1);
  EXPECT_EQ(t.CompareBookmarks(suzuki, sato), 1);
  // A bookmark of another layout is no bookmark here.
  EXPECT_FALSE(t.BookmarkValid(first));
  EXPECT_TRUE(t.BookmarkValid(suzuki));
  t.GotoBookmark(suzuki);
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Suzuki");
  t.Delete();
  EXPECT_FALSE(t.BookmarkValid(suzuki));
}

TEST_F(DataSetBaseTest, BlockReadingTakesAsManyRecordsAsFitIn64KiB) {
  // Wide records, so that a few blocks hold a short table.
  TKiriTable& t = NewTable("Wide");
  t.FieldDefs().Add("kkid", ftInteger);
  for (const char* name : {"s1", "s2", "s3", "s4"}) t.FieldDefs().Add(name, ftString, 250);
  t.CreateTable();
  t.Open();
  // The expected block size in records, rounded down. With a record of 1024 bytes it would be 64,
  // and total would be 64 * 2 + 7 = 135: two full blocks and a last one of 7, so the walk crosses
  // block borders and ends in a partly filled block.
  const int capacity = 65536 / t.RecordSize();
  const int total = capacity * 2 + 7;
  for (int i = 0; i < total; ++i) {
    t.Append();
    t.FieldByName("kkid").SetAsInteger(i);
    t.FieldByName("s4").SetAsString("x");
    t.Post();
  }
  t.First();
  t.DisableControls();
  // The request is far larger than a block can hold; the capacity is cut down to what fits in 64
  // KiB.
  t.SetBlockReadSize(std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(t.State(), dsBlockRead);
  EXPECT_EQ(t.BlockReadCapacity(), capacity);
  int seen = 0;
  bool inOrder = true;
  while (!t.Eof()) {
    // kkid was written as 0, 1, 2 and so on, so it must equal the number of records seen so far. A
    // record skipped or repeated at a block border shows up here or in the final count.
    inOrder = inOrder && t.FieldByName("kkid").AsInteger() == seen;
    ++seen;
    t.Next();
  }
  EXPECT_EQ(seen, total);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(t.BlockReadTotal(), total);
  t.SetBlockReadSize(0);
  t.EnableControls();
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.BlockReadCapacity(), 0);
  // At the end of the data a block read does not start.
  t.Last();
  t.Next();
  ASSERT_TRUE(t.Eof());
  t.SetBlockReadSize(10);
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.BlockReadSize(), 0);
}

TEST_F(DataSetBaseTest, FieldAccessOutsideItsStates) {
  TProbeTable& t = OpenProbe();
  TField& namae = t.FieldByName("namae");
  EXPECT_EQ(ErrorOf([&] { namae.SetAsString("x"); }), "Table is not in edit or insert mode.");
  t.Edit();
  EXPECT_EQ(ErrorOf([&] { namae.SetNewValue(TVariant("y")); }), "");
  namae.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { namae.SetAsString("x"); }), "Field namae cannot be modified.");
  namae.SetReadOnly(false);
  t.Cancel();
  // The old value of a field cannot be written.
  auto* base = static_cast<TDataSet*>(&t);
  // The dataset is back in browse state here, yet the error is the one for a field that cannot be
  // modified: the refusal concerns the old value and not the missing edit mode.
  EXPECT_EQ(ErrorOf([&] { base->SetStateFieldValue(dsOldValue, namae, TVariant("z")); }),
            "Field namae cannot be modified.");
  // namae is a text field and not a blob, so asking for a stream on it ends in std::bad_cast.
  EXPECT_THROW(t.CreateBlobStream(namae, TBlobStreamMode::bmRead), std::bad_cast);
}

TEST_F(DataSetBaseTest, LabelsAndOriginsComeFromTheDescriptors) {
  auto* db = MakeComponent<TKiriDatabase>(owner.get());
  db->SetDatabaseName("DB");
  db->SetDirectory(Folder());
  db->Open();
  {
    // The inner scope destroys the cursor, which holds the table exclusively, before the table
    // component opens the same table.
    TDataCursor cursor(*db->Handle());
    cursor.SetTableName("Described");
    cursor.SetExclusive(true);
    TTableDefinition def;
    const char* names[] = {"a", "b"};
    for (int i = 0; i < 2; ++i) {
      TFieldDesc f;
      f.SetFieldNumber(static_cast<std::uint16_t>(i + 1));
      f.SetName(names[i]);
      f.SetType(eftInteger);
      def.Fields.push_back(f);
    }
    def.Fields[0].SetDescription("氏名"_sj);
    def.NoPrimaryKeyAllowed = true;
    def.Indexes[kTextIndex].SetName("Sys Text");
    cursor.CreateTable(def);
  }
  auto* t = MakeComponent<TKiriTable>(owner.get());
  t->SetDatabaseName("DB");
  t->SetTableName("Described");
  t->Open();
  EXPECT_EQ(t->FieldByName("a").DisplayLabel(), "a");
  t->SetAutoDisplayLabels(true);
  EXPECT_EQ(t->FieldByName("a").DisplayLabel(), "氏名"_sj);
  EXPECT_EQ(t->FieldByName("b").DisplayLabel(), "b");
  EXPECT_EQ(t->FieldByName("a").Origin(), "Described.a");
  // Natural order: the records come through the cursor's bitmap, no sequence numbers.
  EXPECT_FALSE(t->IsSequenced());
  std::string out;
  // The result is the length in bytes: two characters of two bytes each give 4. The text itself
  // comes through unchanged.
  EXPECT_EQ(t->Translate("表示"_sj, out, true), 4);
  EXPECT_EQ(out, "表示"_sj);
}

TEST_F(DataSetBaseTest, IndexOrderIsSequenced) {
  TProbeTable& t = OpenProbe();
  EXPECT_TRUE(t.IsSequenced());
  t.SetRecNo(3);
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Tanaka");
  EXPECT_EQ(t.RecNo(), 3);
  TRecordBuffer buffer = new std::uint8_t[static_cast<std::size_t>(t.RecordSize())]();
  EXPECT_TRUE(t.GetCurrentRecord(buffer));
  delete[] buffer;
}

TEST_F(DataSetBaseTest, CopyOnAppendStartsTheNewRecordWithTheCurrentOnesValues) {
  TProbeTable& t = OpenProbe();
  ASSERT_TRUE(t.Locate("kkid", TVariant(3), 0));
  t.Edit();
  t.FieldByName("memo1").SetAsString("memo of 3");
  t.Post();
  t.SetCopyOnAppend(true);
  t.Insert();
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Suzuki");
  EXPECT_EQ(t.FieldByName("memo1").AsString(), "memo of 3");
  // A new kkid lets Locate tell the copy (30) from the original (3); the name and the memo are
  // left as the insert filled them.
  t.FieldByName("kkid").SetAsInteger(30);
  t.Post();
  ASSERT_TRUE(t.Locate("kkid", TVariant(30), 0));
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Suzuki");
  EXPECT_EQ(t.FieldByName("memo1").AsString(), "memo of 3");
  // karteid is not copied: three records exist, so the new one gets 4 and not the original's
  // number.
  EXPECT_EQ(t.FieldByName("karteid").AsInteger(), 4);
  // The original keeps its memo.
  ASSERT_TRUE(t.Locate("kkid", TVariant(3), 0));
  EXPECT_EQ(t.FieldByName("memo1").AsString(), "memo of 3");
}

}  // namespace
}  // namespace kiri
