// The query component end to end: prepare and unprepare, Open and ExecSQL on
// the application's kind of table, parameters, errors, live and canned
// results, the row limit, progress, and a detail query following its master;
// each over the temporary folder and over a database server on loopback.

#include <gtest/gtest.h>

#include "db/engine/components/ComponentTestSupport.h"
#include "db/sql/SqlExecSupport.h"
#include "db/sql/KiriQuery.h"
#include "db/sql/QueryStatement.h"
#include "platform/data/DataMessages.h"

namespace kiri {
namespace {

using test::ComponentFixture;
using test::ErrorOf;
using test::KarteRow;

// The rows are stored in neither kkid nor namae order, so a test with ORDER BY cannot pass on
// storage order alone. The fields run kkid, syu, hizuke, namae. Expected values all over the query
// tests are worked out from these four rows, and both rows of syu a carry the name Suzuki, so a
// changed or moved row shifts results in several tests.
const std::vector<KarteRow> kRows = {
    {7, "b", 20240102, "Sato"},
    {3, "a", 20240101, "Suzuki"},
    {9, "b", 20240101, "tanaka"},
    {5, "a", 20240103, "Suzuki"},
};

// The engine error code f raises; 0 when none.
template <typename F>
TEngineErrorCode EngineCodeOf(F&& f) {
  // Only engine errors become a code. An exception of another type passes through and fails the
  // calling test, so it cannot be mistaken for 0.
  try {
    f();
  } catch (const EKiriEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

using sql::test::OverSessions;
using sql::test::SessionKindName;
using sql::test::TSessionKind;

// The components on the temporary folder, or on a database of a server on
// loopback through a remote session component of their own.
class QuerySessionFixture : public ComponentFixture {
 protected:
  // kind is read here, so it must have its value before SetUp runs. The base fixture comes first
  // because ConnectRemote serves the folder it provides.
  void SetUp() override {
    ComponentFixture::SetUp();
    if (kind == TSessionKind::Remote) ConnectRemote();
  }
  void TearDown() override {
    // The order matters: the components under owner may still use the remote session, so they go
    // first, then the session while its server still runs, then the server, and the base fixture
    // last. In a local run remoteSession and server are null and these steps do nothing.
    owner.reset();
    delete remoteSession;
    remoteSession = nullptr;
    if (server) server->Stop();
    server.reset();
    ComponentFixture::TearDown();
  }
  void ConnectRemote() {
    StartEngine();
    server = sql::test::StartLoopbackServer(dir.path(), "kartedb");
    // Created without an owner, so owner.reset() does not free it and TearDown can delete it after
    // the components that use it.
    remoteSession = new TKiriSession(nullptr);
    remoteSession->SetSessionName("Remote");
    remoteSession->SetSessionType(stRemote);
    remoteSession->SetRemoteAddress("127.0.0.1");
    // The port is taken from the server just started, so the server has to be up before the
    // session is configured. All settings are in place before SetActive(true) connects.
    remoteSession->SetRemotePort(server->Port());
    remoteSession->SetRemoteUser(sql::test::kLoopbackUser);
    remoteSession->SetRemotePassword(sql::test::kLoopbackPassword);
    remoteSession->SetActive(true);
    databaseName = "kartedb";
    // From here on NewQuery and NewDatabase put their components on the remote session. In a local
    // run sessionName keeps the value the base fixture gave it.
    sessionName = "Remote";
  }
  bool Remote() const { return kind == TSessionKind::Remote; }
  // A database component on the fixture's database under another name.
  TKiriDatabase& NewDatabase(const std::string& alias) {
    auto* db = MakeComponent<TKiriDatabase>(owner.get());
    db->SetDatabaseName(alias);
    // The same Folder() value names the database in both cases: as a database of the server when
    // remote, as a directory when local.
    if (Remote()) {
      db->SetSessionName(sessionName);
      db->SetRemoteDatabase(Folder());
    } else {
      db->SetDirectory(Folder());
    }
    return *db;
  }
  // The query is created under owner, so the reference is good until TearDown unless the test
  // deletes it. An empty sql adds no line at all, which leaves the SQL list empty.
  TKiriQuery& NewQuery(const std::string& sql = {}) {
    auto* q = MakeComponent<TKiriQuery>(owner.get());
    q->SetDatabaseName(Folder());
    if (!sessionName.empty()) q->SetSessionName(sessionName);
    if (!sql.empty()) q->SQL().Add(sql);
    return *q;
  }

  TSessionKind kind = TSessionKind::Local;
  std::unique_ptr<server::TServer> server;
  // Owned by the fixture itself and freed in TearDown; null in a local run.
  TKiriSession* remoteSession = nullptr;
};

class QueryComponentBase : public QuerySessionFixture {
 protected:
  void SetUp() override {
    QuerySessionFixture::SetUp();
    // A fatal assertion in the inherited SetUp only returns from the function it is in, so without
    // this check the rows would be built on a half-made fixture.
    if (HasFatalFailure()) return;
    TKiriTable& t = OpenKarte(kRows);
    // The table component was needed only to create and fill Karte. It is deleted so that the
    // tests start with the rows stored and no table component open on them.
    delete &t;
  }

  // The column as the query presents it, from its first row.
  static std::vector<std::string> Rows(TKiriQuery& q, const std::string& column) { return Column(q, column); }
};
using QueryComponentTest = OverSessions<QueryComponentBase>;
KIRI_OVER_SESSIONS(QueryComponentTest);

TEST_P(QueryComponentTest, OpenReadsTheRowsOfASelect) {
  TKiriQuery& q = NewQuery("SELECT kkid, namae, memo1 FROM Karte ORDER BY kkid");
  q.Open();
  EXPECT_TRUE(q.Active());
  EXPECT_TRUE(q.Prepared());
  EXPECT_EQ(q.RecordCount(), 4);
  EXPECT_FALSE(q.Eof());
  EXPECT_EQ(q.FieldByName("kkid").AsInteger(), 3);
  EXPECT_EQ(q.FieldByName("namae").AsString(), "Suzuki");
  EXPECT_TRUE(q.FieldByName("memo1").Value().IsNull()) << "a column without a value reads as Null";
  q.Last();
  EXPECT_EQ(q.FieldByName("kkid").AsInteger(), 9);
  // Last stands on the final row, kkid 9; it takes one more Next to run past it and set Eof.
  q.Next();
  EXPECT_TRUE(q.Eof());
  q.First();
  // The second row in kkid order is 5, which is also a Suzuki.
  q.Next();
  EXPECT_EQ(q.FieldByName("namae").AsString(), "Suzuki");
  EXPECT_NE(q.FindField("namae"), nullptr);
  EXPECT_EQ(q.FindField("syu"), nullptr);
  EXPECT_EQ(q.FieldDefs().IndexOf("memo1"), 2);
  q.Close();
  EXPECT_FALSE(q.Prepared()) << "closing unprepares";
  EXPECT_EQ(q.Statement(), nullptr);
  EXPECT_EQ(q.DBFlags(), 0);
  EXPECT_EQ(q.Database(), nullptr);
}

TEST_P(QueryComponentTest, AnEmptyResultIsAtItsEnd) {
  TKiriQuery& q = NewQuery("SELECT * FROM Karte WHERE kkid = 100");
  q.Open();
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.RecordCount(), 0);
}

TEST_P(QueryComponentTest, NamedParametersSelectRows) {
  TKiriQuery& q = NewQuery("SELECT namae FROM Karte WHERE syu = :syu AND hizuke >= :from ORDER BY namae");
  // Neither parameter has a value yet; the message names the first of them in the text.
  EXPECT_EQ(ErrorOf([&] { q.Open(); }), "No value for parameter 'syu'");
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.DBFlags(), 0) << "a failed open lets the database go";
  q.ParamByName("syu").SetAsString("b");
  q.ParamByName("from").SetAsInteger(20240101);
  q.Open();
  // Rows 7 (20240102) and 9 (20240101) have syu b and pass the date bound.
  EXPECT_EQ(Rows(q, "namae"), (std::vector<std::string>{"Sato", "tanaka"}));
  q.Close();
  q.ParamByName("syu").SetAsString("a  ");
  // Of the two rows with syu a, 3 is dated 20240101 and drops out, while 5 is dated 20240103 and
  // stays, so one Suzuki is left.
  q.ParamByName("from").SetAsInteger(20240102);
  q.Open();
  EXPECT_EQ(Rows(q, "namae"), (std::vector<std::string>{"Suzuki"})) << "trailing blanks do not count";
  q.Close();
  q.ParamByName("syu").SetAsString("  ");
  // The parameter from still holds 20240102, as bound values outlast Close; only syu has changed.
  q.Open();
  EXPECT_TRUE(q.Eof()) << "blanks only compare as NULL, which nothing equals";
}

TEST_P(QueryComponentTest, ANameUsedTwiceGivesBothPlacesItsValue) {
  TKiriQuery& q = NewQuery("SELECT namae FROM Karte WHERE kkid = :k OR hizuke - 20240100 = :k ORDER BY namae");
  // Each place in the text counts as a parameter of its own, even under the same name.
  ASSERT_EQ(q.ParamCount(), 2);
  TParams values;
  // The values are matched by name, without regard to case, and not by position. With 3 in both
  // places the rows are kkid 3 and kkid 5 (20240103 - 20240100 = 3). By position the second place
  // would get 1 and match kkid 3 and 9, giving Suzuki and tanaka.
  values.CreateParam(ftInteger, "K").SetAsInteger(3);
  values.CreateParam(ftInteger, "other").SetAsInteger(1);
  q.SetParams(values);
  q.Open();
  EXPECT_EQ(Rows(q, "namae"), (std::vector<std::string>{"Suzuki", "Suzuki"})) << "kkid 3 and the 3rd of the month";
}

TEST_P(QueryComponentTest, ExecSqlInsertsAndLeavesTheQueryClosedAndUnprepared) {
  TKiriQuery& q = NewQuery("INSERT INTO Karte (kkid, syu, hizuke, namae, memo1) VALUES (:k, :s, :h, :n, :m)");
  q.ParamByName("k").SetAsInteger(11);
  q.ParamByName("s").SetAsString("c");
  q.ParamByName("h").SetAsInteger(20240201);
  q.ParamByName("n").SetAsString("長い名前"_sj);
  const std::string memo(400, 'm');
  q.ParamByName("m").SetAsMemo(memo);
  q.ExecSQL();
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  // The count outlives the statement, which is already unprepared here.
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_GE(q.ExecutionTime(), 0.0);
  EXPECT_EQ(q.DBFlags(), 0);

  TKiriQuery& check = NewQuery("SELECT namae, memo1 FROM Karte WHERE kkid = 11");
  check.Open();
  ASSERT_EQ(check.RecordCount(), 1);
  EXPECT_EQ(check.FieldByName("namae").AsString(), "長い名前"_sj);
  EXPECT_EQ(check.FieldByName("memo1").AsString(), memo);
}

TEST_P(QueryComponentTest, ALongStringParameterTravelsAsABlob) {
  TKiriQuery& q = NewQuery("INSERT INTO Karte (kkid, memo1) VALUES (12, :m)");
  const std::string text(300, 't');
  // Set as a string and not as a memo, yet all 300 characters must arrive in the memo column.
  q.ParamByName("m").SetAsString(text);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  TKiriQuery& check = NewQuery("SELECT memo1 FROM Karte WHERE kkid = 12");
  check.Open();
  EXPECT_EQ(check.FieldByName("memo1").AsString(), text);
}

TEST_P(QueryComponentTest, ExecSqlOfASelectLeavesTheQueryOpen) {
  TKiriQuery& q = NewQuery("SELECT kkid FROM Karte WHERE syu = 'a' ORDER BY kkid");
  q.ExecSQL();
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(Rows(q, "kkid"), (std::vector<std::string>{"3", "5"}));
  // The first ExecSQL left a result open, so a second one is refused until Close.
  EXPECT_EQ(ErrorOf([&] { q.ExecSQL(); }), msg::DataSetOpen());
  q.Close();
  // ExecSQL did the preparing itself, so Close undoes it, just as after a plain Open.
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.DBFlags(), 0);
}

TEST_P(QueryComponentTest, OpenOfAnUpdateRunsItAndThenFails) {
  TKiriQuery& q = NewQuery("UPDATE Karte SET namae = 'X' WHERE syu = 'a'");
  // The statement is executed before the missing result is noticed, so the error does not mean
  // that nothing changed: rows 3 and 5 are updated, and RowsAffected still reports 2 afterwards.
  EXPECT_EQ(ErrorOf([&] { q.Open(); }), "Error creating table handle.");
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.DBFlags(), 0);
  EXPECT_EQ(q.RowsAffected(), 2);
  TKiriQuery& check = NewQuery("SELECT namae FROM Karte WHERE namae = 'X'");
  check.Open();
  EXPECT_EQ(check.RecordCount(), 2);
}

