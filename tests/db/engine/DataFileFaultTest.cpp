// Countdown fault loops over the data file's write paths: fail the 1st, 2nd,
// ... write until none fires. Each run must end in success or the write error,
// leave a file that opens and passes its check, and keep every buffered change
// so that the next write-out completes the work.

#include <gtest/gtest.h>

#include <set>

#include "DataFileTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::test {
namespace {

using os::Op;

class DataFileFaultTest : public DataFileFixture {
 protected:
  std::vector<TFieldDesc> Fields() {
    return BuildFields({{"ID", eftInteger, estAutoInc}, {"NAME", eftString, estNone, 20}});
  }

  // The change under test: record 2 rewritten, record 3 deleted, four records
  // appended (the first takes number 3 again), then the write-out.
  void Change(TDataFile& file) {
    TRecord* second = file.GetRecord(2, TMissCheck::NoCheck);
    std::memcpy(second->GetBuffer() + 10, "two", 4);
    second->MarkDirty();
    file.ReleaseRecord(second);
    TRecord* third = file.GetRecord(3, TMissCheck::NoCheck);
    file.DeleteRecord(*third);
    file.ReleaseRecord(third);
    for (const char* text : {"a", "b", "c", "d"}) AppendText(file, text);
    file.FlushBuffers(true, true, false);
  }

  void MakeFiveRecords() {
    auto file = CreateTable(Fields());
    for (int i = 1; i <= 5; ++i) AppendText(*file, "r" + std::to_string(i));
    file->FlushBuffers(true, true, false);
  }

  // The file opens, passes its check and every record reads.
  void ExpectConsistentOnDisk() {
    auto file = OpenTable();
    ASSERT_NO_THROW(file->VerifyHeader());
    for (std::int32_t n = 1; n <= file->GetLastRecordNumber(); ++n) {
      TRecord* record = file->GetRecord(n, TMissCheck::NoCheck, true);
      ASSERT_NE(record, nullptr);
      EXPECT_LE(record->GetState(), 1);
      file->ReleaseRecord(record);
    }
  }

  void ExpectChangedContents() {
    auto file = OpenTable();
    file->VerifyHeader();
    EXPECT_EQ(file->GetNextRecordNumber(), 9);
    EXPECT_EQ(file->GetFreeChainHead(), 0);
    const std::vector<std::string> expected = {"r1", "two", "a", "r4", "r5", "b", "c", "d"};
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(TextOf(*file, static_cast<std::int32_t>(i + 1)), expected[i]) << "record " << i + 1;
  }

  os::FaultyFileSystem fs{os::RealFs()};
  os::ScopedFileSystem scope{fs};
};

TEST_F(DataFileFaultTest, ChangeAndWriteOut) {
  bool fired = true;
  int runs = 0;
  for (int n = 1; fired && n < 50; ++n, ++runs) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    MakeFiveRecords();
    auto file = OpenTable();
    const int before = fs.Count(Op::Write);
    fs.FailNth(Op::Write, n);
    try {
      Change(*file);
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KIRI_WRITEERR);
      EXPECT_EQ(e.ContextTable, "orders");
    }
    fired = fs.Count(Op::Write) - before >= n;
    fs.Clear();
    ExpectConsistentOnDisk();
    // Nothing buffered was lost: the next write-out finishes the change.
    file->FlushBuffers(true, false, false);
    file.reset();
    ExpectChangedContents();
  }
  EXPECT_FALSE(fired) << "the loop ended before the faults ran out";
  EXPECT_GE(runs, 4) << "two runs of records and the header: three faults, then none";
}

// Seeks and reads fail too: the change may stop half way, but what reaches the
// file is always a file that opens and passes its check.
TEST_F(DataFileFaultTest, SeeksAndReadsFailingDuringTheChange) {
  for (Op op : {Op::Seek, Op::Read}) {
    bool fired = true;
    for (int n = 1; fired && n < 80; ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n) + " of op " + std::to_string(static_cast<int>(op)));
      MakeFiveRecords();
      auto file = OpenTable();
      const int before = fs.Count(op);
      fs.FailNth(op, n);
      try {
        Change(*file);
      } catch (const EKiriEngineError& e) {
        EXPECT_TRUE(e.ErrorCode == KIRI_READERR || e.ErrorCode == KIRI_WRITEERR) << e.ErrorCode;
      }
      fired = fs.Count(op) - before >= n;
      fs.Clear();
      ExpectConsistentOnDisk();
      file->FlushBuffers(true, false, false);
      file.reset();
      ExpectConsistentOnDisk();
    }
    EXPECT_FALSE(fired);
  }
}

TEST_F(DataFileFaultTest, Creation) {
  const auto fields = Fields();
  // Creates the table with write n failing; true when the fault fired.
  const auto create = [&](int n, std::unique_ptr<TDataFile>& file) {
    file = NewFile();
    const int before = fs.Count(Op::Write);
    fs.FailNth(Op::Write, n);
    try {
      file->CreateHeader(0, 0, fields.data(), static_cast<int>(fields.size()), 0, "", "", false, 0, 0);
      file->FlushBuffers(false, true, false);
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KIRI_WRITEERR);
    }
    fs.Clear();
    return fs.Count(Op::Write) - before >= n;
  };
  bool fired = true;
  for (int n = 1; fired && n < 20; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    std::unique_ptr<TDataFile> file;
    fired = create(n, file);
    if (fired) {
      // Given up at once, the half-created table is refused, never misread.
      file.reset();
      try {
        OpenTable();
        ADD_FAILURE() << "half-created table opened";
      } catch (const EKiriEngineError& e) {
        EXPECT_EQ(e.ErrorCode, KIRI_READERR);
      }
      // Written out again, it is complete.
      create(n, file);
      file->FlushBuffers(false, false, false);
    }
    file.reset();
    auto reopened = OpenTable();
    EXPECT_NO_THROW(reopened->VerifyHeader());
    EXPECT_EQ(reopened->GetChangeCounter(), 1);
  }
  EXPECT_FALSE(fired);
}


}  // namespace
}  // namespace kiri::test
