// Mail to the developer: the mail form sending to an SMTP sink of the test's own
// on loopback, whose received message is decoded and compared (headers, body, the
// cabinet attachment read back by cabextract).

#include <gtest/gtest.h>

#include <QPointer>
#include <QTimer>
#include <map>

#include "app/foundation/MailPF.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/Settings.h"
#include "support/Cabextract.h"
#include "support/Files.h"
#include "support/MailReader.h"
#include "support/SmtpSink.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::Base64Decode;
using test::DecodeWords;
using test::Entity;
using test::Param;
using test::ParseEntity;
using test::PartsOf;
using test::ReadFileBytes;
using test::SmtpSink;
using test::TextOf;
using test::U8;
using test::WindowHarness;
using test::WriteFileBytes;

std::string Sj(std::u8string_view s) { return Utf8ToCp932(Utf8View(s)); }

// --- The form ---------------------------------------------------------------------------------

class MailForm : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramStateReset();
    // The settings and the kartedat and temp folders are all taken below this base, so it must be
    // set before UseServer writes a setting or a form opens.
    ProgramConstantsSet(test::SystemPath(dir.path()));
    SetiRec.AppTitle = Sj(u8"きりわのカルテ");
    SetiRec.BuildNo = 1073;
    fs::create_directories(data);
    // The length is given because the text contains a zero byte, where a plain C string would end:
    // 10 characters plus 3 control bytes make 13. A cabinet that mangles binary data would fail
    // the later comparison.
    WriteFileBytes(data / "userTable.DAT", std::string("user rows \0\x01\x02", 13));
    WriteFileBytes(data / "userTable.IDX", "user index");
    WriteFileBytes(data / "karteTable.DAT", "chart rows");
    WriteFileBytes(data / "notes.txt", "not a table");
    fs::create_directories(dir.path() / "temp");
    // A marker for the temp folder: it must survive a mail without attachment, and must neither
    // reach the cabinet nor remain after a mail with one.
    WriteFileBytes(dir.path() / "temp" / "old.txt", "left from an earlier run");
  }
  void TearDown() override { ProgramStateReset(); }

  void UseServer(int port) {
    SettingWrite(Setting::MailServer, "127.0.0.1");
    SettingWrite(Setting::MailPort, std::to_string(port));
    SettingWrite(Setting::MailTo, "dev@example.test");
  }
  TMailF* Open() {
    auto* f = h.Show(new TMailF());
    h.RunTimers();
    return f;
  }
  // Name typed, the other fields set.
  void FillIn(TMailF* f, std::u8string_view subject) {
    f->Edit1->SetFocus();
    h.Type(u8"山田太郎");
    f->Edit2->SetText("taro@example.test");
    f->Edit3->SetText(Sj(subject));
    // The line beginning with a dot is there for SMTP, which doubles a leading dot in transit and
    // takes it off again on receipt. A slip on the sending side would change the received text.
    f->Memo1->SetText(Sj(u8"先日の件です。\r\n.ドットで始まる行\r\nよろしく"));
  }
  std::vector<std::string> MessageTexts() const { return h.MessageTexts(); }

  // The order matters: data is initialised from dir, and members are destroyed in reverse, so the
  // harness goes before the folder its windows work on.
  test::TempDir dir;
  fs::path data = dir.path() / "kartedat";
  WindowHarness h;
};

TEST_F(MailForm, OpensSpeakingAndListsTheTables) {
  QPointer<TMailF> f = Open();
  EXPECT_EQ(h.LastSpeech(), U8(u8"開発元に問い合わせ　名前の　文字入力 "));
  ASSERT_EQ(f->ListBox1->Count(), 2);
  EXPECT_EQ(f->ListBox1->Items(0), " karteTable.DAT");
  EXPECT_EQ(f->ListBox1->Items(1), " userTable.DAT");
  EXPECT_EQ(Cp932ToUtf8(f->ComboBox1->Text()), U8(u8"不明"));
  f->ListBox1->SetFocus();
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"添付データの　選択　 karteTable.DAT"));
  // The first row is already selected, so Up can only report the upper edge. Right moves on like
  // Down, and Down on the last row reports the lower edge.
  h.Key(vk::Up);
  EXPECT_EQ(h.LastSpeech(), U8(u8"ｳｴﾊｼ  karteTable.DAT"));
  h.Key(vk::Right);
  EXPECT_EQ(h.LastSpeech(), " userTable.DAT");
  h.Key(vk::Down);
  EXPECT_EQ(h.LastSpeech(), U8(u8"ｼﾀﾊｼ  userTable.DAT"));
  h.Key(vk::Space);
  EXPECT_EQ(h.LastSpeech(), U8(u8"ﾁｪｯｸ userTable.DAT"));
  // An unticked row starts with a blank. The second Space removes the tick and brings that blank
  // back.
  h.Key(vk::Space);
  EXPECT_EQ(f->ListBox1->Items(1), " userTable.DAT");
  EXPECT_FALSE(f->Changed()) << "ticking is no change of the text";
}