TEST_P(QueryComponentTest, EveryOpenPreparesTheTextAnew) {
  TKiriQuery& q = NewQuery("SELECT * FROM Karte");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 4);
  q.Close();
  EXPECT_EQ(q.Statement(), nullptr);
  TKiriQuery& insert = NewQuery("INSERT INTO Karte (kkid) VALUES (1)");
  insert.ExecSQL();
  // The query prepares and runs again, so it sees the inserted row: 4 + 1 = 5.
  q.Open();
  EXPECT_NE(q.Statement(), nullptr);
  EXPECT_EQ(q.RecordCount(), 5);
}

TEST_P(QueryComponentTest, ASyntaxErrorUnpreparesAndACorrectedTextRuns) {
  TKiriQuery& q = NewQuery("SELEKT * FROM Karte");
  EXPECT_EQ(EngineCodeOf([&] { q.Open(); }), KIRI_SQLPARSE);
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.Statement(), nullptr);
  EXPECT_EQ(q.DBFlags(), 0);
  // Open, ExecSQL and Prepare are each tried, because each must clean up after a text that does
  // not parse.
  EXPECT_EQ(EngineCodeOf([&] { q.ExecSQL(); }), KIRI_SQLPARSE);
  EXPECT_EQ(q.DBFlags(), 0) << "a failed ExecSQL lets the database go";
  EXPECT_EQ(EngineCodeOf([&] { q.Prepare(); }), KIRI_SQLPARSE);
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.DBFlags(), 0);

  TKiriQuery& missing = NewQuery("SELECT * FROM NoSuchTable");
  EXPECT_NE(EngineCodeOf([&] { missing.Open(); }), 0);
  EXPECT_FALSE(missing.Active());
  EXPECT_EQ(missing.DBFlags(), 0);

  // The same component is used again, which shows that the failures left nothing behind that
  // blocks a later open.
  q.SQL().Clear();
  q.SQL().Add("SELECT * FROM Karte");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 4);
}

