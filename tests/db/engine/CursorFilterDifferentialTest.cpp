// Filters give the same records whatever indexes the table has: each filter
// text runs on the indexed table (through the optimiser, in index order and
// as an SQL source in natural order, where unselective ranges are refused)
// and on the same rows without any key index (record by record), and the
// record sets must agree. Hand-written texts cover every comparison, NULL
// constants, '', IN lists, BETWEEN, NOT, AND/OR mixes, UPPER(), partial
// compares, LIKE and TEXTSEARCH, each with the optimiser's verdict on the
// indexed table; seeded generated texts mix the same conditions at random.

#include <gtest/gtest.h>

#include <random>

#include "CursorFilterTestSupport.h"

namespace kiri::test {
namespace {

using namespace clients;

struct TFilterCase {
  std::string Text;
  int Level = -1;  // the optimiser's verdict on the indexed table; -1 not checked
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
};

struct TOutcome {
  std::vector<std::int32_t> Numbers;
  std::int32_t Count = 0;
  int Level = 0;
};

class CursorFilterDifferentialTest : public ClientsFixture {
 protected:
  void SetUp() override {
    ClientsFixture::SetUp();
    BuildClients(Rows(), 20261227, Language());
    indexed = &OpenCursor(kClients);
    source = &NewCursor(kClients);
    source->SetSqlSource(true);
    source->Open();
    reference = &OpenCursor(kClientsRef);
  }

  static TOutcome Run(TDataCursor& c, const TFilterCase& k) {
    TFilter* f = c.AddFilter(nullptr, k.Text, nullptr, true, nullptr, false, true, true, k.CaseInsensitive,
                             k.NoPartialCompare);
    c.ActivateFilter(f);
    TOutcome outcome{Visible(c), c.GetRecordCount(), f->OptimizeLevel};
    c.DropFilter(f);
    return outcome;
  }

  // The three cursors agree; returns the indexed cursor's verdict.
  int Compare(const TFilterCase& k) {
    const TOutcome expected = Run(*reference, k);
    EXPECT_EQ(expected.Level, 0) << k.Text;
    const TOutcome byIndex = Run(*indexed, k);
    const TOutcome bySource = Run(*source, k);
    EXPECT_EQ(byIndex.Numbers, expected.Numbers) << k.Text;
    EXPECT_EQ(bySource.Numbers, expected.Numbers) << k.Text;
    EXPECT_EQ(byIndex.Count, static_cast<std::int32_t>(expected.Numbers.size())) << k.Text;
    EXPECT_EQ(bySource.Count, static_cast<std::int32_t>(expected.Numbers.size())) << k.Text;
    return byIndex.Level;
  }

  virtual int Rows() const { return 3000; }
  virtual std::uint16_t Language() const { return 0; }

