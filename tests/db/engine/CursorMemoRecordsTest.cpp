// Record operations on a table with a memo field: the BLOB is posted with the
// record it was opened in, replaced with the record's change, and its blocks
// go with the record's delete; a failed change posts nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "CursorTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::test {
namespace {

// Drives a table with an integer key, a memo and a short title through appends, changes and
// deletes, and reads the memo text back after each. Test data takes one path: NewDoc fills a blank
// record, SetMemo opens and writes its BLOB, and AppendRecord or ModifyRecord posts both together.
// MemoOf then finds the record by key and reads the text through a fresh buffer. The helpers share
// the cursor pointer c, so it must point to an open cursor before a helper that uses it is called.
constexpr const char* kDocs = "Docs";
constexpr std::uint16_t kDocNo = 1;
constexpr std::uint16_t kMemo = 2;
constexpr std::uint16_t kTitle = 3;

class CursorMemoRecordsTest : public CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    // The title index is unique, which the refused append relies on: a second record titled "same"
    // violates it even though its DOCNO is new.
    CreateTable(*db, kDocs,
                MakeDefinition({{"DOCNO", eftInteger}, {"MEMO", eftBlob, estMemo}, {"TITLE", eftString, estNone, 8}},
                               {"", {kDocNo}}, {{"ByTitle", {kTitle}, true}}));
    c = &OpenCursor(kDocs);
  }
  // Leaves the BLOB open in the record's buffer, so the caller must post the record or give the
  // BLOB back with FreeRecordBlobs. A failed ASSERT here returns from this helper and not from the
  // test that called it.
  void SetMemo(std::uint8_t* record, const std::string& text) {
    std::int32_t size = 0;
    ASSERT_EQ(c->OpenBlob(kMemo, record, false, false, true, TDataCursor::kBlobOpenWrite, size), 0);
    // The old text is cut first because PutBlob writes from offset 0: nine characters put over
    // 1300 must not keep the old tail.
    ASSERT_EQ(c->TruncateBlob(kMemo, record, false, 0), 0);
    ASSERT_EQ(c->PutBlob(kMemo, record, false, 0, static_cast<std::int32_t>(text.size()), text.data()), 0);
  }
  // Besides returning the text, this switches c to the primary index and leaves it on the record.
  // Tests use that and change or delete the current record straight afterwards.
  std::string MemoOf(std::int32_t docNo) {
    std::vector<std::uint8_t> key(c->GetRecordSize());
    PutInt(*c, key.data(), kDocNo, docNo);
    c->SwitchToIndex(kPrimaryIndex);
    EXPECT_TRUE(c->FindKey(false, key.data(), nullptr, 0, false, 0));
    std::vector<std::uint8_t> record(c->GetRecordSize());
    EXPECT_EQ(c->GetCurrentRecord(record.data()), 0);
    if (IsBlank(*c, record.data(), kMemo)) return "<blank>";
    std::int32_t size = 0;
    EXPECT_EQ(c->OpenBlob(kMemo, record.data(), false, false, false, TDataCursor::kBlobOpenRead, size), 0);
    std::string text(static_cast<std::size_t>(size), '\0');
    std::int32_t copied = 0;
    EXPECT_EQ(c->GetBlob(kMemo, record.data(), false, 0, size, text.data(), copied), 0);
    EXPECT_EQ(c->FreeBlob(kMemo, record.data(), false, false), 0);
    return text;
  }
  // An empty memo skips SetMemo, so no BLOB is opened for such a record.
  std::vector<std::uint8_t> NewDoc(std::int32_t docNo, const std::string& title, const std::string& memo) {
    std::vector<std::uint8_t> record = Blank(*c);
    PutInt(*c, record.data(), kDocNo, docNo);
    PutText(*c, record.data(), kTitle, title);
    if (!memo.empty()) SetMemo(record.data(), memo);
    return record;
  }
  // Not owned. The failing-write test points it at its own local cursors in turn and resets it to
  // null before they go out of scope.
  TDataCursor* c = nullptr;
};