TEST_P(QueryComponentTest, PrepareHoldsTheStatementUntilUnprepare) {
  TKiriQuery& q = NewQuery("SELECT * FROM Karte WHERE kkid = :k");
  // Both settings are made before Prepare, which must carry them into the new statement.
  q.SetRequestLive(true);
  q.SetMaxRowCount(3);
  q.Prepare();
  ASSERT_NE(q.Statement(), nullptr);
  EXPECT_EQ(q.Statement()->RequestLive, 1);
  EXPECT_EQ(q.Statement()->MaxRowCount, 3);
  EXPECT_EQ(q.Statement()->ParamCount, 1);
  EXPECT_EQ(q.Statement()->StatementKind, sql::skSelect);
  q.SetMaxRowCount(2);
  EXPECT_EQ(q.Statement()->MaxRowCount, 2) << "reaches the prepared statement";
  // Kept only to compare addresses: the same pointer after Open means that the statement was
  // reused.
  sql::TQueryStatement* statement = q.Statement();
  q.ParamByName("k").SetAsInteger(7);
  q.Open();
  EXPECT_EQ(q.Statement(), statement) << "an open of a prepared query prepares nothing";
  EXPECT_EQ(ErrorOf([&] { q.UnPrepare(); }), msg::DataSetOpen());
  q.Close();
  EXPECT_TRUE(q.Prepared()) << "closing keeps a prepared query prepared";
  q.UnPrepare();
  EXPECT_EQ(q.Statement(), nullptr);
  EXPECT_EQ(q.DBFlags(), 0);

  q.Prepare();
  // Changing the list in place is enough to unprepare; the text need not go through SetSQL.
  q.SQL().Add("AND syu = 'b'");
  EXPECT_FALSE(q.Prepared()) << "a new text unprepares";
  q.Prepare();
  // The trailing backslash makes a different name, and the changed name alone drops the statement.
  q.SetDatabaseName(Folder() + "\\");
  EXPECT_FALSE(q.Prepared()) << "a new database unprepares";
  EXPECT_EQ(q.DBFlags(), 0);
}

