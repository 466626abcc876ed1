// The open-BLOB rules through the cursor: handles in the record buffers it
// reads, FreeAllBlobs and FreeRecordBlobs, closing, the posting check of a
// modify, and the code of each misuse. The rules in detail are the open BLOBs'
// own (CursorBlobStepsTest.cpp); these show that the cursor's operations are
// wired to them.

#include <functional>

#include "CursorBlobTestSupport.h"

namespace kiri::test {
namespace {

// Runs the cursor's BLOB calls against two stored records, 1 with a 700-byte memo and 2 with a
// 50-byte one, and checks the code each call returns and what it leaves in the record buffer.
// Opening a BLOB puts a handle into the buffer where the stored reference stood, and the later
// calls find the BLOB through that handle. So the same buffer has to be passed from open to free,
// and tests that compare contents copy the buffer before the open.
class CursorBlobHandleRulesTest : public CursorBlobFixture {
 protected:
  void SetUp() override {
    CursorBlobFixture::SetUp();
    Append(1, Pattern(700, 1));
    Append(2, Pattern(50, 2));
  }

  // Returns the code and drops the reported size; tests that need the size call OpenBlob
  // themselves.
  std::uint16_t Open(TBytes& record, bool autoRelease = false, std::uint8_t mode = kBlobOpenRead) {
    std::int32_t size = -1;
    return cursor->OpenBlob(kMemoField, record.data(), false, false, autoRelease, mode, size);
  }
  std::uint16_t Free(TBytes& record) { return cursor->FreeBlob(kMemoField, record.data(), false, false); }
};

// The autoRelease flag given at the open decides what FreeAllBlobs(false, ...) takes: record 1 was
// opened with it and goes, record 2 was not and stays until the call with true.
TEST_F(CursorBlobHandleRulesTest, FreeAllBlobsTakesTheReleasedOnesOrAll) {
  TBytes first = Read(1);
  TBytes second = Read(2);
  ASSERT_EQ(Open(first, true), 0);
  ASSERT_EQ(Open(second, false), 0);
  cursor->FreeAllBlobs(false, false);
  EXPECT_FALSE(cursor->IsOpenBlob(MemoValue(first)));
  EXPECT_TRUE(cursor->IsOpenBlob(MemoValue(second)));
  cursor->FreeAllBlobs(true, false);
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0u);
  // A freed handle left in a buffer is no longer the cursor's.
  EXPECT_EQ(Free(second), KIRI_INVALIDBLOBHANDLE);
  // The buffer still holds the old handle. Handles are negative and stored references are 0 or
  // more, so an open rejects it as an offset, while a free rejects it as a handle.
  EXPECT_EQ(Open(second), KIRI_INVALIDBLOBOFFSET);
}

TEST_F(CursorBlobHandleRulesTest, ClosingTheCursorFreesEveryBlob) {
  TBytes first = Read(1);
  ASSERT_EQ(Open(first), 0);
  // The buffer already carries a handle here, and opening through it again still succeeds.
  ASSERT_EQ(Open(first, false, kBlobOpenWrite), 0);
  cursor->Close();
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0u);
  cursor->Open();
  // Reopening the cursor does not revive handles from before the close, even though the buffer
  // still holds one.
  EXPECT_EQ(Free(first), KIRI_INVALIDBLOBHANDLE);
}

TEST_F(CursorBlobHandleRulesTest, FreeRecordBlobsGivesTheFieldsTheirStoredReferencesBack) {
  TBytes first = Read(1);
  TBytes second = Read(2);
  // Copied before the opens, since each open overwrites the memo field with a handle.
  const TBytes firstImage = first;
  const TBytes secondImage = second;
  ASSERT_EQ(Open(first, false, kBlobOpenWrite), 0);
  const std::uint8_t bytes[2] = {'x', 'x'};
  ASSERT_EQ(cursor->PutBlob(kMemoField, first.data(), false, 0, 2, bytes), 0);
  ASSERT_EQ(Open(second, false, kBlobOpenWrite), 0);
  ASSERT_EQ(cursor->TruncateBlob(kMemoField, second.data(), false, 0), 0);  // emptied: blank, still open
  cursor->FreeRecordBlobs(first.data());
  EXPECT_EQ(first, firstImage);
  // Only the BLOB of the record passed in is freed; that of the second record is still open.
  EXPECT_EQ(cursor->GetOpenBlobCount(), 1u);
  cursor->FreeRecordBlobs(second.data());
  // The truncation to 0 had blanked the field, yet the reference from before the open comes back.
  EXPECT_EQ(second, secondImage);
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0u);
  EXPECT_EQ(MemoOf(first), Pattern(700, 1));  // the change was dropped
  // Another cursor's handle in the record is raised with the table's name.
  auto other = NewCursor();
  std::int32_t size = 0;
  ASSERT_EQ(other->OpenBlob(kMemoField, first.data(), false, false, false, kBlobOpenRead, size), 0);
  // Caught by hand because the table name in the error is checked as well as its code.
  try {
    cursor->FreeRecordBlobs(first.data());
    ADD_FAILURE() << "no error";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_INVALIDBLOBHANDLE);
    EXPECT_EQ(e.ContextTable, workload::kTableName);
  }
}

