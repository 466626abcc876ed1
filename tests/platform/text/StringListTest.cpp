#include "platform/text/StringList.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/text/Cp932.h"

namespace kiri {
namespace {

std::string Join(const TStringList& list) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) out += (i ? "|" : "") + list.Strings(i);
  return out;
}

TEST(StringList, UnsortedEditing) {
  TStringList list;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.AddObject("a", 42), 1);
  list.Insert(0, "c");
  list.Insert(3, "d");  // at the end
  EXPECT_EQ(Join(list), "c|b|a|d");
  EXPECT_EQ(list.Objects(2), 42);
  list.Exchange(0, 3);
  list.Delete(1);
  EXPECT_EQ(Join(list), "d|a|c");
  EXPECT_EQ(list.Objects(1), 42);  // the tag travels with its string
  EXPECT_EQ(list.IndexOf("A"), 1);  // without regard to case by default
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("A"), -1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(StringList, IndexErrors) {
  TStringList list;
  list.Add("x");
  EXPECT_THROW(list.Strings(1), EStringListError);
  EXPECT_THROW(list.Strings(-1), EStringListError);
  EXPECT_THROW(list.Delete(1), EStringListError);
  EXPECT_THROW(list.Insert(2, "y"), EStringListError);
  EXPECT_THROW(list.SetObjects(5, 1), EStringListError);
}

TEST(StringList, SortedWithDuplicateRules) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"pear", "Apple", "fig", "apple"}) list.Add(s);
  EXPECT_EQ(Join(list), "Apple|fig|pear");  // "apple" equals "Apple" and is ignored
  EXPECT_EQ(list.Add("APPLE"), 0);
  int index = -1;
  EXPECT_TRUE(list.Find("FIG", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("grape", index));
  EXPECT_EQ(index, 2);  // where it would go
  EXPECT_THROW(list.Insert(0, "z"), EStringListError);

  list.SetDuplicates(TDuplicates::dupError);
  EXPECT_THROW(list.Add("PEAR"), EStringListError);
  list.SetDuplicates(TDuplicates::dupAccept);
  list.Add("pear");
  EXPECT_EQ(list.Count(), 4);

  // Case-sensitive order is byte order: upper case before lower case.
  list.SetCaseSensitive(true);
  EXPECT_EQ(Join(list), "Apple|fig|pear|pear");
  list.Add("Zebra");
  EXPECT_EQ(list.Strings(1), "Zebra");
}

TEST(StringList, CaseFoldKeepsTwoByteCharactersWhole) {
  // ｱ is one byte 0xB1; "Ａ" is 0x82 0x60 and "ａ" 0x82 0x81: a byte fold would
  // touch neither, but folding a second byte such as 'a' (0x61) in 0x83 0x61 would
  // turn "ヂ" into another character.
  EXPECT_EQ(CompareTextAscii("abc", "ABC"), 0);
  EXPECT_NE(CompareTextAscii("Ａ"_sj, "ａ"_sj), 0);
  EXPECT_NE(CompareTextAscii("\x83\x61", "\x83\x41"), 0);  // ヂ vs. ア: second bytes 'a' and 'A'
  EXPECT_LT(CompareTextAscii("ab", "abc"), 0);
  EXPECT_GT(CompareTextAscii("b", "A"), 0);
}

TEST(StringList, TextWithCrLf) {
  TStringList list;
  list.SetText("one\r\ntwo\nthree\rfour");
  EXPECT_EQ(Join(list), "one|two|three|four");
  EXPECT_EQ(list.Text(), "one\r\ntwo\r\nthree\r\nfour\r\n");
  list.SetText("a\r\n\r\nb\r\n");  // blank line kept, final break adds nothing
  EXPECT_EQ(Join(list), "a||b");
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");
}

TEST(StringList, NamesAndValues) {
  TStringList list;
  list.SetText("Color=2\r\nzoom=1=x\r\nplain\r\n名前=山田"_sj);
  EXPECT_EQ(list.Names(0), "Color");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.Values("COLOR"), "2");
  EXPECT_EQ(list.Values("zoom"), "1=x");  // the first "=" divides
  EXPECT_EQ(list.Values("名前"_sj), "山田"_sj);
  EXPECT_EQ(list.Values("missing"), "");
  list.SetValues("zoom", "3");
  list.SetValues("new", "v");
  list.SetValues("color", "");  // an empty value removes the line
  EXPECT_EQ(Join(list), "zoom=3|plain|名前=山田|new=v"_sj);
  EXPECT_EQ(list.IndexOfName("NEW"), 3);
  EXPECT_EQ(list.ValueFromIndex(3), "v");
}

// A derived list that orders by another rule, as the language-aware list does.
class ReverseList : public TStringList {
 public:
  void Sort() override {
    TStringList::Sort();
    std::reverse(items_.begin(), items_.end());
    ++sorts;
  }
  int sorts = 0;
};

TEST(StringList, SortIsVirtual) {
  ReverseList list;
  for (const char* s : {"b", "c", "a"}) list.Add(s);
  TStringList& base = list;
  base.SetSorted(true);
  EXPECT_EQ(list.sorts, 1);
  EXPECT_EQ(Join(list), "c|b|a");
}

}  // namespace
}  // namespace kiri
