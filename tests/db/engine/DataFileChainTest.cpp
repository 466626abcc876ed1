// The deleted-record chain, record-number reuse and the header's counters.

#include <gtest/gtest.h>

#include "DataFileTestSupport.h"

namespace kiri::test {
namespace {

// Checks how deleted record numbers are linked, handed out again and kept across a reopen, through
// the data file's own calls and not its raw bytes. Each test starts from a small written-out
// table, deletes records or plants bad values, and then appends, because the number an append
// returns shows which way the chain was walked. Record numbers start at 1, so 0 serves both as the
// empty head and as the end of the chain. Tests that reopen write out first, then drop the handle
// before taking a new one.
class DataFileChainTest : public DataFileFixture {
 protected:
  std::unique_ptr<TDataFile> TableWithRecords(int count) {
    auto file = CreateTable(BuildFields({{"ID", eftInteger, estAutoInc}, {"NAME", eftString, estNone, 20}}));
    for (int i = 1; i <= count; ++i) AppendText(*file, "r" + std::to_string(i));
    file->FlushBuffers(true, true, false);
    return file;
  }

  static void Delete(TDataFile& file, std::int32_t number) {
    TRecord* record = file.GetRecord(number, TMissCheck::NoCheck);
    file.DeleteRecord(*record);
    file.ReleaseRecord(record);
  }

  // The link is copied out before the release, since the record must not be touched once it is
  // given back.
  static std::int32_t LinkOf(TDataFile& file, std::int32_t number) {
    TRecord* record = file.GetRecord(number, TMissCheck::NoCheck);
    const std::int32_t link = record->GetLink();
    file.ReleaseRecord(record);
    return link;
  }
};

TEST_F(DataFileChainTest, DeletedRecordsAreReusedMostRecentFirst) {
  auto file = TableWithRecords(10);
  // Each deletion puts its record at the head: after 3 the head is 3 with link 0, after 5 the head
  // is 5 with link 3. Appends therefore take 5, then 3, then the new number 11.
  Delete(*file, 3);
  Delete(*file, 5);
  EXPECT_EQ(file->GetFreeChainHead(), 5);
  EXPECT_EQ(LinkOf(*file, 5), 3);
  EXPECT_EQ(LinkOf(*file, 3), 0);
  file->FlushBuffers(true, true, false);

  // The chain survives a reopen and is walked from there.
  file.reset();
  // The old handle has to be gone by now, because a table just created is open to its creator
  // alone.
  file = OpenTable();
  file->VerifyHeader();
  EXPECT_EQ(AppendText(*file, "a"), 5);
  EXPECT_EQ(file->GetFreeChainHead(), 3);
  EXPECT_EQ(AppendText(*file, "b"), 3);
  EXPECT_EQ(file->GetFreeChainHead(), 0);
  EXPECT_EQ(AppendText(*file, "c"), 11);
  file->FlushBuffers(true, true, false);
  file.reset();
  file = OpenTable();
  file->VerifyHeader();
  EXPECT_EQ(TextOf(*file, 5), "a");
  EXPECT_EQ(TextOf(*file, 3), "b");
  EXPECT_EQ(TextOf(*file, 11), "c");
}

TEST_F(DataFileChainTest, WithoutPrimaryKeyNoNumberIsReused) {
  auto file = TableWithRecords(10);
  // Set after the table is filled, so it affects only the deletions and appends below. The head
  // still becomes 3, but record 5 gets link 0 instead of 3, and the appends pass over the head and
  // take 11 and 12.
  owner.NoPrimaryKey = true;
  Delete(*file, 3);
  EXPECT_EQ(file->GetFreeChainHead(), 3);
  EXPECT_EQ(LinkOf(*file, 3), 0);
  Delete(*file, 5);
  EXPECT_EQ(LinkOf(*file, 5), 0);
  EXPECT_EQ(AppendText(*file, "a"), 11);
  EXPECT_EQ(AppendText(*file, "b"), 12);
  file->FlushBuffers(true, true, false);
  file.reset();
  file = OpenTable();
  file->VerifyHeader();
}

TEST_F(DataFileChainTest, DeletingTwiceDoesNotLinkARecordToItself) {
  auto file = TableWithRecords(4);
  Delete(*file, 2);
  // If the second deletion linked record 2 to the head, which is already 2, the chain would never
  // end and each append would get number 2 again. Link 0 and the numbers 2 and then 5 rule that
  // out.
  Delete(*file, 2);
  EXPECT_EQ(LinkOf(*file, 2), 0);
  EXPECT_EQ(AppendText(*file, "a"), 2);
  EXPECT_EQ(AppendText(*file, "b"), 5);
}

TEST_F(DataFileChainTest, DamagedChainRaisesInsteadOfOverwriting) {
  struct Case {
    const char* what;
    std::int32_t head;
  };
  for (const Case& c :
       {Case{"head at a live record", 2}, Case{"head beyond the table", 9}, Case{"negative head", -4}}) {
    SCOPED_TRACE(c.what);
    auto file = TableWithRecords(4);
    file->SetFreeChainHead(c.head);
    try {
      file->AppendRecord(TMissCheck::NoCheck);
      ADD_FAILURE() << "append accepted the chain";
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KIRI_FILECORRUPT);
    }
    // The refusal must come before any change: live record 2 keeps its text, and the next number
    // stays 5 after four records.
    EXPECT_EQ(TextOf(*file, 2), "r2");
    EXPECT_EQ(file->GetNextRecordNumber(), 5);
    file->SetFreeChainHead(0);
  }

  // A deleted record whose link leaves the table.
  auto file = TableWithRecords(4);
  Delete(*file, 3);
  TRecord* third = file->GetRecord(3, TMissCheck::NoCheck);
  // The head itself is sound here: 3 is a deleted record. Only its link, 77 in a table of four
  // records, is bad, so the append has to check the link before moving the head there. The head is
  // still 3 afterwards.
  third->SetLink(77);
  file->ReleaseRecord(third);
  try {
    file->AppendRecord(TMissCheck::NoCheck);
    ADD_FAILURE() << "append followed a link out of the table";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_FILECORRUPT);
  }
  EXPECT_EQ(file->GetFreeChainHead(), 3);
}

TEST_F(DataFileChainTest, CountersWrapToOne) {
  auto file = TableWithRecords(0);
  // One below the largest 32-bit signed value: the first call reaches 2147483647, and the next
  // goes to 1, skipping 0 and the negative numbers.
  file->SetLastAutoInc(2147483646);
  EXPECT_EQ(file->NextAutoInc(), 2147483647);
  EXPECT_EQ(file->NextAutoInc(), 1);
  EXPECT_EQ(file->GetLastAutoInc(), 1);

  // A new record buffer takes the next value in its bytes 5-8.
  file->SetLastAutoInc(2147483647);
  auto record = file->AllocateRecord();
  record->Prepare(true);
  EXPECT_EQ(record->GetAutoInc(), 1);

  for (int i = 0; i < 3; ++i) file->NextBlobStamp();
  EXPECT_EQ(file->GetBlobStamp(), 3);
  // No record was written, yet both counters must reach the file, as they are kept in the header.
  file->FlushBuffers(false, false, false);
  file.reset();
  file = OpenTable();
  EXPECT_EQ(file->GetLastAutoInc(), 1);
  EXPECT_EQ(file->GetBlobStamp(), 3);
}

}  // namespace
}  // namespace kiri::test
