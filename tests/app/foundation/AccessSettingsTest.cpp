// The access settings against a real settings row: the three windows driven by
// their keys offscreen with speech recorded, the passwords kept as hashes (the clear
// text nowhere in the data folder's files), and older clear values upgraded on
// their first read.

#include "app/foundation/AccessSettings.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <filesystem>

#include "app/foundation/AppDataTestSupport.h"
#include "app/foundation/DisplaySettings.h"
#include "app/foundation/InputPF.h"
#include "app/foundation/Schema.h"
#include "app/foundation/Settings.h"
#include "app/foundation/SqlHelpers.h"
#include "platform/crypto/PasswordHash.h"
#include "platform/text/Cp932.h"
#include "db/engine/KiriDatabase.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StringGrid.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::U8;
using test::WindowHarness;

// Drives the password, client and server settings windows by keys and clicks, then compares three
// places: the settings row, the state in memory (SetiRec, PassList) and the recorded speech. The
// fixture prepares the tables once per test; Row and SetRow read and write the two columns that
// hold the passwords, and FilesHolding searches the data folder for clear text. A restart is
// played by resetting the program state, setting the constants again and calling PasswordRead.
// ServerSettings builds on this fixture for the grid window.
class AccessSettings : public test::AppDataFixture {
 protected:
  void SetUp() override {
    AppDataFixture::SetUp();
    TableCreate(Connect());
    SetiRec.AppTitle = "きりわのカルテ"_sj;
  }

  // koumoku1 and memo1 of the settings row.
  std::pair<std::string, std::string> Row() {
    const auto rows = Rows("SELECT koumoku1, memo1 FROM UserTable WHERE " + std::string(kSettingsRowPredicate));
    EXPECT_EQ(rows.size(), 1u);
    // EXPECT_EQ does not stop the function, so an empty result must leave before front().
    if (rows.empty()) return {};
    const std::string& r = rows.front();
    // A row arrives as one text with '|' between the columns. The cut is at the first '|', so the
    // memo may hold more of them but koumoku1 may not.
    return {r.substr(0, r.find('|')), r.substr(r.find('|') + 1)};
  }
  void SetRow(const std::string& start, const std::string& memo) {
    dm->SQLExec("UPDATE UserTable SET koumoku1=" + SqlStr(start) + ", memo1=" + SqlStr(memo) + " WHERE " +
                std::string(kSettingsRowPredicate));
  }
  // The files of the data folder that hold the text somewhere in their bytes.
  std::vector<std::string> FilesHolding(const std::string& text) {
    dm->KiriDatabase1->Close();  // everything written out
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(DataPath()))
      if (e.is_regular_file() && test::ReadFileBytes(e.path()).find(text) != std::string::npos)
        found.push_back(e.path().filename().string());
    // Opened again so that the test can go on querying after the search.
    dm->KiriDatabase1->Open();
    return found;
  }

  WindowHarness h;
};

