#include "db/engine/BlobFile.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "db/engine/FileBytes.h"
#include "db/engine/Session.h"
#include "platform/os/Os.h"

namespace kiri {

using namespace filebytes;

namespace {

// A pinned block that is released when it goes out of scope.
class BlockHold {
 public:
  BlockHold(TBlobFile& file, TBlock* block) : File(file), Block(block) {}
  ~BlockHold() { File.ReleaseBlock(Block); }
  BlockHold(const BlockHold&) = delete;
  BlockHold& operator=(const BlockHold&) = delete;
  TBlock* operator->() const { return Block; }
  TBlock* get() const { return Block; }
  void reset(TBlock* block) {
    TBlock* old = Block;
    Block = block;
    File.ReleaseBlock(old);
  }
  TBlock* release() {
    TBlock* b = Block;
    Block = nullptr;
    return b;
  }

 private:
  TBlobFile& File;
  TBlock* Block;
};

// Blocks a length needs: ceiling of length / data area.
std::int32_t BlocksFor(std::int64_t length, std::int32_t area) {
  if (length <= 0 || area <= 0) return 0;
  return static_cast<std::int32_t>((length + area - 1) / area);
}

// Loads restart when another user's change is seen; after this many passes in
// a row the value is taken as rewritten.
constexpr int kMaxLoadPasses = 8;

// Runs of blocks written with one write stay below this many bytes.
constexpr std::int64_t kMaxFlushRunBytes = 1 << 20;

}  // namespace

// --- TBlock ------------------------------------------------------------------------

TBlock::TBlock(TBlobFile* owner) : Owner(owner) {
  DataSize = std::max(0, owner->GetBlockDataSize());
  Data = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(DataSize));
}

void TBlock::Clear() {
  Dirty = false;
  Header.fill(0);
  std::memset(Data.get(), 0, static_cast<std::size_t>(DataSize));
  Previous = Next = Stamp = TotalLength = 0;
  Used = 0;
}

void TBlock::LoadFrom(std::uint8_t* position) {
  if (Owner->IsEncrypted()) {
    const TScrambleSeedPair seeds = Owner->Seeds().A;
    UnscrambleBuffer(position, kBlockHeaderSize, seeds);
    UnscrambleBuffer(position + kBlockHeaderSize, DataSize, seeds);
  }
  std::memcpy(Header.data(), position, kBlockHeaderSize);
  std::memcpy(Data.get(), position + kBlockHeaderSize, static_cast<std::size_t>(DataSize));
  Previous = GetI32(&Header[kBkPrevious]);
  Next = GetI32(&Header[kBkNext]);
  Used = GetU16(&Header[kBkUsed]);
  Stamp = GetI32(&Header[kBkStamp]);
  TotalLength = GetI32(&Header[kBkTotalLength]);
  Dirty = false;
}

void TBlock::StoreHeaderImage() const {
  PutI32(&Header[kBkPrevious], Previous);
  PutI32(&Header[kBkNext], Next);
  PutU16(&Header[kBkUsed], Used);
  PutI32(&Header[kBkStamp], Stamp);
  PutI32(&Header[kBkTotalLength], TotalLength);
}

void TBlock::StoreTo(std::uint8_t* position) const {
  StoreHeaderImage();
  std::memcpy(position, Header.data(), kBlockHeaderSize);
  const std::int32_t used = std::min<std::int32_t>(Used, DataSize);
  std::uint8_t* data = position + kBlockHeaderSize;
  std::memcpy(data, Data.get(), static_cast<std::size_t>(used));
  std::memset(data + used, 0, static_cast<std::size_t>(DataSize - used));
  if (Owner->IsEncrypted()) {
    const TScrambleSeedPair seeds = Owner->Seeds().A;
    ScrambleBuffer(position, kBlockHeaderSize, seeds);
    ScrambleBuffer(data, DataSize, seeds);
  }
}

std::int32_t TBlock::ReadData(std::int32_t offset, std::int32_t count, void* target) const {
  if (offset < 0 || count < 0 || count > DataSize || offset > DataSize - count) Owner->Fail(KIRI_INVALIDBLOBLEN);
  const std::int32_t available = std::min<std::int32_t>(Used, DataSize) - offset;
  const std::int32_t n = std::max(0, std::min(count, available));
  if (n > 0) std::memcpy(target, Data.get() + offset, static_cast<std::size_t>(n));
  return n;
}

std::int32_t TBlock::WriteData(std::int32_t offset, std::int32_t count, const void* source) {
  if (offset < 0 || count < 0 || count > DataSize || offset > DataSize - count) Owner->Fail(KIRI_INVALIDBLOBLEN);
  if (count > 0) std::memcpy(Data.get() + offset, source, static_cast<std::size_t>(count));
  Used = static_cast<std::uint16_t>(offset + count);
  Dirty = true;
  return count;
}

