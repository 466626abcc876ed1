// Database components: the path test, the property writers, names unique in a
// session, shared handles, the databases a session makes for datasets, and the
// binding to sessions.

#include <gtest/gtest.h>

#include <algorithm>

#include "ComponentTestSupport.h"

namespace kiri {
namespace {

using test::ComponentFixture;
using test::ErrorOf;

constexpr const char* kOpen = "Cannot perform this operation on an open database.";

class DatabaseComponentTest : public ComponentFixture {
 protected:
  TKiriDatabase& NewDatabase(const std::string& name, const std::string& directory = {}) {
    auto* db = MakeComponent<TKiriDatabase>(owner.get());
    db->SetDatabaseName(name);
    db->SetDirectory(directory.empty() ? Folder() : directory);
    return *db;
  }
  static bool EngineHas(const TKiriDatabase& db, const TDataDirectory* handle) {
    const auto& list = db.Session()->EngineSession()->GetDatabases();
    return std::any_of(list.begin(), list.end(), [&](const auto& d) { return d.get() == handle; });
  }
};

TEST(IsPathNameTest, AColonOrABackslashOutsideTwoByteCharactersMakesAPath) {
  const struct {
    std::string text;
    bool path;
  } cases[] = {
      {"", true},
      {"Karte", false},
      {"C:", true},
      {"data\\karte", true},
      {"\\tmp", true},
      // 表 and ソ end in the byte of "\" (0x5C): no path.
      {"表"_sj, false},
      {"ソフト"_sj, false},
      {"表\\"_sj, true},
      {"表:"_sj, true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPathName(c.text), c.path) << Cp932ToUtf8(c.text);
}

TEST_F(DatabaseComponentTest, TheWritersOfNamesAndFolders) {
  TKiriDatabase& db = NewDatabase("Karte");
  EXPECT_EQ(db.SessionName(), "Default");
  EXPECT_EQ(db.Session(), &DefaultSession());
  EXPECT_TRUE(db.KeepConnection());
  db.SetDirectory("C:/data/karte");
  EXPECT_EQ(db.Directory(), "C:\\data\\karte");
  db.SetRemoteDatabase("/remote/db/");
  EXPECT_EQ(db.RemoteDatabase(), "remote\\db");
  db.SetEngineVersion("1.00");
  EXPECT_EQ(db.EngineVersion(), "3.30");
  EXPECT_EQ(ErrorOf([&] { db.SetDatabaseName("C:/data"); }), "Database name C:\\data is not valid.");
  EXPECT_EQ(ErrorOf([&] { db.SetDatabaseName("a\\b"); }), "Database name a\\b is not valid.");
  EXPECT_EQ(db.DatabaseName(), "Karte");
  // "表" is no path.
  db.SetDatabaseName("表"_sj);
  EXPECT_EQ(db.DatabaseName(), "表"_sj);
}

TEST_F(DatabaseComponentTest, AConnectedDatabaseKeepsItsSettings) {
  TKiriDatabase& db = NewDatabase("Karte");
  db.SetConnected(true);
  ASSERT_TRUE(db.Connected());
  EXPECT_TRUE(DefaultSession().Active());
  EXPECT_EQ(db.Handle()->Path, Folder() + "\\");
  EXPECT_EQ(ErrorOf([&] { db.SetDirectory("elsewhere"); }), kOpen);
  EXPECT_EQ(db.Directory(), Folder());
  EXPECT_EQ(ErrorOf([&] { db.SetRemoteDatabase("x"); }), kOpen);
  EXPECT_EQ(ErrorOf([&] { db.SetDatabaseName("Other"); }), kOpen);
  EXPECT_EQ(ErrorOf([&] { db.SetSessionName("Other"); }), kOpen);
  EXPECT_EQ(db.DatabaseName(), "Karte");
  // Without datasets, no longer keeping the connection closes it at once.
  db.SetKeepConnection(false);
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(ErrorOf([&] { NewDatabase("").Open(); }), "Database name is missing.");
}

TEST_F(DatabaseComponentTest, ConnectingThroughAnUnknownSessionIsRefused) {
  TKiriDatabase& db = NewDatabase("Karte");
  db.SetSessionName("Nope");
  EXPECT_EQ(db.Session(), &DefaultSession());  // an unknown name binds nothing yet
  EXPECT_EQ(ErrorOf([&] { db.Open(); }), "Session name Nope is not valid.");
  EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseComponentTest, NamesAreUniqueInASessionUnlessBothShareTheHandle) {
  TKiriDatabase& first = NewDatabase("Karte");
  EXPECT_EQ(ErrorOf([&] { NewDatabase("KARTE"); }), "Database name KARTE already exists.");
  first.SetHandleShared(true);
  auto* second = MakeComponent<TKiriDatabase>(owner.get());
  second->SetHandleShared(true);
  second->SetDatabaseName("Karte");
  first.Open();
  second->Open();
  EXPECT_TRUE(second->BorrowedHandle());
  EXPECT_EQ(second->Handle(), first.Handle());
  // Closing the borrower leaves the first connected on its engine database.
  TDataDirectory* handle = first.Handle();
  second->Close();
  EXPECT_TRUE(first.Connected());
  EXPECT_TRUE(EngineHas(first, handle));
  // The one that opened the handle may go first: the borrower's reference keeps it.
  second->Open();
  first.Close();
  ASSERT_TRUE(second->Connected());
  EXPECT_TRUE(EngineHas(*second, handle));
  EXPECT_EQ(second->Handle()->GetDatabaseName(), Folder() + "\\");
  second->Close();
  EXPECT_FALSE(EngineHas(*second, handle));
}

TEST_F(DatabaseComponentTest, ADatasetNamingAFolderGetsADatabaseTheSessionMakes) {
  CreateKarte();
  TKiriTable& t = NewTable();
  t.Open();
  TKiriDatabase* made = t.Database();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->MadeBySession());
  EXPECT_EQ(made->Owner(), &DefaultSession());
  EXPECT_EQ(made->Directory(), Folder());
  EXPECT_EQ(made->DataSetRefCount(), 1);
  EXPECT_EQ(made->DataSetCount(), 1);
  // A second table of the folder shares it.
  TKiriTable& t2 = NewTable();
  t2.Open();
  EXPECT_EQ(t2.Database(), made);
  EXPECT_EQ(made->DataSetRefCount(), 2);
  t2.Close();
  t.Close();
  EXPECT_EQ(t.Database(), nullptr);
  // The session keeps its connections: the database stays, connected.
  ASSERT_EQ(DefaultSession().DatabaseCount(), 1);
  EXPECT_TRUE(DefaultSession().Databases(0)->Connected());
  // Without KeepConnections the last dataset's close frees it.
  DefaultSession().SetKeepConnections(false);
  DefaultSession().Databases(0)->SetKeepConnection(false);
  EXPECT_EQ(DefaultSession().DatabaseCount(), 1);  // closed, not freed: no dataset let go of it
  t.Open();
  t.Close();
  EXPECT_EQ(DefaultSession().DatabaseCount(), 0);
}

TEST_F(DatabaseComponentTest, ADatasetNamingMemoryGetsTheInMemoryDatabase) {
  TKiriTable& t = NewTable("Scratch");
  t.SetDatabaseName("memory");
  EXPECT_TRUE(t.InMemory());
  t.FieldDefs().Add("n", ftInteger);
  t.CreateTable();
  t.Open();
  ASSERT_NE(t.Database(), nullptr);
  EXPECT_TRUE(t.Database()->Handle()->Path.empty());
  EXPECT_TRUE(t.Database()->Directory().empty());
  t.Append();
  t.FieldByName("n").SetAsInteger(1);
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
  // No file of it in the folder, nor in the working folder.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Scratch.DAT"));
}

TEST_F(DatabaseComponentTest, AnUnusedDatabaseTheSessionMadeGivesWayToAnExplicitOne) {
  TKiriTable& t = NewTable("Scratch");
  t.SetDatabaseName("Memory");
  t.FieldDefs().Add("n", ftInteger);
  t.CreateTable();
  t.Open();
  // In use by the table: an explicit database of that name is refused.
  auto* explicitDb = MakeComponent<TKiriDatabase>(owner.get());
  EXPECT_EQ(ErrorOf([&] { explicitDb->SetDatabaseName("Memory"); }), "Database name Memory already exists.");
  EXPECT_EQ(explicitDb->DatabaseName(), "");
  ASSERT_EQ(DefaultSession().DatabaseCount(), 2);
  t.Close();
  explicitDb->SetDatabaseName("Memory");
  ASSERT_EQ(DefaultSession().DatabaseCount(), 1);
  EXPECT_EQ(DefaultSession().Databases(0), explicitDb);
}

TEST_F(DatabaseComponentTest, ADatabaseWhoseSessionGoesIsBoundToTheDefaultSession) {
  auto* s = MakeComponent<TKiriSession>(owner.get());
  s->SetSessionName("S1");
  TKiriDatabase& db = NewDatabase("Karte");
  db.SetSessionName("S1");
  EXPECT_EQ(db.Session(), s);
  db.Open();
  ASSERT_TRUE(db.Connected());
  delete s;
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.SessionName(), "");
  EXPECT_EQ(db.Session(), &DefaultSession());
  db.Open();
  EXPECT_TRUE(db.Connected());
}

TEST_F(DatabaseComponentTest, ClosingADatabaseClosesItsDatasets) {
  CreateKarte();
  TKiriDatabase& db = NewDatabase("KarteDB");
  TKiriTable& t = NewTable();
  t.SetDatabaseName("KarteDB");
  t.Open();
  EXPECT_EQ(t.Database(), &db);
  EXPECT_TRUE(db.Connected());
  db.Close();
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(db.DataSetCount(), 0);
  // A later open connects it again.
  t.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(ErrorOf([&] { t.SetDatabaseName("Else"); }),
            "データセットが開かれているため, この操作は実行できません"_sj);
}

}  // namespace
}  // namespace kiri
