#pragma once
// The tables a statement reads or changes, and its JOIN ... ON clauses, as the
// parser leaves them for planning: each source table is named and numbered; its
// database, cursor, record buffer and joins are filled in by planning and
// execution.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/support/SqlServices.h"

namespace kiri {
class TDataCursor;
class TDataDirectory;
class TExpToken;
}  // namespace kiri

namespace kiri::sql {

class TDataQuery;
class TSourceTable;

// A filter installed on a source cursor; 0 for none.
using TFilterHandle = std::uint32_t;

// Join kinds of TJoin and TJoinExpression.
enum TJoinKind : std::uint8_t {
  jkChained = 0,  // no condition: every target row for every source row (plans only)
  jkInner = 1,
  jkLeftOuter = 2,
  jkRightOuter = 3,
};

// One edge of a planned join tree (built by planning).
struct TJoin {
  TSourceTable* Source = nullptr;
  std::uint8_t Kind = jkChained;
  TSourceTable* Target = nullptr;
  TExpToken* Condition = nullptr;  // owned
  TFilterHandle Filter = 0;
  ~TJoin();
};

// One table use of a statement part; owned by the part's SourceTables or
// FunctionTables.
class TSourceTable final : public kiri::TSourceTable {
 public:
  explicit TSourceTable(TDataQuery* query);
  ~TSourceTable() override;
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  TDataQuery* Query;
  TDataDirectory* Database = nullptr;  // held from opening until the source goes (planning)
  TDataCursor* Cursor = nullptr;       // the source's cursor once planning opens it
  std::uint8_t InMemory = 0;           // MEMORY was written before the table name
  std::uint16_t JoinPosition = 0;      // place in the planned join order, 1-based
  std::uint16_t TableNumber = 0;       // place in the statement text, 1-based
  // "Memory" for a MEMORY table; the directory (or remote database) a written
  // path names; empty for a plain name: the statement's own database.
  std::string DatabaseName;
  std::string TableName;        // bare: no directory, no ".DAT"
  std::string CorrelationName;  // defaults to the bare table name
  std::uint16_t RecordSize = 0;
  std::vector<std::uint8_t> RecordBuffer;
  std::vector<std::unique_ptr<TJoin>> Joins;
  std::uint8_t AtEnd = 0;
  TExpToken* RowCondition = nullptr;  // owned
  // The condition of the join that positions this source now, tested on each
  // record read for it (the stand-in for the join's filter); not owned.
  const TExpToken* JoinCondition = nullptr;

  // The written name: "/" become "\"; a MEMORY source or a name with a
  // directory is split into database and bare table; ".DAT" is dropped; the
  // correlation name defaults to the bare table name. Ignored while the cursor
  // is open.
  void SetTableName(std::string_view tableName) override;
  void SetCorrelationName(std::string_view name);
  // Execution reads it from the open cursor; until then there is none to read.
  std::int32_t GetLastAutoInc() override;
};

// One JOIN ... ON of a statement part, owned by its JoinExpressions.
struct TJoinExpression {
  TDataQuery* Query = nullptr;
  std::uint8_t Kind = jkInner;  // 1 INNER or plain JOIN, 2 LEFT [OUTER], 3 RIGHT [OUTER]
  TSourceTable* Table = nullptr;  // the table written after JOIN
  // The ON condition. Owned here until planning moves it into a TJoin (and
  // clears this), so that a statement that fails before planning loses nothing.
  TExpToken* Condition = nullptr;
  ~TJoinExpression();
};

// Names compared without regard to case (ASCII letters; two-byte characters
// compared whole, byte for byte).
bool SameName(std::string_view a, std::string_view b);
// The key under which SameName names are equal.
std::string NameKey(std::string_view name);

}  // namespace kiri::sql
