/*
 * Turns an expression tree into a copy that is cheaper to evaluate repeatedly, and supplies the
 * tests, rewrites and copies used on such trees. Preparation walks the source from the root
 * without writing to it: nodes are copied, column-free operands go through FoldConstantOperand,
 * and string comparisons or LIKE patterns with a plain prefix change kind on the way.
 * ReferencesColumns decides between copying and folding, and the wildcard tests must pass before
 * StripTrailingWildcards cuts a constant. A node owns its children through Left, Right and
 * Arguments, while Parent is only a back link.
 */
#include "db/support/ExpTree.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "db/support/ExpFunctions.h"
#include "db/support/ExpKernels.h"
#include "db/support/ExpParser.h"
#include "db/support/FieldTypes.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

struct TreeReleaser {
  // The pointer arrives by value, so the null written by the release lands in this local parameter
  // and not in the holder.
  void operator()(TExpToken* node) const { ReleaseExpressionTree(node); }
};
// A prepared subtree that is given back when preparation fails half-way.
using TTreeHolder = std::unique_ptr<TExpToken, TreeReleaser>;

// A range test, which holds only while the comparison codes stay consecutive from opEqual to
// opLessEqual.
bool IsComparisonCode(std::uint8_t op) { return op >= opEqual && op <= opLessEqual; }

// The view points into the node's own buffer, so it is valid only until that buffer is rewritten
// or resized. It ends at the first zero byte or at the smaller of DataSize and BufferCapacity:
// "Sm" stored with DataSize 3 gives length 2, and a negative size or a null buffer gives an empty
// view.
std::string_view TextOf(const TExpToken& node) {
  std::size_t room = static_cast<std::size_t>(std::max(0, std::min(node.DataSize, node.BufferCapacity)));
  const char* s = reinterpret_cast<const char*>(node.Data);
  return {s, s == nullptr ? 0 : strnlen(s, room)};
}

// The source and target pairs that folding converts (CoerceConstantValue).
bool IsCoercible(std::uint8_t target, std::uint8_t source) {
  auto integer = [](std::uint8_t t) {
    return t == eftSmallint || t == eftInteger || t == eftWord || t == eftLargeint;
  };
  // Equal types never get this far, because FoldConstantOperand returns before asking. Dates and
  // timestamps convert only into each other, and numbers only among themselves.
  switch (target) {
    case eftDate:
      return source == eftTimeStamp;
    case eftTimeStamp:
      return source == eftDate;
    case eftSmallint:
    case eftWord:
    case eftInteger:
    case eftLargeint:
    case eftFloat:
    case eftBcd:
      return integer(source) || source == eftFloat || source == eftBcd;
    default:
      return false;
  }
}

// Cuts every trailing wildcard off a string constant and returns the length
// of what remains.
std::int32_t StripTrailingWildcards(TExpToken& constant, char wildcard) {
  std::string_view text = TextOf(constant);
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == wildcard && !IsSecondByteAt(text, n - 1)) --n;
  // The new terminator overwrites the first wildcard, so the caller must have found at least one;
  // otherwise n could be the end of the buffer. "Sm**" gives n = 2, a zero at index 2, a data size
  // of 3 and a return value of 2.
  constant.Data[n] = 0;
  constant.SetDataSize(static_cast<std::int32_t>(n + 1));
  return static_cast<std::int32_t>(n);
}

// The case rule of comparisons and LIKE: UPPER or LOWER of one column against
// an UPPER of the same code.
bool CaseFunctionPair(const TExpToken* left, const TExpToken* right) {
  return IsCaseFunctionOfColumn(left) && IsUpperFunction(right) && left->OpCode == right->OpCode;
}

// Folding can yield a constant of another type, or none when there was no operand, so both are
// ruled out before a caller reads the text.
bool IsStringConstant(const TExpToken* node) {
  return node != nullptr && node->Kind == nkConstant && node->DataType == eftString;
}

