// The menu window: its start-up on a base folder (tables made, menus built from the
// definitions, the first announcement), the branches that end the program or leave
// it waiting for a server, the start-up password and the lock before it, the busy
// check, F1, the aggregation menu and the automatic backup at exit.

#include "app/foundation/MainMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPointer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <memory>

#include "app/foundation/AccessSettings.h"
#include "app/foundation/Backup.h"
#include "app/foundation/DataModule.h"
#include "app/foundation/InputPF.h"
#include "app/foundation/MultiPcState.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/RestoreF.h"
#include "app/foundation/Settings.h"
#include "app/foundation/ShippedData.h"
#include "app/foundation/SqlHelpers.h"
#include "db/engine/ComponentSetup.h"
#include "db/engine/KiriDatabase.h"
#include "db/sql/KiriQuery.h"
#include "platform/data/Field.h"
#include "platform/crypto/PasswordHash.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Menus.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::U8;

std::string Sj(std::u8string_view s) { return Utf8ToCp932(Utf8View(s)); }

class MainMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramStateReset();
    unit = std::make_unique<TComponentUnit>();
    dm = std::make_unique<TDataModule9>(nullptr);
  }
  void TearDown() override {
    CloseMenu();
    for (auto& [w, opener] : savedOpeners) SetWorkWindowOpener(w, std::move(opener));
    SetBackupClock({});
    ProgramStateReset();
  }

  fs::path Base() const { return dir.path() / "base"; }
  std::string BaseSystem() const { return test::SystemPath(Base()); }

  // The base folder with the shipped files, as a first start leaves it; settings
  // may be written before the start.
  void Seed() {
    fs::create_directories(Base());
    ASSERT_FALSE(InstallShippedData(BaseSystem()).empty());
    ProgramConstantsSet(BaseSystem());
  }
  void Write(Setting s, std::u8string_view value) {
    ProgramConstantsSet(BaseSystem());
    SettingWrite(s, Sj(value));
  }

  TmainmenuF* Start() {
    // Known before it is shown: the start-up runs while it is shown.
    menu = new TmainmenuF(BaseSystem());
    h.Show(menu.data());
    h.ProcessEvents();
    return menu.data();
  }
  void CloseMenu() {
    if (menu) menu->Close();
    h.ProcessEvents();
  }

  // Puts an opener of the test's own into the table of work windows until the test ends.
  void Provide(WorkWindow w, std::function<void(QWidget*)> opener) {
    savedOpeners.emplace_back(w, SetWorkWindowOpener(w, std::move(opener)));
  }

  std::vector<std::string> MessageTexts() const { return h.MessageTexts(); }
  bool SpokeStartingWith(std::u8string_view head) const {
    for (const auto& line : h.Speech())
      if (line.rfind(U8(head), 0) == 0) return true;
    return false;
  }

  test::TempDir dir;
  std::unique_ptr<TComponentUnit> unit;
  std::unique_ptr<TDataModule9> dm;
  test::WindowHarness h;
  QPointer<TmainmenuF> menu;
  std::vector<std::pair<WorkWindow, WorkWindowOpener>> savedOpeners;
};

// --- Plain texts ---------------------------------------------------------------------------

TEST(MainMenuTexts, VersionAggregationAndAnnouncements) {
  EXPECT_EQ(Cp932ToUtf8(VersionCaption(1073)), U8(u8"ﾊﾞｰｼﾞｮﾝ 1.073 2009年8月20日"));
  EXPECT_EQ(Cp932ToUtf8(VersionCaption(2000)), U8(u8"ﾊﾞｰｼﾞｮﾝ 2.000 2009年8月20日"));
  const std::string list = SyukeiListText();
  EXPECT_EQ(Cp932ToUtf8(list), U8(u8"患者別集計,施術別集計,休眠患者集計,単回利用者,担当者別集計"));
  EXPECT_EQ(Cp932ToUtf8(ButtonAnnouncement(Sj(u8"予約"), true)), U8(u8"予約の　確認"));
  EXPECT_EQ(Cp932ToUtf8(ButtonAnnouncement(Sj(u8"予約"), false)), U8(u8"予約の　確認　この機能はまだありません"));
}

