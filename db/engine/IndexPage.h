#pragma once
// Index pages: one 4096-byte page of an index's B+-tree, its entry forms on disk
// and in memory, the tree operations built from pages (insert and delete walks,
// split, balance, merge, separator upkeep) and the in-page searches that cursors
// position and count with. Every key lives in a leaf; every branch entry names a
// child by the child's lowest key and carries the number of keys below it (unless
// the index keeps no subtree counts). The pages of one level are a doubly linked
// list in key order.
//
// Page on disk (page p at p x 4096 of its file; scrambled whole when the table
// is encrypted):
// offset | size | meaning
// -------+------+------------------------------------------------------------
//    0   |   1  | kind: 0 root branch, 1 branch, 2 leaf, 3 root leaf,
//        |      | 4 text-parameter page
//    1   |  2 u | key count; 0 for a free page
//    3   |  4 s | previous page on the same level; 0 for the first
//    7   |  4 s | next page on the same level; 0 for the last. Free page: next
//        |      | page of the free list. Text-parameter page: next of the chain
//   11   |  2 u | bytes of packed entries (leaves of compressed indexes), else 0
//   13   | 4083 | entries in key order, then zero
//
// Entries (L the key length; a non-unique key ends in the 4-byte identity):
//   branch with subtree counts  key (L) . child (4 s) . keys below (4 s)     L + 8
//   branch without counts       key (L) . child (4 s)                        L + 4
//   leaf, no compression        key (L) . record number (4 s)                L + 4
//   leaf, dupbyte               p (1) . key[p..L-1] . record number          L - p + 5
//   leaf, trailbyte             t (1) . key[0..L-t-1] (unique) or
//                               key[0..L-t-5] . key[L-4..L-1] . record       L - t + 5
//   leaf, full                  p (1) . t (1) . key[p..L-t-1] (unique, or
//                               L - p < 5) or key[p..L-t-5] . key[L-4..L-1]
//                               . record number                              L - p - t + 6
// p: leading bytes shared with the previous entry's key (0 for a page's first
// entry); t: zero bytes left out at the end (before the identity when not
// unique). Both at most 254.
//
// In memory every entry is unpacked into a fixed slot of L + 10 bytes, slot i
// (from 1) at (i - 1) x (L + 10):
//   slot offset | size | meaning
//        0      |   L  | the key
//        L      |  4 s | child page (branch) or record number (leaf)
//      L + 4    |  4 s | keys below (branches with counts)
//      L + 8    |   1  | prefix count p
//      L + 9    |   1  | trailing count t
//
// Invariants of a tree (checked by the tests after every batch of changes):
//  1. Every key lies in a leaf; the leaves hold all keys in ascending order
//     (by the cursor's comparison), linked both ways, first prev 0, last next 0.
//  2. A branch entry's key equals the lowest key below its child; its count
//     (with counts) equals the number of keys in the leaves below it.
//  3. The root is kind 0 (branch) or 3 (leaf) with both links 0; every other
//     page is kind 1 or 2, all leaves at one depth.

#include <cstdint>
#include <memory>
#include <vector>

#include "db/engine/BufferCache.h"
#include "db/engine/IndexStore.h"
#include "db/support/Bitmap.h"

