// The grammar half of TExpressionParser: one function per precedence level,
//   OR > AND > NOT > predicate > additive > multiplicative > unary > primary,
// and the SQL data types. Nodes come from the pool; a partly built tree is
// given back to the pool when an error is raised.

#include <cstring>
#include <ctime>
#include <utility>

#include "db/support/EngineError.h"
#include "db/support/ExpFunctions.h"
#include "db/support/ExpParser.h"
#include "db/support/FieldTypes.h"
#include "db/support/Names.h"
#include "db/support/SqlServices.h"
#include "db/support/ValueText.h"
#include "platform/text/Cp932.h"

namespace kiri {

// Sole owner of a (sub)tree while it is being built.
struct TExpressionParser::Tree {
  // May be null: a default Tree, one moved from and one already released all hold nullptr, and the
  // destructor hands that to ReleaseExpTokenTree as it is. operator-> does not check, so use it
  // only on a filled Tree.
  TExpToken* p = nullptr;
  Tree() = default;
  explicit Tree(TExpToken* node) : p(node) {}
  Tree(Tree&& other) noexcept : p(other.p) { other.p = nullptr; }
  // Gives back the tree it held before taking the new one. In the binary levels "left" has already
  // been released when this runs, so nothing is lost when the new parent node replaces it.
  Tree& operator=(Tree&& other) noexcept {
    if (this != &other) {
      ReleaseExpTokenTree(p);
      p = other.p;
      other.p = nullptr;
    }
    return *this;
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() { ReleaseExpTokenTree(p); }
  TExpToken* operator->() const { return p; }
  // Hands the tree to a new owner. Attach the returned pointer at once, since from here on no
  // destructor will give it back if an error is raised.
  TExpToken* release() {
    TExpToken* r = p;
    p = nullptr;
    return r;
  }
};

// Brackets one public grammar call. The SQL engine re-enters the grammar while
// a sub-select is parsed, so only the outermost call finishes the bookkeeping:
// when it fails, the "?" nodes that the calls handed to the statement are taken
// off its list again (their trees go back to the pool).
class TExpressionParser::Guard {
 public:
  explicit Guard(TExpressionParser& parser) : parser_(parser) { ++parser_.ParseDepth_; }
  ~Guard() {
    // Inner calls leave the parameter list and the nesting count alone, because the outer call is
    // still using both. NewParameters_ therefore gathers the nodes of all levels until the
    // outermost guard settles them.
    if (--parser_.ParseDepth_ > 0) return;
    if (!committed_ && parser_.Statement != nullptr)
      for (TExpToken* node : parser_.NewParameters_) parser_.Statement->RemoveParameter(node);
    parser_.NewParameters_.clear();
    // Needed after a failure: an EnterNesting that raises has already counted itself and nobody
    // counts it down again. Without this reset the next expression would start with less room.
    parser_.Nesting_ = 0;
  }
  void Commit() { committed_ = true; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  TExpressionParser& parser_;
  bool committed_ = false;
};

namespace {

// The text is taken by value and moved in, so callers pass a copy of the token text made before
// NextToken. Type 0 is the default for nodes whose type is not known while parsing, such as
// columns and "?".
TExpToken* NewNode(std::uint8_t kind, std::uint8_t op, std::string text, std::uint8_t type = 0) {
  TExpToken* node = AcquireExpToken();
  node->Kind = kind;
  node->OpCode = op;
  node->Text = std::move(text);
  node->DataType = type;
  return node;
}

void SetValue(TExpToken* node, const void* bytes, std::int32_t size) {
  node->SetDataSize(size);
  if (size > 0) std::memcpy(node->Data, bytes, static_cast<std::size_t>(size));
}

// Limits a name to 255 bytes and cuts between characters, so a double-byte character at the limit
// is not split. Longer names are shortened without an error.
std::string ShortString(std::string_view s) { return std::string(CutAtCharBoundary(s, 255)); }

// Depth of a tree, without recursion.
int TreeDepth(const TExpToken* root) {
  int deepest = 0;
  std::vector<std::pair<const TExpToken*, int>> pending{{root, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (depth > deepest) deepest = depth;
    pending.push_back({node->Left, depth + 1});
    pending.push_back({node->Right, depth + 1});
    pending.push_back({node->NextArgument, depth + 1});
    for (const TExpToken* a : node->Arguments) pending.push_back({a, depth + 1});
  }
  return deepest;
}

}  // namespace

// Local wall-clock time, with the date as a day number and the time as milliseconds since
// midnight. A date that cannot be encoded becomes 0 instead of raising an error.
TExpClockReading SystemExpClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  TExpClockReading r;
  if (!TryEncodeDayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, r.Date)) r.Date = 0;
  // 13:05:07.250 becomes ((13 * 60 + 5) * 60 + 7) * 1000 + 250 = 47107250. A leap second arrives
  // as 60 and is held at 59, so the result never goes beyond 86399999, the last millisecond of the
  // day.
  r.TimeOfDay = ((local.tm_hour * 60 + local.tm_min) * 60 + (local.tm_sec > 59 ? 59 : local.tm_sec)) * 1000 +
                static_cast<std::int32_t>(now.tv_nsec / 1000000);
  return r;
}

// The parser's own Clock, when set, replaces the system clock, so a caller can fix the time that
// CURRENT_DATE and its relatives see.
TExpClockReading TExpressionParser::ReadClock() const { return Clock != nullptr ? Clock() : SystemExpClock(); }

// Counts active PrimaryLevel calls, through which parentheses and function arguments recurse. It
// stops deep input before the call stack grows too far: "((a))" reaches 3, one for each
// parenthesis and one for the name.
void TExpressionParser::EnterNesting() {
  if (++Nesting_ > kMaxExpressionNesting) RaiseParseError("Expression nested too deeply in " + ContextText);
}

// The nesting count does not see long operator chains, because the binary levels build those in a
// loop. "1+1+1+1" never nests more than one primary but yields a left-leaning tree of depth 4, so
// the finished tree is measured too. On failure the by-value Tree gives the nodes back.
TExpToken* TExpressionParser::Finish(Tree tree) {
  if (tree.p != nullptr && TreeDepth(tree.p) > kMaxExpressionDepth)
    RaiseParseError("Expression nested too deeply in " + ContextText);
  return tree.release();
}

// ---------------------------------------------------------------------------
// Public levels

template <typename Level>
TExpToken* TExpressionParser::Run(Level level, TExpParseOptions options) {
  // The guard must exist before the level runs, and Commit comes only after Finish. A tree
  // rejected for its depth thus also has its "?" nodes withdrawn from the statement.
  Guard guard(*this);
  TExpToken* result = Finish((this->*level)(options));
  guard.Commit();
  return result;
}

// The public levels start at the current token, so the caller must already have read the first
// one. They stop at the first token that does not belong to the level and leave it current. The
// caller owns the returned tree.
TExpToken* TExpressionParser::ParseExpression(TExpParseOptions options) { return Run(&TExpressionParser::OrLevel, options); }
TExpToken* TExpressionParser::ParseAnd(TExpParseOptions options) { return Run(&TExpressionParser::AndLevel, options); }
TExpToken* TExpressionParser::ParseNot(TExpParseOptions options) { return Run(&TExpressionParser::NotLevel, options); }
TExpToken* TExpressionParser::ParsePredicate(TExpParseOptions options) {
  return Run(&TExpressionParser::PredicateLevel, options);
}
TExpToken* TExpressionParser::ParseAdditive(TExpParseOptions options) {
  return Run(&TExpressionParser::AdditiveLevel, options);
}
TExpToken* TExpressionParser::ParseMultiplicative(TExpParseOptions options) {
  return Run(&TExpressionParser::MultiplicativeLevel, options);
}
TExpToken* TExpressionParser::ParseUnary(TExpParseOptions options) { return Run(&TExpressionParser::UnaryLevel, options); }
TExpToken* TExpressionParser::ParsePrimary(TExpParseOptions options) {
  return Run(&TExpressionParser::PrimaryLevel, options);
}

TExpToken* TExpressionParser::ParseCompleteExpression(TExpParseOptions options) {
  Guard guard(*this);
  Tree tree = OrLevel(options);
  // Unlike the other entry points this one demands that the input is used up. "a = 1 b" parses as
  // "a = 1" and then fails here on "b".
  if (TokenKind_ != tkEnd) RaiseParseError("Unknown or unexpected symbol '" + GetTokenText() + "'" + " found in " + ContextText);
  TExpToken* result = Finish(std::move(tree));
  guard.Commit();
  return result;
}

// ---------------------------------------------------------------------------
// Binary levels

TExpressionParser::Tree TExpressionParser::OrLevel(TExpParseOptions options) {
  // Parsing the operands one level down gives AND the tighter binding: "a OR b AND c" becomes
  // OR(a, AND(b, c)). The loop makes equal operators group to the left, so "a OR b OR c" is
  // OR(OR(a, b), c).
  Tree left = AndLevel(options);
  while (IsKeyword("OR")) {
    std::string text = GetTokenText();
    NextToken();
    Tree right = AndLevel(options);
    Tree node(NewNode(nkBinary, opOr, std::move(text), eftBoolean));
    node->Left = left.release();
    node->Right = right.release();
    left = std::move(node);
  }
  return left;
}

TExpressionParser::Tree TExpressionParser::AndLevel(TExpParseOptions options) {
  Tree left = NotLevel(options);
  while (IsKeyword("AND")) {
    std::string text = GetTokenText();
    NextToken();
    Tree right = NotLevel(options);
    // The parent is created while left and right still own their trees, and only then are both
    // released into it. Keep this order in the binary levels, so that each subtree has an owner at
    // every step where an error could be raised.
    Tree node(NewNode(nkBinary, opAnd, std::move(text), eftBoolean));
    node->Left = left.release();
    node->Right = right.release();
    left = std::move(node);
  }
  return left;
}

TExpressionParser::Tree TExpressionParser::NotLevel(TExpParseOptions options) {
  if (!IsKeyword("NOT")) return PredicateLevel(options);
  std::string text = GetTokenText();
  NextToken();
  // The operand is a whole predicate, so "NOT a = 1" means NOT (a = 1). It goes straight to
  // PredicateLevel, so a second NOT in a row is not read as an operator and needs parentheses.
  Tree operand = PredicateLevel(options);
  Tree node(NewNode(nkUnary, opNot, std::move(text), eftBoolean));
  node->Left = operand.release();
  return node;
}

TExpressionParser::Tree TExpressionParser::AdditiveLevel(TExpParseOptions options) {
  Tree left = MultiplicativeLevel(options);
  for (;;) {
    std::uint8_t op;
    std::string text;
    if (IsTokenKind('+') || IsTokenKind('-')) {
      op = IsTokenKind('+') ? opAdd : opSubtract;
      text = GetTokenText();
      NextToken();
    } else if (IsTokenKind('|')) {
      // The bar arrives as a single-character token, so the second one has to be checked
      // separately.
      NextToken();
      if (!IsTokenKind('|'))
        RaiseParseError(
            "Second concatenation symbol '|' expected after first concatentation symbol, instead found '" + Found());
      // Concatenation shares opAdd with "+"; in the node only Text, "||" or "+", keeps them apart.
      op = opAdd;
      text = "||";
      NextToken();
    } else {
      return left;
    }
    Tree right = MultiplicativeLevel(options);
    // The type is a first value copied from the left operand, with no promotion: "1 + 2.5" is
    // eftInteger here and "2.5 + 1" is eftFloat. With a column on the left it is still 0.
    Tree node(NewNode(nkBinary, op, std::move(text), left->DataType));
    node->Left = left.release();
    node->Right = right.release();
    left = std::move(node);
  }
}

TExpressionParser::Tree TExpressionParser::MultiplicativeLevel(TExpParseOptions options) {
  Tree left = UnaryLevel(options);
  while (IsTokenKind('*') || IsTokenKind('/')) {
    std::uint8_t op = IsTokenKind('*') ? opMultiply : opDivide;
    std::string text = GetTokenText();
    NextToken();
    Tree right = UnaryLevel(options);
    Tree node(NewNode(nkBinary, op, std::move(text), left->DataType));
    node->Left = left.release();
    node->Right = right.release();
    left = std::move(node);
  }
  return left;
}

TExpressionParser::Tree TExpressionParser::UnaryLevel(TExpParseOptions options) {
  if (!IsTokenKind('+') && !IsTokenKind('-')) return PrimaryLevel(options);
  std::uint8_t op = IsTokenKind('+') ? opUnaryPlus : opNegate;
  std::string text = GetTokenText();
  NextToken();
  // One sign at most: the operand is a primary, which does not accept "+" or "-". The sign binds
  // tighter than "*", so "-a * b" is (-a) * b.
  Tree operand = PrimaryLevel(options);
  Tree node(NewNode(nkUnary, op, std::move(text), operand->DataType));
  node->Left = operand.release();
  return node;
}

// ---------------------------------------------------------------------------
// Predicates

TExpressionParser::Tree TExpressionParser::PredicateLevel(TExpParseOptions options) {
  // Handles at most one comparison. In "a < b < c" the second "<" is left as the current token,
  // and ParseCompleteExpression then reports it as unexpected.
  Tree left = AdditiveLevel(options);
  std::uint8_t op;
  std::string text;
  if (IsTokenKind('=')) {
    op = opEqual;
    text = "=";
    NextToken();
  } else if (IsTokenKind('<')) {
    NextToken();
    if (IsTokenKind('>')) {
      op = opNotEqual;
      // Two-character operators are put together here from single tokens. Text always gets this
      // fixed spelling with a blank, whatever the source looked like.
      text = "< >";
      NextToken();
    } else if (IsTokenKind('=')) {
      op = opLessEqual;
      text = "< =";
      NextToken();
    } else {
      op = opLess;
      text = "<";
    }
  } else if (IsTokenKind('>')) {
    NextToken();
    if (IsTokenKind('=')) {
      op = opGreaterEqual;
      text = "> =";
      NextToken();
    } else {
      op = opGreater;
      text = ">";
    }
  } else if (IsKeyword("LIKE") || IsKeyword("BETWEEN") || IsKeyword("IN") || IsKeyword("IS") || IsKeyword("NOT")) {
    // NOT after an operand belongs to the predicate, as in "a NOT LIKE b". A leading NOT has
    // already been taken by NotLevel.
    return ExtendedPredicate(std::move(left), options);
  } else {
    return left;
  }
  Tree right = AdditiveLevel(options);
  Tree node(NewNode(nkBinary, op, std::move(text), eftBoolean));
  node->Left = left.release();
  node->Right = right.release();
  return node;
}

// Entered with one of LIKE, BETWEEN, IN, IS or NOT as the current token. It takes over the left
// operand, which becomes argument 0 of a predicate node, or the Left child for IS NULL.
TExpressionParser::Tree TExpressionParser::ExtendedPredicate(Tree left, TExpParseOptions options) {
  if ((options & poExtendedPredicates) == 0)
    RaiseParseError("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in " + ContextText);

  bool negated = false;
  std::string text;
  if (IsKeyword("NOT")) {
    negated = true;
    text = GetTokenText() + " ";
    NextToken();
    // IS is refused after NOT. Because of this check, the IS branch at the end of the function
    // never has to look at "negated".
    if (!IsKeyword("BETWEEN") && !IsKeyword("LIKE") && !IsKeyword("IN"))
      RaiseParseError("Unknown or unexpected symbol '" + Found());
  }

  if (IsKeyword("LIKE")) {
    text += GetTokenText();
    NextToken();
    Tree pattern = AdditiveLevel(options);
    Tree node(NewNode(nkPredicate, negated ? opNotLike : opLike, std::move(text), eftBoolean));
    node->SetArgument(0, left.release());
    node->SetArgument(1, pattern.release());
    return node;
  }
  if (IsKeyword("BETWEEN")) {
    text += GetTokenText();
    NextToken();
    Tree node(NewNode(nkPredicate, negated ? opNotBetween : opBetween, std::move(text), eftBoolean));
    node->SetArgument(0, left.release());
    // The bounds are additive expressions, which stop before AND. In "x BETWEEN 1 AND 5 AND y = 2"
    // the first AND separates the bounds, and the second is left for AndLevel. Arguments 0, 1 and
    // 2 are x, 1 and 5.
    node->SetArgument(1, AdditiveLevel(options).release());
    if (!IsKeyword("AND"))
      RaiseParseError(std::string(negated ? "Expected AND operator in NOT BETWEEN operator, instead found '"
                                          : "Expected AND operator in BETWEEN operator, instead found '") +
                      Found());
    NextToken();
    node->SetArgument(2, AdditiveLevel(options).release());
    return node;
  }
  if (IsKeyword("IN")) {
    text += GetTokenText();
    NextToken();
    return InList(std::move(left), negated, std::move(text), options);
  }

  // IS NULL, IS NOT NULL
  text = GetTokenText();
  // Only IS can be the current word here, since the branches above return for LIKE, BETWEEN and
  // IN.
  NextToken();
  std::uint8_t op = opEqual;
  if (IsKeyword("NOT")) {
    text += " " + GetTokenText();
    NextToken();
    op = opNotEqual;
  }
  if (!IsKeyword("NULL")) RaiseParseError("Unknown or unexpected symbol '" + GetTokenText() + "'" + " found in " + ContextText);
  text += " " + GetTokenText();
  NextToken();
  // The same shape as "a = NULL" or "a <> NULL": a comparison whose right side is a constant with
  // IsNull set. Only Text shows that IS was written.
  Tree node(NewNode(nkBinary, op, std::move(text), eftBoolean));
  node->Left = left.release();
  node->Right = NewNode(nkConstant, opNone, "NULL");
  node->Right->IsNull = true;
  return node;
}

TExpressionParser::Tree TExpressionParser::InList(Tree left, bool negated, std::string text,
                                                  TExpParseOptions options) {
  if (!IsTokenKind('('))
    RaiseParseError(std::string(negated ? "Expected left parentheses for NOT IN operator, instead found '"
                                        : "Expected left parentheses for IN operator, instead found '") +
                    Found());
  NextToken();

  // SELECT is only looked at, not stepped over, so it is still the current token when the
  // sub-query's Parse is called. Parse in turn must stop at the closing parenthesis, which is
  // checked right after it.
  if (IsKeyword("SELECT")) {
    if ((options & poSubSelects) == 0 || Statement == nullptr)
      RaiseParseError("Sub-select queries are not allowed in " + ContextText);
    Tree node(NewNode(nkPredicate, negated ? opNotInSelect : opInSelect, std::move(text), eftBoolean));
    node->SetArgument(0, left.release());
    TExpToken* sub = NewNode(nkSubSelect, opNone, GetTokenText());
    node->SetArgument(1, sub);
    TDataQuery* part = Statement->AddQuery(Statement->CreateQuery());
    part->SubSelect = 1;
    sub->SubQuery = part;
    part->Parse(true, nullptr, nullptr);
    if (!IsTokenKind(')'))
      RaiseParseError(std::string(negated ? "Expected right parentheses for NOT IN operator, instead found '"
                                          : "Expected right parentheses for IN operator, instead found '") +
                      Found());
    NextToken();
    return node;
  }

  Tree node(NewNode(nkPredicate, negated ? opNotInList : opInList, std::move(text), eftBoolean));
  node->SetArgument(0, left.release());
  // Argument 0 is the tested value and the list starts at 1, so "x IN (1, 2, 3)" fills 0 to 3. An
  // empty list is an error, because the first element is parsed before ")" is looked for.
  for (std::size_t i = 1;; ++i) {
    node->SetArgument(i, AdditiveLevel(options).release());
    if (!IsTokenKind(',')) break;
    NextToken();
  }
  if (!IsTokenKind(')'))
    RaiseParseError(std::string(negated ? "Expected right parentheses after NOT IN operator, instead found '"
                                        : "Expected right parentheses after IN operator, instead found '") +
                    Found());
  NextToken();
  return node;
}

// ---------------------------------------------------------------------------
// Primaries

TExpressionParser::Tree TExpressionParser::PrimaryLevel(TExpParseOptions options) {
  EnterNesting();
  struct Leave {
    int& n;
    ~Leave() { --n; }
  } leave{Nesting_};

  switch (TokenKind_) {
    case tkInteger:
    case tkFloat:
      return NumberConstant();
    case tkCharConstant:
      return CharConstant();
    case tkBracketName:
    case tkString:
    case tkQuotedName:
      return NameOrColumn(options);
    case '(': {
      NextToken();
      // Starts again at the lowest precedence, with the caller's options. Parentheses leave no
      // node of their own; they show only in the shape of the tree.
      Tree inner = OrLevel(options);
      if (!IsTokenKind(')')) RaiseParseError("Right parentheses expected, instead found '" + Found());
      NextToken();
      return inner;
    }
    // "*" is the all-columns symbol only where an operand is expected. After an operand
    // MultiplicativeLevel has already taken it as a multiplication.
    case '*': {
      if ((options & poAllColumns) == 0) RaiseParseError("* (all columns) symbol is not allowed in " + ContextText);
      Tree node(NewNode(nkColumn, opNone, "*"));
      node->ColumnName = "*";
      NextToken();
      return node;
    }
    case '?': {
      if ((options & poParameters) == 0) RaiseParseError("Parameters are not allowed in " + ContextText);
      Tree node(NewNode(nkConstant, opNone, "?"));
      node->IsParameter = true;
      if (Statement != nullptr) {
        // The tree keeps ownership and the statement gets only the pointer. The node is noted in
        // NewParameters_ so that a failed parse can withdraw it; otherwise the statement would go
        // on pointing to a node that is back in the pool. Without a statement the node is still
        // built but registered nowhere.
        NewParameters_.push_back(node.p);
        Statement->AddParameter(node.p);
      }
      NextToken();
      return node;
    }
    case tkIdentifier:
      break;
    default:
      RaiseParseError("Unknown or unexpected symbol '" + GetTokenText() + "'" + " found in " + ContextText);
  }

  // The rows of the built-in functions, aggregates first.
  for (const TExpFunctionDef* row = ExpFunctionsBegin(); row != ExpFunctionsEnd(); ++row) {
    // Takes the first row with this keyword. TRIM and EXTRACT can have several rows that differ in
    // Part, and Function picks the right one later. A function keyword is never tried as a column:
    // without "(" it raises an error.
    if (row->Kind != nkFunction || !IsKeyword(row->Keyword)) continue;
    return row->Syntax == TExpSyntax::Aggregate ? Aggregate(*row, options) : Function(*row, options);
  }
  if (IsKeyword("TRUE")) return BooleanConstant(true);
  if (IsKeyword("FALSE")) return BooleanConstant(false);
  if (IsKeyword("NULL")) {
    Tree node(NewNode(nkConstant, opNone, GetTokenText()));
    node->IsNull = true;
    NextToken();
    return node;
  }
  if (IsKeyword("CURRENT_DATE")) return ClockConstant("CURRENT_DATE", eftDate);
  if (IsKeyword("CURRENT_TIME")) return ClockConstant("CURRENT_TIME", eftTime);
  if (IsKeyword("CURRENT_TIMESTAMP")) return ClockConstant("CURRENT_TIMESTAMP", eftTimeStamp);
  return NameOrColumn(options);
}

TExpressionParser::Tree TExpressionParser::NumberConstant() {
  std::string text = GetTokenText();
  Tree node(NewNode(nkConstant, opNone, text));
  std::int32_t i32;
  std::int64_t i64;
  Extended f;
  // Chooses the narrowest type that holds the text. 42 becomes a 4-byte eftInteger, 3000000000 an
  // 8-byte eftLargeint, and an integer too large for 64 bits falls through to the float branch
  // with the loss of exactness that brings.
  if (TokenKind_ == tkInteger && TryTextToInt32(text, i32)) {
    node->DataType = eftInteger;
    SetValue(node.p, &i32, 4);
  } else if (TokenKind_ == tkInteger && TryTextToInt64(text, i64)) {
    node->DataType = eftLargeint;
    SetValue(node.p, &i64, 8);
  } else if (TryTextToFloat(text, '.', f)) {
    double d = static_cast<double>(f);
    node->DataType = eftFloat;
    SetValue(node.p, &d, 8);
  } else {
    RaiseParseError("Constant '" + text + "'" + " is not a valid number " + " in " + ContextText);
  }
  NextToken();
  return node;
}

TExpressionParser::Tree TExpressionParser::CharConstant() {
  std::string text = GetTokenText();
  if (text.empty() || text[0] != '#') RaiseParseError("Internal character constant parse error in " + ContextText);
  std::string digits = text.substr(1);
  int code = 0;
  bool valid = !digits.empty();
  for (char c : digits) {
    code = code * 10 + (c - '0');
    // Checked after each digit so that a long run cannot overflow the int: "#300" goes 3, 30, 300
    // and stops. "#65" ends at 65 and is stored as the two bytes 65 and 0. A bare "#" is caught by
    // the empty test.
    if (code > 255) {
      valid = false;
      break;
    }
  }
  if (!valid)
    RaiseParseError(std::string("Character constants (#) must be within the range of ") + "0" + " to " + "255" +
                    " in " + ContextText);
  Tree node(NewNode(nkConstant, opNone, digits, eftString));
  std::uint8_t value[2] = {static_cast<std::uint8_t>(code), 0};
  SetValue(node.p, value, 2);
  NextToken();
  return node;
}

TExpressionParser::Tree TExpressionParser::NameOrColumn(TExpParseOptions options) {
  // Saved because NextToken replaces TokenKind_, and whether the name was quoted decides its
  // meaning once it is clear that no "." follows.
  std::uint8_t kind = TokenKind_;
  std::string text = GetTokenText();
  NextToken();
  if (IsTokenKind('.')) {
    NextToken();
    std::string column;
    if (IsNameToken()) {
      column = GetTokenText();
    } else if (IsTokenKind('*')) {
      if ((options & poAllColumns) == 0) RaiseParseError("* (all columns) symbol is not allowed in " + ContextText);
      column = "*";
    } else {
      RaiseParseError(
          "Symbol or string expression expected after table correlation name separator '.', instead found '" +
          Found());
    }
    Tree node(NewNode(nkColumn, opNone, text + "." + column));
    node->ColumnName = ShortString(column);
    // Before a "." even a quoted string is a table name. ExtractBareFileName reduces it to the
    // bare name, while Text keeps the full spelling. Only one "." is read, so in "a.b.c" the rest
    // stays in the input.
    node->CorrelationName = ShortString(ExtractBareFileName(text, ".DAT"));
    NextToken();
    return node;
  }
  // Known functions were recognised before a plain identifier could get here, so a "(" now means
  // an unknown function name.
  if (kind == tkIdentifier && IsTokenKind('('))
    RaiseParseError("Unknown or unexpected function '" + text + "'" + " found in " + ContextText);
  if (kind == tkString || kind == tkQuotedName) {
    Tree node(NewNode(nkConstant, opNone, text, eftString));
    // The size counts the closing zero byte, so 'abc' takes 4 bytes. An empty string still stores
    // its terminator but is marked as null.
    SetValue(node.p, text.c_str(), static_cast<std::int32_t>(text.size() + 1));
    node->IsNull = text.empty();
    return node;
  }
  Tree node(NewNode(nkColumn, opNone, text));
  node->ColumnName = ShortString(text);
  return node;
}

TExpressionParser::Tree TExpressionParser::BooleanConstant(bool value) {
  Tree node(NewNode(nkConstant, opNone, GetTokenText(), eftBoolean));
  std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value ? 1 : 0), 0};
  SetValue(node.p, bytes, 2);
  NextToken();
  return node;
}

