// Countdown fault loops over the data file: fail the 1st, 2nd, ... call of an
// OS operation until none fires. Each run must end in success or the file's
// read or write error, leave a file that opens and passes its check, and keep
// every buffered change so that the next write-out completes the work.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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


// --- Every OS operation of a whole workload -----------------------------------------

// What a reader of the file finds: why it does not open or fails its check, or
// its header's counts and every record ("-" for a deleted one).
struct TDiskState {
  std::string Problem;
  std::int32_t Next = 0;
  std::int32_t ChainHead = 0;
  std::vector<std::string> Records;

  bool operator==(const TDiskState&) const = default;
  std::string Describe() const {
    if (!Problem.empty()) return Problem;
    std::string text = "next " + std::to_string(Next) + ", chain " + std::to_string(ChainHead) + ":";
    for (std::size_t i = 0; i < Records.size() && i < 12; ++i) text += " " + Records[i];
    return text;
  }
};

// A failed write-out is not atomic over its writes (records, then the header),
// but the header is written last: the file holds the state after, or the header
// of the state before with each record as it was before or after.
bool BeforeOrAfter(const TDiskState& disk, const TDiskState& before, const TDiskState& after) {
  if (disk == before || disk == after) return true;
  if (!disk.Problem.empty() || !before.Problem.empty()) return false;
  if (disk.Next != before.Next || disk.ChainHead != before.ChainHead) return false;
  for (std::size_t i = 0; i < disk.Records.size(); ++i) {
    const bool old = i < before.Records.size() && disk.Records[i] == before.Records[i];
    const bool changed = i < after.Records.size() && disk.Records[i] == after.Records[i];
    if (!old && !changed) return false;
  }
  return true;
}

class DataFileWorkloadFaultTest : public DataFileFixture {
 protected:
  // The handles of one run: this user's, and another user's.
  struct TRun {
    std::unique_ptr<TDataFile> Mine;
    std::unique_ptr<TDataFile> Other;
  };
  struct TStep {
    const char* What;
    std::function<void(TRun&)> Change;
    std::function<void(TRun&)> WriteOut;  // empty: the step writes nothing
  };

  void SetUp() override {
    DataFileFixture::SetUp();
    owner.Settings.ForceBufferFlush = true;  // every write-out flushes
  }

  static void SetText(TDataFile& file, std::int32_t number, const std::string& text) {
    TRecord* record = file.GetRecord(number, TMissCheck::NoCheck);
    std::memset(record->GetBuffer() + kRecordPrefixSize + 1, 0, 89);
    std::memcpy(record->GetBuffer() + kRecordPrefixSize + 1, text.data(), text.size());
    record->MarkDirty();
    file.ReleaseRecord(record);
  }
  static void Delete(TDataFile& file, std::int32_t number) {
    TRecord* record = file.GetRecord(number, TMissCheck::NoCheck);
    file.DeleteRecord(*record);
    file.ReleaseRecord(record);
  }

  // Create and reopen; append more records than the cache holds; change and delete some
  // (the appends reuse the deleted numbers); empty; another user appends; this
  // user refreshes and reads what the other wrote.
  std::vector<TStep> Steps() {
    const auto writeOut = [](TRun& run) { run.Mine->FlushBuffers(true, false, false); };
    return {
        {"create",
         [this](TRun& run) {
           const auto fields = HundredByteFields();
           run.Mine = NewFile();
           run.Mine->CreateHeader(0, 0, fields.data(), 1, 0, "Test table", "", false, 1, 2);
         },
         [](TRun& run) { run.Mine->FlushBuffers(false, true, false); }},
        {"reopen",
         [this](TRun& run) {
           run.Mine.reset();  // a table just created is the creator's alone
           run.Mine = OpenTable();
         },
         {}},
        {"append",
         [](TRun& run) {
           for (int i = 1; i <= 300; ++i) AppendText(*run.Mine, "r" + std::to_string(i));
         },
         writeOut},
        {"change and delete",
         [](TRun& run) {
           for (std::int32_t n : {2, 150, 151, 299}) SetText(*run.Mine, n, "c" + std::to_string(n));
           Delete(*run.Mine, 3);
           Delete(*run.Mine, 200);
           for (const char* text : {"a", "b", "c"}) AppendText(*run.Mine, text);
         },
         writeOut},
        {"empty",
         [](TRun& run) {
           run.Mine->EmptyData();
           run.Mine->DropCachedRecords();
         },
         writeOut},
        {"another user appends",
         [this](TRun& run) {
           run.Other = OpenTable();
           AppendText(*run.Other, "other");
         },
         [](TRun& run) { run.Other->FlushBuffers(true, false, false); }},
        {"refresh",
         [](TRun& run) {
           EXPECT_TRUE(run.Mine->RefreshHeader());
           run.Mine->DropCachedRecords();
           EXPECT_EQ(TextOf(*run.Mine, 1), "other");
         },
         {}},
    };
  }

