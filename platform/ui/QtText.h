#pragma once
// Text at the Qt edge: every std::string of the system is code page 932; Qt holds
// UTF-16. Conversions never throw (an unconvertible byte becomes U+FFFD on the way
// in, a character code page 932 cannot hold becomes '?' on the way out), and edits
// use the byte counts below to keep their limits in code page 932 bytes.

#include <QColor>
#include <QString>
#include <string>
#include <string_view>

namespace kiri {

QString ToQ(std::string_view cp932);
std::string FromQ(const QString& text);

// Code page 932 bytes of one code point; 0 when code page 932 cannot hold it.
int Cp932CharBytes(char32_t codePoint);
// Code page 932 bytes of a text (characters it cannot hold count as 1, as their '?').
int Cp932Bytes(const QString& text);
// Code page 932 byte offset of a UTF-16 position, and the other way (a byte
// offset inside a two-byte character gives the position of that character).
int BytePosOf(const QString& text, int utf16Pos);
int Utf16PosOf(const QString& text, int bytePos);

// What of insert may go into a field: characters code page 932 cannot hold, and
// characters outside allowed (when allowed is not empty), are dropped; the rest is
// taken while it fits in roomBytes (< 0: no limit), never splitting a character.
QString FitCp932(const QString& insert, int roomBytes, const QString& allowed = QString());

// 0x00BBGGRR colour values as the settings store them.
QColor ColorFromBgr(int bgr);

}  // namespace kiri
