// The state table of PCs that share one database, played on one local database
// by switching this PC's id: state words and heartbeats, notices posted to the
// other PCs (kept, appended, replaced when they have no room, dropped at the
// menu), reading and clearing a list without losing what arrived meanwhile, the
// busy check with its heartbeat age, and the parser of notice lists.

#include "app/foundation/MultiPcState.h"

#include <gtest/gtest.h>

#include "app/foundation/AppDataTestSupport.h"
#include "app/foundation/Schema.h"
#include "platform/text/Cp932.h"
#include "tests/helpers/PcStateRecords.h"

namespace kiri {
namespace {

using test::AppDataFixture;

// A client notice as the entry form posts it.
std::string ClientNotice(int id, std::string_view word) {
  return "①"_sj + std::to_string(id) + "=" + std::string(word) + ":②0=:③0=:④0=:⑤0="_sj;
}

class MultiPcStateTest : public AppDataFixture {
 protected:
  void SetUp() override {
    AppDataFixture::SetUp();
    TableCreate(Connect());
    SetiRec.ServerIp = "192.168.1.10";
    SetiRec.ClientMode = true;
    As("PC1");
  }
  void TearDown() override {
    HenkoList.clear();
    AppDataFixture::TearDown();
  }

  void As(const std::string& pc) { SetiRec.PcId = pc; }
  // The row of a PC as "syubetu|ip|str|datastr".
  std::vector<std::string> Row(const std::string& pc) {
    return Rows("SELECT syubetu, ip, str, datastr FROM SetTable WHERE syu='" + pc + "'");
  }
  std::string List(const std::string& pc) {
    const auto rows = Rows("SELECT datastr FROM SetTable WHERE syu='" + pc + "'");
    return rows.empty() ? "<no row>" : rows.front();
  }
  void PutList(const std::string& pc, const std::string& list) {
    dm->SQLExec("UPDATE SetTable SET datastr='" + list + "' WHERE syu='" + pc + "'");
  }
  void PutStamp(const std::string& pc, std::int32_t stamp) {
    dm->SQLExec("UPDATE SetTable SET hensyutime=" + std::to_string(stamp) + " WHERE syu='" + pc + "'");
  }
  // Three PCs: PC1 (this one) in the data window, PC2 in the schedule, PC3 at the menu.
  void ThreePcs() {
    EXPECT_EQ(SetTableJyotaiSet("main", "PC1"), 1);
    EXPECT_EQ(SetTableJyotaiSet("yotei", "PC2"), 1);
    EXPECT_EQ(SetTableJyotaiSet("", "PC3"), 1);
  }
};

TEST_F(MultiPcStateTest, StateWritesMakeOneRowPerPcAndTheEmptyStateClearsItsNotices) {
  EXPECT_EQ(SetTableJyotaiSet("main", "PC1"), 1);
  EXPECT_EQ(Row("PC1"), (std::vector<std::string>{"1|192.168.1.10|main|"}));
  PutList("PC1", ClientNotice(3, "訂正"_sj));
  EXPECT_EQ(SetTableJyotaiSet("input", "PC1"), 1);
  EXPECT_EQ(Row("PC1"), (std::vector<std::string>{"1|192.168.1.10|input|" + ClientNotice(3, "訂正"_sj)}))
      << "a state word keeps the notices";
  // Back at the menu and then quitting: the row stays, with no state and no notices.
  EXPECT_EQ(SetTableJyotaiSet("", "PC1"), 1);
  EXPECT_EQ(SetTableJyotaiSet("", "PC1"), 1);
  EXPECT_EQ(Row("PC1"), (std::vector<std::string>{"1|192.168.1.10||"}));
  EXPECT_EQ(Rows("SELECT syu FROM SetTable").size(), 1u);
}

TEST_F(MultiPcStateTest, TheHeartbeatWritesStateAndStampOfThisPcOnly) {
  ThreePcs();
  SetTableLockKousin("set", 27101530);
  EXPECT_EQ(Rows("SELECT syu, str, hensyutime FROM SetTable WHERE syu='PC1'"),
            (std::vector<std::string>{"PC1|set|27101530"}));
  EXPECT_EQ(Row("PC2"), (std::vector<std::string>{"1|192.168.1.10|yotei|"}));
}

TEST_F(MultiPcStateTest, OnAPcThatIsNoClientNothingIsWrittenAndNoOneIsBusy) {
  SetiRec.ClientMode = true;
  SetTableJyotaiSet("input", "PC2");
  SetiRec.ClientMode = false;
  EXPECT_EQ(SetTableJyotaiSet("main", "PC1"), 0);
  SetTableLockKousin("input", HeartbeatStamp());
  EXPECT_EQ(SetTableHenkoTuuti(ClientNotice(1, "追加"_sj)), 1);
  EXPECT_EQ(HensyuChuChk(), 0);
  EXPECT_EQ(SetTableDataRead(), "");
  EXPECT_EQ(Rows("SELECT syu, str, datastr FROM SetTable"), (std::vector<std::string>{"PC2|input|"}));
}

TEST_F(MultiPcStateTest, ANoticeReachesEveryOtherPcAndIsDroppedAtTheMenu) {
  ThreePcs();
  PutList("PC3", "stale");
  EXPECT_EQ(SetTableHenkoTuuti(ClientNotice(12, "訂正"_sj)), 1);
  EXPECT_EQ(List("PC1"), "") << "not to the PC that posted it";
  EXPECT_EQ(List("PC2"), ClientNotice(12, "訂正"_sj));
  EXPECT_EQ(List("PC3"), "") << "a PC at the menu keeps no notices";
}

TEST_F(MultiPcStateTest, AListWithoutRoomForTheNextNoticeBecomesEverythingChanged) {
  ThreePcs();
  const std::string small = "①0=:②0=:③0=:④0=:⑤0="_sj;  // 24 bytes: two fit into 50
  SetTableHenkoTuuti(small);
  SetTableHenkoTuuti(small);
  EXPECT_EQ(List("PC2"), small + "," + small) << "the second is appended after a comma";
  SetTableHenkoTuuti(ClientNotice(7, "削除"_sj));
  EXPECT_EQ(List("PC2"), ZenHenkoNotice()) << "never a notice cut into a wrong one";
  SetTableHenkoTuuti(ClientNotice(8, "追加"_sj));
  EXPECT_EQ(List("PC2"), ZenHenkoNotice());
  // Everything changed reloads every kind in the windows that poll.
  HenkoListSet(List("PC2"));
  ASSERT_EQ(HenkoList.size(), 1u);
  EXPECT_EQ(HenkoList[0].Sousa[5], kHenkoTeisei);
}

TEST(HenkoListAppend, AppendsWhileTheListHasRoomAndEmptiesAtTheMenu) {
  const std::string n28 = ClientNotice(1, "追加"_sj);  // 28 bytes
  const std::string n24 = "①0=:②0=:③0=:④0=:⑤0="_sj;
  const std::string fill25(25, 'x');
  struct Case {
    std::string list, state, notice, expected;
  } cases[] = {
      {"", "main", n28, n28},
      {n24, "yotei", n24, n24 + "," + n24},          // 49 bytes
      {fill25, "main", n24, fill25 + "," + n24},     // exactly 50
      {n28, "main", n24, ZenHenkoNotice()},          // 53
      {"", "main", std::string(51, '1'), ZenHenkoNotice()},
      {n28, "", n24, ""},
      {ZenHenkoNotice(), "input", n24, ZenHenkoNotice()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HenkoListAppend(c.list, c.state, c.notice), c.expected) << c.list << " + " << c.notice;
  EXPECT_LE(ZenHenkoNotice().size(), kHenkoListRoom);
}

TEST_F(MultiPcStateTest, ClearingRemovesOnlyTheNoticesThatWereRead) {
  ThreePcs();
  As("PC2");
  const std::string first = "①0=:②0=:③0=:④0=:⑤0="_sj;
  const std::string second = "①0=:②0=:③4=:④0=:⑤0="_sj;
  PutList("PC2", first);
  EXPECT_EQ(SetTableDataRead(), first);
  PutList("PC2", first + "," + second);  // arrives while PC2 reloads
  SetTableDataClear();
  EXPECT_EQ(List("PC2"), second) << "what arrived since the read stays";
  EXPECT_EQ(SetTableDataRead(), second);
  SetTableDataClear();
  EXPECT_EQ(List("PC2"), "");

  // A list replaced meanwhile by everything changed is kept whole.
  PutList("PC2", first);
  EXPECT_EQ(SetTableDataRead(), first);
  PutList("PC2", ZenHenkoNotice());
  SetTableDataClear();
  EXPECT_EQ(List("PC2"), ZenHenkoNotice());

  // A list that merely starts like the one read is no continuation of it.
  PutList("PC2", "①1=:x"_sj);
  SetTableDataClear("①1"_sj);
  EXPECT_EQ(List("PC2"), "①1=:x"_sj);
  // Only this PC's row is touched.
  As("PC1");
  PutList("PC1", first);
  As("PC2");
  PutList("PC2", first);
  SetTableDataClear(first);
  EXPECT_EQ(List("PC2"), "");
  EXPECT_EQ(List("PC1"), first);
}

TEST_F(MultiPcStateTest, APcWithoutARowReadsNothing) {
  As("PC9");
  EXPECT_EQ(SetTableDataRead(), "");
  SetTableDataClear();
  EXPECT_TRUE(Rows("SELECT * FROM SetTable").empty());
}

TEST_F(MultiPcStateTest, TheBusyCheckReportsAnotherPcWithAFreshHeartbeat) {
  const std::time_t now = std::time(nullptr);
  struct Case {
    std::string state;
    std::time_t beat;
    int expected;
  } cases[] = {
      {"input", now, 1},      {"set", now - 30, 2},   {"back", now, 3},       {"verup", now, 4},
      {"main", now, 0},       {"yotei", now, 0},      {"", now, 0},           {"input", now - 61, 0},
      {"back", now - 3600, 0}, {"set", now + 20, 2},  {"input", now - 86400, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " " + std::to_string(now - c.beat));
    dm->SQLExec("DELETE FROM SetTable");
    SetTableJyotaiSet(c.state, "PC2");
    PutStamp("PC2", HeartbeatStampOf(c.beat));
    As("PC1");
    EXPECT_EQ(HensyuChuChk(), c.expected);
    As("PC2");
    EXPECT_EQ(HensyuChuChk(), 0) << "a PC is never busy for itself";
    As("PC1");
  }
}

TEST_F(MultiPcStateTest, TheStateWriteCountsAsAHeartbeat) {
  SetTableJyotaiSet("back", "PC2");
  EXPECT_EQ(HensyuChuChk(), 3) << "busy from the moment the window opens";
  dm->SQLExec("UPDATE SetTable SET hensyutime=NULL");
  EXPECT_EQ(HensyuChuChk(), 0) << "a row without any heartbeat blocks no one";
}

TEST_F(MultiPcStateTest, TheFirstBusyRowDecides) {
  SetTableJyotaiSet("main", "PC2");
  SetTableJyotaiSet("set", "PC3");
  SetTableJyotaiSet("input", "PC4");
  PutStamp("PC3", HeartbeatStampOf(std::time(nullptr) - 120));
  EXPECT_EQ(HensyuChuChk(), 1) << "the stale row is skipped, the next one counts";
}

TEST_F(MultiPcStateTest, AFailedWriteRollsBackWithTheEnginesMessage) {
  dm->SQLExec("DROP TABLE SetTable");
  try {
    SetTableJyotaiSet("main", "PC1");
    ADD_FAILURE() << "no error";
  } catch (const ERollbackError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("ロールバックしました:"_sj, 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("ロールバックしました:"_sj).size());
  }
}

TEST(HeartbeatAge, TheStampIsPlacedInTheNearestMonth) {
  struct Case {
    std::int32_t stamp, now;
    int year, month;
    std::int64_t expected;
  } cases[] = {
      {15101500, 15101530, 2024, 5, 30},
      {15101530, 15101500, 2024, 5, -30},           // the writer's clock runs ahead
      {14235950, 15000010, 2024, 5, 20},            // midnight
      {31235950, 1000010, 2024, 2, 20},             // 31 January to 1 February
      {29235950, 1000010, 2024, 3, 20},             // 29 February of a leap year
      {31235950, 1000010, 2025, 1, 20},             // the year turns
      {1000010, 31235950, 2025, 1, -20},            // ahead past the turn
      {30235950, 1000010, 2024, 4, 86400 + 20},     // 30 March, a day and 20 seconds before 1 April
      {5100000, 25100000, 2024, 5, 20 * 86400},     // twenty days old, not eleven days ahead
      {20100000, 5100000, 2024, 5, 15 * 86400},     // fifteen days, across the turn of a 30-day month
      {31100000, 1100000, 2024, 3, -86400},         // "31 February" is no day: the nearest place
  };
  for (const Case& c : cases)
    EXPECT_EQ(HeartbeatAge(c.stamp, c.now, c.year, c.month), c.expected) << c.stamp << " at " << c.now;
}

TEST(HeartbeatStamp, IsDayHourMinuteSecondOfLocalTime) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  t.tm_isdst = -1;
  EXPECT_EQ(HeartbeatStampOf(std::mktime(&t)), 7090503);
}

TEST(JyotaiMsgStr, GivesTheMessageOfEachBusyCode) {
  EXPECT_EQ(JyotaiMsgStr(1), "別のパソコンが編集中です"_sj);
  EXPECT_EQ(JyotaiMsgStr(2), "別のパソコンが設定中です"_sj);
  EXPECT_EQ(JyotaiMsgStr(3), "別のパソコンがバックアップ中です"_sj);
  EXPECT_EQ(JyotaiMsgStr(4), "バージョンアップ中です"_sj);
  EXPECT_EQ(JyotaiMsgStr(0), "");
  EXPECT_EQ(JyotaiMsgStr(5), "");
}

TEST(HenkoListSet, ParsesEachNoticeIntoIdsAndOperationsPerKind) {
  const std::pair<std::string, std::string> cases[] = {
      {ClientNotice(12, "訂正"_sj), "12:3,0:0,0:0,0:0,0:0"},
      {ClientNotice(5, "削除"_sj) + "," + ClientNotice(0, "追加"_sj), "5:1,0:0,0:0,0:0,0:0 0:2,0:0,0:0,0:0,0:0"},
      {"①0=:②0=:③0=:④0=:⑤0=訂正"_sj, "0:0,0:0,0:0,0:0,0:3"},
      {"①0=:②0=:③31=追加:④8=削除:⑤0="_sj, "0:0,0:0,31:2,8:1,0:0"},
      {"①3=訂正済み:②x=削除"_sj, "3:3,0:1,0:0,0:0,0:0"},             // the first two characters count
      {"①99999999999=訂正:②7"_sj, "0:3,7:0,0:0,0:0,0:0"},            // an id that does not fit; no "="
      {"garbage", "0:0,0:0,0:0,0:0,0:0"},
  };
  for (const auto& [list, expected] : cases) {
    HenkoList.clear();
    HenkoListSet(list);
    EXPECT_EQ(test::HenkoRecordsText(), expected) << list;
  }
  HenkoListSet("");
  EXPECT_EQ(test::HenkoRecordsText(), "0:0,0:0,0:0,0:0,0:0") << "an empty list leaves the records as they were";
  HenkoList.clear();
}

}  // namespace
}  // namespace kiri