  // Read from a copy of the file, so that the handles of the run (a creator's
  // is exclusive) and their shared file object stay as they are.
  TDiskState Disk() {
    TDiskState state;
    std::filesystem::remove(PathOf("copy.DAT"));
    if (std::filesystem::exists(PathOf())) std::filesystem::copy_file(PathOf(), PathOf("copy.DAT"));
    std::unique_ptr<TDataFile> file;
    try {
      file = OpenTable("copy.DAT");
    } catch (const EKiriEngineError& e) {
      // Missing, or cut short before its header and descriptors were written:
      // a table that was never created.
      const bool never = e.ErrorCode == KIRI_OSENOENT || e.ErrorCode == KIRI_READERR;
      state.Problem = never ? "does not open" : "does not open: " + std::to_string(e.ErrorCode);
      return state;
    }
    try {
      file->VerifyHeader();
      state.Next = file->GetNextRecordNumber();
      state.ChainHead = file->GetFreeChainHead();
      for (std::int32_t n = 1; n < state.Next; ++n) {
        TRecord* record = file->GetRecord(n, TMissCheck::NoCheck, true);
        const char* text = reinterpret_cast<const char*>(record->GetBuffer() + kRecordPrefixSize + 1);
        state.Records.push_back(record->GetState() == 0 ? std::string(text) : "-");
        file->ReleaseRecord(record);
      }
    } catch (const EKiriEngineError& e) {
      state.Problem = "fails its check: " + std::to_string(e.ErrorCode);
    }
    return state;
  }

  os::FaultyFileSystem fs{os::RealFs()};
  os::ScopedFileSystem scope{fs};
};

TEST_F(DataFileWorkloadFaultTest, EveryOperationFailingInTurn) {
  const std::vector<TStep> steps = Steps();
  // The states without faults: before the first step, then after each.
  std::vector<TDiskState> states = {Disk()};
  {
    TRun run;
    for (const TStep& step : steps) {
      step.Change(run);
      if (step.WriteOut) step.WriteOut(run);
      states.push_back(Disk());
    }
  }
  ASSERT_EQ(states[0].Problem, "does not open");
  ASSERT_EQ(states[1].Next, 1);
  ASSERT_EQ(states[3].Records.size(), 300u);
  ASSERT_EQ(states[4].Records[1], "c2");
  ASSERT_EQ(states[4].Records[2], "b");
  ASSERT_EQ(states[4].Records[199], "a");
  ASSERT_EQ(states[4].Records[300], "c");
  ASSERT_EQ(states[5].Next, 1);
  ASSERT_EQ(states[7].Records, std::vector<std::string>{"other"});

  struct TOpCase {
    const char* What;
    os::Op Op;
  };
  const std::vector<TOpCase> ops = {
      {"write", Op::Write}, {"seek", Op::Seek}, {"read", Op::Read}, {"flush", Op::Flush}, {"truncate", Op::Truncate}};
  for (const TOpCase& op : ops) {
    SCOPED_TRACE(op.What);
    bool fired = true;
    int faults = 0;
    for (int n = 1; fired && n < 500; ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n));
      std::filesystem::remove(PathOf());
      TRun run;
      std::size_t k = 0;
      bool failed = false;
      bool inWriteOut = false;
      const int before = fs.Count(op.Op);
      fs.FailNth(op.Op, n);
      try {
        for (; k < steps.size(); ++k) {
          inWriteOut = false;
          steps[k].Change(run);
          inWriteOut = true;
          if (steps[k].WriteOut) steps[k].WriteOut(run);
        }
      } catch (const EKiriEngineError& e) {
        failed = true;
        EXPECT_TRUE(e.ErrorCode == KIRI_READERR || e.ErrorCode == KIRI_WRITEERR) << e.ErrorCode;
        EXPECT_EQ(e.ContextTable, "orders");
        EXPECT_NE(e.ContextExtra.find("orders.DAT"), std::string::npos) << e.ContextExtra;
      }
      fired = fs.Count(op.Op) - before >= n;
      fs.Clear();
      EXPECT_EQ(failed, fired) << "a fault that fired was reported, and only such a fault";
      if (!failed) {
        EXPECT_EQ(Disk(), states.back()) << Disk().Describe();
        continue;
      }
      ++faults;
      SCOPED_TRACE(std::string("failed in step ") + steps[k].What + (inWriteOut ? " (write-out)" : ""));
      const TDiskState disk = Disk();
      EXPECT_TRUE(BeforeOrAfter(disk, states[k], states[k + 1]))
          << "found " << disk.Describe() << "; before " << states[k].Describe() << "; after "
          << states[k + 1].Describe();
      if (!inWriteOut) continue;
      // Nothing buffered was lost: the write-out again completes the step, and
      // the rest of the workload runs as without the fault.
      steps[k].WriteOut(run);
      EXPECT_EQ(Disk(), states[k + 1]) << Disk().Describe();
      for (std::size_t rest = k + 1; rest < steps.size(); ++rest) {
        steps[rest].Change(run);
        if (steps[rest].WriteOut) steps[rest].WriteOut(run);
      }
      EXPECT_EQ(Disk(), states.back()) << Disk().Describe();
    }
    EXPECT_FALSE(fired) << "the loop ended before the faults ran out";
    EXPECT_GT(faults, 0) << "the workload never reached the operation";
  }
}

}  // namespace
}  // namespace kiri::test
