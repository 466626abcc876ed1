#include "db/support/Bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "db/support/FileLayer.h"

namespace kiri {

namespace {
constexpr std::int32_t kBitsStep = 256;
constexpr std::uint32_t kFullWord = 0xFFFFFFFFu;
}  // namespace

TRecordsBitmap::~TRecordsBitmap() { SetCapacity(0); }

void TRecordsBitmap::SetCapacity(std::int32_t bytes) { EnsureBufferSize(bytes, kBitsStep, Bits, Capacity); }

std::uint32_t TRecordsBitmap::Word(std::int32_t index) const {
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
  if (valid >= 32) return kFullWord;
  if (valid <= 0) return 0;
  return (1u << valid) - 1;
}

void TRecordsBitmap::SetRecordCount(std::int32_t n) {
  if (n < 0) n = 0;
  if (n == RecordCount) return;
  std::int32_t old = RecordCount;
  RecordCount = n;
  RoundedCount = static_cast<std::int32_t>((static_cast<std::int64_t>(n) + 31) / 32 * 32);
  if (RoundedCount / 8 > Capacity) SetCapacity(RoundedCount / 8);
  WordCount = RoundedCount / 32;
  // Records that become covered start clear, whatever an earlier larger count or
  // IncludeAllRecords left in their bits.
  if (n > old) {
    std::int32_t firstWord = old / 32;
    if (old % 32 != 0) {
      SetWord(firstWord, Word(firstWord) & ((1u << (old % 32)) - 1));
      ++firstWord;
    }
    if (firstWord < WordCount)
      std::memset(Data() + static_cast<std::size_t>(firstWord) * 4, 0,
                  static_cast<std::size_t>(WordCount - firstWord) * 4);
  }
}

bool TRecordsBitmap::IsRecordSet(std::int32_t n) const {
  if (n < 1 || n > RecordCount) return false;
  return (Data()[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}

void TRecordsBitmap::IncludeRecord(std::int32_t n) {
  if (n < 1 || n > RecordCount) return;
  Data()[(n - 1) / 8] |= static_cast<std::uint8_t>(1u << ((n - 1) % 8));
}

void TRecordsBitmap::ExcludeRecord(std::int32_t n) {
  if (n < 1 || n > RecordCount) return;
  Data()[(n - 1) / 8] &= static_cast<std::uint8_t>(~(1u << ((n - 1) % 8)));
}

std::int32_t TRecordsBitmap::CountRecords() const { return CountRecordsBefore(RecordCount + 1); }

std::int32_t TRecordsBitmap::CountRecordsBefore(std::int32_t n) const {
  if (n < 2) return 0;
  std::int32_t last = std::min(n - 1, RecordCount);  // records 1 to last
  std::int32_t count = 0;
  std::int32_t fullWords = last / 32;
  for (std::int32_t i = 0; i < fullWords; ++i) {
    std::uint32_t w = Word(i);
    if (w == 0) continue;
    count += w == kFullWord ? 32 : std::popcount(w);
  }
  if (last % 32 != 0) count += std::popcount(Word(fullWords) & ((1u << (last % 32)) - 1));
  return count;
}

bool TRecordsBitmap::FindNextRecords(std::int32_t& recordNumber, std::int32_t count, std::int32_t& position,
                                     std::int32_t& passed) const {
  passed = 0;
  if (count <= 0) return true;
  for (std::int64_t rec = std::max<std::int64_t>(static_cast<std::int64_t>(recordNumber) + 1, 1);
       rec <= RecordCount;) {
    std::int32_t index = static_cast<std::int32_t>((rec - 1) / 32);
    int bit = static_cast<int>((rec - 1) % 32);
    std::uint32_t w = Word(index) & ValidMask(index);
    if (bit == 0) {
      if (w == 0) {
        rec += 32;
        continue;
      }
      if (w == kFullWord && count - passed > 32) {
        passed += 32;
        position += 32;
        recordNumber = static_cast<std::int32_t>(rec + 31);
        rec += 32;
        continue;
      }
    }
    if ((w >> bit) & 1) {
      ++passed;
      ++position;
      recordNumber = static_cast<std::int32_t>(rec);
      if (passed == count) return true;
    }
    ++rec;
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
  if (recordNumber < 2) return false;
  if (count <= 0) return true;
  std::int32_t passed = 0;
  for (std::int64_t rec = std::min<std::int64_t>(recordNumber - 1, RecordCount); rec >= 1;) {
    std::int32_t index = static_cast<std::int32_t>((rec - 1) / 32);
    int bit = static_cast<int>((rec - 1) % 32);
    std::uint32_t w = Word(index) & ValidMask(index);
    if (bit == 31) {
      if (w == 0) {
        rec -= 32;
        continue;
      }
      if (w == kFullWord && count - passed > 32) {
        passed += 32;
        position -= 32;
        recordNumber = static_cast<std::int32_t>(rec - 31);
        rec -= 32;
        continue;
      }
    }
    if ((w >> bit) & 1) {
      ++passed;
      --position;
      recordNumber = static_cast<std::int32_t>(rec);
      if (passed == count) return true;
    }
    --rec;
  }
  return false;
}

void TRecordsBitmap::AndBitmap(const TRecordsBitmap& other) {
  for (std::int32_t i = 0; i < WordCount; ++i) SetWord(i, i < other.WordCount ? Word(i) & other.Word(i) : 0);
}

void TRecordsBitmap::OrBitmap(const TRecordsBitmap& other) {
  std::int32_t n = std::min(WordCount, other.WordCount);
  for (std::int32_t i = 0; i < n; ++i) SetWord(i, Word(i) | other.Word(i));
}

void TRecordsBitmap::InvertBitmap() {
  for (std::int32_t i = 0; i < WordCount; ++i) SetWord(i, ~Word(i));
}

void TRecordsBitmap::ClearAllRecords() {
  if (Bits) std::memset(Bits.get(), 0, static_cast<std::size_t>(Capacity));
}

void TRecordsBitmap::IncludeAllRecords() {
  if (Bits) std::memset(Bits.get(), 0xFF, static_cast<std::size_t>(Capacity));
}

void TRecordsBitmap::CopyFrom(const TRecordsBitmap& other) {
  if (&other == this) return;
  if (Capacity != other.Capacity) {
    SetCapacity(0);
    SetCapacity(other.Capacity);
  }
  RecordCount = other.RecordCount;
  RoundedCount = other.RoundedCount;
  WordCount = other.WordCount;
  if (other.Capacity > 0) std::memcpy(Bits.get(), other.Bits.get(), static_cast<std::size_t>(other.Capacity));
}

}  // namespace kiri
