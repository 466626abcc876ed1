// The application's tables as the standalone start makes them on an empty
// base folder: every column, type and key, the seed rows, the encrypted
// tables; a second start that changes nothing; the type rule of definition
// columns; the seeds read from syoki.dat.

#include "app/foundation/Schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/foundation/AppDataTestSupport.h"
#include "app/foundation/Settings.h"
#include "db/engine/KiriTable.h"
#include "db/support/EngineError.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::AppDataFixture;
using test::SystemPath;

// A column as "name TYPE", the type written as the CREATE statements write it.
std::string ColumnText(const TField& f) {
  std::string type;
  // The cases turn engine field types back into the words of the CREATE statements, so expected
  // and actual columns can be compared as plain text. For example, a string field named str of
  // size 30 gives "str CHARACTER(30)".
  switch (f.DataType()) {
    case ftAutoInc: type = "AUTOINC"; break;
    case ftInteger: type = "INTEGER"; break;
    case ftSmallint: type = "SMALLINT"; break;
    case ftBoolean: type = "BOOLEAN"; break;
    case ftMemo: type = "MEMO"; break;
    case ftString:
    case ftFixedChar: type = "CHARACTER(" + std::to_string(f.Size()) + ")"; break;
    // A type outside the list becomes "?" plus its number. It then matches no expected column, and
    // the failure message shows which type was met.
    default: type = "?" + std::to_string(static_cast<int>(f.DataType()));
  }
  return f.FieldName() + " " + type;
}

// Used for both the expected and the actual side. key is the field list of the primary index and
// stays empty when a table has none. columns keeps the table's own field order, which is part of
// the comparison.
struct TableSchema {
  std::string name;
  std::string key;
  std::vector<std::string> columns;
};

// Shared by tantouTable and select1Table, which are both expected to have this layout. A column
// changed here changes the expectation for both.
const std::vector<std::string> kChoiceColumns = {"selectid AUTOINC", "str CHARACTER(30)", "key CHARACTER(1)",
                                                 "kingaku INTEGER",  "SortNo SMALLINT",   "chk BOOLEAN"};

