#pragma once
// Readings of clients are kept in full-width katakana. These helpers normalise a
// typed reading, list the kana of a row of the kana table for row-wise search
// lists, and give the voiced form of a kana (a search for カ also finds ガ).

#include <string>
#include <string_view>

namespace kiri {

// The reading in full-width katakana: "-" becomes "ー", half-width becomes full
// width, hiragana becomes katakana, the full-width blank stays, everything else
// (letters, digits, kanji, other kana) is dropped.
std::string KatakanaHenkan(std::string_view text);
// The n-th (1..5) kana of row 1..10 of the kana table (ア, カ, ... ワ); "" otherwise.
std::string KanaGyouStr(int row, int n);
// The voiced form of one of カキクケコサシスセソタチツテトハヒフヘホ; "" for anything else.
std::string DakuonHenkan(std::string_view kana);

}  // namespace kiri
