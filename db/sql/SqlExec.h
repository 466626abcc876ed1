#pragma once
// What the execution files of the SQL engine share (private to db/sql):
// opening source tables, binding column references, reading values for the
// evaluator, the row walk over the join tree, and the working state each
// statement part keeps between its planning and its executions.
//
// Column references are bound once, at planning: a column of a source table
// carries that source in its SourceTable link and the source's cursor in
// ColumnCursor; a column of a result row (HAVING, the values of INSERT ...
// SELECT from a canned source, UNION merging) carries no source and the result
// cursor in ColumnCursor, and is read from the record handed to the evaluator.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/sql/DataQuery.h"
#include "db/sql/SqlRows.h"
#include "db/support/ExpEvaluator.h"

namespace kiri::sql {

// Engine error 11949 with the text as its extra context.
[[noreturn]] void RaiseSqlError(std::string_view text);

// ---- Binding and values (SqlSources.cpp)

// The checker binder over the part's source tables (owner: the TDataQuery).
bool BindSourceColumn(void* owner, TExpToken* node);
// The checker binder that refuses every column (INSERT VALUES).
bool BindNoColumn(void* owner, TExpToken* node);
// The evaluator callback for both kinds of bound column (see above).
void ColumnValue(void* owner, const void* record, const TExpToken& column, TExpValue& result);
// Fills the column node from a field descriptor of the cursor.
void BindNodeToField(TExpToken* node, const TFieldDesc& desc, TDataCursor* cursor);

// Resolution of a (correlation name, column name) pair over the part's
// sources; fieldNumber is set when a column was found.
TSourceTable* ResolveColumn(TDataQuery& query, std::string_view correlation, std::string_view column,
                            std::uint16_t& fieldNumber);
TSourceTable* FindSource(TDataQuery& query, std::string_view correlation);

// Opens every source (writable as the part wants), then the function tables.
void OpenSources(TDataQuery& query);
void OpenFunctionTables(TDataQuery& query);
// Every source gets a record buffer of its cursor's record size.
void AllocateRecordBuffers(TDataQuery& query);
// Filters gone, AtEnd cleared, cursors refreshed.
void ResetSources(TDataQuery& query);
// Installs the WHERE conjuncts that an index of the driving table answers as
// filters of its cursor (every conjunct for a live result); RowQualifies then
// tests the others.
void PlaceWhere(TDataQuery& query, bool live);
// The WHERE (the part not placed on a cursor) and join-row conditions hold.
bool RowQualifies(TDataQuery& query);

// The join tree (SqlJoin.cpp): chained links in FROM order, the JOIN ... ON
// conditions attached to their driving tables, RIGHT joins turned around.
void BuildJoinPlan(TDataQuery& query);
// The WHERE conjuncts that compare a column of a joined table with one of a
// table it is joined from (directly or through others) are also made
// conditions of that join, so that the join reads its target through an index
// where one fits; WHERE still holds them all. Needs WHERE checked.
void AttachWhereJoins(TDataQuery& query);
// Between placing the index-answered WHERE conjuncts and the walk: the
// INNER-joined table with the fewest records (filters applied) becomes the
// driving table when it has fewer than the driving table (not with
// NOJOINOPTIMIZE, nor for UPDATE and DELETE, whose changed table drives).
// True when the order changed.
bool ReorderJoins(TDataQuery& query);
// The row walk: true when a row of every source is positioned.
bool FirstRow(TDataQuery& query);
bool NextRow(TDataQuery& query);
// After the driving record was deleted: the walk goes on from the next one.
bool NextRowAfterDelete(TDataQuery& query, std::int32_t deletedRecord);

// ---- Conditions and values

// How a join's target is read for each row of its source: through a range of
// one of its indexes when the join condition equates an indexed column of the
// target with a value of the earlier tables (the condition is still tested on
// every record the range gives), else by reading the whole table.
struct TIndexSeek {
  bool Planned = false;
  bool Usable = false;
  std::uint8_t Index = 0;
  std::uint16_t Field = 0;
  TFieldDesc Desc;
  const TExpToken* Value = nullptr;  // the other operand, part of the condition
  std::vector<std::uint8_t> Key;     // a record buffer holding the sought value
};

// While a canned result is filled, the statement read locks of its local
// shared source tables are held in short batches, so that a cache miss need
// not take and release a read lock and check the table's change counters on
// every record. A batch takes every table's lock without waiting; when one
// refuses (a writer holds or waits for it, or another user's transaction
// holds the table), the batch reads under each operation's own locks, as
// without batches, so the fill never waits for a lock while it holds one and
// a waiting writer gets in as it would without batches. A batch
// ends after kBatchMilliseconds or kBatchReads source reads, before the
// progress callback runs and when the fill ends or fails; changes another
// user made between two batches are seen as at any cursor operation (the
// take reports them and the cursors reposition). A fill that evaluates
// sub-selects or reads function tables is not batched: those read other
// tables under their own waiting locks.
constexpr int kBatchMilliseconds = 10;
constexpr std::int32_t kBatchReads = 16384;
// Source reads between two looks at the clock.
constexpr std::int32_t kBatchClockReads = 64;

class TSourceBatch {
 public:
  // Starts the first batch when the fill may be batched (see above); it
  // becomes the part's batch (TQueryExec::Batch) until destroyed.
  explicit TSourceBatch(TDataQuery& query);
  // Releases what a batch holds (errors of the release are dropped).
  ~TSourceBatch();
  TSourceBatch(const TSourceBatch&) = delete;
  TSourceBatch& operator=(const TSourceBatch&) = delete;

