#pragma once
// The default print layouts and sender rows the shipped 印刷初期規定.ini holds,
// as "syu|str" in file order.

#include <string>
#include <vector>

#include "platform/text/Cp932.h"

namespace kiri::test {

inline std::vector<std::string> ShippedLayoutRows() {
  return {"hagaki|葉書 縦書き"_sj,        "hagaki|葉書 横書き"_sj,
          "tack|A4 12面 タックシール"_sj, "houto|長形3号 縦書き"_sj,
          "ryosyu|領収書 控えあり"_sj,    "meisairyosyu|明細付領収書 A4"_sj,
          "差出設定|きりわの治療院"_sj};
}

}  // namespace kiri::test
