// Engine sessions: settings, the private folder, table passwords, databases by
// path and name, the remote branches through a channel double and without one,
// and the engine's start and stop.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineCodes.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "db/support/EngineLibrary.h"
#include "db/support/FileLayer.h"
#include "db/support/Names.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

using test::CodeOf;

// The session is built directly, without StartEngine, so these are the values a caller gets before
// any setter has run. Other tests build on them: a setter that sends only real changes needs a
// value different from the default to show anything.
TEST(SessionTest, DefaultsOfANewSession) {
  TDataSession s(false);
  EXPECT_FALSE(s.IsServerSide());
  EXPECT_EQ(s.GetProgressSteps(), 20);
  EXPECT_FALSE(s.GetFileSettings().ForceBufferFlush);
  EXPECT_FALSE(s.GetFileSettings().StrictChangeDetection);
  EXPECT_EQ(s.GetLockRetryCount(), 15);
  EXPECT_EQ(s.GetLockWaitTime(), 100);
  EXPECT_EQ(s.GetLockProtocol(), lpPessimistic);
  EXPECT_FALSE(s.IsRemote());
  EXPECT_TRUE(s.GetNoCompression());
  EXPECT_FALSE(s.IsConnected());
  EXPECT_FALSE(s.IsLoggedIn());
  EXPECT_EQ(s.GetRemoteAddress(), "127.0.0.1");
  EXPECT_EQ(s.GetRemotePort(), 12005);
  EXPECT_EQ(s.GetStreamTimeout(), 300);
  EXPECT_EQ(s.GetFileSettings().RecordBufferSize, 16384);
  EXPECT_EQ(s.GetFileSettings().RecordBufferCount, 8192);
  EXPECT_EQ(s.GetFileSettings().IndexBufferSize, 16384);
  EXPECT_EQ(s.GetFileSettings().BlobBufferSize, 32768);
  EXPECT_EQ(s.GetFileSettings().BlobBufferCount, 8192);
  EXPECT_EQ(s.PasswordCount(), 0u);
  EXPECT_TRUE(s.GetDatabases().empty());
  // The working folder with a trailing backslash; the private folder the temporary one.
  ASSERT_FALSE(s.GetWorkingDir().empty());
  // back() is undefined on an empty string, so the check above has to be an ASSERT, which ends the
  // test, and not an EXPECT.
  EXPECT_EQ(s.GetWorkingDir().back(), '\\');
  EXPECT_EQ(s.GetWorkingDir(), AddTrailingBackslash(GetWorkingDirectory()));
  EXPECT_EQ(s.GetPrivateDirSetting(), GetTempDirectory());
  EXPECT_EQ(s.GetPrivateDir(), s.GetPrivateDirSetting());
  EXPECT_TRUE(TDataSession(true).IsServerSide());
}

// The step is 100 divided by the number of steps in whole numbers: 20 steps give 5, 3 steps give
// 33 with the remainder dropped, and 200 steps give 0. Zero steps cannot be divided by and give
// 100, the same as one step.
TEST(SessionTest, ProgressPercentStep) {
  const struct {
    std::uint16_t Steps;
    std::uint16_t Percent;
  } cases[] = {{20, 5}, {0, 100}, {100, 1}, {3, 33}, {1, 100}, {200, 0}};
  TDataSession s(false);
  for (const auto& c : cases) {
    s.SetProgressSteps(c.Steps);
    EXPECT_EQ(s.GetProgressPercentStep(), c.Percent) << c.Steps;
  }
}

