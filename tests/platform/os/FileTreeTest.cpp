// Paths, folders and whole trees of files on the seam: the separator rules that keep
// two-byte characters whole, folder lists in the desktop's order, checked copies of
// one file (every step failed in turn), copies and merges of trees, and deletes that
// never follow a link.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OsTestSupport.h"
#include "platform/os/FileTree.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri::os {
namespace {

namespace fs = std::filesystem;
using kiri::test::TempDir;
using namespace test;  // the helpers of these tests: Sys, ReadReal, WriteReal, the countdown of faults

// Every entry below a folder, seen behind the seam's back: "name/" for a folder,
// "name=contents" for an ordinary file, the bare name for anything else (a pipe
// is never opened), sorted by relative path.
std::vector<std::string> Listing(const fs::path& folder) {
  // A missing folder and an empty one both give an empty list, so tests that care about the
  // difference check fs::exists as well.
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  // The iterator does not enter links to folders, so a loop of links cannot trap it.
  // is_directory() does follow a link, however, so such a link is still listed as "name/".
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(e.path(), folder).string();
    if (e.is_directory()) out.push_back(name + "/");
    else if (e.is_regular_file()) out.push_back(name + "=" + ReadReal(e.path()));
    else out.push_back(name);
  }
  // Directory iteration has no fixed order. Sorting is by raw bytes, so lists of expected names
  // must be written in that order too.
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the permission bits with set-id and sticky, and leaves out the file type. A failed stat
// gives 0, which none of the expected modes equals.
mode_t ModeOf(const fs::path& real) {
  struct stat st {};
  return ::stat(real.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

void SetModified(const fs::path& real, std::time_t when) {
  // The first entry is the access time, left as it is; the second is the modification time, in
  // whole seconds.
  const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, real.c_str(), times, 0), 0) << real;
}

std::time_t ModifiedOf(const fs::path& real) {
  struct stat st {};
  return ::stat(real.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// A local time as the system's clock holds it.
std::time_t LocalTime(int year, int month, int day, int hour) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so January 2024 is 124 and 0.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  // A negative value lets mktime find out whether summer time applies on that date.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// --- Paths -------------------------------------------------------------------------------

TEST(FileTreePaths, SeparatorsAreWholeCharacters) {
  const std::string hyou = "表"_sj;  // its second byte is 0x5C
  ASSERT_EQ(hyou.size(), 2u);
  ASSERT_EQ(hyou[1], '\\');
  // Each row gives a path, the path with a final separator ensured, the path with final separators
  // cut, and the byte offset where the last name starts. In "\a\表" the name starts at 3; a search
  // for the last 0x5C byte would land inside the character and give 5.
  struct Case {
    std::string path, added, cut;
    std::size_t nameStart;
  } cases[] = {
      {"C:\\data", "C:\\data\\", "C:\\data", 3},
      {"C:\\data\\", "C:\\data\\", "C:\\data", 8},
      {"", "\\", "", 0},
      {"\\", "\\", "\\", 1},  // a lone separator stays
      {"\\a\\b\\\\", "\\a\\b\\\\", "\\a\\b", 6},
      {"\\a\\", "\\a\\", "\\a", 3},
      {"\\a\\" + hyou, "\\a\\" + hyou + "\\", "\\a\\" + hyou, 3},
      {"\\患者表"_sj, "\\患者表"_sj + "\\", "\\患者表"_sj, 1},
      {"a/b", "a/b\\", "a/b", 2},  // "/" separates names but is no final "\"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathDelimAdd(c.path), c.added) << c.path;
    // A path that needs nothing added is one that already ends with a separator, so this answer
    // follows from the same column.
    EXPECT_EQ(EndsWithPathDelim(c.path), c.added == c.path) << c.path;
    EXPECT_EQ(PathDelimCut(c.path), c.cut) << c.path;
    EXPECT_EQ(FileNameStart(c.path), c.nameStart) << c.path;
  }
  // The folder's last byte is 0x5C, but it belongs to the character, so a separator must still be
  // added.
  EXPECT_EQ(JoinPath("\\a\\" + hyou, "x"), "\\a\\" + hyou + "\\x");
}

TEST(FileTreePaths, WithinComparesRealPaths) {
  TempDir dir;
  fs::create_directories(dir.path() / "Data" / "sub");
  const std::string d = Sys(dir.str());
  // The answer must go by whole names: "Database" begins with "Data" but lies beside it. A folder
  // counts as within itself, and the inner path need not exist, as "new" shows.
  struct Case {
    std::string inner, folder;
    bool within;
  } cases[] = {
      {d + "\\Data", d + "\\Data", true},
      {d + "\\Data\\", d + "\\Data", true},
      {d + "\\data\\sub\\new", d + "\\Data", true},  // an existing name in another case is the same folder
      {d + "\\Data", d + "\\Data\\sub", false},
      {d + "\\Database", d + "\\Data", false},  // a longer name is no folder inside
      {d + "\\Other", d + "\\Data", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PathWithin(c.inner, c.folder), c.within) << c.inner << " in " << c.folder;
}

// --- Folders and files -------------------------------------------------------------------

TEST(FileTreeFolders, ForceFolderMakesParentsAndReportsWhatIsInTheWay) {
  TempDir dir;
  const std::string deep = Sys(dir.str()) + "\\a\\b\\表"_sj;
  EXPECT_TRUE(ForceFolder(deep));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / fs::path(u8"表")));
  EXPECT_TRUE(ForceFolder(deep)) << "an existing folder is fine";
  EXPECT_TRUE(ForceFolder(Sys(dir.str()) + "\\A\\new\\")) << "existing names in any case, a final separator";
  // "A" was resolved to the existing "a" before "new" was made in it.
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "new"));
  WriteReal(dir / "file", "");
  // The failure names the cause: a file in the way gives ENOTDIR, while an empty path below gives
  // ENOENT.
  EXPECT_FALSE(ForceFolder(Sys(dir.str()) + "\\file\\sub"));
  EXPECT_EQ(LastError(), ENOTDIR);
  EXPECT_FALSE(ForceFolder(""));
  EXPECT_EQ(LastError(), ENOENT);
}

