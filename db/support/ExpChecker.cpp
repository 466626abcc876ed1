#include "db/support/ExpChecker.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "db/support/ExpCursorServices.h"
#include "db/support/ExpTree.h"
#include "db/support/ExpTyping.h"
#include "db/support/FieldTypes.h"
#include "db/support/SqlServices.h"
#include "db/support/ValueConvert.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

constexpr std::size_t kMaxShortString = 255;
constexpr std::int32_t kMaxCastLength = 250;

bool IsStringNode(const TExpToken* n) {
  return n != nullptr && (n->DataType == eftString || (n->DataType == eftBlob && n->SubType == estMemo));
}
bool IsMemoNode(const TExpToken* n) { return n != nullptr && n->DataType == eftBlob && n->SubType == estMemo; }
bool IsDateLike(std::uint8_t t) { return t == eftDate || t == eftTime || t == eftTimeStamp; }
bool IsNumeric(std::uint8_t t) {
  return t == eftSmallint || t == eftInteger || t == eftFloat || t == eftBcd || t == eftWord || t == eftLargeint;
}
bool IsIntegerNode(const TExpToken* n) { return n != nullptr && n->DataType == eftInteger; }
bool IsConstant(const TExpToken* n) { return n != nullptr && n->Kind == nkConstant; }

std::string TextOf(const TExpToken* n) { return n != nullptr ? n->Text : std::string(); }

std::string_view ValueText(const TExpToken& n) {
  std::size_t room = static_cast<std::size_t>(std::max(0, std::min(n.DataSize, n.BufferCapacity)));
  const char* s = reinterpret_cast<const char*>(n.Data);
  return {s, s == nullptr ? 0 : strnlen(s, room)};
}

std::int32_t IntegerValue(const TExpToken* n) {
  std::int32_t v = 0;
  if (n != nullptr && n->Data != nullptr && n->BufferCapacity >= 4) std::memcpy(&v, n->Data, 4);
  return v;
}

std::string KindWord(const TExpToken* n) {
  if (n == nullptr) return {};
  switch (n->Kind) {
    case nkUnary:
    case nkBinary:
      return "expression";
    case nkColumn:
      return "column";
    case nkConstant:
      return "constant";
    case nkFunction:
      return "function";
    default:
      return {};
  }
}

std::string UpperAscii(std::string s) {
  for (std::size_t i = 0; i < s.size(); i = NextCharPos(s, i))
    if (CharLenAt(s, i) == 1 && s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 32);
  return s;
}

void SetType(TExpToken* n, std::uint8_t type, std::uint8_t subType, std::int32_t size, std::uint8_t scale) {
  n->DataType = type;
  n->SubType = subType;
  n->DataSize = size;
  n->Scale = scale;
}

void CopyType(TExpToken* n, const TExpToken* from) {
  SetType(n, from->DataType, from->SubType, from->DataSize, from->Scale);
}

// Parses a string constant's text in place as a value of the date-like type;
// false (and the node unchanged) when it does not read.
bool ParseDateLikeConstant(TExpToken* n, std::uint8_t type) {
  std::uint8_t buffer[kExpValueStep] = {};
  std::string_view text = ValueText(*n);
  std::memcpy(buffer, text.data(), std::min(text.size(), kValueBufferSize - 1));
  if (!TextToDateTimeValue(buffer, type)) return false;
  std::int32_t size = type == eftTimeStamp ? 8 : 4;
  std::memset(n->Data, 0, static_cast<std::size_t>(n->BufferCapacity));
  std::memcpy(n->Data, buffer, static_cast<std::size_t>(size));
  return true;
}

class Checker {
 public:
  Checker(TEngineErrorCode code, std::string_view database, std::string_view table, std::string_view context,
          void* owner, TExpColumnBinder binder, bool expand, TDataQuery* query)
      : code_(code),
        database_(database),
        table_(table),
        context_(context),
        owner_(owner),
        binder_(binder),
        expand_(expand),
        query_(query) {}

  void Check(TExpToken* node, TExpToken* parent, bool fromStrings);
  void ArgumentsAgree(std::string_view name, TExpToken* node, std::size_t first);
  void CastArguments(TExpToken* node);

 private:
  [[noreturn]] void Fail(const std::string& message) const {
    RaiseEngineError(code_, {}, {}, database_, table_, {}, {}, message);
  }
  std::string In() const { return " in " + std::string(context_); }

