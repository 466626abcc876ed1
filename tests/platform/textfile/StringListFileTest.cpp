/*
 * Saves a string list to a real file in a temporary folder, compares the raw bytes, and loads it
 * back under a differently cased name. A missing file and a missing folder must each raise their
 * own exception type.
 */
#include "platform/textfile/StringListFile.h"

#include <gtest/gtest.h>

#include "platform/text/Cp932.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

std::string Join(const TStringList& list) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) out += (i ? "|" : "") + list.Strings(i);
  return out;
}

TEST(StringListFile, FilesRoundTripInCodePage932) {
  test::TempDir dir;
  std::string path = Utf8ToCp932(dir.str()) + "\\List.txt";
  TStringList list;
  list.Add("ソフト表示"_sj);
  // An empty string becomes a bare line break on disk, and loading must bring it back as a blank
  // line.
  list.Add("");
  list.Add("abc");
  SaveToFile(list, path);
  EXPECT_EQ(test::ReadFileBytes(dir.path() / "List.txt"), "ソフト表示\r\n\r\nabc\r\n"_sj);

  TStringList back;
  LoadFromFile(back, Utf8ToCp932(dir.str()) + "\\LIST.TXT");  // the name's case does not matter
  EXPECT_EQ(Join(back), Join(list));
  EXPECT_THROW(LoadFromFile(back, Utf8ToCp932(dir.str()) + "\\absent.txt"), EFOpenError);
  EXPECT_THROW(SaveToFile(list, Utf8ToCp932(dir.str()) + "\\no\\such\\folder.txt"), EFCreateError);
}

}  // namespace
}  // namespace kiri
