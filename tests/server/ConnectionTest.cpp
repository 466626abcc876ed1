// One connection of the server, frame by frame, over an in-memory transport:
// the greeting and its reply, refusals before the login, logins, the session
// requests with their replies, malformed requests, reconnects with the secret
// and the answer to a resend from the remembered reply.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "server/RequestItems.h"
#include "support/Files.h"
#include "tests/db/engine/CursorTables.h"
#include "tests/server/ServerTestSupport.h"

namespace kiri::server {
namespace {

using namespace test;

// Runs connections without sockets: frames go straight to ServeFrame, and replies are read from
// the transport's list. Transports and connections are parallel lists, so index i names both
// halves of one client. The connections share the bench, and with it the sessions, which is what
// lets one connection take over the session of another.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override {
    // The connections go first because they were built on the bench's shared state, and the bench
    // goes before the engine stops.
    Connections.clear();
    Bench.reset();
    StopEngine();
  }

  TConnection& NewConnection() {
    // Held by pointer, so that a transport stays where it is when the list grows; its connection
    // keeps using it.
    Transports.push_back(std::make_unique<MemoryTransport>());
    Connections.push_back(std::make_unique<TConnection>(Bench->Shared, *Transports.back(), "10.0.0.9"));
    return *Connections.back();
  }
  MemoryTransport& TransportOf(std::size_t i) { return *Transports[i]; }
  // Serves the frame on connection i; the reply written for it (empty when none).
  std::string Serve(std::size_t i, const std::string& frame, bool* more = nullptr) {
    // Comparing the count before and after tells a frame that got no reply from one that did;
    // otherwise the reply to an earlier frame would be returned.
    const std::size_t before = Transports[i]->Out.size();
    const bool goesOn = Connections[i]->ServeFrame(frame);
    if (more) *more = goesOn;
    return Transports[i]->Out.size() > before ? Transports[i]->Out.back() : std::string();
  }
  // Greeted and logged in; the secret handed out.
  std::string LoggedIn(std::size_t i, bool noCompression = true) {
    // The compression wish goes out twice, in the greeting and, with the opposite sense, in the
    // login frame.
    Serve(i, ConnectParams(noCompression));
    const std::string reply = Serve(i, LoginFrame(kUser, kPassword, !noCompression));
    // The header is 10 bytes: total length (4), code (2) and body length (4). It is not
    // compressed, even when the body is.
    const std::string body = reply.substr(10);
    const std::vector<std::string> items = SplitItems(noCompression ? body : Inflate(body));
    // An accepted login answers with one item. A refusal carries six, so it gives an empty string
    // here.
    return items.size() == 1 ? items[0] : std::string();
  }
  std::uint32_t SessionIdOf(const std::string& greetingReply) {
    return static_cast<std::uint32_t>(FromLe(SplitItems(greetingReply.substr(10)).at(0)));
  }

  // Declared first because the bench's configuration is made from it, and so removed last.
  kiri::test::TempDir Dir;
  std::unique_ptr<ConnectionBench> Bench = std::make_unique<ConnectionBench>(TestConfig(Dir));
  std::vector<std::unique_ptr<MemoryTransport>> Transports;
  // Declared after the transports, so that the connections are destroyed before the transports
  // they write to.
  std::vector<std::unique_ptr<TConnection>> Connections;
};

// The body of an error reply is six text items that say what the error is about. They are empty
// when there is nothing to name; an unknown database, for example, fills the second one.
const std::string kSixEmpty = Items({"", "", "", "", "", ""});

TEST_F(ConnectionTest, TheGreetingGivesASessionIdAndTheServerVersion) {
  NewConnection();
  bool more = false;
  const std::string reply = Serve(0, ConnectParams(), &more);
  EXPECT_TRUE(more);
  const std::vector<std::string> items = SplitItems(reply.substr(10));
  ASSERT_EQ(items.size(), 2u);
  const std::uint32_t id = SessionIdOf(reply);
  EXPECT_NE(id, 0u);
  // Total 30, code 0, body 20: the id (4 bytes) and the version 3.30 (8 bytes), each with its length.
  EXPECT_EQ(reply, Frame(0, Items({Le(id, 4), Le(33000, 8)})));
  // Spells the header out without the Frame helper, so that a mistake in the helper cannot hide
  // one in the reply. The body is 4 + 4 bytes for the id and 4 + 8 for the version, 20 in all, and
  // the header adds 10.
  EXPECT_EQ(reply.substr(0, 10), Le(30, 4) + Le(0, 2) + Le(20, 4));
  // The session exists from the greeting on, before any login.
  EXPECT_EQ(Bench->Sessions.Count(), 1u);
}

