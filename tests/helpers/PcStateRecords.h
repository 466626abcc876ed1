#pragma once
// The change list of the multi-PC state as text, shared by its tests and by the
// second PC they start: per kind "id:op", kinds separated by ",", records by " ".

#include <string>

#include "app/foundation/MultiPcState.h"

namespace kiri::test {

inline std::string HenkoRecordsText() {
  std::string text;
  for (const HenkoType& r : HenkoList) {
    if (!text.empty()) text += " ";
    for (int k = 1; k <= 5; ++k) text += (k > 1 ? "," : "") + std::to_string(r.Id[k]) + ":" + std::to_string(r.Sousa[k]);
  }
  return text;
}

}  // namespace kiri::test
