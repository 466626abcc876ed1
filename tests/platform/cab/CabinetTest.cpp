// The cabinet layer: the archive's layout read field by field, the same files read
// back by an independent reader (cabextract), and each failure with its code.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>

#include "platform/cab/Cabinet.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "support/Cabextract.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri::cab {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::SystemPath;
using test::WriteFileBytes;

// Packs small source files with WriteCabinet and examines the archive that lands on disk. U16 and
// U32 pick little-endian numbers out of the raw bytes, Read assembles them into a Layout, and
// DosTime computes the date and time words to compare with. The Cabinet fixture creates fresh
// sources for each test, and ThreeFiles pairs them with their stored names. Other tests unpack
// with cabextract or inject faults through the file system layer, then look at what remains at the
// output path.
std::uint32_t U16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8;
}
// The low half comes first: bytes 01 02 03 04 give 0x0201 and 0x0403, combined to 0x04030201.
std::uint32_t U32(const std::string& b, std::size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// One entry of the cabinet's file table.
struct FileEntry {
  // The order of these members is the order in which Read brace-initialises them, which is also
  // their order in the file; the two-byte fields are simply widened.
  std::uint32_t size, offset, folder, date, time, attributes;
  std::string name;
};

// The cabinet's header, folder and file table as the format lays them out:
//   0 "MSCF", 8 size of the cabinet, 16 offset of the file table, 24 version minor,
//   25 major, 26 folders, 28 files, 30 flags; folders from 36 (data offset 4, data
//   blocks 2, compression 2); each file: size 4, offset in folder 4, folder 2,
//   date 2, time 2, attributes 2, name ending in a zero byte.
struct Layout {
  // Read fills these by position, and this order is not that of the header, so moving a member
  // means moving its initialiser too.
  std::uint32_t size, files, folders, flags, version, compression, dataOffset;
  std::vector<FileEntry> entries;
};

// Parses the bytes without using the code under test. Folder data is taken at the fixed position
// 36, so only the first folder is read and the header must carry no optional fields. A buffer too
// short for a number makes at() throw rather than yield garbage.
Layout Read(const std::string& b) {
  EXPECT_EQ(b.substr(0, 4), "MSCF");
  Layout l{U32(b, 8), U16(b, 28), U16(b, 26), U16(b, 30), U16(b, 24), U16(b, 36 + 6), U32(b, 36), {}};
  std::size_t at = U32(b, 16);
  for (std::uint32_t i = 0; i < l.files; ++i) {
    FileEntry e{U32(b, at), U32(b, at + 4), U16(b, at + 8), U16(b, at + 10), U16(b, at + 12), U16(b, at + 14), {}};
    // The name follows 16 fixed bytes and has no stored length, so its zero byte also locates the
    // next entry: "a.txt" makes an entry of 16 + 5 + 1 = 22 bytes.
    const std::size_t end = b.find('\0', at + 16);
    e.name = b.substr(at + 16, end - at - 16);
    l.entries.push_back(e);
    at = end + 1;
  }
  return l;
}

// A time as the cabinet stores it: local date and time, seconds in two-second steps.
std::pair<std::uint32_t, std::uint32_t> DosTime(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // The year counts from 1980 while tm_year counts from 1900, hence the 80; the month is stored
  // from 1. For a time of 07:08:10 the second word is 7 << 11 | 8 << 5 | 5 = 14597, the 5 being
  // ten seconds in two-second steps.
  return {static_cast<std::uint32_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday),
          static_cast<std::uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2)};
}

class Cabinet : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(dir.path() / "a.txt", "plain text\r\n");
    SetTime(dir.path() / "a.txt", kTime);
    // Holds all 256 byte values, including zero, CR and LF, so text conversion or stopping at a
    // zero byte would show up as a difference.
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    WriteFileBytes(dir.path() / fs::path(u8"患者表.dat"), binary);  // 表: a second byte of 0x5C in code page 932
    SetTime(dir.path() / fs::path(u8"患者表.dat"), kTime);
    WriteFileBytes(dir.path() / "ro.txt", "ro!");
    SetTime(dir.path() / "ro.txt", kTime);
    // Permissions come last, since removing the write bit earlier could block writing the
    // contents. The missing write permission is what the read-only attribute is expected to
    // reflect.
    fs::permissions(dir.path() / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  }
  static void SetTime(const fs::path& p, std::int64_t unix) {
    // The file clock may have another epoch than Unix time, so the seconds are converted instead
    // of being used directly.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{unix}}));
  }
  std::string Sys(const fs::path& p) const { return SystemPath(p); }
  // Each pair is a path on disk and the name to store. Names go in as code page 932, and a
  // backslash separates folders inside the cabinet. The order matters, because the golden test
  // expects entries and offsets in this sequence.
  std::vector<SourceFile> ThreeFiles() const {
    return {{Sys(dir.path() / "a.txt"), "a.txt"},
            {Sys(dir.path() / fs::path(u8"患者表.dat")), Utf8ToCp932(Utf8View(u8"患者表.dat"))},
            {Sys(dir.path() / "ro.txt"), "data\\ro.txt"}};
  }

  static constexpr std::int64_t kTime = 1588748890;  // even: cabinets keep two-second steps
  test::TempDir dir;
  std::string binary;
  // Its initialiser uses dir, so it must stay declared after it.
  std::string cabinet = Sys(dir.path() / "out.cab");
};

