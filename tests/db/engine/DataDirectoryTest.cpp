// Databases and their shared tables: one object per table and kind, the
// counts, exclusivity, existence, temporary names, renaming and deleting, the
// lost index file, and the database maker the engine installs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "DataTableTestSupport.h"

namespace kiri::test {
namespace {

using workload::kTableName;

// Drives a database object and the shared tables it owns, checking the results against counts,
// return codes and the bytes on disk. A typical test makes the files, opens them through the
// database and receives a pointer to a table that several opens may share. The database frees that
// table once its last cursor closes and no transaction holds it, so the order of closes decides
// how long a pointer stays usable. Refusals come in two forms: negative return values, and raised
// errors whose code CodeOf hands back for comparison. Some tests also swap the file system, the
// database maker or the remote channel before they open anything.
class DataDirectoryTest : public DataTableFixture {};

// The counts run as open/user: 1/1 after OpenTable, 2/2 after the plain open, 3/2 after the SQL
// source alone and 4/3 after the open with both kinds. The closes then undo these steps, and the
// table must survive until the open count reaches zero.
TEST_F(DataDirectoryTest, OneSharedTablePerNameAndKindWithItsCounts) {
  MakeTable(2);
  TDataTable* first = OpenTable();
  ASSERT_NE(first, nullptr);
  TDataTable* second = nullptr;
  // Trimmed and without regard to case: the same table.
  ASSERT_EQ(db->OpenSharedTable("  visits ", {}, second), 0);
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->GetOpenCount(), 2);
  EXPECT_EQ(first->GetUserCount(), 2);
  EXPECT_EQ(db->GetTables().size(), 1u);

  // A cursor of exactly one SQL kind is no user; one of both kinds is.
  TDataTable* source = nullptr;
  TSharedTableOpen sqlSource;
  sqlSource.SqlSource = true;
  ASSERT_EQ(db->OpenSharedTable(kTableName, sqlSource, source), 0);
  TSharedTableOpen both = sqlSource;
  both.ResultTable = true;
  ASSERT_EQ(db->OpenSharedTable(kTableName, both, source), 0);
  EXPECT_EQ(first->GetOpenCount(), 4);
  EXPECT_EQ(first->GetUserCount(), 3);

  // The same name in memory is another table (which does not exist).
  TSharedTableOpen memory;
  memory.InMemory = true;
  TDataTable* inMemory = nullptr;
  // A table that does not exist is raised as an error, while the exclusive conflict further down
  // comes back as a return value. A caller has to be ready for both.
  EXPECT_EQ(CodeOf([&] { db->OpenSharedTable(kTableName, memory, inMemory); }), KIRI_OSENOENT);
  EXPECT_EQ(db->GetTables().size(), 1u) << "a failed open appends nothing";

  // The table is already open shared, so an exclusive request gets -11013 and leaves the open
  // count at 4.
  TSharedTableOpen exclusive;
  exclusive.Exclusive = true;
  TDataTable* refused = nullptr;
  EXPECT_EQ(db->OpenSharedTable(kTableName, exclusive, refused), -11013);
  EXPECT_EQ(first->GetOpenCount(), 4);

  // The last two arguments repeat the kind of cursor being closed. With one SQL flag the user
  // count stays at 3, with both it drops to 2, mirroring the opens; a close with the wrong flags
  // would leave the user count off.
  EXPECT_EQ(db->CloseSharedTable(first, false, true, false), 0);
  EXPECT_EQ(first->GetUserCount(), 3);
  EXPECT_EQ(db->CloseSharedTable(first, false, true, true), 0);
  EXPECT_EQ(first->GetUserCount(), 2);
  EXPECT_EQ(db->CloseSharedTable(first, false, false, false), 0);
  EXPECT_TRUE(first->IsOpen()) << "one cursor still uses the files";
  // This brings the open count to zero. From here on first and second point at a freed object, so
  // the checks that follow look only at the database's list.
  EXPECT_EQ(db->CloseSharedTable(first, false, false, false), 0);
  EXPECT_TRUE(db->GetTables().empty()) << "the last close frees the shared table";