// Carries the settings of one preparation so that the recursion passes nodes alone. The methods
// are const and keep no state between nodes.
struct Preparer {
  void* Owner;
  TExpColumnCallback Callback;
  TLanguageId Language;
  TSortId Sort;
  bool CaseInsensitive;
  // Limits only the "*" rule of = and <>. PreparePredicate does not consult it, so a LIKE prefix
  // pattern is still turned into a partial comparison.
  bool NoPartialCompare;

  TExpToken* Fold(const TExpToken* target, const TExpToken* operand) const {
    return FoldConstantOperand(target, operand, Owner, Language, Sort, Callback);
  }
  // Prepared when it references a column, folded with the target otherwise.
  TExpToken* PrepareOrFold(const TExpToken* target, const TExpToken* operand) const {
    if (operand == nullptr) return nullptr;
    return ReferencesColumns(operand) ? Prepare(operand) : Fold(target, operand);
  }

  TExpToken* Prepare(const TExpToken* node) const {
    if (node == nullptr) return nullptr;
    TTreeHolder copy(AcquireExpToken());
    copy->CopyFrom(*node);
    // The links are emptied before any child is prepared. If a later step throws, the holder then
    // releases new nodes only and never a child that belongs to the source.
    copy->Arguments.clear();
    copy->Left = nullptr;
    copy->Right = nullptr;
    switch (node->Kind) {
      case nkUnary:
        copy->Left = Prepare(node->Left);
        break;
      case nkBinary:
        // Only comparisons fold an operand here. Arithmetic and logical nodes are descended into,
        // so a comparison below an AND is still reached.
        if (IsComparisonCode(node->OpCode)) {
          PrepareComparison(*node, *copy);
        } else {
          copy->Left = Prepare(node->Left);
          copy->Right = Prepare(node->Right);
        }
        break;
      case nkStringCompare:
        // Already prepared: its operands are copied as they are.
        copy->Left = Prepare(node->Left);
        copy->Right = Prepare(node->Right);
        break;
      case nkFunction:
        for (const TExpToken* argument : node->Arguments) {
          // The slot is made first and filled afterwards. Were the finished subtree passed to
          // push_back directly, a failed allocation there would lose it, as nothing would own it
          // yet.
          copy->Arguments.push_back(nullptr);
          // The argument serves as its own target, so a column-free one is converted to the type
          // it declares when evaluation yields another and a conversion exists.
          copy->Arguments.back() = PrepareOrFold(argument, argument);
        }
        break;
      case nkPredicate:
        PreparePredicate(*node, *copy);
        break;
      default:
        break;
    }
    // Runs after the switch because a LIKE may have moved its operands from Arguments to Left and
    // Right by then. Until this call the children's Parent links still have the values copied from
    // the source.
    AdoptChildren(*copy);
    return copy.release();
  }

  static void AdoptChildren(TExpToken& node) {
    if (node.Left != nullptr) node.Left->Parent = &node;
    if (node.Right != nullptr) node.Right->Parent = &node;
    for (TExpToken* argument : node.Arguments)
      if (argument != nullptr) argument->Parent = &node;
  }

  // Only the right operand is folded, with the left one as its target; the left is prepared as an
  // expression. The node becomes nkStringCompare only for = or <> against a string constant that
  // is not NULL.
  void PrepareComparison(const TExpToken& node, TExpToken& copy) const {
    if (CaseFunctionPair(node.Left, node.Right)) copy.CaseInsensitive = true;
    copy.Left = Prepare(node.Left);
    if (node.Right == nullptr) return;
    copy.Right = ReferencesColumns(node.Right) ? Prepare(node.Right) : Fold(node.Left, node.Right);
    TExpToken* right = copy.Right;
    if ((node.OpCode != opEqual && node.OpCode != opNotEqual) || !IsStringConstant(right) || right->IsNull) return;
    bool prefix = IsTrailingWildcardPattern(TextOf(*right), '*');
    // With neither reason for a string comparison the node stays an ordinary binary comparison,
    // and its constant keeps its full text.
    if (!CaseInsensitive && !prefix) return;
    copy.Kind = nkStringCompare;
    copy.CaseInsensitive = CaseInsensitive;
    // A length of 0 stands for comparing the whole text. Name = 'Sm*' normally gets the constant
    // "Sm" and length 2; with NoPartialCompare it keeps "Sm*", star included, and length 0.
    if (NoPartialCompare || !prefix)
      copy.PartialLength = 0;
    else
      copy.PartialLength = StripTrailingWildcards(*right, '*');
  }

