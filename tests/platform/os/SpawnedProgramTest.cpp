// Programs started without a shell: exit status, bounded waits, the working folder,
// and the refusals.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>

#include "platform/os/Os.h"
#include "platform/os/Shell.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri::os {
namespace {

TEST(SpawnedProgram, ExitStatusAndBoundedWaits) {
  SpawnedProgram quick;
  ASSERT_TRUE(quick.Start({"/bin/sh", "-c", "exit 3"}));
  EXPECT_TRUE(quick.WaitEnd(5000));
  EXPECT_TRUE(quick.Ended());
  EXPECT_EQ(quick.ExitStatus(), 3);

  SpawnedProgram slow;
  // Given without a folder, so the program has to be found through PATH.
  ASSERT_TRUE(slow.Start({"sleep", "5"}));
  EXPECT_FALSE(slow.Ended());
  EXPECT_FALSE(slow.WaitEnd(50)) << "still running when the wait runs out";
  EXPECT_TRUE(slow.WaitIdle(5000)) << "asleep, so resting";
  // SIGTERM ends sleep before it can return an exit code, which is why the status below is -1 and
  // not a number from the program.
  ASSERT_EQ(::kill(slow.Pid(), SIGTERM), 0);
  EXPECT_TRUE(slow.WaitEnd(5000));
  EXPECT_EQ(slow.ExitStatus(), -1) << "ended by a signal";
  // The first program has already ended and been waited for, yet the object stays taken: each new
  // program needs a new SpawnedProgram.
  EXPECT_FALSE(slow.Start({"sleep", "0"})) << "one program per object";
  EXPECT_EQ(LastError(), EBUSY);
}

TEST(SpawnedProgram, RunsInTheWorkingFolderAsked) {
  test::TempDir dir;
  SpawnedProgram p;
  // The relative here.txt lands in the folder only if the child changes there before the shell
  // runs.
  ASSERT_TRUE(p.Start({"/bin/sh", "-c", "pwd > here.txt"}, dir.str()));
  ASSERT_TRUE(p.WaitEnd(5000));
  EXPECT_EQ(test::ReadFileBytes(dir.path() / "here.txt"), dir.str() + "\n");
  SpawnedProgram missing;
  // The shell itself exists, so ENOENT can only come from the missing folder.
  EXPECT_FALSE(missing.Start({"/bin/sh", "-c", "true"}, dir.str() + "/gone"));
  EXPECT_EQ(LastError(), ENOENT);
}

TEST(SpawnedProgram, Refusals) {
  test::TempDir dir;
  test::WriteFileBytes(dir.path() / "plain.txt", "text");
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    int error;
  } cases[] = {
      {"missing program", {(dir.path() / "gone").string()}, ENOENT},
      {"not in PATH", {"kiri-no-such-program"}, ENOENT},
      {"may not run", {(dir.path() / "plain.txt").string()}, EACCES},
      {"nothing", {}, ENOENT},
  };
  // plain.txt exists but has no execute permission, hence EACCES where a missing file gives
  // ENOENT. An empty argument list is refused like a missing program.
  for (const Case& c : cases) {
    SpawnedProgram p;
    EXPECT_FALSE(p.Start(c.argv)) << c.what;
    EXPECT_EQ(LastError(), c.error) << c.what;
    EXPECT_FALSE(p.Started()) << c.what;
  }
  EXPECT_TRUE(IsExecutableFile("/bin/sh"));
  EXPECT_FALSE(IsExecutableFile((dir.path() / "plain.txt").string()));
  EXPECT_FALSE(IsExecutableFile(dir.str())) << "a folder is no program";
  // The trailing slash lets a file name be appended directly.
  EXPECT_EQ(ProgramFolder().back(), '/');
}

}  // namespace
}  // namespace kiri::os
