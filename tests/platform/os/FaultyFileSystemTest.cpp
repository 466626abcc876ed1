// The fault-injecting double: which call fails, with what, and what it counts.

#include <cerrno>

#include <gtest/gtest.h>

#include "OsTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::os {
namespace {

using kiri::test::TempDir;
using test::Sys;

// Puts a fault-injecting double in front of the real file system and opens one file through it.
// Tests make their calls through Fs() and use RealFs() for steps that must be neither counted nor
// failed. Members are destroyed in reverse order, so the scope goes before the double it refers
// to, and the folder goes last.
class FaultyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = Fs().Create(Sys(dir_, "t.dat"), false);
    ASSERT_NE(h_, kInvalidHandle);
  }
  void TearDown() override {
    // Closed through RealFs(), so a fault still armed on Close cannot disturb the clean-up.
    if (h_ != kInvalidHandle) RealFs().Close(h_);
  }
  TempDir dir_;
  FaultyFileSystem faulty_{RealFs()};
  ScopedFileSystem scope_{faulty_};
  Handle h_ = kInvalidHandle;
};

TEST_F(FaultyTest, FailsTheNthCallCountedFromArming) {
  EXPECT_EQ(Fs().Write(h_, "a", 1), 1);
  // Arming starts a fresh count: the write of "a" does not matter, "b" is call 1 and "c" is call
  // 2, which fails.
  faulty_.FailNth(Op::Write, 2, ENOSPC);
  EXPECT_EQ(Fs().Write(h_, "b", 1), 1);
  SetLastError(0);
  EXPECT_EQ(Fs().Write(h_, "c", 1), -1);
  EXPECT_EQ(LastError(), ENOSPC);
  EXPECT_EQ(Fs().Write(h_, "d", 1), 1);  // once only
  // The total runs from the start and includes the failed call: a, b, c and d.
  EXPECT_EQ(faulty_.Count(Op::Write), 4);
  EXPECT_EQ(faulty_.Count(Op::Read), 0);
  EXPECT_EQ(test::ReadAll(h_), "abd");  // the failed write reached nothing
  EXPECT_EQ(faulty_.Count(Op::Seek), 1);
  EXPECT_EQ(faulty_.Count(Op::Read), 1);
}

TEST_F(FaultyTest, FailsEveryCallUntilCleared) {
  faulty_.FailAlways(Op::Lock, EAGAIN);
  faulty_.FailAlways(Op::Flush);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(Fs().LockRange(h_, i, 1));
    EXPECT_EQ(LastError(), EAGAIN);
  }
  EXPECT_FALSE(Fs().Flush(h_));
  EXPECT_EQ(LastError(), EIO);
  EXPECT_EQ(Fs().Seek(h_, SeekOrigin::Begin, 0), 0);  // other operations go through
  // Clear() drops the faults but not the counts: three refused locks and the one below make 4.
  faulty_.Clear();
  EXPECT_TRUE(Fs().LockRange(h_, 0, 1));
  EXPECT_TRUE(Fs().Flush(h_));
  EXPECT_EQ(faulty_.Count(Op::Lock), 4);
}