TEST_F(AccessSettings, OlderClearPasswordsAreUpgradedOnTheirFirstRead) {
  // The layout of the memo: a heading, the administrator's line, then one line per client as
  // name=password,right,right,right. The last two lines are link settings that share the memo and
  // must survive the upgrade unchanged.
  const std::string memo = "[パスワード設定]\r\n管理者=4321\r\n受付=pw1,1,0,1\r\n施術者=,0,0,0\r\n"_sj
                           "ゼルトパス=C:\\zelt\r\nゼルトデータ=data1"_sj;
  SetRow("4321", memo);
  dm->PasswordRead();
  // InputPasswordMatch gives 99 for the administrator, 1 for the first client and 0 when nothing
  // matches.
  EXPECT_EQ(InputPasswordMatch("4321"), 99) << "accepted as read, this once";
  EXPECT_EQ(InputPasswordMatch("pw1"), 1);

  const auto [start, stored] = Row();
  EXPECT_TRUE(crypto::IsPasswordHash(start));
  EXPECT_TRUE(crypto::VerifyPassword("4321", start));
  const std::vector<std::string> lines = MemoLines(stored);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[パスワード設定]"_sj);
  // The administrator's password stands in the row twice, in koumoku1 and here. Both are verified
  // rather than compared with each other, since a fresh salt gives the same password another text.
  EXPECT_TRUE(crypto::VerifyPassword("4321", lines[1].substr(lines[1].find('=') + 1)));
  // The stored hash contains no comma, so the first comma ends the password and the rest,
  // ",1,0,1", is the rights.
  const std::string entry = lines[2].substr(lines[2].find('=') + 1);
  EXPECT_TRUE(crypto::VerifyPassword("pw1", entry.substr(0, entry.find(','))));
  EXPECT_EQ(entry.substr(entry.find(',')), ",1,0,1") << "the rights stay";
  EXPECT_EQ(lines[3], "施術者=,0,0,0"_sj) << "no password stays none";
  EXPECT_EQ(lines[4], "ゼルトパス=C:\\zelt"_sj) << "the link is no password";
  EXPECT_EQ(lines[5], "ゼルトデータ=data1"_sj);

  // The next start reads the hashes; the prompt verifies against them.
  ProgramStateReset();
  // The reset drops what the program held in memory, so the data path has to be set again before
  // PasswordRead.
  ProgramConstantsSet(test::SystemPath(dir.path()));
  dm->PasswordRead();
  EXPECT_EQ(SetiRec.StartPassword, start);
  // Blanks around the typed password do not count.
  EXPECT_EQ(InputPasswordMatch(" 4321 "), 99);
  EXPECT_EQ(InputPasswordMatch("pw1"), 1);
  EXPECT_EQ(InputPasswordMatch(start), 0) << "the hash itself is no password";
  EXPECT_EQ(InputPasswordMatch("432"), 0);
  // Comparing the text is enough to show this: hashing again would bring a new salt and so another
  // text.
  EXPECT_EQ(Row().first, start) << "a hash is not rewritten";
}

TEST_F(AccessSettings, TheStartPasswordWindowSetsChangesAndReleases) {
  // New password: the window asks, stores a hash, and speaks no digit.
  auto* f = h.Show(new TPasswordF());
  h.RunTimers();
  EXPECT_EQ(f->Label1->Caption(), "新規パスワード"_sj);
  EXPECT_FALSE(f->Edit2->isVisible());
  EXPECT_TRUE(f->Edit1->IsPassword());
  EXPECT_EQ(h.LastSpeech(), U8(u8"新規パスワードの　文字入力 "));
  // The letter is dropped on the way in, so "73a9146" leaves "739146".
  h.Type(u8"73a9146");
  EXPECT_EQ(f->Edit1->Text(), "739146") << "digits only";
  // The answer is queued before the key, because the question comes up while the key is being
  // handled.
  h.AnswerNext(IDYES);
  h.Key(vk::Return);
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"新規パスワードを設定しますか"));
  EXPECT_TRUE(crypto::VerifyPassword("739146", Row().first));
  // Memory and row hold the same text, so the password was hashed once and that result used for
  // both.
  EXPECT_EQ(SetiRec.StartPassword, Row().first);

  // Change: a wrong current password is refused and the edit emptied.
  QPointer<TForm> g = h.Show(new TPasswordF());
  // The QPointer turns null when the window is deleted and can still be asked afterwards; the
  // plain pointer p must not be used once the window has closed.
  auto* p = static_cast<TPasswordF*>(g.data());
  h.RunTimers();
  EXPECT_EQ(p->Label1->Caption(), "更新パスワード"_sj);
  h.Type(u8"111");
  h.Key(vk::Return);
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"パスワードが違います"));
  // Had the edit kept its text, the next typing would give "111739146".
  EXPECT_EQ(p->Edit1->Text(), "");
  h.Type(u8"739146");
  h.Key(vk::Return);
  // The right password opens the second stage: the first edit is locked, the edit for the new
  // password and the release button appear, and the typing that follows goes to the new edit.
  EXPECT_TRUE(p->Edit2->isVisible());
  EXPECT_TRUE(p->Button1->isVisible());
  EXPECT_FALSE(p->Edit1->isEnabled());
  EXPECT_EQ(p->Label2->Caption(), "新規パスワード"_sj);
  h.Type(u8"2468");
  h.AnswerNext(IDYES);
  h.Key(vk::Return);
  // Pending events run first, so that a deletion queued by the closing is done before Alive looks.
  h.ProcessEvents();
  EXPECT_FALSE(h.Alive(g));
  EXPECT_TRUE(crypto::VerifyPassword("2468", Row().first));

  // Release: Cancel stays, Yes stores no password, so the next start asks nothing.
  g = h.Show(new TPasswordF());
  // p is fetched anew along with g, as the window it pointed to is gone.
  p = static_cast<TPasswordF*>(g.data());
  h.Type(u8"2468");
  h.Key(vk::Return);
  h.AnswerNext(IDCANCEL);
  p->Button1->Click();
  EXPECT_TRUE(h.Alive(g));
  h.AnswerNext(IDYES);
  p->Button1->Click();
  h.ProcessEvents();
  EXPECT_FALSE(h.Alive(g));
  EXPECT_EQ(Row().first, "");
  ProgramStateReset();
  ProgramConstantsSet(test::SystemPath(dir.path()));
  dm->PasswordRead();
  EXPECT_EQ(SetiRec.StartPassword, "");
  EXPECT_EQ(InputPasswordMatch("2468"), 0);

  // "739146" had already been replaced by "2468", so the search also covers what an overwritten
  // row might leave in the files.
  for (const char* digits : {"739146", "2468"}) EXPECT_TRUE(FilesHolding(digits).empty()) << digits;
  for (const std::string& line : h.Speech())
    for (const char* digits : {"739146", "2468", "111"}) EXPECT_EQ(line.find(digits), std::string::npos) << line;
}

