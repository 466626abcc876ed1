// Cursor BLOB operations: opening a BLOB field of a record buffer into a
// buffer of the cursor's list of open BLOBs, reading, writing, truncating and
// freeing it, posting the modified BLOBs with a record, the table header
// accessors and the password callback.
//
// A record buffer's BLOB field (a null byte, then 4 bytes of first block or
// handle, then the 4-byte stamp) holds the handle of its open BLOB in place of
// the first block while the BLOB is open; the null byte then says whether the
// open BLOB holds anything. The posting steps write the first blocks back only
// into fields that still hold their buffer's handle, so that a field the caller
// has overwritten since keeps what the caller put there.
//
// Where the contents live is the storage's business (BlobStorage.h): the
// cursor chose it at open. What a remote cursor adds (the server's own open
// BLOBs and their requests) is refused until the remote requests are built.

#include <cstring>
#include <limits>

#include "db/engine/DataCursor.h"
#include "db/engine/FileBytes.h"
#include "db/support/Scramble.h"

namespace kiri {

using namespace filebytes;

namespace {

// The 4-byte value of a BLOB field: a first block (0 or more) or a handle.
std::int32_t FieldReference(const TFieldDesc& desc, const std::uint8_t* record) {
  return GetI32(record + desc.Offset() + 1);
}

}  // namespace

// --- Field access ----------------------------------------------------------------------

TFieldDesc TDataCursor::BlobFieldDesc(std::uint16_t field, bool physical) const {
  return physical ? GetTableFieldDesc(field) : GetFieldDesc(field);
}

std::uint16_t TDataCursor::FindFieldBlob(std::uint16_t field, const std::uint8_t* record, bool physical,
                                         TBlobBuffer*& blob, std::int32_t& handle) const {
  const TFieldDesc desc = BlobFieldDesc(field, physical);
  if (desc.Type() != eftBlob) return KIRI_NOTABLOB;
  handle = FieldReference(desc, record);
  blob = OpenBlobs.Find(handle);
  return blob ? 0 : KIRI_INVALIDBLOBHANDLE;
}

void TDataCursor::PutBlobValue(std::uint16_t field, bool physical, std::uint8_t* record, std::int32_t value,
                               bool empty) {
  std::uint8_t bytes[4];
  PutI32(bytes, value);
  if (physical) {
    PutTableField(field, record, bytes, empty);
  } else {
    PutField(field, record, bytes, false, empty);
  }
}

// --- Opening and freeing -------------------------------------------------------------------

std::uint16_t TDataCursor::OpenBlob(std::uint16_t field, std::uint8_t* record, bool, bool physical, bool autoRelease,
                                    std::uint8_t openMode, std::int32_t& size) {
  if (IsRemote()) RaiseRemote("OpenBlob");
  TReadBracket bracket(*this);
  ReadLock();

  const TFieldDesc desc = BlobFieldDesc(field, physical);
  if (desc.Type() != eftBlob) return KIRI_NOTABLOB;
  const std::int32_t value = FieldReference(desc, record);
  if (TBlobBuffer* open = OpenBlobs.Find(value)) {
    // Opening for writing may change the release flag; a reference is counted
    // unless the flag is merely cleared.
    if (openMode == kBlobOpenWrite && autoRelease != open->ReleaseFlag) {
      open->ReleaseFlag = autoRelease;
      if (autoRelease) open->AddRef();
    } else {
      open->AddRef();
    }
    size = open->GetSize();
    return 0;
  }
  if (value < 0) return KIRI_INVALIDBLOBOFFSET;
  if (OpenBlobs.size() >= kMaxOpenBlobs) return KIRI_OPENBLOBLIMIT;

  auto blob = std::make_unique<TBlobBuffer>(*BlobStorage);
  blob->FieldNumber = field;
  blob->FirstBlock = value;
  blob->OpenMode = openMode;
  blob->ReleaseFlag = autoRelease;
  blob->Stamp = GetBlobStamp(desc, record);
  blob->RecordNumber = GetRecordLink(record);
  if (blob->FirstBlock != 0) blob->Load();
  blob->AddRef();
  // The full-text keys of the old contents are removed when the record is posted.
  if (HasTextIndexFields() && IsTextIndexField(desc.FieldNumber())) blob->SaveCopy();
  const std::int32_t opened = blob->GetSize();

  // A failed open leaves the field as it was.
  std::uint8_t saved[5];
  std::memcpy(saved, record + desc.Offset(), sizeof saved);
  const std::int32_t handle = OpenBlobs.Add(std::move(blob));
  try {
    PutBlobValue(field, physical, record, handle, opened == 0);
  } catch (...) {
    OpenBlobs.Remove(handle);
    std::memcpy(record + desc.Offset(), saved, sizeof saved);
    throw;
  }
  size = opened;
  return 0;
}

std::uint16_t TDataCursor::FreeBlob(std::uint16_t field, std::uint8_t* record, bool physical, bool) {
  if (IsRemote()) RaiseRemote("FreeBlob");
  TBlobBuffer* blob = nullptr;
  std::int32_t handle = 0;
  if (const std::uint16_t code = FindFieldBlob(field, record, physical, blob, handle)) return code;
  if (blob->Release() > 0) return 0;
  // The stored reference comes back: changes not posted are dropped.
  const std::int32_t first = blob->FirstBlock;
  OpenBlobs.Remove(handle);
  PutBlobValue(field, physical, record, first, false);
  return 0;
}

bool TDataCursor::IsOpenBlob(std::int32_t handle) const { return OpenBlobs.Contains(handle); }

void TDataCursor::FreeRecordBlobs(std::uint8_t* record) {
  // Every field that holds a handle, also an emptied BLOB's (its null byte is
  // 0), so that no buffer of a cancelled record stays open.
  for (std::uint16_t n = 1; n <= FieldCount; ++n) {
    const TFieldDesc desc = GetFieldDesc(n);
    if (desc.Type() != eftBlob || FieldReference(desc, record) >= 0) continue;
    if (const std::uint16_t code = FreeBlob(n, record, false, false)) Raise(static_cast<TEngineErrorCode>(code));
  }
}

void TDataCursor::FreeAllBlobs(bool all, bool noServer) {
  if (IsRemote() && !noServer) RaiseRemote("FreeAllBlobs");
  OpenBlobs.Release(all);
}

// --- Reading and changing an open BLOB -----------------------------------------------------

std::uint16_t TDataCursor::GetBlob(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t offset,
                                   std::int32_t count, void* target, std::int32_t& copied) {
  copied = 0;
  TBlobBuffer* blob = nullptr;
  std::int32_t handle = 0;
  if (const std::uint16_t code = FindFieldBlob(field, record, physical, blob, handle)) return code;
  if (offset < 0) return KIRI_INVALIDBLOBOFFSET;
  if (count < 0) return KIRI_INVALIDBLOBLEN;
  const std::int32_t size = blob->GetSize();
  std::uint16_t result = 0;
  std::int32_t n = count;
  if (static_cast<std::int64_t>(offset) + count > size) {
    n = offset < size ? size - offset : 0;
    result = KIRI_ENDOFBLOB;
  }
  if (n > 0) std::memcpy(target, blob->GetData().data() + offset, static_cast<std::size_t>(n));
  copied = n;
  return result;
}

std::uint16_t TDataCursor::PutBlob(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t offset,
                                   std::int32_t count, const void* source) {
  TBlobBuffer* blob = nullptr;
  std::int32_t handle = 0;
  if (const std::uint16_t code = FindFieldBlob(field, record, physical, blob, handle)) return code;
  if (offset < 0) return KIRI_INVALIDBLOBOFFSET;
  const std::int64_t end = static_cast<std::int64_t>(offset) + count;
  if (count < 0 || end > std::numeric_limits<std::int32_t>::max()) return KIRI_INVALIDBLOBLEN;
  if (end > blob->GetSize()) blob->SetSize(static_cast<std::int32_t>(end));
  if (count > 0) std::memcpy(blob->GetData().data() + offset, source, static_cast<std::size_t>(count));
  blob->Modified = true;
  PutBlobValue(field, physical, record, handle, blob->GetSize() == 0);
  return 0;
}

std::uint16_t TDataCursor::TruncateBlob(std::uint16_t field, std::uint8_t* record, bool physical,
                                        std::int32_t newSize) {
  TBlobBuffer* blob = nullptr;
  std::int32_t handle = 0;
  if (const std::uint16_t code = FindFieldBlob(field, record, physical, blob, handle)) return code;
  if (newSize < 0) return KIRI_INVALIDBLOBLEN;
  blob->SetSize(newSize);
  PutBlobValue(field, physical, record, handle, newSize == 0);
  return 0;
}

std::uint16_t TDataCursor::GetBlobSize(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t& size) {
  TBlobBuffer* blob = nullptr;
  std::int32_t handle = 0;
  if (const std::uint16_t code = FindFieldBlob(field, record, physical, blob, handle)) return code;
  size = blob->GetSize();
  return 0;
}

// --- Posting with a record -------------------------------------------------------------------

void TDataCursor::ClearRecordBlobs(std::uint8_t* record) {
  const std::uint16_t fields = Table ? Table->GetFieldCount() : 0;
  for (std::uint16_t n = 1; n <= fields; ++n) {
    if (GetTableFieldDesc(n).Type() != eftBlob) continue;
    std::int32_t size = 0;
    std::uint16_t code = OpenBlob(n, record, false, true, true, kBlobOpenWrite, size);
    if (code == 0) code = TruncateBlob(n, record, true, 0);
    if (code != 0) Raise(static_cast<TEngineErrorCode>(code));
  }
}

void TDataCursor::StampModifiedBlobs(std::uint8_t* record, bool physical) {
  for (const TOpenBlobList::TEntry& entry : OpenBlobs.GetEntries()) {
    TBlobBuffer& blob = *entry.Buffer;
    if (!blob.Modified) continue;
    blob.Stamp = NextBlobStamp();
    const TFieldDesc desc = BlobFieldDesc(blob.FieldNumber, physical);
    if (desc.Type() == eftBlob && FieldReference(desc, record) == entry.Handle) SetBlobStamp(desc, record, blob.Stamp);
  }
}

bool TDataCursor::PostBlobs() {
  if (IsRemote()) RaiseRemote("PostBlobs");
  // Checked before anything is written: the changes of two records never mix.
  const TBlobBuffer* first = nullptr;
  for (const TOpenBlobList::TEntry& entry : OpenBlobs.GetEntries()) {
    if (!entry.Buffer->Modified) continue;
    if (!first) {
      first = entry.Buffer.get();
    } else if (entry.Buffer->RecordNumber != first->RecordNumber) {
      Raise(KIRI_MEMOCORRUPT);
    }
  }
  if (!first) return false;
  for (const TOpenBlobList::TEntry& entry : OpenBlobs.GetEntries()) {
    TBlobBuffer& blob = *entry.Buffer;
    if (!blob.Modified) continue;
    if (blob.GetSize() == 0) {
      blob.FreeBlocks();
      blob.Modified = false;
    } else {
      blob.Save();
    }
  }
  return true;
}

void TDataCursor::PutBlobReferences(std::uint8_t* record, bool physical) {
  for (const TOpenBlobList::TEntry& entry : OpenBlobs.GetEntries()) {
    const TBlobBuffer& blob = *entry.Buffer;
    const TFieldDesc desc = BlobFieldDesc(blob.FieldNumber, physical);
    if (desc.Type() != eftBlob || FieldReference(desc, record) != entry.Handle) continue;
    PutBlobValue(blob.FieldNumber, physical, record, blob.FirstBlock, false);
  }
}

// --- Table header information ------------------------------------------------------------------

std::string TDataCursor::GetDescription() {
  if (Table && Open_) return Table->GetDescription();
  const std::array<std::uint8_t, kDatHeaderSize> header = GetDataHeader();
  std::string text = GetShortString(header.data() + kDhDescription, kDhDescriptionRoom);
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
  if (header[kDhEncrypted] == 0) return {};
  std::string text = GetShortString(header.data() + kDhPassword, kDhPasswordRoom);
  UnscrambleBuffer(text.data(), static_cast<std::int32_t>(text.size()), GetSession().GetFileSettings().Seeds.B);
  return text;
}

std::int32_t TDataCursor::GetLastBlobBlockNumber() const {
  return Table && Table->GetBlobFieldCount() > 0 ? Table->GetLastBlockNumber() : 0;
}

// --- Password callback -------------------------------------------------------------------------

void TDataCursor::SetPasswordCallback(void* userData, TPasswordCallback callback) {
  PasswordUserData = userData;
  PasswordCallback = callback;
}

bool TDataCursor::RequestPassword() { return PasswordCallback ? PasswordCallback(PasswordUserData, *this) : false; }

}  // namespace kiri
