// Whole-table operations of a cursor: creating a table from a checked
// definition (and what its first open finds), the state it needs, existing
// tables and overwriting, deleting, renaming and emptying, an encrypted table
// with its password, the data header of a closed table, and a cursor's own
// descriptors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CursorIndexCheck.h"
#include "CursorTestSupport.h"
#include "db/support/TextWords.h"

namespace kiri::test {
namespace {

// The tests create a table from StockDefinition through an exclusive cursor, fill it with
// AddRecords and look at the result through new cursors, through the files on disk or through an
// index check that reads those files. Most steps depend on who has the table open: creating over
// it, renaming and deleting need it closed everywhere, while emptying needs it open exclusively.
// This is why cursors are closed, or dropped with cursors.clear(), between steps. Refusals are
// tried before the successful call, so the same table also shows that they changed nothing.
constexpr const char* kStock = "Stock";
constexpr std::uint16_t fId = 1;
constexpr std::uint16_t fName = 2;
constexpr std::uint16_t fQty = 3;
constexpr std::uint16_t fNote = 4;

// An empty list gives an index with a name and no fields, which is how StockDefinition fills the
// full-text slot.
TIndexDesc IndexOn(const std::string& name, const std::vector<std::uint16_t>& fields, bool unique = false) {
  TIndexDesc d;
  d.SetName(name);
  for (std::size_t j = 0; j < fields.size(); ++j) d.SetFieldNumber(static_cast<int>(j), fields[j]);
  d.SetFlag(kIdUnique, unique);
  return d;
}

// ID auto-increment, NAME string[20], QTY integer, NOTE memo; primary on ID,
// ByName on NAME, ByQty on QTY; the full-text index without fields.
TTableDefinition StockDefinition() {
  TTableDefinition def;
  def.Fields = MakeFields({{"ID", eftInteger, estAutoInc},
                           {"NAME", eftString, estNone, 20},
                           {"QTY", eftInteger},
                           {"NOTE", eftBlob, estMemo}});
  def.Indexes[0] = IndexOn("", {fId}, true);
  def.Indexes[1] = IndexOn("ByName", {fName});
  def.Indexes[2] = IndexOn("ByQty", {fQty});
  def.Indexes[kTextIndex] = IndexOn("Sys Text", {});
  // Covers ByName and ByQty in slots 1 and 2; the primary and full-text indexes are not counted.
  def.SecondaryCount = 2;
  def.Description = "stock list";
  // The description, versions and block size have distinct values so that the first open can show
  // each one was stored in its own place.
  def.UserMajorVersion = 3;
  def.UserMinorVersion = 7;
  def.BlobBlockSize = 1024;
  return def;
}

class TableDefinitionTest : public CursorFixture {
 protected:
  std::string PathOf(const std::string& table, const char* extension) const {
    return dir / (table + extension);
  }
  // True only if both files are there, so it is already false when one of them is gone. The BLOB
  // file is checked separately, because a table has one only if its fields call for it.
  bool FilesExist(const std::string& table) const {
    return std::filesystem::exists(PathOf(table, ".DAT")) && std::filesystem::exists(PathOf(table, ".IDX"));
  }
  TDataCursor& Creator(const std::string& table = kStock) {
    TDataCursor& c = NewCursor(table);
    c.SetExclusive(true);
    return c;
  }
  // The definition is taken by value, so whatever creation does to it stays in this copy and the
  // caller can use its own again.
  void Create(const std::string& table = kStock, TTableDefinition def = StockDefinition()) {
    Creator(table).CreateTable(def);
  }
  // Appends records named N1, N2 and so on with quantities 10, 20 and so on. ID is left blank for
  // the table to number, so on a new table the IDs run from 1 to n.
  void AddRecords(const std::string& table, int n) {
    TDataCursor& c = OpenCursor(table);
    for (int i = 1; i <= n; ++i) {
      std::vector<std::uint8_t> record = Blank(c);
      PutText(c, record.data(), fName, "N" + std::to_string(i));
      PutInt(c, record.data(), fQty, i * 10);
      c.AppendRecord(record.data());
    }
    // Callers go on to delete, replace or exclusively open the table, which is refused while a
    // cursor still has it open.
    c.Close();
  }
  // Raises the error of f, or fails.
  EKiriEngineError ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const EKiriEngineError& e) {
      return e;
    }
    // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
    // and an error with code 0 returned, so the caller's comparisons still have something to read.
    ADD_FAILURE() << "nothing raised";
    return EKiriEngineError(0);
  }
};

