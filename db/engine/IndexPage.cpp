/*
 * Keeps one B-tree index page as an array of fixed-size slots numbered from 1, converts it to and
 * from its stored image, and runs key insertion and deletion over a tree of such pages. Loading
 * expands packed entries into full slots, so searches and edits work on whole keys; saving packs
 * them with the counts that ComputeCompression left in the slots. InsertIndexKey and
 * DeleteIndexKey walk from the root to a leaf and record the way in the cursor's index path.
 * InsertKey and DeleteKey climb back along that path to split, merge or rebalance, so it must
 * match the pages.
 */
#include "db/engine/IndexPage.h"

#include <algorithm>
#include <cstring>

#include "db/engine/FileBytes.h"
#include "db/engine/IndexKeys.h"
#include "db/support/FileLayer.h"
#include "db/support/IndexKey.h"

namespace kiri {

using filebytes::GetI32;
using filebytes::GetU16;
using filebytes::PutI32;
using filebytes::PutU16;

// --- Buffer and fields --------------------------------------------------------

void TPage::EnsureEntries(int slots) {
  const std::int64_t bytes = static_cast<std::int64_t>(slots) * SlotSize();
  if (bytes > 0) EnsureBufferSize(static_cast<std::int32_t>(bytes), kEntryBufferStep, EntryBuffer, EntryCapacity);
}

// Zeroes the buffer but keeps it for reuse and leaves the page clean. The index values, such as
// key length and compression, stay as they were.
void TPage::Clear() {
  if (EntryBuffer) std::memset(EntryBuffer.get(), 0, static_cast<std::size_t>(EntryCapacity));
  Kind = 0;
  BytesUsed = 0;
  KeyCount = 0;
  PrevPage = 0;
  NextPage = 0;
  Free = false;
  MarkClean();
}

// Turns the page into a raw byte area without slots, sized by the page and not by the key length.
// Unlike Clear it leaves the page dirty, so the zeroed content counts as a change.
void TPage::MakeTextParamsPage() {
  EnsureBufferSize(kIndexPageSize, kEntryBufferStep, EntryBuffer, EntryCapacity);
  std::memset(EntryBuffer.get(), 0, static_cast<std::size_t>(EntryCapacity));
  Kind = pkTextParams;
  BytesUsed = 0;
  KeyCount = 0;
  PrevPage = 0;
  NextPage = 0;
  Free = false;
  MarkDirty();
}

// Copies the source's content and its dirty state, but not its page number. The index values have
// to be taken over before the buffer is sized, because the slot size follows from the key length.
void TPage::Assign(const TPage& source) {
  Kind = source.Kind;
  BytesUsed = source.BytesUsed;
  PrevPage = source.PrevPage;
  NextPage = source.NextPage;
  Free = source.Free;
  SetIndexValues(source.GetIndexValues());
  std::memcpy(Header, source.Header, sizeof Header);
  if (source.IsDirty()) {
    MarkDirty();
  } else {
    MarkClean();
  }
  KeyCount = source.KeyCount;
  const int needed = Kind == pkTextParams ? kIndexPageSize : KeyCount * SlotSize();
  if (needed > 0) EnsureBufferSize(needed, kEntryBufferStep, EntryBuffer, EntryCapacity);
  if (EntryBuffer && source.EntryBuffer) {
    std::memcpy(EntryBuffer.get(), source.EntryBuffer.get(),
                static_cast<std::size_t>(std::min(EntryCapacity, source.EntryCapacity)));
  }
}

void TPage::SetIndexValues(const TPageIndexValues& values) {
  IndexNumber = values.IndexNumber;
  KeyLength = values.KeyLength;
  Descending = values.Descending;
  Unique = values.Unique;
  NoSubtreeCounts = values.NoSubtreeCounts;
  Compression = values.Compression;
}

TPageIndexValues TPage::GetIndexValues() const {
  return {IndexNumber, KeyLength, Descending, Unique, NoSubtreeCounts, Compression};
}

// Zeroes what lies past the last slot, so entries cut off by a shrink cannot reappear when the
// page grows again. An unchanged count returns before any sizing, which is why LoadFromBuffer sets
// KeyCount to 0 first.
void TPage::SetKeyCount(int n) {
  if (n == KeyCount) return;
  MarkDirty();
  KeyCount = n;
  if (n <= 0) {
    KeyCount = 0;
    EnsureBufferSize(0, kEntryBufferStep, EntryBuffer, EntryCapacity);
    return;
  }
  EnsureEntries(n);
  const std::size_t used = static_cast<std::size_t>(n) * SlotSize();
  std::memset(EntryBuffer.get() + used, 0, static_cast<std::size_t>(EntryCapacity) - used);
}

void TPage::SetPrevPage(std::int32_t page) {
  if (PrevPage == page) return;
  PrevPage = page;
  MarkDirty();
}

void TPage::SetNextPage(std::int32_t page) {
  if (NextPage == page) return;
  NextPage = page;
  MarkDirty();
}

void TPage::SetKind(std::uint8_t kind) {
  if (Kind == kind) return;
  Kind = kind;
  MarkDirty();
}

// The number of unpacked entries that fit the data area. With a 12-byte key an entry takes 20
// bytes where counts are kept and 16 where they are not. Packed entries vary in size, so a packed
// page answers 0 and is judged by its bytes instead.
int TPage::GetCapacity() const {
  if (IsPacked()) return 0;
  const int entry = HasSubtreeCounts() ? KeyLength + 8 : KeyLength + 4;
  return kPageDataSize / entry;
}

// In memory a page may hold more than its image has room for: InsertKey adds the entry first and
// asks here afterwards. For a packed page the answer is as current as the last ComputeCompression,
// which sets BytesUsed.
bool TPage::IsOverfull() const {
  if (IsPacked()) return BytesUsed > kPageDataSize;
  return KeyCount > GetCapacity();
}

std::uint8_t* TPage::GetKey(int i) { return Slot(i); }
const std::uint8_t* TPage::GetKey(int i) const { return Slot(i); }

// An invalid slot gives 0, which FetchPage treats as damage, so a bad position on the way down
// ends in an error and not on a wrong page.
std::int32_t TPage::GetRef(int i) const {
  if (!ValidSlot(i)) return 0;
  return GetI32(Slot(i) + KeyLength + kSlotRef);
}

void TPage::SetRef(int i, std::int32_t ref) {
  if (!ValidSlot(i)) return;
  PutI32(Slot(i) + KeyLength + kSlotRef, ref);
  MarkDirty();
}

// A leaf entry counts as 1 whatever its position, so the same sums work on leaves and branches.
// The test for an empty page comes first so that an empty leaf gives 0.
std::int32_t TPage::GetSubtreeCount(int i) const {
  if (KeyCount == 0) return 0;
  if (IsLeaf()) return 1;
  if (!ValidSlot(i)) return 0;
  return GetI32(Slot(i) + KeyLength + kSlotCount);
}

// Does nothing on a page that keeps no counts, so the tree walks can call it without asking first.
void TPage::SetSubtreeCount(int i, std::int32_t count) {
  if (!HasSubtreeCounts() || !ValidSlot(i)) return;
  PutI32(Slot(i) + KeyLength + kSlotCount, count);
  MarkDirty();
}

std::int32_t TPage::CountKeys() const {
  if (IsLeaf()) return KeyCount;
  std::int32_t sum = 0;
  for (int i = 1; i <= KeyCount; ++i) sum += GetSubtreeCount(i);
  return sum;
}

// Children holding 3, 5 and 4 keys give 8 for i = 3. Added up level by level on the way down, the
// results give the number of keys in front of the entry reached.
std::int32_t TPage::CountBefore(int i) const {
  if (IsLeaf()) return i - 1;
  std::int32_t sum = 0;
  for (int j = 1; j < i && j <= KeyCount; ++j) sum += GetSubtreeCount(j);
  return sum;
}

std::uint8_t TPage::GetPrefixCount(int i) const { return ValidSlot(i) ? Slot(i)[KeyLength + kSlotPrefix] : 0; }
std::uint8_t TPage::GetTrailCount(int i) const { return ValidSlot(i) ? Slot(i)[KeyLength + kSlotTrail] : 0; }

// Inserts after position p, where 0 means in front of the first slot, and moves p on to the new
// slot. With four slots and p = 1, slots 2 to 4 move to 3 to 5 and the key lands in slot 2. After
// such a shift the new slot still carries the reference and count of the entry that moved up, so
// the caller must set both.
void TPage::InsertEntry(const std::uint8_t* key, int& p) {
  const int n = KeyCount;
  p = std::clamp(p, 0, n);
  SetKeyCount(n + 1);
  const std::size_t slot = static_cast<std::size_t>(SlotSize());
  std::memmove(Slot(p + 2), Slot(p + 1), static_cast<std::size_t>(n - p) * slot);
  std::memcpy(Slot(p + 1), key, KeyLength);
  ++p;
}

// Afterwards p names the entry that closed the gap, or the new last one if the last was removed,
// and is 0 once the page is empty. An invalid position removes nothing but still marks the page
// dirty.
void TPage::RemoveEntry(int& p) {
  MarkDirty();
  if (!ValidSlot(p)) {
    p = std::min(p, KeyCount);
    return;
  }
  const std::size_t slot = static_cast<std::size_t>(SlotSize());
  // The slots must move before the count drops, because SetKeyCount zeroes whatever lies past the
  // new end.
  std::memmove(Slot(p), Slot(p + 1), static_cast<std::size_t>(KeyCount - p) * slot);
  SetKeyCount(KeyCount - 1);
  p = std::min(p, KeyCount);
}

void TPage::SetKey(const std::uint8_t* key, int i) {
  if (!ValidSlot(i)) return;
  MarkDirty();
  std::memcpy(Slot(i), key, KeyLength);
}

// --- Compression ---------------------------------------------------------------

void TPage::ComputeCompression() {
  // Stores in each slot how many leading bytes repeat the previous key and how many trailing bytes
  // are zero, as far as the mode uses them, and adds up the packed sizes. It has to run after
  // entries change and before IsOverfull or PackEntries, which rely on these results.
  BytesUsed = 0;
  if (!IsPacked() || KeyCount == 0) return;
  const int L = KeyLength;
  std::int32_t used = 0;
  for (int i = 1; i <= KeyCount; ++i) {
    std::uint8_t* slot = Slot(i);
    int p = 0;
    int t = 0;
    if (Compression == icDupByte || Compression == icFull) {
      // The first entry gets no shared prefix, so a page can be unpacked without looking at its
      // neighbour.
      p = i == 1 ? 0 : CountEqualLeadingBytes(slot, Slot(i - 1), L);
    }
    // Without uniqueness the key ends in a 4-byte identity suffix that is stored whole, so zeros
    // are counted backwards from the byte before it. For a 12-byte key that is offset 7; if
    // offsets 5 to 7 are zero and offset 4 is not, the count is 3.
    if (Compression == icTrailByte) {
      if (Unique) t = CountTrailingZeroBytes(slot + L - 1, L);
      else if (L >= kIdentitySuffixSize) t = CountTrailingZeroBytes(slot + L - 5, L - 4);
    } else if (Compression == icFull) {
      // Bytes covered by the prefix must not be counted a second time as trailing zeros, hence the
      // limit L - p. With fewer than 5 bytes left, nothing lies between prefix and suffix, and the
      // trail count of a non-unique key stays 0.
      if (Unique) t = CountTrailingZeroBytes(slot + L - 1, L - p);
      else if (L - p >= 5) t = CountTrailingZeroBytes(slot + L - 5, L - p - 4);
    }
    slot[L + kSlotPrefix] = static_cast<std::uint8_t>(p);
    slot[L + kSlotTrail] = static_cast<std::uint8_t>(t);
    used += PackedEntrySize(i);
  }
  BytesUsed = used;
}

// The size is made of the remaining key bytes, 4 bytes of reference and one byte for each count
// the mode stores. A 20-byte key with prefix 12 and trail 2 takes 20 - 12 - 2 + 6 = 12 bytes under
// full compression.
int TPage::PackedEntrySize(int i) const {
  const int L = KeyLength;
  const int p = GetPrefixCount(i);
  const int t = GetTrailCount(i);
  switch (Compression) {
    case icDupByte:
      return L - p + 5;
    case icTrailByte:
      return L - t + 5;
    case icFull:
      return L - p - t + 6;
    default:
      return L + 4;
  }
}

// The counts are read from the slots, so ComputeCompression must have seen the current keys.
// SaveToBuffer compares BytesUsed with the data area before the call, and that is the bound for
// what is written here.
void TPage::PackEntries(std::uint8_t* data) const {
  const int L = KeyLength;
  std::uint8_t* out = data;
  for (int i = 1; i <= KeyCount; ++i) {
    const std::uint8_t* slot = Slot(i);
    const int p = slot[L + kSlotPrefix];
    const int t = slot[L + kSlotTrail];
    switch (Compression) {
      case icDupByte:
        *out++ = static_cast<std::uint8_t>(p);
        std::memcpy(out, slot + p, static_cast<std::size_t>(L - p));
        out += L - p;
        break;
      case icTrailByte:
        *out++ = static_cast<std::uint8_t>(t);
        if (Unique) {
          std::memcpy(out, slot, static_cast<std::size_t>(L - t));
          out += L - t;
        } else {
          std::memcpy(out, slot, static_cast<std::size_t>(L - t - 4));
          out += L - t - 4;
          std::memcpy(out, slot + L - 4, 4);
          out += 4;
        }
        break;
      default:  // full
        *out++ = static_cast<std::uint8_t>(p);
        *out++ = static_cast<std::uint8_t>(t);
        // If the prefix reaches the identity suffix, the trail count is 0 and the rest of the key
        // goes out in one piece. Otherwise the zeros in front of the suffix are left out and the
        // suffix follows separately. UnpackEntries must draw the same line at 5 bytes.
        if (Unique || L - p < 5) {
          std::memcpy(out, slot + p, static_cast<std::size_t>(L - p - t));
          out += L - p - t;
        } else {
          std::memcpy(out, slot + p, static_cast<std::size_t>(L - p - t - 4));
          out += L - p - t - 4;
          std::memcpy(out, slot + L - 4, 4);
          out += 4;
        }
        break;
    }
    std::memcpy(out, slot + L + kSlotRef, 4);
    out += 4;
  }
}

// Unpacks KeyCount packed entries from the data area; every count and length is
// checked against the key and the bytes used before anything is copied.
void TPage::UnpackEntries(const std::uint8_t* data) {
  const int L = KeyLength;
  const int limit = BytesUsed;
  int pos = 0;
  for (int i = 1; i <= KeyCount; ++i) {
    std::uint8_t* slot = Slot(i);
    int p = 0;
    int t = 0;
    auto need = [&](int bytes) {
      if (bytes < 0 || pos + bytes > limit) Corrupt();
    };
    if (Compression == icDupByte || Compression == icFull) {
      need(1);
      p = data[pos++];
      if (p > L || p > kMaxPackCount || (i == 1 && p != 0)) Corrupt();
    }
    if (Compression == icTrailByte || Compression == icFull) {
      need(1);
      t = data[pos++];
      if (t > kMaxPackCount) Corrupt();
    }
    // Slot i - 1 is already complete here, its trailing zeros included, so entries have to be
    // expanded in ascending order.
    if (p > 0) std::memcpy(slot, Slot(i - 1), static_cast<std::size_t>(p));
    // [p, p + body) comes from the page, then zeros, then the identity suffix.
    const bool splitSuffix = !Unique && ((Compression == icTrailByte) || (Compression == icFull && L - p >= 5));
    const int body = splitSuffix ? L - p - t - 4 : L - p - t;
    // Prefix and trail may each be in range and still exceed the key together: with L = 10, p = 8
    // and t = 5 the body is -3. This must be caught before the value is converted to an unsigned
    // size.
    if (body < 0) Corrupt();
    need(body);
    std::memcpy(slot + p, data + pos, static_cast<std::size_t>(body));
    pos += body;
    std::memset(slot + p + body, 0, static_cast<std::size_t>(t));
    if (splitSuffix) {
      need(4);
      std::memcpy(slot + L - 4, data + pos, 4);
      pos += 4;
    }
    need(4);
    std::memcpy(slot + L + kSlotRef, data + pos, 4);
    pos += 4;
    slot[L + kSlotPrefix] = static_cast<std::uint8_t>(p);
    slot[L + kSlotTrail] = static_cast<std::uint8_t>(t);
  }
  // The entries have to use up exactly the byte count given in the header; a remainder means that
  // the two disagree.
  if (pos != limit) Corrupt();
}

// The image is unscrambled in place, so the caller's buffer changes. The index values must be set
// beforehand, since slot size and packing follow from them. For a new page the kind and the links
// are taken and the entries ignored, and an unknown kind becomes 0 where it would otherwise be an
// error.
void TPage::LoadFromBuffer(std::uint8_t* image, bool isNew) {
  if (Store && Store->IsEncrypted()) UnscrambleBuffer(image, kIndexPageSize, Store->GetPageSeeds());
  std::memcpy(Header, image, kPageHeaderSize);
  const std::uint8_t kind = image[kPhKind];
  const int count = GetU16(image + kPhKeyCount);
  const std::int32_t prev = GetI32(image + kPhPrevPage);
  const std::int32_t next = GetI32(image + kPhNextPage);
  const int bytesUsed = GetU16(image + kPhBytesUsed);
  Free = false;
  if (isNew) {
    Kind = kind <= pkTextParams ? kind : 0;
    PrevPage = prev;
    NextPage = next;
    KeyCount = 0;
    EnsureBufferSize(0, kEntryBufferStep, EntryBuffer, EntryCapacity);
    BytesUsed = 0;
    MarkClean();
    return;
  }
  if (kind > pkTextParams) Corrupt();
  Kind = kind;
  PrevPage = prev;
  NextPage = next;
  if (kind == pkTextParams) {
    EnsureBufferSize(kIndexPageSize, kEntryBufferStep, EntryBuffer, EntryCapacity);
    std::memset(EntryBuffer.get(), 0, static_cast<std::size_t>(EntryCapacity));
    std::memcpy(EntryBuffer.get(), image + kPageHeaderSize, kPageDataSize);
    KeyCount = count;
    BytesUsed = 0;
    MarkClean();
    return;
  }
  if (count > 0 && (KeyLength < 1 || KeyLength > kMaxKeyLength)) Corrupt();
  if (IsPacked()) {
    // A packed entry takes at least 5 bytes, one count byte and the reference, which limits the
    // key count before slots are allocated for it.
    if (count * 5 > kPageDataSize || bytesUsed > kPageDataSize || (count == 0 && bytesUsed != 0)) Corrupt();
  } else {
    const int entry = HasSubtreeCounts() ? KeyLength + 8 : KeyLength + 4;
    if (count * entry > kPageDataSize) Corrupt();
  }
  // Starting from 0 makes SetKeyCount size the buffer even if the old count equals the new one.
  KeyCount = 0;
  SetKeyCount(count);
  if (count > 0) std::memset(EntryBuffer.get(), 0, static_cast<std::size_t>(EntryCapacity));
  const std::uint8_t* data = image + kPageHeaderSize;
  if (IsPacked()) {
    BytesUsed = bytesUsed;
    UnpackEntries(data);
  } else {
    BytesUsed = 0;
    const int L = KeyLength;
    const int entry = HasSubtreeCounts() ? L + 8 : L + 4;
    for (int i = 1; i <= count; ++i) {
      const std::uint8_t* in = data + static_cast<std::size_t>(i - 1) * entry;
      // A slot begins with the same layout as a stored entry, so key, reference and count are
      // copied as one block.
      std::memcpy(Slot(i), in, static_cast<std::size_t>(entry));
    }
  }
  if (KeyCount == 0) BytesUsed = 0;
  // Sizing the slots marked the page dirty, although it now matches the image just read.
  MarkClean();
}

// A free page is written with its kind and links but with a count of 0 and no entries. The image
// must have room for a full page, which is zeroed first so that unused bytes are defined.
void TPage::SaveToBuffer(std::uint8_t* image) {
  std::memset(image, 0, kIndexPageSize);
  const int count = Free ? 0 : KeyCount;
  image[kPhKind] = Kind;
  PutU16(image + kPhKeyCount, static_cast<std::uint16_t>(count));
  PutI32(image + kPhPrevPage, PrevPage);
  PutI32(image + kPhNextPage, NextPage);
  PutU16(image + kPhBytesUsed, static_cast<std::uint16_t>(Free ? 0 : BytesUsed));
  std::uint8_t* data = image + kPageHeaderSize;
  if (!Free) {
    if (Kind == pkTextParams) {
      if (EntryBuffer) std::memcpy(data, EntryBuffer.get(), static_cast<std::size_t>(std::min(EntryCapacity, kPageDataSize)));
    } else if (count > 0) {
      if (IsPacked()) {
        if (BytesUsed > kPageDataSize) Corrupt();
        PackEntries(data);
      } else {
        // An overfull page is split before it is ever written; refuse rather
        // than write past the page.
        if (count > GetCapacity()) Corrupt();
        const int L = KeyLength;
        const int entry = HasSubtreeCounts() ? L + 8 : L + 4;
        for (int i = 1; i <= count; ++i) {
          std::memcpy(data + static_cast<std::size_t>(i - 1) * entry, Slot(i), static_cast<std::size_t>(entry));
        }
      }
    }
  }
  // The header copy is taken before scrambling so that it holds plain values, just as
  // LoadFromBuffer takes it after unscrambling.
  std::memcpy(Header, image, kPageHeaderSize);
  if (Store && Store->IsEncrypted()) ScrambleBuffer(image, kIndexPageSize, Store->GetPageSeeds());
  MarkClean();
}

// The product of page number and page size is formed in 64 bits because it can exceed 32. A page
// without a store raises the plain engine error.
void TPage::Corrupt() const {
  if (Store) Store->RaiseIndexError(KIRI_INDEXCORRUPT, static_cast<std::int64_t>(GetNumber()) * kIndexPageSize);
  RaiseEngineError(KIRI_INDEXCORRUPT);
}

// --- Searches --------------------------------------------------------------------

int TPage::Compare(TIndexCursor& cursor, int i, const std::uint8_t* key) const {
  return cursor.CompareKeys(Slot(i), key, KeyLength);
}

void TPage::RequireKeys() const {
  if (KeyCount <= 0) Corrupt();
}

namespace {

// The binary search of the before rule: the last slot not above the key, or
// `start` (1, or 0 for insert positions) when every slot is above it.
template <typename Cmp>
int SearchBefore(int n, int start, Cmp&& cmp, bool& equal) {
  // With slots 10, 20, 30, 40 and key 25, the search tries slot 2, then slot 3, and steps back to
  // 2. For key 5 it ends with high = 0: start 1 keeps position 1, start 0 returns 0. If several
  // slots compare equal, the one the halving meets first is returned.
  int low = 1, high = n, pos = start;
  equal = false;
  while (low <= high) {
    const int middle = (low + high) / 2;
    pos = middle;
    const int c = cmp(middle);
    if (c < 0) {
      low = middle + 1;
    } else if (c == 0) {
      equal = true;
      return pos;
    } else {
      high = middle - 1;
      if (high < low && high >= start) pos = high;
    }
  }
  return pos;
}

// The after rule: on a leaf the first slot not below the key (the last when all
// are below); on a branch the child that may hold it.
template <typename Cmp>
int SearchAfter(int n, bool leaf, Cmp&& cmp, bool& equal) {
  // With slots 10, 20, 30, 40 and key 25, a leaf gives slot 3 and a branch gives slot 2, whose
  // subtree covers the keys from 20 up to 30. Key 45 gives slot 4 on both, and key 5 gives slot 1
  // on both.
  int low = 1, high = n, pos = 1;
  equal = false;
  while (low <= high) {
    const int middle = (low + high) / 2;
    pos = middle;
    const int c = cmp(middle);
    if (c < 0) {
      low = middle + 1;
      if (leaf && high < low && low <= n) pos = low;
    } else if (c == 0) {
      equal = true;
      return pos;
    } else {
      high = middle - 1;
      if (!leaf && high < low && high > 0) pos = high;
    }
  }
  return pos;
}

}  // namespace

// An equal key on a branch merely points to the child to follow, so found is reported on leaves
// alone.
int TPage::FindKey(TIndexCursor& cursor, const std::uint8_t* key, bool& found) const {
  RequireKeys();
  bool equal;
  const int pos = SearchBefore(KeyCount, 1, [&](int i) { return Compare(cursor, i, key); }, equal);
  found = equal && IsLeaf();
  return pos;
}

// Returns the position after which the new key belongs, as InsertEntry expects it; 0 stands for a
// key below every slot.
int TPage::FindInsertPosition(TIndexCursor& cursor, const std::uint8_t* key) const {
  RequireKeys();
  bool equal;
  return SearchBefore(KeyCount, 0, [&](int i) { return Compare(cursor, i, key); }, equal);
}

int TPage::FindDeletePosition(TIndexCursor& cursor, const std::uint8_t* key) const {
  RequireKeys();
  bool equal;
  return SearchBefore(KeyCount, 1, [&](int i) { return Compare(cursor, i, key); }, equal);
}

// Adds to count the keys in front of the chosen slot, so a caller going down from the root must
// start it once and pass it on from level to level.
int TPage::FindNearest(TIndexCursor& cursor, const std::uint8_t* key, bool after, bool& found,
                       std::int32_t& count) const {
  RequireKeys();
  bool equal;
  auto cmp = [&](int i) { return Compare(cursor, i, key); };
  const int pos = after ? SearchAfter(KeyCount, IsLeaf(), cmp, equal) : SearchBefore(KeyCount, 1, cmp, equal);
  found = equal && IsLeaf();
  count += CountBefore(pos);
  return pos;
}

// Walks from slot 1 while a slot is not above the range end key. Branch: an
// equal slot or the last slot ends the walk there; a slot above the key stops
// it; else the slot's count is added and the walk goes on. Leaf: an equal slot
// ends it as found; a slot above the key ends it there with `after` and stops
// it without; the last slot ends it; else the count grows by 1. After a stop at
// a position other than 1 the walk steps back one slot and takes that slot's
// count off again.
int TPage::ScanToKey(TIndexCursor& cursor, const std::uint8_t* key, const std::uint8_t* endKey, bool after,
                     bool& found, std::int32_t& count) const {
  // Take a leaf with 10, 20, 30 and key 25. The walk counts two slots and meets 30. With `after`
  // it ends on slot 3 with count 2; without, it steps back to slot 2 with count 1. Either way
  // count is the number of entries in front of the position returned.
  found = false;
  if (KeyCount <= 0) return 1;
  int i = 1;
  bool stopped = false;
  for (;;) {
    if (cursor.CompareKeys(Slot(i), endKey, KeyLength) > 0) {
      stopped = true;
      break;
    }
    const int c = Compare(cursor, i, key);
    if (c == 0) {
      found = IsLeaf();
      break;
    }
    if (c > 0) {
      if (!(IsLeaf() && after)) stopped = true;
      break;
    }
    if (i == KeyCount) break;
    count += GetSubtreeCount(i);
    ++i;
  }
  if (stopped && i != 1) {
    --i;
    count -= GetSubtreeCount(i);
  }
  return i;
}

// When every key on a leaf is below the one sought, the last slot comes back, so the position
// alone does not prove that its entry lies in the range. An empty page gives 1 and adds nothing to
// the count.
int TPage::SeekFirstInRange(TIndexCursor& cursor, const std::uint8_t* key, std::int32_t& count) const {
  if (KeyCount <= 0) return 1;
  bool equal;
  const int pos = SearchAfter(KeyCount, IsLeaf(), [&](int i) { return Compare(cursor, i, key); }, equal);
  count += CountBefore(pos);
  return pos;
}

int TPage::SeekLastInRange(TIndexCursor& cursor, const std::uint8_t* key, std::int32_t& count) const {
  if (KeyCount <= 0) return 1;
  bool equal;
  const int pos = SearchBefore(KeyCount, 1, [&](int i) { return Compare(cursor, i, key); }, equal);
  count += CountBefore(pos);
  return pos;
}

int TPage::LastPosition(std::int32_t& count) const {
  count += CountBefore(KeyCount);
  return KeyCount;
}

// Counts neighbouring slots whose references are consecutive numbers, rising for direction 1 and
// falling towards lower slots otherwise. References 7, 8, 9, 12 give 3 from position 1 with
// direction 1 and a limit of 10. The result includes the starting slot and does not exceed the
// limit.
int TPage::CountRun(int limit, int direction, int position) const {
  RequireKeys();
  if (!ValidSlot(position) || limit <= 0) return 0;
  const std::int32_t first = GetRef(position);
  const int step = direction == 1 ? 1 : -1;
  int n = 1;
  for (int i = position + step; n < limit && ValidSlot(i); i += step) {
    if (GetRef(i) != first + step * n) break;
    ++n;
  }
  return n;
}

bool TPage::CollectRecordNumbers(TIndexCursor& cursor, const std::uint8_t* endKey, int position,
                                 TRecordsBitmap& bitmap) const {
  if (KeyCount <= 0) return true;
  const int from = std::max(position, 1);
  // Testing the last slot first spares the comparison per entry when the whole page lies within
  // the range. The result false means that the range ends on this page; true lets the caller go on
  // to the next one.
  if (cursor.CompareKeys(Slot(KeyCount), endKey, KeyLength) > 0) {
    for (int i = from; i <= KeyCount; ++i) {
      if (cursor.CompareKeys(Slot(i), endKey, KeyLength) > 0) return false;
      bitmap.IncludeRecord(GetRef(i));
    }
    return false;
  }
  for (int i = from; i <= KeyCount; ++i) bitmap.IncludeRecord(GetRef(i));
  return true;
}

// --- Moving slots between pages ---------------------------------------------------

void TPage::Redistribute(TPage& left, TPage& right, int leftCount) {
  // Lays the entries of both pages end to end and deals them out again, the first leftCount to the
  // left page. The scratch copy is needed because SetKeyCount zeroes or resizes the buffers. Both
  // pages must have the same slot size; links and parent entries are left to the caller.
  const int total = left.KeyCount + right.KeyCount;
  const std::size_t slot = static_cast<std::size_t>(left.SlotSize());
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(total) * slot);
  if (left.KeyCount > 0) std::memcpy(scratch.data(), left.Slot(1), static_cast<std::size_t>(left.KeyCount) * slot);
  if (right.KeyCount > 0) {
    std::memcpy(scratch.data() + static_cast<std::size_t>(left.KeyCount) * slot, right.Slot(1),
                static_cast<std::size_t>(right.KeyCount) * slot);
  }
  left.SetKeyCount(leftCount);
  right.SetKeyCount(total - leftCount);
  if (leftCount > 0) std::memcpy(left.Slot(1), scratch.data(), static_cast<std::size_t>(leftCount) * slot);
  if (total - leftCount > 0) {
    std::memcpy(right.Slot(1), scratch.data() + static_cast<std::size_t>(leftCount) * slot,
                static_cast<std::size_t>(total - leftCount) * slot);
  }
  left.MarkDirty();
  right.MarkDirty();
  left.ComputeCompression();
  right.ComputeCompression();
}

