// The .DAT format byte by byte: header, descriptors and records of a table of a
// known definition, the file length after every write-out, encryption, emptying
// and the creation limits.

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "DataFileTestSupport.h"

namespace kiri::test {
namespace {

using filebytes::GetI32;

// ID (auto-increment), NAME string[20] required with a default, PRICE BCD with
// 2 decimals, MEMO BLOB: R = 9 + 22 + 35 + 9 = 75.
std::vector<TFieldDesc> KnownFields() {
  auto fields = BuildFields({{"ID", eftInteger, estAutoInc},
                             {"NAME", eftString, estNone, 20},
                             {"PRICE", eftBcd, estNone, 0, 2},
                             {"MEMO", eftBlob, estMemo}});
  // Required flag, default and description give the NAME descriptor non-zero bytes in these
  // places, so a value written at the wrong offset shows up.
  fields[1].SetRequired(true);
  fields[1].SetDefault("none");
  fields[1].SetDescription("Customer name");
  return fields;
}

// The offset counts from the start of the header, descriptor or record being compared; the loop
// that uses the row adds the base.
struct ByteRow {
  const char* what;
  int offset;
  std::vector<std::uint8_t> bytes;
};

using DataFileLayoutTest = DataFileFixture;

TEST_F(DataFileLayoutTest, CreatedTableMatchesTheHeaderAndDescriptorTables) {
  // The handle is dropped at once, so the bytes read next are those a finished creation leaves
  // behind.
  CreateTable(KnownFields()).reset();
  const std::vector<std::uint8_t> file = ReadFileBytes(PathOf());
  ASSERT_EQ(file.size(), 127u + 768u * 4);

  // The change counter is 1 because creation already includes one write-out. The next record
  // number is 1, as numbering starts there, and the chain head 0 stands for no deleted record.
  const std::vector<ByteRow> header = {
      {"change counter", 0, Le32(1)},
      {"BLOB block size", 4, Le32(0)},
      {"format", 8, {5}},
      {"chain head", 9, Le32(0)},
      {"next record number", 13, Le32(1)},
      {"last auto-increment", 17, Le32(0)},
      {"record size", 21, Le16(75)},
      {"field count", 23, Le16(4)},
      {"BLOB field count", 25, Le16(1)},
      {"description", 35, {10, 'T', 'e', 's', 't', ' ', 't', 'a', 'b', 'l', 'e'}},
      {"encrypted", 86, {0}},
      {"password", 87, {0}},
      {"language id", 103, Le16(0)},
      {"sort id", 105, Le16(0)},
      {"user major", 107, Le16(1)},
      {"user minor", 109, Le16(2)},
      {"modified", 111, {1}},
      {"BLOB stamp", 112, Le32(0)},
      {"engine version", 116, {0xE8, 0x80, 0, 0, 0, 0, 0, 0}},
  };
  // Collects every byte a row accounts for. The rest of the 127 must be zero, so a stray write
  // between the known parts fails too.
  std::set<int> covered;
  for (int i = 27; i < 35; ++i) covered.insert(i);  // the write stamp: masked
  for (const ByteRow& row : header) {
    for (std::size_t i = 0; i < row.bytes.size(); ++i) {
      EXPECT_EQ(file[row.offset + i], row.bytes[i]) << row.what << " byte " << i;
      covered.insert(row.offset + static_cast<int>(i));
    }
  }
  for (int i = 0; i < 127; ++i) {
    if (!covered.count(i)) {
      EXPECT_EQ(file[i], 0) << "unused header byte " << i;
    }
  }

  // Descriptor 2 (NAME) at 127 + 768.
  const int d = 127 + 768;
  // The stored size 21 is the 20 characters and a closing zero. With the null byte in front, NAME
  // takes 22 bytes of the record from offset 9, right after the 9-byte prefix.
  const std::vector<ByteRow> desc = {
      {"field number", 0, Le16(2)},
      {"name", 2, {4, 'N', 'A', 'M', 'E'}},
      {"description", 33, {13, 'C', 'u', 's', 't', 'o', 'm', 'e', 'r', ' ', 'n', 'a', 'm', 'e'}},
      {"type", 84, {1}},
      {"subtype", 85, {0}},
      {"size", 86, {20}},
      {"decimals", 87, {0}},
      {"stored size", 88, {21}},
      {"stored decimals", 89, {0}},
      {"offset", 90, Le16(9)},
      {"required", 92, {1}},
      {"character case", 93, {0}},
      {"minimum", 94, {0}},
      {"maximum", 145, {0}},
      {"default", 196, {4, 'n', 'o', 'n', 'e'}},
      {"computed", 247, {0}},
  };
  // Offsets now count from the start of the descriptor, so the header's entries would wrongly
  // excuse bytes here.
  covered.clear();
  for (const ByteRow& row : desc) {
    for (std::size_t i = 0; i < row.bytes.size(); ++i) {
      EXPECT_EQ(file[d + row.offset + i], row.bytes[i]) << row.what << " byte " << i;
      covered.insert(row.offset + static_cast<int>(i));
    }
  }
  for (int i = 0; i < 768; ++i) {
    if (!covered.count(i)) {
      EXPECT_EQ(file[d + i], 0) << "unused descriptor byte " << i;
    }
  }

  // The auto-increment field sits at 5; PRICE after NAME's 22 bytes; MEMO after PRICE's 35.
  EXPECT_EQ(filebytes::GetU16(&file[127 + 90]), 5);
  // PRICE stores 34 bytes after its null byte, 35 in all. So it starts at 9 + 22 = 31, MEMO at 31
  // + 35 = 66, and MEMO's 9 bytes end the record at 75.
  EXPECT_EQ(file[127 + 768 * 2 + 88], 34);
  EXPECT_EQ(filebytes::GetU16(&file[127 + 768 * 2 + 90]), 31);
  EXPECT_EQ(filebytes::GetU16(&file[127 + 768 * 3 + 90]), 66);
}

TEST_F(DataFileLayoutTest, RecordsFollowTheDescriptorsAndTheLengthFormulaHolds) {
  auto file = CreateTable(KnownFields());
  // The descriptors end at 127 + 3072 = 3199, so one record gives 3274 bytes, three give 3424 and
  // four give 3499. The file is captured by reference, so each call uses the record count of that
  // moment.
  const auto expectLength = [&] {
    const std::int64_t expected = 127 + 768 * 4 + static_cast<std::int64_t>(file->GetLastRecordNumber()) * 75;
    EXPECT_EQ(static_cast<std::int64_t>(ReadFileBytes(PathOf()).size()), expected);
  };
  for (int i = 0; i < 3; ++i) {
    TRecord* record = file->AppendRecord(TMissCheck::NoCheck);
    // The number is taken and set by hand for these three records. The fourth append below takes
    // none, which is why the reopened header shows 3 as the last auto-increment but 5 as the next
    // record number.
    record->SetAutoInc(file->NextAutoInc());
    // Byte 9 is NAME's null byte, set to 1 for a field that holds a value; the text starts at byte
    // 10.
    record->GetBuffer()[9] = 1;
    std::memcpy(record->GetBuffer() + 10, "abc", 3);
    record->MarkDirty();
    file->ReleaseRecord(record);
    file->FlushBuffers(true, true, false);
    expectLength();
  }
  // An appended record whose user never writes it still takes its place.
  file->ReleaseRecord(file->AppendRecord(TMissCheck::NoCheck));
  file->FlushBuffers(true, true, false);
  expectLength();
  TRecord* third = file->GetRecord(3, TMissCheck::NoCheck);
  // A deletion changes the record in place and does not shorten the file, so the length still
  // matches four records.
  file->DeleteRecord(*third);
  file->ReleaseRecord(third);
  file->FlushBuffers(true, true, false);
  expectLength();
  file.reset();

  const std::vector<std::uint8_t> bytes = ReadFileBytes(PathOf());
  const std::size_t r2 = 127 + 768 * 4 + 75;  // record 2
  const std::vector<ByteRow> record = {
      {"state", 0, {0}},          {"own number", 1, Le32(2)},       {"auto-increment", 5, Le32(2)},
      {"NAME null byte", 9, {1}}, {"NAME", 10, {'a', 'b', 'c', 0}},
  };
  for (const ByteRow& row : record) {
    for (std::size_t i = 0; i < row.bytes.size(); ++i)
      EXPECT_EQ(bytes[r2 + row.offset + i], row.bytes[i]) << row.what << " byte " << i;
  }
  // Bytes 10 to 13 hold "abc" and its closing zero, so everything from 14 to the end of the record
  // must be zero.
  for (std::size_t i = 14; i < 75; ++i) EXPECT_EQ(bytes[r2 + i], 0) << "unused record byte " << i;
  const std::size_t r3 = r2 + 75;
  // State 1 marks a deleted record. Bytes 1 to 4, which hold a live record's own number, now hold
  // its link: 0 here, as no other record was deleted before it.
  EXPECT_EQ(bytes[r3], 1);
  EXPECT_EQ(GetI32(&bytes[r3 + 1]), 0);  // end of the chain
  EXPECT_EQ(GetI32(&bytes[9]), 3);       // chain head

  auto reopened = OpenTable();
  reopened->VerifyHeader();
  EXPECT_EQ(reopened->GetNextRecordNumber(), 5);
  EXPECT_EQ(reopened->GetLastAutoInc(), 3);
}

TEST_F(DataFileLayoutTest, HeaderAccessorsAndBlockSizeDefault) {
  auto file = CreateTable(KnownFields());
  // The file stores 0 for the block size of this table, and the accessor turns that into the
  // default of 512.
  EXPECT_EQ(file->GetBlobBlockSize(), 512);
  EXPECT_EQ(file->GetRecordSize(), 75);
  EXPECT_EQ(file->GetFieldCount(), 4);
  EXPECT_EQ(file->GetBlobFieldCount(), 1);
  EXPECT_EQ(file->GetDescription(), "Test table");
  EXPECT_EQ(file->GetPassword(), "");  // not encrypted
  EXPECT_EQ(file->GetChangeCounter(), 1);
  EXPECT_EQ(file->GetUserMajorVersion(), 1);
  EXPECT_EQ(file->GetUserMinorVersion(), 2);

  TFieldDesc desc;
  // Field names are found whatever their case, here "price" for PRICE.
  ASSERT_TRUE(file->FindFieldDescByName("price", desc));
  EXPECT_EQ(desc.Position(), 3);
  EXPECT_EQ(desc.Offset(), 31);
  EXPECT_EQ(file->GetFieldNumber("Memo"), 4);
  // Field numbers start at 1, so 0 can mean that no field has the name.
  EXPECT_EQ(file->GetFieldNumber("missing"), 0);
  ASSERT_TRUE(file->FindFieldDescByNumber(2, desc));
  EXPECT_EQ(desc.Name(), "NAME");
  EXPECT_FALSE(file->FindFieldDescByNumber(9, desc));

  // Renaming keeps type, size and offset and is written with the next write-out.
  desc.SetName("FULLNAME");
  // Type and offset are changed along with the name to show that the update does not take them
  // over: after the reopen the field is still a string at offset 9, and the header check passes.
  desc.SetType(eftInteger);
  desc.SetOffset(99);
  file->UpdateFieldDesc(2, desc);
  EXPECT_TRUE(file->DescriptorsChanged());
  file->FlushBuffers(false, false, false);
  file.reset();
  auto reopened = OpenTable();
  ASSERT_TRUE(reopened->GetFieldDesc(2, desc));
  EXPECT_EQ(desc.Name(), "FULLNAME");
  EXPECT_EQ(desc.Type(), eftString);
  EXPECT_EQ(desc.Offset(), 9);
  reopened->VerifyHeader();
}

TEST_F(DataFileLayoutTest, EncryptedTableIsScrambledOnDiskAndReadsBackEqual) {
  auto file = CreateTable(KnownFields(), true);
  AppendText(*file, "plaintext-value");
  file->FlushBuffers(true, true, false);
  file.reset();

  const std::vector<std::uint8_t> bytes = ReadFileBytes(PathOf());
  // Built from both ends of the byte range and not from a C string, so the search goes on past the
  // zero bytes.
  const std::string raw(bytes.begin(), bytes.end());
  EXPECT_EQ(raw.find("plaintext-value"), std::string::npos);
  EXPECT_EQ(raw.find("Customer name"), std::string::npos);
  EXPECT_EQ(raw.find("secret"), std::string::npos);
  EXPECT_EQ(raw.find("Test table"), std::string::npos);
  EXPECT_EQ(bytes[86], 1);
  EXPECT_EQ(bytes[35], 10);  // length bytes stay plain
  // The length of "secret", readable even though the password's characters are scrambled.
  EXPECT_EQ(bytes[87], 6);
  // Texts with pair B, the descriptor block as one run and each record whole with pair A.
  std::vector<std::uint8_t> text(bytes.begin() + 36, bytes.begin() + 46);
  UnscrambleBuffer(text.data(), 10, ScrambleSeeds().B);
  EXPECT_EQ(std::string(text.begin(), text.end()), "Test table");
  // The four descriptors are copied and unscrambled together from the first byte, as they were
  // scrambled in one run of 3072 bytes.
  std::vector<std::uint8_t> descs(bytes.begin() + 127, bytes.begin() + 127 + 768 * 4);
  UnscrambleBuffer(descs.data(), 768 * 4, ScrambleSeeds().A);
  // The name's length byte is at 2 within the descriptor, so its four characters are at 3 to 6.
  EXPECT_EQ(std::string(descs.begin() + 768 + 3, descs.begin() + 768 + 7), "NAME");
  std::vector<std::uint8_t> record(bytes.begin() + 127 + 768 * 4, bytes.end());
  // One record was appended, so what follows the descriptors must be exactly 75 bytes.
  ASSERT_EQ(record.size(), 75u);
  UnscrambleBuffer(record.data(), 75, ScrambleSeeds().A);
  EXPECT_EQ(GetI32(&record[1]), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[10])), "plaintext-value");

