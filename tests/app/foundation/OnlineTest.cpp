// The online functions against a local HTTP server: the version check (newer, the
// same, another product's section, no server), the help refresh (No leaves the
// date, a good and a damaged download, a text that cannot be replaced) and the
// dictionary refresh (a good package, a damaged or missing one and a failed swap,
// each leaving the old dictionary working). Nothing downloaded runs.

#include "app/foundation/Online.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/foundation/AppDataTestSupport.h"
#include "app/foundation/Settings.h"
#include "app/foundation/TextHelpers.h"
#include "db/engine/KiriDatabase.h"
#include "platform/crypto/Crypto.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "support/HttpServer.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::U8;

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

class Online : public test::AppDataFixture {
 protected:
  void SetUp() override {
    AppDataFixture::SetUp();
    SetiRec.AppTitle = "きりわのカルテ"_sj;
    SetiRec.BuildNo = kBuildNo;
    SetiRec.BaseUrl = http.Url("/karte/");
    RecordOpens();
  }
  void Serve(const std::string& path, const std::string& body, int status = 200) {
    http.Set("/karte/" + path, {status, body, {}, std::string::npos, false});
  }
  std::string SetIni(int ver, int helpDate, const std::string& extra = "") {
    return "[" + SetiRec.AppTitle + "]\r\nVer=" + std::to_string(ver) + "\r\n" + "Help日付="_sj +
           std::to_string(helpDate) + "\r\n" + extra;
  }
  std::string File(const std::string& name) { return test::ReadFileBytes(dir.path() / name); }
  // The menu item run, answered Yes, with the nth rename failing; false when it
  // made fewer renames, so that no fault fired.
  bool RunWithRenameFailing(int item, int n) {
    os::FaultyFileSystem faulty(os::Fs());
    os::ScopedFileSystem scope(faulty);
    faulty.FailNth(os::Op::Rename, n);
    h.AnswerNext(IDYES);
    OnlineMenuRun(item, nullptr);
    return faulty.Count(os::Op::Rename) >= n;
  }

  HttpServer http;
  test::WindowHarness h;
};

TEST_F(Online, ANewerBuildIsReportedAndItsPageOpenedNothingRuns) {
  Serve("set.ini", SetIni(kBuildNo + 7, 0));
  Serve("ravicverup_ext.exe", "#!/bin/sh\n");
  EXPECT_FALSE(OnlineMenuRun(2, nullptr)) << "the program keeps running";
  const std::string said = h.LastMessageUtf8();
  EXPECT_NE(said.find(std::to_string(kBuildNo + 7)), std::string::npos) << said;
  EXPECT_NE(said.find(std::to_string(kBuildNo)), std::string::npos) << said;
  EXPECT_EQ(Opened(1), SetiRec.BaseUrl + "top.htm\n");
  EXPECT_EQ(http.Requests(), (std::vector<std::string>{"/karte/set.ini"})) << "no updater is fetched";
}

TEST_F(Online, TheSameBuildAnotherProductsSectionAndNoServer) {
  struct Case {
    std::string setIni;  // empty: no server at all
    const char8_t* said;
  } cases[] = {
      {SetIni(kBuildNo, 0), u8"ご使用のプログラムが最新版です"},
      {"[other]\r\nVer=99999\r\n", u8"ご使用のプログラムが最新版です"},
      {"", u8"サーバーからバージョン情報を取得できませんでした。ネットワークの接続を確認してください"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setIni);
    if (c.setIni.empty()) SetiRec.BaseUrl = "http://127.0.0.1:1/karte/";
    else Serve("set.ini", c.setIni);
    EXPECT_FALSE(OnlineMenuRun(2, nullptr));
    EXPECT_EQ(h.LastMessageUtf8(), U8(c.said));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "opened.log"));
  // The help refresh with no server says so too, and never "newest".
  EXPECT_FALSE(OnlineMenuRun(4, nullptr));
  EXPECT_EQ(h.LastMessageUtf8(), U8(cases[2].said));
  EXPECT_FALSE(OnlineMenuRun(5, nullptr));
  EXPECT_EQ(h.LastMessageUtf8(), U8(cases[2].said));
}