TEST_F(TableDefinitionTest, ACreatedTableOpensWithItsDefinitionAndPassesItsFirstCheck) {
  TTableDefinition def = StockDefinition();
  // The blanks must be gone when the names are read back from the file.
  def.Fields[fName - 1].SetName(" NAME ");
  def.Indexes[1].SetName(" ByName");
  TDataCursor& creator = Creator();
  creator.CreateTable(def);
  EXPECT_FALSE(creator.IsOpen()) << "the creating cursor is closed again";
  EXPECT_EQ(creator.GetTable(), nullptr);
  // Neither the cursor nor the database may keep hold of the new table, or the open below would
  // not read it from its files.
  EXPECT_EQ(db->FindSharedTable(kStock, false), nullptr);
  ASSERT_TRUE(FilesExist(kStock));
  EXPECT_TRUE(std::filesystem::exists(PathOf(kStock, ".BLB"))) << "a table with a memo has a BLOB file";

  // The first open runs the header checks of all three files.
  TDataCursor& c = OpenCursor(kStock);
  EXPECT_EQ(c.GetFieldCount(), 4);
  EXPECT_EQ(c.GetFieldDescByPosition(fName).Name(), "NAME");
  // NAME is the second field but the first after the prefix, because ID is stored inside the
  // prefix.
  EXPECT_EQ(c.GetFieldDescByPosition(fName).Offset(), kRecordPrefixSize);
  EXPECT_EQ(c.GetFieldDescByPosition(fId).Offset(), kRecAutoInc);
  // NAME takes 22 bytes (null byte, 20 characters, terminating zero), QTY 5 (null byte and 4) and
  // NOTE 9 (null byte and 8). ID adds nothing.
  EXPECT_EQ(c.GetRecordSize(), kRecordPrefixSize + 22 + 5 + 9);
  EXPECT_EQ(c.GetSecondaryIndexCount(), 2);
  EXPECT_EQ(c.GetIndexDesc(1).Name(), "ByName");
  EXPECT_EQ(c.GetIndexDesc(1).KeyLength(), 26);
  // 5 bytes for QTY and 4 for the record identity, as the index is not unique; ByName has 22 + 4
  // in the same way.
  EXPECT_EQ(c.GetIndexDesc(2).KeyLength(), 9);
  EXPECT_TRUE(c.IndexExists("byqty"));
  EXPECT_FALSE(c.IndexExists("ByCode"));
  EXPECT_FALSE(c.HasNoPrimaryKey());
  EXPECT_EQ(c.GetDescription(), "stock list");
  EXPECT_EQ(c.GetUserMajorVersion(), 3);
  EXPECT_EQ(c.GetUserMinorVersion(), 7);
  EXPECT_EQ(c.GetBlobBlockSize(), 1024);
  // Holds the last number given out, not the next one, so the first record gets 1.
  EXPECT_EQ(c.GetLastAutoInc(), 0);
  c.Close();
  AddRecords(kStock, 5);
  // Reads the files by path and not through a cursor, so it runs after every cursor on the table
  // has been closed.
  const TIndexCheckResult check = CheckTableIndexes(PathOf(kStock, ".DAT"), PathOf(kStock, ".IDX"));
  EXPECT_EQ(check.RecordsInUse, 5);
  EXPECT_EQ(check.SecondaryCount, 2);

  // Without a primary index the table keeps record-number order.
  TTableDefinition natural = StockDefinition();
  natural.Indexes[0] = TIndexDesc{};
  // Needed together with the cleared slot 0: without it, a primary index that has no fields is
  // refused.
  natural.NoPrimaryKeyAllowed = true;
  Create("Natural", natural);
  TDataCursor& n = OpenCursor("Natural");
  EXPECT_TRUE(n.HasNoPrimaryKey());
  EXPECT_TRUE(n.IsNaturalOrder());
}