TExpressionParser::Tree TExpressionParser::ClockConstant(std::string_view keyword, std::uint8_t type) {
  Tree node(NewNode(nkConstant, opNone, GetTokenText(), type));
  // The clock is read while parsing, once for each keyword. The value stays fixed in the tree
  // however often it is evaluated later, and two keywords in one expression may get slightly
  // different times.
  TExpClockReading now = ReadClock();
  if (type == eftDate) {
    SetValue(node.p, &now.Date, 4);
  } else if (type == eftTime) {
    SetValue(node.p, &now.TimeOfDay, 4);
  } else {
    // Milliseconds counted over whole days: day 2 at 00:00:01 gives 2 * kMSecsPerDay + 1000. The
    // date is widened to double before the multiplication, because the product would not fit in 32
    // bits.
    double stamp = static_cast<double>(now.Date) * static_cast<double>(kMSecsPerDay) + now.TimeOfDay;
    SetValue(node.p, &stamp, 8);
  }
  NextToken();
  // Empty parentheses are optional, so CURRENT_DATE and CURRENT_DATE() give the same node.
  if (IsTokenKind('(')) {
    NextToken();
    if (!IsTokenKind(')'))
      RaiseParseError("Right parentheses expected after first " + std::string(keyword) +
                      " function parentheses, instead found '" + Found());
    NextToken();
  }
  return node;
}

