/*
 * Checks the helpers that take file names and texts apart, and the maker of unique temporary file
 * names. Most tests walk a table of inputs and expected outputs and print the input of a failing
 * row. Double-byte characters run through these tables because the second byte of one can equal a
 * backslash or a bar, where a plain byte search would split the character. The temporary-name
 * tests share a fixture that starts the engine library before each test and stops it afterwards.
 */
#include "db/support/Names.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>
#include <thread>

#include "db/support/EngineLibrary.h"
#include "db/support/FileLayer.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

// ソ is 0x83 0x5C: its second byte is a backslash. ヂ is 0x83 0x61: its second
// byte is a lower-case a.
const std::string& So() { return "ソ"_sj; }

struct Case1 {
  std::string in;
  std::string out;
};

TEST(NamesPaths, ConvertSlashesToBackslashes) {
  const Case1 cases[] = {
      {"", ""}, {"a/b/c", "a\\b\\c"}, {"c:/data/", "c:\\data\\"}, {So() + "/x", So() + "\\x"}, {"a\\b", "a\\b"}};
  for (const auto& c : cases) EXPECT_EQ(ConvertSlashesToBackslashes(c.in), c.out) << c.in;
}

TEST(NamesPaths, AddTrailingBackslash) {
  const Case1 cases[] = {
      {"", ""},
      {" \t", ""},
      {"c:\\data", "c:\\data\\"},
      {"c:\\data\\", "c:\\data\\"},
      {"c:\\data\\ ", "c:\\data\\"},
      {"  c:\\data  ", "c:\\data\\"},
      {"c:\\" + So(), "c:\\" + So() + "\\"},  // the second byte of ソ is no delimiter
      {"c:\\" + So() + "\\", "c:\\" + So() + "\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddTrailingBackslash(c.in), c.out) << c.in;
}

// Outer blanks are trimmed before the backslashes, and a whole run of backslashes goes. The 0x5C
// inside ソ has to stay, since removing it would leave half a character.
TEST(NamesPaths, StripBackslashes) {
  const Case1 trailing[] = {
      {"", ""},         {"c:\\data\\\\", "c:\\data"}, {" c:\\data\\ ", "c:\\data"},
      {" \\ ", ""},     {"c:\\" + So(), "c:\\" + So()}, {"c:\\" + So() + "\\", "c:\\" + So()},
      {So(), So()},
  };
  for (const auto& c : trailing) EXPECT_EQ(StripTrailingBackslashes(c.in), c.out) << c.in;

  const Case1 leading[] = {{"", ""}, {"\\\\a\\", "a\\"}, {" \\a", "a"}, {So(), So()}, {"\\" + So(), So()}};
  for (const auto& c : leading) EXPECT_EQ(StripLeadingBackslashes(c.in), c.out) << c.in;

  const Case1 enclosing[] = {{"", ""},
                             {"\\", ""},
                             {" \\a\\b\\ ", "a\\b"},
                             {"\\" + So() + "\\", So()},
                             {"\\\\" + So(), So()},
                             {"\\ a \\", "a"}};
  for (const auto& c : enclosing) EXPECT_EQ(StripEnclosingBackslashes(c.in), c.out) << c.in;
}

// A colon or a real backslash makes a name a path, and so does an empty name. A forward slash does
// not count.
TEST(NamesPaths, NameContainsPath) {
  const std::pair<std::string, bool> cases[] = {
      {"C:ORDERS", true}, {"sub\\orders", true}, {"", true},          {"orders", false},
      {So(), false},      {So() + "フト"_sj, false}, {So() + "\\x", true}, {"a/b", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(NameContainsPath(name), expected) << name;
}

// With an empty extension whatever follows the last dot goes: "name.tar.gz" gives "name.tar". A
// given extension must match the end, ignoring letter case, or the name stays as it is. A dot in
// the directory part starts no extension.
TEST(NamesPaths, StripFileExtension) {
  struct Case {
    std::string name, ext, out;
  };
  const Case cases[] = {
      {"c:\\a.b\\name", "", "c:\\a.b\\name"},
      {"name.dat", ".DAT", "name"},
      {"name.idx", ".DAT", "name.idx"},
      {"name.tar.gz", "", "name.tar"},
      {"name", "", "name"},
      {"name", ".DAT", "name"},
      {".dat", ".DAT", ""},
      {"a.b\\" + So(), "", "a.b\\" + So()},
      {So() + ".dat", ".DAT", So()},
      {"dir.x\\" + So() + ".DAT", ".dat", "dir.x\\" + So()},
  };
  for (const auto& c : cases) EXPECT_EQ(StripFileExtension(c.name, c.ext), c.out) << c.name << " " << c.ext;
}

TEST(NamesPaths, ExtractBareFileName) {
  struct Case {
    std::string path, ext, out;
  };
  const Case cases[] = {
      {"c:\\data\\orders.dat", ".DAT", "orders"},
      {"c:\\data\\orders.dat", "", "orders"},
      {"c:\\data\\orders.idx", ".DAT", "orders.idx"},
      {"c:orders.dat", "", "orders"},
      {"orders", ".DAT", "orders"},
      {"c:\\data\\", "", ""},
      {"d\\" + So(), "", So()},  // ソ's second byte must not be taken for the last "\"
      {"c:\\" + So() + ".dat", ".DAT", So()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractBareFileName(c.path, c.ext), c.out) << c.path;
    std::string out;
    ExtractBareFileName(c.path, c.ext, out);
    EXPECT_EQ(out, c.out);
  }
}

// The old extension is replaced only where the name ends in it. Otherwise the new one is appended,
// so "orders.txt" becomes "orders.txt.DAT".
TEST(NamesPaths, ChangeOrAppendFileExt) {
  struct Case {
    std::string name, oldExt, newExt, out;
  };
  const Case cases[] = {
      {"orders", ".DAT", ".DAT", "orders.DAT"},
      {"orders.dat", ".DAT", ".IDX", "orders.IDX"},
      {"orders.txt", ".DAT", ".DAT", "orders.txt.DAT"},
      {" orders.dat ", ".DAT", ".BLB", "orders.BLB"},
      {"c:\\x.y\\orders", ".DAT", ".DAT", "c:\\x.y\\orders.DAT"},
      {"c:x.dat", ".DAT", ".IDX", "c:x.IDX"},
      {So() + ".dat", ".DAT", ".IDX", So() + ".IDX"},
      {"a.b\\" + So(), ".DAT", ".DAT", "a.b\\" + So() + ".DAT"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeOrAppendFileExt(c.name, c.oldExt, c.newExt), c.out) << c.name;
}

// An apostrophe or a double quote collapses only its own pairs, while '[' collapses both kinds.
// Each pair is used up once, so three apostrophes give two: one from the pair and the one without
// a partner.
TEST(NamesText, StripLineBreaksAndCollapseQuotes) {
  EXPECT_EQ(StripLineBreaks("a\r\nb\nc\r"), "abc");
  struct Case {
    char quote;
    std::string in, out;
  };
  const Case cases[] = {
      {'\'', "it''s", "it's"},
      {'\'', "say \"\"hi\"\"", "say \"\"hi\"\""},
      {'"', "a\"\"b''c", "a\"b''c"},
      {'[', "a''b\"\"c", "a'b\"c"},
      {'\'', "''''", "''"},  // two pairs stay two quotes
      {'\'', "'''", "''"},
      {'\'', "", ""},
      {'\'', So() + "''", So() + "'"},
  };
  for (const auto& c : cases) EXPECT_EQ(CollapseDoubledQuotes(c.quote, c.in), c.out) << c.in;
}

// What stands before the first delimiter goes to part, and text keeps what follows it. Without a
// delimiter everything goes to part and text ends up empty. Only one delimiter is used up, so "a
// b" leaves " b".
TEST(NamesText, CutAtDelimiter) {
  struct Case {
    std::string text;
    char delimiter;
    std::string part, rest;
  };
  const Case cases[] = {
      {"a b", ' ', "a", "b"},
      {"ab", ' ', "ab", ""},
      {"a  b", ' ', "a", " b"},
      {" b", ' ', "", "b"},
      {"", ' ', "", ""},
      {So() + "\\x", '\\', So(), "x"},
      {"ポ|x"_sj, '|', "ポ"_sj, "x"},  // ポ is 0x83 0x7C
  };
  for (const auto& c : cases) {
    // part starts with old contents to show that it is overwritten even when the result is empty.
    std::string text = c.text, part = "old";
    CutAtDelimiter(text, c.delimiter, part);
    EXPECT_EQ(part, c.part) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

TEST(NamesText, PadCopyAndLastPos) {
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  EXPECT_EQ(PadLeft("1234", 3, '0'), "1234");
  EXPECT_EQ(PadLeft("", 2, ' '), "  ");

  // Counts are in bytes, but a double-byte character is copied whole or not at all: two bytes from
  // the front of "aソ" would end inside ソ, so only "a" comes back.
  EXPECT_EQ(CopyLeadingChars("abc", 2), "ab");
  EXPECT_EQ(CopyLeadingChars("abc", 9), "abc");
  EXPECT_EQ(CopyLeadingChars("a" + So(), 2), "a");
  EXPECT_EQ(CopyLeadingChars("abc", 0), "");
  EXPECT_EQ(CopyTrailingChars("abc", 2), "bc");
  EXPECT_EQ(CopyTrailingChars(So() + "a", 2), "a");
  EXPECT_EQ(CopyTrailingChars(So() + "a", 3), So() + "a");
  EXPECT_EQ(CopyTrailingChars("abc", -1), "");

  // Positions are counted in bytes from 1, and 0 means not found. ソ fills bytes 1 and 2, so the
  // real backslash after it is at 3.
  EXPECT_EQ(LastPos("ab", "abcab"), 4);
  EXPECT_EQ(LastPos("x", "abc"), 0);
  EXPECT_EQ(LastPos("", "abc"), 0);
  EXPECT_EQ(LastPos("\\", So()), 0);
  EXPECT_EQ(LastPos("\\", So() + "\\"), 3);
}

TEST(NamesMemory, ListsBuffersAndNumbers) {
  std::vector<int*> source;
  // Room for ten against two stored items lets the capacity check show that the copy takes over
  // room as well as items.
  source.reserve(10);
  int a = 1, b = 2;
  source = {&a, &b};
  std::vector<int*> dest = {&b, &b, &b};
  CopyListItems(dest, source);
  EXPECT_EQ(dest, source);
  EXPECT_GE(dest.capacity(), source.capacity());

  char* block = static_cast<char*>(std::malloc(16));
  FreeBufferAndNil(block);
  EXPECT_EQ(block, nullptr);
  FreeBufferAndNil(block);  // a null reference is left alone
  auto owned = std::make_unique<char[]>(8);
  FreeBufferAndNil(owned);
  EXPECT_FALSE(owned);

  EXPECT_EQ(NegateInteger(5), -5);
  EXPECT_EQ(NegateInteger(-7), 7);
  EXPECT_EQ(NegateInteger(0), 0);
  // The positive counterpart of INT_MIN does not fit in an int, so the value comes back unchanged.
  EXPECT_EQ(NegateInteger(INT_MIN), INT_MIN);
}

// Gives each test a started engine library and a directory of its own. As a member, dir_ outlives
// TearDown and still exists while the library stops.
class TempNames : public ::testing::Test {
 protected:
  void SetUp() override { StartEngineLibrary(); }
  void TearDown() override { StopEngineLibrary(); }
  test::TempDir dir_;
};

// The first five digits of the calling thread's id, or all of them if there are fewer: 1234567
// gives "12345". Call it on the thread that makes the name.
std::string ThreadPrefix() {
  std::string t = std::to_string(static_cast<std::int32_t>(gettid()));
  return t.substr(0, 5);
}

// Making a name also creates the file, and that is what moves the next call on to 1. The second
// call passes a trailing backslash, which must not be doubled.
TEST_F(TempNames, TakesTheNextFreeNumberAndClaimsIt) {
  std::string first = MakeUniqueTempFileName(dir_.str(), ".TMP", false);
  EXPECT_EQ(first, dir_.str() + "\\" + ThreadPrefix() + "0.TMP");
  EXPECT_TRUE(std::filesystem::exists(os::MapPath(first)));
  // The candidate with 0 is taken now, so the next one has 1.
  std::string second = MakeUniqueTempFileName(dir_.str() + "\\", ".TMP", false);
  EXPECT_EQ(second, dir_.str() + "\\" + ThreadPrefix() + "1.TMP");
}

TEST_F(TempNames, EmptyDirectoryMeansThePrivateFolder) {
  std::string name = MakeUniqueTempFileName("", ".TMP", false);
  EXPECT_EQ(name.rfind(os::PrivateTempDir() + "\\", 0), 0u) << name;
  EXPECT_TRUE(std::filesystem::exists(os::MapPath(name)));
  // This file lies outside dir_, so the test removes it itself.
  std::filesystem::remove(os::MapPath(name));
}

TEST_F(TempNames, ConcurrentThreadsNeverShareAName) {
  // Thread ids may share their first five digits; the exclusive create keeps the
  // names apart all the same.
  constexpr int kThreads = 8, kEach = 20;
  // The lists all exist before the threads start and each thread appends only to its own, so no
  // lock is needed.
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) names[t].push_back(MakeUniqueTempFileName(dir_.str(), ".TMP", false));
    });
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& v : names) all.insert(v.begin(), v.end());
  // A name given out twice would collapse in the set and leave fewer than 160.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

// An in-memory name is proposed but not claimed: EngineFileExists still says no right after the
// call. CreateFile is what takes number 0, and closing the file does not give it back.
TEST_F(TempNames, InMemoryNamesSkipRegisteredFiles) {
  std::string first = MakeUniqueTempFileName("MEM", ".TMP", true);
  EXPECT_EQ(first, "MEM\\" + ThreadPrefix() + "0.TMP");
  EXPECT_FALSE(EngineFileExists(first, true));
  TAbstractFile* file = nullptr;
  std::int32_t id = FileList()->CreateFile(first, true, false, file);
  ASSERT_GT(id, 0);
  ASSERT_EQ(FileList()->CloseFile(file, true, id), 0);
  EXPECT_TRUE(EngineFileExists(first, true));
  EXPECT_FALSE(EngineFileExists(first, false));
  EXPECT_EQ(MakeUniqueTempFileName("MEM", ".TMP", true), "MEM\\" + ThreadPrefix() + "1.TMP");
}

}  // namespace
}  // namespace kiri
