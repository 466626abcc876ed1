#pragma once
// Code page 932 text: every std::string of the system holds code page 932 bytes.
// This header offers the conversions to and from UTF-8 (used only at the edges:
// Qt, speech, file names on disk, mail, HTTP), the _sj literal for Japanese
// literals written in UTF-8 source, and byte classification and character
// iteration that never split a two-byte character.

#include <cstddef>
#include <string>
#include <string_view>

namespace kiri {

// Lead bytes of two-byte characters: 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsLeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
constexpr bool IsLeadByte(char c) { return IsLeadByte(static_cast<unsigned char>(c)); }

// Bytes that may follow a lead byte: 0x40-0x7E and 0x80-0xFC.
constexpr bool IsTrailByte(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
constexpr bool IsTrailByte(char c) { return IsTrailByte(static_cast<unsigned char>(c)); }

// True when no byte is above 0x7F (the text reads the same in every code page we meet).
constexpr bool IsAsciiText(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Half-width katakana and their punctuation: 0xA1-0xDF (one byte each).
constexpr bool IsHalfWidthKana(unsigned char b) { return b >= 0xA1 && b <= 0xDF; }

// Length in bytes of the character starting at byte i: 2 for a lead byte that
// has a byte after it, else 1 (a lone lead byte at the end counts as one).
inline std::size_t CharLenAt(std::string_view s, std::size_t i) {
  return (i + 1 < s.size() && IsLeadByte(s[i])) ? 2 : 1;
}

// Offset of the character after the one at byte i.
inline std::size_t NextCharPos(std::string_view s, std::size_t i) { return i + CharLenAt(s, i); }

// True when byte i is the second byte of a two-byte character (scanning from the start).
bool IsSecondByteAt(std::string_view s, std::size_t i);

// The longest prefix of at most maxBytes bytes that does not end inside a two-byte character.
std::string_view CutAtCharBoundary(std::string_view s, std::size_t maxBytes);

// Number of characters (two-byte characters count as one).
std::size_t CharCount(std::string_view s);

// Calls f(offset, length) for every character of s in order.
template <typename F>
void ForEachChar(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = CharLenAt(s, i);
    f(i, n);
    i += n;
  }
}

// Code page 932 to UTF-8. Bytes that do not form a valid character become U+FFFD; never throws.
std::string Cp932ToUtf8(std::string_view cp932);

// UTF-8 to code page 932. Returns false (out holds the convertible prefix' conversion
// with '?' in place of each character code page 932 cannot hold) when a character
// has no code page 932 form or the input is not valid UTF-8.
bool TryUtf8ToCp932(std::string_view utf8, std::string& out);

// UTF-8 to code page 932, '?' in place of each character that has no code page 932 form.
std::string Utf8ToCp932(std::string_view utf8);

// True when every character of the UTF-8 text has a code page 932 form.
bool FitsCp932(std::string_view utf8);

// The bytes of a u8"" literal as a narrow view (for UTF-8 text at the edges).
inline std::string_view Utf8View(std::u8string_view s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

namespace detail {
template <std::size_t N>
struct SjLiteral {
  char text[N];
  constexpr SjLiteral(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};
// Converts a source literal; a literal that code page 932 cannot hold is a
// programming error and aborts with its text.
std::string ConvertSjLiteral(std::string_view utf8);
}  // namespace detail

inline namespace literals {
// "確認"_sj: the code page 932 bytes of a UTF-8 source literal, converted once per literal.
template <detail::SjLiteral L>
const std::string& operator""_sj() {
  static const std::string converted = detail::ConvertSjLiteral(L.view());
  return converted;
}
}  // namespace literals

}  // namespace kiri
