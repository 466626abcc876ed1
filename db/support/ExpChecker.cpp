/*
 * Works out the result type, subtype, size and scale of the nodes of an expression tree and raises
 * an engine error where operand or argument types do not fit. CheckExpressionTypes descends from
 * the root and types operands before the node above them; functions and predicates go to the rule
 * in their table row, columns to the owner's binder. The tree is changed on the way: string
 * constants may become columns or date values, and a bare boolean condition may become a
 * comparison with True. CheckArgumentsAgree and CheckCastArguments run one step alone, on
 * arguments that already have their types.
 */
#include "db/support/ExpChecker.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "db/support/ExpCheckerInt.h"
#include "db/support/ExpCursorServices.h"
#include "db/support/ExpFunctions.h"
#include "db/support/ExpTree.h"
#include "db/support/ExpTyping.h"
#include "db/support/FieldTypes.h"
#include "db/support/SqlServices.h"
#include "db/support/ValueConvert.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

// Limit in bytes on a string constant tried as a column name.
constexpr std::size_t kMaxShortString = 255;
// Longest length CAST takes for string and byte types; a string of that length has a DataSize of
// 251, one byte more.
constexpr std::int32_t kMaxCastLength = 250;

// Memos count as text here, other blob subtypes do not. Rules that need a plain string test
// DataType against eftString instead.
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

// Reads up to the first zero byte, but no further than the smaller of DataSize and BufferCapacity,
// so a value without a terminator cannot run past its buffer. The view points into the node's own
// buffer and is stale once that buffer is overwritten.
std::string_view ValueText(const TExpToken& n) {
  std::size_t room = static_cast<std::size_t>(std::max(0, std::min(n.DataSize, n.BufferCapacity)));
  const char* s = reinterpret_cast<const char*>(n.Data);
  return {s, s == nullptr ? 0 : strnlen(s, room)};
}

// Gives 0 when there is no node, no data or fewer than 4 bytes of room, so a caller that accepts 0
// cannot tell a missing value from a real zero.
std::int32_t IntegerValue(const TExpToken* n) {
  std::int32_t v = 0;
  if (n != nullptr && n->Data != nullptr && n->BufferCapacity >= 4) std::memcpy(&v, n->Data, 4);
  return v;
}

// Accepts null because the mismatch messages are also built for a missing operand. Predicates and
// sub-selects give an empty word.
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

// Steps by whole characters, because the second byte of a two-byte CP932 character can have the
// same value as a letter from a to z and must stay as it is.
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
  // The text is parsed in a scratch copy, so it survives a failed attempt and the caller can try
  // another type, as ExtractRule does.
  std::uint8_t buffer[kExpValueStep] = {};
  std::string_view text = ValueText(*n);
  std::memcpy(buffer, text.data(), std::min(text.size(), kValueBufferSize - 1));
  if (!TextToDateTimeValue(buffer, type)) return false;
  std::int32_t size = type == eftTimeStamp ? 8 : 4;
  // Clears the old characters first, so none of them remain behind the 4 or 8 bytes of the binary
  // value.
  std::memset(n->Data, 0, static_cast<std::size_t>(n->BufferCapacity));
  std::memcpy(n->Data, buffer, static_cast<std::size_t>(size));
  return true;
}

}  // namespace

