#pragma once
// What the component tests share: the component unit set up for each test, a
// temporary folder as the database, an owner that stands for the program's
// data module, and the application's kind of table, made through the table
// component itself.
//
//   Karte: karteid auto-increment (primary key), kkid integer, syu string[10],
//          hizuke integer (yyyymmdd), namae string[20], memo1 memo, chk boolean;
//          SyuHizuke on syu;hizuke, ByNamae case-insensitive on namae.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/engine/ComponentSetup.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/KiriDatabase.h"
#include "db/engine/KiriSession.h"
#include "db/engine/KiriTable.h"
#include "db/support/EngineError.h"
#include "platform/data/DataSource.h"
#include "platform/data/Field.h"
#include "support/EngineCodes.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri::test {

// The message of the EDatabaseError (engine errors included) that f raises; "" when none.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return {};
}

struct KarteRow {
  int kkid;
  std::string syu;
  int hizuke;
  std::string namae;
};

class ComponentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    unit = std::make_unique<TComponentUnit>();
    owner = std::make_unique<TComponent>(nullptr);
  }
  void TearDown() override {
    owner.reset();
    unit.reset();
  }

  // The database the datasets name: the temporary folder, unless a fixture
  // set another (a database of a server, through the session named sessionName).
  std::string Folder() const { return databaseName.empty() ? SystemPath(dir.path()) : databaseName; }

  // A table component of the owner on the temporary folder.
  TKiriTable& NewTable(const std::string& tableName = "Karte") {
    auto* table = MakeComponent<TKiriTable>(owner.get());
    table->SetDatabaseName(Folder());
    if (!sessionName.empty()) table->SetSessionName(sessionName);
    table->SetTableName(tableName);
    return *table;
  }

  void CreateKarte(const std::string& tableName = "Karte") {
    TKiriTable& t = NewTable(tableName);
    t.FieldDefs().Add("karteid", ftAutoInc);
    t.FieldDefs().Add("kkid", ftInteger);
    t.FieldDefs().Add("syu", ftString, 10);
    t.FieldDefs().Add("hizuke", ftInteger);
    t.FieldDefs().Add("namae", ftString, 20);
    t.FieldDefs().Add("memo1", ftMemo);
    t.FieldDefs().Add("chk", ftBoolean);
    t.IndexDefs().Add("", "karteid", ixPrimary | ixUnique);
    t.IndexDefs().Add("SyuHizuke", "syu;hizuke", 0);
    t.IndexDefs().Add("ByNamae", "namae", ixCaseInsensitive);
    t.CreateTable();
    delete &t;
  }

  static void AppendKarte(TKiriTable& t, const KarteRow& row) {
    t.Append();
    t.FieldByName("kkid").SetAsInteger(row.kkid);
    t.FieldByName("syu").SetAsString(row.syu);
    t.FieldByName("hizuke").SetAsInteger(row.hizuke);
    t.FieldByName("namae").SetAsString(row.namae);
    t.Post();
  }

  // Karte made and filled with the rows; its component open.
  TKiriTable& OpenKarte(const std::vector<KarteRow>& rows) {
    CreateKarte();
    TKiriTable& t = NewTable();
    t.Open();
    for (const KarteRow& row : rows) AppendKarte(t, row);
    t.First();
    return t;
  }

  // Values of one column over the whole table, in the order it presents them.
  static std::vector<std::string> Column(TDataSet& t, const std::string& name) {
    std::vector<std::string> values;
    t.First();
    while (!t.Eof()) {
      values.push_back(t.FieldByName(name).AsString());
      t.Next();
    }
    return values;
  }

  TempDir dir;
  std::string databaseName;
  std::string sessionName;
  std::unique_ptr<TComponentUnit> unit;
  std::unique_ptr<TComponent> owner;
};

}  // namespace kiri::test
