// Many sessions on many threads at once, as the database server runs them:
// each thread works in its own session on files of its own, through handlers
// of the one shared file list, and all meet on one shared file whose byte-range
// lock orders their updates of a counter in it. Built to run clean under
// ThreadSanitizer and AddressSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "db/support/FileLayer.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 12;
constexpr int kIncrements = 40;  // per thread and shared file
constexpr std::int64_t kCounterByte = 4096;  // the lock byte of the shared counter
constexpr std::int32_t kRecordSize = 64;

std::string Record(int thread, int round, int index) {
  std::string r(kRecordSize, '\0');
  for (int i = 0; i < kRecordSize; ++i) {
    r[static_cast<std::size_t>(i)] = static_cast<char>(thread * 31 + round * 7 + index + i);
  }
  return r;
}

class EngineThreadsStressTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override { StopEngine(); }

  std::string Path(const std::string& name) const { return test::SystemPath(dir_ / name); }

  test::TempDir dir_;
};

// One thread's own files: create, write (positioned and through the section),
// read back, close, open again, check, delete; for a disk and a memory file.
// Returns the number of mismatches; engine errors propagate.
int OwnFiles(const std::string& diskName, const std::string& memoryName, int thread) {
  int mismatches = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (bool inMemory : {false, true}) {
      TFileHandler h;
      h.SetFileName(inMemory ? memoryName : diskName);
      h.SetInMemory(inMemory);
      h.CreateFile();
      for (int i = 0; i < 4; ++i) {
        std::string r = Record(thread, round, i);
        if (i % 2 == 0) {
          if (h.WriteAt(std::int64_t{i} * kRecordSize, r.data(), kRecordSize) != kRecordSize) ++mismatches;
        } else {
          TFileSectionGuard section(h);
          h.SeekTo(0, std::int64_t{i} * kRecordSize);
          h.WriteData(r.data(), kRecordSize);
        }
      }
      h.FlushData();
      h.CloseFile();

      h.OpenFile();
      if (h.GetFileLength() != 4 * kRecordSize) ++mismatches;
      for (int i = 3; i >= 0; --i) {
        char got[kRecordSize];
        if (h.ReadAt(std::int64_t{i} * kRecordSize, got, kRecordSize) != kRecordSize ||
            std::string(got, kRecordSize) != Record(thread, round, i)) {
          ++mismatches;
        }
      }
      h.CloseFile();
      h.DeleteFile();
      if (h.Exists()) ++mismatches;
    }
  }
  return mismatches;
}

// Adds one to the 32-bit counter at offset 0 under the file's counter lock.
// False when the lock could not be had in a bounded number of tries.
bool Increment(TFileHandler& shared) {
  int tries = 0;
  while (!shared.LockOrUnlockRegion(true, kCounterByte, 1)) {
    if (++tries > 1000000) return false;
    std::this_thread::yield();
  }
  std::int32_t value = 0;
  shared.ReadAt(0, &value, 4);
  ++value;
  shared.WriteAt(0, &value, 4);
  return shared.LockOrUnlockRegion(false, kCounterByte, 1);
}

TEST_F(EngineThreadsStressTest, SessionsOnThreadsShareTheFileListAndOrderByByteLocks) {
  // The shared files start with a zero counter; the memory one stays registered
  // with its contents while closed.
  for (bool inMemory : {false, true}) {
    TFileHandler h;
    h.SetFileName(inMemory ? "SHARED.MEM" : Path("shared.dat"));
    h.SetInMemory(inMemory);
    h.CreateFile();
    const std::int32_t zero = 0;
    h.WriteAt(0, &zero, 4);
    h.CloseFile();
  }

  std::atomic<int> mismatches{0};
  std::atomic<int> wrongSession{0};
  std::atomic<int> failedLocks{0};
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::unique_ptr<TDataSession> session = CreateEngineSession(true);
      SetCurrentEngineSession(session.get());
      try {
        std::vector<std::unique_ptr<TFileHandler>> shared;
        for (bool inMemory : {false, true}) {
          auto h = std::make_unique<TFileHandler>();
          h->SetFileName(inMemory ? "shared.mem" : Path("SHARED.DAT"));
          h->SetInMemory(inMemory);
          h->OpenFile();
          shared.push_back(std::move(h));
        }
        const std::string own = "own" + std::to_string(t);
        mismatches += OwnFiles(Path(own + ".dat"), own + ".mem", t);
        for (int i = 0; i < kIncrements; ++i) {
          for (auto& h : shared) {
            if (!Increment(*h)) ++failedLocks;
          }
          if (&GetEngineSession() != session.get()) ++wrongSession;
        }
      } catch (const EKiriEngineError&) {
        ++errors;
      }
      FreeEngineSession(session);
    });
  }
  for (std::thread& th : threads) th.join();

  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(wrongSession.load(), 0);
  EXPECT_EQ(failedLocks.load(), 0);
  // Every increment of every thread counted: the lock kept the read and the
  // write of one thread together.
  for (bool inMemory : {false, true}) {
    TFileHandler h;
    h.SetFileName(inMemory ? "SHARED.MEM" : Path("shared.dat"));
    h.SetInMemory(inMemory);
    h.OpenFile();
    std::int32_t value = -1;
    EXPECT_EQ(h.ReadAt(0, &value, 4), 4);
    EXPECT_EQ(value, kThreads * kIncrements) << (inMemory ? "memory" : "disk");
    h.CloseFile();
  }
  // Only the memory file stays registered: every disk object went at its last close.
  EXPECT_EQ(EngineFileList().Count(), 1u);
}

}  // namespace
}  // namespace kiri
