#pragma once
// The built-in functions and predicates of the expression language, one row
// each: the name, how the grammar reads its arguments, the type the grammar
// gives the node, how many arguments a node read from a peer may carry, where
// the linked serialised layout puts them, the type checker's rule and the
// evaluator's routine. The grammar (ExpGrammar.cpp), the type checker
// (ExpChecker.cpp), the evaluator (ExpFunctions.cpp), the serialiser
// (ExpStream.cpp) and the tree dump read the rows; nothing else knows a
// function by its code.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kiri {

class TExpToken;

namespace expcheck {
class TExpTypeCheck;
}
namespace expeval {
class TEvaluation;
struct TFrame;
struct TStep;
}  // namespace expeval

// How the grammar reads a function's arguments after its keyword and "(";
// predicates are read by the predicate level and have none.
enum class TExpSyntax : std::uint8_t {
  None,
  Aggregate,  // SUM(a): only where aggregates are admitted
  One,        // UPPER(a)
  FromFor,    // SUBSTRING(a FROM b [FOR c])
  WithIn,     // REPLACE(a WITH b IN c)
  In,         // POS(a IN b)
  As,         // CAST(a AS type)
  Trim,       // TRIM(LEADING | TRAILING | BOTH c FROM x): the keyword picks the row
  Extract,    // EXTRACT(YEAR ... SECOND FROM a): the keyword picks the row
  To,         // ROUND(a [TO b])
  Condition,  // IF(condition THEN b ELSE c), "," for THEN and ELSE; LIKE and the like admitted
  ThenElse,   // IFNULL(a THEN b ELSE c), "," for THEN and ELSE
  List,       // COALESCE(a, b, ...)
  InColumn,   // TEXTSEARCH(a IN column)
  TableName,  // LASTAUTOINC(table)
};

// Where the linked serialised layout, which has no argument lists, puts a
// node's arguments (ConvertToLinkedTree).
enum class TExpLinkedForm : std::uint8_t {
  Keep,       // not converted: the arguments stay in the list
  LeftRight,  // Left argument 0, Right argument 1
  ThreeArgs,  // Left 0, Right 1, and argument 1's Right argument 2
  InList,     // Left 0, Right 1, and each value's Right the next value
  OneArg,     // Left 0
  Swapped,    // Left 1, Right 0
  Replace,    // Left 2, Right 0, and argument 0's Right argument 1
  If,         // Left 0, Right 1, NextArgument 2
};

struct TExpFunctionDef;
using TExpTypeRule = void (*)(expcheck::TExpTypeCheck& check, const TExpFunctionDef& row, TExpToken* node,
                              bool fromStrings);
using TExpRoutine = expeval::TStep (*)(expeval::TEvaluation& evaluation, expeval::TFrame& frame);

// No limit on the arguments a node may carry.
constexpr std::uint16_t kAnyArgumentCount = 0xFFFF;

struct TExpFunctionDef {
  std::uint8_t Kind;             // nkFunction or nkPredicate
  std::uint8_t Code;             // TExpOperator
  const char* Name;              // the operator as a dump shows it: "SUBSTRING", "TRIM LEADING", "NOT IN SELECT"
  const char* Keyword;           // the word the grammar reads and the messages name: "TRIM", "NOT IN"
  const char* Part;              // the word in the parentheses that picks this row (TRIM, EXTRACT); null
  TExpSyntax Syntax;
  std::uint8_t ParsedType;       // the DataType the grammar gives the node (0: none or its own rule)
  std::uint8_t MinArguments;     // what a node read from a peer may carry;
  std::uint16_t MaxArguments;    // 0: such a node never travels
  TExpLinkedForm Linked;
  TExpTypeRule Check;            // the type checker's rule (ExpChecker.cpp)
  TExpRoutine Evaluate;          // the evaluator's routine (ExpFunctions.cpp)
};

// The row of a function (kind 10) or predicate (kind 12) code; null for any
// other kind or a code without a row.
const TExpFunctionDef* FindExpFunction(std::uint8_t kind, std::uint8_t code);
// The first function row whose keyword the word is (case-insensitive); null when none.
const TExpFunctionDef* FindExpFunctionKeyword(std::string_view word);
// Every row, in the order of the grammar's keyword look-up.
const TExpFunctionDef* ExpFunctionsBegin();
const TExpFunctionDef* ExpFunctionsEnd();

}  // namespace kiri