  bool TakeStringAsColumn(TExpToken* node);
  void MaybeExpandBoolean(TExpToken* node) const;
  void CheckUnary(TExpToken* node, bool fromStrings);
  void CheckBinary(TExpToken* node, bool fromStrings);
  void CheckColumn(TExpToken* node, bool alreadyBound);
  void CheckSubSelect(TExpToken* node);
  void CheckFunction(TExpToken* node, bool fromStrings);
  void CheckPredicate(TExpToken* node, bool fromStrings);
  void CheckTextSearch(TExpToken* node, bool fromStrings, std::string_view name);
  void CheckTableNameFunction(TExpToken* node, std::string_view name);
  // Checks argument i (when present) and returns it.
  TExpToken* Argument(TExpToken* node, std::size_t i, bool fromStrings) {
    TExpToken* a = node->GetArgument(i);
    Check(a, node, fromStrings);
    return a;
  }
  void ConvertDateLike(TExpToken* stringNode, const TExpToken* dateNode) const;
  [[noreturn]] void InvalidColumn(const TExpToken* node) const {
    Fail("Invalid column name '" + node->ColumnName + "'" + " or table correlation name " + "'" +
         node->CorrelationName + "'" + " specified in " + std::string(context_));
  }

  TEngineErrorCode code_;
  std::string_view database_;
  std::string_view table_;
  std::string_view context_;
  void* owner_;
  TExpColumnBinder binder_;
  bool expand_;
  TDataQuery* query_;
};

void Checker::Check(TExpToken* node, TExpToken* parent, bool fromStrings) {
  if (node == nullptr) return;
  node->Parent = parent;
  bool bound = fromStrings && TakeStringAsColumn(node);
  switch (node->Kind) {
    case nkUnary:
      CheckUnary(node, fromStrings);
      break;
    case nkBinary:
      CheckBinary(node, fromStrings);
      break;
    case nkColumn:
      CheckColumn(node, bound);
      break;
    case nkSubSelect:
      CheckSubSelect(node);
      break;
    case nkFunction:
      CheckFunction(node, fromStrings);
      break;
    case nkPredicate:
      CheckPredicate(node, fromStrings);
      break;
    default:
      break;
  }
}

bool Checker::TakeStringAsColumn(TExpToken* node) {
  if (node->Kind != nkConstant || node->DataType != eftString || node->IsParameter || node->IsNull) return false;
  std::string name(CutAtCharBoundary(ValueText(*node), kMaxShortString));
  if (name.empty() || name == "*" || binder_ == nullptr) return false;
  node->TakeStringAsColumn(std::move(name));
  if (binder_(owner_, node)) {
    node->MarkResolvedFromString();
    return true;
  }
  node->RestoreStringConstant();
  return false;
}

void Checker::MaybeExpandBoolean(TExpToken* node) const {
  if (!expand_ || node->DataType != eftBoolean) return;
  const TExpToken* p = node->Parent;
  bool condition = p == nullptr || (p->Kind == nkUnary && p->OpCode == opNot) ||
                   (p->Kind == nkBinary && (p->OpCode == opAnd || p->OpCode == opOr));
  if (condition) MakeBooleanComparison(node);
}

void Checker::CheckUnary(TExpToken* node, bool fromStrings) {
  TExpToken* operand = node->Left;
  Check(operand, node, fromStrings);
  std::uint8_t type = operand != nullptr ? operand->DataType : 0;
  if (operand == nullptr || !IsValidUnaryOperation(node->OpCode, type))
    Fail("Type mismatch between '" + node->Text + "'" + " operator and " + "'" + TextOf(operand) + "'" + In());
  SetType(node, UnaryResultType(node->OpCode, type), UnaryResultSubType(node->OpCode, type, operand->SubType),
          operand->DataSize, operand->Scale);
}

void Checker::ConvertDateLike(TExpToken* stringNode, const TExpToken* dateNode) const {
  if (!ParseDateLikeConstant(stringNode, dateNode->DataType))
    Fail("Date, time, or timestamp expression expected, instead found '" + stringNode->Text + "'" + In());
  CopyType(stringNode, dateNode);
}

