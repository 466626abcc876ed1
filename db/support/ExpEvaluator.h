#pragma once
// The expression evaluator: the value of a checked (ExpChecker.h) and usually
// prepared (ExpTree.h) tree for one record, and the meaning of every built-in
// function and predicate.
//
// Column values come from a callback of the owner; the evaluator knows nothing
// of records. Every result is a new node from the pool: a copy of the evaluated
// node with its value, NULL flag and (where the rules say so) type and size
// set, Kind 5 (4 for a sub-select), no links and no arguments. The caller gives
// it back with ReleaseExpToken. Intermediate results are given back at once.
//
// Evaluation is lazy where the engine promises it: AND and OR evaluate their
// right operand first and skip the left one when the right decides; an IN list
// stops at the first match; BETWEEN evaluates its high bound only when the low
// one holds; IF, IFNULL and COALESCE evaluate only the branch they choose.
//
// Text is code page 932. LIKE, TRIM, POS, OCCURS, REPLACE, UPPER and LOWER work
// on whole characters (a "_" or "%" byte inside a two-byte character is no
// wildcard, a case change never touches a second byte); LENGTH and SUBSTRING
// count bytes but never cut a two-byte character in half. Every size that a
// value decides is computed in 64 bits and bounded by kMaxExpValueSize.
//
// The evaluator raises only for a column reference without a callback (11949)
// and whatever the callback or the SQL engine raise; division by zero, failed
// conversions and type pairs without a rule give NULL or false.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/support/ExpToken.h"
#include "db/support/Locale.h"
#include "db/support/ValueText.h"

namespace kiri {

// Puts the value of the column reference `result` (a copy of the column node:
// FieldNo, ColumnName, DataType... are set) for the record into it: the value in
// storage form (a memo's or BLOB's whole contents, with DataSize set and the
// buffer grown with SetCapacity), IsNull and, where the value's cursor is not the
// column node's own, ColumnCursor (see ExpCursorServices.h).
using TExpColumnCallback = void (*)(void* owner, const void* record, TExpToken* result);

// The value of the tree for one record. The record and the owner are only
// passed on to the callback; language and sort id govern every string
// comparison, LIKE, UPPER and LOWER.
TExpToken* EvaluateExpression(const TExpToken* node, const void* record, void* owner, TExpColumnCallback callback,
                              TLanguageId language, TSortId sort);

// Puts the source's value into the target, whose type and size are fixed (CAST,
// IF, IFNULL, COALESCE): NULL stays NULL; to or from a BLOB the bytes are copied
// (a BLOB target takes the source's size; a string target keeps what fits, cut
// at a character boundary; a bytes target keeps its own size); a string goes
// into a string as far as it fits; otherwise the value is converted
// (ConvertFieldValue) and a failed conversion gives NULL.
void ConvertNodeValue(TExpToken& target, const TExpToken& source);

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