TEST_P(QueryComponentTest, TooShortATextIsNoStatement) {
  TKiriQuery& q = NewQuery();
  EXPECT_EQ(ErrorOf([&] { q.Open(); }), "No SQL statement available");
  EXPECT_EQ(ErrorOf([&] { q.ExecSQL(); }), "No SQL statement available");
  EXPECT_EQ(ErrorOf([&] { q.Prepare(); }), "No SQL statement available");
  EXPECT_EQ(q.DBFlags(), 0);
}

TEST_P(QueryComponentTest, TheSameTextKeepsAnOpenQueryOpen) {
  TKiriQuery& q = NewQuery("SELECT * FROM Karte");
  q.Open();
  TStringList same;
  same.SetText(q.SQL().Text());
  // The list is another object with equal text, so the comparison is by content. A differing text,
  // below, closes the open query instead of being refused.
  q.SetSQL(same);
  EXPECT_TRUE(q.Active());
  TStringList other;
  other.Add("SELECT kkid FROM Karte");
  q.SetSQL(other);
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.SQL().Strings(0), "SELECT kkid FROM Karte");
}

TEST_P(QueryComponentTest, ALiveResultWritesToTheTable) {
  TKiriQuery& q = NewQuery("SELECT * FROM Karte");
  // Must be set before Open, as it is part of the request for the result.
  q.SetRequestLive(true);
  q.Open();
  ASSERT_TRUE(q.CanModify());
  EXPECT_FALSE(q.ReadOnly());
  // Row 7 held Sato. The change is read back through a second query, so it must have reached the
  // table and not just this result.
  ASSERT_TRUE(q.Locate("kkid", TVariant(7), 0));
  q.Edit();
  q.FieldByName("namae").SetAsString("Saitou");
  q.Post();
  q.Close();
  TKiriQuery& check = NewQuery("SELECT namae FROM Karte WHERE kkid = 7");
  check.Open();
  EXPECT_EQ(check.FieldByName("namae").AsString(), "Saitou");
}

