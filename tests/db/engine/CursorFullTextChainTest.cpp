// The text-index parameter chain in the index file: a long stop-word list
// spreads over linked kind-4 pages without an item crossing a page, survives
// reopening and rewriting, and every damaged chain is refused with 8965.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "CursorTestSupport.h"
#include "db/engine/IndexFile.h"
#include "db/support/TextWords.h"

namespace kiri::test {
namespace {

constexpr const char* kWords = "Words";

// The chain as the file holds it, read by the layout's rule: an item that does
// not fit the rest of a data area continues at the start of the next page.
struct TChainImage {
  std::vector<std::int32_t> Pages;
  std::vector<std::string> Words;
  std::string Spaces;
  std::string Includes;
};

std::int32_t PageOf(const std::string& idx) {
  return filebytes::GetI32(reinterpret_cast<const std::uint8_t*>(idx.data()) + kIhDescriptors +
                           kIndexDescSize * kTextIndex + kIdTextParamsPage);
}

TChainImage ReadChain(const std::string& idx) {
  TChainImage chain;
  std::int32_t page = PageOf(idx);
  std::int32_t offset = 0;
  auto data = [&] { return reinterpret_cast<const std::uint8_t*>(idx.data()) + page * kIndexPageSize; };
  chain.Pages.push_back(page);
  auto room = [&](std::int32_t n) {
    if (offset + n <= kPageDataSize) return;
    page = filebytes::GetI32(data() + kPhNextPage);
    EXPECT_NE(page, 0);
    chain.Pages.push_back(page);
    EXPECT_EQ(data()[kPhKind], pkTextParams);
    offset = 0;
  };
  auto integer = [&] {
    room(4);
    const std::int32_t v = filebytes::GetI32(data() + kPageHeaderSize + offset);
    offset += 4;
    return v;
  };
  auto bytes = [&](std::int32_t n) {
    room(n);
    std::string s(reinterpret_cast<const char*>(data() + kPageHeaderSize + offset), static_cast<std::size_t>(n));
    offset += n;
    return s;
  };
  EXPECT_EQ(data()[kPhKind], pkTextParams);
  const std::int32_t count = integer();
  for (std::int32_t i = 0; i < count && !::testing::Test::HasFailure(); ++i) chain.Words.push_back(bytes(integer()));
  EXPECT_EQ(integer(), 32);
  chain.Spaces = bytes(32);
  EXPECT_EQ(integer(), 32);
  chain.Includes = bytes(32);
  return chain;
}

class CursorFullTextChainTest : public CursorFixture {
 protected:
  std::string IdxPath() const { return dir / (std::string(kWords) + ".IDX"); }

  // A table with full-text field TEXT whose stop words are the given ones.
  void Create(const TStringList& stopWords) {
    TTableDefinition def;
    def.Fields = MakeFields({{"ID", eftInteger, estAutoInc}, {"TEXT", eftString, estNone, 80}});
    def.Indexes[0] = MakeIndex({"", {1}, true}, def.Fields);
    def.Indexes[kTextIndex].SetName("Sys Text");
    def.Indexes[kTextIndex].SetFieldNumber(0, 2);
    def.StopWords = &stopWords;
    def.SpaceChars = DefaultSpaceChars();
    def.SpaceChars.Include('~');
    TDataCursor& creator = NewCursor(kWords);
    creator.SetExclusive(true);
    creator.CreateTable(def);
  }
  // About 400 words of 1 to 40 characters, a few of them Japanese.
  static TStringList ManyWords() {
    TStringList words;
    for (int i = 0; i < 400; ++i) {
      std::string w = "w" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 38), 'a' + i % 26);
      if (i % 50 == 7) w = "語"_sj + std::to_string(i);
      words.Add(w);
    }
    return words;
  }
  // The stop words a newly opened cursor reads.
  std::vector<std::string> StopWordsRead() {
    TDataCursor& c = OpenCursor(kWords);
    const TLanguageStringList& list = c.GetStopWords();
    std::vector<std::string> words;
    for (int i = 0; i < list.Count(); ++i) words.push_back(list.Strings(i));
    cursors.pop_back();
    return words;
  }
  static std::vector<std::string> AsVector(const TStringList& list) {
    std::vector<std::string> words;
    for (int i = 0; i < list.Count(); ++i) words.push_back(list.Strings(i));
    return words;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    return words;
  }
};

