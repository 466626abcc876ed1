// Mail to the developer: the message's MIME form, and the mail form sending to an
// SMTP sink of the test's own on loopback, whose received message is decoded and
// compared (headers, body, the cabinet attachment read back by cabextract).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QTimer>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "app/foundation/MailMessage.h"
#include "app/foundation/MailPF.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/Settings.h"
#include "support/Files.h"
#include "support/WindowHarness.h"
#include "support/Cabextract.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::U8;
using test::WindowHarness;
using test::WriteFileBytes;

std::string Sj(std::u8string_view s) { return Utf8ToCp932(Utf8View(s)); }

// --- A small SMTP server on loopback ----------------------------------------------------------

class SmtpSink {
 public:
  struct Mail {
    std::string from, to, data;
  };
  // stall: accept connections but never greet (a server that hangs).
  explicit SmtpSink(bool stall = false) : stall_(stall) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listen_, 4), 0);
    socklen_t n = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SmtpSink() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  std::vector<Mail> Mails() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mails_;
  }

 private:
  void Serve() {
    // Bounded: the sink ends with the test, and never waits more than 20 s in all.
    for (int round = 0; round < 200 && !stop_; ++round) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (stall_) {
        while (!stop_) ::usleep(20000);
      } else {
        Session(c);
      }
      ::close(c);
    }
  }
  bool ReadLine(int c, std::string& line) {
    for (;;) {
      if (auto eol = buffer_.find("\r\n"); eol != std::string::npos) {
        line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 2);
        return true;
      }
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      char chunk[4096];
      const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  static void Say(int c, const std::string& s) { ::send(c, s.data(), s.size(), MSG_NOSIGNAL); }
  void Session(int c) {
    buffer_.clear();
    Say(c, "220 sink ESMTP\r\n");
    Mail mail;
    std::string line;
    while (ReadLine(c, line)) {
      const std::string verb = line.substr(0, 4);
      if (verb == "EHLO" || verb == "HELO") {
        Say(c, "250 sink\r\n");
      } else if (verb == "MAIL") {
        mail.from = line.substr(line.find('<') + 1, line.find('>') - line.find('<') - 1);
        Say(c, "250 OK\r\n");
      } else if (verb == "RCPT") {
        mail.to = line.substr(line.find('<') + 1, line.find('>') - line.find('<') - 1);
        Say(c, "250 OK\r\n");
      } else if (verb == "DATA") {
        Say(c, "354 go on\r\n");
        while (ReadLine(c, line) && line != ".") mail.data += (line.rfind(".", 0) == 0 ? line.substr(1) : line) + "\r\n";
        {
          std::lock_guard<std::mutex> lock(mutex_);
          mails_.push_back(mail);
        }
        Say(c, "250 queued\r\n");
      } else if (verb == "QUIT") {
        Say(c, "221 bye\r\n");
        return;
      } else {
        Say(c, "250 OK\r\n");
      }
    }
  }

  bool stall_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::string buffer_;  // the serving thread's only
  std::mutex mutex_;
  std::vector<Mail> mails_;  // guarded by mutex_
  std::thread thread_;
};

// --- Reading what arrived ---------------------------------------------------------------------

std::string Base64Decode(std::string_view s) {
  std::string out;
  int bits = 0, value = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    value = value << 6 | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

std::string ToUtf8(const std::string& bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
  std::string in = bytes, out(bytes.size() * 4 + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1)) << charset;
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

// RFC 2047 words of a header value decoded to UTF-8 (blanks between words dropped).
std::string DecodeWords(const std::string& value) {
  std::string out;
  std::size_t i = 0;
  bool lastWasWord = false;
  while (i < value.size()) {
    if (value.compare(i, 2, "=?") == 0) {
      const std::size_t q1 = value.find('?', i + 2), q2 = value.find('?', q1 + 1), end = value.find("?=", q2 + 1);
      EXPECT_EQ(value.substr(q1, 3), "?B?");
      out += ToUtf8(Base64Decode(value.substr(q2 + 1, end - q2 - 1)), value.substr(i + 2, q1 - i - 2));
      EXPECT_LE(end + 2 - i, 75u) << "an encoded word is at most 75 characters";
      i = end + 2;
      lastWasWord = true;
      continue;
    }
    const std::size_t next = std::min(value.find("=?", i), value.size());
    const std::string between = value.substr(i, next - i);
    if (!(lastWasWord && between.find_first_not_of(" \t\r\n") == std::string::npos && next < value.size())) out += between;
    i = next;
    lastWasWord = false;
  }
  return out;
}

struct Entity {
  std::map<std::string, std::string> headers;  // lower-case names, unfolded values
  std::string body;
};

Entity ParseEntity(const std::string& text) {
  Entity e;
  const std::size_t split = text.find("\r\n\r\n");
  const std::string head = text.substr(0, split);
  e.body = split == std::string::npos ? std::string() : text.substr(split + 4);
  std::string name;
  std::size_t pos = 0;
  while (pos <= head.size()) {
    std::size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    const std::string line = head.substr(pos, eol - pos);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      e.headers[name] += line;
    } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      name.clear();
      for (char c : line.substr(0, colon)) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      e.headers[name] = line.substr(colon + 2);
    }
    pos = eol + 2;
  }
  return e;
}

