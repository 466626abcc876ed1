// Countdown fault loops over the record operations: the 1st, 2nd, 3rd ...
// write (or read) of an append, an append into a deleted record, a modify that
// changes every key, and a delete fails, until no fault fires. Each run ends in
// success or the file layer's error; the table then opens cold in a new session
// and its records and every index agree: each index holds exactly the records
// in use, in key order, with positions that match the walk, and index 31 holds
// one key per record, marked as the record is. A failed run has changed
// nothing, a successful one has made the whole change.
//
// The caches are made as small as they go, so that a change that needs more
// pages than the caches hold would write some of them before its write-out if
// the caches were allowed to make room then.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "CursorTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::test {
namespace {

using os::Op;

constexpr int kRecords = 240;

class CursorFaultTest : public CursorFixture {
 protected:
  static void SmallCaches(TDataSession& s) {
    s.SetIndexBufferSize(8192);  // one page per index
    s.SetRecordBufferSize(512);
  }

  void MakeTable(bool withDeleted) {
    CreatePeople();
    TDataSession maker(false);
    SmallCaches(maker);
    TDataCursor c(Database(maker));
    c.SetTableName(kPeople);
    c.Open();
    for (int i = 1; i <= kRecords; ++i) {
      std::vector<std::uint8_t> record(c.GetRecordSize());
      c.InitRecordDefaults(record.data());
      PutText(c, record.data(), kName, "Name" + std::to_string(i % 37));
      PutInt(c, record.data(), kAge, i % 50);
      PutText(c, record.data(), kCode, "C" + std::to_string(i));
      c.AppendRecord(record.data());
    }
    // A few deleted records, so that an append takes one.
    if (!withDeleted) return;
    for (const std::int32_t id : {17, 90, 200}) {
      ASSERT_TRUE(GoToId(c, id));
      c.DeleteRecord(c.GetCurrentRecordBuffer());
    }
  }

  // What a fresh session reads: ID -> (NAME, AGE, CODE), after checking that
  // every index agrees with the records.
  std::map<std::int32_t, std::string> CheckedContents() {
    TDataSession reader(false);
    TDataCursor c(Database(reader));
    c.SetTableName(kPeople);
    c.Open();
    EXPECT_NO_THROW(c.VerifyTable());
    std::map<std::int32_t, std::string> contents;
    std::vector<std::uint8_t> record(c.GetRecordSize());
    c.SwitchToIndex(kNoIndex);
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) {
      EXPECT_EQ(record[kRecState], 0) << "natural order shows only records in use";
      contents[IntOf(c, record.data(), kId)] = TextOf(c, record.data(), kName) + "/" +
                                              std::to_string(IntOf(c, record.data(), kAge)) + "/" +
                                              TextOf(c, record.data(), kCode);
    }
    EXPECT_EQ(static_cast<std::int32_t>(contents.size()), c.GetTableRecordCount());
    for (const std::uint8_t index : {kPrimaryIndex, kByCode, kByName, kByAgeDesc, kByNameAge}) {
      SCOPED_TRACE("index " + std::to_string(index));
      c.SwitchToIndex(index);
      std::vector<std::int32_t> walk;
      std::vector<std::uint8_t> previous(kMaxKeyLength, 0);
      std::vector<std::uint8_t> key(kMaxKeyLength, 0);
      c.SetToBegin();
      while (c.GetNextRecord(record.data()) == 0) {
        c.BuildIndexKey(record.data(), key.data());
        if (!walk.empty()) {
          EXPECT_LT(c.CompareKeys(previous.data(), key.data(), c.GetKeyLength()), 0);
        }
        std::swap(previous, key);
        walk.push_back(IntOf(c, record.data(), kId));
      }
      EXPECT_EQ(std::set<std::int32_t>(walk.begin(), walk.end()).size(), walk.size());
      EXPECT_EQ(walk.size(), contents.size());
      for (const std::int32_t id : walk) EXPECT_TRUE(contents.count(id)) << id;
      const auto n = static_cast<std::int32_t>(walk.size());
      for (const std::int32_t k : {1, n / 3, n}) {
        if (k < 1) continue;
        EXPECT_TRUE(c.SetToRecNo(k));
        EXPECT_EQ(IntOf(c, c.GetCurrentRecordBuffer(), kId), walk[static_cast<std::size_t>(k - 1)]) << "recno " << k;
      }
    }
    // Index 31: one key per record slot, its state as the record's.
    c.SetCurrentIndexNumber(kDeletedIndex);
    for (std::int32_t number = 1; number <= c.GetRecordSlotCount(); ++number) {
      TRecord* stored = c.GetRecord(number, TMissCheck::NoCheck);
      std::vector<std::uint8_t> deletedKey(kMaxKeyLength, 0);
      c.BuildDeletedKey(stored->GetBuffer(), deletedKey.data());
      c.ReleaseRecord(stored);
      EXPECT_TRUE(c.KeyExists(deletedKey.data())) << "record " << number;
    }
    std::vector<std::uint8_t> low(kMaxKeyLength, 0);
    std::vector<std::uint8_t> high(kMaxKeyLength, 0xFF);
    bool restart = false;
    EXPECT_EQ(c.CountKeysInRange(low.data(), high.data(), restart), c.GetRecordSlotCount());
    c.SetCurrentIndexNumber(kPrimaryIndex);
    c.Close();
    return contents;
  }