namespace expcheck {

// The type checker of one tree (its owner's code, contexts, binder and flags),
// with the services the type rules of the function rows use.
class TExpTypeCheck {
 public:
  // The texts are kept as views, so the strings behind them must outlive the checker. The entry
  // points at the end of the file use a checker for one call only.
  TExpTypeCheck(TEngineErrorCode code, std::string_view database, std::string_view table, std::string_view context,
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
  // Checks argument i (when present) and returns it.
  TExpToken* Argument(TExpToken* node, std::size_t i, bool fromStrings) {
    TExpToken* a = node->GetArgument(i);
    Check(a, node, fromStrings);
    return a;
  }
  void ArgumentsAgree(std::string_view name, TExpToken* node, std::size_t first);
  void CastArguments(TExpToken* node);
  void MaybeExpandBoolean(TExpToken* node) const;
  void ConvertDateLike(TExpToken* stringNode, const TExpToken* dateNode) const;

  // Sends the message as the extra context text next to the owner's code, database and table. It
  // does not return, which is why the rules can dereference an argument right after a failed null
  // test has led here.
  [[noreturn]] void Fail(const std::string& message) const {
    RaiseEngineError(code_, {}, {}, database_, table_, {}, {}, message);
  }
  std::string In() const { return " in " + std::string(context_); }
  // The SQL statement part that owns the tree; null for a filter.
  TDataQuery* Query() const { return query_; }

 private:
  bool TakeStringAsColumn(TExpToken* node);
  void CheckUnary(TExpToken* node, bool fromStrings);
  void CheckBinary(TExpToken* node, bool fromStrings);
  void CheckColumn(TExpToken* node, bool alreadyBound);
  void CheckSubSelect(TExpToken* node);
  void CheckFunction(TExpToken* node, bool fromStrings);
  void CheckPredicate(TExpToken* node, bool fromStrings);
  [[noreturn]] void InvalidColumn(const TExpToken* node) const {
    Fail("Invalid column name '" + node->ColumnName + "'" + " or table correlation name " + "'" +
         node->CorrelationName + "'" + " specified in " + std::string(context_));
  }

  // Chosen by the caller and raised for all type errors of the tree.
  TEngineErrorCode code_;
  std::string_view database_;
  std::string_view table_;
  // Names the place of the expression; In() appends it to the messages.
  std::string_view context_;
  // Not looked at here, only handed back to the binder.
  void* owner_;
  // May be null; column nodes are then accepted without being bound, and strings are not tried as
  // column names.
  TExpColumnBinder binder_;
  // Switches on the rewriting of bare boolean conditions in MaybeExpandBoolean.
  bool expand_;
  TDataQuery* query_;
};

// A null node is ignored here, so rules that need an argument test for null themselves. The parent
// link is set before descending, because MaybeExpandBoolean decides by it whether a node stands as
// a condition. With fromStrings on, a string constant may be taken as a column name; rules pass
// false for patterns, search texts and other arguments that must stay as written. Constants keep
// the type they came with.
void TExpTypeCheck::Check(TExpToken* node, TExpToken* parent, bool fromStrings) {
  if (node == nullptr) return;
  node->Parent = parent;
  // Must come before the switch, since it can change Kind from constant to column. The result
  // tells CheckColumn that the binder has already accepted the node.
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

// Makes the constant a column on trial and asks the binder. If the binder refuses the name, the
// node goes back to being a constant, so an ordinary text remains a text. Parameters, NULL, the
// empty text and "*" are not tried.
bool TExpTypeCheck::TakeStringAsColumn(TExpToken* node) {
  if (node->Kind != nkConstant || node->DataType != eftString || node->IsParameter || node->IsNull) return false;
  std::string name(CutAtCharBoundary(ValueText(*node), kMaxShortString));
  if (name.empty() || name == "*" || binder_ == nullptr) return false;
  node->TakeStringAsColumn(std::move(name));
  if (binder_(owner_, node)) {
    // CheckBinary looks for this mark when it has to undo the choice.
    node->MarkResolvedFromString();
    return true;
  }
  node->RestoreStringConstant();
  return false;
}

// A boolean node is a condition when it is the root or stands directly under NOT, AND or OR; there
// Flag becomes Flag = True. Under a comparison or as a function argument it stays as it is, so
// Flag = False does not turn into (Flag = True) = False. Parent must be set and the node's type
// final before this runs.
void TExpTypeCheck::MaybeExpandBoolean(TExpToken* node) const {
  if (!expand_ || node->DataType != eftBoolean) return;
  const TExpToken* p = node->Parent;
  bool condition = p == nullptr || (p->Kind == nkUnary && p->OpCode == opNot) ||
                   (p->Kind == nkBinary && (p->OpCode == opAnd || p->OpCode == opOr));
  if (condition) MakeBooleanComparison(node);
}

// The operand is typed first, because the operator's validity and its result type both depend on
// it. A missing operand fails with the same message as a wrong type, and size and scale carry over
// from the operand.
void TExpTypeCheck::CheckUnary(TExpToken* node, bool fromStrings) {
  TExpToken* operand = node->Left;
  Check(operand, node, fromStrings);
  std::uint8_t type = operand != nullptr ? operand->DataType : 0;
  if (operand == nullptr || !IsValidUnaryOperation(node->OpCode, type))
    Fail("Type mismatch between '" + node->Text + "'" + " operator and " + "'" + TextOf(operand) + "'" + In());
  SetType(node, UnaryResultType(node->OpCode, type), UnaryResultSubType(node->OpCode, type, operand->SubType),
          operand->DataSize, operand->Scale);
}

// Only the value buffer is replaced by the parse, so the node's Text still shows what was written.
// CopyType then swaps the text's size for that of the date value, for example 4 bytes for a date.
void TExpTypeCheck::ConvertDateLike(TExpToken* stringNode, const TExpToken* dateNode) const {
  if (!ParseDateLikeConstant(stringNode, dateNode->DataType))
    Fail("Date, time, or timestamp expression expected, instead found '" + stringNode->Text + "'" + In());
  CopyType(stringNode, dateNode);
}

// The steps build on each other: both sides are typed, a doubtful column goes back to being a
// string, date texts are converted, and only then is the operator tested, against the types these
// steps have left.
void TExpTypeCheck::CheckBinary(TExpToken* node, bool fromStrings) {
  TExpToken* left = node->Left;
  TExpToken* right = node->Right;
  Check(left, node, fromStrings);
  Check(right, node, fromStrings);
  // Captures by reference, so the message describes the operands as they stand when it is called,
  // including a null one.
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
  // Applies to comparisons and addition with a column reference on both sides. If 'City' = 'Name'
  // resolved to two columns, the right side goes back and City is compared with the text Name.
  if (columnLike(left) && columnLike(right) && ((op >= opEqual && op <= opLessEqual) || op == opAdd)) {
    TExpToken* side = right;
    TExpToken* column = FindFirstColumnReference(right);
    // When the first column on the right was written as a real column, the left side is tried
    // instead: in 'City' = Name the left becomes the text again. If neither came from a string,
    // nothing changes.
    if (column == nullptr || !column->ResolvedFromString()) {
      side = left;
      column = FindFirstColumnReference(left);
    }
    if (column != nullptr && column->ResolvedFromString()) {
      // The check of the enclosing function that follows passes false for fromStrings; with true,
      // the same text would be bound to the column again.
      column->RestoreStringConstant();
      // A function over it is typed again from the constant.
      if (side != column) Check(side, node, false);
    }
  }

  // A string constant compared with or added to a date, time or timestamp is read as one.
  if ((IsConstant(left) || IsConstant(right))) {
    // A parameter is left unconverted, and its pair of types goes to the operator test as it
    // stands.
    auto convertible = [](const TExpToken* n) { return IsConstant(n) && n->DataType == eftString && !n->IsParameter; };
    if (IsDateLike(left->DataType) && right->DataType == eftString) {
      if (convertible(right)) ConvertDateLike(right, left);
    } else if (IsDateLike(right->DataType) && left->DataType == eftString) {
      if (convertible(left)) ConvertDateLike(left, right);
    }
  }

  // The types go in mirrored order: left type, left subtype, right subtype, right type. A date
  // compared with a text that was converted above is tested here as date against date.
  if (!IsValidBinaryOperation(node->OpCode, left->DataType, left->SubType, right->SubType, right->DataType)) fail();
  SetBinaryResultType(*node, *left, *right);
}

// Skips the binder for a node already bound from a string and for "*", which names no single
// column. A boolean column that is a whole condition is then rewritten as a comparison.
void TExpTypeCheck::CheckColumn(TExpToken* node, bool alreadyBound) {
  if (!alreadyBound && node->ColumnName != "*" && binder_ != nullptr && !binder_(owner_, node)) InvalidColumn(node);
  MaybeExpandBoolean(node);
}

// The column count is tested only when the query also implements TSubSelectShape. A null query
// passes that cast as null and fails in the second test, where it is reported as an invalid
// column.
void TExpTypeCheck::CheckSubSelect(TExpToken* node) {
  TDataQuery* query = node->SubQuery;
  if (auto* shape = dynamic_cast<TSubSelectShape*>(query); shape != nullptr && shape->SubSelectColumnCount() > 1)
    Fail("More than 1 column for sub-select  specified in " + std::string(context_));
  if (query == nullptr || !query->BindSubSelectColumn(node)) InvalidColumn(node);
}

// A row with a Check rule leaves both the arguments and the node's type to that rule. Otherwise
// the arguments are checked and the node keeps the type it already has.
void TExpTypeCheck::CheckFunction(TExpToken* node, bool fromStrings) {
  const TExpFunctionDef* row = FindExpFunction(nkFunction, node->OpCode);
  if (row != nullptr && row->Check != nullptr) {
    row->Check(*this, *row, node, fromStrings);
    return;
  }
  for (std::size_t i = 0; i < node->Arguments.size(); ++i) Argument(node, i, fromStrings);
}

// Without a rule, only argument 0, the tested value, may be a string that names a column. The
// boolean type is set here after the rule has run, so LikeRule and ValuesRule set none.
void TExpTypeCheck::CheckPredicate(TExpToken* node, bool fromStrings) {
  const TExpFunctionDef* row = FindExpFunction(nkPredicate, node->OpCode);
  if (row != nullptr && row->Check != nullptr) {
    row->Check(*this, *row, node, fromStrings);
  } else {
    Argument(node, 0, fromStrings);
    for (std::size_t i = 1; i < node->Arguments.size(); ++i) Argument(node, i, false);
  }
  SetType(node, eftBoolean, estNone, 2, 0);
}

// ---------------------------------------------------------------------------
// Type rules of the functions and predicates (the rows of ExpFunctions.h)

void SumRule(TExpTypeCheck& c, const TExpFunctionDef&, TExpToken* node, bool fromStrings) {
  TExpToken* a = c.Argument(node, 0, fromStrings);
  if (a == nullptr || !IsNumeric(a->DataType))
    c.Fail(UpperAscii(node->Text) + " aggregate function " + "must contain a numeric expression" + c.In());
  // Small types are widened so that the total has more room than one value: two smallints of 30000
  // add up to 60000, which is above 32767 but fits the 4-byte integer. Float, BCD and largeint
  // keep the argument's type.
  if (a->DataType == eftSmallint || a->DataType == eftWord)
    SetType(node, eftInteger, estNone, 4, 0);
  else if (a->DataType == eftInteger)
    SetType(node, eftLargeint, estNone, 8, 0);
  else
    CopyType(node, a);
}

// Takes any argument type, and also a missing argument, since the result is the same 4-byte
// integer.
void CountRule(TExpTypeCheck& c, const TExpFunctionDef&, TExpToken* node, bool fromStrings) {
  c.Argument(node, 0, fromStrings);
  SetType(node, eftInteger, estNone, 4, 0);
}

void MinMaxAvgRule(TExpTypeCheck& c, const TExpFunctionDef&, TExpToken* node, bool fromStrings) {
  const bool average = node->OpCode == opAvg;
  TExpToken* a = c.Argument(node, 0, fromStrings);
  std::uint8_t t = a != nullptr ? a->DataType : 0;
  // The range tests depend on the numeric order of the eft constants: a type inserted between
  // eftSmallint and eftBcd, or between eftTime and eftWord, would be accepted here without further
  // change.
  bool accepted =
      t == eftDate || (t >= eftSmallint && t <= eftBcd) || (t >= eftTime && t <= eftWord) || t == eftLargeint;
  if (!accepted)
    c.Fail(UpperAscii(node->Text) + " aggregate function " +
           "must contain a numeric, date, time, or timestamp expression" + c.In());
  // The average of whole numbers need not be whole: 1 and 2 give 1.5, so the result is an 8-byte
  // float. Other accepted types keep their own type.
  if (average && (t == eftSmallint || t == eftInteger || t == eftWord || t == eftLargeint)) {
    SetType(node, eftFloat, estNone, 8, 0);
  } else {
    CopyType(node, a);
    // The smallest or largest auto-increment value is a plain number, so the result drops that
    // subtype.
    if (!average && node->SubType == estAutoInc) node->SubType = estNone;
  }
}

// The node takes the string or memo type of a, with a's size.
void TypeAsText(TExpToken* node, const TExpToken* a) {
  SetType(node, IsMemoNode(a) ? eftBlob : eftString, IsMemoNode(a) ? estMemo : estNone, a->DataSize, 0);
}

// A memo argument gives a memo result, and the size is taken over unchanged.
void CaseRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings) {
  TExpToken* a = c.Argument(node, 0, fromStrings);
  if (!IsStringNode(a))
    c.Fail("Type mismatch between " + std::string(row.Keyword) + " function and function argument" + c.In());
  TypeAsText(node, a);
}

void SubstringRule(TExpTypeCheck& c, const TExpFunctionDef&, TExpToken* node, bool fromStrings) {
  TExpToken* a = c.Argument(node, 0, fromStrings);
  if (!IsStringNode(a)) c.Fail("Expression argument of SUBSTRING function must be a string or memo" + c.In());
  if (!IsIntegerNode(c.Argument(node, 1, false)))
    c.Fail("FROM argument of SUBSTRING function must be an integer value" + c.In());
  // FOR is optional and is tested only when present. The result takes the size of the whole text,
  // which is the most a substring can need.
  if (node->GetArgument(2) != nullptr && !IsIntegerNode(c.Argument(node, 2, false)))
    c.Fail("FOR argument of SUBSTRING function must be an integer value" + c.In());
  TypeAsText(node, a);
}

void ReplaceRule(TExpTypeCheck& c, const TExpFunctionDef&, TExpToken* node, bool fromStrings) {
  // The text to work on is argument 2, and it is the only argument here that may be a string
  // naming a column.
  TExpToken* text = c.Argument(node, 2, fromStrings);
  if (!IsStringNode(text)) c.Fail("IN argument of REPLACE function must be a string or memo" + c.In());
  TExpToken* a = c.Argument(node, 0, false);
  if (a == nullptr || a->DataType != eftString)
    c.Fail("Type mismatch between REPLACE function and search string argument" + c.In());
  TExpToken* b = c.Argument(node, 1, false);
  if (b == nullptr || b->DataType != eftString)
    c.Fail("Type mismatch between OCCURS function and WITH argument" + c.In());
  TypeAsText(node, text);
}

// The text to search is argument 1 and may be a memo; the search string is argument 0 and must be
// a plain string. The name in the messages comes from the table row.
void PositionRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings) {
  const std::string name(row.Keyword);
  if (!IsStringNode(c.Argument(node, 1, fromStrings)))
    c.Fail("Type mismatch between " + name + " function and IN argument" + c.In());
  TExpToken* a = c.Argument(node, 0, false);
  if (a == nullptr || a->DataType != eftString)
    c.Fail("Type mismatch between " + name + " function and search string argument" + c.In());
  SetType(node, eftInteger, estNone, 4, 0);
}

void TrimRule(TExpTypeCheck& c, const TExpFunctionDef&, TExpToken* node, bool fromStrings) {
  TExpToken* x = c.Argument(node, 1, fromStrings);
  if (!IsStringNode(x)) c.Fail("FROM argument of TRIM function must be a string or memo" + c.In());
  // The trim character is a constant as written, never a column name.
  TExpToken* t = c.Argument(node, 0, false);
  // DataSize includes the terminator, so a one-byte character has size 2 and a two-byte character
  // size 3. The text ab also has size 3, but its first character is one byte long, so it is
  // refused.
  bool single = IsConstant(t) && t->DataType == eftString && !t->IsNull &&
                (t->DataSize == 2 || (t->DataSize == 3 && CharLenAt(ValueText(*t), 0) == 2)) &&
                CharCount(ValueText(*t)) == 1;
  if (!single) c.Fail("Trim character argument of TRIM function must be a single character constant" + c.In());
  TypeAsText(node, x);
}

void LengthRule(TExpTypeCheck& c, const TExpFunctionDef&, TExpToken* node, bool fromStrings) {
  if (!IsStringNode(c.Argument(node, 0, fromStrings)))
    c.Fail("Type mismatch between LENGTH function and function argument" + c.In());
  SetType(node, eftInteger, estNone, 4, 0);
}

// The node's DataType is already the target type on entry; this rule tests the conversion, and
// CastArguments then fills in the size and, where the type needs them, scale or subtype.
void CastRule(TExpTypeCheck& c, const TExpFunctionDef&, TExpToken* node, bool fromStrings) {
  TExpToken* a = c.Argument(node, 0, fromStrings);
  // Length and scale are not run through Check, so they need their parent link set here.
  for (std::size_t i = 1; i < node->Arguments.size(); ++i)
    if (node->Arguments[i] != nullptr) node->Arguments[i]->Parent = node;
  // A NULL constant can be cast to any target, so the conversion test is skipped for it.
  bool nullConstant = IsConstant(a) && a->IsNull;
  if (!nullConstant && (a == nullptr || !IsValidCastConversion(node->DataType, a->DataType)))
    c.Fail("Type mismatch between " + KindWord(a) + " " + "'" + TextOf(a) + "'" + " and AS argument" + c.In());
  c.CastArguments(node);
  c.MaybeExpandBoolean(node);
}

void ExtractRule(TExpTypeCheck& c, const TExpFunctionDef&, TExpToken* node, bool fromStrings) {
  TExpToken* a = c.Argument(node, 0, fromStrings);
  const std::string message = "FROM argument of EXTRACT function must be a date, time, or timestamp" + c.In();
  if (a != nullptr && a->DataType == eftString && IsConstant(a) && !a->IsParameter) {
    bool parsed = false;
    // The first type that reads the text wins: date, then time, then timestamp. A failed attempt
    // leaves the text in place for the next one, and a text that fits none of them raises the
    // error.
    for (std::uint8_t type : {eftDate, eftTime, eftTimeStamp}) {
      if (ParseDateLikeConstant(a, type)) {
        SetType(a, type, estNone, type == eftTimeStamp ? 8 : 4, 0);
        parsed = true;
        break;
      }
    }
    if (!parsed) c.Fail(message);
  }
  if (a == nullptr || !IsDateLike(a->DataType)) c.Fail(message);
  SetType(node, eftInteger, estNone, 4, 0);
}

void IfRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings) {
  TExpToken* a = c.Argument(node, 0, fromStrings);
  if (a == nullptr || a->DataType != eftBoolean)
    c.Fail("First expression argument of IF function must be a boolean type" + c.In());
  // Both result arguments may name columns by string, whatever the caller passed for fromStrings.
  // The result type comes from arguments 1 and 2, not from the condition.
  c.Argument(node, 1, true);
  c.Argument(node, 2, true);
  c.ArgumentsAgree(row.Keyword, node, 1);
}

