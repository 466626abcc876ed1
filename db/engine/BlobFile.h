#pragma once
// The BLOB file of a table (<table>.BLB): the contents of the table's BLOB
// fields in chains of fixed-size blocks, with a free-block chain and a block
// cache in front of the blocks. One TBlobFile per shared table; used by one
// thread at a time. All numbers little-endian.
//
// The block size B is not stored here: the table layer takes it from the data
// file header (0 there means 512) and hands it over before opening or creating.
//
// File layout:
//   header               0                      512
//   block b (1, 2, ...)  512 + (b - 1) x B      B
//
// Header (512 bytes; scrambled whole with pair A when the table is encrypted):
// offset | size | meaning
// -------+------+---------------------------------------------------------------
//    0   |  4 s | change counter: +1 at every header write; other users
//        |      | compare it to notice changes
//    4   |  4   | reserved, zero
//    8   |  1   | format, always 5
//    9   |  4 s | free-block chain head: the most recently freed block, 0: none
//   13   |  4 s | next block number: the number the next new block gets (1 in
//        |      | an empty file)
//   17   |  1   | modified flag of the image, as it was when written
//   18   | 494  | reserved, zero
//
// Block (B bytes; when encrypted the 18-byte block header and the data area are
// scrambled apart, each from the seeds):
//    0   |  4 s | previous block of the chain, 0 in the first block
//    4   |  4 s | next block of the chain, 0 in the last; in a free block the
//        |      | next free block
//    8   |  2 u | bytes of the data area in use
//   10   |  4 s | BLOB stamp of the value the block belongs to
//   14   |  4 s | the BLOB's total length, in its first block; 0 in the others
//   18   | B-18 | data; room past the bytes in use is written as zeros
//
// A record's BLOB field holds the number of the chain's first block and the
// stamp the chain was written under; a reader whose stamp no longer matches the
// blocks knows that another user rewrote the value.
//
// Damage found in the file (a link outside 1..last block, a used count or total
// length larger than its room, a chain that loops, a block held twice while a
// chain is walked) raises 8963 KIRI_MEMOCORRUPT with the table, the database,
// the file name and the offset of the damaged block.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/TableOwner.h"
#include "db/engine/TableProtocol.h"
#include "db/support/FileLayer.h"

namespace kiri {

constexpr int kBlobHeaderSize = 512;
constexpr int kBhChangeCounter = 0;
constexpr int kBhReserved = 4;
constexpr int kBhFormat = 8;
constexpr int kBhFreeChainHead = 9;
constexpr int kBhNextBlockNumber = 13;
constexpr int kBhModified = 17;
constexpr int kBhTail = 18;

constexpr int kBlockHeaderSize = 18;
constexpr int kBkPrevious = 0;
constexpr int kBkNext = 4;
constexpr int kBkUsed = 8;
constexpr int kBkStamp = 10;
constexpr int kBkTotalLength = 14;

constexpr std::uint8_t kBlobFileFormat = 5;
constexpr std::int32_t kDefaultBlockSize = 512;
// Smallest block size a table may have (table creation refuses smaller ones).
constexpr std::int32_t kMinBlockSize = 64;
constexpr std::int32_t kMaxBlockNumber = 2000000000;
constexpr std::int64_t kMaxBlobFileSize = 4000000000LL;
// Bytes of blocks per run read; the file buffers' growth step.
constexpr std::int32_t kBlobReadAheadBytes = 16384;
constexpr std::int32_t kBlobFileBufferStep = 4096;
// Recency-list blocks looked at before the binary search.
constexpr int kBlobRecentProbeCount = 4;
// Cache capacity added when nothing can be reused.
constexpr std::size_t kBlockCacheGrowth = 32;
// Spare blocks kept per BLOB file.
constexpr std::size_t kBlockStackLimit = 32;

class TBlobFile;

// One cached block. The working fields are the truth while the block is in
// memory; they go into the header image when the block is stored. Each setter
// marks the block dirty only when the value changes.
class TBlock {
 public:
  // A clean, unpinned block of the file's block size with a zero data area.
  explicit TBlock(TBlobFile* owner);
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;

  // Clean; header, data and working fields zero (the number stays).
  void Clear();
  // Takes the block image at the position (unscrambled there in place when
  // encrypted); clean.
  void LoadFrom(std::uint8_t* position);
  // Writes the block image to the position (scrambled there when encrypted);
  // room past the bytes in use is zero. The dirty flag is cleared by the
  // write-out once the bytes reached the file.
  void StoreTo(std::uint8_t* position) const;

