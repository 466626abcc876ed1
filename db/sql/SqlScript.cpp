/*
 * Cuts a script into statements in one forward scan and writes result rows as tab-separated UTF-8
 * lines. ResultText drives the output: VisibleColumnCount says how many leading columns to show,
 * then each record goes to FieldText, which picks a text form by field type. Strings, memos and
 * column names pass through Escaped, so a tab or line break inside a value can't be mistaken for a
 * separator. The cursor is shared with the caller: ResultText moves it through the rows and
 * rewinds it afterwards.
 */
#include "db/sql/SqlScript.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "db/engine/DataCursor.h"
#include "db/sql/QueryStatement.h"
#include "db/support/Bcd.h"
#include "db/support/ValueText.h"
#include "platform/text/Cp932.h"

namespace kiri::sql {

namespace {

bool OnlyBlanks(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up, such as code page 932 lead bytes,
  // would be negative and count as blanks.
  for (char c : text)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

std::string Escaped(std::string_view cp932) {
  // Conversion must come before escaping: the second byte of a code page 932 character can be
  // 0x5C, the code of a backslash, while in UTF-8 that byte is a backslash and nothing else.
  std::string utf8 = Cp932ToUtf8(cp932);
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string Shortest(double value, bool fixed) {
  // A double in its shortest digits takes fewer than 330 characters even in fixed form, so the
  // result code needs no test.
  char buffer[400];
  auto r = fixed ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                 : std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

std::string DateText(std::int32_t day) {
  int y = 0, m = 0, d = 0;
  // A day number that can't be decoded is printed as the plain number, so one odd value doesn't
  // stop the output.
  if (!TryDecodeDayNumber(day, y, m, d)) return std::to_string(day);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
  return buffer;
}

std::string TimeText(std::int64_t ms) {
  char buffer[32];
  // 3723004 ms gives 1, 2, 3 and 4, printed as 01:02:03.004. Hours are not reduced to a day.
  const auto h = static_cast<int>(ms / 3600000), mi = static_cast<int>(ms / 60000 % 60),
             s = static_cast<int>(ms / 1000 % 60), milli = static_cast<int>(ms % 1000);
  if (milli != 0) std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", h, mi, s, milli);
  else std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", h, mi, s);
  return buffer;
}

}  // namespace

std::vector<std::string> SplitScript(std::string_view script) {
  std::vector<std::string> statements;
  std::size_t start = 0;
  std::size_t i = 0;
  // Moves start even when the piece is dropped as blank, so the next statement begins right behind
  // it.
  auto finish = [&](std::size_t end) {
    std::string_view text = script.substr(start, end - start);
    if (!OnlyBlanks(text)) statements.emplace_back(text);
    start = end;
  };
  while (i < script.size()) {
    const char c = script[i];
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      for (++i; i < script.size(); ++i) {
        if (script[i] != close) continue;
        // A doubled quote stays inside the text, as in 'it''s'. Brackets have no such rule: the
        // first ] closes the name.
        if (close != ']' && i + 1 < script.size() && script[i + 1] == close) {
          ++i;
          continue;
        }
        break;
      }
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
      const std::size_t end = script.find("*/", i + 2);
      i = end == std::string_view::npos ? script.size() : end + 2;
      continue;
    }
    if (c == ';') {
      std::size_t j = i + 1;
      while (j < script.size() && (script[j] == ' ' || script[j] == '\t' || script[j] == '\r')) ++j;
      // A ";" with more text on its line doesn't split: "a; b;" comes out as one statement.
      if (j >= script.size() || script[j] == '\n') {
        finish(i + 1);
        i = j;
        continue;
      }
    }
    ++i;
  }
  finish(script.size());
  return statements;
}

std::string FieldText(TDataCursor& cursor, std::uint16_t field, const std::uint8_t* record) {
  const TFieldDesc desc = cursor.GetFieldDesc(field);
  std::uint8_t value[kFieldValueRoom] = {};
  bool blank = true;
  cursor.GetField(field, record, blank, value);
  // Can't be confused with a text holding \N, because Escaped doubles that backslash.
  if (blank) return "\\N";
  using namespace filebytes;
  switch (desc.Type()) {
    case eftString: return Escaped(reinterpret_cast<const char*>(value));
    case eftBoolean: return GetU16(value) != 0 ? "TRUE" : "FALSE";
    case eftSmallint: return std::to_string(GetI16(value));
    case eftWord: return std::to_string(GetU16(value));
    case eftInteger: return std::to_string(GetI32(value));
    case eftCardinal: return std::to_string(GetU32(value));
    case eftLargeint: return std::to_string(GetI64(value));
    case eftFloat: return Shortest(GetF64(value), desc.SubType() == estMoney);
    case eftBcd: return CurrencyToText(BcdValueToCurrency(BcdFromBytes(value)), '.');
    case eftDate: return DateText(GetI32(value));
    case eftTime: return TimeText(GetI32(value));
    case eftTimeStamp: {
      const double stamp = GetF64(value);
      // The stamp counts milliseconds: 176523004 is day 2 (2 * 86400000) and a rest of 3723004, or
      // 01:02:03.004.
      const auto ms = static_cast<std::int64_t>(std::llround(stamp));
      return DateText(static_cast<std::int32_t>(ms / 86400000)) + " " + TimeText(ms % 86400000);
    }
    case eftBytes:
    case eftVarBytes: return Hex(value, desc.StoredSize());
    case eftBlob: {
      // The BLOB calls take a writable record while ours is const, so open, read and free all work
      // on this one copy.
      std::vector<std::uint8_t> copy(record, record + cursor.GetRecordSize());
      std::int32_t size = 0;
      if (cursor.OpenBlob(field, copy.data(), false, false, false, TDataCursor::kBlobOpenRead, size) != 0)
        return "?";
      std::string contents(static_cast<std::size_t>(size), '\0');
      std::int32_t copied = 0;
      cursor.GetBlob(field, copy.data(), false, 0, size, contents.data(), copied);
      cursor.FreeBlob(field, copy.data(), false, false);
      // Cuts the text to what was really read, which may be less than the size reported at
      // opening.
      contents.resize(static_cast<std::size_t>(std::max(copied, 0)));
      const auto sub = desc.SubType();
      if (sub == estMemo || sub == estFmtMemo) return Escaped(contents);
      return Hex(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size());
    }
    default: return Hex(value, desc.StoredSize());
  }
}

// The engine's name of the count field it adds behind an AVG column (SqlColumns.cpp).
constexpr std::string_view kAvgCountFieldPrefix = "Sys__Avg__Count";

std::uint16_t VisibleColumnCount(TQueryStatement& statement, TDataCursor& cursor) {
  const std::uint16_t count = cursor.GetFieldCount();
  TDataQuery* main = statement.MainQuery;
  if (main == nullptr && !statement.LiveResult) {
    // A remote statement's result: the count fields of AVG are the ones the
    // engine named, behind the result's own columns.
    for (std::uint16_t n = 1; n <= count; ++n)
      if (cursor.GetFieldDesc(n).Name().rfind(kAvgCountFieldPrefix, 0) == 0) return static_cast<std::uint16_t>(n - 1);
    return count;
  }
  if (main == nullptr || main->LiveResult) return count;
  // ResultFields counts the columns asked for; with 5 cursor fields and 3 of them, 3 are shown.
  // The minimum keeps field numbers within the cursor.
  return static_cast<std::uint16_t>(std::min<std::size_t>(count, main->ResultFields.size()));
}

std::string ResultText(TQueryStatement& statement, TDataCursor& cursor) {
  const std::uint16_t columns = VisibleColumnCount(statement, cursor);
  std::string out;
  for (std::uint16_t n = 1; n <= columns; ++n) {
    if (n > 1) out += '\t';
    out += Escaped(cursor.GetFieldDesc(n).Name());
  }
  out += '\n';
  std::vector<std::uint8_t> record(cursor.GetRecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    for (std::uint16_t n = 1; n <= columns; ++n) {
      if (n > 1) out += '\t';
      out += FieldText(cursor, n, record.data());
    }
    out += '\n';
  }
  cursor.SetToBegin();
  return out;
}

}  // namespace kiri::sql
