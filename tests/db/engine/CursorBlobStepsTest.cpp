// The open BLOBs of a cursor on a real table: what opening, reading, writing,
// truncating and freeing do to the record buffer's field, the rules of the
// handles, the code of each misuse, and the posting steps as far as the files.

#include <functional>

#include "CursorBlobStepsSupport.h"

namespace kiri::test {
namespace {

class CursorBlobStepsTest : public OpenBlobsFixture {};

// --- Opening, reading, writing -------------------------------------------------------------

TEST_F(CursorBlobStepsTest, OpeningPutsAHandleInTheFieldAndFreeingPutsTheBlockBack) {
  TBytes record = Image(2);
  const TBytes stored = record;
  ASSERT_GT(Value(record), 0);
  std::int32_t size = -1;
  ASSERT_EQ(blobs->Open(kMemoField, record.data(), false, false, kBlobOpenRead, size), 0);
  EXPECT_EQ(size, 779);
  EXPECT_LT(Value(record), 0);
  EXPECT_TRUE(blobs->IsOpen(Value(record)));
  EXPECT_FALSE(Blank(record));
  EXPECT_EQ(Stamp(record), Stamp(stored));  // the stamp stays
  EXPECT_EQ(Contents(record), Expected(2));
  ASSERT_EQ(Free(record), 0);
  EXPECT_EQ(record, stored);
  EXPECT_TRUE(blobs->empty());
}

TEST_F(CursorBlobStepsTest, AFieldWithoutAValueOpensEmptyAndStaysBlank) {
  TBytes record = Image(1);
  record[workload::kMemoOffset] = 0;
  filebytes::PutI32(record.data() + workload::kMemoOffset + 1, 0);
  const TBytes empty = record;
  ASSERT_EQ(Open(record), 0);
  EXPECT_EQ(SizeOf(record), 0);
  EXPECT_LT(Value(record), 0);
  EXPECT_TRUE(Blank(record));
  ASSERT_EQ(Free(record), 0);
  EXPECT_EQ(record, empty);
}

TEST_F(CursorBlobStepsTest, ReadsPastTheEndCopyWhatThereIsAndAnswerEndOfBlob) {
  TBytes record = Image(1);
  const TBytes twelve = Pattern(12);
  Replace(record, twelve);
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
    EXPECT_EQ(blobs->Read(kMemoField, record.data(), false, c.Offset, c.Count, target.data(), copied), c.Result);
    EXPECT_EQ(copied, c.Copied);
    for (std::int32_t i = 0; i < 16; ++i) {
      const std::uint8_t expected = i < c.Copied ? twelve[static_cast<std::size_t>(c.Offset + i)] : 0xEE;
      EXPECT_EQ(target[static_cast<std::size_t>(i)], expected) << "byte " << i;
    }
  }
}

TEST_F(CursorBlobStepsTest, WritesAtOffsetsKeepOrGrowTheSize) {
  TBytes record = Image(1);
  ASSERT_EQ(Open(record, true, kBlobOpenWrite), 0);
  const std::uint8_t head[3] = {'a', 'b', 'c'};
  ASSERT_EQ(blobs->Write(kMemoField, record.data(), false, 0, 3, head), 0);
  EXPECT_EQ(SizeOf(record), 390);
  // Past the end: the gap reads as zeros and the size grows to the write's end.
  const std::uint8_t tail[2] = {'y', 'z'};
  ASSERT_EQ(blobs->Write(kMemoField, record.data(), false, 400, 2, tail), 0);
  EXPECT_EQ(SizeOf(record), 402);
  TBytes expected = Expected(1);
  std::copy(head, head + 3, expected.begin());
  expected.resize(400, 0);
  expected.insert(expected.end(), {'y', 'z'});
  EXPECT_EQ(Contents(record), expected);
  EXPECT_FALSE(Blank(record));
  // Writing nothing still marks the BLOB changed.
  TBytes other = Image(2);
  ASSERT_EQ(Open(other, true, kBlobOpenWrite), 0);
  ASSERT_EQ(blobs->Write(kMemoField, other.data(), false, 0, 0, head), 0);
  EXPECT_EQ(CodeOf([&] { blobs->PostModified(); }), KIRI_MEMOCORRUPT);  // two records changed
}

TEST_F(CursorBlobStepsTest, TruncatingCutsOrGrowsAndToZeroMakesTheFieldBlank) {
  TBytes record = Image(2);
  ASSERT_EQ(Open(record, true, kBlobOpenWrite), 0);
  ASSERT_EQ(blobs->Truncate(kMemoField, record.data(), false, 100), 0);
  TBytes expected = Expected(2);
  expected.resize(100);
  EXPECT_EQ(Contents(record), expected);
  ASSERT_EQ(blobs->Truncate(kMemoField, record.data(), false, 104), 0);
  expected.resize(104, 0);
  EXPECT_EQ(Contents(record), expected);
  EXPECT_FALSE(Blank(record));
  ASSERT_EQ(blobs->Truncate(kMemoField, record.data(), false, 0), 0);
  EXPECT_TRUE(Blank(record));
  EXPECT_LT(Value(record), 0);
  EXPECT_EQ(blobs->Truncate(kMemoField, record.data(), false, -1), KIRI_INVALIDBLOBLEN);
  EXPECT_EQ(SizeOf(record), 0);
}

// --- Handle rules --------------------------------------------------------------------------

TEST_F(CursorBlobStepsTest, OpeningTwiceSharesOneBufferThatNeedsTwoFrees) {
  TBytes record = Image(3);
  const TBytes stored = record;
  ASSERT_EQ(Open(record), 0);
  const std::int32_t handle = Value(record);
  ASSERT_EQ(Open(record), 0);
  EXPECT_EQ(Value(record), handle);
  EXPECT_EQ(blobs->size(), 1u);
  ASSERT_EQ(Free(record), 0);
  EXPECT_EQ(Value(record), handle);  // one reference is left
  EXPECT_TRUE(blobs->IsOpen(handle));
  ASSERT_EQ(Free(record), 0);
  EXPECT_EQ(record, stored);
  EXPECT_FALSE(blobs->IsOpen(handle));
  EXPECT_EQ(Free(record), KIRI_INVALIDBLOBHANDLE);
}

TEST_F(CursorBlobStepsTest, FreeingWithoutPostingDropsTheChanges) {
  TBytes record = Image(3);
  const TBytes stored = record;
  Replace(record, Pattern(5));
  ASSERT_EQ(blobs->Truncate(kMemoField, record.data(), false, 0), 0);
  ASSERT_EQ(Free(record), 0);
  EXPECT_EQ(record, stored);  // reference, null byte and stamp as stored
  ASSERT_EQ(Open(record), 0);
  EXPECT_EQ(Contents(record), Expected(3));
  EXPECT_EQ(StoredMemo(3), Expected(3));
}

TEST_F(CursorBlobStepsTest, OpeningForWritingChangesTheReleaseFlag) {
  TBytes record = Image(1);
  ASSERT_EQ(Open(record, false), 0);  // one reference, kept by Release(false)
  // Reading leaves the flag and counts a reference (two).
  ASSERT_EQ(Open(record, true, kBlobOpenRead), 0);
  blobs->Release(false);
  ASSERT_EQ(blobs->size(), 1u);
  // Writing with the flag set sets it and counts a reference (three).
  ASSERT_EQ(Open(record, true, kBlobOpenWrite), 0);
  // Writing with the flag clear clears it and counts none (still three).
  ASSERT_EQ(Open(record, false, kBlobOpenWrite), 0);
  blobs->Release(false);
  ASSERT_EQ(blobs->size(), 1u);
  ASSERT_EQ(Free(record), 0);
  ASSERT_EQ(Free(record), 0);
  EXPECT_TRUE(blobs->IsOpen(Value(record)));
  ASSERT_EQ(Free(record), 0);
  EXPECT_TRUE(blobs->empty());
  // Set by a write, the flag lets Release(false) take the buffer.
  ASSERT_EQ(Open(record, false), 0);
  ASSERT_EQ(Open(record, true, kBlobOpenWrite), 0);
  blobs->Release(false);
  EXPECT_TRUE(blobs->empty());
}

TEST_F(CursorBlobStepsTest, ReleaseTakesTheFlaggedBuffersOrAll) {
  TBytes first = Image(1);
  TBytes second = Image(2);
  ASSERT_EQ(Open(first, true), 0);
  ASSERT_EQ(Open(second, false), 0);
  blobs->Release(false);
  EXPECT_FALSE(blobs->IsOpen(Value(first)));
  EXPECT_TRUE(blobs->IsOpen(Value(second)));
  blobs->Release(true);
  EXPECT_TRUE(blobs->empty());
  // A freed handle left in a buffer is no longer one of the list's.
  EXPECT_EQ(Free(second), KIRI_INVALIDBLOBHANDLE);
  EXPECT_EQ(Open(second), KIRI_INVALIDBLOBOFFSET);
}

TEST_F(CursorBlobStepsTest, FreeRecordFreesEveryHandleOfTheRecord) {
  TBytes first = Image(1);
  TBytes second = Image(2);
  const TBytes firstStored = first;
  const TBytes secondStored = second;
  ASSERT_EQ(Open(first), 0);
  ASSERT_EQ(Open(first), 0);  // two references: one free per field and call
  ASSERT_EQ(Open(second, false, kBlobOpenWrite), 0);
  ASSERT_EQ(blobs->Truncate(kMemoField, second.data(), false, 0), 0);  // emptied: blank, still open
  blobs->FreeRecord(first.data(), table->GetFieldCount());
  EXPECT_TRUE(blobs->IsOpen(Value(first)));
  blobs->FreeRecord(first.data(), table->GetFieldCount());
  EXPECT_EQ(first, firstStored);
  EXPECT_EQ(blobs->size(), 1u);
  blobs->FreeRecord(second.data(), table->GetFieldCount());
  EXPECT_EQ(second, secondStored);
  EXPECT_TRUE(blobs->empty());
  blobs->FreeRecord(first.data(), table->GetFieldCount());  // nothing open: nothing to do
  EXPECT_EQ(first, firstStored);
}

TEST_F(CursorBlobStepsTest, FreeRecordRaisesForAHandleOfAnotherCursor) {
  TBytes record = Image(1);
  TOpenBlobs others(*owner);
  std::int32_t size = 0;
  ASSERT_EQ(others.Open(kMemoField, record.data(), false, false, kBlobOpenRead, size), 0);
  try {
    blobs->FreeRecord(record.data(), table->GetFieldCount());
    ADD_FAILURE() << "no error";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_INVALIDBLOBHANDLE);
    EXPECT_EQ(e.ContextTable, workload::kTableName);
  }
  EXPECT_EQ(others.size(), 1u);
}

