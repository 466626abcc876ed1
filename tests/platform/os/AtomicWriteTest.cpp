// New files, replacing renames and whole-file writes through the seam, and how each
// step of a whole-file write fails without harm.

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OsTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::os {
namespace {

namespace fs = std::filesystem;
using kiri::test::TempDir;
using test::ReadReal;
using test::Sys;
using test::WriteReal;

// Sets the process's file-creation mask for one test.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

mode_t ModeOf(const std::string& real) {
  struct stat st {};
  return ::stat(real.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> Names(const TempDir& dir) { return Fs().List(Sys(dir.str())); }

class NewFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return Sys(dir_, name); }
  TempDir dir_;
};

TEST_F(NewFileTest, CreateNewRefusesANameThatExistsInAnyCase) {
  Handle h = Fs().CreateNew(Path("a.dat"), FileMode::Normal);
  ASSERT_NE(h, kInvalidHandle) << LastError();
  EXPECT_EQ(Fs().Write(h, "new", 3), 3);
  // Opened exclusively: no second open while it is held.
  EXPECT_EQ(Fs().Open(Path("a.dat"), Access::Read, Share::Shared, false), kInvalidHandle);
  EXPECT_EQ(LastError(), EBUSY);
  EXPECT_TRUE(Fs().Close(h));
  EXPECT_EQ(ReadReal(dir_ / "a.dat"), "new");

  for (const char* name : {"a.dat", "A.DAT"}) {
    EXPECT_EQ(Fs().CreateNew(Path(name), FileMode::Normal), kInvalidHandle) << name;
    EXPECT_EQ(LastError(), EEXIST) << name;
  }
  EXPECT_EQ(ReadReal(dir_ / "a.dat"), "new");
  EXPECT_EQ(Fs().CreateNew(Path("missing\\b.dat"), FileMode::Normal), kInvalidHandle);
  EXPECT_EQ(LastError(), ENOENT);
}

TEST_F(NewFileTest, PrivateFilesAreOwnerOnlyWhateverTheMask) {
  struct Case {
    mode_t mask;
    FileMode mode;
    mode_t expected;
  } cases[] = {
      {022, FileMode::Normal, 0644},
      {002, FileMode::Normal, 0664},
      {022, FileMode::Private, 0600},
      {0277, FileMode::Private, 0600},  // the mask would leave the owner unable to write
      {0, FileMode::Private, 0600},
  };
  int n = 0;
  for (const Case& c : cases) {
    ScopedUmask mask(c.mask);
    std::string name = "f" + std::to_string(n++) + ".dat";
    Handle h = Fs().CreateNew(Path(name), c.mode);
    ASSERT_NE(h, kInvalidHandle) << name << " " << LastError();
    EXPECT_TRUE(Fs().Close(h));
    EXPECT_EQ(ModeOf(dir_ / name), c.expected) << name;
    EXPECT_TRUE(Fs().AtomicWrite(Path(name), "x", c.mode));
    EXPECT_EQ(ModeOf(dir_ / name), c.expected) << name << " rewritten";
  }
}

TEST_F(NewFileTest, ReplaceTakesThePlaceOfTheTargetInAnyCase) {
  WriteReal(dir_ / "new.tmp", "N");
  WriteReal(dir_ / "Target.ini", "old");
  EXPECT_TRUE(Fs().Replace(Path("new.tmp"), Path("TARGET.INI")));
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"Target.ini"}));
  EXPECT_EQ(ReadReal(dir_ / "Target.ini"), "N");

  // A target that does not exist yet is made as written.
  WriteReal(dir_ / "new.tmp", "M");
  EXPECT_TRUE(Fs().Replace(Path("new.tmp"), Path("Other.ini")));
  EXPECT_EQ(ReadReal(dir_ / "Other.ini"), "M");

  EXPECT_FALSE(Fs().Replace(Path("missing.tmp"), Path("Other.ini")));
  EXPECT_EQ(LastError(), ENOENT);

  // A source still open is refused and stays where it is.
  WriteReal(dir_ / "open.tmp", "O");
  Handle h = Fs().Open(Path("open.tmp"), Access::Read, Share::Shared, false);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_FALSE(Fs().Replace(Path("open.tmp"), Path("Other.ini")));
  EXPECT_EQ(LastError(), EBUSY);
  Fs().Close(h);
  EXPECT_EQ(ReadReal(dir_ / "open.tmp"), "O");
  EXPECT_EQ(ReadReal(dir_ / "Other.ini"), "M");
}

