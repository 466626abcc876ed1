#pragma once
// Operations on whole expression trees shared by the type checker, the
// evaluator, the filter optimiser and the SQL engine: preparation of a checked
// tree for repeated evaluation (constant folding, partial string comparisons),
// small rewrites of comparison nodes, the joining of conditions, predicates
// that inspect a tree, deep copy, structural equality and release.
//
// Every tree built here is made of pool nodes and belongs to the caller, who
// gives it back with ReleaseExpressionTree.

#include <cstdint>
#include <string_view>

#include "db/support/ExpEvaluator.h"
#include "db/support/ExpToken.h"
#include "db/support/Locale.h"

namespace kiri {

// A new prepared tree; the input is not changed. Column-free operands of
// comparisons, predicates and functions are evaluated once and stored as
// constants of the type they are compared with; = and <> against a string
// constant become partial comparisons (kind 3) when the case-insensitive flag is
// set or the constant ends in "*" (prefix match, unless noPartialCompare), and
// LIKE with a prefix pattern ("Sm%", no "_") becomes one too. Parent links
// inside the new tree lead to the new nodes; the root keeps the input root's.
TExpToken* PrepareExpressionTree(const TExpToken* node, void* owner, TExpColumnCallback callback,
                                 TLanguageId language, TSortId sort, bool caseInsensitive, bool noPartialCompare);

// The operand evaluated once (a new constant node) and, unless it is NULL or a
// string or already of the target's type, converted to the target's type,
// subtype, size and scale.
TExpToken* FoldConstantOperand(const TExpToken* target, const TExpToken* operand, void* owner, TLanguageId language,
                               TSortId sort, TExpColumnCallback callback);

// True when the text does not start with the wildcard, ends with one or more
// wildcards and holds no other (abc*, abc%%). Whole characters: a wildcard byte
// inside a two-byte character does not count.
bool IsTrailingWildcardPattern(std::string_view text, char wildcard);
// True when the text holds the character c as a character of its own.
bool ContainsSingleByteChar(std::string_view text, char c);

// > and < exchange, >= and <= exchange; every other code stays.
void MirrorComparisonOperator(TExpToken* node);
// Exchanges Left and Right.
void SwapOperands(TExpToken* node);
// MirrorComparisonOperator, then SwapOperands: 5 < Col becomes Col > 5.
void ReverseComparison(TExpToken* node);
// a takes b's place under b's parent and b takes a's under a's parent (the
// parents' Left or Right link that held them); each Parent is updated.
void ExchangeSubtrees(TExpToken* a, TExpToken* b);

// A null expression becomes the condition. Otherwise a new boolean node joins
// them (Left the old expression, Right the condition) with the operator of the
// condition's Parent when it has one, else AND; the expression becomes it.
void CombineConditions(TExpToken*& expression, TExpToken* condition);

// An OR (AND) node, or NOT over such an expression.
bool IsOrExpression(const TExpToken* node);
bool IsAndExpression(const TExpToken* node);
// Whether the first unary node reached through the Parent links of comparison
// and operator nodes is a NOT.
bool IsUnderNot(const TExpToken* node);
// The subtree holds a column reference.
bool ReferencesColumns(const TExpToken* node);
// The subtree holds an aggregate (SUM, RUNSUM, COUNT, MIN, MAX, AVG).
bool ContainsAggregate(const TExpToken* node);
// The first column reference: operand, left before right, arguments in order.
TExpToken* FindFirstColumnReference(TExpToken* node);
const TExpToken* FindFirstColumnReference(const TExpToken* node);

// A deep copy from pool nodes (null for null). Parent links of the copy are
// those of the source nodes.
TExpToken* CopyExpressionTree(const TExpToken* node);
// Both null, or NodesEqual and equal Left, Right and arguments.
bool ExpressionTreesEqual(const TExpToken* a, const TExpToken* b);
// Gives a whole tree back to the pool; the reference becomes null.
void ReleaseExpressionTree(TExpToken*& node);

// 23 SUM, 24 RUNSUM, 25 COUNT, 26 MIN, 27 MAX, 28 AVG (any case); 0 otherwise.
std::uint8_t AggregateCodeOfName(std::string_view name);

}  // namespace kiri
