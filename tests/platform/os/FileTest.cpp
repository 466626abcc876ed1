// Files through the seam: transfers, positions, attributes, names and folders.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "OsTestSupport.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri::os {
namespace {

namespace fs = std::filesystem;
using kiri::test::TempDir;
using test::ReadAll;
using test::ReadReal;
using test::Sys;
using test::WriteReal;

// Runs the seam against real files in a temporary folder. Calls under test go through Fs() with
// paths made by Path(), while WriteReal, ReadReal and std::filesystem prepare and check the disk
// directly, so an error in the seam cannot hide itself. Errors are read from LastError() right
// after the call that failed, before another call can change it.
class FileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return Sys(dir_, name); }
  // Shared opens of one file can exist side by side. The final false asks for an ordinary open,
  // one that does not delete the file at its last close.
  Handle OpenShared(const std::string& name, Access access = Access::ReadWrite) {
    return Fs().Open(Path(name), access, Share::Shared, false);
  }
  TempDir dir_;
};

TEST_F(FileTest, ReadsWritesSeeksAndTruncatesAtTheHandlesPosition) {
  Handle h = Fs().Create(Path("t.dat"), false);
  ASSERT_NE(h, kInvalidHandle) << LastError();
  ASSERT_EQ(Fs().Write(h, "0123456789", 10), 10);
  EXPECT_EQ(Fs().Size(h), 10);
  EXPECT_EQ(Fs().Seek(h, SeekOrigin::Current, 0), 10);

  char buf[16] = {};
  EXPECT_EQ(Fs().Seek(h, SeekOrigin::Begin, 2), 2);
  EXPECT_EQ(Fs().Read(h, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_EQ(Fs().Seek(h, SeekOrigin::Current, 0), 5);
  EXPECT_EQ(Fs().Seek(h, SeekOrigin::End, -1), 9);
  // Only one byte is left after position 9, so a request for five returns 1. At the very end the
  // next read returns 0, which is not an error.
  EXPECT_EQ(Fs().Read(h, buf, 5), 1);  // short at the end
  EXPECT_EQ(buf[0], '9');
  EXPECT_EQ(Fs().Read(h, buf, 5), 0);

  // No position before the start.
  EXPECT_EQ(Fs().Seek(h, SeekOrigin::Begin, -1), -1);
  EXPECT_EQ(LastError(), EINVAL);
  EXPECT_EQ(Fs().Seek(h, SeekOrigin::Current, -100), -1);
  // The refused seek would have led to 10 - 100 = -90; the position stays at 10, where the last
  // read left it.
  EXPECT_EQ(Fs().Seek(h, SeekOrigin::Current, 0), 10);

  EXPECT_EQ(Fs().Seek(h, SeekOrigin::Begin, 4), 4);
  // Truncate takes no length: it cuts at the current position, here 4.
  EXPECT_TRUE(Fs().Truncate(h));
  EXPECT_EQ(Fs().Size(h), 4);
  // Writing past the end fills the gap with zeros.
  EXPECT_EQ(Fs().Seek(h, SeekOrigin::Begin, 6), 6);
  // The file is 4 bytes long and the position is 6, so bytes 4 and 5 become zeros and the size
  // becomes 7.
  EXPECT_EQ(Fs().Write(h, "x", 1), 1);
  EXPECT_TRUE(Fs().Flush(h));
  // The length 7 is given because a string built from the bare literal would stop at the first
  // zero byte.
  EXPECT_EQ(ReadAll(h), std::string("0123\0\0x", 7));
  ASSERT_TRUE(Fs().Close(h));
  EXPECT_EQ(ReadReal(dir_ / "t.dat"), std::string("0123\0\0x", 7));
}

TEST_F(FileTest, HandlesOnOneFileKeepTheirOwnPositions) {
  WriteReal(dir_ / "t.dat", "abcdef");
  Handle a = OpenShared("t.dat");
  Handle b = OpenShared("T.DAT");  // the same file under another spelling
  ASSERT_NE(a, kInvalidHandle);
  ASSERT_NE(b, kInvalidHandle);
  char c;
  EXPECT_EQ(Fs().Seek(a, SeekOrigin::Begin, 4), 4);
  // The seek on a has not moved b, which reads from 0 and goes on to 1. That is where it later
  // finds the "B" written through a.
  EXPECT_EQ(Fs().Read(b, &c, 1), 1);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(Fs().Read(a, &c, 1), 1);
  EXPECT_EQ(c, 'e');
  // A write through one is read through the other.
  EXPECT_EQ(Fs().Seek(a, SeekOrigin::Begin, 1), 1);
  EXPECT_EQ(Fs().Write(a, "B", 1), 1);
  EXPECT_EQ(Fs().Read(b, &c, 1), 1);
  EXPECT_EQ(c, 'B');
  Fs().Close(a);
  EXPECT_EQ(Fs().Read(b, &c, 1), 1);  // still open through b
  EXPECT_EQ(c, 'c');
  Fs().Close(b);
}

TEST_F(FileTest, RefusesWhatTheOpenOrHandleDoesNotAllow) {
  WriteReal(dir_ / "t.dat", "abc");
  fs::create_directory(dir_.path() / "folder");
  // A missing file and a missing folder on the way give the same error. A folder is refused even
  // for reading, which POSIX open() by itself would allow, so the seam has to check for it.
  struct Case {
    const char* name;
    Access access;
    int error;
  } cases[] = {
      {"missing.dat", Access::Read, ENOENT},
      {"nofolder\\t.dat", Access::Read, ENOENT},
      {"folder", Access::Read, EISDIR},
      {"folder", Access::ReadWrite, EISDIR},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(OpenShared(c.name, c.access), kInvalidHandle) << c.name;
    EXPECT_EQ(LastError(), c.error) << c.name;
  }

  char buf[4];
  // Both handles are on one file, yet each keeps the access it was opened with: the writer's right
  // to write does not help the reader, nor the other way round.
  Handle reader = OpenShared("t.dat", Access::Read);
  Handle writer = OpenShared("t.dat", Access::Write);
  ASSERT_NE(reader, kInvalidHandle);
  ASSERT_NE(writer, kInvalidHandle);
  EXPECT_EQ(Fs().Write(reader, "x", 1), -1);
  EXPECT_EQ(LastError(), EBADF);
  EXPECT_FALSE(Fs().Truncate(reader));
  EXPECT_EQ(Fs().Read(writer, buf, 1), -1);
  EXPECT_EQ(LastError(), EBADF);
  // All three bytes are still there, so the refused write and truncate changed nothing.
  EXPECT_EQ(Fs().Read(reader, buf, 3), 3);
  Fs().Close(writer);
  Fs().Close(reader);

  // A closed handle is no handle.
  EXPECT_FALSE(Fs().Close(reader));
  EXPECT_EQ(LastError(), EBADF);
  EXPECT_EQ(Fs().Read(reader, buf, 1), -1);
  EXPECT_EQ(Fs().Size(reader), -1);
  EXPECT_FALSE(Fs().LockRange(reader, 0, 1));
}

TEST_F(FileTest, CreateEmptiesTheFileButNotOneThatIsOpen) {
  WriteReal(dir_ / "t.dat", "old contents");
  Handle open = OpenShared("t.dat");
  // The open handle is found although the name is spelled in another case, and although that
  // handle was opened as shared. The check has to come before the file is emptied, as the
  // unchanged contents below show.
  EXPECT_EQ(Fs().Create(Path("T.dat"), false), kInvalidHandle);
  EXPECT_EQ(LastError(), EBUSY);
  EXPECT_EQ(ReadReal(dir_ / "t.dat"), "old contents");
  Fs().Close(open);

  Handle h = Fs().Create(Path("T.dat"), false);  // replaces t.dat, keeps its name
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(Fs().Size(h), 0);
  // Created files are open exclusively.
  EXPECT_EQ(OpenShared("t.dat"), kInvalidHandle);
  EXPECT_EQ(LastError(), EBUSY);
  Fs().Close(h);
  EXPECT_EQ(ReadReal(dir_ / "t.dat"), "");
  // On a disk that tells case apart, a second file T.DAT could have appeared beside t.dat.
  EXPECT_FALSE(fs::exists(dir_.path() / "T.dat"));

  EXPECT_EQ(Fs().Create(Path("nofolder\\t.dat"), false), kInvalidHandle);
  EXPECT_EQ(LastError(), ENOENT);
}

TEST_F(FileTest, ReadOnlyAttributeRefusesWritingEvenToRoot) {
  // The tests may run as root, whom the system itself lets write anything.
  WriteReal(dir_ / "t.dat", "keep");
  ASSERT_TRUE(Fs().SetReadOnly(Path("t.dat"), true));
  auto a = Fs().Attributes(Path("T.DAT"));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->readOnly);
  EXPECT_FALSE(a->directory);
  EXPECT_EQ(a->size, 4);
  // The attribute is kept as the owner's write permission on disk, so it can be checked without
  // the seam.
  EXPECT_EQ(fs::status(dir_.path() / "t.dat").permissions() & fs::perms::owner_write, fs::perms::none);

  for (Access access : {Access::Write, Access::ReadWrite}) {
    EXPECT_EQ(OpenShared("t.dat", access), kInvalidHandle);
    EXPECT_EQ(LastError(), EACCES);
  }
  EXPECT_EQ(Fs().Create(Path("t.dat"), false), kInvalidHandle);
  EXPECT_EQ(LastError(), EACCES);
  // POSIX lets a read-only file be removed when its folder is writable, so this refusal too is the
  // seam's own.
  EXPECT_FALSE(Fs().Delete(Path("t.dat")));
  EXPECT_EQ(LastError(), EACCES);

  Handle r = OpenShared("t.dat", Access::Read);
  ASSERT_NE(r, kInvalidHandle);
  EXPECT_EQ(ReadAll(r), "keep");
  // Another open of the same file for writing cannot reuse a read-only descriptor.
  EXPECT_EQ(OpenShared("t.dat", Access::ReadWrite), kInvalidHandle);
  EXPECT_EQ(LastError(), EACCES);
  Fs().Close(r);

  ASSERT_TRUE(Fs().SetReadOnly(Path("t.dat"), false));
  EXPECT_FALSE(Fs().Attributes(Path("t.dat"))->readOnly);
  Handle w = OpenShared("t.dat", Access::ReadWrite);
  ASSERT_NE(w, kInvalidHandle);
  // Opening for writing does not empty the file: one byte at position 0 turns "keep" into "Keep".
  EXPECT_EQ(Fs().Write(w, "K", 1), 1);
  Fs().Close(w);
  EXPECT_EQ(ReadReal(dir_ / "t.dat"), "Keep");
}

TEST_F(FileTest, AttributesOfFoldersAndMissingNames) {
  fs::create_directory(dir_.path() / "Folder");
  auto a = Fs().Attributes(Path("FOLDER"));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->directory);
  // A missing name gives an empty result, with the reason in LastError().
  EXPECT_FALSE(Fs().Attributes(Path("missing")));
  EXPECT_EQ(LastError(), ENOENT);
}

