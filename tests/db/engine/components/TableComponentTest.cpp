// The table component: names with paths, the in-memory database, the current
// index by name or fields, the index definitions, creating tables from
// definitions (and the limits of their descriptor arrays), Locate and Lookup
// through the indexes or a scan, and a detail table following its master.

#include <gtest/gtest.h>

#include <filesystem>

#include "ComponentTestSupport.h"
#include "db/engine/DataCursor.h"
#include "platform/data/DataMessages.h"

namespace kiri {
namespace {

using test::CodeOf;
using test::ComponentFixture;
using test::ErrorOf;
using test::KarteRow;

// Record numbers follow this order, so primary-key order is kkid 7, 3, 9, 5. The order by syu and
// hizuke is 3, 5, 9, 7, which keeps a walk on the wrong index from passing unnoticed. Two rows
// share the name Suzuki and "tanaka" is in lower case, for the tests on equal names and on case.
const std::vector<KarteRow> kRows = {
    {7, "b", 20240102, "Sato"},
    {3, "a", 20240101, "Suzuki"},
    {9, "b", 20240101, "tanaka"},
    {5, "a", 20240103, "Suzuki"},
};

class TableComponentTest : public ComponentFixture {};

TEST_F(TableComponentTest, ANameWithAPathSetsTheDatabaseName) {
  // The path part of the name moves into the database name when that was empty, with slashes
  // turned into backslashes and the trailing one kept. A database name already set wins and the
  // path is dropped. In code page 932 the second byte of 表 is 0x5C, the same as a backslash, so a
  // search byte by byte would cut "data\表" inside the character.
  const struct {
    std::string name;
    std::string databaseBefore;
    std::string database;
    std::string table;
  } cases[] = {
      {"C:\\data\\orders", "", "C:\\data\\", "orders"},
      {"C:/data/orders.DAT", "", "C:\\data\\", "orders.DAT"},
      {"data\\表"_sj, "", "data\\", "表"_sj},
      {"表"_sj, "Karte", "Karte", "表"_sj},
      {"C:\\data\\orders", "Memory", "Memory", "orders"},
      {"MEMORY\\x", "memory", "memory", "x"},
  };
  for (const auto& c : cases) {
    TKiriTable& t = NewTable("");
    // The database name has to be set first, because setting the table name looks at it to decide
    // whether the path is taken over or dropped.
    t.SetDatabaseName(c.databaseBefore);
    t.SetTableName(c.name);
    EXPECT_EQ(t.DatabaseName(), c.database) << Cp932ToUtf8(c.name);
    EXPECT_EQ(t.TableName(), c.table) << Cp932ToUtf8(c.name);
  }
  TKiriTable& t = NewTable("");
  t.SetDatabaseName("mEmOrY");
  EXPECT_TRUE(t.InMemory());
  // The whole name is compared, ignoring case: "Memories" merely begins like the in-memory name
  // and counts as an ordinary database.
  t.SetDatabaseName("Memories");
  EXPECT_FALSE(t.InMemory());
}

TEST_F(TableComponentTest, WithoutATableNameNothingOpens) {
  TKiriTable& t = NewTable("");
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), "Missing table name.");
  EXPECT_FALSE(t.Active());
  // A failed open must leave no database attached, or the table would hold on to one it never came
  // to use.
  EXPECT_EQ(t.Database(), nullptr);
  EXPECT_EQ(ErrorOf([&] { t.FieldDefs().Update(); }), "Missing table name.");
  // Exists answers false for an empty name, where Open and the definition update raise an error.
  EXPECT_FALSE(t.Exists());
  // A table that is not there: the engine's error, and nothing is held.
  TKiriTable& missing = NewTable("Missing");
  // Any nonzero engine code will do here; the test does not depend on which one it is.
  EXPECT_NE(CodeOf([&] { missing.Open(); }), 0);
  EXPECT_EQ(missing.Database(), nullptr);
  EXPECT_FALSE(missing.Exists());
}

