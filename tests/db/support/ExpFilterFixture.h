/*
 * Filter text takes one route through these helpers: ParseFilterText builds a tree, CheckedFilter
 * binds its columns through ExpTable::Bind, and MatchingRows evaluates it while ExpTable::Value
 * supplies the column values. Bind stores a field number (index in kColumns plus one) and Value
 * switches on that number, so the column list and the switch have to change together. Both
 * callbacks receive the ExpTable as an untyped owner pointer, and bound nodes keep a pointer to
 * its Cursor, so the table has to outlive the trees checked against it. Trees returned from here
 * belong to the caller, who hands them to ReleaseExpressionTree.
 */
#pragma once
// An eight-row table for expression tests: column binder and value callback
// as a filtering cursor provides them, a full-text test double, and helpers
// that run a filter text through parse, check, prepare and evaluation.

#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "db/support/EngineError.h"
#include "db/support/ExpChecker.h"
#include "db/support/ExpCursorServices.h"
#include "db/support/ExpEvaluator.h"
#include "db/support/ExpParser.h"
#include "db/support/ExpToken.h"
#include "db/support/ExpTree.h"
#include "db/support/FieldTypes.h"
#include "db/support/ValueText.h"
#include "platform/text/Cp932.h"

namespace kiri::test {

// Gives the day number that date columns and date constants hold. The check is EXPECT because the
// ASSERT macros need a function returning void; an impossible date therefore marks the test failed
// and execution goes on.
inline std::int32_t Day(int y, int m, int d) {
  std::int32_t n = 0;
  EXPECT_TRUE(TryEncodeDayNumber(y, m, d, n));
  return n;
}
// Milliseconds: the day number times 86,400,000 plus the time of day, so 10:00 adds ((10 * 60 + 0)
// * 60 + 0) * 1000 = 36,000,000. The product is formed in double because 25 days of milliseconds
// already exceed a 32-bit integer.
inline double Stamp(int y, int m, int d, int hh, int mi, int ss = 0) {
  return static_cast<double>(Day(y, m, d)) * 86400000.0 + ((hh * 60 + mi) * 60 + ss) * 1000.0;
}

// Value copies these fields out with hard-coded byte counts of 2, 4 or 8, so changing a field's
// type means changing its count there too. An unset optional is read as NULL.
struct ExpRow {
  std::optional<std::string> Name;     // string(20)
  std::string Reading;                 // string(30), katakana reading
  std::optional<std::int32_t> Age;     // integer
  std::int16_t Score = 0;              // smallint
  std::optional<double> Rate;          // float
  // Carries four implied decimals: 12500 is the price that the filter "Price = 1.25" finds.
  Currency Price = 0;                  // BCD scale 2
  std::int32_t Born = 0;               // date
  bool Active = false;                 // boolean
  std::string Notes;                   // memo
  double Visit = 0;                    // timestamp
  std::uint16_t Code = 0;              // word
};

// Full-text double: TEXTSEARCH finds the search text as a substring of the
// column's text; TEXTOCCURS counts it. Records every call.
class FakeTextCursor : public TExpCursorServices {
 public:
  bool TextSearch(std::uint16_t fieldNo, std::string_view search, std::string_view text) override {
    Calls.push_back(std::to_string(fieldNo) + ":" + std::string(search));
    return text.find(search) != std::string_view::npos;
  }
  std::int32_t TextOccurs(std::uint16_t fieldNo, std::string_view search, std::string_view text) override {
    Calls.push_back(std::to_string(fieldNo) + ":" + std::string(search));
    std::int32_t n = 0;
    // Hits do not overlap, because the search resumes behind the last one: "tea tea tea" holds
    // "tea" three times, "aaa" holds "aa" once. The empty-search test is needed since an empty
    // text is found at once and would never move the position on.
    for (std::size_t at = text.find(search); !search.empty() && at != std::string_view::npos;
         at = text.find(search, at + search.size()))
      ++n;
    return n;
  }
  // Both methods append "fieldNo:search", for example "9:tea", in call order; an entry does not
  // tell which of the two was called.
  std::vector<std::string> Calls;
};

struct ExpColumn {
  const char* Name;
  std::uint8_t Type;
  std::uint8_t SubType;
  // For strings this counts the terminator, so string(20) is 21; Value reports the same sizes.
  std::int32_t Size;
  std::uint8_t Scale;
};

class ExpTable {
 public:
  // The position is the field number minus one, so a column inserted in the middle shifts the
  // cases of Value. Id, Big, Start and Smith (12 to 15) have no case there and read as NULL in
  // each row. Smith shares its name with a value of Name, which lets a test ask whether 'Smith'
  // means the column or the text.
  static constexpr ExpColumn kColumns[] = {
      {"Name", eftString, 0, 21, 0},     {"Reading", eftString, 0, 31, 0}, {"Age", eftInteger, 0, 4, 0},
      {"Score", eftSmallint, 0, 2, 0},   {"Rate", eftFloat, 0, 8, 0},      {"Price", eftBcd, 0, 34, 2},
      {"Born", eftDate, 0, 4, 0},        {"Active", eftBoolean, 0, 2, 0},  {"Notes", eftBlob, estMemo, 0, 0},
      {"Visit", eftTimeStamp, 0, 8, 0},  {"Code", eftWord, 0, 2, 0},       {"Id", eftInteger, estAutoInc, 4, 0},
      {"Big", eftLargeint, 0, 8, 0},     {"Start", eftTime, 0, 4, 0},      {"Smith", eftString, 0, 21, 0},
      {"Remark", eftString, 0, 256, 0},  // string(255), the reading as its value
  };

