/*
 * Converts between code page 932 and QString, with UTF-8 as the step between, and measures text in
 * code page 932 bytes. The counting functions share one walk over code points, which keeps
 * surrogate pairs whole, and one byte count per character, so that positions and limits agree with
 * each other.
 */
#include "platform/ui/QtText.h"

#include <QColor>

#include "platform/text/Cp932.h"

namespace kiri {

QString ToQ(std::string_view cp932) {
  const std::string utf8 = Cp932ToUtf8(cp932);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string FromQ(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // The view points into utf8, which must therefore stay a named local until the call is done.
  return Utf8ToCp932(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

int Cp932CharBytes(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp >= 0xFF61 && cp <= 0xFF9F) return 1;  // half-width katakana
  const QByteArray utf8 = QString::fromUcs4(&cp, 1).toUtf8();
  std::string out;
  if (!TryUtf8ToCp932(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), out))
    return 0;
  return static_cast<int>(out.size());
}

namespace {
// Calls f(codePoint, utf16Index, utf16Length) for each code point.
template <typename F>
void ForEachCodePoint(const QString& s, F&& f) {
  // The callback returns false to stop early. A surrogate without its partner is passed on alone
  // with length 1.
  for (qsizetype i = 0; i < s.size();) {
    char32_t cp = s[i].unicode();
    int n = 1;
    if (QChar::isHighSurrogate(cp) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
      n = 2;
    }
    if (!f(cp, static_cast<int>(i), n)) return;
    i += n;
  }
}
int BytesOrOne(char32_t cp) {
  int b = Cp932CharBytes(cp);
  return b == 0 ? 1 : b;
}
}  // namespace

int Cp932Bytes(const QString& text) {
  int bytes = 0;
  ForEachCodePoint(text, [&](char32_t cp, int, int) {
    bytes += BytesOrOne(cp);
    return true;
  });
  return bytes;
}

int BytePosOf(const QString& text, int utf16Pos) { return Cp932Bytes(text.left(utf16Pos)); }

// In "aあb", byte 2 falls inside あ and gives position 1, while byte 3 gives 2. Offsets past the end
// give the text's length, negative ones 0.
int Utf16PosOf(const QString& text, int bytePos) {
  int bytes = 0;
  int pos = static_cast<int>(text.size());
  ForEachCodePoint(text, [&](char32_t cp, int i, int) {
    int b = BytesOrOne(cp);
    if (bytes + b > bytePos) {
      pos = i;
      return false;
    }
    bytes += b;
    return true;
  });
  return pos;
}

QString FitCp932(const QString& insert, int roomBytes, const QString& allowed) {
  QString out;
  int used = 0;
  ForEachCodePoint(insert, [&](char32_t cp, int i, int n) {
    const int b = Cp932CharBytes(cp);
    if (b == 0) return true;  // code page 932 cannot hold it
    if (!allowed.isEmpty() && !allowed.contains(insert.mid(i, n))) return true;
    // The first character that does not fit ends the walk, even if a narrower one follows: "あaい"
    // with room for 3 gives "あa". Dropped characters were skipped above and use no room.
    if (roomBytes >= 0 && used + b > roomBytes) return false;
    used += b;
    out += insert.mid(i, n);
    return true;
  });
  return out;
}

// 0xFF8000 gives red 0, green 128, blue 255; bits above the low 24 are ignored.
QColor ColorFromBgr(int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

}  // namespace kiri