void TBlock::SetPrevious(std::int32_t value) {
  if (Previous != value) {
    Previous = value;
    Dirty = true;
  }
}

void TBlock::SetNext(std::int32_t value) {
  if (Next != value) {
    Next = value;
    Dirty = true;
  }
}

void TBlock::SetUsed(std::uint16_t value) {
  if (Used != value) {
    Used = value;
    Dirty = true;
  }
}

void TBlock::SetStamp(std::int32_t value) {
  if (Stamp != value) {
    Stamp = value;
    Dirty = true;
  }
}

void TBlock::SetTotalLength(std::int32_t value) {
  if (TotalLength != value) {
    TotalLength = value;
    Dirty = true;
  }
}

// --- TBlockStack -------------------------------------------------------------------

std::unique_ptr<TBlock> TBlockStack::Pop() {
  if (Spares.empty()) return std::make_unique<TBlock>(Owner);
  std::unique_ptr<TBlock> block = std::move(Spares.back());
  Spares.pop_back();
  block->Clear();
  block->ClearPins();
  block->Orphaned = false;
  block->Older = block->Newer = nullptr;
  return block;
}

void TBlockStack::Push(std::unique_ptr<TBlock>& block) {
  if (!block) return;
  // A block of an earlier block size is of no use any more.
  if (Spares.size() >= kBlockStackLimit || block->GetDataSize() != Owner->GetBlockDataSize()) {
    block.reset();
    return;
  }
  block->Older = block->Newer = nullptr;
  Spares.push_back(std::move(block));
  block.reset();
}

// --- TBlobFile: file level ---------------------------------------------------------

TBlobFile::TBlobFile(TTableOwner& owner) : Owner(owner), CurrentSeeds(owner.GetFileSettings().Seeds), Stack(this) {
  InitEmptyHeader();
  Header[kBhModified] = 0;
}

TBlobFile::~TBlobFile() {
  if (IsOpen) {
    try {
      CloseFile();
    } catch (...) {
    }
  }
}

void TBlobFile::Fail(TEngineErrorCode code, std::int64_t offset) const {
  RaiseTableFileError(Owner, code, FileName, offset);
}

void TBlobFile::SetBlockSize(std::int32_t size) {
  if (IsOpen) return;  // the size of an open file is the one it was opened with
  if (size == 0) size = kDefaultBlockSize;
  if (size == BlockSize) return;
  DropCachedBlocks();
  Stack.Clear();
  BlockSize = size;
}

void TBlobFile::CheckBlockSize() const {
  if (BlockSize < kMinBlockSize || BlockSize > 65535) Fail(KIRI_BLOBLIMIT);
}

void TBlobFile::InitEmptyHeader() {
  Header.fill(0);
  Header[kBhFormat] = kBlobFileFormat;
  PutHeader32(kBhFreeChainHead, 0);
  PutHeader32(kBhNextBlockNumber, 1);
  SetModified();
}

void TBlobFile::PutHeader32(int offset, std::int32_t value) { PutI32(&Header[static_cast<std::size_t>(offset)], value); }

std::int32_t TBlobFile::Get32(int offset) const { return GetI32(&Header[static_cast<std::size_t>(offset)]); }

void TBlobFile::ResetCache() {
  DropCachedBlocks();
  Stack.Clear();
  ReadWindowOffset = ReadWindowLength = 0;
  CacheCapacity = GetCacheBudget();
  ReadAheadCount = std::max(1, kBlobReadAheadBytes / BlockSize);
}

void TBlobFile::CreateFile() {
  CheckBlockSize();
  CurrentSeeds = Owner.GetFileSettings().Seeds;
  try {
    TFileHandler::CreateFile();
  } catch (const EKiriEngineError& e) {
    Fail(e.ErrorCode);
  }
  ResetCache();
  InitEmptyHeader();
}

void TBlobFile::OpenFile() {
  if (IsOpen) return;
  ReadAheadCount = 0;
  CheckBlockSize();
  CurrentSeeds = Owner.GetFileSettings().Seeds;
  try {
    TFileHandler::OpenFile();
  } catch (const EKiriEngineError& e) {
    Fail(e.ErrorCode);
  }
  try {
    ReadHeader();
    CheckVersion();
    ResetCache();
  } catch (...) {
    CloseFile();
    throw;
  }
}

void TBlobFile::CloseFile() {
  DropCachedBlocks();
  Orphans.clear();
  if (IsOpen) TFileHandler::CloseFile();
}

void TBlobFile::ReadAt(std::int64_t offset, void* buffer, std::int32_t count) {
  ReadAtShort(offset, buffer, count, false);
}

std::int32_t TBlobFile::ReadAtShort(std::int64_t offset, void* buffer, std::int32_t count, bool shortAllowed) {
  if (!SharedFile) Fail(KIRI_READERR, offset);
  TFileSectionGuard guard(*this);
  if (SeekTo(0, offset) != offset) Fail(KIRI_READERR, offset);
  const std::int32_t n = ReadData(buffer, count, true);
  if (n < 0 || (n < count && !shortAllowed)) Fail(KIRI_READERR, offset);
  return n;
}

