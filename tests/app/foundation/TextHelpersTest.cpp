#include "app/foundation/TextHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/data/DatabaseError.h"
#include "platform/text/Cp932.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

TEST(CommaList, FieldsAtTheEdges) {
  struct Case {
    const char* list;
    int n;
    const char* field;
  } cases[] = {
      {"a,b,c", 1, "a"},     {"a,b,c", 3, "c"},   // the last field whole
      {"a,b,c", 4, ""},      {"a", 2, ""},        // beyond the last field
      {"a,b,c", 0, ""},      {"a,b,c", -1, ""},
      {"a,,c", 2, ""},       {"a,,c", 3, "c"},    // an empty field counts
      {"a,b,", 3, ""},       {",", 1, ""},
      {"", 1, ""},           {"   ", 1, "   "},  // blanks: no fields, yet field 1 is the blanks
      {" a , b", 2, " b"},                        // nothing is trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(CommaItemStr(c.list, c.n), c.field) << c.list << " #" << c.n;
}

TEST(CommaList, Counts) {
  struct Case {
    const char* list;
    int count;
  } cases[] = {
      {"", 0}, {"   ", 0}, {"\t\r\n", 0}, {"a", 1}, {"a,b,c", 3}, {"a,,c", 3},
      {"a,b,", 3}, {",", 2}, {",,", 3}, {" ,", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(CommaItemCount(c.list), c.count) << '"' << c.list << '"';
  EXPECT_EQ(CommaItemCount("山田,表示,ソ"_sj), 3);
}

TEST(CommaList, IndexOfAValue) {
  EXPECT_EQ(CommaItemIndex("b", "a,b,c,b"), 2);  // the first of equal fields
  EXPECT_EQ(CommaItemIndex("B", "a,b,c"), 0);    // letter case matters
  EXPECT_EQ(CommaItemIndex("", "a,,c"), 2);
  EXPECT_EQ(CommaItemIndex("x", ""), 0);
  EXPECT_EQ(CommaItemIndex("c", "a,b,c"), 3);
  EXPECT_EQ(CommaItemIndex("ソ"_sj, "表,ソ"_sj), 2);
}

TEST(CommaList, SeparatedLists) {
  EXPECT_EQ(SepItemStr("furigana1;1", ";", 1), "furigana1");
  EXPECT_EQ(SepItemStr("furigana1;1", ";", 2), "1");
  EXPECT_EQ(SepItemStr("idno", ";", 2), "");  // a name without its flag
  EXPECT_EQ(SepItemStr("a;b;c", ";", 4), "");
  EXPECT_EQ(SepItemStr("a;b;c", ";", 0), "");
  EXPECT_EQ(SepItemCount("a;b;", ";"), 3);
  EXPECT_EQ(SepItemCount("  ", ";"), 0);
  // A two-byte separator, and one byte of it that must not be found inside ソ (0x83 0x5C).
  EXPECT_EQ(SepItemStr("山田・太郎・様"_sj, "・"_sj, 2), "太郎"_sj);
  EXPECT_EQ(SepItemCount("山田・太郎・様"_sj, "・"_sj), 3);
  EXPECT_EQ(SepItemStr("ソ\\表"_sj, "\\", 1), "ソ"_sj);
  EXPECT_EQ(SepItemStr("ソ\\表"_sj, "\\", 2), "表"_sj);
  EXPECT_EQ(SepItemCount("ソ表"_sj, "\\"), 1);
}

TEST(CommaList, KeyValueGet) {
  const char* list = "name=yamada,empty=,mode=a=b,flag=1,flag=2,plain";
  EXPECT_EQ(KeyValueGet(list, "name", "d"), "yamada");
  EXPECT_EQ(KeyValueGet(list, "empty", "d"), "d");    // empty value: the default
  EXPECT_EQ(KeyValueGet(list, "absent", "d"), "d");
  EXPECT_EQ(KeyValueGet(list, "a", "d"), "b");        // two "=": looked up by the word between them
  EXPECT_EQ(KeyValueGet(list, "mode", "d"), "d");
  EXPECT_EQ(KeyValueGet(list, "flag", "d"), "1");     // the first match
  EXPECT_EQ(KeyValueGet(list, "FLAG", "d"), "d");     // exact key
  EXPECT_EQ(KeyValueGet(list, "plain", "d"), "d");
  EXPECT_EQ(KeyValueGet("", "x", "d"), "d");
  EXPECT_EQ(KeyValueGet("k=v=w=z", "v", "d"), "w=z");
}

TEST(Text, ReplaceAndQuotes) {
  EXPECT_EQ(StrAllReplace("aaa", "a", "aa"), "aaaaaa");  // replaced text is not scanned again
  EXPECT_EQ(StrAllReplace("abcabc", "bc", ""), "aa");
  EXPECT_EQ(StrAllReplace("abc", "", "x"), "abc");
  EXPECT_EQ(StrAllReplace("Abc", "a", "x"), "Abc");
  // The backslash byte that ends ソ is not a backslash.
  EXPECT_EQ(StrAllReplace("ソ\\表"_sj, "\\", "/"), "ソ/表"_sj);
  EXPECT_EQ(StrAllReplace("ソソ"_sj, "ソ"_sj, "ト"_sj), "トト"_sj);

  EXPECT_EQ(QuoteCut("\"abc\""), "abc");
  EXPECT_EQ(QuoteCut("\"abc"), "abc");
  EXPECT_EQ(QuoteCut("abc\""), "abc\"");
  EXPECT_EQ(QuoteCut("\""), "");
  EXPECT_EQ(QuoteCut("\"\""), "");
  EXPECT_EQ(QuoteCut(""), "");
}

TEST(Text, NumPadStr) {
  EXPECT_EQ(NumPadStr(5, "0", 2), "05");
  EXPECT_EQ(NumPadStr(5, " ", 2), " 5");
  EXPECT_EQ(NumPadStr(7, "0", 4), "0007");
  EXPECT_EQ(NumPadStr(123, "0", 2), "23");   // only the last digits
  EXPECT_EQ(NumPadStr(0, "0", 1), "0");
  EXPECT_EQ(NumPadStr(5, "0", 0), "");
  EXPECT_EQ(NumPadStr(5, "", 3), "5");
  EXPECT_EQ(NumPadStr(5, "ab", 3), "ab5");
  // A two-byte pad is never cut in half: the last 4 bytes would start inside a "０".
  EXPECT_EQ(NumPadStr(5, "０"_sj, 3), "０5"_sj);
  EXPECT_EQ(NumPadStr(5, "０"_sj, 4), "０5"_sj);
}

TEST(Text, MbCopyAndLength) {
  const std::string& three = "山田様"_sj;  // three two-byte characters
  EXPECT_EQ(MbCopy(three, 2, 5), "田様"_sj);
  EXPECT_EQ(MbCopy(three, 2, 1), "田"_sj);
  EXPECT_EQ(MbCopy(three, 1, -1), three);
  EXPECT_EQ(MbCopy(three, 3, -1), "様"_sj);
  EXPECT_EQ(MbCopy(three, 0, 1), "山"_sj);   // a start of 0 starts at the first character
  EXPECT_EQ(MbCopy(three, 4, 1), "");
  EXPECT_EQ(MbCopy(three, 3, 0), "田様"_sj);  // count 0: from byte 3
  EXPECT_EQ(MbCopy(three, 4, 0), "様"_sj);    // byte 4 is inside 田: the next character
  EXPECT_EQ(MbCopy(three, 7, 0), "");
  EXPECT_EQ(MbCopy("a,ｶﾅ,b"_sj, 3, 0), "ｶﾅ,b"_sj);
  EXPECT_EQ(MbCopy("aソb"_sj, 2, 1), "ソ"_sj);
  EXPECT_EQ(MbCopy("", 1, 3), "");

  EXPECT_EQ(MbLength(three), 3);
  EXPECT_EQ(MbLength("aｶﾅソ"_sj), 4);
  EXPECT_EQ(MbLength(""), 0);
}

TEST(Text, MbByteCut) {
  const std::string& three = "山田様"_sj;
  EXPECT_EQ(MbByteCut(three, 5), "山田"_sj);  // never half a character
  EXPECT_EQ(MbByteCut(three, 4), "山田"_sj);
  EXPECT_EQ(MbByteCut(three, 1), "");
  EXPECT_EQ(MbByteCut(three, 6), three);
  EXPECT_EQ(MbByteCut(three, 99), three);
  EXPECT_EQ(MbByteCut(three, 0), "");
  EXPECT_EQ(MbByteCut(three, -3), "");
  EXPECT_EQ(MbByteCut("", 5), "");
  EXPECT_EQ(MbByteCut("aソb"_sj, 2), "a");
}

TEST(Text, DigitsAndNumbers) {
  EXPECT_TRUE(DigitChk("0123456789"));
  EXPECT_TRUE(DigitChk(""));
  EXPECT_FALSE(DigitChk("12a"));
  EXPECT_FALSE(DigitChk("-1"));
  EXPECT_FALSE(DigitChk("１２"_sj));

  EXPECT_EQ(NumStrToInt("03"), 3);
  EXPECT_EQ(NumStrToInt("abc12de3"), 123);
  EXPECT_EQ(NumStrToInt("-45"), -45);
  EXPECT_EQ(NumStrToInt("金額 -1,200円"_sj), -1200);
  EXPECT_EQ(NumStrToInt(""), 0);
  EXPECT_EQ(NumStrToInt("abc"), 0);
  EXPECT_EQ(NumStrToInt("2147483647"), 2147483647);
  EXPECT_THROW(NumStrToInt("03-1234"), EConvertError);  // a minus after a digit
  EXPECT_THROW(NumStrToInt("5-"), EConvertError);
  EXPECT_THROW(NumStrToInt("-"), EConvertError);
  EXPECT_THROW(NumStrToInt("--5"), EConvertError);
  EXPECT_THROW(NumStrToInt("2147483648"), EConvertError);
  EXPECT_THROW(NumStrToInt("99999999999999999999"), EConvertError);

  EXPECT_EQ(StrDef("", "d"), "d");
  EXPECT_EQ(StrDef(" ", "d"), " ");
}

TEST(Text, WidthConversion) {
  EXPECT_EQ(ZenkakuHenkan("ｶﾞｯｺｳ abc1"_sj), "ガッコウ　ａｂｃ１"_sj);
  EXPECT_EQ(HankakuHenkan("ガッコウ　ａｂｃ１"_sj), "ｶﾞｯｺｳ abc1"_sj);
  // The limits cut whole characters: 200 ASCII bytes widen to 400 and keep 127 characters.
  std::string wide = ZenkakuHenkan(std::string(200, 'a'));
  EXPECT_EQ(wide.size(), 254u);
  EXPECT_EQ(MbLength(wide), 127);
  std::string narrow = HankakuHenkan(std::string(2000, 'x'));
  EXPECT_EQ(narrow.size(), 1023u);
}

TEST(Text, VkKanaGet) {
  EXPECT_EQ(VkKanaGet(51), "ｱ"_sj);
  EXPECT_EQ(VkKanaGet(48), "ﾜ"_sj);
  EXPECT_EQ(VkKanaGet(186), "ｹ"_sj);
  EXPECT_EQ(VkKanaGet(226), "ﾛ"_sj);
  EXPECT_EQ(VkKanaGet(222), "ﾍ"_sj);
  EXPECT_EQ(VkKanaGet(13), "");
  EXPECT_EQ(VkKanaGet(0), "");
}

TEST(Numbers, Formatting) {
  EXPECT_EQ(NumCommaStr(0, 1), "0");
  EXPECT_EQ(NumCommaStr(0, 0), "");
  EXPECT_EQ(NumCommaStr(0, 2), "");
  EXPECT_EQ(NumCommaStr(1234567, 1), "1,234,567");
  EXPECT_EQ(NumCommaStr(999, 0), "999");
  EXPECT_EQ(NumCommaStr(1000, 0), "1,000");
  EXPECT_EQ(NumCommaStr(-1234, 1), "-1,234");
  EXPECT_EQ(NumCommaStr(INT64_MIN, 1), "-9,223,372,036,854,775,808");

  EXPECT_EQ(CurrStr(false, 0), "");
  EXPECT_EQ(CurrStr(true, 0), "0");
  EXPECT_EQ(CurrStr(false, 12345), "12,345");
  EXPECT_EQ(CurrStr(false, 1234.5), "1,235");
  EXPECT_EQ(CurrStr(true, -500), "-500");

  EXPECT_EQ(BoolToNumStr(true), "1");
  EXPECT_EQ(BoolToNumStr(false), "0");
  EXPECT_EQ(BoolToChkStr(true), " ﾁｪｯｸ "_sj);
  EXPECT_EQ(BoolToChkStr(false), " ﾁｪｯｸ　ﾅｼ "_sj);
}

TEST(IniText, ReadsTheNamedSection) {
  const std::string text = "[A]\r\nkey=1\r\nempty=\r\n[B]\r\nkey=2\r\nkey=3\r\nsp = x\r\n";
  EXPECT_EQ(IniStrRead(text, "A", "key", "d"), "1");
  EXPECT_EQ(IniStrRead(text, "B", "key", "d"), "2");   // same key in two sections
  EXPECT_EQ(IniStrRead(text, "b", "key", "d"), "2");   // section without regard to case
  EXPECT_EQ(IniStrRead(text, "B", "KEY", "d"), "d");   // the key exactly
  EXPECT_EQ(IniStrRead(text, "A", "empty", "d"), "d");
  EXPECT_EQ(IniStrRead(text, "A", "absent", "d"), "d");
  EXPECT_EQ(IniStrRead(text, "C", "key", "d"), "d");
  EXPECT_EQ(IniStrRead(text, "B", "sp ", "d"), " x");  // not trimmed
  EXPECT_EQ(IniStrRead("", "A", "key", "d"), "d");
  EXPECT_EQ(IniStrRead("[表示]\r\n色=3"_sj, "表示"_sj, "色"_sj, "d"), "3");
}

TEST(IniText, Writes) {
  std::string text;
  IniStrWrite(text, "S", "k", "v");
  EXPECT_EQ(text, "[S]\r\nk=v\r\n");  // into empty text

  text = "[A]\r\nx=1\r\n[B]\r\nkey=2\r\n";
  IniStrWrite(text, "A", "key", "9");  // only in a later section: a new line after A's header
  EXPECT_EQ(text, "[A]\r\nkey=9\r\nx=1\r\n[B]\r\nkey=2\r\n");
  IniStrWrite(text, "a", "x", "5");  // replaces within the section
  EXPECT_EQ(text, "[A]\r\nkey=9\r\nx=5\r\n[B]\r\nkey=2\r\n");
  IniStrWrite(text, "C", "n", "");
  EXPECT_EQ(text, "[A]\r\nkey=9\r\nx=5\r\n[B]\r\nkey=2\r\n[C]\r\nn=\r\n");

  text = "[A]\nx=1";  // lone LF and no final break: rebuilt with CR LF
  IniStrWrite(text, "A", "x", "2");
  EXPECT_EQ(text, "[A]\r\nx=2\r\n");
}

std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IniFiles, SettingsFileReadAndWrite) {
  test::TempDir dir;
  std::string base = Utf8ToCp932(dir.str());
  std::string file = base + "\\Tuvor.ini";
  EXPECT_EQ(IniRead(file, "表示設定"_sj, "色設定"_sj, "2"), "2");  // no file: the default
  IniWrite(file, "表示設定"_sj, "色設定"_sj, "");
  EXPECT_EQ(IniRead(file, "表示設定"_sj, "色設定"_sj, "2"), "2");  // stored empty: the default
  IniWrite(file, "表示設定"_sj, "色設定"_sj, "4");
  IniWrite(file, "簡易抽出"_sj, "設定1"_sj, "idno;1,furigana1;0");
  EXPECT_EQ(IniRead(base + "\\TuVor.ini", "表示設定"_sj, "色設定"_sj, "2"), "4");  // the same file
  EXPECT_EQ(IniRead(file, "簡易抽出"_sj, "設定1"_sj, ""), "idno;1,furigana1;0");
  EXPECT_EQ(IniRead(file, "簡易抽出"_sj, "設定2"_sj, "default"), "default");
  EXPECT_EQ(ReadBytes(dir.path() / "Tuvor.ini"),
            "[表示設定]\r\n色設定=4\r\n[簡易抽出]\r\n設定1=idno;1,furigana1;0\r\n"_sj);
  // A file that cannot be written loses the value without a word.
  EXPECT_NO_THROW(IniWrite(base + "\\no\\folder.ini", "s", "k", "v"));
}

}  // namespace
}  // namespace kiri
