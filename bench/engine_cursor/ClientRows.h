#pragma once
// The rows both sides store: a client as the record-keeping program keeps one.
// Every value follows from the row's key and the table size, so neither side
// holds the rows in memory and both store the same bytes.
//
//   id       integer key, 1 .. n (primary key)
//   name     40 bytes of code page 932 (family and given name, a number)
//   reading  the name's reading in full-width katakana, scattered over the keys
//   visit    a date (day number), n / 10,000 records on each of 10,000 days
//   fee      a currency value
//   memo     200 bytes of code page 932 text

#include <cstdint>
#include <string>

#include "platform/text/Cp932.h"

namespace kiri::bench {

constexpr int kNameBytes = 40;
constexpr int kReadingBytes = 40;
constexpr int kMemoBytes = 200;
constexpr std::int32_t kFirstDay = 730000;  // a day number of 1999
constexpr std::int32_t kDays = 10000;
// The range of 1 %: 100 of the 10,000 days.
constexpr std::int32_t kRangeFirstDay = kFirstDay + 4000;
constexpr std::int32_t kRangeLastDay = kRangeFirstDay + kDays / 100 - 1;
// Random lookups by key (at most the table size).
constexpr std::int32_t kLookups = 100000;

struct TClientRow {
  std::int32_t Id = 0;
  std::string Name;
  std::string Reading;
  std::int32_t Visit = 0;
  double Fee = 0;
  std::string Memo;
};

// A bijection of 0 .. n - 1 onto itself for a multiplier prime to n (every
// multiplier used here is a prime that divides no size of the form 10^k).
inline std::int64_t Scatter(std::int64_t i, std::int64_t n, std::int64_t multiplier) {
  return (i % n) * (multiplier % n) % n;
}

// The k-th key of the random lookups: every key once for k < n.
inline std::int32_t LookupKey(std::int32_t k, std::int32_t n) {
  return static_cast<std::int32_t>(Scatter(k, n, 2654435761LL) + 1);
}

// Full-width digits of the number, `digits` of them.
inline std::string WideDigits(std::int64_t value, int digits) {
  const std::string& wide = "０１２３４５６７８９"_sj;
  std::string text;
  for (int i = digits - 1; i >= 0; --i) {
    std::int64_t d = value;
    for (int j = 0; j < i; ++j) d /= 10;
    text += wide.substr(static_cast<std::size_t>(d % 10) * 2, 2);
  }
  return text;
}

// Cuts at a character boundary at most `bytes` long, then pads to exactly
// `bytes` with middle dots (and one "." for an odd byte). Not with blanks: the
// engine keeps strings without their trailing blanks, SQLite keeps them, and
// both sides must store the same bytes.
inline std::string FitBytes(const std::string& text, std::size_t bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[end]);
    const std::size_t width = ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) ? 2 : 1;
    if (end + width > bytes) break;
    end += width;
  }
  std::string fitted = text.substr(0, end);
  if ((bytes - fitted.size()) % 2 != 0) fitted += '.';
  while (fitted.size() < bytes) fitted += "・"_sj;
  return fitted;
}

inline TClientRow MakeRow(std::int32_t id, std::int32_t n) {
  static const std::string* const families[] = {
      &"佐藤"_sj, &"鈴木"_sj, &"高橋"_sj, &"田中"_sj, &"伊藤"_sj, &"渡辺"_sj, &"山本"_sj, &"中村"_sj,
      &"小林"_sj, &"加藤"_sj, &"吉田"_sj, &"山田"_sj, &"佐々木"_sj, &"山口"_sj, &"松本"_sj, &"井上"_sj};
  static const std::string* const familyReadings[] = {
      &"サトウ"_sj, &"スズキ"_sj,   &"タカハシ"_sj, &"タナカ"_sj, &"イトウ"_sj, &"ワタナベ"_sj,
      &"ヤマモト"_sj, &"ナカムラ"_sj, &"コバヤシ"_sj, &"カトウ"_sj, &"ヨシダ"_sj, &"ヤマダ"_sj,
      &"ササキ"_sj, &"ヤマグチ"_sj, &"マツモト"_sj, &"イノウエ"_sj};
  static const std::string* const givens[] = {&"太郎"_sj, &"花子"_sj, &"一郎"_sj, &"陽子"_sj,
                                              &"健"_sj,   &"恵美"_sj, &"翔太"_sj, &"美咲"_sj};
  static const std::string* const givenReadings[] = {&"タロウ"_sj, &"ハナコ"_sj, &"イチロウ"_sj, &"ヨウコ"_sj,
                                                     &"ケン"_sj,   &"エミ"_sj,   &"ショウタ"_sj, &"ミサキ"_sj};
  static const std::string* const notes[] = {
      &"肩こりと腰痛の訴え。鍼灸とマッサージを施術し、次回は一週間後に予約。"_sj,
      &"初診。問診票のとおり頭痛あり。温熱療法を行い、経過を見る。"_sj,
      &"膝の痛みが軽くなったとのこと。ストレッチの指導を続ける。"_sj};

  TClientRow row;
  row.Id = id;
  const std::int64_t i = id - 1;
  // The reading's order is unrelated to the key's, as in a real client list.
  const std::int64_t h = Scatter(i, n, 7919);
  const std::size_t family = static_cast<std::size_t>(h % 16);
  const std::size_t given = static_cast<std::size_t>((h / 16) % 8);
  row.Name = FitBytes(*families[family] + "　"_sj + *givens[given] + "　第"_sj + WideDigits(id, 8) + "号様方"_sj,
                      kNameBytes);
  row.Reading = *familyReadings[family] + "　"_sj + *givenReadings[given] + WideDigits(h, 7);
  row.Visit = kFirstDay + static_cast<std::int32_t>(Scatter(i, n, 104729) * kDays / n);
  row.Fee = 1000.0 + static_cast<double>((id * 37) % 500) * 10.0;
  std::string memo = "［"_sj + WideDigits(id, 8) + "］"_sj;
  for (std::size_t k = static_cast<std::size_t>(id) % 3; memo.size() < kMemoBytes; k = (k + 1) % 3) memo += *notes[k];
  row.Memo = FitBytes(memo, kMemoBytes);
  return row;
}

// What one operation saw: rows read (or written) and a checksum over their
// values, so that both sides can be seen to do the same work.
struct TOpCount {
  std::int64_t Rows = 0;
  std::int64_t Sum = 0;
  void Add(std::int32_t id, std::int32_t visit, std::size_t textBytes) {
    ++Rows;
    Sum += id + visit + static_cast<std::int64_t>(textBytes);
  }
};

}  // namespace kiri::bench