void Checker::CheckBinary(TExpToken* node, bool fromStrings) {
  TExpToken* left = node->Left;
  TExpToken* right = node->Right;
  Check(left, node, fromStrings);
  Check(right, node, fromStrings);
  auto fail = [&]() {
    Fail("Type mismatch between " + KindWord(left) + " " + "'" + TextOf(left) + "'" + " and " + KindWord(right) +
         " " + "'" + TextOf(right) + "'" + In());
  };
  if (left == nullptr || right == nullptr) fail();

  // Of two string constants that both named columns, the right one stays a constant.
  std::uint8_t op = node->OpCode & 0x7F;
  auto columnLike = [](const TExpToken* n) {
    return (n->Kind == nkColumn || n->Kind == nkFunction) && ReferencesColumns(n);
  };
  if (columnLike(left) && columnLike(right) && ((op >= opEqual && op <= opLessEqual) || op == opAdd)) {
    TExpToken* side = right;
    TExpToken* column = FindFirstColumnReference(right);
    if (column == nullptr || !column->ResolvedFromString()) {
      side = left;
      column = FindFirstColumnReference(left);
    }
    if (column != nullptr && column->ResolvedFromString()) {
      column->RestoreStringConstant();
      // A function over it is typed again from the constant.
      if (side != column) Check(side, node, false);
    }
  }

  // A string constant compared with or added to a date, time or timestamp is read as one.
  if ((IsConstant(left) || IsConstant(right))) {
    auto convertible = [](const TExpToken* n) { return IsConstant(n) && n->DataType == eftString && !n->IsParameter; };
    if (IsDateLike(left->DataType) && right->DataType == eftString) {
      if (convertible(right)) ConvertDateLike(right, left);
    } else if (IsDateLike(right->DataType) && left->DataType == eftString) {
      if (convertible(left)) ConvertDateLike(left, right);
    }
  }

  if (!IsValidBinaryOperation(node->OpCode, left->DataType, left->SubType, right->SubType, right->DataType)) fail();
  SetBinaryResultType(*node, *left, *right);
}

void Checker::CheckColumn(TExpToken* node, bool alreadyBound) {
  if (!alreadyBound && node->ColumnName != "*" && binder_ != nullptr && !binder_(owner_, node)) InvalidColumn(node);
  MaybeExpandBoolean(node);
}

void Checker::CheckSubSelect(TExpToken* node) {
  TDataQuery* query = node->SubQuery;
  if (auto* shape = dynamic_cast<TSubSelectShape*>(query); shape != nullptr && shape->SubSelectColumnCount() > 1)
    Fail("More than 1 column for sub-select  specified in " + std::string(context_));
  if (query == nullptr || !query->BindSubSelectColumn(node)) InvalidColumn(node);
}

void Checker::CheckTextSearch(TExpToken* node, bool fromStrings, std::string_view name) {
  const std::string n(name);
  TExpToken* search = Argument(node, 0, false);
  if (!IsStringNode(search))
    Fail("Type mismatch between " + n + " function and search text function argument" + In());
  if (!IsConstant(search)) Fail(n + " search text function argument must be a string constant" + In());
  TExpToken* column = Argument(node, 1, fromStrings);
  if (column == nullptr || column->Kind != nkColumn)
    Fail(n + " function column argument must be a valid column name" + In());
  if (!IsStringNode(column)) Fail("Type mismatch between " + n + " function and column function argument" + In());
}

void Checker::CheckTableNameFunction(TExpToken* node, std::string_view name) {
  const std::string n(name);
  TExpToken* table = Argument(node, 0, false);
  if (table == nullptr || table->DataType != eftString)
    Fail("Type mismatch between " + n + " function and " + "table name function argument" + In());
  if (!IsConstant(table)) Fail(n + " table name function argument must " + "be a string constant" + In());
  // A second check of the same node (after a string went back to being a
  // constant) keeps the source table it already has.
  if (query_ != nullptr && node->SourceTable == nullptr) {
    TSourceTable* source = query_->CreateSourceTable();
    node->SourceTable = source;
    source->SetTableName(ValueText(*table));
  }
  SetType(node, eftInteger, estNone, 4, 0);
}