TEST_F(FileTest, RenameNeverReplacesAnExistingFile) {
  WriteReal(dir_ / "a.dat", "A");
  WriteReal(dir_ / "b.dat", "B");
  // POSIX rename() replaces an existing target without a word, so the seam must look first, and
  // look in any case: B.DAT is b.dat here.
  for (const char* target : {"b.dat", "B.DAT"}) {
    EXPECT_FALSE(Fs().Rename(Path("a.dat"), Path(target))) << target;
    EXPECT_EQ(LastError(), EEXIST);
  }
  EXPECT_EQ(ReadReal(dir_ / "a.dat"), "A");
  EXPECT_EQ(ReadReal(dir_ / "b.dat"), "B");

  EXPECT_TRUE(Fs().Rename(Path("A.dat"), Path("c.dat")));
  EXPECT_FALSE(fs::exists(dir_.path() / "a.dat"));
  EXPECT_EQ(ReadReal(dir_ / "c.dat"), "A");

  // A change of case only renames the file itself.
  EXPECT_TRUE(Fs().Rename(Path("c.dat"), Path("C.DAT")));
  // The list is in byte order, "C" (0x43) before "b" (0x62). It also shows that the new spelling
  // reached the disk, although source and target name the same file.
  EXPECT_EQ(Fs().List(Sys(dir_.str())), (std::vector<std::string>{"C.DAT", "b.dat"}));

  EXPECT_FALSE(Fs().Rename(Path("missing.dat"), Path("d.dat")));
  EXPECT_EQ(LastError(), ENOENT);
  EXPECT_FALSE(Fs().Rename(Path("b.dat"), Path("nofolder\\b.dat")));
  EXPECT_EQ(LastError(), ENOENT);

  Handle h = OpenShared("b.dat");
  // A file that is open cannot be renamed, even when the open is shared.
  EXPECT_FALSE(Fs().Rename(Path("b.dat"), Path("e.dat")));
  EXPECT_EQ(LastError(), EBUSY);
  Fs().Close(h);
  EXPECT_EQ(ReadReal(dir_ / "b.dat"), "B");
}

