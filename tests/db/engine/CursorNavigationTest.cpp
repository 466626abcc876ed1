// Index navigation and ranges: positions and counts from the subtree counts,
// ranges, searches by key (whole, nearest, partial), moves past either end,
// natural order over the in-use records, and choosing the index.

#include <gtest/gtest.h>

#include <algorithm>

#include "CursorTestSupport.h"

namespace kiri::test {
namespace {

// "Numbers": N integer (primary), NAME string[10], GRP integer; ByGrp on GRP
// (not unique), ByNameGrp on NAME and GRP.
constexpr const char* kNumbers = "Numbers";
constexpr std::uint16_t kN = 1;
constexpr std::uint16_t kNm = 2;
constexpr std::uint16_t kGrp = 3;
// Secondary indexes are numbered from 1 in the order in which the definition lists them, so these
// values hold for the table MakeNumbers creates.
constexpr std::uint8_t kByGrp = 1;
constexpr std::uint8_t kByNameGrp = 2;

// Gives each test a table of numbered records and short ways to build keys, set ranges and find
// records. With step 1 and no deletes, a record's N, its position in the primary index and its
// record number are the same, and many expected values rest on that. Once a test deletes records
// or appends out of order, the three have to be told apart.
class CursorNavigationTest : public CursorFixture {
 protected:
  // Records with N = step, 2 step, ... count step; NAME "n<N>", GRP N mod 10.
  TDataCursor& MakeNumbers(int count, int step = 1) {
    // A count of 0 creates and opens the table without records, which the natural-order model test
    // starts from.
    CreateTable(*db, kNumbers,
                MakeDefinition({{"N", eftInteger}, {"NAME", eftString, estNone, 10}, {"GRP", eftInteger}}, {"", {kN}},
                               {{"ByGrp", {kGrp}}, {"ByNameGrp", {kNm, kGrp}}}));
    TDataCursor& c = OpenCursor(kNumbers);
    for (int i = 1; i <= count; ++i) Add(c, i * step, "n" + std::to_string(i * step), (i * step) % 10);
    return c;
  }
  // The cursor stands on the new record afterwards; the natural-order tests read its record number
  // right after the call.
  void Add(TDataCursor& c, std::int32_t n, const std::string& name, std::int32_t group) {
    std::vector<std::uint8_t> record = Blank(c);
    PutInt(c, record.data(), kN, n);
    PutText(c, record.data(), kNm, name);
    PutInt(c, record.data(), kGrp, group);
    c.AppendRecord(record.data());
  }
  // Only N is set and the rest of the buffer is zero, so the result serves as a key for the
  // primary index and not for the other two.
  std::vector<std::uint8_t> KeyRecord(TDataCursor& c, std::int32_t n) {
    std::vector<std::uint8_t> record(c.GetRecordSize());
    PutInt(c, record.data(), kN, n);
    return record;
  }
  // Both ends belong to the range. The primary index must be the current one, since the key
  // records carry nothing but N.
  void RangeOnN(TDataCursor& c, std::int32_t from, std::int32_t to) {
    auto low = KeyRecord(c, from);
    auto high = KeyRecord(c, to);
    c.SetRange(false, low.data(), 0, high.data(), 0);
  }
  // Leaves the cursor on the primary index. The tests that need a cursor to stay in natural order
  // therefore search and delete through a second one, or switch to natural order afterwards.
  bool GoToNumber(TDataCursor& c, std::int32_t n) {
    if (c.GetCurrentIndex() != kPrimaryIndex) c.SwitchToIndex(kPrimaryIndex);
    auto key = KeyRecord(c, n);
    return c.FindKey(false, key.data(), nullptr, 0, false, 0);
  }
  static std::int32_t N(TDataCursor& c) { return IntOf(c, c.GetCurrentRecordBuffer(), kN); }
};

TEST_F(CursorNavigationTest, ARangeOfAHundredKeysCountsAndPositionsWithinItself) {
  TDataCursor& c = MakeNumbers(1000);
  RangeOnN(c, 201, 300);
  EXPECT_EQ(c.GetRecordCount(), 100);
  // Start and end positions count over the whole index, while GetRecNo counts within the range: N
  // = 201 is position 201 and record 1 of 100.
  EXPECT_EQ(c.GetRangeStartPosition(), 201);
  EXPECT_EQ(c.GetRangeEndPosition(), 300);
  std::vector<std::uint8_t> record(c.GetRecordSize());
  c.SetToBegin();
  ASSERT_EQ(c.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntOf(c, record.data(), kN), 201);
  EXPECT_EQ(c.GetRecNo(), 1);
  EXPECT_TRUE(c.SetToRecNo(100));
  EXPECT_EQ(N(c), 300);
  EXPECT_EQ(c.GetCurrentPosition(), 300);
  // Record 37 of the range is 201 + 37 - 1 = 237.
  EXPECT_TRUE(c.SetToRecNo(37));
  EXPECT_EQ(N(c), 237);
  // Outside the range: before the first and after the last record.
  EXPECT_FALSE(c.SetToRecNo(101));
  EXPECT_TRUE(c.AtEnd());
  EXPECT_FALSE(c.SetToRecNo(0));
  EXPECT_TRUE(c.AtBeginning());
  EXPECT_EQ(WalkIds(c, kN).size(), 100u);
  EXPECT_EQ(WalkIdsBackward(c, kN).front(), 300);
  c.ResetRange();
  EXPECT_EQ(c.GetRecordCount(), 1000);
  EXPECT_TRUE(c.SetToRecNo(1000));
  EXPECT_EQ(N(c), 1000);
}

TEST_F(CursorNavigationTest, InvertedAndEmptyRangesHoldNoRecords) {
  TDataCursor& c = MakeNumbers(50, 10);  // 10, 20, ..., 500
  std::vector<std::uint8_t> record(c.GetRecordSize());
  struct Case {
    std::int32_t from, to;
  };
  // An inverted range, a gap between two neighbouring keys, a range above the last key and one
  // below the first.
  for (const Case& k : {Case{300, 200}, Case{11, 19}, Case{501, 900}, Case{-5, 9}}) {
    SCOPED_TRACE(std::to_string(k.from) + ".." + std::to_string(k.to));
    RangeOnN(c, k.from, k.to);
    EXPECT_EQ(c.GetRecordCount(), 0);
    c.SetToBegin();
    EXPECT_EQ(c.GetNextRecord(record.data()), KIRI_EOF);
    EXPECT_EQ(c.GetPriorRecord(record.data()), KIRI_BOF);
    EXPECT_FALSE(c.SetToRecNo(1));
  }
  RangeOnN(c, 300, 200);
  EXPECT_EQ(c.GetRangeStartPosition(), 0);
  EXPECT_EQ(c.GetRangeEndPosition(), 0);
  // Between two neighbouring keys the positions cross.
  RangeOnN(c, 11, 19);
  // The first key not below 11 is 20, at position 2, and the last not above 19 is 10, at position
  // 1. The count is then 1 - 2 + 1 = 0.
  EXPECT_EQ(c.GetRangeStartPosition(), 2);
  EXPECT_EQ(c.GetRangeEndPosition(), 1);
}

TEST_F(CursorNavigationTest, ARangeWithoutAnEndKeyEndsAtTheKeyOfZeroBytes) {
  TDataCursor& c = MakeNumbers(20);
  auto low = KeyRecord(c, 5);
  // No end key does not mean an open end: the range ends at a key of zero bytes, which lies below
  // the key of 5, so nothing is in it.
  c.SetRange(false, low.data(), 0, nullptr, 0);
  EXPECT_EQ(c.GetRecordCount(), 0);
  std::vector<std::uint8_t> zeros(c.GetKeyLength(), 0);
  EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), c.GetRangeEndKey()));
}