namespace kiri {

constexpr int kIndexPageSize = 4096;
constexpr int kPhKind = 0;
constexpr int kPhKeyCount = 1;
constexpr int kPhPrevPage = 3;
constexpr int kPhNextPage = 7;
constexpr int kPhBytesUsed = 11;
constexpr int kPageHeaderSize = 13;
constexpr int kPageDataSize = kIndexPageSize - kPageHeaderSize;  // 4083

// In-memory slot: key, then these offsets past the key.
constexpr int kSlotRef = 0;
constexpr int kSlotCount = 4;
constexpr int kSlotPrefix = 8;
constexpr int kSlotTrail = 9;
constexpr int kSlotExtra = 10;

// Longest prefix or trailing count.
constexpr int kMaxPackCount = 254;
// Entry buffers grow in steps of this many bytes.
constexpr std::int32_t kEntryBufferStep = 4096;

enum TPageKind : std::uint8_t {
  pkRootBranch = 0,
  pkBranch = 1,
  pkLeaf = 2,
  pkRootLeaf = 3,
  pkTextParams = 4,
};

// The values of its index that a page buffer works with.
struct TPageIndexValues {
  std::uint8_t IndexNumber = 0;
  std::uint16_t KeyLength = 0;
  bool Descending = false;
  bool Unique = false;
  bool NoSubtreeCounts = false;
  std::uint8_t Compression = 0;
};

// One page buffer. Its number, pins, dirty flag and recency belong to the cache
// that holds it (TCacheEntry, BufferCache.h); every setter below that changes
// the page marks it dirty, and loading or saving the page marks it clean.
class TPage : public TCacheEntry {
 public:
  explicit TPage(TIndexPageStore* store) : Store(store) {}

  // Entries zeroed; kind, bytes used, key count, links, free and dirty flags 0.
  void Clear();
  // A text-parameter page: kind 4 with a zeroed 4096-byte data buffer, no
  // links, dirty.
  void MakeTextParamsPage();
  // The contents and the dirty flag of another page; the number stays this
  // buffer's own.
  void Assign(const TPage& source);
  void SetIndexValues(const TPageIndexValues& values);
  TPageIndexValues GetIndexValues() const;

  bool IsLeaf() const { return Kind == pkLeaf || Kind == pkRootLeaf; }
  bool IsBranch() const { return Kind == pkRootBranch || Kind == pkBranch; }
  bool IsRoot() const { return Kind == pkRootBranch || Kind == pkRootLeaf; }
  // Leaves of a compressed index are packed and limited by bytes, not entries.
  bool IsPacked() const { return IsLeaf() && Compression != 0; }
  bool HasSubtreeCounts() const { return IsBranch() && !NoSubtreeCounts; }
  int SlotSize() const { return KeyLength + kSlotExtra; }

  void SetKeyCount(int n);
  void SetPrevPage(std::int32_t page);
  void SetNextPage(std::int32_t page);
  void SetKind(std::uint8_t kind);
  // Entries a page holds (0 for a packed leaf); over it the page is overfull.
  int GetCapacity() const;
  bool IsOverfull() const;

  std::uint8_t* GetKey(int i);
  const std::uint8_t* GetKey(int i) const;
  std::int32_t GetRef(int i) const;
  void SetRef(int i, std::int32_t ref);
  std::int32_t GetSubtreeCount(int i) const;
  void SetSubtreeCount(int i, std::int32_t count);
  std::int32_t CountKeys() const;
  std::int32_t CountBefore(int i) const;
  std::uint8_t GetPrefixCount(int i) const;
  std::uint8_t GetTrailCount(int i) const;

  // Puts a copy of the key into a new slot after slot p; p becomes p + 1.
  void InsertEntry(const std::uint8_t* key, int& p);
  // Removes slot p; p becomes at most the new key count.
  void RemoveEntry(int& p);
  void SetKey(const std::uint8_t* key, int i);
  // Prefix and trailing counts and bytes used (packed leaves; else bytes used 0).
  void ComputeCompression();

  // From a 4096-byte image (unscrambled in place when the table is encrypted).
  // Raises 8965 when the header or an entry does not fit the page.
  void LoadFromBuffer(std::uint8_t* image, bool isNew);
  // Into a 4096-byte image: header, packed entries, scrambled when encrypted.
  void SaveToBuffer(std::uint8_t* image);

  // --- Tree operations (the cursor gives the path and the comparison) ---
  void InsertKey(TIndexCursor& cursor, const std::uint8_t* key, std::int32_t subtreeCount, std::int32_t ref);
  void DeleteKey(TIndexCursor& cursor);
  void UpdateParentKey(TIndexCursor& cursor, const std::uint8_t* key);
  void Split(TIndexCursor& cursor, TPage& newPage);
  void BalanceWithLeft(TPage& left);
  void BalanceWithRight(TPage& right);
  void MergeIntoLeft(TIndexCursor& cursor, TPage& left);
  void MergeIntoRight(TIndexCursor& cursor, TPage& right);

