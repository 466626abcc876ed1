// Shell, file and network helpers: folder lists and paths, the shell's copy, move
// and delete on real folders of the test's own, the folder browser through the
// dialog answerer, special folders from the XDG folders, and the network helpers
// against loopback (names, and a download from an HTTP server of the test's own).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>

#include "app/foundation/ShellHelpers.h"
#include "platform/net/Net.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"
#include "support/Files.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::SystemPath;
using test::WriteFileBytes;

// Names and lists in the program are code page 932 bytes, so UTF-8 literals are converted before
// they are passed in or compared.
std::string Sj(std::u8string_view s) { return Utf8ToCp932(Utf8View(s)); }

// Every entry below a folder: relative path (UTF-8) and contents ("<dir>" for folders).
std::map<std::string, std::string> Tree(const fs::path& folder) {
  // The map is sorted, so two trees compare equal whatever order the file system lists them in. A
  // missing folder gives the same empty map as an empty one; where that matters, a test checks
  // existence separately. The iterator does not enter links to folders, but such a link is still
  // entered as "<dir>".
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (auto& e : fs::recursive_directory_iterator(folder))
    out[fs::relative(e.path(), folder).string()] = e.is_directory() ? "<dir>" : ReadFileBytes(e.path());
  return out;
}

// Goes from seconds since 1970 through the system clock to the file clock, whose starting point
// may differ.
void SetTime(const fs::path& p, std::int64_t unix) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{unix}}));
}

// --- Paths, lists, folders ---------------------------------------------------------------

