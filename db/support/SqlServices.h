#pragma once
// What the expression language calls of the SQL engine. The SQL engine (db/sql)
// sits above this library, so the expression code reaches it only through these
// abstract classes, which the SQL engine's statement, statement part and source
// table implement:
//  - the grammar appends "?" nodes to the statement's parameter list and, for
//    IN (SELECT ...), makes a statement part, registers it with the statement and
//    lets it parse the sub-select from the parser's current token;
//  - the type checker binds the sub-select's column and creates the source
//    tables named by LASTAUTOINC and IDENT_CURRENT;
//  - the evaluator filters the sub-select's result by the tested value and reads
//    a source table's last auto-increment value.

#include <cstdint>
#include <memory>
#include <string_view>

namespace kiri {

class TExpToken;
class TSourceTable;

// One statement part (a SELECT and the like). Owned by its statement.
class TDataQuery {
 public:
  virtual ~TDataQuery() = default;

  // The part is the SELECT of an IN predicate (set by the grammar before Parse).
  std::uint8_t SubSelect = 0;

  // Parses one SQL statement into the part, starting at the statement parser's
  // current token (for a sub-select the keyword SELECT); on return the current
  // token is the first one after the statement. Errors are raised through the
  // parser (the statement's error code and contexts).
  virtual void Parse(bool subQuery, TDataQuery* unionPart, TDataQuery* parent) = 0;
  // Resolves the one result column of an IN sub-select into the node: FieldNo,
  // CorrelationName, DataType, SubType, DataSize, Scale and, for a table column,
  // ColumnCursor (ExpCursorServices.h). False when the column cannot be found.
  virtual bool BindSubSelectColumn(TExpToken* subSelectNode) = 0;
  // Sets "sub-select column = tested value" as the filter of the part's result
  // cursor, replacing the one set for the previous record; the comparison's
  // Left is the tested value, its Right the sub-select node.
  virtual void SetSubSelectFilter(TExpToken* comparison) = 0;
  // Record count of the part's result cursor under the current sub-select filter.
  virtual std::int32_t SubSelectRecordCount() = 0;
  // A new source table of this part, not yet named and without a cursor; the
  // part's list of source tables owns it.
  virtual TSourceTable* CreateSourceTable() = 0;

  // The steps of the engine's sort of result records (GROUP BY). Rows are
  // record images of the result table. AggregateRows with start 1 sets up the
  // to row as a group's first row (the from row is the previous group's row,
  // or the row itself for the very first); with start 0 it adds the from row
  // into the to row. FinishGroupRow completes a finished group's row
  // (averages); GroupRowPasses is the HAVING test, false dropping the row.
  // The sort calls the last two as (0, row, row). A part without grouping
  // keeps the defaults.
  virtual bool AggregateRows(std::uint8_t /*start*/, std::uint8_t* /*fromRow*/, std::uint8_t* /*toRow*/) {
    return true;
  }
  virtual bool FinishGroupRow(std::uint8_t /*start*/, std::uint8_t* /*row*/, std::uint8_t* /*sameRow*/) {
    return true;
  }
  virtual bool GroupRowPasses(std::uint8_t /*start*/, std::uint8_t* /*row*/, std::uint8_t* /*sameRow*/) {
    return true;
  }
};

// A source table of a statement part.
class TSourceTable {
 public:
  virtual ~TSourceTable() = default;
  // The table the source table stands for (a ".DAT" extension is stripped; a
  // name with a directory part names a table of that directory). Ignored while
  // the source table's cursor is open.
  virtual void SetTableName(std::string_view tableName) = 0;
  // The last auto-increment value of the source table's open cursor.
  virtual std::int32_t GetLastAutoInc() = 0;
};

// The SQL engine's statement handle, as the expression parser sees its owner.
class TQueryStatement {
 public:
  virtual ~TQueryStatement() = default;

  // Appends a "?" node to the statement's parameter list (order of the text).
  // The tree owns the node; the list only refers to it.
  virtual void AddParameter(TExpToken* node) = 0;
  // Takes a node off the parameter list again: the grammar calls it for the
  // nodes of a parse that failed, whose trees are given back to the pool.
  virtual void RemoveParameter(TExpToken* node) = 0;
  // A new, empty statement part whose owner is this statement (RequestLive 1).
  virtual std::unique_ptr<TDataQuery> CreateQuery() = 0;
  // Appends a part to the statement's parts; from then on the statement owns it.
  // Returns the part.
  virtual TDataQuery* AddQuery(std::unique_ptr<TDataQuery> part) = 0;
};

}  // namespace kiri