// The tables of the schema, with the record tables of the shipped definitions
// (plus the select field select1 given to clients in the fixture).
const std::vector<TableSchema>& ExpectedSchema() {
  // Built once, on the first call, and returned by reference. The order of the entries does not
  // matter to the check, since each table is opened by name, but the order of columns within an
  // entry does.
  static const std::vector<TableSchema> tables = {
      {"EtcSelectTable", "idno",
       {"idno AUTOINC", "fieldName CHARACTER(15)", "furigana CHARACTER(30)", "str CHARACTER(30)", "key CHARACTER(1)",
        "SortNo SMALLINT", "chk BOOLEAN"}},
      {"multiselecttableA", "mlistaid",
       {"mlistaid AUTOINC", "str CHARACTER(30)", "key CHARACTER(1)", "SortNo SMALLINT", "chk BOOLEAN"}},
      {"multiselecttableB", "mlistbid",
       {"mlistbid AUTOINC", "mlistaid INTEGER", "str CHARACTER(30)", "key CHARACTER(1)", "kingaku INTEGER",
        "SortNo SMALLINT", "chk BOOLEAN"}},
      {"hizuketable", "idno", {"idno AUTOINC", "syu INTEGER", "hizuke INTEGER", "str CHARACTER(60)", "chk BOOLEAN"}},
      {"Settable", "idno",
       {"idno AUTOINC", "syubetu INTEGER", "ip CHARACTER(20)", "syu CHARACTER(30)", "str CHARACTER(30)",
        "datastr CHARACTER(50)", "hensyutime INTEGER"}},
      {"Kihontable", "idno",
       {"idno AUTOINC", "syubetu INTEGER", "syu CHARACTER(30)", "str CHARACTER(30)", "datastr CHARACTER(50)",
        "memo MEMO"}},
      {"Kirokutable", "kirokuid",
       {"kirokuid AUTOINC", "nano INTEGER", "hizuke INTEGER", "kkid INTEGER", "karteid INTEGER", "syu CHARACTER(10)",
        "memo MEMO"}},
      {"tantouTable", "selectid", kChoiceColumns},
      {"select1Table", "selectid", kChoiceColumns},
      {"userTable", "kkid",
       {"kkid AUTOINC", "insatu INTEGER", "nano INTEGER", "PASSWORDCHK BOOLEAN", "TyusyutuChk BOOLEAN",
        "namae0 CHARACTER(64)", "namae1 CHARACTER(64)", "furigana1 CHARACTER(64)", "slistn1 SMALLINT",
        "birthday1 INTEGER", "tel1 CHARACTER(20)", "tel2 CHARACTER(20)", "tel3 CHARACTER(20)",
        "postcode1 CHARACTER(10)", "jyusyo1 CHARACTER(64)", "jyusyo2 CHARACTER(64)", "jyusyo3 CHARACTER(64)",
        "email1 CHARACTER(250)", "kadouchk BOOLEAN", "slists1 CHARACTER(30)", "clist1 CHARACTER(250)",
        "koumoku1 CHARACTER(250)", "koumoku2 CHARACTER(250)", "memo1 MEMO", "select1 SMALLINT", "tourokubi INTEGER",
        "kousinbi INTEGER"}},
      {"karteTable", "karteid",
       {"karteid AUTOINC", "kkid INTEGER", "nano INTEGER", "TyusyutuChk BOOLEAN", "timeline INTEGER",
        "koumoku1 CHARACTER(250)", "koumoku2 CHARACTER(250)", "hizuke1 INTEGER", "memo1 MEMO", "tourokubi INTEGER",
        "kousinbi INTEGER"}},
      {"sejyutuTable", "sejyutuid",
       {"sejyutuid AUTOINC", "kkid INTEGER", "karteid INTEGER", "ryosyu INTEGER", "TyusyutuChk BOOLEAN",
        "nano INTEGER", "timeline INTEGER", "gikoku1 SMALLINT", "gikoku2 SMALLINT", "tantou SMALLINT",
        "mlista SMALLINT", "mlistb SMALLINT", "num1 INTEGER", "num2 INTEGER", "num3 INTEGER",
        "koumoku1 CHARACTER(250)", "memo1 MEMO", "tourokubi INTEGER", "kousinbi INTEGER"}},
      {"yoteiTable", "Yoteiid",
       {"Yoteiid AUTOINC", "kkid INTEGER", "sejyutuid INTEGER", "nano INTEGER", "TyusyutuChk BOOLEAN",
        "timeline INTEGER", "gikoku1 SMALLINT", "gikoku2 SMALLINT", "namae1 CHARACTER(64)",
        "furigana1 CHARACTER(64)", "tel1 CHARACTER(20)", "tantou SMALLINT", "koumoku1 CHARACTER(250)",
        "hizuke INTEGER", "memo1 MEMO", "tourokubi INTEGER", "kousinbi INTEGER"}},
      {"telviewTable", "telid",
       {"telid AUTOINC", "kkid INTEGER", "nano INTEGER", "TyusyutuChk BOOLEAN", "namae0 CHARACTER(64)",
        "namae1 CHARACTER(64)", "furigana1 CHARACTER(64)", "slistn1 SMALLINT", "tel1 CHARACTER(20)",
        "tel2 CHARACTER(20)", "tel3 CHARACTER(20)", "postcode1 CHARACTER(10)", "jyusyo1 CHARACTER(64)",
        "jyusyo2 CHARACTER(64)", "jyusyo3 CHARACTER(64)", "email1 CHARACTER(250)", "koumoku1 CHARACTER(250)",
        "koumoku2 CHARACTER(250)", "koumoku3 CHARACTER(250)", "koumoku4 CHARACTER(250)", "memo1 MEMO",
        "tourokubi INTEGER", "kousinbi INTEGER"}},
  };
  return tables;
}

// Every file of the data folder with its last write time.
std::map<std::string, fs::file_time_type> FolderState(const fs::path& folder) {
  // Keyed by file name, so two states compare equal regardless of directory order. A file added,
  // removed or rewritten with a new time makes them differ. Subfolders are not descended into.
  std::map<std::string, fs::file_time_type> state;
  for (const auto& e : fs::directory_iterator(folder)) state[e.path().filename().string()] = e.last_write_time();
  return state;
}

class SchemaTest : public AppDataFixture {
 protected:
  void SetUp() override {
    AppDataFixture::SetUp();
    // Appended after the base set-up and before a test calls TableCreate. It accounts for both the
    // select1 column near the end of userTable and the separate select1Table in the expected
    // schema.
    TeigiList[kKindUser].Items.push_back(TeigiLineParse("21=select1,区分,,1,1,1,1"_sj));
  }