TEST_F(CursorNavigationTest, ANearestSearchAboveEveryKeyStandsOnTheLastKeyWithEof) {
  TDataCursor& c = MakeNumbers(30);
  std::vector<std::uint8_t> key(kMaxKeyLength, 0);
  auto probe = KeyRecord(c, 99);
  // SeekKey takes a finished index key where FindKey takes a record, so the key is built from the
  // record first.
  c.BuildIndexKey(probe.data(), key.data());
  EXPECT_FALSE(c.SeekKey(key.data(), true, false));
  // The end is a state beside the position: the cursor is past the last record and still reports
  // position 30.
  EXPECT_TRUE(c.AtEnd());
  EXPECT_FALSE(c.AtBeginning());
  EXPECT_EQ(c.GetCurrentPosition(), 30);
  // FindKey moves off the end onto the last record and reads it.
  std::vector<std::uint8_t> found(c.GetRecordSize());
  EXPECT_FALSE(c.FindKey(false, probe.data(), found.data(), 0, true, 0));
  EXPECT_FALSE(c.AtEnd());
  EXPECT_EQ(IntOf(c, found.data(), kN), 30);
  // An exact search that misses moves nothing and finds nothing.
  ASSERT_TRUE(c.SetToRecNo(10));
  auto missing = KeyRecord(c, 0);
  EXPECT_FALSE(c.FindKey(false, missing.data(), nullptr, 0, false, 0));
  EXPECT_EQ(N(c), 10);
  // A nearest search for a missing key lands on the next key.
  auto between = KeyRecord(c, 0);
  EXPECT_FALSE(c.FindKey(false, between.data(), nullptr, 0, true, 0));
  EXPECT_EQ(N(c), 1);
}