  // This table was built directly and never entered the database's list, so closing it answers
  // -11010 instead of 0.
  TDataTable stranger(*db);
  EXPECT_EQ(db->CloseSharedTable(&stranger, false, false, false), -11010);
}

TEST_F(DataDirectoryTest, AnExclusiveTableAdmitsOnlyItsClones) {
  MakeTable(1);
  TSharedTableOpen exclusive;
  exclusive.Exclusive = true;
  TDataTable* original = OpenTable(exclusive);
  TDataTable* other = nullptr;
  EXPECT_EQ(db->OpenSharedTable(kTableName, {}, other), -11013);
  // The clone request keeps Exclusive set and adds Clone. It is the Clone flag that turns the
  // -11013 above into success, and the caller gets the original object with its open count raised
  // to 2.
  TSharedTableOpen clone = exclusive;
  clone.Clone = true;
  TDataTable* cloned = nullptr;
  ASSERT_EQ(db->OpenSharedTable(kTableName, clone, cloned), 0);
  EXPECT_EQ(cloned, original);
  EXPECT_EQ(original->GetOpenCount(), 2);
  // Closed and open again, the table takes the new request's options.
  db->CloseSharedTable(original, false, false, false);
  // Both opens have to be closed. While one remained, the exclusive table would still be in the
  // list and the shared open below would be refused.
  db->CloseSharedTable(original, false, false, false);
  TDataTable* shared = OpenTable();
  EXPECT_FALSE(shared->IsExclusive());
}

TEST_F(DataDirectoryTest, UpperAndLowerCaseNamesReachTheSameFiles) {
  // The true asks for BLOB fields, so there is a third file whose sharing can be compared below.
  workload::CreateTable(*db, true, "UserTable");
  TDataTable* upper = nullptr;
  ASSERT_EQ(db->OpenSharedTable("UserTable", {}, upper), 0);
  // Another session's database: its own shared table, the same files.
  TDataSession other(false);
  TDataTable* lower = nullptr;
  ASSERT_EQ(Database(other).OpenSharedTable("usertable", {}, lower), 0);
  EXPECT_NE(lower, upper);
  // The sessions have separate table objects but meet in the same underlying file objects,
  // although the names differ in case. Without that, the append below would not have to show up in
  // the second session.
  EXPECT_EQ(lower->GetDataFile().GetSharedFile(), upper->GetDataFile().GetSharedFile());
  EXPECT_EQ(lower->GetIndexFile().GetSharedFile(), upper->GetIndexFile().GetSharedFile());
  EXPECT_EQ(lower->GetBlobFile().GetSharedFile(), upper->GetBlobFile().GetSharedFile());
  workload::TTableWriter(*upper).Append();
  lower->ReadLock();
  EXPECT_EQ(lower->GetLastRecordNumber(), 1) << "a change through one name is seen through the other";
  lower->ReadUnlock();
}

TEST_F(DataDirectoryTest, ExistenceAnswersFromTheTablesThenFromTheFiles) {
  MakeTable(0);
  TDataTable* memory = nullptr;
  // The memory table stays open after its creation, so it is the one entry in the table list while
  // the cases below run.
  ASSERT_EQ(db->CreateSharedTable("Scratch", true, false, workload::Definition(false), memory), 0);
  struct Case {
    const char* name;
    bool inMemory;
    bool exists;
  };
  // Each row holds a name, the kind asked for and the expected answer. Case, surrounding blanks
  // and a .DAT extension make no difference, but the kind does: Scratch is found in memory and not
  // on disk, Visits the other way round.
  const Case cases[] = {
      {"Visits", false, true},       {"visits.dat", false, true}, {" VISITS ", false, true},
      {"Visits", true, false},       {"Scratch", true, true},     {"Scratch.DAT", true, true},
      {"Scratch", false, false},     {"Nothing", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db->TableExists(c.name, c.inMemory), c.exists);
  }
  // The single entry is Scratch, so asking whether Visits exists opened no shared table for it.
  EXPECT_TRUE(db->GetTables().size() == 1) << "the disk table was found by its files alone";
  db->CloseSharedTable(memory, false, false, false);
  EXPECT_TRUE(db->TableExists("Scratch", true)) << "a memory table lives on after its last close";
}

TEST_F(DataDirectoryTest, TemporaryNamesSkipTablesThatExist) {
  // The expected name is rebuilt from the thread's id: up to five leading digits, then a counter.
  // Thread 1234567 gives the prefix 12345 and the first name 123450.DAT. The id is widened to 64
  // bits before it is negated, so the smallest 32-bit value cannot overflow, and no minus sign can
  // take up one of the five places.
  std::int64_t id = static_cast<std::int32_t>(gettid());
  if (id < 0) id = -id;
  const std::string prefix = std::to_string(id).substr(0, 5);
  EXPECT_EQ(db->GetTempTableName(false), prefix + "0.DAT");
  // Taking the name with counter 0 on disk forces the next disk name to counter 1.
  workload::CreateTable(*db, false, (prefix + "0").c_str());
  EXPECT_EQ(db->GetTempTableName(false), prefix + "1.DAT");
  EXPECT_EQ(db->GetTempTableName(true), prefix + "0.DAT") << "memory tables are counted apart";
}

TEST_F(DataDirectoryTest, TransactionsStartOnceAndKeepUnusedTablesUntilTheyEnd) {
  MakeTable(1);
  TDataTable* table = OpenTable();
  db->StartTransaction(false);
  // The second start does not nest: a single commit further down is enough to clear the database's
  // flag.
  db->StartTransaction(false);
  EXPECT_TRUE(db->InTransactionFlag());
  EXPECT_TRUE(table->InTransactionFlag());
  // This was the table's only cursor. Outside a transaction the close would free it; here it stays
  // open and listed until the final commit.
  db->CloseSharedTable(table, false, false, false);
  ASSERT_EQ(db->GetTables().size(), 1u) << "the transaction holds the table";
  EXPECT_TRUE(table->IsOpen());

  // A table opened inside the transaction joins it.
  workload::CreateTable(*db, false, "Other");
  TDataTable* other = nullptr;
  ASSERT_EQ(db->OpenSharedTable("Other", {}, other), 0);
  EXPECT_TRUE(other->InTransactionFlag());

  // An interval commit: the tables stay in the transaction, the database not.
  db->Commit(false, false, false);
  EXPECT_FALSE(db->InTransactionFlag());
  EXPECT_TRUE(other->InTransactionFlag());
  ASSERT_EQ(db->GetTables().size(), 2u);
  // With true as the first argument the commit also takes the tables out of the transaction. The
  // first table has no cursor left and is freed, so its pointer is dead from here on; Other still
  // has one cursor and stays listed.
  db->Commit(true, false, false);
  ASSERT_EQ(db->GetTables().size(), 1u) << "the commit frees the table no cursor uses";
  EXPECT_FALSE(other->InTransactionFlag());
  db->CloseSharedTable(other, false, false, false);
  EXPECT_TRUE(db->GetTables().empty());
}

TEST_F(DataDirectoryTest, DeletingOrRenamingAnOpenTableIsRefused) {
  MakeTable(1);
  // The bytes are taken before the open and compared after the close, so the comparison also shows
  // that merely opening and closing the table changes nothing on disk.
  const std::string before = Paths().Bytes();
  TDataTable* table = OpenTable();
  EXPECT_EQ(db->DeleteSharedTable(kTableName, false), -11013);
  EXPECT_EQ(db->RenameSharedTable(kTableName, "Moved", false, false), -11013);
  db->CloseSharedTable(table, false, false, false);
  EXPECT_EQ(Paths().Bytes(), before) << "nothing was deleted or moved";
  // The same delete succeeds once the cursor is gone, and the lower-case name still reaches the
  // files.
  EXPECT_EQ(db->DeleteSharedTable("visits", false), 0);
  for (const char* ext : {".DAT", ".IDX", ".BLB"}) EXPECT_FALSE(std::filesystem::exists(dir / (std::string(kTableName) + ext)));
}

TEST_F(DataDirectoryTest, RenameWithBackupKeepsTheOldFilesUnderBackupNames) {
  MakeTable(2);
  workload::CreateTable(*db, false, "Plain");
  // Older backups of the target name give way.
  WriteFileBytes(dir / "Visits.DBK", "old");
  WriteFileBytes(dir / "Visits.IBK", "old");
  WriteFileBytes(dir / "Visits.BBK", "old");
  const std::string dat = ReadFileBytes(dir / "Visits.DAT");
  const std::string idx = ReadFileBytes(dir / "Visits.IDX");
  const std::string blb = ReadFileBytes(dir / "Visits.BLB");
  // Source and target are the same name, which works because the backup flag changes the
  // extensions: .DAT, .IDX and .BLB become .DBK, .IBK and .BBK. Afterwards no table is left under
  // the old name.
  ASSERT_EQ(db->RenameSharedTable(kTableName, kTableName, true, false), 0);
  EXPECT_EQ(ReadFileBytes(dir / "Visits.DBK"), dat);
  EXPECT_EQ(ReadFileBytes(dir / "Visits.IBK"), idx);
  EXPECT_EQ(ReadFileBytes(dir / "Visits.BBK"), blb);
  EXPECT_FALSE(std::filesystem::exists(dir / "Visits.DAT"));

  // A table without BLOB fields has two files to move.
  ASSERT_EQ(db->RenameSharedTable("Plain", "Plain", true, false), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "Plain.DBK"));
  EXPECT_TRUE(std::filesystem::exists(dir / "Plain.IBK"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Plain.BBK"));
}

TEST_F(DataDirectoryTest, APlainRenameNeverReplacesAnotherTable) {
  MakeTable(2);
  workload::CreateTable(*db, false, "Taken");
  TTablePaths taken = Paths("Taken");
  const std::string visits = Paths().Bytes();
  // Only Taken.IDX is in the way of the second file: still nothing moves.
  std::filesystem::remove(taken.Dat);
  const std::string takenIndex = ReadFileBytes(taken.Idx);
  // The first file's target is free and only the second is taken. A rename that moved file by file
  // would already have moved Visits.DAT when it met the obstacle, so all targets have to be
  // checked before the first move.
  EXPECT_EQ(CodeOf([&] { db->RenameSharedTable(kTableName, "Taken", false, false); }), KIRI_TABLEEXISTS);
  EXPECT_EQ(Paths().Bytes(), visits);
  EXPECT_EQ(ReadFileBytes(taken.Idx), takenIndex);
  EXPECT_FALSE(std::filesystem::exists(taken.Dat));

  ASSERT_EQ(db->RenameSharedTable(kTableName, "Moved", false, false), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "Visits.DAT"));
  // Opening under the new name and verifying the headers shows that the files moved as a matching
  // set, still counting two records.
  TDataTable* moved = nullptr;
  ASSERT_EQ(db->OpenSharedTable("Moved", {}, moved), 0);
  moved->VerifyHeaders();
  EXPECT_EQ(moved->GetRecordCount(), 2);
}

TEST_F(DataDirectoryTest, ALostIndexFileIsMadeAnewAndTheLossReported) {
  MakeTable(3);
  {
    TDataTable* table = OpenTable();
    // Deleting the middle record gives the data file a deleted record, whose state must still be
    // readable when the index file is gone.
    workload::TTableWriter(*table).Delete(2);
    db->CloseSharedTable(table, false, false, false);
  }
  std::filesystem::remove(dir / "Visits.IDX");
  std::vector<std::string> traced;
  session->SetTraceCallback([&](std::string_view text) { traced.emplace_back(text); });

  TDataTable* table = OpenTable();
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->IsIndexFileRecreated());
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_NE(traced[0].find("Visits.IDX"), std::string::npos) << traced[0];
  EXPECT_NO_THROW(table->VerifyHeaders()) << "the new index file is not checked";
  // The index definitions were lost with the file, so the new one has no secondary indexes and a
  // primary index without fields, which means record-number order.
  EXPECT_EQ(table->GetSecondaryCount(), 0);
  EXPECT_EQ(table->GetIndexDesc(kPrimaryIndex).FieldCount(), 0);
  // The records read in natural order; the deleted one reads as deleted.
  for (std::int32_t n = 1; n <= 3; ++n) {
    // Each record obtained here is given back with ReleaseRecord before the next one is fetched.
    TRecord* record = table->GetRecord(n, TMissCheck::Check);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetState(), n == 2 ? 1 : 0);
    if (n != 2) {
      EXPECT_EQ(workload::IdOf(record->GetBuffer()), n);
    }
    table->ReleaseRecord(record);
  }
  table->ReadUnlock();
  // A second cursor finds the files open and reports nothing again.
  OpenTable();
  EXPECT_EQ(traced.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / "Visits.IDX"));
}