  // The columns and the primary key of a table as the table component reads them.
  TableSchema Actual(const std::string& name) {
    // Borrows the table component of the live data module, so Connect must have run and dm must
    // not have been reset. It is closed before the name is changed and again at the end, which
    // lets the next call start on another table.
    TKiriTable& t = *dm->KiriTable1;
    t.Close();
    t.SetTableName(name);
    t.Open();
    TableSchema s{name, {}, {}};
    for (int i = 0; i < t.FieldCount(); ++i) s.columns.push_back(ColumnText(t.Fields()[i]));
    // The index definitions are refreshed for the table just opened before the loop looks for the
    // one flagged as primary.
    t.IndexDefs().Update();
    for (int i = 0; i < t.IndexDefs().Count(); ++i)
      if (t.IndexDefs()[i].Options() & ixPrimary) s.key = t.IndexDefs()[i].Fields();
    t.Close();
    return s;
  }
};

TEST_F(SchemaTest, AFirstStartCreatesEveryTableWithItsColumnsKeysAndSeeds) {
  TDataModule9& m = Connect();
  TableCreate(m);
  for (const TableSchema& expected : ExpectedSchema()) {
    SCOPED_TRACE(expected.name);
    TableSchema actual = Actual(expected.name);
    // Vector equality, so a missing, extra, renamed or reordered column fails. The key below is
    // compared without regard to ASCII case.
    EXPECT_EQ(actual.columns, expected.columns);
    EXPECT_TRUE(SameTextAscii(actual.key, expected.key)) << actual.key;
  }
  // Rows joins the fields of a record with "|", so "1|未登録|0" is mlistbid 1, the text and SortNo 0.
  EXPECT_EQ(Rows("SELECT mlistbid, str, SortNo FROM multiselecttableB"), (std::vector<std::string>{"1|" + "未登録"_sj + "|0"}));
  for (const char* table : {"tantouTable", "select1Table"})
    EXPECT_EQ(Rows(std::string("SELECT selectid, str, SortNo, chk FROM ") + table),
              (std::vector<std::string>{"1|" + "登録なし"_sj + "|0|True"}))
        << table;
  EXPECT_EQ(Rows("SELECT kkid, PASSWORDCHK FROM userTable"), (std::vector<std::string>{"1|True"}))
      << "the one settings row";
  // The remaining tables get no seed row. The two that syoki.dat can fill are among them, because
  // this test writes no such file.
  for (const char* table : {"EtcSelectTable", "multiselecttableA", "hizuketable", "Settable", "Kihontable",
                            "Kirokutable", "karteTable", "sejyutuTable", "yoteiTable", "telviewTable"})
    EXPECT_TRUE(Rows(std::string("SELECT * FROM ") + table).empty()) << table;

  // A client row written without the flag gets false, so that it is a client.
  m.SQLExec("INSERT INTO userTable (namae1) VALUES ('a')");
  // The settings row has the flag set to true, so the filter leaves it out. Had the new row's flag
  // been left null, it would not match false either and the result would be empty.
  EXPECT_EQ(Rows("SELECT namae1 FROM userTable WHERE PASSWORDCHK=false"), (std::vector<std::string>{"a"}));
}

TEST_F(SchemaTest, TheClientAndPhoneBookTablesNeedTheTablePassword) {
  TableCreate(Connect());
  // The module goes away first, so that the tables are reached below through the bare session
  // alone.
  dm.reset();
  // A session without the table password is refused; the plain tables open.
  auto* session = MakeComponent<TKiriSession>(nullptr);
  // Takes ownership of the session, which was made without an owner. The query is declared after
  // it and is therefore destroyed before it.
  std::unique_ptr<TKiriSession> own(session);
  session->SetSessionName("bare");
  session->SetActive(true);
  TKiriQuery q(nullptr);
  // The query is tied to the session by name, so this must be the same text as the session's own
  // name.
  q.SetSessionName("bare");
  q.SetDatabaseName(SystemPath(DataPath()));
  for (const char* table : {"userTable", "telviewTable"}) {
    q.SQL().Clear();
    q.SQL().Add(std::string("SELECT * FROM ") + table);
    try {
      q.Open();
      // A non-fatal failure, so the second table is still tried when the first one opens.
      ADD_FAILURE() << table << " opened without its password";
    } catch (const EKiriEngineError& e) {
      // The code is checked as well as the exception type, so that some other engine error does
      // not pass for a refused password.
      EXPECT_EQ(e.ErrorCode, 10498) << table;
    }
    q.Close();
  }
  // Opening a plain table through the same session shows that the refusals above came from those
  // tables and not from the session's set-up.
  q.SQL().Clear();
  q.SQL().Add("SELECT * FROM karteTable");
  q.Open();
  q.Close();
  // The password is added to the session while it is already active, and the same query then
  // opens. The one record counted is the settings row.
  session->AddPassword("qarnelo");
  q.SQL().Clear();
  q.SQL().Add("SELECT * FROM userTable");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 1);
  q.Close();
}