TEST(ShellPaths, MasksMatchWholeCharacters) {
  // A question mark stands for exactly one character, so a?c does not match ac. *.* also matches a
  // name without a dot, and an empty mask matches just the empty name. Letters match regardless of
  // case, but by whole characters: folding single bytes would turn the 0x61 in ャ into 0x41 and
  // make it equal to ア.
  struct Case {
    std::string mask, name;
    bool match;
  } cases[] = {
      {"*.*", "noextension", true},   {"*", ".hidden", true},       {"*.dat", "userTable.DAT", true},
      {"*.dat", "a.dat.bak", false},  {"a?c", "abc", true},         {"a?c", "ac", false},
      {"*Table.*", "userTable.IDX", true}, {"*.d*t", "x.dot", true}, {"", "", true},
      {"", "a", false},
      {"?.dat", Sj(u8"表.dat"), true},  // one question mark, one two-byte character
      {"??.dat", Sj(u8"表.dat"), false},
      {Sj(u8"表*"), Sj(u8"表示.txt"), true},
      // The second byte of a two-byte character is never folded: ア is 0x83 0x41, ャ 0x83 0x61.
      {Sj(u8"ャ"), Sj(u8"ア"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileMaskMatch(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

TEST(ShellFolders, ListsInNameOrder) {
  test::TempDir dir;
  // Dated backup folders made out of order list oldest first.
  for (const char* stamp : {"202401150930", "202312312359", "202401011200"}) fs::create_directories(dir.path() / stamp);
  WriteFileBytes(dir.path() / "b.txt", "b");
  WriteFileBytes(dir.path() / "A.txt", "a");
  WriteFileBytes(dir.path() / ".hidden", "h");
  WriteFileBytes(dir.path() / fs::path(u8"患者表.dat"), "x");
  const std::string folder = SystemPath(dir.path());
  // Digits sort before letters and these before the two-byte name, joined by commas. The folder is
  // accepted with or without its final backslash. FolderListGet leaves out the dot file, which
  // FileListGet includes.
  const std::string expected = "202312312359,202401011200,202401150930,A.txt,b.txt," + Sj(u8"患者表.dat");
  EXPECT_EQ(FolderListGet(folder), expected);
  EXPECT_EQ(FolderListGet(folder + "\\"), expected);
  EXPECT_EQ(FileListGet(folder + "\\"), ".hidden," + expected) << "every entry, hidden ones too";
  // Made only now, since the lists above would otherwise contain it.
  fs::create_directories(dir.path() / "empty");
  EXPECT_EQ(FolderListGet(folder + "\\empty"), "");
  EXPECT_EQ(FolderListGet(folder + "\\missing"), "");
  EXPECT_EQ(FileListGet(folder + "\\missing\\"), "");
  // The target does not exist, so following the link finds neither a file nor a folder.
  // FolderListGet goes by the kind of entry and skips it, FileListGet goes by the name alone.
  fs::create_symlink(dir.path() / "gone", dir.path() / "empty" / "dangling");
  EXPECT_EQ(FolderListGet(folder + "\\empty"), "") << "a link that leads nowhere is no sub-folder or file";
  EXPECT_EQ(FileListGet(folder + "\\empty\\"), "dangling") << "but an entry all the same";
}

// Missing parents are created on the way. A file in the place of a parent gives false, while an
// empty path raises EInOutError, so a caller has two kinds of failure to handle.
TEST(ShellFolders, ForceFolderRefusesOnlyAnEmptyPath) {
  test::TempDir dir;
  EXPECT_TRUE(ForceFolder(SystemPath(dir.path() / "a" / "b")));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
  WriteFileBytes(dir.path() / "file", "");
  EXPECT_FALSE(ForceFolder(SystemPath(dir.path() / "file" / "sub"))) << "reported by the result only";
  EXPECT_THROW(ForceFolder(""), EInOutError);
}

TEST(ShellFolders, FolderSelectOpensAtThePathAndKeepsItWhenCancelled) {
  std::vector<FileDialogRequest> asked;
  // Empty means the user cancels. The lambda reads it by reference, so setting it later turns the
  // second call into a choice.
  std::optional<std::string> answer;
  SetFileDialogAnswerer([&](const FileDialogRequest& r, std::string& path) {
    asked.push_back(r);
    if (answer) path = *answer;
    return answer.has_value();
  });
  // Serves as input and output: the dialog opens at this folder, and the variable changes only
  // when a folder is chosen.
  std::string path = "\\home\\user\\BackUpPh";
  EXPECT_FALSE(FolderSelect(path));
  EXPECT_EQ(path, "\\home\\user\\BackUpPh");
  answer = Sj(u8"\\media\\外付け");
  EXPECT_TRUE(FolderSelect(path));
  EXPECT_EQ(path, Sj(u8"\\media\\外付け"));
  // The lambda refers to locals of this test, so it has to be removed before they go out of scope.
  SetFileDialogAnswerer({});
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].kind, TFileDialogKind::Folder);
  EXPECT_EQ(asked[0].title, Sj(u8"フォルダを選択してください。"));
  EXPECT_EQ(asked[0].initialDir, "\\home\\user\\BackUpPh");
}

// --- Copy, move, delete ----------------------------------------------------------------------

class ShellFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(src / "sub" / "deeper");
    WriteFileBytes(src / "a.txt", "a");
    // A fixed time in the past, so that a copy stamped with the current time would show up as
    // different.
    SetTime(src / "a.txt", 1588748890);
    WriteFileBytes(src / fs::path(u8"患者表.dat"), "table");
    WriteFileBytes(src / ".hidden", "h");
    WriteFileBytes(src / "sub" / "b.txt", "b");
    WriteFileBytes(src / "sub" / "deeper" / "c.txt", "c");
    WriteFileBytes(src / "ro.txt", "read only");
    // Without the owner's write permission this is the read-only file of the tests: copies have to
    // keep the mark, and replacing and deleting have to get past it.
    fs::permissions(src / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  }
  std::string Sys(const fs::path& p) const { return SystemPath(p); }
  std::map<std::string, std::string> SourceTree() const { return original; }

  test::TempDir dir;
  // Initialised from dir, so it must stay declared after it.
  fs::path src = dir.path() / "src";
  // The expected tree of what SetUp creates. Trees are compared whole, so a file added there needs
  // an entry here.
  std::map<std::string, std::string> original = {
      {".hidden", "h"}, {"a.txt", "a"}, {std::string(Utf8View(u8"患者表.dat")), "table"}, {"ro.txt", "read only"},
      {"sub", "<dir>"}, {"sub/b.txt", "b"}, {"sub/deeper", "<dir>"}, {"sub/deeper/c.txt", "c"}};
};

TEST_F(ShellFiles, CopyOfAMaskTakesEverythingIntoANewFolder) {
  // Neither backup nor kartedat exists, so the copy has to make both levels. The mask also takes
  // the dot file and the sub-folders with their contents.
  EXPECT_EQ(FileCopyShell(Sys(src) + "\\*.*", Sys(dir.path() / "backup" / "kartedat")), 0);
  EXPECT_EQ(Tree(dir.path() / "backup" / "kartedat"), original);
  EXPECT_EQ(Tree(src), original) << "the source stays";
  EXPECT_EQ(fs::last_write_time(dir.path() / "backup" / "kartedat" / "a.txt"), fs::last_write_time(src / "a.txt"))
      << "a copy keeps its time";
  EXPECT_EQ(fs::status(dir.path() / "backup" / "kartedat" / "ro.txt").permissions() & fs::perms::owner_write,
            fs::perms::none)
      << "and its read-only mark";

  // The mask is applied to the entries directly in src: sub does not match *.txt, so sub/b.txt is
  // not copied.
  EXPECT_EQ(FileCopyShell(Sys(src) + "\\*.txt", Sys(dir.path() / "txt")), 0);
  EXPECT_EQ(Tree(dir.path() / "txt"), (std::map<std::string, std::string>{{"a.txt", "a"}, {"ro.txt", "read only"}}));
  fs::create_directories(dir.path() / "nothing");
  // The folder exists and is merely empty, which gives 0. A mask over a missing folder gives
  // ENOENT, as the failure table shows.
  EXPECT_EQ(FileCopyShell(Sys(dir.path() / "nothing") + "\\*.*", Sys(dir.path() / "to")), 0)
      << "a mask that matches nothing is no failure";
}

TEST_F(ShellFiles, CopyOfOneEntryGoesIntoAFolderOrBecomesTheDestination) {
  fs::create_directories(dir.path() / "stamp");
  EXPECT_EQ(FileCopyShell(Sys(src / "a.txt"), Sys(dir.path() / "stamp")), 0);
  EXPECT_EQ(ReadFileBytes(dir.path() / "stamp" / "a.txt"), "a");
  EXPECT_EQ(FileCopyShell(Sys(src / "a.txt"), Sys(dir.path() / "new" / "renamed.txt")), 0);
  EXPECT_EQ(ReadFileBytes(dir.path() / "new" / "renamed.txt"), "a") << "its folder is made";
  EXPECT_EQ(FileCopyShell(Sys(src / "a.txt"), Sys(dir.path() / "asked") + "\\"), 0);
  EXPECT_EQ(ReadFileBytes(dir.path() / "asked" / "a.txt"), "a") << "a final separator asks for a folder";
  // A file in the way is replaced, read-only or not.
  WriteFileBytes(dir.path() / "stamp" / "ro.txt", "old");
  // An ordinary user cannot open this file for writing, so overwriting it in place would fail.
  fs::permissions(dir.path() / "stamp" / "ro.txt", fs::perms::owner_read);
  EXPECT_EQ(FileCopyShell(Sys(src / "ro.txt"), Sys(dir.path() / "stamp")), 0);
  EXPECT_EQ(ReadFileBytes(dir.path() / "stamp" / "ro.txt"), "read only");
  // A folder: into an existing folder, else as the destination; a folder in the way is merged.
  EXPECT_EQ(FileCopyShell(Sys(src / "sub"), Sys(dir.path() / "stamp")), 0);
  EXPECT_EQ(ReadFileBytes(dir.path() / "stamp" / "sub" / "deeper" / "c.txt"), "c");
  // whole does not exist yet, so it becomes the copy of sub itself, with b.txt directly in it. In
  // stamp, which existed, the same source arrived as stamp/sub.
  EXPECT_EQ(FileCopyShell(Sys(src / "sub"), Sys(dir.path() / "whole")), 0);
  EXPECT_EQ(Tree(dir.path() / "whole"),
            (std::map<std::string, std::string>{{"b.txt", "b"}, {"deeper", "<dir>"}, {"deeper/c.txt", "c"}}));
  WriteFileBytes(dir.path() / "whole" / "mine.txt", "kept");
  // The same files are copied onto themselves in the existing folder; mine.txt has no counterpart
  // in the source and must survive.
  EXPECT_EQ(FileCopyShell(Sys(src) + "\\sub\\*.*", Sys(dir.path() / "whole")), 0);
  EXPECT_EQ(ReadFileBytes(dir.path() / "whole" / "mine.txt"), "kept");
  EXPECT_EQ(Tree(dir.path() / "whole"), (std::map<std::string, std::string>{{"b.txt", "b"},
                                                                             {"deeper", "<dir>"},
                                                                             {"deeper/c.txt", "c"},
                                                                             {"mine.txt", "kept"}}))
      << "no copy file is left";
}

TEST_F(ShellFiles, CopyFailuresGiveTheirCodes) {
  WriteFileBytes(dir.path() / "file", "f");
  // Placed in src itself, so that the *.* copy below meets it among the ordinary entries.
  fs::create_directory_symlink(src / "sub", src / "link");
  // The result is an errno value, 0 for success. A folder cannot go into itself, because the copy
  // would lie within its own source. The last case gives ELOOP although its other entries are
  // copied, so a code other than 0 does not mean that nothing was done.
  struct Case {
    const char* what;
    std::string source, destination;
    int code;
  } cases[] = {
      {"missing source", Sys(src / "gone.txt"), Sys(dir.path() / "to"), ENOENT},
      {"mask over a missing folder", Sys(dir.path() / "gone") + "\\*.*", Sys(dir.path() / "to"), ENOENT},
      {"no source", "", Sys(dir.path() / "to"), ENOENT},
      {"no destination", Sys(src / "a.txt"), "", ENOENT},
      {"a folder into itself", Sys(src), Sys(src / "sub"), EINVAL},
      {"a folder onto a file", Sys(src / "sub"), Sys(dir.path() / "file"), ENOTDIR},
      {"a mask onto a file", Sys(src) + "\\*.txt", Sys(dir.path() / "file"), ENOTDIR},
      {"a link to a folder is not entered", Sys(src) + "\\*.*", Sys(dir.path() / "linked"), ELOOP},
  };
  for (const Case& c : cases) EXPECT_EQ(FileCopyShell(c.source, c.destination), c.code) << c.what;
  // The failed copies must not leave even the destination folder behind.
  EXPECT_FALSE(fs::exists(dir.path() / "to"));
  EXPECT_EQ(ReadFileBytes(dir.path() / "file"), "f");
  EXPECT_EQ(ReadFileBytes(dir.path() / "linked" / "a.txt"), "a") << "the rest is still copied";
  EXPECT_FALSE(fs::exists(dir.path() / "linked" / "link"));

  // A write that fails leaves the target as it was and no copy file behind.
  fs::create_directories(dir.path() / "faulted");
  WriteFileBytes(dir.path() / "faulted" / "a.txt", "before");
  // Declared before the scope object, so it is destroyed after it and the seam does not point at a
  // dead object.
  os::FaultyFileSystem faulty(os::RealFs());
  os::ScopedFileSystem scoped(faulty);
  // The first write reports a full disk. The old a.txt must keep its text, and the folder must
  // hold that one entry, so a partly written copy has to be cleaned up.
  faulty.FailNth(os::Op::Write, 1, ENOSPC);
  EXPECT_EQ(FileCopyShell(Sys(src / "a.txt"), Sys(dir.path() / "faulted")), ENOSPC);
  EXPECT_EQ(Tree(dir.path() / "faulted"), (std::map<std::string, std::string>{{"a.txt", "before"}}));
}

// dest already has a sub, so the move merges the two: b.txt is replaced, other.txt stays, and
// deeper comes in as new.
TEST_F(ShellFiles, MoveRenamesMergesAndReplaces) {
  fs::create_directories(dir.path() / "dest" / "sub");
  WriteFileBytes(dir.path() / "dest" / "sub" / "b.txt", "old b");
  WriteFileBytes(dir.path() / "dest" / "sub" / "other.txt", "other");
  EXPECT_EQ(FileMoveShell(Sys(src / "sub"), Sys(dir.path() / "dest")), 0);
  EXPECT_EQ(Tree(dir.path() / "dest"), (std::map<std::string, std::string>{{"sub", "<dir>"},
                                                                            {"sub/b.txt", "b"},
                                                                            {"sub/deeper", "<dir>"},
                                                                            {"sub/deeper/c.txt", "c"},
                                                                            {"sub/other.txt", "other"}}));
  EXPECT_FALSE(fs::exists(src / "sub")) << "the emptied source folder goes";
  EXPECT_EQ(FileMoveShell(Sys(src / "a.txt"), Sys(dir.path() / "renamed.txt")), 0);
  EXPECT_EQ(ReadFileBytes(dir.path() / "renamed.txt"), "a");
  EXPECT_FALSE(fs::exists(src / "a.txt"));
  EXPECT_EQ(FileMoveShell(Sys(src) + "\\*.*", Sys(dir.path() / "all")), 0);
  EXPECT_EQ(Tree(src), (std::map<std::string, std::string>{}));
  // With a.txt and sub moved away earlier, three entries were left: the dot file, the table and
  // the read-only file.
  EXPECT_EQ(Tree(dir.path() / "all").size(), 3u);
  WriteFileBytes(src / "x.txt", "new x");
  WriteFileBytes(dir.path() / "x.txt", "old x");
  EXPECT_EQ(FileMoveShell(Sys(src / "x.txt"), Sys(dir.path() / "x.txt")), 0);
  EXPECT_EQ(ReadFileBytes(dir.path() / "x.txt"), "new x") << "a file in the way is replaced";

  // The refused moves, into itself, from a missing source and onto a file, must leave dest in
  // place, which the last check confirms.
  EXPECT_EQ(FileMoveShell(Sys(dir.path() / "dest"), Sys(dir.path() / "dest" / "sub")), EINVAL);
  EXPECT_EQ(FileMoveShell(Sys(src / "gone"), Sys(dir.path() / "y")), ENOENT);
  EXPECT_EQ(FileMoveShell(Sys(dir.path() / "dest"), Sys(dir.path() / "x.txt")), ENOTDIR);
  EXPECT_TRUE(fs::is_directory(dir.path() / "dest"));
}

// A rename cannot cross file systems, so this move has to copy the tree and then delete the
// source. The device numbers show whether /dev/shm really is a second file system; if not, the
// test is skipped, because a plain rename would prove nothing.
TEST_F(ShellFiles, MoveToAnotherFileSystemCopiesAndDeletes) {
  struct stat here, shm;
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::string pattern = "/dev/shm/kiritest.XXXXXX";
  // mkdtemp writes the generated name over the X characters, so it needs the string's own writable
  // buffer.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path other = pattern;
  EXPECT_EQ(FileMoveShell(Sys(src), Sys(other / "moved")), 0);
  // Read into memory first, because the folder is removed before the comparison. It lies outside
  // dir, so the test has to clean it up itself.
  const auto moved = Tree(other / "moved");
  fs::permissions(other / "moved" / "ro.txt", fs::perms::owner_all, fs::perm_options::add);
  fs::remove_all(other);
  EXPECT_EQ(moved, original);
  EXPECT_FALSE(fs::exists(src));
}

TEST_F(ShellFiles, DeleteTakesWholeFoldersButNeverFollowsALink) {
  fs::create_directories(dir.path() / "outside");
  WriteFileBytes(dir.path() / "outside" / "keep.txt", "keep");
  // The link lies inside the folder to be deleted. The link itself must go, while keep.txt behind
  // it has to stay.
  fs::create_directory_symlink(dir.path() / "outside", src / "sub" / "link");
  fs::permissions(src / "sub" / "deeper" / "c.txt", fs::perms::owner_read);
  EXPECT_EQ(FileDeleteShell(Sys(src / "sub")), 0);
  EXPECT_FALSE(fs::exists(src / "sub"));
  EXPECT_EQ(ReadFileBytes(dir.path() / "outside" / "keep.txt"), "keep");

  EXPECT_EQ(FileDeleteShell(Sys(src) + "\\*.*"), 0) << "read-only files too";
  EXPECT_TRUE(fs::is_directory(src)) << "a mask empties the folder and keeps it";
  EXPECT_TRUE(fs::is_empty(src));
  // A mask that finds nothing counts as success, but a single name that is missing gives ENOENT,
  // and so does an empty path.
  EXPECT_EQ(FileDeleteShell(Sys(src) + "\\*.*"), 0) << "an empty folder is no failure";
  EXPECT_EQ(FileDeleteShell(Sys(src / "gone.txt")), ENOENT);
  EXPECT_EQ(FileDeleteShell(""), ENOENT);
  WriteFileBytes(dir.path() / "one.txt", "1");
  EXPECT_EQ(FileDeleteShell(Sys(dir.path() / "one.txt")), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "one.txt"));
}

// --- Special folders ---------------------------------------------------------------------------

// Sets environment variables for its lifetime.
class ScopedEnv {
 public:
  // A null value removes the variable. The old value is copied, because later changes to the
  // environment may invalidate what getenv returned. The name is kept as a bare pointer, so it
  // must outlive this object, as a string literal does.
  void Set(const char* name, const std::string* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Undone in reverse order, so that a variable set twice ends with the value it had before the
  // first Set.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first, it->second->c_str(), 1);
      else ::unsetenv(it->first);
    }
  }

 private:
  // An empty optional means the variable was not set before, which differs from being set to an
  // empty text.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(SpecialFolders, TheXdgFoldersOfTheDesktop) {
  test::TempDir dir;
  const std::string home = dir.str(), config = (dir.path() / "conf").string(), relative = "not/absolute";
  ScopedEnv env;
  env.Set("HOME", &home);
  env.Set("XDG_CONFIG_HOME", &config);
  // A relative path must be ignored here, so the local data folder falls back to .local/share
  // under HOME.
  env.Set("XDG_DATA_HOME", &relative);
  fs::create_directories(config);
  // The entries cover the ways a line can count or not: $HOME is replaced, a repeated name takes
  // its last value, and \" inside the quotes becomes a plain quote. A relative path or a missing
  // closing quote makes the entry count as none.
  WriteFileBytes(fs::path(config) / "user-dirs.dirs",
                 std::string("# written by the desktop\n") + "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n" +
                     "XDG_DOCUMENTS_DIR=\"$HOME/" + std::string(Utf8View(u8"文書")) + "\"\n" +  // the last one counts
                     "XDG_MUSIC_DIR=\"/srv/music\"\n" + "XDG_PICTURES_DIR=\"relative/pictures\"\n" +
                     "XDG_VIDEOS_DIR=\"$HOME/Vi\\\"deos\"\n" + "XDG_TEMPLATES_DIR=\"$HOME/unclosed\n");
  const std::string h = SystemPath(dir.path());
  // Without a usable entry the result is the home folder, except for the desktop, which becomes
  // Desktop below it. An id outside the known ones gives an empty text.
  struct Case {
    int id;
    std::string expected;
  } cases[] = {
      {sfPersonal, h + "\\" + Sj(u8"文書")},
      {sfMyMusic, "\\srv\\music"},
      {sfMyPictures, h},  // a relative entry counts as none: the home folder
      {sfMyVideo, h + "\\Vi\"deos"},
      {sfTemplates, h},
      {sfDesktop, h + "\\Desktop"},
      {sfDesktopDirectory, h + "\\Desktop"},
      {sfAppData, h + "\\conf"},
      {sfLocalAppData, h + "\\.local\\share"},  // XDG_DATA_HOME is not absolute
      {sfProfile, h},
      {0x0099, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SpecialFolderGet(c.id), c.expected) << c.id;
  // The changed answer also shows that the file is read again and not remembered from the calls
  // above.
  fs::remove(fs::path(config) / "user-dirs.dirs");
  EXPECT_EQ(SpecialFolderGet(sfPersonal), h) << "without the file, the home folder";
}

// --- Network -------------------------------------------------------------------------------

TEST(ShellNetwork, SharesAndTheirServers) {
  EXPECT_EQ(NetShareListGet(), "") << "no network shares on Linux";
  // Servers come back once each, in the order they first appear. With PC10 listed first, a plain
  // text search would find PC1 inside it and leave PC1 out, so names must be compared whole. A
  // server without a share still counts.
  struct Case {
    std::string shares, servers;
  } cases[] = {
      {"\\\\PC10\\share,\\\\PC1\\d,\\\\PC10\\e", "PC10,PC1"},  // PC1 is not part of PC10
      {"\\\\PC1\\d,\\\\PC10\\share", "PC1,PC10"},
      {"", ""},
      {"\\\\SERVER", "SERVER"},
      {"\\\\pc\\a,\\\\PC\\b", "pc,PC"},  // whole names compared exactly
      {Sj(u8"\\\\表\\共有,\\\\表\\b"), Sj(u8"表")},  // 表's second byte is no separator
  };
  for (const Case& c : cases) EXPECT_EQ(ServerListGet(c.shares), c.servers) << c.shares;
}

TEST(ShellNetwork, NamesAndAddressesOnLoopback) {
  EXPECT_EQ(HostToIp("localhost"), "127.0.0.1");
  EXPECT_EQ(HostToIp("127.0.0.1"), "127.0.0.1") << "the address's name, looked up again";
  // A label in a host name may have at most 63 characters, so this one with 64 cannot be resolved
  // anywhere, and the answer does not depend on the network.
  EXPECT_EQ(HostToIp(std::string(64, 'a') + ".invalid"), "");
  EXPECT_EQ(HostToIp(""), "");
  EXPECT_EQ(ComputerNameGet(), net::ComputerName());
  EXPECT_FALSE(ComputerNameGet().empty());
}

// The server knows just /top.htm, so the other address fails. That failure is tried on a file that
// already holds a page and on one that does not exist: the first must keep its contents, the
// second must not be created.
TEST(ShellNetwork, UrlDownloadIntoAFile) {
  test::TempDir dir;
  test::HttpServer server;
  server.Set("/top.htm", {200, "<html>top</html>", {}, std::string::npos, false});
  const std::string file = SystemPath(dir.path() / "top.htm");
  EXPECT_TRUE(UrlDownload(server.Url("/top.htm"), file));
  EXPECT_EQ(ReadFileBytes(dir.path() / "top.htm"), "<html>top</html>");
  EXPECT_FALSE(UrlDownload(server.Url("/missing.htm"), file));
  EXPECT_EQ(ReadFileBytes(dir.path() / "top.htm"), "<html>top</html>") << "a failed download leaves the file";
  EXPECT_FALSE(UrlDownload(server.Url("/missing.htm"), SystemPath(dir.path() / "new.htm")));
  EXPECT_FALSE(fs::exists(dir.path() / "new.htm")) << "callers testing the file find none";
}

}  // namespace
}  // namespace kiri