TExpressionParser::Tree TExpressionParser::Aggregate(const TExpFunctionDef& row, TExpParseOptions options) {
  if ((options & poAggregates) == 0) RaiseParseError("Aggregate functions are not allowed in " + ContextText);
  std::string name = GetTokenText();
  NextToken();
  if (!IsTokenKind('('))
    RaiseParseError("Left parentheses expected after aggregate function '" + name + "'" + ", instead found " + "'" +
                    Found());
  NextToken();
  // The type stays 0 here, whereas Function starts from the row's ParsedType.
  Tree node(NewNode(nkFunction, row.Code, name));
  node->SetArgument(0, AdditiveLevel(options).release());
  if (!IsTokenKind(')'))
    RaiseParseError("Right parentheses expected after aggregate " + name + " function argument, instead found " +
                    "'" + Found());
  NextToken();
  return node;
}

// The message should end with an opening quote mark, because the text from Found() is appended
// directly to it. The keyword is stepped over only when it matches.
void TExpressionParser::ExpectKeyword(std::string_view keyword, std::string_view message) {
  if (!IsKeyword(keyword)) RaiseParseError(std::string(message) + Found());
  NextToken();
}

void TExpressionParser::ExpectRightParenthesis(std::string_view message) {
  if (!IsTokenKind(')')) RaiseParseError(std::string(message) + Found());
  NextToken();
}