TEST_F(ConnectionTest, NothingIsServedBeforeTheLogin) {
  struct Case {
    const char* Name;
    bool Greet;
    std::string Frame;
    std::uint16_t Code;
  };
  // Requests out of turn get the not-authorized code; a greeting that is repeated or has the wrong
  // items is an invalid request. In the malformed one the version is 4 bytes long instead of 8,
  // and the other items are missing.
  const std::vector<Case> cases = {
      {"a request before the greeting", false, Frame(5, Items({"kartedb"})), KIRI_REMOTENOTAUTH},
      {"a login before the greeting", false, LoginFrame(kUser, kPassword), KIRI_REMOTENOTAUTH},
      {"a request after the greeting", true, Frame(5, Items({"kartedb"})), KIRI_REMOTENOTAUTH},
      {"a logout after the greeting", true, Frame(2, ""), KIRI_REMOTENOTAUTH},
      {"a second greeting", true, ConnectParams(), KIRI_REMOTEINVREQUEST},
      {"a malformed greeting", false, Frame(82, Items({Le(33000, 4)})), KIRI_REMOTEINVREQUEST},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    // Each case needs a connection of its own, because the refusal ends it.
    NewConnection();
    if (cases[i].Greet) Serve(i, ConnectParams());
    // Starts as true, so that the false expected below must come from ServeFrame.
    bool more = true;
    const std::string reply = Serve(i, cases[i].Frame, &more);
    EXPECT_EQ(reply, Frame(cases[i].Code, kSixEmpty));
    EXPECT_FALSE(more) << "the connection ends";
    // Detaching drops the session that a greeting made. The count covers the whole bench, so a
    // session left over from an earlier case would show here too.
    Connections[i]->Detach();
    EXPECT_EQ(Bench->Sessions.Count(), 0u) << "a session that never logged in goes";
  }
}

TEST_F(ConnectionTest, LoginsAreCheckedAndThreeRefusalsEndTheConnection) {
  NewConnection();
  Serve(0, ConnectParams());
  bool more = false;
  // A wrong password, an unknown user and an empty login get the same reply, so a client cannot
  // tell which part was wrong.
  const std::vector<std::string> wrong = {LoginFrame(kUser, "kud72eW"), LoginFrame("nobody", kPassword),
                                          LoginFrame("", "")};
  for (std::size_t i = 0; i < wrong.size(); ++i) {
    EXPECT_EQ(Serve(0, wrong[i], &more), Frame(KIRI_REMOTEINVLOGIN, kSixEmpty));
    // The first two refusals leave the connection open for another try; the third ends it.
    EXPECT_EQ(more, i < 2);
  }
  // Accepted: the reply holds the 32-byte secret, compressed as the client asked.
  for (bool noCompression : {true, false}) {
    SCOPED_TRACE(noCompression);
    // The index the next connection will get, so it must be read before NewConnection.
    const std::size_t at = Connections.size();
    NewConnection();
    const std::string secret = LoggedIn(at, noCompression);
    EXPECT_EQ(secret.size(), kSessionSecretSize);
    // The user name compares without regard to case.
    NewConnection();
    Serve(at + 1, ConnectParams());
    // Compares the two code bytes alone, since the body holds a secret that the test cannot
    // foresee.
    EXPECT_EQ(Serve(at + 1, LoginFrame("KARTE", kPassword)).substr(4, 2), Le(0, 2));
  }
}