  auto reopened = OpenTable();
  reopened->VerifyHeader();
  EXPECT_EQ(reopened->GetPassword(), "secret");
  EXPECT_EQ(reopened->GetDescription(), "Test table");
  TFieldDesc desc;
  ASSERT_TRUE(reopened->GetFieldDesc(2, desc));
  EXPECT_EQ(desc.Description(), "Customer name");
  EXPECT_EQ(TextOf(*reopened, 1), "plaintext-value");

  // New texts must go through the same scrambling as those from the creation: the reopened table
  // gives both back in plain form, and the last auto-increment is now 7.
  reopened->SetHeaderTexts("other", "New text", 7, 3, 4);
  reopened->FlushBuffers(false, false, false);
  reopened.reset();
  auto again = OpenTable();
  EXPECT_EQ(again->GetPassword(), "other");
  EXPECT_EQ(again->GetDescription(), "New text");
  EXPECT_EQ(again->GetLastAutoInc(), 7);
}

TEST_F(DataFileLayoutTest, EmptyingTruncatesAndResetsTheCounters) {
  auto file = CreateTable(KnownFields());
  for (int i = 0; i < 5; ++i) AppendText(*file, "x");
  // Makes sure the counter is above 0, so that the 0 expected after emptying really comes from the
  // reset.
  file->NextAutoInc();
  file->FlushBuffers(true, true, false);
  file->EmptyData();
  // The cache may still hold records that the file no longer has.
  file->DropCachedRecords();
  EXPECT_EQ(file->GetNextRecordNumber(), 1);
  EXPECT_EQ(file->GetChangeCounter(), 0);
  EXPECT_EQ(file->GetLastAutoInc(), 0);
  EXPECT_EQ(file->GetFreeChainHead(), 0);
  EXPECT_TRUE(file->IsHeaderModified());
  // Measured before any write-out: emptying cuts the file back to header and descriptors itself,
  // while the new header values wait for the flush below.
  EXPECT_EQ(ReadFileBytes(PathOf()).size(), 127u + 768 * 4);
  file->FlushBuffers(true, false, false);
  file.reset();
  auto reopened = OpenTable();
  reopened->VerifyHeader();
  // Emptying set the counter to 0, and the one write-out after it raised it to 1.
  EXPECT_EQ(reopened->GetChangeCounter(), 1);
}

