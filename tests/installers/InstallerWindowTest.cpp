// The installer's windows over a medium built by the test, driven by keys and clicks.

#include <gtest/gtest.h>

#include <QPointer>

#include "installers/InstMainPF.h"
#include "installers/InstallPF.h"
#include "installers/LicensePF.h"
#include "platform/os/Os.h"
#include "support/WindowHarness.h"
#include "MediumFixture.h"

namespace kiri::inst {
namespace {

using test::P;
using test::ReadFileBytes;
using test::Sj;
using test::U8;
using test::WindowHarness;
namespace fs = std::filesystem;

// The windows hold their texts in code page 932, while the expected texts are UTF-8 literals, so
// captions are converted before comparing.
std::string Utf8(const std::string& cp932) { return Cp932ToUtf8(cp932); }

// Each test gets a fresh medium and a fresh harness, but the installer's state is a global that
// outlives a test. It is therefore reset on both sides, so that neither an earlier test nor a
// later one sees leftovers.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override { InstState = InstallerState{}; }
  void TearDown() override { InstState = InstallerState{}; }

  Tmainf* OpenMenu() {
    auto* f = h.Show(new Tmainf());
    // The first focus and its speech come from timers, so they have to run before a test looks at
    // either.
    h.RunTimers();
    return f;
  }
  // Chooses the first product with the keyboard, agrees to the licence and runs
  // the script on the install page.
  void InstallFirstProduct(const std::function<void(TForm1&)>& onPage) {
    // The menu is deleted when it closes, and the guarded pointer lets the check at the end ask
    // about it without touching freed memory.
    QPointer<Tmainf> menu = OpenMenu();
    // Both handlers have to be queued before the key is pressed, because the press returns only
    // after the modal windows have closed. They are used up in order, licence first and install
    // page second, and the casts depend on that order.
    h.WhenModal([&](TForm& f) { static_cast<TForm2&>(f).AgreeButton->click(); });
    h.WhenModal([&](TForm& f) { onPage(static_cast<TForm1&>(f)); });
    menu->Buttons[1]->SetFocus();  // after "Tool"
    h.RunTimers();
    h.Key(vk::Space);
    EXPECT_FALSE(WindowHarness::Alive(QPointer<TForm>(menu.data()))) << "one product per run: the menu closes";
  }
  // A standard install accepted and finished.
  void StandardInstall() {
    InstallFirstProduct([&](TForm1& page) {
      // The answer is queued first because the click opens the question and waits for it.
      h.AnswerNext(IDYES);
      page.Button1->click();
    });
  }
  std::vector<std::string> MessageTexts() const { return h.MessageTexts(); }

  // Members are destroyed in reverse order, so the harness with its windows goes before the medium
  // they read from.
  test::Medium m;
  WindowHarness h;
};

TEST_F(Installer, StartMenuHasOneButtonPerProduct) {
  QPointer<Tmainf> menu = OpenMenu();
  // Two products and the closing button make three. Their tops are 20, 80 and 140, which leaves a
  // gap of 10 below each height of 50.
  ASSERT_EQ(menu->Buttons.size(), 3u) << "noini and the folder with a blank are not offered";
  const char8_t* captions[] = {u8"Tool", u8"きりわのカルテ", u8"終了"};
  for (int i = 0; i < 3; ++i) {
    TButton* b = menu->Buttons[static_cast<std::size_t>(i)];
    EXPECT_EQ(Utf8(b->Caption()), U8(captions[i]));
    EXPECT_EQ(b->Tag, i + 1);
    EXPECT_EQ(b->Left(), 20);
    EXPECT_EQ(b->Top(), 20 + 60 * i);
    EXPECT_EQ(b->Height(), 50);
    // The width follows the client area, so it is compared with the window's actual size and not
    // with a fixed number.
    EXPECT_EQ(b->Width(), menu->Client()->width() - 50);
  }
  EXPECT_TRUE(menu->Buttons[0]->hasFocus());
  EXPECT_EQ(h.LastSpeech(), U8(u8"Toolの 確認"));
  EXPECT_EQ(Utf8(menu->Caption()), U8(u8"メインメニュー Ver.2.04"));

  h.Key(vk::Tab);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"きりわのカルテの 確認"));
  menu->Buttons[2]->click();
  EXPECT_TRUE(WindowHarness::Alive(QPointer<TForm>(menu.data()))) << "the last button does nothing";
}