TEST(MainMenuTexts, StrictIntegerConversion) {
  EXPECT_EQ(StrictStrToInt("1"), 1);
  EXPECT_EQ(StrictStrToInt("-8"), -8);
  EXPECT_EQ(StrictStrToInt("2147483647"), 2147483647);
  EXPECT_EQ(StrictStrToInt("-2147483648"), -2147483647 - 1);
  for (const char* bad : {"", "-", "1a", " 1", "2147483648", "99999999999999999999"})
    EXPECT_THROW(StrictStrToInt(bad), std::exception) << bad;
}

// --- The start-up --------------------------------------------------------------------------

TEST_F(MainMenuTest, StartMakesTheDataBuildsTheMenuAndAnnouncesTheFirstButton) {
  Seed();
  Write(Setting::AutoBackUp, u8"しない");
  TmainmenuF* m = Start();
  ASSERT_TRUE(menu);
  ASSERT_TRUE(m->StartupDone());
  EXPECT_EQ(m->LockState(), TmainmenuF::Lock::None);
  EXPECT_TRUE(fs::exists(Base() / "kartedat" / "userTable.DAT"));
  EXPECT_TRUE(fs::exists(Base() / "kartedat" / "sejyutuTable.DAT"));
  EXPECT_EQ(Cp932ToUtf8(m->Caption()), U8(u8"きりわのカルテ メイン画面"));
  EXPECT_EQ(Cp932ToUtf8(m->Version1->Caption()), U8(u8"ﾊﾞｰｼﾞｮﾝ 1.073 2009年8月20日"));
  // The client kind's title on the first button and on the view items.
  EXPECT_EQ(Cp932ToUtf8(m->Button1->Caption()), U8(u8"患者"));
  EXPECT_EQ(m->DataHyo11->Caption(), m->Button1->Caption());
  EXPECT_EQ(m->DataHyo21->Caption(), m->Button2->Caption());
  EXPECT_EQ(m->Data31->Caption(), m->Button5->Caption());
  EXPECT_TRUE(m->Button1->hasFocus());
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"患者の　確認　この機能はまだありません"));
  // A standalone PC: the connection item is hidden and renamed; the choice menu is built.
  EXPECT_FALSE(m->Setuzoku1->Visible());
  EXPECT_EQ(Cp932ToUtf8(m->Setuzoku1->Caption()), U8(u8"パスワード設定"));
  EXPECT_TRUE(m->Select1->Enabled());
  EXPECT_NE(m->Select1->Find("tantou"), nullptr);
  EXPECT_NE(m->Select1->Find("mlista"), nullptr);
  EXPECT_TRUE(m->Mente1->Enabled());
  EXPECT_TRUE(m->MojihyojiFutuu->Checked());
  EXPECT_FALSE(m->MojihyojiKakusu->Checked());
  EXPECT_EQ(SetiRec.BackupRirekiSu, 3);
  EXPECT_FALSE(SetiRec.AutoBackupFlag);
  // Nothing recorded as one yen: the repair is marked done and its item hidden.
  EXPECT_EQ(Cp932ToUtf8(SettingRead(Setting::Ver1059Syusei)), U8(u8"完"));
  EXPECT_FALSE(m->Ver1059syusei1->Visible());
  // The start-up ran once: another activation asks nothing and builds nothing again.
  const std::size_t messages = h.Messages().size();
  m->DataHyo11->SetCaption("x");
  h.RunTimers();
  EXPECT_EQ(m->DataHyo11->Caption(), "x");
  EXPECT_EQ(h.Messages().size(), messages);
  // The automatic backup is switched off: the exit makes none.
  m->Exit1->Click();
  h.ProcessEvents();
  EXPECT_FALSE(menu);
  EXPECT_FALSE(fs::exists(Base() / "AutoBackUp"));
}

TEST_F(MainMenuTest, FirstStartOnAnEmptyBaseFolderInstallsTheShippedFiles) {
  fs::create_directories(Base());
  Start();
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->StartupDone());
  EXPECT_TRUE(fs::exists(Base() / "kartekihon.dat"));
  EXPECT_TRUE(fs::exists(Base() / "kartedat" / "userTable.DAT"));
  EXPECT_TRUE(menu->Button1->hasFocus());
  h.RunTimers();
  EXPECT_TRUE(SpokeStartingWith(u8"患者の　確認"));
}