TEST_F(CursorNavigationTest, FindKeyOnANonUniqueIndexFindsTheFirstOfTheDuplicates) {
  TDataCursor& c = MakeNumbers(100);
  c.SwitchToIndex(kByGrp);
  std::vector<std::uint8_t> probe(c.GetRecordSize());
  PutInt(c, probe.data(), kGrp, 7);
  std::vector<std::uint8_t> found(c.GetRecordSize());
  EXPECT_TRUE(c.FindKey(false, probe.data(), found.data(), 0, false, 0));
  // GRP 7: N = 7, 17, ..., 97; the first by identity is N = 7.
  EXPECT_EQ(IntOf(c, found.data(), kN), 7);
  // GRP 0 to 6 come first with ten records each, so the first record of GRP 7 is number 71.
  EXPECT_EQ(c.GetRecNo(), 7 * 10 + 1);
  PutInt(c, probe.data(), kGrp, 11);
  EXPECT_FALSE(c.FindKey(false, probe.data(), found.data(), 0, false, 0));
}

TEST_F(CursorNavigationTest, FindKeyWithOneFieldAndAPartialLengthMatchesThePrefixOfTheSecondField) {
  // This table replaces the one of MakeNumbers because the group has to come first in the second
  // index for a prefix search on the name.
  CreateTable(*db, kNumbers,
              MakeDefinition({{"N", eftInteger}, {"NAME", eftString, estNone, 10}, {"GRP", eftInteger}}, {"", {kN}},
                             {{"ByGrp", {kGrp}}, {"ByGrpName", {kGrp, kNm}}}));
  TDataCursor& c = OpenCursor(kNumbers);
  // Each pair is group, then name, the other way round from the arguments of Add. In the index,
  // group 2 reads apex, apricot, aprx, bapr.
  const std::vector<std::pair<std::int32_t, std::string>> rows = {
      {1, "apple"}, {2, "apricot"}, {1, "banana"}, {2, "apex"}, {2, "aprx"}, {2, "bapr"}};
  for (std::size_t i = 0; i < rows.size(); ++i) Add(c, static_cast<std::int32_t>(i + 1), rows[i].second, rows[i].first);
  c.SwitchToIndex(2);
  std::vector<std::uint8_t> probe(c.GetRecordSize());
  PutInt(c, probe.data(), kGrp, 2);
  PutText(c, probe.data(), kNm, "aprzzz");
  std::vector<std::uint8_t> found(c.GetRecordSize());
  // One whole field and three characters of the next are compared, here GRP 2 and "apr". The "zzz"
  // plays no part, and apricot is the first match.
  EXPECT_TRUE(c.FindKey(false, probe.data(), found.data(), 3, false, 1));
  EXPECT_EQ(TextOf(c, found.data(), kNm), "apricot");
  PutText(c, probe.data(), kNm, "apq");
  // No name in group 2 begins with "apq". Unlike a whole-key search that misses, a partial one
  // moves the cursor and fills the record, although nearest was not asked for.
  EXPECT_FALSE(c.FindKey(false, probe.data(), found.data(), 3, false, 1));
  EXPECT_EQ(TextOf(c, found.data(), kNm), "apricot") << "it stands on the next key";
  // One field of two, no partial length: the first record of the group.
  PutInt(c, probe.data(), kGrp, 2);
  EXPECT_TRUE(c.FindKey(false, probe.data(), found.data(), 0, false, 1));
  EXPECT_EQ(TextOf(c, found.data(), kNm), "apex");
}