TEST_F(TableComponentTest, TheCurrentIndexByNameOrByFields) {
  TKiriTable& t = OpenKarte(kRows);
  EXPECT_EQ(Column(t, "kkid"), (std::vector<std::string>{"7", "3", "9", "5"}));
  t.SetIndexFieldNames("syu;hizuke");
  EXPECT_EQ(t.IndexFieldNames(), "syu;hizuke");
  EXPECT_EQ(t.IndexName(), "");
  // Keys in order: a/20240101 is kkid 3, a/20240103 is 5, b/20240101 is 9 and b/20240102 is 7.
  EXPECT_EQ(Column(t, "kkid"), (std::vector<std::string>{"3", "5", "9", "7"}));
  t.SetIndexName("ByNamae");
  EXPECT_EQ(t.IndexName(), "ByNamae");
  // The index name and the index field list exclude each other: setting one empties the other,
  // here as in the step before.
  EXPECT_EQ(t.IndexFieldNames(), "");
  // Names are compared instead of kkid, so the result does not rest on how the index orders the
  // two equal Suzuki entries.
  EXPECT_EQ(Column(t, "namae"), (std::vector<std::string>{"Sato", "Suzuki", "Suzuki", "tanaka"}));
  // A field list of the start of an index serves too.
  t.SetIndexFieldNames("syu");
  EXPECT_EQ(Column(t, "syu"), (std::vector<std::string>{"a", "a", "b", "b"}));
  // No index for the fields: refused while open, and at the next open.
  EXPECT_EQ(ErrorOf([&] { t.SetIndexFieldNames("kkid"); }), FormatMessage(msg::NoIndexForFields(), {"kkid"}));
  // On a closed table the setter accepts a field list that no index serves, since the indexes are
  // not looked at until Open.
  t.Close();
  t.SetIndexFieldNames("kkid");
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), FormatMessage(msg::NoIndexForFields(), {"kkid"}));
  EXPECT_FALSE(t.Active());
  t.SetIndexFieldNames("");
  t.SetIndexName("NoSuchIndex");
  // An unknown index name is reported with the engine's code, unlike the unmatched field list
  // above, which gets the component's own text.
  EXPECT_EQ(CodeOf([&] { t.Open(); }), KIRI_INVALIDINDEXNAME);
}

TEST_F(TableComponentTest, IndexDefinitionsAreReadFromTheTable) {
  CreateKarte();
  TKiriTable& t = NewTable();
  t.IndexDefs().Update();  // without opening
  ASSERT_EQ(t.IndexDefs().Count(), 3);
  EXPECT_EQ(t.IndexDefs()[0].Name(), "");
  EXPECT_EQ(t.IndexDefs()[0].Fields(), "karteid");
  // The primary index has an empty name and is recognised by its options. It comes first in the
  // list.
  EXPECT_EQ(t.IndexDefs()[0].Options(), ixPrimary | ixUnique);
  EXPECT_EQ(t.IndexDefs()[1].Name(), "SyuHizuke");
  EXPECT_EQ(t.IndexDefs()[1].Fields(), "syu;hizuke");
  EXPECT_EQ(t.IndexDefs()[1].Options(), 0u);
  EXPECT_EQ(t.IndexDefs()[2].Options(), static_cast<TIndexOptions>(ixCaseInsensitive));
  EXPECT_EQ(t.Database(), nullptr);  // the flag was let go
  // Reading definitions from the table must not turn on StoreDefs as a side effect.
  EXPECT_FALSE(t.StoreDefs);
  // Field definitions too.
  t.FieldDefs().Update();
  ASSERT_EQ(t.FieldDefs().Count(), 7);
  EXPECT_EQ(t.FieldDefs()[0].DataType(), ftAutoInc);
  EXPECT_EQ(t.FieldDefs()[2].Size(), 10);
  EXPECT_EQ(t.FieldDefs()[5].DataType(), ftMemo);
}

