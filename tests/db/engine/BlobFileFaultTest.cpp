// The BLOB file while OS calls fail: the 1st, 2nd, 3rd ... call of one kind
// fails until none does. Each run ends in success or the file's I/O error; the
// file then reopens consistent, and every value loads whole or is reported as
// rewritten, never as other bytes.

#include <gmock/gmock.h>

#include <map>
#include <set>
#include <string>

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

// --- Every OS call of a workload ------------------------------------------------------

// One value as a write-out left it in the file.
struct StoredBlob {
  std::int32_t First = 0;
  std::int32_t Stamp = 0;
  std::vector<std::uint8_t> Bytes;
  bool operator==(const StoredBlob&) const = default;
};

// The file after a write-out: its header and its values, and the values whose
// blocks that write-out changed in place.
struct FileState {
  std::int32_t NextBlock = 1;
  std::int32_t FreeHead = 0;
  std::map<std::string, StoredBlob> Blobs;
  std::set<std::string> Rewritten;
};

class BlobCountdownTest : public BlobFileTest, public ::testing::WithParamInterface<os::Op> {
 protected:
  void SetUp() override {
    BlobFileTest::SetUp();
    Owner.Settings.BlobBufferSize = 8 * 512;  // small: saves write blocks out, loads miss
    Owner.Settings.ForceBufferFlush = true;   // emptying flushes
  }

  // Three write-outs: values of several sizes saved; after a reopen one value
  // rewritten longer, one shorter and one freed; the file emptied. The state
  // after each completed write-out is appended.
  void Workload(std::vector<FileState>& states) {
    TBlobFile& f = NewFile();
    f.OpenFile();
    BlobCursor cursor(f);
    FileState state;
    auto save = [&](const std::string& name, std::int32_t stamp, std::vector<std::uint8_t> bytes) {
      const auto it = state.Blobs.find(name);
      const std::int32_t first = SaveBlob(cursor, it == state.Blobs.end() ? 0 : it->second.First, stamp, bytes);
      state.Blobs[name] = {first, stamp, std::move(bytes)};
      state.Rewritten.insert(name);
    };
    auto writeOut = [&] {
      WriteOut(f);
      state.NextBlock = f.GetNextBlockNumber();
      state.FreeHead = f.GetFreeChainHead();
      states.push_back(state);
      state.Rewritten.clear();
    };
    save("a", 1, Pattern(1000, 1));
    save("b", 2, Pattern(3000, 2));
    save("c", 3, Pattern(100, 3));
    save("d", 4, Pattern(20 * 494 + 5, 4));
    state.Rewritten.clear();  // new chains, not rewritten ones
    writeOut();

    f.CloseFile();
    f.OpenFile();
    save("a", 5, Pattern(4000, 5));
    save("d", 6, Pattern(300, 6));
    {
      TBlobBuffer freed(cursor.Storage);
      freed.FirstBlock = state.Blobs["c"].First;
      freed.Stamp = 3;
      freed.FreeBlocks();
      state.Blobs.erase("c");
      state.Rewritten.insert("c");
    }
    writeOut();

    f.EmptyBlobs();
    state.Blobs.clear();
    writeOut();
  }

  // A load gives the value of that stamp or reports that it cannot be had.
  static void ExpectLoadsAsOrReports(BlobCursor& reader, const StoredBlob& blob) {
    std::vector<std::uint8_t> loaded;
    const TEngineErrorCode code = CodeOf([&] { loaded = LoadBlob(reader, blob.First, blob.Stamp); });
    if (code == 0) {
      EXPECT_EQ(loaded, blob.Bytes);
    } else {
      EXPECT_THAT(code, ::testing::AnyOf(KIRI_KEYORRECDELETED, KIRI_ENDOFBLOB, KIRI_MEMOCORRUPT));
    }
  }

  // The reopened file holds the state before the write-out that failed or the
  // one after it. Values that write-out did not rewrite load as they were; a
  // value it rewrote in place loads as before, as after, or reports that it
  // cannot be had (the file keeps no journal of a write-out cut off between
  // two blocks).
  void ExpectBeforeOrAfter(const FileState& before, const FileState* after) {
    TBlobFile& g = NewFile();
    ASSERT_NO_THROW(g.OpenFile());
    EXPECT_NO_THROW(g.VerifyHeader());
    BlobCursor reader(g);
    const bool isAfter = after && g.GetNextBlockNumber() == after->NextBlock && g.GetFreeChainHead() == after->FreeHead;
    const bool isBefore = g.GetNextBlockNumber() == before.NextBlock && g.GetFreeChainHead() == before.FreeHead;
    ASSERT_TRUE(isBefore || isAfter) << "next block " << g.GetNextBlockNumber() << ", free head "
                                     << g.GetFreeChainHead();
    if (isAfter) {
      // The header is written last: every block it counts is in the file.
      for (const auto& [name, blob] : after->Blobs) {
        SCOPED_TRACE("after: " + name);
        EXPECT_EQ(LoadBlob(reader, blob.First, blob.Stamp), blob.Bytes);
      }
      return;
    }
    for (const auto& [name, blob] : before.Blobs) {
      SCOPED_TRACE("before: " + name);
      if (!after || !after->Rewritten.count(name)) {
        EXPECT_EQ(LoadBlob(reader, blob.First, blob.Stamp), blob.Bytes);
        continue;
      }
      ExpectLoadsAsOrReports(reader, blob);
      if (const auto it = after->Blobs.find(name); it != after->Blobs.end()) ExpectLoadsAsOrReports(reader, it->second);
    }
  }
};

TEST_P(BlobCountdownTest, EveryFailingCallLeavesTheFileBeforeOrAfter) {
  const os::Op op = GetParam();
  std::vector<FileState> reference{FileState{}};
  CreateEmpty();
  Workload(reference);
  ASSERT_EQ(reference.size(), 4u);

  int fired = 0;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 1000) << "the fault kept firing";
    SCOPED_TRACE("call " + std::to_string(n));
    Files.clear();
    CreateEmpty();
    std::vector<FileState> states{FileState{}};
    TEngineErrorCode code = 0;
    bool fault = false;
    {
      os::FaultyFileSystem faulty(os::RealFs());
      os::ScopedFileSystem scope(faulty);
      faulty.FailNth(op, n);
      code = CodeOf([&] { Workload(states); });
      fault = faulty.Count(op) >= n;
    }
    Files.clear();
    if (!fault) {
      EXPECT_EQ(code, 0);
      ExpectBeforeOrAfter(reference[3], nullptr);
      break;
    }
    ++fired;
    EXPECT_THAT(code, ::testing::AnyOf(KIRI_READERR, KIRI_WRITEERR));
    const std::size_t completed = states.size() - 1;
    ASSERT_LT(completed, 3u);
    ExpectBeforeOrAfter(reference[completed], &reference[completed + 1]);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(fired, 0);
}

INSTANTIATE_TEST_SUITE_P(OsCalls, BlobCountdownTest,
                         ::testing::Values(os::Op::Write, os::Op::Seek, os::Op::Read, os::Op::Flush, os::Op::Truncate),
                         [](const ::testing::TestParamInfo<os::Op>& info) {
                           switch (info.param) {
                             case os::Op::Write: return std::string("Write");
                             case os::Op::Seek: return std::string("Seek");
                             case os::Op::Read: return std::string("Read");
                             case os::Op::Flush: return std::string("Flush");
                             default: return std::string("Truncate");
                           }
                         });

}  // namespace
}  // namespace kiri::blobtest