// Keeps the lower half here, with the odd entry (5 become 3 and 2), and links the new page in as
// the right neighbour. A root page loses its root kind in the process. The parent is not touched;
// InsertKey does that.
void TPage::Split(TIndexCursor& cursor, TPage& newPage) {
  const int n = KeyCount;
  const std::uint8_t kind = IsBranch() ? pkBranch : pkLeaf;
  newPage.SetIndexValues(GetIndexValues());
  SetKind(kind);
  newPage.SetKind(kind);
  Redistribute(*this, newPage, n - n / 2);
  if (NextPage != 0) {
    TPage* next = nullptr;
    if (!Store->GetPage(cursor, NextPage, false, next)) Store->RaiseIndexError(KIRI_INDEXCORRUPT);
    TPageGuard guard(*Store, next);
    // The old right neighbour must point back to the new page, or a backward walk would pass over
    // the moved entries.
    next->SetPrevPage(newPage.GetNumber());
    newPage.SetNextPage(NextPage);
  } else {
    newPage.SetNextPage(0);
  }
  SetNextPage(newPage.GetNumber());
  newPage.SetPrevPage(GetNumber());
  if (IsPacked()) FixPackedSplit(newPage);
}

// Halving by count may leave one half of a packed leaf too large: move entries
// across until both fit.
void TPage::FixPackedSplit(TPage& right) {
  if (BytesUsed <= kPageDataSize) {
    // Each round moves one entry and measures both pages again, since the new first entry of the
    // right page loses its shared prefix and changes size. One entry has to stay on the page being
    // relieved.
    while (right.BytesUsed > kPageDataSize && right.KeyCount > 1) {
      Redistribute(*this, right, KeyCount + 1);
    }
    if (BytesUsed > kPageDataSize || right.BytesUsed > kPageDataSize) Corrupt();
  } else {
    while (BytesUsed > kPageDataSize && KeyCount > 1) {
      Redistribute(*this, right, KeyCount - 1);
    }
    if (BytesUsed > kPageDataSize || right.BytesUsed > kPageDataSize) Corrupt();
  }
}

