// Cursor filters: the list and its operations, filter texts and their errors,
// the place of callback filters, the visible records as records are added and
// deleted, a failing callback, and another process's change.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "CursorTestSupport.h"
#include "db/support/ExpToken.h"
#include "db/support/ExpTree.h"
#include "support/ChildProcess.h"

namespace kiri::test {
namespace {

// Checks what a filtered cursor presents, on a small table rebuilt for each test. Thirty people
// are appended in order to a new table, so a person's ID, age and record number are the same
// number, and an age condition translates directly into the IDs expected. A test adds filters
// through AddText or AddCallback, activates them, then compares WalkIds and GetRecordCount with
// the expected IDs. Refusals go through ErrorOf or CodeOf, usually followed by a look at the list
// to see that it did not change.
class CursorFilterTest : public CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    CreatePeople();
    TDataCursor& c = OpenCursor(kPeople);
    // Ages 1 to 30; names P1 to P30.
    for (int i = 1; i <= 30; ++i) AddPerson(c, "P" + std::to_string(i), i, "C" + std::to_string(i));
    c.Close();
  }

  // Adding and activating are separate steps. With activate false the filter is parsed and listed
  // but does not yet limit the records.
  static TFilter* AddText(TDataCursor& c, std::string_view text, bool activate = true) {
    TFilter* f = c.AddFilter(nullptr, text, nullptr, true, nullptr, false, true, true, false, false);
    if (activate) c.ActivateFilter(f);
    return f;
  }
  // The filter comes back inactive, so a test must activate it before the callback decides
  // anything. The true after the callback makes it an evaluate-last filter.
  static TFilter* AddCallback(TDataCursor& c, TFilterCallback callback) {
    return c.AddFilter(nullptr, std::nullopt, nullptr, false, std::move(callback), true, true, true, false, false);
  }
  // Takes a copy, so the caller's list keeps its walk order. Used where the order of the records
  // is not what is being checked.
  static std::vector<std::int32_t> Sorted(std::vector<std::int32_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Both ends are included. When from is above to the loop never runs and the list is empty, as in
  // Range(64, 30).
  static std::vector<std::int32_t> Range(int from, int to) {
    std::vector<std::int32_t> ids;
    for (int i = from; i <= to; ++i) ids.push_back(i);
    return ids;
  }
  // Only an EKiriEngineError is caught; any other exception leaves the helper and fails the test.
  // If nothing is thrown, the failure is recorded without stopping and an error with code 0 is
  // returned, so the caller's comparisons still run.
  static EKiriEngineError ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const EKiriEngineError& e) {
      return e;
    }
    ADD_FAILURE() << "no engine error";
    return EKiriEngineError(0);
  }
};

TEST_F(CursorFilterTest, TheListHoldsSixtyFourFiltersAndRefusesTheSixtyFifth) {
  TDataCursor& c = OpenCursor(kPeople);
  // The texts run from AGE > 0 to AGE > 63 and stay inactive, so only the length of the list
  // matters here.
  for (std::size_t i = 0; i < TDataCursor::kMaxFilters; ++i) AddText(c, "AGE > " + std::to_string(i), false);
  const EKiriEngineError limit = ErrorOf([&] { AddText(c, "AGE > 0", false); });
  EXPECT_EQ(limit.ErrorCode, KIRI_INTERNALLIMIT);
  EXPECT_STREQ(limit.what(), "Kiri Engine Error # 9482 Too many filters defined for the table 'People'");
  EXPECT_EQ(CodeOf([&] { AddCallback(c, [](void*, TDataCursor&, const std::uint8_t*, std::int32_t) { return true; }); }),
            KIRI_INTERNALLIMIT);
  EXPECT_EQ(c.GetFilters().size(), TDataCursor::kMaxFilters);
  // All of them at once: the records above the highest bound.
  c.ActivateFilter(nullptr);
  // The strictest bound is AGE > 63 while the ages end at 30, so no record passes all the filters
  // and the expected range is empty.
  EXPECT_EQ(WalkIds(c), Range(64, 30));
  // A null filter stands for the whole list, in dropping as in activating.
  c.DropFilter(nullptr);
  EXPECT_TRUE(c.GetFilters().empty());
  EXPECT_EQ(WalkIds(c), Range(1, 30));
}

