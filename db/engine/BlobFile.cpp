/*
 * Keeps values of varying length as chains of equal-sized, numbered blocks in a file behind a
 * fixed header, with a block cache in memory. GetBlock finds a block in the cache, reads it
 * together with its neighbours or makes the next new one, and returns it pinned. Allocation takes
 * blocks from a free chain that starts in the header and extends the file only when that chain is
 * empty; freeing puts them back at its front. Changes stay in memory until FlushBlocks and the
 * header write carry them to the file. The block size must be set before the file is created or
 * opened, since offsets, buffers and cache limits follow from it.
 */
#include "db/engine/BlobFile.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "db/engine/FileBytes.h"
#include "db/engine/TableProtocol.h"
#include "db/support/Scramble.h"

namespace kiri {

using namespace filebytes;


// --- TBlock ------------------------------------------------------------------------

TBlock::TBlock(const TBlobFile& owner) : Owner(&owner) { FitDataArea(); }

// Replaces the data area only when the owner's block size has changed. The new area starts zeroed
// and the old contents are lost.
void TBlock::FitDataArea() {
  const std::int32_t size = std::max(0, Owner->GetBlockDataSize());
  if (Data && size == DataSize) return;
  DataSize = size;
  Data = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(DataSize));
}

// Leaves the block clean although its contents changed, because the fields are set directly and
// not through the setters. A caller that needs the empty block written must call MarkDirty
// afterwards, as NewBlock and AllocateBlock do.
void TBlock::Clear() {
  FitDataArea();
  MarkClean();
  std::memset(Data.get(), 0, static_cast<std::size_t>(DataSize));
  Previous = Next = Stamp = TotalLength = 0;
  Used = 0;
}

// Unscrambles in the caller's buffer, so the same bytes can't be loaded a second time. Header and
// data are unscrambled as two separate pieces, just as StoreTo scrambles them.
void TBlock::LoadFrom(std::uint8_t* position) {
  FitDataArea();
  if (Owner->IsEncrypted()) {
    const TScrambleSeedPair seeds = Owner->Seeds().A;
    UnscrambleBuffer(position, kBlockHeaderSize, seeds);
    UnscrambleBuffer(position + kBlockHeaderSize, DataSize, seeds);
  }
  Previous = GetI32(position + kBkPrevious);
  Next = GetI32(position + kBkNext);
  Used = GetU16(position + kBkUsed);
  Stamp = GetI32(position + kBkStamp);
  TotalLength = GetI32(position + kBkTotalLength);
  std::memcpy(Data.get(), position + kBlockHeaderSize, static_cast<std::size_t>(DataSize));
  MarkClean();
}

// Builds the file image of the block and leaves the block itself, including its changed mark, as
// it was; FlushBlocks clears the mark once the write has succeeded.
void TBlock::StoreTo(std::uint8_t* position) const {
  PutI32(position + kBkPrevious, Previous);
  PutI32(position + kBkNext, Next);
  PutU16(position + kBkUsed, Used);
  PutI32(position + kBkStamp, Stamp);
  PutI32(position + kBkTotalLength, TotalLength);
  // Bytes past the used part are written as zeros, so remains of an earlier value in memory don't
  // reach the file.
  const std::int32_t used = std::min<std::int32_t>(Used, DataSize);
  std::uint8_t* data = position + kBlockHeaderSize;
  std::memcpy(data, Data.get(), static_cast<std::size_t>(used));
  std::memset(data + used, 0, static_cast<std::size_t>(DataSize - used));
  // Comes last, because it works on the finished image; the block in memory stays readable.
  if (Owner->IsEncrypted()) {
    const TScrambleSeedPair seeds = Owner->Seeds().A;
    ScrambleBuffer(position, kBlockHeaderSize, seeds);
    ScrambleBuffer(data, DataSize, seeds);
  }
}

// Returns how many bytes were copied, which can be fewer than asked: with 100 bytes used, 50 bytes
// from offset 80 give 20, and from offset 100 on give 0.
std::int32_t TBlock::ReadData(std::int32_t offset, std::int32_t count, void* target) const {
  // Comparing with DataSize - count avoids the overflow that offset + count could have.
  if (offset < 0 || count < 0 || count > DataSize || offset > DataSize - count) Owner->Fail(KIRI_INVALIDBLOBLEN);
  const std::int32_t available = std::min<std::int32_t>(Used, DataSize) - offset;
  const std::int32_t n = std::max(0, std::min(count, available));
  if (n > 0) std::memcpy(target, Data.get() + offset, static_cast<std::size_t>(n));
  return n;
}

