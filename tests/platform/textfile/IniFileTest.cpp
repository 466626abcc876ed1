#include "platform/textfile/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

TEST(IniDocument, ProfileReadingRules) {
  IniDocument doc(
      "; comment\r\n"_sj
      "[表示設定]\r\n"_sj
      "色設定 = 5 \r\n"_sj
      "拡大設定=\r\n"_sj
      "Quoted=\"  a b \"\r\n"_sj
      "Single='x'\r\n"_sj
      "Half=\"x\r\n"_sj
      "色設定=9\r\n"_sj
      "[Other]\n"_sj
      "色設定=7\n"_sj
      "[表示設定]\r\n"_sj
      "late=1\r\n"_sj);
  EXPECT_EQ(doc.ReadString("表示設定"_sj, "色設定"_sj, "2"), "5");       // trimmed, first key wins
  EXPECT_EQ(doc.ReadString("表示設定"_sj, "拡大設定"_sj, "1"), "1");     // empty reads as the default
  EXPECT_EQ(doc.ReadString("表示設定"_sj, "absent", "d"), "d");
  EXPECT_EQ(doc.ReadString("nosection", "色設定"_sj, "d"), "d");
  EXPECT_EQ(doc.ReadString("表示設定"_sj, "quoted", ""), "  a b ");      // one pair of quotes removed
  EXPECT_EQ(doc.ReadString("表示設定"_sj, "SINGLE", ""), "x");
  EXPECT_EQ(doc.ReadString("表示設定"_sj, "half", ""), "\"x");
  EXPECT_EQ(doc.ReadString("OTHER", "色設定"_sj, ""), "7");              // same key, other section
  EXPECT_EQ(doc.ReadString("表示設定"_sj, "late", "0"), "0");            // only the first section counts
  EXPECT_TRUE(doc.ValueExists("表示設定"_sj, "拡大設定"_sj));
  EXPECT_FALSE(doc.ValueExists("表示設定"_sj, "late"));
}

TEST(IniDocument, SectionNameEndingInSecondByte) {
  // "表" is 0x95 0x5C and "ソ" ends in 0x5C; "]" (0x5D) can be a second byte too ("ﾝ" is not, but 0x83 0x5D is "ゾ").
  IniDocument doc("[ゾ]\r\nk=v\r\n"_sj);
  EXPECT_EQ(doc.ReadString("ゾ"_sj, "k", ""), "v");
  doc.WriteString("表ソ"_sj, "キー"_sj, "値"_sj);
  EXPECT_EQ(doc.ReadString("表ソ"_sj, "キー"_sj, ""), "値"_sj);
}

TEST(IniDocument, WritingKeepsTheRestOfTheText) {
  IniDocument doc("[A]\r\nx=1\r\n\r\n; note\r\n[B]\r\nx=2\r\n");
  doc.WriteString("a", "X", "10");   // replaces, whatever the case
  doc.WriteString("A", "y", "3");    // after the section's last key, before the blank line
  doc.WriteString("C", "z", "4");    // new section at the end
  doc.WriteString("B", "v", "a\r\nb");  // a value stays one line
  EXPECT_EQ(doc.Text(), "[A]\r\nX=10\r\ny=3\r\n\r\n; note\r\n[B]\r\nx=2\r\nv=a  b\r\n[C]\r\nz=4\r\n");
  doc.DeleteKey("b", "X");
  doc.EraseSection("a");
  EXPECT_EQ(doc.Text(), "[B]\r\nv=a  b\r\n[C]\r\nz=4\r\n");

  IniDocument empty;
  empty.WriteString("S", "k", "v");
  EXPECT_EQ(empty.Text(), "[S]\r\nk=v\r\n");
}

TEST(IniDocument, Listings) {
  IniDocument doc("[S1]\r\na=1\r\nb = 2\r\njunk\r\n[S2]\r\n");
  TStringList list;
  doc.ReadSections(list);
  EXPECT_EQ(list.Text(), "S1\r\nS2\r\n");
  doc.ReadSection("s1", list);
  EXPECT_EQ(list.Text(), "a\r\nb\r\n");
  doc.ReadSectionValues("S1", list);
  EXPECT_EQ(list.Text(), "a=1\r\nb=2\r\n");
  doc.ReadSection("none", list);
  EXPECT_EQ(list.Count(), 0);
}