// A port on loopback where nothing listens.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(MainMenuTest, BranchesOfTheStartUp) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::u8string message;
    bool staysOpen;
  };
  const std::vector<Case> cases = {
      {"no definitions file",
       [&] {
         fs::create_directories(Base());
         Write(Setting::IroSettei, u8"3");  // the folder is not empty: no first-start installation
       },
       u8"定義ファイルがありません", false},
      {"client without a server",
       [&] {
         Seed();
         WorkingModeWrite(WorkingMode::Client);
         Write(Setting::ServerName, u8"no-such-host.invalid");
       },
       u8"設定でサーバーを選択してください", true},
      {"client whose server is down",
       [&] {
         Seed();
         WorkingModeWrite(WorkingMode::Client);
         Write(Setting::ServerName, u8"localhost");
         SettingWrite(Setting::ServerPort, std::to_string(ClosedPort()));
       },
       u8"サーバー接続エラー", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Base());
    ProgramStateReset();
    const std::size_t before = h.Messages().size();
    c.prepare();
    Start();
    ASSERT_EQ(h.Messages().size(), before + 1);
    EXPECT_EQ(Cp932ToUtf8(h.Messages().back().text), U8(c.message));
    EXPECT_EQ(Cp932ToUtf8(h.Messages().back().caption), U8(u8"確認"));
    EXPECT_EQ(static_cast<bool>(menu), c.staysOpen);
    if (menu) {
      EXPECT_FALSE(menu->StartupDone());
      EXPECT_EQ(menu->LockState(), TmainmenuF::Lock::ServerChoice);
      // Only the connection settings and the exit work.
      EXPECT_TRUE(menu->Setuzoku1->Reachable());
      EXPECT_FALSE(menu->StartPass1->Reachable());
      EXPECT_FALSE(menu->HelpOpen1->Reachable());
      EXPECT_FALSE(menu->Button1->isEnabled());
      EXPECT_TRUE(menu->Button99->isEnabled());
      menu->ViewClick(9);  // would close an unlocked menu
      EXPECT_TRUE(menu);
      CloseMenu();
    }
    EXPECT_FALSE(fs::exists(Base() / "AutoBackUp"));
  }
}

TEST_F(MainMenuTest, AClientWithoutServerGoesOnWithItsStartUpOnceTheSettingsConfirm) {
  Seed();
  WorkingModeWrite(WorkingMode::Client);
  Write(Setting::ServerName, u8"no-such-host.invalid");
  SettingWrite(Setting::ServerPort, std::to_string(ClosedPort()));
  Start();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->LockState(), TmainmenuF::Lock::ServerChoice);
  ASSERT_TRUE(menu->Setuzoku1->Visible());

  // Left without a choice: still waiting.
  h.WhenModal([&](TForm& f) {
    EXPECT_NE(dynamic_cast<TCliantSetF*>(&f), nullptr);
    h.Key(vk::Escape);
  });
  menu->Setuzoku1->Click();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->LockState(), TmainmenuF::Lock::ServerChoice);
  EXPECT_EQ(h.Messages().size(), 1u);

  // A server named and confirmed: the start-up goes on and connects, here to a
  // server that is down, which ends the program as at a first attempt.
  h.WhenModal([&](TForm& f) {
    auto* c = dynamic_cast<TCliantSetF*>(&f);
    ASSERT_NE(c, nullptr);
    c->Edit1->SetFocus();
    h.Type(u8"localhost");
    h.AnswerNext(IDYES);
    h.Key(vk::Return);
  });
  menu->Setuzoku1->Click();
  h.ProcessEvents();
  EXPECT_FALSE(menu);
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"サーバー接続エラー"));
  EXPECT_EQ(SettingRead(Setting::ServerName), "localhost");
}

