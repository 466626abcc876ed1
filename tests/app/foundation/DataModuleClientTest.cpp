// The data module in client mode against a database server on loopback: the
// connection, the tables made on the server, the SQL helpers and the
// transaction pattern, each checked through the server's own files.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/foundation/ClientAppDataTestSupport.h"
#include "app/foundation/DataModule.h"
#include "app/foundation/Schema.h"
#include "app/foundation/Settings.h"
#include "app/foundation/SqlHelpers.h"
#include "db/engine/KiriDatabase.h"
#include "db/engine/KiriSession.h"
#include "db/support/EngineError.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::ClientAppDataFixture;

class DataModuleClientTest : public ClientAppDataFixture {
 protected:
  // Connected to the server with every table made there.
  TDataModule9& Ready() {
    // The base fixture owns dm, and its TearDown resets it before it stops the server, so the
    // module goes away while the server can still answer. It is made here, after SetUp has written
    // the port, the address and ClientMode.
    dm = std::make_unique<TDataModule9>(nullptr);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // method that returns a reference.
    EXPECT_TRUE(dm->DBConnect());
    TableCreate(*dm);
    return *dm;
  }
};

TEST_F(DataModuleClientTest, TheTablesAreMadeOnTheServerAndTheHelpersRunThere) {
  TDataModule9& m = Ready();
  EXPECT_EQ(m.KiriSession1->SessionType(), stRemote);
  EXPECT_TRUE(m.KiriDatabase1->Connected());
  // The server folder and the client's data folder are different directories, so this pair of
  // checks tells a remote table from one made locally by mistake.
  EXPECT_TRUE(fs::exists(ServerDatabase() / "userTable.DAT")) << "the server keeps the tables";
  EXPECT_FALSE(fs::exists(DataPath() / "userTable.DAT")) << "the client keeps none";
  EXPECT_EQ(m.SQLCount("SELECT * FROM userTable"), 1) << "the encrypted settings row opens without a prompt";

  EXPECT_EQ(m.MaxNoGet("hizuketable", "hizuke"), 0);
  m.SQLExec("INSERT INTO hizuketable (syu, hizuke) VALUES (1, -7)");
  m.SQLExec("INSERT INTO hizuketable (syu, hizuke) VALUES (2, 20240105)");
  // hizuke is left out, so this row holds Null there. The largest of -7, 20240105 and Null must be
  // 20240105, and the row by itself gives 0.
  m.SQLExec("INSERT INTO hizuketable (syu) VALUES (3)");
  EXPECT_EQ(m.MaxNoGet("hizuketable", "hizuke"), 20240105);
  EXPECT_EQ(m.MaxNoWhereGet("hizuketable", "hizuke", "syu=1"), -7);
  EXPECT_EQ(m.MaxNoWhereGet("hizuketable", "hizuke", "syu=3"), 0) << "Null counts 0";
  EXPECT_TRUE(m.DataUmuChk("hizuketable", "syu", 2));
  EXPECT_FALSE(m.DataUmuChk("hizuketable", "syu", 4));
  EXPECT_EQ(m.SQLCount("SELECT * FROM hizuketable WHERE syu < 3"), 2);
  EXPECT_FALSE(m.KiriQuery1->Active());

  // The second call finds memo2 already there and must do nothing, so the column appears once in
  // the list below.
  m.FieldAddChk("hizuketable", "memo2", "Memo");
  m.FieldAddChk("hizuketable", "memo2", "Memo");
  EXPECT_EQ(m.FieldListGet("hizuketable"), "idno,syu,hizuke,str,chk,memo2");

  // In CP932 both 表 and ソ end in the byte 5C, the backslash, and a quote stands between them. The
  // name comes back whole only if quoting, transport and storage all leave these bytes alone.
  const std::string name = "表示'ソ"_sj;
  m.SQLExec("INSERT INTO userTable (namae1, furigana1) VALUES (" + SqlStr(name) + ", 'x')");
  // The row just inserted has the highest kkid, so the maximum finds it.
  EXPECT_EQ(m.UserNameGet(m.MaxNoGet("userTable", "kkid")), name);

  EXPECT_THROW(m.SQLExec("INSERT INTO nosuchtable (a) VALUES (1)"), EKiriEngineError)
      << "the server's error reaches the caller";
  EXPECT_EQ(m.SQLCount("SELECT * FROM hizuketable"), 3) << "the next statement runs";
}

TEST_F(DataModuleClientTest, ATransactionCommitsOnTheServerOrRollsBackThere) {
  TDataModule9& m = Ready();
  m.Transaction([&] {
    m.SQLExec("INSERT INTO hizuketable (syu, hizuke) VALUES (1, 10)");
    m.SQLExec("INSERT INTO hizuketable (syu, hizuke) VALUES (1, 11)");
  });
  EXPECT_EQ(m.SQLCount("SELECT * FROM hizuketable"), 2);
  // The first insert is valid and the second fails, so the row with 12 exists only inside the
  // transaction and has to be undone on the server.
  EXPECT_THROW(m.Transaction([&] {
    m.SQLExec("INSERT INTO hizuketable (syu, hizuke) VALUES (1, 12)");
    m.SQLExec("INSERT INTO nosuchtable (a) VALUES (1)");
  }),
               ERollbackError);
  EXPECT_FALSE(m.KiriDatabase1->InTransaction());
  EXPECT_EQ(m.SQLCount("SELECT * FROM hizuketable"), 2) << "the failed transaction left nothing";
  // The largest value is 11 and not 12, which shows that the two rows left are the committed ones.
  EXPECT_EQ(m.MaxNoGet("hizuketable", "hizuke"), 11);
}

}  // namespace
}  // namespace kiri