std::string Param(const std::string& value, const std::string& key) {
  const std::size_t p = value.find(key + "=");
  if (p == std::string::npos) return {};
  std::string v = value.substr(p + key.size() + 1);
  if (!v.empty() && v[0] == '"') return v.substr(1, v.find('"', 1) - 1);
  return v.substr(0, v.find(';'));
}

// The text of a text/plain entity as UTF-8.
std::string TextOf(const Entity& e) {
  const std::string charset = Param(e.headers.at("content-type"), "charset");
  const std::string cte = e.headers.at("content-transfer-encoding");
  return ToUtf8(cte == "base64" ? Base64Decode(e.body) : e.body, charset);
}

std::vector<Entity> PartsOf(const Entity& e) {
  const std::string boundary = "--" + Param(e.headers.at("content-type"), "boundary");
  std::vector<Entity> parts;
  std::size_t pos = e.body.find(boundary);
  while (pos != std::string::npos && e.body.compare(pos + boundary.size(), 2, "--") != 0) {
    const std::size_t start = pos + boundary.size() + 2;
    const std::size_t next = e.body.find("\r\n" + boundary, start);
    parts.push_back(ParseEntity(e.body.substr(start, next - start + 2)));
    pos = next == std::string::npos ? next : next + 2;
  }
  return parts;
}

// --- The message ------------------------------------------------------------------------------

TEST(MailMessageForm, CharsetsAndEncodedWords) {
  struct Case {
    const char8_t* text;
    const char* charset;
  } cases[] = {{u8"abc", "ISO-2022-JP"}, {u8"漢字かな", "ISO-2022-JP"}, {u8"ｶﾀｶﾅ", "UTF-8"},
               {u8"①番", "UTF-8"},      {u8"～", "UTF-8"}};
  for (const Case& c : cases) {
    EXPECT_EQ(MailCharsetOf(Sj(c.text)), c.charset) << U8(c.text);
    const std::string words = EncodeHeaderWords(Sj(c.text));
    EXPECT_EQ(DecodeWords(words), U8(c.text));
  }
  const std::u8string longSubject = u8"とても長い件名が続きます、半角ｶﾅも①も入ったままで届くかどうか確かめる件名";
  const std::string words = EncodeHeaderWords(Sj(longSubject));
  EXPECT_NE(words.find("\r\n "), std::string::npos) << "folded into several words";
  EXPECT_EQ(DecodeWords(words), U8(longSubject));
  EXPECT_EQ(EncodeHeaderWords(Sj(u8"行\r\n改行")).find('\n'), EncodeHeaderWords(Sj(u8"行\r\n改行")).find("\r\n "))
      << "a line break in a header value is never passed on";

  struct Address {
    const char* address;
    bool valid;
  } addresses[] = {{"taro@example.test", true}, {"a b@c", false}, {"a@b@c", false}, {"<a@b>", false},
                   {"a@b\r\nRCPT TO:<x@y>", false}, {"@b", false}, {"a@", false}, {"", false}};
  for (const Address& a : addresses) EXPECT_EQ(MailAddressValid(a.address), a.valid) << a.address;
}