TEST_F(Online, TheHelpRefresh) {
  test::WriteFileBytes(dir.path() / "kartehelp.txt", "old karte");
  test::WriteFileBytes(dir.path() / "kantanhelp.txt", "old kantan");
  test::WriteFileBytes(dir.path() / "helpver.ini", "x");
  SettingWrite(Setting::HelpHizuke, "20240101");
  const std::string karte = "new karte help", kantan = "new kantan help";
  const std::string sums = "kartehelp.txt.sha256=" + Hex(crypto::Sha256(karte)) + "\r\nkantanhelp.txt.size=" +
                           std::to_string(kantan.size()) + "\r\n";
  Serve("set.ini", SetIni(kBuildNo, 20240501, sums));
  Serve("kartehelp.txt", karte);
  Serve("kantanhelp.txt", kantan + "!");  // damaged: one byte too many

  h.AnswerNext(IDNO);
  OnlineMenuRun(4, nullptr);
  EXPECT_EQ(SettingRead(Setting::HelpHizuke), "20240101") << "No leaves the date";

  h.AnswerNext(IDYES);
  OnlineMenuRun(4, nullptr);
  EXPECT_EQ(h.LastMessageUtf8().find(U8(u8"ダウンロードしたファイルが正しくない")), 0u) << h.LastMessageUtf8();
  EXPECT_EQ(File("kartehelp.txt"), "old karte") << "nothing replaced while one file is damaged";
  EXPECT_EQ(File("kantanhelp.txt"), "old kantan");
  EXPECT_EQ(SettingRead(Setting::HelpHizuke), "20240101");
  EXPECT_TRUE(fs::exists(dir.path() / "helpver.ini"));

  Serve("kantanhelp.txt", kantan);
  h.AnswerNext(IDYES);
  OnlineMenuRun(4, nullptr);
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"ヘルプの更新が完了しました"));
  EXPECT_EQ(File("kartehelp.txt"), karte);
  EXPECT_EQ(File("kantanhelp.txt"), kantan);
  EXPECT_EQ(SettingRead(Setting::HelpHizuke), "20240501");
  EXPECT_FALSE(fs::exists(dir.path() / "helpver.ini"));
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();

  OnlineMenuRun(4, nullptr);
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"このヘルプが最新です"));
}

// The checked texts put in place with the n-th rename failing, n counting up until
// a refresh goes through: each run ends complete (both new, the date stored) or
// refused with the date kept, each text whole and no temporary file left.
TEST_F(Online, AHelpTextThatCannotBeReplacedKeepsTheDate) {
  test::WriteFileBytes(dir.path() / "kartehelp.txt", "old karte");
  test::WriteFileBytes(dir.path() / "kantanhelp.txt", "old kantan");
  SettingWrite(Setting::HelpHizuke, "20240101");
  Serve("set.ini", SetIni(kBuildNo, 20240501));
  Serve("kartehelp.txt", "new karte");
  Serve("kantanhelp.txt", "new kantan");
  bool refused = false, faultFired = true;
  for (int n = 1; n <= 20 && faultFired; ++n) {
    SCOPED_TRACE("rename " + std::to_string(n) + " failing");
    faultFired = RunWithRenameFailing(4, n);
    if (h.LastMessageUtf8() == U8(u8"ヘルプの更新が完了しました")) {
      EXPECT_EQ(File("kartehelp.txt"), "new karte");
      EXPECT_EQ(File("kantanhelp.txt"), "new kantan");
      // Only the failed write of the date itself loses it (the next refresh asks again).
      if (!faultFired) {
        EXPECT_EQ(SettingRead(Setting::HelpHizuke), "20240501");
      }
      if (faultFired) break;
    } else {
      refused = refused || h.LastMessageUtf8() == U8(u8"ファイルを置き換えられなかったため、更新を中止しました");
      EXPECT_EQ(SettingRead(Setting::HelpHizuke), "20240101") << h.LastMessageUtf8();
      EXPECT_TRUE(File("kartehelp.txt") == "old karte" || File("kartehelp.txt") == "new karte");
      EXPECT_TRUE(File("kantanhelp.txt") == "old kantan" || File("kantanhelp.txt") == "new kantan");
    }
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
  }
  EXPECT_TRUE(refused) << "a failed replace is reported";
}