std::int32_t TBlock::WriteData(std::int32_t offset, std::int32_t count, const void* source) {
  if (offset < 0 || count < 0 || count > DataSize || offset > DataSize - count) Owner->Fail(KIRI_INVALIDBLOBLEN);
  if (count > 0) std::memcpy(Data.get() + offset, source, static_cast<std::size_t>(count));
  // The used length becomes the end of this write, even if it was larger before: 10 bytes at
  // offset 20 leave 30 used. A block filled in several pieces must therefore be written front to
  // back.
  Used = static_cast<std::uint16_t>(offset + count);
  MarkDirty();
  return count;
}

// Storing the value a field already has leaves the block clean and saves a write.
template <class T>
void TBlock::Change(T& field, T value) {
  if (field == value) return;
  field = value;
  MarkDirty();
}

void TBlock::SetPrevious(std::int32_t value) { Change(Previous, value); }
void TBlock::SetNext(std::int32_t value) { Change(Next, value); }
void TBlock::SetUsed(std::uint16_t value) { Change(Used, value); }
void TBlock::SetStamp(std::int32_t value) { Change(Stamp, value); }
void TBlock::SetTotalLength(std::int32_t value) { Change(TotalLength, value); }

// --- TBlobFile: file level ---------------------------------------------------------

TBlobFile::TBlobFile(TTableOwner& owner)
    : TTableFile(owner, kBlobHeaderSize, kBhModified),
      Blocks([this] { return std::make_unique<TBlock>(*this); }, kBlockSpareLimit, kBlockCacheGrowth) {
  InitEmptyHeader();
  // A new object has nothing to write yet, so the mark set by InitEmptyHeader is taken back.
  ClearHeaderModified();
}

TBlobFile::~TBlobFile() {
  if (IsOpen()) {
    // An exception must not leave a destructor, so a failing close is swallowed here.
    try {
      CloseFile();
    } catch (...) {
    }
  }
}

void TBlobFile::SetBlockSize(std::int32_t size) {
  if (IsOpen()) return;  // the size of an open file is the one it was opened with
  if (size == 0) size = kDefaultBlockSize;
  if (size == BlockSize) return;
  // Cached and spare blocks have data areas of the old size, so both go before the size changes.
  DropCachedBlocks();
  Blocks.ClearSpares();
  BlockSize = size;
}

void TBlobFile::CheckBlockSize() const {
  // The upper limit keeps a block's used length within its 16-bit field.
  if (BlockSize < kMinBlockSize || BlockSize > 65535) Fail(KIRI_BLOBLIMIT);
}

// Numbering starts at 1, which leaves 0 free to mean "no block" in links and in the free chain
// head.
void TBlobFile::InitEmptyHeader() {
  std::array<std::uint8_t, kBlobHeaderSize> image{};
  image[kBhFormat] = kBlobFileFormat;
  PutI32(&image[kBhFreeChainHead], 0);
  PutI32(&image[kBhNextBlockNumber], 1);
  SetHeaderImage(image.data());
  SetHeaderModified();
  TruncatePending = false;
}

// Cache capacity and read-ahead both depend on BlockSize, so callers check the size first; a zero
// would break the division.
void TBlobFile::ResetCache() {
  DropCachedBlocks();
  Blocks.ClearSpares();
  Blocks.SetCapacity(GetCacheBudget());
  ReadAheadCount = std::max(1, kBlobReadAheadBytes / BlockSize);
}

void TBlobFile::CreateFile() {
  CheckBlockSize();
  try {
    TFileHandler::CreateFile();
  } catch (const EKiriEngineError& e) {
    Fail(e.ErrorCode);
  }
  ResetCache();
  InitEmptyHeader();
}