// The odd entry goes to the sibling here and in BalanceWithRight: of 5 entries this page gets 2.
// The caller must then correct the keys and counts in the parent.
void TPage::BalanceWithLeft(TPage& left) {
  const int total = left.KeyCount + KeyCount;
  Redistribute(left, *this, (total + 1) / 2);
}

void TPage::BalanceWithRight(TPage& right) {
  const int total = KeyCount + right.KeyCount;
  Redistribute(*this, right, total / 2);
}

// Moves the entries over, takes this page out of the sibling chain and frees it. The parent's
// entry for it still exists afterwards and has to be removed by the caller.
void TPage::MergeIntoLeft(TIndexCursor& cursor, TPage& left) {
  Redistribute(left, *this, left.KeyCount + KeyCount);
  if (NextPage != 0) {
    TPage* next = nullptr;
    if (!Store->GetPage(cursor, NextPage, false, next)) Store->RaiseIndexError(KIRI_INDEXCORRUPT);
    TPageGuard guard(*Store, next);
    next->SetPrevPage(left.GetNumber());
  }
  left.SetNextPage(NextPage);
  SetKeyCount(0);
  SetPrevPage(0);
  SetNextPage(0);
  Store->FreePage(cursor, this);
}

// The left neighbour can exist even if this is its parent's first child, because the chain runs
// across parents. The right page gets a new first key, which the caller must copy to the parent.
void TPage::MergeIntoRight(TIndexCursor& cursor, TPage& right) {
  Redistribute(*this, right, 0);
  if (PrevPage != 0) {
    TPage* prev = nullptr;
    if (!Store->GetPage(cursor, PrevPage, false, prev)) Store->RaiseIndexError(KIRI_INDEXCORRUPT);
    TPageGuard guard(*Store, prev);
    prev->SetNextPage(right.GetNumber());
  }
  right.SetPrevPage(PrevPage);
  SetKeyCount(0);
  SetPrevPage(0);
  SetNextPage(0);
  Store->FreePage(cursor, this);
}

