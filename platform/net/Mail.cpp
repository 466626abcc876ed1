/*
 * Turns code page 932 texts and binary attachments into one MIME message string, and makes the
 * date and id that go into it. BuildMimeMessage writes the headers, then the text part alone or a
 * multipart frame around it and the attachments. Header values and body choose their charset the
 * same way: MailCharsetOf tries ISO-2022-JP there and back, and MailEncodeText then produces the
 * bytes. The functions share no state, so the caller supplies boundary, date and id.
 */
#include "platform/net/Mail.h"

#include <iconv.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/text/Cp932.h"

namespace kiri::net {
namespace {

// A whole conversion with iconv; false when some character has no form in the target.
bool Convert(std::string_view in, const char* to, const char* from, std::string& out) {
  out.clear();
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string src(in);
  char* inPtr = src.data();
  std::size_t inLeft = src.size();
  char buffer[4096];
  bool ok = true;
  while (ok && inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t r = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    // E2BIG only means that the buffer is full: its contents are already appended and the loop
    // goes on with the rest of the input. An invalid or cut-off character ends the conversion.
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) ok = false;
  }
  if (ok) {
    // A stateful target returns to its initial shift at the end.
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    if (::iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) ok = false;
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
  }
  ::iconv_close(cd);
  return ok;
}

// The way back must give the same bytes, since a conversion that succeeds can still return a
// character under another code.
bool ToIso2022Jp(std::string_view cp932, std::string& out) {
  std::string back;
  return Convert(cp932, "ISO-2022-JP", "CP932", out) && Convert(out, "CP932", "ISO-2022-JP", back) && back == cp932;
}

// Three bytes become four characters of six bits each. Missing bytes count as zero and their
// places become "=": for "A", v is 0x410000, the first two indexes are both 16, and the result is
// "QQ==".
std::string Base64(std::string_view data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::uint32_t b0 = static_cast<unsigned char>(data[i]);
    const std::uint32_t b1 = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
    const std::uint32_t b2 = i + 2 < data.size() ? static_cast<unsigned char>(data[i + 2]) : 0;
    const std::uint32_t v = b0 << 16 | b1 << 8 | b2;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < data.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Base64 in lines of 76 characters, each ended by CR LF.
std::string Base64Lines(std::string_view data) {
  const std::string b = Base64(data);
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
  return out;
}

// Line breaks of any kind as CR LF.
std::string CrLf(std::string_view text) {
  std::string out;
  // Going byte by byte works for code page 932, because the second byte of a double-byte character
  // is 0x40 or higher and so is never mistaken for CR or LF.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      // A CR LF pair is one line break, so its LF is skipped.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// A line break inside a value would end its header line and begin another, so each CR or LF
// becomes a blank.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

bool LinesShorterThan(std::string_view text, std::size_t limit) {
  std::size_t length = 0;
  for (char c : text) {
    // The CR before an LF is counted too; a line of exactly limit bytes still passes.
    length = c == '\n' ? 0 : length + 1;
    if (length > limit) return false;
  }
  return true;
}

std::string ParameterValue(std::string_view cp932) {
  // A quote or backslash would need escaping inside the quoted value, so such names take the
  // encoded form, like non-ASCII ones.
  if (IsAsciiText(cp932) && cp932.find('"') == std::string_view::npos && cp932.find('\\') == std::string_view::npos)
    return "\"" + OneLine(cp932) + "\"";
  return "\"" + EncodeHeaderWords(cp932) + "\"";
}

}  // namespace

bool MailAddressValid(std::string_view address) {
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= address.size() || address.find('@', at + 1) != std::string_view::npos)
    return false;
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    if (std::string_view("<>()[],;:\\\"").find(c) != std::string_view::npos) return false;
  }
  return true;
}

std::string MailCharsetOf(std::string_view cp932) {
  std::string out;
  return ToIso2022Jp(cp932, out) ? "ISO-2022-JP" : "UTF-8";
}