TEST_F(AccessSettings, TheClientListLeavesOutThisComputer) {
  const std::string own = ComputerNameGet();
  // The share list may spell this computer's name in another case and must still be matched to it.
  // The cast to unsigned char is needed because std::toupper is undefined for negative values.
  std::string upper = own;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Four shares on three servers: this computer is left out, SRV1 is listed once for its two
  // shares, and srv2 keeps its lower case, in the order of first appearance.
  const std::string shares = "\\\\" + upper + "\\data,\\\\SRV1\\karte,\\\\SRV1\\other,\\\\srv2\\x";
  EXPECT_EQ(ClientServerList(shares, own), (std::vector<std::string>{"SRV1", "srv2"}));
  EXPECT_TRUE(ClientServerList("", own).empty());
}

TEST_F(AccessSettings, TheClientSettingNeedsANameAndStoresIt) {
  // This computer shares nothing here: the list is empty and a name must be typed.
  QPointer<TForm> g = h.Show(new TCliantSetF());
  auto* f = static_cast<TCliantSetF*>(g.data());
  h.RunTimers();
  EXPECT_EQ(f->ListBox1->Count(), 0);
  EXPECT_EQ(h.LastSpeech(), U8(u8"ネットワークの　選択 "));
  f->Button1->Click();
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"ネットワークの選択がありませんので、サーバー名を入力してください"));
  EXPECT_EQ(SettingRead(Setting::ServerName), "");

  f->Edit1->SetFocus();
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"サーバー名の　文字入力 "));
  h.Type(u8"localhost");
  // No leaves the window open and the setting unwritten; the same click answered with Yes then
  // stores the name.
  h.AnswerNext(IDNO);
  f->Button1->Click();
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"サーバー名 localhostで設定しますか"));
  EXPECT_TRUE(h.Alive(g));
  EXPECT_EQ(SettingRead(Setting::ServerName), "");
  h.AnswerNext(IDYES);
  f->Button1->Click();
  h.ProcessEvents();
  EXPECT_FALSE(h.Alive(g));
  EXPECT_EQ(SettingRead(Setting::ServerName), "localhost");
  EXPECT_EQ(SetiRec.ServerIp, "127.0.0.1");
  EXPECT_TRUE(SetiRec.KekkaFlag);
  // The query itself is the check: it can only return the row over a working connection.
  EXPECT_EQ(Rows("SELECT kkid FROM UserTable WHERE " + std::string(kSettingsRowPredicate)).size(), 1u)
      << "the session was connected again";
}