void TBlobFile::OpenFile() {
  if (IsOpen()) return;
  // Blocks are checked only after the file is open, so any failure from here on closes it again
  // and a half-opened file is never left behind.
  ReadAheadCount = 0;
  CheckBlockSize();
  try {
    TFileHandler::OpenFile();
  } catch (const EKiriEngineError& e) {
    Fail(e.ErrorCode);
  }
  try {
    ReadHeader();
    CheckVersion();
    CheckBlocksInFile();
    ResetCache();
  } catch (...) {
    CloseFile();
    throw;
  }
}

// Changed blocks are dropped, not written, and a pending cut is forgotten. Whoever wants to keep
// the changes must flush before closing.
void TBlobFile::CloseFile() {
  DropCachedBlocks();
  TruncatePending = false;
  if (IsOpen()) TFileHandler::CloseFile();
}

void TBlobFile::CheckVersion() const {
  if (HeaderBytes()[kBhFormat] != kBlobFileFormat) Fail(KIRI_OLDVERSION);
}

void TBlobFile::CheckBlocksInFile() {
  // A header counting blocks beyond the end would have the next new block
  // written far beyond it, into a sparse file of that size.
  const std::int32_t next = GetNextBlockNumber();
  if (next > 1 && BlockOffset(next) > FileLength()) Fail(KIRI_HEADERCORRUPT, kBhNextBlockNumber);
}

void TBlobFile::VerifyHeader() {
  CheckVersion();
  const std::int32_t next = GetNextBlockNumber();
  const std::int32_t head = GetFreeChainHead();
  if (next < 1 || next > kMaxBlockNumber + 1) Fail(KIRI_HEADERCORRUPT, kBhNextBlockNumber);
  // With no blocks at all the free chain must be empty. Otherwise its head is 0 or a counted
  // block: if the next number is 5, heads 0 to 4 pass.
  if (next == 1 ? head != 0 : (head < 0 || head > next - 1)) Fail(KIRI_HEADERCORRUPT, kBhFreeChainHead);
  CheckBlocksInFile();
}

// Resets only the header in memory. The file keeps its length until HeaderWritten does the cut.
void TBlobFile::EmptyBlobs() {
  if (!IsOpen()) Fail(KIRI_WRITEERR);
  DropCachedBlocks();
  std::uint8_t* header = HeaderBytes();
  header[kBhFormat] = kBlobFileFormat;
  PutHeader32(kBhNextBlockNumber, 1);
  PutHeader32(kBhFreeChainHead, 0);
  SetHeaderModified();
  // Were the file cut now, a failed header write would leave the old header
  // counting blocks the file no longer holds (F1): the cut follows the header.
  TruncatePending = true;
}

void TBlobFile::HeaderWritten() {
  if (!TruncatePending) return;
  // Cleared before the cut, so one emptying leads to one attempt. If three blocks were added
  // since, the next number is 4 and blocks 1 to 3 are kept.
  TruncatePending = false;
  // Blocks saved since the emptying are counted by this header and stay.
  const std::int64_t end = BlockOffset(GetNextBlockNumber());
  if (FileLength() > end) TruncateAt(end);
  if (Settings().ForceBufferFlush) FlushFile();
}

void TBlobFile::ReadRemoteHeader(std::string_view image) {
  if (image.size() != kBlobHeaderSize) Fail(KIRI_HEADERCORRUPT);
  SetHeaderImage(reinterpret_cast<const std::uint8_t*>(image.data()));
}

std::array<std::uint8_t, kBlobHeaderSize> TBlobFile::CopyHeader() const {
  std::array<std::uint8_t, kBlobHeaderSize> copy{};
  std::memcpy(copy.data(), HeaderBytes(), copy.size());
  return copy;
}

// Without a free block this is the number after the last one, which GetBlock answers by creating a
// new block.
std::int32_t TBlobFile::GetFreeBlockNumber() const {
  const std::int32_t head = GetFreeChainHead();
  return head != 0 ? head : GetNextBlockNumber();
}

void TBlobFile::SetFreeChainHead(std::int32_t number) {
  if (GetFreeChainHead() == number) return;
  PutHeader32(kBhFreeChainHead, number);
  SetHeaderModified();
}

// An upper bound for the bytes one chain could hold: every counted block, full. The cast keeps the
// product in 64 bits.
std::int64_t TBlobFile::GetChainRoom() const {
  return static_cast<std::int64_t>(std::max(0, GetLastBlockNumber())) * GetBlockDataSize();
}

