// Cursor BLOB operations: opening a BLOB field of a record buffer into a
// buffer of the cursor's list of open BLOBs, reading, writing, truncating and
// freeing it, posting the modified BLOBs with a record, the table header
// accessors and the password callback.
//
// Not built yet: opening and changing BLOBs raise an engine error that says
// so. While no BLOB can be opened the cursor's list stays empty, so the
// posting steps and the freeing of all BLOBs have nothing to do; the header
// accessors and the password callback work for an open table.

#include "db/engine/DataCursor.h"

namespace kiri {

bool TDataCursor::IsOpenBlob(std::int32_t) const {
  if (!OpenBlobs.empty()) RaiseNotBuilt("IsOpenBlob");
  return false;
}

void TDataCursor::PutBlobReferences(std::uint8_t*, bool) {
  if (!OpenBlobs.empty()) RaiseNotBuilt("PutBlobReferences");
}

void TDataCursor::StampModifiedBlobs(std::uint8_t*, bool) {
  if (!OpenBlobs.empty()) RaiseNotBuilt("StampModifiedBlobs");
}

bool TDataCursor::PostBlobs() {
  if (!OpenBlobs.empty()) RaiseNotBuilt("PostBlobs");
  return false;
}

void TDataCursor::FreeRecordBlobs(std::uint8_t*) {
  if (!OpenBlobs.empty()) RaiseNotBuilt("FreeRecordBlobs");
}

void TDataCursor::FreeAllBlobs(bool all, bool) {
  std::erase_if(OpenBlobs, [all](const std::unique_ptr<TBlobBuffer>& blob) { return all || blob->ReleaseFlag; });
}

std::string TDataCursor::GetDescription() {
  if (Table && Open_) return Table->GetDescription();
  RaiseNotBuilt("GetDescription of a closed table");
}

bool TDataCursor::IsEncrypted() {
  if (Table && Open_) return Table->IsEncrypted();
  RaiseNotBuilt("IsEncrypted of a closed table");
}

std::string TDataCursor::GetPassword() {
  if (Table && Open_) return Table->GetPassword();
  RaiseNotBuilt("GetPassword of a closed table");
}

std::int32_t TDataCursor::GetLastBlobBlockNumber() const {
  return Table && Table->GetBlobFieldCount() > 0 ? Table->GetLastBlockNumber() : 0;
}

void TDataCursor::SetPasswordCallback(void* userData, TPasswordCallback callback) {
  PasswordUserData = userData;
  PasswordCallback = callback;
}

bool TDataCursor::RequestPassword() { return PasswordCallback ? PasswordCallback(PasswordUserData, *this) : false; }

std::uint16_t TDataCursor::OpenBlob(std::uint16_t, std::uint8_t*, bool, bool, bool, std::uint8_t, std::int32_t&) { RaiseNotBuilt("OpenBlob"); }
std::uint16_t TDataCursor::FreeBlob(std::uint16_t, std::uint8_t*, bool, bool) { RaiseNotBuilt("FreeBlob"); }
std::uint16_t TDataCursor::GetBlob(std::uint16_t, std::uint8_t*, bool, std::int32_t, std::int32_t, void*, std::int32_t&) { RaiseNotBuilt("GetBlob"); }
std::uint16_t TDataCursor::PutBlob(std::uint16_t, std::uint8_t*, bool, std::int32_t, std::int32_t, const void*) { RaiseNotBuilt("PutBlob"); }
std::uint16_t TDataCursor::TruncateBlob(std::uint16_t, std::uint8_t*, bool, std::int32_t) { RaiseNotBuilt("TruncateBlob"); }
std::uint16_t TDataCursor::GetBlobSize(std::uint16_t, std::uint8_t*, bool, std::int32_t&) { RaiseNotBuilt("GetBlobSize"); }
void TDataCursor::ClearRecordBlobs(std::uint8_t*) { RaiseNotBuilt("ClearRecordBlobs"); }

}  // namespace kiri
