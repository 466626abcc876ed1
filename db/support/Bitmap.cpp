/*
 * Keeps a set of record numbers as packed bits and lets it be counted, walked in both directions
 * and combined with another set. The work is bounded by a half-open span of words that
 * IncludeRecord widens through Touch and that the bulk operations narrow, reset or stretch to the
 * whole count. Whatever changes the span must first zero the words it drops, because later calls
 * rely on them being 0. SetRecordCount has to come before IncludeRecord, which ignores numbers
 * above the count. The last word can hold set bits above RecordCount, so counting and searching
 * mask it.
 */
#include "db/support/Bitmap.h"

#include <algorithm>
#include <cassert>
#include <bit>
#include <cstring>

#include "db/support/FileLayer.h"

namespace kiri {

namespace {
constexpr std::int32_t kBitsStep = 256;
constexpr std::uint32_t kFullWord = 0xFFFFFFFFu;

// Set bits of a 64-bit chunk without a call into the compiler's library (the
// build targets processors without a population count instruction).
int CountChunk(std::uint64_t x) {
  // Each pair of bits turns into its own count: binary 11 becomes 3 - 1 = 2.
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  // A byte holds at most 8 set bits, which fits in a nibble, so masking once after the addition is
  // enough here; the step before has to mask both sides first.
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  // The multiplication sums all eight byte counts into the top byte; the largest sum, 64, fits
  // there.
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// Set bits among n bytes, eight at a time; whole and empty chunks, the usual
// ones of an in-use bitmap, are counted without the arithmetic.
std::int32_t CountBits(const std::uint8_t* p, std::size_t n) {
  std::int32_t count = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t chunk = 0;
    // memcpy puts no alignment demand on p, and the host's byte order does not change a count.
    std::memcpy(&chunk, p, 8);
    if (chunk == ~std::uint64_t{0}) {
      count += 64;
    } else if (chunk != 0) {
      count += CountChunk(chunk);
    }
  }
  for (; n > 0; ++p, --n) count += CountChunk(*p);
  return count;
}

// Byte-wise combinations of n bytes (the bit order does not matter to them).
template <typename Op>
void CombineBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n, Op op) {
  for (; n >= 8; to += 8, from += 8, n -= 8) {
    // Both inputs are loaded before the store, so to and from may be the same buffer, as in
    // InvertBitmap.
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, to, 8);
    std::memcpy(&b, from, 8);
    a = op(a, b);
    std::memcpy(to, &a, 8);
  }
  // The cast drops the upper bits that op may set on a widened byte: ~0x0F leaves 0xF0.
  for (; n > 0; ++to, ++from, --n) *to = static_cast<std::uint8_t>(op(std::uint64_t{*to}, std::uint64_t{*from}));
}

// The bit of the k-th (from 1) lowest and highest set bit of w, which has at least k.
int NthLowestBit(std::uint32_t w, std::int32_t k) {
  // Each round clears the lowest set bit. For binary 10110 and k = 2, 10100 remains and the result
  // is bit 2.
  for (; k > 1; --k) w &= w - 1;
  return std::countr_zero(w);
}

int NthHighestBit(std::uint32_t w, std::int32_t k) {
  // Each round clears the highest set bit. With fewer than k bits w would reach 0 and the shift
  // count would turn negative, so callers compare the word's count first.
  for (; k > 1; --k) w &= ~(1u << (31 - std::countl_zero(w)));
  return 31 - std::countl_zero(w);
}
}  // namespace

TRecordsBitmap::~TRecordsBitmap() { SetCapacity(0); }

void TRecordsBitmap::SetCapacity(std::int32_t bytes) {
  EnsureBufferSize(bytes, kBitsStep, Bits, Capacity);
  // A span kept after the buffer is freed would send later clears and counts to a null pointer.
  // The record and word counts are not changed here.
  if (!Bits) ForgetSpan();
}