  // Copies min(count, used - offset) bytes from the data area at offset; the
  // number copied. A transfer beyond the data area raises 10029.
  std::int32_t ReadData(std::int32_t offset, std::int32_t count, void* target) const;
  // Puts count bytes at offset; used := offset + count; dirty. Beyond the data
  // area: 10029.
  std::int32_t WriteData(std::int32_t offset, std::int32_t count, const void* source);

  void SetPrevious(std::int32_t value);
  void SetNext(std::int32_t value);
  void SetUsed(std::uint16_t value);
  void SetStamp(std::int32_t value);
  void SetTotalLength(std::int32_t value);
  std::int32_t GetPrevious() const { return Previous; }
  std::int32_t GetNext() const { return Next; }
  std::uint16_t GetUsed() const { return Used; }
  std::int32_t GetStamp() const { return Stamp; }
  std::int32_t GetTotalLength() const { return TotalLength; }
  std::int32_t GetNumber() const { return Number; }
  const std::uint8_t* GetData() const { return Data.get(); }
  std::int32_t GetDataSize() const { return DataSize; }

  void Pin() { ++Pins; }
  void Unpin() {
    if (Pins > 0) --Pins;
  }
  void ClearPins() { Pins = 0; }
  void MarkDirty() { Dirty = true; }

  TBlobFile* Owner;
  bool Dirty = false;
  std::uint16_t Pins = 0;
  std::int32_t Number = 0;
  // Dropped from the cache while still pinned: goes to the spares at its last release.
  bool Orphaned = false;
  TBlock* Older = nullptr;  // recency list, towards the least recently used
  TBlock* Newer = nullptr;  // towards the most recently used

 private:
  void StoreHeaderImage() const;

  mutable std::array<std::uint8_t, kBlockHeaderSize> Header{};
  std::unique_ptr<std::uint8_t[]> Data;
  std::int32_t DataSize = 0;
  std::int32_t Previous = 0;
  std::int32_t Next = 0;
  std::uint16_t Used = 0;
  std::int32_t Stamp = 0;
  std::int32_t TotalLength = 0;
};

// Spare blocks of one BLOB file.
class TBlockStack {
 public:
  explicit TBlockStack(TBlobFile* owner) : Owner(owner) {}
  // The last spare block cleared and unpinned, or a new one.
  std::unique_ptr<TBlock> Pop();
  // Keeps the block as a spare, or frees it when the stack is full; nil ignored;
  // the reference is always left empty.
  void Push(std::unique_ptr<TBlock>& block);
  void Clear() { Spares.clear(); }
  std::size_t Count() const { return Spares.size(); }

 private:
  TBlobFile* Owner;
  std::vector<std::unique_ptr<TBlock>> Spares;
};

class TBlobFile : public TFileHandler {
 public:
  explicit TBlobFile(TTableOwner& owner);
  ~TBlobFile() override;

  // --- Set by the table layer from the data file header, while closed ---
  // 0 means 512; a size below 64 is refused at open and create with 9498.
  void SetBlockSize(std::int32_t size);
  std::int32_t GetBlockSize() const { return BlockSize; }
  void SetEncrypted(bool encrypted) { Encrypted = encrypted; }
  bool IsEncrypted() const { return Encrypted; }

  // --- File level ---
  // Opens, reads and checks the header and sizes the cache; a failure leaves
  // the file closed. Nothing when already open.
  void OpenFile() override;
  // Drops the cached blocks (nothing is written) and closes.
  void CloseFile() override;
  // Creates the file empty (exclusive, truncating); the image becomes an empty
  // file's header, modified. The header reaches the file at the next write-out.
  void CreateFile() override;
  void ReadHeader();
  // True when the stored change counter differed and the image was replaced.
  bool RefreshHeader();
  // Writes the header when forced or modified: change counter + 1; the table's
  // written-since-open flag. On a failed write the image stays as it was.
  bool WriteHeader(bool force);
  // Inside a transaction: change counter + 1, modified, written-since-open.
  void MarkHeaderChanged();
  void CheckVersion() const;  // 12035 unless the format is 5
  void VerifyHeader() const;  // 8961 for a chain head or next block number out of range
  // Truncates to the header; format 5, next block 1, chain head 0, modified;
  // the change counter is kept; the cache is dropped.
  void EmptyBlobs();

  // --- Copies for remote sessions ---
  // One 512-byte reply item as the header image (anything else raises 8961).
  void ReadRemoteHeader(std::string_view image);

