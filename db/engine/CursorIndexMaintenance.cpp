// Index maintenance from a cursor: key tests, adding, replacing and removing
// one key of the current index, adding and building a secondary index,
// deleting an index, freeing a subtree and rebuilding index 31.
//
// Not built yet: every operation but the secondary count raises an engine
// error that says so.

#include "db/engine/DataCursor.h"

namespace kiri {

std::uint8_t TDataCursor::GetSecondaryIndexCount() const { return Table ? Table->GetSecondaryCount() : 0; }

bool TDataCursor::KeyExists(const std::uint8_t*) { RaiseNotBuilt("KeyExists"); }
bool TDataCursor::IsKeyViolation(const std::uint8_t*) { RaiseNotBuilt("IsKeyViolation"); }
void TDataCursor::RaiseKeyViolation() const { RaiseNotBuilt("RaiseKeyViolation"); }
void TDataCursor::AddIndexKey(const std::uint8_t*, std::int32_t) { RaiseNotBuilt("AddIndexKey"); }
void TDataCursor::RemoveIndexKey(const std::uint8_t*) { RaiseNotBuilt("RemoveIndexKey"); }
void TDataCursor::ReplaceIndexKey(const std::uint8_t*, const std::uint8_t*, std::int32_t) { RaiseNotBuilt("ReplaceIndexKey"); }
void TDataCursor::AddSecondaryIndex(const TIndexDesc&, bool) { RaiseNotBuilt("AddSecondaryIndex"); }
void TDataCursor::DeleteIndex(std::string_view, bool) { RaiseNotBuilt("DeleteIndex"); }
void TDataCursor::DropIndex(std::uint8_t, bool) { RaiseNotBuilt("DropIndex"); }
void TDataCursor::FreeIndexPages(std::int32_t) { RaiseNotBuilt("FreeIndexPages"); }
void TDataCursor::RebuildDeletedIndex() { RaiseNotBuilt("RebuildDeletedIndex"); }

}  // namespace kiri
