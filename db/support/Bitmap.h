#pragma once
// A set of record numbers as a bitmap: one bit per record number of a table.
// Record number n (from 1) is bit (n - 1) mod 32 of 32-bit word (n - 1) div 32.
// Bits of record numbers above RecordCount carry no meaning; counting and
// searching never look at them, and growing the record count clears them.
//
// The bitmap knows the span of words that may hold set bits, and every byte of
// the allocation outside it is 0: clearing, copying, counting and searching a
// bitmap with a few records set cost what the span holds, not the table's size.
//
// A bitmap belongs to one cursor or table at a time and has no lock.

#include <cstdint>
#include <memory>

namespace kiri {

class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;
  ~TRecordsBitmap();
  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

  std::unique_ptr<char[]> Bits;  // Capacity bytes, grown in 256-byte steps
  std::int32_t Capacity = 0;
  std::int32_t RecordCount = 0;
  std::int32_t RoundedCount = 0;  // RecordCount rounded up to a multiple of 32
  std::int32_t WordCount = 0;     // RoundedCount / 32

  // Grows the bits to at least the given size (256-byte steps, zero-filled, never
  // shrinking); 0 frees them.
  void SetCapacity(std::int32_t bytes);
  // Covers records 1 to n. The bits grow as needed (never shrink); records that
  // become covered start clear.
  void SetRecordCount(std::int32_t n);

  // False (and nothing changed) for record numbers outside 1 to RecordCount.
  bool IsRecordSet(std::int32_t n) const;
  void IncludeRecord(std::int32_t n);
  void ExcludeRecord(std::int32_t n);

  // Set records among 1 to RecordCount.
  std::int32_t CountRecords() const;
  // Set records among 1 to n - 1: the position of record n within the set, from 0.
  std::int32_t CountRecordsBefore(std::int32_t n) const;

  // Looks at records recordNumber + 1 up to RecordCount. Each set record met
  // becomes the current record number and adds 1 to position. True once count set
  // records were met; false when RecordCount is passed first. passed receives the
  // number met.
  bool FindNextRecords(std::int32_t& recordNumber, std::int32_t count, std::int32_t& position,
                       std::int32_t& passed) const;
  bool FindNextRecords(std::int32_t& recordNumber, std::int32_t count, std::int32_t& position) const;
  // The same downwards from recordNumber - 1 to 1, subtracting from position.
  bool FindPriorRecords(std::int32_t& recordNumber, std::int32_t count, std::int32_t& position) const;

  // Word by word over this bitmap's words; words the other bitmap lacks count as clear.
  void AndBitmap(const TRecordsBitmap& other);
  void OrBitmap(const TRecordsBitmap& other);
  void InvertBitmap();
  // Every byte of the allocation set to 0; every record's bit (the words up to
  // WordCount) set to 1.
  void ClearAllRecords();
  void IncludeAllRecords();
  // The same capacity and record count as the other, and its whole allocation copied.
  void CopyFrom(const TRecordsBitmap& other);
  // Becomes a copy of a ANDed with b (a and b are other bitmaps), as CopyFrom
  // and AndBitmap would leave it, but keeps its own capacity (grown as needed)
  // and touches only the words that both may hold.
  void SetToAnd(const TRecordsBitmap& a, const TRecordsBitmap& b);

 private:
  std::uint8_t* Data() const { return reinterpret_cast<std::uint8_t*>(Bits.get()); }
  std::uint32_t Word(std::int32_t index) const;
  void SetWord(std::int32_t index, std::uint32_t value);
  // Word index with the mask of its bits that lie within RecordCount.
  std::uint32_t ValidMask(std::int32_t index) const;
  // The span grows to hold the word.
  void Touch(std::int32_t index);
  void ZeroWords(std::int32_t from, std::int32_t to);
  void ForgetSpan() { SpanLow = SpanHigh = 0; }

  // Words SpanLow to SpanHigh - 1 may hold set bits; every other byte of the
  // allocation is 0. SpanLow <= SpanHigh <= WordCount; empty when equal.
  std::int32_t SpanLow = 0;
  std::int32_t SpanHigh = 0;
};

}  // namespace kiri