TEST_F(MainMenuTest, StartUpPasswordLocksTheMenuUntilConfirmed) {
  Seed();
  Write(Setting::AutoBackUp, u8"しない");
  Start();
  ASSERT_TRUE(menu && menu->StartupDone());
  dm->SQLExec("UPDATE userTable SET koumoku1='master' WHERE " + std::string(kSettingsRowPredicate));
  CloseMenu();

  // Wrong three times: the prompt closes unconfirmed and the program ends.
  ProgramStateReset();
  h.WhenModal([&](TForm& f) {
    EXPECT_NE(dynamic_cast<TInputF*>(&f), nullptr);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->LockState(), TmainmenuF::Lock::All);
    for (int i = 0; i < 3; ++i) {
      h.Type(u8"wrong");
      h.Key(vk::Return);
    }
  });
  Start();
  EXPECT_FALSE(menu);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>(3, U8(u8"パスワードが違います")));

  // Escape: the same.
  ProgramStateReset();
  h.WhenModal([&](TForm&) { h.Key(vk::Escape); });
  Start();
  EXPECT_FALSE(menu);

  // While the prompt is up nothing of the menu works: no button, item or shortcut.
  ProgramStateReset();
  bool checked = false;
  h.WhenModal([&](TForm& prompt) {
    ASSERT_TRUE(menu);
    TmainmenuF& m = *menu;
    EXPECT_FALSE(m.Button1->isEnabled());
    EXPECT_FALSE(m.Button99->isEnabled());
    for (TMenuItem* top : {m.File1, m.DataHyo1, m.Tyusyutu1, m.Syukei1, m.Kankyo1, m.Siyousya1})
      EXPECT_FALSE(top->Enabled()) << Cp932ToUtf8(top->Caption());
    EXPECT_FALSE(m.HelpOpen1->Reachable());
    // Handlers called anyway do nothing: no help viewer (which would need a
    // script), no closing, no backup window.
    m.Exit1->Click();
    m.ViewClick(9);
    m.HelpOpen1->Click();
    m.Mente1->Find("Mente11")->Click();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(m.Button1, &f1);
    h.ProcessEvents();
    EXPECT_TRUE(menu);
    EXPECT_TRUE(prompt.isVisible());
    h.Type(u8"master");
    h.Key(vk::Return);
    checked = true;
  });
  Start();
  ASSERT_TRUE(checked);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->StartupDone());
  EXPECT_EQ(menu->LockState(), TmainmenuF::Lock::None);
  EXPECT_EQ(SetiRec.PassNo, 99);
  EXPECT_EQ(menu->focusWidget(), menu->Button1);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"患者の　確認　この機能はまだありません"));
  EXPECT_TRUE(menu->HelpOpen1->Reachable());

  // Nothing typed at the prompt was spoken, and the older clear value was upgraded
  // on its first read: the data folder's files hold only its hash.
  for (const std::string& line : h.Speech())
    for (const char* typed : {"wrong", "master"}) EXPECT_EQ(line.find(typed), std::string::npos) << line;
  EXPECT_TRUE(crypto::VerifyPassword("master", SetiRec.StartPassword));
  CloseMenu();
  dm->KiriDatabase1->Close();
  for (const auto& e : fs::recursive_directory_iterator(Base() / "kartedat")) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(test::ReadFileBytes(e.path()).find("master"), std::string::npos) << e.path();
  }
}

TEST_F(MainMenuTest, AnExceptionInTheStartUpEndsTheProgram) {
  Seed();
  Write(Setting::KakudaiSettei, u8"zwei");
  Start();
  EXPECT_FALSE(menu);
  ASSERT_EQ(h.Messages().size(), 1u);
  EXPECT_NE(h.Messages().back().text.find("zwei"), std::string::npos);
  EXPECT_FALSE(fs::exists(Base() / "kartedat" / "userTable.DAT"));
}

// --- Exit ------------------------------------------------------------------------------------

// The names in the automatic backup folder.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(MainMenuTest, ExitMakesTheAutomaticBackupAndKeepsTheNewest) {
  Seed();
  const fs::path root = Base() / "AutoBackUp";
  for (const char* dated : {"202001010000", "202001010001", "202001010002", "202001010003", "2020x"})
    fs::create_directories(root / dated);
  test::WriteFileBytes(root / "memo.txt", "not a backup");
  std::string now = "203001021530";
  SetBackupClock([&] { return now; });

  Start();
  ASSERT_TRUE(menu && menu->StartupDone());
  EXPECT_TRUE(SetiRec.AutoBackupFlag);
  menu->Exit1->Click();
  h.ProcessEvents();
  EXPECT_FALSE(menu);
  EXPECT_TRUE(h.Messages().empty()) << h.LastMessageUtf8();
  // The new one is made, then the oldest beyond the three kept go; names with
  // anything but digits are neither counted nor deleted.
  EXPECT_EQ(Entries(root), (std::vector<std::string>{"202001010002", "202001010003", "2020x", "203001021530",
                                                     "memo.txt"}));
  EXPECT_TRUE(fs::exists(root / "203001021530" / "kartedat" / "userTable.DAT"));
  EXPECT_TRUE(fs::exists(root / "203001021530" / "kartekihon.dat"));

  // Quitting again within the same minute makes no second backup.
  ProgramStateReset();
  Start();
  ASSERT_TRUE(menu && menu->StartupDone());
  menu->Button99->Click();
  h.ProcessEvents();
  EXPECT_FALSE(menu);
  EXPECT_EQ(Entries(root), (std::vector<std::string>{"202001010002", "202001010003", "2020x", "203001021530",
                                                     "memo.txt"}));
  // A minute later: one more, and the oldest goes.
  now = "203001021531";
  ProgramStateReset();
  Start();
  ASSERT_TRUE(menu && menu->StartupDone());
  CloseMenu();
  EXPECT_EQ(Entries(root), (std::vector<std::string>{"202001010003", "2020x", "203001021530", "203001021531",
                                                     "memo.txt"}));
}

