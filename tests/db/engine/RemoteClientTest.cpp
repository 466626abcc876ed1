// The client side of the remote protocol against a scripted server on loopback:
// the bytes of every session request as the message layout gives them (header,
// items, compression), replies in pieces, the reconnect and its resend, logins,
// server errors, trace texts, and replies that are malformed in every way the
// client must survive (short, oversized, lengths that disagree, bodies that do
// not inflate, items longer than their room).

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/engine/DataDirectory.h"
#include "db/engine/RemoteClient.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "db/support/FileLayer.h"
#include "platform/data/DataSet.h"
#include "platform/net/Net.h"
#include "support/EngineCodes.h"

namespace kiri {
namespace {

using test::CodeOf;

// --- Bytes as the layout gives them -------------------------------------------------------

std::string Le(std::uint64_t v, int width) {
  // Least significant byte first: Le(33000, 8) gives E8 80 and six zero bytes. Bits above the
  // width are dropped, and the width may be at most 8.
  std::string s;
  for (int i = 0; i < width; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// An item is its length in four bytes and then its bytes. An empty text is therefore four zero
// bytes and not nothing.
std::string Item(const std::string& bytes) { return Le(bytes.size(), 4) + bytes; }
std::string Items(const std::vector<std::string>& items) {
  std::string body;
  for (const std::string& i : items) body += Item(i);
  return body;
}
// Header (total, code, body length) and body.
std::string Frame(std::uint16_t code, const std::string& body) {
  // The total counts the 10 header bytes too, the body length does not: an 11-byte body gives 21
  // and 11. Replies use the same frame, with 0 or an error code in place of the request code.
  return Le(body.size() + 10, 4) + Le(code, 2) + Le(body.size(), 4) + body;
}
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}
std::string Deflate(const std::string& plain) {
  // compressBound gives the room the worst case needs; compress2 then sets size to the bytes
  // really written, and the string is cut to that.
  uLongf size = compressBound(plain.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                      plain.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}
std::string Inflate(const std::string& packed, std::size_t size) {
  // The size is the room for the plain bytes and may be larger than needed, but not smaller. A
  // failure returns a text that matches no expected body, so the comparison shows it.
  std::string out(size, '\0');
  uLongf got = size;
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &got, reinterpret_cast<const Bytef*>(packed.data()),
                 packed.size()) != Z_OK)
    return "<does not inflate>";
  out.resize(got);
  return out;
}
const std::string kSecret(32, 'S');
// An error reply carries six texts; this is the body for one whose texts are all empty.
const std::string kNoTexts = Items({"", "", "", "", "", ""});

// --- A server that follows a script ------------------------------------------------------

// Steps, in order, over as many connections as the script cuts: read one whole
// frame (kept for the test to compare), send bytes (in pieces of the given size),
// or cut the connection (the next read accepts the next one). Every wait is
// bounded; the thread ends with the object.
class ScriptedServer {
 public:
  struct Step {
    enum Kind { Read, Send, Cut } What;
    std::string Bytes;
    // With 0 the bytes go out in one send.
    std::size_t Piece = 0;
  };
  static Step Read() { return {Step::Read, {}, 0}; }
  static Step Send(std::string bytes, std::size_t piece = 0) { return {Step::Send, std::move(bytes), piece}; }
  static Step Cut() { return {Step::Cut, {}, 0}; }

