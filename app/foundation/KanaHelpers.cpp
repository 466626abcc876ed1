/*
 * Converts readings to full-width katakana and looks up kana rows and voiced forms through
 * parallel lists, where an item's place in one list selects its partner in the other. The lists
 * are code page 932 text, so they are walked by character or by comma item, and their order must
 * stay in step.
 */
#include "app/foundation/KanaHelpers.h"

#include "app/foundation/TextHelpers.h"
#include "platform/text/Cp932.h"
#include "platform/text/WidthConvert.h"

namespace kiri {

namespace {

// The character of list at the same place as c in from; false when c is not in from.
// Both lists are read character by character (they are two-byte text).
bool SamePlace(std::string_view c, std::string_view from, std::string_view to, std::string& out) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < from.size() && j < to.size()) {
    std::size_t n = CharLenAt(from, i);
    std::size_t m = CharLenAt(to, j);
    if (from.substr(i, n) == c) {
      out.assign(to.substr(j, m));
      return true;
    }
    i += n;
    j += m;
  }
  return false;
}

}  // namespace

std::string KatakanaHenkan(std::string_view text) {
  static const std::string& katakana =
      "アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワンァィゥェォャュョヲッガギグゲゴザジズゼゾダヂヅデドバビブベボヴパピプペポー"_sj;
  static const std::string& hiragana =
      "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわんぁぃぅぇぉゃゅょをっがぎぐげござじずぜぞだぢづでどばびぶべぼヴぱぴぷぺぽ"_sj;
  static const std::string& blank = "　"_sj;
  // The hyphen is replaced before widening, because a widened hyphen would match neither list and
  // be dropped.
  std::string wide = ToFullWidth(StrAllReplace(text, "-", "ー"_sj));
  std::string out;
  std::string kana;
  ForEachChar(wide, [&](std::size_t at, std::size_t n) {
    std::string_view c = std::string_view(wide).substr(at, n);
    // Looking katakana up in its own list is a membership test. The list's last character, ー, has
    // no hiragana partner, so SamePlace stops at the shorter list.
    if (c == blank || SamePlace(c, katakana, katakana, kana)) {
      out.append(c);
    } else if (SamePlace(c, hiragana, katakana, kana)) {
      out += kana;
    }
  });
  return out;
}

std::string KanaGyouStr(int row, int n) {
  // Rows 8 and 10 repeat kana to fill five places: row 8, n 2 gives ヤ again.
  static const std::string* const kRows[] = {
      &"ア,イ,ウ,エ,オ"_sj, &"カ,キ,ク,ケ,コ"_sj, &"サ,シ,ス,セ,ソ"_sj, &"タ,チ,ツ,テ,ト"_sj, &"ナ,ニ,ヌ,ネ,ノ"_sj,
      &"ハ,ヒ,フ,ヘ,ホ"_sj, &"マ,ミ,ム,メ,モ"_sj, &"ヤ,ヤ,ユ,ヨ,ヨ"_sj, &"ラ,リ,ル,レ,ロ"_sj, &"ワ,ワ,ワ,ワ,ワ"_sj,
  };
  if (row < 1 || row > 10 || n < 1 || n > 5) return std::string();
  return CommaItemStr(*kRows[row - 1], n);
}

std::string DakuonHenkan(std::string_view kana) {
  static const std::string& plain = "カ,キ,ク,ケ,コ,サ,シ,ス,セ,ソ,タ,チ,ツ,テ,ト,ハ,ヒ,フ,ヘ,ホ"_sj;
  static const std::string& voiced = "ガ,ギ,グ,ゲ,ゴ,ザ,ジ,ズ,ゼ,ゾ,ダ,ヂ,ヅ,デ,ド,バ,ビ,ブ,ベ,ボ"_sj;
  // Places count from 1 and 0 means not found: ハ is item 16, which gives バ.
  int at = kana.empty() ? 0 : CommaItemIndex(kana, plain);
  return at == 0 ? std::string() : CommaItemStr(voiced, at);
}

}  // namespace kiri