  ExpTable();

  std::vector<ExpRow> Rows;
  FakeTextCursor Cursor;
  int Reads = 0;                        // column values handed out
  std::vector<std::string> ReadNames;   // in order

  static bool Bind(void* owner, TExpToken* node);
  static void Value(void* owner, const void* record, const TExpToken& column, TExpValue& result);
};

inline ExpTable::ExpTable() {
  auto row = [](const char* name, std::string reading, std::optional<std::int32_t> age, std::int16_t score,
                std::optional<double> rate, Currency price, std::int32_t born, bool active, std::string notes,
                double visit, std::uint16_t code) {
    ExpRow r;
    // A null name leaves the optional unset, which Value turns into NULL; building a std::string
    // from a null pointer would be undefined.
    if (name != nullptr) r.Name = name;
    r.Reading = std::move(reading);
    r.Age = age;
    r.Score = score;
    r.Rate = rate;
    r.Price = price;
    r.Born = born;
    r.Active = active;
    r.Notes = std::move(notes);
    r.Visit = visit;
    r.Code = code;
    return r;
  };
  // Tests name rows by their index here, so reordering or editing a row invalidates expected
  // results. Row 2 has NULL in Age and Rate, row 5 has a NULL Name, row 3 differs from row 0 in
  // the case of its name, and rows 0 and 7 agree in Age, Rate, Price and Born.
  Rows = {
      row("Smith", "スミス"_sj, 34, 80, 1.5, 12500, Day(1970, 5, 1), true, "likes tea", Stamp(2003, 1, 31, 10, 0), 7),
      row("Smythe", "スマイス"_sj, 28, -5, 2.75, 999, Day(1975, 12, 31), false, "", Stamp(2003, 2, 1, 9, 30), 65535),
      row("Jones", "ダイアナ"_sj, std::nullopt, 0, std::nullopt, 0, Day(2004, 12, 31), true, "tea and cake",
          Stamp(2004, 12, 31, 23, 59), 0),
      row("smith", "ダンテ"_sj, 61, 100, 0.0, -4250, Day(2005, 1, 1), false, "coffee", Stamp(2005, 1, 3, 0, 0), 1),
      row("Brown", "タナカ"_sj, 45, 55, -3.25, 100000, Day(1960, 2, 29), true, "tea tea tea", Stamp(2000, 2, 29, 12, 0),
          300),
      row(nullptr, "ャC"_sj, 19, 42, 7.0, 50, Day(1999, 1, 1), false, "", Stamp(1999, 1, 1, 0, 0), 2),
      row("Ono", "オノ"_sj, 52, 77, 3.0, 250000, Day(1988, 8, 8), true, "green tea", Stamp(1988, 8, 8, 8, 8), 8),
      row("Smart", "ガイ"_sj, 34, 90, 1.5, 12500, Day(1970, 5, 1), false, "juice", Stamp(2010, 6, 15, 18, 45), 9),
  };
}

// Looks at ColumnName alone and ignores case; a table qualifier on the node plays no part. False
// tells the checker that the column is unknown, and the node is then unchanged.
inline bool ExpTable::Bind(void* owner, TExpToken* node) {
  auto* table = static_cast<ExpTable*>(owner);
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    const ExpColumn& c = kColumns[i];
    if (strcasecmp(c.Name, node->ColumnName.c_str()) != 0) continue;
    node->FieldNo = static_cast<std::uint16_t>(i + 1);
    node->DataType = c.Type;
    node->SubType = c.SubType;
    node->DataSize = c.Size;
    node->Scale = c.Scale;
    node->ColumnCursor = &table->Cursor;
    return true;
  }
  return false;
}