TEST_F(MailForm, NothingIsAttachedUnlessTicked) {
  SmtpSink sink;
  UseServer(sink.port());
  QPointer<TMailF> f = Open();
  // ① is a CP932 extension character outside the basic JIS X 0208 set, so it tests the encoding of
  // the subject header more sharply than ordinary kanji would.
  FillIn(f, u8"相談①");
  // The answer is queued before the click, because the question opens while the click is still
  // being handled.
  h.AnswerNext(IDYES);
  f->Button1->click();
  h.ProcessEvents();
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{U8(u8"開発元にメールを送りますか"), U8(u8"メールの送信が完了しました")}));
  EXPECT_FALSE(WindowHarness::Alive(QPointer<TForm>(f.data())));

  const auto mails = sink.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].from, "taro@example.test");
  EXPECT_EQ(mails[0].to, "dev@example.test");
  const Entity e = ParseEntity(mails[0].data);
  EXPECT_EQ(DecodeWords(e.headers.at("from")), U8(u8"山田太郎 <taro@example.test>"));
  EXPECT_EQ(DecodeWords(e.headers.at("subject")), U8(u8"相談①"));
  EXPECT_EQ(e.headers.at("content-type").rfind("text/plain", 0), 0u) << "no attachment";
  // The form puts its own lines in front of the typed text: program title, build number as the
  // plain 1073, name, address and OS.
  EXPECT_EQ(TextOf(e), U8(u8"ソフト名 きりわのカルテ\r\nバージョン 1073\r\n名前 山田太郎\r\nE_Mail taro@example.test\r\n"
                          u8"OS 不明\r\n先日の件です。\r\n.ドットで始まる行\r\nよろしく\r\n"));
  EXPECT_EQ(SettingRead(Setting::MailName), Sj(u8"山田太郎"));
  EXPECT_EQ(SettingRead(Setting::MailAddress), "taro@example.test");
  EXPECT_TRUE(fs::exists(dir.path() / "temp" / "old.txt")) << "nothing packed, nothing touched";
  EXPECT_FALSE(fs::exists(dir.path() / "temp" / "kartedata.cab"));
}

TEST_F(MailForm, TickedTablesArriveInTheCabinet) {
  SmtpSink sink;
  UseServer(sink.port());
  QPointer<TMailF> f = Open();
  FillIn(f, u8"データ送付");
  f->ListBox1->SetFocus();
  // Focus starts on karteTable, so one Down reaches userTable, which Space then ticks.
  h.Key(vk::Down);
  h.Key(vk::Space);
  h.AnswerNext(IDYES);
  f->Button1->click();
  h.ProcessEvents();
  ASSERT_EQ(h.Messages().size(), 2u);
  EXPECT_EQ(MessageTexts()[0], U8(u8"開発元にメールを送りますか(チェックしたデータを添付します)\r\n\r\n"
                                  u8"添付するデータ（患者さんの情報を含みます）：\r\nuserTable"));
  EXPECT_EQ(MessageTexts()[1], U8(u8"メールの送信が完了しました"));

  const auto mails = sink.Mails();
  ASSERT_EQ(mails.size(), 1u);
  const auto parts = PartsOf(ParseEntity(mails[0].data));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_NE(TextOf(parts[0]).find(U8(u8"よろしく")), std::string::npos);
  EXPECT_EQ(Param(parts[1].headers.at("content-type"), "name"), "kartedata.cab");
  const fs::path cab = dir.path() / "received.cab";
  WriteFileBytes(cab, Base64Decode(parts[1].body));
  ASSERT_EQ(test::Cabextract(cab, dir.path() / "unpacked"), 0);
  // Comparing the whole map also rules out extra files. The list shows only the DAT file, but the
  // IDX file of the same table travels with it.
  EXPECT_EQ(test::FilesBelow(dir.path() / "unpacked"),
            (std::map<std::string, std::string>{{"userTable.DAT", ReadFileBytes(data / "userTable.DAT")},
                                                {"userTable.IDX", ReadFileBytes(data / "userTable.IDX")}}))
      << "the ticked table only, and nothing left in temp from before";
  EXPECT_TRUE(fs::is_empty(dir.path() / "temp")) << "the copies are gone once sent";
}