class OnlineDictionary : public Online {
 protected:
  // The two tables made by the engine with one row naming the edition; their files' bytes.
  std::map<std::string, std::string> Tables(const std::string& edition) {
    TDataModule9& m = dm ? *dm : Connect();
    for (const char* t : {"siguntable", "Tikutable"}) {
      m.SQLExec(std::string("DROP TABLE IF EXISTS ") + t);
      m.SQLExec(std::string("CREATE TABLE ") + t + " (no INTEGER, name CHARACTER(20), PRIMARY KEY (no))");
      m.SQLExec(std::string("INSERT INTO ") + t + " (no, name) VALUES (1, '" + edition + "')");
    }
    m.KiriDatabase1->Close();
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(DataPath())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("siguntable.", 0) == 0 || name.rfind("Tikutable.", 0) == 0)
        files[name] = test::ReadFileBytes(e.path());
    }
    m.KiriDatabase1->Open();
    return files;
  }
  std::string Edition(const std::string& table) {
    TDataModule9& m = *dm;
    m.KiriDatabase1->Close();
    m.KiriDatabase1->SetDirectory(test::SystemPath(dir.path() / "dic"));
    m.KiriDatabase1->Open();
    const auto rows = Rows("SELECT name FROM " + table);
    m.KiriDatabase1->Close();
    m.KiriDatabase1->SetDirectory(SetiRec.DataFolder);
    m.KiriDatabase1->Open();
    return rows.empty() ? "" : rows.front();
  }
  void Publish(const std::map<std::string, std::string>& files, int date, bool sums) {
    std::string list, extra;
    for (const auto& [name, bytes] : files) {
      list += (list.empty() ? "" : ",") + name;
      if (sums) extra += name + ".sha256=" + Hex(crypto::Sha256(bytes)) + "\r\n";
      Serve("youbin/" + name, bytes);
    }
    Serve("youbin/ver.ini", "[郵便番号]\r\nhizuke="_sj + std::to_string(date) + "\r\nfiles=" + list + "\r\n" + extra);
  }
};

TEST_F(OnlineDictionary, AGoodPackageReplacesTheTablesADamagedOneLeavesThem) {
  fs::create_directories(dir.path() / "dic");
  for (const auto& [name, bytes] : Tables("old")) test::WriteFileBytes(dir.path() / "dic" / name, bytes);
  IniWrite(SetiRec.BaseFolder + "\\dic\\ver.ini", "郵便番号"_sj, "hizuke", "20230101");
  const auto fresh = Tables("new");

  // Damaged: a digest that does not match, then bytes that are no table at all.
  std::map<std::string, std::string> bad = fresh;
  Publish(fresh, 20240101, true);
  bad.at("siguntable.DAT")[40] ^= 0x5A;
  Serve("youbin/siguntable.DAT", bad.at("siguntable.DAT"));
  h.AnswerNext(IDYES);
  OnlineMenuRun(5, nullptr);
  EXPECT_EQ(h.LastMessageUtf8().find(U8(u8"ダウンロードしたファイルが正しくない")), 0u) << h.LastMessageUtf8();
  bad.at("siguntable.DAT") = std::string(4096, 'x');
  Publish(bad, 20240101, false);
  h.AnswerNext(IDYES);
  OnlineMenuRun(5, nullptr);
  EXPECT_EQ(h.LastMessageUtf8().find(U8(u8"ダウンロードしたファイルが正しくない")), 0u) << h.LastMessageUtf8();
  EXPECT_EQ(Edition("siguntable"), "old");
  EXPECT_EQ(Edition("Tikutable"), "old");
  EXPECT_EQ(IniRead(SetiRec.BaseFolder + "\\dic\\ver.ini", "郵便番号"_sj, "hizuke", "0"), "20230101");
  EXPECT_FALSE(fs::exists(dir.path() / "dic" / "~update"));

  // Good: every file checked, the tables swapped in, the date stored.
  Publish(fresh, 20240101, true);
  h.AnswerNext(IDYES);
  OnlineMenuRun(5, nullptr);
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"郵便番号簿の更新が完了しました"));
  EXPECT_EQ(Edition("siguntable"), "new");
  EXPECT_EQ(Edition("Tikutable"), "new");
  EXPECT_EQ(IniRead(SetiRec.BaseFolder + "\\dic\\ver.ini", "郵便番号"_sj, "hizuke", "0"), "20240101");
  EXPECT_FALSE(fs::exists(dir.path() / "dic" / "~update"));

  OnlineMenuRun(5, nullptr);
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"現在の郵便番号簿が最新です"));
}

