// A countdown of faults over every OS operation the index file makes: for each
// of write, seek, read, flush and truncate, the 1st, 2nd, 3rd ... call of one
// workload fails until none fires. Each run ends in success or the read or
// write error; afterwards the file reopens, passes its header check, and its
// trees, read as the file holds them, pass the tree checker against what the
// last complete write-out held.

#include <gtest/gtest.h>

#include <set>

#include "IndexFileTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::test {
namespace {

class IndexFileFaultTest : public IndexFileFixture {
 protected:
  // The keys of the table: a primary index over LONG1 (15 keys to a leaf) and a
  // compressed non-unique index over SHORT.
  struct TContents {
    bool Defined = false;
    std::set<int> Ids;
  };
  enum class TKind {
    Change,    // changes the caches only; on failure they are given up unwritten
    WriteOut,  // writes; on failure the write-out is repeated without faults
  };
  struct TStep {
    const char* Name;
    TKind Kind;
    std::function<void()> Run;
  };

  static Bytes TextKey(const TTestIndexCursor& c, const char* format, int value, int identity) {
    Bytes key(c.Desc.KeyLength, 0);
    key[0] = 1;
    std::snprintf(reinterpret_cast<char*>(key.data() + 1), 16, format, value);
    if (!c.Desc.Unique) EncodeIntegerKey(identity, key.data() + c.Desc.KeyLength - 4);
    return key;
  }
  static Bytes PrimaryKey(const TTestIndexCursor& c, int id) { return TextKey(c, "P%05d", id, 0); }
  static Bytes ShortKey(const TTestIndexCursor& c, int id) { return TextKey(c, "S%02d", id % 40, id); }

  void WriteOutAndTrim() {
    WriteOut();
    file->TrimCache();
  }
  void Insert(int from, int to) {
    TTestIndexCursor& primary = CursorOn(0);
    TTestIndexCursor& byShort = CursorOn(1);
    for (int id = from; id < to; ++id) {
      InsertIndexKey(primary, *file, PrimaryKey(primary, id).data(), id + 1);
      InsertIndexKey(byShort, *file, ShortKey(byShort, id).data(), id + 1);
      Pending.Ids.insert(id);
    }
  }

  std::vector<TStep> Workload() {
    return {
        {"create", TKind::WriteOut,
         [&] {
           file = NewFile();
           file->CreateFile();
           file->SetPrimaryIndex(Desc("", {5}));
           file->AddSecondaryIndex(Desc("ByShort", {7}, false, icFull));
           Pending.Defined = true;
           WriteOutAndTrim();
         }},
        {"insert", TKind::Change,
         [&] {
           owner.TransactionLock = true;  // nothing is written before the write-out
           Insert(0, 120);
           owner.TransactionLock = false;
         }},
        {"write out", TKind::WriteOut, [&] { WriteOutAndTrim(); }},
        {"delete", TKind::Change,
         [&] {
           owner.TransactionLock = true;
           TTestIndexCursor& primary = CursorOn(0);
           TTestIndexCursor& byShort = CursorOn(1);
           for (int id = 0; id < 120; id += 3) {
             DeleteIndexKey(primary, *file, PrimaryKey(primary, id).data());
             DeleteIndexKey(byShort, *file, ShortKey(byShort, id).data());
             Pending.Ids.erase(id);
           }
           owner.TransactionLock = false;
         }},
        {"write out", TKind::WriteOut, [&] { WriteOutAndTrim(); }},
        // Outside a transaction: the full cache of the temporary index writes to
        // the temporary file, and reads back from it.
        {"temporary index", TKind::Change,
         [&] {
           file->AddSecondaryIndex(Desc("Temp", {6}, true, icNone, true));
           TTestIndexCursor& temp = CursorOn(2);
           for (int i = 0; i < 60; ++i) InsertIndexKey(temp, *file, TextKey(temp, "T%05d", i, 0).data(), i + 1);
         }},
        {"write out with the temporary index", TKind::WriteOut, [&] { WriteOutAndTrim(); }},
        {"read and drop the temporary index", TKind::Change,
         [&] {
           EXPECT_EQ(Keys(CursorOn(2)).size(), 60u);
           file->DropTemporaryIndexes();
         }},
        {"empty", TKind::Change,
         [&] {
           file->DropCachedPages(false);
           file->EmptyIndexes();
           Pending.Ids.clear();
         }},
        {"write out", TKind::WriteOut, [&] { WriteOutAndTrim(); }},
        {"insert after emptying", TKind::Change,
         [&] {
           owner.TransactionLock = true;
           Insert(200, 230);
           owner.TransactionLock = false;
         }},
        {"write out", TKind::WriteOut, [&] { WriteOutAndTrim(); }},
    };
  }