inline void ExpTable::Value(void* owner, const void* record, const TExpToken& column, TExpValue& result) {
  auto* table = static_cast<ExpTable*>(owner);
  const auto& r = *static_cast<const ExpRow*>(record);
  ++table->Reads;
  table->ReadNames.push_back(column.ColumnName);
  result.ClearBytes();
  // The branches below only ever set this flag to true, so without the reset a NULL left from an
  // earlier use of the same result would stick to the next value.
  result.IsNull = false;
  // Texts are borrowed from the row, as a cursor lends its record buffer.
  auto text = [&](const std::string& s, std::int32_t size) {
    // The byte count includes the terminator that c_str() guarantees, while DataSize gets the
    // declared size: "Smith" lends 6 bytes with a DataSize of 21.
    result.Borrow(s.c_str(), s.size() + 1);
    result.DataSize = size;
  };
  auto put = [&](const void* p, std::size_t n) { result.SetBytes(p, n); };
  switch (column.FieldNo) {
    case 1:
      if (r.Name) text(*r.Name, 21);
      else result.IsNull = true;
      break;
    case 2:
      text(r.Reading, 31);
      break;
    case 3:
      if (r.Age) put(&*r.Age, 4);
      else result.IsNull = true;
      break;
    case 4:
      put(&r.Score, 2);
      break;
    case 5:
      if (r.Rate) put(&*r.Rate, 8);
      else result.IsNull = true;
      break;
    case 6: {
      TBcdValue bcd;
      CurrencyToBcdValue(2, bcd, r.Price);
      std::uint8_t bytes[sizeof bcd];
      BcdToBytes(bcd, bytes);
      put(bytes, sizeof bytes);
      break;
    }
    case 7:
      put(&r.Born, 4);
      break;
    case 8: {
      // Boolean columns are two bytes wide, so the flag is widened first; taking two bytes
      // straight from the bool would read past it.
      std::uint16_t b = r.Active ? 1 : 0;
      put(&b, 2);
      break;
    }
    case 9:
      // A memo's whole contents; DataSize counts no terminator.
      text(r.Notes, static_cast<std::int32_t>(r.Notes.size()));
      if (r.Notes.empty()) result.IsNull = true;
      break;
    case 10:
      put(&r.Visit, 8);
      break;
    case 11:
      put(&r.Code, 2);
      break;
    case 16:
      text(r.Reading, 256);
      break;
    default:
      result.IsNull = true;
      break;
  }
}

// 45,296,000 milliseconds are 12:34:56, so CURRENT_DATE and its relatives give the same constants
// in every run.
inline TExpClockReading FixedExpClock() { return {Day(2003, 6, 15), 45296000}; }

// Parses a filter text; raises on a syntax error.
inline TExpToken* ParseFilterText(std::string_view text) {
  TExpressionParser parser;
  parser.ErrorCode = KIRI_INVALIDFILTER;
  parser.ErrorTable = "people";
  parser.ContextText = "filter expression";
  parser.Clock = FixedExpClock;
  parser.SetText(text);
  parser.NextToken();
  // Unlike ParseExpression, this call also raises when text is left over behind the expression. It
  // starts from the current token, which is why NextToken comes first.
  return parser.ParseCompleteExpression(kFilterParseOptions);
}

// Parses and checks as a filter does; the error's extra text in `error`.
inline TExpToken* CheckedFilter(ExpTable& table, std::string_view text, std::string* error = nullptr,
                                bool fromStrings = true) {
  TExpToken* tree = nullptr;
  try {
    tree = ParseFilterText(text);
    CheckExpressionTypes(KIRI_INVALIDFILTER, "", "people", "filter expression", tree, nullptr, &table,
                         ExpTable::Bind, true, fromStrings);
  } catch (const EKiriEngineError& e) {
    // The tree is declared outside the try so that one which parsed but failed the check can be
    // released here; after a syntax error it is still nullptr.
    ReleaseExpressionTree(tree);
    if (error != nullptr) *error = e.ContextExtra;
    else ADD_FAILURE() << text << ": " << e.ContextExtra;
    return nullptr;
  }
  return tree;
}

