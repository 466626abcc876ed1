// The mail message's MIME form, read back by the tests' own reader, and SMTP
// sending to a sink of the test's own on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/net/Mail.h"
#include "platform/net/Smtp.h"
#include "platform/text/Cp932.h"
#include "support/MailReader.h"
#include "support/SmtpSink.h"

namespace kiri::net {
namespace {

using test::Base64Decode;
using test::DecodeWords;
using test::Entity;
using test::Param;
using test::ParseEntity;
using test::PartsOf;
using test::SmtpSink;
using test::TextOf;

// The mail functions take CP932 text, while the literals here are UTF-8. `Sj` makes the input and
// `U8` the expected text, since the test reader decodes to UTF-8.
std::string Sj(std::u8string_view s) { return Utf8ToCp932(Utf8View(s)); }
std::string U8(std::u8string_view s) { return std::string(Utf8View(s)); }

// --- The message ------------------------------------------------------------------------------

TEST(MailMessageForm, CharsetsAndEncodedWords) {
  // Plain kana and kanji fit ISO-2022-JP. Half-width katakana, the circled digit and the
  // full-width tilde are to go out as UTF-8 instead, and a single such character decides for the
  // whole text.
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
  // A header may continue on the next line if that line starts with a space, which is why the
  // search includes the space after the line break.
  EXPECT_NE(words.find("\r\n "), std::string::npos) << "folded into several words";
  EXPECT_EQ(DecodeWords(words), U8(longSubject));
  // The two positions can be equal only when both are `npos`: in a fold, the line feed stands one
  // place after the carriage return that `"\r\n "` begins with. So the result may hold neither a
  // bare line feed nor a fold.
  EXPECT_EQ(EncodeHeaderWords(Sj(u8"行\r\n改行")).find('\n'), EncodeHeaderWords(Sj(u8"行\r\n改行")).find("\r\n "))
      << "a line break in a header value is never passed on";

  // An address is put into SMTP command lines, where a line break would begin a new command and
  // angle brackets would end the address early. Exactly one @ with text on both sides is required.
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
  // Since 37 is odd, the low byte takes all 256 values within the first 256 steps, so the
  // attachment tests every byte through Base64.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 37);
  m.attachments.push_back({"kartedata.cab", "application/vnd.ms-cab-compressed", bytes});
  // Boundary, date and message id are passed in, so the text is the same on each run and can be
  // compared.
  const std::string text = BuildMimeMessage(m, "BOUNDARY", "Mon, 01 Jan 2024 00:00:00 +0900", "<id@x>");
  const Entity e = ParseEntity(text);
  EXPECT_EQ(DecodeWords(e.headers.at("from")), U8(u8"山田 太郎 <taro@example.test>"));
  EXPECT_EQ(e.headers.at("to"), "dev@example.test");
  EXPECT_EQ(e.headers.at("date"), "Mon, 01 Jan 2024 00:00:00 +0900");
  const auto parts = PartsOf(e);
  ASSERT_EQ(parts.size(), 2u);
  // The bare line feed of the body becomes CRLF, and a last line without an ending gets one.
  EXPECT_EQ(TextOf(parts[0]), U8(u8"一行目\r\n二行目\r\n"));
  // ISO-2022-JP uses only bytes below 0x80, so this body needs no further encoding.
  EXPECT_EQ(parts[0].headers.at("content-transfer-encoding"), "7bit");
  EXPECT_EQ(Param(parts[1].headers.at("content-disposition"), "filename"), "kartedata.cab");
  EXPECT_EQ(Base64Decode(parts[1].body), bytes);
  // Walks from one CRLF to the next; `eol - p` is the line's length without its ending. 78 is the
  // customary limit for mail lines, and the Base64 lines must keep to it too.
  for (std::size_t p = 0, eol; (eol = text.find("\r\n", p)) != std::string::npos; p = eol + 2)
    EXPECT_LE(eol - p, 78u) << "line at " << p;
}

// --- Sending ----------------------------------------------------------------------------------

MailMessage AMessage() {
  // Chosen to be awkward: the circled digit forces the subject to UTF-8, and one body line starts
  // with a dot. The attachment holds a zero byte, so its length of 6 is given explicitly;
  // otherwise the string would end after "MSCF".
  MailMessage m;
  m.fromName = Sj(u8"山田 太郎");
  m.fromAddress = "taro@example.test";
  m.to = "dev@example.test";
  m.subject = Sj(u8"相談①");
  m.body = Sj(u8"一行目\r\n.ドットで始まる行\r\n");
  m.attachments.push_back({"kartedata.cab", "application/vnd.ms-cab-compressed", std::string("MSCF\0\1", 6)});
  return m;
}

SmtpSettings Loopback(int port) {
  SmtpSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.connectTimeoutSeconds = 5;
  return s;
}

TEST(Smtp, TheMessageArrivesWithItsEnvelope) {
  SmtpSink sink;
  // Starts with text so that the check below proves a successful send clears it.
  std::string error = "stale";
  int polls = 0;
  // The callback returns false to let the transfer go on; true would cancel it.
  ASSERT_EQ(SmtpSend(Loopback(sink.port()), AMessage(), error, [&] {
              ++polls;
              return false;
            }),
            SmtpResult::Sent)
      << error;
  EXPECT_EQ(error, "");
  EXPECT_GT(polls, 0) << "the caller is polled while the transfer runs";
  const auto mails = sink.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].from, "taro@example.test");
  EXPECT_EQ(mails[0].to, "dev@example.test");
  const Entity e = ParseEntity(mails[0].data);
  EXPECT_EQ(DecodeWords(e.headers.at("subject")), U8(u8"相談①"));
  EXPECT_NE(e.headers.at("message-id").find("@kiriwano-karte>"), std::string::npos);
  const auto parts = PartsOf(e);
  ASSERT_EQ(parts.size(), 2u);
  // SMTP marks the end of a message with a line holding a single dot, so a sender doubles a
  // leading dot and the receiver takes one away. Without the doubling this line would arrive
  // without its dot.
  EXPECT_EQ(TextOf(parts[0]), U8(u8"一行目\r\n.ドットで始まる行\r\n")) << "a leading dot survives the transfer";
  EXPECT_EQ(Base64Decode(parts[1].body), std::string("MSCF\0\1", 6));
}

TEST(Smtp, FailuresAndCancelAreTold) {
  int closedPort = 0;
  {
    SmtpSink gone;
    closedPort = gone.port();
  }
  std::string error;
  EXPECT_EQ(SmtpSend(Loopback(closedPort), AMessage(), error), SmtpResult::Failed);
  EXPECT_FALSE(error.empty()) << "the reason of the failure";

  // This sink stalls, so the send cannot finish by itself. Only the callback, true after 200 ms,
  // ends it, and the result must be `Cancelled` rather than `Failed`.
  SmtpSink hanging(/*stall=*/true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SmtpSend(Loopback(hanging.port()), AMessage(), error,
                     [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200); }),
            SmtpResult::Cancelled);
  // A cancelled send must not have delivered a message.
  EXPECT_TRUE(hanging.Mails().empty());
}

}  // namespace
}  // namespace kiri::net
