// The cabinet writer, read back by an independent reader (cabextract).

#include <gtest/gtest.h>
#include <filesystem>
#include <map>

#include "app/foundation/CABFile.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/Cabextract.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::SystemPath;
using test::WriteFileBytes;
using test::Cabextract;
using test::FilesBelow;

// Writes cabinets from a small source folder and has cabextract unpack them, so the writer is not
// judged by its own reading. The tests cover contents, paths and times, choosing files by pattern,
// a name given twice, and the errors raised. Message boxes are answered with OK and collected in
// boxes, which lets a test tell a silent failure from one shown to the user. Sj turns UTF-8
// literals into the code page 932 text that names are given in.
std::string Sj(std::u8string_view s) { return Utf8ToCp932(Utf8View(s)); }

class CabinetWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageBoxAnswerer([this](const MessageBoxRequest& r) {
      boxes.push_back(r);
      return IDOK;
    });
    fs::create_directories(src / "sub");
    WriteFileBytes(src / "a.txt", "plain text\r\n");
    // Cabinets keep times in two-second steps.
    fs::last_write_time(src / "a.txt", std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1588748890}}));
    // Holds each byte value once, so zero bytes and line-end bytes must come through unchanged.
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    WriteFileBytes(src / fs::path(u8"患者表.dat"), binary);  // 表: a second byte of 0x5C in code page 932
    std::string big;
    // The LL suffix matters: 299999 * 7919 is 2375692081, more than a 32-bit int can hold. The
    // result is larger than one 32 KB MSZIP block, so the data has to be split and joined again.
    for (int i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919LL) % 251);
    WriteFileBytes(src / "sub" / "big.bin", big);
  }
  // The answerer captures this fixture, so it must be removed before the fixture is destroyed.
  void TearDown() override { SetMessageBoxAnswerer({}); }

  std::string Sys(const fs::path& p) const { return SystemPath(p); }

  // Declared before src and out, whose initialisers use its path.
  test::TempDir dir;
  fs::path src = dir.path() / "src";
  fs::path out = dir.path() / "out";
  std::vector<MessageBoxRequest> boxes;
};

TEST_F(CabinetWriter, ThreeFilesReadBackIdentically) {
  for (TCompressionType type : {TCompressionType::typMSZIP, TCompressionType::typNone}) {
    TCABFile cab;
    cab.CABFile = Sys(dir.path() / "kartedata.cab");
    cab.CompressionType = type;
    cab.CABFileContents.Add(Sys(src / "a.txt"));
    cab.CABFileContents.Add(Sys(src / fs::path(u8"患者表.dat")));
    cab.CABFileContents.Add(Sys(src / "sub" / "big.bin"), "data\\");
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    cab.OnCompressProgress = [&](TCABFile&, std::int64_t pos, std::int64_t tot) { progress.emplace_back(pos, tot); };
    ASSERT_TRUE(cab.MakeCabinet());

    // Both passes unpack into the same folder, so files left by the first could hide a fault in
    // the second.
    fs::remove_all(out);
    ASSERT_EQ(Cabextract(dir.path() / "kartedata.cab", out), 0);
    const auto files = FilesBelow(out);
    const std::map<std::string, std::string> expected = {
        {"a.txt", ReadFileBytes(src / "a.txt")},
        {std::string(Utf8View(u8"患者表.dat")), ReadFileBytes(src / fs::path(u8"患者表.dat"))},
        {"data/big.bin", ReadFileBytes(src / "sub" / "big.bin")}};
    EXPECT_EQ(files, expected);
    EXPECT_EQ(fs::last_write_time(out / "a.txt"), fs::last_write_time(src / "a.txt"))
        << "the file's time travels with it";

    ASSERT_FALSE(progress.empty());
    // The total is the size of the sources, not of the compressed data: a.txt has 12 bytes with
    // its line end, and the three add up to 300268. It is therefore the same for both compression
    // types.
    const std::int64_t tot = 12 + 256 + 300000;
    EXPECT_EQ(progress.back(), std::make_pair(tot, tot));
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].first, progress[i].first);
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(CabinetWriter, AddFilesTakesTheMatchingOrdinaryFiles) {
  WriteFileBytes(src / "b.DAT", "b");
  WriteFileBytes(src / ".hidden.dat", "h");
  fs::create_directories(src / "folder.dat");
  TCABFileContents all;
  all.AddFiles(Sys(src) + "\\*.*");
  // The folders sub and folder.dat and the hidden file drop out, even though the pattern takes any
  // name.
  ASSERT_EQ(all.Count(), 3);
  EXPECT_EQ(all.Items(0).Name, Sys(src / "a.txt"));
  EXPECT_EQ(all.Items(1).Name, Sys(src / "b.DAT"));
  EXPECT_EQ(all.Items(2).Name, Sys(src / fs::path(u8"患者表.dat")));
  TCABFileContents dat;
  dat.AddFiles(Sys(src) + "\\*.dat", "t");
  ASSERT_EQ(dat.Count(), 2) << "any letter case; folders and hidden files are left out";
  EXPECT_EQ(dat.Items(0).RelPath, "t");
  // The stored name is the relative folder and the last part of the path. A missing backslash is
  // added between them, and one already there, as in the last check, is not doubled.
  EXPECT_EQ(CabStoredName(dat.Items(1)), "t\\" + Sj(u8"患者表.dat"));
  EXPECT_EQ(CabStoredName({"\\x\\y.txt", Sj(u8"表")}), Sj(u8"表") + "\\y.txt") << "a second byte 0x5C is no separator";
  EXPECT_EQ(CabStoredName({"\\x\\y.txt", "d\\"}), "d\\y.txt");
}