TEST_F(Cabinet, GoldenLayoutOfAnUncompressedCabinet) {
  ASSERT_TRUE(WriteCabinet(cabinet, ThreeFiles(), Compression::None).Ok());
  const std::string b = ReadFileBytes(dir.path() / "out.cab");
  const Layout l = Read(b);
  EXPECT_EQ(l.size, b.size());
  // The minor version is the low byte and the major the high one, so 0x0103 is version 1.3.
  EXPECT_EQ(l.version, 0x0103u);
  EXPECT_EQ(l.folders, 1u) << "one folder";
  EXPECT_EQ(l.flags, 0u) << "one cabinet, not split";
  EXPECT_EQ(l.compression, 0u);
  // Stops the test on a wrong count, because the loop below indexes three entries.
  ASSERT_EQ(l.files, 3u);
  const auto [date, time] = DosTime(kTime);
  // Offsets count uncompressed bytes within the folder: 0, then 12 after the text, then 12 + 256 =
  // 268.
  const struct {
    std::string name;
    std::uint32_t size, offset, attributes;
  } expected[] = {{"a.txt", 12, 0, 0x20},
                  {std::string(Utf8View(u8"患者表.dat")), 256, 12, 0x20 | 0x80},  // archive, UTF-8 name
                  {"data\\ro.txt", 3, 268, 0x20 | 0x01}};                          // archive, read-only
  for (std::size_t i = 0; i < 3; ++i) {
    const FileEntry& e = l.entries[i];
    EXPECT_EQ(e.name, expected[i].name);
    EXPECT_EQ(e.size, expected[i].size) << e.name;
    EXPECT_EQ(e.offset, expected[i].offset) << e.name;
    EXPECT_EQ(e.folder, 0u) << e.name;
    EXPECT_EQ(e.attributes, expected[i].attributes) << e.name;
    EXPECT_EQ(e.date, date) << e.name;
    EXPECT_EQ(e.time, time) << e.name;
  }
  // One data block (checksum 4, packed size 2, size 2) holding the files one after another.
  EXPECT_EQ(U16(b, l.dataOffset + 4), 271u);
  // Without compression the packed and unpacked sizes agree: 12 + 256 + 3 = 271.
  EXPECT_EQ(U16(b, l.dataOffset + 6), 271u);
  EXPECT_EQ(b.substr(l.dataOffset + 8, 271), "plain text\r\n" + binary + "ro!");
}

TEST_F(Cabinet, ReadBackIdenticallyWithProgressToTheTotal) {
  std::string big;
  // The product passes 2147483647 near the end of the loop (299999 * 7919 is about 2.38 billion),
  // so it is computed as long long. The file is larger than the 32768 bytes a cabinet block can
  // hold, so its data must span several blocks.
  for (int i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919LL) % 251);
  WriteFileBytes(dir.path() / "big.bin", big);
  std::vector<SourceFile> files = ThreeFiles();
  files.push_back({Sys(dir.path() / "big.bin"), "data\\big.bin"});
  for (Compression c : {Compression::MSZIP, Compression::None}) {
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    ASSERT_TRUE(WriteCabinet(cabinet, files, c, [&](std::int64_t pos, std::int64_t tot) {
                  progress.emplace_back(pos, tot);
                }).Ok());
    EXPECT_EQ(Read(ReadFileBytes(dir.path() / "out.cab")).compression, c == Compression::MSZIP ? 1u : 0u);
    const fs::path out = dir.path() / "unpacked";
    // Clears the first pass's output, which could otherwise hide files missing from the second.
    fs::remove_all(out);
    ASSERT_EQ(test::Cabextract(dir.path() / "out.cab", out), 0);
    const std::map<std::string, std::string> expected = {{"a.txt", "plain text\r\n"},
                                                         {std::string(Utf8View(u8"患者表.dat")), binary},
                                                         {"data/ro.txt", "ro!"},
                                                         {"data/big.bin", big}};
    // Comparing whole maps also catches extra files, and shows that the stored backslash became a
    // folder.
    EXPECT_EQ(test::FilesBelow(out), expected);
    EXPECT_EQ(fs::last_write_time(out / "a.txt"), fs::last_write_time(dir.path() / "a.txt"));
    ASSERT_FALSE(progress.empty());
    // The total counts source bytes, 300271 here, and is the same for both compressions.
    const std::int64_t tot = 12 + 256 + 3 + 300000;
    EXPECT_EQ(progress.back(), std::make_pair(tot, tot));
    // Equal neighbours are allowed; only a step backwards fails.
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].first, progress[i].first);
  }
}