  TDataCursor* indexed = nullptr;
  TDataCursor* source = nullptr;
  TDataCursor* reference = nullptr;
};

// The same rows in tables with a language: keys compare through the locale,
// partial keys are filled and stepped with the locale's sort map.
class CursorFilterLocaleTest : public CursorFilterDifferentialTest {
 protected:
  int Rows() const override { return 1500; }
  std::uint16_t Language() const override { return 0x0409; }
};

std::vector<TFilterCase> HandWrittenCases() {
  return {
      // Every comparison on an ascending integer index, small and large ranges.
      {"NUM = 500", 2}, {"NUM <> 500", 2}, {"NUM > 900", 2}, {"NUM >= 900", 2}, {"NUM < 100", 2},
      {"NUM <= 100", 2}, {"NUM > 100", 2}, {"NUM < 900", 2}, {"NUM >= 0", 2}, {"NUM > 999", 2},
      {"NUM IS NULL", 2}, {"NUM IS NOT NULL", 2}, {"5 < NUM", 2}, {"NUM + 0 > 5", 0},
      // A descending index, NULLs, NULL constants.
      {"AGE > 50", 2}, {"AGE <= 10", 2}, {"AGE <> 30", 2}, {"AGE = 0", 2}, {"AGE IS NULL", 2},
      {"AGE IS NOT NULL", 2}, {"AGE > NULL", 0}, {"AGE < NULL", 0}, {"AGE >= NULL", 0}, {"AGE = NULL", 2},
      {"AGE <> NULL", 2}, {"AGE > 200", 2}, {"AGE < 0", 2},
      {"AGE BETWEEN 20 AND 40", 2}, {"AGE NOT BETWEEN 20 AND 40", 2}, {"AGE BETWEEN 40 AND 20", 2},
      {"AGE BETWEEN NULL AND 40", 0}, {"AGE NOT BETWEEN 20 AND NULL", 0},
      {"AGE IN (1, 2, 3)", 2}, {"AGE IN (1, 2, NULL)", 2}, {"AGE NOT IN (5, 6, 7)", 2}, {"AGE IN (1, NUM)", 0},
      // A descending first field of a table without a language is left to evaluation.
      {"SCORE > 0", 0}, {"SCORE = 10", 0}, {"SCORE IS NULL", 0}, {"SCORE BETWEEN -5 AND 5", 0},
      // Strings: case-sensitive and case-insensitive indexes, '' as NULL, partial compares.
      {"NAME = 'abc'", 2}, {"NAME = 'ABC'", 2}, {"NAME <> 'abc'", 2}, {"NAME = ''", 2}, {"NAME <> ''", 2},
      {"NAME > 'b'", 2}, {"NAME >= 'B'", 2}, {"NAME > ''", 0}, {"NAME >= ''", 0}, {"NAME < 'b'", 0},
      {"NAME <= 'b'", 0}, {"NAME = 'ab*'", 2}, {"NAME <> 'ab*'", 2}, {"NAME = 'ab*'", 2, false, true},
      {"NAME LIKE 'ab%'", 2}, {"NAME NOT LIKE 'a%'", 2}, {"NAME LIKE '%b'", 0}, {"NAME LIKE 'a_'", 0},
      {"NAME = 'abcdefghijklmnopqrstuvwxyz'", 0}, {"NAME > 'abcdefghijklmnopqrstuvwxyz'", 0},
      {"NAME = 'abc'", 2, true}, {"NAME <> 'abc'", 2, true}, {"NAME <> ''", 2, true}, {"NAME = 'AB*'", 2, true},
      {"UPPER(NAME) = 'ABC'", 2, true}, {"LOWER(NAME) = 'abc'", 2, true}, {"UPPER(NAME) = 'ABC'", 0},
      {"UPPER(NAME) = UPPER('abc')", 2}, {"UPPER(NAME) > UPPER('b')", 2}, {"UPPER(NAME) LIKE UPPER('a%')", -1},
      {"NAME IN ('abc', 'AB', '')", 2}, {"NAME NOT IN ('a', 'b')", 2}, {"NAME BETWEEN 'a' AND 'b'", 2},
      {"NAME BETWEEN '' AND 'b'", 0}, {"UPPER(NAME) IN (UPPER('ab'), UPPER('c'))", 2},
      // Code page 932.
      {"KANA = 'ソース'"_sj, 2}, {"KANA > 'カ'"_sj, 2}, {"KANA >= 'ｱ'"_sj, 2}, {"KANA = 'ｱｲｳ*'"_sj, 2},
      {"KANA LIKE '表%'"_sj, 2}, {"KANA LIKE 'ソ%'"_sj, 2}, {"KANA <> '能力'"_sj, 2},
      {"KANA IN ('ー', '①', 'abc')"_sj, 2}, {"KANA = 'abc'", 0, true}, {"KANA LIKE '%ス'"_sj, 0},
      // Booleans.
      {"FLAG = TRUE", 2}, {"FLAG", 2}, {"NOT FLAG", 2}, {"FLAG = FALSE", 2}, {"FLAG <> TRUE", 2},
      {"FLAG IS NULL", 2}, {"FLAG IN (FALSE, NULL)", 2},
      // Words from the full-text index. Stop words alone pass every record
      // (NULL texts too) and a prefix that begins a stop word ("th*" finds
      // THE, which has no key): both are read record by record.
      {"NOTE LIKE '%cat%'", 0}, {"TEXTSEARCH('cat' IN NOTE)", 2}, {"TEXTSEARCH('the' IN NOTE)", 2},
      {"TEXTSEARCH('cat*' IN NOTE)", 2}, {"TEXTSEARCH('お茶 tea' IN NOTE)"_sj, 2},
      {"TEXTSEARCH('CAT Hat' IN NOTE)", 2}, {"TEXTSEARCH('the and' IN NOTE)", 2},
      {"TEXTSEARCH('th*' IN NOTE)", 2}, {"TEXTSEARCH('a* tea' IN NOTE)", 2}, {"TEXTSEARCH('zebra' IN NOTE)", 2},
      {"TEXTSEARCH('cat' IN NOTE) = TRUE", 2}, {"NOT TEXTSEARCH('red' IN NOTE)", 2},
      {"TEXTSEARCH('cat' IN NOTE) = FALSE", 0}, {"TEXTSEARCH('cat' IN NOTE) <> TRUE", 0},
      {"TEXTSEARCH('tea' IN NOTE) AND NUM > 500", 2}, {"TEXTSEARCH('blue' IN NOTE) OR AGE < 5", 2},
      {"TEXTSEARCH('dog' IN NOTE) AND NOTE LIKE '%red%'", 1}, {"TEXTSEARCH('hat' IN NAME)", 0},
      // AND, OR, NOT.
      {"NUM > 500 AND AGE < 20", 2}, {"NUM > 500 AND NOTE LIKE '%tea%'", 1}, {"NOTE LIKE '%tea%' AND NUM > 500", 1},
      {"NUM > 500 OR AGE < 20", 2}, {"NUM > 500 OR NOTE LIKE '%tea%'", 0}, {"NOT (NUM > 500 AND AGE < 20)", 2},
      {"NOT (NUM < 300 AND NOTE LIKE '%dog%')", 1}, {"NOT (NUM < 300 OR NAME = 'a*')", 2},
      {"(NAME = 'a*' OR KANA = 'カナ') AND NOT FLAG AND SCORE > 0"_sj, 1},
      {"NUM > 100 AND NUM < 200 AND AGE IS NOT NULL AND NOTE LIKE '%red%'", 1},
      {"SCORE > 0 AND NOTE LIKE '%blue%' AND NAME = 'b*'", 1}, {"ID > 1000 AND ID < 2000", 2}, {"ID = 4", 2},
      {"ID = 5", 2}, {"(NUM < 10 OR NUM > 990) AND (AGE IS NULL OR FLAG)", 2},
      {"NOT (NOT (AGE = 7))", 2}, {"1 = 1", 0}, {"1 = 0", 0}, {"1 = 1 AND NUM < 50", -1},
  };
}

TEST_F(CursorFilterDifferentialTest, HandWrittenFiltersGiveTheSameRecordsThroughTheOptimiser) {
  const std::vector<TFilterCase> cases = HandWrittenCases();
  int served = 0;
  for (const TFilterCase& k : cases) {
    SCOPED_TRACE(k.Text);
    const int level = Compare(k);
    if (k.Level >= 0) {
      EXPECT_EQ(level, k.Level) << k.Text << (k.CaseInsensitive ? " (case-insensitive)" : "");
    }
    if (level > 0) ++served;
  }
  EXPECT_GT(served, static_cast<int>(cases.size()) / 2);
}

TEST_F(CursorFilterLocaleTest, HandWrittenFiltersGiveTheSameRecordsInATableWithALanguage) {
  int served = 0;
  for (const TFilterCase& k : HandWrittenCases()) {
    SCOPED_TRACE(k.Text);
    if (Compare(k) > 0) ++served;
  }
  EXPECT_GT(served, 50);
}

// Random conditions over every column, nested in NOT, AND and OR.
class TFilterGenerator {
 public:
  explicit TFilterGenerator(unsigned seed) : Rng(seed) {}