TEST_F(MainMenuTest, AFailedExitBackupIsReportedAndTheProgramStillEnds) {
  Seed();
  // A file where the backup folder should be.
  test::WriteFileBytes(Base() / "AutoBackUp", "in the way");
  Start();
  ASSERT_TRUE(menu && menu->StartupDone());
  menu->Exit1->Click();
  h.ProcessEvents();
  EXPECT_FALSE(menu);
  ASSERT_EQ(h.Messages().size(), 1u);
  EXPECT_EQ(h.Messages()[0].text.rfind("Error retrieving server information - ", 0), 0u) << h.LastMessageUtf8();
}

// A restore chosen from the menu ends the program once it is made, and only then:
// a restore answered No or refused as damaged leaves the menu open on the current data.
TEST_F(MainMenuTest, ARestoreFromTheMenuEndsTheProgram) {
  Seed();
  std::string now = "203001021530";
  SetBackupClock([&] { return now; });
  Start();
  ASSERT_TRUE(menu && menu->StartupDone());
  DataModule9->SQLExec("INSERT INTO userTable (namae1, furigana1) VALUES ('Backed', 'backed')");
  const fs::path root = Base() / "AutoBackUp";
  const fs::path backup = root / BackUpCon(test::SystemPath(root));
  DataModule9->SQLExec("INSERT INTO userTable (namae1, furigana1) VALUES ('Later', 'later')");
  now = "203001021540";
  auto names = [&] {
    std::vector<std::string> out;
    TKiriQuery& q = *DataModule9->KiriQuery1;
    q.Close();
    q.SQL().Clear();
    q.SQL().Add("SELECT namae1 FROM userTable WHERE namae1 IS NOT NULL ORDER BY namae1");
    q.Open();
    for (; !q.Eof(); q.Next()) out.push_back(q.Fields()[0].AsString());
    q.Close();
    return out;
  };
  const std::vector<std::string> current = names();
  ASSERT_EQ(current, (std::vector<std::string>{"Backed", "Later"}));
  TMenuItem* fromAutomatic = menu->Mente1->Items(1);
  ASSERT_EQ(fromAutomatic->Tag, 2);

  // Answered No, then left with Escape: nothing restored, the menu stays.
  h.WhenModal([&](TForm& f) {
    h.AnswerNext(IDNO);
    static_cast<TRestoreF&>(f).Button1->click();
    h.Key(vk::Escape);
  });
  fromAutomatic->Click();
  h.ProcessEvents();
  ASSERT_TRUE(menu);
  EXPECT_TRUE(HikisuStr.empty());
  EXPECT_EQ(names(), current);

  // A damaged backup is refused: the menu stays on the current data.
  const std::string index = test::ReadFileBytes(backup / "kartedat" / "userTable.IDX");
  fs::resize_file(backup / "kartedat" / "userTable.IDX", 100);
  h.WhenModal([&](TForm& f) {
    h.AnswerNext(IDYES);
    static_cast<TRestoreF&>(f).Button1->click();
    h.Key(vk::Escape);
  });
  fromAutomatic->Click();
  h.ProcessEvents();
  ASSERT_TRUE(menu);
  EXPECT_EQ(h.LastMessageUtf8().rfind(U8(u8"復元できませんでした。現在のデータはそのままです"), 0), 0u)
      << h.LastMessageUtf8();
  EXPECT_EQ(names(), current);

  // Made: the window says so and the menu closes, leaving the backed-up tables.
  test::WriteFileBytes(backup / "kartedat" / "userTable.IDX", index);
  h.WhenModal([&](TForm& f) {
    h.AnswerNext(IDYES);
    static_cast<TRestoreF&>(f).Button1->click();
  });
  fromAutomatic->Click();
  h.ProcessEvents();
  EXPECT_FALSE(menu) << "the program ends after a restore";
  EXPECT_EQ(HikisuStr, Sj(u8"復元"));
  for (const char* file : {"userTable.DAT", "userTable.IDX"})
    EXPECT_EQ(test::ReadFileBytes(Base() / "kartedat" / file), test::ReadFileBytes(backup / "kartedat" / file))
        << file;
  EXPECT_TRUE(fs::exists(Base() / ("kartedat.old" + now) / "userTable.DAT")) << "the replaced data is kept";
}

