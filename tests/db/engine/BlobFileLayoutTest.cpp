// The bytes of the .BLB file: a new file's header, the blocks of a chain, the
// encrypted forms, and damaged headers and blocks.

#include <cstring>
#include <filesystem>

#include "BlobFileTestSupport.h"
#include "db/support/Scramble.h"

namespace kiri::blobtest {
namespace {

// Checks the on-disk format from both sides. The layout tests save values through TBlobFile, close
// it, read the raw image from disk and compare it field by field at fixed offsets; the damage
// tests patch a good image, write it back and compare the error codes a new file object gives. The
// header fills the first 512 bytes and block n starts at n x 512, which the offsets in the tests
// rely on. The fixture owns the file objects, so the table-driven tests clear them after each case
// before the same path is created again.
struct FieldBytes {
  const char* Field;
  std::size_t Offset;
  std::vector<std::uint8_t> Expected;
};

// Offsets count from base, so one field table serves the header at 0 and a block at 512, 1024 or
// 1536. A failed length assertion leaves only this helper; the calling test runs on.
void ExpectFields(const std::string& image, std::size_t base, const std::vector<FieldBytes>& fields) {
  for (const FieldBytes& f : fields) {
    SCOPED_TRACE(f.Field);
    ASSERT_LE(base + f.Offset + f.Expected.size(), image.size());
    // The image holds char, which may be signed; copying into uint8_t makes bytes above 127
    // compare equal to the expected ones.
    const std::vector<std::uint8_t> actual(image.begin() + static_cast<std::ptrdiff_t>(base + f.Offset),
                                           image.begin() + static_cast<std::ptrdiff_t>(base + f.Offset + f.Expected.size()));
    EXPECT_EQ(actual, f.Expected);
  }
}

std::vector<std::uint8_t> Zeros(std::size_t n) { return std::vector<std::uint8_t>(n, 0); }

// Goes through unsigned so that the shifts are also well defined for negative values. 1000 is
// 0x3E8 and gives E8 03 00 00.
std::vector<std::uint8_t> Le32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 24)};
}

std::vector<std::uint8_t> Le16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

TEST_F(BlobFileTest, NewFileIsOneHeaderOf512Bytes) {
  TBlobFile& f = CreateEmpty();
  f.CloseFile();
  const std::string image = ReadReal(RealPath());
  ASSERT_EQ(image.size(), 512u);
  // The fields take 4 + 4 + 1 + 4 + 4 + 1 = 18 bytes, and 494 reserved bytes fill the header to
  // 512.
  ExpectFields(image, 0,
               {
                   {"change counter", 0, Le32(1)},
                   {"reserved", 4, Zeros(4)},
                   {"format", 8, {5}},
                   {"free chain head", 9, Le32(0)},
                   {"next block number", 13, Le32(1)},
                   {"modified, as written", 17, {1}},
                   {"reserved tail", 18, Zeros(494)},
               });
  // Read back, the image is clean and passes the check.
  TBlobFile& again = NewFile();
  again.OpenFile();
  // Byte 17 is 1 on disk, yet an object that has just opened the file must not count its header as
  // modified.
  EXPECT_FALSE(again.IsHeaderModified());
  EXPECT_EQ(again.GetChangeCounter(), 1);
  EXPECT_EQ(again.GetNextBlockNumber(), 1);
  EXPECT_EQ(again.GetFreeBlockNumber(), 1);
  EXPECT_EQ(again.GetLastBlockNumber(), 0);
  // A block of 512 bytes less its own header of 18 leaves 494 for data.
  EXPECT_EQ(again.GetBlockDataSize(), 494);
  EXPECT_EQ(again.GetReadAheadCount(), 32);
  EXPECT_EQ(again.GetCacheBudget(), 64u);
  EXPECT_NO_THROW(again.VerifyHeader());
}

