// The grid loader over real tables: a whole reload of clients and treatments
// with the cells formatted by field-name stem and the choice texts from the
// joined tables and the lists in memory, a one-row refresh after a change, a
// client with a NULL choice still listed, and the checks whether a choice
// item is in use.

#include "app/foundation/GridLoader.h"

#include <gtest/gtest.h>

#include "app/foundation/AppDataTestSupport.h"
#include "app/foundation/DateHelpers.h"
#include "app/foundation/SELECTPF.h"
#include "app/foundation/Schema.h"
#include "app/foundation/SqlHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Controls.h"
#include "platform/ui/StringGrid.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

using test::AppDataFixture;

// Each name is one grid column, counted from 0: kadouchk is column 5 and clist1 column 6. The cell
// checks below use these positions, so a name put in between shifts them.
const std::string kUserColumns = "no,namae1,furigana1,slistn1,birthday1,kadouchk,clist1,select1,idno,kkid";
const std::string kSejyutuColumns = "timeline,tantou,mlista,mlistb,num1,ryosyu,koumoku1,sejyutuid";

// Fills a fresh database with one small set of choices and two clients. The tests rely on the ids
// that the order of these inserts gives, so a new row belongs after the present ones of its table.
class GridLoaderTest : public AppDataFixture {
 protected:
  void SetUp() override {
    AppDataFixture::SetUp();
    // This definition has to be in place before TableCreate, as the inserts below need both
    // select1Table and the select1 column of userTable.
    TeigiList[kKindUser].Items.push_back(TeigiLineParse("21=select1,区分,,1,1,1,1"_sj));
    m = &Connect();
    TableCreate(*m);
    // The ids follow the order of insertion across both fields: 様 is 1, 殿 is 2, 肩こり is 3 and 腰痛 is
    // 4. SortNo orders the items within their own field only.
    const std::string items[] = {
        "('slistn1', '', " + SqlStr("様"_sj) + ", 0, true)",  "('slistn1', '', " + SqlStr("殿"_sj) + ", 1, true)",
        "('clist1', " + SqlStr("ｶﾀ"_sj) + ", " + SqlStr("肩こり"_sj) + ", 0, true)",
        "('clist1', " + SqlStr("ﾖｳ"_sj) + ", " + SqlStr("腰痛"_sj) + ", 1, true)"};
    for (const std::string& values : items)
      m->SQLExec("INSERT INTO EtcSelectTable (fieldName, furigana, str, SortNo, chk) VALUES " + values);
    // Id 1 is already taken by 登録なし, so 鈴木 gets id 2. The same holds for A区分 in select1Table.
    m->SQLExec("INSERT INTO tantouTable (str, SortNo, chk) VALUES (" + SqlStr("鈴木"_sj) + ", 1, true)");
    m->SQLExec("INSERT INTO select1Table (str, SortNo, chk) VALUES (" + SqlStr("A区分"_sj) + ", 1, true)");
    m->SQLExec("INSERT INTO multiselecttableA (str, SortNo) VALUES (" + SqlStr("整体"_sj) + ", 1)");
    m->SQLExec("INSERT INTO multiselecttableB (mlistaid, str, kingaku, SortNo) VALUES (1, " + SqlStr("全身"_sj) +
               ", 5000, 1)");
    // The settings row holds the first id of userTable, so 山田 is kkid 2 and 佐藤 is kkid 3. The
    // check list is stored as '4,3' on purpose, against the list's order.
    m->SQLExec("INSERT INTO userTable (namae1, furigana1, slistn1, birthday1, kadouchk, clist1, select1) VALUES (" +
               SqlStr("山田"_sj) + ", " + SqlStr("ﾔﾏﾀﾞ"_sj) + ", 0, 19930105, true, '4,3', 2)");
    m->SQLExec("INSERT INTO userTable (namae1, furigana1, slistn1, kadouchk) VALUES (" + SqlStr("佐藤"_sj) + ", " +
               SqlStr("ｻﾄｳ"_sj) + ", 2, false)");
    // Both reads must follow the inserts: the texts for slistn, clist, mlista and mlistb come from
    // these lists in memory, and rows added later stay unknown until the lists are read again.
    EtcSelectRead(*m);
    MlistRead(*m);
  }