TEST_F(CabinetWriter, ANameGivenTwiceKeepsTheLaterFile) {
  fs::create_directories(src / "other");
  WriteFileBytes(src / "other" / "a.txt", "the later one");
  TCABFile cab;
  cab.CABFile = Sys(dir.path() / "twice.cab");
  cab.CABFileContents.Add(Sys(src / "a.txt"));
  cab.CABFileContents.Add(Sys(src / "other" / "a.txt"));
  // A repeated name is no error: the writing succeeds and the cabinet unpacks to a single a.txt.
  ASSERT_TRUE(cab.MakeCabinet());
  ASSERT_EQ(Cabextract(dir.path() / "twice.cab", out), 0);
  EXPECT_EQ(FilesBelow(out), (std::map<std::string, std::string>{{"a.txt", "the later one"}}));
}

TEST_F(CabinetWriter, FailuresRaiseTheInterfaceErrors) {
  struct Case {
    const char* what;
    std::function<void(TCABFile&)> setUp;
    int code;
    const char* text;
  } cases[] = {
      {"LZX", [](TCABFile& c) { c.CompressionType = TCompressionType::typLZX; }, 5, "Unknown compression type"},
      {"missing source", [this](TCABFile& c) { c.CABFileContents.Add(Sys(src / "gone.txt")); }, 1,
       "Failure opening file to be stored in cabinet"},
      {"cabinet folder missing", [this](TCABFile& c) { c.CABFile = Sys(dir.path() / "no" / "x.cab"); }, 6,
       "Could not create cabinet file"},
  };
  for (const Case& c : cases) {
    TCABFile cab;
    cab.CABFile = Sys(dir.path() / "failed.cab");
    cab.CABFileContents.Add(Sys(src / "a.txt"));
    // Runs after the valid settings, so each case spoils one thing in a cabinet that would
    // otherwise be written. For the missing source, a good file already stands before it in the
    // list.
    c.setUp(cab);
    try {
      cab.MakeCabinet();
      // Reached only when nothing was thrown. The try block is there because both the code and the
      // text of the error are compared.
      ADD_FAILURE() << c.what << ": written";
    } catch (const ECABFileError& e) {
      EXPECT_EQ(e.Code(), c.code) << c.what;
      EXPECT_STREQ(e.what(), c.text) << c.what;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "failed.cab")) << c.what;
  }
  EXPECT_EQ(boxes.size(), 1u) << "the cabinet that cannot be written shows the system's reason";

  os::FaultyFileSystem faulty(os::RealFs());
  os::ScopedFileSystem scoped(faulty);
  // The source exists and opens, but its first read fails, which gives code 2 where a file that
  // cannot be opened gives 1.
  faulty.FailNth(os::Op::Read, 1);
  TCABFile cab;
  cab.CABFile = Sys(dir.path() / "failed.cab");
  cab.CABFileContents.Add(Sys(src / "a.txt"));
  try {
    cab.MakeCabinet();
    ADD_FAILURE() << "written";
  } catch (const ECABFileError& e) {
    EXPECT_EQ(e.Code(), 2);
  }
  // The failed read adds one box to the one counted above.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes.back().caption, "Error");
  EXPECT_FALSE(fs::exists(dir.path() / "failed.cab"));
  EXPECT_EQ(CabErrorText(42), "Unknown error");
  // Writing with LZX is refused above, yet its compression code is still worked out and depends on
  // the memory setting.
  EXPECT_EQ(CabCompressionCode(TCompressionType::typLZX, TLZXMemory::lzxHighest), 5379);
  EXPECT_EQ(CabCompressionCode(TCompressionType::typLZX, TLZXMemory::lzxLowest), 3843);
}

}  // namespace
}  // namespace kiri