TEST_F(FileTest, DeleteRemovesOnlyClosedFiles) {
  WriteReal(dir_ / "a.dat", "A");
  Handle h = OpenShared("a.dat");
  // POSIX would unlink an open file; here the open handle blocks the delete, whichever spelling is
  // used.
  EXPECT_FALSE(Fs().Delete(Path("A.DAT")));
  EXPECT_EQ(LastError(), EBUSY);
  Fs().Close(h);
  EXPECT_TRUE(Fs().Delete(Path("A.DAT")));
  EXPECT_FALSE(fs::exists(dir_.path() / "a.dat"));
  EXPECT_FALSE(Fs().Delete(Path("a.dat")));
  EXPECT_EQ(LastError(), ENOENT);
  fs::create_directory(dir_.path() / "folder");
  EXPECT_FALSE(Fs().Delete(Path("folder")));
  EXPECT_TRUE(fs::exists(dir_.path() / "folder"));
}

TEST_F(FileTest, FoldersAreMadeListedAndRemoved) {
  // The second byte of "ソ" in code page 932 is 0x5C, the same as the separator, so the path must
  // be split by whole characters. On disk the names are UTF-8.
  EXPECT_TRUE(Fs().CreateDirectory(Path("x\\ソフト\\z"_sj)));
  EXPECT_TRUE(fs::is_directory(dir_.path() / fs::path(u8"x/ソフト/z")));
  EXPECT_TRUE(Fs().CreateDirectory(Path("X\\ソフト"_sj)));  // exists already: fine
  // Still one entry: "X" was matched to the existing "x" and no second folder was made.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  WriteReal((dir_.path() / fs::path(u8"x/データ.DAT")).string(), "");
  // An ordinary file stands where a parent folder is needed.
  EXPECT_FALSE(Fs().CreateDirectory(Path("x\\データ.DAT\\y"_sj)));
  EXPECT_EQ(Fs().List(Path("X")), (std::vector<std::string>{"ソフト"_sj, "データ.DAT"_sj}));
  // An empty list alone does not tell a missing folder from an empty one; the error does.
  EXPECT_TRUE(Fs().List(Path("missing")).empty());
  EXPECT_EQ(LastError(), ENOENT);

  EXPECT_FALSE(Fs().RemoveDirectory(Path("x\\ソフト"_sj)));
  EXPECT_EQ(LastError(), ENOTEMPTY);
  // Folders go one level at a time, from the inside out: once "z" is gone, its parent is empty and
  // can go too.
  EXPECT_TRUE(Fs().RemoveDirectory(Path("x\\ソフト\\Z"_sj)));
  EXPECT_TRUE(Fs().RemoveDirectory(Path("x\\ソフト"_sj)));
  EXPECT_FALSE(fs::exists(dir_.path() / fs::path(u8"x/ソフト")));
}