  // Makes a grid with a heading row and one record row. A second call destroys the grid of the
  // first, so a reference kept from before is no longer valid.
  TStringGrid& NewGrid(const std::string& columns) {
    grid = std::make_unique<TStringGrid>(nullptr);
    grid->SetColCount(CommaItemCount(columns));
    grid->SetRowCount(2);
    return *grid;
  }

  std::vector<std::string> RowCells(int row) const {
    std::vector<std::string> cells;
    for (int col = 0; col < grid->ColCount(); ++col) cells.push_back(grid->Cells(col, row));
    return cells;
  }

  // Declared before grid, so that the grid is destroyed first, while the harness still exists.
  test::WindowHarness h;
  // Points at the connection that Connect returns by reference; the test does not own it.
  TDataModule9* m = nullptr;
  std::unique_ptr<TStringGrid> grid;
};

TEST_F(GridLoaderTest, AWholeReloadFormatsEveryCellByItsFieldsStem) {
  TStringGrid& g = NewGrid(kUserColumns);
  // The third argument 0 asks for all records; another value is the id of the one record to
  // refresh. The result is the number of records written to the grid.
  EXPECT_EQ(GridDataHyoji(*m, kKindUser, 0, kUserColumns, GridSelectSql(kKindUser), g), 2)
      << "the settings row is no client";
  ASSERT_EQ(g.RowCount(), 3);
  // Sorted by reading; the client without a select1 value is listed (LEFT OUTER JOIN).
  EXPECT_EQ(RowCells(1), (std::vector<std::string>{"1", "佐藤"_sj, "ｻﾄｳ"_sj, "殿"_sj, "", "", "", "", "3", "3"}));
  EXPECT_EQ(RowCells(2), (std::vector<std::string>{"2", "山田"_sj, "ﾔﾏﾀﾞ"_sj, "様"_sj, HizukeNenreiStr(19930105), "",
                                                   "肩こり,腰痛"_sj, "A区分"_sj, "2", "2"}))
      << "slistn 0 is the list's first item; check-list texts in list order";
  // The kadouchk cell has no text. Its value is only in the check box, which is why the state is
  // tested apart from RowCells.
  EXPECT_TRUE(g.HasCheckBox(5, 2));
  EXPECT_TRUE(g.CheckBoxState(5, 2));
  EXPECT_FALSE(g.CheckBoxState(5, 1));
  EXPECT_EQ(SentakuData.Tel, "ｶﾀ,ﾖｳ"_sj) << "the readings of the last check-list cell";
  // The shared query has to be closed again after loading, or the next user of it would find it
  // open.
  EXPECT_FALSE(m->KiriQuery1->Active());

  // The working filter narrows the clients.
  SetiRec.KadouChk = 1;
  // KadouChk is set before both the SQL text is built and the grid is loaded. 佐藤 was stored with
  // kadouchk false and drops out, and the grid shrinks from three rows to two.
  EXPECT_EQ(GridDataHyoji(*m, kKindUser, 0, kUserColumns, GridSelectSql(kKindUser), g), 1);
  EXPECT_EQ(g.RowCount(), 2);
  EXPECT_EQ(g.Cells(1, 1), "山田"_sj);
}

TEST_F(GridLoaderTest, ARefreshRewritesOnlyTheChangedRecordsRow) {
  TStringGrid& g = NewGrid(kUserColumns);
  GridDataHyoji(*m, kKindUser, 0, kUserColumns, GridSelectSql(kKindUser), g);
  m->SQLExec("UPDATE userTable SET namae1=" + SqlStr("佐藤花子"_sj) + ", select1=2, slistn1=1 WHERE kkid=3");
  // This second change is there to be missed: record 2 is not the one refreshed, so its cell must
  // go on showing the old name.
  m->SQLExec("UPDATE userTable SET namae1='changed' WHERE kkid=2");
  EXPECT_EQ(GridDataHyoji(*m, kKindUser, 3, kUserColumns, GridSelectSql(kKindUser), g), 1);
  EXPECT_EQ(g.RowCount(), 3);
  // The row keeps its running number 1. slistn1 now holds id 1 and shows 様, the same text that 0
  // gives by way of the first item.
  EXPECT_EQ(RowCells(1), (std::vector<std::string>{"1", "佐藤花子"_sj, "ｻﾄｳ"_sj, "様"_sj, "", "", "", "A区分"_sj,
                                                   "3", "3"}));
  EXPECT_EQ(g.Cells(1, 2), "山田"_sj) << "the other row is not read again";
  EXPECT_EQ(IdRowFind(2, g), 2);
  // Row 0 is the heading and never a record, so 0 can stand for an id that is not in the grid.
  EXPECT_EQ(IdRowFind(7, g), 0);
}