// --- Tree operations ----------------------------------------------------------------

namespace {

// A page the walk needs; a change report inside a write is taken as damage
// (the walk runs under the write lock, so no other user can have changed it).
TPage* FetchPage(TIndexCursor& cursor, TIndexPageStore& store, std::int32_t number) {
  TPage* page = nullptr;
  if (number == 0 || !store.GetPage(cursor, number, false, page)) store.RaiseIndexError(KIRI_INDEXCORRUPT);
  return page;
}

}  // namespace

// A branch slot carries the first key of its child, so a change matters to the parent only at
// entry 1. The path level holds the entry on this page and the number of its parent. Callers go on
// with the path at their own level afterwards, hence the depth guard.
void TPage::UpdateParentKey(TIndexCursor& cursor, const std::uint8_t* key) {
  TIndexPath& path = cursor.GetIndexPath();
  if (path.GetPathPage() == 0 || path.GetPathEntry() != 1) return;
  TDepthGuard depth(path);
  TPageGuard parent(*Store, FetchPage(cursor, *Store, path.GetPathPage()));
  path.PopPathLevel();
  // Entry 0 means that the descent found the key below every slot and went through slot 1. Setting
  // it to 1 lets the new lowest key travel further up, level by level.
  if (path.GetPathEntry() == 0) path.SetPathEntry(1);
  parent.Get()->SetKey(key, path.GetPathEntry());
  parent.Get()->UpdateParentKey(cursor, key);
}