TEST_F(CursorNavigationTest, MovesPastEitherEndStopOnTheLastOrFirstRecord) {
  TDataCursor& c = MakeNumbers(40);
  ASSERT_TRUE(c.SetToRecNo(38));
  // 38 + 5 lies past 40, so the cursor stays on the last record and is marked as at the end.
  c.MoveBy(5);
  EXPECT_TRUE(c.AtEnd());
  EXPECT_EQ(c.GetCurrentPosition(), 40);
  std::vector<std::uint8_t> record(c.GetRecordSize());
  EXPECT_EQ(c.GetNextRecord(record.data()), KIRI_EOF);
  // From the end state the prior record is the last one itself, 40 and not 39. The beginning
  // mirrors this below, where the next record after it is 1.
  EXPECT_EQ(c.GetPriorRecord(record.data()), 0);
  EXPECT_EQ(IntOf(c, record.data(), kN), 40);
  ASSERT_TRUE(c.SetToRecNo(1));
  c.MoveBy(-1);
  EXPECT_TRUE(c.AtBeginning());
  EXPECT_EQ(c.GetCurrentPosition(), 1);
  EXPECT_EQ(c.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntOf(c, record.data(), kN), 1);
  c.MoveBy(25);
  // The GetNextRecord above left the cursor on record 1, so 25 further is 26, and 20 back from
  // there is 6.
  EXPECT_EQ(c.GetCurrentPosition(), 26);
  c.MoveBy(-20);
  EXPECT_EQ(c.GetCurrentPosition(), 6);
}

TEST_F(CursorNavigationTest, ReadingRunsOffTheEndAndReportsItEveryTime) {
  TDataCursor& c = MakeNumbers(13);
  // Filled with a pattern so that the check for zeros proves the failed read cleared the buffer.
  std::vector<std::uint8_t> record(c.GetRecordSize(), 0xAB);
  c.SetToBegin();
  ASSERT_EQ(c.GetNextRecord(record.data()), 0);
  EXPECT_EQ(IntOf(c, record.data(), kN), 1);
  ASSERT_TRUE(c.SetToRecNo(13));
  EXPECT_EQ(c.GetNextRecord(record.data()), KIRI_EOF);
  EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 0; })) << "cleared";
  EXPECT_EQ(c.GetNextRecord(record.data()), KIRI_EOF);
  EXPECT_EQ(c.GetCurrentRecord(record.data()), KIRI_EOF);
  c.SetToBegin();
  EXPECT_EQ(c.GetCurrentRecord(record.data()), KIRI_BOF);
  // A block of 10 with 3 left: the three in the first slots.
  ASSERT_TRUE(c.SetToRecNo(10));
  // The count goes in as the number of records wanted and comes back as the number read. Reading
  // starts after the current record, so from record 10 of 13 it yields 11, 12 and 13.
  std::int32_t count = 10;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(count) * c.GetRecordSize());
  EXPECT_EQ(c.ReadRecordBlock(count, block.data()), KIRI_EOF);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(IntOf(c, block.data() + i * c.GetRecordSize(), kN), 11 + i);
}

TEST_F(CursorNavigationTest, ARangeEndBetweenTwoLeavesEndsOnTheLastKeyOfTheFirstLeaf) {
  // Even keys leave an odd value free between each two neighbours, so a range can end between two
  // leaves without hitting a key.
  TDataCursor& c = MakeNumbers(2000, 2);  // even numbers: several leaves
  // The first leaf's last key, from the tree itself.
  TPage* root = nullptr;
  bool changed = false;
  ASSERT_TRUE(c.GetRootPage(root, changed));
  TPage* page = root;
  while (page->IsBranch()) {
    TPage* child = nullptr;
    // The child is fetched while its parent is still held, because the reference to it is read
    // from the parent. Taking the first reference at each level leads to the leftmost leaf.
    ASSERT_TRUE(c.GetPage(page->GetRef(1), false, child));
    c.ReleasePage(page);
    page = child;
  }
  // Copied out because the page must not be read after its release below.
  const int leafKeys = page->KeyCount;
  ASSERT_GT(page->NextPage, 0) << "more than one leaf";
  c.ReleasePage(page);
  // A first leaf of k keys holds 2, 4, ..., 2k; with 100 keys its last would be 200. The range end
  // set below, 2k + 1, then falls before the first key of the second leaf.
  const std::int32_t lastOfFirstLeaf = leafKeys * 2;
  RangeOnN(c, 1, lastOfFirstLeaf + 1);
  c.SetToEnd();
  std::vector<std::uint8_t> record(c.GetRecordSize());
  // Stepping back from the end has to settle on the last key of the first leaf, not on the first
  // key of the second, which is already out of range.
  ASSERT_EQ(c.GetPriorRecord(record.data()), 0);
  EXPECT_EQ(IntOf(c, record.data(), kN), lastOfFirstLeaf);
  EXPECT_EQ(c.GetCurrentPosition(), leafKeys);
  EXPECT_EQ(c.GetRecordCount(), leafKeys);
}

