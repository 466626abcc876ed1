/*
 * Tests the reading of kartekihon.dat, a code page 932 text of field blocks, choice lists and form
 * titles, and the upgrades that reading makes in that file. A test writes a small file, lets
 * TeigiFileRead fill the global lists, then checks those lists and often the bytes of the file,
 * since an upgrade must happen once and leave everything else alone. TeigiList is indexed by kind:
 * 1 clients, 3 treatments, 4 schedule, 5 phone book. Because the lists are global, the fixture
 * resets them around each test. The last test holds the shipped sample file to the same rules.
 */
#include "app/foundation/RecordDefinitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "app/foundation/ProgramState.h"
#include "platform/text/Cp932.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::SystemPath;
using test::WriteFileBytes;

// Lines of code page 932 text joined with CR LF.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  // The last line gets its CR LF as well, so the files made here end with a line end.
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Blank lines are kept as empty strings, so line offsets can be checked, but the closing CR LF
// adds no extra one: "a", CR LF, CR LF, "b", CR LF gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    out.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// Counts the lines that contain the text, not its occurrences, while IndexOf below wants the whole
// line equal and gives the first match or -1.
int CountOf(const std::vector<std::string>& lines, const std::string& needle) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(needle) != std::string::npos;
  }));
}

int IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

// The column names of one kind in the order they were read, which is how the tests see where an
// upgrade has put a field.
std::vector<std::string> Columns(int kind) {
  std::vector<std::string> out;
  for (const teigiType& t : TeigiList[kind].Items) out.push_back(t.FieldName);
  return out;
}

class Definitions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first and the folder after it, the order used again wherever a test imitates
    // a new run of the program.
    ProgramStateReset();
    SetiRec.BaseFolder = SystemPath(dir_.path());
  }
  void TearDown() override { ProgramStateReset(); }
  fs::path DefFile() const { return dir_.path() / "kartekihon.dat"; }
  void Write(const std::string& bytes) const {
    // Binary mode keeps CR LF and the code page 932 bytes as given. The stream closes on return,
    // so the text is on disk before it is read.
    std::ofstream out(DefFile(), std::ios::binary);
    out << bytes;
  }

  test::TempDir dir_;
};

// A definitions file of an earlier version: no phone-book block, no corporate name.
std::string OldFile() {
  // Both blocks have namae1, but only the client block is to gain a corporate name. The key
  // "other" is neither the staff label nor a choice list and has to be ignored, and [formtitol]
  // has no title for kind 5.
  return Lines({
      "[ユーザー定義]"_sj,
      "1=idno,患者番号,,1,0,0,1"_sj,
      "2=namae1,名前,,1,1,1,1"_sj,
      "3=furigana1,フリガナ,,1,1,1,1"_sj,
      "[END]",
      "",
      "[予定定義]"_sj,
      "1=timeline,予約日,,1,0,1,1"_sj,
      "2=namae1,名前,,1,1,1,1"_sj,
      "[END]",
      "",
      "[slist]",
      "tantou=1,担当者,1"_sj,
      "slistn1=1,敬称,1"_sj,
      "clist2=0,症状,0"_sj,
      "other=1,無視,1"_sj,
      "[END]",
      "",
      "[formtitol]",
      "1=患者"_sj,
  });
}

// Creating the temp and image folders does not depend on the definitions file, so they are there
// even when the read reports false.
TEST_F(Definitions, MissingFileGivesFalseButMakesTheFolders) {
  EXPECT_FALSE(TeigiFileRead());
  EXPECT_TRUE(fs::is_directory(dir_.path() / "temp"));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "image"));
  EXPECT_TRUE(TeigiList[1].Items.empty());
}