// Both cursors are open on the same table, yet a filter is accepted only by the cursor that
// created it.
TEST_F(CursorFilterTest, AFilterNotInTheListIsRefusedAndTheListStaysAsItWas) {
  TDataCursor& c = OpenCursor(kPeople);
  TDataCursor& other = OpenCursor(kPeople);
  TFilter* mine = AddText(c, "AGE <= 10");
  TFilter* foreign = AddText(other, "AGE > 20", false);
  const EKiriEngineError unknown = ErrorOf([&] { c.DropFilter(foreign); });
  EXPECT_EQ(unknown.ErrorCode, KIRI_NOSUCHFILTER);
  EXPECT_STREQ(unknown.what(), "Kiri Engine Error # 10050 Invalid filter handle specified for the table 'People'");
  EXPECT_EQ(CodeOf([&] { c.ActivateFilter(foreign); }), KIRI_NOSUCHFILTER);
  EXPECT_EQ(CodeOf([&] { c.DeactivateFilter(foreign); }), KIRI_NOSUCHFILTER);
  // After three refused calls the cursor's own filter is still listed, active and applied.
  ASSERT_EQ(c.GetFilters().size(), 1u);
  EXPECT_TRUE(mine->Active);
  EXPECT_EQ(c.GetRecordCount(), 10);

  // Replacing the expression of an inactive filter is refused too; the tree
  // stays the caller's.
  c.DeactivateFilter(mine);
  // A copy is offered rather than the filter's own tree. As the refused call does not take it
  // over, the test has to release it.
  TExpToken* tree = CopyExpressionTree(mine->Expression);
  EXPECT_EQ(CodeOf([&] { c.SetFilterExpression(tree, mine); }), KIRI_NOSUCHFILTER);
  ReleaseExpressionTree(tree);

  // An active one takes the new tree: the records of the other filter's text.
  c.ActivateFilter(mine);
  // This copy is not released here, because the filter owns it once the call succeeds. Copying
  // also leaves the foreign filter its own tree.
  c.SetFilterExpression(CopyExpressionTree(foreign->Expression), mine);
  // AGE <= 10 and AGE > 20 both admit ten records, so the count alone could not show the
  // replacement; the IDs do.
  EXPECT_EQ(WalkIds(c), Range(21, 30));
  EXPECT_EQ(c.GetRecordCount(), 10);
}

TEST_F(CursorFilterTest, FilterTextErrorsCarryTheirTexts) {
  TDataCursor& c = OpenCursor(kPeople);
  struct Case {
    std::string text;
    std::string extra;
  };
  // The first two texts parse but yield a value instead of a condition. In AGE > 5 6 the condition
  // is complete after the 5, so the leftover 6 is the symbol reported.
  const std::vector<Case> cases = {
      {"AGE", "filter expression must be a boolean expression"},
      {"AGE + 1", "filter expression must be a boolean expression"},
      {"", "Unknown or unexpected symbol '' found in filter expression"},
      {"AGE > 5 6", "Unknown or unexpected symbol '6' found in filter expression"},
      {"AGE > 5 OR", "Unknown or unexpected symbol '' found in filter expression"},
  };
  for (const Case& k : cases) {
    // The filter is never activated, so the error must come from adding it.
    const EKiriEngineError e = ErrorOf([&] { AddText(c, k.text, false); });
    EXPECT_EQ(e.ErrorCode, KIRI_INVALIDFILTER) << k.text;
    EXPECT_EQ(e.ContextExtra, k.extra) << k.text;
    EXPECT_EQ(e.ContextTable, kPeople) << k.text;
    EXPECT_EQ(std::string(e.what()), "Kiri Engine Error # 10051 Filter error for the table 'People' - " + k.extra)
        << k.text;
  }
  // Neither a text, a tree nor a callback.
  const EKiriEngineError none =
      ErrorOf([&] { c.AddFilter(nullptr, std::nullopt, nullptr, false, nullptr, false, false, false, false, false); });
  EXPECT_EQ(none.ErrorCode, KIRI_INVALIDFILTER);
  EXPECT_EQ(none.ContextExtra, "filter expression is invalid");
  // None of the six refused calls left an entry behind.
  EXPECT_TRUE(c.GetFilters().empty());
}

