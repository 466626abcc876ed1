/*
 * Moves the bytes of one open BLOB between its buffer and either a chain of blocks in the BLOB
 * file or the items of a request and reply. The local side walks the chain under pins and checks
 * each link before following it. A load starts again from the first block when a fetch reports
 * another user's change; a save fetches without that check, so it must run under the write lock.
 * The remote side depends on item order: handle, optional flag, size, contents.
 */
#include "db/engine/BlobStorage.h"

#include <algorithm>
#include <unordered_set>

#include "db/engine/FileBytes.h"
#include "db/support/EngineError.h"

namespace kiri {

using namespace filebytes;

namespace {

// Loads restart when another user's change is seen; after this many passes in
// a row the value is taken as rewritten.
constexpr int kMaxLoadPasses = 8;

}  // namespace

// --- TBlobBuffer ---------------------------------------------------------------------

void TBlobBuffer::SetSize(std::int32_t size) {
  if (size < 0) RaiseEngineError(KIRI_INVALIDBLOBLEN);
  if (static_cast<std::size_t>(size) == Contents.size()) return;
  Modified = true;
  // Shrinking drops bytes for good: going from 10 to 4 and back to 10 leaves bytes 4 to 9 zero.
  Contents.resize(static_cast<std::size_t>(size), 0);
}

std::uint16_t TBlobBuffer::AddRef() { return ++OpenCount; }

std::uint16_t TBlobBuffer::Release() {
  // Without the test an unmatched release would wrap the unsigned 16-bit count to 65535.
  if (OpenCount > 0) --OpenCount;
  return OpenCount;
}

// --- TLocalBlobStorage ---------------------------------------------------------------

void TLocalBlobStorage::Load(TBlobBuffer& buffer) {
  buffer.GetData().clear();
  buffer.Modified = false;
  if (buffer.FirstBlock == 0) return;
  std::int32_t done = 0;
  for (int pass = 0;; ++pass) {
    if (LoadPass(buffer, done)) break;
    if (pass + 1 >= kMaxLoadPasses) File.Fail(KIRI_KEYORRECDELETED, File.BlockOffset(buffer.FirstBlock));
  }
  buffer.Modified = false;
  // The pass sized the contents from the first block's total length, so a smaller done means the
  // chain ended early or a block held less than its share.
  if (done != buffer.GetSize()) File.Fail(KIRI_ENDOFBLOB, File.BlockOffset(buffer.FirstBlock));
}

// Returns false only when a fetch saw a change; damage raises instead. Each pass resets done and
// the contents, so nothing of an abandoned pass survives.
bool TLocalBlobStorage::LoadPass(TBlobBuffer& buffer, std::int32_t& done) {
  done = 0;
  const std::int32_t first = buffer.FirstBlock;
  const std::int32_t stamp = buffer.Stamp;
  std::vector<std::uint8_t>& contents = buffer.GetData();
  TBlock* got = File.GetBlock(TMissCheck::Check, first, 1, false);
  if (!got) return false;
  TBlockPin current = File.HoldBlock(got);
  if (current->GetStamp() != stamp) File.Fail(KIRI_KEYORRECDELETED, File.BlockOffset(first));
  // Checked only once the block is known to be this value's: a block of a newer
  // value may be longer than this reader's header knows of.
  const std::int32_t size = current->GetTotalLength();
  // Keeps a damaged length from allocating memory for more bytes than the file's blocks can hold.
  if (size > File.GetChainRoom()) File.Fail(KIRI_MEMOCORRUPT, File.BlockOffset(first));
  contents.assign(static_cast<std::size_t>(size), 0);
  const std::int32_t area = File.GetBlockDataSize();
  std::unordered_set<std::int32_t> seen{first};
  for (;;) {
    const std::int32_t number = current->GetNumber();
    if (current->GetStamp() != stamp) File.Fail(KIRI_KEYORRECDELETED, File.BlockOffset(number));
    // The walk itself accounts for one pin; a second means the block is held elsewhere too.
    if (current->PinCount() > 1) File.Fail(KIRI_MEMOCORRUPT, File.BlockOffset(number));
    // With 512-byte blocks the area is 494, so a value of 1000 bytes asks for 494, 494 and 12.
    const std::int32_t want = std::min(area, size - done);
    const std::int32_t n = current->ReadData(0, want, contents.data() + done);
    done += n;
    if (n < want || done == size || current->GetNext() == 0) break;
    const std::int32_t next = current->GetNext();
    if (next < 1 || next > File.GetLastBlockNumber() || !seen.insert(next).second)
      File.Fail(KIRI_MEMOCORRUPT, File.BlockOffset(number));
    // A change seen here dropped the cache: the block held stays valid until
    // released, and the pass starts again from the first block.
    TBlock* following = File.GetBlock(TMissCheck::Check, next, BlobBlocksFor(size - done, area), true);
    if (!following) return false;
    current.Reset(following);
  }
  return true;
}

void TLocalBlobStorage::Save(TBlobBuffer& buffer) {
  if (buffer.GetData().empty()) {
    FreeBlocks(buffer);
    buffer.Modified = false;
    return;
  }
  const std::vector<std::uint8_t>& contents = buffer.GetData();
  const std::int32_t size = buffer.GetSize();
  const std::int32_t area = File.GetBlockDataSize();

  TBlockPin current = File.HoldBlock(nullptr);
  std::int32_t oldLength = 0;
  if (buffer.FirstBlock != 0) {
    // The number names no block here, so the error carries no offset.
    if (buffer.FirstBlock < 0 || buffer.FirstBlock > File.GetLastBlockNumber()) File.Fail(KIRI_MEMOCORRUPT);
    current.Reset(File.GetChainBlock(buffer.FirstBlock, 1));
    // Taken before the new length overwrites it; it only serves to estimate how many old blocks
    // there are.
    oldLength = current->GetTotalLength();
  } else {
    current.Reset(File.AllocateBlock());
    buffer.FirstBlock = current->GetNumber();
  }
  const std::int32_t oldBlocks = BlobBlocksFor(oldLength, area);
  current->SetPrevious(0);
  current->SetStamp(buffer.Stamp);
  current->SetTotalLength(size);

  std::unordered_set<std::int32_t> seen{buffer.FirstBlock};
  std::int32_t written = 0;
  std::int32_t blocksDone = 0;
  for (;;) {
    const std::int32_t n = std::min(area, size - written);
    written += current->WriteData(0, n, contents.data() + written);
    ++blocksDone;
    if (written >= size) break;
    TBlockPin following = File.HoldBlock(nullptr);
    // Old links are followed while they last. An allocated block comes back cleared, so from the
    // first one on this is 0 and the remaining blocks are allocated too.
    const std::int32_t next = current->GetNext();
    if (next != 0) {
      if (next < 1 || next > File.GetLastBlockNumber() || !seen.insert(next).second)
        File.Fail(KIRI_MEMOCORRUPT, File.BlockOffset(current->GetNumber()));
      // At least 1, because the chain may be longer than its old length implies.
      following.Reset(File.GetChainBlock(next, std::max(1, oldBlocks - blocksDone)));
      if (following->PinCount() > 1) File.Fail(KIRI_MEMOCORRUPT, File.BlockOffset(next));
    } else {
      following.Reset(File.AllocateBlock());
      const std::int32_t number = following->GetNumber();
      // A repeated number means the free chain runs into this value's own chain; linking it would
      // close a loop.
      if (!seen.insert(number).second) File.Fail(KIRI_MEMOCORRUPT, File.BlockOffset(number));
      current->SetNext(number);
    }
    // Every block of the chain carries the new stamp, re-used ones too.
    following->SetPrevious(current->GetNumber());
    following->SetStamp(buffer.Stamp);
    following->SetTotalLength(0);
    // Take hands the pin over, so the end of the scope does not release the block that current now
    // holds.
    current.Reset(following.Take());
  }
  if (written < size) File.Fail(KIRI_ENDOFBLOB, File.BlockOffset(buffer.FirstBlock));

  const std::int32_t rest = current->GetNext();
  if (rest != 0) {
    if (rest < 1 || rest > File.GetLastBlockNumber() || !seen.insert(rest).second)
      File.Fail(KIRI_MEMOCORRUPT, File.BlockOffset(current->GetNumber()));
    // An old value of 1000 bytes filled 3 blocks of 494; a new one of 400 uses 1, leaving 2 to
    // free.
    const std::int32_t count = std::max(1, oldBlocks - blocksDone);
    TBlockPin tail = File.HoldBlock(File.GetChainBlock(rest, count));
    if (tail->PinCount() > 1) File.Fail(KIRI_MEMOCORRUPT, File.BlockOffset(rest));
    // Cut first: should freeing fail, the old tail is lost rather than shared.
    current->SetNext(0);
    // Forced, since the tail may still carry the old stamp. The pin goes with the call, which
    // releases it even on failure.
    Frees.FreeBlobChainRest(tail.Take(), true, buffer.Stamp, count);
  }
  buffer.Modified = false;
}

void TLocalBlobStorage::FreeBlocks(TBlobBuffer& buffer) {
  if (buffer.FirstBlock != 0) Frees.FreeBlobChain(buffer.FirstBlock, buffer.Stamp, true, buffer.RecordNumber);
}

// --- TRemoteBlobStorage --------------------------------------------------------------

void TRemoteBlobStorage::Load(TBlobBuffer& buffer) {
  const std::string sizeItem = Items.ReadReplyItem();
  if (sizeItem.size() != 4) RaiseEngineError(KIRI_UNCOMPRESS);
  const std::int32_t size = GetI32(reinterpret_cast<const std::uint8_t*>(sizeItem.data()));
  const std::string contents = Items.ReadReplyItem();
  // Both items are checked before the buffer is touched, so a bad reply leaves the old contents in
  // place.
  if (size < 0 || contents.size() != static_cast<std::size_t>(size)) RaiseEngineError(KIRI_UNCOMPRESS);
  buffer.GetData().assign(contents.begin(), contents.end());
  buffer.Modified = false;
}

void TRemoteBlobStorage::AppendHead(const TBlobBuffer& buffer) {
  std::uint8_t handle[4];
  PutI32(handle, buffer.RemoteHandle);
  Items.WriteRequestItem(handle, 4);
  // An older server expects the size right after the handle.
  if (Items.GetServerVersion() >= kBlobReleaseFlagVersion) {
    const std::uint8_t flag = buffer.ReleaseFlag ? 1 : 0;
    Items.WriteRequestItem(&flag, 1);
  }
  std::uint8_t size[4];
  PutI32(size, buffer.GetSize());
  Items.WriteRequestItem(size, 4);
}

void TRemoteBlobStorage::Save(TBlobBuffer& buffer) {
  AppendHead(buffer);
  // An empty value still sends a contents item, of length 0.
  Items.WriteRequestItem(buffer.GetData().data(), buffer.GetSize());
}

void TRemoteBlobStorage::FreeBlocks(TBlobBuffer& buffer) { AppendHead(buffer); }

}  // namespace kiri