TEST_F(CursorNavigationTest, ChoosingAnIndexByNameKeepsTheRecordAndAnUnknownNameChangesNothing) {
  TDataCursor& c = MakeNumbers(30);
  c.SetIndexName("ByGrp");
  EXPECT_EQ(c.GetCurrentIndex(), kByGrp);
  // With 30 records each group has three: GRP 0 is 10, 20, 30 and GRP 1 begins 1, 11. Record 5 is
  // therefore N = 11, which is also its position once the primary index is chosen below.
  ASSERT_TRUE(c.SetToRecNo(5));
  const std::int32_t n = N(c);
  std::vector<std::uint8_t> group(c.GetRecordSize());
  PutInt(c, group.data(), kGrp, 0);
  c.SetRange(false, group.data(), 0, group.data(), 0);  // GRP 0: N = 10, 20, 30
  EXPECT_EQ(c.GetRecordCount(), 3);
  c.SetIndexName("bygrp");  // the same index in other letters: nothing happens
  EXPECT_TRUE(c.IsRangeActive());
  EXPECT_EQ(c.GetRecordCount(), 3);
  EXPECT_EQ(CodeOf([&] { c.SetIndexName("NoSuchIndex"); }), KIRI_INVALIDINDEXNAME);
  EXPECT_EQ(c.GetCurrentIndex(), kByGrp);
  EXPECT_TRUE(c.IsRangeActive());
  // Setting the range may have moved the cursor, so it is put back on record 5 before the index is
  // changed.
  c.ResetRange();
  ASSERT_TRUE(c.SetToRecNo(5));
  ASSERT_EQ(N(c), n);
  c.SetIndexName("");  // the primary index: the cursor keeps its record
  EXPECT_EQ(c.GetCurrentIndex(), kPrimaryIndex);
  EXPECT_EQ(N(c), n);
  EXPECT_EQ(c.GetRecNo(), n);
}

TEST_F(CursorNavigationTest, NaturalOrderWalksTheRecordsInUseByNumber) {
  TDataCursor& c = MakeNumbers(12);
  std::vector<std::uint8_t> record(c.GetRecordSize());
  // The deletes are made while the primary index is current, as GoToNumber needs it; natural order
  // is chosen afterwards.
  for (const std::int32_t n : {3, 4, 9}) {
    ASSERT_TRUE(GoToNumber(c, n));
    c.DeleteRecord(c.GetCurrentRecordBuffer());
  }
  EXPECT_EQ(c.GetRecordCount(), 9);
  c.SwitchToIndex(kNoIndex);
  EXPECT_TRUE(c.IsNaturalOrder());
  EXPECT_EQ(c.GetRecordCount(), 9);
  EXPECT_EQ(WalkIds(c, kN), (std::vector<std::int32_t>{1, 2, 5, 6, 7, 8, 10, 11, 12}));
  EXPECT_EQ(WalkIdsBackward(c, kN), (std::vector<std::int32_t>{12, 11, 10, 8, 7, 6, 5, 2, 1}));
  // Record numbers 3 and 4 are gone, so the third record in use is number 5. Four further on is
  // the seventh, number 10, because 9 is gone too.
  ASSERT_TRUE(c.SetToRecNo(3));
  EXPECT_EQ(N(c), 5);
  EXPECT_EQ(c.GetCurrentRecordNumber(), 5);
  c.MoveBy(4);
  EXPECT_EQ(c.GetCurrentRecordNumber(), 10);
  EXPECT_EQ(c.GetRecNo(), 7);
  // 7 + 5 lies past the 9 records left, so the cursor stops on the last one, number 12.
  c.MoveBy(5);
  EXPECT_TRUE(c.AtEnd());
  EXPECT_EQ(c.GetCurrentRecordNumber(), 12);
  // A bookmark is the record number; a deleted one settles on the next record.
  std::vector<std::uint8_t> bookmark(4);
  filebytes::PutI32(bookmark.data(), 9);
  // The result is false because record 9 is deleted, yet the cursor has moved on to record 10.
  EXPECT_FALSE(c.SetToBookmark(bookmark.data(), false));
  EXPECT_EQ(c.GetCurrentRecordNumber(), 10);
  // The appended record takes a deleted number and the cursor stands on it.
  Add(c, 77, "n77", 7);
  EXPECT_EQ(N(c), 77);
  // Of the freed numbers 3, 4 and 9 the one deleted last is taken first, so N = 77 appears between
  // 8 and 10 in the walk.
  EXPECT_EQ(c.GetCurrentRecordNumber(), 9);
  EXPECT_EQ(WalkIds(c, kN), (std::vector<std::int32_t>{1, 2, 5, 6, 7, 8, 77, 10, 11, 12}));
}