// Unlike IF and IFNULL, strings stay constants in all arguments here, even when the caller allows
// column names.
void CoalesceRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool) {
  for (std::size_t i = 0; i < node->Arguments.size(); ++i) c.Argument(node, i, false);
  c.ArgumentsAgree(row.Keyword, node, 0);
}

// Argument 0 is only tested for NULL, so its type need not match the others; agreement starts at
// argument 1.
void IfNullRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings) {
  c.Argument(node, 0, fromStrings);
  c.Argument(node, 1, true);
  c.Argument(node, 2, true);
  c.ArgumentsAgree(row.Keyword, node, 1);
}

void AbsRule(TExpTypeCheck& c, const TExpFunctionDef&, TExpToken* node, bool fromStrings) {
  TExpToken* a = c.Argument(node, 0, fromStrings);
  if (a == nullptr || !IsNumeric(a->DataType))
    c.Fail("Expression argument of ABS function must be an integer, floating-point, or BCD type" + c.In());
  CopyType(node, a);
}

void RoundRule(TExpTypeCheck& c, const TExpFunctionDef&, TExpToken* node, bool fromStrings) {
  TExpToken* a = c.Argument(node, 0, fromStrings);
  if (a == nullptr || (a->DataType != eftFloat && a->DataType != eftBcd))
    c.Fail("Expression argument of ROUND function must be a floating-point or BCD type" + c.In());
  // The number of places is optional. When given it must be a constant, because its value is read
  // here, during checking, to hold it to 0 through 32.
  if (node->GetArgument(1) != nullptr) {
    TExpToken* b = c.Argument(node, 1, false);
    if (!IsConstant(b) || b->DataType != eftInteger)
      c.Fail("Decimal places argument of ROUND function must be an integer constant" + c.In());
    std::int32_t places = IntegerValue(b);
    if (places < 0 || places > 32)
      c.Fail("Decimal places argument of ROUND function must be an integer constant between 0 and 32" + c.In());
  }
  node->DataType = a->DataType;
  node->DataSize = a->DataSize;
  node->Scale = a->Scale;
}

