#pragma once
// The rows of a canned result (private to db/sql): one row as a record image
// with the contents of its BLOB fields, appending rows to the result table and
// reading them back, the order of field values, the aggregates of a group,
// and sorting, de-duplicating and grouping the result table.

#include <cstdint>
#include <map>
#include <memory>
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
struct TAggregateValue {
  bool Null = true;
  std::int64_t Int = 0;
  double Float = 0;
  Currency Money = 0;
  std::vector<std::uint8_t> Extreme;  // MIN and MAX: the record holding the value
  std::int32_t Count = 0;
};

// An aggregate column with the running value of the group being folded.
struct TAggregate : TAggregateValue {
  TResultField* Column = nullptr;
  TFieldDesc Desc;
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
void Accumulate(TDataQuery& query, const TAggregate& a, TAggregateValue& value, const std::uint8_t* record);
// Adds the running value of other rows of the group (folded apart) into value.
void Merge(TDataQuery& query, const TAggregate& a, TAggregateValue& value, const TAggregateValue& other);
// Writes the aggregate's value into the row; rows: the group had rows.
void Finish(TDataQuery& query, TAggregate& a, std::uint8_t* row, bool rows);

// Groups folded in memory while the walk produces their rows, keyed by the
// GROUP BY columns (compared as the sort compares them, NULL first). While
// their bytes stay under a bound every row is folded into its group; once the
// bound is reached no group is added, and a row of a group not held goes to
// the result table as it is. At the end the first row of each held group is
// appended too, and the engine's sort groups the result table: a held group's
// row brings in the values folded here (TDataQuery::AggregateRows), so the
// sort's order, HAVING, RUNSUM and limits stay the ones of grouping on disk.
class TGroupTable {
 public:
  TGroupTable(TDataQuery& query, std::size_t byteBound);
  TGroupTable(const TGroupTable&) = delete;
  TGroupTable& operator=(const TGroupTable&) = delete;

  // Folds the row into its group (taking it as the first row of a new one);
  // false when its group is not held and there is no room for another.
  bool Fold(TRow& row);
  // Appends the first row of every held group to the result table.
  void AppendGroupRows(TDataCursor& cursor);
  // The running values of the held group of a result record, or null.
  const std::vector<TAggregateValue>* Find(const std::uint8_t* record) const;
  bool Full() const { return full_; }

 private:
  struct TGroup {
    TRow Row;
    std::vector<TAggregateValue> Values;
  };
  struct TKeyLess {
    const TGroupTable* Table;
    bool operator()(const std::uint8_t* a, const std::uint8_t* b) const;
  };

  TDataQuery& query_;
  std::vector<TFieldDesc> keys_;
  std::vector<TAggregate> columns_;
  std::size_t bound_;
  std::size_t bytes_ = 0;
  bool full_ = false;
  std::vector<std::unique_ptr<TGroup>> groups_;
  std::map<const std::uint8_t*, TGroup*, TKeyLess> index_;
};

// Bytes the groups folded in memory may take before the rest goes through
// the engine's sort.
constexpr std::size_t kGroupMemoryBytes = 32u << 20;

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