TEST(IniFile, RoundTripWithCrLfOnDisk) {
  test::TempDir dir;
  std::string path = Utf8ToCp932(dir.str()) + "\\Tuvor.ini";
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("表示設定"_sj, "色設定"_sj, "2"), "2");  // a missing file reads as defaults
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Tuvor.ini"));
  ini.WriteString("表示設定"_sj, "色設定"_sj, "5");
  ini.WriteInteger("表示設定"_sj, "拡大設定"_sj, 3);
  ini.WriteBool("バックアップ設定"_sj, "Flag", true);
  EXPECT_EQ(ReadBytes(dir.path() / "Tuvor.ini"),
            "[表示設定]\r\n色設定=5\r\n拡大設定=3\r\n[バックアップ設定]\r\nFlag=1\r\n"_sj);
  TIniFile again(path);
  EXPECT_EQ(again.ReadString("表示設定"_sj, "色設定"_sj, "2"), "5");
  EXPECT_EQ(again.ReadInteger("表示設定"_sj, "拡大設定"_sj, 1), 3);
  EXPECT_TRUE(again.ReadBool("バックアップ設定"_sj, "flag", false));
  EXPECT_EQ(again.ReadInteger("表示設定"_sj, "色設定"_sj, 0), 5);
  // No temporary file is left beside the settings.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(IniFile, CaseOfFileSectionAndKeyDoesNotMatter) {
  test::TempDir dir;
  WriteBytes(dir.path() / "Tuvor.ini", "[Server]\r\nServerName = pc01\r\nPort=x\r\n");
  std::string other = Utf8ToCp932(dir.str()) + "\\TuVor.INI";
  TIniFile ini(other);
  EXPECT_EQ(ini.ReadString("SERVER", "servername", ""), "pc01");
  EXPECT_EQ(ini.ReadInteger("server", "port", 12005), 12005);  // not a number
  ini.WriteString("server", "SERVERNAME", "pc02");
  // The existing file was rewritten; no second file appeared.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "TuVor.INI"));
  EXPECT_EQ(ReadBytes(dir.path() / "Tuvor.ini"), "[Server]\r\nSERVERNAME=pc02\r\nPort=x\r\n");
}

TEST(IniFile, WriteFailureRaisesAndLeavesFileAlone) {
  test::TempDir dir;
  TIniFile ini(Utf8ToCp932(dir.str()) + "\\missing\\a.ini");
  EXPECT_THROW(ini.WriteString("s", "k", "v"), EIniFileException);

  // A file that exists but cannot be read is not replaced by one holding only the new value.
  WriteBytes(dir.path() / "b.ini", "[s]\r\nkeep=1\r\n");
  std::string path = Utf8ToCp932(dir.str()) + "\\b.ini";
  os::FaultyFileSystem faulty(os::RealFs());
  {
    os::ScopedFileSystem scope(faulty);
    faulty.FailAlways(os::Op::Open);
    EXPECT_THROW(TIniFile(path).WriteString("s", "k", "v"), EIniFileException);
    TMemIniFile mem(path);
    mem.WriteString("s", "k", "v");
    EXPECT_THROW(mem.UpdateFile(), EIniFileException);
    faulty.Clear();
    faulty.FailNth(os::Op::Write, 1);
    EXPECT_THROW(TIniFile(path).WriteString("s", "k", "v"), EIniFileException);
  }
  EXPECT_EQ(ReadBytes(dir.path() / "b.ini"), "[s]\r\nkeep=1\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(MemIniFile, WritesOnUpdate) {
  test::TempDir dir;
  std::string path = Utf8ToCp932(dir.str()) + "\\Form.ini";
  TMemIniFile mem(path);
  mem.WriteString("Main", "Left", "10");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Form.ini"));
  mem.UpdateFile();
  EXPECT_EQ(TIniFile(path).ReadString("main", "left", ""), "10");
  EXPECT_EQ(TMemIniFile(path).ReadInteger("MAIN", "LEFT", 0), 10);
}

}  // namespace
}  // namespace kiri