TEST_P(QueryComponentTest, ACannedResultMakesTheQueryReadOnlyUntilReset) {
  TKiriQuery& q = NewQuery("SELECT * FROM Karte");
  // RequestLive is not set, so the result is a copy and opening it switches ReadOnly on.
  q.Open();
  EXPECT_TRUE(q.ReadOnly());
  EXPECT_FALSE(q.CanModify());
  EXPECT_EQ(ErrorOf([&] { q.Edit(); }), msg::DataSetReadOnly());
  EXPECT_EQ(ErrorOf([&] { q.SetReadOnly(false); }), msg::DataSetOpen());
  q.Close();
  q.SetRequestLive(true);
  // ReadOnly survived the Close, so even a live result cannot be edited until the program clears
  // it, which is possible only while the query is closed.
  q.Open();
  EXPECT_FALSE(q.CanModify()) << "a live result does not undo ReadOnly";
  q.Close();
  q.SetReadOnly(false);
  q.Open();
  EXPECT_TRUE(q.CanModify());
}

TEST_P(QueryComponentTest, MaxRowCountLimitsTheResult) {
  TKiriQuery& q = NewQuery("SELECT kkid FROM Karte");
  q.SetMaxRowCount(2);
  q.Open();
  // Without ORDER BY the rows come as they were inserted, so the limit of 2 keeps kkid 7 and 3.
  EXPECT_EQ(Rows(q, "kkid"), (std::vector<std::string>{"7", "3"}));
  q.Close();
  // -1 lifts the limit.
  q.SetMaxRowCount(-1);
  q.Open();
  EXPECT_EQ(q.RecordCount(), 4);
}