TEST_F(GridLoaderTest, TreatmentsShowStaffCategoryItemAmountsAndDates) {
  TStringGrid& g = NewGrid(kSejyutuColumns);
  const std::string sql = GridSelectSql(kKindSejyutu);
  SetiRec.KarteId = 0;
  // Leaves a text behind so that the check can tell a cleared row from one that was never touched.
  g.SetCells(0, 1, "old");
  EXPECT_EQ(GridDataHyoji(*m, kKindSejyutu, 0, kSejyutuColumns, sql, g), 0);
  EXPECT_EQ(g.RowCount(), 2);
  EXPECT_EQ(g.Cells(0, 1), "") << "one empty record row without a chart";

  m->SQLExec("INSERT INTO sejyutuTable (karteid, timeline, tantou, mlista, mlistb, num1, ryosyu, koumoku1) "
             "VALUES (1, 20240105, 2, 1, 2, 1234567, 4, 'a')");
  m->SQLExec("INSERT INTO sejyutuTable (karteid, timeline, num1) VALUES (1, 20240103, 0)");
  // A treatment of chart 2, earlier than the others. If the chart were not filtered, it would come
  // first in the grid.
  m->SQLExec("INSERT INTO sejyutuTable (karteid, timeline) VALUES (2, 20240101)");
  SetiRec.KarteId = 1;
  EXPECT_EQ(GridDataHyoji(*m, kKindSejyutu, 0, kSejyutuColumns, sql, g), 2);
  // Rows are sorted by timeline, so the second insert, id 2, comes first. Fields left out of the
  // insert differ: mlista and mlistb show 未登録, while tantou and ryosyu stay empty.
  EXPECT_EQ(RowCells(1), (std::vector<std::string>{HizukeStr(20240103, "/"), "", "未登録"_sj, "未登録"_sj, "0", "",
                                                   "", "2"}))
      << "no staff (NULL) is still listed";
  // The ids 2, 1 and 2 turn into the texts of staff, category and item, and num1 gets thousands
  // separators: 1234567 becomes 1,234,567.
  EXPECT_EQ(RowCells(2), (std::vector<std::string>{HizukeStr(20240105, "/"), "鈴木"_sj, "整体"_sj, "全身"_sj,
                                                   "1,234,567", "4", "a", "1"}));

  m->SQLExec("UPDATE sejyutuTable SET tantou=1, ryosyu=9, num1=500 WHERE sejyutuid=2");
  // The SQL text passed here already carries a WHERE that fits two treatments, yet only record 2
  // may be counted and rewritten.
  EXPECT_EQ(GridDataHyoji(*m, kKindSejyutu, 2, kSejyutuColumns, sql + " WHERE Karteid=1", g), 1);
  // Staff id 1 shows 登録なし, whereas the missing staff value of the same row showed an empty cell
  // before.
  EXPECT_EQ(RowCells(1), (std::vector<std::string>{HizukeStr(20240103, "/"), "登録なし"_sj, "未登録"_sj,
                                                   "未登録"_sj, "500", "9", "", "2"}));
}