void TExpressionParser::ExpectFunctionParenthesis(std::string_view keyword) {
  if (!IsTokenKind('('))
    RaiseParseError("Left parentheses expected after " + std::string(keyword) + " keyword, instead found '" + Found());
  NextToken();
}

TExpressionParser::Tree TExpressionParser::Function(const TExpFunctionDef& row, TExpParseOptions options) {
  const std::string kw(row.Keyword);
  Tree node(NewNode(nkFunction, row.Code, GetTokenText(), row.ParsedType));
  NextToken();
  ExpectFunctionParenthesis(kw);
  // "additive" accepts a whole arithmetic expression, "primary" a single operand. Where only a
  // primary is read, a sign or an operator needs parentheses: ROUND(x TO (-2)).
  auto additive = [&](std::size_t i) { node->SetArgument(i, AdditiveLevel(options).release()); };
  auto primary = [&](std::size_t i) { node->SetArgument(i, PrimaryLevel(options).release()); };
  // Accepts the word or a comma, so IF(a = 1 THEN b ELSE c) and IF(a = 1, b, c) build the same
  // arguments.
  auto separator = [&](const char* word, const std::string& message) {
    if (IsKeyword(word) || IsTokenKind(',')) {
      NextToken();
      return;
    }
    RaiseParseError(message + Found());
  };
  // The row of the keyword that the word in the parentheses names (TRIM, EXTRACT).
  auto part = [&]() -> const TExpFunctionDef* {
    for (const TExpFunctionDef* r = ExpFunctionsBegin(); r != ExpFunctionsEnd(); ++r)
      if (r->Kind == nkFunction && r->Part != nullptr && kw == r->Keyword && IsKeyword(r->Part)) return r;
    return nullptr;
  };

  switch (row.Syntax) {
    case TExpSyntax::One:
      additive(0);
      ExpectRightParenthesis("Right parentheses expected after " + kw + " function argument, instead found '");
      break;
    case TExpSyntax::FromFor:
      additive(0);
      ExpectKeyword("FROM", "FROM keyword expected after first SUBSTRING function argument, instead found '");
      additive(1);
      // The length is optional: SUBSTRING(s FROM 2 FOR 3) fills arguments 0 to 2, and without FOR
      // argument 2 is not set.
      if (IsKeyword("FOR")) {
        NextToken();
        additive(2);
      }
      ExpectRightParenthesis("Right parentheses expected after SUBSTRING function arguments, instead found '");
      break;
    case TExpSyntax::WithIn:
      additive(0);
      ExpectKeyword("WITH", "WITH keyword expected after first REPLACE function argument, instead found '");
      additive(1);
      ExpectKeyword("IN", "IN keyword expected after second REPLACE function argument, instead found '");
      additive(2);
      ExpectRightParenthesis("Right parentheses expected after REPLACE function arguments, instead found '");
      break;
    case TExpSyntax::In:
      additive(0);
      ExpectKeyword("IN", "IN keyword expected after first " + kw + " function argument, instead found '");
      additive(1);
      ExpectRightParenthesis("Right parentheses expected after " + kw + " function arguments, instead found '");
      break;
    case TExpSyntax::As:
      additive(0);
      ExpectKeyword("AS", "AS keyword expected after first CAST function argument, instead found '");
      // Writes the target type into the function node itself. The value being cast already sits in
      // argument 0, which is why ParseDataType puts length or precision in 1 and scale in 2.
      ParseDataType(node.p, options, false);
      ExpectRightParenthesis("Right parentheses expected after CAST function arguments, instead found '");
      break;
    case TExpSyntax::Trim: {
      const TExpFunctionDef* chosen = part();
      if (chosen == nullptr)
        RaiseParseError("LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '" + Found());
      // The row found by the keyword alone may belong to another part, so its code is replaced by
      // that of the matching one. TRIM(LEADING 'x' FROM s) then puts 'x' in argument 0 and s in
      // argument 1.
      node->OpCode = chosen->Code;
      NextToken();
      primary(0);
      ExpectKeyword("FROM", "FROM keyword expected after second TRIM function argument, instead found '");
      additive(1);
      ExpectRightParenthesis("Right parentheses expected after TRIM function arguments, instead found '");
      break;
    }
    case TExpSyntax::Extract: {
      const TExpFunctionDef* chosen = part();
      if (chosen == nullptr)
        RaiseParseError(
            "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after EXTRACT "
            "keyword, instead found '" +
            Found());
      node->OpCode = chosen->Code;
      NextToken();
      ExpectKeyword("FROM", "FROM keyword expected after second EXTRACT function argument, instead found '");
      additive(0);
      ExpectRightParenthesis("Right parentheses expected after EXTRACT function arguments, instead found '");
      break;
    }
    case TExpSyntax::To: {
      // The node has the type, size and scale of what it rounds.
      additive(0);
      TExpToken* a = node->GetArgument(0);
      node->DataType = a->DataType;
      node->SetDataSize(a->DataSize);
      node->Scale = a->Scale;
      if (IsKeyword("TO")) {
        NextToken();
        primary(1);
      }
      ExpectRightParenthesis("Right parentheses expected after ROUND function arguments, instead found '");
      break;
    }
    case TExpSyntax::Condition:
    case TExpSyntax::ThenElse:
      // The condition of IF admits LIKE and the like whatever the caller admits.
      node->SetArgument(
          0, OrLevel(row.Syntax == TExpSyntax::Condition ? options | poExtendedPredicates : options).release());
      separator("THEN", "THEN keyword or comma expected after first " + kw + " function argument, instead found '");
      additive(1);
      separator("ELSE", "ELSE keyword or comma expected after second " + kw + " function argument, instead found '");
      additive(2);
      ExpectRightParenthesis("Right parentheses expected after " + kw + " function arguments, instead found '");
      break;
    case TExpSyntax::List:
      // Needs at least one argument, and the count is limited only by the input. Arguments are
      // numbered from 0.
      for (std::size_t i = 0;; ++i) {
        additive(i);
        if (!IsTokenKind(',')) break;
        NextToken();
      }
      ExpectRightParenthesis("Expected right parentheses after " + kw + " expression arguments, instead found '");
      break;
    case TExpSyntax::InColumn:
      additive(0);
      ExpectKeyword("IN", "IN keyword expected after first " + kw + " function argument, instead found '");
      primary(1);
      ExpectRightParenthesis("Right parentheses expected after " + kw + " function argument, instead found '");
      break;
    case TExpSyntax::TableName:
      primary(0);
      ExpectRightParenthesis("Right parentheses expected after " + kw + " function argument, instead found '");
      break;
    default:
      break;
  }
  return node;
}