TEST_F(CursorBlobStepsTest, TheHundredAndTwentyNinthOpenBlobIsRefused) {
  const TBytes image = Image(1);
  std::vector<TBytes> records(TOpenBlobs::kLimit + 1, image);
  for (std::size_t i = 0; i < TOpenBlobs::kLimit; ++i) ASSERT_EQ(Open(records[i]), 0) << i;
  EXPECT_EQ(blobs->size(), TOpenBlobs::kLimit);
  EXPECT_EQ(Open(records.back()), KIRI_OPENBLOBLIMIT);
  EXPECT_EQ(records.back(), image);
  // Another reference of one already open is no new BLOB.
  EXPECT_EQ(Open(records.front()), 0);
  ASSERT_EQ(Free(records.front()), 0);
  ASSERT_EQ(Free(records.front()), 0);
  EXPECT_EQ(Open(records.back()), 0);
}

TEST_F(CursorBlobStepsTest, AFailedOpenLeavesTheListAndTheFieldAsTheyWere) {
  // Another user rewrote the value under a new stamp: the load fails.
  TBytes stale = Image(2);
  filebytes::PutI32(stale.data() + workload::kMemoOffset + 5, Stamp(stale) + 1000);
  const TBytes staleImage = stale;
  EXPECT_EQ(CodeOf([&] { Open(stale); }), KIRI_KEYORRECDELETED);
  EXPECT_EQ(stale, staleImage);
  EXPECT_TRUE(blobs->empty());
  // Storing the handle fails after the field was written (a computed field
  // that cannot be evaluated): the field is put back.
  TBytes record = Image(1);
  const TBytes image = record;
  owner->FailPuts = true;
  EXPECT_THROW(Open(record), std::runtime_error);
  EXPECT_EQ(record, image);
  EXPECT_TRUE(blobs->empty());
}

