#pragma once
// The BLOB file of a table (<table>.BLB): the contents of the table's BLOB
// fields in chains of fixed-size blocks, with a free-block chain and a block
// cache in front of the blocks. One TBlobFile per shared table; used by one
// thread at a time. All numbers little-endian. The header image, its change
// counter and the checked transfers are the table-file base's (TableFile.h);
// the cache is the one buffer cache of the table files (BufferCache.h).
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
// Invariants of the file on disk:
//  F1. The file holds every block the header counts: 512 + (next - 1) x B <=
//      its length. Blocks beyond the count are left by a write-out that failed
//      before its header was written and are overwritten as the file grows.
//  F2. Blocks reach the file before the header that counts them (write-out:
//      FlushBlocks, then WriteHeader); emptying cuts the blocks off only once
//      the empty header is in the file.
//
// Damage found in the file (a link outside 1..last block, a used count or total
// length larger than its room, a chain that loops, a block held twice while a
// chain is walked) raises 8963 KIRI_MEMOCORRUPT with the table, the database,
// the file name and the offset of the damaged block; a header that breaks F1,
// or whose chain head or next block number is out of range, raises 8961
// KIRI_HEADERCORRUPT.
//
// Not detected: a free chain whose head names a block of a live chain. Freed
// blocks keep their old contents apart from the next link, and files written
// elsewhere may hold free blocks with any contents, so nothing in a block tells
// a free block from a live one; only the chains of the records could.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "db/engine/BufferCache.h"
#include "db/engine/TableFile.h"
#include "db/engine/TableOwner.h"

namespace kiri {

constexpr int kBlobHeaderSize = 512;
constexpr int kBhChangeCounter = kHcChangeCounter;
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
// Cache capacity added when nothing can be reused.
constexpr std::size_t kBlockCacheGrowth = 32;
// Spare blocks kept per BLOB file.
constexpr std::size_t kBlockSpareLimit = 32;
// Runs of blocks written with one write stay within this many bytes.
constexpr std::int64_t kMaxFlushRunBytes = 1 << 20;

class TBlobFile;

// Blocks a value of that length needs: the ceiling of length / data area.
constexpr std::int32_t BlobBlocksFor(std::int64_t length, std::int32_t area) {
  return length <= 0 || area <= 0 ? 0 : static_cast<std::int32_t>((length + area - 1) / area);
}

// One cached block. The working fields are the truth while the block is in
// memory; they go into the block header when the block is stored. Each setter
// marks the block dirty only when the value changes. Number, pins, dirty flag
// and recency are the cache's (TCacheEntry).
class TBlock : public TCacheEntry {
 public:
  // A clean block of the file's block size with a zero data area.
  explicit TBlock(const TBlobFile& owner);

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
  const std::uint8_t* GetData() const { return Data.get(); }
  std::int32_t GetDataSize() const { return DataSize; }

 private:
  // A spare of an earlier block size gets a data area of the current one.
  void FitDataArea();
  template <class T>
  void Change(T& field, T value);

  const TBlobFile* Owner;
  std::unique_ptr<std::uint8_t[]> Data;
  std::int32_t DataSize = 0;
  std::int32_t Previous = 0;
  std::int32_t Next = 0;
  std::uint16_t Used = 0;
  std::int32_t Stamp = 0;
  std::int32_t TotalLength = 0;
};

using TBlockPin = TBufferPin<TBlock>;

class TBlobFile : public TTableFile {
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
  // Opens, reads and checks the header (format, F1) and sizes the cache; a
  // failure leaves the file closed. Nothing when already open.
  void OpenFile() override;
  // Drops the cached blocks (nothing is written) and closes.
  void CloseFile() override;
  // Creates the file empty (exclusive, truncating); the image becomes an empty
  // file's header, modified. The header reaches the file at the next write-out.
  void CreateFile() override;
  // ReadHeader, RefreshHeader, WriteHeader and MarkHeaderChanged are the base's.
  void CheckVersion() const;  // 12035 unless the format is 5
  // 8961 for a chain head or next block number out of range, or a header that
  // counts blocks beyond the end of the file (F1).
  void VerifyHeader();
  // Format 5, next block 1, chain head 0, modified; the change counter is kept;
  // the cache is dropped. The file is cut back to the header once that header
  // has been written (F2).
  void EmptyBlobs();

  // --- Copies for remote sessions ---
  // One 512-byte reply item as the header image (anything else raises 8961).
  void ReadRemoteHeader(std::string_view image);

