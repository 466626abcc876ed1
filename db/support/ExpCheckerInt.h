/*
 * Declares the type rules that give built-in functions, aggregates and predicates their result
 * type. The rules share one signature, so a function table row can name whichever fits and the
 * checker can call it without knowing which it is. A rule gets the running checker, the row that
 * led to it and the node to annotate in place; it returns nothing, so failure leaves only by the
 * raised error.
 */
#pragma once
// Private to the expression files: the type rules of the built-in functions
// and predicates, which their rows (ExpFunctions.h) name. Each checks the
// node's arguments through the checker and fixes the node's type, subtype,
// size and scale, or raises the checker's error.

#include "db/support/ExpFunctions.h"

namespace kiri::expcheck {

// Declared only by name: the rules take the checker by reference, so this header does not need its
// definition.
class TExpTypeCheck;

void SumRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void CountRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void MinMaxAvgRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void CaseRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void SubstringRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void ReplaceRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void PositionRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void TrimRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void LengthRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void CastRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void ExtractRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
// IF, COALESCE and IFNULL share one check of their arguments, CheckArgumentsAgree of ExpChecker.h,
// which takes the index of the first argument to compare.
void IfRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void CoalesceRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void IfNullRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void AbsRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void RoundRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void TextSearchRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void TextOccursRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void TableNameRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void LikeRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);
void ValuesRule(TExpTypeCheck& c, const TExpFunctionDef& row, TExpToken* node, bool fromStrings);

}  // namespace kiri::expcheck