TEST_F(SchemaTest, ASecondStartCreatesNothingAndChangesNothing) {
  TableCreate(Connect());
  dm.reset();
  // Taken after the module is gone, so that anything written while it closes is already in the
  // state and does not look like a change made by the second start.
  const auto before = FolderState(DataPath());
  TableCreate(Connect());
  EXPECT_EQ(FolderState(DataPath()), before);
  // A second start that seeded again without looking would give 2 rows here.
  EXPECT_EQ(Rows("SELECT kkid FROM userTable").size(), 1u) << "no second settings row";
}

TEST_F(SchemaTest, AMissingTableIsMadeAgainEmptyAndNothingElseIsTouched) {
  TDataModule9& m = Connect();
  TableCreate(m);
  // One row goes into the table about to be deleted and one into a table that stays. Afterwards
  // the first must be gone and the second still there.
  m.SQLExec("INSERT INTO hizuketable (syu, hizuke) VALUES (1, 20240101)");
  m.SQLExec("INSERT INTO Kirokutable (kkid) VALUES (5)");
  dm.reset();
  // The files are deleted between the two connections, while no data module is open on the folder.
  fs::remove(DataPath() / "hizuketable.DAT");
  fs::remove(DataPath() / "hizuketable.IDX");
  auto before = FolderState(DataPath());
  TableCreate(Connect());
  auto after = FolderState(DataPath());
  // Walks the earlier files, so the newly made ones are not compared. A file that has vanished
  // makes at() throw, which fails the test too.
  for (const auto& [name, time] : before) EXPECT_EQ(after.at(name), time) << name;
  EXPECT_TRUE(after.count("hizuketable.DAT"));
  EXPECT_TRUE(Rows("SELECT * FROM hizuketable").empty());
  EXPECT_EQ(Rows("SELECT kkid FROM Kirokutable"), (std::vector<std::string>{"5"}));
}

TEST_F(SchemaTest, AFieldWithoutATypeStopsTheCreationWithTheEngineError) {
  // "remark" matches none of the name rules, so FieldTypeStr gives an empty type for it and the
  // engine rejects the creation of karteTable.
  TeigiList[kKindKarte].Items.push_back(TeigiLineParse("9=remark,備考,,1,1,1,1"_sj));
  TDataModule9& m = Connect();
  EXPECT_THROW(TableCreate(m), EKiriEngineError);
  // These checks rest on the order of creation: userTable comes before karteTable and sejyutuTable
  // after it. Nothing is rolled back when the error is thrown.
  EXPECT_TRUE(fs::exists(DataPath() / "userTable.DAT")) << "tables made before it stay";
  EXPECT_FALSE(fs::exists(DataPath() / "karteTable.DAT"));
  EXPECT_FALSE(fs::exists(DataPath() / "sejyutuTable.DAT")) << "the creation stopped";
}

TEST(FieldTypeStr, TheFirstMatchingNameRuleGivesTheType) {
  // Several names fit two rules and pin their order: "telmemo" is taken as tel, "selectmemo" as
  // select and "clistchk" as clist, not as memo or chk. "tantou2" shows that tantou must be the
  // whole name, and "Tel1" that case counts. An empty type means no rule matched.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"koumoku3", "CHARACTER(250)"}, {"email1", "CHARACTER(250)"}, {"clist2", "CHARACTER(250)"},
      {"select1", "SMALLINT"},        {"tantou", "SMALLINT"},       {"slistn1", "SMALLINT"},
      {"mlista", "SMALLINT"},         {"gikoku1", "SMALLINT"},      {"furigana2", "CHARACTER(64)"},
      {"namae0", "CHARACTER(64)"},    {"jyusyo3", "CHARACTER(64)"}, {"hizuke1", "INTEGER"},
      {"timeline", "INTEGER"},        {"num2", "INTEGER"},          {"birthday1", "INTEGER"},
      {"postcode1", "CHARACTER(10)"}, {"tel1", "CHARACTER(20)"},    {"telmemo", "CHARACTER(20)"},
      {"kadouchk", "Boolean"},        {"slists1", "CHARACTER(30)"}, {"memo2", "Memo"},
      {"remark", ""},                 {"tantou2", ""},              {"Tel1", ""},
      {"selectmemo", "SMALLINT"},     {"clistchk", "CHARACTER(250)"},
  };
  // The comparison is exact, so the mixed case of "Boolean" and "Memo" is part of the expectation,
  // unlike the upper case that ColumnText writes.
  for (const auto& [name, type] : cases) EXPECT_EQ(FieldTypeStr(name), type) << name;
}