// ---------------------------------------------------------------------------
// SQL data types

namespace {

enum TypeArguments : std::uint8_t { taNone, taPrecision, taLength, taBlob };

struct DataTypeEntry {
  const char* word;
  std::uint8_t type;
  // Wider than the SubType it feeds, so that -1 can stand outside the range of real values.
  int subType;  // -1: SubType left as it was
  TypeArguments arguments;
};

// Synonyms share a type, as INTEGER and INT do. AUTOINC has that same type 6 and differs only in
// its subtype 29, so code that must tell them apart has to look at SubType as well.
constexpr DataTypeEntry kDataTypes[] = {
    {"SMALLINT", 5, -1, taNone},       {"WORD", 12, -1, taNone},          {"INTEGER", 6, -1, taNone},
    {"INT", 6, -1, taNone},            {"LARGEINT", 18, -1, taNone},      {"AUTOINC", 6, 29, taNone},
    {"DECIMAL", 8, -1, taPrecision},   {"NUMERIC", 8, -1, taPrecision},   {"FLOAT", 7, -1, taPrecision},
    {"MONEY", 7, 21, taNone},          {"CHARACTER", 1, -1, taLength},    {"CHAR", 1, -1, taLength},
    {"VARCHAR", 1, -1, taLength},      {"BYTES", 9, -1, taLength},        {"VARBYTES", 9, -1, taLength},
    {"BINARY", 9, -1, taLength},       {"VARBINARY", 9, -1, taLength},    {"DATE", 2, -1, taNone},
    {"TIME", 10, -1, taNone},          {"TIMESTAMP", 11, -1, taNone},     {"BOOLEAN", 4, -1, taNone},
    {"BOOL", 4, -1, taNone},           {"BIT", 4, -1, taNone},            {"BLOB", 3, 23, taBlob},
    {"LONGVARBINARY", 3, 23, taNone},  {"LONGVARCHAR", 3, 22, taNone},    {"MEMO", 3, 22, taNone},
    {"GRAPHIC", 3, 26, taNone},
};

}  // namespace