// Expects the path entry to be the position from FindInsertPosition and moves it to the new slot.
// The counts of the ancestors already include the new key, because InsertIndexKey raised them on
// the way down, so a split just has to divide the count between the two halves.
void TPage::InsertKey(TIndexCursor& cursor, const std::uint8_t* key, std::int32_t subtreeCount, std::int32_t ref) {
  TIndexPath& path = cursor.GetIndexPath();
  int p = path.GetPathEntry();
  InsertEntry(key, p);
  path.SetPathEntry(p);
  SetRef(p, ref);
  SetSubtreeCount(p, subtreeCount);
  ComputeCompression();
  UpdateParentKey(cursor, GetKey(p));
  if (!IsOverfull()) return;

  TPageGuard fresh(*Store, Store->NewPage(cursor));
  TPage& other = *fresh.Get();
  // The kind must be read before Split, which turns root kinds into plain ones; it decides below
  // whether there is a parent to extend or a new root to build.
  const std::uint8_t kind = Kind;
  Split(cursor, other);
  if (kind == pkBranch || kind == pkLeaf) {
    const std::int32_t parentNumber = path.GetPathPage();
    if (parentNumber == 0) Store->RaiseIndexError(KIRI_INDEXCORRUPT);
    TDepthGuard depth(path);
    TPageGuard parent(*Store, FetchPage(cursor, *Store, parentNumber));
    path.PopPathLevel();
    if (path.GetPathEntry() < 1) path.SetPathEntry(1);
    // This page lost its upper half, so its parent entry needs a fresh count before the new page
    // is entered behind it. That insertion may overfill the parent in turn and repeat the whole
    // step one level up.
    parent.Get()->SetSubtreeCount(path.GetPathEntry(), CountKeys());
    parent.Get()->InsertKey(cursor, other.GetKey(1), other.CountKeys(), other.GetNumber());
  } else {
    if (path.GetDepth() != 1) Store->RaiseIndexError(KIRI_TABLEFULL);
    TPageGuard root(*Store, Store->NewPage(cursor));
    // The old root keeps its page number and becomes the first child, so the root reference must
    // move to the new page. The tree grows by one level at the top, which keeps the leaves at
    // equal depth.
    TPage& r = *root.Get();
    r.SetKind(pkRootBranch);
    Store->SetRootPageNumber(IndexNumber, r.GetNumber());
    int pos = 0;
    r.InsertEntry(GetKey(1), pos);
    r.SetRef(pos, GetNumber());
    r.SetSubtreeCount(pos, CountKeys());
    r.InsertEntry(other.GetKey(1), pos);
    r.SetRef(pos, other.GetNumber());
    r.SetSubtreeCount(pos, other.CountKeys());
    r.ComputeCompression();
    path.SetPathEntry(2);
  }
}

