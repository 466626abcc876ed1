// The data module against real tables: its components as the program gets
// them, the standalone and client connection, the SQL helpers, the readers of
// the settings row and of a client's name, and the transaction pattern.

#include "app/foundation/DataModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/foundation/AppDataTestSupport.h"
#include "app/foundation/Schema.h"
#include "app/foundation/Settings.h"
#include "app/foundation/SqlHelpers.h"
#include "db/engine/KiriDatabase.h"
#include "db/engine/KiriSession.h"
#include "db/engine/KiriTable.h"
#include "db/support/EngineError.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::AppDataFixture;
using test::SystemPath;

// A loopback port that nothing listens on (taken from the system, then let go).
int UnusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays zero from the initialiser, which asks the system to choose a free one at bind;
  // getsockname then reads back which one it took.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    ADD_FAILURE() << "no port";
  ::close(fd);
  // The socket address holds the port in network byte order, while the settings take a plain
  // number.
  return ntohs(address.sin_port);
}

class DataModuleTest : public AppDataFixture {
 protected:
  // Connected on a data folder with every table made.
  TDataModule9& Ready() {
    // The tables need a connected module, so the connection comes first.
    TDataModule9& m = Connect();
    TableCreate(m);
    return m;
  }
};

TEST_F(DataModuleTest, TheComponentsStartClosedWithTheirSettings) {
  TDataModule9 m(nullptr);
  // Constructing the module also publishes it in the global DataModule9, before any connection is
  // made.
  EXPECT_EQ(DataModule9, &m);
  EXPECT_FALSE(m.KiriSession1->Active());
  // These are the values before DBConnect runs. A client connection replaces several of them: 15
  // retries become 30, a wait of 100 becomes 400, and the pessimistic lock protocol becomes
  // optimistic.
  EXPECT_EQ(m.KiriSession1->LockRetryCount(), 15);
  EXPECT_EQ(m.KiriSession1->LockWaitTime(), 100);
  EXPECT_EQ(m.KiriSession1->LockProtocol(), lpPessimistic);
  EXPECT_EQ(m.KiriSession1->ProgressSteps(), 20);
  EXPECT_EQ(m.KiriSession1->RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(m.KiriSession1->RemotePort(), 12005);
  EXPECT_EQ(m.KiriDatabase1->DatabaseName(), "mydb");
  EXPECT_EQ(m.KiriDatabase2->DatabaseName(), "db2");
  EXPECT_EQ(m.KiriDatabase3->DatabaseName(), "kkdb");
  EXPECT_EQ(m.KiriQuery1->DatabaseName(), "mydb");
  // This is only the starting binding: once a standalone connection is made, the same query works
  // on kkdb.
  EXPECT_EQ(m.KiriQuery3->DatabaseName(), "db2");
  EXPECT_EQ(m.KiriTable2->DatabaseName(), "db2");
  EXPECT_FALSE(m.KiriQuery1->AutoDisplayLabels());
  EXPECT_FALSE(m.KiriTable1->CopyOnAppend());
  EXPECT_FALSE(m.KiriDatabase1->Connected());
}

TEST_F(DataModuleTest, AStandaloneConnectionBindsTheDataFolderAndTheTablePassword) {
  TDataModule9& m = Ready();
  EXPECT_EQ(m.KiriSession1->SessionName(), "mivdol");
  EXPECT_EQ(m.KiriSession1->SessionType(), stLocal);
  EXPECT_TRUE(m.KiriDatabase1->Connected());
  EXPECT_EQ(m.KiriDatabase1->Directory(), SetiRec.DataFolder);
  EXPECT_EQ(m.KiriDatabase3->Directory(), SetiRec.BaseFolder + "\\dic");
  EXPECT_EQ(m.KiriQuery1->SessionName(), "mivdol");
  // DBConnect has moved this query from db2, where the constructor left it, to kkdb.
  EXPECT_EQ(m.KiriQuery3->DatabaseName(), "kkdb");
  EXPECT_EQ(m.SQLCount("SELECT * FROM userTable"), 1) << "the encrypted table opens without a prompt";
  // A second connection (the client settings choosing again) works on the same tables.
  EXPECT_TRUE(m.DBConnect());
  // The table is empty, so 0 means that it could be opened again; a lost binding would throw
  // instead.
  EXPECT_EQ(m.SQLCount("SELECT * FROM telviewTable"), 0);
}

TEST_F(DataModuleTest, TheFirstStartConnectsBeforeTheDataFolderExists) {
  // The start connects first and makes the tables after: the module works on them.
  dm = std::make_unique<TDataModule9>(nullptr);
  EXPECT_TRUE(dm->DBConnect());
  TableCreate(*dm);
  EXPECT_TRUE(fs::exists(DataPath() / "userTable.DAT"));
  EXPECT_EQ(dm->SQLCount("SELECT * FROM userTable"), 1);
}

TEST_F(DataModuleTest, AChangedTablePasswordIsTheOneTheTablesAreMadeAndOpenedWith) {
  // The password has to be written before Ready, because the tables are encrypted with the one in
  // force when they are made.
  ASSERT_TRUE(SecretWrite(Secret::TablePassword, "other-key"));
  TDataModule9& m = Ready();
  EXPECT_EQ(m.SQLCount("SELECT * FROM userTable"), 1);
  // The first module is dropped before the password changes, so that no table opened with the old
  // one is still in use.
  dm.reset();
  ASSERT_TRUE(SecretWrite(Secret::TablePassword, "qarnelo"));
  TDataModule9& again = Connect();
  // Connecting with the wrong password raises nothing; the error comes when the encrypted table is
  // first read. Changing the setting does not re-encrypt tables that already exist.
  EXPECT_THROW(again.SQLCount("SELECT * FROM userTable"), EKiriEngineError);
}

TEST_F(DataModuleTest, TheServerPcStartsTheServerProgramAndWorksOnItsOwnFolder) {
  // A stand-in for the server program records that it ran.
  fs::create_directories(dir.path() / "server");
  const fs::path program = dir.path() / "server" / "kirisrvr";
  // The script appends to the log, so a second start would add a second line and fail the exact
  // comparison below.
  test::WriteFileBytes(program, "#!/bin/sh\necho started >> '" + (dir.path() / "opened.log").string() + "'\n");
  // Without the execute permission the system would refuse to run the script.
  fs::permissions(program, fs::perms::owner_all);
  SetiRec.ServerMode = true;
  SetiRec.ServerFolder = SystemPath(dir.path() / "server");
  TDataModule9& m = Ready();
  EXPECT_EQ(Opened(1), "started\n");
  // The server PC starts the server program but keeps a local session, so it reads its own tables
  // directly and not over the network.
  EXPECT_EQ(m.KiriSession1->SessionType(), stLocal);
  EXPECT_EQ(m.SQLCount("SELECT * FROM userTable"), 1);
}

TEST_F(DataModuleTest, AClientWhoseServerDoesNotAnswerIsNotConnected) {
  // A port on the loopback that nothing listens on.
  const int port = UnusedLoopbackPort();
  // The port and the client settings are in place before DBConnect, which takes them over into the
  // session.
  SettingWriteInt(Setting::ServerPort, port);
  SetiRec.ClientMode = true;
  SetiRec.ServerIp = "127.0.0.1";
  dm = std::make_unique<TDataModule9>(nullptr);
  // An unreachable server is reported as false, not as an exception. The session keeps the client
  // values it was given before the attempt, which is why they can be checked afterwards.
  EXPECT_FALSE(dm->DBConnect());
  EXPECT_EQ(dm->KiriSession1->SessionType(), stRemote);
  EXPECT_EQ(dm->KiriSession1->RemotePort(), port);
  EXPECT_EQ(dm->KiriSession1->LockProtocol(), lpOptimistic);
  EXPECT_EQ(dm->KiriSession1->LockRetryCount(), 30);
  EXPECT_EQ(dm->KiriSession1->LockWaitTime(), 400);
  EXPECT_EQ(dm->KiriSession1->RemoteUser(), SettingRead(Setting::RemoteUser));
  EXPECT_FALSE(dm->KiriDatabase1->Connected());
}

TEST_F(DataModuleTest, TheMaximumHelpers) {
  TDataModule9& m = Ready();
  EXPECT_EQ(m.MaxNoGet("hizuketable", "hizuke"), 0) << "no row";
  EXPECT_EQ(m.MaxNoWhereGet("hizuketable", "hizuke", ""), 0);
  m.SQLExec("INSERT INTO hizuketable (syu, hizuke) VALUES (1, -7)");
  m.SQLExec("INSERT INTO hizuketable (syu, hizuke) VALUES (1, -30)");
  // With -7 and -30 the answer must be -7; a search that started from 0 would wrongly return 0.
  EXPECT_EQ(m.MaxNoGet("hizuketable", "hizuke"), -7) << "a negative largest value";
  m.SQLExec("INSERT INTO hizuketable (syu, hizuke) VALUES (2, 20240105)");
  m.SQLExec("INSERT INTO hizuketable (syu) VALUES (3)");
  EXPECT_EQ(m.MaxNoWhereGet("hizuketable", "hizuke", "syu=1"), -7);
  EXPECT_EQ(m.MaxNoWhereGet("hizuketable", "hizuke", "syu=2"), 20240105);
  EXPECT_EQ(m.MaxNoWhereGet("hizuketable", "hizuke", "syu=3"), 0) << "Null counts 0";
  // No matching row gives 0, just as a Null does, so a caller cannot tell the two apart from the
  // result.
  EXPECT_EQ(m.MaxNoWhereGet("hizuketable", "hizuke", "syu=9"), 0);
  EXPECT_TRUE(m.DataUmuChk("hizuketable", "syu", 2));
  EXPECT_FALSE(m.DataUmuChk("hizuketable", "syu", 4));
  EXPECT_EQ(m.SQLCount("SELECT * FROM hizuketable WHERE syu=1"), 2);
  EXPECT_FALSE(m.KiriQuery1->Active()) << "the shared query is left closed";
}

TEST_F(DataModuleTest, ColumnsAreListedAndAddedOnlyWhenMissing) {
  TDataModule9& m = Ready();
  // A table with a single column is the edge case for the list: the name stands alone, without a
  // comma.
  m.SQLExec(CreateTableStatement("onecol", "a INTEGER", "a"));
  EXPECT_EQ(m.FieldListGet("onecol"), "a");
  EXPECT_EQ(m.FieldListGet("hizuketable"), "idno,syu,hizuke,str,chk");
  m.SQLExec("INSERT INTO hizuketable (syu, str) VALUES (4, 'kept')");
  // The time is taken after the insert, so a later change could only come from FieldAddChk.
  const auto written = fs::last_write_time(DataPath() / "hizuketable.DAT");
  m.FieldAddChk("hizuketable", "str", "CHARACTER(60)");
  EXPECT_FALSE(fs::exists(DataPath() / "hizuketable.DBK")) << "no ALTER ran";
  EXPECT_EQ(fs::last_write_time(DataPath() / "hizuketable.DAT"), written);
  m.FieldAddChk("hizuketable", "memo2", "Memo");
  EXPECT_EQ(m.FieldListGet("hizuketable"), "idno,syu,hizuke,str,chk,memo2");
  // Adding memo2 did alter the table, and the row written before it must have survived.
  EXPECT_EQ(Rows("SELECT syu, str FROM hizuketable"), (std::vector<std::string>{"4|kept"}));
}

TEST_F(DataModuleTest, HelperErrorsAreTheEnginesExceptions) {
  TDataModule9& m = Ready();
  EXPECT_THROW(m.SQLExec("INSERT INTO nosuchtable (a) VALUES (1)"), EKiriEngineError);
  EXPECT_THROW(m.SQLCount("SELEC * FROM hizuketable"), EKiriEngineError);
  // The helpers share this query, so a failed statement must leave it closed for the next one.
  EXPECT_FALSE(m.KiriQuery1->Active());
  EXPECT_EQ(m.SQLCount("SELECT * FROM hizuketable"), 0) << "the next statement runs";
}

TEST_F(DataModuleTest, TheQuotingHelperCarriesAnyTextIntoAStatement) {
  TDataModule9& m = Ready();
  // Each text strains the quoting in its own way: a lone quote, a quote that would end the literal
  // and start a second statement, characters whose last byte is a backslash in CP932, and double
  // quotes.
  for (const std::string& text : {std::string("O'Brien"), std::string("'); DELETE FROM userTable; --"),
                                  "表示'ソ"_sj, std::string("\"quoted\"")}) {
    m.SQLExec("INSERT INTO userTable (namae1, furigana1) VALUES (" + SqlStr(text) + ", 'x')");
    const int id = m.MaxNoGet("userTable", "kkid");
    EXPECT_EQ(m.UserNameGet(id), text);
    // The same literal must also match in a WHERE clause, so quoting is checked for searching as
    // well as for storing.
    EXPECT_EQ(m.SQLCount("SELECT * FROM userTable WHERE namae1=" + SqlStr(text) + " AND kkid=" + SqlInt(id)),
              1) << text;
  }
  // The settings row is still there, so the DELETE inside the second text was stored as data and
  // not run.
  EXPECT_EQ(m.SQLCount("SELECT * FROM userTable WHERE " + std::string(kSettingsRowPredicate)), 1);
}

TEST_F(DataModuleTest, UserNameGetFillsTheChosenClientOrLeavesItAlone) {
  TDataModule9& m = Ready();
  // The settings row was made with the table, so this first client gets kkid 2.
  m.SQLExec("INSERT INTO userTable (namae1, furigana1, tel1) VALUES (" + SqlStr("山田"_sj) + ", " +
            SqlStr("ﾔﾏﾀﾞ"_sj) + ", '03-1234')");
  SentakuData = {"old", "old reading", "old tel", "other"};
  // No row has this number: the result is empty and the earlier choice stays as it was.
  EXPECT_EQ(m.UserNameGet(99), "");
  EXPECT_EQ(SentakuData.Namae, "old");
  EXPECT_EQ(m.UserNameGet(2), "山田"_sj);
  EXPECT_EQ(SentakuData.Namae, "山田"_sj);
  EXPECT_EQ(SentakuData.Furigana, "ﾔﾏﾀﾞ"_sj);
  EXPECT_EQ(SentakuData.Tel, "03-1234");
  // Only the name, the reading and the telephone number come from the row; Str keeps its old
  // value.
  EXPECT_EQ(SentakuData.Str, "other");
}

TEST_F(DataModuleTest, PasswordReadRebuildsTheEntriesFromTheSettingsRow) {
  TDataModule9& m = Ready();
  auto setRow = [&](const std::string& start, const std::string& memo) {
    m.SQLExec("UPDATE userTable SET koumoku1=" + SqlStr(start) + ", memo1=" + SqlStr(memo) + " WHERE " +
              std::string(kSettingsRowPredicate));
  };
  setRow("", "[パスワード設定]"_sj);
  // Old values are planted here so that the checks below show that the read clears them, even when
  // the memo holds nothing but its heading.
  PassList[3] = {"stale", "1,1,1"};
  SetiRec.UserPassUmu = true;
  m.PasswordRead();
  EXPECT_EQ(SetiRec.StartPassword, "");
  EXPECT_FALSE(SetiRec.UserPassUmu) << "one line: no user entries";
  EXPECT_EQ(PassList[3].Password, "");

  // User entries start on the third line, after the heading and the 管理者 line. Each is split at its
  // first comma: "pw1,1,0,1" gives the password "pw1" and the rights "1,0,1".
  setRow("master", "[パスワード設定]\r\n管理者=master\r\n受付=pw1,1,0,1\r\n施術者=,0,0,0\r\n院長=pw3,1,1,1"_sj);
  m.PasswordRead();
  EXPECT_EQ(SetiRec.StartPassword, "master");
  EXPECT_TRUE(SetiRec.UserPassUmu);
  EXPECT_EQ(PassList[1].Password, "pw1");
  EXPECT_EQ(PassList[1].Kengen, "1,0,1");
  // An entry without a password still takes its place, so the line after it lands in PassList[3]
  // and does not move up.
  EXPECT_EQ(PassList[2].Password, "");
  EXPECT_EQ(PassList[2].Kengen, "0,0,0");
  EXPECT_EQ(PassList[3].Password, "pw3");
  EXPECT_EQ(PassList[3].Kengen, "1,1,1");

  // Rights changed in between: the second read holds the new ones only.
  setRow("master", "[パスワード設定]\r\n管理者=master\r\n受付=pw1,0,0,0"_sj);
  m.PasswordRead();
  EXPECT_EQ(PassList[1].Kengen, "0,0,0");
  EXPECT_EQ(PassList[3].Password, "") << "an entry without a line is emptied";
  EXPECT_EQ(PassList[3].Kengen, "");
}

TEST(PassListFromText, AtMostSixEntriesAreKept) {
  std::string memo = "[パスワード設定]\r\n管理者=\r\n"_sj;
  // Eight entries are offered, u1 to u8; the last two must be dropped, and the sixth must keep its
  // own values.
  for (int i = 1; i <= 8; ++i) memo += "u" + std::to_string(i) + "=p" + std::to_string(i) + ",1,1,0\r\n";
  EXPECT_TRUE(PassListFromText(memo));
  EXPECT_EQ(PassList[1].Password, "p1");
  EXPECT_EQ(PassList[6].Password, "p6");
  EXPECT_EQ(PassList[6].Kengen, "1,1,0");
  // PassList is global and this test has no fixture to clean up after it, so the state is reset by
  // hand.
  ProgramStateReset();
}

TEST_F(DataModuleTest, ATransactionCommitsAllItsStatements) {
  TDataModule9& m = Ready();
  m.Transaction([&] {
    m.SQLExec("INSERT INTO Kirokutable (kkid, syu) VALUES (1, 'a')");
    m.SQLExec("INSERT INTO Kirokutable (kkid, syu) VALUES (2, 'b')");
  });
  EXPECT_FALSE(m.KiriDatabase1->InTransaction());
  // The rows are sorted by kkid because a query without ORDER BY promises no order.
  EXPECT_EQ(Rows("SELECT kkid, syu FROM Kirokutable ORDER BY kkid"), (std::vector<std::string>{"1|a", "2|b"}));
}

TEST_F(DataModuleTest, AFailedStepRollsBackAndSaysSo) {
  TDataModule9& m = Ready();
  m.SQLExec("INSERT INTO Kirokutable (kkid, syu) VALUES (1, 'before')");
  std::string engineMessage;
  try {
    // The same failing statement is run outside a transaction first, to learn the engine's message
    // that the rollback error must carry.
    m.SQLExec("UPDATE nosuchtable SET a=1");
  } catch (const EKiriEngineError& e) {
    engineMessage = e.what();
  }
  // With an empty message the comparison below would only check the prefix.
  ASSERT_FALSE(engineMessage.empty());
  try {
    m.Transaction([&] {
      // One step changes an existing row and the next adds a new one, so the rollback has to undo
      // both kinds of change.
      m.SQLExec("UPDATE Kirokutable SET syu='changed' WHERE kkid=1");
      m.SQLExec("INSERT INTO Kirokutable (kkid, syu) VALUES (2, 'half')");
      m.SQLExec("UPDATE nosuchtable SET a=1");
    });
    ADD_FAILURE() << "no exception";
  } catch (const ERollbackError& e) {
    EXPECT_EQ(std::string(e.what()), "ロールバックしました:"_sj + engineMessage);
  }
  EXPECT_FALSE(m.KiriDatabase1->InTransaction());
  EXPECT_EQ(Rows("SELECT kkid, syu FROM Kirokutable"), (std::vector<std::string>{"1|before"}))
      << "nothing half-written remains";
  // The module goes on working, and the next transaction commits.
  m.Transaction([&] { m.SQLExec("INSERT INTO Kirokutable (kkid, syu) VALUES (3, 'after')"); });
  // The two rows are "before" and "after"; "half" was never kept.
  EXPECT_EQ(m.SQLCount("SELECT * FROM Kirokutable"), 2);
}

TEST_F(DataModuleTest, AnExceptionOfAnotherKindPassesThroughAfterTheRollback) {
  TDataModule9& m = Ready();
  // The type does not derive from std::exception, so a handler for that class alone would miss it
  // and skip the rollback.
  struct NotAStdException {};
  // The exception arrives with its own type, where a failed engine statement would arrive as
  // ERollbackError.
  EXPECT_THROW(m.Transaction([&] {
    m.SQLExec("INSERT INTO Kirokutable (kkid) VALUES (1)");
    throw NotAStdException{};
  }),
               NotAStdException);
  EXPECT_FALSE(m.KiriDatabase1->InTransaction());
  EXPECT_EQ(m.SQLCount("SELECT * FROM Kirokutable"), 0);
}

}  // namespace
}  // namespace kiri