TEST_F(TableDefinitionTest, CreationNeedsAnExclusiveWritableClosedCursorAndFieldsNumberedByPosition) {
  TTableDefinition def = StockDefinition();
  // Left without exclusive access, unlike the cursors from Creator. Each of the following attempts
  // lacks one condition and meets the others, so the code shows which one was missed.
  TDataCursor& shared = NewCursor(kStock);
  EXPECT_EQ(CodeOf([&] { shared.CreateTable(def); }), KIRI_NEEDEXCLACCESS);
  TDataCursor& readOnly = Creator();
  readOnly.SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { readOnly.CreateTable(def); }), KIRI_OSEACCES);
  TTableDefinition renumbered = StockDefinition();
  renumbered.Fields[fQty - 1].SetFieldNumber(9);
  // The index follows the field to its new number. Otherwise it would point to a missing field,
  // and the definition could be refused for that instead of for the numbering.
  renumbered.Indexes[2] = IndexOn("ByQty", {9});
  const EKiriEngineError e = ErrorOf([&] { Creator().CreateTable(renumbered); });
  EXPECT_EQ(e.ErrorCode, KIRI_INVALIDFLDTYPE);
  EXPECT_EQ(e.ContextField, "QTY");
  // A definition refused by its checks leaves nothing behind.
  TTableDefinition broken = StockDefinition();
  broken.Indexes[1] = IndexOn("ByName", {fNote});
  EXPECT_EQ(CodeOf([&] { Creator().CreateTable(broken); }), KIRI_SEARCHCOLREQD);
  EXPECT_FALSE(std::filesystem::exists(PathOf(kStock, ".DAT")));

  // Succeeds without the overwrite flag, which also shows that the refused attempts above created
  // no table.
  Create();
  TDataCursor& open = OpenCursor(kStock, true);
  EXPECT_EQ(CodeOf([&] { open.CreateTable(def); }), KIRI_TABLEOPEN);
  // The refusal must not close the cursor that has the table open.
  EXPECT_TRUE(open.IsOpen());
}

TEST_F(TableDefinitionTest, AnExistingTableIsReplacedOnlyWithTheOverwriteFlagAndNeverWhileOpen) {
  Create();
  AddRecords(kStock, 3);
  TTableDefinition def = StockDefinition();
  const EKiriEngineError exists = ErrorOf([&] { Creator().CreateTable(def); });
  EXPECT_EQ(exists.ErrorCode, KIRI_TABLEEXISTS);
  EXPECT_EQ(exists.ContextTable, kStock);
  EXPECT_EQ(OpenCursor(kStock).GetRecordCount(), 3) << "the table is untouched";
  // Drops the cursor opened for the count in the line above, which would otherwise keep the table
  // in use.
  cursors.clear();

  TDataCursor& reader = OpenCursor(kStock);
  def.Overwrite = true;
  // The flag does not help while another cursor reads the table. The code differs from
  // KIRI_TABLEOPEN, which is raised when the creating cursor itself has the table open.
  EXPECT_EQ(CodeOf([&] { Creator().CreateTable(def); }), KIRI_OSEACCES);
  reader.Close();
  def.Description = "new";
  Creator().CreateTable(def);
  TDataCursor& c = OpenCursor(kStock);
  // The three old records are gone: overwriting starts a new table and does not just change the
  // definition of the existing one.
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_EQ(c.GetDescription(), "new");
}

TEST_F(TableDefinitionTest, DeleteAndRenameNeedTheTableClosedEverywhere) {
  Create();
  AddRecords(kStock, 4);
  TDataCursor& reader = OpenCursor(kStock);
  // Stays closed, so what stands in its way is the reader and not a table of its own.
  TDataCursor& other = NewCursor(kStock);
  EXPECT_EQ(CodeOf([&] { other.DeleteTable(); }), KIRI_OSEACCES);
  EXPECT_EQ(CodeOf([&] { other.RenameTable("Goods"); }), KIRI_OSEACCES);
  EXPECT_EQ(CodeOf([&] { reader.DeleteTable(); }), KIRI_TABLEOPEN) << "a cursor deletes no table it has open";
  reader.Close();

  other.RenameTable("Goods");
  EXPECT_FALSE(FilesExist(kStock));
  EXPECT_FALSE(std::filesystem::exists(PathOf(kStock, ".BLB")));
  ASSERT_TRUE(FilesExist("Goods"));
  EXPECT_TRUE(std::filesystem::exists(PathOf("Goods", ".BLB")));
  EXPECT_EQ(OpenCursor("Goods").GetRecordCount(), 4);
  // The cursor that counted the records still has Goods open, and Goods is deleted further down.
  cursors.clear();

  // A rename onto another table's name is refused before a file moves.
  Create();
  // Both tables exist at this point: Stock was created again after the first one became Goods.
  const EKiriEngineError clash = ErrorOf([&] { NewCursor(kStock).RenameTable("Goods"); });
  EXPECT_EQ(clash.ErrorCode, KIRI_TABLEEXISTS);
  EXPECT_TRUE(FilesExist(kStock));

  NewCursor("Goods").DeleteTable();
  EXPECT_FALSE(FilesExist("Goods"));
  EXPECT_FALSE(std::filesystem::exists(PathOf("Goods", ".BLB")));
  // The second deletion finds no files. The error must still name the table and database, since
  // the system error code alone does not say what was missing.
  const EKiriEngineError missing = ErrorOf([&] { NewCursor("Goods").DeleteTable(); });
  EXPECT_EQ(missing.ErrorCode, KIRI_OSENOENT);
  EXPECT_EQ(missing.ContextTable, "Goods");
  EXPECT_EQ(missing.ContextDatabase, db->GetDatabaseName());
}