  // --- Header image ---
  std::array<std::uint8_t, kBlobHeaderSize> CopyHeader() const { return Header; }
  std::int32_t GetChangeCounter() const;
  std::int32_t GetFreeChainHead() const;
  std::int32_t GetNextBlockNumber() const;
  // The chain head, or the next block number when the chain is empty.
  std::int32_t GetFreeBlockNumber() const;
  std::int32_t GetLastBlockNumber() const { return GetNextBlockNumber() - 1; }
  std::int32_t GetBlockDataSize() const { return BlockSize - kBlockHeaderSize; }
  // Bytes all blocks of the file can hold: no value is longer.
  std::int64_t GetChainRoom() const;
  void SetFreeChainHead(std::int32_t number);
  bool IsHeaderModified() const { return Header[kBhModified] != 0; }
  std::string GetTableName() const { return Owner.GetTableName(); }
  std::string GetDatabaseName() const { return Owner.GetDatabaseName(); }
  TTableOwner& GetOwner() const { return Owner; }
  TScrambleSeeds Seeds() const { return CurrentSeeds; }
  // Offset of block n in the file.
  std::int64_t BlockOffset(std::int32_t number) const {
    return kBlobHeaderSize + static_cast<std::int64_t>(number - 1) * BlockSize;
  }

  // --- Block cache ---
  // The pinned block of that number; the next block number makes a new block at
  // the end of the file. On a miss the cursor's change check runs first (unless
  // the session's strict change detection is on); a change seen returns nullptr
  // with success false and the caller restarts. With read-ahead a miss reads up
  // to min(read-ahead count, count, next block - number) blocks with one read.
  TBlock* GetBlock(TTableCursor* cursor, std::int32_t number, std::int32_t count, bool readAhead, bool& success);
  void ReleaseBlock(TBlock* block);  // nil ignored
  // GetBlock with read-ahead for a write or a free that follows a chain: a
  // change reported by the check is checked once more (the writer holds the
  // write lock, so it settles), then taken as 8708.
  TBlock* GetChainBlock(TTableCursor* cursor, std::int32_t number, std::int32_t count);
  // A pinned, cleared block for new data: the free chain's head, or a new block.
  TBlock* AllocateBlock(TTableCursor* cursor);
  // Puts the block at the head of the free chain.
  void FreeBlock(TBlock& block);
  // Frees the chain that starts at first (0: nothing) and sets first to 0. A
  // first block of another stamp raises 8963 unless forced.
  void FreeChain(TTableCursor* cursor, std::int32_t& first, std::int32_t stamp, std::int32_t recordNumber,
                 bool force);
  // Frees the pinned block and every block that follows it; the block is
  // released also on failure. count: blocks the chain is expected to hold.
  void FreeRestOfChain(TTableCursor* cursor, TBlock* block, bool force, std::int32_t stamp, std::int32_t count);
  // Writes runs of consecutive dirty unpinned blocks, one write per run; true
  // when anything was written. A failed write keeps the blocks dirty.
  bool FlushBlocks();
  // Every cached block back to the spares; pinned ones follow at their release.
  void DropCachedBlocks();
  void TrimCache();
  bool EvictBlock();

  std::int32_t GetReadAheadCount() const { return ReadAheadCount; }
  std::size_t GetCacheBudget() const;
  std::size_t GetCacheCapacity() const { return CacheCapacity; }
  std::size_t GetCachedBlockCount() const { return Cached.size(); }
  // The cached block of that number, nullptr when none (no pin, no recency change).
  TBlock* FindCachedBlock(std::int32_t number) const;

  // --- Locks ---
  bool LockExclusive();
  bool UnlockExclusive();
  // The read slot taken (1..65535), 0 when none could be had.
  std::int32_t LockShared();
  bool UnlockShared(std::int32_t slot);

  // One place that raises a failure of this file with the table's context.
  [[noreturn]] void Fail(TEngineErrorCode code, std::int64_t offset = -1) const;

 private:
  void ReadAt(std::int64_t offset, void* buffer, std::int32_t count);
  std::int32_t ReadAtShort(std::int64_t offset, void* buffer, std::int32_t count, bool shortAllowed);
  void WriteAt(std::int64_t offset, const void* buffer, std::int32_t count);
  void InitEmptyHeader();
  void SetModified() { Header[kBhModified] = 1; }
  void PutHeader32(int offset, std::int32_t value);
  std::int32_t Get32(int offset) const;
  void CheckBlockSize() const;
  void CheckLink(std::int32_t number, const TBlock& from) const;
  void CheckBlock(const TBlock& block) const;

  // Cache internals.
  std::size_t LowerBound(std::int32_t number) const;
  void LinkAtHead(TBlock* block);
  void Unlink(TBlock* block);
  void MoveToHead(TBlock* block);
  TBlock* FindEvictionCandidate() const;
  TBlock* AcquireCacheSlot(std::int32_t number);
  TBlock* NewCachedBlock(std::int32_t number);
  TBlock* RecycleBlock(std::int32_t number);
  std::unique_ptr<TBlock> RemoveCached(const TBlock* block);
  TBlock* ReadBlockRun(std::int32_t number, std::int32_t count);
  void ResetCache();

