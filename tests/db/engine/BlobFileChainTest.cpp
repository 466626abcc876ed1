// BLOB chains in the block cache: how values spread over blocks, shrink and
// grow, the free chain, stamps against other writers, the cache's reads, its
// limits and the BLOB file's locks.

#include <filesystem>

#include "BlobFileTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::blobtest {
namespace {

struct BlockFacts {
  std::int32_t Number;
  std::int32_t Previous;
  std::int32_t Next;
  std::uint16_t Used;
  std::int32_t Stamp;
  std::int32_t TotalLength;
};

void ExpectBlocks(TBlobFile& f, const std::vector<BlockFacts>& facts) {
  for (const BlockFacts& x : facts) {
    SCOPED_TRACE("block " + std::to_string(x.Number));
    TBlock* b = f.GetBlock(TMissCheck::NoCheck, x.Number, 1, false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetPrevious(), x.Previous);
    EXPECT_EQ(b->GetNext(), x.Next);
    EXPECT_EQ(b->GetUsed(), x.Used);
    EXPECT_EQ(b->GetStamp(), x.Stamp);
    EXPECT_EQ(b->GetTotalLength(), x.TotalLength);
    f.ReleaseBlock(b);
  }
}

class BlobChainTest : public BlobFileTest {
 protected:
  void SetUp() override {
    BlobFileTest::SetUp();
    File = &CreateEmpty();
    File->OpenFile();
    Owner.File = File;
    Cursor = std::make_unique<BlobCursor>(*File);
  }
  void TearDown() override {
    Cursor.reset();
    BlobFileTest::TearDown();
  }

