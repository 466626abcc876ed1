// Saving a BLOB while writes fail: the 1st, 2nd, 3rd ... write of the save and
// its write-out fails until none does. Each run ends in success or the write
// error; the file then reopens consistent, and each of the two values loads
// whole or is reported as rewritten, never as other bytes.

#include "BlobFileTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::blobtest {
namespace {

class BlobFaultTest : public BlobFileTest {};

TEST_F(BlobFaultTest, CountdownOfWriteFaultsOverSave) {
  const auto oldValue = Pattern(1000, 1);
  // Larger than the cache's 64 blocks, so that the save itself writes blocks out.
  const auto newValue = Pattern(120 * 494 + 7, 2);
  int fired = 0;
  bool sawSuccess = false;
  for (int n = 1; n < 1000; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    Files.clear();
    std::int32_t first = 0;
    {
      TBlobFile& f = CreateEmpty();
      f.OpenFile();
      BlobCursor cursor(f);
      first = SaveBlob(cursor, 0, 1, oldValue);
      WriteOut(f);
      f.CloseFile();
    }
    TBlobFile& f = NewFile();
    f.OpenFile();
    BlobCursor cursor(f);
    TEngineErrorCode code = 0;
    bool fault = false;
    {
      os::FaultyFileSystem faulty(os::RealFs());
      os::ScopedFileSystem scope(faulty);
      faulty.FailNth(os::Op::Write, n);
      code = CodeOf([&] {
        TBlobBuffer buffer(cursor.Storage);
        buffer.FirstBlock = first;
        buffer.Stamp = 2;
        buffer.SetSize(static_cast<std::int32_t>(newValue.size()));
        std::copy(newValue.begin(), newValue.end(), buffer.GetData().begin());
        buffer.Save();
        WriteOut(f);
      });
      fault = faulty.Count(os::Op::Write) >= n;
    }
    if (fault) {
      ++fired;
      EXPECT_EQ(code, KIRI_WRITEERR);
    } else {
      EXPECT_EQ(code, 0);
    }
    f.CloseFile();

    TBlobFile& g = NewFile();
    ASSERT_NO_THROW(g.OpenFile());
    EXPECT_NO_THROW(g.VerifyHeader());
    BlobCursor reader(g);
    if (code == 0) {
      EXPECT_EQ(LoadBlob(reader, first, 2), newValue);
      EXPECT_EQ(CodeOf([&] { LoadBlob(reader, first, 1); }), KIRI_KEYORRECDELETED);
    } else {
      std::vector<std::uint8_t> loaded;
      const TEngineErrorCode old = CodeOf([&] { loaded = LoadBlob(reader, first, 1); });
      if (old == 0) {
        EXPECT_EQ(loaded, oldValue);
      } else {
        EXPECT_EQ(old, KIRI_KEYORRECDELETED);
      }
    }
    if (!fault) {
      sawSuccess = true;
      break;
    }
  }
  EXPECT_TRUE(sawSuccess);
  EXPECT_GE(fired, 3);  // blocks during the save, blocks at the write-out, the header
}

TEST_F(BlobFaultTest, FailedWriteOutKeepsTheChangesForTheNextOne) {
  TBlobFile& f = CreateEmpty();
  f.OpenFile();
  BlobCursor cursor(f);
  const auto value = Pattern(2000, 5);
  const std::int32_t first = SaveBlob(cursor, 0, 3, value);
  {
    os::FaultyFileSystem faulty(os::RealFs());
    os::ScopedFileSystem scope(faulty);
    faulty.FailNth(os::Op::Write, 1);
    EXPECT_EQ(CodeOf([&] { WriteOut(f); }), KIRI_WRITEERR);
    // The header write fails too: its image is unchanged and still modified.
    const std::int32_t counter = f.GetChangeCounter();
    faulty.FailNth(os::Op::Write, 1);
    EXPECT_EQ(CodeOf([&] { f.WriteHeader(false); }), KIRI_WRITEERR);
    EXPECT_EQ(f.GetChangeCounter(), counter);
    EXPECT_TRUE(f.IsHeaderModified());
  }
  WriteOut(f);
  f.CloseFile();
  TBlobFile& g = NewFile();
  g.OpenFile();
  BlobCursor reader(g);
  EXPECT_EQ(LoadBlob(reader, first, 3), value);
}

}  // namespace
}  // namespace kiri::blobtest