TEST_F(TableDefinitionTest, EmptyingRemovesEveryRecordAndKeepsTheDefinition) {
  Create();
  AddRecords(kStock, 30);
  TDataCursor& shared = OpenCursor(kStock);
  EXPECT_EQ(CodeOf([&] { shared.EmptyTable(); }), KIRI_NEEDEXCLACCESS);
  shared.Close();
  TDataCursor& readOnly = NewCursor(kStock);
  // Exclusive but read-only, so the refusal changes from the access code to the write code.
  readOnly.SetExclusive(true);
  readOnly.SetReadOnly(true);
  readOnly.Open();
  EXPECT_EQ(CodeOf([&] { readOnly.EmptyTable(); }), KIRI_OSEACCES);
  readOnly.Close();
  TDataCursor& closed = Creator();
  // Asking for exclusive access is not enough: the cursor must also have the table open.
  EXPECT_EQ(CodeOf([&] { closed.EmptyTable(); }), KIRI_NEEDEXCLACCESS);

  TDataCursor& c = OpenCursor(kStock, true);
  ASSERT_EQ(c.GetRecordCount(), 30);
  c.EmptyTable();
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_TRUE(c.AtBeginning());
  EXPECT_TRUE(WalkIds(c).empty());
  EXPECT_EQ(c.GetSecondaryIndexCount(), 2);
  std::vector<std::uint8_t> record = Blank(c);
  PutText(c, record.data(), fName, "again");
  c.AppendRecord(record.data());
  // The 30 earlier records had used the numbers up to 30. Emptying resets the counter as well, so
  // the new record gets 1 and not 31.
  EXPECT_EQ(WalkIds(c), (std::vector<std::int32_t>{1})) << "the counter starts again";
  c.Close();
  const TIndexCheckResult check = CheckTableIndexes(PathOf(kStock, ".DAT"), PathOf(kStock, ".IDX"));
  EXPECT_EQ(check.RecordsInUse, 1);
  EXPECT_EQ(OpenCursor(kStock).GetRecordCount(), 1) << "the emptied files pass the first open's checks";
}

class EncryptedTableDefinitionTest : public TableDefinitionTest {
 protected:
  // Static because the callback is a plain function pointer; its state is the call counter passed
  // as userData. The first call adds the password to the session and returns true to have it
  // tried, and later calls return false to give up.
  static bool Supply(void* userData, TDataCursor& cursor) {
    auto* calls = static_cast<int*>(userData);
    if (++*calls > 1) return false;
    cursor.GetSession().AddPassword("secret");
    return true;
  }
};