// A dictionary file missing on the server is no connection; then the swap with the
// n-th rename failing, n counting up until a refresh goes through: each run ends
// with the whole new set and its date, or the whole old set, its date and no work
// folder left.
TEST_F(OnlineDictionary, AFailedDownloadOrSwapLeavesTheOldSetWhole) {
  fs::create_directories(dir.path() / "dic");
  for (const auto& [name, bytes] : Tables("old")) test::WriteFileBytes(dir.path() / "dic" / name, bytes);
  IniWrite(SetiRec.BaseFolder + "\\dic\\ver.ini", "郵便番号"_sj, "hizuke", "20230101");
  const auto fresh = Tables("new");
  auto date = [&] { return IniRead(SetiRec.BaseFolder + "\\dic\\ver.ini", "郵便番号"_sj, "hizuke", "0"); };
  auto noWorkFolders = [&] {
    EXPECT_FALSE(fs::exists(dir.path() / "dic" / "~update"));
    EXPECT_FALSE(fs::exists(dir.path() / "dic" / "~old"));
  };

  Publish(fresh, 20240101, true);
  Serve("youbin/Tikutable.DAT", "", 404);
  h.AnswerNext(IDYES);
  OnlineMenuRun(5, nullptr);
  EXPECT_EQ(h.LastMessageUtf8(), U8(u8"サーバーからバージョン情報を取得できませんでした。ネットワークの接続を確認してください"));
  EXPECT_EQ(Edition("siguntable"), "old");
  EXPECT_EQ(Edition("Tikutable"), "old");
  EXPECT_EQ(date(), "20230101");
  noWorkFolders();

  Publish(fresh, 20240101, true);
  bool refused = false, done = false, faultFired = true;
  for (int n = 1; n <= 40 && !done; ++n) {
    SCOPED_TRACE("rename " + std::to_string(n) + " failing");
    faultFired = RunWithRenameFailing(5, n);
    done = h.LastMessageUtf8() == U8(u8"郵便番号簿の更新が完了しました");
    const std::string edition = done ? "new" : "old";
    if (!done) refused = refused || h.LastMessageUtf8() == U8(u8"ファイルを置き換えられなかったため、更新を中止しました");
    EXPECT_EQ(Edition("siguntable"), edition) << h.LastMessageUtf8();
    EXPECT_EQ(Edition("Tikutable"), edition);
    if (done) {
      for (const auto& [name, bytes] : fresh)
        EXPECT_TRUE(test::ReadFileBytes(dir.path() / "dic" / name) == bytes) << name;
    }
    // Only the failed write of the date itself loses it (the next refresh asks again).
    if (!done || !faultFired) {
      EXPECT_EQ(date(), done ? "20240101" : "20230101");
    }
    noWorkFolders();
  }
  EXPECT_TRUE(done);
  EXPECT_TRUE(refused) << "a failed swap is reported";
}

TEST(DownloadMatches, SizeAndDigestWhenGiven) {
  const std::string sum = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";  // "hello"
  EXPECT_TRUE(DownloadMatches("hello", "", ""));
  EXPECT_TRUE(DownloadMatches("hello", "5", sum));
  EXPECT_TRUE(DownloadMatches("hello", "", "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824"));
  EXPECT_FALSE(DownloadMatches("hello", "6", sum));
  EXPECT_FALSE(DownloadMatches("hellp", "", sum));
  EXPECT_FALSE(DownloadMatches("hello", "", sum.substr(1)));
}

}  // namespace
}  // namespace kiri
