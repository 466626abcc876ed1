// The optimiser at work, seen through the cursor's counters of records read
// for record-by-record evaluation and of records marked from index keys: an
// AND reads only the candidates of its indexed side, an OR with an unindexed
// side reads every record, an unselective range of an SQL source is not used
// alone, a range over half the table is scanned as its complement, and the
// AND chain puts its cheapest served condition first.

#include <gtest/gtest.h>

#include "CursorFilterTestSupport.h"
#include "db/support/ExpToken.h"

namespace kiri::test {
namespace {

using namespace clients;

class CursorFilterOptimizerTest : public ClientsFixture {
 protected:
  void SetUp() override {
    ClientsFixture::SetUp();
    BuildClients(2000);
  }

  struct TRun {
    std::int32_t Count = 0;
    std::int64_t Reads = 0;
    std::int64_t Keys = 0;
    std::uint8_t Level = 0;
    bool CostRejected = false;
  };

  static TRun Run(TDataCursor& c, const std::string& text, bool costBased = true) {
    const std::int64_t reads = c.GetFilterRecordReads();
    const std::int64_t keys = c.GetFilterKeysScanned();
    TFilter* f = c.AddFilter(nullptr, text, nullptr, true, nullptr, false, true, costBased, false, false);
    c.ActivateFilter(f);
    TRun run{c.GetRecordCount(), c.GetFilterRecordReads() - reads, c.GetFilterKeysScanned() - keys,
             f->OptimizeLevel, f->Expression->Optimizer.CostRejected};
    c.DropFilter(f);
    return run;
  }
};

TEST_F(CursorFilterOptimizerTest, AnAndWithOneIndexedSideReadsOnlyThatSidesCandidates) {
  TDataCursor& c = OpenCursor(kClients);
  const TRun indexed = Run(c, "NUM < 200");
  EXPECT_EQ(indexed.Reads, 0);
  EXPECT_EQ(indexed.Keys, indexed.Count);
  ASSERT_GT(indexed.Count, 100);
  for (const std::string text : {"NOTE LIKE '%tea%' AND NUM < 200", "NUM < 200 AND NOTE LIKE '%tea%'"}) {
    const TRun both = Run(c, text);
    EXPECT_EQ(both.Level, 1) << text;
    EXPECT_EQ(both.Reads, indexed.Count) << text;
    EXPECT_LT(both.Count, indexed.Count) << text;
  }
}

TEST_F(CursorFilterOptimizerTest, AnOrWithAnUnindexedSideReadsEveryRecord) {
  TDataCursor& c = OpenCursor(kClients);
  const TRun run = Run(c, "NUM < 200 OR NOTE LIKE '%tea%'");
  EXPECT_EQ(run.Level, 0);
  EXPECT_EQ(run.Reads, c.GetTableRecordCount());
  // Both sides indexed: no record is read.
  const TRun indexed = Run(c, "NUM < 200 OR AGE = 7");
  EXPECT_EQ(indexed.Level, 2);
  EXPECT_EQ(indexed.Reads, 0);
}

TEST_F(CursorFilterOptimizerTest, ARangeOverNinetyPercentOfAnSqlSourceIsNotServedAlone) {
  TDataCursor& c = NewCursor(kClients);
  c.SetSqlSource(true);
  c.Open();
  const std::int32_t rows = c.GetTableRecordCount();
  const TRun wide = Run(c, "NUM >= 50");
  ASSERT_GT(wide.Count, rows * 9 / 10);
  EXPECT_EQ(wide.Level, 0);
  EXPECT_TRUE(wide.CostRejected);
  EXPECT_EQ(wide.Reads, rows);
  // Beside a served condition of an AND it is served as well; at evaluation
  // the few records the other side leaves cost fewer bytes to read than the
  // range's keys, so only they are read.
  const TRun paired = Run(c, "NUM >= 50 AND AGE = 7");
  EXPECT_EQ(paired.Level, 2);
  EXPECT_EQ(paired.Reads, Run(c, "AGE = 7").Count);
  const TRun narrow = Run(c, "NUM < 500 AND AGE < 50");
  EXPECT_EQ(narrow.Level, 2);
  EXPECT_EQ(narrow.Reads, 0);
  // A cursor that is no SQL source checks no cost: the same range is served.
  TDataCursor& plain = OpenCursor(kClients);
  const TRun served = Run(plain, "NUM >= 50");
  EXPECT_EQ(served.Level, 2);
  EXPECT_EQ(served.Reads, 0);
  EXPECT_EQ(served.Count, wide.Count);
}

TEST_F(CursorFilterOptimizerTest, ARangeOverHalfTheTableIsScannedAsItsComplement) {
  TDataCursor& c = OpenCursor(kClients);
  const std::int32_t rows = c.GetTableRecordCount();
  struct Case {
    std::string text;
    std::string complement;
  };
  // Ascending and descending indexes, ordering and equality ranges.
  const std::vector<Case> cases = {{"NUM >= 100", "NUM < 100"},
                                   {"NUM <> 500", "NUM = 500"},
                                   {"AGE < 90", "AGE >= 90 OR AGE IS NULL"},
                                   {"AGE IS NOT NULL", "AGE IS NULL"},
                                   {"NAME > 'A'", "NAME <= 'A' OR NAME IS NULL"}};
  for (const Case& k : cases) {
    const TRun wide = Run(c, k.text);
    const TRun narrow = Run(c, k.complement, false);
    ASSERT_GT(wide.Count, rows / 2) << k.text;
    EXPECT_EQ(wide.Count + narrow.Count, rows) << k.text;
    EXPECT_EQ(wide.Reads, 0) << k.text;
    // Only the keys outside the range were walked.
    EXPECT_EQ(wide.Keys, narrow.Count) << k.text;
    // Without cost checks the range itself is walked.
    const TRun direct = Run(c, k.text, false);
    EXPECT_EQ(direct.Count, wide.Count) << k.text;
    if (k.text != "NUM <> 500") {
      EXPECT_EQ(direct.Keys, wide.Count) << k.text;
    }
  }
}

TEST_F(CursorFilterOptimizerTest, TheCheapestServedConditionOfAnAndChainComesFirst) {
  TDataCursor& c = OpenCursor(kClients);
  TFilter* f = c.AddFilter(nullptr, std::string_view("NOTE LIKE '%red%' AND NUM < 900 AND AGE = 7 AND FLAG"),
                           nullptr, true, nullptr, false, true, true, false, false);
  const TExpToken* root = f->Expression;
  ASSERT_EQ(root->OpCode, opAnd);
  // The front: the comparison with the smallest range.
  const TExpToken* first = root->Left;
  while (first->Kind == nkBinary && first->OpCode == opAnd) first = first->Left;
  EXPECT_EQ(first->Left->ColumnName, "AGE");
  EXPECT_EQ(f->OptimizeLevel, 1);
  c.ActivateFilter(f);
  const std::int32_t count = c.GetRecordCount();
  c.DropFilter(f);
  const TRun reference = Run(c, "AGE = 7");
  EXPECT_LE(count, reference.Count);
}

TEST_F(CursorFilterOptimizerTest, EstimatesCountTheKeysOfTheRange) {
  TDataCursor& c = OpenCursor(kClients);
  for (const std::string text : {"NUM < 200", "AGE = 7", "NAME = 'a*'", "AGE IS NULL"}) {
    TFilter* f = c.AddFilter(nullptr, text, nullptr, true, nullptr, false, true, true, false, false);
    const std::int32_t estimated = f->Expression->Optimizer.EstimatedCount;
    c.ActivateFilter(f);
    EXPECT_EQ(estimated, c.GetRecordCount()) << text;
    EXPECT_GT(f->Expression->Optimizer.EstimatedCost, estimated) << text;
    c.DropFilter(f);
  }
  // Without estimates the served conditions carry no counts.
  TFilter* f = c.AddFilter(nullptr, std::string_view("NUM < 200"), nullptr, true, nullptr, false, false, true, false,
                           false);
  EXPECT_EQ(f->OptimizeLevel, 2);
  EXPECT_EQ(f->Expression->Optimizer.EstimatedCount, -1);
}

}  // namespace
}  // namespace kiri::test
