// Record operations: reading the current, next and prior record and blocks of
// records, copying the current record, bookmarks, positioning on another
// cursor's record, and the changes (append, modify, delete, cancel) with their
// record locks, key checks and lock protocols.

#include "db/engine/DataCursor.h"

namespace kiri {

TCursorResult TDataCursor::GetCurrentRecord(std::uint8_t*, bool) { RaiseNotBuilt("GetCurrentRecord"); }
TCursorResult TDataCursor::GetNextRecord(std::uint8_t*) { RaiseNotBuilt("GetNextRecord"); }
TCursorResult TDataCursor::GetPriorRecord(std::uint8_t*) { RaiseNotBuilt("GetPriorRecord"); }
TCursorResult TDataCursor::ReadRecordBlock(std::int32_t&, std::uint8_t*) { RaiseNotBuilt("ReadRecordBlock"); }
TCursorResult TDataCursor::CloneCurrentRecord(std::uint8_t*) { RaiseNotBuilt("CloneCurrentRecord"); }
std::vector<std::uint8_t> TDataCursor::GetBookmark() { RaiseNotBuilt("GetBookmark"); }
bool TDataCursor::SetToBookmark(const std::uint8_t*, bool, bool) { RaiseNotBuilt("SetToBookmark"); }
int TDataCursor::CompareBookmarks(const std::uint8_t*, const std::uint8_t*) { RaiseNotBuilt("CompareBookmarks"); }
TCursorResult TDataCursor::SetToCursor(TDataCursor&) { RaiseNotBuilt("SetToCursor"); }
void TDataCursor::AppendRecord(std::uint8_t*, bool) { RaiseNotBuilt("AppendRecord"); }
void TDataCursor::ModifyRecord(std::uint8_t*, bool, bool) { RaiseNotBuilt("ModifyRecord"); }
void TDataCursor::DeleteRecord(const std::uint8_t*, bool) { RaiseNotBuilt("DeleteRecord"); }
void TDataCursor::CancelRecord() { RaiseNotBuilt("CancelRecord"); }
std::uint8_t* TDataCursor::GetCurrentRecordBuffer() { RaiseNotBuilt("GetCurrentRecordBuffer"); }

}  // namespace kiri