void TBlobFile::WriteAt(std::int64_t offset, const void* buffer, std::int32_t count) {
  if (!SharedFile) Fail(KIRI_WRITEERR, offset);
  TFileSectionGuard guard(*this);
  if (SeekTo(0, offset) != offset) Fail(KIRI_WRITEERR, offset);
  try {
    WriteData(buffer, count);
  } catch (const EKiriEngineError& e) {
    Fail(e.ErrorCode, offset);
  }
}

void TBlobFile::ReadHeader() {
  std::array<std::uint8_t, kBlobHeaderSize> image{};
  ReadAt(0, image.data(), kBlobHeaderSize);
  if (Encrypted) UnscrambleBuffer(image.data(), kBlobHeaderSize, CurrentSeeds.A);
  Header = image;
  Header[kBhModified] = 0;
}

bool TBlobFile::RefreshHeader() {
  std::array<std::uint8_t, kBlobHeaderSize> image{};
  ReadAt(0, image.data(), kBlobHeaderSize);
  if (Encrypted) UnscrambleBuffer(image.data(), kBlobHeaderSize, CurrentSeeds.A);
  if (GetI32(&image[kBhChangeCounter]) == GetChangeCounter()) return false;
  Header = image;
  return true;
}

bool TBlobFile::WriteHeader(bool force) {
  if (!force && !IsHeaderModified()) return false;
  const std::int32_t counter = GetChangeCounter() + 1;
  EnsureBufferSize(kBlobHeaderSize, kBlobFileBufferStep, WriteBuffer, WriteBufferSize);
  auto* out = reinterpret_cast<std::uint8_t*>(WriteBuffer.get());
  std::memcpy(out, Header.data(), kBlobHeaderSize);
  PutI32(out + kBhChangeCounter, counter);
  if (Encrypted) ScrambleBuffer(out, kBlobHeaderSize, CurrentSeeds.A);
  WriteAt(0, out, kBlobHeaderSize);
  PutHeader32(kBhChangeCounter, counter);
  Owner.SetWrittenSinceOpen();
  Header[kBhModified] = 0;
  return true;
}

void TBlobFile::MarkHeaderChanged() {
  PutHeader32(kBhChangeCounter, GetChangeCounter() + 1);
  SetModified();
  Owner.SetWrittenSinceOpen();
}

void TBlobFile::CheckVersion() const {
  if (Header[kBhFormat] != kBlobFileFormat) Fail(KIRI_OLDVERSION);
}

void TBlobFile::VerifyHeader() const {
  CheckVersion();
  const std::int32_t next = GetNextBlockNumber();
  const std::int32_t head = GetFreeChainHead();
  if (next < 1 || next > kMaxBlockNumber + 1) Fail(KIRI_HEADERCORRUPT, kBhNextBlockNumber);
  if (next == 1 ? head != 0 : (head < 0 || head > next - 1)) Fail(KIRI_HEADERCORRUPT, kBhFreeChainHead);
}

void TBlobFile::EmptyBlobs() {
  DropCachedBlocks();
  {
    if (!SharedFile) Fail(KIRI_WRITEERR);
    TFileSectionGuard guard(*this);
    if (SeekTo(0, kBlobHeaderSize) != kBlobHeaderSize) Fail(KIRI_WRITEERR, kBlobHeaderSize);
    const char none = 0;
    try {
      WriteData(&none, 0);
      if (Owner.GetFileSettings().ForceBufferFlush) FlushData();
    } catch (const EKiriEngineError& e) {
      Fail(e.ErrorCode, kBlobHeaderSize);
    }
  }
  Header[kBhFormat] = kBlobFileFormat;
  PutHeader32(kBhNextBlockNumber, 1);
  PutHeader32(kBhFreeChainHead, 0);
  SetModified();
}

void TBlobFile::ReadRemoteHeader(std::string_view image) {
  if (image.size() != kBlobHeaderSize) Fail(KIRI_HEADERCORRUPT);
  std::memcpy(Header.data(), image.data(), kBlobHeaderSize);
}

std::int32_t TBlobFile::GetChangeCounter() const { return Get32(kBhChangeCounter); }
std::int32_t TBlobFile::GetFreeChainHead() const { return Get32(kBhFreeChainHead); }
std::int32_t TBlobFile::GetNextBlockNumber() const { return Get32(kBhNextBlockNumber); }

std::int32_t TBlobFile::GetFreeBlockNumber() const {
  const std::int32_t head = GetFreeChainHead();
  return head != 0 ? head : GetNextBlockNumber();
}

