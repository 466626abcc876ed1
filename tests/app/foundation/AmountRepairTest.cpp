// The repair of treatment amounts recorded as one yen: only ticked rows, only
// amounts of 1, the menu rules, and the setting that marks the repair done.

#include <gtest/gtest.h>

#include <QPointer>

#include "app/foundation/AmountRepair.h"
#include "app/foundation/AppDataTestSupport.h"
#include "app/foundation/GridLoader.h"
#include "app/foundation/Schema.h"
#include "app/foundation/Settings.h"
#include "platform/text/Cp932.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

using test::U8;
using test::WindowHarness;

// Checks the repair that sets recorded amounts of 1 to 0, first through the functions that build
// its rows and menu states, then through its window. SetUp fills the tables with three treatments,
// of which only 1 and 3 hold a 1, and sets the repair setting to its pending value. The window
// tests tick rows, answer the question that a menu raises, and read the tables back with Amounts.
// Grid rows and treatment ids differ: grid row 2 is treatment 3.
class AmountRepairTest : public test::AppDataFixture {
 protected:
  void SetUp() override {
    AppDataFixture::SetUp();
    TableCreate(Connect());
    dm->SQLExec("INSERT INTO userTable (namae1, furigana1) VALUES ('Yamada', 'yamada')");  // kkid 2
    dm->SQLExec("INSERT INTO tantouTable (str, SortNo, chk) VALUES ('Sato', 1, true)");    // selectid 2
    dm->SQLExec("INSERT INTO multiselecttableA (str, SortNo) VALUES ('Massage', 1)");
    // Treatments: 1 and 2500; none of 1; 1 in the last column; 1 for an item that does not exist.
    dm->SQLExec("INSERT INTO sejyutuTable (kkid, karteid, timeline, gikoku1, tantou, mlista, mlistb, num1, num2, num3) "
                "VALUES (2, 1, 20240115, 930, 2, 1, 9, 1, 2500, 0)");
    dm->SQLExec("INSERT INTO sejyutuTable (kkid, karteid, timeline, num1, num2, num3) VALUES (2, 1, 20240116, 3000, 0, 0)");
    dm->SQLExec("INSERT INTO sejyutuTable (kkid, karteid, timeline, num1, num2, num3) VALUES (2, 1, 20240117, 0, 0, 1)");
    SettingWrite(Setting::Ver1059Syusei, "未"_sj);
  }
  std::vector<std::string> Amounts() { return Rows("SELECT sejyutuid, num1, num2, num3 FROM sejyutuTable ORDER BY sejyutuid"); }
};

TEST_F(AmountRepairTest, ListsTheTreatmentsWithAnAmountOfOne) {
  MlistRead(*dm);
  const auto rows = AmountRepairRows(*dm);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].SejyutuId, 1);
  // The treatment's mlista of 1 finds Massage, while its mlistb of 9 finds no item and shows the
  // text for unregistered. Amounts are grouped by thousands, so 2500 reads 2,500.
  EXPECT_EQ(rows[0].Cells, (std::vector<std::string>{"Yamada", "2024/1/15", "930", "", "Sato", "Massage",
                                                     "未登録"_sj, "1", "2,500", "0"}));
  EXPECT_EQ(rows[1].SejyutuId, 3);
}

// The arguments are the ticked rows and the listed rows. The first flag needs a row still
// unticked, the middle two need at least one tick, and the last needs none, so an empty list
// leaves only the last one on.
TEST(AmountRepairMenus, FollowTheTicks) {
  EXPECT_EQ(AmountRepairMenus(0, 2), (AmountRepairMenuState{true, false, false, true}));
  EXPECT_EQ(AmountRepairMenus(1, 2), (AmountRepairMenuState{true, true, true, false}));
  EXPECT_EQ(AmountRepairMenus(2, 2), (AmountRepairMenuState{false, true, true, false}));
  EXPECT_EQ(AmountRepairMenus(0, 0), (AmountRepairMenuState{false, false, false, true}));
}

TEST_F(AmountRepairTest, OnlyTickedOnesBecomeZero) {
  WindowHarness h;
  QPointer<TVer1059syuseiF> f = h.Show(new TVer1059syuseiF());
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech().rfind(U8(u8"１円になっているデータを修正表 1 "), 0), 0u) << h.LastSpeech();
  EXPECT_FALSE(f->RepairMenu->Enabled());
  EXPECT_TRUE(f->SkipMenu->Enabled());

  h.Key(vk::Space);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"ﾁｪｯｸ"));
  EXPECT_EQ(f->Grid1->Cells(0, 1), "1C");
  EXPECT_TRUE(f->RepairMenu->Enabled());
  EXPECT_TRUE(f->SelectAllMenu->Enabled());
  EXPECT_FALSE(f->SkipMenu->Enabled());
  h.Key(vk::Left);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"ﾋﾀﾞﾘﾊｼ 1C"));
  // Two rows are listed, so the first Down reaches row 2 and the second can go no further, which
  // is why the bottom edge is spoken.
  h.Key(vk::Down);
  h.Key(vk::Down);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech().rfind(U8(u8"ｼﾀﾊｼ 2"), 0), 0u) << h.LastSpeech();

  // The answer is queued before the click because the question comes up while the click is still
  // running.
  h.AnswerNext(IDYES);
  f->RepairMenu->Click();
  h.ProcessEvents();
  // The QPointer turns null once the window is deleted, so this shows that the repair closed it.
  EXPECT_FALSE(f);
  EXPECT_EQ(Amounts(), (std::vector<std::string>{"1|0|2500|0", "2|3000|0|0", "3|0|0|1"}))
      << "2500 stays; the unticked row keeps its 1";
  // The repair counts as done even though treatment 3 still holds its 1.
  EXPECT_EQ(SettingRead(Setting::Ver1059Syusei), "完"_sj);
  EXPECT_TRUE(SetiRec.KekkaFlag);
}

TEST_F(AmountRepairTest, SelectAllAndSwitchingTheRepairOff) {
  WindowHarness h;
  QPointer<TVer1059syuseiF> f = h.Show(new TVer1059syuseiF());
  h.Key('A', ssCtrl);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"全て選択しました"));
  EXPECT_TRUE(f->Ticked(1) && f->Ticked(2));
  EXPECT_FALSE(f->SelectAllMenu->Enabled());
  f->UnselectAllMenu->Click();
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"全て選択解除しました"));
  EXPECT_FALSE(f->Ticked(1) || f->Ticked(2));

  // Answering No must leave both the setting and the window as they were, since the same menu is
  // clicked again below.
  h.AnswerNext(IDNO);
  f->SkipMenu->Click();
  EXPECT_EQ(SettingRead(Setting::Ver1059Syusei), "未"_sj);
  h.AnswerNext(IDYES);
  f->SkipMenu->Click();
  h.ProcessEvents();
  EXPECT_FALSE(f);
  EXPECT_EQ(SettingRead(Setting::Ver1059Syusei), "完"_sj);
  // Switching the repair off changes no amount: treatments 1 and 3 keep their 1.
  EXPECT_EQ(Amounts(), (std::vector<std::string>{"1|1|2500|0", "2|3000|0|0", "3|0|0|1"}));
}

}  // namespace
}  // namespace kiri
