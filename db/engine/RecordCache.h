#pragma once
// Record buffers. A TRecord holds one record image (the data file's record
// layout) with its bookkeeping; the data file's record cache keeps them in two
// lists (by number, and by recency), cursors hold their own for the current
// record and the edit buffer, and the sort of result records uses the second
// (key) buffer. TRecordStack keeps spare buffers so that buffers are reused
// rather than allocated per record. The cache operations themselves are members
// of TDataFile (RecordCache.cpp).
//
// States of a buffer: spare (in the stack) -> cached (both lists) or held by a
// cursor -> spare. A cached buffer moves clean -> dirty (a setter or a cursor's
// change) -> clean (written at a flush, or reloaded). Pins bracket every use of
// a cached buffer; a pinned or dirty buffer is never reused for another record.

#include <cstdint>
#include <memory>
#include <vector>

namespace kiri {

class TDataFile;

// Both buffers of a record grow in steps of this many bytes.
constexpr std::int32_t kRecordBufferStep = 64;
// Spare buffers kept per data file.
constexpr std::size_t kRecordStackLimit = 64;

class TRecord {
 public:
  // An empty buffer sized to the data file's record size: clean, unpinned, number 0.
  explicit TRecord(TDataFile* owner);
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;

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
  // The record number; an in-use image also carries it in bytes 1-4. Dirty is kept.
  void SetNumber(std::int32_t number);
  std::int32_t GetNumber() const { return Number; }

  // Owner, dirty flag and number from the other record; bytes up to the smaller size.
  void CopyFrom(const TRecord& other);
  // The image equals the given bytes over the record size.
  bool SameBytes(const std::uint8_t* image) const;
  // Bytes 9 to size - 1 from the image (the prefix stays); dirty.
  void CopyUserBytes(const std::uint8_t* image);

  std::uint8_t* GetBuffer() { return Bytes; }
  const std::uint8_t* GetBuffer() const { return Bytes; }
  std::uint8_t* GetKeyBuffer() { return KeyBytes; }

  void Pin() { ++Pins; }
  void Unpin() {
    if (Pins > 0) --Pins;
  }
  void ClearPins() { Pins = 0; }

  void MarkDirty() { Dirty = true; }

  TDataFile* Owner;
  bool Dirty = false;
  std::uint16_t Pins = 0;
  std::int32_t Number = 0;
  std::uint16_t Size = 0;
  std::int32_t Allocated = 0;
  TRecord* Older = nullptr;  // recency list, towards the least recently used
  TRecord* Newer = nullptr;  // towards the most recently used
  std::uint16_t KeySize = 0;
  std::int32_t KeyRoom = 0;
  std::int32_t Run = 0;  // sorted run the record came from

 private:
  std::unique_ptr<char[]> BytesHolder;
  std::unique_ptr<char[]> KeyHolder;
  std::uint8_t* Bytes = nullptr;
  std::uint8_t* KeyBytes = nullptr;
};

// Spare records of one data file.
class TRecordStack {
 public:
  explicit TRecordStack(TDataFile* owner) : Owner(owner) {}
  // The last spare record prepared (no auto-increment) and unpinned, or a new one.
  std::unique_ptr<TRecord> Pop();
  // Keeps the record as a spare, or frees it when the stack is full; nil ignored.
  void Push(std::unique_ptr<TRecord>& record);
  void Clear() { Spares.clear(); }
  std::size_t Count() const { return Spares.size(); }

 private:
  TDataFile* Owner;
  std::vector<std::unique_ptr<TRecord>> Spares;
};

}  // namespace kiri