// TEXTSEARCH and TEXTOCCURS: a string constant searched in a string column.
void SearchArguments(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings) {
  const std::string n(row.Keyword);
  TExpToken* search = c.Argument(node, 0, false);
  if (!IsStringNode(search))
    c.Fail("Type mismatch between " + n + " function and search text function argument" + c.In());
  if (!IsConstant(search)) c.Fail(n + " search text function argument must be a string constant" + c.In());
  // With fromStrings on, a string that names a column has already become a column node by the time
  // its Kind is tested.
  TExpToken* column = c.Argument(node, 1, fromStrings);
  if (column == nullptr || column->Kind != nkColumn)
    c.Fail(n + " function column argument must be a valid column name" + c.In());
  if (!IsStringNode(column)) c.Fail("Type mismatch between " + n + " function and column function argument" + c.In());
}

void TextSearchRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings) {
  SearchArguments(c, row, node, fromStrings);
  SetType(node, eftBoolean, estNone, 2, 0);
  // Runs after SetType because it looks at the node's data type; TEXTSEARCH used as a bare
  // condition becomes a comparison with True.
  c.MaybeExpandBoolean(node);
}

void TextOccursRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings) {
  SearchArguments(c, row, node, fromStrings);
  SetType(node, eftInteger, estNone, 4, 0);
}