TEST_F(TableComponentTest, CreateTableWithoutIndexesKeepsRecordNumberOrder) {
  TKiriTable& t = NewTable("Plain");
  t.FieldDefs().Add("b", ftInteger);
  t.FieldDefs().Add("a", ftString, 5);
  t.CreateTable();
  EXPECT_TRUE(t.Exists());
  t.IndexDefs().Update();
  EXPECT_EQ(t.IndexDefs().Count(), 0);  // no primary key: no definition for index 0
  t.Open();
  // The values are out of order on purpose: a walk sorted on b would give 1, 2, 3, while
  // record-number order gives them back as entered.
  for (int v : {3, 1, 2}) {
    t.Append();
    t.FieldByName("b").SetAsInteger(v);
    t.Post();
  }
  EXPECT_EQ(Column(t, "b"), (std::vector<std::string>{"3", "1", "2"}));
  // The descriptor for record-number order can be asked for even though the table has no index; it
  // has a name of its own and no fields.
  const TIndexDesc text = t.Cursor()->GetIndexDesc(kTextIndex);
  EXPECT_EQ(text.Name(), "Sys Text");
  EXPECT_EQ(text.FieldCount(), 0);
  EXPECT_TRUE(t.Exists());
  t.Close();
  // Creating over an existing table is refused and leaves it in place, so the delete that follows
  // still finds something to remove.
  EXPECT_EQ(CodeOf([&] { t.CreateTable(); }), KIRI_TABLEEXISTS);
  t.DeleteTable();
  EXPECT_FALSE(t.Exists());
}

TEST_F(TableComponentTest, ALaterPrimaryDefinitionBecomesThePrimaryKey) {
  TKiriTable& t = NewTable("Keyed");
  t.FieldDefs().Add("name", ftString, 10);
  t.FieldDefs().Add("code", ftInteger);
  t.IndexDefs().Add("ByName", "name", 0);
  t.IndexDefs().Add("", "code", ixPrimary | ixUnique);
  t.CreateTable();
  // No update has run since CreateTable, so the creation itself moved the primary definition to
  // the front of the list, ahead of ByName which was added first.
  EXPECT_EQ(t.IndexDefs()[0].Fields(), "code");
  t.Open();
  for (const auto& [name, code] : std::vector<std::pair<std::string, int>>{{"x", 3}, {"y", 1}, {"z", 2}}) {
    t.Append();
    t.FieldByName("name").SetAsString(name);
    t.FieldByName("code").SetAsInteger(code);
    t.Post();
  }
  // The primary key on code orders the walk: y has 1, z has 2 and x has 3, against an entry order
  // of x, y, z.
  EXPECT_EQ(Column(t, "name"), (std::vector<std::string>{"y", "z", "x"}));
  t.Append();
  // Code 2 already belongs to z, so the post breaks the unique primary key.
  t.FieldByName("code").SetAsInteger(2);
  EXPECT_EQ(CodeOf([&] { t.Post(); }), KIRI_KEYVIOL);
  // The refused post leaves the new record pending; Cancel drops it before the table is closed.
  t.Cancel();
  t.Close();
  // Marks the list as out of date, so that Update reads the indexes the table really has instead
  // of keeping the definitions it was created from.
  t.IndexDefs().SetUpdated(false);
  t.IndexDefs().Update();
  ASSERT_EQ(t.IndexDefs().Count(), 2);
  // The primary bit is masked out, so other option bits read back from the table do not matter
  // here.
  EXPECT_EQ(t.IndexDefs()[0].Options() & ixPrimary, static_cast<TIndexOptions>(ixPrimary));
  EXPECT_EQ(t.IndexDefs()[1].Name(), "ByName");
}

TEST_F(TableComponentTest, DefinitionListsLongerThanTheDescriptorArraysAreRefused) {
  TKiriTable& wide = NewTable("Wide");
  // The loop includes 1024 and so adds 1025 fields, f0 to f1024, one more than the limit.
  for (int i = 0; i <= 1024; ++i) wide.FieldDefs().Add("f" + std::to_string(i), ftInteger);
  EXPECT_EQ(ErrorOf([&] { wide.CreateTable(); }), "Too many field definitions: a table has at most 1024 fields.");
  // The count is checked before anything is written, so a refused creation leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Wide.DAT"));

  TKiriTable& indexed = NewTable("Indexed");
  indexed.FieldDefs().Add("a", ftInteger);
  indexed.IndexDefs().Add("", "a", ixPrimary);
  // The primary definition and i1 to i32 make 33, one more than the component's limit of 32.
  for (int i = 1; i <= 32; ++i) indexed.IndexDefs().Add("i" + std::to_string(i), "a", 0);
  EXPECT_EQ(ErrorOf([&] { indexed.CreateTable(); }), "Too many index definitions: a table has at most 32 indexes.");
  // Within the arrays the engine has the last word: 31 secondary indexes are one too many.
  indexed.IndexDefs().Delete(32);
  // Position 0 is the primary index, so deleting position 32 removed i32 and left 32 definitions.
  // These pass the component's check, and the refusal now arrives as an engine code instead of a
  // text.
  EXPECT_EQ(CodeOf([&] { indexed.CreateTable(); }), KIRI_INDEXLIMIT);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Indexed.DAT"));
}

