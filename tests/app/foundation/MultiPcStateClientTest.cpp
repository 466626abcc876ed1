// The multi-PC state between two processes: this test is PC1, a helper program
// is PC2, each a client data module of its own on one database server on
// loopback. State words, heartbeats and busy codes seen from the other PC,
// notices posted and appended, a full list replaced by everything changed, a
// notice to a PC at the menu dropped, and polling that clears only what it read.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>

#include "app/foundation/ClientAppDataTestSupport.h"
#include "app/foundation/MultiPcState.h"
#include "app/foundation/Schema.h"
#include "app/foundation/Settings.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::ClientAppDataFixture;
using test::ChildProcess;

// A notice as the entry form posts it for a client (28 bytes), and a short one (24).
std::string ClientNotice(int id, std::string_view word) {
  return "①"_sj + std::to_string(id) + "=" + std::string(word) + ":②0=:③0=:④0=:⑤0="_sj;
}
const std::string kShort = "①0=:②0=:③9=:④0=:⑤0="_sj;

class MultiPcStateClientTest : public ClientAppDataFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClientAppDataFixture::SetUp());
    SetiRec.PcId = "PC1";
    dm = std::make_unique<TDataModule9>(nullptr);
    ASSERT_TRUE(dm->DBConnect());
    TableCreate(*dm);
    pc2 = std::make_unique<ChildProcess>("kiri_pc_state", std::vector<std::string>{dir.path().string(), "PC2"});
    ASSERT_EQ(pc2->ReadLine(), "ready");
  }
  void TearDown() override {
    if (pc2) pc2->Finish();
    pc2.reset();
    ClientAppDataFixture::TearDown();
  }

  // A command to PC2 and its answer.
  std::string Pc2(const std::string& command) {
    EXPECT_TRUE(pc2->WriteLine(command));
    return pc2->ReadLine();
  }
  std::string Row(const std::string& pc) {
    const auto rows = Rows("SELECT ip, str, datastr FROM SetTable WHERE syu='" + pc + "'");
    return rows.empty() ? "<no row>" : rows.front();
  }

  std::unique_ptr<ChildProcess> pc2;
};

TEST_F(MultiPcStateClientTest, EachPcSeesTheOthersStateAndBusyCode) {
  EXPECT_EQ(SetTableJyotaiSet("main", "PC1"), 1);
  EXPECT_EQ(Pc2("state yotei"), "ok");
  EXPECT_EQ(Row("PC1"), "127.0.0.1|main|");
  EXPECT_EQ(Row("PC2"), "127.0.0.1|yotei|");
  EXPECT_EQ(HensyuChuChk(), 0);

  EXPECT_EQ(Pc2("state input"), "ok");
  EXPECT_EQ(HensyuChuChk(), 1) << "busy from the state write on";
  EXPECT_EQ(Pc2("beat set " + std::to_string(HeartbeatStampOf(std::time(nullptr) - 61))), "ok");
  EXPECT_EQ(HensyuChuChk(), 0) << "a heartbeat older than a minute no longer blocks";
  EXPECT_EQ(Pc2("beat back " + std::to_string(HeartbeatStamp())), "ok");
  EXPECT_EQ(HensyuChuChk(), 3);
  EXPECT_EQ(JyotaiMsgStr(HensyuChuChk()), "別のパソコンがバックアップ中です"_sj);
  EXPECT_EQ(Pc2("busy"), "ok 0") << "PC1 is in the data window";
  SetTableJyotaiSet("set", "PC1");
  EXPECT_EQ(Pc2("busy"), "ok 2");

  // PC2 goes back to the menu and quits: its row stays, empty.
  EXPECT_EQ(Pc2("state "), "ok");
  EXPECT_EQ(pc2->Finish(), 0);
  pc2.reset();
  EXPECT_EQ(Row("PC2"), "127.0.0.1||");
  EXPECT_EQ(HensyuChuChk(), 0);
}

TEST_F(MultiPcStateClientTest, NoticesAreAppendedReplacedWhenFullAndDroppedAtTheMenu) {
  SetTableJyotaiSet("main", "PC1");
  EXPECT_EQ(Pc2("state yotei"), "ok");
  EXPECT_EQ(SetTableHenkoTuuti(kShort), 1);
  EXPECT_EQ(SetTableHenkoTuuti(kShort), 1);
  EXPECT_EQ(Pc2("read"), "ok " + kShort + "," + kShort) << "the second after a comma";
  EXPECT_EQ(SetTableDataRead(), "") << "nothing to the PC that posted";
  SetTableHenkoTuuti(ClientNotice(12, "訂正"_sj));
  EXPECT_EQ(Pc2("read"), "ok " + ZenHenkoNotice()) << "no room: everything changed, nothing cut";

  // PC2 posts back to PC1.
  EXPECT_EQ(Pc2("post " + ClientNotice(4, "削除"_sj)), "ok");
  EXPECT_EQ(SetTableDataRead(), ClientNotice(4, "削除"_sj));

  // At the menu PC2 keeps no notices.
  EXPECT_EQ(Pc2("state "), "ok");
  SetTableHenkoTuuti(kShort);
  EXPECT_EQ(Pc2("read"), "ok ");
  EXPECT_EQ(Row("PC2"), "127.0.0.1||");
}

TEST_F(MultiPcStateClientTest, PollingAppliesTheListAndClearsOnlyWhatItRead) {
  SetTableJyotaiSet("main", "PC1");
  EXPECT_EQ(Pc2("state main"), "ok");
  SetTableHenkoTuuti(ClientNotice(12, "訂正"_sj));
  EXPECT_EQ(Pc2("poll"), "ok 12:3,0:0,0:0,0:0,0:0");
  EXPECT_EQ(Pc2("read"), "ok ") << "the poll cleared the list";

  // A notice that arrives between the read and the clear stays for the next poll.
  SetTableHenkoTuuti(kShort);
  EXPECT_EQ(Pc2("read"), "ok " + kShort);
  SetTableHenkoTuuti(kShort);
  EXPECT_EQ(Pc2("clear"), "ok");
  EXPECT_EQ(Pc2("read"), "ok " + kShort);
  EXPECT_EQ(Pc2("poll"), "ok 0:0,0:0,9:0,0:0,0:0");
  EXPECT_EQ(Pc2("poll"), "ok ");

  // Everything changed reloads every kind: the fifth kind corrected.
  SetTableHenkoTuuti(ClientNotice(1, "追加"_sj));
  SetTableHenkoTuuti(ClientNotice(2, "追加"_sj));
  EXPECT_EQ(Pc2("poll"), "ok 0:0,0:0,0:0,0:0,0:3");
}

}  // namespace
}  // namespace kiri