TEST_F(BlobFileTest, ChainOfThousandBytesOnDisk) {
  TBlobFile& f = CreateEmpty();
  f.OpenFile();
  BlobCursor cursor(f);
  // 1000 bytes split into 494 + 494 + 12, hence three blocks and a last used count of 12.
  const std::vector<std::uint8_t> bytes = Pattern(1000);
  ASSERT_EQ(SaveBlob(cursor, 0, 77, bytes), 1);
  WriteOut(f);
  f.CloseFile();

  const std::string image = ReadReal(RealPath());
  ASSERT_EQ(image.size(), 512u + 3 * 512);
  // Creation wrote the counter as 1 and this write-out raises it to 2. Blocks 1 to 3 are taken, so
  // the next one is 4.
  ExpectFields(image, 0, {{"change counter", 0, Le32(2)}, {"free chain head", 9, Le32(0)}, {"next block", 13, Le32(4)}});
  const std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + 494);
  const std::vector<std::uint8_t> second(bytes.begin() + 494, bytes.begin() + 988);
  std::vector<std::uint8_t> third(bytes.begin() + 988, bytes.end());
  third.resize(494, 0);  // the unused room is zero
  // The links use 0 for no neighbour. Only the first block carries the total length; the later
  // ones hold 0 there, while the stamp is repeated in every block of the chain.
  ExpectFields(image, 512,
               {{"previous", 0, Le32(0)}, {"next", 4, Le32(2)}, {"used", 8, Le16(494)}, {"stamp", 10, Le32(77)},
                {"total length", 14, Le32(1000)}, {"data", 18, first}});
  ExpectFields(image, 1024,
               {{"previous", 0, Le32(1)}, {"next", 4, Le32(3)}, {"used", 8, Le16(494)}, {"stamp", 10, Le32(77)},
                {"total length", 14, Le32(0)}, {"data", 18, second}});
  ExpectFields(image, 1536,
               {{"previous", 0, Le32(2)}, {"next", 4, Le32(0)}, {"used", 8, Le16(12)}, {"stamp", 10, Le32(77)},
                {"total length", 14, Le32(0)}, {"data", 18, third}});
}

TEST_F(BlobFileTest, EncryptedFileScramblesHeaderAndBlockPartsApart) {
  TBlobFile& f = CreateEmpty(512, true);
  f.OpenFile();
  BlobCursor cursor(f);
  // 700 bytes take two blocks, 494 + 206, so the header must count up to next block 3.
  const std::vector<std::uint8_t> bytes = Pattern(700, 3);
  ASSERT_EQ(SaveBlob(cursor, 0, 9, bytes), 1);
  WriteOut(f);
  f.CloseFile();

  std::string image = ReadReal(RealPath());
  ASSERT_EQ(image.size(), 512u + 2 * 512);
  const TScrambleSeedPair a = ScrambleSeeds().A;
  std::string header = image.substr(0, 512);
  EXPECT_NE(header[8], 5);  // not readable as it stands
  UnscrambleBuffer(header.data(), 512, a);
  ExpectFields(header, 0, {{"format", 8, {5}}, {"next block", 13, Le32(3)}, {"tail", 18, Zeros(494)}});
  // The file header is unscrambled as one run of 512 bytes, but a block as two runs, 18 bytes of
  // block header and 494 of data, both with the same seed pair. The data starts at 512 + 18 = 530.
  std::string blockHeader = image.substr(512, 18);
  std::string blockData = image.substr(530, 494);
  UnscrambleBuffer(blockHeader.data(), 18, a);
  UnscrambleBuffer(blockData.data(), 494, a);
  ExpectFields(blockHeader, 0, {{"next", 4, Le32(2)}, {"used", 8, Le16(494)}, {"stamp", 10, Le32(9)}});
  EXPECT_EQ(std::memcmp(blockData.data(), bytes.data(), 494), 0);

  // Round trip through a new file object.
  TBlobFile& again = NewFile(512, true);
  again.OpenFile();
  BlobCursor reader(again);
  EXPECT_EQ(LoadBlob(reader, 1, 9), bytes);
  // Read as a plain file, the header is not version 5.
  TBlobFile& plain = NewFile(512, false);
  EXPECT_EQ(CodeOf([&] { plain.OpenFile(); }), KIRI_OLDVERSION);
  EXPECT_FALSE(plain.IsOpen());
}