// LASTAUTOINC and IDENT_CURRENT: a table named by a string constant, whose
// source table the SQL statement part makes.
void TableNameRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool) {
  const std::string n(row.Keyword);
  TExpToken* table = c.Argument(node, 0, false);
  if (table == nullptr || table->DataType != eftString)
    c.Fail("Type mismatch between " + n + " function and " + "table name function argument" + c.In());
  if (!IsConstant(table)) c.Fail(n + " table name function argument must " + "be a string constant" + c.In());
  // A second check of the same node (after a string went back to being a
  // constant) keeps the source table it already has.
  TDataQuery* query = c.Query();
  // A filter has no query, so its table name is checked for type only and no source table is made.
  if (query != nullptr && node->SourceTable == nullptr) {
    TSourceTable* source = query->CreateSourceTable();
    node->SourceTable = source;
    source->SetTableName(ValueText(*table));
  }
  SetType(node, eftInteger, estNone, 4, 0);
}

[[noreturn]] void PredicateMismatch(const TExpTypeCheck& c, const TExpFunctionDef& row, const TExpToken* argument) {
  c.Fail("Type mismatch between " + std::string(row.Keyword) + " operator and expression " + "'" +
         TextOf(argument) + "'" + c.In());
}

// The tested value may be a memo, but the pattern must be a plain string and is not tried as a
// column name.
void LikeRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings) {
  TExpToken* tested = c.Argument(node, 0, fromStrings);
  if (!IsStringNode(tested)) PredicateMismatch(c, row, tested);
  TExpToken* pattern = c.Argument(node, 1, false);
  if (pattern == nullptr || pattern->DataType != eftString) PredicateMismatch(c, row, pattern);
}