TEST(SessionTest, SettingChangesAreStored) {
  TDataSession s(false);
  s.SetForceBufferFlush(true);
  s.SetStrictChangeDetection(true);
  s.SetLockRetryCount(3);
  s.SetLockWaitTime(7);
  s.SetLockProtocol(lpOptimistic);
  s.SetNoCompression(false);
  s.SetRemote(true);
  EXPECT_TRUE(s.GetFileSettings().ForceBufferFlush);
  EXPECT_TRUE(s.GetFileSettings().StrictChangeDetection);
  EXPECT_EQ(s.GetLockRetryCount(), 3);
  EXPECT_EQ(s.GetLockWaitTime(), 7);
  EXPECT_EQ(s.GetLockProtocol(), lpOptimistic);
  EXPECT_FALSE(s.GetNoCompression());
  EXPECT_TRUE(s.IsRemote());
  // While connected the session type and compression stay as they are.
  s.SetConnected(true);
  // A connected session ignores these two setters without raising. Both calls ask for the opposite
  // of the stored value, so a setter that did take effect would show in the getters below.
  s.SetRemote(false);
  s.SetNoCompression(true);
  EXPECT_TRUE(s.IsRemote());
  EXPECT_FALSE(s.GetNoCompression());
  s.SetConnected(false);
  s.SetRemote(false);

  // The table files' settings are the session's one object.
  s.SetRecordBufferSize(1000);
  s.SetRecordBufferCount(10);
  s.SetIndexBufferSize(2000);
  s.SetBlobBufferSize(3000);
  s.SetBlobBufferCount(30);
  const TTableFileSettings& settings = s.GetFileSettings();
  EXPECT_EQ(&settings, &s.GetFileSettings());
  EXPECT_TRUE(settings.ForceBufferFlush);
  EXPECT_TRUE(settings.StrictChangeDetection);
  EXPECT_EQ(settings.RecordBufferSize, 1000);
  EXPECT_EQ(settings.RecordBufferCount, 10);
  EXPECT_EQ(settings.IndexBufferSize, 2000);
  EXPECT_EQ(settings.BlobBufferSize, 3000);
  EXPECT_EQ(settings.BlobBufferCount, 30);
  // The change is read through the reference taken earlier. If GetFileSettings returned a copy, or
  // the session replaced the object on a change, the old value would still be seen here.
  s.SetForceBufferFlush(false);
  EXPECT_FALSE(settings.ForceBufferFlush);

  s.SetRemotePassword("first");
  s.SetRemotePassword("second");
  EXPECT_EQ(s.GetRemotePassword(), "second");
}

// The setter trims blanks and adds a backslash where none is there, and the setting keeps that
// form. GetPrivateDir returns the setting, or the working folder when the setting is empty.
TEST(SessionTest, PrivateFolder) {
  TDataSession s(false);
  s.SetPrivateDir("  C:\\Work\\tmp  ");
  EXPECT_EQ(s.GetPrivateDirSetting(), "C:\\Work\\tmp\\");
  EXPECT_EQ(s.GetPrivateDir(), "C:\\Work\\tmp\\");
  s.SetPrivateDir("D:\\t\\");
  EXPECT_EQ(s.GetPrivateDirSetting(), "D:\\t\\");
  // A name ending in the second byte 0x5C of a two-byte character still gets its backslash.
  const std::string so = std::string("D:\\") + "ソ"_sj;
  // In code page 932 this character is the bytes 83 5C. A check of the last byte alone would take
  // 5C for a backslash and store the folder without its separator.
  s.SetPrivateDir(so);
  EXPECT_EQ(s.GetPrivateDirSetting(), so + "\\");
  s.SetPrivateDir("");
  EXPECT_TRUE(s.GetPrivateDirSetting().empty());
  EXPECT_EQ(s.GetPrivateDir(), s.GetWorkingDir());
  // Blanks alone are trimmed to nothing, so they lead to the working folder just as an empty
  // string does.
  s.SetPrivateDir("   ");
  EXPECT_EQ(s.GetPrivateDir(), s.GetWorkingDir());
}