  void PreparePredicate(const TExpToken& node, TExpToken& copy) const {
    const TExpToken* tested = node.GetArgument(0);
    switch (node.OpCode) {
      case opLike:
      case opNotLike: {
        const TExpToken* pattern = node.GetArgument(1);
        copy.CaseInsensitive = CaseFunctionPair(tested, pattern);
        copy.Arguments.push_back(nullptr);
        copy.Arguments[0] = Prepare(tested);
        copy.Arguments.push_back(nullptr);
        copy.Arguments[1] = PrepareOrFold(tested, pattern);
        TExpToken* folded = copy.Arguments[1];
        // A pattern that depends on a column, is NULL or is not a string cannot be examined now,
        // so the node remains a LIKE predicate with its two arguments.
        if (!IsStringConstant(folded) || folded->IsNull) return;
        std::string_view text = TextOf(*folded);
        // 'Sm%' passes this test. '%' alone starts with the wildcard, 'S%m' has it in the middle
        // and 'S_%' needs a single-character match, so these stay predicates.
        if (!IsTrailingWildcardPattern(text, '%') || ContainsSingleByteChar(text, '_')) return;
        copy.Kind = nkStringCompare;
        copy.OpCode = node.OpCode == opLike ? opEqual : opNotEqual;
        // Both operands move to Left and Right before Arguments is cleared. Clearing first would
        // lose the only links to them, and leaving them in both places would release them twice.
        copy.Left = copy.Arguments[0];
        copy.Right = folded;
        copy.Arguments.clear();
        copy.PartialLength = StripTrailingWildcards(*folded, '%');
        return;
      }
      case opInList:
      case opNotInList:
      case opBetween:
      case opNotBetween: {
        // One item outside the case rule switches it off for the whole list, since the flag
        // belongs to the node and not to single items.
        bool caseRule = IsCaseFunctionOfColumn(tested);
        for (std::size_t i = 1; i < node.Arguments.size(); ++i)
          caseRule = caseRule && IsUpperFunction(node.Arguments[i]) && node.Arguments[i]->OpCode == tested->OpCode;
        copy.CaseInsensitive = caseRule;
        copy.Arguments.push_back(nullptr);
        copy.Arguments[0] = Prepare(tested);
        for (std::size_t i = 1; i < node.Arguments.size(); ++i) {
          copy.Arguments.push_back(nullptr);
          // Each item is folded against the tested operand, so the conversion happens once: for a
          // float column, IN (1, 2) stores two float constants.
          copy.Arguments[i] = PrepareOrFold(tested, node.Arguments[i]);
        }
        return;
      }
      // Other predicates have their arguments prepared but not folded, so a column-free argument
      // stays an expression.
      default:
        for (const TExpToken* argument : node.Arguments) {
          copy.Arguments.push_back(nullptr);
          copy.Arguments.back() = Prepare(argument);
        }
        return;
    }
  }
};

