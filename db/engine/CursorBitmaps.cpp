// Key ranges and record bitmaps: the lowest and highest keys and the fills of
// partial keys, counting and scanning the keys between two keys, and the
// in-use, range and visible-records bitmaps through which the cursor presents
// its records in natural order (and, once filters are built, with filters).

#include "db/engine/DataCursor.h"

namespace kiri {

std::int32_t TDataCursor::GetRecordSlotCount() const { RaiseNotBuilt("GetRecordSlotCount"); }
void TDataCursor::SetLowestKey(std::uint8_t*) const { RaiseNotBuilt("SetLowestKey"); }
void TDataCursor::SetHighestKey(std::uint8_t*) const { RaiseNotBuilt("SetHighestKey"); }
void TDataCursor::FillKeyLowFrom(std::uint8_t*, std::uint16_t) const { RaiseNotBuilt("FillKeyLowFrom"); }
void TDataCursor::FillKeyHighFrom(std::uint8_t*, std::uint16_t) const { RaiseNotBuilt("FillKeyHighFrom"); }
void TDataCursor::ScanKeysIntoBitmap(const std::uint8_t*, const std::uint8_t*, bool&, TRecordsBitmap&) { RaiseNotBuilt("ScanKeysIntoBitmap"); }
std::int32_t TDataCursor::CountKeysInRange(const std::uint8_t*, const std::uint8_t*, bool&) { RaiseNotBuilt("CountKeysInRange"); }
void TDataCursor::BuildRangeBitmap(bool&) { RaiseNotBuilt("BuildRangeBitmap"); }
void TDataCursor::BuildInUseBitmap(bool&) { RaiseNotBuilt("BuildInUseBitmap"); }
void TDataCursor::RebuildFilterBitmaps() { RaiseNotBuilt("RebuildFilterBitmaps"); }
void TDataCursor::FinishVisibleBitmap() { RaiseNotBuilt("FinishVisibleBitmap"); }
void TDataCursor::UpdateUseBitmap() { RaiseNotBuilt("UpdateUseBitmap"); }
void TDataCursor::FilterRecordChanged(std::int32_t, const std::uint8_t*) { RaiseNotBuilt("FilterRecordChanged"); }
void TDataCursor::FilterRecordRemoved(std::int32_t) { RaiseNotBuilt("FilterRecordRemoved"); }

}  // namespace kiri
