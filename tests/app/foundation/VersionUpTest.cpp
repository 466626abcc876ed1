// The data version-up on a data folder of an older build, made here by creating
// the older tables (without the columns later builds added, without the
// settings row of the client table) with layouts of the practice, treatments
// whose chart is gone and the version rows of several builds; a second run that
// changes nothing; a missing layout file that stops the run.

#include "app/foundation/VersionUp.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/foundation/AppDataTestSupport.h"
#include "app/foundation/MultiPcState.h"
#include "app/foundation/Schema.h"
#include "app/foundation/ShippedData.h"
#include "app/foundation/ShippedLayouts.h"
#include "app/foundation/SqlHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "platform/text/Cp932.h"
#include "platform/textfile/StringListFile.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::AppDataFixture;

class VersionUpTest : public AppDataFixture {
 protected:
  void SetUp() override {
    AppDataFixture::SetUp();
    InstallShippedData(SetiRec.BaseFolder);
  }

  // The tables of an older build: the record tables without TyusyutuChk, the
  // client and phone-book tables without namae0 and the client table without
  // PASSWORDCHK and its settings row; the fixed tables as they are now.
  void OlderData(int version) {
    TDataModule9& m = Connect();
    struct OlderTable {
      const char* name;
      const char* columns;
      const char* key;
    };
    static const OlderTable kOlderTables[] = {
        {"userTable",
         "kkid AUTOINC, insatu INTEGER, nano INTEGER, namae1 CHARACTER(64), furigana1 CHARACTER(64), "
         "tourokubi INTEGER, kousinbi INTEGER",
         "kkid"},
        {"karteTable", "karteid AUTOINC, kkid INTEGER, nano INTEGER, koumoku1 CHARACTER(250), tourokubi INTEGER, "
         "kousinbi INTEGER",
         "karteid"},
        {"sejyutuTable",
         "sejyutuid AUTOINC, kkid INTEGER, karteid Integer, ryosyu INTEGER, nano INTEGER, num1 INTEGER, "
         "tourokubi INTEGER, kousinbi INTEGER",
         "sejyutuid"},
        {"yoteiTable",
         "Yoteiid AUTOINC, kkid INTEGER, sejyutuid INTEGER, nano INTEGER, namae1 CHARACTER(64), tourokubi INTEGER, "
         "kousinbi INTEGER",
         "Yoteiid"},
        {"telviewTable", "telid AUTOINC, kkid INTEGER, nano INTEGER, namae1 CHARACTER(64), tourokubi INTEGER, "
         "kousinbi INTEGER",
         "telid"},
    };
    for (const OlderTable& t : kOlderTables) m.SQLExec(CreateTableStatement(t.name, t.columns, t.key));
    TableCreate(m);  // the fixed tables and the choice tables; the record tables exist
    m.SQLExec("INSERT INTO userTable (namae1) VALUES ('Aoki')");
    m.SQLExec("INSERT INTO userTable (namae1) VALUES ('Baba')");
    m.SQLExec("INSERT INTO karteTable (kkid) VALUES (1)");  // chart 1 of client 1
    m.SQLExec("INSERT INTO karteTable (kkid) VALUES (2)");  // chart 2 of client 2
    m.SQLExec("INSERT INTO sejyutuTable (kkid, karteid, num1) VALUES (1, 1, 3000)");
    m.SQLExec("INSERT INTO sejyutuTable (kkid, karteid, num1) VALUES (1, 1, 3500)");
    m.SQLExec("INSERT INTO sejyutuTable (kkid, karteid, num1) VALUES (1, 5, 4000)");  // its chart was deleted
    m.SQLExec("INSERT INTO sejyutuTable (kkid, karteid, num1) VALUES (2, 1, 4500)");  // chart 1 is client 1's
    m.SQLExec("INSERT INTO sejyutuTable (kkid, karteid, num1) VALUES (2, 2, 5000)");
    m.SQLExec("INSERT INTO KihonTable (syu, str, memo) VALUES ('hagaki', " + SqlStr("自作"_sj) +
              ", 'namae,x,L=1\r\n[END]')");
    if (version > 0)
      m.SQLExec("INSERT INTO KihonTable (syubetu, syu) VALUES (" + std::to_string(version) + ", " +
                SqlStr("バージョン"_sj) + ")");
  }

  // A data folder of the older build made anew in place of the last one, and the version-up run on it.
  void VersionUpFromScratch(int version) {
    dm.reset();
    fs::remove_all(DataPath());
    OlderData(version);
    DataVerUp();
  }

  // The rows of a SELECT whose first column only orders them, without it.
  std::vector<std::string> Ordered(const std::string& select) {
    std::vector<std::string> rows = Rows(select);
    for (std::string& row : rows) row.erase(0, row.find('|') + 1);
    return rows;
  }
  std::vector<std::string> Layouts() {
    return Ordered("SELECT idno, syu, str FROM KihonTable WHERE syu<>" + SqlStr("バージョン"_sj) + " ORDER BY idno");
  }
  std::vector<std::string> Clients() {
    return Ordered("SELECT kkid, namae1 FROM userTable WHERE " + std::string(kClientRowPredicate) + " ORDER BY kkid");
  }
  std::vector<std::string> Versions() {
    return Rows("SELECT syubetu FROM KihonTable WHERE syu=" + SqlStr("バージョン"_sj));
  }
  std::vector<std::string> Treatments() { return Rows("SELECT kkid, karteid, num1 FROM sejyutuTable ORDER BY num1"); }
  fs::path VerIni() const { return DataPath() / "ver.ini"; }