  TTableOwner& Owner;
  TScrambleSeeds CurrentSeeds;
  std::array<std::uint8_t, kBlobHeaderSize> Header{};
  std::int32_t BlockSize = kDefaultBlockSize;
  bool Encrypted = false;
  std::unique_ptr<char[]> ReadBuffer;
  std::int32_t ReadBufferSize = 0;
  std::unique_ptr<char[]> WriteBuffer;
  std::int32_t WriteBufferSize = 0;

  std::int32_t ReadAheadCount = 1;
  std::int64_t ReadWindowOffset = 0;
  std::int64_t ReadWindowLength = 0;
  std::vector<std::unique_ptr<TBlock>> Cached;  // ascending by number
  std::size_t CacheCapacity = 0;
  TBlock* RecentHead = nullptr;  // most recently used
  TBlock* RecentTail = nullptr;  // least recently used
  std::vector<TBlock*> FlushList;
  std::vector<std::unique_ptr<TBlock>> Orphans;  // dropped while pinned
  TBlockStack Stack;
};

// --- One open BLOB of a cursor ---------------------------------------------------

// What an open BLOB needs of its cursor. The cursor hands chain frees to its
// shared table, which passes them on to the BLOB file only when the table has
// BLOB fields and the file is open; a remote cursor carries the items of its
// current request and reply.
class TBlobCursor {
 public:
  virtual ~TBlobCursor() = default;
  virtual bool IsRemote() const = 0;
  // The shared table's BLOB file (local cursors only).
  virtual TBlobFile& GetBlobFile() = 0;
  // The cursor as the cache's change check sees it.
  virtual TTableCursor* AsTableCursor() = 0;
  virtual void FreeBlobChain(std::int32_t& firstBlock, std::int32_t stamp, bool force, std::int32_t recordNumber) = 0;
  virtual void FreeBlobChainRest(TBlock* block, bool force, std::int32_t stamp, std::int32_t count) = 0;
  // Remote cursors: the server's version (times 10000), an item appended to the
  // request being built, and the next item of the current reply.
  virtual std::int64_t GetServerVersion() const = 0;
  virtual void WriteRequestItem(const void* data, std::int32_t length) = 0;
  virtual std::string ReadReplyItem() = 0;
};

// Servers from this version on take the release flag with a BLOB's contents.
constexpr std::int64_t kBlobReleaseFlagVersion = 32700;

class TBlobBuffer {
 public:
  explicit TBlobBuffer(TBlobCursor* cursor);
  TBlobBuffer(const TBlobBuffer&) = delete;
  TBlobBuffer& operator=(const TBlobBuffer&) = delete;

  // When different: modified, contents resized, new bytes zero. A negative size raises 10029.
  void SetSize(std::int32_t size);
  std::uint16_t AddRef();
  std::uint16_t Release();  // never below 0
  // Local: reads the chain from the first block into the contents. A block of
  // another stamp raises 8708 (another user rewrote the value); a chain shorter
  // than its length 8711. Remote: the size and contents items of the current reply.
  void Load();
  // Local: writes the contents into the chain (re-used and new blocks alike get
  // the buffer's stamp), frees what the old chain held beyond them. An empty
  // BLOB frees its chain instead. Remote: appends the items to the request.
  void Save();
  void FreeBlocks();
  const std::vector<std::uint8_t>& GetData() const { return Contents; }
  std::vector<std::uint8_t>& GetData() { return Contents; }
  const std::vector<std::uint8_t>& GetSavedData() const { return SavedCopy; }
  void SaveCopy() { SavedCopy = Contents; }
  std::int32_t GetSize() const { return static_cast<std::int32_t>(Contents.size()); }

  TBlobCursor* Cursor;
  bool Modified = false;
  std::int32_t Stamp = 0;
  std::int32_t RecordNumber = 0;
  std::uint16_t FieldNumber = 0;
  std::int32_t FirstBlock = 0;
  std::uint8_t OpenMode = 0;
  std::uint16_t OpenCount = 0;
  bool ReleaseFlag = false;
  std::int32_t RemoteHandle = 0;

 private:
  bool LoadPass(TBlobFile& file, std::int32_t& done);
  void SaveLocal();
  void AppendRemoteHead();

  std::vector<std::uint8_t> Contents;
  std::vector<std::uint8_t> SavedCopy;
};

}  // namespace kiri