class ServerSettings : public AccessSettings {
 protected:
  TserverSetF* Open() {
    auto* f = h.Show(new TserverSetF());
    h.RunTimers();
    return f;
  }
  // Sets the current cell's password through the input dialog.
  void TypePassword(TserverSetF& f, std::u8string_view typed) {
    // The handler is set before the click because the dialog is modal: Click does not return until
    // the dialog has closed, so the typing has to happen from inside it.
    h.WhenModal([&, typed](TForm&) {
      // Clears up to 200 characters the edit may start with; a stored hash at the default 100000
      // iterations is 118 long.
      for (int i = 0; i < 200; ++i) h.Key(vk::Back);
      h.Type(typed);
      h.Key(vk::Return);
    });
    f.PasswordItem->Click();
  }
};

TEST_F(ServerSettings, RegisteringKeepsHashesAndRightsAndNeverSpeaksAPassword) {
  // The row starts with the link lines alone, so the password section has to be put in front of
  // them.
  SetRow("", "ゼルトパス=C:\\zelt\r\nゼルトデータ=data1"_sj);
  auto* f = Open();
  EXPECT_EQ(SettingRead(Setting::ServerName), ComputerNameGet()) << "this computer becomes the server";
  EXPECT_EQ(f->Grid1->Cells(1, 1), ComputerNameGet());
  EXPECT_FALSE(f->TourokuItem->Enabled());

  // Cells are given as column, then row. Column 1 holds the passwords and columns 2 to 4 the three
  // rights; row 2 is the administrator and client n is in row n + 2, so client 1 is in row 3 and
  // client 4 in row 6.
  f->Grid1->SetCurrentCell(1, 2);
  EXPECT_TRUE(f->PasswordItem->Enabled());
  TypePassword(*f, u8"Adm1n");
  f->Grid1->SetCurrentCell(1, 3);
  TypePassword(*f, u8"uk3tsuke");
  EXPECT_EQ(f->Grid1->Cells(1, 3), "****") << "masked";
  EXPECT_TRUE(f->TourokuItem->Enabled());
  f->Grid1->SetCurrentCell(0, 3);
  EXPECT_FALSE(f->PasswordItem->Enabled());

  // Rights of client 1: records and schedule.
  f->Grid1->SetCurrentCell(2, 3);
  f->Grid1->SetFocus();
  h.Key(vk::Space);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"ﾕｰｻﾞｰ  ﾁｪｯｸ "));
  // Columns 2 and 4 are ticked and column 3 is left, which is stored as "1,0,1".
  f->Grid1->SetCurrentCell(4, 3);
  h.Key(vk::Space);
  // Up from row 3 in a right column: rows 1 and 2 have none.
  h.Key(vk::Up);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"移動できない区域"));
  // The refused move left the cell at column 4, so three steps to the left reach the password in
  // column 1.
  h.Key(vk::Left);
  h.Key(vk::Left);
  h.Key(vk::Left);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"ﾊﾟｽﾜｰﾄﾞ")) << "a password cell speaks its title only";
  h.Key(vk::Up);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"ﾊﾟｽﾜｰﾄﾞ")) << "the administrator's row, no password";
  // The first Up goes from row 2 to row 1; the second finds no row above and has the upper edge
  // announced with the cell.
  h.Key(vk::Up);
  h.Key(vk::Up);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"ｳｴﾊｼ サーバー名 ") + Cp932ToUtf8(ComputerNameGet()));
  f->Grid1->SetCurrentCell(0, 6);
  h.Key(vk::Down);
  h.RunTimers();
  // rfind with position 0 tests for a beginning, so the announcement may go on after this text.
  EXPECT_EQ(h.LastSpeech().rfind(U8(u8"ｼﾀﾊｼ 種別 クライアント4 ﾊﾟｽﾜｰﾄﾞ ﾕｰｻﾞｰ ﾁｪｯｸ　ﾅｼ"), 0), 0u) << h.LastSpeech();
  h.Key(vk::End);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"ﾐｷﾞﾊｼ 予定 ﾁｪｯｸ　ﾅｼ "));

  h.AnswerNext(IDYES);
  QPointer<TForm> g = f;
  f->TourokuItem->Click();
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"管理者設定の登録をしますか"));
  h.ProcessEvents();
  EXPECT_FALSE(h.Alive(g));

  const auto [start, memo] = Row();
  EXPECT_TRUE(crypto::VerifyPassword("Adm1n", start));
  const std::vector<std::string> lines = MemoLines(memo);
  // One heading, the administrator, four clients and the two link lines make eight.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], "管理者="_sj + start.substr(0, 0) + lines[1].substr(lines[1].find('=') + 1));
  EXPECT_TRUE(crypto::VerifyPassword("Adm1n", lines[1].substr(lines[1].find('=') + 1)));
  EXPECT_EQ(lines[2].rfind("クライアント1=pbkdf2-sha256$"_sj, 0), 0u);
  EXPECT_EQ(lines[2].substr(lines[2].size() - 6), ",1,0,1");
  EXPECT_EQ(lines[3], "クライアント2=,0,0,0"_sj) << "no right ticked: 0,0,0";
  EXPECT_EQ(lines[5], "クライアント4=,0,0,0"_sj);
  EXPECT_EQ(lines[6], "ゼルトパス=C:\\zelt"_sj) << "the link lines stay";
  EXPECT_EQ(lines[7], "ゼルトデータ=data1"_sj);
  // Set because client 1 has been given rights; the next test has a password without any right and
  // expects false.
  EXPECT_TRUE(SetiRec.UserPassUmu);
  EXPECT_EQ(InputPasswordMatch("Adm1n"), 99);
  EXPECT_EQ(InputPasswordMatch("uk3tsuke"), 1);
  EXPECT_EQ(PassList[1].Kengen, "1,0,1");

  for (const char* clear : {"Adm1n", "uk3tsuke"}) EXPECT_TRUE(FilesHolding(clear).empty()) << clear;
  // "pbkdf2" is searched for as well, so that a stored hash read aloud would also fail the test.
  for (const std::string& line : h.Speech())
    for (const char* clear : {"Adm1n", "uk3tsuke", "pbkdf2"}) EXPECT_EQ(line.find(clear), std::string::npos) << line;
}