class SyokiSeedTest : public AppDataFixture {};

TEST_F(SyokiSeedTest, CategoriesAndChoiceItemsComeFromTheSeedFile) {
  // Each section runs from its bracketed title to [END]. A comma means different things by
  // section: in 施術種別 it separates two categories, while in the choice lists it separates the
  // reading from the text. The first line, "syoki", yields no row.
  const std::string text = "syoki\r\n"_sj + "[施術種別]\r\n"_sj + "整体,鍼灸\r\nマッサージ\r\n[END]\r\n"_sj +
                           "[敬称]\r\n様\r\nさま,殿\r\n[END]\r\n"_sj + "[症状]\r\n肩こり\r\n[END]\r\n"_sj;
  // The file has to be in the base folder before TableCreate runs, since the seeds are read while
  // the tables are made.
  test::WriteFileBytes(dir.path() / "syoki.dat", text);
  TableCreate(Connect());
  // "整体,鍼灸" gives two rows and the next line a third, numbered 1 to 3 across the lines.
  EXPECT_EQ(Rows("SELECT str, SortNo FROM multiselecttableA ORDER BY SortNo"),
            (std::vector<std::string>{"整体|1"_sj, "鍼灸|2"_sj, "マッサージ|3"_sj}));
  // 敬称 is stored under slistn1 and 症状 under clist1. "さま,殿" becomes furigana さま and str 殿, while a
  // line without a comma leaves furigana empty. SortNo starts at 0 again for each field, so the
  // third row has idno 3 but SortNo 0.
  EXPECT_EQ(Rows("SELECT idno, fieldName, furigana, str, SortNo, chk FROM EtcSelectTable ORDER BY idno"),
            (std::vector<std::string>{"1|slistn1||様|0|True"_sj, "2|slistn1|さま|殿|1|True"_sj,
                                      "3|clist1||肩こり|0|True"_sj}));
}

TEST_F(SyokiSeedTest, WithoutTheSeedFileTheListsStartEmpty) {
  TableCreate(Connect());
  // A missing syoki.dat raises no error, whereas InsatuKiteiSet throws when its own file is
  // absent.
  EXPECT_TRUE(Rows("SELECT * FROM multiselecttableA").empty());
  EXPECT_TRUE(Rows("SELECT * FROM EtcSelectTable").empty());
}

}  // namespace
}  // namespace kiri

namespace kiri {
namespace {

class PrintLayoutSeedTest : public test::AppDataFixture {};

TEST_F(PrintLayoutSeedTest, EachClosedLayoutOfABlockBecomesOneRow) {
  // Braces open and close a block, and brackets a layout within it. The line "outside" and the
  // [END] after it stand between two blocks, to show that they create no row and do not disturb
  // the block that follows.
  const std::string text = "{領収書}\r\n[標準]\r\nline1\r\nline2\r\n[END]\r\n[簡易]\r\nonly\r\n[END]\r\n{END}\r\n"_sj +
                           "outside\r\n[END]\r\n{宛名}\r\n[A]\r\nx\r\n[END]\r\n{END}\r\n"_sj;
  test::WriteFileBytes(dir.path() / std::filesystem::u8path(u8"印刷初期規定.ini"), text);
  TDataModule9& m = Connect();
  // The layouts are inserted into a table that TableCreate makes, so it has to run before
  // InsatuKiteiSet.
  TableCreate(m);
  InsatuKiteiSet(m);
  // syu takes the block name and str the layout name. The memo holds the body lines with their
  // line breaks and ends with the [END] line itself, without a break after it.
  EXPECT_EQ(Rows("SELECT idno, syu, str, memo FROM KihonTable ORDER BY idno"),
            (std::vector<std::string>{"1|領収書|標準|line1\r\nline2\r\n[END]"_sj, "2|領収書|簡易|only\r\n[END]"_sj,
                                      "3|宛名|A|x\r\n[END]"_sj}))
      << "lines outside a block are no layout";
}

TEST_F(PrintLayoutSeedTest, AMissingFileIsAFileOpenError) {
  TDataModule9& m = Connect();
  // With the tables in place, the missing layout file is what is left to fail. TableCreate itself
  // gets through without that file.
  TableCreate(m);
  EXPECT_THROW(InsatuKiteiSet(m), EFOpenError);
}

}  // namespace
}  // namespace kiri