void Checker::CheckFunction(TExpToken* node, bool fromStrings) {
  const std::uint8_t code = node->OpCode;
  switch (code) {
    case opSum:
    case opRunSum: {
      TExpToken* a = Argument(node, 0, fromStrings);
      if (a == nullptr || !IsNumeric(a->DataType))
        Fail(UpperAscii(node->Text) + " aggregate function " + "must contain a numeric expression" + In());
      if (a->DataType == eftSmallint || a->DataType == eftWord)
        SetType(node, eftInteger, estNone, 4, 0);
      else if (a->DataType == eftInteger)
        SetType(node, eftLargeint, estNone, 8, 0);
      else
        CopyType(node, a);
      return;
    }
    case opCount:
      Argument(node, 0, fromStrings);
      SetType(node, eftInteger, estNone, 4, 0);
      return;
    case opMin:
    case opMax:
    case opAvg: {
      TExpToken* a = Argument(node, 0, fromStrings);
      std::uint8_t t = a != nullptr ? a->DataType : 0;
      bool accepted = t == eftDate || (t >= eftSmallint && t <= eftBcd) || (t >= eftTime && t <= eftWord) ||
                      t == eftLargeint;
      if (!accepted)
        Fail(UpperAscii(node->Text) + " aggregate function " +
             "must contain a numeric, date, time, or timestamp expression" + In());
      if (code == opAvg && (t == eftSmallint || t == eftInteger || t == eftWord || t == eftLargeint)) {
        SetType(node, eftFloat, estNone, 8, 0);
      } else {
        CopyType(node, a);
        if (code != opAvg && node->SubType == estAutoInc) node->SubType = estNone;
      }
      return;
    }
    case opUpper:
    case opLower: {
      TExpToken* a = Argument(node, 0, fromStrings);
      if (!IsStringNode(a))
        Fail(std::string("Type mismatch between ") + (code == opUpper ? "UPPER" : "LOWER") +
             " function and function argument" + In());
      SetType(node, IsMemoNode(a) ? eftBlob : eftString, IsMemoNode(a) ? estMemo : estNone, a->DataSize, 0);
      return;
    }
    case opSubstring: {
      TExpToken* a = Argument(node, 0, fromStrings);
      if (!IsStringNode(a)) Fail("Expression argument of SUBSTRING function must be a string or memo" + In());
      if (!IsIntegerNode(Argument(node, 1, false)))
        Fail("FROM argument of SUBSTRING function must be an integer value" + In());
      if (node->GetArgument(2) != nullptr && !IsIntegerNode(Argument(node, 2, false)))
        Fail("FOR argument of SUBSTRING function must be an integer value" + In());
      SetType(node, IsMemoNode(a) ? eftBlob : eftString, IsMemoNode(a) ? estMemo : estNone, a->DataSize, 0);
      return;
    }
    case opReplace: {
      TExpToken* c = Argument(node, 2, fromStrings);
      if (!IsStringNode(c)) Fail("IN argument of REPLACE function must be a string or memo" + In());
      TExpToken* a = Argument(node, 0, false);
      if (a == nullptr || a->DataType != eftString)
        Fail("Type mismatch between REPLACE function and search string argument" + In());
      TExpToken* b = Argument(node, 1, false);
      if (b == nullptr || b->DataType != eftString)
        Fail("Type mismatch between OCCURS function and WITH argument" + In());
      SetType(node, IsMemoNode(c) ? eftBlob : eftString, IsMemoNode(c) ? estMemo : estNone, c->DataSize, 0);
      return;
    }
    case opPos:
    case opOccurs: {
      const std::string name = code == opPos ? "POS" : "OCCURS";
      if (!IsStringNode(Argument(node, 1, fromStrings)))
        Fail("Type mismatch between " + name + " function and IN argument" + In());
      TExpToken* a = Argument(node, 0, false);
      if (a == nullptr || a->DataType != eftString)
        Fail("Type mismatch between " + name + " function and search string argument" + In());
      SetType(node, eftInteger, estNone, 4, 0);
      return;
    }
    case opTrimLeading:
    case opTrimTrailing:
    case opTrimBoth: {
      TExpToken* x = Argument(node, 1, fromStrings);
      if (!IsStringNode(x)) Fail("FROM argument of TRIM function must be a string or memo" + In());
      // The trim character is a constant as written, never a column name.
      TExpToken* c = Argument(node, 0, false);
      bool single = IsConstant(c) && c->DataType == eftString && !c->IsNull &&
                    (c->DataSize == 2 || (c->DataSize == 3 && CharLenAt(ValueText(*c), 0) == 2)) &&
                    CharCount(ValueText(*c)) == 1;
      if (!single) Fail("Trim character argument of TRIM function must be a single character constant" + In());
      SetType(node, IsMemoNode(x) ? eftBlob : eftString, IsMemoNode(x) ? estMemo : estNone, x->DataSize, 0);
      return;
    }
    case opLength:
      if (!IsStringNode(Argument(node, 0, fromStrings)))
        Fail("Type mismatch between LENGTH function and function argument" + In());
      SetType(node, eftInteger, estNone, 4, 0);
      return;
    case opCast: {
      TExpToken* a = Argument(node, 0, fromStrings);
      for (std::size_t i = 1; i < node->Arguments.size(); ++i)
        if (node->Arguments[i] != nullptr) node->Arguments[i]->Parent = node;
      bool nullConstant = IsConstant(a) && a->IsNull;
      if (!nullConstant && (a == nullptr || !IsValidCastConversion(node->DataType, a->DataType)))
        Fail("Type mismatch between " + KindWord(a) + " " + "'" + TextOf(a) + "'" + " and AS argument" + In());
      CastArguments(node);
      MaybeExpandBoolean(node);
      return;
    }
    case opExtractYear:
    case opExtractMonth:
    case opExtractWeek:
    case opExtractDay:
    case opExtractDayOfWeek:
    case opExtractDayOfYear:
    case opExtractHour:
    case opExtractMinute:
    case opExtractSecond: {
      TExpToken* a = Argument(node, 0, fromStrings);
      const std::string message = "FROM argument of EXTRACT function must be a date, time, or timestamp" + In();
      if (a != nullptr && a->DataType == eftString && IsConstant(a) && !a->IsParameter) {
        bool parsed = false;
        for (std::uint8_t type : {eftDate, eftTime, eftTimeStamp}) {
          if (ParseDateLikeConstant(a, type)) {
            SetType(a, type, estNone, type == eftTimeStamp ? 8 : 4, 0);
            parsed = true;
            break;
          }
        }
        if (!parsed) Fail(message);
      }
      if (a == nullptr || !IsDateLike(a->DataType)) Fail(message);
      SetType(node, eftInteger, estNone, 4, 0);
      return;
    }
    case opIf: {
      TExpToken* a = Argument(node, 0, fromStrings);
      if (a == nullptr || a->DataType != eftBoolean)
        Fail("First expression argument of IF function must be a boolean type" + In());
      Argument(node, 1, true);
      Argument(node, 2, true);
      ArgumentsAgree("IF", node, 1);
      return;
    }
    case opCoalesce:
      for (std::size_t i = 0; i < node->Arguments.size(); ++i) Argument(node, i, false);
      ArgumentsAgree("COALESCE", node, 0);
      return;
    case opIfNull:
      Argument(node, 0, fromStrings);
      Argument(node, 1, true);
      Argument(node, 2, true);
      ArgumentsAgree("IFNULL", node, 1);
      return;
    case opAbs: {
      TExpToken* a = Argument(node, 0, fromStrings);
      if (a == nullptr || !IsNumeric(a->DataType))
        Fail("Expression argument of ABS function must be an integer, floating-point, or BCD type" + In());
      CopyType(node, a);
      return;
    }
    case opRound: {
      TExpToken* a = Argument(node, 0, fromStrings);
      if (a == nullptr || (a->DataType != eftFloat && a->DataType != eftBcd))
        Fail("Expression argument of ROUND function must be a floating-point or BCD type" + In());
      if (node->GetArgument(1) != nullptr) {
        TExpToken* b = Argument(node, 1, false);
        if (!IsConstant(b) || b->DataType != eftInteger)
          Fail("Decimal places argument of ROUND function must be an integer constant" + In());
        std::int32_t places = IntegerValue(b);
        if (places < 0 || places > 32)
          Fail("Decimal places argument of ROUND function must be an integer constant between 0 and 32" + In());
      }
      node->DataType = a->DataType;
      node->DataSize = a->DataSize;
      node->Scale = a->Scale;
      return;
    }
    case opTextSearch:
      CheckTextSearch(node, fromStrings, "TEXTSEARCH");
      SetType(node, eftBoolean, estNone, 2, 0);
      MaybeExpandBoolean(node);
      return;
    case opTextOccurs:
      CheckTextSearch(node, fromStrings, "TEXTOCCURS");
      SetType(node, eftInteger, estNone, 4, 0);
      return;
    case opLastAutoInc:
      CheckTableNameFunction(node, "LASTAUTOINC");
      return;
    case opIdentCurrent:
      CheckTableNameFunction(node, "IDENT_CURRENT");
      return;
    default:
      for (std::size_t i = 0; i < node->Arguments.size(); ++i) Argument(node, i, fromStrings);
      return;
  }
}