  // --- Header image ---
  std::array<std::uint8_t, kBlobHeaderSize> CopyHeader() const;
  std::int32_t GetFreeChainHead() const { return GetHeader32(kBhFreeChainHead); }
  std::int32_t GetNextBlockNumber() const { return GetHeader32(kBhNextBlockNumber); }
  // The chain head, or the next block number when the chain is empty.
  std::int32_t GetFreeBlockNumber() const;
  std::int32_t GetLastBlockNumber() const { return GetNextBlockNumber() - 1; }
  std::int32_t GetBlockDataSize() const { return BlockSize - kBlockHeaderSize; }
  // Bytes all blocks of the file can hold: no value is longer.
  std::int64_t GetChainRoom() const;
  void SetFreeChainHead(std::int32_t number);
  TScrambleSeeds Seeds() const { return Settings().Seeds; }
  // Offset of block n in the file.
  std::int64_t BlockOffset(std::int32_t number) const {
    return kBlobHeaderSize + (static_cast<std::int64_t>(number) - 1) * BlockSize;
  }

  // --- Block cache ---
  // The pinned block of that number; the next block number makes a new block
  // at the end of the file. On a miss with TMissCheck::Check the owner's change
  // check runs first (unless the session's strict change detection is on); a
  // change seen returns nullptr and the caller restarts. With read-ahead a miss
  // reads up to min(read-ahead count, count, next block - number) blocks with
  // one read.
  TBlock* GetBlock(TMissCheck check, std::int32_t number, std::int32_t count, bool readAhead);
  void ReleaseBlock(TBlock* block) { Blocks.Release(block); }  // nil ignored
  // Holds the pin of a block fetched before and releases it at scope end.
  TBlockPin HoldBlock(TBlock* block) { return TBlockPin(Blocks, block); }

  // The fetches of a change: saving and freeing run under the write lock, where
  // no other user writes, so they fetch without the change check (a check that
  // dropped the cache would leave the blocks they hold out of the file).
  //
  // The pinned block of a chain, read ahead for `count` blocks.
  TBlock* GetChainBlock(std::int32_t number, std::int32_t count);
  // A pinned, cleared, dirty block for new data: the free chain's head, or a
  // new block.
  TBlock* AllocateBlock();
  // Puts the block at the head of the free chain.
  void FreeBlock(TBlock& block);
  // Frees the chain that starts at first (0: nothing) and sets first to 0. A
  // first block of another stamp raises 8963 unless forced.
  void FreeChain(std::int32_t& first, std::int32_t stamp, std::int32_t recordNumber, bool force);
  // Frees the pinned block and every block that follows it; the block is
  // released also on failure. count: blocks the chain is expected to hold.
  void FreeRestOfChain(TBlock* block, bool force, std::int32_t stamp, std::int32_t count);

  // Writes runs of consecutive dirty unpinned blocks, at most 1 MiB and one
  // write per run; true when anything was written. A failed write keeps the
  // blocks dirty.
  bool FlushBlocks();
  // Every cached block out of the cache, changes and all; blocks still held stay
  // valid until their last release (BufferCache.h).
  void DropCachedBlocks();
  // Evicting and trimming write dirty blocks to make room, except inside a
  // transaction.
  void TrimCache();
  bool EvictBlock();

  std::int32_t GetReadAheadCount() const { return ReadAheadCount; }
  std::size_t GetCacheBudget() const;
  std::size_t GetCacheCapacity() const { return Blocks.Capacity(); }
  std::size_t GetCachedBlockCount() const { return Blocks.Size(); }
  // The cached block of that number, nullptr when none (no pin, no recency change).
  TBlock* FindCachedBlock(std::int32_t number) const { return Blocks.Find(number); }

  // --- Locks ---
  bool LockExclusive();
  bool UnlockExclusive();
  // The read slot taken (1..65535), 0 when none could be had.
  std::int32_t LockShared();
  bool UnlockShared(std::int32_t slot);

 protected:
  bool HeaderScrambled() const override { return Encrypted; }
  void HeaderLoaded() override { TruncatePending = false; }
  void HeaderWritten() override;

 private:
  void InitEmptyHeader();
  void CheckBlockSize() const;
  void CheckBlocksInFile();
  void CheckLink(std::int32_t number, const TBlock& from) const;
  void CheckBlock(const TBlock& block) const;
  void ResetCache();
  TBlock* NewBlock(std::int32_t number);
  TBlock* ReadBlockRun(std::int32_t number, std::int32_t count);
  // Writes dirty blocks so that one can be reused; never inside a transaction.
  bool FlushForRoom();

  std::int32_t BlockSize = kDefaultBlockSize;
  bool Encrypted = false;
  // EmptyBlobs waits for its header to be written before cutting the file.
  bool TruncatePending = false;
  std::unique_ptr<char[]> ReadBuffer;
  std::int32_t ReadBufferSize = 0;
  std::unique_ptr<char[]> WriteBuffer;
  std::int32_t WriteBufferSize = 0;
  std::int32_t ReadAheadCount = 1;
  TBufferCache<TBlock> Blocks;
  std::vector<TBlock*> FlushList;
};

}  // namespace kiri