// Fills in a node that the caller owns and keeps. With "optional" set and no type keyword present,
// it returns without touching the node or the input. The type is written before its arguments are
// read, so after an error the node may be partly changed.
void TExpressionParser::ParseDataType(TExpToken* node, TExpParseOptions options, bool optional) {
  Guard guard(*this);
  const DataTypeEntry* entry = nullptr;
  for (const DataTypeEntry& e : kDataTypes)
    if (IsKeyword(e.word)) {
      entry = &e;
      break;
    }
  if (entry == nullptr) {
    if (!optional) RaiseParseError("SQL data type keyword expected, instead found '" + Found());
    guard.Commit();
    return;
  }
  NextToken();
  node->DataType = entry->type;
  if (entry->subType >= 0) node->SubType = static_cast<std::uint8_t>(entry->subType);

  const std::string name(entry->word);
  auto argument = [&](std::size_t i) {
    TExpToken* old = node->GetArgument(i);
    ReleaseExpTokenTree(old);
    // The slot is cleared before the new argument is parsed. If PrimaryLevel raises, the node
    // would otherwise still point to the tree just given back, and releasing the node would return
    // it a second time.
    node->SetArgument(i, nullptr);
    node->SetArgument(i, PrimaryLevel(options).release());
  };
  switch (entry->arguments) {
    case taNone:
      break;
    case taPrecision:
      // Precision and scale are both optional: DECIMAL, DECIMAL(10) and DECIMAL(10, 2) are
      // accepted. The last one sets argument 1 to 10 and argument 2 to 2.
      if (!IsTokenKind('(')) break;
      NextToken();
      argument(1);
      if (IsTokenKind(',')) {
        NextToken();
        argument(2);
      } else if (!IsTokenKind(')')) {
        RaiseParseError("Comma expected after first " + name + " argument, instead found " + "'" + Found());
      }
      ExpectRightParenthesis("Right parentheses expected after " + name + " data type arguments, instead found " + "'");
      break;
    case taLength:
      // Here the length is required, so CHAR without parentheses is an error.
      if (!IsTokenKind('('))
        RaiseParseError("Left parentheses expected after " + name + " data type, instead found " + "'" + Found());
      NextToken();
      argument(1);
      ExpectRightParenthesis("Right parentheses expected after " + name + " data type arguments, instead found " + "'");
      break;
    case taBlob:
      // Plain BLOB keeps subtype 23 from the table. With parentheses the subtype becomes 0 and
      // both arguments must be given.
      if (!IsTokenKind('(')) break;
      node->SubType = 0;
      NextToken();
      argument(1);
      if (!IsTokenKind(',')) RaiseParseError("Comma expected after first BLOB argument, instead found '" + Found());
      NextToken();
      argument(2);
      ExpectRightParenthesis("Right parentheses expected after BLOB data type arguments, instead found '");
      break;
  }
  guard.Commit();
}

}  // namespace kiri