void TPage::DeleteKey(TIndexCursor& cursor) {
  TIndexPath& path = cursor.GetIndexPath();
  int p = path.GetPathEntry();
  RemoveEntry(p);
  path.SetPathEntry(p);
  ComputeCompression();
  // If slot 1 was removed, the next key is now the lowest and the parent has to learn it; for
  // other positions the call returns at once.
  if (KeyCount > 0 && p >= 1) UpdateParentKey(cursor, GetKey(p));

  const std::int32_t parentNumber = path.GetPathPage();
  if (!IsPacked()) {
    // With a capacity of 10, a page with 5 entries stays as it is and one with 4 looks for a
    // sibling.
    if (KeyCount >= GetCapacity() / 2) return;
    if (parentNumber != 0) {
      TDepthGuard depth(path);
      TPageGuard parentGuard(*Store, FetchPage(cursor, *Store, parentNumber));
      TPage& parent = *parentGuard.Get();
      path.PopPathLevel();
      const int q = path.GetPathEntry();
      const int n = parent.KeyCount;
      // The sibling is taken under the same parent, so that just one branch page needs correcting:
      // the left one wherever there is one, the right one for the first child. An only child has
      // no such sibling and is left as it is.
      const bool useLeft = q == n || (q != 1 && q != n);
      if (useLeft && q > 1) {
        TPageGuard siblingGuard(*Store, FetchPage(cursor, *Store, PrevPage));
        TPage& left = *siblingGuard.Get();
        // With a capacity of 10, pages of 4 and 5 entries merge, while 4 and 6 are balanced to 5
        // each.
        if (KeyCount + left.KeyCount < GetCapacity()) {
          MergeIntoLeft(cursor, left);
          // The parent's counts are set before its DeleteKey, which removes entry q, may shift
          // slots and can even free the parent.
          parent.SetSubtreeCount(q - 1, left.CountKeys());
          parent.DeleteKey(cursor);
        } else {
          BalanceWithLeft(left);
          parent.SetKey(GetKey(1), q);
          parent.SetSubtreeCount(q, CountKeys());
          parent.SetSubtreeCount(q - 1, left.CountKeys());
        }
      } else if (!useLeft && q == 1 && n > 1) {
        TPageGuard siblingGuard(*Store, FetchPage(cursor, *Store, NextPage));
        TPage& right = *siblingGuard.Get();
        if (KeyCount + right.KeyCount < GetCapacity()) {
          MergeIntoRight(cursor, right);
          // The entry at q + 1 takes the merged page's lowest key before entry q goes. It then
          // moves into slot 1, and the parent's DeleteKey passes that key further up.
          parent.SetKey(right.GetKey(1), q + 1);
          parent.SetSubtreeCount(q + 1, right.CountKeys());
          parent.DeleteKey(cursor);
        } else {
          BalanceWithRight(right);
          parent.SetSubtreeCount(q, CountKeys());
          parent.SetKey(right.GetKey(1), q + 1);
          parent.SetSubtreeCount(q + 1, right.CountKeys());
        }
      }
      return;
    }
  } else {
    // Packed pages are not merged or balanced; one leaves the tree when its last entry is gone.
    // Its neighbours are joined by hand before its own links are cleared.
    if (KeyCount > 0) return;
    if (parentNumber != 0) {
      TDepthGuard depth(path);
      TPageGuard parentGuard(*Store, FetchPage(cursor, *Store, parentNumber));
      path.PopPathLevel();
      if (NextPage != 0) {
        TPageGuard next(*Store, FetchPage(cursor, *Store, NextPage));
        next.Get()->SetPrevPage(PrevPage);
      }
      if (PrevPage != 0) {
        TPageGuard prev(*Store, FetchPage(cursor, *Store, PrevPage));
        prev.Get()->SetNextPage(NextPage);
      }
      SetPrevPage(0);
      SetNextPage(0);
      Store->FreePage(cursor, this);
      parentGuard.Get()->DeleteKey(cursor);
      return;
    }
  }
  // The root.
  if (Kind == pkRootLeaf && KeyCount == 0) {
    // An empty tree has no root page at all: the reference becomes 0, and the next insertion
    // builds a new root leaf.
    SetPrevPage(0);
    SetNextPage(0);
    Store->FreePage(cursor, this);
    Store->SetRootPageNumber(IndexNumber, 0);
  } else if (Kind == pkRootBranch && KeyCount == 1) {
    // A root branch with a single child is superfluous, so the child becomes the root and the tree
    // loses a level. The child's number must be read before this page is freed.
    const std::int32_t child = GetRef(1);
    Store->SetRootPageNumber(IndexNumber, child);
    SetPrevPage(0);
    SetNextPage(0);
    Store->FreePage(cursor, this);
    TPageGuard root(*Store, FetchPage(cursor, *Store, child));
    TPage& r = *root.Get();
    r.SetKind(r.IsLeaf() ? pkRootLeaf : pkRootBranch);
    r.SetPrevPage(0);
    r.SetNextPage(0);
  }
}