TEST_F(CursorMemoRecordsTest, AMemoGoesWithItsRecordThroughAppendModifyAndDelete) {
  const std::string long1(1300, 'x');
  std::vector<std::uint8_t> record = NewDoc(1, "one", long1);
  c->AppendRecord(record.data());
  record = NewDoc(2, "two", "short");
  c->AppendRecord(record.data());
  EXPECT_EQ(c->GetOpenBlobCount(), 0u) << "the posted BLOBs are given back";
  EXPECT_EQ(MemoOf(1), long1);
  EXPECT_EQ(MemoOf(2), "short");
  // The highest block number while the long memo is stored, kept as the limit for the reuse check
  // at the end.
  const std::int32_t blocks = c->GetLastBlobBlockNumber();

  // The change replaces the memo; the record keeps its other fields.
  ASSERT_EQ(MemoOf(1), long1);
  // The MemoOf(1) just above is what puts the cursor back on record 1; the earlier MemoOf(2) had
  // moved it away.
  std::vector<std::uint8_t> edit(c->GetRecordSize());
  ASSERT_EQ(c->GetCurrentRecord(edit.data()), 0);
  ASSERT_EQ(c->GetCurrentRecord(edit.data(), true), 0);
  SetMemo(edit.data(), "now short");
  c->ModifyRecord(edit.data());
  EXPECT_EQ(MemoOf(1), "now short");
  EXPECT_EQ(TextOf(*c, c->GetCurrentRecordBuffer(), kTitle), "one");

  // The delete frees the chain: a new memo of the same length takes its blocks.
  ASSERT_EQ(MemoOf(1), "now short");
  c->DeleteRecord(c->GetCurrentRecordBuffer());
  EXPECT_EQ(c->GetRecordCount(), 1);
  record = NewDoc(3, "three", long1);
  c->AppendRecord(record.data());
  EXPECT_EQ(MemoOf(3), long1);
  // The 1300 characters of record 1 were given up in two steps, by the change to "now short" and
  // by the delete. If either left its blocks unavailable, the new memo could push the last block
  // number up.
  EXPECT_LE(c->GetLastBlobBlockNumber(), blocks) << "freed blocks are used again";
  EXPECT_NO_THROW(c->VerifyTable());
}

TEST_F(CursorMemoRecordsTest, ARefusedAppendPostsNoMemo) {
  std::vector<std::uint8_t> record = NewDoc(1, "same", "first");
  c->AppendRecord(record.data());
  const std::int32_t blocks = c->GetLastBlobBlockNumber();
  // DOCNO 2 is new and the title is taken, so the violation comes from the secondary index and not
  // from the primary key.
  record = NewDoc(2, "same", std::string(2000, 'y'));
  EXPECT_EQ(CodeOf([&] { c->AppendRecord(record.data()); }), KIRI_KEYVIOL);
  EXPECT_EQ(c->GetLastBlobBlockNumber(), blocks) << "nothing of the memo was written";
  c->FreeRecordBlobs(record.data());
  EXPECT_EQ(c->GetOpenBlobCount(), 0u);
  // The same buffer is used again with DOCNO still 2. It gets a free title and a newly opened
  // BLOB, since the refused one was given back above.
  PutText(*c, record.data(), kTitle, "other");
  SetMemo(record.data(), "second");
  c->AppendRecord(record.data());
  EXPECT_EQ(MemoOf(2), "second");
  EXPECT_EQ(MemoOf(1), "first");
}

