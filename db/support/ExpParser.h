#pragma once
// The expression parser: the tokenizer of filter texts and SQL statements and the
// recursive-descent grammar that builds TExpToken trees from the tokens.
//
// One parser belongs to each engine cursor (filter expressions) and one to each
// SQL statement; the SQL engine drives the same tokenizer for its own statement
// syntax (SetText, NextToken, GetTokenText, IsKeyword, IsTokenKind, the marks)
// and calls the grammar levels ParseExpression, ParseAdditive, ParseUnary,
// ParsePrimary and ParseDataType directly.
//
// Every error is raised at once through RaiseEngineError with the owner's
// ErrorCode, the database and table contexts ErrorDatabase and ErrorTable, and a
// message (the extra text) that ends with " in " or " found in " and ContextText.
// There is no recovery: after an error the owner gives the parser a new text.
//
// Text is code page 932: identifiers, quoted strings, bracketed names and
// comments are scanned by whole characters, so the second byte of a two-byte
// character (ソ 0x83 0x5C, ゾ 0x83 0x5D, ー 0x81 0x5B) never ends or starts a token.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/support/ExpToken.h"

namespace kiri {

class TQueryStatement;
struct TExpFunctionDef;

// Token kinds (values of TokenKind); any other value is a one-character token
// whose kind is the character's code (40 for "(", 61 for "=").
enum TParserTokenKind : std::uint8_t {
  tkEnd = 0,
  tkIdentifier = 1,
  tkBracketName = 2,   // [name]
  tkString = 3,        // 'string'
  tkQuotedName = 4,    // "name"
  tkCharConstant = 5,  // #nnn
  tkInteger = 6,
  tkFloat = 7,
};

// Option bits passed down through every grammar level: which constructs the
// caller admits.
using TExpParseOptions = std::uint8_t;
enum : TExpParseOptions {
  poAggregates = 1,           // SUM, RUNSUM, AVG, MIN, MAX, COUNT
  poAllColumns = 2,           // "*", alone or after a correlation name
  poExtendedPredicates = 4,   // LIKE, BETWEEN, IN, IS NULL and their NOT forms
  poParameters = 8,           // "?"
  poSubSelects = 16,          // IN (SELECT ...)
};
// The options of table filters.
constexpr TExpParseOptions kFilterParseOptions = poExtendedPredicates;

// Deepest nesting of parentheses and function calls, and deepest tree, that the
// grammar builds; the serialised-tree reader refuses deeper trees as well.
constexpr int kMaxExpressionNesting = 200;
constexpr int kMaxExpressionDepth = 4096;

// The clock that CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP read when the
// text is parsed: the day number (0001-01-01 is day 1) and the milliseconds since
// midnight, local time.
struct TExpClockReading {
  std::int32_t Date = 0;
  std::int32_t TimeOfDay = 0;
};
using TExpClock = TExpClockReading (*)();
TExpClockReading SystemExpClock();

class TExpressionParser {
 public:
  // A parser without text. The owner is the cursor or other object that parses
  // (a reference only); a statement owner also receives the "?" nodes and the
  // sub-select parts.
  TExpressionParser();
  explicit TExpressionParser(void* owner);
  explicit TExpressionParser(TQueryStatement* statement);
  ~TExpressionParser();
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  void* Owner = nullptr;
  TQueryStatement* Statement = nullptr;  // set when the owner is an SQL statement
  std::uint16_t ErrorCode = 0;           // engine code of every parse error
  std::string ErrorDatabase;             // database context of parse errors
  std::string ErrorTable;                // table context of parse errors
  std::string ContextText;               // what is being parsed; ends every message
  TExpClock Clock = nullptr;             // null: SystemExpClock

  // ---- Tokenizer --------------------------------------------------------------
  // Takes a private copy of the text (up to its first zero byte) and puts the
  // position at its start with no current token; call NextToken next.
  void SetText(std::string_view text);
  // Drops the text and every position.
  void Reset();
  // Reads the next token and returns its kind.
  std::uint8_t NextToken();
  // The current token's text: without delimiters and with doubled quotes made
  // single for [name], 'string' and "name"; as written for every other kind.
  std::string GetTokenText() const;
  std::uint8_t TokenKind() const { return TokenKind_; }
  bool IsNameToken() const;
  // True when the current token is an identifier equal to word without regard to case.
  bool IsKeyword(std::string_view word) const;
  bool IsTokenKind(std::uint8_t kind) const { return TokenKind_ == kind; }
  // The current token is the first of the marked text.
  void MarkExpressionStart();
  // From the mark through the last token consumed, CR and LF removed.
  std::string GetMarkedText() const;
  // Byte offsets of the current token and of the scan position (tests, SQL engine).
  std::int32_t TokenStart() const { return TokenStart_; }
  std::int32_t Position() const { return Position_; }