TEST_F(GridLoaderTest, ChoiceListsInMemory) {
  ASSERT_EQ(EtcSelectList.size(), 2u);
  EXPECT_EQ(EtcSelectList[0].FieldName, "clist1") << "in field-name order";
  EXPECT_TRUE(EtcSelectList[0].ListFlag);
  // The index counts from 1 so that 0 can mean an unknown field: slistn1 is element 1 of the list
  // and gives 2.
  EXPECT_EQ(EtcSelectIndex("slistn1"), 2);
  EXPECT_EQ(EtcSelectIndex("slistn9"), 0);
  // Only 0 stands for the first item; other numbers are ids. An id or a field that is not found
  // gives an empty string.
  EXPECT_EQ(SlistnStr(0, "slistn1"), "様"_sj);
  EXPECT_EQ(SlistnStr(2, "slistn1"), "殿"_sj);
  EXPECT_EQ(SlistnStr(9, "slistn1"), "");
  EXPECT_EQ(SlistnStr(0, "slistn9"), "");
  EXPECT_EQ(ClistStr("4,3,4", "clist1"), "肩こり,腰痛,腰痛"_sj) << "list order, an id twice gives its text twice";
  EXPECT_EQ(ClistStr("", "clist1"), "");
  ASSERT_EQ(MlistList.size(), 1u);
  EXPECT_EQ(MlistaStr(1), "整体"_sj);
  // An item is looked up by its category id together with its own id, and 2 is the id of 全身
  // although it is element 0 of the category's items.
  EXPECT_EQ(MlistbStr(1, 2), "全身"_sj);
  EXPECT_EQ(MlistList[0].Items[0].Kingaku, 5000);
  EXPECT_EQ(MlistbStr(1, 9), "");
  EXPECT_EQ(MlistaStr(5), "");
}

TEST_F(GridLoaderTest, TheCheckListDialogOffersTheItemsOfAFreeList) {
  ChoiceListsInstall();
  // SentakuNo takes the index counted from 1, as EtcSelectIndex returns it.
  SetiRec.SentakuNo = EtcSelectIndex("clist1");
  SetiRec.ModeStr = "チェックリスト"_sj;
  HikisuStr = "症状"_sj;
  // Id 4 is 腰痛, so that line must come up checked and 肩こり unchecked.
  ChkListIds = "4";
  QPointer<TSELECTF> f = h.Show(new TSELECTF());
  h.RunTimers();
  ASSERT_EQ(f->ListBox1->Count(), 2);
  EXPECT_EQ(f->ListBox1->Items(0), "ﾁｪｯｸ ﾅｼ 肩こり"_sj);
  EXPECT_EQ(f->ListBox1->Items(1), "ﾁｪｯｸ 腰痛"_sj);
  delete f.data();
  // The source and the chosen ids are global. They are reset for later tests, after the dialog
  // that works with them is gone.
  SetCheckListSource({});
  ChkListIds.clear();
}

TEST_F(GridLoaderTest, WhetherAChoiceItemIsStillUsed) {
  // 佐藤 holds 2 in slistn1; no client holds 5.
  EXPECT_TRUE(DataSiyouChk(*m, 2, "slistn1"));
  EXPECT_FALSE(DataSiyouChk(*m, 5, "slistn1"));
  m->SQLExec("UPDATE userTable SET clist1='11,21' WHERE kkid=3");
  // Replaces the earlier '4,3', so that id 3 is no longer held by a client and the last check can
  // expect false.
  m->SQLExec("UPDATE userTable SET clist1='4' WHERE kkid=2");
  EXPECT_FALSE(ClistSiyouChk(*m, 1, "clist1")) << "11 and 21 hold a 1 but are other entries";
  EXPECT_TRUE(ClistSiyouChk(*m, 21, "clist1"));
  EXPECT_TRUE(ClistSiyouChk(*m, 4, "clist1"));
  EXPECT_FALSE(ClistSiyouChk(*m, 3, "clist1"));
}

TEST_F(GridLoaderTest, MoreThanOneRowNotMarkedDeleted) {
  // The 1 passed below is the column with the marks. Of the record rows 1 to 3, two are marked at
  // first, which leaves only row 3; clearing row 2 leaves two, and the answer becomes true.
  TStringGrid& g = NewGrid("a,b");
  g.SetRowCount(4);
  g.SetCells(1, 1, "削除"_sj);
  g.SetCells(1, 2, "削除"_sj);
  EXPECT_FALSE(SakujyoIgaiChk(1, g));
  g.SetCells(1, 2, "");
  EXPECT_TRUE(SakujyoIgaiChk(1, g));
}

}  // namespace
}  // namespace kiri

