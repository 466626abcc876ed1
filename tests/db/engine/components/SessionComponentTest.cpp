// Session components: the unit's list and its default session, activation and
// the engine, the property writers allowed while active, unique and automatic
// names, passwords and the password request, deactivation, and two sessions
// used on two threads at once.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "ComponentTestSupport.h"
#include "db/engine/DataCursor.h"

namespace kiri {
namespace {

using test::CodeOf;
using test::ComponentFixture;
using test::ErrorOf;
using test::SystemPath;

constexpr const char* kActive = "Cannot perform this operation on an active session.";

class SessionComponentTest : public ComponentFixture {
 protected:
  // An empty name leaves the session unnamed, which the tests of automatic names and of the
  // missing name need. sessionOwner matters for automatic names, as they depend on the other
  // components of the same owner; by default the fixture's owner is used.
  TKiriSession& NewSession(const std::string& sessionName, TComponent* sessionOwner = nullptr) {
    auto* s = MakeComponent<TKiriSession>(sessionOwner != nullptr ? sessionOwner : owner.get());
    if (!sessionName.empty()) s->SetSessionName(sessionName);
    return *s;
  }
};

TEST_F(SessionComponentTest, TheUnitMakesTheDefaultSessionFirst) {
  TKiriSession& def = DefaultSession();
  EXPECT_EQ(Sessions().Count(), 1);
  EXPECT_EQ(def.SessionName(), "Default");
  EXPECT_TRUE(def.IsDefault());
  EXPECT_FALSE(def.Active());
  // An empty or blank name means the default session, and case is ignored. For an unknown name
  // FindSession returns null, while GetSession raises an error.
  EXPECT_EQ(Sessions().FindSession(""), &def);
  EXPECT_EQ(Sessions().FindSession("  "), &def);
  EXPECT_EQ(Sessions().FindSession("dEfAuLt"), &def);
  EXPECT_EQ(Sessions().FindSession("Other"), nullptr);
  EXPECT_EQ(ErrorOf([] { Sessions().GetSession("Other"); }), "Session name Other is not valid.");
  // A second unit while one exists is refused.
  EXPECT_FALSE(ErrorOf([] { TComponentUnit second; }).empty());
}

TEST_F(SessionComponentTest, ANewSessionsDefaults) {
  TKiriSession& s = NewSession("S1");
  EXPECT_FALSE(s.IsDefault());
  EXPECT_EQ(s.EngineVersion(), "3.30");
  s.SetEngineVersion("9.99");
  EXPECT_EQ(s.EngineVersion(), "3.30");
  EXPECT_TRUE(s.KeepConnections());
  EXPECT_EQ(s.LockRetryCount(), 15);
  EXPECT_EQ(s.LockWaitTime(), 100);
  EXPECT_EQ(s.LockProtocol(), lpPessimistic);
  EXPECT_EQ(s.ProgressSteps(), 20);
  EXPECT_EQ(s.SessionType(), stLocal);
  EXPECT_EQ(s.RemoteType(), rtLAN);
  EXPECT_EQ(s.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(s.RemotePort(), 12005);
  EXPECT_EQ(s.AutoNameNumber(), -1);
}

TEST_F(SessionComponentTest, ActivatingASessionActivatesTheDefaultOneFirstWhichStartsTheEngine) {
  ASSERT_FALSE(EngineStarted());
  std::vector<std::string> startups;
  // Both handlers write to one list, which therefore keeps the order of the calls: S1's handler
  // comes first, then that of the default session, which S1's activation starts on its way.
  DefaultSession().OnStartup = [&](TKiriSession& s) { startups.push_back(s.SessionName()); };
  TKiriSession& s = NewSession("S1");
  s.OnStartup = [&](TKiriSession& x) { startups.push_back(x.SessionName()); };
  s.SetActive(true);
  EXPECT_TRUE(EngineStarted());
  EXPECT_TRUE(DefaultSession().Active());
  EXPECT_EQ(startups, (std::vector<std::string>{"S1", "Default"}));
  ASSERT_NE(s.EngineSession(), nullptr);
  EXPECT_NE(s.EngineSession(), DefaultSession().EngineSession());
  EXPECT_EQ(DefaultSession().EngineSession(), &GetEngineSession());
  // A session without a name cannot start.
  TKiriSession& unnamed = NewSession("");
  EXPECT_EQ(ErrorOf([&] { unnamed.SetActive(true); }), "Session name is missing.");
  EXPECT_FALSE(unnamed.Active());
}

TEST_F(SessionComponentTest, TheDefaultSessionStopsTheEngineOnlyAfterTheOthers) {
  TKiriSession& s = NewSession("S1");
  s.SetActive(true);
  // The refused call must leave the default session and the engine running. Once S1 is inactive,
  // the same call succeeds and stops the engine.
  EXPECT_EQ(ErrorOf([] { DefaultSession().SetActive(false); }),
            "Cannot deactivate the default session while another session is active.");
  EXPECT_TRUE(DefaultSession().Active());
  EXPECT_TRUE(EngineStarted());
  s.SetActive(false);
  EXPECT_EQ(s.EngineSession(), nullptr);
  DefaultSession().SetActive(false);
  EXPECT_FALSE(EngineStarted());
}

TEST_F(SessionComponentTest, WritersWhileActive) {
  struct Case {
    const char* name;
    std::function<void(TKiriSession&)> write;
    // Run after the refused write: the property must still hold its value from before. For
    // RemotePassword it returns true at once, so there only the error is checked.
    std::function<bool(const TKiriSession&)> unchanged;
  };
  const std::vector<Case> refused = {
      {"SessionType", [](TKiriSession& s) { s.SetSessionType(stRemote); },
       [](const TKiriSession& s) { return s.SessionType() == stLocal; }},
      {"RemoteType", [](TKiriSession& s) { s.SetRemoteType(rtInternet); },
       [](const TKiriSession& s) { return s.RemoteType() == rtLAN; }},
      {"RemoteHost", [](TKiriSession& s) { s.SetRemoteHost("server"); },
       [](const TKiriSession& s) { return s.RemoteHost().empty(); }},
      {"RemoteAddress", [](TKiriSession& s) { s.SetRemoteAddress("10.0.0.1"); },
       [](const TKiriSession& s) { return s.RemoteAddress() == "127.0.0.1"; }},
      {"RemotePort", [](TKiriSession& s) { s.SetRemotePort(1); },
       [](const TKiriSession& s) { return s.RemotePort() == 12005; }},
      {"RemoteService", [](TKiriSession& s) { s.SetRemoteService("svc"); },
       [](const TKiriSession& s) { return s.RemoteService().empty(); }},
      {"RemoteUser", [](TKiriSession& s) { s.SetRemoteUser("u"); },
       [](const TKiriSession& s) { return s.RemoteUser().empty(); }},
      {"RemotePassword", [](TKiriSession& s) { s.SetRemotePassword("p"); }, [](const TKiriSession&) { return true; }},
      {"SessionName", [](TKiriSession& s) { s.SetSessionName("Other"); },
       [](const TKiriSession& s) { return s.SessionName() == "S1"; }},
      {"AutoSessionName", [](TKiriSession& s) { s.SetAutoSessionName(true); },
       [](const TKiriSession& s) { return !s.AutoSessionName(); }},
  };
  TKiriSession& s = NewSession("S1");
  s.SetActive(true);
  for (const Case& c : refused) {
    EXPECT_EQ(ErrorOf([&] { c.write(s); }), kActive) << c.name;
    EXPECT_TRUE(c.unchanged(s)) << c.name;
  }
  // These reach the engine session at once.
  s.SetLockRetryCount(3);
  s.SetLockWaitTime(7);
  s.SetLockProtocol(lpOptimistic);
  s.SetForceBufferFlush(true);
  s.SetStrictChangeDetection(true);
  s.SetProgressSteps(50);
  // Reads the engine session itself and not the component, so the checks prove that the values
  // were passed on and not merely stored.
  const TDataSession& engine = *s.EngineSession();
  EXPECT_EQ(engine.GetLockRetryCount(), 3);
  EXPECT_EQ(engine.GetLockWaitTime(), 7);
  EXPECT_EQ(engine.GetLockProtocol(), lpOptimistic);
  EXPECT_TRUE(engine.GetFileSettings().ForceBufferFlush);
  EXPECT_TRUE(engine.GetFileSettings().StrictChangeDetection);
  EXPECT_EQ(engine.GetProgressSteps(), 50);
  s.SetPrivateDir(Folder());
  EXPECT_EQ(engine.GetPrivateDirSetting(), Folder() + "\\");
  // An empty private folder keeps temporary tables in the engine's own private folder.
  s.SetPrivateDir("");
  EXPECT_EQ(engine.GetPrivateDirSetting(), GetTempDirectory());
}

TEST_F(SessionComponentTest, SettingsMadeBeforeActivationReachTheEngineSession) {
  TKiriSession& s = NewSession("S1");
  s.SetLockRetryCount(2);
  s.SetLockWaitTime(5);
  s.SetLockProtocol(lpOptimistic);
  s.SetPrivateDir(Folder());
  // The writes above come before activation, so the component has to hold the values and hand them
  // over here.
  s.SetActive(true);
  EXPECT_EQ(s.EngineSession()->GetLockRetryCount(), 2);
  EXPECT_EQ(s.EngineSession()->GetLockWaitTime(), 5);
  EXPECT_EQ(s.EngineSession()->GetLockProtocol(), lpOptimistic);
  EXPECT_EQ(s.EngineSession()->GetPrivateDir(), Folder() + "\\");
  EXPECT_FALSE(s.EngineSession()->IsRemote());
}

TEST_F(SessionComponentTest, ProgressStepsAbove100AreIgnored) {
  TKiriSession& s = NewSession("S1");
  // Runs the same checks on the inactive and then on the active session. 101 is ignored without an
  // error and leaves 20, while 100 is still taken. Each pass ends by writing 20 again, because the
  // next one and the check after the loop expect it.
  for (const bool active : {false, true}) {
    s.SetActive(active);
    s.SetProgressSteps(101);
    EXPECT_EQ(s.ProgressSteps(), 20) << active;
    s.SetProgressSteps(100);
    EXPECT_EQ(s.ProgressSteps(), 100) << active;
    s.SetProgressSteps(20);
  }
  EXPECT_EQ(s.EngineSession()->GetProgressSteps(), 20);
}

TEST_F(SessionComponentTest, SessionNamesAreUniqueWithoutRegardToCase) {
  TKiriSession& a = NewSession("Alpha");
  TKiriSession& b = NewSession("Beta");
  EXPECT_EQ(ErrorOf([&] { b.SetSessionName("ALPHA"); }), "Session name ALPHA already exists.");
  EXPECT_EQ(b.SessionName(), "Beta");
  EXPECT_EQ(ErrorOf([&] { b.SetSessionName("default"); }), "Session name default already exists.");
  EXPECT_EQ(Sessions().FindSession("alpha"), &a);
  // A session keeps its own name in another case.
  a.SetSessionName("ALPHA");
  EXPECT_EQ(a.SessionName(), "ALPHA");
}

TEST_F(SessionComponentTest, AutomaticNamesFollowTheComponentsName) {
  // A form of its own, since automatic naming looks at the components of the same owner: it sets
  // the session name of the owner's tables and tolerates no second session there.
  TComponent form(nullptr);
  auto* table = MakeComponent<TKiriTable>(&form);
  TKiriSession& s = NewSession("", &form);
  s.SetName("Session1");
  s.SetAutoSessionName(true);
  // The number counts from 0, but the name ends in the number plus one: 0 gives Session1_1.
  EXPECT_EQ(s.AutoNameNumber(), 0);
  EXPECT_EQ(s.SessionName(), "Session1_1");
  // The owner's datasets take the name, also one made afterwards.
  EXPECT_EQ(table->SessionName(), "Session1_1");
  auto* later = MakeComponent<TKiriTable>(&form);
  EXPECT_EQ(later->SessionName(), "Session1_1");
  s.SetName("Renamed");
  EXPECT_EQ(s.SessionName(), "Renamed_1");
  EXPECT_EQ(table->SessionName(), "Renamed_1");
  EXPECT_EQ(ErrorOf([&] { s.SetSessionName("Mine"); }), "Cannot perform this operation on the active auto-session.");
  // Another session of the same owner: no second automatic name.
  EXPECT_EQ(ErrorOf([&] { MakeComponent<TKiriSession>(&form); }), "This auto-session already exists.");

  // Numbers are handed out lowest first and come back when the name goes automatic no more.
  TComponent other(nullptr);
  // A second owner may have an automatic session too. The first still holds the lowest number, so
  // this one gets the next and is called T_2.
  TKiriSession& t = NewSession("", &other);
  t.SetName("T");
  t.SetAutoSessionName(true);
  EXPECT_EQ(t.SessionName(), "T_2");
  s.SetAutoSessionName(false);
  // The session still reports its old number 0 after giving it up, yet the number is free again:
  // the next automatic session becomes U_1. AutoNameNumber therefore does not tell whether the
  // name is automatic now.
  EXPECT_EQ(s.AutoNameNumber(), 0);
  TComponent third(nullptr);
  TKiriSession& u = NewSession("", &third);
  u.SetName("U");
  u.SetAutoSessionName(true);
  EXPECT_EQ(u.SessionName(), "U_1");
}

TEST_F(SessionComponentTest, AnAutomaticNameWantsTheOnlySessionOfItsOwner) {
  TComponent form(nullptr);
  TKiriSession& s = NewSession("First", &form);
  TKiriSession& t = NewSession("Second", &form);
  // Neither session has been activated; the mere presence of another session with the same owner
  // is enough for the refusal. The flag stays off and the first session keeps its name.
  EXPECT_EQ(ErrorOf([&] { t.SetAutoSessionName(true); }), "The active auto-session can be the only active session.");
  EXPECT_FALSE(t.AutoSessionName());
  EXPECT_EQ(s.SessionName(), "First");
}

TEST_F(SessionComponentTest, PasswordsActivateTheSessionAndReachItsEngineSession) {
  TKiriSession& s = NewSession("S1");
  // The session is still inactive here. Passwords are kept by the engine session, so AddPassword
  // activates the session, and with it the default one. The default session does not get the
  // password.
  s.AddPassword("secret");
  ASSERT_TRUE(s.Active());
  EXPECT_TRUE(DefaultSession().Active());
  EXPECT_TRUE(s.EngineSession()->PasswordExists("secret"));
  EXPECT_FALSE(DefaultSession().EngineSession()->PasswordExists("secret"));
  s.AddPassword("other");
  s.RemovePassword("secret");
  EXPECT_FALSE(s.EngineSession()->PasswordExists("secret"));
  EXPECT_TRUE(s.EngineSession()->PasswordExists("other"));
  s.RemoveAllPasswords();
  EXPECT_EQ(s.EngineSession()->PasswordCount(), 0u);
}

TEST_F(SessionComponentTest, AFailingConnectLeavesTheSessionInactive) {
  TKiriSession& s = NewSession("Remote");
  s.SetSessionType(stRemote);
  s.SetRemoteAddress("127.0.0.1");
  // No remote channel is installed: the connection cannot be made.
  EXPECT_EQ(CodeOf([&] { s.SetActive(true); }), KIRI_REMOTECONNECT);
  // The failed activation has to be undone: the session is inactive and holds no engine session.
  // The default session, started on the way, stays active and can be stopped, as the failed
  // session does not count as an active one.
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(s.EngineSession(), nullptr);
  // The default session it started stays, and can stop.
  EXPECT_TRUE(DefaultSession().Active());
  DefaultSession().SetActive(false);
  EXPECT_FALSE(EngineStarted());
}

TEST_F(SessionComponentTest, DeactivationFreesTheDatabasesItMadeAndClosesTheOthers) {
  CreateKarte();
  TKiriSession& s = NewSession("S1");
  auto* own = MakeComponent<TKiriDatabase>(owner.get());
  own->SetSessionName("S1");
  own->SetDatabaseName("Own");
  own->SetDirectory(Folder());
  auto* t1 = MakeComponent<TKiriTable>(owner.get());
  t1->SetSessionName("S1");
  t1->SetDatabaseName("Own");
  t1->SetTableName("Karte");
  auto* t2 = MakeComponent<TKiriTable>(owner.get());
  t2->SetSessionName("S1");
  // Names a folder instead of a database component, so the session makes a database for t2. t1
  // uses the component own: that makes two databases in the session, with own at index 0.
  t2->SetDatabaseName(Folder());
  t2->SetTableName("Karte");
  t1->Open();
  t2->Open();
  EXPECT_TRUE(own->Connected());
  ASSERT_EQ(s.DatabaseCount(), 2);
  EXPECT_TRUE(s.Databases(1)->MadeBySession());
  // Deactivation closes the tables and own; own remains as a component in the list, while the
  // database made for t2 is gone from it.
  s.SetActive(false);
  EXPECT_FALSE(t1->Active());
  EXPECT_FALSE(t2->Active());
  EXPECT_FALSE(own->Connected());
  ASSERT_EQ(s.DatabaseCount(), 1);
  EXPECT_EQ(s.Databases(0), own);
}

// An encrypted table of one text field, made through a cursor.
void CreateEncrypted(TKiriDatabase& db, const std::string& name, const std::string& password) {
  // The database must be open, as its handle is dereferenced here. The cursor lives only until the
  // end of the function, so its exclusive hold on the table ends before a table component opens
  // it.
  TDataCursor cursor(*db.Handle());
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  TTableDefinition def;
  TFieldDesc field;
  field.SetFieldNumber(1);
  field.SetName("txt");
  field.SetType(eftString, estNone, 10);
  def.Fields.push_back(field);
  def.NoPrimaryKeyAllowed = true;
  def.Indexes[kTextIndex].SetName("Sys Text");
  def.Encrypted = true;
  def.Password = password;
  cursor.CreateTable(def);
}

TEST_F(SessionComponentTest, ATablePasswordIsAskedForWhenTheSessionLacksIt) {
  TKiriSession& s = NewSession("S1");
  auto* db = MakeComponent<TKiriDatabase>(owner.get());
  db->SetSessionName("S1");
  db->SetDatabaseName("Own");
  db->SetDirectory(Folder());
  db->Open();
  CreateEncrypted(*db, "Locked", "secret");
  auto* t = MakeComponent<TKiriTable>(owner.get());
  t->SetSessionName("S1");
  t->SetDatabaseName("Own");
  t->SetTableName("Locked");

  // Without a handler and without a dialog the engine gives up at once.
  EXPECT_EQ(CodeOf([&] { t->Open(); }), KIRI_NOTSUFFTABLERIGHTS);
  // A dialog installed by the program is asked; cancelled, the open fails.
  int asked = 0;
  // The dialog captures asked by reference, so it has to be removed again before the test returns;
  // the last line does that. Returning false stands for cancelling.
  Sessions().SetPasswordDialog([&](TKiriSession& session) {
    EXPECT_EQ(&session, &s);
    ++asked;
    return false;
  });
  EXPECT_EQ(CodeOf([&] { t->Open(); }), KIRI_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked, 1);
  // OnPassword comes before any dialog: a wrong password, then the right one.
  std::vector<std::string> tried = {"wrong", "secret"};
  // Each call offers the next password and asks through continueOn for another try. The first call
  // adds wrong, which does not open the table, so the handler is called a second time and adds
  // secret. The list needs one entry per call.
  s.OnPassword = [&](TKiriSession& session, bool& continueOn) {
    session.AddPassword(tried.front());
    tried.erase(tried.begin());
    continueOn = true;
  };
  t->Open();
  EXPECT_TRUE(t->Active());
  EXPECT_TRUE(tried.empty());
  EXPECT_EQ(asked, 1);
  Sessions().SetPasswordDialog({});
}

TEST_F(SessionComponentTest, TwoSessionsOnTwoThreadsWorkAtOnce) {
  CreateKarte();
  test::TempDir second;
  // Each thread has its own session, database and table.
  auto work = [](const std::string& sessionName, const std::string& folder, bool create) {
    TComponent form(nullptr);
    auto* s = MakeComponent<TKiriSession>(&form);
    s->SetSessionName(sessionName);
    s->SetLockWaitTime(1);
    auto* t = MakeComponent<TKiriTable>(&form);
    t->SetSessionName(sessionName);
    t->SetDatabaseName(folder);
    t->SetTableName("Karte");
    if (create) {
      t->FieldDefs().Add("kkid", ftInteger);
      t->FieldDefs().Add("namae", ftString, 20);
      t->CreateTable();
    }
    t->Open();
    for (int i = 0; i < 50; ++i) {
      t->Append();
      t->FieldByName("kkid").SetAsInteger(i);
      t->FieldByName("namae").SetAsString(sessionName);
      t->Post();
      s->SetLockRetryCount(static_cast<std::uint8_t>(i % 7));
    }
    const int count = t->RecordCount();
    t->Close();
    s->SetActive(false);
    return count;
  };
  // Activating a session also activates the default one when that is not active yet. It is done
  // here, before the threads exist, so that the two do not both try to start it and the engine at
  // the same time.
  DefaultSession().SetActive(true);
  int first = 0, other = 0;
  std::thread a([&] { first = work("A", Folder(), false); });
  // The second thread creates a table of its own in another folder, while the first uses the one
  // CreateKarte made; both tables are called Karte but share no file.
  std::thread b([&] { other = work("B", SystemPath(second.path()), true); });
  a.join();
  b.join();
  EXPECT_EQ(first, 50);
  EXPECT_EQ(other, 50);
}

}  // namespace
}  // namespace kiri
