// The statement handle of a remote session against a scripted server: the
// request frames written from the message layouts by hand, for servers of
// 3.05, 3.09 and 3.28; the callbacks answered while the client waits; and
// malformed replies raising errors.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "db/engine/DataDirectory.h"
#include "db/engine/RemoteCodes.h"
#include "db/engine/Session.h"
#include "db/engine/RemoteTestServer.h"
#include "db/sql/QueryStatement.h"
#include "db/support/EngineError.h"
#include "support/EngineCodes.h"

namespace kiri::sql::test {
namespace {

using namespace kiri::remotetest;
using S = ScriptedServer;

// Drives the client side of remote SQL statements against a server that plays back a fixed list of
// reads, sends and connection cuts and keeps the frames it receives. Each test starts the engine,
// builds such a script, logs a session in, opens a database and then creates, prepares and mostly
// executes a statement. Destroying the statement sends one more request, so it has to go out of
// scope before the server is asked whether its script was played to the end. Scripts and client
// calls must match step by step: one request too many or too few puts them out of order.
constexpr std::uint32_t kDb = 7;
// Differs from kDb so that a mix-up shows in the frames: creating a statement sends the database's
// number, and every later statement request sends this one.
constexpr std::uint32_t kStatement = 5;
// Its 27 bytes travel behind a four-byte length of their own in the prepare request. The two
// question marks match the two entries of TTwoParams.
const std::string kSql = "INSERT INTO t VALUES (?, ?)";

// Copies the bytes of the double as they lie in memory, with no conversion of byte order. On a
// little-endian machine 0.25 becomes six zero bytes followed by D0 3F. Used for the execution time
// at the front of an execute reply.
std::string F64(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}

// Greeting, login, the database and the statement's four exchanges; the
// prepare reply's items beyond the first three as the version has them.
std::vector<S::Step> SqlRemoteTestScript(std::int64_t version, const std::string& prepareRest, bool paramsApart) {
  // Each read takes one request and the send after it answers that request: connect, login, open
  // database, create statement, prepare. The prepare reply starts with three one-byte items, and
  // prepareRest appends what newer servers add.
  std::vector<S::Step> script = {S::Read(), S::Send(ConnectReply(77, version)), S::Read(), S::Send(kLoginOk),
                                 S::Read(), S::Send(Frame(0, Items({Le(kDb, 4)}))),
                                 S::Read(), S::Send(Frame(0, Items({Le(kStatement, 4)}))),
                                 S::Read(), S::Send(Frame(0, Items({Le(skInsert, 1), Le(0, 1), Le(0, 1)}) + prepareRest))};
  // An old server gets the parameters in a request of their own, so one more exchange has to stand
  // before the execute reply. Without it the execute reply would answer the wrong request.
  if (paramsApart) script.insert(script.end(), {S::Read(), S::Send(kOk)});
  // The execute reply holds the time and a row count of 1. The last pair serves the request that
  // the statement's destructor sends.
  script.insert(script.end(), {S::Read(), S::Send(Frame(0, Items({F64(0.25), Le(1, 4)}))), S::Read(), S::Send(kOk)});
  return script;
}

// An integer parameter (42) and a BLOB parameter ("abc", the second entry of
// the caller's table of values).
struct TTwoParams {
  TFieldDesc Descs[2];
  // Two slots back to back, each led by one byte set to 1: 1 + 4 bytes for the integer and 1 + 8
  // for the BLOB make 14.
  std::uint8_t Buffer[14] = {};
  // The entry "zz" is there to be passed over. A client that ignored the reference and took the
  // first entry would send the wrong bytes.
  std::vector<std::string> Blobs{"zz", "abc"};
  TTwoParams() {
    Descs[0].Bytes[kFdType] = eftInteger;
    Descs[0].Bytes[kFdStoredSize] = 4;
    Descs[0].SetOffset(0);
    Descs[1].Bytes[kFdType] = eftBlob;
    Descs[1].Bytes[kFdSubType] = estMemo;
    Descs[1].Bytes[kFdStoredSize] = 8;
    // The second slot begins after the 5 bytes of the first one.
    Descs[1].SetOffset(5);
    // Read by slots: 1, then 42 in four bytes; 1, then the length 3 in four bytes and the
    // reference 1 in four bytes. The reference counts from zero, so 1 selects "abc".
    const std::uint8_t bytes[14] = {1, 42, 0, 0, 0, 1, 3, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(Buffer, bytes, sizeof bytes);
  }
  // Builds the parameter part of a request by hand: the count in two bytes, both descriptors in
  // full, the two slots as separate items and last the BLOB's bytes. The lengths 5 and 9 are given
  // explicitly because the literals contain zero bytes, at which a string made from the bare
  // literal would end.
  std::string Block() const {
    return Items({Le(2, 2), std::string(reinterpret_cast<const char*>(Descs[0].Bytes.data()), kFieldDescSize),
                  std::string(reinterpret_cast<const char*>(Descs[1].Bytes.data()), kFieldDescSize),
                  std::string("\x01\x2A\0\0\0", 5),
                  // The slot's reference to the bytes travels as zeros.
                  std::string("\x01\x03\0\0\0\0\0\0\0", 9), "abc"});
  }
};

// Runs the same client calls against three server versions and compares the requests byte by byte.
// What differs is where the parameters travel and whether Prepare learns their number.
TEST(SqlRemoteLayouts, RequestsHaveTheirLayoutsBytesForEachServerVersion) {
  struct TCase {
    std::int64_t Version;
    std::string PrepareReply;  // the reply items after the three bytes
    // True when the parameters go out in a request before the execute one, false when they are
    // part of the execute request itself.
    bool ParamsApart;
    // The number expected in the statement after Prepare. Only the 32800 reply carries a count, so
    // it stays 0 for the other two although the SQL has two question marks.
    std::int32_t ParamCount;
  } cases[] = {
      {30500, "", true, 0},
      {30900, Item(Le(0, 1)), false, 0},
      {32800, Item(Le(0, 1)) + Item(Le(2, 4)), false, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version);
    StartEngine();
    TTwoParams params;
    std::vector<S::Step> script = SqlRemoteTestScript(c.Version, c.PrepareReply, c.ParamsApart);
    // Has to exist before the session, which asks it for its port.
    ScriptedServer server(std::move(script));
    TDataSession session(false);
    session.SetRemote(true);
    session.SetRemotePort(server.Port());
    session.SetRemoteUser("karte");
    session.SetRemotePassword("kud72ew");
    session.SetStreamTimeout(5);
    session.Connect();
    session.Login();
    auto& db = dynamic_cast<TDataDirectory&>(session.OpenDatabase("kartedb", "", false));
    {
      // The constructor already performs the create exchange, so RemoteId is set before Prepare.
      // The surrounding block makes the destructor send its request before the frames are
      // examined.
      TQueryStatement st(&db);
      EXPECT_EQ(st.RemoteId, static_cast<std::int32_t>(kStatement));
      st.Prepare(kSql);
      EXPECT_EQ(st.StatementKind, skInsert);
      EXPECT_EQ(st.ParamCount, c.ParamCount);
      st.SetBlobParamValues(&params.Blobs);
      TDataCursor* result = nullptr;
      // The caller passes the count 2 itself, so the parameters are sent even where ParamCount is
      // 0.
      st.Execute(result, 2, false, params.Buffer, 1023, params.Descs);
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(st.RowsAffected, 1);
      EXPECT_DOUBLE_EQ(st.ExecutionTime, 0.25);
    }
    // Comes before the comparison because the frames are complete only once the whole script has
    // been played.
    ASSERT_TRUE(server.Finish());
    const std::vector<std::string> f = server.Frames();
    std::vector<std::string> expected = {
        Frame(REQUEST_CREATESTMT, Items({Le(kDb, 4)})),
        Frame(REQUEST_PREPARESTMT, Items({Le(kStatement, 4), Le(kSql.size(), 4), kSql, Le(0, 1), Le(0xFFFFFFFF, 4)})),
    };
    if (c.ParamsApart) {
      expected.push_back(Frame(REQUEST_SETSTMTPARAMS, Item(Le(kStatement, 4)) + params.Block()));
      expected.push_back(Frame(REQUEST_EXECUTESTMT, Items({Le(kStatement, 4), Le(0, 1)})));
    } else {
      // Here the block stands between the statement's number and the final byte; in the separate
      // form above, that byte stays behind in the execute request.
      expected.push_back(
          Frame(REQUEST_EXECUTESTMT, Item(Le(kStatement, 4)) + params.Block() + Item(Le(0, 1))));
    }
    expected.push_back(Frame(REQUEST_FREESTMT, Items({Le(kStatement, 4)})));
    // The three extra frames are connect, login and open database, so the statement's own requests
    // begin at index 3.
    ASSERT_EQ(f.size(), expected.size() + 3);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Hex(f[i + 3]), Hex(expected[i])) << i;
    StopEngine();
  }
}

// --- Callbacks and malformed replies against a 3.30 server -------------------------------

constexpr std::uint16_t kCallback = 11284;

// The first item is always the kind in two bytes: 12 for progress, 13 for a statement of a script
// and 14 for a notice. The items after it depend on the kind.
std::string CallbackFrame(const std::vector<std::string>& items) { return Frame(kCallback, Items(items)); }

// Greeting, login, the database and the statement.
std::vector<S::Step> UpToStatement() {
  // Leaves four requests recorded, at indexes 0 to 3, so the prepare request is frame 4 in the
  // tests that build on this.
  return Join(Greeting(), {S::Read(), S::Send(Frame(0, Items({Le(kDb, 4)}))), S::Read(),
                           S::Send(Frame(0, Items({Le(kStatement, 4)})))});
}

// A prepare reply of a 3.30 server for a statement that is no SELECT.
std::string PrepareReply(std::uint8_t kind) {
  // Five items: the kind, three zero bytes and a parameter count of 0 in four bytes. The malformed
  // cases below drop or distort one of these.
  return Frame(0, Items({Le(kind, 1), Le(0, 1), Le(0, 1), Le(0, 1), Le(0, 4)}));
}

// Returns a session that is connected and logged in; the caller owns it. The server must already
// be running with a script whose first steps cover connect and login. Compression is off by
// default so that recorded frames can be compared with plain bytes.
std::unique_ptr<TDataSession> LoggedIn(ScriptedServer& server, bool noCompression = true) {
  auto session = std::make_unique<TDataSession>(false);
  session->SetRemote(true);
  session->SetNoCompression(noCompression);
  session->SetRemotePort(server.Port());
  session->SetRemoteUser("karte");
  session->SetRemotePassword("kud72ew");
  session->SetStreamTimeout(5);
  session->Connect();
  session->Login();
  return session;
}

// The handlers get a pointer to this object as their user data and append what they are given, so
// it must outlive the statement.
struct TSeenCallbacks {
  std::vector<std::int16_t> Percents;
  std::vector<std::uint16_t> Notices;
};

// Progress is answered with the flag the handler left (it cancels); a notice
// reaches its handler; a statement of a script about to run is stored in the
// handle, and its START TRANSACTION on a database already in one changes
// nothing here; an unknown kind is ignored. Only progress is answered.
TEST(SqlRemoteCallbacks, EachKindIsHandledAndOnlyProgressIsAnswered) {
  StartEngine();
  {
    // The server waits for an answer only after the progress frame and sends the other three
    // callbacks straight on. If the client answered one of those as well, the extra frame would
    // take the place of the request the script reads next.
    ScriptedServer server(Join(UpToStatement(), {
        S::Read(), S::Send(PrepareReply(skInsert)),
        S::Read(), S::Send(kOk),  // STARTTXN of the caller
        S::Read(), S::Send(CallbackFrame({Le(12, 2), Le(0x10028, 4), Le(0, 1)})),
        S::Read(),  // the answer
        S::Send(CallbackFrame({Le(14, 2), Le(0xBEEF, 2)})),
        S::Send(CallbackFrame({Le(13, 2), Le(skStartTransaction, 1), Le(0, 1), Le(1, 1), Le(1, 1)})),
        S::Send(CallbackFrame({Le(99, 2), "whatever"})),
        S::Send(Frame(0, Items({F64(0.5), Le(3, 4)}))),
        S::Read(), S::Send(kOk),  // FREESTMT
    }));
    std::unique_ptr<TDataSession> session = LoggedIn(server);
    auto& db = dynamic_cast<TDataDirectory&>(session->OpenDatabase("kartedb", "", false));
    TSeenCallbacks seen;
    {
      TQueryStatement st(&db);
      st.Prepare("INSERT INTO t VALUES (1);\nSTART TRANSACTION");
      // Called after Prepare because the script answers in that order. It also puts the database
      // into a transaction before the server announces a START TRANSACTION.
      db.StartTransaction(false);
      st.SetProgressCallback(&seen, [](void* user, TQueryStatement*, std::int16_t percent, std::uint8_t& abort) {
        static_cast<TSeenCallbacks*>(user)->Percents.push_back(percent);
        // Setting the flag does not end Execute. The client sends it to the server and keeps
        // reading until the final reply, which is why RowsAffected is still filled.
        abort = 1;
      });
      st.NoticeUserData = &seen;
      st.NoticeCallback = [](void* user, TQueryStatement*, std::uint16_t value) {
        static_cast<TSeenCallbacks*>(user)->Notices.push_back(value);
      };
      TDataCursor* result = nullptr;
      st.Execute(result, 0, true, nullptr, 1023, nullptr);
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(st.RowsAffected, 3);
      EXPECT_EQ(st.Aborted, 1);
      // Prepare had set skInsert from its reply; the callback of kind 13 replaced it while Execute
      // was waiting.
      EXPECT_EQ(st.StatementKind, skStartTransaction);
      EXPECT_EQ(st.InScript, 1);
      EXPECT_EQ(st.ResultIsSourceCursor, 1);
      EXPECT_EQ(st.SelectAll, 1);
      EXPECT_TRUE(db.InTransactionFlag());
    }
    // 0x10028 is 65576; its low 16 bits are 0x0028, which is 40.
    EXPECT_EQ(seen.Percents, std::vector<std::int16_t>{40}) << "the low 16 bits of the percent";
    EXPECT_EQ(seen.Notices, std::vector<std::uint16_t>{0xBEEF});
    ASSERT_TRUE(server.Finish());
    const std::vector<std::string> f = server.Frames();
    // Four frames up to the statement, then prepare, start transaction, execute, the single
    // callback answer and the freeing of the statement.
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(Hex(f[7]), Hex(Frame(REQUEST_CALLBACKRESPONSE, Items({Le(1, 1)})))) << "the flag as the handler left it";
    EXPECT_EQ(Hex(f[8]), Hex(Frame(REQUEST_FREESTMT, Items({Le(kStatement, 4)}))))
        << "no request for the other kinds, nor for the mirrored transaction";
  }
  StopEngine();
}

// A handler that fails while the server waits is no lost connection: the
// callback is answered (progress with stop), the final reply is read, no
// handler is called again, and the handler's error reaches the caller.
TEST(SqlRemoteCallbacks, AFailingHandlerStopsTheStatementAndItsErrorReachesTheCaller) {
  StartEngine();
  {
    // Sent twice in this script: the first one makes the handler throw, the second one shows that
    // the handler is left alone from then on.
    const std::string progress = CallbackFrame({Le(12, 2), Le(10, 4), Le(0, 1)});
    ScriptedServer server(Join(UpToStatement(), {
        S::Read(), S::Send(PrepareReply(skInsert)),
        S::Read(), S::Send(progress),
        S::Read(),  // the answer
        S::Send(progress),
        S::Read(),  // answered without asking the handler again
        S::Send(Frame(0, Items({F64(0.5), Le(1, 4)}))),
        S::Read(), S::Send(kOk),  // FREESTMT
    }));
    std::unique_ptr<TDataSession> session = LoggedIn(server);
    auto& db = dynamic_cast<TDataDirectory&>(session->OpenDatabase("kartedb", "", false));
    int calls = 0;
    {
      TQueryStatement st(&db);
      st.Prepare("INSERT INTO t VALUES (1)");
      st.SetProgressCallback(&calls, [](void* user, TQueryStatement*, std::int16_t, std::uint8_t&) {
        // Counts before throwing, so the call that fails is included in the total.
        ++*static_cast<int*>(user);
        throw EDatabaseError("stopped by the program");
      });
      TDataCursor* result = nullptr;
      // Starts empty, so an Execute that returns normally fails the comparison below.
      std::string error;
      try {
        st.Execute(result, 0, true, nullptr, 1023, nullptr);
      } catch (const EDatabaseError& e) {
        error = e.what();
      }
      EXPECT_EQ(error, "stopped by the program");
    }
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(server.Finish());
    EXPECT_EQ(server.Connections(), 1) << "no reconnect";
    const std::vector<std::string> f = server.Frames();
    ASSERT_EQ(f.size(), 9u);
    // The handler never touched its flag, yet both answers carry 1: after a failure the client
    // asks for a stop by itself.
    for (std::size_t i : {6u, 7u}) EXPECT_EQ(Hex(f[i]), Hex(Frame(REQUEST_CALLBACKRESPONSE, Items({Le(1, 1)})))) << i;
    EXPECT_EQ(Hex(f[8]), Hex(Frame(REQUEST_FREESTMT, Items({Le(kStatement, 4)}))));
  }
  StopEngine();
}

// Replies that do not hold what they must raise an error and leave the
// statement freeable. A failure while the reply is received is retried once
// after a reconnect; the second one travels to the caller.
TEST(SqlRemoteMalformed, RepliesThatDoNotFitRaiseErrors) {
  // One lost connection in script form: the server cuts, answers the reconnect and reads the
  // repeated request. It ends on a read, so the second bad reply has to follow it.
  const std::vector<S::Step> retry = {S::Cut(), S::Read(), S::Send(kOk), S::Read()};
  // Used when the second failure costs the connection too: the statement can be freed only after
  // another reconnect.
  const std::vector<S::Step> freeAfterCut = {S::Cut(), S::Read(), S::Send(kOk), S::Read(), S::Send(kOk)};
  // Used when the client still trusts the connection, so the freeing request follows directly.
  const std::vector<S::Step> free = {S::Read(), S::Send(kOk)};
  // The two lengths agree, since 0x7FFFFFF0 less the 10 header bytes (4 + 2 + 4) is 0x7FFFFFE6.
  // Only the size itself can be the reason for the refusal, and no body is sent.
  const std::string oversized = Le(0x7FFFFFF0, 4) + Le(0, 2) + Le(0x7FFFFFE6, 4);
  const std::string longName(300, 'n');
  struct TCase {
    const char* What;
    bool Select;
    std::vector<S::Step> Steps;  // from the prepare on
    // A well-framed reply with unfitting contents gives KIRI_UNCOMPRESS; a header that cannot be
    // right gives KIRI_REMOTECOMMLOST.
    std::uint16_t Code;
  };
  // Most entries spoil the prepare reply, and Execute is then never reached. The last one prepares
  // normally and fails on a callback during Execute; it goes through the reconnect but still ends
  // with KIRI_UNCOMPRESS. In the entry with disagreeing lengths, a total of 20 calls for a body of
  // 10 bytes, while the header says 4.
  const std::vector<TCase> cases = {
      {"a prepare reply of three items", false,
       Join({S::Read(), S::Send(Frame(0, Items({Le(skInsert, 1), Le(0, 1), Le(0, 1)})))}, free), KIRI_UNCOMPRESS},
      {"a kind of two bytes", false,
       Join({S::Read(), S::Send(Frame(0, Items({Le(skInsert, 2), Le(0, 1), Le(0, 1), Le(0, 1), Le(0, 4)})))}, free),
       KIRI_UNCOMPRESS},
      {"a parameter count beyond any statement", false,
       Join({S::Read(), S::Send(Frame(0, Items({Le(skInsert, 1), Le(0, 1), Le(0, 1), Le(0, 1), Le(70000, 4)})))},
            free),
       KIRI_UNCOMPRESS},
      {"a result table name longer than its room", true,
       Join({S::Read(), S::Send(Frame(0, Items({Le(skSelect, 1), Le(0, 1), Le(0, 1), Le(0, 1), Le(0, 4), Le(9, 4),
                                                longName, Le(0, 1)})))},
            free),
       KIRI_UNCOMPRESS},
      {"an item whose length runs past the reply", false,
       Join({S::Read(), S::Send(Frame(0, Items({Le(skInsert, 1), Le(0, 1), Le(0, 1), Le(0, 1)}) + Le(4, 4) + "ab"))},
            free),
       KIRI_UNCOMPRESS},
      {"a frame larger than any message", false,
       Join(Join({S::Read(), S::Send(oversized)}, retry), Join({S::Send(oversized)}, freeAfterCut)),
       KIRI_REMOTECOMMLOST},
      {"a header whose lengths disagree", false,
       Join(Join({S::Read(), S::Send(Le(20, 4) + Le(0, 2) + Le(4, 4) + std::string(10, 'x'))}, retry),
            Join({S::Send(Le(20, 4) + Le(0, 2) + Le(4, 4) + std::string(10, 'x'))}, freeAfterCut)),
       KIRI_REMOTECOMMLOST},
      {"a progress percent wider than eight bytes", false,
       Join(Join({S::Read(), S::Send(PrepareReply(skInsert)), S::Read(),
                  S::Send(CallbackFrame({Le(12, 2), std::string(9, '\1'), Le(0, 1)}))},
                 retry),
            Join({S::Send(CallbackFrame({Le(12, 2), std::string(9, '\1'), Le(0, 1)}))}, free)),
       KIRI_UNCOMPRESS},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    StartEngine();
    {
      ScriptedServer server(Join(UpToStatement(), c.Steps));
      std::unique_ptr<TDataSession> session = LoggedIn(server);
      auto& db = dynamic_cast<TDataDirectory&>(session->OpenDatabase("kartedb", "", false));
      // Stays 0 when nothing is thrown, which matches none of the expected codes.
      std::uint16_t code = 0;
      {
        TQueryStatement st(&db);
        try {
          st.Prepare(c.Select ? "SELECT * FROM t" : "INSERT INTO t VALUES (1)");
          TDataCursor* result = nullptr;
          st.Execute(result, 0, true, nullptr, 1023, nullptr);
        } catch (const EKiriEngineError& e) {
          code = e.ErrorCode;
        }
        // Must hold after every failure, also for the SELECT case: a refused reply leaves no
        // result cursor behind.
        EXPECT_EQ(st.RemoteResultCursor, nullptr);
      }
      EXPECT_EQ(code, c.Code);
      EXPECT_TRUE(server.Finish()) << "the statement was freed at the end";
    }
    StopEngine();
  }
}

// A reply body that does not inflate, on a session that compresses.
TEST(SqlRemoteMalformed, ABodyThatDoesNotInflateIsALostConnection) {
  StartEngine();
  {
    auto packed = [](const std::string& body) { return Frame(0, Deflate(body)); };
    // Begins with the two bytes of a common zlib header, so the failure comes from the data behind
    // them.
    const std::string corrupt = Frame(0, "\x78\x9C garbage that is no zlib stream");
    // The connect and reconnect answers are sent plain, while the other good replies are packed.
    // The corrupt body comes twice, each time followed by a cut, since the client repeats the
    // prepare once before it gives up.
    ScriptedServer server({S::Read(), S::Send(ConnectReply(77, 33000)), S::Read(), S::Send(packed(Items({kSecret}))),
                           S::Read(), S::Send(packed(Items({Le(kDb, 4)}))), S::Read(),
                           S::Send(packed(Items({Le(kStatement, 4)}))), S::Read(), S::Send(corrupt), S::Cut(),
                           S::Read(), S::Send(kOk), S::Read(), S::Send(corrupt), S::Cut(), S::Read(), S::Send(kOk),
                           S::Read(), S::Send(packed(""))});
    std::unique_ptr<TDataSession> session = LoggedIn(server, false);
    auto& db = dynamic_cast<TDataDirectory&>(session->OpenDatabase("kartedb", "", false));
    {
      TQueryStatement st(&db);
      // The error surfaces only after the second corrupt reply; the first one is absorbed by the
      // reconnect.
      EXPECT_EQ(kiri::test::CodeOf([&] { st.Prepare("INSERT INTO t VALUES (1)"); }), KIRI_REMOTECOMMLOST);
    }
    EXPECT_TRUE(server.Finish());
  }
  StopEngine();
}

}  // namespace
}  // namespace kiri::sql::test