TEST(FileTreeFolders, EntriesInNameOrderWithoutRegardToCase) {
  TempDir dir;
  // Dated backup folders made out of order list oldest first.
  for (const char* stamp : {"202401150930", "202312312359", "202401011200"}) fs::create_directories(dir.path() / stamp);
  for (const char* name : {"b.txt", "_x", "a.txt", "A.txt", ".hidden"}) WriteReal(dir / name, name);
  WriteReal((dir.path() / fs::path(u8"患者表.dat")).string(), "x");
  // Letters compare as capitals: "_" (0x5F) comes after "B" (0x42), whereas small letters would
  // put it before "a" (0x61). "A.txt" and "a.txt" are then equal, and the byte order decides
  // between them.
  const std::vector<std::string> visible = {"202312312359", "202401011200", "202401150930", "A.txt", "a.txt",
                                            "b.txt",        "_x",           "患者表.dat"_sj};
  const std::string folder = Sys(dir.str());
  EXPECT_EQ(VisibleEntries(folder), visible) << "letters in any case; names equal so in byte order";
  EXPECT_EQ(VisibleEntries(folder + "\\"), visible);
  std::vector<std::string> every = visible;
  // "." (0x2E) sorts before the digits, which start at 0x30, so the hidden name belongs at the
  // front.
  every.insert(every.begin(), ".hidden");
  EXPECT_EQ(FolderEntries(folder + "\\"), every);
  fs::create_directories(dir.path() / "empty");
  EXPECT_TRUE(VisibleEntries(folder + "\\empty").empty());
  // A missing folder gives an empty list, just as an empty one does.
  EXPECT_TRUE(VisibleEntries(folder + "\\missing").empty());
  EXPECT_TRUE(FolderEntries(folder + "\\missing\\").empty());
}

TEST(FileTreeFolders, FileDateNumberIsTheLocalDateOfTheLastWrite) {
  TempDir dir;
  WriteReal(dir / "f", "x");
  fs::create_directories(dir.path() / "d");
  // 23:00 here and midnight below lie at the edges of a day, where a date taken in UTC would be
  // off by one in many time zones. The number is year * 10000 + month * 100 + day: 20240000 + 100
  // + 15.
  SetModified(dir.path() / "f", LocalTime(2024, 1, 15, 23));
  SetModified(dir.path() / "d", LocalTime(1999, 12, 31, 0));
  EXPECT_EQ(FileDateNumber(Sys(dir, "f")), 20240115);
  EXPECT_EQ(FileDateNumber(Sys(dir, "F")), 20240115) << "found in any case";
  EXPECT_EQ(FileDateNumber(Sys(dir, "d")), 19991231);
  EXPECT_EQ(FileDateNumber(Sys(dir, "missing")), -1);
  EXPECT_TRUE(FileExists(Sys(dir, "f")));
  EXPECT_FALSE(FileExists(Sys(dir, "d")));
  EXPECT_TRUE(FolderExists(Sys(dir, "d")));
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  // FileExists follows the link and finds nothing, while EntryExists looks at the link itself.
  EXPECT_FALSE(FileExists(Sys(dir, "dangling")));
  EXPECT_TRUE(EntryExists(Sys(dir, "dangling"))) << "a link that leads nowhere is still there";
  EXPECT_FALSE(EntryExists(Sys(dir, "missing")));
}