TEST_F(ConnectionTest, SessionRequestsAndTheirReplies) {
  // The table check further down looks for this file; one byte of content is enough for it. The
  // temporary stream closes at the end of the statement, before any request is served.
  std::ofstream(std::filesystem::path(Bench->Config.DataFolder) / "kartedb" / "userTable.DAT") << "x";
  NewConnection();
  LoggedIn(0);
  const std::string ok = Frame(0, "");
  const std::string first = Serve(0, Frame(5, Items({"kartedb"})));
  EXPECT_EQ(first, Frame(0, Items({Le(1, 4)}))) << "handles count from 1";
  // Opening the same database again gives a second handle, and the name is found whatever its
  // case.
  EXPECT_EQ(Serve(0, Frame(5, Items({"KarteDB"}))), Frame(0, Items({Le(2, 4)})));
  const std::string h = Le(1, 4);
  // The fifth item, one byte long, is the lock protocol. The next request leaves it out and has
  // five items instead of six, and both forms are accepted.
  EXPECT_EQ(Serve(0, Frame(3, Items({Le(1, 1), Le(0, 1), Le(30, 1), Le(250, 2), Le(1, 1), Le(10, 2)}))), ok);
  EXPECT_EQ(Serve(0, Frame(3, Items({Le(0, 1), Le(0, 1), Le(15, 1), Le(100, 2), Le(20, 2)}))), ok)
      << "an older client sends no lock protocol";
  EXPECT_EQ(Serve(0, Frame(7, Items({"qarnelo"}))), ok);
  EXPECT_EQ(Serve(0, Frame(8, Items({"qarnelo"}))), ok);
  EXPECT_EQ(Serve(0, Frame(9, "")), ok);
  EXPECT_EQ(Serve(0, Frame(11, Items({h}))), ok);
  EXPECT_EQ(Serve(0, Frame(12, Items({h, Le(1, 1), Le(1, 1)}))), ok);
  EXPECT_EQ(Serve(0, Frame(13, Items({h}))), ok);
  // The last item chooses where to look: 0 for the tables on disk, 1 for those in memory. The
  // reply is a single byte, 1 when the table is there.
  EXPECT_EQ(Serve(0, Frame(46, Items({h, "userTable", Le(0, 1)}))), Frame(0, Items({Le(1, 1)})));
  EXPECT_EQ(Serve(0, Frame(46, Items({h, "userTable", Le(1, 1)}))), Frame(0, Items({Le(0, 1)})))
      << "not among the in-memory tables";
  EXPECT_EQ(Serve(0, Frame(46, Items({h, "other", Le(0, 1)}))), Frame(0, Items({Le(0, 1)})));
  // Closing handle 1 does not free its number: the next open gets 3, as 2 is still in use and 1 is
  // not handed out again.
  EXPECT_EQ(Serve(0, Frame(6, Items({h}))), ok);
  // The memory database.
  EXPECT_EQ(Serve(0, Frame(5, Items({"memory"}))), Frame(0, Items({Le(3, 4)})));
}

TEST_F(ConnectionTest, BadRequestsAreAnsweredWithAnErrorAndTheConnectionGoesOn) {
  NewConnection();
  LoggedIn(0);
  struct Case {
    const char* Name;
    std::string Frame;
    std::string Reply;
  };
  // A frame that breaks the form of its request gets the invalid-request code, as does a cursor
  // handle that was not given out. An unknown database handle or an unusable database name gets
  // the invalid-database code. A usable name with no database behind it gets a code of its own and
  // the name back.
  const std::vector<Case> cases = {
      {"unknown code", Frame(140, ""), Frame(KIRI_REMOTEINVREQUEST, kSixEmpty)},
      {"code without a handler yet", Frame(76, Items({Le(1, 4)})), Frame(KIRI_REMOTEINVREQUEST, kSixEmpty)},
      {"cursor of a database never opened", Frame(14, Items({Le(1, 4)})), Frame(KIRI_REMOTEINVDB, kSixEmpty)},
      {"cursor handle never given", Frame(20, Items({Le(5, 4)})), Frame(KIRI_REMOTEINVREQUEST, kSixEmpty)},
      {"handle of 2 bytes", Frame(11, Items({Le(1, 2)})), Frame(KIRI_REMOTEINVREQUEST, kSixEmpty)},
      {"an item too many", Frame(9, Items({"x"})), Frame(KIRI_REMOTEINVREQUEST, kSixEmpty)},
      {"item longer than the body", Frame(7, Le(9, 4) + "abc"), Frame(KIRI_REMOTEINVREQUEST, kSixEmpty)},
      {"password of 256 bytes", Frame(7, Items({std::string(256, 'p')})), Frame(KIRI_REMOTEINVREQUEST, kSixEmpty)},
      {"unknown lock protocol", Frame(3, Items({Le(0, 1), Le(0, 1), Le(1, 1), Le(1, 2), Le(9, 1), Le(1, 2)})),
       Frame(KIRI_REMOTEINVREQUEST, kSixEmpty)},
      {"handle never given", Frame(11, Items({Le(77, 4)})), Frame(KIRI_REMOTEINVDB, kSixEmpty)},
      {"closing a handle never given", Frame(6, Items({Le(77, 4)})), Frame(KIRI_REMOTEINVDB, kSixEmpty)},
      {"database name with a path", Frame(5, Items({"..\\kartedb"})), Frame(KIRI_REMOTEINVDB, kSixEmpty)},
      {"database name with a slash", Frame(5, Items({"../kartedb"})), Frame(KIRI_REMOTEINVDB, kSixEmpty)},
      {"blank database name", Frame(5, Items({"  "})), Frame(KIRI_REMOTEINVDB, kSixEmpty)},
      {"unknown database", Frame(5, Items({"nosuch"})), Frame(KIRI_REMOTENODB, Items({"", "nosuch", "", "", "", ""}))},
  };
  // The cases share one connection and session, so a refusal that did damage would upset those
  // after it. The open at the end gets handle 1, which shows that none of the refused opens used
  // up a number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    bool more = false;
    EXPECT_EQ(Serve(0, c.Frame, &more), c.Reply);
    EXPECT_TRUE(more);
  }
  // Still serving.
  EXPECT_EQ(Serve(0, Frame(5, Items({"kartedb"}))), Frame(0, Items({Le(1, 4)})));
}