// IN, BETWEEN and their NOT forms: every value comparable with the tested one
// by "=", date texts read as the tested value's type.
void ValuesRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings) {
  TExpToken* tested = c.Argument(node, 0, fromStrings);
  if (tested == nullptr) PredicateMismatch(c, row, tested);
  // Values are compared with the tested expression and not with one another, so both bounds of a
  // BETWEEN are held to the type of argument 0.
  for (std::size_t i = 1; i < node->Arguments.size(); ++i) {
    TExpToken* value = c.Argument(node, i, false);
    if (value == nullptr) PredicateMismatch(c, row, value);
    if (IsDateLike(tested->DataType) && IsConstant(value) && value->DataType == eftString && !value->IsParameter)
      c.ConvertDateLike(value, tested);
    if (!IsValidBinaryOperation(opEqual, tested->DataType, tested->SubType, value->SubType, value->DataType))
      PredicateMismatch(c, row, value);
  }
}

// Expects the arguments from first onward to be typed already. At least one must be a value other
// than NULL, since a list of NULLs has no type to give the result; an empty range fails the same
// way.
void TExpTypeCheck::ArgumentsAgree(std::string_view name, TExpToken* node, std::size_t first) {
  const std::string n(name);
  const std::size_t count = node->Arguments.size();
  bool anyValue = false;
  for (std::size_t i = first; i < count; ++i)
    if (node->Arguments[i] != nullptr && !node->Arguments[i]->IsNull) anyValue = true;
  if (!anyValue)
    Fail("At least one of the " + n + " expression " + "arguments in " + std::string(context_) +
         " must be a non-NULL value");
  // Compares neighbours only, so three arguments take two tests. A missing argument fails here,
  // which lets the code below dereference the list without testing again.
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
  // For strings the longest argument sets the size, so that the result can hold whichever one is
  // chosen: sizes 11, 21 and 6 give 21. If a blob is among them, the first argument's size and
  // scale stay.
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
  // Must come last, because the rewrite copies the node's finished type down into the new operand.
  MaybeExpandBoolean(node);
}