TEST_P(QueryComponentTest, ProgressReachesTheEventAndAbortStops) {
  TKiriQuery& q = NewQuery("SELECT * FROM Karte WHERE kkid > 0 ORDER BY namae");
  std::vector<int> seen;
  // The handler holds references to seen and q. It is replaced below by one that captures nothing,
  // so no reference to the local list remains when the test ends.
  q.OnQueryProgress = [&](TDataSet& sender, std::uint16_t percent, bool&) {
    EXPECT_EQ(&sender, &q);
    seen.push_back(percent);
  };
  q.Open();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  q.Close();

  q.OnQueryProgress = [](TDataSet&, std::uint16_t, bool&) { throw EDatabaseError("stopped by the program"); };
  // An exception thrown by the handler reaches the caller of Open unchanged, and the query must be
  // closed with its database released.
  EXPECT_EQ(ErrorOf([&] { q.Open(); }), "stopped by the program");
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.DBFlags(), 0);
}

TEST_P(QueryComponentTest, ClosingTheDatabaseUnpreparesTheQuery) {
  TKiriDatabase* db = &NewDatabase("karte");
  TKiriQuery& q = NewQuery("SELECT * FROM Karte");
  // Replaces the folder that NewQuery set with the name of the database component, so that the
  // query runs on that component and is affected by its Close.
  q.SetDatabaseName("karte");
  q.Open();
  db->Close();
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.DBFlags(), 0);
}

TEST_P(QueryComponentTest, DestroyingAnOpenQueryFreesItsResult) {
  auto* q = &NewQuery("SELECT * FROM Karte ORDER BY namae");
  q->Open();
  // There is no Close first: the destructor has to release an open result here, and below a
  // statement that was prepared but never opened. Nothing is asserted; the test passes if both
  // deletions and the TearDown after them go through.
  delete q;
  auto* prepared = &NewQuery("SELECT * FROM Karte");
  prepared->Prepare();
  delete prepared;
}

// A master table of people and a detail query of their visits.
class QueryMasterDetailBase : public QuerySessionFixture {
 protected:
  void SetUp() override {
    QuerySessionFixture::SetUp();
    if (HasFatalFailure()) return;
    // Person 3 gets no visits below, which provides the case of an empty detail.
    master = &OpenKarte({{1, "a", 20240101, "Sato"}, {2, "a", 20240101, "Ito"}, {3, "b", 20240101, "Abe"}});
    TKiriQuery& create = NewQuery("CREATE TABLE Visits (kkid INTEGER, naiyou CHAR(20))");
    create.ExecSQL();
    // The visits are inserted out of order and mixed between two people, so both the filter and
    // the ORDER BY have to work.
    for (const auto& [kkid, naiyou] :
         std::vector<std::pair<int, std::string>>{{2, "i1"}, {1, "s1"}, {2, "i2"}, {1, "s2"}, {2, "i3"}}) {
      TKiriQuery& insert = NewQuery("INSERT INTO Visits (kkid, naiyou) VALUES (:kkid, :naiyou)");
      insert.ParamByName("kkid").SetAsInteger(kkid);
      insert.ParamByName("naiyou").SetAsString(naiyou);
      insert.ExecSQL();
    }
    source = MakeComponent<TDataSource>(owner.get());
    source->SetDataSet(master);
    // No value is bound to :kkid; it comes from the field of the same name in the master's current
    // record.
    detail = &NewQuery("SELECT naiyou FROM Visits WHERE kkid = :kkid ORDER BY naiyou");
    detail->SetDataSource(source);
    // Hooked up before the first Open, so that one is counted as well as each reopening caused by
    // the master.
    detail->AfterOpen = [this](TDataSet&) { ++opens; };
    // The master must stand on a record before the detail opens, since that record supplies the
    // parameter: here kkid 1.
    master->First();
    detail->Open();
  }