// Adds the key without testing for an equal one; an equal key found on the way gets the new entry
// behind it. If the index has no root, a leaf with this single entry becomes the root.
void InsertIndexKey(TIndexCursor& cursor, TIndexPageStore& store, const std::uint8_t* key, std::int32_t recordNumber) {
  TPage* rootPage = nullptr;
  bool changed = false;
  if (!store.GetRootPage(cursor, rootPage, changed)) {
    if (changed) store.RaiseIndexError(KIRI_INDEXCORRUPT);
    TPageGuard fresh(store, store.NewPage(cursor));
    TPage& page = *fresh.Get();
    page.SetKind(pkRootLeaf);
    int pos = 0;
    page.InsertEntry(key, pos);
    page.SetRef(pos, recordNumber);
    page.ComputeCompression();
    store.SetRootPageNumber(cursor.GetCurrentIndexNumber(), page.GetNumber());
    return;
  }
  TIndexPath& path = cursor.GetIndexPath();
  path.ClearPathPages();
  path.ClearPathEntries();
  path.SetDepth(1);
  TPageGuard current(store, rootPage);
  for (;;) {
    TPage& page = *current.Get();
    const int p = page.FindInsertPosition(cursor, key);
    path.SetPathEntry(p);
    if (page.IsLeaf()) break;
    if (!page.IsBranch()) store.RaiseIndexError(KIRI_INDEXCORRUPT);
    // A key below every slot goes into the first child. The path keeps the 0, which
    // UpdateParentKey later turns into 1.
    const int c = p == 0 ? 1 : p;
    page.SetSubtreeCount(c, page.GetSubtreeCount(c) + 1);
    const std::int32_t child = page.GetRef(c);
    if (!path.PushPathLevel()) store.RaiseIndexError(KIRI_INDEXCORRUPT);
    // The parent's number belongs to the level just pushed, so the root level keeps the cleared
    // page number. It must be stored before the guard moves on to the child, after which `page` is
    // no longer held.
    path.SetPathPage(page.GetNumber());
    current.Reset(FetchPage(cursor, store, child));
  }
  current.Get()->InsertKey(cursor, key, 0, recordNumber);
}