TEST_F(TableComponentTest, AStringSizeNoDescriptorByteHoldsIsRefusedNotWrapped) {
  TKiriTable& t = NewTable("Long");
  // A size of 300 does not fit in one byte. Cut down to a byte it would become 300 - 256 = 44, and
  // the table would be created with a much shorter field without a word.
  t.FieldDefs().Add("s", ftString, 300);
  EXPECT_EQ(CodeOf([&] { t.CreateTable(); }), KIRI_INVALIDFLDTYPE);
}

TEST_F(TableComponentTest, ExistsOnAnOpenTableAsksNoEngine) {
  TKiriTable& t = OpenKarte(kRows);
  EXPECT_TRUE(t.Exists());
  // With the file renamed, a look in the folder would no longer find Karte, so a true answer can
  // come just from the table being open.
  std::filesystem::rename(dir.path() / "Karte.DAT", dir.path() / "Moved.DAT");
  EXPECT_TRUE(t.Exists());
}

TEST_F(TableComponentTest, LocateWithPartialKeysAndCase) {
  TKiriTable& t = OpenKarte(kRows);
  // The same expectations run twice, first in primary-key order and then with ByNamae current. The
  // choice between index and scan may change the speed of a search but not its result.
  for (const bool indexed : {false, true}) {
    if (indexed) t.SetIndexName("ByNamae");
    const TLocateOptions both = loPartialKey | loCaseInsensitive;
    // Three letters and "*", or the letters alone, find the first name beginning with them.
    ASSERT_TRUE(t.Locate("namae", TVariant("suz*"), both)) << indexed;
    EXPECT_EQ(t.FieldByName("namae").AsString(), "Suzuki");
    // The kkid is remembered rather than written out, because either Suzuki may come first
    // depending on the current order. What matters is that "suz" and "suz*" stop on the same one.
    const std::string first = t.FieldByName("kkid").AsString();
    ASSERT_TRUE(t.Locate("namae", TVariant("suz"), both)) << indexed;
    EXPECT_EQ(t.FieldByName("kkid").AsString(), first);
    // A lone "*" is the text "*".
    EXPECT_FALSE(t.Locate("namae", TVariant("*"), both)) << indexed;
    // Case counts unless asked otherwise.
    EXPECT_FALSE(t.Locate("namae", TVariant("TANAKA"), 0)) << indexed;
    ASSERT_TRUE(t.Locate("namae", TVariant("TANAKA"), loCaseInsensitive)) << indexed;
    EXPECT_EQ(t.FieldByName("kkid").AsInteger(), 9);
    // Without the partial-key option the whole value must match, so "Suz" does not find Suzuki.
    EXPECT_FALSE(t.Locate("namae", TVariant("Suz"), 0)) << indexed;
    // Case-sensitive: no index serves (ByNamae ignores case), the table is scanned.
    ASSERT_TRUE(t.Locate("namae", TVariant("Suz"), loPartialKey)) << indexed;
    EXPECT_EQ(t.FieldByName("namae").AsString(), "Suzuki");
    ASSERT_TRUE(t.Locate("namae", TVariant("Suz*"), loPartialKey)) << indexed;
    EXPECT_EQ(t.FieldByName("namae").AsString(), "Suzuki");
    // The star does not loosen the comparison of case: "suz" is still no beginning of "Suzuki".
    EXPECT_FALSE(t.Locate("namae", TVariant("suz*"), loPartialKey)) << indexed;
    EXPECT_FALSE(t.Locate("namae", TVariant("*"), loPartialKey)) << indexed;
  }
  // In index order the first of equal names is the first in the index.
  t.SetIndexName("SyuHizuke");
  ASSERT_TRUE(t.Locate("namae", TVariant("Suzuki"), 0));
  EXPECT_EQ(t.FieldByName("kkid").AsInteger(), 3);
}