TEST_F(Definitions, OldFileGainsThePhoneBookBlockOnce) {
  Write(OldFile());
  ASSERT_TRUE(TeigiFileRead());
  std::string once = ReadFileBytes(DefFile());
  std::vector<std::string> lines = SplitLines(once);

  EXPECT_EQ(CountOf(lines, "[電話帳定義]"_sj), 1);
  int tel = IndexOf(lines, "[電話帳定義]"_sj);
  int slist = IndexOf(lines, "[slist]");
  // The block stands after the schedule block's end, separated by blank lines.
  EXPECT_EQ(lines[tel - 1], "");
  EXPECT_EQ(lines[tel - 2], "[END]");
  EXPECT_EQ(lines[slist - 1], "");
  EXPECT_EQ(lines[slist - 2], "[END]");
  EXPECT_EQ(lines[tel + 1], "1=idno,ID,,0,0,0,0");
  // Items are numbered from 1 straight after the block's heading, so item n stands at tel + n and
  // the 18th is the last.
  EXPECT_EQ(lines[tel + 18], "18=memo1,メモ,,0,1,1,1"_sj);
  // The title of kind 5 is written into the INI section of the same file.
  EXPECT_EQ(TeigiList[5].Title, "電話帳"_sj);
  // The title already in the section must survive the writing of the new one.
  EXPECT_NE(once.find("[formtitol]\r\n1=患者\r\n"_sj), std::string::npos);
  EXPECT_EQ(TeigiList[5].Items.size(), 18u);
  // Had the new block landed inside the schedule block, its fields would show up here.
  EXPECT_EQ(Columns(4), (std::vector<std::string>{"timeline", "namae1"}));

  // Stands for the next start of the program. Comparing the bytes shows that an upgraded file is
  // recognised and neither block nor title is added again.
  ProgramStateReset();
  SetiRec.BaseFolder = SystemPath(dir_.path());
  ASSERT_TRUE(TeigiFileRead());
  EXPECT_EQ(ReadFileBytes(DefFile()), once);  // nothing more changes
}

// In OldFile the line above [slist] is blank; here it is the schedule's [END]. A block put one
// line above [slist] would fall before that [END] and tear the schedule block apart.
TEST_F(Definitions, PhoneBookBlockNeverLandsInsideTheBlockBeforeSlist) {
  Write(Lines({"[予定定義]"_sj, "1=timeline,予約日,,1,0,1,1"_sj, "[END]", "[slist]", "[END]"}));
  ASSERT_TRUE(TeigiFileRead());
  EXPECT_EQ(Columns(4), (std::vector<std::string>{"timeline"}));
  EXPECT_EQ(TeigiList[5].Items.size(), 18u);
  std::vector<std::string> lines = SplitLines(ReadFileBytes(DefFile()));
  EXPECT_EQ(lines[IndexOf(lines, "[slist]") - 1], "[END]");
}

// With [slist] as the very first line its entries are not read and no phone-book block is
// inserted. The client block already has namae0, so the corporate-name upgrade has nothing to
// write either and the file must keep its bytes.
TEST_F(Definitions, SlistOnTheFirstLineIsNotABlock) {
  Write(Lines({"[slist]", "slistn1=1,敬称,1"_sj, "tantou=1,担当者,1"_sj, "[END]", "[ユーザー定義]"_sj,
               "1=namae0,法人名,,0,1,0,0"_sj, "[END]"}));
  std::string before = ReadFileBytes(DefFile());
  ASSERT_TRUE(TeigiFileRead());
  EXPECT_EQ(ReadFileBytes(DefFile()), before);
  EXPECT_TRUE(SelectMenuList.empty());
  EXPECT_EQ(TantouLabel, "");
  EXPECT_TRUE(TeigiList[5].Items.empty());
}

TEST_F(Definitions, CorporateNameIsAddedOnceToClientsAndPhoneBook) {
  Write(OldFile());
  ASSERT_TRUE(TeigiFileRead());
  // The new field goes directly before namae1, not at the end or by number, which makes it item 1
  // counted from 0.
  EXPECT_EQ(Columns(1), (std::vector<std::string>{"idno", "namae0", "namae1", "furigana1"}));
  const teigiType& added = TeigiList[1].Items[1];
  EXPECT_EQ(added.KiteiName, "法人名"_sj);
  EXPECT_FALSE(added.Hyoji);
  EXPECT_TRUE(added.Ime);
  EXPECT_FALSE(added.Nyuryoku);
  // The phone-book block brings its own; the schedule block gets none.
  std::vector<std::string> cols5 = Columns(5);
  EXPECT_EQ(std::count(cols5.begin(), cols5.end(), "namae0"), 1);
  std::vector<std::string> cols4 = Columns(4);
  EXPECT_EQ(std::count(cols4.begin(), cols4.end(), "namae0"), 0);
  std::vector<std::string> lines = SplitLines(ReadFileBytes(DefFile()));
  // One line is the field added to the clients, the other came with the phone-book block.
  EXPECT_EQ(CountOf(lines, "namae0"), 2);
}