TEST_F(NewFileTest, AtomicWriteReplacesTheWholeFileAndLeavesNothingBeside) {
  EXPECT_TRUE(Fs().AtomicWrite(Path("Tuvor.ini"), "first"));
  EXPECT_EQ(ReadReal(dir_ / "Tuvor.ini"), "first");
  EXPECT_TRUE(Fs().AtomicWrite(Path("TUVOR.INI"), ""));  // found whatever the case; may become empty
  EXPECT_EQ(ReadReal(dir_ / "Tuvor.ini"), "");
  const std::string big(3 << 19, 'b');  // more than one write's worth
  EXPECT_TRUE(Fs().AtomicWrite(Path("Tuvor.ini"), big));
  EXPECT_EQ(ReadReal(dir_ / "Tuvor.ini"), big);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"Tuvor.ini"}));

  EXPECT_FALSE(Fs().AtomicWrite(Path("missing\\a.ini"), "x"));
  EXPECT_EQ(LastError(), ENOENT);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"Tuvor.ini"}));
}

// Fails the n-th call of the seam, whatever it is, for n = 1, 2, … until a write
// goes through: every failure reports the error and leaves the old file as it was
// with nothing beside it.
TEST_F(NewFileTest, EveryStepOfAnAtomicWriteCanFailWithoutHarm) {
  const std::string old = "[s]\r\nkeep=1\r\n";
  const std::string content(3 << 19, 'n');  // two writes
  WriteReal(dir_ / "a.ini", old);
  const std::vector<test::FaultedRun> runs = test::FailEachCallInTurn(
      ENOSPC, [&] { return Fs().AtomicWrite(Sys(dir_, "a.ini"), content); },
      [&](const test::FaultedRun& r) {
        EXPECT_FALSE(r.ok) << "call " << r.n << " failed, yet the write reported success";
        EXPECT_EQ(r.error, ENOSPC) << r.n;
        EXPECT_EQ(ReadReal(dir_ / "a.ini"), old) << r.n;
        EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.ini"})) << r.n;
      });
  EXPECT_EQ(ReadReal(dir_ / "a.ini"), content);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.ini"}));
  // Each step was reached and failed once: create, both writes, flush, close, rename.
  EXPECT_EQ(test::OpsOf(runs), (std::vector<Op>{Op::Create, Op::Write, Op::Write, Op::Flush, Op::Close, Op::Rename}));
}

TEST_F(NewFileTest, AtomicWriteTakesAnotherNameWhenItsFirstIsTaken) {
  FaultyFileSystem faulty(RealFs());
  ScopedFileSystem scope(faulty);
  faulty.FailNth(Op::Create, 1, EEXIST);  // as if another writer had drawn the same name
  EXPECT_TRUE(Fs().AtomicWrite(Sys(dir_, "a.ini"), "v"));
  EXPECT_EQ(faulty.Count(Op::Create), 2);
  EXPECT_EQ(faulty.Count(Op::Rename), 1);
  EXPECT_EQ(ReadReal(dir_ / "a.ini"), "v");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.ini"}));
}

TEST_F(NewFileTest, TemporaryNamesAreClaimedThroughTheSeam) {
  FaultyFileSystem faulty(RealFs());
  ScopedFileSystem scope(faulty);
  faulty.FailNth(Op::Create, 1, EROFS);
  EXPECT_EQ(detail::CreateExclusiveFile(Sys(dir_.str()), "t", ".tmp", [] { return std::string("x"); }), "");
  EXPECT_EQ(LastError(), EROFS);
  EXPECT_EQ(detail::CreateExclusiveFile(Sys(dir_.str()), "t", ".tmp", [] { return std::string("x"); }),
            Sys(dir_, "tx.tmp"));
  EXPECT_EQ(faulty.Count(Op::Create), 2);
}

TEST_F(NewFileTest, AppendsToARealFileOutsideTheCurrentSeam) {
  FaultyFileSystem faulty(RealFs());
  ScopedFileSystem scope(faulty);
  faulty.FailAlways(Op::Create);
  faulty.FailAlways(Op::Write);
  const std::string log = dir_ / "voice.log";
  EXPECT_TRUE(AppendToRealFile(log, "one\n"));
  EXPECT_TRUE(AppendToRealFile(log, "two\n"));
  EXPECT_EQ(ReadReal(log), "one\ntwo\n");
  EXPECT_EQ(faulty.Count(Op::Create) + faulty.Count(Op::Write), 0);
  EXPECT_FALSE(AppendToRealFile(dir_ / "missing/voice.log", "x"));
  EXPECT_EQ(LastError(), ENOENT);
}

}  // namespace
}  // namespace kiri::os