  TBlobFile* File = nullptr;
  std::unique_ptr<BlobCursor> Cursor;
};

TEST_F(BlobChainTest, ThousandBytesTakeThreeBlocks) {
  const auto bytes = Pattern(1000);
  const std::int32_t first = SaveBlob(*Cursor, 0, 5, bytes);
  EXPECT_EQ(first, 1);
  ExpectBlocks(*File, {{1, 0, 2, 494, 5, 1000}, {2, 1, 3, 494, 5, 0}, {3, 2, 0, 12, 5, 0}});
  EXPECT_EQ(File->GetNextBlockNumber(), 4);
  EXPECT_EQ(LoadBlob(*Cursor, first, 5), bytes);
}

TEST_F(BlobChainTest, ShrinkingFreesTheTailLastFreedFirstReused) {
  const std::int32_t first = SaveBlob(*Cursor, 0, 5, Pattern(1000));
  const auto small = Pattern(100, 9);
  EXPECT_EQ(SaveBlob(*Cursor, first, 6, small), first);
  ExpectBlocks(*File, {{1, 0, 0, 100, 6, 100}});
  // Block 2 was freed first, then block 3, which now heads the chain.
  EXPECT_EQ(File->GetFreeChainHead(), 3);
  ExpectBlocks(*File, {{3, 2, 2, 12, 5, 0}, {2, 1, 0, 494, 5, 0}});
  EXPECT_EQ(LoadBlob(*Cursor, first, 6), small);
  // On disk the first block's room past the 100 bytes is zero again.
  WriteOut(*File);
  const std::string image = ReadReal(RealPath());
  EXPECT_EQ(image.substr(512 + 18 + 100, 394), std::string(394, '\0'));

  // New values take 3, then 2, then a new block.
  TBlock* a = File->AllocateBlock();
  TBlock* b = File->AllocateBlock();
  TBlock* c = File->AllocateBlock();
  EXPECT_EQ(a->GetNumber(), 3);
  EXPECT_EQ(b->GetNumber(), 2);
  EXPECT_EQ(c->GetNumber(), 4);
  EXPECT_EQ(a->GetNext(), 0);  // cleared for its new value
  EXPECT_EQ(File->GetFreeChainHead(), 0);
  for (TBlock* x : {a, b, c}) File->ReleaseBlock(x);
}

TEST_F(BlobChainTest, RewritingLongerAfterShrinkLoadsWithTheNewStamp) {
  std::int32_t first = SaveBlob(*Cursor, 0, 5, Pattern(1000));
  first = SaveBlob(*Cursor, first, 6, Pattern(100, 1));
  const auto longer = Pattern(1500, 2);
  first = SaveBlob(*Cursor, first, 7, longer);
  WriteOut(*File);
  // Every block of the chain carries the new stamp, the re-used ones too.
  ExpectBlocks(*File, {{1, 0, 3, 494, 7, 1500}, {3, 1, 2, 494, 7, 0}, {2, 3, 4, 494, 7, 0}, {4, 2, 0, 18, 7, 0}});
  // Loaded again from the file by another file object.
  TBlobFile& other = NewFile();
  other.OpenFile();
  BlobCursor reader(other);
  EXPECT_EQ(LoadBlob(reader, first, 7), longer);
  EXPECT_EQ(CodeOf([&] { LoadBlob(reader, first, 6); }), KIRI_KEYORRECDELETED);
}

TEST_F(BlobChainTest, LoadAfterAnotherWriterChangedTheValueReportsTheStamp) {
  const std::int32_t first = SaveBlob(*Cursor, 0, 5, Pattern(1000));
  WriteOut(*File);
  // The reader has read the record (first block, stamp 5) and the blocks.
  TBlobFile& reader = NewFile();
  reader.OpenFile();
  BlobCursor readerCursor(reader);
  EXPECT_EQ(LoadBlob(readerCursor, first, 5), Pattern(1000));
  // Another user rewrites the value.
  SaveBlob(*Cursor, first, 8, Pattern(600, 4));
  WriteOut(*File);
  // The reader's change check sees the new header, drops its blocks and reads
  // the new ones, whose stamp is not the one its record showed.
  reader.DropCachedBlocks();
  EXPECT_EQ(CodeOf([&] { LoadBlob(readerCursor, first, 5); }), KIRI_KEYORRECDELETED);
  EXPECT_EQ(LoadBlob(readerCursor, first, 8), Pattern(600, 4));
}

TEST_F(BlobChainTest, LoadStartsAgainWhenTheChangeCheckSeesAChange) {
  const auto bytes = Pattern(3000);
  const std::int32_t first = SaveBlob(*Cursor, 0, 5, bytes);
  WriteOut(*File);
  File->DropCachedBlocks();
  Owner.ChangesToReport = 1;
  EXPECT_EQ(LoadBlob(*Cursor, first, 5), bytes);
  EXPECT_GE(Owner.ChangeChecks, 2);
  // A cursor that always sees changes ends with the rewritten-value error, not a hang.
  File->DropCachedBlocks();
  Owner.ChangesToReport = 1000;
  EXPECT_EQ(CodeOf([&] { LoadBlob(*Cursor, first, 5); }), KIRI_KEYORRECDELETED);
}

TEST_F(BlobChainTest, FreeChainChecksTheStampUnlessForced) {
  std::int32_t first = SaveBlob(*Cursor, 0, 5, Pattern(1000));
  std::int32_t wrong = first;
  EXPECT_EQ(CodeOf([&] { File->FreeChain(wrong, 4, 1, false); }), KIRI_MEMOCORRUPT);
  EXPECT_EQ(wrong, first);
  EXPECT_EQ(File->GetFreeChainHead(), 0);
  File->FreeChain(wrong, 4, 1, true);
  EXPECT_EQ(wrong, 0);
  // 1 freed first, 3 last: 3 -> 2 -> 1 -> 0.
  EXPECT_EQ(File->GetFreeChainHead(), 3);
  ExpectBlocks(*File, {{3, 2, 2, 12, 5, 0}, {2, 1, 1, 494, 5, 0}, {1, 0, 0, 494, 5, 1000}});
  // An empty BLOB saved over a chain frees it.
  first = SaveBlob(*Cursor, 0, 6, Pattern(1000));
  EXPECT_EQ(first, 3);
  TBlobBuffer empty(Cursor->Storage);
  empty.FirstBlock = first;
  empty.Stamp = 6;
  empty.Save();
  EXPECT_EQ(empty.FirstBlock, 0);
  EXPECT_EQ(File->GetFreeChainHead(), 1);
}

TEST_F(BlobChainTest, MissReadsAheadWithOneReadPerRun) {
  const auto bytes = Pattern(100 * 494);
  const std::int32_t first = SaveBlob(*Cursor, 0, 5, bytes);
  WriteOut(*File);
  File->CloseFile();
  File->OpenFile();
  // No change check on a miss (it would read the header too).
  Owner.Settings.StrictChangeDetection = true;
  os::FaultyFileSystem counting(os::RealFs());
  os::ScopedFileSystem scope(counting);
  EXPECT_EQ(LoadBlob(*Cursor, first, 5), bytes);
  EXPECT_EQ(Owner.ChangeChecks, 0);
  // Block 1 alone, then runs of 32 blocks (the read-ahead count) for 2-33,
  // 34-65, 66-97 and 98-100.
  EXPECT_EQ(counting.Count(os::Op::Read), 5);
  // The cache stays within its budget of 64 blocks after a trim.
  File->TrimCache();
  EXPECT_LE(File->GetCachedBlockCount(), 64u);
}

TEST_F(BlobChainTest, CacheGrowsInsideTransactionsAndFlushesOutside) {
  // Outside a transaction a full cache of dirty blocks is written out to make room.
  Owner.Settings.BlobBufferSize = 4 * 512;  // a budget of 4 blocks
  File->CloseFile();
  File->OpenFile();
  ASSERT_EQ(File->GetCacheBudget(), 4u);
  os::FaultyFileSystem counting(os::RealFs());
  os::ScopedFileSystem scope(counting);
  SaveBlob(*Cursor, 0, 5, Pattern(10 * 494));
  EXPECT_GT(counting.Count(os::Op::Write), 0);
  EXPECT_EQ(File->GetCacheCapacity(), 4u);
  // Inside one nothing is written; the capacity grows by 32 instead.
  Owner.TransactionLock = true;
  const int writes = counting.Count(os::Op::Write);
  SaveBlob(*Cursor, 0, 6, Pattern(10 * 494));
  EXPECT_EQ(counting.Count(os::Op::Write), writes);
  EXPECT_EQ(File->GetCacheCapacity(), 4u + 32u);
  // Trimming inside it writes nothing either: every block cached is dirty and stays.
  const std::size_t cached = File->GetCachedBlockCount();
  EXPECT_GE(cached, 10u);
  File->TrimCache();
  EXPECT_FALSE(File->EvictBlock());
  EXPECT_EQ(counting.Count(os::Op::Write), writes);
  EXPECT_EQ(File->GetCachedBlockCount(), cached);
  // After commit the trim writes them out and keeps to the budget.
  Owner.TransactionLock = false;
  File->TrimCache();
  EXPECT_GT(counting.Count(os::Op::Write), writes);
  EXPECT_EQ(File->GetCachedBlockCount(), 4u);
}

TEST_F(BlobChainTest, BlockLimitsRaiseTableFull) {
  struct Case {
    const char* Name;
    std::int32_t BlockSize;
    std::int32_t NextBlock;
    TEngineErrorCode Expected;
  };
  const Case cases[] = {
      // With the smallest blocks the byte limit comes long before the count limit.
      {"last block within four thousand million bytes", 64, 62499992, 0},
      {"one block more", 64, 62499993, KIRI_TABLEFULL},
      {"within four thousand million bytes", 65535, 61000, 0},
      {"beyond four thousand million bytes", 65535, 61100, KIRI_TABLEFULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Files.clear();
    Cursor.reset();
    TBlobFile& f = CreateEmpty(c.BlockSize);
    f.CloseFile();
    std::string image = ReadReal(RealPath());
    PutI32At(image, 13, c.NextBlock);
    WriteReal(RealPath(), image);
    // The file holds the blocks its header counts (sparse, so nearly nothing on disk).
    std::filesystem::resize_file(RealPath(), 512 + (static_cast<std::uintmax_t>(c.NextBlock) - 1) * c.BlockSize);
    f.OpenFile();
    TBlock* block = nullptr;
    EXPECT_EQ(CodeOf([&] { block = f.AllocateBlock(); }), c.Expected);
    if (block) {
      EXPECT_EQ(block->GetNumber(), c.NextBlock);
      f.ReleaseBlock(block);
      f.DropCachedBlocks();  // never written
    }
  }
}

TEST_F(BlobChainTest, BlockTransfersBeyondTheDataAreaAreRefused) {
  TBlock* b = File->AllocateBlock();
  std::vector<std::uint8_t> buffer(600);
  EXPECT_EQ(CodeOf([&] { b->WriteData(0, 495, buffer.data()); }), KIRI_INVALIDBLOBLEN);
  EXPECT_EQ(CodeOf([&] { b->WriteData(10, 490, buffer.data()); }), KIRI_INVALIDBLOBLEN);
  EXPECT_EQ(CodeOf([&] { b->ReadData(0, 495, buffer.data()); }), KIRI_INVALIDBLOBLEN);
  EXPECT_EQ(b->WriteData(0, 20, buffer.data()), 20);
  EXPECT_EQ(b->ReadData(0, 100, buffer.data()), 20);  // no more than in use
  File->ReleaseBlock(b);
}

TEST_F(BlobChainTest, EmptyingKeepsTheChangeCounter) {
  SaveBlob(*Cursor, 0, 5, Pattern(2000));
  WriteOut(*File);
  const std::int32_t counter = File->GetChangeCounter();
  File->EmptyBlobs();
  EXPECT_EQ(File->GetChangeCounter(), counter);
  EXPECT_EQ(File->GetNextBlockNumber(), 1);
  EXPECT_EQ(File->GetFreeChainHead(), 0);
  EXPECT_EQ(File->GetCachedBlockCount(), 0u);
  File->WriteHeader(false);
  EXPECT_EQ(ReadReal(RealPath()).size(), 512u);
  EXPECT_EQ(File->GetChangeCounter(), counter + 1);
}

TEST_F(BlobChainTest, BlockHeldWhileTheCacheIsDroppedStaysUsable) {
  SaveBlob(*Cursor, 0, 5, Pattern(1000));
  WriteOut(*File);
  TBlock* held = File->GetBlock(TMissCheck::NoCheck, 2, 1, false);
  ASSERT_NE(held, nullptr);
  File->DropCachedBlocks();
  EXPECT_EQ(held->GetNumber(), 2);
  EXPECT_EQ(held->GetUsed(), 494);
  File->ReleaseBlock(held);
  // Read again from the file, the same block.
  ExpectBlocks(*File, {{2, 1, 3, 494, 5, 0}});
}

TEST_F(BlobChainTest, BlockHeldAcrossAMissWhoseChangeCheckDropsTheCache) {
  const auto bytes = Pattern(3000);
  const std::int32_t first = SaveBlob(*Cursor, 0, 5, bytes);  // blocks 1..7
  WriteOut(*File);
  File->DropCachedBlocks();
  TBlock* held = File->GetBlock(TMissCheck::Check, 2, 1, false);
  ASSERT_NE(held, nullptr);
  // Another user writes; the change check of the next miss sees it and drops the cache.
  TBlobFile& other = NewFile();
  other.OpenFile();
  BlobCursor writer(other);
  SaveBlob(writer, 0, 6, Pattern(10));
  WriteOut(other);
  EXPECT_EQ(File->GetBlock(TMissCheck::Check, 5, 1, false), nullptr);
  EXPECT_EQ(File->FindCachedBlock(2), nullptr);
  EXPECT_TRUE(held->IsOrphan());
  // The held block is whole (read and changed under AddressSanitizer) until released.
  std::vector<std::uint8_t> data(494);
  EXPECT_EQ(held->ReadData(0, 494, data.data()), 494);
  EXPECT_EQ(data, std::vector<std::uint8_t>(bytes.begin() + 494, bytes.begin() + 988));
  const std::uint8_t changed[] = {'x', 'y', 'z'};
  held->WriteData(0, 3, changed);
  held->SetNext(0);
  File->ReleaseBlock(held);
  // Nothing of the dropped block reaches the file.
  EXPECT_FALSE(File->FlushBlocks());
  ExpectBlocks(*File, {{2, 1, 3, 494, 5, 0}});
  EXPECT_EQ(LoadBlob(*Cursor, first, 5), bytes);
}

TEST_F(BlobChainTest, SavesAndFreesFetchWithoutTheChangeCheck) {
  std::int32_t first = SaveBlob(*Cursor, 0, 5, Pattern(3000));
  const std::int32_t other = SaveBlob(*Cursor, 0, 6, Pattern(2000, 1));
  WriteOut(*File);
  File->DropCachedBlocks();
  // They run under the write lock: a check would only drop the blocks they hold.
  Owner.ChangesToReport = 1000;
  first = SaveBlob(*Cursor, first, 7, Pattern(5000, 2));
  std::int32_t freed = other;
  File->FreeChain(freed, 6, 1, false);
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(Owner.ChangeChecks, 0);
  WriteOut(*File);
  Owner.ChangesToReport = 0;
  File->DropCachedBlocks();
  EXPECT_EQ(LoadBlob(*Cursor, first, 7), Pattern(5000, 2));
}

TEST_F(BlobChainTest, WriteOutWritesRunsOfAtMostOneMebibyteWithOneWriteEach) {
  Owner.Settings.BlobBufferSize = 16 << 20;
  Owner.Settings.BlobBufferCount = 100000;
  File->CloseFile();
  File->OpenFile();
  // 5000 blocks of 512 bytes: runs of 2048, 2048 and 904 blocks.
  const auto bytes = Pattern(5000 * 494);
  const std::int32_t first = SaveBlob(*Cursor, 0, 5, bytes);
  {
    os::FaultyFileSystem counting(os::RealFs());
    os::ScopedFileSystem scope(counting);
    WriteOut(*File);
    EXPECT_EQ(counting.Count(os::Op::Write), 3 + 1);  // and the header
  }
  EXPECT_EQ(ReadReal(RealPath()).size(), 512u + 5000u * 512u);
  File->DropCachedBlocks();
  EXPECT_EQ(LoadBlob(*Cursor, first, 5), bytes);
}

TEST_F(BlobChainTest, RefreshReplacesTheHeaderOnlyWhenTheCounterMoved) {
  SaveBlob(*Cursor, 0, 5, Pattern(1000));
  WriteOut(*File);
  TBlobFile& other = NewFile();
  other.OpenFile();
  EXPECT_FALSE(other.RefreshHeader());
  BlobCursor writer(*File);
  SaveBlob(writer, 0, 6, Pattern(10));
  WriteOut(*File);
  EXPECT_TRUE(other.RefreshHeader());
  EXPECT_EQ(other.GetNextBlockNumber(), 5);
  EXPECT_EQ(other.GetChangeCounter(), File->GetChangeCounter());
  // Inside a transaction the header is only marked.
  const std::int32_t counter = File->GetChangeCounter();
  Owner.WrittenSinceOpen = false;
  File->MarkHeaderChanged();
  EXPECT_EQ(File->GetChangeCounter(), counter + 1);
  EXPECT_TRUE(File->IsHeaderModified());
  EXPECT_TRUE(Owner.WrittenSinceOpen);
  EXPECT_FALSE(other.RefreshHeader());
}

TEST_F(BlobChainTest, SharedSlotsKeepTheExclusiveLockOut) {
  os::FaultyFileSystem instant(os::RealFs());  // lock waits return at once
  os::ScopedFileSystem scope(instant);
  TBlobFile& other = NewFile();
  other.OpenFile();
  const std::int32_t slot = File->LockShared();
  ASSERT_GE(slot, 1);
  ASSERT_LE(slot, 65535);
  EXPECT_FALSE(other.LockExclusive());
  EXPECT_EQ(instant.SleptMilliseconds(), 32766 * 3);
  EXPECT_TRUE(File->UnlockShared(slot));
  EXPECT_TRUE(other.LockExclusive());
  EXPECT_EQ(File->LockShared(), 0);
  EXPECT_TRUE(other.UnlockExclusive());
  const std::int32_t again = File->LockShared();
  EXPECT_GE(again, 1);
  EXPECT_TRUE(File->UnlockShared(again));
}

}  // namespace
}  // namespace kiri::blobtest
