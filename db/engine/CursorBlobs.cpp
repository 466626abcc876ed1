// Cursor BLOB operations: the open BLOBs of the cursor (OpenBlobs.h) behind
// the cursor's read lock and, on a remote cursor, its requests; the table
// header accessors and the password callback.
//
// Where the contents live is the storage's business (BlobStorage.h): the
// cursor chose it at open. A remote cursor of a server before 3.11 has no
// open BLOBs of its own: the server keeps them and every operation is a
// request (CursorRemote.cpp).

#include <cassert>

#include "db/engine/DataCursor.h"
#include "db/engine/FileBytes.h"
#include "db/support/Scramble.h"

namespace kiri {

// Routes every BLOB operation to one of two places: the local OpenBlobs object or a request to the
// server. Opening and freeing branch on IsRemote(), while reading, writing, truncating and sizing
// branch on KeepsBlobsOnServer(), so a remote cursor that holds its own open BLOBs opens through a
// request and then works on them locally. The owner methods supply field descriptors and put BLOB
// references into record buffers. The header accessors ask an open table first and otherwise
// decode the raw data header. The assertion ties the limit in TOpenBlobs to the engine's own
// constant, so that changing one alone stops the build.
static_assert(TOpenBlobs::kLimit == kMaxOpenBlobs);

// --- TBlobFieldOwner -------------------------------------------------------------------------

TFieldDesc TDataCursor::GetBlobFieldDesc(std::uint16_t field, bool physical) const {
  // A physical number is looked up among the table's fields, any other among the cursor's own, so
  // number and flag must travel together through all calls for one BLOB.
  return physical ? GetTableFieldDesc(field) : GetFieldDesc(field);
}

// Stores a BLOB reference through the same path as any field value, which also brings the computed
// fields of the record up to date.
void TDataCursor::PutBlobFieldValue(std::uint16_t field, bool physical, std::uint8_t* record, std::int32_t value,
                                    bool empty) {
  std::uint8_t bytes[4];
  filebytes::PutI32(bytes, value);
  if (physical) {
    PutTableField(field, record, bytes, empty);
  } else {
    // With force off, a computed field is left as it is.
    PutField(field, record, bytes, false, empty);
  }
}

bool TDataCursor::KeepsOldBlobContents(const TFieldDesc& desc) {
  // The general test comes first, so a table without text index fields skips the lookup by field
  // number.
  return HasTextIndexFields() && IsTextIndexField(desc.FieldNumber());
}

TBlobStorage& TDataCursor::GetBlobStorage() {
  // Chosen at open for every table with BLOB fields, the only tables whose
  // fields can be opened.
  assert(BlobStorage);
  return *BlobStorage;
}

// --- Operations --------------------------------------------------------------------------------

std::uint16_t TDataCursor::OpenBlob(std::uint16_t field, std::uint8_t* record, bool noServer, bool physical, bool autoRelease,
                                    std::uint8_t openMode, std::int32_t& size) {
  if (IsRemote()) return RemoteOpenBlob(field, record, noServer, physical, autoRelease, openMode, size);
  // The bracket is entered before the lock is taken and stays in scope until Open has returned or
  // raised.
  TReadBracket bracket(*this);
  ReadLock();
  return OpenBlobs.Open(field, record, physical, autoRelease, openMode, size);
}

std::uint16_t TDataCursor::FreeBlob(std::uint16_t field, std::uint8_t* record, bool physical, bool passOn) {
  // The passOn flag matters to the remote path alone; a local free has nobody to pass it on to.
  if (IsRemote()) return RemoteFreeBlob(field, record, physical, passOn);
  return OpenBlobs.Free(field, record, physical);
}

std::uint16_t TDataCursor::GetBlob(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t offset,
                                   std::int32_t count, void* target, std::int32_t& copied) {
  // This asks where the open BLOBs are kept, not whether the cursor is remote: testing IsRemote()
  // here would send requests for BLOBs that OpenBlobs holds.
  if (KeepsBlobsOnServer()) return ServerGetBlob(field, record, physical, offset, count, target, copied);
  return OpenBlobs.Read(field, record, physical, offset, count, target, copied);
}

std::uint16_t TDataCursor::PutBlob(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t offset,
                                   std::int32_t count, const void* source) {
  if (KeepsBlobsOnServer()) return ServerPutBlob(field, record, physical, offset, count, source);
  return OpenBlobs.Write(field, record, physical, offset, count, source);
}

std::uint16_t TDataCursor::TruncateBlob(std::uint16_t field, std::uint8_t* record, bool physical,
                                        std::int32_t newSize) {
  if (KeepsBlobsOnServer()) return ServerTruncateBlob(field, record, physical, newSize);
  return OpenBlobs.Truncate(field, record, physical, newSize);
}

std::uint16_t TDataCursor::GetBlobSize(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t& size) {
  if (KeepsBlobsOnServer()) return ServerGetBlobSize(field, record, physical, size);
  return OpenBlobs.GetSize(field, record, physical, size);
}

bool TDataCursor::IsOpenBlob(std::int32_t handle) const { return OpenBlobs.IsOpen(handle); }

void TDataCursor::ClearRecordBlobs(std::uint8_t* record) {
  if (IsRemote()) RaiseRemote("ClearRecordBlobs");
  // Counts the table's fields, not the cursor's, and passes 0 when there is no table.
  OpenBlobs.ClearRecord(record, Table ? Table->GetFieldCount() : 0);
}

void TDataCursor::PutBlobReferences(std::uint8_t* record, bool physical) { OpenBlobs.PutReferences(record, physical); }

void TDataCursor::StampModifiedBlobs(std::uint8_t* record, bool physical) { OpenBlobs.StampModified(record, physical); }

bool TDataCursor::PostBlobs() {
  // A remote cursor's BLOBs travel with the record change (PutPostingItems).
  if (IsRemote()) RaiseRemote("PostBlobs");
  return OpenBlobs.PostModified();
}

void TDataCursor::FreeRecordBlobs(std::uint8_t* record) {
  if (IsRemote()) return RemoteFreeRecordBlobs(record);
  // Unlike ClearRecordBlobs, this goes by the cursor's own field count.
  OpenBlobs.FreeRecord(record, FieldCount);
}

void TDataCursor::FreeAllBlobs(bool all, bool noServer) {
  // There is no return after the request: the local list is released for remote cursors too, and
  // with noServer set that is all that happens.
  if (IsRemote() && !noServer) RemoteFreeAllBlobs(all);
  OpenBlobs.Release(all);
}

// --- Table header information ------------------------------------------------------------------

std::string TDataCursor::GetDescription() {
  // The raw header is read only when no open table can answer.
  if (Table && Open_) return Table->GetDescription();
  const std::array<std::uint8_t, kDatHeaderSize> header = GetDataHeader();
  std::string text = filebytes::GetShortString(header.data() + kDhDescription, kDhDescriptionRoom);
  // The text is scrambled only in encrypted tables, so the flag must be tested first. Unscrambling
  // works in place and keeps the length.
  if (header[kDhEncrypted] != 0) {
    UnscrambleBuffer(text.data(), static_cast<std::int32_t>(text.size()), GetSession().GetFileSettings().Seeds.B);
  }
  return text;
}

bool TDataCursor::IsEncrypted() {
  if (Table && Open_) return Table->IsEncrypted();
  return GetDataHeader()[kDhEncrypted] != 0;
}

std::string TDataCursor::GetPassword() {
  if (Table && Open_) return Table->GetPassword();
  const std::array<std::uint8_t, kDatHeaderSize> header = GetDataHeader();
  // A table that is not encrypted yields an empty password, whatever the password bytes of its
  // header hold.
  if (header[kDhEncrypted] == 0) return {};
  std::string text = filebytes::GetShortString(header.data() + kDhPassword, kDhPasswordRoom);
  UnscrambleBuffer(text.data(), static_cast<std::int32_t>(text.size()), GetSession().GetFileSettings().Seeds.B);
  return text;
}

std::int32_t TDataCursor::GetLastBlobBlockNumber() const {
  // Returns 0 both without a table and for a table that has no BLOB fields.
  return Table && Table->GetBlobFieldCount() > 0 ? Table->GetLastBlockNumber() : 0;
}

// --- Password callback -------------------------------------------------------------------------

void TDataCursor::SetPasswordCallback(void* userData, TPasswordCallback callback) {
  // Only the pointer is kept and later handed back to the callback, so what it points to must live
  // as long as the callback is set.
  PasswordUserData = userData;
  PasswordCallback = callback;
}

// Having no callback gives the same answer as a callback that declines.
bool TDataCursor::RequestPassword() { return PasswordCallback ? PasswordCallback(PasswordUserData, *this) : false; }

}  // namespace kiri
