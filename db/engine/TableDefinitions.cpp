// Table definitions and table creation: the checks every table definition
// passes, creating, deleting, renaming and emptying a table through a closed
// (or exclusive) cursor, reading a closed table's data header, the header
// checks of a first open, and the replacement of a cursor's descriptors.
//
// Not built yet beyond the state checks and the header checks: every other
// operation raises an engine error that says so.

#include "db/engine/DataCursor.h"

namespace kiri {

void TDataCursor::RequireExclusive() const {
  if (!Exclusive) Raise(KIRI_NEEDEXCLACCESS);
}

void TDataCursor::RequireWritable() const {
  if (ReadOnly) Raise(KIRI_OSEACCES);
}

void TDataCursor::RequireClosed() const {
  if (Open_) Raise(KIRI_TABLEOPEN);
}

void TDataCursor::VerifyTable() {
  if (Table && !IsRemote()) Table->VerifyHeaders();
}

void TDataCursor::ValidateTableDefinition(TTableDefinition&) { RaiseNotBuilt("ValidateTableDefinition"); }
void TDataCursor::ValidateFieldDescs(TLanguageId, TSortId, TFieldDesc*, int, bool, bool) { RaiseNotBuilt("ValidateFieldDescs"); }
void TDataCursor::ValidateIndexDescs(TIndexDesc*, int, const TFieldDesc*, int, bool) { RaiseNotBuilt("ValidateIndexDescs"); }
void TDataCursor::CreateTable(TTableDefinition&) { RaiseNotBuilt("CreateTable"); }
void TDataCursor::DeleteTable() { RaiseNotBuilt("DeleteTable"); }
void TDataCursor::RenameTable(std::string_view) { RaiseNotBuilt("RenameTable"); }
void TDataCursor::EmptyTable() { RaiseNotBuilt("EmptyTable"); }
std::array<std::uint8_t, kDatHeaderSize> TDataCursor::GetDataHeader() { RaiseNotBuilt("GetDataHeader"); }
void TDataCursor::SetFieldDescs(int, const TFieldDesc*) { RaiseNotBuilt("SetFieldDescs"); }
void TDataCursor::UpdateFieldOrigins() { RaiseNotBuilt("UpdateFieldOrigins"); }
bool TDataCursor::IndexExists(std::string_view) const { RaiseNotBuilt("IndexExists"); }

}  // namespace kiri