// Sets the node's size from its target type. Fixed-size types ignore the length and scale
// arguments.
void TExpTypeCheck::CastArguments(TExpToken* node) {
  TExpToken* size = node->GetArgument(1);
  TExpToken* scale = node->GetArgument(2);
  switch (node->DataType) {
    case eftString:
    case eftBytes:
    case eftVarBytes: {
      if (!IsIntegerNode(size)) Fail("Length argument must be an integer" + In());
      // A missing value reads as 0 and is refused by the range test that follows.
      std::int32_t length = IntegerValue(size);
      if (length < 1 || length > kMaxCastLength)
        Fail("Length argument must be an integer greater than 0 and less than or equal to " +
             std::to_string(kMaxCastLength) + In());
      // A string gets one byte more for its terminator: length 20 gives 21, while 20 bytes stay
      // 20.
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
      // The scale is read only when both arguments are present; otherwise Scale stays as it was.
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
      // A subtype that is already set settles the kind of blob, so the two arguments are not
      // needed.
      if (node->SubType != estNone) return;
      if (!IsIntegerNode(size)) Fail("First BLOB type argument must be an integer" + In());
      if (!IsIntegerNode(scale)) Fail("BLOB type argument must be an integer" + In());
      std::int32_t kind = IntegerValue(scale);
      if (kind != 1 && kind != 2 && kind != 3 && kind != 5 && kind != 7)
        Fail("BLOB type argument must be an integer with a value of 1,2,3,5, or 7" + In());
      // The accepted numbers map to subtypes by a fixed offset: 1 becomes 22, 3 becomes 24 and 7
      // becomes 28. The subtype constants have to keep that distance.
      node->SubType = static_cast<std::uint8_t>(kind + 21);
      return;
    }
    default:
      return;
  }
}

}  // namespace expcheck