// The product list is empty, but an empty comma list still counts as one field, which fits the
// single button without a caption in front of the closing one.
TEST_F(Installer, AnEmptyMediumStillShowsOneEmptyButton) {
  fs::remove_all(m.medium());
  fs::create_directories(m.medium());
  EXPECT_EQ(ProductListGet(test::SystemPath(m.medium())), "");
  QPointer<Tmainf> menu = OpenMenu();
  ASSERT_EQ(menu->Buttons.size(), 2u);
  EXPECT_EQ(menu->Buttons[0]->Caption(), "");
  EXPECT_EQ(Utf8(menu->Buttons[1]->Caption()), U8(u8"終了"));
}

TEST_F(Installer, LicenceIsShownAndSpokenAndRefusingEndsTheRun) {
  QPointer<Tmainf> menu = OpenMenu();
  // The expectations inside the handler count only if it runs, so the flag is checked after the
  // click.
  bool shown = false;
  h.WhenModal([&](TForm& f) {
    auto& lic = static_cast<TForm2&>(f);
    shown = true;
    EXPECT_EQ(Utf8(lic.Caption()), U8(u8"ライセンス"));
    EXPECT_EQ(Utf8(lic.Memo1->Text()), U8(u8"使用許諾契約書\r\n第1条 このソフトウェアは診療記録のためのものです。\r\n[END]"));
    EXPECT_EQ(lic.Memo1->Left(), 16);
    EXPECT_EQ(lic.Memo1->Width(), 737);
    EXPECT_EQ(lic.AgreeButton->Left(), 20);
    EXPECT_EQ(lic.DisagreeButton->Left(), 140);
    EXPECT_EQ(lic.AgreeButton->Top(), 16 + 401 + 15);
    h.RunTimers();
    // The carriage return and the line feed are each spoken as a blank, hence the two blanks
    // between the lines.
    EXPECT_EQ(h.LastSpeech(),
              U8(u8"ライセンス 使用許諾契約書  第1条 このソフトウェアは診療記録のためのものです。  [END]"));
    // Cleared so that the next text can come only from the key press.
    h.ClearSpeech();
    h.Key(vk::Down);
    EXPECT_EQ(h.LastSpeech(), U8(u8"第1条 このソフトウェアは診療記録のためのものです。")) << "the line is echoed";
    // Down left the caret at the start of the second line; Right moves it behind the first
    // character, so the next one, "1", is said.
    h.Key(vk::Right);
    EXPECT_EQ(h.LastSpeech(), U8(u8"1"));
    lic.DisagreeButton->click();
  });
  menu->Buttons[1]->click();
  h.ProcessEvents();
  EXPECT_TRUE(shown);
  // An empty DouiText is the sign that the run never got as far as the install page.
  EXPECT_TRUE(InstState.DouiText.empty());
  EXPECT_FALSE(WindowHarness::Alive(QPointer<TForm>(menu.data())));
  EXPECT_FALSE(fs::exists(m.installed()));
}

TEST_F(Installer, AProductWithoutProgramIsReportedAndNothingIsStarted) {
  QPointer<Tmainf> menu = OpenMenu();
  // Only one handler is queued, for the licence. The missing Program folder is reported after the
  // user has agreed, not before.
  h.WhenModal([&](TForm& f) {
    auto& lic = static_cast<TForm2&>(f);
    EXPECT_EQ(Utf8(lic.Memo1->Text()), U8(u8"道具の使用許諾\r\n同意してください")) << "the whole file is the licence";
    lic.AgreeButton->click();
  });
  menu->Buttons[0]->click();
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{U8(u8"Toolにはインストールするファイル（Programフォルダ）がありません")}));
  EXPECT_TRUE(InstState.DouiText.empty()) << "no install page";
  EXPECT_FALSE(fs::exists(m.medium() / "Tool" / "started"));
}