  // ---- Grammar ----------------------------------------------------------------
  // Each level starts at the current token and leaves the first token it did not
  // consume current; none requires the text to end after it. The caller owns the
  // returned tree (give it back with ReleaseExpTokenTree).
  TExpToken* ParseExpression(TExpParseOptions options);  // OR
  TExpToken* ParseAnd(TExpParseOptions options);
  TExpToken* ParseNot(TExpParseOptions options);
  TExpToken* ParsePredicate(TExpParseOptions options);
  TExpToken* ParseAdditive(TExpParseOptions options);       // + - ||
  TExpToken* ParseMultiplicative(TExpParseOptions options); // * /
  TExpToken* ParseUnary(TExpParseOptions options);          // sign before a primary
  TExpToken* ParsePrimary(TExpParseOptions options);
  // A whole expression that must be followed by the end of the text: what the
  // filter owner uses, so that a filter text with tokens left over is refused
  // ("Unknown or unexpected symbol '<token>' found in <context>").
  TExpToken* ParseCompleteExpression(TExpParseOptions options);
  // An SQL data type into the node's DataType and SubType; size, precision,
  // scale and BLOB arguments become arguments 1 and 2 of the node. Without a type
  // keyword: nothing when optional, else an error.
  void ParseDataType(TExpToken* node, TExpParseOptions options, bool optional);
  void ParseDataType(TExpToken* node, bool optional) { ParseDataType(node, 0, optional); }

  // Raises the parser's error with the message (cut to 255 bytes).
  [[noreturn]] void RaiseParseError(std::string_view message) const;

 private:
  class Guard;
  friend class Guard;
  struct Tree;

  void ScanQuoted(char quote, std::uint8_t kind);
  [[noreturn]] void RaiseUnclosed(std::string_view what, std::int32_t contentStart);
  std::string Found() const;  // current token text + "'" + " in " + context

  TExpToken* Finish(Tree tree);
  template <typename Level>
  TExpToken* Run(Level level, TExpParseOptions options);
  Tree OrLevel(TExpParseOptions options);
  Tree AndLevel(TExpParseOptions options);
  Tree NotLevel(TExpParseOptions options);
  Tree PredicateLevel(TExpParseOptions options);
  Tree AdditiveLevel(TExpParseOptions options);
  Tree MultiplicativeLevel(TExpParseOptions options);
  Tree UnaryLevel(TExpParseOptions options);
  Tree PrimaryLevel(TExpParseOptions options);
  Tree NumberConstant();
  Tree CharConstant();
  Tree NameOrColumn(TExpParseOptions options);
  Tree Aggregate(const TExpFunctionDef& row, TExpParseOptions options);
  Tree Function(const TExpFunctionDef& row, TExpParseOptions options);
  Tree ClockConstant(std::string_view keyword, std::uint8_t type);
  Tree BooleanConstant(bool value);
  Tree ExtendedPredicate(Tree left, TExpParseOptions options);
  Tree InList(Tree left, bool negated, std::string text, TExpParseOptions options);
  void ExpectFunctionParenthesis(std::string_view keyword);
  void ExpectKeyword(std::string_view keyword, std::string_view message);
  void ExpectRightParenthesis(std::string_view message);
  void DataTypeArguments(TExpToken* node, std::string_view name, TExpParseOptions options, bool required, bool blob);
  void EnterNesting();
  TExpClockReading ReadClock() const;

  std::int32_t TextSize_ = 0;    // bytes of the copy including its terminator; 0 without text
  std::string TextCopy_;         // private copy; a zero byte follows its last character
  std::int32_t Position_ = -1;   // where the tokenizer continues; -1 without text
  std::int32_t TokenStart_ = -1;
  std::uint8_t TokenKind_ = tkEnd;
  std::int32_t TokenEnd_ = -1;    // after the closing delimiter of [name], 'string', "name"
  std::int32_t ContentEnd_ = -1;  // end of the characters between the delimiters
  std::int32_t MarkedStart_ = -1;
  std::int32_t PreviousEnd_ = -1;
  int Nesting_ = 0;     // grammar recursion in progress
  int ParseDepth_ = 0;  // public grammar calls in progress (the SQL engine re-enters)
  std::vector<TExpToken*> NewParameters_;  // "?" nodes handed to the statement by the calls in progress
};

}  // namespace kiri
