#pragma once
// Sorting of a result table's records in place (TDataFile::SortRecords,
// RecordSort.cpp): what the SQL engine's DISTINCT, GROUP BY, ORDER BY, UNION
// and TOP steps ask of the engine once a result table is filled.
//
// The sort key of a record: for each key field its null byte and its key
// encoding (order-preserving; strings upper-cased when case-insensitive;
// descending fields inverted when the table keeps byte order), then the
// record's bytes 5-8 as an integer key, so that equal keys keep the order of
// those bytes.
//
// Where the key bytes carry the whole order (a table in byte order, or no
// string among the key fields) keys compare as plain bytes, and a sort
// compares first the leading eight key bytes it keeps beside each record's
// place; strings of a table with a language compare through its collation.
//
// When every record of the table is in the record cache the records are sorted
// in memory. Otherwise the file is cut into chunks of at most the sort buffer's
// bytes (and at most the cache's record-count limit), each read in one piece,
// sorted and written as one run behind the runs before it in one run file
// (".TMP", created exclusively in the session's private folder, scrambled like
// the table when it is encrypted), and the runs are merged through a tree of
// losers (equal keys in run order). Either way the output is written over the
// table's records from record 1 on. Memory stays within one chunk, one output
// chunk and a small read buffer per run, whatever the table's size. The run
// file is removed at the end, also after a failure.
//
// Output of one record: DISTINCT drops a record whose key (without bytes 5-8)
// equals the previous one's and renumbers the rows it keeps; grouping folds
// each run of equal keys into one row through the query's aggregate steps and
// drops the rows its HAVING rejects (each group is finished before the next
// one starts); otherwise every record is kept as it is.
// A limit stops the output after that many rows; with grouping it counts
// whole groups that passed HAVING, so no group is cut short.

#include <cstdint>
#include <string>
#include <vector>

#include "db/engine/FieldDesc.h"

namespace kiri {

class TDataQuery;

// Bytes of records sorted in memory at a time (the sort buffer).
constexpr std::int32_t kSortBufferBytes = 1048576;

struct TRecordSortRequest {
  // Copies of the result table's descriptors; working byte 253 says descending.
  std::vector<TFieldDesc> KeyFields;
  // Rows produced at most; negative: no limit.
  std::int32_t Limit = -1;
  // The statement part whose aggregate steps, group finish and HAVING test
  // the grouping calls (TDataQuery, SqlServices.h).
  TDataQuery* Query = nullptr;
  bool Grouping = false;
  bool GroupFinish = false;
  bool GroupFilter = false;
  bool Distinct = false;
  // Grouping numbers the rows it keeps afresh (bytes 5-8 and the link), as
  // DISTINCT does, so that a later sort keeps their order among equal keys.
  bool Renumber = false;
  bool CaseInsensitive = false;
  // Where run files go (the session's private folder), and whether they live
  // in memory (as the result table does).
  std::string RunDirectory;
  bool InMemoryRuns = false;
  // Bytes of the sort buffer; at most the record cache's record-count limit
  // of records is sorted at a time.
  std::int32_t SortBufferBytes = kSortBufferBytes;
};

struct TRecordSortResult {
  // Rows in the table after the sort.
  std::int32_t Count = 0;
  // The table was cut back to them (DISTINCT, grouping or a limit).
  bool Shortened = false;
  // Runs the external sort wrote (0: sorted in memory).
  std::int32_t Runs = 0;
};

}  // namespace kiri