TEST_F(Cabinet, ANameGivenTwiceKeepsTheLaterFileAndTheTotalCountsItOnce) {
  fs::create_directories(dir.path() / "other");
  WriteFileBytes(dir.path() / "other" / "a.txt", "the later one");
  // Starting at -1 makes the checks below fail if the callback is never called.
  std::int64_t lastPos = -1, lastTot = -1;
  ASSERT_TRUE(WriteCabinet(cabinet, {{Sys(dir.path() / "a.txt"), "a.txt"}, {Sys(dir.path() / "other" / "a.txt"), "a.txt"}},
                           Compression::MSZIP, [&](std::int64_t pos, std::int64_t tot) {
                             lastPos = pos;
                             lastTot = tot;
                           }).Ok());
  ASSERT_EQ(test::Cabextract(dir.path() / "out.cab", dir.path() / "unpacked"), 0);
  EXPECT_EQ(test::FilesBelow(dir.path() / "unpacked"), (std::map<std::string, std::string>{{"a.txt", "the later one"}}));
  // Only the 13 bytes of the later file count, not 12 + 13 = 25.
  EXPECT_EQ(lastTot, 13);
  EXPECT_EQ(lastPos, lastTot) << "the progress reaches its total";
}

TEST_F(Cabinet, FailuresGiveTheInterfaceCodesAndLeaveThePreviousCabinet) {
  // Known contents at the output path; the last check of this test expects them to survive all the
  // failed writes.
  WriteFileBytes(dir.path() / "out.cab", "previous");
  fs::create_directories(dir.path() / "folder");
  struct Case {
    const char* what;
    std::vector<SourceFile> files;
    Compression compression;
    std::string cabinet;
    WriteResult result;
  } cases[] = {
      {"LZX", ThreeFiles(), Compression::LZX, cabinet, {kUnknownCompression, 0}},
      {"missing source", {{Sys(dir.path() / "gone.txt"), "gone.txt"}}, Compression::MSZIP, cabinet, {kOpenFile, 0}},
      {"a folder as source", {{Sys(dir.path() / "folder"), "folder"}}, Compression::MSZIP, cabinet, {kOpenFile, 0}},
      {"cabinet folder missing", ThreeFiles(), Compression::MSZIP, Sys(dir.path() / "no" / "x.cab"),
       {kCreateCabinet, ENOENT}},
  };
  for (const Case& c : cases) {
    const WriteResult r = WriteCabinet(c.cabinet, c.files, c.compression);
    EXPECT_EQ(r.code, c.result.code) << c.what;
    EXPECT_EQ(r.systemError, c.result.systemError) << c.what;
    EXPECT_FALSE(r.Ok()) << c.what;
  }
  // A missing target folder is reported, not created.
  EXPECT_FALSE(fs::exists(dir.path() / "no"));

  os::FaultyFileSystem faulty(os::RealFs());
  // Declared after faulty, so it is destroyed first and never outlives the object it refers to.
  os::ScopedFileSystem scoped(faulty);
  faulty.FailNth(os::Op::Read, 1, EIO);
  WriteResult r = WriteCabinet(cabinet, ThreeFiles(), Compression::MSZIP);
  EXPECT_EQ(r.code, kReadFile);
  EXPECT_EQ(r.systemError, EIO);
  // The read fault is removed before the write fault is set, so the next result can only come from
  // the write.
  faulty.Clear();
  faulty.FailNth(os::Op::Write, 1, ENOSPC);
  r = WriteCabinet(cabinet, ThreeFiles(), Compression::MSZIP);
  EXPECT_EQ(r.code, kCreateCabinet);
  EXPECT_EQ(r.systemError, ENOSPC);
  faulty.Clear();
  // Earlier calls have already opened files, so the count is compared with this snapshot rather
  // than with zero.
  const int opens = faulty.Count(os::Op::Open);
  r = WriteCabinet(cabinet, ThreeFiles(), Compression::LZX);
  EXPECT_EQ(faulty.Count(os::Op::Open), opens) << "LZX is refused before any file is read";
  EXPECT_EQ(ReadFileBytes(dir.path() / "out.cab"), "previous");
}

TEST(CabinetErrors, TheInterfaceTexts) {
  const std::map<int, std::string> texts = {{0, "No error"},
                                            {1, "Failure opening file to be stored in cabinet"},
                                            {2, "Failure reading file to be stored in cabinet"},
                                            {3, "Insufficient memory in FCI"},
                                            {4, "Could not create a temporary file"},
                                            {5, "Unknown compression type"},
                                            {6, "Could not create cabinet file"},
                                            {7, "Client requested abort"},
                                            {8, "Failure compressing data"},
                                            {9, "Unknown error"},
                                            {-1, "Unknown error"}};
  // Codes 9 and -1 lie outside the specific texts and share the fallback.
  for (const auto& [code, text] : texts) EXPECT_EQ(ErrorText(code), text) << code;
}

}  // namespace
}  // namespace kiri::cab
