/*
 * Swaps the stored first block of a BLOB field for a list handle while the BLOB is open, and works
 * on the buffer behind that handle. The byte operations look the handle up again in the record on
 * each call, so record and list are tied together by that value alone. Posting depends on its
 * order: stamps go to buffers still marked modified, writing the chains clears that mark for
 * emptied BLOBs, and the first blocks reach the record while the buffers are still listed.
 */
#include "db/engine/OpenBlobs.h"

#include <cstring>
#include <limits>
#include <memory>

#include "db/engine/DataFile.h"
#include "db/engine/FileBytes.h"

namespace kiri {

using namespace filebytes;

namespace {

// Bytes of a BLOB field before its stamp: the null byte and the first block or handle.
constexpr int kBlobFieldHead = 5;

// The 4-byte value of a BLOB field: a first block (0 or more) or a handle.
std::int32_t FieldValue(const TFieldDesc& desc, const std::uint8_t* record) {
  // The null byte comes first, so a field at offset 20 has its value in bytes 21 to 24.
  return GetI32(record + desc.Offset() + 1);
}

// Writes past the null byte and the value, leaving both as they are.
void SetFieldStamp(const TFieldDesc& desc, std::uint8_t* record, std::int32_t stamp) {
  PutI32(record + desc.Offset() + kBlobFieldHead, stamp);
}

}  // namespace

// The type is checked before the value is read, since other field types hold no handle there. A
// field that isn't open holds 0 or more, which the list never matches, so it ends in
// KIRI_INVALIDBLOBHANDLE.
std::uint16_t TOpenBlobs::Find(std::uint16_t field, const std::uint8_t* record, bool physical, TBlobBuffer*& blob,
                               std::int32_t& handle) const {
  const TFieldDesc desc = Owner.GetBlobFieldDesc(field, physical);
  if (desc.Type() != eftBlob) return KIRI_NOTABLOB;
  handle = FieldValue(desc, record);
  blob = List.Find(handle);
  return blob ? 0 : KIRI_INVALIDBLOBHANDLE;
}

// --- Opening and freeing -------------------------------------------------------------------

std::uint16_t TOpenBlobs::Open(std::uint16_t field, std::uint8_t* record, bool physical, bool autoRelease,
                               std::uint8_t openMode, std::int32_t& size) {
  const TFieldDesc desc = Owner.GetBlobFieldDesc(field, physical);
  if (desc.Type() != eftBlob) return KIRI_NOTABLOB;
  const std::int32_t value = FieldValue(desc, record);
  if (TBlobBuffer* open = List.Find(value)) {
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
  // A negative value the list doesn't know is a stale or foreign handle and must not be taken for
  // a block number.
  if (value < 0) return KIRI_INVALIDBLOBOFFSET;
  // Tested after the lookup, so a BLOB already open can be opened again even with the list full.
  if (List.size() >= kLimit) return KIRI_OPENBLOBLIMIT;

  // Until List.Add the buffer belongs to this local pointer: an exception while loading or copying
  // frees it with list and field untouched.
  auto blob = std::make_unique<TBlobBuffer>(Owner.GetBlobStorage());
  blob->FieldNumber = field;
  blob->FirstBlock = value;
  blob->OpenMode = openMode;
  blob->ReleaseFlag = autoRelease;
  blob->Stamp = GetI32(record + desc.Offset() + kBlobFieldHead);
  // In a record whose state byte is 0 the link holds the record's own number; PostModified
  // compares it.
  blob->RecordNumber = GetI32(record + kRecLink);
  // First block 0 stands for no chain, so there is nothing to load.
  if (blob->FirstBlock != 0) blob->Load();
  blob->AddRef();
  if (Owner.KeepsOldBlobContents(desc)) blob->SaveCopy();
  // Taken now because the pointer is empty once moved into the list.
  const std::int32_t opened = blob->GetSize();

  // Kept for the rollback below; without it a failed store could leave the handle of a removed
  // buffer in the field.
  std::uint8_t saved[kBlobFieldHead];
  std::memcpy(saved, record + desc.Offset(), sizeof saved);
  const std::int32_t handle = List.Add(std::move(blob));
  try {
    Owner.PutBlobFieldValue(field, physical, record, handle, opened == 0);
  } catch (...) {
    List.Remove(handle);
    std::memcpy(record + desc.Offset(), saved, sizeof saved);
    throw;
  }
  size = opened;
  return 0;
}

std::uint16_t TOpenBlobs::Free(std::uint16_t field, std::uint8_t* record, bool physical) {
  TBlobBuffer* blob = nullptr;
  std::int32_t handle = 0;
  if (const std::uint16_t code = Find(field, record, physical, blob, handle)) return code;
  if (blob->Release() > 0) return 0;
  // Copied out first, since Remove destroys the buffer.
  const std::int32_t first = blob->FirstBlock;
  List.Remove(handle);
  Owner.PutBlobFieldValue(field, physical, record, first, false);
  return 0;
}

// --- Reading and changing ------------------------------------------------------------------

std::uint16_t TOpenBlobs::Read(std::uint16_t field, const std::uint8_t* record, bool physical, std::int32_t offset,
                               std::int32_t count, void* target, std::int32_t& copied) const {
  copied = 0;
  TBlobBuffer* blob = nullptr;
  std::int32_t handle = 0;
  if (const std::uint16_t code = Find(field, record, physical, blob, handle)) return code;
  if (offset < 0) return KIRI_INVALIDBLOBOFFSET;
  if (count < 0) return KIRI_INVALIDBLOBLEN;
  const std::int32_t size = blob->GetSize();
  std::uint16_t result = 0;
  std::int32_t n = count;
  // Added in 64 bits, as offset plus count can exceed 32. With size 100, offset 90 and count 20
  // give 10 bytes and KIRI_ENDOFBLOB; offset 120 gives none. Reading exactly up to the end returns
  // 0.
  if (static_cast<std::int64_t>(offset) + count > size) {
    n = offset < size ? size - offset : 0;
    result = KIRI_ENDOFBLOB;
  }
  if (n > 0) std::memcpy(target, blob->GetData().data() + offset, static_cast<std::size_t>(n));
  copied = n;
  return result;
}

std::uint16_t TOpenBlobs::Write(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t offset,
                                std::int32_t count, const void* source) {
  TBlobBuffer* blob = nullptr;
  std::int32_t handle = 0;
  if (const std::uint16_t code = Find(field, record, physical, blob, handle)) return code;
  if (offset < 0) return KIRI_INVALIDBLOBOFFSET;
  const std::int64_t end = static_cast<std::int64_t>(offset) + count;
  if (count < 0 || end > std::numeric_limits<std::int32_t>::max()) return KIRI_INVALIDBLOBLEN;
  // Must precede the copy, which needs the room: size 100, offset 90 and count 20 grow the BLOB to
  // 110.
  if (end > blob->GetSize()) blob->SetSize(static_cast<std::int32_t>(end));
  if (count > 0) std::memcpy(blob->GetData().data() + offset, source, static_cast<std::size_t>(count));
  blob->Modified = true;
  // Stores the same handle again so that the null byte follows the new size.
  Owner.PutBlobFieldValue(field, physical, record, handle, blob->GetSize() == 0);
  return 0;
}

std::uint16_t TOpenBlobs::Truncate(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t newSize) {
  TBlobBuffer* blob = nullptr;
  std::int32_t handle = 0;
  if (const std::uint16_t code = Find(field, record, physical, blob, handle)) return code;
  if (newSize < 0) return KIRI_INVALIDBLOBLEN;
  blob->SetSize(newSize);
  // A BLOB cut to 0 becomes blank here but keeps its handle, so it can still be written or freed.
  Owner.PutBlobFieldValue(field, physical, record, handle, newSize == 0);
  return 0;
}

// Reports the buffer's size, including changes not yet posted; size is left alone on failure.
std::uint16_t TOpenBlobs::GetSize(std::uint16_t field, const std::uint8_t* record, bool physical,
                                  std::int32_t& size) const {
  TBlobBuffer* blob = nullptr;
  std::int32_t handle = 0;
  if (const std::uint16_t code = Find(field, record, physical, blob, handle)) return code;
  size = blob->GetSize();
  return 0;
}

// --- Records ---------------------------------------------------------------------------------

void TOpenBlobs::ClearRecord(std::uint8_t* record, std::uint16_t fieldCount) {
  for (std::uint16_t n = 1; n <= fieldCount; ++n) {
    if (Owner.GetBlobFieldDesc(n, true).Type() != eftBlob) continue;
    std::int32_t size = 0;
    // Write mode lets the release flag take effect even on a BLOB that was already open without
    // it.
    std::uint16_t code = Open(n, record, true, true, kBlobOpenWrite, size);
    if (code == 0) code = Truncate(n, record, true, 0);
    if (code != 0) Owner.RaiseBlobError(static_cast<TEngineErrorCode>(code));
  }
}

void TOpenBlobs::FreeRecord(std::uint8_t* record, std::uint16_t fieldCount) {
  for (std::uint16_t n = 1; n <= fieldCount; ++n) {
    const TFieldDesc desc = Owner.GetBlobFieldDesc(n, false);
    // Stored references are skipped because Free would answer them with an invalid-handle code,
    // which would be raised.
    if (desc.Type() != eftBlob || FieldValue(desc, record) >= 0) continue;
    if (const std::uint16_t code = Free(n, record, false)) Owner.RaiseBlobError(static_cast<TEngineErrorCode>(code));
  }
}

// --- Posting ---------------------------------------------------------------------------------

void TOpenBlobs::StampModified(std::uint8_t* record, bool physical) {
  for (const TOpenBlobList::TEntry& entry : List.GetEntries()) {
    TBlobBuffer& blob = *entry.Buffer;
    if (!blob.Modified) continue;
    blob.Stamp = Owner.DrawBlobStamp();
    // FieldNumber is the number given to Open, so physical has to mean the same numbering here.
    const TFieldDesc desc = Owner.GetBlobFieldDesc(blob.FieldNumber, physical);
    if (desc.Type() == eftBlob && FieldValue(desc, record) == entry.Handle) SetFieldStamp(desc, record, blob.Stamp);
  }
}

// Checks in one pass and writes in a second, so a mismatch is found before any chain changes:
// record numbers 7, 7, 9 raise at the third buffer.
bool TOpenBlobs::PostModified() {
  const TBlobBuffer* first = nullptr;
  for (const TOpenBlobList::TEntry& entry : List.GetEntries()) {
    if (!entry.Buffer->Modified) continue;
    if (!first) {
      first = entry.Buffer.get();
    } else if (entry.Buffer->RecordNumber != first->RecordNumber) {
      Owner.RaiseBlobError(KIRI_MEMOCORRUPT);
    }
  }
  if (!first) return false;
  for (const TOpenBlobList::TEntry& entry : List.GetEntries()) {
    TBlobBuffer& blob = *entry.Buffer;
    if (!blob.Modified) continue;
    if (blob.GetSize() == 0) {
      // An emptied BLOB keeps no chain; its blocks are given up instead of saved.
      blob.FreeBlocks();
      blob.Modified = false;
    } else {
      blob.Save();
    }
  }
  return true;
}

// Covers unmodified buffers too, so that no handle of this list stays in the record. The buffers
// remain listed until Release.
void TOpenBlobs::PutReferences(std::uint8_t* record, bool physical) {
  for (const TOpenBlobList::TEntry& entry : List.GetEntries()) {
    const TBlobBuffer& blob = *entry.Buffer;
    const TFieldDesc desc = Owner.GetBlobFieldDesc(blob.FieldNumber, physical);
    if (desc.Type() != eftBlob || FieldValue(desc, record) != entry.Handle) continue;
    Owner.PutBlobFieldValue(blob.FieldNumber, physical, record, blob.FirstBlock, false);
  }
}

}  // namespace kiri