// --- Block cache ---------------------------------------------------------------------

std::size_t TBlobFile::GetCacheBudget() const {
  if (BlockSize <= 0) return 8192;
  const TTableFileSettings& settings = Settings();
  // The smaller of two limits, but at least one block. A buffer size of 1,000,000 with blocks of
  // 4,096 allows 244 blocks, or fewer if the count limit is lower.
  const std::int64_t bySize = settings.BlobBufferSize / BlockSize;
  const std::int64_t budget = std::min<std::int64_t>(bySize, settings.BlobBufferCount);
  return static_cast<std::size_t>(std::max<std::int64_t>(budget, 1));
}

// Given to the cache as the way to make room. It returns true only if changed blocks were actually
// written.
bool TBlobFile::FlushForRoom() {
  // Inside a transaction (or a change before its write-out) nothing may be
  // written yet.
  return !GetOwner().DefersWrites() && FlushBlocks();
}

void TBlobFile::CheckBlock(const TBlock& block) const {
  // Whatever value a block belongs to, these hold for every block written.
  if (block.GetUsed() > block.GetDataSize() || block.GetTotalLength() < 0)
    Fail(KIRI_MEMOCORRUPT, BlockOffset(block.GetNumber()));
}

// The error names the block that holds the bad link, not the one it points to.
void TBlobFile::CheckLink(std::int32_t number, const TBlock& from) const {
  if (number < 1 || number > GetLastBlockNumber()) Fail(KIRI_MEMOCORRUPT, BlockOffset(from.GetNumber()));
}

TBlock* TBlobFile::NewBlock(std::int32_t number) {
  // Tests the end of the new block in 64 bits, before the cache or the header is touched.
  if (number > kMaxBlockNumber || kBlobHeaderSize + static_cast<std::int64_t>(number) * BlockSize > kMaxBlobFileSize)
    Fail(KIRI_TABLEFULL);
  TBlock* block = Blocks.Insert(number, [this] { return FlushForRoom(); });
  block->Clear();
  // A new block always reaches the file, so that the file holds every block
  // the header counts.
  block->MarkDirty();
  Blocks.Pin(block);
  // Counted only after the block is in the cache, so a failed insert leaves the header as it was.
  PutHeader32(kBhNextBlockNumber, number + 1);
  SetHeaderModified();
  return block;
}

// Reads count consecutive blocks with one file access and merges them into the cache. The result
// is the first of them, not yet pinned, or null if the read didn't cover even that one.
TBlock* TBlobFile::ReadBlockRun(std::int32_t number, std::int32_t count) {
  const std::int64_t offset = BlockOffset(number);
  const std::int32_t size = count * BlockSize;
  // Takes the window back on every way out, including exceptions.
  struct WindowReset {
    TBufferCache<TBlock>& Cache;
    ~WindowReset() { Cache.SetReadWindow(0, 0); }
  } reset{Blocks};
  Blocks.SetReadWindow(number, count);
  EnsureBufferSize(size, kBlobFileBufferStep, ReadBuffer, ReadBufferSize);
  // The header in memory may count new blocks that so far exist only in the cache, so after own
  // writes the file can be shorter than expected.
  const bool shortAllowed = GetOwner().GetWrittenSinceOpen() && (GetExclusive() || GetOwner().HoldsTransactionLock());
  const std::int32_t got = ReadBytes(offset, ReadBuffer.get(), size, shortAllowed);
  // Rounds down, so a partly read block is ignored.
  const std::int32_t covered = got / BlockSize;
  auto* bytes = reinterpret_cast<std::uint8_t*>(ReadBuffer.get());
  TBlock* result = nullptr;
  // The requested block is merged last, so that making room for the others
  // never pushes it out again.
  for (std::int32_t i = covered - 1; i >= 0; --i) {
    const std::int32_t n = number + i;
    std::uint8_t* position = bytes + static_cast<std::ptrdiff_t>(i) * BlockSize;
    TBlock* block = Blocks.Find(n);
    if (block) {
      // A held or changed block is newer than the file.
      if (block->PinCount() == 0 && !block->IsDirty()) block->LoadFrom(position);
    } else {
      block = Blocks.Insert(n, [this] { return FlushForRoom(); });
      block->LoadFrom(position);
    }
    if (n == number) result = block;
  }
  return result;
}