std::uint32_t TRecordsBitmap::Word(std::int32_t index) const {
  // The word is put together from bytes, lowest first, so that it agrees with the byte access of
  // IncludeRecord on any host: record 10 is bit 1 of byte 1 and bit 9 of word 0.
  const std::uint8_t* p = Data() + static_cast<std::size_t>(index) * 4;
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void TRecordsBitmap::SetWord(std::int32_t index, std::uint32_t value) {
  std::uint8_t* p = Data() + static_cast<std::size_t>(index) * 4;
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t TRecordsBitmap::ValidMask(std::int32_t index) const {
  std::int64_t first = static_cast<std::int64_t>(index) * 32;  // record number first + 1 is bit 0
  std::int64_t valid = RecordCount - first;
  // Returned early because shifting a 32-bit value by 32 is undefined. With 40 records, word 1 has
  // 8 valid bits and the mask is 0xFF.
  if (valid >= 32) return kFullWord;
  if (valid <= 0) return 0;
  return (1u << valid) - 1;
}

void TRecordsBitmap::Touch(std::int32_t index) {
  // An empty span is replaced, not widened: touching word 50 from 0, 0 would otherwise give words
  // 0 to 50 instead of word 50 alone.
  if (SpanLow == SpanHigh) {
    SpanLow = index;
    SpanHigh = index + 1;
    return;
  }
  SpanLow = std::min(SpanLow, index);
  SpanHigh = std::max(SpanHigh, index + 1);
}

void TRecordsBitmap::ZeroWords(std::int32_t from, std::int32_t to) {
  // The test also covers an empty span without a buffer, and keeps a negative length from becoming
  // a huge size.
  if (from < to) std::memset(Data() + static_cast<std::size_t>(from) * 4, 0, static_cast<std::size_t>(to - from) * 4);
}

void TRecordsBitmap::SetRecordCount(std::int32_t n) {
  if (n < 0) n = 0;
  if (n == RecordCount) return;
  std::int32_t old = RecordCount;
  RecordCount = n;
  // 33 records round up to 64, which is 2 words or 8 bytes.
  RoundedCount = static_cast<std::int32_t>((static_cast<std::int64_t>(n) + 31) / 32 * 32);
  if (RoundedCount / 8 > Capacity) SetCapacity(RoundedCount / 8);
  WordCount = RoundedCount / 32;
  if (n > old) {
    // Records that become covered start clear, whatever an earlier larger count
    // or IncludeAllRecords left in their bits. Words past the old count are 0
    // already (outside the span); only the old last word may hold such bits.
    const std::int32_t partial = old / 32;
    // Growing from 40 records, word 1 is masked with 0xFF: records 33 to 40 keep their bits and 41
    // to 64 are cleared. A multiple of 32 has no partly used word.
    if (old % 32 != 0 && partial >= SpanLow && partial < SpanHigh)
      SetWord(partial, Word(partial) & ((1u << (old % 32)) - 1));
  } else if (SpanHigh > WordCount) {
    // The words no longer covered are cleared, so that the span stays within the count.
    ZeroWords(std::max(SpanLow, WordCount), SpanHigh);
    // Lowered only after the zeroing, which needs the old end. With a span of words 5 to 8 and a
    // new count of 3 words, all four are zeroed and the span is forgotten.
    SpanHigh = WordCount;
    if (SpanLow >= SpanHigh) ForgetSpan();
  }
}

bool TRecordsBitmap::IsRecordSet(std::int32_t n) const {
  if (n < 1 || n > RecordCount) return false;
  return (Data()[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}

void TRecordsBitmap::IncludeRecord(std::int32_t n) {
  if (n < 1 || n > RecordCount) return;
  Data()[(n - 1) / 8] |= static_cast<std::uint8_t>(1u << ((n - 1) % 8));
  Touch((n - 1) / 32);
}

void TRecordsBitmap::ExcludeRecord(std::int32_t n) {
  if (n < 1 || n > RecordCount) return;
  // The span is not narrowed, so it may come to hold words that are all 0.
  Data()[(n - 1) / 8] &= static_cast<std::uint8_t>(~(1u << ((n - 1) % 8)));
}

std::int32_t TRecordsBitmap::CountRecords() const { return CountRecordsBefore(RecordCount + 1); }

std::int32_t TRecordsBitmap::CountRecordsBefore(std::int32_t n) const {
  if (n < 2 || SpanLow == SpanHigh) return 0;
  // For n = 70 with enough records, last is 69: words 0 and 1 are counted whole, and word 2 is
  // masked to its lowest 5 bits.
  std::int32_t last = std::min(n - 1, RecordCount);  // records 1 to last
  std::int32_t fullWords = last / 32;
  std::int32_t count = 0;
  const std::int32_t to = std::min(fullWords, SpanHigh);
  if (SpanLow < to)
    count = CountBits(Data() + static_cast<std::size_t>(SpanLow) * 4, static_cast<std::size_t>(to - SpanLow) * 4);
  if (last % 32 != 0 && fullWords >= SpanLow && fullWords < SpanHigh)
    count += CountChunk(Word(fullWords) & ((1u << (last % 32)) - 1));
  return count;
}

// On false, recordNumber and position still rest on the last set record met, or are unchanged when
// there was none.
bool TRecordsBitmap::FindNextRecords(std::int32_t& recordNumber, std::int32_t count, std::int32_t& position,
                                     std::int32_t& passed) const {
  passed = 0;
  if (count <= 0) return true;
  if (SpanLow == SpanHigh) return false;
  const std::int64_t end = std::min<std::int64_t>(RecordCount, static_cast<std::int64_t>(SpanHigh) * 32);
  std::int64_t rec = std::max<std::int64_t>(static_cast<std::int64_t>(recordNumber) + 1, 1);
  rec = std::max<std::int64_t>(rec, static_cast<std::int64_t>(SpanLow) * 32 + 1);
  while (rec <= end) {
    const std::int32_t index = static_cast<std::int32_t>((rec - 1) / 32);
    const int bit = static_cast<int>((rec - 1) % 32);
    const std::int64_t base = static_cast<std::int64_t>(index) * 32;  // record base + 1 is bit 0
    // Leaves the bits at or above the starting record and within RecordCount.
    std::uint32_t w = Word(index) & ValidMask(index) & (kFullWord << bit);
    // The first record of the next word, set here so that both continue paths move on.
    rec = base + 33;
    if (w == 0) continue;
    const std::int32_t wanted = count - passed;
    const std::int32_t here = CountChunk(w);
    // The whole word is used up, so the walk moves to its highest set record.
    if (here < wanted) {
      passed += here;
      position += here;
      recordNumber = static_cast<std::int32_t>(base + (31 - std::countl_zero(w)) + 1);
      continue;
    }
    passed += wanted;
    position += wanted;
    // With records 3, 5 and 9 set, starting at 3 for a count of 2, bits 4 and 8 remain; the second
    // lowest is bit 8, record 9.
    recordNumber = static_cast<std::int32_t>(base + NthLowestBit(w, wanted) + 1);
    return true;
  }
  return false;
}

bool TRecordsBitmap::FindNextRecords(std::int32_t& recordNumber, std::int32_t count,
                                     std::int32_t& position) const {
  std::int32_t passed = 0;
  return FindNextRecords(recordNumber, count, position, passed);
}

bool TRecordsBitmap::FindPriorRecords(std::int32_t& recordNumber, std::int32_t count,
                                      std::int32_t& position) const {
  // Tested before count, so a start below 2 gives false even for a count of 0. Starting at
  // RecordCount + 1 takes in the last record.
  if (recordNumber < 2) return false;
  if (count <= 0) return true;
  if (SpanLow == SpanHigh) return false;
  std::int32_t passed = 0;
  const std::int64_t stop = static_cast<std::int64_t>(SpanLow) * 32 + 1;
  std::int64_t rec = std::min<std::int64_t>(recordNumber - 1, RecordCount);
  rec = std::min<std::int64_t>(rec, static_cast<std::int64_t>(SpanHigh) * 32);
  while (rec >= stop) {
    const std::int32_t index = static_cast<std::int32_t>((rec - 1) / 32);
    const int bit = static_cast<int>((rec - 1) % 32);
    const std::int64_t base = static_cast<std::int64_t>(index) * 32;
    std::uint32_t w = Word(index) & ValidMask(index) & (kFullWord >> (31 - bit));
    // The last record of the word before; for word 0 this is 0, which ends the loop because stop
    // is at least 1.
    rec = base;
    if (w == 0) continue;
    const std::int32_t wanted = count - passed;
    const std::int32_t here = CountChunk(w);
    if (here < wanted) {
      passed += here;
      position -= here;
      recordNumber = static_cast<std::int32_t>(base + std::countr_zero(w) + 1);
      continue;
    }
    position -= wanted;
    recordNumber = static_cast<std::int32_t>(base + NthHighestBit(w, wanted) + 1);
    return true;
  }
  return false;
}

void TRecordsBitmap::AndBitmap(const TRecordsBitmap& other) {
  // Only words set in both spans can stay set; the rest of this span is cleared.
  const std::int32_t low = std::max(SpanLow, other.SpanLow);
  const std::int32_t high = std::min({SpanHigh, other.SpanHigh, other.WordCount});
  if (low >= high || other.SpanLow == other.SpanHigh) {
    ZeroWords(SpanLow, SpanHigh);
    ForgetSpan();
    return;
  }
  // Both ends are zeroed while the old span is still known; otherwise set bits would be left
  // outside the new one.
  ZeroWords(SpanLow, low);
  ZeroWords(high, SpanHigh);
  CombineBytes(Data() + static_cast<std::size_t>(low) * 4, other.Data() + static_cast<std::size_t>(low) * 4,
               static_cast<std::size_t>(high - low) * 4, [](std::uint64_t a, std::uint64_t b) { return a & b; });
  SpanLow = low;
  SpanHigh = high;
}

void TRecordsBitmap::OrBitmap(const TRecordsBitmap& other) {
  const std::int32_t low = other.SpanLow;
  // Words past this bitmap's own count are dropped, as the buffer is not grown. An empty other
  // gives low >= high.
  const std::int32_t high = std::min({WordCount, other.WordCount, other.SpanHigh});
  if (low >= high) return;
  CombineBytes(Data() + static_cast<std::size_t>(low) * 4, other.Data() + static_cast<std::size_t>(low) * 4,
               static_cast<std::size_t>(high - low) * 4, [](std::uint64_t a, std::uint64_t b) { return a | b; });
  Touch(low);
  Touch(high - 1);
}

void TRecordsBitmap::InvertBitmap() {
  if (WordCount == 0) return;
  std::uint8_t* p = Data();
  const std::size_t n = static_cast<std::size_t>(WordCount) * 4;
  CombineBytes(p, p, n, [](std::uint64_t a, std::uint64_t) { return ~a; });
  // Words outside the old span were 0 and are now all ones, so the span has to take in every word.
  SpanLow = 0;
  SpanHigh = WordCount;
}

void TRecordsBitmap::ClearAllRecords() {
  if (Bits) ZeroWords(SpanLow, SpanHigh);
  ForgetSpan();
}

void TRecordsBitmap::IncludeAllRecords() {
  if (!Bits || WordCount == 0) return;
  std::memset(Bits.get(), 0xFF, static_cast<std::size_t>(WordCount) * 4);
  SpanLow = 0;
  SpanHigh = WordCount;
}

void TRecordsBitmap::CopyFrom(const TRecordsBitmap& other) {
  if (&other == this) return;
  if (Capacity != other.Capacity) {
    // Going through 0 allows a smaller capacity to be taken over, since SetCapacity does not
    // otherwise shrink the buffer.
    SetCapacity(0);
    SetCapacity(other.Capacity);  // zero-filled
  } else if (Bits) {
    ZeroWords(SpanLow, SpanHigh);
  }
  RecordCount = other.RecordCount;
  RoundedCount = other.RoundedCount;
  WordCount = other.WordCount;
  SpanLow = other.SpanLow;
  SpanHigh = other.SpanHigh;
  // Outside its span the other's allocation is 0, as this one now is.
  if (SpanLow < SpanHigh)
    std::memcpy(Data() + static_cast<std::size_t>(SpanLow) * 4, other.Data() + static_cast<std::size_t>(SpanLow) * 4,
                static_cast<std::size_t>(SpanHigh - SpanLow) * 4);
}

void TRecordsBitmap::SetToAnd(const TRecordsBitmap& a, const TRecordsBitmap& b) {
  assert(&a != this && &b != this);
  // Cleared first, while the span still describes the old contents.
  ClearAllRecords();
  if (a.RoundedCount / 8 > Capacity) SetCapacity(a.RoundedCount / 8);
  RecordCount = a.RecordCount;
  RoundedCount = a.RoundedCount;
  WordCount = a.WordCount;
  const std::int32_t low = std::max(a.SpanLow, b.SpanLow);
  const std::int32_t high = std::min({a.SpanHigh, b.SpanHigh, b.WordCount});
  // The counts are already those of a, so an empty result is complete here.
  if (low >= high || b.SpanLow == b.SpanHigh) return;
  const std::size_t offset = static_cast<std::size_t>(low) * 4;
  const std::size_t n = static_cast<std::size_t>(high - low) * 4;
  std::memcpy(Data() + offset, a.Data() + offset, n);
  CombineBytes(Data() + offset, b.Data() + offset, n, [](std::uint64_t x, std::uint64_t y) { return x & y; });
  SpanLow = low;
  SpanHigh = high;
}

}  // namespace kiri