// Passwords form a set compared byte for byte: an empty one is not added, a repeated one is not
// counted twice, and removing an unknown one does nothing.
TEST(SessionTest, TablePasswords) {
  TDataSession s(false);
  s.AddPassword("");
  EXPECT_EQ(s.PasswordCount(), 0u);
  s.AddPassword("Secret");
  s.AddPassword("Secret");
  EXPECT_EQ(s.PasswordCount(), 1u);
  s.AddPassword("secret");  // letter case makes another password
  EXPECT_EQ(s.PasswordCount(), 2u);
  EXPECT_TRUE(s.PasswordExists("Secret"));
  EXPECT_TRUE(s.PasswordExists("secret"));
  EXPECT_FALSE(s.PasswordExists("SECRET"));
  // The trailing blank counts. Passwords are not trimmed, unlike folders and database names.
  EXPECT_FALSE(s.PasswordExists("Secret "));
  s.RemovePassword("nothing");
  EXPECT_EQ(s.PasswordCount(), 2u);
  s.RemovePassword("Secret");
  EXPECT_FALSE(s.PasswordExists("Secret"));
  EXPECT_TRUE(s.PasswordExists("secret"));
  s.AddPassword("合言葉"_sj);
  EXPECT_TRUE(s.PasswordExists("合言葉"_sj));
  s.RemoveAllPasswords();
  EXPECT_EQ(s.PasswordCount(), 0u);
  EXPECT_FALSE(s.PasswordExists("secret"));
}

TEST(SessionTest, LongPasswordsKeep255BytesWithoutSplittingACharacter) {
  TDataSession s(false);
  // 254 ASCII bytes and a two-byte character: the character does not fit whole.
  const std::string long1 = std::string(254, 'a') + "鍵"_sj + "tail";
  s.AddPassword(long1);
  // The lookup cuts its argument as AddPassword does. 254 bytes plus a two-byte character make
  // 256, one over the limit, so the cut falls before the character and both sides compare 254
  // letters.
  EXPECT_TRUE(s.PasswordExists(long1));
  EXPECT_TRUE(s.PasswordExists(std::string(254, 'a')));
  // This is exactly what the long password was cut to, so it is a duplicate and the count stays at
  // 1. Removing the long form then removes this one as well.
  s.AddPassword(std::string(254, 'a'));
  EXPECT_EQ(s.PasswordCount(), 1u);
  s.RemovePassword(long1);
  EXPECT_EQ(s.PasswordCount(), 0u);
}

// Counts the database objects a session makes and frees.
struct DatabaseCount {
  int Made = 0;
  int Freed = 0;
};

// The constructor and destructor do the counting, so the tests see when the session really makes
// or frees an object, not just when its list changes.
class CountedDatabase : public TSessionDatabase {
 public:
  CountedDatabase(TDataSession& session, DatabaseCount& count) : TSessionDatabase(session), Count(count) {
    ++Count.Made;
  }
  ~CountedDatabase() override { ++Count.Freed; }
  // The counters belong to the fixture, so Freed can still be read after the database object is
  // gone.
  DatabaseCount& Count;
};

// The database factory is set through a free function and outlasts a single session, so the
// fixture installs it before each test and removes it afterwards.
class SessionDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDatabaseFactory([this](TDataSession& s) { return std::make_unique<CountedDatabase>(s, Count); });
  }
  // The installed lambda holds this. Leaving it in place would let a later test call into a
  // destroyed fixture.
  void TearDown() override { SetDatabaseFactory({}); }
  DatabaseCount Count;
};

// A local database is known by its folder, not its name. Folders are compared after trimming, with
// the trailing backslash added and without regard to letter case, and the object keeps the name
// and spelling of the first open.
TEST_F(SessionDatabaseTest, SameDirectoryGivesTheSameDatabase) {
  TDataSession s(false);
  TSessionDatabase& a = s.OpenDatabase("sales", "C:\\Data\\Sales", false);
  TSessionDatabase& b = s.OpenDatabase("other", "  c:\\data\\SALES\\ ", false);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.RefCount, 2);
  EXPECT_EQ(a.Path, "C:\\Data\\Sales\\");
  EXPECT_EQ(a.Name, "sales");
  EXPECT_EQ(a.GetDatabaseName(), "C:\\Data\\Sales\\");
  EXPECT_EQ(a.ServerHandle, 0);
  // The name is the same as the first one, but the folder differs, so this is a second object.
  TSessionDatabase& c = s.OpenDatabase("sales", "C:\\Data\\Other", false);
  EXPECT_NE(&a, &c);
  EXPECT_EQ(s.GetDatabases().size(), 2u);
  s.CloseDatabase(&a, false);
  EXPECT_EQ(Count.Freed, 0);
  EXPECT_EQ(a.RefCount, 1);
  // Both references name one object, so this close takes the count from 1 to 0, frees it and
  // leaves only the other folder's database in the list. Neither a nor b may be read after this
  // line.
  s.CloseDatabase(&b, false);
  EXPECT_EQ(Count.Freed, 1);
  EXPECT_EQ(s.GetDatabases().size(), 1u);
  // An object the session does not hold is ignored.
  s.CloseDatabase(&a, false);
  s.CloseDatabase(nullptr, false);
  EXPECT_EQ(Count.Freed, 1);
}