// The read order matters: record 2 is read last, so the modify is for record 2 while a changed
// BLOB of record 1 is also open.
TEST_F(CursorBlobHandleRulesTest, AModifyWithBlobsOfAnotherRecordChangedIsRefused) {
  TBytes first = Read(1);
  TBytes second = Read(2);  // the cursor now stands on record 2
  const std::uint8_t bytes[3] = {1, 2, 3};
  ASSERT_EQ(Open(first, true, kBlobOpenWrite), 0);
  ASSERT_EQ(Open(second, true, kBlobOpenWrite), 0);
  ASSERT_EQ(cursor->PutBlob(kMemoField, first.data(), false, 0, 3, bytes), 0);
  ASSERT_EQ(cursor->PutBlob(kMemoField, second.data(), false, 0, 3, bytes), 0);
  const std::string before = ReadReal(Paths().Blb);
  EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(second.data()); }), KIRI_MEMOCORRUPT);
  cursor->FreeAllBlobs(true, false);
  // The refused modify wrote nothing to the .BLB file, not even record 2's own change, and freeing
  // the BLOBs drops both changes without saving them.
  EXPECT_EQ(ReadReal(Paths().Blb), before);
  auto other = NewCursor();
  TBytes one = Read(*other, 1);
  TBytes two = Read(*other, 2);
  EXPECT_EQ(MemoOf(*other, one), Pattern(700, 1));
  EXPECT_EQ(MemoOf(*other, two), Pattern(50, 2));
}

TEST_F(CursorBlobHandleRulesTest, EachMisuseAnswersItsCode) {
  TBytes record = Read(1);
  std::int32_t size = 0;
  std::int32_t copied = 0;
  std::uint8_t bytes[8] = {};
  using Op = std::function<std::uint16_t(std::uint16_t field, bool physical, TBytes& record)>;
  // One call shape for all five operations lets the loop below run each with logical and with
  // physical field numbers, ten rounds in all.
  const std::vector<std::pair<const char*, Op>> ops = {
      {"GetBlob",
       [&](std::uint16_t f, bool p, TBytes& r) { return cursor->GetBlob(f, r.data(), p, 0, 4, bytes, copied); }},
      {"PutBlob", [&](std::uint16_t f, bool p, TBytes& r) { return cursor->PutBlob(f, r.data(), p, 0, 4, bytes); }},
      {"TruncateBlob", [&](std::uint16_t f, bool p, TBytes& r) { return cursor->TruncateBlob(f, r.data(), p, 1); }},
      {"GetBlobSize", [&](std::uint16_t f, bool p, TBytes& r) { return cursor->GetBlobSize(f, r.data(), p, size); }},
      {"FreeBlob", [&](std::uint16_t f, bool p, TBytes& r) { return cursor->FreeBlob(f, r.data(), p, false); }},
  };
  auto other = NewCursor();
  TBytes foreign = Read(*other, 1);
  ASSERT_EQ(other->OpenBlob(kMemoField, foreign.data(), false, false, false, kBlobOpenRead, size), 0);
  for (const auto& [name, op] : ops) {
    for (bool physical : {false, true}) {
      SCOPED_TRACE(testing::Message() << name << (physical ? " physical" : ""));
      // A fresh copy for each round, so that the comparison at the end shows whether this
      // operation altered the buffer.
      TBytes image = record;
      EXPECT_EQ(op(kNameField, physical, image), KIRI_NOTABLOB);
      EXPECT_EQ(op(kMemoField, physical, image), KIRI_INVALIDBLOBHANDLE);  // a stored reference, not open
      TBytes theirs = foreign;
      EXPECT_EQ(op(kMemoField, physical, theirs), KIRI_INVALIDBLOBHANDLE);  // another cursor's handle
      EXPECT_EQ(image, record);
      EXPECT_EQ(theirs, foreign);
    }
  }
  TBytes image = record;
  EXPECT_EQ(cursor->OpenBlob(kNameField, image.data(), false, false, false, kBlobOpenRead, size), KIRI_NOTABLOB);
  TBytes theirs = foreign;
  // OpenBlob answers another cursor's handle with the offset code, unlike the five operations
  // above, which answer with the handle code.
  EXPECT_EQ(cursor->OpenBlob(kMemoField, theirs.data(), false, false, false, kBlobOpenRead, size),
            KIRI_INVALIDBLOBOFFSET);
  EXPECT_EQ(theirs, foreign);
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0u);
  // The 129th open BLOB of the cursor.
  std::vector<TBytes> copies(kMaxOpenBlobs + 1, record);
  // Each copy holds the stored reference and not a handle, so every open takes a place of its own
  // although all name the same memo.
  for (std::size_t i = 0; i < kMaxOpenBlobs; ++i) ASSERT_EQ(Open(copies[i]), 0) << i;
  EXPECT_EQ(Open(copies.back()), KIRI_OPENBLOBLIMIT);
  // The refused open leaves the stored reference in place and puts no handle there.
  EXPECT_EQ(copies.back(), record);
}

TEST_F(CursorBlobHandleRulesTest, PhysicalFieldNumbersReachTheSameBlob) {
  TBytes record = Read(1);
  std::int32_t size = 0;
  ASSERT_EQ(cursor->OpenBlob(kMemoField, record.data(), false, true, false, kBlobOpenRead, size), 0);
  EXPECT_EQ(size, 700);
  std::int32_t reported = 0;
  // The BLOB is found again by logical number here and freed by physical number below, so both
  // ways of numbering lead to the one handle in the buffer.
  EXPECT_EQ(cursor->GetBlobSize(kMemoField, record.data(), false, reported), 0);
  EXPECT_EQ(reported, 700);
  EXPECT_EQ(cursor->FreeBlob(kMemoField, record.data(), true, false), 0);
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0u);
}

}  // namespace
}  // namespace kiri::test
