// BLOB fields through the cursor: opened, read, written at offsets, truncated,
// sized and posted with appends, modifies and deletes, then read back by
// another cursor from what reached the files.

#include "CursorBlobTestSupport.h"

namespace kiri::test {
namespace {

class CursorBlobTest : public CursorBlobFixture {};

TEST_F(CursorBlobTest, AnAppendedMemoIsPostedAndReadBackByAnotherCursor) {
  const TBytes memo = Pattern(1000);
  TBytes record = NewRecord(*cursor, 7);
  WriteMemo(*cursor, record, memo);
  // While open the field holds a handle, never a block number.
  EXPECT_LT(MemoValue(record), 0);
  EXPECT_TRUE(cursor->IsOpenBlob(MemoValue(record)));
  EXPECT_FALSE(MemoBlank(record));
  cursor->AppendRecord(record.data());
  // Posting released the auto-release buffer.
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0u);
  // 1000 bytes in blocks of 494 data bytes: three blocks, written out.
  EXPECT_EQ(NextBlockOnDisk(), 4);
  EXPECT_EQ(cursor->GetLastBlobBlockNumber(), 3);

  auto other = NewCursor();
  TBytes stored = Read(*other, 7);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(MemoValue(stored), 1);
  EXPECT_NE(workload::MemoStampOf(stored.data()), 0);
  EXPECT_FALSE(MemoBlank(stored));
  std::int32_t size = -1;
  ASSERT_EQ(other->OpenBlob(kMemoField, stored.data(), false, false, false, kBlobOpenRead, size), 0);
  EXPECT_EQ(size, 1000);
  std::int32_t reported = -1;
  EXPECT_EQ(other->GetBlobSize(kMemoField, stored.data(), false, reported), 0);
  EXPECT_EQ(reported, 1000);
  TBytes back(1000);
  std::int32_t copied = 0;
  EXPECT_EQ(other->GetBlob(kMemoField, stored.data(), false, 0, 1000, back.data(), copied), 0);
  EXPECT_EQ(back, memo);
  EXPECT_EQ(other->FreeBlob(kMemoField, stored.data(), false, false), 0);
  EXPECT_EQ(MemoValue(stored), 1);
}

TEST_F(CursorBlobTest, ARecordWithoutAMemoOpensEmpty) {
  Append(1, {});
  TBytes record = Read(1);
  EXPECT_EQ(MemoValue(record), 0);
  EXPECT_TRUE(MemoBlank(record));
  std::int32_t size = -1;
  ASSERT_EQ(cursor->OpenBlob(kMemoField, record.data(), false, false, false, kBlobOpenRead, size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_LT(MemoValue(record), 0);
  EXPECT_TRUE(MemoBlank(record));  // an empty open BLOB leaves the field blank
  EXPECT_EQ(cursor->FreeBlob(kMemoField, record.data(), false, false), 0);
  EXPECT_EQ(MemoValue(record), 0);
  EXPECT_TRUE(MemoBlank(record));
}

TEST_F(CursorBlobTest, ReadsPastTheEndCopyWhatThereIsAndAnswerEndOfBlob) {
  const TBytes memo = Pattern(12);
  Append(1, memo);
  TBytes record = Read(1);
  std::int32_t size = 0;
  ASSERT_EQ(cursor->OpenBlob(kMemoField, record.data(), false, false, false, kBlobOpenRead, size), 0);
  struct Case {
    std::int32_t Offset, Count, Copied;
    std::uint16_t Result;
  };
  for (const Case& c : {Case{5, 10, 7, KIRI_ENDOFBLOB}, Case{11, 10, 1, KIRI_ENDOFBLOB},
                        Case{12, 10, 0, KIRI_ENDOFBLOB}, Case{40, 1, 0, KIRI_ENDOFBLOB}, Case{0, 12, 12, 0},
                        Case{3, 4, 4, 0}, Case{12, 0, 0, 0}, Case{-1, 4, 0, KIRI_INVALIDBLOBOFFSET},
                        Case{0, -1, 0, KIRI_INVALIDBLOBLEN}}) {
    SCOPED_TRACE(testing::Message() << "offset " << c.Offset << " count " << c.Count);
    TBytes target(16, 0xEE);
    std::int32_t copied = -1;
    EXPECT_EQ(cursor->GetBlob(kMemoField, record.data(), false, c.Offset, c.Count, target.data(), copied), c.Result);
    EXPECT_EQ(copied, c.Copied);
    for (std::int32_t i = 0; i < 16; ++i) {
      const std::uint8_t expected = i < c.Copied ? memo[static_cast<std::size_t>(c.Offset + i)] : 0xEE;
      EXPECT_EQ(target[static_cast<std::size_t>(i)], expected) << "byte " << i;
    }
  }
}

TEST_F(CursorBlobTest, WritesAtOffsetsKeepOrGrowTheSizeAndArePostedByAModify) {
  const TBytes memo = Pattern(10);
  Append(1, memo);
  TBytes record = Read(1);
  std::int32_t size = 0;
  ASSERT_EQ(cursor->OpenBlob(kMemoField, record.data(), false, false, true, kBlobOpenWrite, size), 0);
  const std::uint8_t head[3] = {'a', 'b', 'c'};
  ASSERT_EQ(cursor->PutBlob(kMemoField, record.data(), false, 0, 3, head), 0);
  ASSERT_EQ(cursor->GetBlobSize(kMemoField, record.data(), false, size), 0);
  EXPECT_EQ(size, 10);
  // Past the end: the gap is zero and the size grows to the end of the write.
  const std::uint8_t tail[2] = {'y', 'z'};
  ASSERT_EQ(cursor->PutBlob(kMemoField, record.data(), false, 12, 2, tail), 0);
  ASSERT_EQ(cursor->GetBlobSize(kMemoField, record.data(), false, size), 0);
  EXPECT_EQ(size, 14);
  cursor->ModifyRecord(record.data());
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0u);

  TBytes expected = memo;
  std::copy(head, head + 3, expected.begin());
  expected.insert(expected.end(), {0, 0, 'y', 'z'});
  auto other = NewCursor();
  TBytes stored = Read(*other, 1);
  EXPECT_EQ(MemoOf(*other, stored), expected);
}

TEST_F(CursorBlobTest, RewritingShorterKeepsTheFirstBlockAndFreesTheRest) {
  Append(1, Pattern(1000));
  ASSERT_EQ(NextBlockOnDisk(), 4);
  TBytes record = Read(1);
  const TBytes shorter = Pattern(100, 3);
  WriteMemo(*cursor, record, shorter);
  cursor->ModifyRecord(record.data());
  // Blocks 2 and 3 head the free chain, the last freed first.
  EXPECT_EQ(FreeChainHeadOnDisk(), 3);
  EXPECT_EQ(NextBlockOnDisk(), 4);
  TBytes stored = Read(1);
  EXPECT_EQ(MemoValue(stored), 1);
  EXPECT_EQ(MemoOf(stored), shorter);
  // The next memo takes the freed blocks before the file grows.
  Append(2, Pattern(600, 5));
  EXPECT_EQ(NextBlockOnDisk(), 4);
  EXPECT_EQ(FreeChainHeadOnDisk(), 0);
  TBytes second = Read(2);
  EXPECT_EQ(MemoOf(second), Pattern(600, 5));
  TBytes first = Read(1);
  EXPECT_EQ(MemoOf(first), shorter);
}

TEST_F(CursorBlobTest, TruncatingCutsTheValueAndTruncatingToZeroEmptiesTheField) {
  Append(1, Pattern(1000));
  TBytes record = Read(1);
  std::int32_t size = 0;
  ASSERT_EQ(cursor->OpenBlob(kMemoField, record.data(), false, false, true, kBlobOpenWrite, size), 0);
  ASSERT_EQ(cursor->TruncateBlob(kMemoField, record.data(), false, 600), 0);
  ASSERT_EQ(cursor->GetBlobSize(kMemoField, record.data(), false, size), 0);
  EXPECT_EQ(size, 600);
  EXPECT_FALSE(MemoBlank(record));
  cursor->ModifyRecord(record.data());
  TBytes stored = Read(1);
  TBytes expected = Pattern(1000);
  expected.resize(600);
  EXPECT_EQ(MemoOf(stored), expected);
  EXPECT_EQ(FreeChainHeadOnDisk(), 3);

  ASSERT_EQ(cursor->OpenBlob(kMemoField, stored.data(), false, false, true, kBlobOpenWrite, size), 0);
  ASSERT_EQ(cursor->TruncateBlob(kMemoField, stored.data(), false, 0), 0);
  EXPECT_TRUE(MemoBlank(stored));  // blank while open
  EXPECT_EQ(cursor->TruncateBlob(kMemoField, stored.data(), false, -1), KIRI_INVALIDBLOBLEN);
  cursor->ModifyRecord(stored.data());
  // Posting freed the whole chain (blocks 1 and 2, the last freed heading the
  // free chain) and left first block 0.
  TBytes emptied = Read(1);
  EXPECT_EQ(MemoValue(emptied), 0);
  EXPECT_TRUE(MemoBlank(emptied));
  EXPECT_EQ(FreeChainHeadOnDisk(), 2);
  EXPECT_TRUE(MemoOf(emptied).empty());
}

TEST_F(CursorBlobTest, DeletingARecordFreesItsChain) {
  Append(1, Pattern(1000));
  Append(2, Pattern(300, 1));
  ASSERT_EQ(NextBlockOnDisk(), 5);
  ASSERT_EQ(FreeChainHeadOnDisk(), 0);
  TBytes record = Read(1);
  cursor->DeleteRecord(record.data());
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0u);
  // The three blocks of record 1 are free: the chain's head is its last block.
  EXPECT_EQ(FreeChainHeadOnDisk(), 3);
  EXPECT_TRUE(Read(1).empty());
  // A new memo of three blocks fits in them; the file does not grow.
  Append(3, Pattern(1200, 2));
  EXPECT_EQ(NextBlockOnDisk(), 5);
  EXPECT_EQ(FreeChainHeadOnDisk(), 0);
  TBytes kept = Read(2);
  EXPECT_EQ(MemoOf(kept), Pattern(300, 1));
  TBytes reused = Read(3);
  EXPECT_EQ(MemoOf(reused), Pattern(1200, 2));
}

TEST_F(CursorBlobTest, AReopenedTableReadsWhatWasPosted) {
  Append(1, Pattern(2000, 4));
  Append(2, Pattern(5, 6));
  cursor->Close();
  cursor = NewCursor();
  TBytes first = Read(1);
  TBytes second = Read(2);
  EXPECT_EQ(MemoOf(first), Pattern(2000, 4));
  EXPECT_EQ(MemoOf(second), Pattern(5, 6));
}

}  // namespace
}  // namespace kiri::test