TEST_F(TableComponentTest, LocateOnTwoFieldsWithoutAnIndexAndANullValue) {
  TKiriTable& t = OpenKarte(kRows);
  ASSERT_TRUE(t.Locate("kkid", TVariant(9), 0));
  t.Edit();
  // Sets chk on kkid 9 alone, which leaves it null in both Suzuki records.
  t.FieldByName("chk").SetAsBoolean(true);
  t.Post();
  // chk is null in the other records.
  ASSERT_TRUE(t.Locate("namae;chk", TVariant::MakeArray({TVariant("Suzuki"), TVariant::MakeNull()}), 0));
  // A null search value matches a null field. Both Suzuki records qualify, and kkid 3 comes before
  // 5 in the current order.
  EXPECT_EQ(t.FieldByName("kkid").AsInteger(), 3);
  EXPECT_FALSE(t.Locate("namae;chk", TVariant::MakeArray({TVariant("Suzuki"), TVariant(true)}), 0));
  ASSERT_TRUE(t.Locate("namae;chk", TVariant::MakeArray({TVariant("tanaka"), TVariant(true)}), 0));
  EXPECT_EQ(t.FieldByName("kkid").AsInteger(), 9);
  ASSERT_TRUE(t.Locate("hizuke;kkid", TVariant::MakeArray({TVariant(20240103), TVariant(5)}), 0));
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Suzuki");
}

TEST_F(TableComponentTest, LookupReadsTheResultFieldsWithoutMoving) {
  TKiriTable& t = OpenKarte(kRows);
  ASSERT_TRUE(t.Locate("kkid", TVariant(7), 0));
  // A single result field comes back as a plain value, several come back as an array in the order
  // they were named.
  EXPECT_EQ(t.Lookup("syu;hizuke", TVariant::MakeArray({TVariant("b"), TVariant(20240101)}), "namae"),
            TVariant("tanaka"));
  EXPECT_EQ(t.Lookup("kkid", TVariant(5), "namae;hizuke"),
            TVariant::MakeArray({TVariant("Suzuki"), TVariant(std::int64_t{20240103})}));
  // A search without a match gives an empty variant, not an array and not an error.
  EXPECT_TRUE(t.Lookup("kkid", TVariant(42), "namae").IsEmpty());
  // The current record is still the one located at the start, after lookups through the index, by
  // scan and without a match.
  EXPECT_EQ(t.FieldByName("kkid").AsInteger(), 7);
  EXPECT_EQ(t.State(), dsBrowse);
}

TEST_F(TableComponentTest, ARefreshSeesAnotherComponentsChange) {
  TKiriTable& t = OpenKarte(kRows);
  // This first search sets up the lookup cursor that is kept for the same fields. The identical
  // search at the end shows that it does not hand back the old name after the refresh.
  ASSERT_TRUE(t.Locate("syu;hizuke", TVariant::MakeArray({TVariant("a"), TVariant(20240101)}), 0));
  TKiriTable& other = NewTable();
  other.Open();
  ASSERT_TRUE(other.Locate("kkid", TVariant(3), 0));
  other.Edit();
  other.FieldByName("namae").SetAsString("Changed");
  other.Post();
  t.Refresh();
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Changed");
  ASSERT_TRUE(t.Locate("syu;hizuke", TVariant::MakeArray({TVariant("a"), TVariant(20240101)}), 0));
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Changed");
}