using expcheck::TExpTypeCheck;

// Works on the tree in place and does not roll back, so after an error part of it may already be
// changed. A null parent marks the node as the root, which makes a boolean there a condition.
void CheckExpressionTypes(TEngineErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                          std::string_view contextText, TExpToken* node, TExpToken* parent, void* owner,
                          TExpColumnBinder binder, bool expandBooleans, bool columnNamesFromStrings,
                          TDataQuery* query) {
  TExpTypeCheck checker(errorCode, databaseName, tableName, contextText, owner, binder, expandBooleans, query);
  checker.Check(node, parent, columnNamesFromStrings);
}

// Needs no binder, owner or query, as it reads only types the arguments already have. A null node
// or a start index past the end returns without an error.
void CheckArgumentsAgree(std::string_view name, TEngineErrorCode errorCode, std::string_view databaseName,
                         bool expandBooleans, TExpToken* node, std::size_t firstIndex, std::string_view contextText,
                         std::string_view tableName) {
  if (node == nullptr || firstIndex >= node->Arguments.size()) return;
  TExpTypeCheck checker(errorCode, databaseName, tableName, contextText, nullptr, nullptr, expandBooleans, nullptr);
  checker.ArgumentsAgree(name, node, firstIndex);
}

void CheckCastArguments(TEngineErrorCode errorCode, std::string_view databaseName, std::string_view tableName,
                        TExpToken* node, std::string_view contextText) {
  if (node == nullptr) return;
  // Boolean expansion is off, because CastArguments sets sizes and does not rewrite conditions.
  TExpTypeCheck checker(errorCode, databaseName, tableName, contextText, nullptr, nullptr, false, nullptr);
  checker.CastArguments(node);
}

// The node keeps its place in the tree and becomes the "=", while its former content moves to a
// new left operand. Pointers held by the parent or by a caller therefore stay valid, and its type
// is still boolean.
void MakeBooleanComparison(TExpToken* node) {
  TExpToken* operand = AcquireExpToken();
  operand->CopyFrom(*node);
  operand->Parent = node;
  // The children move down with the content, so their parent links have to name the operand
  // instead of the node.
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
  // What described the column or function now belongs to the operand; left here, the comparison
  // would still carry a column's name and cursor.
  node->ColumnName.clear();
  node->CorrelationName.clear();
  node->FieldNo = 0;
  node->ColumnCursor = nullptr;
  node->SourceTable = nullptr;
  // The operand now stands for the column, so the comparison must not count as a string that can
  // be turned back into a constant.
  node->ForgetStringOrigin();
  if (node->BufferCapacity > 0) std::memset(node->Data, 0, static_cast<std::size_t>(node->BufferCapacity));
  // The operand took over the arguments, so just this node's list is emptied and the argument
  // nodes stay in use.
  node->Arguments.clear();
  node->Left = operand;
  node->Right = truth;
}

}  // namespace kiri