TEST_F(SessionDatabaseTest, MemoryDatabaseAndWorkingFolder) {
  TDataSession s(false);
  TSessionDatabase& m = s.OpenDatabase("memory", "", false);
  EXPECT_TRUE(m.Path.empty());
  EXPECT_EQ(&s.OpenDatabase(" MEMORY ", "", false), &m);
  EXPECT_EQ(m.RefCount, 2);
  // With a directory the memory database is an ordinary path.
  TSessionDatabase& md = s.OpenDatabase("Memory", "C:\\mem", false);
  EXPECT_EQ(md.Path, "C:\\mem\\");
  // A blank directory stands for the working folder unless the name is that of the memory
  // database, so the name decides between the two cases.
  TSessionDatabase& w = s.OpenDatabase("anything", "  ", false);
  EXPECT_EQ(w.Path, s.GetWorkingDir());
  EXPECT_NE(&w, &m);
  // The three are m, md and w. The second open of the memory database reused m.
  EXPECT_EQ(Count.Made, 3);
}

// CloseDatabase is not called here, so both objects have to be freed by the session's destructor.
TEST_F(SessionDatabaseTest, DestroyFreesOpenDatabases) {
  {
    TDataSession s(false);
    s.OpenDatabase("a", "C:\\a", false);
    s.OpenDatabase("b", "C:\\b", false);
    s.AddPassword("pw");
  }
  EXPECT_EQ(Count.Made, 2);
  EXPECT_EQ(Count.Freed, 2);
}

// --- Remote sessions ------------------------------------------------------------------

TEST_F(SessionDatabaseTest, RemoteSessionWithoutAChannelIsRefused) {
  TDataSession s(false);
  s.SetRemote(true);
  try {
    s.OpenDatabase("sales", "", false);
    FAIL() << "no error";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_REMOTECONNECT);
    EXPECT_EQ(e.ContextServer, "127.0.0.1");
    EXPECT_NE(std::string(e.what()).find("A connection to the database server at '127.0.0.1' cannot be established"),
              std::string::npos)
        << e.what();
  }
  // The connection is tried before the database object is made, so a failed open leaves nothing to
  // free.
  EXPECT_EQ(Count.Made, 0);
  // The password never appears in the error.
  s.SetRemoteHost("server1");
  try {
    s.AddPassword("TopSecret");
    FAIL() << "no error";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_REMOTECONNECT);
    EXPECT_EQ(e.ContextServer, "server1");
    EXPECT_EQ(std::string(e.what()).find("TopSecret"), std::string::npos);
    EXPECT_TRUE(e.ContextExtra.empty());
  }
  EXPECT_EQ(CodeOf([&] { s.RemovePassword("x"); }), KIRI_REMOTECONNECT);
  EXPECT_EQ(CodeOf([&] { s.RemoveAllPasswords(); }), KIRI_REMOTECONNECT);
  EXPECT_EQ(CodeOf([&] { s.Connect(); }), KIRI_REMOTECONNECT);
  // Local-only opens need no server; closing one ignores the missing connection.
  TSessionDatabase& local = s.OpenDatabase("sales", "C:\\ignored", true);
  // A local-only open in a remote session drops the directory and goes by the name, without regard
  // to letter case. The open below therefore finds the same object and raises its count to 2,
  // which is why two closes follow.
  EXPECT_TRUE(local.Path.empty());
  EXPECT_EQ(local.GetDatabaseName(), "sales");
  EXPECT_EQ(&s.OpenDatabase("SALES", "", true), &local);
  s.CloseDatabase(&local, false);
  s.CloseDatabase(&local, false);
  EXPECT_EQ(Count.Freed, 1);
}