// --- One file ----------------------------------------------------------------------------

class FileTreeCopy : public ::testing::Test {
 protected:
  // Path() names a file for the calls under test, Real() names the same file for direct checks on
  // disk.
  std::string Path(const std::string& name) const { return Sys(dir_, name); }
  fs::path Real(const std::string& name) const { return dir_.path() / name; }
  TempDir dir_;
};

TEST_F(FileTreeCopy, KeepsContentsTimeAndPermissionBits) {
  WriteReal(dir_ / "prog", "#!/bin/sh\n");
  fs::permissions(Real("prog"), fs::perms(0755));
  // Set after the contents, since writing would change the time again.
  SetModified(Real("prog"), 1588748890);
  ASSERT_TRUE(CopyFileChecked(Path("PROG"), Path("copy"))) << LastError();
  EXPECT_EQ(ReadReal(dir_ / "copy"), "#!/bin/sh\n");
  EXPECT_EQ(ModeOf(Real("copy")), 0755u) << "the executable bit goes with it";
  EXPECT_EQ(ModifiedOf(Real("copy")), 1588748890);

  // A read-only file onto a read-only one: replaced, and read-only still.
  WriteReal(dir_ / "ro", "medium");
  WriteReal(dir_ / "installed", "old");
  fs::permissions(Real("ro"), fs::perms(0444));
  fs::permissions(Real("installed"), fs::perms(0444));
  // The seam refuses to open a read-only file for writing, so the target cannot simply be
  // overwritten. The copy is written to a new file, which is then renamed into place.
  ASSERT_TRUE(CopyFileChecked(Path("ro"), Path("installed"))) << LastError();
  EXPECT_EQ(ReadReal(dir_ / "installed"), "medium");
  EXPECT_EQ(ModeOf(Real("installed")), 0444u);
  EXPECT_EQ(Listing(dir_.path()),
            (std::vector<std::string>{"copy=#!/bin/sh\n", "installed=medium", "prog=#!/bin/sh\n", "ro=medium"}))
      << "nothing beside";
}

TEST_F(FileTreeCopy, RefusesWhatIsNoOrdinaryFile) {
  WriteReal(dir_ / "a.txt", "a");
  fs::create_directories(Real("folder"));
  // Opening a pipe for reading normally waits for a writer, so the copy must recognise it before
  // opening it, or the test would hang.
  ASSERT_EQ(::mkfifo(Real("pipe").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string source, target;
    int error;
  } cases[] = {
      {"a folder as the target", Path("a.txt"), Path("folder"), EISDIR},
      {"a folder as the source", Path("folder"), Path("b.txt"), EISDIR},
      {"a pipe", Path("pipe"), Path("b.txt"), EISDIR},
      {"a missing source", Path("gone.txt"), Path("b.txt"), ENOENT},
      {"a target in a missing folder", Path("a.txt"), Path("missing\\b.txt"), ENOENT},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(CopyFileChecked(c.source, c.target)) << c.what;
    EXPECT_EQ(LastError(), c.error) << c.what;
  }
  // No b.txt was left by the refused copies, not even an empty one.
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"a.txt=a", "folder/", "pipe"}));
}