  // One source read: the batch ends and the next begins once it is long enough.
  void Read() {
    if (Cursors.empty()) return;
    ++Reads;
    if (Reads >= ReadLimit || (Reads % kBatchClockReads == 0 && Expired())) Next();
  }
  // Ends the current batch (nothing is held); Resume begins the next.
  void Pause();
  void Resume();
  // Ends the last batch; a failed release is raised.
  void Finish();

 private:
  void Begin();
  void End();
  void Next();
  bool Expired() const;

  TDataQuery& Query;
  std::vector<TDataCursor*> Cursors;  // the sources a batch locks
  std::vector<TDataCursor*> Taken;    // those whose lock this batch took
  std::int32_t ReadLimit = kBatchReads;
  std::int32_t Reads = 0;
  std::uint64_t StartedMs = 0;  // TickCount at the batch's start
};

// Bytes of records below which a temporary result with one source lives in
// the in-memory database for an execution: no file to create, empty and
// delete for the few rows of a key lookup or a narrow range.
constexpr std::int64_t kSmallResultBytes = 256 << 10;

// The working state of one part between planning and execution.
struct TQueryExec {
  explicit TQueryExec(TDataQuery& query);
  ~TQueryExec();

  TDataQuery& Query;
  // Evaluates over the sources' current records (and a result row, when given).
  std::unique_ptr<TExpEvaluator> Evaluator;
  // The database of the result table when the part opened it itself.
  TDataDirectory* ResultDatabase = nullptr;
  std::unique_ptr<TDataCursor> ResultOwner;  // the canned result's cursor
  // The result is a temporary table of the in-memory database (deleted at close).
  bool ResultTemporaryInMemory = false;
  std::vector<TFieldDesc> ResultDescs;       // its fields (visible ones, then hidden counts)
  // A temporary result whose rows are bounded by its one source's records:
  // each execution puts it in the in-memory database when those records are
  // few, else in the private folder (ResultHomeInMemory: where it is now).
  bool ResultHomeFree = false;
  bool ResultHomeInMemory = false;
  // Bytes of records below which such a result is in memory (tests make it
  // 0 to keep it a file).
  std::int64_t SmallResultBytes = kSmallResultBytes;
  // IN sub-select: the values of the result's first column, read once per
  // execution of the part, and the value being tested.
  std::vector<TExpToken*> SubValues;
  bool SubValuesRead = false;
  TExpToken* SubTested = nullptr;
  std::unique_ptr<TExpEvaluator> SubEvaluator;
  // WHERE split into its AND conjuncts at execution: those an index of the
  // driving table answers became filters of its cursor; the rest are tested
  // on every produced row.
  std::vector<const TExpToken*> RowConjuncts;
  bool WherePlaced = false;
  // The index ranges of the joins, by join.
  std::vector<std::pair<const TJoin*, TIndexSeek>> Seeks;
  // The index of the one source that serves the ORDER BY of a canned result
  // (kNoIndex: none), and whether this execution reads the source in it
  // instead of sorting the result.
  std::uint8_t OrderIndex = kNoIndex;
  bool ReadInOrder = false;
  // The aggregates of the group the engine's sort is folding.
  std::vector<TAggregate> GroupAggregates;
  // The groups folded in memory while the fill walked the rows, until the
  // sort has grouped the result table.
  TGroupTable* Groups = nullptr;
  // Bytes the groups held in memory may take (tests make it small).
  std::size_t GroupMemoryBytes = kGroupMemoryBytes;
  // Rows of the last fill whose groups were not held in memory (they went
  // through the result table), for tests.
  std::int32_t RowsGroupedOnDisk = 0;
  // The commits a statement made on the way (COMMIT INTERVAL), for tests.
  std::int32_t IntermediateCommits = 0;
  // The batch of source locks of the fill running now (null: none).
  TSourceBatch* Batch = nullptr;
  // Whether fills are batched, and the source reads of one batch (tests
  // change them); the batches of the last fill that held their locks and
  // those that read under per-operation locks, for tests.
  bool BatchSourceLocks = true;
  std::int32_t BatchReadLimit = kBatchReads;
  std::int32_t BatchesLocked = 0;
  std::int32_t BatchesRefused = 0;