// Without a namae1 to stand before, the field becomes the last of its block. The phone book here
// already has namae0 and must not get a second one.
TEST_F(Definitions, CorporateNameGoesBeforeTheEndWithoutNamae1) {
  Write(Lines({"[ユーザー定義]"_sj, "1=idno,患者番号,,1,0,0,1"_sj, "[END]", "", "[電話帳定義]"_sj,
               "1=namae0,法人名,,0,1,0,0"_sj, "2=namae1,名前,,1,1,1,1"_sj, "[END]"}));
  ASSERT_TRUE(TeigiFileRead());
  EXPECT_EQ(Columns(1), (std::vector<std::string>{"idno", "namae0"}));
  EXPECT_EQ(Columns(5), (std::vector<std::string>{"namae0", "namae1"}));
}

// After the column, the standard name and the own name come the flags, in the order Hyoji, Ime,
// Nyuryoku, Tyusyutu and an optional Flag8. So "1,0,1,0" sets Hyoji and Nyuryoku and leaves the
// others false.
TEST_F(Definitions, FlagOrderOfTheFileMapsToTheFields) {
  struct Case {
    std::string line;
    const char* column;
    bool hyoji, ime, nyuryoku, tyusyutu, flag8;
  };
  const Case cases[] = {
      {"1=tel1,電話,,1,0,1,0"_sj, "tel1", true, false, true, false, false},
      {"2=tel2,電話,,0,1,0,1"_sj, "tel2", false, true, false, true, false},
      {"3=tel3,電話,,0,0,0,0,1"_sj, "tel3", false, false, false, false, true},
      {"4=memo1,メモ,,1,1,1,1,0"_sj, "memo1", true, true, true, true, false},
      {"5=num1,金額,,2,yes,,1"_sj, "num1", false, false, false, true, false},  // only "1" is true
      {"6=num2,金額"_sj, "num2", false, false, false, false, false},           // missing flags
      {"koumoku1,備考,,1,1,1,1"_sj, "koumoku1", true, true, true, true, false},  // no "="
  };
  for (const Case& c : cases) {
    teigiType t = TeigiLineParse(c.line);
    EXPECT_EQ(t.FieldName, c.column);
    EXPECT_EQ(t.Hyoji, c.hyoji) << c.column;
    EXPECT_EQ(t.Ime, c.ime) << c.column;
    EXPECT_EQ(t.Nyuryoku, c.nyuryoku) << c.column;
    EXPECT_EQ(t.Tyusyutu, c.tyusyutu) << c.column;
    EXPECT_EQ(t.Flag8, c.flag8) << c.column;
  }
  // A filled third part is the field's own name and wins as the displayed name; when it is empty,
  // the standard name in the second part is displayed.
  teigiType named = TeigiLineParse("3=namae1,名前,様式名,1,1,1,1"_sj);
  EXPECT_EQ(named.KoumokuName, "様式名"_sj);
  EXPECT_EQ(named.HyojiName, "様式名"_sj);
  teigiType plain = TeigiLineParse("3=namae1,名前,,1,1,1,1"_sj);
  EXPECT_EQ(plain.HyojiName, "名前"_sj);
}

// Title 2 is empty, 3 is missing and 4 is only blanks, and all three count as not given. The
// phone-book block is already there, so kind 5 shows its plain default and not the longer title
// that the upgrade writes.
TEST_F(Definitions, TitlesFallBackToTheirDefaults) {
  Write(Lines({"[ユーザー定義]"_sj, "1=namae0,法人名,,0,1,0,0"_sj, "[END]", "", "[電話帳定義]"_sj,
               "1=namae0,法人名,,0,1,0,0"_sj, "[END]", "", "[formtitol]", "1=顧客"_sj, "2=", "4=  "}));
  ASSERT_TRUE(TeigiFileRead());
  EXPECT_EQ(TeigiList[1].Title, "顧客"_sj);
  EXPECT_EQ(TeigiList[2].Title, "カルテ"_sj);
  EXPECT_EQ(TeigiList[3].Title, "施術"_sj);
  EXPECT_EQ(TeigiList[4].Title, "予約"_sj);
  EXPECT_EQ(TeigiList[5].Title, "電話"_sj);
}