// The position of the record a natural-order cursor appended, modified or
// deleted to, against a model of the records in use: at the end, into a
// freed number, with a filter switched on and off, and after another
// cursor's appends and deletes.
TEST_F(CursorNavigationTest, NaturalOrderPositionsFollowTheCursorsOwnChanges) {
  TDataCursor& c = MakeNumbers(0);
  c.SwitchToIndex(kNoIndex);
  // A second cursor on the same table, used for changes that c did not make itself.
  TDataCursor& other = OpenCursor(kNumbers);
  std::vector<std::int32_t> inUse;  // record numbers, ascending
  // The expected position is the rank of the current record number among those in use, counted
  // from 1. An ASSERT in a lambda leaves just the lambda, so the calls are wrapped to stop the
  // test as well.
  auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    const std::int32_t number = c.GetCurrentRecordNumber();
    const auto at = std::lower_bound(inUse.begin(), inUse.end(), number);
    ASSERT_TRUE(at != inUse.end() && *at == number);
    EXPECT_EQ(c.GetRecNo(), static_cast<std::int32_t>(at - inUse.begin()) + 1);
    EXPECT_EQ(c.GetRecordCount(), static_cast<std::int32_t>(inUse.size()));
  };
  auto deleteNumber = [&](TDataCursor& by, std::int32_t n) {
    ASSERT_TRUE(GoToNumber(by, n));
    // Taken before the delete, since the cursor stands on another record afterwards.
    const std::int32_t number = by.GetCurrentRecordNumber();
    by.DeleteRecord(by.GetCurrentRecordBuffer());
    inUse.erase(std::find(inUse.begin(), inUse.end(), number));
  };
  auto add = [&](TDataCursor& by, std::int32_t n) {
    Add(by, n, "n" + std::to_string(n), n % 10);
    // Read after the append, because the table chooses the number: a freed one or the next at the
    // end.
    inUse.insert(std::upper_bound(inUse.begin(), inUse.end(), by.GetCurrentRecordNumber()),
                 by.GetCurrentRecordNumber());
  };
  for (int n = 1; n <= 300; ++n) {
    add(c, n);
    ASSERT_NO_FATAL_FAILURE(check("append " + std::to_string(n)));
  }
  // Deletes in natural order: the cursor then stands on the next record.
  for (const std::int32_t position : {7, 150, 298}) {
    ASSERT_TRUE(c.SetToRecNo(position));
    const std::int32_t number = c.GetCurrentRecordNumber();
    c.DeleteRecord(c.GetCurrentRecordBuffer());
    inUse.erase(std::find(inUse.begin(), inUse.end(), number));
    ASSERT_NO_FATAL_FAILURE(check("delete at " + std::to_string(position)));
  }
  for (int n = 1001; n <= 1004; ++n) {  // three into the freed numbers, then at the end
    add(c, n);
    ASSERT_NO_FATAL_FAILURE(check("append " + std::to_string(n) + " after the deletes"));
  }
  // A filter passes every record here, so the model holds; the cursor's
  // bitmaps are built through it and then without it again.
  TFilter* filter = c.AddFilter(nullptr, std::string_view("N > 0"), nullptr, true, nullptr, false, true, true, false,
                                false);
  c.ActivateFilter(filter);
  add(c, 1005);
  ASSERT_NO_FATAL_FAILURE(check("append with a filter"));
  c.DeactivateFilter(filter);
  add(c, 1006);
  ASSERT_NO_FATAL_FAILURE(check("append after the filter"));
  // Another cursor's changes reach this one's bitmaps.
  add(other, 2001);
  deleteNumber(other, 2);
  add(c, 1007);
  ASSERT_NO_FATAL_FAILURE(check("append after another cursor's changes"));
  std::vector<std::uint8_t> record = Blank(c);
  ASSERT_EQ(c.GetCurrentRecord(record.data()), 0);
  PutText(c, record.data(), kNm, "changed");
  c.ModifyRecord(record.data(), true, true);
  ASSERT_NO_FATAL_FAILURE(check("modify"));
  ASSERT_TRUE(c.SetToRecNo(static_cast<std::int32_t>(inUse.size())));
  const std::int32_t last = c.GetCurrentRecordNumber();
  c.DeleteRecord(c.GetCurrentRecordBuffer());
  // The deleted record was the last, so the model loses its last entry. The cursor is then placed
  // on the new last record before the check.
  inUse.pop_back();
  ASSERT_EQ(inUse.back() < last, true);
  ASSERT_TRUE(c.SetToRecNo(static_cast<std::int32_t>(inUse.size())));
  ASSERT_NO_FATAL_FAILURE(check("delete of the last record"));
  add(c, 1008);
  ASSERT_NO_FATAL_FAILURE(check("append after deleting the last record"));
}