TEST_F(EncryptedTableDefinitionTest, AnEncryptedTableIsScrambledAndNeedsItsPassword) {
  TTableDefinition def = StockDefinition();
  def.Encrypted = true;
  def.Password = "secret";
  def.Description = "hidden";
  Create(kStock, def);
  // The creator needs no password: the new table is its own.
  EXPECT_EQ(session->PasswordCount(), 0u);
  // Neither the password nor the description is readable in the file.
  const std::string bytes = ReadFileBytes(PathOf(kStock, ".DAT"));
  EXPECT_EQ(bytes.find("secret"), std::string::npos);
  EXPECT_EQ(bytes.find("hidden"), std::string::npos);

  // Reading the closed table's header asks for the password.
  TDataCursor& c = NewCursor(kStock);
  // With no password in the session and no callback set, even reading the header is refused, and
  // so is deleting the table.
  EXPECT_EQ(CodeOf([&] { c.GetDataHeader(); }), KIRI_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(CodeOf([&] { c.DeleteTable(); }), KIRI_NOTSUFFTABLERIGHTS);
  EXPECT_TRUE(FilesExist(kStock));
  int calls = 0;
  c.SetPasswordCallback(&calls, Supply);
  const auto header = c.GetDataHeader();
  // One call is enough, because the password then stays in the session. AddRecords relies on this:
  // it opens a cursor of its own and sets no callback.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(header[kDhEncrypted], 1);
  EXPECT_EQ(c.GetDescription(), "hidden");
  AddRecords(kStock, 2);
  c.Open();
  EXPECT_EQ(c.GetRecordCount(), 2);
  // A cursor cannot delete a table that it has open itself.
  c.Close();
  c.DeleteTable();
  EXPECT_FALSE(FilesExist(kStock));
}

TEST_F(TableDefinitionTest, TheHeaderOfAClosedTableIsReadFromItsFile) {
  Create();
  AddRecords(kStock, 3);
  TDataCursor& c = NewCursor(kStock);
  const auto header = c.GetDataHeader();
  EXPECT_EQ(header[kDhFormat], kDataFileFormat);
  // Three records have been appended, so the next one would get record number 4, while the
  // auto-increment value below is the last one used, 3.
  EXPECT_EQ(filebytes::GetI32(header.data() + kDhNextRecordNumber), 4);
  EXPECT_EQ(c.GetLastAutoInc(), 3);
  EXPECT_EQ(c.GetUserMajorVersion(), 3);
  // A header of another format: only its format byte is kept.
  {
    // Opened for reading and writing so that the existing contents stay and only one byte is
    // replaced. The block closes the stream, which writes the byte out before the cursor reads the
    // header.
    std::fstream file(PathOf(kStock, ".DAT"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(kDhFormat);
    file.put(static_cast<char>(4));
  }
  std::array<std::uint8_t, kDatHeaderSize> expected{};
  expected[kDhFormat] = 4;
  // No error is raised for the unknown format; all the other bytes come back as zero. It also
  // shows that a closed cursor reads the file again and does not reuse the header it returned
  // before.
  EXPECT_EQ(c.GetDataHeader(), expected);
  const EKiriEngineError missing = ErrorOf([&] { NewCursor("Nothing").GetDataHeader(); });
  EXPECT_EQ(missing.ErrorCode, KIRI_OSENOENT);
  EXPECT_EQ(missing.ContextTable, "Nothing");
}

TEST_F(TableDefinitionTest, ACursorsOwnDescriptorsPlaceComputedFieldsBehindTheRecord) {
  Create();
  TDataCursor& c = OpenCursor(kStock);
  const std::uint16_t stored = c.GetRecordSize();
  std::vector<TFieldDesc> descs = c.GetFieldDescs();
  TFieldDesc total;
  // Numbered by position like the others, directly after the four stored fields.
  total.SetFieldNumber(5);
  total.SetName(" TOTAL ");
  total.SetType(eftFloat);
  total.Bytes[kFdComputed] = 1;
  // The stock definition has no required fields, defaults or limits, so this is what makes the
  // validity flag true below.
  total.SetRequired(true);
  descs.push_back(total);
  c.SetFieldDescs(static_cast<int>(descs.size()), descs.data());
  EXPECT_EQ(c.GetFieldCount(), 5);
  EXPECT_TRUE(c.HasComputedFieldsFlag());
  EXPECT_TRUE(c.HasValidityChecksFlag());
  EXPECT_TRUE(c.HasAutoIncFieldFlag());
  const TFieldDesc placed = c.GetFieldDescByPosition(5);
  EXPECT_EQ(placed.Name(), "TOTAL");
  EXPECT_EQ(placed.Offset(), stored);
  // The float takes 8 bytes and its null byte. It extends the cursor's record only, starting where
  // the stored record ends.
  EXPECT_EQ(c.GetRecordSize(), stored + 9);
  // The stored fields keep their places.
  EXPECT_EQ(c.GetFieldDescByPosition(fName).Offset(), kRecordPrefixSize);

  c.UpdateFieldOrigins();
  const TFieldDesc origin = c.GetFieldDescByPosition(fQty);
  // The origin is written as table and field name in one string, with the field number and the
  // database path stored separately beside it.
  EXPECT_EQ(filebytes::GetShortString(&origin.Bytes[kFdOrigin], kFdOriginRoom), "Stock.QTY");
  EXPECT_EQ(filebytes::GetU16(&origin.Bytes[kFdOriginFieldNumber]), fQty);
  EXPECT_EQ(filebytes::GetShortString(&origin.Bytes[kFdOriginDatabase], kFdOriginRoom), db->Path);

  // Descriptors the checks refuse change nothing.
  descs[1].SetName(descs[2].Name());
  // descs[1] is NAME and now has the name QTY, the same as descs[2]. The duplicate is refused
  // before anything is taken over, so the cursor still has its earlier descriptors.
  EXPECT_EQ(CodeOf([&] { c.SetFieldDescs(static_cast<int>(descs.size()), descs.data()); }), KIRI_INVALIDFIELDNAME);
  EXPECT_EQ(c.GetFieldDescByPosition(fName).Name(), "NAME");
}

}  // namespace
}  // namespace kiri::test