TEST_F(DataDirectoryTest, ExclusiveTablesWriteAtCloseUnlessTemporaryAndDiscarded) {
  MakeTable(0);
  for (const bool temporary : {false, true}) {
    SCOPED_TRACE(temporary);
    TSharedTableOpen how;
    how.Exclusive = true;
    how.Temporary = temporary;
    // Taken anew in each pass, because the first pass leaves its record in the files and the
    // second has to compare against that state.
    const std::string before = Paths().Bytes();
    RecordingFileSystem fs(os::RealFs());
    // From here file operations go through the recording file system. It is declared before the
    // scope and so outlives it, and Recording is switched on only just before the close, so that
    // only the close's own writes are listed.
    os::ScopedFileSystem scope(fs);
    TDataTable* table = OpenTable(how);
    EXPECT_FALSE(table->WriteLock()) << "an exclusive table takes no lock";
    // The append is done by hand: fill a byte after the record prefix, mark the record dirty,
    // release it and raise the count. Nothing reaches the disk at any of these steps.
    TRecord* record = table->AppendRecord(TMissCheck::NoCheck);
    record->GetBuffer()[kRecordPrefixSize] = 1;
    record->MarkDirty();
    table->ReleaseRecord(record);
    table->IncRecordCount();
    // What an exclusive cursor's write-out does: the headers are only marked.
    table->MarkHeadersChanged(true, true, false);
    EXPECT_EQ(Paths().Bytes(), before) << "an exclusive table's change waits for the close";
    EXPECT_TRUE(Paths().AllLocks().empty());
    fs.Recording = true;
    // Both passes ask for the discard with the second argument, but only the temporary table
    // follows it. The other one writes its records first and then the two headers.
    db->CloseSharedTable(table, true, false, false);
    if (temporary) {
      EXPECT_TRUE(fs.WriteOrder().empty()) << "a discarded temporary table writes nothing";
    } else {
      EXPECT_EQ(fs.WriteOrder(), (std::vector<std::string>{".DAT:contents", ".DAT:header", ".IDX:header"}));
      EXPECT_NE(Paths().Bytes(), before);
    }
  }
}