// A one-line picture of a tree: (op a b), ~op/length[i] for partial
// comparisons, t<type>:<value> for constants, names for columns.
inline std::string Shape(const TExpToken* n) {
  if (n == nullptr) return "nil";
  // Indexed by operator code 0 to 11, so the order is fixed. Codes 15 to 20 are named in the
  // switch below, and any other code prints as its number.
  static const char* ops[] = {"?", "isnull", "notnull", "=", "<>", ">", "<", ">=", "<=", "NOT", "AND", "OR"};
  auto opName = [&](std::uint8_t op) -> std::string {
    if (op < std::size(ops)) return ops[op];
    switch (op) {
      case 15: return "neg";
      case 16: return "pos";
      case 17: return "+";
      case 18: return "-";
      case 19: return "*";
      case 20: return "/";
      default: return std::to_string(op);
    }
  };
  switch (n->Kind) {
    case nkUnary:
      return "(" + opName(n->OpCode) + " " + Shape(n->Left) + ")";
    case nkBinary:
      return "(" + opName(n->OpCode) + " " + Shape(n->Left) + " " + Shape(n->Right) + ")";
    case nkStringCompare:
      // A length of 0 means the whole text is compared and "i" marks ignored case, as in (~=/2i
      // Name t1:'Sm').
      return "(~" + opName(n->OpCode) + "/" + std::to_string(n->PartialLength) + (n->CaseInsensitive ? "i" : "") +
             " " + Shape(n->Left) + " " + Shape(n->Right) + ")";
    case nkColumn:
      return n->ColumnName;
    case nkConstant: {
      if (n->IsNull) return "null";
      std::string v;
      switch (n->DataType) {
        case eftString: case eftBlob: v = "'" + std::string(reinterpret_cast<const char*>(n->Data)) + "'"; break;
        case eftBoolean: v = n->Data[0] ? "true" : "false"; break;
        case eftSmallint: { std::int16_t x; std::memcpy(&x, n->Data, 2); v = std::to_string(x); break; }
        case eftWord: { std::uint16_t x; std::memcpy(&x, n->Data, 2); v = std::to_string(x); break; }
        case eftDate: case eftInteger: case eftTime: { std::int32_t x; std::memcpy(&x, n->Data, 4); v = std::to_string(x); break; }
        case eftLargeint: { std::int64_t x; std::memcpy(&x, n->Data, 8); v = std::to_string(x); break; }
        case eftFloat: case eftTimeStamp: { double x; std::memcpy(&x, n->Data, 8); v = FloatToEngineText(x); break; }
        case eftBcd: v = CurrencyToText(BcdValueToCurrency(BcdFromBytes(n->Data)), '.'); break;
        case eftBytes: {
          static const char* hex = "0123456789ABCDEF";
          // Stops at the smaller of the declared size and the buffer, since a declared size may
          // exceed the bytes held.
          for (std::int32_t i = 0; i < n->DataSize && i < n->BufferCapacity; ++i) {
            v += hex[n->Data[i] >> 4];
            v += hex[n->Data[i] & 15];
          }
          break;
        }
        default: v = "?"; break;
      }
      return "t" + std::to_string(n->DataType) + ":" + v;
    }
    default: {
      std::string s = n->Text + (n->CaseInsensitive ? "/i" : "") + "(";
      for (std::size_t i = 0; i < n->Arguments.size(); ++i) s += (i ? " " : "") + Shape(n->Arguments[i]);
      return s + ")";
    }
  }
}

// Indexes (0-based) of the rows for which the tree is true, asked both ways a
// filter can ask: one evaluator for all rows, and a result node per row.
inline std::string MatchingRows(ExpTable& table, const TExpToken* tree) {
  std::string rows;
  // Kept across all rows, so anything it carries from one row to the next would show up as a
  // disagreement with the fresh evaluation made for each row below.
  TExpEvaluator evaluator(&table, ExpTable::Value, 0, 0);
  for (std::size_t i = 0; i < table.Rows.size(); ++i) {
    bool holds = evaluator.IsTrue(tree, &table.Rows[i]);
    TExpToken* result = EvaluateExpression(tree, &table.Rows[i], &table, ExpTable::Value, 0, 0);
    std::uint16_t v;
    std::memcpy(&v, result->Data, 2);
    // A NULL result counts as not matching, and the two ways of asking have to agree on that.
    EXPECT_EQ(holds, v != 0 && !result->IsNull) << "row " << i;
    // Indexes are joined without a separator, which is unambiguous only while the table has at
    // most ten rows.
    if (holds) rows += std::to_string(i);
    ReleaseExpToken(result);
  }
  return rows;
}

}  // namespace kiri::test