void DeleteIndexKey(TIndexCursor& cursor, TIndexPageStore& store, const std::uint8_t* key) {
  TPage* rootPage = nullptr;
  bool changed = false;
  if (!store.GetRootPage(cursor, rootPage, changed)) store.RaiseIndexError(KIRI_INDEXCORRUPT);
  TIndexPath& path = cursor.GetIndexPath();
  path.ClearPathPages();
  path.ClearPathEntries();
  path.SetDepth(1);
  // First find the leaf entry without changing anything, so that a missing key
  // leaves the counts as they were; then lower the counts along the path.
  struct Step {
    std::int32_t Page;
    int Entry;
  };
  std::vector<Step> steps;
  TPageGuard current(store, rootPage);
  for (;;) {
    TPage& page = *current.Get();
    const int p = page.FindDeletePosition(cursor, key);
    path.SetPathEntry(p);
    if (page.IsLeaf()) {
      // The search returns a nearby slot if the key is absent, so equality has to be checked
      // before anything is removed.
      if (cursor.CompareKeys(page.GetKey(p), key, page.KeyLength) != 0) store.RaiseIndexError(KIRI_INDEXCORRUPT);
      break;
    }
    if (!page.IsBranch()) store.RaiseIndexError(KIRI_INDEXCORRUPT);
    steps.push_back({page.GetNumber(), p});
    const std::int32_t child = page.GetRef(p);
    if (!path.PushPathLevel()) store.RaiseIndexError(KIRI_INDEXCORRUPT);
    path.SetPathPage(page.GetNumber());
    current.Reset(FetchPage(cursor, store, child));
  }
  // The counts must be lowered before DeleteKey runs, because merging can free these branch pages
  // or shift the entries recorded in the steps.
  for (const Step& step : steps) {
    TPageGuard branch(store, FetchPage(cursor, store, step.Page));
    branch.Get()->SetSubtreeCount(step.Entry, branch.Get()->GetSubtreeCount(step.Entry) - 1);
  }
  current.Get()->DeleteKey(cursor);
}

}  // namespace kiri