TEST_F(Definitions, ChoiceMenuAndStaffLabelAreReadOncePerRun) {
  Write(OldFile());
  ASSERT_TRUE(TeigiFileRead());
  EXPECT_EQ(TantouLabel, "担当者"_sj);
  // Of the four entries in the file, tantou becomes the staff label and "other" is dropped, which
  // leaves two.
  ASSERT_EQ(SelectMenuList.size(), 2u);
  EXPECT_EQ(SelectMenuList[0].Key, "slistn1");
  EXPECT_EQ(SelectMenuList[0].Label, "敬称"_sj);
  EXPECT_TRUE(SelectMenuList[0].MenuFlag);
  EXPECT_TRUE(SelectMenuList[0].ListFlag);
  EXPECT_EQ(SelectMenuList[1].Key, "clist2");
  EXPECT_FALSE(SelectMenuList[1].MenuFlag);
  EXPECT_TRUE(SlistFlagGet("slistn1"));
  EXPECT_FALSE(SlistFlagGet("clist2"));
  EXPECT_FALSE(SlistFlagGet("other"));
  // A second read keeps the entries as they are.
  ASSERT_TRUE(TeigiFileRead());
  // No reset came between the reads, so appending once more would give four.
  EXPECT_EQ(SelectMenuList.size(), 2u);
}

// Lookups match the column exactly, case included, and a column or kind that does not exist gives
// an empty name or false. TeigiKoumokuName takes the kind first, unlike the other two lookups by
// column, and leaves the caller's string alone when it finds nothing.
TEST_F(Definitions, LookupsByColumnAndKind) {
  Write(Lines({"[施術定義]"_sj, "1=timeline,施術日,来院日,1,0,1,1"_sj, "2=tantou,担当者,,1,0,1,1"_sj, "[END]",
               "", "[ユーザー定義]"_sj, "1=namae0,法人名,,0,1,0,0"_sj, "[END]", "", "[電話帳定義]"_sj,
               "1=namae0,法人名,,0,1,0,0"_sj, "[END]"}));
  ASSERT_TRUE(TeigiFileRead());
  EXPECT_TRUE(TeigiList[3].TantouUmu);
  EXPECT_FALSE(TeigiList[1].TantouUmu);
  EXPECT_EQ(TeigiHyojiName("timeline", 3), "来院日"_sj);
  EXPECT_EQ(TeigiHyojiName("tantou", 3), "担当者"_sj);
  EXPECT_EQ(TeigiHyojiName("timeline", 1), "");
  EXPECT_EQ(TeigiHyojiName("timeline", 9), "");
  EXPECT_TRUE(TeigiFieldUmu("tantou", 3));
  EXPECT_FALSE(TeigiFieldUmu("Tantou", 3));
  std::string name = "unchanged";
  EXPECT_FALSE(TeigiKoumokuName(3, "num1", name));
  EXPECT_EQ(name, "unchanged");
  EXPECT_TRUE(TeigiKoumokuName(3, "timeline", name));
  EXPECT_EQ(name, "来院日"_sj);
  EXPECT_EQ(KindTableName(2), "karteTable");
  EXPECT_EQ(KindKeyColumn(2), "Karteid");
  EXPECT_EQ(KindBlockName(5), "電話帳定義"_sj);
  // The kinds end at 5, so 6 must give an empty stem.
  EXPECT_EQ(KindStem(6), "");
}

TEST_F(Definitions, FileIsFoundWhateverTheCaseOfItsName) {
  std::ofstream(dir_.path() / "KarteKihon.DAT", std::ios::binary)
      << Lines({"[ユーザー定義]"_sj, "1=namae0,法人名,,0,1,0,0"_sj, "[END]"});
  ASSERT_TRUE(TeigiFileRead());
  EXPECT_EQ(Columns(1), (std::vector<std::string>{"namae0"}));
  // On a file system that tells case apart, this shows that the read made no second file under the
  // lower-case name.
  EXPECT_FALSE(fs::exists(DefFile()));
}