TEST_F(FaultyTest, EachOperationCanBeFailed) {
  // Each call runs twice, first failing and then succeeding, so it must leave h_ and x.dat fit for
  // another run. Steps that only prepare or undo go through RealFs().
  struct Case {
    Op op;
    std::function<bool()> call;  // true when the call reported success
  } cases[] = {
      {Op::Open, [&] { Handle h = Fs().Open(Sys(dir_, "x.dat"), Access::Read, Share::Shared, false);
                       return h != kInvalidHandle && RealFs().Close(h); }},
      {Op::Create, [&] { Handle h = Fs().Create(Sys(dir_, "x.dat"), false);
                         return h != kInvalidHandle && RealFs().Close(h); }},
      {Op::Seek, [&] { return Fs().Seek(h_, SeekOrigin::End, 0) >= 0; }},
      {Op::Read, [&] { char c; return Fs().Read(h_, &c, 1) >= 0; }},
      {Op::Write, [&] { return Fs().Write(h_, "w", 1) == 1; }},
      {Op::Truncate, [&] { return Fs().Truncate(h_); }},
      {Op::Flush, [&] { return Fs().Flush(h_); }},
      {Op::Lock, [&] { return Fs().LockRange(h_, 50, 1) && RealFs().UnlockRange(h_, 50, 1); }},
      {Op::Unlock, [&] { RealFs().LockRange(h_, 60, 1);
                         bool ok = Fs().UnlockRange(h_, 60, 1);
                         // After a refused unlock the range is released for real, so the second
                         // run can lock it again.
                         if (!ok) RealFs().UnlockRange(h_, 60, 1);
                         return ok; }},
      {Op::Rename, [&] { return Fs().Rename(Sys(dir_, "x.dat"), Sys(dir_, "y.dat")) &&
                                RealFs().Rename(Sys(dir_, "y.dat"), Sys(dir_, "x.dat")); }},
      {Op::Delete, [&] { return Fs().Delete(Sys(dir_, "x.dat")) && RealFs().Create(Sys(dir_, "x.dat"), false) > 0; }},
  };
  Handle x = RealFs().Create(Sys(dir_, "x.dat"), false);
  RealFs().Close(x);
  for (Case& c : cases) {
    faulty_.FailNth(c.op, 1, EPERM);
    SetLastError(0);
    EXPECT_FALSE(c.call()) << static_cast<int>(c.op);
    // In the Unlock case a real UnlockRange has run since the failure, and EPERM must outlast it.
    EXPECT_EQ(LastError(), EPERM) << static_cast<int>(c.op);
    EXPECT_TRUE(c.call()) << static_cast<int>(c.op) << " " << LastError();
  }
}

TEST_F(FaultyTest, AFailedCloseStillClosesTheFile) {
  faulty_.FailNth(Op::Close, 1);
  EXPECT_FALSE(Fs().Close(h_));
  EXPECT_EQ(LastError(), EIO);
  // An exclusive open would be refused if the first handle still held the file.
  Handle again = RealFs().Open(Sys(dir_, "t.dat"), Access::ReadWrite, Share::Exclusive, false);
  EXPECT_NE(again, kInvalidHandle);  // nothing is left open
  // TearDown then closes this handle instead of the one already closed.
  h_ = again;
}

TEST_F(FaultyTest, HookDecidesBeforeEachOperation) {
  std::vector<Op> seen;
  // Returning true fails the operation with the error the hook has set; false lets it through.
  faulty_.hook = [&](Op op) {
    seen.push_back(op);
    if (op != Op::Flush) return false;
    SetLastError(EROFS);
    return true;
  };
  EXPECT_EQ(Fs().Write(h_, "a", 1), 1);
  EXPECT_FALSE(Fs().Flush(h_));
  EXPECT_EQ(LastError(), EROFS);
  EXPECT_EQ(seen, (std::vector<Op>{Op::Write, Op::Flush}));
  // The lambda refers to the local vector, which ends before the fixture's double does.
  faulty_.hook = nullptr;
}

TEST_F(FaultyTest, SleepIsRecordedNotSlept) {
  Fs().Sleep(250);
  Fs().Sleep(1000);
  EXPECT_EQ(faulty_.SleptMilliseconds(), 1250);
}

TEST(ScopedFileSystem, PutsTheDoubleInPlaceForItsLifetime) {
  EXPECT_EQ(&Fs(), &RealFs());
  FaultyFileSystem outer(RealFs());
  {
    ScopedFileSystem a(outer);
    EXPECT_EQ(&Fs(), &outer);
    FaultyFileSystem inner(outer);
    {
      // Scopes nest: the end of each one brings back what was in place before it, not simply the
      // real file system.
      ScopedFileSystem b(inner);
      EXPECT_EQ(&Fs(), &inner);
    }
    EXPECT_EQ(&Fs(), &outer);
  }
  EXPECT_EQ(&Fs(), &RealFs());
}

}  // namespace
}  // namespace kiri::os
