// Share modes and byte-range locks, inside one process and against a second one.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OsTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::os {
namespace {

namespace fs = std::filesystem;
using kiri::test::TempDir;
using test::Child;
using test::Sys;
using test::WriteReal;

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteReal(dir_ / "t.dat", "0123456789");
    path_ = Sys(dir_, "t.dat");
  }
  Handle Open(Share share, Access access = Access::ReadWrite) {
    return Fs().Open(path_, access, share, false);
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(LockTest, ExclusiveOpensExcludeEveryOtherOpenInTheProcess) {
  Handle ex = Open(Share::Exclusive);
  ASSERT_NE(ex, kInvalidHandle) << LastError();
  for (Share share : {Share::Shared, Share::Exclusive}) {
    EXPECT_EQ(Open(share, Access::Read), kInvalidHandle);
    EXPECT_EQ(LastError(), EBUSY);
  }
  Fs().Close(ex);

  Handle shared1 = Open(Share::Shared);
  Handle shared2 = Fs().Open(Sys(dir_, "T.DAT"), Access::Read, Share::Shared, false);
  ASSERT_NE(shared1, kInvalidHandle);
  ASSERT_NE(shared2, kInvalidHandle);
  EXPECT_EQ(Open(Share::Exclusive), kInvalidHandle);
  EXPECT_EQ(LastError(), EBUSY);
  Fs().Close(shared1);
  EXPECT_EQ(Open(Share::Exclusive), kInvalidHandle);  // one open remains
  Fs().Close(shared2);
  Handle again = Open(Share::Exclusive);
  EXPECT_NE(again, kInvalidHandle);
  Fs().Close(again);
}

TEST_F(LockTest, OverlappingLocksAreRefusedAcrossHandlesOfTheProcess) {
  Handle a = Open(Share::Shared);
  Handle b = Open(Share::Shared);
  ASSERT_TRUE(Fs().LockRange(a, 10, 1));
  struct Case {
    std::int64_t offset, length;
    bool granted;
  } cases[] = {{10, 1, false}, {6, 5, false}, {10, 100, false}, {0, 1000, false},
               {11, 1, true},  {9, 1, true},  {20, 5, true}};
  for (const Case& c : cases) {
    bool got = Fs().LockRange(b, c.offset, c.length);
    EXPECT_EQ(got, c.granted) << c.offset << "+" << c.length;
    if (got) {
      EXPECT_TRUE(Fs().UnlockRange(b, c.offset, c.length));
    } else {
      EXPECT_EQ(LastError(), EAGAIN);
    }
  }
  EXPECT_FALSE(Fs().LockRange(a, 10, 1));  // the holder itself is refused a second time

  // Unlocking names exactly a range the handle locked.
  EXPECT_FALSE(Fs().UnlockRange(a, 10, 2));
  EXPECT_EQ(LastError(), ENOLCK);
  EXPECT_FALSE(Fs().UnlockRange(b, 10, 1));
  EXPECT_TRUE(Fs().UnlockRange(a, 10, 1));
  EXPECT_FALSE(Fs().UnlockRange(a, 10, 1));
  EXPECT_TRUE(Fs().LockRange(b, 10, 1));

  // Closing a handle frees its locks.
  Fs().Close(b);
  EXPECT_TRUE(Fs().LockRange(a, 10, 1));
  Fs().Close(a);
}

// The registry against a plain list of what each handle holds: many locks at
// once (a transaction holds one per changed record, side by side), refusals of
// every overlap at either end, unlocks only of a range exactly as locked by the
// same handle, and a close that frees only the closing handle's ranges.
TEST_F(LockTest, ManyLocksBehaveAsAListOfHeldRangesWould) {
  struct THeld {
    int who;
    std::int64_t offset, length;
  };
  std::vector<THeld> model;
  Handle handles[2] = {Open(Share::Shared), Open(Share::Shared)};
  ASSERT_NE(handles[0], kInvalidHandle);
  ASSERT_NE(handles[1], kInvalidHandle);
  auto overlaps = [&](std::int64_t offset, std::int64_t length) {
    for (const THeld& h : model)
      if (h.offset <= offset + length - 1 && offset <= h.offset + h.length - 1) return true;
    return false;
  };
  std::mt19937 random(4242);
  // Record bytes side by side below the header byte, as a long transaction takes them.
  constexpr std::int64_t kBase = 4294967294LL - 3000;
  for (std::int64_t n = 0; n < 3000; n += 2) {
    ASSERT_TRUE(Fs().LockRange(handles[0], kBase + n, 1));
    model.push_back({0, kBase + n, 1});
  }
  for (int step = 0; step < 20000; ++step) {
    const int who = static_cast<int>(random() % 2);
    const std::int64_t offset = kBase + static_cast<std::int64_t>(random() % 3100);
    const std::int64_t length = 1 + static_cast<std::int64_t>(random() % (random() % 8 == 0 ? 40 : 3));
    if (random() % 2) {
      const bool expected = !overlaps(offset, length);
      ASSERT_EQ(Fs().LockRange(handles[who], offset, length), expected) << step << ": " << offset << "+" << length;
      if (expected) {
        model.push_back({who, offset, length});
      } else {
        EXPECT_EQ(LastError(), EAGAIN);
      }
    } else {
      // Half of the unlocks name a range that is held, by either handle.
      std::int64_t at = offset, len = length;
      if (!model.empty() && random() % 2) {
        const THeld& h = model[random() % model.size()];
        at = h.offset;
        len = random() % 4 == 0 ? h.length + 1 : h.length;
      }
      auto it = std::find_if(model.begin(), model.end(),
                             [&](const THeld& h) { return h.who == who && h.offset == at && h.length == len; });
      const bool expected = it != model.end();
      ASSERT_EQ(Fs().UnlockRange(handles[who], at, len), expected) << step << ": " << at << "+" << len;
      if (expected) {
        model.erase(it);
      } else {
        EXPECT_EQ(LastError(), ENOLCK);
      }
    }
  }
  Fs().Close(handles[0]);
  std::erase_if(model, [](const THeld& h) { return h.who == 0; });
  for (std::int64_t n = 0; n < 3100; ++n)
    ASSERT_EQ(Fs().LockRange(handles[1], kBase + n, 1), !overlaps(kBase + n, 1)) << n;
  Fs().Close(handles[1]);
}

TEST_F(LockTest, ThreadsOpeningAndLockingTogetherNeverShareAByte) {
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        Handle h = Open(Share::Shared);
        if (h == kInvalidHandle) {
          ++overlaps;  // shared opens never conflict
          continue;
        }
        if (Fs().LockRange(h, 0, 4)) {
          ++granted;
          if (++holders != 1) ++overlaps;
          --holders;
          Fs().UnlockRange(h, 0, 4);
        }
        char c;
        Fs().Read(h, &c, 1);
        Fs().Close(h);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(granted.load(), 0);
  Handle h = Open(Share::Exclusive);  // nothing left open or locked
  EXPECT_NE(h, kInvalidHandle);
  EXPECT_TRUE(Fs().LockRange(h, 0, 4));
  Fs().Close(h);
}

TEST_F(LockTest, RangesOutsideTheProtocolAreRefused) {
  Handle h = Open(Share::Shared);
  struct Case {
    std::int64_t offset, length;
  } cases[] = {{-1, 1}, {0, 0}, {5, -1}, {kShareLockByte, 1}, {kShareLockByte - 1, 2}, {1, INT64_MAX}};
  for (const Case& c : cases) {
    EXPECT_FALSE(Fs().LockRange(h, c.offset, c.length)) << c.offset << "+" << c.length;
    EXPECT_EQ(LastError(), EINVAL);
  }
  EXPECT_TRUE(Fs().LockRange(h, kShareLockByte - 1, 1));  // the last byte the protocol may use
  Fs().Close(h);
}

// Against a second process. Every open of the file here is made after the child
// says it holds what it was asked to.
class SecondProcess : public LockTest {
 protected:
  void Hold(Child& child) { ASSERT_EQ(child.ReadLine(), "ready"); }
};

TEST_F(SecondProcess, ByteLockHeldByTheChildIsRefusedUntilItIsKilled) {
  Child child({"shared", path_, "100:1", "200:10"});
  Hold(child);
  Handle h = Open(Share::Shared);
  ASSERT_NE(h, kInvalidHandle) << LastError();
  EXPECT_FALSE(Fs().LockRange(h, 100, 1));
  EXPECT_EQ(LastError(), EAGAIN);
  EXPECT_FALSE(Fs().LockRange(h, 195, 10));
  EXPECT_TRUE(Fs().LockRange(h, 101, 1));
  EXPECT_EQ(Open(Share::Exclusive), kInvalidHandle);
  child.Kill();
  EXPECT_TRUE(Fs().LockRange(h, 100, 1));
  EXPECT_TRUE(Fs().LockRange(h, 195, 10));
  Fs().Close(h);
}

TEST_F(SecondProcess, ChildsLockIsFreedWhenItClosesItsFile) {
  Child child({"shared", path_, "100:1"});
  Hold(child);
  EXPECT_EQ(child.Finish(), 0);
  Handle h = Open(Share::Exclusive);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_TRUE(Fs().LockRange(h, 100, 1));
  Fs().Close(h);
}

TEST_F(SecondProcess, ParentsLockIsRefusedToTheChild) {
  Handle h = Open(Share::Shared);
  ASSERT_TRUE(Fs().LockRange(h, 100, 1));
  Child child({"shared", path_, "100:1"});
  EXPECT_EQ(child.ReadLine(), "failed lock " + std::to_string(EAGAIN));
  EXPECT_EQ(child.Finish(), 2);
  Fs().Close(h);
}

TEST_F(SecondProcess, ExclusiveOpenOfTheChildMakesEveryOpenBusy) {
  Child child({"exclusive", path_});
  Hold(child);
  for (Share share : {Share::Shared, Share::Exclusive}) {
    for (Access access : {Access::Read, Access::ReadWrite}) {
      EXPECT_EQ(Open(share, access), kInvalidHandle);
      EXPECT_EQ(LastError(), EBUSY);
    }
  }
  EXPECT_EQ(Fs().Create(path_, false), kInvalidHandle);
  EXPECT_EQ(LastError(), EBUSY);
  EXPECT_FALSE(Fs().Delete(path_));
  EXPECT_EQ(LastError(), EBUSY);
  EXPECT_FALSE(Fs().Rename(path_, Sys(dir_, "u.dat")));
  EXPECT_EQ(LastError(), EBUSY);
  EXPECT_EQ(test::ReadReal(dir_ / "t.dat"), "0123456789");  // Create did not empty it
  child.Kill();
  Handle h = Open(Share::Exclusive);
  EXPECT_NE(h, kInvalidHandle) << LastError();
  Fs().Close(h);
}

TEST_F(SecondProcess, SharedOpenOfTheChildRefusesOnlyExclusiveOpens) {
  Child child({"shared", path_});
  Hold(child);
  EXPECT_EQ(Open(Share::Exclusive), kInvalidHandle);
  EXPECT_EQ(LastError(), EBUSY);
  Handle h = Open(Share::Shared);
  EXPECT_NE(h, kInvalidHandle);
  Fs().Close(h);
  child.Kill();
}

TEST_F(SecondProcess, ExclusiveOpenHereRefusesTheChild) {
  Handle h = Open(Share::Exclusive);
  ASSERT_NE(h, kInvalidHandle);
  Child child({"read-shared", path_});
  EXPECT_EQ(child.ReadLine(), "failed open " + std::to_string(EBUSY));
  Fs().Close(h);
}

TEST_F(SecondProcess, ChildProcessesDoNotInheritDescriptors) {
  Handle h = Open(Share::Exclusive);
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_TRUE(Fs().LockRange(h, 100, 1));
  Child child({"temp"});  // any child that stays alive
  child.ReadLine();
  ASSERT_EQ(child.ReadLine(), "ready");
  // An inherited descriptor would share the open file description, and its locks.
  std::string real = fs::canonical(dir_ / "t.dat").string();
  int seen = 0;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd")) {
    std::error_code ec;
    EXPECT_NE(fs::read_symlink(e.path(), ec).string(), real);
    ++seen;
  }
  EXPECT_GE(seen, 3);  // the listing was readable: standard input, output, error
  Fs().Close(h);
  EXPECT_EQ(child.Finish(), 0);
}

