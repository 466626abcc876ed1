#pragma once
// The rows of a canned result (private to db/sql): one row as a record image
// with the contents of its BLOB fields, appending rows to the result table and
// reading them back, the order of field values, the aggregates of a group,
// and sorting, de-duplicating and grouping the result table.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/sql/DataQuery.h"
#include "db/support/Bcd.h"

namespace kiri::sql {

// One result row: the record image and the contents of its BLOB fields.
struct TRow {
  std::vector<std::uint8_t> Record;
  std::vector<std::pair<std::uint16_t, std::string>> Blobs;
};

struct TSortKey {
  std::uint16_t Field = 0;  // result field number
  bool Descending = false;
};

// The running value of one aggregate column over a group.
struct TAggregate {
  TResultField* Column = nullptr;
  TFieldDesc Desc;
  bool Null = true;
  std::int64_t Int = 0;
  double Float = 0;
  Currency Money = 0;
  std::vector<std::uint8_t> Extreme;  // MIN and MAX: the record holding the value
  std::int32_t Count = 0;
};

inline TDataCursor& Result(TDataQuery& query) { return *query.ResultCursor; }

// The whole contents of a record's BLOB (read through a copy of the record).
void ReadBlob(TDataCursor& cursor, std::uint16_t field, const std::uint8_t* record, std::string& contents);
// Appends the row (its BLOBs written first) to the result table.
void AppendRow(TDataCursor& cursor, TRow& row);
// The BLOB contents of a record read from the cursor (BLOB fields not blank).
void ReadRowBlobs(TDataCursor& cursor, TRow& row);
// -1, 0 or 1 for the field's values in two records; NULL first.
int CompareValues(const TFieldDesc& desc, const std::uint8_t* a, const std::uint8_t* b, TLanguageId language,
                  TSortId sort, bool noCase);

std::vector<TAggregate> AggregatesOf(TDataQuery& query);
// A new group: every aggregate but RUNSUM starts again.
void Restart(TAggregate& a);
void Accumulate(TDataQuery& query, TAggregate& a, const std::uint8_t* record);
// Writes the aggregate's value into the row; rows: the group had rows.
void Finish(TDataQuery& query, TAggregate& a, std::uint8_t* row, bool rows);

// Sorts the canned result table in place on the engine's sort (bounded
// memory, stable): distinct drops rows equal in every key to the row before
// them; grouping folds rows equal in the keys into one row each through the
// part's aggregates and HAVING, numbering the rows it keeps afresh. limit:
// rows (groups) kept, -1 all.
void SortResult(TDataQuery& query, const std::vector<TSortKey>& keys, bool noCase, bool distinct, bool grouping,
                std::int32_t limit);
std::vector<TSortKey> AllColumnKeys(TDataQuery& query);
std::vector<TSortKey> OrderKeys(TDataQuery& query);
std::vector<TSortKey> GroupKeys(TDataQuery& query);
bool HavingHolds(TDataQuery& query, const std::uint8_t* row);
// The smaller of two row limits (-1: none).
std::int32_t MinLimit(std::int32_t a, std::int32_t b);

}  // namespace kiri::sql