  std::string Expression(int depth) {
    if (depth == 0 || Pick(3) == 0) return Condition();
    switch (Pick(4)) {
      case 0:
        return "NOT (" + Expression(depth - 1) + ")";
      case 1:
        return "(" + Expression(depth - 1) + ") OR (" + Expression(depth - 1) + ")";
      default:
        return "(" + Expression(depth - 1) + ") AND (" + Expression(depth - 1) + ")";
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(Rng() % static_cast<unsigned>(n)); }
  template <class T>
  const T& Of(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Pick(static_cast<int>(items.size())))];
  }
  std::string Op() { return Of<std::string>({"=", "<>", ">", "<", ">=", "<="}); }
  std::string Integer(int low, int high) {
    if (Pick(12) == 0) return "NULL";
    return std::to_string(low + Pick(high - low + 1));
  }
  std::string Text(bool kana) {
    if (Pick(10) == 0) return "''";
    std::string t = kana ? Of(KanaWords()) : std::string(1, "abcABC"[Pick(6)]);
    if (!kana && Pick(2) == 0) t += "abcABC"[Pick(6)];
    if (Pick(4) == 0) t += "*";
    return "'" + t + "'";
  }
  std::string IntegerColumn(std::string& low, std::string& high) {
    switch (Pick(4)) {
      case 0: low = "0"; high = "999"; return "NUM";
      case 1: low = "0"; high = "99"; return "AGE";
      case 2: low = "-50"; high = "50"; return "SCORE";
      default: low = "1"; high = "3000"; return "ID";
    }
  }
  std::string Condition() {
    std::string low, high;
    switch (Pick(9)) {
      case 0:
      case 1: {
        const std::string column = IntegerColumn(low, high);
        return column + " " + Op() + " " + Integer(std::stoi(low), std::stoi(high));
      }
      case 2: {
        const bool kana = Pick(2) == 0;
        std::string column = kana ? "KANA" : "NAME";
        if (!kana && Pick(4) == 0) column = "UPPER(NAME)";
        return column + " " + Op() + " " + Text(kana);
      }
      case 3: {
        const std::string column = IntegerColumn(low, high);
        const std::string word = Pick(2) == 0 ? " BETWEEN " : " NOT BETWEEN ";
        return column + word + Integer(std::stoi(low), std::stoi(high)) + " AND " +
               Integer(std::stoi(low), std::stoi(high));
      }
      case 4: {
        const std::string column = IntegerColumn(low, high);
        std::string list = Integer(std::stoi(low), std::stoi(high));
        for (int i = 0, n = Pick(3); i < n; ++i) list += ", " + Integer(std::stoi(low), std::stoi(high));
        return column + (Pick(3) == 0 ? " NOT IN (" : " IN (") + list + ")";
      }
      case 5: {
        const bool kana = Pick(2) == 0;
        std::string list = Text(kana);
        for (int i = 0, n = Pick(3); i < n; ++i) list += ", " + Text(kana);
        // Partial marks have no meaning in a list.
        std::erase(list, '*');
        return std::string(kana ? "KANA" : "NAME") + " IN (" + list + ")";
      }
      case 6:
        return Of<std::string>({"FLAG", "NOT FLAG", "FLAG = FALSE", "FLAG IS NULL", "FLAG <> TRUE"});
      case 7: {
        std::string prefix = std::string(1, "abcABC"[Pick(6)]);
        return Of<std::string>({"NAME", "UPPER(NAME)"}) + (Pick(3) == 0 ? " NOT LIKE '" : " LIKE '") + prefix +
               Of<std::string>({"%", "%c", "_"}) + "'";
      }
      default:
        return Of<std::string>({"NOTE LIKE '%cat%'", "TEXTSEARCH('tea' IN NOTE)", "NOTE IS NULL",
                                "TEXTSEARCH('and hat' IN NOTE)", "NUM < AGE", "AGE + 1 = SCORE",
                                "TEXTSEARCH('c* red' IN NOTE)", "NOT TEXTSEARCH('th* dog' IN NOTE)"});
    }
  }

  std::mt19937 Rng;
};

class CursorFilterGeneratedTest : public CursorFilterDifferentialTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(CursorFilterGeneratedTest, GeneratedFiltersGiveTheSameRecordsThroughTheOptimiser) {
  TFilterGenerator generator(GetParam());
  int served = 0;
  constexpr int kTexts = 500;
  for (int i = 0; i < kTexts; ++i) {
    TFilterCase k{generator.Expression(3), -1, i % 5 == 0, i % 7 == 0};
    SCOPED_TRACE(k.Text);
    if (Compare(k) > 0) ++served;
    if (HasFailure()) break;
  }
  EXPECT_GT(served, kTexts / 4);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CursorFilterGeneratedTest, ::testing::Values(11u, 23u, 37u, 41u, 53u, 67u));

TEST_F(CursorFilterLocaleTest, GeneratedFiltersGiveTheSameRecordsInATableWithALanguage) {
  TFilterGenerator generator(97);
  for (int i = 0; i < 300; ++i) {
    TFilterCase k{generator.Expression(3), -1, i % 5 == 0, i % 7 == 0};
    SCOPED_TRACE(k.Text);
    Compare(k);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kiri::test
