#pragma once
// The open BLOBs of a cursor and what is done with them: opening a BLOB field
// of a record buffer into a buffer of the list, reading, writing, truncating,
// sizing and freeing it, and the steps that post the modified BLOBs with a
// record. The cursor's BLOB operations (CursorBlobs.cpp) are these, behind the
// cursor's locks and its remote requests.
//
// A record buffer's BLOB field is a null byte, 4 bytes of first block or
// handle, and the 4-byte stamp the chain was written under. While a BLOB is
// open its field holds the buffer's handle (OpenBlobList.h) in place of the
// first block, and its null byte says whether the open BLOB holds anything;
// the last free, or the posting, puts a first block back.
//
// The posting steps write stamps and first blocks only into fields that still
// hold their buffer's handle: a field the caller has overwritten since keeps
// what the caller put there, and a buffer opened in another record buffer
// leaves this one alone.
//
// Results are 0 or an engine code, as the cursor's operations return them;
// errors of loading and saving, and of the posting checks, are raised.

#include <cstddef>
#include <cstdint>

#include "db/engine/BlobStorage.h"
#include "db/engine/FieldDesc.h"
#include "db/engine/OpenBlobList.h"
#include "db/support/EngineError.h"

namespace kiri {

// What the open BLOBs need of their cursor.
class TBlobFieldOwner {
 public:
  virtual ~TBlobFieldOwner() = default;
  // The descriptor of a field by the table's number (physical) or the cursor's.
  virtual TFieldDesc GetBlobFieldDesc(std::uint16_t field, bool physical) const = 0;
  // Stores a first block or a handle in the field as field values are stored
  // (empty: the open BLOB of the handle is empty).
  virtual void PutBlobFieldValue(std::uint16_t field, bool physical, std::uint8_t* record, std::int32_t value,
                                 bool empty) = 0;
  // A new BLOB stamp of the table.
  virtual std::int32_t DrawBlobStamp() = 0;
  // The field's old contents are kept while open (the full-text index needs them at posting).
  virtual bool KeepsOldBlobContents(const TFieldDesc& desc) = 0;
  // Where the contents live: the cursor's storage.
  virtual TBlobStorage& GetBlobStorage() = 0;
  // Raises the code with the cursor's table and database.
  [[noreturn]] virtual void RaiseBlobError(TEngineErrorCode code) const = 0;
};

// Open modes: reading, and writing (the value may change).
constexpr std::uint8_t kBlobOpenRead = 1;
constexpr std::uint8_t kBlobOpenWrite = 2;

class TOpenBlobs {
 public:
  // Open BLOBs of one cursor at most.
  static constexpr std::size_t kLimit = 128;

  explicit TOpenBlobs(TBlobFieldOwner& owner) : Owner(owner) {}
  TOpenBlobs(const TOpenBlobs&) = delete;
  TOpenBlobs& operator=(const TOpenBlobs&) = delete;

  // Opens the field's BLOB (or counts one more reference of the one open) and
  // reports its size; 10753 for a field that is no BLOB, 9998 for a handle that
  // is none of the list's, 9494 at the limit. A failed open leaves the list
  // and the field as they were.
  std::uint16_t Open(std::uint16_t field, std::uint8_t* record, bool physical, bool autoRelease,
                     std::uint8_t openMode, std::int32_t& size);
  // Drops one reference; the last gives the field its stored first block back
  // (changes not posted are lost) and frees the buffer.
  std::uint16_t Free(std::uint16_t field, std::uint8_t* record, bool physical);
  // count bytes from offset; past the end what there is, and 8711.
  std::uint16_t Read(std::uint16_t field, const std::uint8_t* record, bool physical, std::int32_t offset,
                     std::int32_t count, void* target, std::int32_t& copied) const;
  // count bytes at offset, growing the BLOB when they reach past its end.
  std::uint16_t Write(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t offset,
                      std::int32_t count, const void* source);
  std::uint16_t Truncate(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t newSize);
  std::uint16_t GetSize(std::uint16_t field, const std::uint8_t* record, bool physical, std::int32_t& size) const;
  bool IsOpen(std::int32_t handle) const { return List.Contains(handle); }

  // A record being deleted: each BLOB field 1..fieldCount by the table's
  // numbers opened for writing with the release flag and emptied; the first
  // failing code is raised.
  void ClearRecord(std::uint8_t* record, std::uint16_t fieldCount);
  // Frees every open BLOB whose handle a field 1..fieldCount (the cursor's
  // numbers) holds, also an emptied one (blank), so none of a cancelled record
  // stays open; the first failing code is raised.
  void FreeRecord(std::uint8_t* record, std::uint16_t fieldCount);

  // Posting, in this order: new stamps for the modified BLOBs (into their
  // fields), the contents into the chains (true when any was modified; 8963
  // when they belong to different records, before anything is written), the
  // first blocks into the fields, then Release.
  void StampModified(std::uint8_t* record, bool physical);
  bool PostModified();
  void PutReferences(std::uint8_t* record, bool physical);
  // Frees every buffer (all) or those with the release flag.
  void Release(bool all) { List.Release(all); }

  // The open buffers, in the order they were opened (the full-text upkeep reads them).
  const TOpenBlobList& GetList() const { return List; }
  std::size_t size() const { return List.size(); }
  bool empty() const { return List.empty(); }

 private:
  // The common start of the operations on an open BLOB: 10753, 10030, or 0 with
  // the buffer and its handle.
  std::uint16_t Find(std::uint16_t field, const std::uint8_t* record, bool physical, TBlobBuffer*& blob,
                     std::int32_t& handle) const;

  TBlobFieldOwner& Owner;
  TOpenBlobList List;
};

}  // namespace kiri