TEST_F(DataFileLayoutTest, CreationLimits) {
  // 260 strings of 250 (252 bytes each) and two small fields: 9 + 65520 + extra.
  const auto build = [](std::vector<FieldDef> tail) {
    static std::vector<std::string> names;
    names.clear();
    std::vector<FieldDef> defs;
    // All names are made before the first c_str() is taken, because a growing vector moves its
    // strings, and a pointer into a short one would not survive that.
    for (int i = 0; i < 260; ++i) names.push_back("F" + std::to_string(i));
    for (int i = 0; i < 260; ++i)
      defs.push_back({names[static_cast<std::size_t>(i)].c_str(), eftString, estNone, 250});
    defs.insert(defs.end(), tail.begin(), tail.end());
    return BuildFields(defs);
  };
  // Each small field takes 3 bytes, a null byte and two of data. 65535 is the largest size the
  // header's two-byte record size can hold.
  const auto fits = build({{"A", eftSmallint}, {"B", eftSmallint}});  // 9 + 65520 + 6 = 65535
  auto file = NewFile();
  file->CreateHeader(0, 0, fits.data(), static_cast<int>(fits.size()), 0, "", "", false, 0, 0);
  EXPECT_EQ(file->GetRecordSize(), 65535);
  file.reset();

  // Three raw bytes take 4 with the null byte, so the tail adds 7 instead of 6 and the size goes
  // one over the limit.
  const auto tooBig = build({{"A", eftSmallint}, {"B", eftBytes, estNone, 3}});  // 65536
  auto second = NewFile("big.DAT");
  try {
    second->CreateHeader(0, 0, tooBig.data(), static_cast<int>(tooBig.size()), 0, "", "", false, 0, 0);
    FAIL() << "record size 65536 accepted";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_RECTOOBIG);
    EXPECT_EQ(e.ContextTable, "orders");
    EXPECT_EQ(e.ContextDatabase, "testdb");
  }

  std::vector<FieldDef> blobs;
  std::vector<std::string> names;
  for (int i = 0; i < 129; ++i) names.push_back("B" + std::to_string(i));
  for (int i = 0; i < 129; ++i) blobs.push_back({names[static_cast<std::size_t>(i)].c_str(), eftBlob, estMemo});
  // At 9 bytes each, 129 BLOB fields make a record of only 9 + 1161 = 1170 bytes, so the size
  // limit cannot be what refuses them.
  const auto blobFields = BuildFields(blobs);
  auto third = NewFile("blobs.DAT");
  try {
    third->CreateHeader(0, 0, blobFields.data(), 129, 0, "", "", false, 0, 0);
    FAIL() << "129 BLOB fields accepted";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_BLOBLIMIT);
  }
  // The same handle is used again: a refused creation must leave it fit for another try, and 128
  // is the highest count accepted.
  third->CreateHeader(0, 0, blobFields.data(), 128, 0, "", "", false, 0, 0);
  EXPECT_EQ(third->GetBlobFieldCount(), 128);
}