TEST(MailMessageForm, MimeWithAnAttachment) {
  MailMessage m;
  m.fromName = Sj(u8"山田 太郎");
  m.fromAddress = "taro@example.test";
  m.to = "dev@example.test";
  m.subject = Sj(u8"相談");
  m.body = Sj(u8"一行目\n二行目");
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 37);
  m.attachments.push_back({"kartedata.cab", "application/vnd.ms-cab-compressed", bytes});
  const std::string text = BuildMimeMessage(m, "BOUNDARY", "Mon, 01 Jan 2024 00:00:00 +0900", "<id@x>");
  const Entity e = ParseEntity(text);
  EXPECT_EQ(DecodeWords(e.headers.at("from")), U8(u8"山田 太郎 <taro@example.test>"));
  EXPECT_EQ(e.headers.at("to"), "dev@example.test");
  EXPECT_EQ(e.headers.at("date"), "Mon, 01 Jan 2024 00:00:00 +0900");
  const auto parts = PartsOf(e);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(TextOf(parts[0]), U8(u8"一行目\r\n二行目\r\n"));
  EXPECT_EQ(parts[0].headers.at("content-transfer-encoding"), "7bit");
  EXPECT_EQ(Param(parts[1].headers.at("content-disposition"), "filename"), "kartedata.cab");
  EXPECT_EQ(Base64Decode(parts[1].body), bytes);
  for (std::size_t p = 0, eol; (eol = text.find("\r\n", p)) != std::string::npos; p = eol + 2)
    EXPECT_LE(eol - p, 78u) << "line at " << p;
}

// --- The form ---------------------------------------------------------------------------------

class MailForm : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramStateReset();
    ProgramConstantsSet(test::SystemPath(dir.path()));
    SetiRec.AppTitle = Sj(u8"きりわのカルテ");
    SetiRec.BuildNo = 1073;
    fs::create_directories(data);
    WriteFileBytes(data / "userTable.DAT", std::string("user rows \0\x01\x02", 13));
    WriteFileBytes(data / "userTable.IDX", "user index");
    WriteFileBytes(data / "karteTable.DAT", "chart rows");
    WriteFileBytes(data / "notes.txt", "not a table");
    fs::create_directories(dir.path() / "temp");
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
    f->Memo1->SetText(Sj(u8"先日の件です。\r\n.ドットで始まる行\r\nよろしく"));
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> out;
    for (const auto& m : h.Messages()) out.push_back(Cp932ToUtf8(m.text));
    return out;
  }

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
  h.Key(vk::Up);
  EXPECT_EQ(h.LastSpeech(), U8(u8"ｳｴﾊｼ  karteTable.DAT"));
  h.Key(vk::Right);
  EXPECT_EQ(h.LastSpeech(), " userTable.DAT");
  h.Key(vk::Down);
  EXPECT_EQ(h.LastSpeech(), U8(u8"ｼﾀﾊｼ  userTable.DAT"));
  h.Key(vk::Space);
  EXPECT_EQ(h.LastSpeech(), U8(u8"ﾁｪｯｸ userTable.DAT"));
  h.Key(vk::Space);
  EXPECT_EQ(f->ListBox1->Items(1), " userTable.DAT");
  EXPECT_FALSE(f->Changed()) << "ticking is no change of the text";
}

TEST_F(MailForm, NothingIsAttachedUnlessTicked) {
  SmtpSink sink;
  UseServer(sink.port());
  QPointer<TMailF> f = Open();
  FillIn(f, u8"相談①");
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
  EXPECT_EQ(test::FilesBelow(dir.path() / "unpacked"),
            (std::map<std::string, std::string>{{"userTable.DAT", ReadFileBytes(data / "userTable.DAT")},
                                                {"userTable.IDX", ReadFileBytes(data / "userTable.IDX")}}))
      << "the ticked table only, and nothing left in temp from before";
  EXPECT_TRUE(fs::is_empty(dir.path() / "temp")) << "the copies are gone once sent";
}

TEST_F(MailForm, AFailedSendKeepsTheWindowAndTheLinesOnTop) {
  int closedPort = 0;
  {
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
  EXPECT_EQ(Cp932ToUtf8(f->Memo1->Text()).rfind(U8(u8"ソフト名 きりわのカルテ\r\n"), 0), 0u);
  EXPECT_TRUE(f->Button1->Enabled());
  EXPECT_FALSE(f->Button3->Enabled());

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