TEST_F(CursorBlobStepsTest, EachMisuseAnswersItsCode) {
  TBytes record = Image(1);
  std::int32_t size = 0;
  std::int32_t copied = 0;
  std::uint8_t bytes[8] = {};
  using Op = std::function<std::uint16_t(std::uint16_t field, TBytes& record)>;
  const std::vector<std::pair<const char*, Op>> ops = {
      {"Read", [&](std::uint16_t f, TBytes& r) { return blobs->Read(f, r.data(), false, 0, 4, bytes, copied); }},
      {"Write", [&](std::uint16_t f, TBytes& r) { return blobs->Write(f, r.data(), false, 0, 4, bytes); }},
      {"Truncate", [&](std::uint16_t f, TBytes& r) { return blobs->Truncate(f, r.data(), false, 1); }},
      {"GetSize", [&](std::uint16_t f, TBytes& r) { return blobs->GetSize(f, r.data(), false, size); }},
      {"Free", [&](std::uint16_t f, TBytes& r) { return blobs->Free(f, r.data(), false); }},
  };
  TOpenBlobs others(*owner);
  TBytes foreign = Image(1);
  ASSERT_EQ(others.Open(kMemoField, foreign.data(), false, false, kBlobOpenRead, size), 0);
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    TBytes image = record;
    EXPECT_EQ(op(kNameField, image), KIRI_NOTABLOB);
    EXPECT_EQ(op(kIdField, image), KIRI_NOTABLOB);
    EXPECT_EQ(op(kMemoField, image), KIRI_INVALIDBLOBHANDLE);  // a stored reference: not open
    TBytes theirs = foreign;
    EXPECT_EQ(op(kMemoField, theirs), KIRI_INVALIDBLOBHANDLE);  // another cursor's handle
    EXPECT_EQ(image, record);
    EXPECT_EQ(theirs, foreign);
  }
  TBytes image = record;
  EXPECT_EQ(blobs->Open(kNameField, image.data(), false, false, kBlobOpenRead, size), KIRI_NOTABLOB);
  TBytes theirs = foreign;
  EXPECT_EQ(blobs->Open(kMemoField, theirs.data(), false, false, kBlobOpenRead, size), KIRI_INVALIDBLOBOFFSET);
  EXPECT_EQ(theirs, foreign);
  EXPECT_TRUE(blobs->empty());
  // Offsets and lengths no BLOB has; the BLOB stays as it was.
  ASSERT_EQ(blobs->Open(kMemoField, image.data(), false, false, kBlobOpenWrite, size), 0);
  EXPECT_EQ(blobs->Write(kMemoField, image.data(), false, -1, 4, bytes), KIRI_INVALIDBLOBOFFSET);
  EXPECT_EQ(blobs->Write(kMemoField, image.data(), false, 0, -4, bytes), KIRI_INVALIDBLOBLEN);
  EXPECT_EQ(blobs->Write(kMemoField, image.data(), false, 0x7FFFFFFF, 4, bytes), KIRI_INVALIDBLOBLEN);
  EXPECT_EQ(Contents(image), Expected(1));
  EXPECT_FALSE(blobs->PostModified());
}