  TKiriTable* master = nullptr;
  TKiriQuery* detail = nullptr;
  TDataSource* source = nullptr;
  int opens = 0;
};
using QueryMasterDetailTest = OverSessions<QueryMasterDetailBase>;
KIRI_OVER_SESSIONS(QueryMasterDetailTest);

TEST_P(QueryMasterDetailTest, TheDetailFollowsTheMastersRecord) {
  EXPECT_EQ(Column(*detail, "naiyou"), (std::vector<std::string>{"s1", "s2"}));
  master->Next();
  EXPECT_EQ(Column(*detail, "naiyou"), (std::vector<std::string>{"i1", "i2", "i3"}));
  master->Next();
  // Person 3 has no visits; the detail is at its end without an error.
  EXPECT_TRUE(detail->Eof());
  master->First();
  EXPECT_EQ(Column(*detail, "naiyou"), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_FALSE(detail->ParamByName("kkid").Bound()) << "the master's value is taken afresh each time";
}

TEST_P(QueryMasterDetailTest, AParameterBoundByTheProgramWins) {
  detail->Close();
  // The bound 2 takes precedence over the master's field. The master moves on to person 3, who has
  // no visits, yet the detail still shows those of person 2.
  detail->ParamByName("kkid").SetAsInteger(2);
  detail->Open();
  master->Next();
  master->Next();
  EXPECT_EQ(Column(*detail, "naiyou"), (std::vector<std::string>{"i1", "i2", "i3"}));
}

TEST_P(QueryMasterDetailTest, AMasterInTheKeyStateDoesNotReopenTheDetail) {
  // The using declaration makes SetState callable from the test; the struct adds nothing else.
  struct KeyState : TKiriTable {
    using TDataSet::SetState;
  };
  // The opening in SetUp has already been counted, so the checks compare with this value and not
  // with zero.
  const int before = opens;
  auto& keyed = static_cast<KeyState&>(*master);
  keyed.SetState(dsSetKey);
  // The event is sent by hand so that only the master's state differs between the two attempts:
  // ignored in dsSetKey, one reopening in dsBrowse.
  keyed.DataEvent(TDataEvent::deDataSetChange);
  EXPECT_EQ(opens, before);
  keyed.SetState(dsBrowse);
  keyed.DataEvent(TDataEvent::deDataSetChange);
  EXPECT_EQ(opens, before + 1);
}

TEST_P(QueryMasterDetailTest, AMissingMasterFieldAndCircularLinks) {
  std::vector<TField*> masterFields, detailFields;
  // The master's fields are found through the detail's parameter names, the detail's own through
  // its result columns. Only naiyou is selected, so the second list stays empty.
  detail->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], &master->FieldByName("kkid"));
  EXPECT_TRUE(detailFields.empty()) << "the result has no kkid column";

  auto* back = MakeComponent<TDataSource>(owner.get());
  // back presents the detail itself, so taking it as the source would make the detail its own
  // master. The refusal must leave the earlier source in place.
  back->SetDataSet(detail);
  EXPECT_EQ(ErrorOf([&] { detail->SetDataSource(back); }), "Circular data links are not allowed.");
  EXPECT_EQ(detail->DataSource(), source);

  detail->Close();
  detail->SQL().Clear();
  detail->SQL().Add("SELECT naiyou FROM Visits WHERE kkid = :nosuch");
  // The master has no field named nosuch, so the open fails while the parameter's value is being
  // fetched, and the database is let go as after other failed opens.
  EXPECT_EQ(ErrorOf([&] { detail->Open(); }), FormatMessage(msg::FieldNotFound(), {"nosuch"}));
  EXPECT_EQ(detail->DBFlags(), 0);
}

}  // namespace
}  // namespace kiri