TEST_F(CursorFilterTest, TextFiltersArePlacedBeforeCallbackFilters) {
  TDataCursor& c = OpenCursor(kPeople);
  auto pass = [](void*, TDataCursor&, const std::uint8_t*, std::int32_t) { return true; };
  TFilter* first = AddCallback(c, pass);
  TFilter* text1 = AddText(c, "AGE > 1", false);
  TFilter* second = AddCallback(c, pass);
  TFilter* text2 = AddText(c, "AGE > 2", false);
  const auto& list = c.GetFilters();
  ASSERT_EQ(list.size(), 4u);
  // Added as callback, text, callback, text, the filters are listed as text, text, callback,
  // callback. Within each kind the order of adding is kept.
  EXPECT_EQ(list[0].get(), text1);
  EXPECT_EQ(list[1].get(), text2);
  EXPECT_EQ(list[2].get(), first);
  EXPECT_EQ(list[3].get(), second);
  EXPECT_TRUE(first->IsCallback && first->EvaluateLast);
}

TEST_F(CursorFilterTest, AnEvaluateLastCallbackSeesOnlyTheRecordsTheFiltersBeforeItAdmit) {
  TDataCursor& c = OpenCursor(kPeople);
  // Collects the age of each record the callback is asked about. It must outlive the filter's
  // evaluation, as the callback holds it by reference.
  std::vector<std::int32_t> asked;
  AddText(c, "AGE > 25");
  TFilter* callback = AddCallback(c, [&](void*, TDataCursor& cursor, const std::uint8_t* record, std::int32_t) {
    asked.push_back(IntOf(cursor, record, kAge));
    return IntOf(cursor, record, kAge) % 2 == 0;
  });
  c.ActivateFilter(callback);
  // Checked before the walk. An exact match means that each of the five records was asked about
  // once; a second call for one would show up as a duplicate.
  EXPECT_EQ(Sorted(asked), Range(26, 30));
  EXPECT_EQ(WalkIds(c), (std::vector<std::int32_t>{26, 28, 30}));
}

TEST_F(CursorFilterTest, VisibleCountFollowsAppendsAndDeletesOfVisibleRecords) {
  // Each pass runs the same steps in another order of records. The filtered count goes from 10 to
  // 11, stays at 11 for the failing record, then falls to 10 and 9.
  for (const std::uint8_t index : {kNoIndex, kPrimaryIndex, kByName}) {
    SCOPED_TRACE(static_cast<int>(index));
    TDataCursor& c = OpenCursor(kPeople);
    c.SwitchToIndex(index);
    TFilter* f = AddText(c, "AGE > 20");
    EXPECT_EQ(c.GetRecordCount(), 10);
    // A passing record is presented; a failing one is not.
    AddPerson(c, "New" + std::to_string(index), 40, "N" + std::to_string(index));
    const std::int32_t passing = CurrentId(c);
    EXPECT_EQ(c.GetRecordCount(), 11);
    // The cursor cannot stand on a record it does not present: the new ID is
    // the one after the passing record's.
    AddPerson(c, "Young" + std::to_string(index), 5, "Y" + std::to_string(index));
    const std::int32_t failing = passing + 1;
    EXPECT_EQ(c.GetRecordCount(), 11);
    std::vector<std::int32_t> ids = Sorted(WalkIds(c));
    // A count of exactly one also rules out that the new record is presented twice.
    EXPECT_TRUE(std::count(ids.begin(), ids.end(), passing) == 1);
    EXPECT_TRUE(std::count(ids.begin(), ids.end(), failing) == 0);
    // A visible record changed so that it fails leaves the presented records.
    std::vector<std::uint8_t> edit(c.GetRecordSize());
    ASSERT_TRUE(GoToId(c, 22));
    ASSERT_EQ(c.GetCurrentRecord(edit.data()), 0);
    ASSERT_EQ(c.GetCurrentRecord(edit.data(), true), 0);
    // Age 2 no longer meets AGE > 20, so the count drops from 11 to 10 although the record stays
    // in the table.
    PutInt(c, edit.data(), kAge, 2);
    c.ModifyRecord(edit.data());
    EXPECT_EQ(c.GetRecordCount(), 10);
    EXPECT_FALSE(GoToId(c, 22));
    c.SwitchToIndex(index);
    // Deleting a visible record lowers the count by one.
    ASSERT_TRUE(GoToId(c, passing));
    c.DeleteRecord(c.GetCurrentRecordBuffer());
    EXPECT_EQ(c.GetRecordCount(), 9);
    c.SwitchToIndex(index);
    // Without the filter: every record in use.
    c.DeactivateFilter(f);
    // The table now holds 31 records: the original thirty, with 22 still aged 2, and the failing
    // one.
    EXPECT_EQ(c.GetRecordCount(), c.GetTableRecordCount());
    // Put the table back as it was for the next order.
    ASSERT_TRUE(GoToId(c, failing));
    c.DeleteRecord(c.GetCurrentRecordBuffer());
    ASSERT_TRUE(GoToId(c, 22));
    ASSERT_EQ(c.GetCurrentRecord(edit.data()), 0);
    ASSERT_EQ(c.GetCurrentRecord(edit.data(), true), 0);
    // Without its old age, record 22 would be missing from the next pass, which would start with
    // nine records instead of ten.
    PutInt(c, edit.data(), kAge, 22);
    c.ModifyRecord(edit.data());
    c.Close();
  }
}