// A master "Users" keyed on kkid and a detail "Visits" with an index on kkid.
class MasterDetailTest : public ComponentFixture {
 protected:
  // Both tables are filled before they are linked, because a linked detail gives new records the
  // master's key. Building the five visits through the link would put the wrong kkid into some of
  // them.
  void SetUp() override {
    ComponentFixture::SetUp();
    TKiriTable& users = NewTable("Users");
    users.FieldDefs().Add("kkid", ftInteger);
    users.FieldDefs().Add("namae", ftString, 20);
    users.IndexDefs().Add("", "kkid", ixPrimary | ixUnique);
    users.CreateTable();
    users.Open();
    for (const auto& [kkid, namae] : std::vector<std::pair<int, std::string>>{{1, "Sato"}, {2, "Ito"}, {3, "Ono"}}) {
      users.Append();
      users.FieldByName("kkid").SetAsInteger(kkid);
      users.FieldByName("namae").SetAsString(namae);
      users.Post();
    }
    master = &users;
    TKiriTable& visits = NewTable("Visits");
    visits.FieldDefs().Add("visitid", ftAutoInc);
    visits.FieldDefs().Add("kkid", ftInteger);
    visits.FieldDefs().Add("naiyou", ftString, 20);
    visits.IndexDefs().Add("", "visitid", ixPrimary | ixUnique);
    visits.IndexDefs().Add("ByKkid", "kkid", 0);
    visits.CreateTable();
    visits.Open();
    // The keys are mixed, 2, 1, 2, 1, 2, so a detail's records are not neighbours in the table and
    // must come through the index on kkid. User 3 has no visits and serves the empty case.
    for (const auto& [kkid, naiyou] :
         std::vector<std::pair<int, std::string>>{{2, "i1"}, {1, "s1"}, {2, "i2"}, {1, "s2"}, {2, "i3"}}) {
      visits.Append();
      visits.FieldByName("kkid").SetAsInteger(kkid);
      visits.FieldByName("naiyou").SetAsString(naiyou);
      visits.Post();
    }
    visits.Close();
    // The link works as a range on the current index, so that index must begin with the field
    // matched to the master's kkid.
    visits.SetIndexName("ByKkid");
    source = MakeComponent<TDataSource>(owner.get());
    source->SetDataSet(master);
    visits.SetMasterSource(source);
    visits.SetMasterFields("kkid");
    detail = &visits;
    // Filling the table left the master on its last record, user 3. It goes back to user 1 before
    // the detail opens, so the detail starts on s1 and s2.
    master->First();
    detail->Open();
  }

  // These point to components made with the fixture's owner and are not deleted here.
  TKiriTable* master = nullptr;
  TKiriTable* detail = nullptr;
  TDataSource* source = nullptr;
};

TEST_F(MasterDetailTest, TheDetailShowsTheMastersRecordsOnly) {
  EXPECT_EQ(Column(*detail, "naiyou"), (std::vector<std::string>{"s1", "s2"}));
  master->Next();
  // The detail has already moved to the new range and stands on its first record, with no call on
  // the detail itself.
  EXPECT_EQ(detail->FieldByName("naiyou").AsString(), "i1");
  // The count covers the current range, 3 visits of user 2, not the 5 in the table.
  EXPECT_EQ(detail->RecordCount(), 3);
  EXPECT_EQ(Column(*detail, "naiyou"), (std::vector<std::string>{"i1", "i2", "i3"}));
  master->Next();
  EXPECT_TRUE(detail->IsEmpty());
  EXPECT_EQ(detail->RecordCount(), 0);
  // Moving the master back finds the detail records again, from the first.
  master->First();
  EXPECT_EQ(detail->FieldByName("naiyou").AsString(), "s1");
}

TEST_F(MasterDetailTest, ANewDetailRecordTakesTheMastersKey) {
  master->Next();
  detail->Append();
  // The key is filled in as soon as the record is appended, before any field is set. Without it
  // the posted record would fall outside the range and vanish from the detail.
  EXPECT_EQ(detail->FieldByName("kkid").AsInteger(), 2);
  detail->FieldByName("naiyou").SetAsString("i4");
  detail->Post();
  EXPECT_EQ(Column(*detail, "naiyou"), (std::vector<std::string>{"i1", "i2", "i3", "i4"}));
  master->Next();
  // User 3 has no visits, so this starts a record in an empty range; the key has to come from the
  // master, as there is no detail record to take it from.
  detail->Insert();
  EXPECT_EQ(detail->FieldByName("kkid").AsInteger(), 3);
  detail->FieldByName("naiyou").SetAsString("o1");
  detail->Post();
  EXPECT_EQ(Column(*detail, "naiyou"), (std::vector<std::string>{"o1"}));
}

TEST_F(MasterDetailTest, ADisabledMasterLinkRemovesTheRangeAndKeepsTheRecord) {
  detail->Next();
  ASSERT_EQ(detail->FieldByName("naiyou").AsString(), "s2");
  source->SetEnabled(false);
  // With the link disabled the detail shows all five visits, yet stays on s2. Enabling it again
  // brings back the range of user 1 with its two records.
  EXPECT_EQ(detail->RecordCount(), 5);
  EXPECT_EQ(detail->FieldByName("naiyou").AsString(), "s2");
  source->SetEnabled(true);
  EXPECT_EQ(detail->RecordCount(), 2);
}

