// The private temporary folder, temporary files, the surroundings and per-thread errors.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "OsTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::os {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::Sys;

TEST(PrivateTempDir, IsOneFolderOnlyTheOwnerMayEnter) {
  const std::string& dir = PrivateTempDir();
  ASSERT_FALSE(dir.empty());
  // The folder is given in the program's own form, with backslashes and no trailing one, so
  // callers add `"\\name"` themselves.
  EXPECT_NE(dir.back(), '\\');
  EXPECT_EQ(dir.find('/'), std::string::npos);
  // Comparing addresses shows that later calls return the same string object, so the folder is not
  // made anew and the reference stays usable.
  EXPECT_EQ(&dir, &PrivateTempDir());
  struct stat st;
  // The system call needs the real path, hence `MapPath`.
  ASSERT_EQ(::stat(MapPath(dir).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PrivateTempDir, IsRemovedWithItsFilesWhenTheProcessExits) {
  // The child process makes a temporary file, prints its path and then "ready". The lines must be
  // read in that order, and the child stays alive until `Finish`, so its file can be examined
  // first.
  Child child({"temp"});
  std::string file = child.ReadLine();
  ASSERT_EQ(child.ReadLine(), "ready") << file;
  std::string real = MapPath(file);
  // Worked out while the child still runs; after `Finish` the folder should be gone and only this
  // path is left to check.
  fs::path folder = fs::path(real).parent_path();
  EXPECT_TRUE(fs::is_regular_file(real));
  EXPECT_NE(folder, fs::path(MapPath(PrivateTempDir())));  // each process has its own
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(CreateTempFile, MakesNewEmptyFilesInThePrivateFolder) {
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    std::string path = CreateTempFile("kq", ".DAT");
    ASSERT_FALSE(path.empty()) << LastError();
    // `rfind` with position 0 looks only at the start of the text, so this is a prefix test.
    EXPECT_EQ(path.rfind(PrivateTempDir() + "\\kq", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".DAT");
    EXPECT_TRUE(seen.insert(path).second);
    auto a = Fs().Attributes(path);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size, 0);
    test::WriteReal(MapPath(path), "used");  // a later call must not hand this out again
  }
  for (const std::string& p : seen) EXPECT_TRUE(Fs().Delete(p));
}

TEST(CreateTempFile, NeverTakesANameThatExistsInAnyCase) {
  kiri::test::TempDir dir;
  test::WriteReal(dir / "tA.tmp", "taken");
  test::WriteReal(dir / "tb.TMP", "taken");
  // "A" is taken as tA.tmp, "a" by the same file in another case, "B" by tb.TMP, and "C" is free.
  // That makes four draws, which `next` confirms.
  const char* tokens[] = {"A", "a", "B", "C"};
  int next = 0;
  std::string path =
      detail::CreateExclusiveFile(Sys(dir.str()), "t", ".tmp", [&] { return std::string(tokens[next++]); });
  EXPECT_EQ(path, Sys(dir, "tC.tmp"));
  EXPECT_EQ(next, 4);
  EXPECT_EQ(test::ReadReal(dir / "tA.tmp"), "taken");
  EXPECT_EQ(test::ReadReal(dir / "tb.TMP"), "taken");

  // A name that never comes free ends the search.
  EXPECT_EQ(detail::CreateExclusiveFile(Sys(dir.str()), "t", ".tmp", [] { return std::string("A"); }), "");
  EXPECT_EQ(LastError(), EEXIST);
  EXPECT_EQ(detail::CreateExclusiveFile(Sys(dir, "missing"), "t", ".tmp", [] { return std::string("x"); }), "");
  EXPECT_EQ(LastError(), ENOENT);
}

TEST(Surroundings, AreGivenInTheSystemsForm) {
  std::string machine = MachineName();
  EXPECT_FALSE(machine.empty());
  EXPECT_LE(machine.size(), 15u);
  // `HOME` may be unset where the tests run, and then there is nothing to compare with.
  if (const char* home = std::getenv("HOME"); home && *home) {
    EXPECT_EQ(HomeDirectory(), Sys(home));
  }
  EXPECT_EQ(WorkingDirectory(), Sys(fs::current_path().string()));
}

TEST(LastError, IsKeptPerThread) {
  SetLastError(EACCES);
  SetLastSocketError(111);
  // Set to -1 so that the zeros expected below must have been read in the new thread, which starts
  // without an error.
  int seenError = -1, seenSocket = -1;
  std::thread other([&] {
    seenError = LastError();
    seenSocket = LastSocketError();
    // Fails on purpose and sets this thread's file error; neither that nor the socket error after
    // it may reach the first thread.
    Fs().Open("\\no\\such\\file.dat", Access::Read, Share::Shared, false);
    SetLastSocketError(5);
  });
  other.join();
  EXPECT_EQ(seenError, 0);
  EXPECT_EQ(seenSocket, 0);
  EXPECT_EQ(LastError(), EACCES);
  EXPECT_EQ(LastSocketError(), 111);
}

}  // namespace
}  // namespace kiri::os