TEST_F(CursorFilterTest, DeactivatingTheOnlyFilterOfARangeReturnsToTheRangesRecords) {
  TDataCursor& c = OpenCursor(kPeople);
  c.SwitchToIndex(kByCode);
  std::vector<std::uint8_t> low(c.GetRecordSize());
  std::vector<std::uint8_t> high(c.GetRecordSize());
  PutText(c, low.data(), kCode, "C1");
  PutText(c, high.data(), kCode, "C2");
  // C1, C10 to C19, C2: twelve codes.
  c.SetRange(false, low.data(), 1, high.data(), 1);
  EXPECT_EQ(c.GetRecordCount(), 12);
  // The range holds ages 1, 2 and 10 to 19, of which 15 to 19 pass. The filter narrows the range
  // and does not replace it.
  TFilter* f = AddText(c, "AGE >= 15");
  EXPECT_EQ(Sorted(WalkIds(c)), Range(15, 19));
  c.DeactivateFilter(f);
  EXPECT_EQ(c.GetRecordCount(), 12);
  // With no active filter left the cursor goes back to walking the range itself, without a bitmap.
  EXPECT_FALSE(c.UsesBitmap());
}

TEST_F(CursorFilterTest, AFailingCallbackRejectsItsRecordAndPassesTheErrorOn) {
  TDataCursor& c = OpenCursor(kPeople);
  TFilterCallback failing = [](void*, TDataCursor& cursor, const std::uint8_t* record, std::int32_t) -> bool {
    if (IntOf(cursor, record, kAge) == 13) throw std::runtime_error("callback failed");
    return true;
  };
  TRecordsBitmap candidates;
  candidates.SetRecordCount(30);
  // All thirty records start as candidates, and under opAnd the callback can only take records
  // away.
  candidates.IncludeAllRecords();
  bool restart = false;
  EXPECT_THROW(c.ScanRecordsIntoBitmap(candidates, nullptr, restart, &failing, nullptr, opAnd), std::runtime_error);
  EXPECT_FALSE(candidates.IsRecordSet(13));
  // Record 12 passed and keeps its bit, so the failure costs record 13 its place and not its
  // neighbour.
  EXPECT_TRUE(candidates.IsRecordSet(12));

  TFilter* f = AddCallback(c, failing);
  EXPECT_THROW(c.ActivateFilter(f), std::runtime_error);
  // The filter stays in the list after the failed activation, and its own bitmap leaves out record
  // 13.
  EXPECT_FALSE(c.GetFilters().front()->Bitmap->IsRecordSet(13));
}

TEST_F(CursorFilterTest, AConditionWithoutColumnsPassesEveryRecordOrNoneWithoutReadingOne) {
  TDataCursor& c = OpenCursor(kPeople);
  // The counter is compared with its earlier value, so reads made before this point do not matter.
  const std::int64_t before = c.GetFilterRecordReads();
  TFilter* yes = AddText(c, "1 = 1");
  EXPECT_EQ(c.GetRecordCount(), 30);
  c.DropFilter(yes);
  AddText(c, "1 = 2");
  EXPECT_EQ(c.GetRecordCount(), 0);
  EXPECT_EQ(c.GetFilterRecordReads(), before);
  std::vector<std::uint8_t> record(c.GetRecordSize());
  c.SetToBegin();
  // From the beginning there is no next record when nothing passes, so the call returns a nonzero
  // code.
  EXPECT_NE(c.GetNextRecord(record.data()), 0);
}

