// The file layer between two processes: exclusive opens and byte-range locks held
// by a second process (tests/helpers/kiri_file_holder), and the same locks refused
// inside this process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/support/EngineError.h"
#include "db/support/FileLayer.h"
#include "platform/text/Cp932.h"
#include "support/TempDir.h"

extern char** environ;

namespace kiri {
namespace {

constexpr int kWaitBoundMs = 20000;  // far above any real wait; only a hung child reaches it

std::string Sys(const std::string& real) {
  std::string s = Utf8ToCp932(real);
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// The holder program in a second process, started with posix_spawn; its standard
// input and output are pipes, and every wait on it is bounded.
class Holder {
 public:
  explicit Holder(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = std::string(KIRI_HELPER_DIR) + "/kiri_file_holder";
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + program);
    }
  }

  ~Holder() {
    Kill();
    if (toChild_ >= 0) ::close(toChild_);
    if (fromChild_ >= 0) ::close(fromChild_);
  }

  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // The next line the child prints; "" at its end or after the bound.
  std::string ReadLine() {
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      pollfd p{fromChild_, POLLIN, 0};
      if (::poll(&p, 1, kWaitBoundMs) <= 0) return "";
      char buffer[256];
      ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
      if (n <= 0) return "";
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // SIGKILL and reap: once reaped, the child's files are closed and its locks gone.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Ends its input and reaps it (killed when it does not end within the bound).
  void Finish() {
    if (pid_ <= 0) return;
    ::close(toChild_);
    toChild_ = -1;
    while (!ReadLine().empty()) {
    }
    Kill();
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
};

// One line from a holder that does one thing and exits.
std::string Ask(const std::vector<std::string>& args) {
  Holder h(args);
  std::string line = h.ReadLine();
  h.Finish();
  return line;
}

class FileLayerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateFileList();
    std::ofstream(dir_ / "t.dat", std::ios::binary) << std::string(512, 'x');
    name_ = Sys(dir_ / "t.dat");
  }
  void TearDown() override { DestroyFileList(); }

  std::unique_ptr<TFileHandler> Open(bool exclusive = false) {
    auto h = std::make_unique<TFileHandler>();
    h->FileName = name_;
    h->Exclusive = exclusive;
    h->OpenFile();
    return h;
  }

  test::TempDir dir_;
  std::string name_;
};

TEST_F(FileLayerProcessTest, ExclusiveOpenInAnotherProcessDeniesAccess) {
  Holder holder({"exclusive", name_});
  ASSERT_EQ(holder.ReadLine(), "ready");
  for (bool exclusive : {false, true}) {
    TFileHandler h;
    h.FileName = name_;
    h.Exclusive = exclusive;
    try {
      h.OpenFile();
      ADD_FAILURE() << "opened while another process holds it exclusively";
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KIRI_OSEACCES);
      EXPECT_EQ(std::string(e.what()), "Kiri Engine Error # 11013 Access denied to table '" + name_ + "'");
      EXPECT_EQ(e.ContextTable, name_);
    }
    EXPECT_FALSE(h.IsOpen);
  }
  EXPECT_EQ(EngineFileList().Count(), 0u);
  holder.Finish();
  auto h = Open(true);
  EXPECT_TRUE(h->IsOpen);
}

TEST_F(FileLayerProcessTest, OurExclusiveOpenKeepsTheOtherProcessOut) {
  auto h = Open(true);
  EXPECT_EQ(Ask({"trylock", name_, "0", "1"}), "error 11013");
  h->CloseFile();
  EXPECT_EQ(Ask({"trylock", name_, "0", "1"}), "locked");
}

TEST_F(FileLayerProcessTest, ByteLockIsRefusedToAnotherProcessAndToASecondHandler) {
  auto first = Open();
  auto second = Open();
  ASSERT_TRUE(first->LockOrUnlockRegion(true, 100, 1));
  EXPECT_FALSE(second->LockOrUnlockRegion(true, 100, 1));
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
  exclusive.FileName = name_;
  exclusive.Exclusive = true;
  TEngineErrorCode code = 0;
  try {
    exclusive.OpenFile();
  } catch (const EKiriEngineError& e) {
    code = e.ErrorCode;
  }
  EXPECT_EQ(code, KIRI_OSEACCES);
  auto h = Open();
  EXPECT_FALSE(h->LockOrUnlockRegion(true, 205, 1));
  EXPECT_FALSE(h->LockOrUnlockRegion(true, 190, 20));
  EXPECT_TRUE(h->LockOrUnlockRegion(true, 210, 1));
  holder.Kill();
  EXPECT_TRUE(h->LockOrUnlockRegion(true, 205, 1));
}

TEST_F(FileLayerProcessTest, UnlockingARangeThatIsNotLockedFails) {
  auto h = Open();
  EXPECT_FALSE(h->LockOrUnlockRegion(false, 10, 1));
  ASSERT_TRUE(h->LockOrUnlockRegion(true, 10, 1));
  EXPECT_FALSE(h->LockOrUnlockRegion(false, 10, 2));
  EXPECT_FALSE(h->LockOrUnlockRegion(false, 11, 1));
  EXPECT_TRUE(h->LockOrUnlockRegion(false, 10, 1));
  EXPECT_FALSE(h->LockOrUnlockRegion(false, 10, 1));
}

}  // namespace
}  // namespace kiri
