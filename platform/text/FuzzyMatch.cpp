#include "platform/text/FuzzyMatch.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>

#include "platform/text/Cp932.h"

namespace kiri {

namespace {

// Half-width katakana and punctuation U+FF61..U+FF9F in full width.
constexpr char16_t kHalfKana[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,  // ｡｢｣､･ｦｧｨｩｪｫ
    0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA,          // ｬｭｮｯｰｱｲｳｴｵ
    0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD,          // ｶ..ｿ
    0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE,          // ﾀ..ﾉ
    0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2,          // ﾊ..ﾓ
    0x30E4, 0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3,          // ﾔ..ﾝ
    0x309B, 0x309C,                                                                          // ﾞﾟ
};
static_assert(sizeof kHalfKana / sizeof kHalfKana[0] == 0xFF9F - 0xFF61 + 1);

// Rough limit of one match, in the matcher's units of about a millisecond.
constexpr int32_t kTimeLimitMs = 1000;

constexpr UChar32 kHalfVoiced = 0xFF9E;
constexpr UChar32 kHalfSemiVoiced = 0xFF9F;

// The full-width kana that a voiced (or semi-voiced) mark makes of base, 0 when none.
UChar32 Voiced(UChar32 base, bool semi) {
  if (semi) {
    // ハヒフヘホ: パピプペポ two places on.
    if (base >= 0x30CF && base <= 0x30DB && (base - 0x30CF) % 3 == 0) return base + 2;
    return 0;
  }
  if (base == 0x30A6) return 0x30F4;  // ウ to ヴ
  if (base >= 0x30AB && base <= 0x30C2 && (base - 0x30AB) % 2 == 0) return base + 1;  // カ..チ
  if (base >= 0x30C4 && base <= 0x30C8 && (base - 0x30C4) % 2 == 0) return base + 1;  // ツテト
  if (base >= 0x30CF && base <= 0x30DB && (base - 0x30CF) % 3 == 0) return base + 1;  // ハ..ホ
  return 0;
}

// One character of the compared form.
UChar32 FoldChar(UChar32 c) {
  if (c >= 0xFF61 && c <= 0xFF9F) c = kHalfKana[c - 0xFF61];
  if (c >= 0x3041 && c <= 0x3096) c += 0x60;            // hiragana to katakana
  else if (c == 0x309D || c == 0x309E) c += 0x60;       // ゝゞ to ヽヾ
  else if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;     // full-width ASCII
  else if (c == 0x3000) c = 0x20;                       // full-width blank
  else if (c == 0xFFE5) c = 0x5C;                       // ￥ is the backslash byte's twin
  else if (c == 0xFFE3 || c == 0x301C) c = 0x7E;        // ￣ 〜
  return u_tolower(c);
}

// Folds the characters of u from i, composing a half-width kana with the voiced
// mark after it; returns the folded character and advances i.
UChar32 FoldNext(const icu::UnicodeString& u, int32_t& i) {
  UChar32 c = u.char32At(i);
  i = u.moveIndex32(i, 1);
  if (c >= 0xFF66 && c <= 0xFF9D && i < u.length()) {
    UChar32 mark = u.char32At(i);
    if (mark == kHalfVoiced || mark == kHalfSemiVoiced) {
      UChar32 v = Voiced(kHalfKana[c - 0xFF61], mark == kHalfSemiVoiced);
      if (v != 0) {
        i = u.moveIndex32(i, 1);
        return v;
      }
    }
  }
  return FoldChar(c);
}

icu::UnicodeString FromCp932(std::string_view s) { return icu::UnicodeString::fromUTF8(Cp932ToUtf8(s)); }

icu::UnicodeString FoldText(std::string_view cp932) {
  icu::UnicodeString u = FromCp932(cp932);
  icu::UnicodeString out;
  for (int32_t i = 0; i < u.length();) out.append(FoldNext(u, i));
  return out;
}

// The pattern for the matcher: half-width ASCII stays as written (it is the
// syntax, and its letters match either case through the matcher's flag); every
// other character is folded and, when it folds to ASCII, written as a code
// escape so that it stays a literal (＊ is a star, not a repeat).
icu::UnicodeString BuildPattern(std::string_view pattern) {
  icu::UnicodeString out;
  for (std::size_t i = 0; i < pattern.size();) {
    unsigned char b = static_cast<unsigned char>(pattern[i]);
    if (b < 0x80) {
      out.append(static_cast<UChar32>(b));
      ++i;
      continue;
    }
    // One character, or a half-width kana with the mark after it.
    std::size_t n = CharLenAt(pattern, i);
    if (n == 1 && IsHalfWidthKana(b) && i + 1 < pattern.size()) {
      unsigned char next = static_cast<unsigned char>(pattern[i + 1]);
      if (next == 0xDE || next == 0xDF) n = 2;
    }
    icu::UnicodeString piece = FromCp932(pattern.substr(i, n));
    i += n;
    for (int32_t k = 0; k < piece.length();) {
      UChar32 c = FoldNext(piece, k);
      if (c < 0x80) {
        char esc[16];
        std::snprintf(esc, sizeof esc, "\\x{%X}", static_cast<unsigned>(c));
        out.append(icu::UnicodeString(esc, -1, icu::UnicodeString::kInvariant));
      } else {
        out.append(c);
      }
    }
  }
  return out;
}

// The last pattern compiled on this thread: a search runs one pattern over many rows.
struct CompiledPattern {
  std::string source;
  std::unique_ptr<icu::RegexPattern> regex;
};

const icu::RegexPattern& Compile(std::string_view pattern) {
  thread_local CompiledPattern cache;
  if (cache.regex && cache.source == pattern) return *cache.regex;
  UParseError parseError{};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> regex(icu::RegexPattern::compile(
      BuildPattern(pattern), UREGEX_CASE_INSENSITIVE | UREGEX_MULTILINE, parseError, status));
  if (U_FAILURE(status) || !regex)
    throw EFuzzyPatternError("正規表現が正しくありません: "_sj + std::string(pattern) + " (" + u_errorName(status) + ")");
  cache.source.assign(pattern);
  cache.regex = std::move(regex);
  return *cache.regex;
}

}  // namespace

bool FuzzyMatch(std::string_view pattern, std::string_view text) {
  const icu::RegexPattern& regex = Compile(pattern);
  icu::UnicodeString folded = FoldText(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(regex.matcher(folded, status));
  if (U_FAILURE(status)) throw EFuzzyPatternError(std::string("regular expression matcher: ") + u_errorName(status));
  // A pattern that backtracks without end (such as "(a*)*b" on a long text) must
  // not hang the search that runs it over every row.
  matcher->setTimeLimit(kTimeLimitMs, status);
  bool found = matcher->find(0, status);
  if (status == U_REGEX_TIME_OUT)
    throw EFuzzyPatternError("正規表現の照合に時間がかかりすぎます: "_sj + std::string(pattern));
  if (U_FAILURE(status)) throw EFuzzyPatternError(std::string("regular expression matcher: ") + u_errorName(status));
  return found;
}

std::string FuzzyFold(std::string_view cp932) {
  std::string utf8;
  FoldText(cp932).toUTF8String(utf8);
  return Utf8ToCp932(utf8);
}

}  // namespace kiri