void Checker::CheckPredicate(TExpToken* node, bool fromStrings) {
  const std::uint8_t code = node->OpCode;
  std::string name;
  switch (code) {
    case opLike:
      name = "LIKE";
      break;
    case opNotLike:
      name = "NOT LIKE";
      break;
    case opInList:
    case opInSelect:
      name = "IN";
      break;
    case opNotInList:
    case opNotInSelect:
      name = "NOT IN";
      break;
    case opBetween:
      name = "BETWEEN";
      break;
    case opNotBetween:
      name = "NOT BETWEEN";
      break;
    default:
      break;
  }
  auto mismatch = [&](const TExpToken* argument) {
    Fail("Type mismatch between " + name + " operator and expression " + "'" + TextOf(argument) + "'" + In());
  };
  TExpToken* tested = Argument(node, 0, fromStrings);
  switch (code) {
    case opLike:
    case opNotLike: {
      if (!IsStringNode(tested)) mismatch(tested);
      TExpToken* pattern = Argument(node, 1, false);
      if (pattern == nullptr || pattern->DataType != eftString) mismatch(pattern);
      break;
    }
    case opInList:
    case opNotInList:
    case opBetween:
    case opNotBetween:
    case opInSelect:
    case opNotInSelect:
      if (tested == nullptr) mismatch(tested);
      for (std::size_t i = 1; i < node->Arguments.size(); ++i) {
        TExpToken* value = Argument(node, i, false);
        if (value == nullptr) mismatch(value);
        if (IsDateLike(tested->DataType) && IsConstant(value) && value->DataType == eftString && !value->IsParameter)
          ConvertDateLike(value, tested);
        if (!IsValidBinaryOperation(opEqual, tested->DataType, tested->SubType, value->SubType, value->DataType))
          mismatch(value);
      }
      break;
    default:
      for (std::size_t i = 1; i < node->Arguments.size(); ++i) Argument(node, i, false);
      break;
  }
  SetType(node, eftBoolean, estNone, 2, 0);
}