  // Runs the workload with the n-th call of the operation failing; true when it fired.
  bool RunFailing(os::Op op, int n) {
    Written = Pending = TContents{};
    os::FaultyFileSystem fs{os::RealFs()};
    os::ScopedFileSystem scope{fs};
    fs.FailNth(op, n);
    bool fired = false;
    for (const TStep& step : Workload()) {
      try {
        step.Run();
        if (step.Kind == TKind::WriteOut) Written = Pending;
        continue;
      } catch (const EKiriEngineError& e) {
        fired = true;
        SCOPED_TRACE(step.Name);
        EXPECT_TRUE(e.ErrorCode == KIRI_READERR || e.ErrorCode == KIRI_WRITEERR) << "error " << e.ErrorCode;
        EXPECT_EQ(e.ContextTable, "orders");
        fs.Clear();
        owner.TransactionLock = false;
        // An emptying that got past its cut has an image that says so: what it
        // failed to finish is the write-out.
        const bool cut = std::string_view(step.Name) == "empty" && file->GetNextPageNumber(0) == 1;
        if (cut) Pending.Ids.clear();
        if (step.Kind == TKind::WriteOut || cut) {
          // The counter in memory moved only with a header that reached the
          // file: the failed write is not taken for another user's.
          if (Written.Defined) {
            EXPECT_FALSE(file->RefreshHeader());
          }
          WriteOutAndTrim();
          Written = Pending;
        }
      }
      break;
    }
    fs.Clear();
    cursors.clear();
    if (file) file->CloseFile();  // whatever the caches still hold is given up
    file.reset();
    CheckFile(Written);
    return fired;
  }

  // Reopens the file and checks its header and every index as the file holds it.
  void CheckFile(const TContents& expected) {
    file = NewFile();
    file->OpenFile();
    file->VerifyHeader();
    ASSERT_TRUE(expected.Defined);
    EXPECT_EQ(file->GetSecondaryCount(), 1);
    const Bytes image = ReadFileBytes(Path());
    const std::int32_t next = file->GetNextPageNumber(0);
    std::set<std::int32_t> accounted;
    for (std::uint8_t x = 0; x < kIndexSlotCount; ++x) {
      SCOPED_TRACE("index " + std::to_string(x));
      const TIndexDesc desc = file->GetIndexDesc(x);
      if (desc.RootPage() == 0 && desc.FreeListHead() == 0) continue;
      EXPECT_LE(x, 1);
      TTestIndexCursor& cursor = CursorOn(x);
      TMemoryPageStore store(PageValuesOf(cursor.Desc));
      store.LoadFromImage(image, x, desc.RootPage(), desc.FreeListHead());
      TKeyModel model(TKeyLess{&cursor.Desc});
      for (int id : expected.Ids) model.emplace(x == 0 ? PrimaryKey(cursor, id) : ShortKey(cursor, id), id + 1);
      TTreeChecker(store, cursor).Check(model);
      for (const auto& entry : store.Owner) {
        EXPECT_TRUE(accounted.insert(entry.first).second) << "page " << entry.first << " of two indexes";
      }
    }
    // Every page of the file belongs to one index.
    EXPECT_EQ(accounted.size(), static_cast<std::size_t>(next - 1));
    if (!accounted.empty()) {
      EXPECT_EQ(*accounted.begin(), 1);
      EXPECT_EQ(*accounted.rbegin(), next - 1);
    }
    cursors.clear();
    file.reset();
  }

  TContents Written;  // what the last complete write-out put in the file
  TContents Pending;  // what the caches and the image hold
};

TEST_F(IndexFileFaultTest, EveryFailingCallEndsInItsErrorAndLeavesAFileThatChecksWhole) {
  owner.Settings.ForceBufferFlush = true;  // the emptying flushes its cut
  const struct {
    os::Op Op;
    const char* Name;
  } operations[] = {
      {os::Op::Write, "write"}, {os::Op::Seek, "seek"},         {os::Op::Read, "read"},
      {os::Op::Flush, "flush"}, {os::Op::Truncate, "truncate"},
  };
  for (const auto& op : operations) {
    int n = 1;
    for (bool fired = true; fired; ++n) {
      SCOPED_TRACE(std::string("failing ") + op.Name + " " + std::to_string(n));
      fired = RunFailing(op.Op, n);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(n, 2) << "the workload makes no " << op.Name << " call";
  }
}

}  // namespace
}  // namespace kiri::test