// --- Posting ---------------------------------------------------------------------------------

TEST_F(CursorBlobStepsTest, APostedChangeReachesTheFileUnderANewStamp) {
  TBytes record = Image(1);
  const std::int32_t oldStamp = Stamp(record);
  const std::int32_t first = Value(record);
  ASSERT_EQ(Open(record, true, kBlobOpenWrite), 0);
  const std::uint8_t head[3] = {'a', 'b', 'c'};
  ASSERT_EQ(blobs->Write(kMemoField, record.data(), false, 0, 3, head), 0);
  Post(record);
  EXPECT_TRUE(blobs->empty());  // released with the record
  EXPECT_EQ(Value(record), first);
  EXPECT_FALSE(Blank(record));
  EXPECT_NE(Stamp(record), oldStamp);
  TBytes expected = Expected(1);
  std::copy(head, head + 3, expected.begin());
  EXPECT_EQ(StoredMemo(1), expected);
  // The old stamp no longer reads the value: another user's image is stale.
  TBytes stale = Image(1);
  filebytes::PutI32(stale.data() + workload::kMemoOffset + 5, oldStamp);
  EXPECT_EQ(CodeOf([&] { Open(stale); }), KIRI_KEYORRECDELETED);
}

TEST_F(CursorBlobStepsTest, RewritingShorterKeepsTheFirstBlockAndFreesTheRest) {
  // Record 3's memo holds blocks 4, 5 and 6.
  ASSERT_EQ(NextBlockOnDisk(), 7);
  TBytes record = Image(3);
  ASSERT_EQ(Value(record), 4);
  const TBytes shorter = Pattern(100, 3);
  Replace(record, shorter);
  Post(record);
  EXPECT_EQ(Value(record), 4);
  EXPECT_EQ(StoredMemo(3), shorter);
  // Blocks 5 and 6 head the free chain, the last freed first.
  EXPECT_EQ(FreeChainHeadOnDisk(), 6);
  EXPECT_EQ(NextBlockOnDisk(), 7);
  // Record 1's value grows from one block to two: the second is the block
  // freed last, and the file does not grow.
  TBytes empty = Image(1);
  Replace(empty, Pattern(600, 5));
  Post(empty);
  EXPECT_EQ(NextBlockOnDisk(), 7);
  EXPECT_EQ(FreeChainHeadOnDisk(), 5);
  EXPECT_EQ(StoredMemo(1), Pattern(600, 5));
  EXPECT_EQ(StoredMemo(3), shorter);
  EXPECT_EQ(StoredMemo(2), Expected(2));
}