void Checker::ArgumentsAgree(std::string_view name, TExpToken* node, std::size_t first) {
  const std::string n(name);
  const std::size_t count = node->Arguments.size();
  bool anyValue = false;
  for (std::size_t i = first; i < count; ++i)
    if (node->Arguments[i] != nullptr && !node->Arguments[i]->IsNull) anyValue = true;
  if (!anyValue)
    Fail("At least one of the " + n + " expression " + "arguments in " + std::string(context_) +
         " must be a non-NULL value");
  for (std::size_t i = first; i + 1 < count; ++i) {
    const TExpToken* a = node->Arguments[i];
    const TExpToken* b = node->Arguments[i + 1];
    if (a == nullptr || b == nullptr ||
        !IsValidBinaryOperation(opEqual, a->DataType, a->SubType, b->SubType, b->DataType))
      Fail("Type mismatch between " + n + " expression arguments" + In());
  }
  const TExpToken* lead = node->Arguments[first];
  node->DataType = lead->DataType;
  node->SubType = lead->SubType;
  node->DataSize = lead->DataSize;
  node->Scale = lead->Scale;
  if (lead->DataType == eftString) {
    bool anyBlob = false;
    std::int32_t size = 0;
    std::uint8_t scale = 0;
    for (std::size_t i = first; i < count; ++i) {
      anyBlob = anyBlob || node->Arguments[i]->DataType == eftBlob;
      size = std::max(size, node->Arguments[i]->DataSize);
      scale = std::max(scale, node->Arguments[i]->Scale);
    }
    if (!anyBlob) {
      node->DataSize = size;
      node->Scale = scale;
    }
  }
  MaybeExpandBoolean(node);
}

