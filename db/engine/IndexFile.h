#pragma once
// The index file (<table>.IDX): every index of one table in one file, a
// 4096-byte header with 33 index descriptors (IndexDesc.h), then 4096-byte pages
// (IndexPage.h) numbered from 1; page p lies at p x 4096. TIndexFile owns the
// file for one shared table, on the table-file base (TableFile.h: header image,
// change counter, checked transfers): the index definitions, page numbering
// and the per-index free page lists, a page cache per index, scrambling of
// encrypted tables, emptying, the consistency check of a first open and the
// byte-range locks of the file. Used by one thread at a time.
//
// Header (4096 bytes, scrambled whole when the table is encrypted):
// offset | size   | meaning
// -------+--------+-----------------------------------------------------------
//    0   |   4 s  | change counter: +1 at every header write; 0 in a new file
//    4   |   4    | reserved, zero
//    8   |   1    | format, always 5
//    9   |   4 s  | next page number; 1 in a new or emptied file
//   13   |   1    | secondary index count, 0 to 30
//   14   | 33x120 | index descriptors, i at 14 + 120 x i
// 3974   |   4 s  | record count: records in use in the table
// 3978   |   1    | no primary key, 0 or 1: records run in record-number order
// 3979   |   1    | modified flag of the image, as it was when written
// 3980   | 116    | reserved, zero
//
// Every page number 1 .. next - 1 belongs to one index: its tree, its free page
// list (linked through the pages' next links) or its text-parameter chain, and
// lies in the file (a header whose next page lies beyond the end of the file is
// damage). A freed page goes back to its own index only; the file shrinks only
// when all indexes are emptied.
//
// Page caches: one TBufferCache per index number (BufferCache.h) of
// IndexBufferSize / 8192 pages, which TrimCache keeps. Only clean unpinned
// pages are reused or evicted; only dirty unpinned pages are written, sorted by
// number in runs of consecutive numbers with one write per run. Inside a
// transaction nothing is written: a full cache grows by kPageCacheGrowth. A page
// held while its cache is dropped (a change by another user) stays valid until
// released, and what it holds never reaches the file. The pages of a temporary
// index live in a temporary file of their own, with its own numbering.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/BufferCache.h"
#include "db/engine/IndexDesc.h"
#include "db/engine/IndexPage.h"
#include "db/engine/IndexStore.h"
#include "db/engine/TableFile.h"
#include "db/engine/TableOwner.h"
#include "db/support/FieldTypes.h"
#include "db/support/FileLayer.h"

namespace kiri {

constexpr int kIndexHeaderSize = 4096;
constexpr int kIhChangeCounter = kHcChangeCounter;
constexpr int kIhReserved4 = 4;
constexpr int kIhFormat = 8;
constexpr int kIhNextPage = 9;
constexpr int kIhSecondaryCount = 13;
constexpr int kIhDescriptors = 14;
constexpr int kIhRecordCount = 3974;
constexpr int kIhNoPrimaryKey = 3978;
constexpr int kIhModified = 3979;
constexpr int kIhReserved = 3980;

constexpr std::uint8_t kIndexFileFormat = 5;
constexpr std::int32_t kMaxIndexPageNumber = 2000000000;
constexpr std::int64_t kMaxIndexFileSize = 4000000000LL;
// Pages per index kept by TrimCache: IndexBufferSize / this.
constexpr std::int32_t kIndexCacheDivisor = 8192;
constexpr std::size_t kPageCacheGrowth = 4;
// Idle page buffers each index's cache keeps for its next pages.
constexpr std::size_t kPageSpareLimit = 4;

// What the index file needs of its table beyond the other table files.
class TIndexFileOwner : public TTableOwner {
 public:
  // The data file header's encrypted flag.
  virtual bool IsEncrypted() const = 0;
  // The session's private folder (temporary index files).
  virtual std::string GetPrivateDir() const = 0;
  // The table's field of that number (1 to the field count); false when none.
  virtual bool FindTableField(std::uint16_t number, TFieldTypeDesc& type, std::string& name) const = 0;
};

class TIndexFile : public TTableFile, public TIndexPageStore {
 public:
  explicit TIndexFile(TIndexFileOwner& owner);
  ~TIndexFile() override;