TEST_F(MailForm, AFailedSendKeepsTheWindowAndTheLinesOnTop) {
  int closedPort = 0;
  {
    // The sink is asked for its port and then destroyed, which leaves a port number where nothing
    // listens, so the connection fails.
    SmtpSink gone;
    closedPort = gone.port();
  }
  UseServer(closedPort);
  QPointer<TMailF> f = Open();
  FillIn(f, u8"相談");
  h.AnswerNext(IDYES);
  f->Button1->click();
  ASSERT_TRUE(WindowHarness::Alive(QPointer<TForm>(f.data())));
  ASSERT_EQ(h.Messages().size(), 2u);
  EXPECT_EQ(MessageTexts()[1].rfind("Error: ", 0), 0u) << MessageTexts()[1];
  EXPECT_EQ(Cp932ToUtf8(h.Messages()[1].caption), U8(u8"きりわのカルテ"));
  // The lines added for sending stay in the memo after the failure, so the user sees them on top
  // of the typed text.
  EXPECT_EQ(Cp932ToUtf8(f->Memo1->Text()).rfind(U8(u8"ソフト名 きりわのカルテ\r\n"), 0), 0u);
  EXPECT_TRUE(f->Button1->Enabled());
  EXPECT_FALSE(f->Button3->Enabled());

  // The text counts as changed after the failed send, so Escape asks before discarding it.
  h.AnswerNext(IDNO);
  h.Key(vk::Escape);
  EXPECT_TRUE(WindowHarness::Alive(QPointer<TForm>(f.data()))) << "No keeps the changed window open";
  EXPECT_EQ(Cp932ToUtf8(h.Messages().back().caption), U8(u8"破棄確認"));
  h.AnswerNext(IDYES);
  h.Key(vk::Escape);
  EXPECT_FALSE(WindowHarness::Alive(QPointer<TForm>(f.data())));
}

TEST_F(MailForm, ChecksComeBeforeAnything) {
  SmtpSink sink;
  UseServer(sink.port());
  QPointer<TMailF> f = Open();
  // All fields are empty here, yet only the name and address are complained about: the checks run
  // in order and stop at the first failure. The next click lacks subject and text, and the last
  // has an address without an @ sign.
  f->Button1->click();
  f->Edit1->SetText(Sj(u8"山田"));
  f->Edit2->SetText("taro@example.test");
  f->Button1->click();
  f->Edit3->SetText(Sj(u8"件名"));
  f->Memo1->SetText(Sj(u8"本文"));
  f->Edit2->SetText("taro example.test");
  f->Button1->click();
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{U8(u8"名前とメールアドレスは返信のとき必要ですので入力してください"),
                                                      U8(u8"件名と本文を入力してください"),
                                                      U8(u8"メールアドレスが正しくありません")}));
  EXPECT_TRUE(sink.Mails().empty());
  // The information lines are put into the memo only after the checks pass, so a refused send
  // leaves the text as typed.
  EXPECT_EQ(Cp932ToUtf8(f->Memo1->Text()), U8(u8"本文"));
  f->KeepOnClose(false);
  h.AnswerNext(IDYES);  // discard the changes when the harness closes the window
}

TEST_F(MailForm, CancelStopsAHangingSend) {
  SmtpSink hanging(/*stall=*/true);
  UseServer(hanging.port());
  QPointer<TMailF> f = Open();
  FillIn(f, u8"相談");
  h.AnswerNext(IDYES);
  // The timer must be set before the click, because the click returns only when sending has ended.
  // It fires from the event loop that runs meanwhile. With the form as its context, it is dropped
  // if the form is destroyed first.
  QTimer::singleShot(200, f.data(), [f] {
    EXPECT_TRUE(f->Button3->Enabled()) << "cancel is offered while sending";
    f->Button3->click();
  });
  f->Button1->click();
  ASSERT_TRUE(WindowHarness::Alive(QPointer<TForm>(f.data())));
  EXPECT_EQ(MessageTexts().back(), U8(u8"送信がキャンセルしました"));
  EXPECT_FALSE(f->Button3->Enabled());
  EXPECT_TRUE(hanging.Mails().empty());
  h.AnswerNext(IDYES);  // the harness closes the changed window
}

}  // namespace
}  // namespace kiri