namespace kiri {
namespace {

// Takes over the rows of GridLoaderTest, so 鈴木 is again staff id 2 and A区分 is select1 id 2.
class ChoiceComboTest : public GridLoaderTest {};

TEST_F(ChoiceComboTest, StaffCombosLeaveOutItemsNotShownUnlessTheyAreTheValue) {
  // 退職 becomes id 3 and, with chk false, is not offered. 高橋 becomes id 4, and its SortNo 0 puts it
  // before 鈴木.
  m->SQLExec("INSERT INTO tantouTable (str, SortNo, chk) VALUES (" + SqlStr("退職"_sj) + ", 2, false)");
  m->SQLExec("INSERT INTO tantouTable (str, \"key\", SortNo, chk) VALUES (" + SqlStr("高橋"_sj) + ", 'T', 0, true)");
  TComboBox combo(nullptr);
  TantouComboSet(*m, combo, 2, "");
  ASSERT_EQ(combo.Count(), 3);
  EXPECT_EQ(combo.Items(0), "登録なし"_sj);
  EXPECT_EQ(combo.Items(1), "高橋"_sj) << "SortNo order; the retired staff member is left out";
  EXPECT_EQ(combo.Items(2), "鈴木"_sj);
  EXPECT_EQ(combo.ItemIndex(), 2);
  // TantouList runs parallel to the combo: element 1 belongs to item 1, 高橋, and holds its key.
  EXPECT_EQ(TantouList[1].Key, "T");
  TantouComboSet(*m, combo, 3, "");
  EXPECT_EQ(combo.Count(), 4) << "the value's own item stays";
  EXPECT_EQ(combo.Text(), "退職"_sj);
  TantouComboSet(*m, combo, 3, "閲覧"_sj);
  EXPECT_EQ(combo.Count(), 1) << "view only: the value's item alone";
  TantouComboSet(*m, combo, 99, "");
  EXPECT_EQ(combo.ItemIndex(), 0) << "an unknown id selects the first";
}

TEST_F(ChoiceComboTest, SelectFieldCombosReadTheFieldsChoiceTable) {
  TComboBox combo(nullptr);
  SelectComboSet(*m, combo, 2, kKindUser, "select1");
  ASSERT_EQ(combo.Count(), 2);
  EXPECT_EQ(combo.Text(), "A区分"_sj);
  // The choices of select1 are kept in element 1 of SelectLists, with 登録なし in front of the one
  // inserted item.
  ASSERT_EQ(SelectLists[1].size(), 2u);
  EXPECT_EQ(SelectLists[1][0].Str, "登録なし"_sj);
}

TEST_F(ChoiceComboTest, AMailGoesToTheCellOfAnEmailColumnOnly) {
  RecordOpens();
  TStringGrid& g = NewGrid("namae1,email1,kkid");
  g.SetCells(0, 1, "taro");
  g.SetCells(1, 1, "taro@example.test");
  g.SetCurrentCell(1, 1);
  // The opener runs on its own: each open is awaited before the next, so the log keeps their order.
  MailToOpen(g, "namae1,email1,kkid", 17);
  Opened(1);
  // The column comes first, then the row. namae1 is not an email column, so a mail without an
  // address is opened.
  g.SetCurrentCell(0, 1);
  MailToOpen(g, "namae1,email1,kkid", 4);
  Opened(2);
  g.SetCurrentCell(1, 1);
  // With 0 as the last argument the address is left out even though the cell is in the email
  // column.
  MailToOpen(g, "namae1,email1,kkid", 0);
  EXPECT_EQ(Opened(3), "mailto:taro@example.test\nmailto:?subject=\nmailto:?subject=\n");
}

TEST_F(ChoiceComboTest, AnAccessKeyMovesToTheNextItemWithItAndWrapsRound) {
  // Staff keys: 登録なし "", 高橋 "T", 鈴木 "T", 田中 "X".
  m->SQLExec("UPDATE tantouTable SET \"key\"='T', SortNo=2 WHERE selectid=2");
  m->SQLExec("INSERT INTO tantouTable (str, \"key\", SortNo, chk) VALUES (" + SqlStr("高橋"_sj) + ", 'T', 1, true)");
  m->SQLExec("INSERT INTO tantouTable (str, \"key\", SortNo, chk) VALUES (" + SqlStr("田中"_sj) + ", 'X', 5, true)");
  TComboBox combo(nullptr);
  // Selects 登録なし at index 0 and fills TantouList, where the access keys are found; the combo
  // itself holds only the texts.
  TantouComboSet(*m, combo, 1, "");
  ASSERT_EQ(combo.Count(), 4);
  EXPECT_TRUE(ComboKeyIdou(combo, 'T', 0, "", "tantou"));
  EXPECT_EQ(combo.Text(), "高橋"_sj);
  // Speech is UTF-8 while the combo's texts are code page 932, so the expected text is converted.
  EXPECT_EQ(h.LastSpeech(), Cp932ToUtf8("高橋"_sj));
  EXPECT_TRUE(ComboKeyIdou(combo, 'T', 0, "", "tantou"));
  EXPECT_EQ(combo.Text(), "鈴木"_sj);
  EXPECT_TRUE(ComboKeyIdou(combo, 'T', 0, "", "tantou")) << "past the last one the search starts again";
  EXPECT_EQ(combo.Text(), "高橋"_sj);
  // A key that no item has returns false and leaves the selection where it was.
  EXPECT_FALSE(ComboKeyIdou(combo, 'Q', 0, "", "tantou"));
  EXPECT_EQ(combo.Text(), "高橋"_sj);
  combo.SetItemIndex(3);
  EXPECT_TRUE(ComboKeyIdou(combo, 'T', 0, "", "tantou")) << "from the last item the search starts at the first";
  EXPECT_EQ(combo.Text(), "高橋"_sj);

  // A combo with an extra first item selects one further.
  TComboBox extract(nullptr);
  extract.AddItem("");
  for (int i = 0; i < combo.Count(); ++i) extract.AddItem(combo.Items(i));
  extract.SetItemIndex(0);
  // The key X belongs to element 3 of TantouList. The mode 抽出 allows for the empty first item, so
  // combo index 4 is chosen; index 3 would be 鈴木.
  EXPECT_TRUE(ComboKeyIdou(extract, 'X', 0, "抽出"_sj, "tantou"));
  EXPECT_EQ(extract.Text(), "田中"_sj);
}

TEST_F(ChoiceComboTest, QuickHelpOfAField) {
  // A missing file is reported by the returned text itself, so the caller gets something to show
  // in either case.
  EXPECT_EQ(KantanHelpStr("namae1", kKindUser), "kantanhelp.txtファイルがありません"_sj);
  // The same field stands under two kinds. The search has to begin at the {…} title of the kind,
  // or namae1 of a client would find the text meant for 主訴.
  test::WriteFileBytes(dir.path() / "kantanhelp.txt",
                       "{主訴}\r\n[namae1]\r\nchart\r\n[END]\r\n{患者}\r\n[tel1]\r\nt\r\n[END]\r\n[namae1]\r\n"_sj +
                           "line1\r\n\r\nline3\r\n[END]\r\n"_sj);
  // Empty lines inside a block are kept; the line break before [END] is not part of the text.
  EXPECT_EQ(KantanHelpStr("namae1", kKindUser), "line1\r\n\r\nline3");
  EXPECT_EQ(KantanHelpStr("namae1", kKindKarte), "chart");
  EXPECT_EQ(KantanHelpStr("memo1", kKindUser), "簡単ヘルプがありません"_sj);
  EXPECT_EQ(KantanHelpStr("namae1", kKindTelview), "簡単ヘルプがありません"_sj) << "no title line of the kind";
  EXPECT_EQ(FirstLineStr("a\r\nb"), "a");
  EXPECT_EQ(FirstLineStr("only"), "only");
  EXPECT_EQ(FirstLineStr(""), "");
}

}  // namespace
}  // namespace kiri