TEST_F(BlobFileTest, DamagedHeadersAreRefused) {
  struct Case {
    const char* Name;
    std::size_t Offset;
    std::int32_t Value;
    bool Byte;
    TEngineErrorCode AtOpen;
    // Compared only when the open succeeded; for the format case, which is refused at opening, the
    // value is not used.
    TEngineErrorCode AtCheck;
  };
  const Case cases[] = {
      {"format 4", 8, 4, true, KIRI_OLDVERSION, 0},
      {"chain head in an empty file", 9, 1, false, 0, KIRI_HEADERCORRUPT},
      {"chain head past the last block", 9, 9, false, 0, KIRI_HEADERCORRUPT},
      {"negative chain head", 9, -1, false, 0, KIRI_HEADERCORRUPT},
      {"next block 0", 13, 0, false, 0, KIRI_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      TBlobFile& f = CreateEmpty();
      f.OpenFile();
      BlobCursor cursor(f);
      SaveBlob(cursor, 0, 1, Pattern(1200));  // three blocks, so that 9 is past the end
      WriteOut(f);
      f.CloseFile();
    }
    std::string image = ReadReal(RealPath());
    if (c.Byte) {
      image[c.Offset] = static_cast<char>(c.Value);
    } else {
      PutI32At(image, c.Offset, c.Value);
      // Chain head 1 would be a valid block while the file counts three. Setting the next block to
      // 1 as well makes the header count none, so that the head points at nothing.
      if (c.Offset == 9 && c.Value == 1) PutI32At(image, 13, 1);
    }
    WriteReal(RealPath(), image);
    TBlobFile& f = NewFile();
    EXPECT_EQ(CodeOf([&] { f.OpenFile(); }), c.AtOpen);
    // Opening lets a bad chain head or next block 0 through; it is VerifyHeader that must find
    // them.
    if (f.IsOpen()) {
      EXPECT_EQ(CodeOf([&] { f.VerifyHeader(); }), c.AtCheck);
    }
    Files.clear();
  }
}

TEST_F(BlobFileTest, HeaderMustNotCountBlocksBeyondTheEndOfTheFile) {
  struct Case {
    const char* Name;
    std::int32_t NextBlock;
    std::size_t CutAfterOpen;  // 0: the file is left as it is
    TEngineErrorCode AtOpen;
    TEngineErrorCode AtCheck;
  };
  // Three blocks in the file: 512 + 3 x 512 = 2048 bytes.
  const Case cases[] = {
      {"the blocks the file holds", 4, 0, 0, 0},
      {"fewer: a failed write-out's blocks lie beyond", 2, 0, 0, 0},
      {"one block more than the file holds", 5, 0, KIRI_HEADERCORRUPT, 0},
      {"five million blocks", 5000000, 0, KIRI_HEADERCORRUPT, 0},
      {"the last block cut off after opening", 4, 1536, 0, KIRI_HEADERCORRUPT},
      {"the last block cut short after opening", 4, 2047, 0, KIRI_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      TBlobFile& f = CreateEmpty();
      f.OpenFile();
      BlobCursor cursor(f);
      SaveBlob(cursor, 0, 1, Pattern(1200));
      WriteOut(f);
      f.CloseFile();
    }
    std::string image = ReadReal(RealPath());
    ASSERT_EQ(image.size(), 2048u);
    PutI32At(image, 13, c.NextBlock);
    WriteReal(RealPath(), image);
    TBlobFile& f = NewFile();
    EXPECT_EQ(CodeOf([&] { f.OpenFile(); }), c.AtOpen);
    if (f.IsOpen()) {
      // The cut happens while the file is open, so VerifyHeader has to compare with the present
      // size, not the one seen at opening. 1536 removes block 3 entirely, 2047 only its last byte.
      if (c.CutAfterOpen != 0) std::filesystem::resize_file(RealPath(), c.CutAfterOpen);
      EXPECT_EQ(CodeOf([&] { f.VerifyHeader(); }), c.AtCheck);
    } else {
      // Refused before anything could be written far beyond the end.
      EXPECT_EQ(std::filesystem::file_size(RealPath()), 2048u);
    }
    Files.clear();
  }
}