TEST_F(Installer, StandardInstallCopiesTheAllowedFilesAndMakesTheShortcuts) {
  bool checked = false;
  InstallFirstProduct([&](TForm1& page) {
    checked = true;
    EXPECT_EQ(Utf8(page.Caption()), U8(u8"きりわのカルテのインストール "));
    EXPECT_TRUE(page.Button1->Visible());
    EXPECT_TRUE(page.Button2->Visible()) << "SET=1";
    EXPECT_TRUE(page.Label1->Visible());
    EXPECT_TRUE(page.CheckBox1->Visible());
    EXPECT_TRUE(page.CheckBox2->Visible());
    EXPECT_FALSE(page.CheckBox3->Visible()) << "ChkBox=0";
    h.RunTimers();
    EXPECT_EQ(h.LastSpeech(), U8(u8"標準インストールの 確認"));
    // The two presses of Space below switch the box off and on again, so it ends up checked and
    // the desktop entry expected further down is still made.
    page.CheckBox1->SetFocus();
    h.RunTimers();
    EXPECT_EQ(h.LastSpeech(), U8(u8"デスクトップにショートカットを作成の　切り替え ﾁｪｯｸ"));
    h.Key(vk::Space);
    h.RunTimers();
    EXPECT_EQ(h.LastSpeech(), U8(u8"ﾁｪｯｸ　ﾅｼ"));
    h.Key(vk::Space);
    h.RunTimers();
    EXPECT_EQ(h.LastSpeech(), U8(u8"ﾁｪｯｸ"));
    h.AnswerNext(IDYES);
    page.Button1->click();
  });
  ASSERT_TRUE(checked);
  const fs::path dest = m.installed();
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{U8(u8"標準インストール先") + dest.string() +
                                                          U8(u8"/にインストールしますか"),
                                                      U8(u8"インストールが完了しました")}));
  EXPECT_EQ(ReadFileBytes(dest / "Kiriwanokarte"), ReadFileBytes(m.program() / "Kiriwanokarte"));
  // The two permission checks pull in different directions: the execute right must survive the
  // copy, while the read-only mark must not, or the program could not write its settings.
  EXPECT_TRUE((fs::status(dest / "Kiriwanokarte").permissions() & fs::perms::owner_exec) != fs::perms::none)
      << "a program stays executable";
  EXPECT_TRUE((fs::status(dest / "Tuvor.ini").permissions() & fs::perms::owner_write) != fs::perms::none)
      << "settings files lose the medium's read-only mark";
  EXPECT_EQ(ReadFileBytes(dest / "help.txt"), "help\r\n");
  EXPECT_FALSE(fs::exists(dest / "notlisted.dll")) << "not in setupteigi.dat";
  EXPECT_EQ(ReadFileBytes(dest / "data" / "syoki.dat"), "seed\n");
  EXPECT_EQ(ReadFileBytes(dest / "dic" / "zip.dat"), "zip 2024");
  EXPECT_EQ(fs::last_write_time(dest / "help.txt"), fs::last_write_time(m.program() / "help.txt"))
      << "a copy keeps its last-write time";

  const fs::path desktop = m.home() / "Desktop" / P(u8"きりわのカルテ.desktop");
  const std::string entry = ReadFileBytes(desktop);
  EXPECT_NE(entry.find("Type=Application\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Exec=\"" + (dest / "Kiriwanokarte").string() + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Path=" + dest.string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find(U8(u8"Name=きりわのカルテ\n")), std::string::npos) << entry;
  const fs::path menu = m.home() / ".local/share/applications/Kiriwano";
  EXPECT_NE(ReadFileBytes(menu / P(u8"きりわのカルテ.desktop")).find("Exec="), std::string::npos);
  // The target is a text and not a program, so its entry is a link with a URL instead of an Exec
  // line.
  const std::string help = ReadFileBytes(menu / P(u8"ヘルプ.desktop"));
  EXPECT_NE(help.find("URL=file://" + (dest / "help.txt").string() + "\n"), std::string::npos) << help;
  // Counting all regular files below the folder also catches an entry that landed in the wrong
  // subfolder, which the checks by name would miss.
  std::size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(m.home() / ".local/share/applications");
       it != fs::recursive_directory_iterator(); ++it)
    entries += it->is_regular_file();
  EXPECT_EQ(entries, 2u) << "the programs section has no shortcut lines";
}