  // --- File and header ---
  // Opens the file and reads its header (ReadHeader: format, secondary count
  // and next page number checked).
  void OpenFile() override;
  void CloseFile() override;
  // Creates the file and a new header image (modified); the caller writes it.
  void CreateFile() override;
  void CheckVersion() const;
  void VerifyHeader() const;
  void EmptyIndexes();

  // --- Header image ---
  std::span<const std::uint8_t, kIndexHeaderSize> GetHeaderImage() const {
    return std::span<const std::uint8_t, kIndexHeaderSize>(HeaderBytes(), kIndexHeaderSize);
  }
  std::int32_t GetRecordCount() const;
  void SetRecordCount(std::int32_t n);
  void IncRecordCount();
  void DecRecordCount();
  std::uint8_t GetSecondaryCount() const { return HeaderBytes()[kIhSecondaryCount]; }
  void SetSecondaryCount(std::uint8_t n);
  bool GetNoPrimaryKey() const { return HeaderBytes()[kIhNoPrimaryKey] != 0; }
  void SetNoPrimaryKey(bool value);
  std::int32_t GetRootPageNumber(std::uint8_t index) const override;
  void SetRootPageNumber(std::uint8_t index, std::int32_t page) override;
  std::int32_t GetTextParamsPageNumber() const;
  void SetTextParamsPageNumber(std::int32_t page);
  // The free list head of the index, or its next page number when the list is empty.
  std::int32_t GetFreePageNumber(std::uint8_t index) const;
  void SetFreeListHead(std::uint8_t index, std::int32_t page);
  // A temporary index counts in its temporary file, which never marks the header.
  std::int32_t GetNextPageNumber(std::uint8_t index) const;
  void SetNextPageNumber(std::uint8_t index, std::int32_t page);
  std::int32_t GetLastPageNumber() const { return GetNextPageNumber(kPrimaryIndex) - 1; }

  // --- Index definitions ---
  TIndexDesc GetIndexDesc(std::uint8_t index) const;
  std::array<std::uint8_t, 2 * kMaxIndexFields> GetIndexFieldNumbers(std::uint8_t index) const;
  bool IndexNameExists(std::string_view name) const;
  void SetPrimaryIndex(const TIndexDesc& desc);
  void AddSecondaryIndex(const TIndexDesc& desc);
  void ReplaceIndexDesc(std::uint8_t index, const TIndexDesc& desc);
  void UpdateIndexNameAndFields(std::uint8_t index, const TIndexDesc& desc);
  void DeleteIndexDesc(std::uint8_t index, bool remove);
  static void ClearIndexDesc(TIndexDesc& desc);
  void DropTemporaryIndexes();
  bool HasTemporaryFile() const { return TempFile != nullptr; }

  // --- Pages (TIndexPageStore) ---
  // A miss runs the owner's change check (LockAndRefresh) first, unless the
  // session's strict change detection is on; a change found returns no page.
  bool GetPage(TIndexCursor& cursor, std::int32_t number, bool isNew, TPage*& page) override;
  void ReleasePage(TPage* page) override;
  bool GetRootPage(TIndexCursor& cursor, TPage*& page, bool& changed) override;
  // The first text-parameter page, fetched again while a change is reported.
  bool GetTextParamsPage(TIndexCursor& cursor, TPage*& page);
  // Under the write lock: no change check. A page taken from the free list
  // that is held or still holds keys is damage (8965).
  TPage* NewPage(TIndexCursor& cursor) override;
  void FreePage(TIndexCursor& cursor, TPage* page) override;
  bool FlushPages(bool temporary);
  void DropCachedPages(bool temporary);
  void TrimCache();
  bool IsEncrypted() const override { return IndexOwner.IsEncrypted(); }
  TScrambleSeedPair GetPageSeeds() const override { return Settings().Seeds.A; }
  [[noreturn]] void RaiseIndexError(TEngineErrorCode code, std::int64_t offset = -1) const override;