// Numbers up to the last counted block are looked up or read, the one after it is created, and
// higher ones are an error. The block comes back pinned and the caller must release it. With
// TMissCheck::Check the result is null when LockAndRefresh returned true.
TBlock* TBlobFile::GetBlock(TMissCheck check, std::int32_t number, std::int32_t count, bool readAhead) {
  if (number <= 0) Fail(KIRI_MEMOCORRUPT);
  const std::int32_t next = GetNextBlockNumber();
  if (number > next) Fail(KIRI_MEMOCORRUPT, BlockOffset(number));
  if (number == next) return NewBlock(number);

  TBlock* found = Blocks.Find(number);
  if (!found) {
    if (check == TMissCheck::Check && !Settings().StrictChangeDetection && GetOwner().LockAndRefresh())
      return nullptr;
    // The check may have brought in another user's header.
    if (number > GetLastBlockNumber()) Fail(KIRI_MEMOCORRUPT, BlockOffset(number));
    std::int32_t run = 1;
    // The run stops at the last counted block: with a read-ahead of 8, a count of 5, block 7
    // wanted and next number 10, it reads 3 blocks.
    if (readAhead) run = std::max(1, std::min({ReadAheadCount, count, GetNextBlockNumber() - number}));
    found = ReadBlockRun(number, run);
    if (!found) Fail(KIRI_MEMOCORRUPT, BlockOffset(number));
  }
  Blocks.Touch(found);
  // Runs for cached blocks as well, and before the pin, so a failure leaves no pin behind.
  CheckBlock(*found);
  Blocks.Pin(found);
  return found;
}

TBlock* TBlobFile::GetChainBlock(std::int32_t number, std::int32_t count) {
  return GetBlock(TMissCheck::NoCheck, number, std::max(count, 1), true);
}

TBlock* TBlobFile::AllocateBlock() {
  const std::int32_t head = GetFreeChainHead();
  if (head < 0 || head > GetLastBlockNumber()) Fail(KIRI_MEMOCORRUPT, kBhFreeChainHead);
  const std::int32_t number = GetFreeBlockNumber();
  // The holder releases the pin if a check below fails; Take at the end passes it to the caller.
  TBlockPin block = HoldBlock(GetBlock(TMissCheck::NoCheck, number, 1, false));
  if (head != 0) {
    // A free block held elsewhere, or a link out of the file, means the free
    // chain is damaged.
    if (block->PinCount() > 1) Fail(KIRI_MEMOCORRUPT, BlockOffset(number));
    const std::int32_t following = block->GetNext();
    if (following < 0 || following > GetLastBlockNumber() || following == number)
      Fail(KIRI_MEMOCORRUPT, BlockOffset(number));
    // The successor must be read before Clear, which zeroes the link.
    SetFreeChainHead(following);
  }
  block->Clear();
  // The block's old contents on disk are replaced whatever the caller writes.
  block->MarkDirty();
  return block.Take();
}

// Puts the block at the front of the free chain: with head 7, freeing block 3 links 3 to 7 and
// makes 3 the head. This overwrites the block's link, so its old successor must be known by then.
void TBlobFile::FreeBlock(TBlock& block) {
  block.SetNext(GetFreeChainHead());
  SetFreeChainHead(block.GetNumber());
}

// A first block with another stamp is an error unless force is set, in which case its stamp is
// used for the rest. first becomes 0 only after the whole chain is freed.
void TBlobFile::FreeChain(std::int32_t& first, std::int32_t stamp, std::int32_t recordNumber, bool force) {
  (void)recordNumber;
  if (first == 0) return;
  if (first < 0 || first > GetLastBlockNumber()) Fail(KIRI_MEMOCORRUPT);
  TBlockPin block = HoldBlock(GetChainBlock(first, 1));
  if (block->GetStamp() != stamp) {
    if (!force) Fail(KIRI_MEMOCORRUPT, BlockOffset(first));
    stamp = block->GetStamp();
  }
  // Only steers how far to read ahead; the end of the chain is found by its zero link.
  const std::int32_t count = BlobBlocksFor(block->GetTotalLength(), GetBlockDataSize());
  FreeRestOfChain(block.Take(), force, stamp, count);
  first = 0;
}