// Files are compared by day, not by time. A medium file changed later on the same day does not
// count as newer, so the installed one stays.
TEST_F(Installer, ASecondInstallTheSameDayReplacesNothing) {
  StandardInstall();
  const fs::path dest = m.installed();
  ASSERT_EQ(ReadFileBytes(dest / "help.txt"), "help\r\n");
  // The medium's files change today; the installed ones were written today too.
  test::WriteFileBytes(m.program() / "help.txt", "new help\r\n");
  test::WriteFileBytes(m.program() / "data" / "syoki.dat", "new seed\n");
  test::WriteFileBytes(dest / "data" / "local.dat", "the user's\n");
  // A second run in the same process has to start from an empty state, as a newly started
  // installer would.
  InstState = InstallerState{};
  StandardInstall();
  EXPECT_EQ(MessageTexts().back(), U8(u8"インストールが完了しました"));
  EXPECT_EQ(ReadFileBytes(dest / "help.txt"), "help\r\n");
  EXPECT_EQ(ReadFileBytes(dest / "data" / "syoki.dat"), "seed\n");
  EXPECT_EQ(ReadFileBytes(dest / "data" / "local.dat"), "the user's\n");

  // An installed file from yesterday is older than the medium's: replaced.
  test::SetAge(dest / "help.txt", 1);
  test::SetAge(dest / "data" / "syoki.dat", 1);
  InstState = InstallerState{};
  StandardInstall();
  EXPECT_EQ(ReadFileBytes(dest / "help.txt"), "new help\r\n");
  EXPECT_EQ(ReadFileBytes(dest / "data" / "syoki.dat"), "new seed\n");
  // The data folder is merged file by file, unlike the dictionary, which is replaced as a whole.
  EXPECT_EQ(ReadFileBytes(dest / "data" / "local.dat"), "the user's\n") << "a merge keeps what only the user has";
}

TEST_F(Installer, CustomInstallIntoAChosenFolder) {
  const fs::path chosen = m.home() / P(u8"選んだ場所");
  fs::create_directories(chosen);
  InstallFirstProduct([&](TForm1& page) {
    // The three answers are queued in the order the click asks for them: the folder, the subfolder
    // to make in it, and the final destination.
    h.AnswerFileDialog(test::SystemPath(chosen));
    h.AnswerNext(IDYES);  // make kiriwano_karte in it
    h.AnswerNext(IDYES);  // the destination
    page.Button2->click();
  });
  ASSERT_EQ(h.FileRequests().size(), 1u);
  EXPECT_EQ(h.FileRequests()[0].kind, TFileDialogKind::Folder);
  const fs::path dest = chosen / "kiriwano_karte";
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{
                                chosen.string() + U8(u8"にkiriwano_karteを作成し、その中にインストールしますか"),
                                U8(u8"インストール先を") + dest.string() + U8(u8"に決定しますか"),
                                U8(u8"インストールが完了しました")}));
  EXPECT_TRUE(fs::exists(dest / "Kiriwanokarte"));
  EXPECT_FALSE(fs::exists(m.installed()));
}

