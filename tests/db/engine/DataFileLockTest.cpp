// The .DAT byte-range locks, the remote copies of header and descriptors, and
// the open of a missing file.

#include <gtest/gtest.h>

#include "DataFileTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::test {
namespace {

// Checks the table data file through separate TDataFile handles on one path, so that a lock taken
// by one handle can be seen to refuse another. The fixture runs file access through a
// FaultyFileSystem, whose count of slept milliseconds shows how long a refused header lock kept
// trying. The other tests look at the exception from opening an absent file and at a copy filled
// from header and descriptor bytes instead of from disk.
class DataFileLockTest : public DataFileFixture {
 protected:
  void MakeTable() { CreateTable(BuildFields({{"NAME", eftString, estNone, 20}})).reset(); }

  // Declared before scope, which refers to it: members are destroyed in reverse order, so the
  // scope ends while fs still exists.
  os::FaultyFileSystem fs{os::RealFs()};
  os::ScopedFileSystem scope{fs};
};

TEST_F(DataFileLockTest, RecordAndHeaderLocksExcludeOtherHandles) {
  MakeTable();
  auto mine = OpenTable();
  auto other = OpenTable();
  // Only the numbers a table can reach have a byte.
  for (std::int32_t bad : {0, -3, kMaxRecordNumber + 2}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(mine->LockRecord(bad));
    EXPECT_FALSE(mine->UnlockRecord(bad));
  }
  EXPECT_TRUE(mine->LockRecord(kMaxRecordNumber + 1));
  EXPECT_TRUE(mine->UnlockRecord(kMaxRecordNumber + 1));

  EXPECT_TRUE(mine->LockRecord(7));
  EXPECT_FALSE(mine->LockRecord(7)) << "the byte is never taken twice";
  EXPECT_FALSE(other->LockRecord(7));
  // Record n is locked at byte kDatRecordLockBase - n, so this raw one-byte lock meets the record
  // lock that mine holds on 7.
  EXPECT_FALSE(other->LockOrUnlockRegion(true, kDatRecordLockBase - 7, 1)) << "record 7 is byte 4294967287";
  EXPECT_TRUE(other->LockRecord(8));
  EXPECT_TRUE(mine->UnlockRecord(7));
  EXPECT_FALSE(mine->UnlockRecord(7)) << "not held any more";
  EXPECT_TRUE(other->LockRecord(7));
  // The data file keeps no list of record locks (their owners are cursors):
  // each byte is released on its own, and an unlock releases that byte only.
  EXPECT_TRUE(other->UnlockRecord(7));
  EXPECT_FALSE(mine->LockRecord(8)) << "still held by the other handle";
  EXPECT_TRUE(other->UnlockRecord(8));
  EXPECT_TRUE(mine->LockRecord(8));
  EXPECT_TRUE(mine->UnlockRecord(8));

  EXPECT_TRUE(mine->LockHeader());
  // Read before the refused attempt, so the difference covers that attempt alone: 32767 tries have
  // 32766 pauses between them, 98298 ms in total.
  const int slept = fs.SleptMilliseconds();
  EXPECT_FALSE(other->LockHeader());
  EXPECT_EQ(fs.SleptMilliseconds() - slept, 32766 * 3) << "32767 tries, 3 ms apart";
  EXPECT_TRUE(mine->UnlockHeader());
  EXPECT_TRUE(other->LockHeader());
  EXPECT_TRUE(other->UnlockHeader());
}

TEST_F(DataFileLockTest, MissingFileRaisesWithTheTableContext) {
  auto file = NewFile("absent.DAT");
  try {
    file->OpenFile();
    FAIL() << "opened a missing file";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_OSENOENT);
    // Both names come from the defaults of TTestTableOwner, not from the path absent.DAT.
    EXPECT_EQ(e.ContextTable, "orders");
    EXPECT_EQ(e.ContextDatabase, "testdb");
  }
  EXPECT_FALSE(file->IsOpen());
}

TEST_F(DataFileLockTest, RemoteCopiesAreTakenOnlyWhole) {
  MakeTable();
  auto source = OpenTable();
  const auto header = source->CopyHeader();
  const std::string headerItem(header.begin(), header.end());
  TFieldDesc desc;
  ASSERT_TRUE(source->GetFieldDesc(1, desc));
  const std::string descItem(desc.Bytes.begin(), desc.Bytes.end());

  TTestTableOwner remoteOwner;
  TDataFile copy(remoteOwner);
  copy.ReadRemoteHeader(headerItem, {descItem});
  EXPECT_EQ(copy.GetRecordSize(), source->GetRecordSize());
  EXPECT_EQ(copy.GetFieldNumber("name"), 1);
  // The stamp goes in as 738594.5 and is stored in the header less 693594, as 45000.5.
  copy.ReadRemoteCounters(41, 9, 693594.0 + 45000.5);
  EXPECT_EQ(copy.GetLastRecordNumber(), 41);
  EXPECT_EQ(copy.GetLastAutoInc(), 9);
  EXPECT_DOUBLE_EQ(filebytes::GetF64(copy.CopyHeader().data() + kDhWriteStamp), 45000.5);

  struct Case {
    const char* what;
    std::string header;
    std::vector<std::string> descs;
  };
  std::string longDescription = headerItem;
  longDescription[kDhDescription] = 51;
  const std::vector<Case> cases = {
      {"short header", headerItem.substr(0, 100), {descItem}},
      {"missing descriptor", headerItem, {}},
      {"short descriptor", headerItem, {descItem.substr(0, 700)}},
      {"description beyond its room", longDescription, {descItem}},
  };
  // The cases share one copy, already filled by the good read above, so a refused read that had
  // replaced anything would show in the field count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      copy.ReadRemoteHeader(c.header, c.descs);
      // ADD_FAILURE does not return, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KIRI_HEADERCORRUPT);
    }
    EXPECT_EQ(copy.GetFieldCount(), 1) << "the old copy stays";
  }
}

}  // namespace
}  // namespace kiri::test