  explicit ScriptedServer(std::vector<Step> script) : Script(std::move(script)) {
    // Port 0 lets the system choose a free port. Listening starts before the constructor returns,
    // so a client can connect at once, even if the thread has not reached its first accept.
    EXPECT_TRUE(Listener.Listen("127.0.0.1", 0));
    // The thread starts in the body and not in the initialiser list, because Run uses members that
    // are declared after Thread.
    Thread = std::thread([this] { Run(); });
  }
  ~ScriptedServer() {
    // Stop ends the accept loop and is looked at between steps; a receive already under way ends
    // by its own timeout. Only then does the join return and let the members go.
    Stop = true;
    Thread.join();
  }
  int Port() const { return Listener.Port(); }
  // The frames read so far.
  std::vector<std::string> Frames() {
    // Returns a copy made under the lock, since the server thread may still be adding frames.
    std::lock_guard<std::mutex> lock(Mutex);
    return Received;
  }
  int Connections() const { return Accepted.load(); }
  // Waits until the script has run (bounded).
  bool Finish() {
    // Waits at most 500 times 10 ms, about five seconds. False means the script is still waiting
    // or gave up early.
    for (int i = 0; i < 500 && !Done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Done.load();
  }

 private:
  bool EnsureConnection(net::TcpSocket& s) {
    // Accepts in slices of 100 ms so that Stop is noticed. It is called by the step that needs a
    // connection, so after a cut the next read or send picks up the client's new one.
    while (!s.Connected() && !Stop.load()) {
      if (Listener.Accept(s, nullptr, 100)) ++Accepted;
    }
    return s.Connected();
  }
  void Run() {
    net::TcpSocket s;
    // This limit is checked between steps. Each early return below leaves Done false, which makes
    // Finish report that the script did not complete.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (const Step& step : Script) {
      if (Stop.load() || std::chrono::steady_clock::now() > until) return;
      if (step.What == Step::Cut) {
        s.Close();
        continue;
      }
      if (!EnsureConnection(s)) return;
      if (step.What == Step::Send) {
        // For an empty send the piece is 0 as well, but the loop then has no round and cannot
        // spin.
        const std::size_t piece = step.Piece ? step.Piece : step.Bytes.size();
        for (std::size_t at = 0; at < step.Bytes.size(); at += piece) {
          s.Send(std::string_view(step.Bytes).substr(at, piece), 5000);
          // The pause makes it likely that the client gets the pieces in separate reads and has to
          // put the reply together.
          if (step.Piece) std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        continue;
      }
      std::string head;
      std::string rest;
      if (!s.ReceiveExactly(4, head, 5000)) return;
      const auto total = static_cast<std::uint32_t>(static_cast<unsigned char>(head[0]) |
                                                    static_cast<unsigned char>(head[1]) << 8 |
                                                    static_cast<unsigned char>(head[2]) << 16 |
                                                    static_cast<unsigned char>(head[3]) << 24);
      // The total includes its own four bytes, which are already read. A value below 4 would wrap
      // around in the subtraction, and the upper limit of 64 MB keeps a garbled length from asking
      // for a huge buffer.
      if (total < 4 || total > (64u << 20) || !s.ReceiveExactly(total - 4, rest, 5000)) return;
      std::lock_guard<std::mutex> lock(Mutex);
      // The frame is kept whole, length field included, so that tests can compare it byte for
      // byte.
      Received.push_back(head + rest);
    }
    // Set before the short hold below, so Finish does not have to wait for it.
    Done = true;
    // Hold the last connection open a moment for a reply the client is still reading.
    for (int i = 0; i < 20 && !Stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::vector<Step> Script;
  net::TcpListener Listener;
  std::thread Thread;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Done{false};
  std::atomic<int> Accepted{0};
  std::mutex Mutex;
  std::vector<std::string> Received;
};

using S = ScriptedServer;

// What the client says of itself in CONNECTPARAMS and RECONNECT.
std::string ClientName() { return GetMachineName() + std::to_string(::getpid()); }
// The ID of the calling thread: expected frames must be built on the thread that made the request,
// which here is the test's own.
std::string ThreadId() { return Le(static_cast<std::uint32_t>(::gettid()), 4); }

std::string ConnectParams(bool noCompression) {
  // Client version in eight bytes, a flag that is 1 when compression is off, then who is calling.
  return Frame(82, Items({Le(33000, 8), Le(noCompression ? 1 : 0, 1), ClientName(), ThreadId()}));
}
std::string Reconnect(std::uint32_t id, std::uint32_t replies, bool noCompression = true) {
  // Compared with CONNECTPARAMS the session ID follows the version, and the login's secret and the
  // number of replies received so far come at the end.
  return Frame(0, Items({Le(33000, 8), Le(id, 4), Le(noCompression ? 1 : 0, 1), ClientName(), ThreadId(), kSecret,
                         Le(replies, 4)}));
}
std::string ConnectReply(std::uint32_t id, std::int64_t version) {
  // The version is the second item; a server that leaves it out is covered by the test for an old
  // server.
  return Frame(0, Items({Le(id, 4), Le(static_cast<std::uint64_t>(version), 8)}));
}
std::string Login(const std::string& user, const std::string& password) {
  return Frame(1, Items({user, password}));
}
// Success without a body: just the 10 header bytes.
const std::string kOk = Frame(0, "");
// Built from kSecret, so it has to stay below it: constants of one file are initialised in the
// order of their definition.
const std::string kLoginOk = Frame(0, Items({kSecret}));

// The greeting and login every logged-in script starts with.
std::vector<S::Step> Greeting() {
  // Two frames are read here, so in a test that starts with this script the first request after
  // the login is frame 2. The session ID 77 comes back in a reconnect.
  return {S::Read(), S::Send(ConnectReply(77, 33000)), S::Read(), S::Send(kLoginOk)};
}
std::vector<S::Step> Join(std::vector<S::Step> a, const std::vector<S::Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class RemoteClientTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override {
    // The session is destroyed while the engine still runs, and only then is the engine stopped.
    Session.reset();
    StopEngine();
  }
  // A remote session on the scripted server, compression as asked.
  TDataSession& Open(const ScriptedServer& server, bool noCompression = true) {
    // A second call replaces the session, so a reference returned earlier is no longer valid.
    // Tests that open several sessions take a new one each time.
    Session = std::make_unique<TDataSession>(false);
    Session->SetRemote(true);
    Session->SetNoCompression(noCompression);
    Session->SetRemotePort(server.Port());
    Session->SetRemoteUser("karte");
    Session->SetRemotePassword("kud72ew");
    Session->SetStreamTimeout(5);
    return *Session;
  }
  // Uses up the first two requests and replies of the script, those of Greeting or ones of the
  // same shape.
  TDataSession& OpenLoggedIn(const ScriptedServer& server, bool noCompression = true) {
    TDataSession& s = Open(server, noCompression);
    s.Connect();
    s.Login();
    return s;
  }
  std::unique_ptr<TDataSession> Session;
};

// Needs no server: the request is only built and its buffer inspected.
TEST(RemoteFraming, AnItemRequestHasTheLayoutsBytes) {
  TDataSession session(false);
  TRemoteClient client(session);
  client.SetRequestCode(7);
  client.BeginRequest();
  client.WriteRequestItem("ab", 2);
  const std::uint8_t number[4] = {1, 2, 3, 4};
  client.WriteRequestItem(number, 4);
  client.FinishRequest();
  // Total 24, code 7, body 14; then the two items.
  EXPECT_EQ(Hex(std::string(client.GetRequestBuffer())), "18000000" "0700" "0E000000" "02000000" "6162" "04000000" "01020304");
  EXPECT_EQ(GetRequestCodeName(REQUEST_OPENDATADIR), "REQUEST_OPENDATADIR");
  EXPECT_EQ(GetRequestCodeName(138), "REQUEST_DELETERECORDBLOCK");
  EXPECT_EQ(GetRequestCodeName(118), "") << "117 to 119 have no name";
  // A code without a name gives an empty text and no error, also just past 138.
  EXPECT_EQ(GetRequestCodeName(139), "");
}

TEST_F(RemoteClientTest, ConnectLoginAndSessionParameters) {
  // The four bytes of the session ID all differ, so a wrong byte order would be seen in the value
  // below.
  ScriptedServer server({S::Read(), S::Send(ConnectReply(0x01020304, 33000)), S::Read(), S::Send(kLoginOk),
                         S::Read(), S::Send(kOk)});
  TDataSession& s = Open(server);
  s.Connect();
  EXPECT_TRUE(s.IsConnected());
  EXPECT_EQ(s.GetRemoteSessionId(), 0x01020304u);
  EXPECT_EQ(s.GetServerVersion(), 33000);
  s.Login();
  EXPECT_TRUE(s.IsLoggedIn());
  s.SetLockRetryCount(30);  // logged in: the parameters go at once
  ASSERT_TRUE(server.Finish());
  const std::vector<std::string> f = server.Frames();
  // Connect, login, and the parameters that the setter sent.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(Hex(f[0]), Hex(ConnectParams(true)));
  // User and password as two text items: total 30, code 1, body 20.
  EXPECT_EQ(Hex(f[1]), "1E000000" "0100" "14000000" "05000000" "6B61727465" "07000000" "6B756437326577");
  // Flush 0, strict 0, retries 30, wait 100, lock protocol 0 (3.04 and later), progress steps 20.
  EXPECT_EQ(Hex(f[2]), Hex(Frame(3, Items({Le(0, 1), Le(0, 1), Le(30, 1), Le(100, 2), Le(0, 1), Le(20, 2)}))));
}

TEST_F(RemoteClientTest, AnOldServerGivesTheIdAloneAndGetsNoLockProtocol) {
  // The reply has no version item, and the client then takes the server for 30300.
  ScriptedServer server({S::Read(), S::Send(Frame(0, Items({Le(9, 4)}))), S::Read(), S::Send(kLoginOk), S::Read(),
                         S::Send(kOk)});
  TDataSession& s = OpenLoggedIn(server);
  EXPECT_EQ(s.GetServerVersion(), 30300);
  s.SendSessionParams();
  ASSERT_TRUE(server.Finish());
  // The same items as for a newer server without the one-byte lock protocol between wait and
  // progress steps: five items, a body of 27 bytes and a total of 37, where six items make 32 and
  // 42. The 15 retries are what the session has when the test sets none.
  EXPECT_EQ(Hex(server.Frames()[2]), Hex(Frame(3, Items({Le(0, 1), Le(0, 1), Le(15, 1), Le(100, 2), Le(20, 2)}))));
}

TEST_F(RemoteClientTest, DatabasesPasswordsTransactionsAndTables) {
  ScriptedServer server(Join(Greeting(), {
      S::Read(), S::Send(Frame(0, Items({Le(0x0A0B0C0D, 4)}))),  // OPENDATADIR
      S::Read(), S::Send(kOk),                                   // ADDPASSWORD
      S::Read(), S::Send(kOk),                                   // DELPASSWORD
      S::Read(), S::Send(kOk),                                   // DELALLPASSWORDS
      S::Read(), S::Send(kOk),                                   // STARTTXN
      S::Read(), S::Send(kOk),                                   // COMMITTXN
      S::Read(), S::Send(kOk),                                   // ROLLBACKTXN
      S::Read(), S::Send(Frame(0, Items({Le(1, 1)}))),           // TABLEEXISTS
      S::Read(), S::Send(Frame(0, Items({Le(0, 1)}))),           // TABLEEXISTS
      S::Read(), S::Send(kOk),                                   // CLOSEDATADIR
  }));
  TDataSession& s = OpenLoggedIn(server);
  auto& db = dynamic_cast<TDataDirectory&>(s.OpenDatabase("kartedb", "", false));
  // The handle from the reply is kept and goes out as the first item of each later request on this
  // database.
  EXPECT_EQ(db.ServerHandle, 0x0A0B0C0D);
  s.AddPassword("qarnelo");
  s.RemovePassword("qarnelo");
  s.RemoveAllPasswords();
  db.StartTransaction(false);
  EXPECT_TRUE(db.InTransactionFlag());
  db.Commit(true, false, false);
  // The rollback follows the commit with no new start between them, and it still sends its
  // request.
  db.Rollback(false);
  EXPECT_TRUE(db.TableExists("userTable", false));
  EXPECT_FALSE(db.TableExists("temp", true));
  s.CloseDatabase(&db, false);
  ASSERT_TRUE(server.Finish());
  const std::vector<std::string> f = server.Frames();
  // Two frames of the greeting and ten requests, in the order of the calls above.
  ASSERT_EQ(f.size(), 12u);
  const std::string handle = Le(0x0A0B0C0D, 4);
  // OPENDATADIR: the name, 7 bytes: total 21, code 5, body 11.
  EXPECT_EQ(Hex(f[2]), "15000000" "0500" "0B000000" "07000000" "6B617274656462");
  EXPECT_EQ(Hex(f[3]), Hex(Frame(7, Items({"qarnelo"}))));
  EXPECT_EQ(Hex(f[4]), Hex(Frame(8, Items({"qarnelo"}))));
  EXPECT_EQ(Hex(f[5]), "0A000000" "0900" "00000000");
  EXPECT_EQ(Hex(f[6]), "12000000" "0B00" "08000000" "04000000" "0D0C0B0A");
  // COMMITTXN: handle, end 1, flush 0.
  EXPECT_EQ(Hex(f[7]), "1C000000" "0C00" "12000000" "04000000" "0D0C0B0A" "01000000" "01" "01000000" "00");
  EXPECT_EQ(Hex(f[8]), Hex(Frame(13, Items({handle}))));
  EXPECT_EQ(Hex(f[9]), Hex(Frame(46, Items({handle, "userTable", Le(0, 1)}))));
  // The last byte tells a temporary table's query from the one before it; it is the second
  // argument of TableExists.
  EXPECT_EQ(Hex(f[10]), Hex(Frame(46, Items({handle, "temp", Le(1, 1)}))));
  EXPECT_EQ(Hex(f[11]), Hex(Frame(6, Items({handle}))));
}

TEST_F(RemoteClientTest, LargeBodiesTravelCompressedExceptTheGreetings) {
  const std::string big(200000, 'x');
  const std::string bigReply = Items({std::string(150000, 'y'), "tail"});
  // Greeting replies plain; the login reply and the rest compressed, the large
  // one arriving in pieces of 7000 bytes.
  ScriptedServer server({S::Read(), S::Send(ConnectReply(5, 33000)), S::Read(),
                         S::Send(Frame(0, Deflate(Items({kSecret})))), S::Read(),
                         S::Send(Frame(0, Deflate(bigReply)), 7000)});
  TDataSession& s = OpenLoggedIn(server, /*noCompression=*/false);
  // The steps of one exchange by hand, in the order they need: code, begin, items, finish, send.
  // The typed calls of the session are passed over so that an item of any size can be sent.
  s.SetRequestCode(REQUEST_ADDPASSWORD);
  s.BeginRequest();
  s.WriteRequestItem(big.data(), static_cast<std::int32_t>(big.size()));
  s.FinishRequest();
  s.SendAndReceive();
  std::string item;
  // Each call returns the length of the next item and fills the string with it, so the items have
  // to be read in the order they were sent.
  EXPECT_EQ(s.ReadReplyItem(item), 150000);
  EXPECT_EQ(item, std::string(150000, 'y'));
  EXPECT_EQ(s.ReadReplyItem(item), 4);
  EXPECT_EQ(item, "tail");
  // The inflated reply's header is written back: total and body length of the plain bytes.
  EXPECT_EQ(Hex(std::string(s.GetReplyBuffer().substr(0, 10))), Hex(Le(bigReply.size() + 10, 4) + Le(0, 2) +
                                                                            Le(bigReply.size(), 4)));
  ASSERT_TRUE(server.Finish());
  const std::vector<std::string> f = server.Frames();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(Hex(f[0]), Hex(ConnectParams(false))) << "CONNECTPARAMS is never compressed";
  // LOGIN and the large request: one zlib stream of all items, its length in the header.
  for (std::size_t i : {1u, 2u}) {
    // An ASSERT and not an EXPECT, because the checks below index and cut the frame and need the
    // header and some body to be there.
    ASSERT_GE(f[i].size(), 12u);
    EXPECT_EQ(static_cast<unsigned char>(f[i][10]), 0x78) << "a zlib stream";
    // On the wire both lengths describe the packed bytes, unlike in the reply buffer above, where
    // they are those of the plain ones.
    EXPECT_EQ(f[i].substr(0, 4), Le(f[i].size(), 4));
    EXPECT_EQ(f[i].substr(6, 4), Le(f[i].size() - 10, 4));
  }
  // The plain body is 4 + 5 + 4 + 7 = 20 bytes, well inside the room of 100.
  EXPECT_EQ(Inflate(f[1].substr(10), 100), Items({"karte", "kud72ew"}));
  EXPECT_EQ(f[2].substr(4, 2), Le(7, 2));
  EXPECT_LT(f[2].size(), 2000u) << "level 9 packs 200000 equal bytes small";
  EXPECT_EQ(Inflate(f[2].substr(10), 300000), Item(big));
}

TEST_F(RemoteClientTest, AFailedExchangeReconnectsWithTheSecretAndResendsTheSameBytes) {
  // The first STARTTXN is read, then the connection is cut before its reply.
  ScriptedServer server(Join(Greeting(), {
      S::Read(), S::Send(Frame(0, Items({Le(3, 4)}))),  // OPENDATADIR
      S::Read(), S::Cut(),                              // STARTTXN, no reply
      S::Read(), S::Send(kOk),                          // RECONNECT
      S::Read(), S::Send(kOk),                          // STARTTXN again
  }));
  TDataSession& s = OpenLoggedIn(server);
  auto& db = dynamic_cast<TDataDirectory&>(s.OpenDatabase("kartedb", "", false));
  // Returns normally although the connection was cut: reconnect and resend happen inside the
  // exchange and the caller does not notice them.
  db.StartTransaction(false);
  EXPECT_TRUE(db.InTransactionFlag());
  ASSERT_TRUE(server.Finish());
  const std::vector<std::string> f = server.Frames();
  // Connect, login, OPENDATADIR, STARTTXN, RECONNECT and STARTTXN again.
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_EQ(Hex(f[3]), Hex(Frame(11, Items({Le(3, 4)}))));
  // Session id 77, the secret from the login, and two replies received since
  // the connect (LOGIN and OPENDATADIR; CONNECTPARAMS not counted).
  EXPECT_EQ(Hex(f[4]), Hex(Reconnect(77, 2)));
  EXPECT_EQ(Hex(f[5]), Hex(f[3])) << "the same request bytes once more";
}

TEST_F(RemoteClientTest, ASecondFailureRaisesCommunicationLost) {
  // The request is cut, the reconnect succeeds, and the resent request is cut too. There is no
  // third try.
  ScriptedServer server(Join(Greeting(), {S::Read(), S::Cut(), S::Read(), S::Send(kOk), S::Read(), S::Cut()}));
  TDataSession& s = OpenLoggedIn(server);
  EXPECT_EQ(CodeOf([&] { s.RemoveAllPasswords(); }), KIRI_REMOTECOMMLOST);
  EXPECT_FALSE(s.IsConnected());
}

TEST_F(RemoteClientTest, AReconnectTheServerRefusesRaisesItsCode) {
  // The reconnect is answered with an error frame, so the caller gets the server's code and not
  // the general one for a lost connection.
  ScriptedServer server(Join(Greeting(), {S::Read(), S::Cut(), S::Read(), S::Send(Frame(KIRI_REMOTEINVLOGIN, kNoTexts))}));
  TDataSession& s = OpenLoggedIn(server);
  EXPECT_EQ(CodeOf([&] { s.RemoveAllPasswords(); }), KIRI_REMOTEINVLOGIN);
  EXPECT_FALSE(s.IsConnected());
}

TEST_F(RemoteClientTest, LoginRefusalsAskTheCallbackAndEndAfterThree) {
  const std::string refused = Frame(KIRI_REMOTEINVLOGIN, kNoTexts);
  ScriptedServer server({S::Read(), S::Send(ConnectReply(1, 33000)), S::Read(), S::Send(refused), S::Read(),
                         S::Send(refused), S::Read(), S::Send(refused)});
  TDataSession& s = Open(server);
  int asked = 0;
  // The callback writes user and password through its references, and the next try sends them.
  // Returning true means try again.
  s.SetLoginCallback([&](std::string& user, std::string& password) {
    ++asked;
    user = "u" + std::to_string(asked);
    password = "p";
    return true;
  });
  s.Connect();
  try {
    s.Login();
    // Reached only if Login returns; without this line the test would pass when nothing is thrown.
    ADD_FAILURE() << "three refusals must raise";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_REMOTEINVLOGIN);
    EXPECT_EQ(e.ContextServer, "127.0.0.1");
  }
  EXPECT_EQ(asked, 2) << "asked before the second and the third try";
  EXPECT_FALSE(s.IsConnected());
  ASSERT_TRUE(server.Finish());
  const std::vector<std::string> f = server.Frames();
  // CONNECTPARAMS and three logins: the first with the session's own user, the other two with what
  // the callback gave.
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(Hex(f[1]), Hex(Login("karte", "kud72ew")));
  EXPECT_EQ(Hex(f[2]), Hex(Login("u1", "p")));
  EXPECT_EQ(Hex(f[3]), Hex(Login("u2", "p")));
}

TEST_F(RemoteClientTest, ACancelledLoginAbortsSilentlyAndAnotherRefusalRaisesAtOnce) {
  {
    // The script has no step for a LOGIN. With an empty password the client asks the callback
    // before it sends one, and the refusal there ends the login.
    ScriptedServer server({S::Read(), S::Send(ConnectReply(1, 33000))});
    TDataSession& s = Open(server);
    s.SetRemotePassword("");
    s.SetLoginCallback([](std::string&, std::string&) { return false; });
    s.Connect();
    EXPECT_THROW(s.Login(), EAbort);
    EXPECT_FALSE(s.IsConnected());
  }
  {
    // Only a refused user or password leads to another try; a different code is raised after the
    // first reply.
    ScriptedServer server({S::Read(), S::Send(ConnectReply(1, 33000)), S::Read(),
                           S::Send(Frame(KIRI_REMOTEMAXCONNECT, kNoTexts))});
    TDataSession& s = Open(server);
    s.Connect();
    try {
      s.Login();
      ADD_FAILURE();
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KIRI_REMOTEMAXCONNECT);
      EXPECT_EQ(e.ContextUser, "karte");
    }
    EXPECT_FALSE(s.IsConnected());
  }
}

TEST_F(RemoteClientTest, AServerErrorCarriesItsSixTexts) {
  ScriptedServer server(Join(Greeting(), {S::Read(), S::Send(Frame(9729, Items({"karte", "kartedb", "userTable",
                                                                                   "Name", "ByName", "more"})))}));
  TDataSession& s = OpenLoggedIn(server);
  try {
    s.AddPassword("x");
    ADD_FAILURE();
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 9729);
    // The server's name is not among the six texts of the reply; the client adds it. The texts
    // fill user, database, table, field, index and extra in that order.
    EXPECT_EQ(e.ContextServer, "127.0.0.1");
    EXPECT_EQ(e.ContextUser, "karte");
    EXPECT_EQ(e.ContextDatabase, "kartedb");
    EXPECT_EQ(e.ContextTable, "userTable");
    EXPECT_EQ(e.ContextField, "Name");
    EXPECT_EQ(e.ContextIndex, "ByName");
    EXPECT_EQ(e.ContextExtra, "more");
  }
  EXPECT_TRUE(s.IsConnected()) << "an error reply keeps the connection";
}

TEST_F(RemoteClientTest, TraceTextsNameTheRequestAndItsSize) {
  ScriptedServer server(Join(Greeting(), {S::Read(), S::Send(Frame(0, Items({Le(1, 4)})))}));
  TDataSession& s = OpenLoggedIn(server);
  std::vector<std::string> lines;
  // Switched on after the login, so the only lines are those of the one request and its reply.
  s.SetRemoteTrace(true);
  s.SetTraceCallback([&](std::string_view text) {
    lines.emplace_back(text);
    throw std::runtime_error("a failing trace sink is ignored");
  });
  s.OpenDatabase("kartedb_1234", "", false);  // 12 bytes: a message of 26
  ASSERT_EQ(lines.size(), 2u);
  // Searching from the end with position 0 tests for a prefix. The time between prefix and suffix
  // differs from run to run and is not compared.
  EXPECT_EQ(lines[0].rfind("Send request - Code: REQUEST_OPENDATADIR Size: 26 Total Time: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 6), " msecs");
  // The reply holds one 4-byte handle: 10 + 4 + 4 = 18. Code 0 appears by its name.
  EXPECT_EQ(lines[1].rfind("Receive reply - Code: KIRI_NONE Size: 18 Total Time: ", 0), 0u) << lines[1];
}

TEST_F(RemoteClientTest, NoServerRaisesConnectionFailure) {
  net::TcpListener probe;
  ASSERT_TRUE(probe.Listen("127.0.0.1", 0));
  // The port is taken while the listener holds it; once closed, nothing listens there and the
  // connect is refused.
  const int port = probe.Port();
  probe.Close();
  TDataSession s(false);
  s.SetRemote(true);
  s.SetRemotePort(port);
  EXPECT_EQ(CodeOf([&] { s.Connect(); }), KIRI_REMOTECONNECT);
  EXPECT_FALSE(s.IsConnected());
}

// Replies the client must refuse without reading past them: each ends the
// exchange with the error named, and nothing crashes under the sanitizers.
struct TBadReply {
  const char* Name;
  std::string Bytes;
  // Whether the session runs with compression; the login reply has to be packed to match.
  bool Compressed;
  TEngineErrorCode Expected;
};

TEST_F(RemoteClientTest, MalformedRepliesRaiseErrors) {
  // Code 0 means success, yet OPENDATADIR must return a handle, so an empty body is an error.
  const std::string handleless = Frame(0, "");
  // Two groups. When the frame or its packed body is broken, the exchange counts as lost: total 14
  // with body length 3, for example, where 4 is due. When the frame is sound but its items are
  // not, KIRI_UNCOMPRESS is raised. In the second case 0x7FFFFFF5 is the total less 10, so the
  // lengths agree and only the size can be the reason for the refusal.
  const std::vector<TBadReply> cases = {
      {"total below the header", Le(6, 4) + Le(0, 2), false, KIRI_REMOTECOMMLOST},
      {"total beyond the limit", Le(0x7FFFFFFF, 4) + Le(0, 2) + Le(0x7FFFFFF5, 4), false, KIRI_REMOTECOMMLOST},
      {"body length not total - 10", Le(14, 4) + Le(0, 2) + Le(3, 4) + "abcd", false, KIRI_REMOTECOMMLOST},
      {"connection closed inside the body", Le(100, 4) + Le(0, 2) + Le(90, 4) + "abc", false, KIRI_REMOTECOMMLOST},
      {"body that does not inflate", Frame(0, "not a zlib stream"), true, KIRI_REMOTECOMMLOST},
      {"zlib stream cut short", Frame(0, Deflate(Items({Le(1, 4)})).substr(0, 6)), true, KIRI_REMOTECOMMLOST},
      {"zlib stream with bytes after it", Frame(0, Deflate(Items({Le(1, 4)})) + "xx"), true, KIRI_REMOTECOMMLOST},
      {"no item at all", handleless, false, KIRI_UNCOMPRESS},
      {"item length beyond the body", Frame(0, Le(100, 4) + "abcd"), false, KIRI_UNCOMPRESS},
      {"handle of 8 bytes", Frame(0, Items({Le(1, 8)})), false, KIRI_UNCOMPRESS},
      {"handle of 2 bytes", Frame(0, Items({Le(1, 2)})), false, KIRI_UNCOMPRESS},
      {"error text of 300 bytes", Frame(11299, Items({std::string(300, 'e'), "", "", "", "", ""})), false,
       KIRI_UNCOMPRESS},
      {"error with five texts", Frame(11299, Items({"", "", "", "", ""})), false, KIRI_UNCOMPRESS},
  };
  for (const TBadReply& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string login = c.Compressed ? Frame(0, Deflate(Items({kSecret}))) : kLoginOk;
    // After a lost connection the client reconnects once; the script refuses it.
    ScriptedServer server({S::Read(), S::Send(ConnectReply(1, 33000)), S::Read(), S::Send(login), S::Read(),
                           S::Send(c.Bytes), S::Cut(), S::Read(), S::Cut()});
    TDataSession& s = OpenLoggedIn(server, !c.Compressed);
    // Finish is not called here: after an item error the client does not reconnect, so the server
    // is left waiting for a connection until its destructor stops it.
    const TEngineErrorCode code = CodeOf([&] { s.OpenDatabase("kartedb", "", false); });
    // A lost exchange reconnects once, and the cut reconnect is lost as well.
    EXPECT_EQ(code, c.Expected);
  }
}

TEST_F(RemoteClientTest, ALoginSecretLongerThanItsRoomIsRefused) {
  ScriptedServer server({S::Read(), S::Send(ConnectReply(1, 33000)), S::Read(),
                         S::Send(Frame(0, Items({std::string(kSessionSecretSize + 1, 's')})))});
  TDataSession& s = Open(server);
  s.Connect();
  // One byte too many is an error and is not cut to fit. It is also not treated as a lost
  // connection, so no reconnect is tried.
  EXPECT_EQ(CodeOf([&] { s.Login(); }), KIRI_UNCOMPRESS);
  EXPECT_FALSE(s.IsLoggedIn());
}
}  // namespace
}  // namespace kiri