TEST_F(CursorBlobStepsTest, AnEmptiedValueFreesItsChainAndLeavesNoBlock) {
  TBytes record = Image(2);  // blocks 2 and 3
  ASSERT_EQ(Open(record, true, kBlobOpenWrite), 0);
  ASSERT_EQ(blobs->Truncate(kMemoField, record.data(), false, 0), 0);
  Post(record);
  EXPECT_EQ(Value(record), 0);
  EXPECT_TRUE(Blank(record));
  EXPECT_EQ(FreeChainHeadOnDisk(), 3);
  EXPECT_TRUE(StoredMemo(2).empty());
}

TEST_F(CursorBlobStepsTest, ClearingARecordEmptiesEveryBlobForItsDelete) {
  TBytes record = Image(3);
  // The caller's own open BLOB of the record is emptied along.
  ASSERT_EQ(Open(record, false, kBlobOpenWrite), 0);
  blobs->ClearRecord(record.data(), table->GetFieldCount());
  EXPECT_EQ(blobs->size(), 1u);
  EXPECT_TRUE(Blank(record));
  EXPECT_EQ(SizeOf(record), 0);
  Post(record);  // the release flag was set by the clearing
  EXPECT_TRUE(blobs->empty());
  EXPECT_EQ(Value(record), 0);
  EXPECT_EQ(FreeChainHeadOnDisk(), 6);
  // A record without a value has nothing to free.
  TBytes none = Image(3);
  blobs->ClearRecord(none.data(), table->GetFieldCount());
  EXPECT_FALSE(blobs->PostModified());
  blobs->Release(true);
}

TEST_F(CursorBlobStepsTest, ModifiedBlobsOfTwoRecordsAreNotPostedTogether) {
  TBytes first = Image(1);
  TBytes second = Image(2);
  const std::uint8_t bytes[3] = {1, 2, 3};
  ASSERT_EQ(Open(first, true, kBlobOpenWrite), 0);
  ASSERT_EQ(Open(second, true, kBlobOpenWrite), 0);
  ASSERT_EQ(blobs->Write(kMemoField, first.data(), false, 0, 3, bytes), 0);
  ASSERT_EQ(blobs->Write(kMemoField, second.data(), false, 0, 3, bytes), 0);
  EXPECT_EQ(CodeOf([&] { Post(first); }), KIRI_MEMOCORRUPT);
  blobs->Release(true);
  // Nothing was written.
  EXPECT_EQ(StoredMemo(1), Expected(1));
  EXPECT_EQ(StoredMemo(2), Expected(2));
}

TEST_F(CursorBlobStepsTest, PostingWritesOnlyIntoFieldsThatHoldTheirHandle) {
  TBytes record = Image(2);
  TBytes unrelated = Image(2);  // the same record in another buffer, open but unchanged
  ASSERT_EQ(Open(unrelated), 0);
  const TBytes unrelatedImage = unrelated;
  Replace(record, Pattern(20, 7));
  blobs->StampModified(record.data(), false);
  EXPECT_TRUE(blobs->PostModified());
  blobs->PutReferences(record.data(), false);
  EXPECT_EQ(Value(record), 2);
  EXPECT_EQ(unrelated, unrelatedImage);
  EXPECT_FALSE(blobs->PostModified());  // nothing changed any more

  // A field the caller cleared after changing its BLOB keeps what the caller put there.
  TBytes cleared = Image(3);
  Replace(cleared, Pattern(20, 8));
  const std::int32_t stamp = Stamp(cleared);
  cleared[workload::kMemoOffset] = 0;
  filebytes::PutI32(cleared.data() + workload::kMemoOffset + 1, 0);
  blobs->StampModified(cleared.data(), false);
  EXPECT_EQ(Stamp(cleared), stamp);
  blobs->PutReferences(cleared.data(), false);
  EXPECT_EQ(Value(cleared), 0);
  EXPECT_TRUE(Blank(cleared));
  blobs->Release(true);
}

}  // namespace
}  // namespace kiri::test