TEST_F(BlobFileTest, DamagedBlocksRaiseTheBlobCorruptionError) {
  // The sound chain is 1, 2, 3 with stamp 1 and 1000 bytes. The expected code tells the kinds of
  // damage apart: impossible counts, links or lengths are corruption; a link of 0 in block 2 ends
  // the chain after 988 bytes; a foreign stamp in block 3 means that the value is gone.
  struct Case {
    const char* Name;
    std::size_t Offset;  // in the file
    std::int32_t Value;
    int Width;
    TEngineErrorCode Expected;
  };
  // Block 1 at 512, block 2 at 1024, block 3 at 1536.
  const Case cases[] = {
      {"used beyond the data area", 1024 + 8, 495, 2, KIRI_MEMOCORRUPT},
      {"next link past the last block", 512 + 4, 9, 4, KIRI_MEMOCORRUPT},
      {"negative next link", 1024 + 4, -3, 4, KIRI_MEMOCORRUPT},
      {"chain loops back", 1024 + 4, 1, 4, KIRI_MEMOCORRUPT},
      {"total length beyond the file", 512 + 14, 2000000, 4, KIRI_MEMOCORRUPT},
      {"negative total length", 512 + 14, -5, 4, KIRI_MEMOCORRUPT},
      {"chain shorter than its length", 1024 + 4, 0, 4, KIRI_ENDOFBLOB},
      {"stamp of another value", 1536 + 10, 2, 4, KIRI_KEYORRECDELETED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      TBlobFile& f = CreateEmpty();
      f.OpenFile();
      BlobCursor cursor(f);
      SaveBlob(cursor, 0, 1, Pattern(1000));
      WriteOut(f);
      f.CloseFile();
    }
    std::string image = ReadReal(RealPath());
    // The used count has two bytes and the stamp follows it at offset 10, so a four-byte write
    // would damage the stamp too. 495 is stored as EF 01, one more than the 494 a block can hold.
    if (c.Width == 2) {
      image[c.Offset] = static_cast<char>(c.Value & 0xFF);
      image[c.Offset + 1] = static_cast<char>((c.Value >> 8) & 0xFF);
    } else {
      PutI32At(image, c.Offset, c.Value);
    }
    WriteReal(RealPath(), image);
    TBlobFile& f = NewFile();
    f.OpenFile();
    BlobCursor cursor(f);
    EXPECT_EQ(CodeOf([&] { LoadBlob(cursor, 1, 1); }), c.Expected);
    // Nothing stays pinned after the failure.
    for (std::int32_t n = 1; n <= 3; ++n) {
      // A block that is not in the cache gives null and has no pin to check.
      if (TBlock* b = f.FindCachedBlock(n)) {
        EXPECT_EQ(b->PinCount(), 0u) << n;
      }
    }
    Files.clear();
  }
}

TEST_F(BlobFileTest, CorruptionErrorNamesTableDatabaseAndOffset) {
  TBlobFile& f = CreateEmpty();
  f.OpenFile();
  BlobCursor cursor(f);
  SaveBlob(cursor, 0, 1, Pattern(1000));
  WriteOut(f);
  f.CloseFile();
  std::string image = ReadReal(RealPath());
  // Block 2 gets a next link to block 77, which does not exist. The error must give the offset of
  // the block holding the bad link, 1024, not that of its target.
  PutI32At(image, 1024 + 4, 77);
  WriteReal(RealPath(), image);
  TBlobFile& g = NewFile();
  g.OpenFile();
  BlobCursor reader(g);
  try {
    LoadBlob(reader, 1, 1);
    FAIL() << "no error";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_MEMOCORRUPT);
    EXPECT_EQ(e.ContextTable, "notes");
    EXPECT_EQ(e.ContextDatabase, "blobdb");
    EXPECT_NE(e.ContextExtra.find("offset 1024"), std::string::npos) << e.ContextExtra;
  }
}

TEST_F(BlobFileTest, BlockSizesBelowTheMinimumAreRefused) {
  TBlobFile& f = NewFile(40);
  // SetBlockSize takes 40 without an error; creating the file is what refuses it. A size of 0 is
  // no error but selects 512.
  EXPECT_EQ(CodeOf([&] { f.CreateFile(); }), KIRI_BLOBLIMIT);
  EXPECT_FALSE(f.IsOpen());
  TBlobFile& g = NewFile(0);
  EXPECT_EQ(g.GetBlockSize(), 512);
}

TEST_F(BlobFileTest, RemoteHeaderCopyMustBeWholeHeader) {
  TBlobFile& f = NewFile();
  std::string image(512, '\0');
  image[8] = 5;
  PutI32At(image, 13, 7);
  // The header comes from the string alone: no file is created or opened here, and next block 7 is
  // accepted without one. An image one byte short is refused.
  f.ReadRemoteHeader(image);
  EXPECT_EQ(f.GetNextBlockNumber(), 7);
  EXPECT_EQ(CodeOf([&] { f.ReadRemoteHeader(image.substr(0, 511)); }), KIRI_HEADERCORRUPT);
}

}  // namespace
}  // namespace kiri::blobtest