// Fails the n-th call of the seam, whatever it is, for n = 1, 2, … until the copy
// goes through: every failure reports the error and leaves the target as it was
// with nothing beside it.
TEST_F(FileTreeCopy, EveryStepCanFailWithoutHarm) {
  // 3 << 19 is 1,572,864 bytes, more than the copy reads at once. A third read then finds the end
  // of the file, which is why three reads stand in the list below.
  const std::string content(3 << 19, 'n');  // two reads and two writes
  WriteReal(dir_ / "source", content);
  // Delete refuses a read-only file, so the clean-up after a failed rename has to get past that as
  // well. The count of two entries below would show a file left behind.
  fs::permissions(Real("source"), fs::perms(0444));  // the new file is read-only before it is put in place
  WriteReal(dir_ / "target", "old");
  // Each run arms a fault one call later than the run before. The first lambda is the copy under
  // test; the second checks the disk after each run, while the target still holds its old
  // contents.
  const std::vector<test::FaultedRun> runs = test::FailEachCallInTurn(
      ENOSPC, [&] { return CopyFileChecked(Path("source"), Path("target")); },
      [&](const test::FaultedRun& r) {
        if (r.ok) return;  // checked below: only the last call may fail so
        EXPECT_EQ(r.error, ENOSPC) << r.n;
        EXPECT_EQ(ReadReal(dir_ / "target"), "old") << r.n;
        // The two entries are the source and the target, so a partly written new file would make
        // three.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2)
            << r.n << ": nothing beside";
      });
  EXPECT_EQ(ReadReal(dir_ / "target"), content);
  EXPECT_EQ(ModeOf(Real("target")), 0444u);
  // Each step was reached and failed once; only the source's close, the last call,
  // fails without harm to the copy.
  ASSERT_EQ(test::OpsOf(runs), (std::vector<Op>{Op::Open, Op::Create, Op::Read, Op::Write, Op::Read, Op::Write,
                                                 Op::Read, Op::Flush, Op::Close, Op::Rename, Op::Close}));
  // Call 11 closes the source after the rename, when the new target is already complete, so the
  // copy still reports success.
  for (const test::FaultedRun& r : runs) EXPECT_EQ(r.ok, r.n == 11) << r.n;
}

TEST_F(FileTreeCopy, NewerByDateOnly) {
  WriteReal(dir_ / "medium", "new");
  SetModified(Real("medium"), LocalTime(2024, 3, 10, 9));
  // Only the calendar date counts. A target from 23:00 the day before is ten hours older and is
  // replaced; one from 01:00 on the same day is eight hours older and is kept.
  struct Case {
    const char* what;
    std::time_t installed;  // 0: no target
    NewerCopy result;
  } cases[] = {
      {"no target", 0, NewerCopy::Copied},
      {"an older target", LocalTime(2024, 3, 9, 23), NewerCopy::Copied},
      {"changed the same day, even earlier", LocalTime(2024, 3, 10, 1), NewerCopy::Skipped},
      {"a later target", LocalTime(2024, 3, 11, 0), NewerCopy::Skipped},
  };
  for (const Case& c : cases) {
    // Each row starts without a target, so the file left by the row before cannot decide the
    // result.
    fs::remove(Real("target"));
    if (c.installed) {
      WriteReal(dir_ / "target", "installed");
      SetModified(Real("target"), c.installed);
    }
    EXPECT_EQ(CopyFileIfNewer(Path("medium"), Path("target")), c.result) << c.what;
    EXPECT_EQ(ReadReal(dir_ / "target"), c.result == NewerCopy::Copied ? "new" : "installed") << c.what;
  }
  fs::create_directories(Real("folder"));
  // The folder is given the earlier date so that the dates alone call for a copy; the result must
  // then be a failure, not a skip.
  SetModified(Real("folder"), LocalTime(2024, 3, 9, 0));
  EXPECT_EQ(CopyFileIfNewer(Path("medium"), Path("folder")), NewerCopy::Failed) << "a folder dated before";
  EXPECT_EQ(LastError(), EISDIR);
}

// --- Whole trees -------------------------------------------------------------------------

class FileTreeTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(src / "sub" / "deeper");
    WriteReal((src / "a.txt").string(), "a");
    WriteReal((src / fs::path(u8"患者表.dat")).string(), "table");
    WriteReal((src / ".hidden").string(), "h");
    WriteReal((src / "sub" / "b.txt").string(), "b");
    WriteReal((src / "sub" / "deeper" / "c.txt").string(), "c");
  }
  // Turns a real path into the form the seam takes. The paths in a report have that form too, so
  // tests compare them with Path() of the expected target.
  std::string Path(const fs::path& real) const { return Sys(real.string()); }

  TempDir dir;
  // Built from dir, so it must be declared after it.
  fs::path src = dir.path() / "src";
  // What Listing() must give for a full copy: five files and two folders in byte order. The
  // Japanese name is UTF-8, as it is on disk, and its bytes sort after the ASCII names.
  const std::vector<std::string> whole = {".hidden=h",      "a.txt=a",    "sub/", "sub/b.txt=b", "sub/deeper/",
                                          "sub/deeper/c.txt=c", std::string(Utf8View(u8"患者表.dat=table"))};
};