void TBlobFile::SetFreeChainHead(std::int32_t number) {
  if (GetFreeChainHead() == number) return;
  PutHeader32(kBhFreeChainHead, number);
  SetModified();
}

// --- Block cache ---------------------------------------------------------------------

std::size_t TBlobFile::GetCacheBudget() const {
  if (BlockSize <= 0) return 8192;
  const TTableFileSettings& settings = Owner.GetFileSettings();
  const std::int64_t bySize = settings.BlobBufferSize / BlockSize;
  const std::int64_t budget = std::min<std::int64_t>(bySize, settings.BlobBufferCount);
  return static_cast<std::size_t>(std::max<std::int64_t>(budget, 1));
}

std::size_t TBlobFile::LowerBound(std::int32_t number) const {
  auto it = std::lower_bound(Cached.begin(), Cached.end(), number,
                             [](const std::unique_ptr<TBlock>& b, std::int32_t n) { return b->Number < n; });
  return static_cast<std::size_t>(it - Cached.begin());
}

TBlock* TBlobFile::FindCachedBlock(std::int32_t number) const {
  const std::size_t i = LowerBound(number);
  return i < Cached.size() && Cached[i]->Number == number ? Cached[i].get() : nullptr;
}

void TBlobFile::LinkAtHead(TBlock* block) {
  block->Newer = nullptr;
  block->Older = RecentHead;
  if (RecentHead) RecentHead->Newer = block;
  RecentHead = block;
  if (!RecentTail) RecentTail = block;
}

void TBlobFile::Unlink(TBlock* block) {
  if (block->Newer) {
    block->Newer->Older = block->Older;
  } else if (RecentHead == block) {
    RecentHead = block->Older;
  }
  if (block->Older) {
    block->Older->Newer = block->Newer;
  } else if (RecentTail == block) {
    RecentTail = block->Newer;
  }
  block->Older = block->Newer = nullptr;
}

void TBlobFile::MoveToHead(TBlock* block) {
  if (RecentHead == block) return;
  Unlink(block);
  LinkAtHead(block);
}

TBlock* TBlobFile::FindEvictionCandidate() const {
  for (TBlock* b = RecentTail; b; b = b->Newer) {
    if (!b->Dirty && b->Pins == 0) return b;
  }
  return nullptr;
}

std::unique_ptr<TBlock> TBlobFile::RemoveCached(const TBlock* block) {
  const std::size_t i = LowerBound(block->Number);
  if (i >= Cached.size() || Cached[i].get() != block) Fail(KIRI_MEMOCORRUPT, BlockOffset(block->Number));
  std::unique_ptr<TBlock> owned = std::move(Cached[i]);
  Cached.erase(Cached.begin() + static_cast<std::ptrdiff_t>(i));
  Unlink(owned.get());
  return owned;
}

TBlock* TBlobFile::NewCachedBlock(std::int32_t number) {
  std::unique_ptr<TBlock> block = Stack.Pop();
  block->Number = number;
  TBlock* raw = block.get();
  Cached.insert(Cached.begin() + static_cast<std::ptrdiff_t>(LowerBound(number)), std::move(block));
  LinkAtHead(raw);
  return raw;
}

TBlock* TBlobFile::RecycleBlock(std::int32_t number) {
  TBlock* candidate = FindEvictionCandidate();
  if (!candidate && !Owner.HoldsTransactionLock()) {
    if (FlushBlocks()) candidate = FindEvictionCandidate();
  }
  if (!candidate) {
    CacheCapacity += kBlockCacheGrowth;
    return NewCachedBlock(number);
  }
  std::unique_ptr<TBlock> block = RemoveCached(candidate);
  block->Number = number;
  block->Clear();
  TBlock* raw = block.get();
  Cached.insert(Cached.begin() + static_cast<std::ptrdiff_t>(LowerBound(number)), std::move(block));
  LinkAtHead(raw);
  return raw;
}

TBlock* TBlobFile::AcquireCacheSlot(std::int32_t number) {
  if (Cached.size() >= CacheCapacity) return RecycleBlock(number);
  return NewCachedBlock(number);
}

void TBlobFile::CheckBlock(const TBlock& block) const {
  // Whatever value a block belongs to, these hold for every block written.
  if (block.GetUsed() > block.GetDataSize() || block.GetTotalLength() < 0)
    Fail(KIRI_MEMOCORRUPT, BlockOffset(block.Number));
}

std::int64_t TBlobFile::GetChainRoom() const {
  return static_cast<std::int64_t>(std::max(0, GetLastBlockNumber())) * GetBlockDataSize();
}

void TBlobFile::CheckLink(std::int32_t number, const TBlock& from) const {
  if (number < 1 || number > GetLastBlockNumber()) Fail(KIRI_MEMOCORRUPT, BlockOffset(from.Number));
}

