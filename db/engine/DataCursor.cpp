// The cursor's lifecycle: creation, options, opening, closing, cloning and
// refreshing; its field descriptors, the pass-throughs to the shared table,
// the event slots and the cursor-level lock wrappers.

#include "db/engine/DataCursor.h"

#include "db/engine/FileBytes.h"
#include "db/support/ExpParser.h"

namespace kiri {

TDataCursor::TDataCursor(TDataDirectory& directory, bool) : Directory(directory) {}

TDataCursor::~TDataCursor() = default;

bool TDataCursor::IsRemote() const { return Directory.Session.IsRemote(); }

std::string TDataCursor::GetDatabaseName() const { return Directory.GetDatabaseName(); }

void TDataCursor::Raise(TEngineErrorCode code, std::string_view field, std::string_view index,
                        std::string_view extra) const {
  RaiseEngineError(code, {}, {}, GetDatabaseName(), TableName, field, index, extra);
}

void TDataCursor::RaiseNotBuilt(std::string_view operation) const {
  Raise(KIRI_INTERNALLIMIT, {}, {}, std::string(operation) + ": not built yet");
}

void TDataCursor::RepositionAfterChange() { RaiseNotBuilt("RepositionAfterChange"); }

std::int32_t TDataCursor::GetRecordLink(const std::uint8_t* record) { return filebytes::GetI32(record + kRecLink); }

std::int32_t TDataCursor::GetRecordAutoInc(const std::uint8_t* record) {
  return filebytes::GetI32(record + kRecAutoInc);
}

void TDataCursor::SetRecordAutoInc(std::uint8_t* record, std::int32_t value) {
  filebytes::PutI32(record + kRecAutoInc, value);
}

std::int32_t TDataCursor::GetBlobStamp(const TFieldDesc& field, const std::uint8_t* record) {
  return filebytes::GetI32(record + field.Offset() + 5);
}

void TDataCursor::SetBlobStamp(const TFieldDesc& field, std::uint8_t* record, std::int32_t stamp) {
  filebytes::PutI32(record + field.Offset() + 5, stamp);
}

void TDataCursor::FreeBlobChain(std::int32_t& firstBlock, std::int32_t stamp, bool force, std::int32_t recordNumber) {
  if (Table) Table->FreeChain(firstBlock, stamp, recordNumber, force);
}

void TDataCursor::FreeBlobChainRest(TBlock* block, bool force, std::int32_t stamp, std::int32_t count) {
  if (Table) Table->FreeRestOfChain(block, force, stamp, count);
}

void TDataCursor::SetTableName(std::string_view) { RaiseNotBuilt("SetTableName"); }
void TDataCursor::SetExclusive(bool) { RaiseNotBuilt("SetExclusive"); }
void TDataCursor::SetClone(bool) { RaiseNotBuilt("SetClone"); }
void TDataCursor::SetReadOnly(bool) { RaiseNotBuilt("SetReadOnly"); }
void TDataCursor::SetInMemory(bool) { RaiseNotBuilt("SetInMemory"); }
void TDataCursor::SetResultTable(bool) { RaiseNotBuilt("SetResultTable"); }
void TDataCursor::SetSqlSource(bool) { RaiseNotBuilt("SetSqlSource"); }
void TDataCursor::SetTemporary(bool) { RaiseNotBuilt("SetTemporary"); }
void TDataCursor::SetSuppressAutoInc(bool) { RaiseNotBuilt("SetSuppressAutoInc"); }
void TDataCursor::Open(bool) { RaiseNotBuilt("Open"); }
void TDataCursor::Close(bool) { RaiseNotBuilt("Close"); }
std::unique_ptr<TDataCursor> TDataCursor::Clone() { RaiseNotBuilt("Clone"); }
void TDataCursor::Refresh() { RaiseNotBuilt("Refresh"); }
bool TDataCursor::IsNaturalOrder() const { RaiseNotBuilt("IsNaturalOrder"); }
std::int64_t TDataCursor::GetServerVersion() const { RaiseNotBuilt("GetServerVersion"); }
std::uint16_t TDataCursor::GetProgressPercentStep() const { RaiseNotBuilt("GetProgressPercentStep"); }
std::uint16_t TDataCursor::GetBlobFieldCount() const { RaiseNotBuilt("GetBlobFieldCount"); }
std::int32_t TDataCursor::GetLastAutoInc() { RaiseNotBuilt("GetLastAutoInc"); }
std::int32_t TDataCursor::GetBlobBlockSize() { RaiseNotBuilt("GetBlobBlockSize"); }
std::uint16_t TDataCursor::GetLocaleId() { RaiseNotBuilt("GetLocaleId"); }
std::uint16_t TDataCursor::GetSortId() { RaiseNotBuilt("GetSortId"); }
std::uint16_t TDataCursor::GetUserMajorVersion() { RaiseNotBuilt("GetUserMajorVersion"); }
std::uint16_t TDataCursor::GetUserMinorVersion() { RaiseNotBuilt("GetUserMinorVersion"); }
std::int32_t TDataCursor::GetBlobDataSize() { RaiseNotBuilt("GetBlobDataSize"); }
void TDataCursor::CheckFieldError(TEngineErrorCode, std::string_view) const { RaiseNotBuilt("CheckFieldError"); }

TFieldDesc TDataCursor::GetFieldDesc(std::uint16_t) const { RaiseNotBuilt("GetFieldDesc"); }
TFieldDesc TDataCursor::GetTableFieldDesc(std::uint16_t) const { RaiseNotBuilt("GetTableFieldDesc"); }
TFieldDesc TDataCursor::GetTableFieldDescByPosition(std::uint16_t) const { RaiseNotBuilt("GetTableFieldDescByPosition"); }
TFieldDesc TDataCursor::FindTableFieldDescByNumber(std::uint16_t) const { RaiseNotBuilt("FindTableFieldDescByNumber"); }
TFieldDesc TDataCursor::GetFieldDescByPosition(std::uint16_t) const { RaiseNotBuilt("GetFieldDescByPosition"); }
TFieldDesc TDataCursor::FindFieldDescByNumber(std::uint16_t) const { RaiseNotBuilt("FindFieldDescByNumber"); }
TFieldDesc TDataCursor::FindFieldDescByName(std::string_view) const { RaiseNotBuilt("FindFieldDescByName"); }
bool TDataCursor::FindOriginFieldDesc(std::string_view, TFieldDesc&) const { RaiseNotBuilt("FindOriginFieldDesc"); }
bool TDataCursor::FindTableFieldDesc(std::string_view, TFieldDesc&) const { RaiseNotBuilt("FindTableFieldDesc"); }
std::uint16_t TDataCursor::GetTableFieldNumber(std::string_view) const { RaiseNotBuilt("GetTableFieldNumber"); }
void TDataCursor::UpdateTableFieldDesc(std::uint16_t, const TFieldDesc&) { RaiseNotBuilt("UpdateTableFieldDesc"); }
std::array<std::uint8_t, 2 * kMaxIndexFields> TDataCursor::GetIndexFieldNumbers(std::uint8_t) const { RaiseNotBuilt("GetIndexFieldNumbers"); }
void TDataCursor::SetSecondaryCount(std::uint8_t) { RaiseNotBuilt("SetSecondaryCount"); }
void TDataCursor::SetNoPrimaryKey(bool) { RaiseNotBuilt("SetNoPrimaryKey"); }
bool TDataCursor::HasNoPrimaryKey() const { RaiseNotBuilt("HasNoPrimaryKey"); }
TIndexDesc TDataCursor::GetIndexDesc(std::uint8_t) const { RaiseNotBuilt("GetIndexDesc"); }

void TDataCursor::SetRootPageNumber(std::int32_t) { RaiseNotBuilt("SetRootPageNumber"); }
void TDataCursor::SetTextParamsPageNumber(std::int32_t) { RaiseNotBuilt("SetTextParamsPageNumber"); }
TPage* TDataCursor::NewPage() { RaiseNotBuilt("NewPage"); }
void TDataCursor::FreePage(TPage*) { RaiseNotBuilt("FreePage"); }
bool TDataCursor::GetRootPage(TPage*&, bool&) { RaiseNotBuilt("GetRootPage"); }
bool TDataCursor::GetPage(std::int32_t, bool, TPage*&) { RaiseNotBuilt("GetPage"); }
void TDataCursor::ReleasePage(TPage*) { RaiseNotBuilt("ReleasePage"); }
bool TDataCursor::GetTextParamsPage(TPage*&) { RaiseNotBuilt("GetTextParamsPage"); }
std::unique_ptr<TPage> TDataCursor::AllocatePageBuffer() { RaiseNotBuilt("AllocatePageBuffer"); }
void TDataCursor::FreePageBuffer(std::unique_ptr<TPage>&) { RaiseNotBuilt("FreePageBuffer"); }
std::unique_ptr<TRecord> TDataCursor::AllocateRecord() { RaiseNotBuilt("AllocateRecord"); }
void TDataCursor::FreeRecord(std::unique_ptr<TRecord>&) { RaiseNotBuilt("FreeRecord"); }
void TDataCursor::SetLastAutoInc(std::int32_t) { RaiseNotBuilt("SetLastAutoInc"); }
std::int32_t TDataCursor::NextBlobStamp() { RaiseNotBuilt("NextBlobStamp"); }
std::int32_t TDataCursor::GetFreeRecordNumber() const { RaiseNotBuilt("GetFreeRecordNumber"); }
void TDataCursor::MarkRecordDeleted(TRecord&) { RaiseNotBuilt("MarkRecordDeleted"); }
TRecord* TDataCursor::GetRecord(std::int32_t, TMissCheck, bool, int) { RaiseNotBuilt("GetRecord"); }
void TDataCursor::ReleaseRecord(TRecord*) { RaiseNotBuilt("ReleaseRecord"); }
TRecord* TDataCursor::NewRecord(TMissCheck) { RaiseNotBuilt("NewRecord"); }
TBlock* TDataCursor::AllocateBlock() { RaiseNotBuilt("AllocateBlock"); }
TBlock* TDataCursor::GetBlock(TMissCheck, std::int32_t, std::int32_t, bool) { RaiseNotBuilt("GetBlock"); }
void TDataCursor::ReleaseBlock(TBlock*) { RaiseNotBuilt("ReleaseBlock"); }
void TDataCursor::DropBuffers(bool, bool) { RaiseNotBuilt("DropBuffers"); }

void TDataCursor::DoVerifyProgress(std::string_view, std::uint16_t) { RaiseNotBuilt("DoVerifyProgress"); }
void TDataCursor::DoVerifyLog(std::string_view) { RaiseNotBuilt("DoVerifyLog"); }
void TDataCursor::DoRepairProgress(std::string_view, std::uint16_t) { RaiseNotBuilt("DoRepairProgress"); }
void TDataCursor::DoRepairLog(std::string_view) { RaiseNotBuilt("DoRepairLog"); }
void TDataCursor::DoIndexProgress(std::uint16_t) { RaiseNotBuilt("DoIndexProgress"); }
void TDataCursor::DoCopyProgress(std::uint16_t) { RaiseNotBuilt("DoCopyProgress"); }
void TDataCursor::DoOptimizeProgress(std::uint16_t) { RaiseNotBuilt("DoOptimizeProgress"); }
void TDataCursor::DoRestructureProgress(std::uint16_t) { RaiseNotBuilt("DoRestructureProgress"); }
void TDataCursor::DoDataLost(TDataLossCause, std::string_view, bool&, bool&) { RaiseNotBuilt("DoDataLost"); }
void TDataCursor::DoImportProgress(std::uint16_t) { RaiseNotBuilt("DoImportProgress"); }
void TDataCursor::DoExportProgress(std::uint16_t) { RaiseNotBuilt("DoExportProgress"); }

bool TDataCursor::ReadLock() { RaiseNotBuilt("ReadLock"); }
void TDataCursor::ReadUnlock() { RaiseNotBuilt("ReadUnlock"); }
void TDataCursor::WriteLockTable() { RaiseNotBuilt("WriteLockTable"); }
void TDataCursor::WriteUnlockTable() { RaiseNotBuilt("WriteUnlockTable"); }
void TDataCursor::BeginWrite() { RaiseNotBuilt("BeginWrite"); }
void TDataCursor::EndWrite() { RaiseNotBuilt("EndWrite"); }
void TDataCursor::LockRecord(std::int32_t) { RaiseNotBuilt("LockRecord"); }
void TDataCursor::UnlockRecord(std::int32_t, bool) { RaiseNotBuilt("UnlockRecord"); }
void TDataCursor::FlushBuffers(bool, bool, bool, bool, bool) { RaiseNotBuilt("FlushBuffers"); }
void TDataCursor::CheckForChanges() { RaiseNotBuilt("CheckForChanges"); }
bool TDataCursor::HasTableChanged() const { RaiseNotBuilt("HasTableChanged"); }
void TDataCursor::SaveChangeCounters() { RaiseNotBuilt("SaveChangeCounters"); }

}  // namespace kiri