// A channel that records the requests and answers from a queue of reply items.
class FakeChannel : public TRemoteChannel {
 public:
  struct Request {
    std::uint16_t Code = 0;
    std::vector<std::string> Items;
  };

  explicit FakeChannel(TDataSession& session) : Session(session) {}

  // Only the connected flag is set. The session stays logged out until a test calls SetLoggedIn
  // itself.
  void Connect() override { Session.SetConnected(true); }
  void CheckConnected() override {
    if (!Session.IsConnected()) Connect();
  }
  void Disconnect() override { Session.SetConnected(false); }
  void SendSessionParams() override { ++SessionParamsSent; }
  void SetRequestCode(std::uint16_t code) override { Code = code; }
  std::uint16_t GetRequestCode() const override { return Code; }
  void BeginRequest() override { Building = Request{Code, {}}; }
  // The item is copied by length and not as a C string, so zero bytes inside it survive, such as
  // the upper bytes of a small handle.
  void WriteRequestItem(const void* data, std::int32_t length) override {
    Building.Items.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(length));
  }
  // The code is taken again here, so a SetRequestCode made between BeginRequest and this call is
  // the one recorded.
  void FinishRequest() override { Building.Code = Code; }
  // Each request uses up one queued reply code, and an empty queue means 0, which is success. A
  // test therefore queues a code only for the request it wants refused, before making the call.
  void SendAndReceive() override {
    Sent.push_back(Building);
    ReplyCode = ReplyCodes.empty() ? 0 : ReplyCodes.front();
    if (!ReplyCodes.empty()) ReplyCodes.pop_front();
  }
  std::uint16_t GetReplyCode() const override { return ReplyCode; }
  std::int32_t ReadReplyItem(std::string& destination) override {
    // A read with nothing queued raises an error, so a session that reads more items than the test
    // prepared fails instead of getting an empty item.
    if (Replies.empty()) RaiseEngineError(KIRI_UNCOMPRESS);
    destination = Replies.front();
    Replies.pop_front();
    return static_cast<std::int32_t>(destination.size());
  }
  void CheckReplyError() override {
    // The reply code itself becomes the error code, so a test can queue any engine code and expect
    // the same one from the session's call.
    if (ReplyCode != 0) RaiseEngineError(ReplyCode, Session.GetServerName());
  }

  TDataSession& Session;
  std::uint16_t Code = 0;
  Request Building;
  std::vector<Request> Sent;
  std::deque<std::string> Replies;
  std::deque<std::uint16_t> ReplyCodes;
  std::uint16_t ReplyCode = 0;
  int SessionParamsSent = 0;
};

// Gives each test a connected remote session on a FakeChannel. Tests queue replies on Channel,
// call the session, then compare what Channel recorded in Sent.
class RemoteSessionTest : public SessionDatabaseTest {
 protected:
  void SetUp() override {
    SessionDatabaseTest::SetUp();
    SetRemoteChannelFactory([this](TDataSession& s) {
      auto channel = std::make_unique<FakeChannel>(s);
      // Ownership goes to the caller with the returned pointer. This raw copy is only for looking
      // inside and must not be used once the session has been reset.
      Channel = channel.get();
      return channel;
    });
    Session = std::make_unique<TDataSession>(false);
    Session->SetRemote(true);
    // The channel factory has to be in place before this call, because the tests use Channel
    // straight after SetUp.
    Session->Connect();
  }
  void TearDown() override {
    // The session goes first, while the factories are still set and the counters its databases
    // write to still exist.
    Session.reset();
    SetRemoteChannelFactory({});
    SessionDatabaseTest::TearDown();
  }