TEST_F(MasterDetailTest, TheDetailLinkFieldsAndCircularLinks) {
  std::vector<TField*> masterFields, detailFields;
  detail->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  // Addresses are compared: the lists hold the datasets' own field objects, paired by position,
  // master field against detail field.
  EXPECT_EQ(masterFields[0], &master->FieldByName("kkid"));
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0], &detail->FieldByName("kkid"));
  auto* back = MakeComponent<TDataSource>(owner.get());
  back->SetDataSet(detail);
  // The detail already follows the master, so this would close a loop in which each waits for the
  // other. The refusal comes before the source is stored, and the master keeps none.
  EXPECT_EQ(ErrorOf([&] { master->SetMasterSource(back); }), "Circular data links are not allowed.");
  EXPECT_EQ(master->MasterSource(), nullptr);
}

}  // namespace
}  // namespace kiri

namespace kiri::test {
namespace {

// The key state and ranges that the master link drives, reached directly.
class TKeyStateTable : public TKiriTable {
 public:
  using TKiriTable::TKiriTable;
  using TKiriDataSet::ApplyKeyRange;
  using TKiriDataSet::CancelKeyRange;
  using TKiriDataSet::GetIndexField;
  using TKiriDataSet::SetKeyFieldValues;
};

class KeyRangeTest : public ComponentFixture {};

TEST_F(KeyRangeTest, KeyValuesFromAnotherDatasetSetAndRemoveTheRange) {
  TKiriTable& source = OpenKarte({{1, "A", 20240101, "x"},
                                  {2, "B", 20240102, "y"},
                                  {3, "B", 20240103, "z"},
                                  {4, "C", 20240104, "w"}});
  // A table of the derived type is needed here, since it makes the key and range methods callable
  // from the test.
  auto* t = MakeComponent<TKeyStateTable>(owner.get());
  t->SetDatabaseName(Folder());
  t->SetTableName("Karte");
  t->SetIndexName("SyuHizuke");
  t->Open();
  ASSERT_EQ(t->IndexFieldCount(), 2);
  EXPECT_EQ(t->GetIndexField(0).FieldName(), "syu");
  EXPECT_EQ(t->GetIndexField(1).FieldName(), "hizuke");
  // Valid positions run from 0 to the field count less one, here 0 and 1; the loop tries the
  // nearest value on either side.
  for (int i : {-1, 2}) EXPECT_EQ(ErrorOf([&] { t->GetIndexField(i); }), "Field index out of range.") << i;

  // The source stands on B/20240103, and its field values become the key below.
  ASSERT_TRUE(source.Locate("kkid", TVariant(3), 0));
  // One key field: every record of that syu.
  t->SetKeyFieldValues({&source.FieldByName("syu")});
  // The result tells whether the range changed, which lets a caller skip repositioning when the
  // key is the same as before.
  EXPECT_TRUE(t->ApplyKeyRange());
  EXPECT_FALSE(t->ApplyKeyRange());  // the same range again changes nothing
  EXPECT_EQ(Column(*t, "namae"), (std::vector<std::string>{"y", "z"}));
  // Both key fields: that record alone.
  t->SetKeyFieldValues({&source.FieldByName("syu"), &source.FieldByName("hizuke")});
  // A longer key replaces the earlier range rather than adding to it: B alone covers y and z, B
  // with 20240103 covers z.
  EXPECT_TRUE(t->ApplyKeyRange());
  EXPECT_EQ(Column(*t, "namae"), (std::vector<std::string>{"z"}));
  EXPECT_EQ(t->State(), dsBrowse);  // the key state was left again

  EXPECT_TRUE(t->CancelKeyRange());
  // With no range left to remove, a second cancel reports false and leaves the full walk in index
  // order.
  EXPECT_FALSE(t->CancelKeyRange());
  EXPECT_EQ(Column(*t, "namae"), (std::vector<std::string>{"x", "y", "z", "w"}));
}

}  // namespace
}  // namespace kiri::test