  // Cache state, for the table layer's checks and the tests.
  std::size_t GetCachedPageCount(std::uint8_t index) const {
    return index < kIndexSlotCount ? Caches[index].Size() : 0;
  }
  std::size_t GetCacheCapacity(std::uint8_t index) const {
    return index < kIndexSlotCount ? Caches[index].Capacity() : 0;
  }
  std::size_t GetSpareCount(std::uint8_t index) const {
    return index < kIndexSlotCount ? Caches[index].SpareCount() : 0;
  }
  std::size_t GetPageCacheLimit() const;

  // --- Byte-range locks (TableProtocol.h) ---
  // The exclusive range, retried; false when every try failed.
  bool LockExclusive();
  bool UnlockExclusive();
  // A read slot at random, retried with a new one; the slot, 0 when none was had.
  std::int32_t LockSlot();
  bool UnlockSlot(std::int32_t slot);

  // --- Copies for remote sessions ---
  void ReadRemoteHeader(std::string_view image);
  void ReadRemoteCounters(std::int32_t recordCount);

 protected:
  bool HeaderScrambled() const override { return IndexOwner.IsEncrypted(); }
  void CheckHeaderImage(const std::uint8_t* image) const override;
  // The written copy leaves the temporary indexes out.
  void AdjustHeaderCopy(std::uint8_t* copy) override { CompactTemporary(copy, false); }

 private:
  using TPageCache = TBufferCache<TPage>;

  std::uint8_t* DescBytes(std::uint8_t index) { return HeaderBytes() + kIhDescriptors + kIndexDescSize * index; }
  const std::uint8_t* DescBytes(std::uint8_t index) const {
    return HeaderBytes() + kIhDescriptors + kIndexDescSize * index;
  }
  void PutDesc(std::uint8_t index, const TIndexDesc& desc);
  bool IsTemporaryIndex(std::uint8_t index) const;
  // Whether the index's pages are written and dropped with the temporary ones
  // (indexes 31 and 32 count as not temporary).
  bool InPageGroup(std::uint8_t index, bool temporary) const;
  TPageIndexValues PageValuesFor(std::uint8_t index) const;
  TFileHandler& FileFor(std::uint8_t index);
  [[noreturn]] void FailDefinition(TEngineErrorCode code, std::string_view field = {},
                                   std::string_view index = {}) const;
  void CheckNextPage(std::int32_t next) const;
  void CheckPageRefs(const TIndexDesc& desc) const;
  std::uint16_t WalkFieldNumbers(std::uint8_t i, const TIndexDesc& desc, bool sum, int& listed) const;
  // Removes the temporary descriptors from a header image, moving later ones
  // down so that no permanent index is left beyond the count.
  void CompactTemporary(std::uint8_t* image, bool moveCaches);

  // Cache internals.
  bool FetchPage(std::uint8_t index, std::int32_t number, bool isNew, TMissCheck check, TPage*& page);
  // A cleared buffer cached for the page, with the index's values.
  TPage* TakeCacheSlot(std::uint8_t index, std::int32_t number);
  void ReadPageImage(std::uint8_t index, std::int32_t number);
  void MoveCache(std::uint8_t from, std::uint8_t to);
  void CreateTemporaryFile();

  TIndexFileOwner& IndexOwner;
  std::unique_ptr<char[]> ReadBuffer;
  std::int32_t ReadBufferSize = 0;
  std::unique_ptr<char[]> WriteBuffer;
  std::int32_t WriteBufferSize = 0;
  std::vector<TPageCache> Caches;  // one per index number
  std::vector<TPage*> FlushList;
  std::vector<TPage*> DirtyScratch;
  std::unique_ptr<TFileHandler> TempFile;
  std::int32_t TempNextPage = 1;
  // The free page list head that a temporary descriptor's place held before
  // (pages of the index file); given back to that place when it is dropped.
  std::array<std::int32_t, kIndexSlotCount> InheritedFreeHeads{};
};

}  // namespace kiri