  static std::string Handle(std::int32_t v) {
    std::string s(4, '\0');
    // Lowest byte first, so 42 becomes 2A 00 00 00. The cast to unsigned keeps a negative handle
    // from being shifted as a signed number.
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
  }

  FakeChannel* Channel = nullptr;
  std::unique_ptr<TDataSession> Session;
};

// In a remote session the name is the key and the directory is not sent. The server answers an
// open with a handle, which the close sends back in the same four bytes.
TEST_F(RemoteSessionTest, OpenAndCloseDatabaseOnTheServer) {
  Channel->Replies.push_back(Handle(42));
  TSessionDatabase& db = Session->OpenDatabase("Sales", "ignored", false);
  ASSERT_EQ(Channel->Sent.size(), 1u);
  EXPECT_EQ(Channel->Sent[0].Code, REQUEST_OPENDATADIR);
  EXPECT_EQ(Channel->Sent[0].Items, std::vector<std::string>{"Sales"});
  EXPECT_EQ(db.ServerHandle, 42);
  EXPECT_TRUE(db.Path.empty());
  // Found again by name: no request.
  EXPECT_EQ(&Session->OpenDatabase(" sales", "", false), &db);
  EXPECT_EQ(Channel->Sent.size(), 1u);
  // The count goes from 2 to 1, which the server is not told.
  Session->CloseDatabase(&db, false);
  EXPECT_EQ(Channel->Sent.size(), 1u);
  // The last close tells the server, and a refusal does not keep the object.
  Channel->ReplyCodes.push_back(KIRI_REMOTEINVDB);
  Session->CloseDatabase(&db, false);
  ASSERT_EQ(Channel->Sent.size(), 2u);
  EXPECT_EQ(Channel->Sent[1].Code, REQUEST_CLOSEDATADIR);
  EXPECT_EQ(Channel->Sent[1].Items, std::vector<std::string>{Handle(42)});
  EXPECT_EQ(Count.Freed, 1);
}

TEST_F(RemoteSessionTest, RefusedOpenMakesNoDatabase) {
  Channel->ReplyCodes.push_back(KIRI_REMOTENODB);
  EXPECT_EQ(CodeOf([&] { Session->OpenDatabase("nope", "", false); }), KIRI_REMOTENODB);
  EXPECT_EQ(Count.Made, 0);
  // A reply whose handle item is not 4 bytes is refused too.
  Channel->Replies.push_back("xy");
  // The refusal queued above was used up by the first open, so this reply counts as a success. The
  // channel hands over the two bytes as they are, and the error comes from taking them as a
  // handle.
  EXPECT_EQ(CodeOf([&] { Session->OpenDatabase("odd", "", false); }), KIRI_UNCOMPRESS);
  EXPECT_EQ(Count.Made, 0);
}

TEST_F(RemoteSessionTest, PasswordsGoToTheServer) {
  Session->AddPassword("pw1");
  Session->RemovePassword("pw1");
  Session->RemoveAllPasswords();
  ASSERT_EQ(Channel->Sent.size(), 3u);
  EXPECT_EQ(Channel->Sent[0].Code, REQUEST_ADDPASSWORD);
  EXPECT_EQ(Channel->Sent[0].Items, std::vector<std::string>{"pw1"});
  EXPECT_EQ(Channel->Sent[1].Code, REQUEST_DELPASSWORD);
  EXPECT_EQ(Channel->Sent[1].Items, std::vector<std::string>{"pw1"});
  EXPECT_EQ(Channel->Sent[2].Code, REQUEST_DELALLPASSWORDS);
  EXPECT_TRUE(Channel->Sent[2].Items.empty());
  EXPECT_EQ(Session->PasswordCount(), 0u);  // nothing kept locally
  Channel->ReplyCodes.push_back(KIRI_REMOTENOTAUTH);
  // Here the refusal reaches the caller, unlike in CloseDatabase, which drops it.
  EXPECT_EQ(CodeOf([&] { Session->AddPassword("pw2"); }), KIRI_REMOTENOTAUTH);
}

