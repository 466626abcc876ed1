// The dataset's filters: the Filter text and OnFilterRecord as filters of the
// cursor (the text's first, the handler over what the text lets through),
// FindFirst and its family under them whether Filtered is on or off, the
// errors of a filter text, RecordCount over the visible records, and Locate
// giving the same records from an index as from its filter scan.

#include <stdexcept>

#include "ComponentTestSupport.h"

namespace kiri::test {
namespace {

class DataSetFilterTest : public ComponentFixture {
 protected:
  // kkid 1..12; syu and namae vary so that text filters have something to select.
  TKiriTable& OpenTwelve() {
    std::vector<KarteRow> rows;
    for (int i = 1; i <= 12; ++i)
      rows.push_back({i, i % 3 == 0 ? "kanja" : "yoyaku", 20240100 + i, "n" + std::to_string(i)});
    return OpenKarte(rows);
  }
  static std::vector<int> Kkids(TDataSet& t) {
    std::vector<int> ids;
    t.First();
    while (!t.Eof()) {
      ids.push_back(static_cast<int>(t.FieldByName("kkid").AsInteger()));
      t.Next();
    }
    return ids;
  }
  static std::vector<int> Range(int from, int to) {
    std::vector<int> ids;
    for (int i = from; i <= to; ++i) ids.push_back(i);
    return ids;
  }
  static int Kkid(TDataSet& t) { return static_cast<int>(t.FieldByName("kkid").AsInteger()); }
};

TEST_F(DataSetFilterTest, ATextAndAnEventFilterWalkCountAndFindOnlyTheRecordsBothPass) {
  TKiriTable& t = OpenTwelve();
  std::vector<int> seen;
  t.SetFilterText("kkid > 3");
  t.SetOnFilterRecord([&](TDataSet& d, bool& accept) {
    const int id = static_cast<int>(d.FieldByName("kkid").AsInteger());
    seen.push_back(id);
    accept = id % 2 == 0;
  });
  EXPECT_EQ(Kkids(t), Range(1, 12)) << "not filtered yet";
  EXPECT_EQ(t.RecordCount(), 12);

  t.SetFiltered(true);
  const std::vector<int> both = {4, 6, 8, 10, 12};
  EXPECT_EQ(Kkids(t), both);
  EXPECT_EQ(t.RecordCount(), 5);
  // The handler is asked only about the records the text lets through.
  ASSERT_FALSE(seen.empty());
  for (int id : seen) EXPECT_GT(id, 3);

  EXPECT_TRUE(t.FindFirst());
  EXPECT_EQ(Kkid(t), 4);
  EXPECT_TRUE(t.FindNext());
  EXPECT_EQ(Kkid(t), 6);
  EXPECT_TRUE(t.FindLast());
  EXPECT_EQ(Kkid(t), 12);
  EXPECT_TRUE(t.FindPrior());
  EXPECT_EQ(Kkid(t), 10);
  EXPECT_FALSE(t.FindNext() && t.FindNext()) << "nothing after 12";
  // Locate searches the visible records only.
  EXPECT_FALSE(t.Locate("kkid", TVariant(5), 0));
  EXPECT_TRUE(t.Locate("kkid", TVariant(8), 0));

  // Unfiltered, the finds still apply both filters, and leave them inactive.
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 12);
  EXPECT_TRUE(t.FindFirst());
  EXPECT_EQ(Kkid(t), 4);
  EXPECT_TRUE(t.FindNext());
  EXPECT_EQ(Kkid(t), 6);
  EXPECT_TRUE(t.FindLast());
  EXPECT_EQ(Kkid(t), 12);
  EXPECT_EQ(t.RecordCount(), 12);
  EXPECT_EQ(Kkids(t), Range(1, 12));

  // Replacing the text while filtered, and dropping the handler.
  t.SetFiltered(true);
  t.SetFilterText("syu = 'kanja'");
  EXPECT_EQ(Kkids(t), (std::vector<int>{6, 12}));
  t.SetOnFilterRecord(nullptr);
  EXPECT_EQ(Kkids(t), (std::vector<int>{3, 6, 9, 12}));
  t.SetFilterText("");
  EXPECT_EQ(t.RecordCount(), 12);

  // Filters set before open take effect at open.
  t.Close();
  t.SetFilterText("kkid <= 2 OR kkid = 7");
  t.Open();
  EXPECT_EQ(Kkids(t), (std::vector<int>{1, 2, 7}));
}

TEST_F(DataSetFilterTest, TheCaseOptionOfAFilterTextSelects) {
  TKiriTable& t = OpenKarte({{1, "Kanja", 20240101, "a"}, {2, "kanja", 20240102, "b"}, {3, "yoyaku", 20240103, "c"}});
  t.SetFilterText("syu = 'KANJA'");
  t.SetFiltered(true);
  EXPECT_TRUE(Kkids(t).empty());
  t.SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(Kkids(t), (std::vector<int>{1, 2}));
  t.SetFilterText("syu = 'ka*'");
  EXPECT_EQ(Kkids(t), (std::vector<int>{1, 2}));
  t.SetFilterOptions(foCaseInsensitive | foNoPartialCompare);
  EXPECT_TRUE(Kkids(t).empty()) << "the * is a character";
}

TEST_F(DataSetFilterTest, AnExceptionOfTheEventRejectsTheRecordAndGoesOn) {
  TKiriTable& t = OpenTwelve();
  t.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    if (d.FieldByName("kkid").AsInteger() == 5) throw std::runtime_error("handler failed");
    accept = true;
  });
  EXPECT_THROW(t.SetFiltered(true), std::runtime_error);
  EXPECT_FALSE(t.Filtered());
  EXPECT_EQ(Kkids(t), Range(1, 12)) << "the failed activation left no filter active";
  EXPECT_THROW(t.FindFirst(), std::runtime_error);
  EXPECT_EQ(Kkids(t), Range(1, 12));
}