// A read-only file gets a read-only descriptor, which can take only read locks.
TEST_F(SecondProcess, LocksOnReadOnlyDescriptorsStillExcludeOthers) {
  ASSERT_TRUE(Fs().SetReadOnly(path_, true));
  Child child({"read-shared", path_, "100:1"});
  Hold(child);
  // Another read-only descriptor tests before it takes its read lock.
  Handle ro = Open(Share::Shared, Access::Read);
  ASSERT_NE(ro, kInvalidHandle) << LastError();
  EXPECT_FALSE(Fs().LockRange(ro, 100, 1));
  EXPECT_TRUE(Fs().LockRange(ro, 101, 1));
  Fs().Close(ro);

  // A writer's lock is refused by the system itself.
  ASSERT_TRUE(Fs().SetReadOnly(path_, false));
  Handle rw = Open(Share::Shared);
  ASSERT_NE(rw, kInvalidHandle);
  EXPECT_FALSE(Fs().LockRange(rw, 100, 1));
  EXPECT_EQ(Open(Share::Exclusive), kInvalidHandle);
  Fs().Close(rw);
  child.Kill();
}

TEST_F(SecondProcess, ExclusiveOpenOnReadOnlyDescriptorRefusesLaterOpens) {
  ASSERT_TRUE(Fs().SetReadOnly(path_, true));
  Child child({"read-exclusive", path_});
  Hold(child);
  EXPECT_EQ(Open(Share::Shared, Access::Read), kInvalidHandle);
  EXPECT_EQ(LastError(), EBUSY);
  ASSERT_TRUE(Fs().SetReadOnly(path_, false));
  EXPECT_EQ(Open(Share::Shared), kInvalidHandle);
  EXPECT_EQ(Open(Share::Exclusive), kInvalidHandle);
  child.Kill();
  Handle h = Open(Share::Shared);
  EXPECT_NE(h, kInvalidHandle);
  Fs().Close(h);
}

TEST_F(SecondProcess, ChildsOpenOfAReadOnlyFileIsRefusedWhileOpenExclusivelyHere) {
  ASSERT_TRUE(Fs().SetReadOnly(path_, true));
  Handle h = Open(Share::Exclusive, Access::Read);
  ASSERT_NE(h, kInvalidHandle);
  Child child({"read-shared", path_});
  EXPECT_EQ(child.ReadLine(), "failed open " + std::to_string(EBUSY));
  Fs().Close(h);
}

}  // namespace
}  // namespace kiri::os
