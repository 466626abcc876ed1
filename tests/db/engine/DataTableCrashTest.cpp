// A writer killed at random moments. A helper process (kiri_table_crasher)
// appends and deletes records of the workload table in a loop, each change
// with its index keys and its MEMO, and is killed with SIGKILL after a seeded
// random time. After every kill the table opens as a first cursor opens it,
// every record reads, and the files are checked byte by byte.
//
// Two kinds of kill take turns:
//  - behind a reader: this process takes the table's read lock first and
//    kills the writer while holding it, so the kill lands anywhere in the
//    writer's loop except inside its write lock. The files are then whole:
//    each index equals the records exactly and every MEMO reads back.
//  - bare: the kill may land inside a write-out. Each file stays sound on its
//    own (it opens and passes its check, records read, the deleted chain names
//    no record in use); across files the index and BLOB write-outs that had
//    not run yet are missing, which no order of writes without a journal can
//    prevent. The next round starts again from the last whole state.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "DataTableTestSupport.h"
#include "TableFilesCheck.h"
#include "support/ChildProcess.h"

namespace kiri::test {
namespace {

using workload::kTableName;

constexpr int kKills = 60;

class DataTableCrashTest : public DataTableFixture {
 protected:
  void Save() {
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
      const std::string name = std::string(kTableName) + ext;
      std::filesystem::copy_file(dir / name, dir / (name + ".good"), std::filesystem::copy_options::overwrite_existing);
    }
  }
  void Restore() {
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
      const std::string name = std::string(kTableName) + ext;
      std::filesystem::copy_file(dir / (name + ".good"), dir / name, std::filesystem::copy_options::overwrite_existing);
    }
  }

  // The checks after a kill; `whole`: the kill did not land in a write lock.
  void CheckAfterKill(bool whole) {
    TDataSession reader(false);
    TDataTable* t = OpenTable(Database(reader));
    ASSERT_NE(t, nullptr);
    t->ReadLock();
    ASSERT_NO_THROW(t->VerifyHeaders());
    std::int32_t live = 0;
    for (std::int32_t n = 1; n <= t->GetLastRecordNumber(); ++n) {
      TRecord* record = t->GetRecord(n, TMissCheck::Check);
      ASSERT_NE(record, nullptr) << "record " << n;
      const std::uint8_t* b = record->GetBuffer();
      if (record->GetState() == 0) {
        ++live;
        const std::int32_t id = workload::IdOf(b);
        EXPECT_EQ(workload::IdentityOf(b), id) << "record " << n;
        EXPECT_EQ(workload::NameOf(b), workload::ExpectedName(id)) << "record " << n;
        if (whole) {
          EXPECT_EQ(workload::ReadMemo(*t, b, n), workload::ExpectedMemo(id)) << "record " << n;
        }
      }
      t->ReleaseRecord(record);
    }
    t->ReadUnlock();
    if (whole) {
      EXPECT_EQ(t->GetRecordCount(), live);
    }
    const TDatView dat(ReadFileBytes(dir / "Visits.DAT"));
    EXPECT_EQ(dat.ChainProblem(), "");
    EXPECT_LE(dat.Next() - 1, dat.RecordsInFile());
    if (whole) CheckIndexesAgainstRecords(ReadFileBytes(dir / "Visits.IDX"), dat);
  }
};

TEST_F(DataTableCrashTest, KilledWritersLeaveTablesThatOpenReadAndCheckClean) {
  MakeTable(20);
  Save();
  std::mt19937 rng(20240611u);
  int changedRounds = 0;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE(round);
    const bool behindReader = round % 2 == 0;
    const std::string before = Paths().Bytes();
    {
      TDataSession gateSession(false);
      TDataTable* gate = OpenTable(Database(gateSession));
      ASSERT_NE(gate, nullptr);
      ChildProcess writer("kiri_table_crasher", {Folder(), kTableName, std::to_string(rng())});
      ASSERT_EQ(writer.ReadLine(), "ready");
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 18000));
      if (behindReader) gate->ReadLock();
      writer.Kill();
      gate->ReadUnlock();
    }
    EXPECT_TRUE(Paths().AllLocks().empty()) << "the killed writer's locks are gone";
    CheckAfterKill(behindReader);
    if (::testing::Test::HasFailure()) return;
    if (Paths().Bytes() != before) ++changedRounds;
    if (behindReader) {
      Save();
    } else {
      Restore();
    }
  }
  EXPECT_GT(changedRounds, kKills * 3 / 4) << "the writer got to work before most kills";
}

}  // namespace
}  // namespace kiri::test