// A setter sends the parameters when three things hold: the value really changes, the session is
// logged in, and the server's version knows the setting. The value is stored whether or not it is
// sent.
TEST_F(RemoteSessionTest, SettingChangesSendTheParametersOnlyWhenLoggedIn) {
  Session->SetLockRetryCount(4);
  EXPECT_EQ(Channel->SessionParamsSent, 0);
  Session->SetLoggedIn(true);
  Session->SetServerVersion(30300);
  Session->SetLockRetryCount(4);  // unchanged
  EXPECT_EQ(Channel->SessionParamsSent, 0);
  Session->SetLockRetryCount(5);
  Session->SetLockWaitTime(50);
  Session->SetProgressSteps(10);
  Session->SetForceBufferFlush(true);
  Session->SetStrictChangeDetection(true);
  // Five setters, each given a value other than the stored one, make five sends; they are not
  // gathered into one.
  EXPECT_EQ(Channel->SessionParamsSent, 5);
  // A 3.03 server knows no lock protocol: stored, not sent.
  Session->SetLockProtocol(lpOptimistic);
  EXPECT_EQ(Session->GetLockProtocol(), lpOptimistic);
  EXPECT_EQ(Channel->SessionParamsSent, 5);
  Session->SetServerVersion(30400);
  // The optimistic protocol was stored above although it was not sent, so this is a real change
  // and brings the count from 5 to 6.
  Session->SetLockProtocol(lpPessimistic);
  EXPECT_EQ(Channel->SessionParamsSent, 6);
}

// --- Engine start and stop ---------------------------------------------------------

TEST(EngineStartTest, StartAndStopTwiceInARow) {
  // The engine is one per process, so each of these tests relies on the one before it having
  // stopped it, and has to stop it again itself.
  ASSERT_FALSE(EngineStarted());
  try {
    GetEngineSession();
    FAIL() << "no error";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_NOTINITIALIZED);
    EXPECT_NE(std::string(e.what()).find("The database engine is not initialized"), std::string::npos);
  }
  // The second round shows that a stop leaves nothing behind that would hinder a new start or keep
  // an old session current.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    StartEngine();
    EXPECT_TRUE(EngineStarted());
    EXPECT_TRUE(EngineLibraryStarted());
    EXPECT_NE(FileList(), nullptr);
    TDataSession& s = GetEngineSession();
    EXPECT_FALSE(s.IsServerSide());
    EXPECT_EQ(CurrentEngineSession(), &s);
    StartEngine();  // a second start changes nothing
    EXPECT_EQ(&GetEngineSession(), &s);
    // This database is not closed, so StopEngine has to end a session that still holds an open
    // one.
    s.OpenDatabase("db", "C:\\db", false);

    // Another session made current, then freed: the engine's own stands in again.
    std::unique_ptr<TDataSession> other = CreateEngineSession(false);
    SetCurrentEngineSession(other.get());
    EXPECT_EQ(&GetEngineSession(), other.get());
    // The pointer is passed by reference and comes back empty. Since the freed session was this
    // thread's choice, that choice is dropped too and does not keep pointing at it.
    FreeEngineSession(other);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(&GetEngineSession(), &s);
    FreeEngineSession(other);  // nil is ignored

    StopEngine();
    EXPECT_FALSE(EngineStarted());
    EXPECT_FALSE(EngineLibraryStarted());
    // Without a session CurrentEngineSession returns null, while GetEngineSession raises.
    EXPECT_EQ(CurrentEngineSession(), nullptr);
    EXPECT_EQ(CodeOf([] { GetEngineSession(); }), KIRI_NOTINITIALIZED);
    StopEngine();  // a second stop changes nothing
    EXPECT_FALSE(EngineStarted());
  }
}