TEST_F(FileTreeTrees, CopyTreeTakesEverythingAndMergesIntoAFolderThere) {
  const TreeReport first = CopyTree(Path(src), Path(dir.path() / "backup" / "kartedat"));
  EXPECT_TRUE(first.Ok());
  // Only files are counted; the folders made on the way are not.
  EXPECT_EQ(first.copied, 5);
  EXPECT_EQ(Listing(dir.path() / "backup" / "kartedat"), whole) << "made with its parents, hidden entries too";
  EXPECT_EQ(Listing(src), whole) << "the source stays";

  const fs::path merged = dir.path() / "merged";
  fs::create_directories(merged / "sub");
  WriteReal((merged / "mine.txt").string(), "kept");
  WriteReal((merged / "sub" / "b.txt").string(), "old b");
  EXPECT_TRUE(CopyTree(Path(src), Path(merged)).Ok());
  std::vector<std::string> expected = whole;
  // The one file the source does not have; sorting again puts it in its place between "a.txt" and
  // "sub/".
  expected.push_back("mine.txt=kept");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(merged), expected) << "files there replaced, others kept";

  const TreeReport one = CopyTree(Path(src / "a.txt"), Path(dir.path() / "one.txt"));
  EXPECT_EQ(one.copied, 1);
  EXPECT_EQ(ReadReal((dir.path() / "one.txt").string()), "a") << "a file is copied as itself";
}

TEST_F(FileTreeTrees, CopyTreeListsEachFailureAndCopiesTheRest) {
  fs::create_directory_symlink(src / "sub", src / "link");
  fs::create_directory_symlink(src, src / "sub" / "loop");  // back up the tree
  WriteReal((dir.path() / "file").string(), "f");
  const fs::path out = dir.path() / "out";
  const TreeReport r = CopyTree(Path(src), Path(out));
  // Failures come in the order of the walk, "link" before "sub", and each names the target that
  // was not made, not the source.
  ASSERT_EQ(r.failed.size(), 2u);
  EXPECT_EQ(r.failed[0].path, Path(out / "link"));
  EXPECT_EQ(r.failed[0].error, ELOOP) << "a link to a folder is not entered";
  EXPECT_EQ(r.failed[1].path, Path(out / "sub" / "loop"));
  EXPECT_EQ(r.failed[1].error, ELOOP) << "nor one that leads round a loop";
  EXPECT_EQ(r.FirstError(), ELOOP);
  EXPECT_EQ(Listing(out), whole) << "the rest is copied";

  struct Case {
    const char* what;
    fs::path source, target;
    int error;
  } cases[] = {
      {"a folder into itself", src, src / "sub" / "copy", EINVAL},
      {"a folder onto a file", src / "sub", dir.path() / "file", ENOTDIR},
      {"a missing source", src / "gone.txt", dir.path() / "gone.txt", ENOENT},
  };
  for (const Case& c : cases) {
    const TreeReport f = CopyTree(Path(c.source), Path(c.target));
    ASSERT_EQ(f.failed.size(), 1u) << c.what;
    EXPECT_EQ(f.failed[0].path, Path(c.target)) << c.what;
    EXPECT_EQ(f.FirstError(), c.error) << c.what;
  }
  EXPECT_FALSE(fs::exists(src / "sub" / "copy"));
  EXPECT_EQ(ReadReal((dir.path() / "file").string()), "f");

  // A write that fails is listed for its file; the others are still copied.
  FaultyFileSystem faulty(RealFs());
  ScopedFileSystem scope(faulty);
  // The walk through "sub" takes b.txt, then deeper, then loop. The first write belongs to b.txt,
  // so it fails while c.txt is copied, and the link is refused as before.
  faulty.FailNth(Op::Write, 1, ENOSPC);
  const TreeReport faulted = CopyTree(Path(src / "sub"), Path(dir.path() / "faulted"));
  EXPECT_EQ(faulted.copied, 1);
  ASSERT_EQ(faulted.failed.size(), 2u);
  EXPECT_EQ(faulted.failed[0].path, Path(dir.path() / "faulted" / "b.txt"));
  EXPECT_EQ(faulted.failed[0].error, ENOSPC);
  EXPECT_EQ(faulted.failed[1].error, ELOOP);
  // b.txt does not appear at all: a failed write leaves no partial file under the target's name.
  EXPECT_EQ(Listing(dir.path() / "faulted"), (std::vector<std::string>{"deeper/", "deeper/c.txt=c"}));
}