TBlock* TBlobFile::ReadBlockRun(std::int32_t number, std::int32_t count) {
  const std::int64_t offset = BlockOffset(number);
  const std::int32_t size = count * BlockSize;
  struct WindowReset {
    TBlobFile& File;
    ~WindowReset() { File.ReadWindowOffset = File.ReadWindowLength = 0; }
  } reset{*this};
  ReadWindowOffset = offset;
  ReadWindowLength = size;
  EnsureBufferSize(size, kBlobFileBufferStep, ReadBuffer, ReadBufferSize);
  const bool shortAllowed = Owner.GetWrittenSinceOpen() && (Exclusive || Owner.HoldsTransactionLock());
  const std::int32_t got = ReadAtShort(offset, ReadBuffer.get(), size, shortAllowed);
  const std::int32_t covered = got / BlockSize;
  auto* bytes = reinterpret_cast<std::uint8_t*>(ReadBuffer.get());
  TBlock* result = nullptr;
  // The requested block is merged last, so that making room for the others
  // never pushes it out again.
  for (std::int32_t i = covered - 1; i >= 0; --i) {
    const std::int32_t n = number + i;
    std::uint8_t* position = bytes + static_cast<std::ptrdiff_t>(i) * BlockSize;
    TBlock* block = FindCachedBlock(n);
    if (block) {
      if (block->Pins == 0 && !block->Dirty) block->LoadFrom(position);
    } else {
      block = AcquireCacheSlot(n);
      block->LoadFrom(position);
    }
    if (n == number) result = block;
  }
  return result;
}

TBlock* TBlobFile::GetBlock(TTableCursor* cursor, std::int32_t number, std::int32_t count, bool readAhead,
                            bool& success) {
  success = true;
  if (number <= 0) Fail(KIRI_MEMOCORRUPT);
  const std::int32_t next = GetNextBlockNumber();
  if (number > next) Fail(KIRI_MEMOCORRUPT, BlockOffset(number));
  if (number == next) {
    if (number > kMaxBlockNumber ||
        kBlobHeaderSize + static_cast<std::int64_t>(number) * BlockSize > kMaxBlobFileSize)
      Fail(KIRI_TABLEFULL);
    TBlock* block = AcquireCacheSlot(number);
    block->Clear();
    // A new block always reaches the file, so that the file holds every block
    // the header counts.
    block->MarkDirty();
    block->Pin();
    PutHeader32(kBhNextBlockNumber, next + 1);
    SetModified();
    return block;
  }

  TBlock* found = nullptr;
  TBlock* probe = RecentHead;
  for (int i = 0; i < kBlobRecentProbeCount && probe; ++i, probe = probe->Older) {
    if (probe->Number == number) {
      found = probe;
      break;
    }
  }
  if (!found) found = FindCachedBlock(number);
  if (!found) {
    if (cursor && !Owner.GetFileSettings().StrictChangeDetection && Owner.LockAndRefresh()) {
      success = false;
      return nullptr;
    }
    // The check may have brought in another user's header.
    if (number > GetLastBlockNumber()) Fail(KIRI_MEMOCORRUPT, BlockOffset(number));
    std::int32_t run = 1;
    if (readAhead) {
      run = std::min({ReadAheadCount, count, GetNextBlockNumber() - number});
      run = std::max(run, 1);
    }
    found = ReadBlockRun(number, run);
    if (!found) Fail(KIRI_MEMOCORRUPT, BlockOffset(number));
  }
  MoveToHead(found);
  CheckBlock(*found);
  found->Pin();
  return found;
}

TBlock* TBlobFile::GetChainBlock(TTableCursor* cursor, std::int32_t number, std::int32_t count) {
  // Inside a write the table is write-locked, so a second check sees no change.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool success = true;
    TBlock* block = GetBlock(cursor, number, std::max(count, 1), true, success);
    if (success) return block;
  }
  Fail(KIRI_KEYORRECDELETED, BlockOffset(number));
}

void TBlobFile::ReleaseBlock(TBlock* block) {
  if (!block) return;
  block->Unpin();
  if (block->Orphaned && block->Pins == 0) {
    auto it = std::find_if(Orphans.begin(), Orphans.end(),
                           [block](const std::unique_ptr<TBlock>& b) { return b.get() == block; });
    if (it != Orphans.end()) {
      std::unique_ptr<TBlock> owned = std::move(*it);
      Orphans.erase(it);
      owned->Orphaned = false;
      Stack.Push(owned);
    }
  }
}