// The schema types a column by the stem of its name; a column it cannot type
// would make the table creation fail.
bool Typed(const std::string& c) {
  // Stems match anywhere in the name, so "kadouchk" passes through "chk" and "mlista" through
  // "mlist". Only idno, tantou and timeline must match as a whole.
  auto has = [&](const char* s) { return c.find(s) != std::string::npos; };
  return c == "idno" || has("koumoku") || has("email") || has("clist") || has("select") || c == "tantou" ||
         has("slistn") || has("mlist") || has("gikoku") || has("furigana") || has("namae") || has("jyusyo") ||
         has("hizuke") || c == "timeline" || has("num") || has("birthday") || has("postcode") || has("tel") ||
         has("chk") || has("slists") || has("memo");
}

TEST_F(Definitions, ShippedSampleReadsWithoutAnyUpgrade) {
  // Three levels up from this source file's folder is the root that holds data, so the sources
  // must still lie where they were compiled.
  fs::path sample = fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "data" / "kartekihon.dat";
  std::string bytes = ReadFileBytes(sample);
  ASSERT_FALSE(bytes.empty()) << sample;
  // Real code page 932 with CR LF line ends.
  EXPECT_EQ(Cp932ToUtf8(bytes).find("\xEF\xBF\xBD"), std::string::npos);
  // A byte scan is enough, because the second byte of a double-byte character in code page 932 is
  // never as low as a line feed.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\n') {
      ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
    }
  ASSERT_EQ(bytes.substr(bytes.size() - 2), "\r\n");

  fs::copy_file(sample, DefFile());
  ASSERT_TRUE(TeigiFileRead());
  EXPECT_EQ(ReadFileBytes(DefFile()), bytes);  // no upgrade was needed

  // The least each kind must offer, not the full list: a sample with more fields still passes.
  const std::pair<int, std::vector<std::string>> needed[] = {
      {1, {"idno", "namae0", "namae1", "furigana1", "slistn1", "postcode1", "jyusyo1", "jyusyo2", "jyusyo3",
           "tel1", "tel2", "tel3", "email1", "birthday1", "kadouchk", "koumoku1", "memo1"}},
      {2, {"timeline", "memo1"}},
      {3, {"timeline", "gikoku1", "gikoku2", "tantou", "mlista", "mlistb", "num1", "num2", "num3"}},
      {4, {"timeline", "namae1", "furigana1", "tel1", "hizuke"}},
      {5, {"idno", "namae0", "namae1", "furigana1", "slistn1", "tel1", "tel2", "tel3", "postcode1", "jyusyo1",
           "jyusyo2", "jyusyo3", "email1"}},
  };
  for (const auto& [kind, columns] : needed)
    for (const std::string& c : columns) EXPECT_TRUE(TeigiFieldUmu(c, kind)) << kind << " " << c;
  for (int kind = 1; kind <= kKindCount; ++kind) {
    EXPECT_FALSE(TeigiList[kind].Items.empty()) << kind;
    EXPECT_EQ(TeigiList[kind].Title, KindDefaultTitle(kind));
    std::vector<std::string> cols = Columns(kind);
    for (const teigiType& t : TeigiList[kind].Items) {
      EXPECT_TRUE(Typed(t.FieldName)) << kind << " " << t.FieldName;
      EXPECT_FALSE(t.KiteiName.empty()) << kind << " " << t.FieldName;
      // Each column may stand only once within its kind.
      EXPECT_EQ(std::count(cols.begin(), cols.end(), t.FieldName), 1) << kind << " " << t.FieldName;
    }
  }
  // The treatment categories come before their items.
  std::vector<std::string> cols3 = Columns(3);
  // Both columns were found by the needed list above, so this compares two real positions.
  EXPECT_LT(std::find(cols3.begin(), cols3.end(), "mlista"), std::find(cols3.begin(), cols3.end(), "mlistb"));
  EXPECT_TRUE(TeigiList[3].TantouUmu);
  EXPECT_EQ(TantouLabel, "担当者"_sj);
  for (const selectMenuType& e : SelectMenuList) {
    bool used = false;
    for (int kind = 1; kind <= kKindCount; ++kind) used = used || TeigiFieldUmu(e.Key, kind);
    EXPECT_TRUE(used) << e.Key;  // every choice list belongs to a field
  }
  EXPECT_EQ(SelectMenuList.size(), 3u);
}

}  // namespace
}  // namespace kiri