  // --- In-page searches (raise 8965 on a page without keys, except where noted) ---
  int FindKey(TIndexCursor& cursor, const std::uint8_t* key, bool& found) const;
  int FindInsertPosition(TIndexCursor& cursor, const std::uint8_t* key) const;
  int FindDeletePosition(TIndexCursor& cursor, const std::uint8_t* key) const;
  // Before rule, or with `after` the after rule; adds CountBefore of the
  // position to count; found = an equal key on a leaf.
  int FindNearest(TIndexCursor& cursor, const std::uint8_t* key, bool after, bool& found,
                  std::int32_t& count) const;
  // Linear walk bounded by a range end key (see IndexPage.cpp).
  int ScanToKey(TIndexCursor& cursor, const std::uint8_t* key, const std::uint8_t* endKey, bool after,
                bool& found, std::int32_t& count) const;
  int SeekFirstInRange(TIndexCursor& cursor, const std::uint8_t* key, std::int32_t& count) const;
  int SeekLastInRange(TIndexCursor& cursor, const std::uint8_t* key, std::int32_t& count) const;
  int FirstPosition() const { return 1; }
  int LastPosition(std::int32_t& count) const;
  // Entries from the position in the direction (1 forward) whose record numbers
  // run r, r +/- 1, ...; at most limit.
  int CountRun(int limit, int direction, int position) const;
  // Sets the record numbers from the position up to the end key; true when the
  // range goes on past this page.
  bool CollectRecordNumbers(TIndexCursor& cursor, const std::uint8_t* endKey, int position,
                            TRecordsBitmap& bitmap) const;

  TIndexPageStore* Store;
  std::int32_t BytesUsed = 0;
  int KeyCount = 0;
  std::uint16_t KeyLength = 0;
  std::uint8_t IndexNumber = 0;
  bool Descending = false;
  bool Unique = false;
  bool NoSubtreeCounts = false;
  std::uint8_t Compression = 0;
  std::uint8_t Header[kPageHeaderSize] = {};
  std::int32_t PrevPage = 0;
  std::int32_t NextPage = 0;
  std::uint8_t Kind = 0;
  bool Free = false;  // on its index's free page list: written without entries

  std::uint8_t* Entries() { return reinterpret_cast<std::uint8_t*>(EntryBuffer.get()); }
  std::int32_t EntryBufferSize() const { return EntryCapacity; }

 private:
  std::uint8_t* Slot(int i) { return Entries() + static_cast<std::size_t>(i - 1) * SlotSize(); }
  const std::uint8_t* Slot(int i) const {
    return reinterpret_cast<const std::uint8_t*>(EntryBuffer.get()) + static_cast<std::size_t>(i - 1) * SlotSize();
  }
  bool ValidSlot(int i) const { return i >= 1 && i <= KeyCount; }
  int Compare(TIndexCursor& cursor, int i, const std::uint8_t* key) const;
  void RequireKeys() const;
  void EnsureEntries(int slots);
  int PackedEntrySize(int i) const;
  void PackEntries(std::uint8_t* data) const;
  void UnpackEntries(const std::uint8_t* data);
  [[noreturn]] void Corrupt() const;
  void FixPackedSplit(TPage& right);
  // The slots of both pages dealt anew: the first leftCount to left, the rest to right.
  static void Redistribute(TPage& left, TPage& right, int leftCount);

  std::unique_ptr<char[]> EntryBuffer;
  std::int32_t EntryCapacity = 0;
};

// Inserts the key with the record number into the cursor's current index; the
// caller has checked uniqueness.
void InsertIndexKey(TIndexCursor& cursor, TIndexPageStore& store, const std::uint8_t* key, std::int32_t recordNumber);
// Removes the entry with exactly that key; 8965 (nothing changed) when the
// index holds no such key.
void DeleteIndexKey(TIndexCursor& cursor, TIndexPageStore& store, const std::uint8_t* key);

}  // namespace kiri