// Takes over the caller's pin on the block. The successor is fetched and checked before the
// current block is freed, since freeing overwrites the link. The chain 4, 9, 2 freed into an empty
// free chain leaves it as 2, 9, 4.
void TBlobFile::FreeRestOfChain(TBlock* block, bool force, std::int32_t stamp, std::int32_t count) {
  TBlockPin current = HoldBlock(block);
  if (!block) return;
  std::int32_t lookAhead = std::max(count - 1, 1);
  std::unordered_set<std::int32_t> seen{block->GetNumber()};
  while (current->GetNext() != 0) {
    const std::int32_t next = current->GetNext();
    CheckLink(next, *current.Get());
    // A chain that comes back to one of its blocks would never end.
    if (!seen.insert(next).second) Fail(KIRI_MEMOCORRUPT, BlockOffset(current->GetNumber()));
    TBlockPin following = HoldBlock(GetChainBlock(next, lookAhead));
    if (following->PinCount() > 1) Fail(KIRI_MEMOCORRUPT, BlockOffset(next));
    if (following->GetStamp() != stamp) {
      if (!force) Fail(KIRI_MEMOCORRUPT, BlockOffset(next));
      stamp = following->GetStamp();
    }
    FreeBlock(*current.Get());
    current.Reset(following.Take());
    lookAhead = std::max(lookAhead - 1, 1);
  }
  // The loop ends on the block without a successor, which is still to be freed.
  FreeBlock(*current.Get());
}

// Writes neighbouring blocks together: changed blocks 3, 4, 5 and 9 take two writes, unless the
// run limit splits the first. Returns false if nothing had changed.
bool TBlobFile::FlushBlocks() {
  Blocks.CollectDirty(FlushList);
  if (FlushList.empty()) return false;
  const std::int64_t perRun = std::max<std::int64_t>(1, kMaxFlushRunBytes / BlockSize);
  std::size_t i = 0;
  while (i < FlushList.size()) {
    std::size_t j = i;
    while (j + 1 < FlushList.size() && FlushList[j + 1]->GetNumber() == FlushList[j]->GetNumber() + 1 &&
           static_cast<std::int64_t>(j + 1 - i) < perRun)
      ++j;
    const auto count = static_cast<std::int32_t>(j - i + 1);
    const std::int32_t bytes = count * BlockSize;
    EnsureBufferSize(bytes, kBlobFileBufferStep, WriteBuffer, WriteBufferSize);
    auto* out = reinterpret_cast<std::uint8_t*>(WriteBuffer.get());
    for (std::size_t k = i; k <= j; ++k) FlushList[k]->StoreTo(out + static_cast<std::ptrdiff_t>(k - i) * BlockSize);
    WriteBytes(BlockOffset(FlushList[i]->GetNumber()), out, bytes);
    // Only after the write returned; if it throws, these blocks stay marked as changed.
    for (std::size_t k = i; k <= j; ++k) FlushList[k]->MarkClean();
    i = j + 1;
  }
  FlushList.clear();
  return true;
}

void TBlobFile::DropCachedBlocks() {
  Blocks.DropAll();
  // The list holds pointers to cached blocks, so it is emptied along with the cache.
  FlushList.clear();
}

bool TBlobFile::EvictBlock() {
  return Blocks.EvictOne([this] { return FlushForRoom(); });
}

// The budget is worked out anew, so changed buffer settings take effect here.
void TBlobFile::TrimCache() {
  Blocks.Trim(GetCacheBudget(), [this] { return FlushForRoom(); });
}

// --- Locks ---------------------------------------------------------------------------

bool TBlobFile::LockExclusive() { return LockRangeRetrying(*this, kExclusiveLockStart, kExclusiveLockLength); }

bool TBlobFile::UnlockExclusive() { return LockOrUnlockRegion(false, kExclusiveLockStart, kExclusiveLockLength); }

// The returned slot must be kept and given back to UnlockShared.
std::int32_t TBlobFile::LockShared() { return LockReadSlot(*this); }

bool TBlobFile::UnlockShared(std::int32_t slot) { return UnlockReadSlot(*this, slot); }

}  // namespace kiri