// One template serves the const and the non-const search. It goes depth first and stops at the
// first hit, so for A + B the answer is A.
template <typename Node>
Node* FirstColumn(Node* node) {
  if (node == nullptr) return nullptr;
  switch (node->Kind) {
    case nkColumn:
      return node;
    case nkUnary:
      return FirstColumn<Node>(node->Left);
    case nkBinary:
    case nkStringCompare: {
      if (Node* found = FirstColumn<Node>(node->Left)) return found;
      return FirstColumn<Node>(node->Right);
    }
    case nkFunction:
    case nkPredicate:
      for (Node* argument : node->Arguments)
        if (Node* found = FirstColumn<Node>(argument)) return found;
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Preparation

TExpToken* PrepareExpressionTree(const TExpToken* node, void* owner, TExpColumnCallback callback,
                                 TLanguageId language, TSortId sort, bool caseInsensitive, bool noPartialCompare) {
  // The fields are filled by position, so this list must follow the order of the members of
  // Preparer. The root itself is never folded: a bare 1 + 2 comes back as an addition.
  Preparer preparer{owner, callback, language, sort, caseInsensitive, noPartialCompare};
  return preparer.Prepare(node);
}

TExpToken* FoldConstantOperand(const TExpToken* target, const TExpToken* operand, void* owner, TLanguageId language,
                               TSortId sort, TExpColumnCallback callback) {
  if (operand == nullptr) return nullptr;
  // The operand must be free of columns, as its value is computed now and kept for every later
  // evaluation.
  TExpToken* result = EvaluateExpression(operand, nullptr, owner, callback, language, sort);
  // A string keeps its type even against a number or a date. The prefix rules depend on this, as
  // they look for string constants after folding.
  if (target == nullptr || result->IsNull || result->DataType == eftString || result->DataType == target->DataType)
    return result;
  // Only the pairs with a conversion rule are converted; anything else keeps
  // its own type rather than a value the rules never defined.
  if (!IsCoercible(target->DataType, result->DataType)) return result;
  // The conversion writes to a separate buffer because result->Data is its input and is cleared
  // below before the new value goes in.
  std::uint8_t value[kExpValueStep] = {};
  if (!CoerceConstantValue(*result, result->Data, *target, value)) {
    // A value the column's type cannot hold (a non-finite float against a BCD
    // column) compares as NULL would.
    result->IsNull = true;
    std::memset(value, 0, sizeof value);
  }
  // A value that became NULL gets the target's type as well, so the constant matches its partner
  // in type either way.
  result->DataType = target->DataType;
  result->SubType = target->SubType;
  result->Scale = target->Scale;
  std::int32_t size = target->DataSize;
  result->SetCapacity(std::max<std::int32_t>(size, kExpValueStep));
  std::memset(result->Data, 0, static_cast<std::size_t>(result->BufferCapacity));
  // No more than kExpValueStep bytes exist in the local buffer. A larger target size is covered by
  // the zeros already written, and a negative one copies nothing.
  std::memcpy(result->Data, value, static_cast<std::size_t>(std::clamp<std::int32_t>(size, 0, kExpValueStep)));
  result->DataSize = size;
  return result;
}

bool IsTrailingWildcardPattern(std::string_view text, char wildcard) {
  // The first byte always begins a character, so a plain byte test is enough here.
  if (text.empty() || text[0] == wildcard) return false;
  bool inTail = false;
  bool endsWithWildcard = false;
  for (std::size_t i = 0; i < text.size(); i = NextCharPos(text, i)) {
    bool isWildcard = CharLenAt(text, i) == 1 && text[i] == wildcard;
    if (isWildcard) {
      inTail = true;
    } else if (inTail) {
      // In "a*b" the star sets inTail and the b then fails the pattern, while "ab**" reaches the
      // end with the flag still set.
      return false;  // a wildcard before the end
    }
    endsWithWildcard = isWildcard;
  }
  return endsWithWildcard;
}

bool ContainsSingleByteChar(std::string_view text, char c) {
  for (std::size_t i = 0; i < text.size(); i = NextCharPos(text, i))
    if (CharLenAt(text, i) == 1 && text[i] == c) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Rewrites

void MirrorComparisonOperator(TExpToken* node) {
  if (node == nullptr) return;
  switch (node->OpCode) {
    case opGreater:
      node->OpCode = opLess;
      break;
    case opLess:
      node->OpCode = opGreater;
      break;
    case opGreaterEqual:
      node->OpCode = opLessEqual;
      break;
    case opLessEqual:
      node->OpCode = opGreaterEqual;
      break;
    default:
      break;
  }
}

// The Parent links need no change, as both children stay under the same node.
void SwapOperands(TExpToken* node) {
  if (node != nullptr) std::swap(node->Left, node->Right);
}

// Meant for comparisons only. The mirror step ignores other codes, so a subtraction a - b would
// simply turn into b - a.
void ReverseComparison(TExpToken* node) {
  MirrorComparisonOperator(node);
  SwapOperands(node);
}

// Neither subtree may contain the other, or the exchange would link a node below itself. A root
// has no slot to rewrite, so a variable that holds the root is not updated here.
void ExchangeSubtrees(TExpToken* a, TExpToken* b) {
  if (a == nullptr || b == nullptr || a == b) return;
  TExpToken* parentA = a->Parent;
  TExpToken* parentB = b->Parent;
  auto slotOf = [](TExpToken* parent, TExpToken* child) -> TExpToken** {
    if (parent == nullptr) return nullptr;
    if (parent->Left == child) return &parent->Left;
    if (parent->Right == child) return &parent->Right;
    return nullptr;
  };
  // Both slots are found before either is written. For two children of one parent, writing b into
  // Left first would make the search for b stop at Left, and the exchange would fail.
  TExpToken** slotA = slotOf(parentA, a);
  TExpToken** slotB = slotOf(parentB, b);
  if (slotA != nullptr) *slotA = b;
  if (slotB != nullptr) *slotB = a;
  a->Parent = parentB;
  b->Parent = parentA;
}

void CombineConditions(TExpToken*& expression, TExpToken* condition) {
  if (expression == nullptr) {
    expression = condition;
    return;
  }
  // The trees are linked and not copied, so they now belong to the joined node and are released
  // with it.
  TExpToken* joined = AcquireExpToken();
  joined->Kind = nkBinary;
  joined->DataType = eftBoolean;
  joined->DataSize = 2;
  // A condition lifted out of A OR B still points at that OR node and brings its operator and text
  // along.
  if (condition != nullptr && condition->Parent != nullptr) {
    joined->OpCode = condition->Parent->OpCode;
    joined->Text = condition->Parent->Text;
  } else {
    joined->OpCode = opAnd;
    joined->Text = "AND";
  }
  joined->Left = expression;
  joined->Right = condition;
  expression = joined;
}

// ---------------------------------------------------------------------------
// Predicates

bool IsOrExpression(const TExpToken* node) {
  // NOT is looked through without inverting the operator: NOT (A OR B) counts as an OR expression,
  // although it is logically an AND of two negations.
  if (node == nullptr) return false;
  if (node->Kind == nkBinary) return node->OpCode == opOr;
  if (node->Kind == nkUnary && node->OpCode == opNot) return IsOrExpression(node->Left);
  return false;
}

bool IsAndExpression(const TExpToken* node) {
  if (node == nullptr) return false;
  if (node->Kind == nkBinary) return node->OpCode == opAnd;
  if (node->Kind == nkUnary && node->OpCode == opNot) return IsAndExpression(node->Left);
  return false;
}

// The nearest unary node decides, the starting node included, so a minus sign met first gives
// false even with a NOT above it. The step limit ends the walk should the Parent links form a
// loop.
bool IsUnderNot(const TExpToken* node) {
  // Partial comparisons and predicates pass the question up like comparisons:
  // NOT (Name LIKE 'Sm%') is under NOT whichever form the LIKE has taken.
  for (int steps = 0; node != nullptr && steps <= kMaxExpressionDepth; ++steps) {
    switch (node->Kind) {
      case nkUnary:
        return node->OpCode == opNot;
      case nkBinary:
      case nkStringCompare:
      case nkPredicate:
        node = node->Parent;
        break;
      default:
        return false;
    }
  }
  return false;
}

// Unknown kinds count as column-free, so a new node kind with children has to be added here, or
// preparation would fold it as a constant.
bool ReferencesColumns(const TExpToken* node) {
  if (node == nullptr) return false;
  switch (node->Kind) {
    case nkColumn:
      return true;
    case nkUnary:
      return ReferencesColumns(node->Left);
    case nkBinary:
    case nkStringCompare:
      return ReferencesColumns(node->Left) || ReferencesColumns(node->Right);
    case nkFunction:
    case nkPredicate:
      for (const TExpToken* argument : node->Arguments)
        if (ReferencesColumns(argument)) return true;
      return false;
    default:
      return false;
  }
}

bool ContainsAggregate(const TExpToken* node) {
  if (node == nullptr) return false;
  switch (node->Kind) {
    case nkFunction: {
      const TExpFunctionDef* row = FindExpFunction(nkFunction, node->OpCode);
      // A function that is no aggregate itself falls through to the argument loop, which finds the
      // MAX in a call wrapped around MAX(Price).
      if (row != nullptr && row->Syntax == TExpSyntax::Aggregate) return true;
      [[fallthrough]];
    }
    case nkPredicate:
      for (const TExpToken* argument : node->Arguments)
        if (ContainsAggregate(argument)) return true;
      return false;
    case nkUnary:
      return ContainsAggregate(node->Left);
    case nkBinary:
    case nkStringCompare:
      return ContainsAggregate(node->Left) || ContainsAggregate(node->Right);
    default:
      return false;
  }
}

TExpToken* FindFirstColumnReference(TExpToken* node) { return FirstColumn<TExpToken>(node); }
const TExpToken* FindFirstColumnReference(const TExpToken* node) { return FirstColumn<const TExpToken>(node); }

// ---------------------------------------------------------------------------
// Copy, equality, release

TExpToken* CopyExpressionTree(const TExpToken* node) {
  if (node == nullptr) return nullptr;
  TTreeHolder copy(AcquireExpToken());
  copy->CopyFrom(*node);
  // Links are cleared and the argument slots sized before the recursion, so the holder can release
  // a half-built copy without touching the source.
  copy->Left = nullptr;
  copy->Right = nullptr;
  copy->Arguments.assign(node->Arguments.size(), nullptr);
  copy->Left = CopyExpressionTree(node->Left);
  copy->Right = CopyExpressionTree(node->Right);
  for (std::size_t i = 0; i < node->Arguments.size(); ++i) copy->Arguments[i] = CopyExpressionTree(node->Arguments[i]);
  return copy.release();
}

bool ExpressionTreesEqual(const TExpToken* a, const TExpToken* b) {
  if (a == nullptr || b == nullptr) return a == b;
  // The node's own contents are compared before the children, so most differences end the walk
  // early. Order counts: A = B and B = A are different trees.
  if (!TExpToken::NodesEqual(*a, *b)) return false;
  if (!ExpressionTreesEqual(a->Left, b->Left) || !ExpressionTreesEqual(a->Right, b->Right)) return false;
  if (a->Arguments.size() != b->Arguments.size()) return false;
  for (std::size_t i = 0; i < a->Arguments.size(); ++i)
    if (!ExpressionTreesEqual(a->Arguments[i], b->Arguments[i])) return false;
  return true;
}

void ReleaseExpressionTree(TExpToken*& node) { ReleaseExpTokenTree(node); }

std::uint8_t AggregateCodeOfName(std::string_view name) {
  const TExpFunctionDef* row = FindExpFunctionKeyword(name);
  // A keyword that names an ordinary function is found as well, and its syntax is what turns the
  // answer into 0.
  return row != nullptr && row->Syntax == TExpSyntax::Aggregate ? row->Code : 0;
}

}  // namespace kiri