// The countdown over every write of a change to a memo, a title and a key, and
// of a delete: what a fresh session reads afterwards is either the table as it
// was or as it became, and every memo reads back whole.
TEST_F(CursorMemoRecordsTest, AFailingWriteLeavesEveryMemoAsBeforeOrAsAfter) {
  os::FaultyFileSystem fs{os::RealFs()};
  os::ScopedFileSystem scope{fs};
  // The fixture's cursor is dropped because each run below deletes and recreates the table's
  // files. From here c must be assigned again before a helper uses it.
  cursors.clear();
  auto contents = [&] {
    TDataSession reader(false);
    TDataCursor r(Database(reader));
    r.SetTableName(kDocs);
    r.Open();
    EXPECT_NO_THROW(r.VerifyTable());
    std::map<std::int32_t, std::string> seen;
    // MemoOf works through c, so the local reader has to stand in for the fixture's cursor.
    c = &r;
    for (const std::int32_t n : WalkIds(r, kDocNo)) seen[n] = TextOf(r, r.GetCurrentRecordBuffer(), kTitle);
    for (auto& [n, text] : seen) text += "|" + MemoOf(n);
    c = nullptr;
    return seen;
  };
  const std::vector<std::function<void(TDataCursor&)>> changes = {
      [&](TDataCursor& w) {
        c = &w;
        // Checks the starting memo, 7 * 100 characters, and at the same time positions the cursor
        // on the record to be changed.
        ASSERT_EQ(MemoOf(7).size(), 700u);
        std::vector<std::uint8_t> edit(w.GetRecordSize());
        ASSERT_EQ(w.GetCurrentRecord(edit.data()), 0);
        ASSERT_EQ(w.GetCurrentRecord(edit.data(), true), 0);
        SetMemo(edit.data(), std::string(1800, 'z'));
        PutText(w, edit.data(), kTitle, "changed");
        w.ModifyRecord(edit.data());
      },
      [&](TDataCursor& w) {
        c = &w;
        ASSERT_EQ(MemoOf(7).size(), 700u);
        w.DeleteRecord(w.GetCurrentRecordBuffer());
      },
  };
  for (std::size_t k = 0; k < changes.size(); ++k) {
    SCOPED_TRACE("change " + std::to_string(k));
    std::map<std::int32_t, std::string> after;
    bool fired = true;
    int runs = 0;
    // Run n makes the nth write of the change fail. A change of 5 writes is hit in runs 1 to 5;
    // run 6 finishes without reaching the fault, fired turns false and the loop ends. The limit of
    // 100 stops a change that never gets through.
    for (int n = 1; fired && n < 100; ++n, ++runs) {
      SCOPED_TRACE("failing write " + std::to_string(n));
      std::filesystem::remove_all(dir.path());
      std::filesystem::create_directories(dir.path());
      CreateTable(*db, kDocs,
                  MakeDefinition({{"DOCNO", eftInteger}, {"MEMO", eftBlob, estMemo}, {"TITLE", eftString, estNone, 8}},
                                 {"", {kDocNo}}, {{"ByTitle", {kTitle}, true}}));
      {
        TDataSession maker(false);
        TDataCursor m(Database(maker));
        m.SetTableName(kDocs);
        m.Open();
        c = &m;
        for (int i = 1; i <= 12; ++i) {
          // Record i has i * 100 copies of one letter of its own, so record 7 holds 700 times 'h'
          // and a memo mixed up with another shows at once.
          std::vector<std::uint8_t> record = NewDoc(i, "t" + std::to_string(i), std::string(i * 100, 'a' + i));
          m.AppendRecord(record.data());
        }
        c = nullptr;
      }
      const std::map<std::int32_t, std::string> before = contents();
      bool failed = false;
      {
        TDataSession user(false);
        TDataCursor w(Database(user));
        w.SetTableName(kDocs);
        w.Open();
        // Counted after Open, so that the writes compared below are those of the change.
        const int writes = fs.Count(os::Op::Write);
        fs.FailNth(os::Op::Write, n);
        try {
          changes[k](w);
        } catch (const EKiriEngineError& e) {
          failed = true;
          EXPECT_EQ(e.ErrorCode, KIRI_WRITEERR);
        }
        // Read before the fault is cleared. The clearing in turn comes before w goes out of scope,
        // so its closing does not meet the fault.
        fired = fs.Count(os::Op::Write) - writes >= n;
        fs.Clear();
        c = nullptr;
      }
      const std::map<std::int32_t, std::string> now = contents();
      // An exception must leave the old state. The first run that ends without one records the new
      // state, which has to differ from the old, and later runs without one must match it. An
      // empty map can mean "not recorded yet" because even the delete leaves 11 records.
      if (failed) {
        EXPECT_EQ(now, before);
      } else if (after.empty()) {
        after = now;
        EXPECT_NE(now, before);
      } else {
        EXPECT_EQ(now, after);
      }
      if (HasFailure()) return;
    }
    // Tells a loop that ended with an undisturbed run from one that stopped at the limit.
    EXPECT_FALSE(fired);
    EXPECT_GT(runs, 3) << "records, pages, blocks and the three headers are written";
  }
}

}  // namespace
}  // namespace kiri::test