// A refresh rebuilds what the cursor's bitmaps did not follow: its own change
// made without repositioning, another cursor's changes, a clone's change of an
// exclusive table; against a cursor opened afresh.
TEST_F(CursorNavigationTest, ARefreshSeesEveryChangeItsBitmapsDidNotFollow) {
  TDataCursor& c = MakeNumbers(50);
  c.SwitchToIndex(kNoIndex);
  // Both cursors walk in natural order and must agree on the count and on the order in both
  // directions. The fresh cursor never saw the changes happen, so it has nothing out of date to
  // carry over.
  auto same = [&](const std::string& step) {
    SCOPED_TRACE(step);
    c.Refresh();
    TDataCursor& fresh = OpenCursor(kNumbers);
    fresh.SwitchToIndex(kNoIndex);
    EXPECT_EQ(c.GetRecordCount(), fresh.GetRecordCount());
    EXPECT_EQ(WalkIds(c, kN), WalkIds(fresh, kN));
    EXPECT_EQ(WalkIdsBackward(c, kN), WalkIdsBackward(fresh, kN));
    fresh.Close();
  };
  same("nothing changed");
  std::vector<std::uint8_t> record = Blank(c);
  PutInt(c, record.data(), kN, 100);
  // The second argument, false, appends without moving the cursor, which is the case its bitmaps
  // do not follow by themselves.
  c.AppendRecord(record.data(), false);
  same("an own append without repositioning");
  Add(c, 101, "n101", 1);
  same("an own append");
  PutInt(c, record.data(), kN, 200);
  c.AppendRecord(record.data(), false);
  // The second append is one the cursor does follow; it must not hide that the one before it was
  // missed.
  Add(c, 201, "n201", 1);
  same("an own append without repositioning, then one with");
  ASSERT_TRUE(c.SetToRecNo(3));
  c.DeleteRecord(c.GetCurrentRecordBuffer(), false);
  same("an own delete without repositioning");
  TDataCursor& other = OpenCursor(kNumbers);
  Add(other, 102, "n102", 2);
  ASSERT_TRUE(GoToNumber(other, 10));
  other.DeleteRecord(other.GetCurrentRecordBuffer());
  same("another cursor's append and delete");
  Add(c, 103, "n103", 3);
  same("an own append after them");
  // Both cursors are closed first because the table is opened exclusively next.
  other.Close();
  c.Close();

  TDataCursor& exclusive = OpenCursor(kNumbers, true);
  exclusive.SwitchToIndex(kNoIndex);
  exclusive.Refresh();
  const std::int32_t before = exclusive.GetRecordCount();
  // The clone works on the table that is already open exclusively, so its append is a change by
  // another cursor even here.
  std::unique_ptr<TDataCursor> clone = exclusive.Clone();
  Add(*clone, 104, "n104", 4);
  exclusive.Refresh();
  EXPECT_EQ(exclusive.GetRecordCount(), before + 1) << "a clone's append";
  EXPECT_EQ(WalkIds(exclusive, kN), WalkIds(*clone, kN));
  clone->Close();
}