TBlock* TBlobFile::AllocateBlock(TTableCursor* cursor) {
  std::int32_t head = 0;
  std::int32_t number = 0;
  TBlock* got = nullptr;
  // A change seen by the check may have brought another free chain head: take it again.
  for (int attempt = 0; attempt < 2 && !got; ++attempt) {
    head = GetFreeChainHead();
    if (head < 0 || head > GetLastBlockNumber()) Fail(KIRI_MEMOCORRUPT, kBhFreeChainHead);
    number = GetFreeBlockNumber();
    bool success = true;
    got = GetBlock(cursor, number, 1, false, success);
  }
  if (!got) Fail(KIRI_KEYORRECDELETED, BlockOffset(number));
  BlockHold block(*this, got);
  if (head != 0) {
    // A free block held elsewhere, or a link out of the file, means the free
    // chain is damaged.
    if (block->Pins > 1) Fail(KIRI_MEMOCORRUPT, BlockOffset(number));
    const std::int32_t following = block->GetNext();
    if (following < 0 || following > GetLastBlockNumber() || following == number)
      Fail(KIRI_MEMOCORRUPT, BlockOffset(number));
    SetFreeChainHead(following);
  }
  block->Clear();
  // The block's old contents on disk are replaced whatever the caller writes.
  block->MarkDirty();
  return block.release();
}

void TBlobFile::FreeBlock(TBlock& block) {
  block.SetNext(GetFreeChainHead());
  SetFreeChainHead(block.Number);
}

void TBlobFile::FreeChain(TTableCursor* cursor, std::int32_t& first, std::int32_t stamp, std::int32_t recordNumber,
                          bool force) {
  (void)recordNumber;
  if (first == 0) return;
  if (first < 0 || first > GetLastBlockNumber()) Fail(KIRI_MEMOCORRUPT);
  BlockHold block(*this, GetChainBlock(cursor, first, 1));
  if (block->GetStamp() != stamp) {
    if (!force) Fail(KIRI_MEMOCORRUPT, BlockOffset(first));
    stamp = block->GetStamp();
  }
  const std::int32_t count = BlocksFor(block->GetTotalLength(), GetBlockDataSize());
  FreeRestOfChain(cursor, block.release(), force, stamp, count);
  first = 0;
}

void TBlobFile::FreeRestOfChain(TTableCursor* cursor, TBlock* block, bool force, std::int32_t stamp,
                                std::int32_t count) {
  BlockHold current(*this, block);
  if (!block) return;
  std::int32_t lookAhead = std::max(count - 1, 1);
  std::unordered_set<std::int32_t> seen{block->Number};
  while (current->GetNext() != 0) {
    const std::int32_t next = current->GetNext();
    CheckLink(next, *current.get());
    // A chain that comes back to one of its blocks would never end.
    if (!seen.insert(next).second) Fail(KIRI_MEMOCORRUPT, BlockOffset(current->Number));
    BlockHold following(*this, GetChainBlock(cursor, next, lookAhead));
    if (following->Pins > 1) Fail(KIRI_MEMOCORRUPT, BlockOffset(next));
    if (following->GetStamp() != stamp) {
      if (!force) Fail(KIRI_MEMOCORRUPT, BlockOffset(next));
      stamp = following->GetStamp();
    }
    FreeBlock(*current.get());
    current.reset(following.release());
    lookAhead = std::max(lookAhead - 1, 1);
  }
  FreeBlock(*current.get());
}

bool TBlobFile::FlushBlocks() {
  FlushList.clear();
  const std::int64_t windowEnd = ReadWindowOffset + ReadWindowLength;
  for (const auto& block : Cached) {
    if (!block->Dirty || block->Pins != 0) continue;
    const std::int64_t offset = BlockOffset(block->Number);
    if (ReadWindowLength > 0 && offset >= ReadWindowOffset && offset < windowEnd) continue;
    FlushList.push_back(block.get());
  }
  if (FlushList.empty()) return false;
  const std::int64_t perRun = std::max<std::int64_t>(1, kMaxFlushRunBytes / BlockSize);
  std::size_t i = 0;
  while (i < FlushList.size()) {
    std::size_t j = i;
    while (j + 1 < FlushList.size() && FlushList[j + 1]->Number == FlushList[j]->Number + 1 &&
           static_cast<std::int64_t>(j + 1 - i) < perRun)
      ++j;
    const auto count = static_cast<std::int32_t>(j - i + 1);
    const std::int32_t bytes = count * BlockSize;
    EnsureBufferSize(bytes, kBlobFileBufferStep, WriteBuffer, WriteBufferSize);
    auto* out = reinterpret_cast<std::uint8_t*>(WriteBuffer.get());
    for (std::size_t k = i; k <= j; ++k) FlushList[k]->StoreTo(out + static_cast<std::ptrdiff_t>(k - i) * BlockSize);
    WriteAt(BlockOffset(FlushList[i]->Number), out, bytes);
    for (std::size_t k = i; k <= j; ++k) FlushList[k]->Dirty = false;
    Owner.SetWrittenSinceOpen();
    i = j + 1;
  }
  FlushList.clear();
  return true;
}