  // Everything a run could change: every table's columns and rows, and ver.ini.
  std::vector<std::string> Everything() {
    std::vector<std::string> all;
    for (const char* table : {"userTable", "karteTable", "sejyutuTable", "yoteiTable", "telviewTable", "KihonTable",
                              "SetTable"}) {
      all.push_back(dm->FieldListGet(table));
      for (const std::string& row : Rows(std::string("SELECT * FROM ") + table)) all.push_back(row);
    }
    all.push_back(fs::exists(VerIni()) ? test::ReadFileBytes(VerIni()) : "<no ver.ini>");
    return all;
  }
};

const std::vector<std::string> kAllTreatments = {"1|1|3000", "1|1|3500", "1|5|4000", "2|1|4500", "2|2|5000"};

TEST_F(VersionUpTest, EveryOlderBuildGetsTheLaterColumnsAndTheSettingsRow) {
  for (int version : {0, 1060, 1073}) {
    SCOPED_TRACE(version);
    VersionUpFromScratch(version);
    const std::string user = dm->FieldListGet("userTable");
    for (const char* column : {"PASSWORDCHK", "TyusyutuChk", "namae0"})
      EXPECT_NE(("," + user + ",").find(std::string(",") + column + ","), std::string::npos) << user;
    for (const char* table : {"karteTable", "sejyutuTable", "yoteiTable", "telviewTable"})
      EXPECT_NE(dm->FieldListGet(table).find("TyusyutuChk"), std::string::npos) << table;
    EXPECT_NE(dm->FieldListGet("telviewTable").find("namae0"), std::string::npos);
    EXPECT_EQ(Clients(), (std::vector<std::string>{"Aoki", "Baba"}))
        << "the clients of before are clients";
    EXPECT_EQ(Rows("SELECT namae1 FROM userTable WHERE " + std::string(kSettingsRowPredicate)),
              (std::vector<std::string>{""}))
        << "exactly one settings row";
    EXPECT_EQ(Versions(), (std::vector<std::string>{"1073"}));
    // A client written after the run, without the flag, is a client too.
    dm->SQLExec("INSERT INTO userTable (namae1) VALUES ('Chiba')");
    EXPECT_EQ(Clients(), (std::vector<std::string>{"Aoki", "Baba", "Chiba"}));
  }
}

TEST_F(VersionUpTest, DataWithoutAVersionGetsTheDefaultLayoutsAndLosesOrphanTreatments) {
  OlderData(0);
  DataVerUp();
  EXPECT_EQ(Layouts(), test::ShippedLayoutRows()) << "the practice's own layout is gone";
  EXPECT_EQ(Treatments(), (std::vector<std::string>{"1|1|3000", "1|1|3500", "2|2|5000"}));
  EXPECT_EQ(IniRead(SetiRec.DataFolder + "\\ver.ini", "データバージョン"_sj, "ver", ""), "1073");
}

TEST_F(VersionUpTest, DataOfALaterBuildKeepsItsLayoutsAndTreatments) {
  for (int version : {1060, 1073}) {
    SCOPED_TRACE(version);
    VersionUpFromScratch(version);
    EXPECT_EQ(Layouts(), (std::vector<std::string>{"hagaki|自作"_sj}));
    EXPECT_EQ(Treatments(), kAllTreatments);
    EXPECT_EQ(fs::exists(VerIni()), version < 1073) << "ver.ini is written for data older than the build";
  }
}

TEST_F(VersionUpTest, ASecondRunChangesNothing) {
  for (int version : {0, 1060}) {
    SCOPED_TRACE(version);
    VersionUpFromScratch(version);
    const auto before = Everything();
    DataVerUp();
    EXPECT_EQ(Everything(), before);
  }
}

TEST_F(VersionUpTest, ADatabaseMadeByThisBuildGetsTheDefaultsOnceAndKeepsWhatThePracticeChanges) {
  TableCreate(Connect());
  DataVerUp();
  EXPECT_EQ(Layouts(), test::ShippedLayoutRows());
  EXPECT_EQ(Versions(), (std::vector<std::string>{"1073"}));
  EXPECT_EQ(Rows("SELECT kkid FROM userTable").size(), 1u) << "no second settings row";
  dm->SQLExec("DELETE FROM KihonTable WHERE syu='tack'");
  dm->SQLExec("INSERT INTO KihonTable (syu, str, memo) VALUES ('houto', " + SqlStr("自作"_sj) + ", '')");
  const auto before = Everything();
  DataVerUp();
  EXPECT_EQ(Everything(), before);
}

TEST_F(VersionUpTest, OnAClientTheStateReadsVersionUpOnlyWhileTheVersionIsWritten) {
  OlderData(0);
  SetiRec.ClientMode = true;
  SetiRec.PcId = "PC1";
  DataVerUp();
  EXPECT_EQ(Rows("SELECT syu, str FROM SetTable"), (std::vector<std::string>{"PC1|"}));
  SetiRec.ClientMode = false;
}

TEST_F(VersionUpTest, AMissingLayoutFileStopsTheRunAfterTheStepsBeforeIt) {
  fs::remove(dir.path() / fs::u8path(u8"印刷初期規定.ini"));
  OlderData(0);
  EXPECT_THROW(DataVerUp(), EFOpenError);
  EXPECT_NE(dm->FieldListGet("userTable").find("PASSWORDCHK"), std::string::npos);
  EXPECT_EQ(Rows("SELECT kkid FROM userTable WHERE " + std::string(kSettingsRowPredicate)).size(), 1u);
  EXPECT_TRUE(Layouts().empty()) << "the layouts were deleted before the file was read";
  EXPECT_TRUE(Versions().empty()) << "no version is recorded";
  EXPECT_EQ(Treatments(), kAllTreatments);
}

}  // namespace
}  // namespace kiri