// Each thread has its own current session; one that chose none, or chose
// before the engine last started, gets the engine session.
TEST(EngineStartTest, TheCurrentSessionIsPerThread) {
  ASSERT_FALSE(EngineStarted());
  StartEngine();
  TDataSession& engine = GetEngineSession();
  std::unique_ptr<TDataSession> mine = CreateEngineSession(false);
  // The main thread chooses a session other than the engine's, so a new thread that took over this
  // choice would be caught by its first check.
  SetCurrentEngineSession(mine.get());

  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<TDataSession>> sessions;
  // The vector is filled before the first thread starts and does not grow afterwards. Each thread
  // touches only its own element, so no lock is needed.
  for (int t = 0; t < kThreads; ++t) sessions.push_back(CreateEngineSession(true));
  // The threads count their mismatches here, and the total is checked once after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      if (&GetEngineSession() != &engine) ++wrong;  // nothing chosen yet
      // The plain pointer is kept for comparing, because the element itself is emptied when the
      // session is freed.
      TDataSession* own = sessions[static_cast<std::size_t>(t)].get();
      SetCurrentEngineSession(own);
      for (int i = 0; i < 200; ++i) {
        if (&GetEngineSession() != own || CurrentEngineSession() != own) ++wrong;
      }
      // Freed on its own thread: the engine session stands in again.
      FreeEngineSession(sessions[static_cast<std::size_t>(t)]);
      if (&GetEngineSession() != &engine) ++wrong;
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(&GetEngineSession(), mine.get());  // the other threads changed nothing here

  // A choice made without a session leaves the thread without one.
  SetCurrentEngineSession(nullptr);
  // Choosing null is not the same as never having chosen: a new thread gets the engine session,
  // this one gets an error.
  EXPECT_EQ(CodeOf([] { GetEngineSession(); }), KIRI_NOTINITIALIZED);
  SetCurrentEngineSession(mine.get());

  // A restart voids every earlier choice.
  StopEngine();
  EXPECT_EQ(CurrentEngineSession(), nullptr);
  StartEngine();
  // The old session is still alive at this point, so the new engine session cannot have landed on
  // its address. Freed earlier, it could make this comparison fail by chance.
  EXPECT_NE(&GetEngineSession(), mine.get());
  EXPECT_EQ(CurrentEngineSession(), &GetEngineSession());
  // This session belongs to the test. The stop above ended the engine's own session and left this
  // one to be freed here.
  FreeEngineSession(mine);
  StopEngine();
}

// Threads starting and stopping at once: one engine session per start, and
// every thread that saw the engine started saw that one.
TEST(EngineStartTest, ConcurrentStartsMakeOneEngineSession) {
  ASSERT_FALSE(EngineStarted());
  constexpr int kThreads = 6;
  // The vector has its full size from the start, so each thread writes its own element without a
  // lock, and the joins come before the reads.
  std::vector<TDataSession*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      StartEngine();
      // A thread that loses the race must not return from StartEngine before the session is ready.
      // Otherwise this call would raise inside the thread and end the process.
      seen[static_cast<std::size_t>(t)] = &GetEngineSession();
    });
  }
  for (std::thread& th : threads) th.join();
  for (TDataSession* s : seen) EXPECT_EQ(s, seen[0]);
  threads.clear();
  // Starts are not counted: one of these stops ends the engine and the others find it already
  // stopped.
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([] { StopEngine(); });
  for (std::thread& th : threads) th.join();
  EXPECT_FALSE(EngineStarted());
  EXPECT_FALSE(EngineLibraryStarted());
  EXPECT_EQ(FileList(), nullptr);
}

TEST(EngineStartTest, RandomSlotsStayInRange) {
  // ASSERT ends the loop at the first value out of range instead of reporting up to a thousand.
  for (int i = 0; i < 1000; ++i) ASSERT_LT(EngineRandom(65536), 65536u);
  EXPECT_EQ(EngineRandom(1), 0u);
  // A bound of 0 leaves no value below it, and the result is then 0, so a caller cannot count on
  // the result being less than the bound in that case.
  EXPECT_EQ(EngineRandom(0), 0u);
}

}  // namespace
}  // namespace kiri
