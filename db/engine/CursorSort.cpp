// Sorting of result records from a cursor: the checks, the run-file folder of
// the session, and the index file's record count after rows were dropped. The
// sort itself is the data file's (RecordSort.cpp).

#include "db/engine/DataCursor.h"

namespace kiri {

TRecordSortResult TDataCursor::SortResultRecords(const TRecordSortRequest& request) {
  if (!Table || !Open_ || !Exclusive) Raise(KIRI_NEEDEXCLACCESS);
  if (IsRemote()) RaiseRemote("SortResultRecords");
  TRecordSortResult result;
  result.Count = GetTableRecordCount();
  if (Table->GetSecondaryCount() > 0 || Table->GetIndexDesc(kPrimaryIndex).FieldCount() > 0) return result;
  TRecordSortRequest run = request;
  if (run.RunDirectory.empty()) run.RunDirectory = Directory.Session.GetPrivateDir();
  run.InMemoryRuns = InMemory;
  // The cursor's copies of records and positions do not survive the sort.
  SetNotPositioned();
  result = Table->GetDataFile().SortRecords(run);
  if (result.Shortened) Table->SetRecordCount(result.Count);
  FlushBuffers(true, false, false, true, false);
  RefreshRange();
  SetToBegin();
  return result;
}

}  // namespace kiri
