#pragma once
// The expression evaluator: the value of a checked (ExpChecker.h) and usually
// prepared (ExpTree.h) tree for one record, and the meaning of every built-in
// function and predicate.
//
// Column values come from a callback of the owner; the evaluator knows nothing
// of records. Values are kept apart from the tree (TExpValue, ExpValue.h): a
// constant's or a column's bytes are borrowed where they lie, and only what an
// operator or function computes is made. The tree is walked with a stack of
// the evaluator's own, not by recursion, so that every tree the grammar builds
// evaluates on a small thread stack too.
//
// TExpEvaluator serves one owner for all its records (a filtering cursor, an
// SQL condition): it keeps its stack between evaluations and takes neither a
// node nor, in the common case, heap memory per record. EvaluateExpression
// evaluates once and returns the value as a new pool node: a copy of the node
// the value belongs to, with its value, NULL flag and (where the rules say so)
// type and size, Kind 5 (4 for a sub-select), no links and no arguments. The
// caller gives it back with ReleaseExpToken.
//
// Evaluation is lazy where the engine promises it: AND and OR evaluate their
// right operand first and skip the left one when the right decides; an IN list
// stops at the first match; BETWEEN evaluates its high bound only when the low
// one holds; IF, IFNULL and COALESCE evaluate only the branch they choose.
//
// Text is code page 932. LIKE, TRIM, POS, OCCURS, REPLACE, UPPER and LOWER work
// on whole characters (a "_" or "%" byte inside a two-byte character is no
// wildcard, a case change never touches a second byte); LENGTH and SUBSTRING
// count bytes but never cut a two-byte character in half. LIKE takes time
// linear in the value for a given pattern.
//
// The bytes that one evaluation makes for its values are bounded by a budget
// (kExpEvaluationBudget unless the owner sets another): beyond it the
// evaluation raises the budget's engine error, by default 11949 with the text
// "Expression evaluation needs more than <n> bytes for its intermediate values".
// Otherwise the evaluator raises only for a column reference without a
// callback (11949) and whatever the callback or the SQL engine raise; division
// by zero, failed conversions and type pairs without a rule give NULL or false.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/support/EngineError.h"
#include "db/support/ExpToken.h"
#include "db/support/ExpValue.h"
#include "db/support/Locale.h"
#include "db/support/ValueText.h"

namespace kiri {

// Puts the value of the column reference `column` for the record into
// `result`, which arrives with the column node's type fields and bytes: the
// value in storage form (a memo's or BLOB's whole contents, with DataSize set)
// and IsNull. Bytes that stay in place until the evaluation ends (the record
// buffer's) are best borrowed (TExpValue::Borrow); others are copied
// (SetBytes). TEXTSEARCH and TEXTOCCURS ask the column node's ColumnCursor.
using TExpColumnCallback = void (*)(void* owner, const void* record, const TExpToken& column, TExpValue& result);

class TExpEvaluator {
 public:
  // The owner is only passed on to the callback; language and sort id govern
  // every string comparison, LIKE, UPPER and LOWER.
  TExpEvaluator(void* owner, TExpColumnCallback callback, TLanguageId language, TSortId sort);
  ~TExpEvaluator();
  TExpEvaluator(const TExpEvaluator&) = delete;
  TExpEvaluator& operator=(const TExpEvaluator&) = delete;

  // The bytes one evaluation may make for its values, and the error raised
  // beyond them (code, table context).
  void SetBudget(std::int64_t bytes, TEngineErrorCode code = KIRI_SQLPARSE, std::string_view table = {});

  // The value of the tree for the record. It stays valid until the next
  // evaluation, and while the tree and the record stay as they are (it may
  // borrow their bytes). Not re-entrant: the callback must not evaluate with
  // the same evaluator.
  const TExpValue& Evaluate(const TExpToken* tree, const void* record);
  // Whether the tree holds for the record (a boolean that is not NULL and not
  // zero), as a filter asks it.
  bool IsTrue(const TExpToken* tree, const void* record);

 private:
  struct Machine;
  std::unique_ptr<Machine> machine_;
};

// The value of the tree for one record as a new result node (see above).
TExpToken* EvaluateExpression(const TExpToken* node, const void* record, void* owner, TExpColumnCallback callback,
                              TLanguageId language, TSortId sort);

// A new pool node for the value: a copy of its origin node (when it has one)
// without links or arguments, with the value's type fields, NULL flag and
// bytes, and the given kind.
TExpToken* MakeResultNode(const TExpValue& value, std::uint8_t kind);

// Puts the source's value into the target, whose type and size are fixed (CAST,
// IF, IFNULL, COALESCE): NULL stays NULL; to or from a BLOB the bytes are copied
// (a BLOB target takes the source's size; a string target keeps what fits, cut
// at a character boundary; a bytes target keeps its own size); a string goes
// into a string as far as it fits; otherwise the value is converted
// (ConvertFieldValue) and a failed conversion gives NULL.
void ConvertNodeValue(TExpToken& target, const TExpToken& source);
void ConvertNodeValue(TExpValue& target, const TExpValue& source);

// ---- Date routines (TDateTime: days since 1899-12-30) --------------------------
// 1 Monday to 7 Sunday.
int DayOfWeekMondayFirst(TDateTime value);
// 1 for 1 January.
int DayOfYearNumber(TDateTime value);
// The Monday that starts ISO week 1 of the year.
TDateTime IsoWeekOneStart(int year);
// ISO 8601 week number (1 to 53).
int IsoWeekNumber(TDateTime value);

// ---- String routines (code page 932, whole characters) ----------------------------
// Remove every leading / trailing / leading and trailing occurrence of the one
// character c (one or two bytes).
void TrimLeadingChar(std::string& text, std::string_view c);
void TrimTrailingChar(std::string& text, std::string_view c);
void TrimBothChar(std::string& text, std::string_view c);
// 1-based byte position of the first occurrence of search in text that starts
// on a character; 0 when there is none or either text is empty.
std::int32_t TextPosition(std::string_view search, std::string_view text);
// Non-overlapping occurrences, searching on after the end of each; 0 for an
// empty search text.
std::int32_t CountOccurrences(std::string_view search, std::string_view text);
// Length of the text after every occurrence of search is replaced.
std::int64_t ReplacedLength(std::string_view search, std::string_view replacement, std::string_view text);
// The text with every occurrence replaced, left to right.
std::string ReplaceAllText(std::string_view search, std::string_view replacement, std::string_view text);
// "%" matches any run of characters (also none), "_" one character; no escape
// character; other characters compare by CompareLocaleChars (bytes for language 0),
// two-byte characters as a whole.
bool LikeMatch(TLanguageId language, TSortId sort, std::string_view value, std::string_view pattern);

}  // namespace kiri