TEST_F(DataSetFilterTest, AFilterTextThatDoesNotParseRaisesTheFilterErrorAndKeepsTheOldFilter) {
  TKiriTable& t = OpenTwelve();
  t.SetFilterText("kkid > 10");
  t.SetFiltered(true);
  const std::string prefix = "Kiri Engine Error # 10051 Filter error for the table 'Karte' - ";
  struct Case {
    std::string text;
    std::string extra;
  };
  const std::vector<Case> cases = {
      {"kkid > 5 6", "Unknown or unexpected symbol '6' found in filter expression"},
      {"kkid >", "Unknown or unexpected symbol '' found in filter expression"},
      {"kkid", "filter expression must be a boolean expression"},
      {"nothere = 1", "Invalid column name 'nothere' or table correlation name '' specified in filter expression"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ErrorOf([&] { t.SetFilterText(k.text); }), prefix + k.extra) << k.text;
    EXPECT_EQ(t.Filter(), "kkid > 10");
    EXPECT_EQ(Kkids(t), (std::vector<int>{11, 12})) << k.text;
  }
  // At open the same error; the dataset stays closed.
  t.Close();
  t.SetFilterText("kkid > 5 6");
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), prefix + cases[0].extra);
  EXPECT_FALSE(t.Active());
  // Unfiltered, a bad text is refused all the same.
  t.SetFiltered(false);
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), prefix + cases[0].extra);
}

TEST_F(DataSetFilterTest, RecordCountFollowsAppendsAndDeletesOfVisibleRecords) {
  TKiriTable& t = OpenTwelve();
  t.SetFilterText("kkid > 6");
  t.SetFiltered(true);
  EXPECT_EQ(t.RecordCount(), 6);
  AppendKarte(t, {20, "kanja", 20240201, "new"});
  EXPECT_EQ(t.RecordCount(), 7);
  AppendKarte(t, {2, "kanja", 20240202, "hidden"});
  EXPECT_EQ(t.RecordCount(), 7) << "a record the filter rejects is not counted";
  ASSERT_TRUE(t.Locate("kkid", TVariant(8), 0));
  t.Delete();
  EXPECT_EQ(t.RecordCount(), 6);
  EXPECT_EQ(Kkids(t), (std::vector<int>{7, 9, 10, 11, 12, 20}));
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 13);
}

// Locate's partial and case options give the same record from an index (the
// current one, or the component's lookup cursor) as from the filter scan of a
// table without that index.
TEST_F(DataSetFilterTest, LocateWithAPartialKeyFindsTheSameRecordFromAnIndexAsFromAFilter) {
  const std::vector<KarteRow> rows = {{1, "kanja", 20240101, "Tanaka"},  {2, "yoyaku", 20240102, "suzuki"},
                                      {3, "Kaikei", 20240103, "Kato"},   {4, "memo", 20240104, "watanabe"},
                                      {5, "yotei", 20240105, "ITO"},     {6, "kanja2", 20240106, "Yamada"}};
  TKiriTable& indexed = OpenKarte(rows);
  {
    TKiriTable& p = NewTable("Plain");
    p.FieldDefs().Add("karteid", ftAutoInc);
    p.FieldDefs().Add("kkid", ftInteger);
    p.FieldDefs().Add("syu", ftString, 10);
    p.FieldDefs().Add("hizuke", ftInteger);
    p.FieldDefs().Add("namae", ftString, 20);
    p.FieldDefs().Add("memo1", ftMemo);
    p.FieldDefs().Add("chk", ftBoolean);
    p.IndexDefs().Add("", "karteid", ixPrimary | ixUnique);
    p.CreateTable();
    delete &p;
  }
  TKiriTable& plain = NewTable("Plain");
  plain.Open();
  for (const KarteRow& row : rows) AppendKarte(plain, row);

  struct Case {
    std::string field;
    std::string key;
    TLocateOptions options;
    int found;  // kkid, 0 for none
  };
  const TLocateOptions both = loCaseInsensitive | loPartialKey;
  const std::vector<Case> cases = {
      // namae: ByNamae is case-insensitive.
      {"namae", "tan*", both, 1},   {"namae", "TAN", both, 1},     {"namae", "ka*", both, 3},
      {"namae", "i*", both, 5},     {"namae", "ito", both, 5},     {"namae", "watanabe*", both, 4},
      {"namae", "x*", both, 0},     {"namae", "*", both, 0},       {"namae", "Kato", loCaseInsensitive, 3},
      {"namae", "kat", loCaseInsensitive, 0},
      // syu: SyuHizuke is case-sensitive.
      {"syu", "kan*", loPartialKey, 1}, {"syu", "Kai*", loPartialKey, 3}, {"syu", "kai*", loPartialKey, 0},
      {"syu", "yoy", loPartialKey, 2},  {"syu", "kanja2", loPartialKey, 6}, {"syu", "memo", 0, 4},
      {"syu", "mem", 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.field + " " + k.key + " options " + std::to_string(k.options));
    for (TKiriTable* t : {&indexed, &plain}) {
      t->First();
      const bool found = t->Locate(k.field, TVariant(k.key), k.options);
      EXPECT_EQ(found, k.found != 0) << t->TableName();
      if (found && k.found != 0) {
        EXPECT_EQ(Kkid(*t), k.found) << t->TableName();
      }
    }
  }
}

}  // namespace
}  // namespace kiri::test