TEST_F(ServerSettings, AnUnchangedPasswordKeepsItsHash) {
  // Two iterations keep the test quick and still give a valid stored form.
  const std::string hash = crypto::HashPassword("keep", 2);
  // The state is put straight into memory, without a row to read: the window fills its grid from
  // SetiRec and PassList.
  SetiRec.StartPassword = hash;
  PassList[2] = {hash, "0,1,0"};
  auto* f = Open();
  EXPECT_EQ(f->Grid1->Cells(1, 2), "****");
  // Client 2 is in row 4, and the middle right of "0,1,0" is column 3.
  EXPECT_EQ(f->Grid1->Cells(3, 4), "●"_sj);
  f->Grid1->SetCurrentCell(1, 4);
  // Return alone accepts the dialog with nothing typed. The password must then stay the same text,
  // neither hashed a second time nor replaced by a hash of the mask.
  h.WhenModal([&](TForm&) { h.Key(vk::Return); });
  f->PasswordItem->Click();
  EXPECT_EQ(f->Passwords()[2], hash);
  EXPECT_FALSE(f->TourokuItem->Enabled()) << "nothing changed";
  f->Grid1->SetCurrentCell(3, 4);
  f->Grid1->SetFocus();
  // Takes away the only right, turning "0,1,0" into "0,0,0". This is a real change, so the
  // registration can now be clicked.
  h.Key(vk::Space);
  h.AnswerNext(IDYES);
  f->TourokuItem->Click();
  const auto [start, memo] = Row();
  EXPECT_EQ(start, hash);
  // The whole line can be compared as text because the hash was carried over and not made anew.
  EXPECT_EQ(MemoLines(memo)[3], "クライアント2="_sj + hash + ",0,0,0");
  EXPECT_FALSE(SetiRec.UserPassUmu) << "no right granted";
}

}  // namespace
}  // namespace kiri