TEST_F(DataFileLayoutTest, WriteHeaderOnlyWhenModifiedOrForced) {
  auto file = CreateTable(KnownFields());
  // Creation has already written the header, so nothing is pending and an unforced write does
  // nothing and returns false.
  EXPECT_FALSE(file->WriteHeader(false));
  EXPECT_TRUE(file->WriteHeader(true));
  EXPECT_EQ(file->GetChangeCounter(), 2);
  EXPECT_EQ(ReadFileBytes(PathOf())[111], 0);  // forced without change
  file->SetLastAutoInc(0);                     // unchanged: not modified
  EXPECT_FALSE(file->IsHeaderModified());
  // The counter in memory goes to 3 while the file keeps the 2 of the forced write.
  file->MarkHeaderChanged();  // inside a transaction: only the image moves
  EXPECT_EQ(file->GetChangeCounter(), 3);
  EXPECT_EQ(GetI32(ReadFileBytes(PathOf()).data()), 2);
  EXPECT_TRUE(owner.WrittenSinceOpen);
}

TEST_F(DataFileLayoutTest, RefreshSeesAnotherWriterOnlyOnce) {
  // The creator's handle is dropped first, as two users can open the table only after that.
  CreateTable(KnownFields()).reset();
  auto mine = OpenTable();
  auto other = OpenTable();
  AppendText(*other, "from the other user");
  other->FlushBuffers(true, true, false);
  // This handle read its header before the other user's write-out. The first refresh finds the
  // change and takes over the new counts, next number 2 included; the second finds nothing newer
  // and returns false.
  EXPECT_TRUE(mine->RefreshHeader());
  EXPECT_EQ(mine->GetNextRecordNumber(), 2);
  EXPECT_FALSE(mine->RefreshHeader());
}

}  // namespace
}  // namespace kiri::test