// --- Handlers ------------------------------------------------------------------------------

TEST_F(MainMenuTest, F1OpensTheHelpViewer) {
  Seed();
  Start();
  ASSERT_TRUE(menu && menu->StartupDone());
  std::string caption;
  h.WhenModal([&](TForm& f) { caption = Cp932ToUtf8(f.Caption()); });
  h.Key(vk::F1);
  EXPECT_EQ(caption, U8(u8"ヘルプ"));
  // From the menu item too.
  h.WhenModal([&](TForm& f) { caption = Cp932ToUtf8(f.Name()); });
  menu->HelpOpen1->Click();
  EXPECT_EQ(caption, "HelpF");
}

TEST_F(MainMenuTest, AggregationMenuCaptionsAccessKeysAndMissingWindows) {
  Seed();
  Start();
  ASSERT_TRUE(menu && menu->StartupDone());
  TMenuItem& s = *menu->Syukei1;
  ASSERT_EQ(s.Count(), 5);
  const std::vector<std::u8string> captions = {u8"患者別集計(&P)", u8"施術別集計(&H)", u8"休眠患者集計", u8"単回利用者",
                                               u8"担当者別集計"};
  for (int i = 0; i < 5; ++i) {
    TMenuItem& item = *s.Items(i);
    EXPECT_EQ(Cp932ToUtf8(item.Caption()), U8(captions[static_cast<std::size_t>(i)]));
    EXPECT_EQ(item.Tag, i + 1);
    EXPECT_EQ(item.Name(), "syukei" + std::to_string(i + 1));
    // No aggregation window yet: visible, disabled, and it says so when highlighted.
    EXPECT_TRUE(item.Visible());
    EXPECT_FALSE(item.Enabled());
  }
  h.ClearSpeech();
  s.Items(2)->Action()->hover();
  EXPECT_EQ(h.LastSpeech(), U8(u8"休眠患者集計　この機能はまだありません"));
  // Without treatments there is nothing to aggregate.
  s.Items(0)->Click();
  ASSERT_FALSE(h.Messages().empty());
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"集計対象の施術のデータがありません"));
  // A button without its window keeps its focus and says so.
  h.ClearSpeech();
  menu->Button2->SetFocus();
  h.ProcessEvents();
  EXPECT_EQ(h.LastSpeech(), U8(u8"予約の　確認　この機能はまだありません"));
  h.Key(vk::Return);
  EXPECT_TRUE(menu);
}

TEST_F(MainMenuTest, WorkWindowsOpenFromButtonsAndItemsOnceTheyExist) {
  std::vector<std::string> opened;
  Provide(WorkWindow::DataTable, [&](QWidget*) { opened.push_back("data:" + std::to_string(SetiRec.UserId)); });
  Provide(WorkWindow::AggregationMenu, [&](QWidget*) {
    opened.push_back("agg:" + SetiRec.ModeStr + ":" + std::to_string(SetiRec.SentakuNo) + ":" + HikisuStr);
  });
  Seed();
  Start();
  ASSERT_TRUE(menu && menu->StartupDone());
  EXPECT_TRUE(menu->DataHyo11->Enabled());
  EXPECT_FALSE(menu->DataHyo21->Enabled());
  SetiRec.UserId = 7;
  h.Key(vk::Return);  // Button1 has the focus
  menu->Button3->SetFocus();
  h.ProcessEvents();
  h.Key(vk::Return);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], "data:0");
  EXPECT_EQ(opened[1], "agg:" + Sj(u8"集計メニュー") + ":3:" + SyukeiListText());
  // After the window: the button that last had the focus is announced.
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"集計の　確認"));
  // The exit button closes the menu.
  menu->Button99->Click();
  h.ProcessEvents();
  EXPECT_FALSE(menu);
}

