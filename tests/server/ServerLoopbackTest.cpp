// The server on loopback, in this process on its own threads, with the engine's
// own remote sessions as clients: logins, databases, passwords, transactions,
// tables, a client that never logs in, a connection cut between request and
// reply (through a relay that drops the reply), expiry of idle sessions, two
// clients at once while a third one stalls.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "platform/net/Net.h"
#include "platform/os/Os.h"
#include "server/Server.h"
#include "support/EngineCodes.h"
#include "tests/server/ServerTestSupport.h"

namespace kiri::server {
namespace {

using namespace test;
using kiri::test::CodeOf;

class ServerLoopbackTest : public LoopbackServerTest {
 protected:
  void Configure(TServerConfig& config) override { config.IdleTimeout = std::chrono::seconds(1); }
  void Log(std::string_view line) override {
    std::lock_guard<std::mutex> lock(LinesLock);
    Lines.emplace_back(line);
  }
  std::string Folder(const char* name) { return (std::filesystem::path(Dir / "data") / name).string(); }
  bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 600; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

  std::mutex LinesLock;
  std::vector<std::string> Lines;
};

TEST_F(ServerLoopbackTest, AWrongLoginIsRefused) {
  std::unique_ptr<TDataSession> s = Client();
  int asked = 0;
  s->SetRemotePassword("wrong");
  s->SetLoginCallback([&](std::string& user, std::string& password) {
    ++asked;
    user = kUser;
    password = "still wrong";
    return true;
  });
  s->Connect();
  EXPECT_EQ(CodeOf([&] { s->Login(); }), KIRI_REMOTEINVLOGIN);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(s->IsLoggedIn());
  EXPECT_TRUE(WaitFor([&] { return Server->SessionCount() == 0; })) << "the refused session is gone";
}

TEST_F(ServerLoopbackTest, AClientThatNeverLogsInGetsNothing) {
  std::unique_ptr<TDataSession> s = Client();
  s->Connect();
  EXPECT_EQ(CodeOf([&] { s->OpenDatabase("kartedb", "", false); }), KIRI_REMOTENOTAUTH);
  EXPECT_TRUE(s->GetDatabases().empty());
  // Nor does a reconnect without the secret of a login.
  EXPECT_EQ(CodeOf([&] { s->Reconnect(); }), KIRI_REMOTEINVLOGIN);
  // A raw connection that sends a request at once.
  net::TcpSocket raw;
  ASSERT_TRUE(raw.Connect("127.0.0.1", Server->Port(), 2000));
  ASSERT_TRUE(raw.Send(Frame(46, Items({Le(1, 4), "userTable", Le(0, 1)})), 2000));
  std::string reply;
  ASSERT_TRUE(raw.ReceiveExactly(10, reply, 5000));
  EXPECT_EQ(CodeOfFrame(reply), KIRI_REMOTENOTAUTH);
  std::string rest;
  raw.ReceiveExactly(static_cast<std::size_t>(FromLe(reply.substr(0, 4))) - 10, rest, 5000);
  std::string more;
  EXPECT_FALSE(raw.ReceiveExactly(1, more, 5000)) << "and the connection is closed";
}

TEST_F(ServerLoopbackTest, DatabasesPasswordsTransactionsAndTables) {
  std::ofstream(std::filesystem::path(Folder("kartedb")) / "userTable.DAT") << "x";
  for (bool noCompression : {true, false}) {
    SCOPED_TRACE(noCompression);
    std::unique_ptr<TDataSession> s = LoggedInClient(0, noCompression);
    EXPECT_EQ(s->GetServerVersion(), 33000);
    auto& db = dynamic_cast<TDataDirectory&>(s->OpenDatabase("kartedb", "", false));
    EXPECT_GT(db.ServerHandle, 0);
    auto& second = dynamic_cast<TDataDirectory&>(s->OpenDatabase("second", "", false));
    EXPECT_NE(second.ServerHandle, db.ServerHandle);
    EXPECT_EQ(CodeOf([&] { s->OpenDatabase("nosuch", "", false); }), KIRI_REMOTENODB);
    s->AddPassword("qarnelo");
    s->RemovePassword("qarnelo");
    s->RemoveAllPasswords();
    s->SetLockWaitTime(50);  // goes to the server at once
    db.StartTransaction(false);
    EXPECT_TRUE(db.InTransactionFlag());
    db.Commit(true, false, false);
    EXPECT_FALSE(db.InTransactionFlag());
    db.StartTransaction(false);
    db.Rollback(false);
    EXPECT_TRUE(db.TableExists("userTable", false));
    EXPECT_TRUE(db.TableExists("USERTABLE.dat", false));
    EXPECT_FALSE(db.TableExists("userTable", true));
    EXPECT_FALSE(second.TableExists("userTable", false));
    s->CloseDatabase(&second, false);
    s->CloseDatabase(&db, false);
    EXPECT_TRUE(s->GetDatabases().empty());
    s->Logout();
    EXPECT_FALSE(s->IsConnected());
  }
  EXPECT_TRUE(WaitFor([&] { return Server->SessionCount() == 0; })) << "logged-out sessions go";
}

TEST_F(ServerLoopbackTest, AResendAfterALostReplyIsNotRunTwice) {
  Relay relay(Server->Port());
  std::unique_ptr<TDataSession> s = LoggedInClient(relay.Port());
  auto& db = dynamic_cast<TDataDirectory&>(s->OpenDatabase("kartedb", "", false));
  const std::int32_t handle = db.ServerHandle;
  // CLOSEDATADIR, its reply lost: run twice, the second run would refuse the handle.
  relay.CutNextReply = true;
  s->SetRequestCode(REQUEST_CLOSEDATADIR);
  s->BeginRequest();
  s->WriteRequestItem(&handle, 4);
  s->FinishRequest();
  s->SendAndReceive();
  EXPECT_EQ(relay.Cuts.load(), 1);
  EXPECT_NO_THROW(s->CheckReplyError()) << "answered from the remembered reply";
  // Run once: the handle is gone now.
  s->SetRequestCode(REQUEST_CLOSEDATADIR);
  s->BeginRequest();
  s->WriteRequestItem(&handle, 4);
  s->FinishRequest();
  s->SendAndReceive();
  EXPECT_EQ(CodeOf([&] { s->CheckReplyError(); }), KIRI_REMOTEINVDB);
  // A lost reply of OPENDATADIR: the resend gets the handle of the one open.
  relay.CutNextReply = true;
  auto& again = dynamic_cast<TDataDirectory&>(s->OpenDatabase("second", "", false));
  EXPECT_EQ(relay.Cuts.load(), 2);
  EXPECT_EQ(again.ServerHandle, handle + 1) << "one open, not two";
  auto& third = dynamic_cast<TDataDirectory&>(s->OpenDatabase("Memory", "", false));
  EXPECT_EQ(third.ServerHandle, handle + 2);
  EXPECT_EQ(Server->SessionCount(), 1u) << "the reconnect kept the session";
}

TEST_F(ServerLoopbackTest, ASessionWithoutItsConnectionWaitsUntilItIsIdleTooLong) {
  std::unique_ptr<TDataSession> s = LoggedInClient();
  auto& db = dynamic_cast<TDataDirectory&>(s->OpenDatabase("kartedb", "", false));
  s->Disconnect();
  EXPECT_TRUE(WaitFor([&] { return Server->ConnectionCount() == 0; }));
  EXPECT_EQ(Server->SessionCount(), 1u) << "kept for a reconnect";
  db.StartTransaction(false);  // reconnects and goes on with the same handle
  db.Commit(true, false, false);
  s->Disconnect();
  EXPECT_TRUE(WaitFor([&] { return Server->SessionCount() == 0; })) << "expired after the idle time-out";
  EXPECT_EQ(CodeOf([&] { db.StartTransaction(false); }), KIRI_REMOTEINVLOGIN);
}

TEST_F(ServerLoopbackTest, TwoClientsAtOnceWhileAThirdStalls) {
  // The third connects, greets and then sends half a frame.
  net::TcpSocket stalled;
  ASSERT_TRUE(stalled.Connect("127.0.0.1", Server->Port(), 2000));
  ASSERT_TRUE(stalled.Send(ConnectParams(), 2000));
  std::string greeted;
  ASSERT_TRUE(stalled.ReceiveExactly(30, greeted, 5000));
  ASSERT_TRUE(stalled.Send(LoginFrame(kUser, kPassword).substr(0, 12), 2000));
  std::atomic<int> done{0};
  std::vector<std::string> failures(2);
  auto work = [&](int which) {
    try {
      std::unique_ptr<TDataSession> s = LoggedInClient(0, which == 0);
      SetCurrentEngineSession(s.get());
      for (int i = 0; i < 40; ++i) {
        auto& db = dynamic_cast<TDataDirectory&>(s->OpenDatabase(which == 0 ? "kartedb" : "second", "", false));
        s->AddPassword("p" + std::to_string(i));
        db.StartTransaction(false);
        db.TableExists("t" + std::to_string(i), false);
        db.Commit(true, false, false);
        s->CloseDatabase(&db, false);
      }
      s->Logout();
      SetCurrentEngineSession(nullptr);
      ++done;
    } catch (const std::exception& e) {
      failures[which] = e.what();
    }
  };
  std::thread a(work, 0);
  std::thread b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(done.load(), 2) << failures[0] << " / " << failures[1];
  // The two logged out; the stalled one is still there, waiting for the rest of its frame.
  EXPECT_TRUE(WaitFor([&] { return Server->ConnectionCount() == 1; })) << Server->ConnectionCount();
  std::string none;
  EXPECT_FALSE(stalled.ReceiveExactly(1, none, 50)) << "and got no answer to it";
}

}  // namespace
}  // namespace kiri::server