TEST_F(Installer, CancelledQuestionsInstallNothing) {
  InstallFirstProduct([&](TForm1& page) {
    h.AnswerNext(IDNO);
    page.Button1->click();
    // A cancelled folder dialog returns an empty path and asks nothing further, which is why only
    // the one message of the standard install is counted below.
    h.AnswerFileDialog("");  // the folder dialog cancelled
    page.Button2->click();
    EXPECT_TRUE(page.isVisible()) << "the page stays";
    // The page is modal and still open, so it has to be closed here for the press that opened it
    // to return.
    h.Key(vk::Escape);
  });
  EXPECT_EQ(h.Messages().size(), 1u);
  EXPECT_FALSE(fs::exists(m.installed()));
}

TEST_F(Installer, TheAllowedListNeedsItsKey) {
  m.WriteList("Kiriwanokarte", "another key");
  InstallFirstProduct([&](TForm1& page) {
    h.AnswerNext(IDYES);
    page.Button1->click();
    EXPECT_TRUE(page.isVisible());
    // The medium's settings name the key: now it opens.
    test::WriteSj(m.medium() / "Kiriwanoinst.ini", u8"[インストール]\r\nファイル一覧鍵=another key\r\n");
    // The key is read again at each attempt, so the changed settings take effect without reopening
    // the page.
    h.AnswerNext(IDYES);
    page.Button1->click();
  });
  const auto texts = MessageTexts();
  // Each attempt gives two texts, its question and its outcome; the outcomes stand at 1 and 3.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], U8(u8"setupteigi.datを開く鍵が違います（設定の鍵を確かめてください）"));
  EXPECT_EQ(texts[3], U8(u8"インストールが完了しました"));
  EXPECT_TRUE(fs::exists(m.installed() / "Kiriwanokarte"));
  EXPECT_FALSE(fs::exists(m.installed() / "help.txt")) << "only the listed name";
}

TEST_F(Installer, AMissingListStopsTheInstall) {
  fs::remove(m.medium() / "setupteigi.dat");
  InstallFirstProduct([&](TForm1& page) {
    h.AnswerNext(IDYES);
    page.Button1->click();
    h.Key(vk::Escape);
  });
  // A list that cannot be opened has a message of its own, different from the one for a wrong key.
  EXPECT_EQ(MessageTexts().back(), U8(u8"setupteigi.datを開けません"));
  EXPECT_FALSE(fs::exists(m.installed() / "Kiriwanokarte"));
}

TEST_F(Installer, AFailedCopyIsReportedNotCompleted) {
  os::FaultyFileSystem faulty(os::RealFs());
  InstallFirstProduct([&](TForm1& page) {
    {
      // The faulty file system is in place only within these inner braces, so the second attempt
      // below works on the real one.
      os::ScopedFileSystem scoped(faulty);
      // The second write of the run fails as if the disk were full, which makes exactly one file
      // fail, the count shown in the message.
      faulty.FailNth(os::Op::Write, 2, 28 /* ENOSPC */);
      h.AnswerNext(IDYES);
      page.Button1->click();
    }
    ASSERT_TRUE(page.isVisible()) << "the page stays open after a failure";
    EXPECT_NE(MessageTexts().back().find(U8(u8"インストールできなかったファイルがあります（1件）")), std::string::npos)
        << MessageTexts().back();
    EXPECT_FALSE(fs::exists(m.home() / "Desktop")) << "no shortcuts after a failed copy";
    h.AnswerNext(IDYES);
    page.Button1->click();
  });
  EXPECT_EQ(MessageTexts().back(), U8(u8"インストールが完了しました"));
  // The whole content is compared, so a file left half written by the first attempt and skipped by
  // the second would be noticed.
  for (const char* name : {"Kiriwanokarte", "Tuvor.ini", "help.txt"})
    EXPECT_EQ(ReadFileBytes(m.installed() / name), ReadFileBytes(m.program() / name)) << name;
  for (auto& e : fs::recursive_directory_iterator(m.installed()))
    EXPECT_NE(e.path().extension(), ".tmp") << "no temporary file left: " << e.path();
}

}  // namespace
}  // namespace kiri::inst
