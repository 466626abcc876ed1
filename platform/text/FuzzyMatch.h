#pragma once
// Fuzzy text match: a regular expression searched in a text after both have been
// folded so that characters that look alike compare equal: full-width and
// half-width forms, hiragana and katakana, upper and lower case, and half-width
// kana with a voiced or semi-voiced mark composed into one character (ｶﾞ is ガ).
// Only half-width ASCII punctuation acts as regular-expression syntax; every other
// character of the pattern is literal (its full-width form too). The text is
// matched as it stands: a backslash in it is an ordinary character.

#include <stdexcept>
#include <string>
#include <string_view>

namespace kiri {

// A pattern the matcher cannot compile; the message names the matcher's complaint.
class EFuzzyPatternError : public std::runtime_error {
 public:
  explicit EFuzzyPatternError(const std::string& message) : std::runtime_error(message) {}
};

// True when pattern matches somewhere in text (both code page 932). "^" and "$"
// also match at the start and end of each line. EFuzzyPatternError for an invalid pattern.
bool FuzzyMatch(std::string_view pattern, std::string_view text);

// The folded form of a text, as the matcher compares it (code page 932 in and out).
std::string FuzzyFold(std::string_view cp932);

}  // namespace kiri