// Natural order has no name: a client asks for it by the number 255 after an
// empty name; any other number, or a name with it, is refused.
TEST_F(ConnectionTest, NaturalOrderIsChosenByItsNumberAndNothingElseIs) {
  {
    // Makes the table straight in the server's data folder with a local session; the block closes
    // that session before the server opens the table.
    TDataSession local(false);
    auto& db = dynamic_cast<TDataDirectory&>(
        local.OpenDatabase("db", kiri::test::SystemPath(std::filesystem::path(Dir / "data") / "kartedb"), false));
    cursortest::CreateTable(db, "People", cursortest::PeopleDefinition());
  }
  NewConnection();
  LoggedIn(0);
  Serve(0, Frame(5, Items({"kartedb"})));
  Serve(0, Frame(14, Items({Le(1, 4)})));
  // The first reply gave cursor handle 1 for database handle 1; this opens the table on that
  // cursor. The rest needs it open, hence the assert.
  ASSERT_EQ(CodeOfFrame(Serve(0, Frame(15, Items({Le(1, 4), "People", Le(0, 1), Le(0, 1), Le(0, 1)})))), 0);
  // A second local session, used to learn how long the position key is under each index; the
  // request must carry a key of that length.
  TDataSession keys(false);
  auto& db = dynamic_cast<TDataDirectory&>(
      keys.OpenDatabase("db", kiri::test::SystemPath(std::filesystem::path(Dir / "data") / "kartedb"), false));
  TDataCursor people(db);
  people.SetTableName("People");
  people.Open();
  const std::string h = Le(1, 4);
  // The body for a cursor in its first order: the cursor handle, a zero-filled position key and
  // two one-byte items. The name and the number are added per case.
  const std::string start = Item(h) + Item(std::string(people.GetKeyLength(), '\0')) + Item(Le(1, 1)) + Item(Le(0, 1));
  // The same without the handle for a cursor in natural order, where the key is a 4-byte record
  // number.
  const std::string natural = Item(Le(0, 4)) + Item(Le(1, 1)) + Item(Le(0, 1));
  // The first item of the reply is the number of the index now in use.
  auto indexOf = [](const std::string& reply) {
    const std::vector<std::string> items = SplitItems(reply.substr(10));
    return items.empty() ? -1 : static_cast<int>(FromLe(items[0]));
  };
  struct Case {
    const char* Name;
    std::string Body;
  };
  // The number is accepted as a single byte of 255 after an empty name and as the last item; each
  // case breaks one of these points.
  for (const Case& c : std::vector<Case>{{"number 1", start + Item("") + Item(Le(1, 1))},
                                         {"a name with it", start + Item("ByCode") + Item(Le(255, 1))},
                                         {"a number of 2 bytes", start + Item("") + Item(Le(255, 2))},
                                         {"an item after it", start + Item("") + Item(Le(255, 1)) + Item("")}}) {
    SCOPED_TRACE(c.Name);
    // A refused request leaves the cursor's order as it was, so the same start works for the next
    // case and for the accepted request after the loop.
    EXPECT_EQ(Serve(0, Frame(19, c.Body)), Frame(KIRI_REMOTEINVREQUEST, kSixEmpty));
  }
  // From here the order changes with the requests: first order to 255, to 1, to 255 and to 0. Each
  // body must fit the order the one before left behind, so these lines cannot change places.
  EXPECT_EQ(indexOf(Serve(0, Frame(19, start + Item("") + Item(Le(255, 1))))), 255);
  // In natural order the position key is the record number; the empty name leaves it.
  EXPECT_EQ(indexOf(Serve(0, Frame(19, Item(h) + natural + Item("ByCode")))), 1);
  // The server's cursor is on ByCode now, so the key is measured again on that index.
  people.SetIndexName("ByCode");
  const std::string byCode = Item(h) + Item(std::string(people.GetKeyLength(), '\0')) + Item(Le(1, 1)) + Item(Le(0, 1));
  EXPECT_EQ(indexOf(Serve(0, Frame(19, byCode + Item("") + Item(Le(255, 1))))), 255);
  // An empty name with no number after it selects the first index, 0, and so leaves natural order.
  EXPECT_EQ(indexOf(Serve(0, Frame(19, Item(h) + natural + Item("")))), 0);
}