void TBlobFile::DropCachedBlocks() {
  for (auto& block : Cached) {
    block->Older = block->Newer = nullptr;
    if (block->Pins > 0) {
      // Its holder still uses it; it becomes a spare at the last release.
      block->Orphaned = true;
      Orphans.push_back(std::move(block));
    } else {
      Stack.Push(block);
    }
  }
  Cached.clear();
  RecentHead = RecentTail = nullptr;
  FlushList.clear();
}

bool TBlobFile::EvictBlock() {
  TBlock* candidate = FindEvictionCandidate();
  if (!candidate && FlushBlocks()) candidate = FindEvictionCandidate();
  if (!candidate) return false;
  std::unique_ptr<TBlock> block = RemoveCached(candidate);
  Stack.Push(block);
  return true;
}

void TBlobFile::TrimCache() {
  const std::size_t budget = GetCacheBudget();
  while (Cached.size() > budget && EvictBlock()) {
  }
  CacheCapacity = std::max(Cached.size(), budget);
}

// --- Locks ---------------------------------------------------------------------------

bool TBlobFile::LockExclusive() { return LockRangeRetrying(*this, kExclusiveLockStart, kExclusiveLockLength); }

bool TBlobFile::UnlockExclusive() { return LockOrUnlockRegion(false, kExclusiveLockStart, kExclusiveLockLength); }

std::int32_t TBlobFile::LockShared() { return LockReadSlot(*this); }

bool TBlobFile::UnlockShared(std::int32_t slot) { return UnlockReadSlot(*this, slot); }

// --- TBlobBuffer ---------------------------------------------------------------------

TBlobBuffer::TBlobBuffer(TBlobCursor* cursor) : Cursor(cursor) {}

void TBlobBuffer::SetSize(std::int32_t size) {
  if (size < 0) RaiseEngineError(KIRI_INVALIDBLOBLEN);
  if (static_cast<std::size_t>(size) == Contents.size()) return;
  Modified = true;
  Contents.resize(static_cast<std::size_t>(size), 0);
}

std::uint16_t TBlobBuffer::AddRef() { return ++OpenCount; }

std::uint16_t TBlobBuffer::Release() {
  if (OpenCount > 0) --OpenCount;
  return OpenCount;
}

void TBlobBuffer::Load() {
  if (Cursor->IsRemote()) {
    // The size item, then the contents item of exactly that size.
    const std::string sizeItem = Cursor->ReadReplyItem();
    if (sizeItem.size() != 4) RaiseEngineError(KIRI_UNCOMPRESS);
    const std::int32_t size = GetI32(reinterpret_cast<const std::uint8_t*>(sizeItem.data()));
    const std::string contents = Cursor->ReadReplyItem();
    if (size < 0 || contents.size() != static_cast<std::size_t>(size)) RaiseEngineError(KIRI_UNCOMPRESS);
    Contents.assign(contents.begin(), contents.end());
    Modified = false;
    return;
  }
  Contents.clear();
  Modified = false;
  if (FirstBlock == 0) return;
  TBlobFile& file = Cursor->GetBlobFile();
  std::int32_t done = 0;
  for (int pass = 0;; ++pass) {
    if (LoadPass(file, done)) break;
    if (pass + 1 >= kMaxLoadPasses) file.Fail(KIRI_KEYORRECDELETED, file.BlockOffset(FirstBlock));
  }
  Modified = false;
  if (static_cast<std::size_t>(done) != Contents.size()) file.Fail(KIRI_ENDOFBLOB, file.BlockOffset(FirstBlock));
}

bool TBlobBuffer::LoadPass(TBlobFile& file, std::int32_t& done) {
  done = 0;
  TTableCursor* tableCursor = Cursor->AsTableCursor();
  bool success = true;
  BlockHold current(file, file.GetBlock(tableCursor, FirstBlock, 1, false, success));
  if (!success) return false;
  if (current->GetStamp() != Stamp) file.Fail(KIRI_KEYORRECDELETED, file.BlockOffset(FirstBlock));
  // Checked only once the block is known to be this value's: a block of a newer
  // value may be longer than this reader's header knows of.
  const std::int32_t size = current->GetTotalLength();
  if (size > file.GetChainRoom()) file.Fail(KIRI_MEMOCORRUPT, file.BlockOffset(FirstBlock));
  Contents.assign(static_cast<std::size_t>(size), 0);
  const std::int32_t area = file.GetBlockDataSize();
  std::unordered_set<std::int32_t> seen{FirstBlock};
  for (;;) {
    const std::int32_t number = current->GetNumber();
    if (current->GetStamp() != Stamp) file.Fail(KIRI_KEYORRECDELETED, file.BlockOffset(number));
    if (current->Pins > 1) file.Fail(KIRI_MEMOCORRUPT, file.BlockOffset(number));
    const std::int32_t want = std::min(area, size - done);
    const std::int32_t got = current->ReadData(0, want, Contents.data() + done);
    done += got;
    if (got < want || done == size || current->GetNext() == 0) break;
    const std::int32_t next = current->GetNext();
    if (next < 1 || next > file.GetLastBlockNumber() || !seen.insert(next).second)
      file.Fail(KIRI_MEMOCORRUPT, file.BlockOffset(number));
    TBlock* following = file.GetBlock(tableCursor, next, BlocksFor(size - done, area), true, success);
    if (!success) return false;
    current.reset(following);
  }
  return true;
}