TEST_F(MainMenuTest, ABusyPcKeepsTheWindowsShutWithItsMessage) {
  int dataWindows = 0, staffEditors = 0;
  Provide(WorkWindow::DataTable, [&](QWidget*) { ++dataWindows; });
  Provide(WorkWindow::StaffEditor, [&](QWidget*) { ++staffEditors; });
  Seed();
  Start();
  ASSERT_TRUE(menu && menu->StartupDone());
  // From here on a client on this database, another PC's row beside it.
  SetiRec.ClientMode = true;
  SetiRec.PcId = "THISPC";
  dm->SQLExec("INSERT INTO SetTable (syubetu,syu,ip,str,hensyutime) VALUES (1,'OTHERPC','','set'," +
              std::to_string(HeartbeatStamp()) + ")");
  auto otherState = [&](const char* state) {
    dm->SQLExec("UPDATE SetTable SET str=" + SqlStr(state) + ", hensyutime=" + std::to_string(HeartbeatStamp()) +
                " WHERE syu='OTHERPC'");
  };
  TMenuItem* backup = menu->Mente1->Find("Mente11");
  TMenuItem* staff = menu->Select1->Find("tantou");
  ASSERT_TRUE(backup && staff);

  struct Case {
    const char* state;
    std::u8string message;  // "" when the data window opens
  };
  const std::vector<Case> viewCases = {
      {"set", u8"別のパソコンが設定中です"},
      {"back", u8"別のパソコンがバックアップ中です"},
      {"verup", u8"バージョンアップ中です"},
      {"input", u8""},  // someone editing a record does not keep the data window shut
  };
  for (const Case& c : viewCases) {
    SCOPED_TRACE(c.state);
    otherState(c.state);
    const int before = dataWindows;
    const std::size_t messages = h.Messages().size();
    menu->Button1->Click();
    if (c.message.empty()) {
      EXPECT_EQ(dataWindows, before + 1);
      EXPECT_EQ(h.Messages().size(), messages);
    } else {
      EXPECT_EQ(dataWindows, before);
      ASSERT_EQ(h.Messages().size(), messages + 1);
      EXPECT_EQ(h.LastMessageUtf8(), U8(c.message));
      EXPECT_EQ(Cp932ToUtf8(h.Messages().back().caption), U8(u8"確認"));
    }
  }
  // The choice lists and the backup refuse even while a record is edited.
  otherState("input");
  staff->Click();
  EXPECT_EQ(staffEditors, 0);
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"別のパソコンが編集中です"));
  otherState("back");
  backup->Click();  // no backup window opens (it would need a script)
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"別のパソコンがバックアップ中です"));
  // Free again.
  otherState("");
  staff->Click();
  EXPECT_EQ(staffEditors, 1);
  // After a work window the client's own state is cleared.
  EXPECT_EQ(dm->SQLCount("SELECT * FROM SetTable WHERE syu='THISPC' AND str=''"), 1);
}

TEST_F(MainMenuTest, TextDisplayItemsStoreTheSetting) {
  Seed();
  Start();
  ASSERT_TRUE(menu && menu->StartupDone());
  menu->MojihyojiKakusu->Click();
  EXPECT_FALSE(SetiRec.MojiHyojiFlag);
  EXPECT_EQ(Cp932ToUtf8(SettingRead(Setting::MojiHyoji)), U8(u8"文字を隠す"));
  EXPECT_TRUE(menu->MojihyojiKakusu->Checked());
  EXPECT_FALSE(menu->MojihyojiFutuu->Checked());
  CloseMenu();
  // The next start reads it back.
  ProgramStateReset();
  Start();
  ASSERT_TRUE(menu && menu->StartupDone());
  EXPECT_FALSE(SetiRec.MojiHyojiFlag);
  EXPECT_TRUE(menu->MojihyojiKakusu->Checked());
}

}  // namespace
}  // namespace kiri