  void ForgetSubValues();
};

TQueryExec& ExecOf(TDataQuery& query);

// Checks the tree over the sources (context as the messages name it); a
// condition must be Boolean.
void CheckSourceExpression(TDataQuery& query, TExpToken* tree, std::string_view context, bool condition);
// Whether the condition holds for the current rows (true for none).
bool ConditionHolds(TDataQuery& query, const TExpToken* tree, const std::uint8_t* row = nullptr);
// The value of the tree for the current rows.
const TExpValue& EvaluateOnSources(TDataQuery& query, const TExpToken* tree, const std::uint8_t* row = nullptr);

// Value buffers of kFieldValueRoom bytes: the value converted from one type to
// another (false when it cannot be).
bool ConvertValue(std::uint8_t* buffer, std::uint8_t fromType, std::int32_t fromSize, std::uint8_t fromScale,
                  std::uint8_t toType, std::int32_t toSize, std::uint8_t toScale);

// ---- Parts' planning and execution by kind
void PlanSelect(TDataQuery& query);
void ExecuteSelect(TDataQuery& query);
void PlanChange(TDataQuery& query);
void ExecuteInsert(TDataQuery& query);
void ExecuteUpdate(TDataQuery& query);
void ExecuteDelete(TDataQuery& query);
void PlanDefinition(TDataQuery& query);
void ExecuteDefinition(TDataQuery& query);

// Result columns (SqlColumns.cpp).
void BuildResultColumns(TDataQuery& query);
std::string GenerateColumnName(TDataQuery& query, std::string_view sourceName, std::string_view alias,
                               TResultField* column, std::uint8_t kind);
std::vector<TFieldDesc> BuildResultFieldDescs(TDataQuery& query);
// Finds a result column by name: with a table name both must match.
TResultField* FindResultColumn(TDataQuery& query, bool includeAggregates, std::string_view column,
                               std::string_view table);

// The result table: its database and cursor (also the target of DDL).
void CreateResultCursor(TDataQuery& query, std::string_view name, bool inMemory);
void CloseResult(TDataQuery& query);
void CloseResult(TQueryExec& exec);

// The statement's database as the transaction statements name it.
TDataDirectory& StatementDatabase(TDataQuery& query);

// Own transaction of a changing statement: started when none is open on the
// database, committed at the end, rolled back on failure.
class TOwnTransaction {
 public:
  TOwnTransaction(TDataQuery& query, TDataDirectory& database);
  ~TOwnTransaction();
  TOwnTransaction(const TOwnTransaction&) = delete;
  TOwnTransaction& operator=(const TOwnTransaction&) = delete;
  // One more record counted: an intermediate commit when due.
  void Counted(TDataCursor& target);
  void Commit();
  bool InCallersTransaction() const { return !Own; }

 private:
  TDataQuery& Query;
  TDataDirectory& Database;
  bool Own = false;
  bool Done = false;
  std::int32_t Interval = 0;
  std::int32_t SinceCommit = 0;
};

// The plan of a part as text, one line per item, for tests and diagnostics:
//   result live|canned [index <n>]
//   source <correlation> filters <n>          (in join order, the driver first)
//   join <kind> <source> -> <target> <index name|scan|none>
//   row conditions <n>                        (WHERE conjuncts tested per row)
// The index of a join is the one whose range it reads its target through
// (known once the join was first positioned).
std::string DumpPlan(TDataQuery& query);

// Milliseconds of the monotonic clock, for statement timing.
std::uint64_t TickCount();

}  // namespace kiri::sql
