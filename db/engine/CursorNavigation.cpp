// Index navigation and ranges: choosing the current index, positioning through
// the index trees (first, last, by key, by position), moving by n records,
// ranges, positions and counts from the subtree counts, and finding the place
// again after other users' changes; the cursor's index keys.

#include "db/engine/DataCursor.h"

namespace kiri {

std::int32_t TDataCursor::CountConsecutiveRecords(std::int32_t, int, std::int32_t) { return 1; }

int TDataCursor::CompareKeys(const void* a, const void* b, std::uint16_t length) {
  return CompareIndexKeys(IndexKey, a, b, length);
}

void TDataCursor::SetIndexName(std::string_view) { RaiseNotBuilt("SetIndexName"); }
void TDataCursor::SwitchToIndex(std::uint8_t) { RaiseNotBuilt("SwitchToIndex"); }
void TDataCursor::SetCurrentIndexNumber(std::uint8_t) { RaiseNotBuilt("SetCurrentIndexNumber"); }
bool TDataCursor::FindKey(bool, const std::uint8_t*, std::uint8_t*, std::uint8_t, bool, std::uint16_t) { RaiseNotBuilt("FindKey"); }
void TDataCursor::SetRange(bool, const std::uint8_t*, std::uint16_t, const std::uint8_t*, std::uint16_t) { RaiseNotBuilt("SetRange"); }
void TDataCursor::ResetRange() { RaiseNotBuilt("ResetRange"); }
void TDataCursor::SetToBegin() { RaiseNotBuilt("SetToBegin"); }
void TDataCursor::SetToEnd() { RaiseNotBuilt("SetToEnd"); }
bool TDataCursor::SetToRecNo(std::int32_t) { RaiseNotBuilt("SetToRecNo"); }
void TDataCursor::MoveBy(std::int32_t) { RaiseNotBuilt("MoveBy"); }
std::int32_t TDataCursor::GetRecNo() const { RaiseNotBuilt("GetRecNo"); }
std::int32_t TDataCursor::GetRecordCount() const { RaiseNotBuilt("GetRecordCount"); }
std::int32_t TDataCursor::GetCurrentRecordNumber() const { RaiseNotBuilt("GetCurrentRecordNumber"); }
std::int32_t TDataCursor::GetTableRecordCount() const { RaiseNotBuilt("GetTableRecordCount"); }
const std::uint8_t* TDataCursor::GetCurrentKey() const { RaiseNotBuilt("GetCurrentKey"); }
std::int32_t TDataCursor::GetSequentialCount(std::int32_t, int) { RaiseNotBuilt("GetSequentialCount"); }
std::uint16_t TDataCursor::GetPositionKeyLength() const { RaiseNotBuilt("GetPositionKeyLength"); }
void TDataCursor::ClearRecordBuffer(std::uint8_t*) const { RaiseNotBuilt("ClearRecordBuffer"); }
std::int32_t TDataCursor::GetBlobBlockCount(std::int32_t) { RaiseNotBuilt("GetBlobBlockCount"); }
bool TDataCursor::SeekKey(const std::uint8_t*, bool, bool) { RaiseNotBuilt("SeekKey"); }
void TDataCursor::SetToFirst() { RaiseNotBuilt("SetToFirst"); }
void TDataCursor::SetToLast() { RaiseNotBuilt("SetToLast"); }
void TDataCursor::PositionAtRecNo(std::int32_t) { RaiseNotBuilt("PositionAtRecNo"); }
void TDataCursor::PositionAtRecordNumber(std::int32_t) { RaiseNotBuilt("PositionAtRecordNumber"); }
void TDataCursor::SetNotPositioned() { RaiseNotBuilt("SetNotPositioned"); }
void TDataCursor::ReadCurrentRecord(int) { RaiseNotBuilt("ReadCurrentRecord"); }
void TDataCursor::ResyncToRecord() { RaiseNotBuilt("ResyncToRecord"); }
void TDataCursor::ComputeRangePositions() { RaiseNotBuilt("ComputeRangePositions"); }
void TDataCursor::RefreshRange() { RaiseNotBuilt("RefreshRange"); }
void TDataCursor::RefreshRangeAfterWrite(std::int32_t, const std::uint8_t*) { RaiseNotBuilt("RefreshRangeAfterWrite"); }
void TDataCursor::RefreshRangeAfterDelete(std::int32_t) { RaiseNotBuilt("RefreshRangeAfterDelete"); }
void TDataCursor::ClearRange() { RaiseNotBuilt("ClearRange"); }
void TDataCursor::ActivateRange() { RaiseNotBuilt("ActivateRange"); }
void TDataCursor::SetRangeStartKey(const std::uint8_t*) { RaiseNotBuilt("SetRangeStartKey"); }
void TDataCursor::SetRangeEndKey(const std::uint8_t*) { RaiseNotBuilt("SetRangeEndKey"); }
void TDataCursor::SettleNaturalPosition() { RaiseNotBuilt("SettleNaturalPosition"); }
void TDataCursor::IncTableRecordCount() { RaiseNotBuilt("IncTableRecordCount"); }
void TDataCursor::DecTableRecordCount() { RaiseNotBuilt("DecTableRecordCount"); }

void TDataCursor::LoadIndexDesc(std::uint8_t) { RaiseNotBuilt("LoadIndexDesc"); }
void TDataCursor::FreeIndexFieldDescs() { RaiseNotBuilt("FreeIndexFieldDescs"); }
void TDataCursor::BuildIndexKey(const std::uint8_t*, std::uint8_t*) const { RaiseNotBuilt("BuildIndexKey"); }
void TDataCursor::BuildDeletedKey(const std::uint8_t*, std::uint8_t*) const { RaiseNotBuilt("BuildDeletedKey"); }

}  // namespace kiri
