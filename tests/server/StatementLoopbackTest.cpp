// SQL statements of remote sessions against the server on loopback: a table
// password asked of the client while a statement waits, statement handles that
// are not the session's own, and an execution whose reply is lost.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/engine/DataDirectory.h"
#include "db/engine/RemoteCodes.h"
#include "db/engine/Session.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlScript.h"
#include "db/support/EngineError.h"
#include "server/Server.h"
#include "support/EngineCodes.h"
#include "tests/server/ServerTestSupport.h"

namespace kiri::server {
namespace {

using namespace test;
using kiri::test::CodeOf;
using sql::TQueryStatement;

class StatementLoopbackTest : public LoopbackServerTest {
 protected:
  static TDataDirectory& Database(TDataSession& s, const char* name = "kartedb") {
    return dynamic_cast<TDataDirectory&>(s.OpenDatabase(name, "", false));
  }
  // One statement as text: a SELECT's rows, else "N rows"; an error as its code.
  static std::string Run(TDataDirectory& db, std::string_view text) {
    try {
      TQueryStatement st(&db);
      st.Prepare(text);
      TDataCursor* result = nullptr;
      st.Execute(result, 0, false, nullptr, 1023, nullptr);
      if (result != nullptr) return sql::ResultText(st, *result);
      return std::to_string(st.RowsAffected) + " rows";
    } catch (const EKiriEngineError& e) {
      return "error " + std::to_string(e.ErrorCode);
    }
  }
};

struct TPasswordTries {
  TDataSession* Session = nullptr;
  std::vector<std::string> Tries;  // handed to the session one per question
  int Asked = 0;
};

bool SupplyPassword(void* userData, TQueryStatement*) {
  auto* tries = static_cast<TPasswordTries*>(userData);
  if (tries->Asked++ >= static_cast<int>(tries->Tries.size())) return false;
  tries->Session->AddPassword(tries->Tries[static_cast<std::size_t>(tries->Asked - 1)]);
  return true;
}

// The password the statement's callback adds reaches the server while the
// statement waits, and the statement goes on; a wrong one is asked about
// again, a refusal ends the statement with 10498.
TEST_F(StatementLoopbackTest, ATablePasswordIsAskedWhileAStatementWaits) {
  {
    std::unique_ptr<TDataSession> owner = LoggedInClient();
    owner->AddPassword("kagi7");
    TDataDirectory& db = Database(*owner);
    ASSERT_EQ(Run(db, "CREATE TABLE t (a INTEGER)"), "0 rows");
    ASSERT_EQ(Run(db, "INSERT INTO t VALUES (1)"), "1 rows");
    ASSERT_EQ(Run(db, "ALTER TABLE t ENCRYPTED WITH 'kagi7'"), "0 rows");
  }
  struct Case {
    std::vector<std::string> Tries;
    int Asked;
    std::uint16_t Code;
    bool NoCompression;
  };
  const std::vector<Case> cases = {
      {{"kagi7"}, 1, 0, true},
      {{"wrong", "kagi7"}, 2, 0, false},
      {{}, 1, KIRI_NOTSUFFTABLERIGHTS, true},
      {{"wrong"}, 2, KIRI_NOTSUFFTABLERIGHTS, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Tries.size());
    std::unique_ptr<TDataSession> s = LoggedInClient(0, k.NoCompression);
    TDataDirectory& db = Database(*s);
    TPasswordTries tries{s.get(), k.Tries};
    std::string rows;
    {
      TQueryStatement st(&db);
      st.SetPasswordCallback(&tries, SupplyPassword);
      EXPECT_EQ(CodeOf([&] {
                  st.Prepare("SELECT a FROM t");
                  TDataCursor* result = nullptr;
                  st.Execute(result, 0, false, nullptr, 1023, nullptr);
                  if (result != nullptr) rows = sql::ResultText(st, *result);
                }),
                k.Code);
    }
    EXPECT_EQ(tries.Asked, k.Asked);
    if (k.Code == 0) {
      EXPECT_EQ(rows, "a\n1\n");
      // The session goes on: the next statement is answered in turn.
      EXPECT_EQ(Run(db, "SELECT COUNT(*) AS n FROM t"), "n\n1\n");
    }
  }
}

// Builds and sends one statement request with the given handle; the reply's code.
std::uint16_t StatementRequest(TDataSession& s, std::uint16_t code, std::int32_t handle) {
  s.SetRequestCode(code);
  s.BeginRequest();
  s.WriteRequestItem(&handle, 4);
  const std::string text = "SELECT * FROM t";
  const std::uint32_t length = static_cast<std::uint32_t>(text.size());
  const std::uint8_t noFlag = 0;
  const std::int32_t allRows = -1;
  if (code == REQUEST_PREPARESTMT) {
    s.WriteRequestItem(&length, 4);
    s.WriteRequestItem(text.data(), static_cast<std::int32_t>(length));
    s.WriteRequestItem(&noFlag, 1);
    s.WriteRequestItem(&allRows, 4);
  } else if (code == REQUEST_EXECUTESTMT) {
    s.WriteRequestItem(&noFlag, 1);
  } else if (code == REQUEST_SETSTMTPARAMS) {
    const std::uint16_t none = 0;
    s.WriteRequestItem(&none, 2);
  }
  s.FinishRequest();
  s.SendAndReceive();
  return CodeOf([&] { s.CheckReplyError(); });
}

// A handle the server never gave, one of a freed statement and one of another
// session are refused by every statement request; the session's own still works.
TEST_F(StatementLoopbackTest, HandlesThatAreNotTheSessionsOwnAreRefused) {
  std::unique_ptr<TDataSession> s = LoggedInClient();
  TDataDirectory& db = Database(*s);
  ASSERT_EQ(Run(db, "CREATE TABLE t (a INTEGER)"), "0 rows");
  TQueryStatement own(&db);
  std::int32_t freed = 0;
  {
    TQueryStatement gone(&db);
    freed = gone.RemoteId;
  }
  std::unique_ptr<TDataSession> other = LoggedInClient();
  TDataDirectory& otherDb = Database(*other);
  TQueryStatement foreign(&otherDb);
  ASSERT_NE(foreign.RemoteId, own.RemoteId) << "this session's first statements were made before";
  struct Case {
    const char* What;
    TDataSession* Session;
    std::int32_t Handle;
  };
  const std::vector<Case> cases = {
      {"invented", s.get(), own.RemoteId + 1000},
      {"zero", s.get(), 0},
      {"negative", s.get(), -1},
      {"freed", s.get(), freed},
      {"of another session", other.get(), own.RemoteId},
  };
  for (const Case& c : cases) {
    for (std::uint16_t code : {REQUEST_PREPARESTMT, REQUEST_SETSTMTPARAMS, REQUEST_EXECUTESTMT, REQUEST_FREESTMT}) {
      EXPECT_EQ(StatementRequest(*c.Session, code, c.Handle), KIRI_REMOTEINVREQUEST) << c.What << " " << code;
    }
  }
  EXPECT_EQ(StatementRequest(*s, REQUEST_PREPARESTMT, own.RemoteId), 0);
  EXPECT_EQ(StatementRequest(*other, REQUEST_PREPARESTMT, foreign.RemoteId), 0);
  EXPECT_EQ(Run(db, "SELECT COUNT(*) AS n FROM t"), "n\n0\n") << "the session goes on";
}

// EXECUTE whose reply is lost on the way: the client reconnects and sends it
// again, and the server answers from memory instead of running it twice.
TEST_F(StatementLoopbackTest, AnExecuteResentAfterALostReplyRunsOnce) {
  Relay relay(Server->Port());
  std::unique_ptr<TDataSession> s = LoggedInClient(relay.Port());
  TDataDirectory& db = Database(*s);
  ASSERT_EQ(Run(db, "CREATE TABLE t (a INTEGER)"), "0 rows");
  {
    TQueryStatement st(&db);
    st.Prepare("INSERT INTO t VALUES (1)");
    relay.CutNextReply = true;
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    EXPECT_EQ(relay.Cuts.load(), 1);
    EXPECT_EQ(st.RowsAffected, 1);
    EXPECT_EQ(Run(db, "SELECT COUNT(*) AS n FROM t"), "n\n1\n") << "one row, not two";
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    EXPECT_EQ(Run(db, "SELECT COUNT(*) AS n FROM t"), "n\n2\n") << "an execution asked for again runs again";
  }
  EXPECT_EQ(Server->SessionCount(), 1u) << "the reconnect kept the session";
}

// A connection cut in the middle of a transaction: the client reconnects to
// its session, the transaction goes on there, and its commit keeps each row once.
TEST_F(StatementLoopbackTest, AConnectionCutInsideATransactionFinishesItWithoutARowTwice) {
  Relay relay(Server->Port());
  std::unique_ptr<TDataSession> s = LoggedInClient(relay.Port());
  TDataDirectory& db = Database(*s);
  ASSERT_EQ(Run(db, "CREATE TABLE t (a INTEGER)"), "0 rows");
  db.StartTransaction(false);
  ASSERT_EQ(Run(db, "INSERT INTO t VALUES (1)"), "1 rows");
  {
    TQueryStatement st(&db);
    st.Prepare("INSERT INTO t VALUES (2)");
    relay.CutNextReply = true;
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    EXPECT_EQ(relay.Cuts.load(), 1);
  }
  ASSERT_EQ(Run(db, "INSERT INTO t VALUES (3)"), "1 rows");
  db.Commit(true, false, false);
  EXPECT_EQ(Run(db, "SELECT a FROM t ORDER BY a"), "a\n1\n2\n3\n") << "every row of the transaction once";
  EXPECT_EQ(Server->SessionCount(), 1u) << "the reconnect kept the session and its transaction";
}

// Two results open at once whose tables have the same name in two databases
// of the server are two tables here as well: each reads its own rows.
TEST_F(StatementLoopbackTest, ResultsOfTheSameNameFromTwoDatabasesStayApart) {
  std::unique_ptr<TDataSession> s = LoggedInClient();
  TDataDirectory& first = Database(*s, "kartedb");
  TDataDirectory& second = Database(*s, "second");
  ASSERT_EQ(Run(first, "CREATE TABLE c (a INTEGER)"), "0 rows");
  ASSERT_EQ(Run(first, "INSERT INTO c VALUES (1);\nINSERT INTO c VALUES (2);\nINSERT INTO c VALUES (3)"), "3 rows");
  ASSERT_EQ(Run(second, "CREATE TABLE c (x CHAR(30), y INTEGER)"), "0 rows");
  ASSERT_EQ(Run(second, "INSERT INTO c VALUES ('one', 1)"), "1 rows");
  for (const char* into : {"INTO res", "INTO MEMORY res", ""}) {
    SCOPED_TRACE(into);
    {
      TQueryStatement a(&first);
      a.Prepare(std::string("SELECT * ") + into + " FROM c ORDER BY 1 DESC");
      TDataCursor* ra = nullptr;
      a.Execute(ra, 0, false, nullptr, 1023, nullptr);
      ASSERT_NE(ra, nullptr);
      EXPECT_EQ(sql::ResultText(a, *ra), "a\n3\n2\n1\n");
      {
        TQueryStatement b(&second);
        b.Prepare(std::string("SELECT * ") + (std::string(into) == "INTO MEMORY res" ? "INTO MEMORY res2" : into) +
                  " FROM c ORDER BY 1 DESC");
        TDataCursor* rb = nullptr;
        b.Execute(rb, 0, false, nullptr, 1023, nullptr);
        ASSERT_NE(rb, nullptr);
        EXPECT_NE(ra->GetTable(), rb->GetTable());
        EXPECT_EQ(sql::ResultText(b, *rb), "x\ty\none\t1\n");
        EXPECT_EQ(sql::ResultText(a, *ra), "a\n3\n2\n1\n");
        EXPECT_EQ(ra->GetRecordCount(), 3);
        EXPECT_EQ(rb->GetRecordCount(), 1);
      }
      EXPECT_EQ(sql::ResultText(a, *ra), "a\n3\n2\n1\n") << "the other result went";
      EXPECT_EQ(ra->GetFieldCount(), 1);
    }
    if (std::string(into) == "INTO res") {
      EXPECT_EQ(Run(first, "DROP TABLE res"), "0 rows");
      EXPECT_EQ(Run(second, "DROP TABLE res"), "0 rows");
    }
  }
}

}  // namespace
}  // namespace kiri::server