TEST_F(ConnectionTest, CompressedRequestsAndReplies) {
  NewConnection();
  LoggedIn(0, /*noCompression=*/false);
  // The body alone is deflated, and its length in the header is that of the deflated bytes.
  const std::string reply = Serve(0, Frame(5, Deflate(Items({"kartedb"}))));
  EXPECT_EQ(CodeOfFrame(reply), 0);
  EXPECT_EQ(Inflate(reply.substr(10)), Items({Le(1, 4)}));
  // A body that does not inflate, or inflates beyond the items.
  const std::string bad = Serve(0, Frame(5, "plain bytes"));
  EXPECT_EQ(CodeOfFrame(bad), KIRI_REMOTEINVREQUEST);
  // An error reply is compressed as well, even when the request's body could not be inflated.
  EXPECT_EQ(Inflate(bad.substr(10)), kSixEmpty);
  // One byte after the end of a valid compressed stream is enough for a refusal.
  EXPECT_EQ(CodeOfFrame(Serve(0, Frame(5, Deflate(Items({"kartedb"})) + "x"))), KIRI_REMOTEINVREQUEST);
}

TEST_F(ConnectionTest, FramesWhoseHeaderDisagreesEndTheConnection) {
  NewConnection();
  LoggedIn(0);
  bool more = true;
  std::string frame = Frame(9, "");
  // Byte 6 is the lowest byte of the body length, after the 4-byte total and the 2-byte code.
  frame[6] = 1;  // body length 1 in a frame of 10 bytes
  // Unlike a bad item, which is answered with an error, a header that contradicts the frame gets
  // no reply and ends the connection.
  EXPECT_EQ(Serve(0, frame, &more), "");
  EXPECT_FALSE(more);
  // Greeted but not logged in. The header of the large frame is consistent, so it is the 5000-byte
  // user name that makes it too big at this stage.
  NewConnection();
  Serve(1, ConnectParams());
  // Before the login a frame is small.
  EXPECT_FALSE(Connections[1]->ServeFrame(Frame(1, Items({std::string(5000, 'u'), kPassword}))));
}