  // Runs the change with the n-th call of the operation failing; true when the
  // fault fired. The contents afterwards are those before or those after.
  bool Run(Op op, int n, const std::function<void(TDataCursor&)>& change,
           const std::map<std::int32_t, std::string>& before, std::map<std::int32_t, std::string>& after) {
    bool fired = false;
    {
      TDataSession user(false);
      SmallCaches(user);
      TDataCursor c(Database(user));
      c.SetTableName(kPeople);
      c.Open();
      const int calls = fs.Count(op);
      fs.FailNth(op, n);
      bool failed = false;
      try {
        change(c);
      } catch (const EKiriEngineError& e) {
        failed = true;
        EXPECT_TRUE(e.ErrorCode == KIRI_WRITEERR || e.ErrorCode == KIRI_READERR) << e.ErrorCode;
      }
      fired = fs.Count(op) - calls >= n;
      fs.Clear();
      c.Close();
      const std::map<std::int32_t, std::string> now = CheckedContents();
      if (failed) {
        EXPECT_EQ(now, before) << "a failed change leaves nothing behind";
      } else if (after.empty()) {
        after = now;
        EXPECT_NE(now, before);
      } else {
        EXPECT_EQ(now, after) << "a change that succeeds is whole";
      }
    }
    return fired;
  }

  void Countdown(const std::function<void(TDataCursor&)>& change, bool withDeleted = true) {
    for (const Op op : {Op::Write, Op::Read}) {
      SCOPED_TRACE(op == Op::Write ? "writes" : "reads");
      std::map<std::int32_t, std::string> after;
      bool fired = true;
      int runs = 0;
      for (int n = 1; fired && n < 200; ++n, ++runs) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        MakeTable(withDeleted);
        const std::map<std::int32_t, std::string> before = CheckedContents();
        fired = Run(op, n, change, before, after);
        if (HasFatalFailure() || HasFailure()) return;
      }
      EXPECT_FALSE(fired) << "the faults did not run out";
      EXPECT_GT(runs, 1);
    }
  }

  os::FaultyFileSystem fs{os::RealFs()};
  os::ScopedFileSystem scope{fs};
};

void Append(TDataCursor& c, const std::string& code) {
  std::vector<std::uint8_t> record(c.GetRecordSize());
  c.InitRecordDefaults(record.data());
  PutText(c, record.data(), kName, "Appended");
  PutInt(c, record.data(), kAge, 77);
  PutText(c, record.data(), kCode, code);
  c.AppendRecord(record.data());
}

TEST_F(CursorFaultTest, AnAppendIntoADeletedRecord) {
  Countdown([](TDataCursor& c) { Append(c, "NEW"); });
}

TEST_F(CursorFaultTest, AnAppendAtTheEnd) {
  Countdown([](TDataCursor& c) { Append(c, "NEW"); }, false);
}

TEST_F(CursorFaultTest, AModifyOfEveryKey) {
  Countdown([this](TDataCursor& c) {
    ASSERT_TRUE(GoToId(c, 120));
    std::vector<std::uint8_t> edit(c.GetRecordSize());
    ASSERT_EQ(c.GetCurrentRecord(edit.data()), 0);
    ASSERT_EQ(c.GetCurrentRecord(edit.data(), true), 0);
    PutText(c, edit.data(), kName, "Changed");
    PutInt(c, edit.data(), kAge, 3);
    PutText(c, edit.data(), kCode, "Z120");
    c.ModifyRecord(edit.data());
  });
}

TEST_F(CursorFaultTest, ADelete) {
  Countdown([this](TDataCursor& c) {
    ASSERT_TRUE(GoToId(c, 33));
    std::vector<std::uint8_t> record(c.GetRecordSize());
    ASSERT_EQ(c.GetCurrentRecord(record.data()), 0);
    c.DeleteRecord(record.data());
  });
}

}  // namespace
}  // namespace kiri::test
