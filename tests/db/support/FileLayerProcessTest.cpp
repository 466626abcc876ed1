// The file layer between two processes: exclusive opens and byte-range locks held
// by a second process (tests/helpers/kiri_file_holder), and the same locks refused
// inside this process.

#include <gtest/gtest.h>


#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/support/EngineError.h"
#include "db/support/FileLayer.h"
#include "platform/text/Cp932.h"
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

std::string Sys(const std::string& real) { return test::SystemPath(real); }

// The holder program (tests/helpers/kiri_file_holder) in a second process.
class Holder : public test::ChildProcess {
 public:
  explicit Holder(const std::vector<std::string>& args) : ChildProcess("kiri_file_holder", args) {}
};

// One line from a holder that does one thing and exits.
std::string Ask(const std::vector<std::string>& args) {
  // The answer is read before the process is finished. A lock the holder was granted ends with it,
  // so it does not linger into the next question.
  Holder h(args);
  std::string line = h.ReadLine();
  h.Finish();
  return line;
}

// The engine's file list lives in this process and the holder has its own, so a conflict between
// the two can be seen only through the operating system.
class FileLayerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateFileList();
    // The temporary stream closes at the end of this statement, so the 512 bytes are written
    // before a test opens the file.
    std::ofstream(dir_ / "t.dat", std::ios::binary) << std::string(512, 'x');
    name_ = Sys(dir_ / "t.dat");
  }
  void TearDown() override { DestroyFileList(); }

  std::unique_ptr<TFileHandler> Open(bool exclusive = false) {
    auto h = std::make_unique<TFileHandler>();
    h->SetFileName(name_);
    h->SetExclusive(exclusive);
    h->OpenFile();
    return h;
  }

  test::TempDir dir_;
  std::string name_;
};

TEST_F(FileLayerProcessTest, ExclusiveOpenInAnotherProcessDeniesAccess) {
  Holder holder({"exclusive", name_});
  // Waits until the holder has the file open. Without this the opens below could run first and
  // succeed.
  ASSERT_EQ(holder.ReadLine(), "ready");
  for (bool exclusive : {false, true}) {
    TFileHandler h;
    h.SetFileName(name_);
    h.SetExclusive(exclusive);
    try {
      h.OpenFile();
      ADD_FAILURE() << "opened while another process holds it exclusively";
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KIRI_OSEACCES);
      EXPECT_EQ(std::string(e.what()), "Kiri Engine Error # 11013 Access denied to table '" + name_ + "'");
      EXPECT_EQ(e.ContextTable, name_);
    }
    EXPECT_FALSE(h.IsOpen());
  }
  // A failed open must leave no file object behind, or a later open would find it in the list.
  EXPECT_EQ(EngineFileList().Count(), 0u);
  holder.Finish();
  auto h = Open(true);
  EXPECT_TRUE(h->IsOpen());
}

TEST_F(FileLayerProcessTest, OurExclusiveOpenKeepsTheOtherProcessOut) {
  auto h = Open(true);
  // The holder meets the exclusive open when it opens the file, before it gets to the lock, so it
  // answers with an error code and not with "refused".
  EXPECT_EQ(Ask({"trylock", name_, "0", "1"}), "error 11013");
  h->CloseFile();
  EXPECT_EQ(Ask({"trylock", name_, "0", "1"}), "locked");
}

TEST_F(FileLayerProcessTest, ByteLockIsRefusedToAnotherProcessAndToASecondHandler) {
  auto first = Open();
  auto second = Open();
  ASSERT_TRUE(first->LockOrUnlockRegion(true, 100, 1));
  EXPECT_FALSE(second->LockOrUnlockRegion(true, 100, 1));
  // 96 with length 5 covers 96 to 100 and touches the locked byte with its last one. 96 with
  // length 8 has it inside, and 101 begins right behind it.
  EXPECT_FALSE(second->LockOrUnlockRegion(true, 96, 5));
  EXPECT_EQ(Ask({"trylock", name_, "100", "1"}), "refused");
  EXPECT_EQ(Ask({"trylock", name_, "96", "8"}), "refused");
  EXPECT_EQ(Ask({"trylock", name_, "101", "1"}), "locked");
  EXPECT_TRUE(first->LockOrUnlockRegion(false, 100, 1));
  EXPECT_EQ(Ask({"trylock", name_, "100", "1"}), "locked");
}

TEST_F(FileLayerProcessTest, LockHeldByAnotherProcessIsRefusedUntilItIsKilled) {
  Holder holder({"lock", name_, "200", "10"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  // The holder's shared open keeps an exclusive one out.
  TFileHandler exclusive;
  exclusive.SetFileName(name_);
  exclusive.SetExclusive(true);
  // Stays 0 if the open does not throw, which then fails the check below.
  TEngineErrorCode code = 0;
  try {
    exclusive.OpenFile();
  } catch (const EKiriEngineError& e) {
    code = e.ErrorCode;
  }
  EXPECT_EQ(code, KIRI_OSEACCES);
  auto h = Open();
  // The holder has bytes 200 to 209. 205 lies inside, 190 with length 20 covers the whole range,
  // and 210 is the first free byte.
  EXPECT_FALSE(h->LockOrUnlockRegion(true, 205, 1));
  EXPECT_FALSE(h->LockOrUnlockRegion(true, 190, 20));
  EXPECT_TRUE(h->LockOrUnlockRegion(true, 210, 1));
  // The process is killed without a chance to unlock, so its lock has to vanish with it.
  holder.Kill();
  EXPECT_TRUE(h->LockOrUnlockRegion(true, 205, 1));
}

TEST_F(FileLayerProcessTest, UnlockingARangeThatIsNotLockedFails) {
  auto h = Open();
  EXPECT_FALSE(h->LockOrUnlockRegion(false, 10, 1));
  ASSERT_TRUE(h->LockOrUnlockRegion(true, 10, 1));
  // Neither a longer range from the same start nor the byte next to it unlocks anything. Both
  // failures leave 10 with length 1 locked, so the exact unlock after them succeeds once and then
  // fails.
  EXPECT_FALSE(h->LockOrUnlockRegion(false, 10, 2));
  EXPECT_FALSE(h->LockOrUnlockRegion(false, 11, 1));
  EXPECT_TRUE(h->LockOrUnlockRegion(false, 10, 1));
  EXPECT_FALSE(h->LockOrUnlockRegion(false, 10, 1));
}

}  // namespace
}  // namespace kiri