TEST_F(CursorFullTextChainTest, ALongStopWordListSpansLinkedPagesAndSurvivesReopening) {
  const TStringList words = ManyWords();
  Create(words);
  const TChainImage chain = ReadChain(ReadFileBytes(IdxPath()));
  ASSERT_FALSE(HasFailure());
  EXPECT_GE(chain.Pages.size(), 2u) << "more than one page's worth of words";
  EXPECT_EQ(Sorted(chain.Words), Sorted(AsVector(words))) << "no item across a page";
  TCharSet spaces;
  std::copy(chain.Spaces.begin(), chain.Spaces.end(), spaces.Bytes.begin());
  EXPECT_TRUE(spaces.Contains('~'));

  EXPECT_EQ(StopWordsRead(), chain.Words) << "in the list's order";
  // The table's stop words act on its keys.
  {
    TDataCursor& c = OpenCursor(kWords);
    EXPECT_TRUE(c.TextSearch(2, words.Strings(123), "nothing here"));
    EXPECT_FALSE(c.TextSearch(2, "w123x", "nothing here"));
  }
  cursors.clear();

  // Emptying rewrites the chain from its first page on; the words stay.
  {
    TDataCursor& c = OpenCursor(kWords, true);
    c.EmptyTable();
  }
  cursors.clear();
  EXPECT_EQ(StopWordsRead(), chain.Words);
  EXPECT_EQ(ReadChain(ReadFileBytes(IdxPath())).Words, chain.Words);
}

TEST_F(CursorFullTextChainTest, EveryDamagedChainIsRefusedAsIndexDamage) {
  TStringList words = ManyWords();
  Create(words);
  const std::string good = ReadFileBytes(IdxPath());
  const TChainImage chain = ReadChain(good);
  ASSERT_GE(chain.Pages.size(), 2u);
  const std::size_t first = static_cast<std::size_t>(chain.Pages[0]) * kIndexPageSize;
  const std::size_t second = static_cast<std::size_t>(chain.Pages[1]) * kIndexPageSize;
  auto put32 = [](std::string& bytes, std::size_t at, std::int32_t v) {
    filebytes::PutI32(reinterpret_cast<std::uint8_t*>(bytes.data()) + at, v);
  };
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"first page of another kind", [&](std::string& b) { b[first + kPhKind] = pkLeaf; }},
      {"negative word count", [&](std::string& b) { put32(b, first + kPageHeaderSize, -1); }},
      {"negative word length", [&](std::string& b) { put32(b, first + kPageHeaderSize + 4, -5); }},
      {"word length beyond a page", [&](std::string& b) { put32(b, first + kPageHeaderSize + 4, 5000); }},
      {"word longer than a stop word can be", [&](std::string& b) { put32(b, first + kPageHeaderSize + 4, 300); }},
      {"chain cut before its end", [&](std::string& b) { put32(b, first + kPhNextPage, 0); }},
      {"continuation of another kind", [&](std::string& b) { b[second + kPhKind] = pkBranch; }},
      {"set of another length",
       [&](std::string& b) {
         // Only the space set's length follows the words of a single-page chain.
         put32(b, first + kPageHeaderSize, 1);
         put32(b, first + kPageHeaderSize + 4, 2);
         b[first + kPageHeaderSize + 8] = 'a';
         b[first + kPageHeaderSize + 9] = 'b';
         put32(b, first + kPageHeaderSize + 10, 31);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string bytes = good;
    k.damage(bytes);
    WriteFileBytes(IdxPath(), bytes);
    TDataCursor& c = OpenCursor(kWords);
    EXPECT_EQ(CodeOf([&] { c.LoadTextIndexParams(); }), KIRI_INDEXCORRUPT);
    cursors.clear();
  }
  // The undamaged file reads again.
  WriteFileBytes(IdxPath(), good);
  EXPECT_EQ(StopWordsRead(), chain.Words);
}

}  // namespace
}  // namespace kiri::test