TEST_F(FileTreeTrees, MergeNewerReplacesOnlyOlderFilesAndCopiesMissingFoldersWhole) {
  const std::time_t medium = LocalTime(2024, 3, 10, 9);
  // Everything in the source gets the same date, so each target's own date decides whether it is
  // replaced.
  for (const auto& e : fs::recursive_directory_iterator(src)) SetModified(e.path(), medium);
  const fs::path installed = dir.path() / "installed";
  fs::create_directories(installed / "sub");
  WriteReal((installed / "a.txt").string(), "older a");
  SetModified(installed / "a.txt", LocalTime(2024, 3, 9, 12));
  WriteReal((installed / "sub" / "b.txt").string(), "edited b");
  // One hour older than the source but of the same day, so the edited file is kept and makes up
  // the one skip.
  SetModified(installed / "sub" / "b.txt", LocalTime(2024, 3, 10, 8));
  WriteReal((installed / "local.dat").string(), "mine");
  // Made after the dates were set, so it carries today's date. That does not matter, as there is
  // no folder of that name to compare with.
  fs::create_directories(src / "new");
  WriteReal((src / "new" / ".profile").string(), "p");

  const TreeReport r = MergeNewer(Path(src), Path(installed));
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.copied, 4);  // a.txt, 患者表.dat, deeper/c.txt and new/.profile
  // The hidden file at the top of the source is in neither count: merging passes it over and does
  // not report it.
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(Listing(installed),
            (std::vector<std::string>{"a.txt=a", "local.dat=mine", "new/", "new/.profile=p", "sub/",
                                      "sub/b.txt=edited b", "sub/deeper/", "sub/deeper/c.txt=c",
                                      std::string(Utf8View(u8"患者表.dat=table"))}))
      << "a hidden file is not merged, but goes with a folder copied whole";

  const TreeReport again = MergeNewer(Path(src), Path(installed));
  EXPECT_EQ(again.copied, 0);
  // A copy keeps its source's time, so the three visible files copied before now match by date and
  // are skipped together with sub/b.txt. The folder "new" exists this time, so it is merged entry
  // by entry and its hidden file is passed over.
  EXPECT_EQ(again.skipped, 4) << "the same day again: nothing is replaced (new/.profile is hidden now)";
}

TEST_F(FileTreeTrees, DeleteTreeTakesEverythingButNeverFollowsALink) {
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  WriteReal((outside / "keep.txt").string(), "keep");
  // Entering this link would delete keep.txt, which lies outside the tree; only the link itself
  // may go.
  fs::create_directory_symlink(outside, src / "sub" / "link");
  // The seam's Delete refuses read-only files, so DeleteTree has to deal with the attribute
  // itself.
  fs::permissions(src / "sub" / "deeper" / "c.txt", fs::perms(0444));
  fs::permissions(src / "a.txt", fs::perms(0444));
  EXPECT_TRUE(DeleteTree(Path(src) + "\\")) << "read-only files too; a final separator is fine";
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(Listing(outside), (std::vector<std::string>{"keep.txt=keep"}));
  EXPECT_TRUE(DeleteTree(Path(src))) << "nothing there is nothing left";

  fs::create_directory_symlink(outside, dir.path() / "alone");
  // The same holds when the link is the very path given: it is removed and the folder behind it
  // stays.
  EXPECT_TRUE(DeleteTree(Path(dir.path() / "alone")));
  // is_symlink looks at the link itself, so it would still see one that had lost its target.
  EXPECT_FALSE(fs::is_symlink(dir.path() / "alone"));
  EXPECT_EQ(Listing(outside), (std::vector<std::string>{"keep.txt=keep"}));

  // A delete that fails is reported; the rest still goes.
  fs::create_directories(dir.path() / "two");
  WriteReal((dir.path() / "two" / "x").string(), "x");
  WriteReal((dir.path() / "two" / "y").string(), "y");
  FaultyFileSystem faulty(RealFs());
  ScopedFileSystem scope(faulty);
  // The second Delete call is for x, so y, the third, still goes through.
  faulty.FailNth(Op::Delete, 2, EIO);  // the first is the folder's own, refused as a folder
  EXPECT_FALSE(DeleteTree(Path(dir.path() / "two")));
  // The error of the failed delete is still the last one, although the work went on with y after
  // it.
  EXPECT_EQ(LastError(), EIO);
  EXPECT_EQ(Listing(dir.path() / "two"), (std::vector<std::string>{"x=x"}));
}

}  // namespace
}  // namespace kiri::os