void Checker::CastArguments(TExpToken* node) {
  TExpToken* size = node->GetArgument(1);
  TExpToken* scale = node->GetArgument(2);
  switch (node->DataType) {
    case eftString:
    case eftBytes:
    case eftVarBytes: {
      if (!IsIntegerNode(size)) Fail("Length argument must be an integer" + In());
      std::int32_t length = IntegerValue(size);
      if (length < 1 || length > kMaxCastLength)
        Fail("Length argument must be an integer greater than 0 and less than or equal to " +
             std::to_string(kMaxCastLength) + In());
      node->DataSize = node->DataType == eftString ? length + 1 : length;
      return;
    }
    case eftDate:
    case eftInteger:
    case eftTime:
      node->DataSize = 4;
      return;
    case eftBoolean:
    case eftSmallint:
    case eftWord:
      node->DataSize = 2;
      return;
    case eftFloat:
    case eftTimeStamp:
    case eftLargeint:
      node->DataSize = 8;
      return;
    case eftBcd:
      node->DataSize = 34;
      if (size != nullptr && scale != nullptr) {
        if (!IsIntegerNode(scale)) Fail("Scale argument must be an integer" + In());
        std::int32_t places = IntegerValue(scale);
        if (places < 0 || places > 4)
          Fail("Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the "
               "BCD data type " +
               std::string(context_));
        node->Scale = static_cast<std::uint8_t>(places);
      }
      return;
    case eftBlob: {
      const TExpToken* value = node->GetArgument(0);
      if (value != nullptr) node->DataSize = value->DataSize;
      if (node->SubType != estNone) return;
      if (!IsIntegerNode(size)) Fail("First BLOB type argument must be an integer" + In());
      if (!IsIntegerNode(scale)) Fail("BLOB type argument must be an integer" + In());
      std::int32_t kind = IntegerValue(scale);
      if (kind != 1 && kind != 2 && kind != 3 && kind != 5 && kind != 7)
        Fail("BLOB type argument must be an integer with a value of 1,2,3,5, or 7" + In());
      node->SubType = static_cast<std::uint8_t>(kind + 21);
      return;
    }
    default:
      return;
  }
}

}  // namespace

void CheckExpressionTypes(TEngineErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                          std::string_view contextText, TExpToken* node, TExpToken* parent, void* owner,
                          TExpColumnBinder binder, bool expandBooleans, bool columnNamesFromStrings,
                          TDataQuery* query) {
  Checker checker(errorCode, databaseName, tableName, contextText, owner, binder, expandBooleans, query);
  checker.Check(node, parent, columnNamesFromStrings);
}

void CheckArgumentsAgree(std::string_view name, TEngineErrorCode errorCode, std::string_view databaseName,
                         bool expandBooleans, TExpToken* node, std::size_t firstIndex, std::string_view contextText,
                         std::string_view tableName) {
  if (node == nullptr || firstIndex >= node->Arguments.size()) return;
  Checker checker(errorCode, databaseName, tableName, contextText, nullptr, nullptr, expandBooleans, nullptr);
  checker.ArgumentsAgree(name, node, firstIndex);
}

void CheckCastArguments(TEngineErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                        TExpToken* node, std::string_view contextText) {
  if (node == nullptr) return;
  Checker checker(errorCode, databaseName, tableName, contextText, nullptr, nullptr, false, nullptr);
  checker.CastArguments(node);
}

void MakeBooleanComparison(TExpToken* node) {
  TExpToken* operand = AcquireExpToken();
  operand->CopyFrom(*node);
  operand->Parent = node;
  if (operand->Left != nullptr) operand->Left->Parent = operand;
  if (operand->Right != nullptr) operand->Right->Parent = operand;
  for (TExpToken* argument : operand->Arguments)
    if (argument != nullptr) argument->Parent = operand;

  TExpToken* truth = AcquireExpToken();
  truth->Text = "True";
  truth->Kind = nkConstant;
  truth->DataType = eftBoolean;
  truth->DataSize = 2;
  truth->Data[0] = 1;
  truth->Parent = node;

  node->Kind = nkBinary;
  node->OpCode = opEqual;
  node->Text = "=";
  node->DataType = eftBoolean;
  node->SubType = estNone;
  node->DataSize = 2;
  node->Scale = 0;
  node->IsNull = false;
  node->ColumnName.clear();
  node->CorrelationName.clear();
  node->FieldNo = 0;
  node->ColumnCursor = nullptr;
  node->SourceTable = nullptr;
  node->ForgetStringOrigin();
  if (node->BufferCapacity > 0) std::memset(node->Data, 0, static_cast<std::size_t>(node->BufferCapacity));
  node->Arguments.clear();
  node->Left = operand;
  node->Right = truth;
}

}  // namespace kiri