TEST_F(ConnectionTest, AReconnectNeedsTheSecretAndAnswersALostReplyFromMemory) {
  NewConnection();
  const std::uint32_t id = SessionIdOf(Serve(0, ConnectParams()));
  // Skips the 10-byte header and the 4-byte length of the single item.
  const std::string secret = Serve(0, LoginFrame(kUser, kPassword)).substr(14);
  ASSERT_EQ(secret.size(), 32u);
  const std::string open = Frame(5, Items({"kartedb"}));
  EXPECT_EQ(Serve(0, open), Frame(0, Items({Le(1, 4)})));
  // The reply of this close is lost on the way: the client saw two replies (login, open).
  const std::string close = Frame(6, Items({Le(1, 4)}));
  // The server has now sent three counted replies: login, open and close.
  EXPECT_EQ(Serve(0, close), Frame(0, ""));
  // Builds a greeting that names an existing session, with its secret and the number of replies
  // the client has received; the server compares that number with its own count.
  auto rejoin = [&](const std::string& key, std::uint32_t received, bool noCompression = true) {
    return Frame(0, Items({Le(33000, 8), Le(id, 4), Le(noCompression ? 1 : 0, 1), "testpc1234", Le(4321, 4), key,
                           Le(received, 4)}));
  };
  struct Case {
    const char* Name;
    std::string Frame;
  };
  // A wrong, missing or shortened secret and an unknown session get the same reply as a failed
  // login, so the reply does not show whether a session exists.
  for (const Case& c : {Case{"wrong secret", rejoin(std::string(32, 'x'), 2)}, Case{"no secret", rejoin("", 2)},
                        Case{"secret cut short", rejoin(secret.substr(0, 31), 2)},
                        Case{"unknown session", Frame(0, Items({Le(33000, 8), Le(id + 1, 4), Le(1, 1), "pc",
                                                                Le(1, 4), secret, Le(2, 4)}))}}) {
    SCOPED_TRACE(c.Name);
    const std::size_t at = Connections.size();
    NewConnection();
    bool more = true;
    EXPECT_EQ(Serve(at, c.Frame, &more), Frame(KIRI_REMOTEINVLOGIN, kSixEmpty));
    EXPECT_FALSE(more);
  }
  EXPECT_TRUE(Bench->Sessions.Owns(id, 1)) << "a refused reconnect takes nothing over";
  const std::size_t back = Connections.size();
  NewConnection();
  // The client reports 2 replies and the server has sent 3, so the next request is taken as a
  // resend of the last one.
  EXPECT_EQ(Serve(back, rejoin(secret, 2)), Frame(0, ""));
  bool more = true;
  // The session changed hands at the reconnect, so a frame on the first connection finds that it
  // no longer owns it.
  Serve(0, Frame(9, ""), &more);
  EXPECT_FALSE(more) << "the old connection lost the session to the reconnect";
  // The resend is answered with the remembered reply; run again it would fail (handle gone).
  EXPECT_EQ(Serve(back, close), Frame(0, ""));
  // A request that repeats the one before it is run again.
  EXPECT_EQ(Serve(back, close), Frame(KIRI_REMOTEINVDB, kSixEmpty));
  // Reconnecting when every reply arrived: the resend is a new request and runs.
  const std::size_t third = Connections.size();
  NewConnection();
  EXPECT_EQ(Serve(third, rejoin(secret, 4)), Frame(0, ""));
  // Run as a new request, not answered from memory. Handle 2 shows that the session's numbering
  // went on through both reconnects.
  EXPECT_EQ(Serve(third, open), Frame(0, Items({Le(2, 4)})));
}

TEST_F(ConnectionTest, LogoutEndsTheSessionWithoutAReply) {
  NewConnection();
  LoggedIn(0);
  bool more = true;
  // The client does not wait for an answer to a logout, so an empty string is expected, not a
  // reply with code 0.
  EXPECT_EQ(Serve(0, Frame(2, ""), &more), "");
  EXPECT_FALSE(more);
  // The session goes at once, without the connection being detached, so it cannot be rejoined.
  EXPECT_EQ(Bench->Sessions.Count(), 0u);
}

TEST(ReplyItems, DataHeadersGoOutWithoutTheTablePassword) {
  std::string header(127, 'h');
  // Differs from the filler, so the expectation also covers the first byte of the blanked range.
  header[87] = 5;
  TReplyItems out;
  out.DataHeader(header);
  std::string expected = header;
  // Bytes 87 to 102 are zeroed and the rest stays as it was. The header keeps its 127 bytes, so
  // whatever follows the password is still at its place.
  for (std::size_t i = 87; i < 87 + 16; ++i) expected[i] = '\0';
  EXPECT_EQ(out.Body, Item(expected));
}

}  // namespace
}  // namespace kiri::server