std::string MailEncodeText(std::string_view cp932, std::string_view charset) {
  std::string out;
  // Text that does not fit ISO-2022-JP comes out as UTF-8 in spite of the charset asked for. Pass
  // the result of MailCharsetOf for the same text, or label and bytes will differ.
  if (charset == "ISO-2022-JP" && ToIso2022Jp(cp932, out)) return out;
  return Cp932ToUtf8(cp932);
}

std::string EncodeHeaderWords(std::string_view cp932) {
  const std::string text = OneLine(cp932);
  if (text.empty()) return std::string();
  // The charset is chosen once for the whole value, but each piece is converted by itself, so
  // every ISO-2022-JP word starts and ends in the initial shift state and can be decoded alone. A
  // text of 23 characters gives words of 10, 10 and 3.
  const std::string charset = MailCharsetOf(text);
  // Ten characters a word: at most 40 bytes of base64, well inside the 75 of a word.
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    for (int n = 0; n < 10 && end < text.size(); ++n) end = NextCharPos(text, end);
    if (!out.empty()) out += "\r\n ";
    out += "=?" + charset + "?B?" + Base64(MailEncodeText(text.substr(start, end - start), charset)) + "?=";
    start = end;
  }
  return out;
}

std::string BuildMimeMessage(const MailMessage& m, std::string_view boundary, std::string_view date,
                             std::string_view messageId) {
  std::string h;
  h += "Date: " + std::string(date) + "\r\n";
  const std::string from = OneLine(m.fromAddress);
  h += "From: " + (m.fromName.empty() ? from : EncodeHeaderWords(m.fromName) + " <" + from + ">") + "\r\n";
  h += "To: " + OneLine(m.to) + "\r\n";
  h += "Subject: " + EncodeHeaderWords(m.subject) + "\r\n";
  h += "Message-ID: " + std::string(messageId) + "\r\n";
  h += "MIME-Version: 1.0\r\n";

  const std::string body = CrLf(m.body);
  const std::string charset = MailCharsetOf(body);
  const std::string encoded = MailEncodeText(body, charset);
  // SMTP allows 998 characters in a line, so text with longer lines than 900 goes as base64, which
  // brings its own short lines.
  const bool sevenBit = charset == "ISO-2022-JP" && LinesShorterThan(encoded, 900);
  // The text part opens with its own header lines, so it can directly follow either the main
  // headers or a boundary line.
  std::string textPart = "Content-Type: text/plain; charset=" + charset + "\r\n";
  if (sevenBit) {
    textPart += "Content-Transfer-Encoding: 7bit\r\n\r\n" + encoded;
    // A boundary must start on a new line.
    if (!encoded.ends_with("\r\n")) textPart += "\r\n";
  } else {
    textPart += "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(encoded);
  }
  if (m.attachments.empty()) return h + textPart;

  const std::string b(boundary);
  std::string out = h + "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n";
  out += "--" + b + "\r\n" + textPart;
  for (const MailAttachment& a : m.attachments) {
    out += "--" + b + "\r\n";
    out += "Content-Type: " + a.contentType + "; name=" + ParameterValue(a.fileName) + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-Disposition: attachment; filename=" + ParameterValue(a.fileName) + "\r\n\r\n";
    out += Base64Lines(a.data);
  }
  out += "--" + b + "--\r\n";
  return out;
}

std::string MailDateNow() {
  // Mail dates need English names whatever the locale is.
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // Minutes east of UTC. The sign is printed apart from the digits: 540 gives +0900, and -210
  // gives -0330.
  const long offset = tm.tm_gmtoff / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+',
                (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
  return text;
}

std::string NewMessageId() {
  unsigned char bytes[12] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto t = static_cast<unsigned long long>(std::time(nullptr));
    // The time stands in for random bytes; i % 8 keeps the shift below 64 bits and starts over at
    // the ninth byte.
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(t >> (i % 8 * 8));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id = "<";
  // Twelve bytes give 24 hex digits right after the "<"; SmtpSend cuts out exactly these for its
  // boundary.
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id + "@kiriwano-karte>";
}

}  // namespace kiri::net