// The three filters cover the states to be copied: an active text, an inactive text and an active
// callback. Ages above 20 that are odd leave 21, 23, 25, 27 and 29.
TEST_F(CursorFilterTest, ACloneCarriesTheFiltersAndTheirStates) {
  TDataCursor& c = OpenCursor(kPeople);
  AddText(c, "AGE > 20");
  TFilter* inactive = AddText(c, "AGE < 25", false);
  TFilter* callback = AddCallback(c, [](void*, TDataCursor& cursor, const std::uint8_t* record, std::int32_t) {
    return IntOf(cursor, record, kAge) % 2 == 1;
  });
  c.ActivateFilter(callback);
  ASSERT_TRUE(GoToId(c, 25));
  std::unique_ptr<TDataCursor> clone = c.Clone();
  ASSERT_EQ(clone->GetFilters().size(), 3u);
  EXPECT_FALSE(clone->GetFilters()[1]->Active);
  EXPECT_TRUE(clone->GetFilters()[2]->IsCallback);
  EXPECT_EQ(CurrentId(*clone), 25);
  EXPECT_EQ(Sorted(WalkIds(*clone)), (std::vector<std::int32_t>{21, 23, 25, 27, 29}));
  // Its filters are its own.
  clone->ActivateFilter(clone->GetFilters()[1].get());
  // Adding AGE < 25 narrows the clone to 21 and 23, while the original keeps its five records and
  // its second filter stays inactive.
  EXPECT_EQ(Sorted(WalkIds(*clone)), (std::vector<std::int32_t>{21, 23}));
  EXPECT_EQ(c.GetRecordCount(), 5);
  EXPECT_FALSE(inactive->Active);
  clone.reset();
}

// Adds a second process that works on the same folder and obeys one-line commands, so a test can
// change the table from outside its own session.
class CursorFilterProcessTest : public CursorFilterTest {
 protected:
  // The base set-up comes first, because the other process opens the table it creates.
  void SetUp() override {
    CursorFilterTest::SetUp();
    session->SetLockRetryCount(1);
    session->SetLockWaitTime(1);
    other = std::make_unique<ChildProcess>("kiri_cursor_user", std::vector<std::string>{Folder(), "1", "1"});
    ASSERT_EQ(Ask(std::string("open ") + kPeople), "ok");
  }
  // The pointer is null if the set-up stopped before starting the process. The process is ended,
  // with exit code 0 expected, before the base class tears down.
  void TearDown() override {
    if (other) {
      EXPECT_EQ(other->Finish(), 0);
    }
    other.reset();
    CursorFilterTest::TearDown();
  }
  // Sends one line and waits for one line, so each command must be answered by exactly one reply
  // or later answers would belong to the wrong command.
  std::string Ask(const std::string& command) {
    EXPECT_TRUE(other->WriteLine(command));
    return other->ReadLine();
  }
  std::unique_ptr<ChildProcess> other;
};

TEST_F(CursorFilterProcessTest, AnotherProcessesChangeRebuildsTheFilteredRecords) {
  // IDs appended by the other process. These records are not deleted between passes, so the second
  // pass expects the first one's record as well.
  std::vector<std::int32_t> far;
  for (const std::uint8_t index : {kNoIndex, kPrimaryIndex}) {
    SCOPED_TRACE(static_cast<int>(index));
    TDataCursor& c = OpenCursor(kPeople);
    c.SwitchToIndex(index);
    AddText(c, "AGE > 25");
    std::vector<std::int32_t> expected = Range(26, 30);
    expected.insert(expected.end(), far.begin(), far.end());
    EXPECT_EQ(Sorted(WalkIds(c)), expected);
    const std::string added = Ask("append Far 90 F" + std::to_string(index));
    // A successful append answers "ok " followed by the new ID. The check for that start must come
    // first, as the ID is read from the fourth character on.
    ASSERT_EQ(added.rfind("ok ", 0), 0u) << added;
    far.push_back(std::stoi(added.substr(3)));
    ASSERT_EQ(Ask("setage 26 2"), "ok");
    c.Refresh();
    // Record 26 leaves with age 2 and the new one enters with age 90. The number of records stays
    // the same, so only the IDs prove the rebuild.
    expected = Range(27, 30);
    expected.insert(expected.end(), far.begin(), far.end());
    EXPECT_EQ(Sorted(WalkIds(c)), expected);
    EXPECT_EQ(c.GetRecordCount(), static_cast<std::int32_t>(expected.size()));
    // Restores the age so that the next pass again starts with 26 to 30.
    ASSERT_EQ(Ask("setage 26 26"), "ok");
    c.Close();
  }
}

}  // namespace
}  // namespace kiri::test