void TBlobBuffer::AppendRemoteHead() {
  std::uint8_t handle[4];
  PutI32(handle, RemoteHandle);
  Cursor->WriteRequestItem(handle, 4);
  if (Cursor->GetServerVersion() >= kBlobReleaseFlagVersion) {
    const std::uint8_t flag = ReleaseFlag ? 1 : 0;
    Cursor->WriteRequestItem(&flag, 1);
  }
  std::uint8_t size[4];
  PutI32(size, GetSize());
  Cursor->WriteRequestItem(size, 4);
}

void TBlobBuffer::Save() {
  if (Cursor->IsRemote()) {
    AppendRemoteHead();
    Cursor->WriteRequestItem(Contents.data(), GetSize());
    return;
  }
  SaveLocal();
}

void TBlobBuffer::SaveLocal() {
  if (Contents.empty()) {
    FreeBlocks();
    Modified = false;
    return;
  }
  TBlobFile& file = Cursor->GetBlobFile();
  TTableCursor* tableCursor = Cursor->AsTableCursor();
  const std::int32_t size = GetSize();
  const std::int32_t area = file.GetBlockDataSize();

  BlockHold current(file, nullptr);
  std::int32_t oldLength = 0;
  if (FirstBlock != 0) {
    if (FirstBlock < 0 || FirstBlock > file.GetLastBlockNumber()) file.Fail(KIRI_MEMOCORRUPT);
    current.reset(file.GetChainBlock(tableCursor, FirstBlock, 1));
    oldLength = current->GetTotalLength();
  } else {
    current.reset(file.AllocateBlock(tableCursor));
    FirstBlock = current->GetNumber();
  }
  const std::int32_t oldBlocks = BlocksFor(oldLength, area);
  current->SetPrevious(0);
  current->SetStamp(Stamp);
  current->SetTotalLength(size);

  std::unordered_set<std::int32_t> seen{FirstBlock};
  std::int32_t written = 0;
  std::int32_t blocksDone = 0;
  for (;;) {
    const std::int32_t n = std::min(area, size - written);
    written += current->WriteData(0, n, Contents.data() + written);
    ++blocksDone;
    if (written >= size) break;
    TBlock* following = nullptr;
    const std::int32_t next = current->GetNext();
    if (next != 0) {
      if (next < 1 || next > file.GetLastBlockNumber() || !seen.insert(next).second)
        file.Fail(KIRI_MEMOCORRUPT, file.BlockOffset(current->GetNumber()));
      following = file.GetChainBlock(tableCursor, next, std::max(1, oldBlocks - blocksDone));
      if (following->Pins > 1) {
        file.ReleaseBlock(following);
        file.Fail(KIRI_MEMOCORRUPT, file.BlockOffset(next));
      }
    } else {
      following = file.AllocateBlock(tableCursor);
      if (!seen.insert(following->GetNumber()).second) {
        const std::int32_t number = following->GetNumber();
        file.ReleaseBlock(following);
        file.Fail(KIRI_MEMOCORRUPT, file.BlockOffset(number));
      }
      current->SetNext(following->GetNumber());
    }
    // Every block of the chain carries the new stamp, re-used ones too.
    following->SetPrevious(current->GetNumber());
    following->SetStamp(Stamp);
    following->SetTotalLength(0);
    current.reset(following);
  }
  if (written < size) file.Fail(KIRI_ENDOFBLOB, file.BlockOffset(FirstBlock));

  const std::int32_t rest = current->GetNext();
  if (rest != 0) {
    if (rest < 1 || rest > file.GetLastBlockNumber() || !seen.insert(rest).second)
      file.Fail(KIRI_MEMOCORRUPT, file.BlockOffset(current->GetNumber()));
    const std::int32_t count = std::max(1, oldBlocks - blocksDone);
    TBlock* tail = file.GetChainBlock(tableCursor, rest, count);
    if (tail->Pins > 1) {
      file.ReleaseBlock(tail);
      file.Fail(KIRI_MEMOCORRUPT, file.BlockOffset(rest));
    }
    // Cut first: should freeing fail, the old tail is lost rather than shared.
    current->SetNext(0);
    Cursor->FreeBlobChainRest(tail, true, Stamp, count);
  }
  Modified = false;
}

void TBlobBuffer::FreeBlocks() {
  if (Cursor->IsRemote()) {
    AppendRemoteHead();
    return;
  }
  if (FirstBlock != 0) Cursor->FreeBlobChain(FirstBlock, Stamp, true, RecordNumber);
}

}  // namespace kiri
