/*
 * Supplies in-memory doubles for the interfaces that the expression parser calls back into, and
 * records what it asks of them so that tests can check it. FakeStatement owns one parser and the
 * query parts handed to it. A FakeQuery holds a reference to its statement and pulls tokens from
 * that same parser, so a nested SELECT goes on at the token where the outer expression stopped.
 * Because of that reference, a part must not outlive its statement.
 */
#pragma once
// A stand-in for the SQL engine's statement, statement part and source table, as
// the expression code calls them. The part parses a tiny SELECT through the
// statement's own parser:
//   SELECT <expression> FROM <name> [WHERE <expression>]
// so that sub-selects re-enter the grammar as the real engine does.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db/support/ExpParser.h"
#include "db/support/ExpToken.h"
#include "db/support/SqlServices.h"

namespace kiri::test {

class FakeStatement;

class FakeSourceTable : public TSourceTable {
 public:
  void SetTableName(std::string_view tableName) override { Name = std::string(tableName); }
  std::int32_t GetLastAutoInc() override { return LastAutoInc; }
  std::string Name;
  std::int32_t LastAutoInc = 0;
};

class FakeQuery : public TDataQuery {
 public:
  explicit FakeQuery(FakeStatement& statement) : statement_(statement) {}
  // The trees built by Parse belong to this object. A tree that a test stores in LastFilter is
  // given up to it as well, while the nodes in FilterCalls are borrowed and not released here.
  ~FakeQuery() override {
    ReleaseExpTokenTree(SelectColumn);
    ReleaseExpTokenTree(Where);
    ReleaseExpTokenTree(LastFilter);
  }

  void Parse(bool subQuery, TDataQuery* unionPart, TDataQuery* parent) override;
  // Succeeds when Parse left a bare column in the select list. For another kind of expression, or
  // before Parse has run, it returns false and leaves the node untouched.
  bool BindSubSelectColumn(TExpToken* node) override {
    if (SelectColumn == nullptr || SelectColumn->Kind != nkColumn) return false;
    node->FieldNo = 1;
    node->DataType = 6;
    node->DataSize = 4;
    return true;
  }
  void SetSubSelectFilter(TExpToken* comparison) override { FilterCalls.push_back(comparison); }
  std::int32_t SubSelectRecordCount() override { return RecordCount; }
  // Tables are held by pointer, so the address returned stays valid when the vector grows.
  TSourceTable* CreateSourceTable() override {
    Sources.push_back(std::make_unique<FakeSourceTable>());
    return Sources.back().get();
  }

  bool ParsedAsSubQuery = false;
  bool HadUnionPart = false;
  bool HadParent = false;
  std::string TableName;
  TExpToken* SelectColumn = nullptr;
  TExpToken* Where = nullptr;
  TExpToken* LastFilter = nullptr;
  std::vector<TExpToken*> FilterCalls;
  std::int32_t RecordCount = 0;
  std::vector<std::unique_ptr<FakeSourceTable>> Sources;

 private:
  FakeStatement& statement_;
};

class FakeStatement : public TQueryStatement {
 public:
  FakeStatement() : Parser(this) {
    Parser.ErrorCode = 11949;
    Parser.ContextText = "SQL statement";
  }

  void AddParameter(TExpToken* node) override { Parameters.push_back(node); }
  void RemoveParameter(TExpToken* node) override {
    Parameters.erase(std::remove(Parameters.begin(), Parameters.end(), node), Parameters.end());
  }
  std::unique_ptr<TDataQuery> CreateQuery() override { return std::make_unique<FakeQuery>(*this); }
  TDataQuery* AddQuery(std::unique_ptr<TDataQuery> part) override {
    Parts.push_back(std::move(part));
    return Parts.back().get();
  }
  FakeQuery* Part(std::size_t i) const { return static_cast<FakeQuery*>(Parts.at(i).get()); }

  TExpressionParser Parser;
  std::vector<TExpToken*> Parameters;
  std::vector<std::unique_ptr<TDataQuery>> Parts;
  TExpParseOptions WhereOptions = poExtendedPredicates | poParameters | poSubSelects;
};

// Defined after FakeStatement because it needs that type complete to reach the parser. On return
// the parser stands on the first token after the statement, for example the closing bracket of a
// sub-select, from where the outer expression continues.
inline void FakeQuery::Parse(bool subQuery, TDataQuery* unionPart, TDataQuery* parent) {
  ParsedAsSubQuery = subQuery;
  HadUnionPart = unionPart != nullptr;
  HadParent = parent != nullptr;
  TExpressionParser& p = statement_.Parser;
  if (!p.IsKeyword("SELECT")) p.RaiseParseError("SELECT expected in " + p.ContextText);
  p.NextToken();
  SelectColumn = p.ParseExpression(poAllColumns);
  if (!p.IsKeyword("FROM")) p.RaiseParseError("FROM expected in " + p.ContextText);
  p.NextToken();
  TableName = p.GetTokenText();
  p.NextToken();
  if (p.IsKeyword("WHERE")) {
    p.NextToken();
    Where = p.ParseExpression(statement_.WhereOptions);
  }
}

}  // namespace kiri::test
