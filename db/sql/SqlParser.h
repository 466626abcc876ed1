#pragma once
// The SQL parser behind TDataQuery::Parse (private to db/sql): recursive
// descent over the expression parser's tokens, one statement into one part.
// Statement keywords and clauses are matched here; every expression inside a
// clause goes to the expression parser with the options and the context name
// of its place. Every failure is engine error 11949 with a message of
// SqlMessages.h, raised through the expression parser.
//
// Keywords are unquoted identifiers in any letter case, and only where the
// grammar asks for one: a bracketed or quoted word is always a name.
//
// The parser never recurses without bound: UNION chains are parsed in a loop,
// join parentheses are counted, and sub-selects (the one place where the
// expression parser re-enters this parser) are bounded by kMaxQueryNesting.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "db/sql/DataQuery.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlMessages.h"
#include "db/support/ExpParser.h"
#include "db/support/ExpToken.h"

namespace kiri::sql {

// Sets the expression parser's context name for one hand-over and puts the
// previous one back afterwards (also when the hand-over fails).
class TContextName {
 public:
  TContextName(TExpressionParser& parser, std::string_view context) : parser_(parser), saved_(parser.ContextText) {
    parser_.ContextText = std::string(context);
  }
  ~TContextName() { parser_.ContextText = std::move(saved_); }
  TContextName(const TContextName&) = delete;
  TContextName& operator=(const TContextName&) = delete;

 private:
  TExpressionParser& parser_;
  std::string saved_;
};

// Sole owner of a tree that the parser only inspects.
struct TTreeHolder {
  TExpToken* Tree = nullptr;
  ~TTreeHolder() { ReleaseExpTokenTree(Tree); }
};

class TSqlParser {
 public:
  TSqlParser(TDataQuery& query, TQueryStatement& statement);

  // The statement dispatch, the clauses and the end of the statement.
  void ParseStatement(bool unionMember);

 private:
  // ---- Tokens
  bool Keyword(std::string_view word) const { return p_.IsKeyword(word); }
  bool AnyKeyword(std::initializer_list<std::string_view> words) const;
  bool Is(char c) const { return p_.IsTokenKind(static_cast<std::uint8_t>(c)); }
  bool IsName() const { return p_.IsNameToken(); }
  bool IsInteger() const { return p_.IsTokenKind(tkInteger); }
  bool AtEnd() const { return p_.IsTokenKind(tkEnd); }
  std::string Text() const { return p_.GetTokenText(); }
  void Next() { p_.NextToken(); }
  // Consumes the keyword when it is current.
  bool Accept(std::string_view word);
  bool Accept(char c);
  // Requires the keyword (else the message with the current token's text) and consumes it.
  void Expect(std::string_view word, TSqlMessage message);
  [[noreturn]] void Fail(TSqlMessage message, std::string_view a = {}, std::string_view b = {}) const;
  [[noreturn]] void FailFound(TSqlMessage message) const { Fail(message, Text()); }
  // The current integer token as a 32-bit value (an out-of-range number is an
  // SQL error naming the place); consumes it.
  std::int32_t TakeInteger(std::string_view place);
  // Lookahead: whether the token after the current one is an integer, or the
  // keyword SELECT. The current token is not moved.
  bool NextTokenIsInteger() const;
  bool NextTokenIsSelect() const;
  template <typename Test>
  bool PeekNext(Test test) const;

  // ---- Expressions
  enum class TLevel { Full, Additive, Unary, Primary };
  // One expression at the current token with the options and context name of
  // its place; raises `empty` when none starts there.
  TExpToken* Expression(TLevel level, TExpParseOptions options, std::string_view context, TSqlMessage empty);
  // A quoted string (not a parameter) written where a column is named becomes
  // a column reference of that name.
  static void TakeStringAsColumn(TExpToken* node, std::uint8_t firstTokenKind);
  // An additive expression of constants, evaluated now, as text.
  std::string EvaluateText(std::string_view context, TSqlMessage empty);

  // ---- Names and sources
  // A name token, optionally "\" and a second one: table, or database\table.
  std::string TableNameParts(TSqlMessage missing);
  // Table name of CREATE TABLE, ALTER TABLE, DROP TABLE, DROP INDEX and
  // CREATE INDEX (name token, optional MEMORY, name [\ name]) into TargetTableName.
  void DefinitionTableName(TSqlMessage missing);
  enum class TSourceList { Select, Update, Delete };
  // One source of FROM (SELECT, DELETE, the further sources of UPDATE): counted
  // "(", MEMORY, name, correlation name, joins.
  void Source(TSourceList list);
  // The JOIN clauses after a source, and the tests after its last one.
  void Joins();
  bool IsCorrelationStopWord(TSourceList list) const;
  // Optional WHERE (options 28).
  void Where();

  // ---- SELECT
  void Select();
  void SelectColumn();
  void Into();
  void GroupBy();
  void OrderBy();
  void SelectOptions();
  void Top();
  void Language();
  void Encrypted();
  void UnionChain();

  // ---- INSERT, UPDATE, DELETE
  void Insert();
  void Update();
  void UpdateFrom();
  void Delete();
  void CommitOptions();

  // ---- Definitions and transactions
  void CreateTable();
  void AlterTable();
  void CreateIndex();
  void DropTable();
  void DropIndex();
  TCreateField* ColumnDefinition(bool typeRequired);
  TExpToken* ColumnNameAndType(bool typeRequired);
  void ColumnOptions(TCreateField& field, bool alter);
  std::string OptionValue(TSqlMessage message);
  bool AtPrimaryKeyClause() const;
  TCreateIndex* PrimaryKeyClause();
  void IndexOptions(TCreateIndex& index);
  void IndexColumns(TCreateIndex& index, TSqlMessage leftParen, TSqlMessage rightParen, bool checkCorrelation);
  void Compress(TCreateIndex& index);
  void TableOptions(bool alter);
  void TextIndex();
  void UserVersion();
  void LastAutoInc();

  void EndOfStatement();

  TDataQuery& q_;
  TQueryStatement& st_;
  TExpressionParser& p_;
  int joinParentheses_ = 0;
};

}  // namespace kiri::sql
