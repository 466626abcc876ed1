#pragma once
// Record buffers. A TRecord holds one record image (the data file's record
// layout). The data file's record cache (a TBufferCache, BufferCache.h) holds
// them by number and owns their pins, recency, dirty flag and number; cursors
// hold their own, outside the cache, for the current record and the edit
// buffer; the sort of result records uses the second (key) buffer. Buffers
// outside the cache come from the cache's spares and go back to them
// (TDataFile.AllocateRecord, FreeRecord), so that buffers are reused rather
// than allocated per record. The cache operations are members of TDataFile
// (RecordCache.cpp).
//
// A cached buffer moves clean -> dirty (a setter or a cursor's change) -> clean
// (written at a flush, or reloaded). Pins bracket every use of a cached buffer
// (TDataFile.GetRecord ... ReleaseRecord); a pinned or dirty buffer is never
// reused for another record, and a pinned one dropped from the cache stays
// valid until its last release.

#include <cstdint>
#include <memory>

#include "db/engine/BufferCache.h"

namespace kiri {

class TDataFile;

// Both buffers of a record grow in steps of this many bytes.
constexpr std::int32_t kRecordBufferStep = 64;
// Spare buffers kept per data file.
constexpr std::size_t kRecordStackLimit = 64;

class TRecord : public TCacheEntry {
 public:
  // An empty buffer sized to the data file's record size: clean, unpinned, number 0.
  explicit TRecord(TDataFile* owner);
  ~TRecord();

  void SetSize(std::uint16_t size);
  void SetKeySize(std::uint16_t size);
  void EnsureBuffer(std::int32_t size);
  void EnsureKeyBuffer(std::int32_t size);

  // Zero image; with the flag bytes 5-8 get the data file's next auto-increment
  // value; bytes 1-4 the number; clean.
  void Prepare(bool withAutoInc);
  // Takes the image from a block read from the file (unscrambled there in place
  // when the table is encrypted); an in-use image gets its own number; clean.
  void LoadFrom(std::uint8_t* blockPosition);
  // Copies the image to a block to be written (scrambled there when encrypted); clean.
  void StoreTo(std::uint8_t* blockPosition);

  std::uint8_t GetState() const { return Bytes[0]; }
  void SetState(std::uint8_t state);
  // The next deleted record of the chain (deleted images only; else 0).
  std::int32_t GetLink() const;
  void SetLink(std::int32_t link);
  std::int32_t GetAutoInc() const;
  void SetAutoInc(std::int32_t value);
  // Renumbers a buffer outside the cache (the cache numbers its own); an in-use
  // image also carries the number in bytes 1-4. Dirty is kept.
  void SetNumber(std::int32_t number);

  // Owner, dirty flag and bytes up to the smaller size from the other record;
  // its number too unless this buffer is cached (the cache keeps its number).
  void CopyFrom(const TRecord& other);
  // The image equals the given bytes over the record size.
  bool SameBytes(const std::uint8_t* image) const;
  // Bytes 9 to size - 1 from the image (the prefix stays); dirty.
  void CopyUserBytes(const std::uint8_t* image);

  std::uint8_t* GetBuffer() { return Bytes; }
  const std::uint8_t* GetBuffer() const { return Bytes; }
  std::uint8_t* GetKeyBuffer() { return KeyBytes; }

  TDataFile* GetOwner() const { return Owner; }
  // Record size in use and the room allocated for the image.
  std::uint16_t GetSize() const { return Size; }
  std::int32_t GetAllocated() const { return Allocated; }
  std::uint16_t GetKeySize() const { return KeySize; }
  std::int32_t GetKeyRoom() const { return KeyRoom; }
  // The sorted run the record came from.
  std::int32_t GetRun() const { return Run; }
  void SetRun(std::int32_t run) { Run = run; }

 private:
  TDataFile* Owner;
  std::uint16_t Size = 0;
  std::int32_t Allocated = 0;
  std::uint16_t KeySize = 0;
  std::int32_t KeyRoom = 0;
  std::int32_t Run = 0;
  std::unique_ptr<char[]> BytesHolder;
  std::unique_ptr<char[]> KeyHolder;
  std::uint8_t* Bytes = nullptr;
  std::uint8_t* KeyBytes = nullptr;
};

}  // namespace kiri