TEST_F(FileTest, TemporaryOpenDeletesTheFileAtItsLastClose) {
  WriteReal(dir_ / "tmp.dat", "scratch");
  Handle a = Fs().Open(Path("tmp.dat"), Access::ReadWrite, Share::Shared, true);
  Handle b = OpenShared("tmp.dat");
  ASSERT_NE(a, kInvalidHandle);
  ASSERT_NE(b, kInvalidHandle);
  // The wish to delete belongs to the file and not to the handle: a asked for it, but the file
  // goes when b closes, which did not ask.
  Fs().Close(a);
  EXPECT_TRUE(fs::exists(dir_.path() / "tmp.dat"));
  Fs().Close(b);
  EXPECT_FALSE(fs::exists(dir_.path() / "tmp.dat"));

  // Creating a temporary file does not delete it on close; a later temporary open does.
  Handle c = Fs().Create(Path("made.dat"), true);
  ASSERT_NE(c, kInvalidHandle);
  Fs().Close(c);
  EXPECT_TRUE(fs::exists(dir_.path() / "made.dat"));
  // Read access is enough for the delete at close.
  Handle d = Fs().Open(Path("made.dat"), Access::Read, Share::Exclusive, true);
  ASSERT_NE(d, kInvalidHandle);
  Fs().Close(d);
  EXPECT_FALSE(fs::exists(dir_.path() / "made.dat"));
}

}  // namespace
}  // namespace kiri::os
