#include "app/foundation/SqlHelpers.h"

namespace kiri {

std::string SqlStr(std::string_view value) {
  std::string text;
  text.reserve(value.size() + 2);
  text += '\'';
  // A quote byte is never the second byte of a two-byte character (those
  // start at 0x40), so doubling it byte by byte keeps every character whole.
  for (char c : value) {
    if (c == '\'') text += '\'';
    text += c;
  }
  text += '\'';
  return text;
}

std::string SqlInt(std::int64_t value) { return std::to_string(value); }

}  // namespace kiri