TEST_F(DataDirectoryTest, FilesWithTheReadOnlyAttributeTakeNoLocks) {
  MakeTable(1);
  for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
    std::filesystem::permissions(dir / (std::string(kTableName) + ext), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
  }
  TDataTable* table = OpenTable();
  EXPECT_TRUE(table->IsReadOnly());
  EXPECT_TRUE(table->TakesNoLocks());
  // False means here that no lock was taken, not that the call failed.
  EXPECT_FALSE(table->ReadLock());
  EXPECT_FALSE(table->WriteLock());
  EXPECT_FALSE(table->LockRecord(1));
  db->StartTransaction(false);
  EXPECT_FALSE(table->InTransactionFlag()) << "a read-only table joins no transaction";
  EXPECT_TRUE(Paths().AllLocks().empty());
  db->Rollback(false);
  for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
    std::filesystem::permissions(dir / (std::string(kTableName) + ext), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
}

TEST_F(DataDirectoryTest, TheEngineInstallsTheDatabaseMakerAtStart) {
  EXPECT_NE(dynamic_cast<TDataDirectory*>(db), nullptr);
  // With the engine stopped its database maker is gone too, so the session below falls back to
  // plain database objects.
  StopEngine();
  {
    // Without the engine a session keeps the plain database objects.
    TDataSession plain(false);
    TSessionDatabase& other = plain.OpenDatabase("x", Folder(), false);
    EXPECT_EQ(dynamic_cast<TDataDirectory*>(&other), nullptr);
  }
  // A maker installed by somebody else stays through start and stop.
  SetDatabaseFactory([](TDataSession& s) { return std::make_unique<TSessionDatabase>(s); });
  StartEngine();
  {
    TDataSession mine(false);
    EXPECT_EQ(dynamic_cast<TDataDirectory*>(&mine.OpenDatabase("x", Folder(), false)), nullptr);
  }
  // The foreign maker has to be cleared before the restart, since a start leaves an installed
  // maker in place. The stop and start then put the engine's own maker back and leave the engine
  // running, as it was when the test began.
  SetDatabaseFactory({});
  StopEngine();
  StartEngine();
}

TEST_F(DataDirectoryTest, EmptyingAndTheIndexBackupWorkOnTheWholeFiles) {
  MakeTable(4);
  TSharedTableOpen exclusive;
  exclusive.Exclusive = true;
  TDataTable* t = OpenTable(exclusive);
  // The backup has to be made before the append, so that it holds the header with four records.
  t->BackupIndexFile();
  const std::string saved = ReadFileBytes(dir / "Visits.IDX");
  EXPECT_EQ(ReadFileBytes(dir / "Visits.IBK"), saved);
  workload::TTableWriter(*t).Append();
  t->FlushBuffers(false, false, false, false, false);
  EXPECT_NE(ReadFileBytes(dir / "Visits.IDX"), saved);
  t->RestoreIndexFile(false, true);
  // Only the leading bytes are compared, as many as the backup had, so the restored file is
  // allowed to be longer.
  EXPECT_EQ(ReadFileBytes(dir / "Visits.IDX").substr(0, saved.size()), saved);
  EXPECT_FALSE(std::filesystem::exists(dir / "Visits.IBK"));
  // The table still holds index state from after the append in memory. Dropping the buffers makes
  // it read the restored file, and the count goes back from five to four.
  t->DropBuffers(true, true);
  EXPECT_EQ(t->GetRecordCount(), 4) << "the index header of the backup";

  t->EmptyFiles();
  db->CloseSharedTable(t, false, false, false);
  TDataTable* empty = OpenTable();
  empty->ReadLock();
  EXPECT_NO_THROW(empty->VerifyHeaders());
  empty->ReadUnlock();
  EXPECT_EQ(empty->GetLastRecordNumber(), 0);
  EXPECT_EQ(empty->GetRecordCount(), 0);
  EXPECT_EQ(empty->GetLastBlockNumber(), 0);
  EXPECT_EQ(empty->GetIndexDesc(kPrimaryIndex).RootPage(), 0);
  // Numbering starts over in the emptied table: the first append gets record number 1.
  EXPECT_EQ(workload::TTableWriter(*empty).Append(), 1);
}

TEST_F(DataDirectoryTest, ARemoteDatabaseKeepsOnlyTheBookkeepingAndRefusesWithoutAServer) {
  // No channel at all: the engine's own client would look for a server on this machine.
  SetRemoteChannelFactory({});
  TDataSession remote(false);
  remote.SetRemote(true);
  // Opened as the SQL engine repeats what the server did: no request.
  auto& rdb = dynamic_cast<TDataDirectory&>(remote.OpenDatabase("Sales", "", true));
  TDataTable* table = nullptr;
  // The table counts as open although no file stands behind it, and no channel is needed to get
  // this far.
  ASSERT_EQ(rdb.OpenSharedTable("Orders", {}, table), 0);
  EXPECT_TRUE(table->IsOpen());
  EXPECT_FALSE(table->GetDataFile().IsOpen()) << "no file of a remote table is opened";
  EXPECT_EQ(table->GetDatabaseName(), "Sales");
  // The server locks; the client keeps which records its cursors hold.
  EXPECT_FALSE(table->ReadLock());
  // False again says that no file lock was taken. The record is noted as held all the same, as the
  // next line shows.
  EXPECT_FALSE(table->LockRecord(5));
  EXPECT_TRUE(table->IsRecordLocked(5));
  table->UnlockRecord(5);
  EXPECT_FALSE(table->IsRecordLocked(5));
  // True keeps the start local. The same call with false further down has to reach the server and
  // raises KIRI_REMOTECONNECT.
  rdb.StartTransaction(true);
  EXPECT_TRUE(table->InTransactionFlag());
  EXPECT_TRUE(table->HoldsTransactionLock());
  table->LockRecord(6);
  // Inside the transaction an unlock is only noted, so record 6 stays held until the commit lets
  // it go. Record 5, unlocked outside a transaction, was released at once.
  table->UnlockRecord(6);
  EXPECT_TRUE(table->IsUnlockDeferred(6));
  rdb.Commit(true, false, true);
  EXPECT_FALSE(table->InTransactionFlag());
  EXPECT_FALSE(table->IsRecordLocked(6));
  // Everything that asks the server refuses while there is none to ask.
  EXPECT_EQ(CodeOf([&] { rdb.StartTransaction(false); }), KIRI_REMOTECONNECT);
  EXPECT_FALSE(table->InTransactionFlag()) << "a start that failed leaves no table in a transaction";
  // A code of 0 means that nothing was raised. The open table Orders answers for Orders.DAT, so
  // the server is not asked; the unknown name on the next line does need it.
  EXPECT_EQ(CodeOf([&] { rdb.TableExists("Orders.DAT", false); }), 0) << "known among the shared tables";
  EXPECT_EQ(CodeOf([&] { rdb.TableExists("Other", false); }), KIRI_REMOTECONNECT);
  EXPECT_EQ(CodeOf([&] { rdb.Rollback(false); }), KIRI_REMOTECONNECT);
  EXPECT_EQ(CodeOf([&] { table->ReadOpenReply(); }), KIRI_REMOTECONNECT);
  EXPECT_EQ(rdb.CloseSharedTable(table, false, false, false), 0);
}

}  // namespace
}  // namespace kiri::test