TEST_F(CursorNavigationTest, ABookmarkOfADeletedRecordIsFoundOnlyWithNearest) {
  TDataCursor& c = MakeNumbers(10);
  // Here the bookmark is taken on the primary index, where the record is found again by its key,
  // unlike the plain record number of natural order.
  ASSERT_TRUE(c.SetToRecNo(4));
  const std::vector<std::uint8_t> bookmark = c.GetBookmark();
  TDataCursor& other = OpenCursor(kNumbers);
  ASSERT_TRUE(GoToNumber(other, 4));
  other.DeleteRecord(other.GetCurrentRecordBuffer());
  EXPECT_FALSE(c.SetToBookmark(bookmark.data(), false));
  // With nearest the call succeeds although the record is gone, and the cursor lands on the key
  // after it.
  EXPECT_TRUE(c.SetToBookmark(bookmark.data(), true));
  EXPECT_EQ(N(c), 5) << "where the seek landed: the next key";
  // -1 means that the first bookmark, of key 4, sorts before the second, of key 5.
  EXPECT_EQ(c.CompareBookmarks(bookmark.data(), c.GetBookmark().data()), -1);
}

TEST_F(CursorNavigationTest, SetToCursorStandsOnTheOtherCursorsRecordInItsOwnOrder) {
  TDataCursor& c = MakeNumbers(30);
  TDataCursor& other = OpenCursor(kNumbers);
  other.SwitchToIndex(kByGrp);
  // Groups 0 to 2 fill the first 9 places and group 3 holds 3, 13, 23, so record 12 by group is N
  // = 23. The first cursor must find it as record 23 of its own order.
  ASSERT_TRUE(other.SetToRecNo(12));
  const std::int32_t n = N(other);
  EXPECT_EQ(c.SetToCursor(other), 0);
  EXPECT_EQ(N(c), n);
  EXPECT_EQ(c.GetRecNo(), n);
}

TEST_F(CursorNavigationTest, ATableWithoutAPrimaryKeyReadsInRecordOrderAndNeverReusesANumber) {
  // The field list of the primary index is empty. The cursor still reports the primary index as
  // current, but it walks by record number.
  CreateTable(*db, "Log", MakeDefinition({{"N", eftInteger}, {"NAME", eftString, estNone, 10}}, {"", {}},
                                         {{"ByName", {kNm}}}));
  TDataCursor& c = OpenCursor("Log");
  EXPECT_TRUE(c.HasNoPrimaryKey());
  EXPECT_EQ(c.GetCurrentIndex(), kPrimaryIndex);
  EXPECT_TRUE(c.IsNaturalOrder());
  // Added out of order, so that a walk by record number gives 30, 10, 20 and cannot be mistaken
  // for one by value.
  for (const std::int32_t n : {30, 10, 20}) {
    std::vector<std::uint8_t> record = Blank(c);
    PutInt(c, record.data(), kN, n);
    PutText(c, record.data(), kNm, "x" + std::to_string(n));
    c.AppendRecord(record.data());
  }
  // The second record is the one with N = 10. Its number 2 is not given out again, and the next
  // append gets 4.
  ASSERT_TRUE(c.SetToRecNo(2));
  c.DeleteRecord(c.GetCurrentRecordBuffer());
  std::vector<std::uint8_t> record = Blank(c);
  PutInt(c, record.data(), kN, 40);
  PutText(c, record.data(), kNm, "x40");
  c.AppendRecord(record.data());
  EXPECT_EQ(c.GetCurrentRecordNumber(), 4) << "the deleted number stays free";
  EXPECT_EQ(WalkIds(c, kN), (std::vector<std::int32_t>{30, 20, 40}));
  c.SwitchToIndex(1);
  // The names x20, x30 and x40 sort differently from the order of adding, which shows that the
  // secondary index is now in use.
  EXPECT_EQ(WalkIds(c, kN), (std::vector<std::int32_t>{20, 30, 40}));
  EXPECT_FALSE(c.IsNaturalOrder());
}

}  // namespace
}  // namespace kiri::test
