// The full-text index kept by the record operations: which keys a text
// stores, repeats and stop words, changes that keep the words both texts
// share, memos, the record sets index 32 answers for a search text (the same
// as the word tests over the column), and a table created with its own
// stop words and character sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "CursorTestSupport.h"
#include "db/support/IndexKey.h"
#include "db/support/TextWords.h"

namespace kiri::test {
namespace {

constexpr const char* kNotes = "Notes";
constexpr std::uint16_t fId = 1;
constexpr std::uint16_t fText = 2;
constexpr std::uint16_t fMemo = 3;

// One key of index 32: field number, word, record number.
using TTextKey = std::tuple<int, std::string, std::int32_t>;

// Every key of index 32 in index order, read from the cursor's pages.
std::vector<TTextKey> TextKeys(TDataCursor& c) {
  std::vector<TTextKey> keys;
  const std::uint8_t saved = c.GetCurrentIndex();
  c.SetCurrentIndexNumber(kTextIndex);
  TPage* page = nullptr;
  bool changed = false;
  if (c.GetRootPage(page, changed)) {
    while (page->IsBranch()) {
      const std::int32_t child = page->GetRef(1);
      c.ReleasePage(page);
      EXPECT_TRUE(c.GetPage(child, false, page));
    }
    for (;;) {
      for (int i = 1; i <= page->KeyCount; ++i) {
        const std::uint8_t* key = page->GetKey(i);
        EXPECT_EQ(key[kTkMark], 1);
        std::string word(reinterpret_cast<const char*>(key + kTkWord), kTkWordRoom);
        word.resize(word.find('\0') == std::string::npos ? word.size() : word.find('\0'));
        keys.emplace_back(key[kTkFieldNumber] * 256 + key[kTkFieldNumber + 1], word, page->GetRef(i));
      }
      const std::int32_t next = page->NextPage;
      c.ReleasePage(page);
      if (next == 0) break;
      EXPECT_TRUE(c.GetPage(next, false, page));
    }
  }
  c.SetCurrentIndexNumber(saved);
  return keys;
}

std::set<TTextKey> KeySet(TDataCursor& c) {
  const std::vector<TTextKey> keys = TextKeys(c);
  return {keys.begin(), keys.end()};
}

TTableFilesDefinition NotesDefinition() {
  TTableFilesDefinition def = MakeDefinition(
      {{"ID", eftInteger, estAutoInc}, {"TEXT", eftString, estNone, 60}, {"MEMO", eftBlob, estMemo}}, {"", {fId}});
  def.TextIndex.SetFieldNumber(0, fText);
  def.TextIndex.SetFieldNumber(1, fMemo);
  def.TextIndex.Bytes[kIdFieldCount] = 2;
  return def;
}

class CursorFullTextTest : public CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    CreateTable(*db, kNotes, NotesDefinition());
    c = &OpenCursor(kNotes);
  }
  // Appends a note; its record number.
  std::int32_t Add(const std::string& text, const std::string& memo = {}) {
    std::vector<std::uint8_t> record = Blank(*c);
    if (!text.empty()) PutText(*c, record.data(), fText, text);
    if (!memo.empty()) SetMemo(record.data(), memo);
    c->AppendRecord(record.data());
    return c->GetCurrentRecordNumber();
  }
  void SetMemo(std::uint8_t* record, const std::string& text) {
    std::int32_t size = 0;
    ASSERT_EQ(c->OpenBlob(fMemo, record, false, false, true, TDataCursor::kBlobOpenWrite, size), 0);
    ASSERT_EQ(c->TruncateBlob(fMemo, record, false, 0), 0);
    ASSERT_EQ(c->PutBlob(fMemo, record, false, 0, static_cast<std::int32_t>(text.size()), text.data()), 0);
  }
  // Goes to the record and starts its edit.
  std::vector<std::uint8_t> Edit(std::int32_t recordNumber) {
    c->SwitchToIndex(kNoIndex);
    EXPECT_TRUE(c->SetToRecNo(recordNumber));
    std::vector<std::uint8_t> record(c->GetRecordSize());
    EXPECT_EQ(c->GetCurrentRecord(record.data()), 0);
    EXPECT_EQ(c->GetCurrentRecord(record.data(), true), 0);
    return record;
  }
  void ChangeText(std::int32_t recordNumber, const std::string& text) {
    std::vector<std::uint8_t> record = Edit(recordNumber);
    PutText(*c, record.data(), fText, text);
    c->ModifyRecord(record.data());
  }
  void Delete(std::int32_t recordNumber) {
    std::vector<std::uint8_t> record = Edit(recordNumber);
    c->DeleteRecord(record.data());
  }
  // The records whose text passes the search, by the word test over each text.
  std::vector<std::int32_t> ScannedRecords(const std::string& search, bool occurs = false) {
    std::vector<std::int32_t> numbers;
    c->SwitchToIndex(kNoIndex);
    c->SetToBegin();
    std::vector<std::uint8_t> record(c->GetRecordSize());
    while (c->GetNextRecord(record.data()) == 0) {
      if (IsBlank(*c, record.data(), fText)) continue;
      const std::string text = TextOf(*c, record.data(), fText);
      const bool passes = occurs ? c->TextOccurs(fText, search, text) > 0 : c->TextSearch(fText, search, text);
      if (passes) numbers.push_back(c->GetCurrentRecordNumber());
    }
    return numbers;
  }
  static std::vector<std::int32_t> Members(const TRecordsBitmap& bitmap) {
    std::vector<std::int32_t> numbers;
    for (std::int32_t n = 1; n <= bitmap.RecordCount; ++n) {
      if (bitmap.IsRecordSet(n)) numbers.push_back(n);
    }
    return numbers;
  }
  std::vector<std::int32_t> IndexedRecords(const std::string& search, bool occurs = false) {
    TRecordsBitmap bitmap;
    const bool answered =
        occurs ? c->TextOccursRecords(fText, search, bitmap) : c->TextSearchRecords(fText, search, bitmap);
    EXPECT_TRUE(answered) << search;
    return Members(bitmap);
  }

  TDataCursor* c = nullptr;
};

TEST_F(CursorFullTextTest, ATextStoresOneKeyPerWordThatIsNoStopWord) {
  const std::int32_t r1 = Add("The cat and the hat");
  EXPECT_EQ(TextKeys(*c), (std::vector<TTextKey>{{fText, "CAT", r1}, {fText, "HAT", r1}}))
      << "THE and AND are stop words";

  // A repeated word is one key; TEXTOCCURS counts the repeats.
  const std::string repeated = "cat Cat CAT dog cat";
  const std::int32_t r2 = Add(repeated);
  EXPECT_EQ(KeySet(*c),
            (std::set<TTextKey>{{fText, "CAT", r1}, {fText, "HAT", r1}, {fText, "CAT", r2}, {fText, "DOG", r2}}));
  EXPECT_EQ(TextKeys(*c).size(), 4u);
  EXPECT_EQ(c->TextOccurs(fText, "cat", repeated), 4);
  EXPECT_EQ(c->TextOccurs(fText, "cat dog", repeated), 5);

  // A blank text stores nothing; a table without full-text fields has no keys at all.
  Add("");
  EXPECT_EQ(TextKeys(*c).size(), 4u);
}

TEST_F(CursorFullTextTest, AChangeRemovesOnlyTheVanishedWordsAndAddsOnlyTheNewOnes) {
  const std::int32_t r1 = Add("red green blue");
  const std::int32_t r2 = Add("green tea");
  ChangeText(r1, "blue yellow red");
  EXPECT_EQ(
      KeySet(*c),
      (std::set<TTextKey>{
          {fText, "BLUE", r1}, {fText, "RED", r1}, {fText, "YELLOW", r1}, {fText, "GREEN", r2}, {fText, "TEA", r2}}));
  // The words both texts share kept their keys: removing one of them (below,
  // by the delete) finds it, which a key lost on the way would not.
  ChangeText(r2, "");
  Delete(r1);
  EXPECT_TRUE(TextKeys(*c).empty());
  EXPECT_EQ(c->GetRecordCount(), 1);
  // The table reopens with the index as the records left it.
  c->Close();
  c->Open();
  EXPECT_TRUE(TextKeys(*c).empty());
  const std::int32_t r3 = Add("green again");
  EXPECT_EQ(KeySet(*c), (std::set<TTextKey>{{fText, "AGAIN", r3}, {fText, "GREEN", r3}}));
}

TEST_F(CursorFullTextTest, AMemosWordsComeAndGoWithItsPostedContents) {
  const std::int32_t r1 = Add("", "Dear doctor, the knee is better");
  EXPECT_EQ(KeySet(*c), (std::set<TTextKey>{
                            {fMemo, "BETTER", r1}, {fMemo, "DEAR", r1}, {fMemo, "DOCTOR", r1}, {fMemo, "KNEE", r1}}));
  std::vector<std::uint8_t> record = Edit(r1);
  SetMemo(record.data(), "the knee is worse");
  c->ModifyRecord(record.data());
  EXPECT_EQ(KeySet(*c), (std::set<TTextKey>{{fMemo, "KNEE", r1}, {fMemo, "WORSE", r1}}));
  // A change that leaves the memo closed keeps its keys.
  ChangeText(r1, "ankle");
  EXPECT_EQ(KeySet(*c), (std::set<TTextKey>{{fText, "ANKLE", r1}, {fMemo, "KNEE", r1}, {fMemo, "WORSE", r1}}));
  Delete(r1);
  EXPECT_TRUE(TextKeys(*c).empty());
}

TEST_F(CursorFullTextTest, TheIndexAnswersSearchesWithTheRecordsOfTheWordTests) {
  const std::vector<std::string> texts = {
      "The cat and the hat", "a catalogue of hats", "cat cab cat", "caa cab cac", "dog",
      "Catherine's CAT",     "hat, cat; bat"};
  for (const std::string& text : texts) Add(text);
  struct Case {
    std::string search;
    std::vector<std::int32_t> records;
  };
  const std::vector<Case> cases = {
      {"cat", {1, 3, 6, 7}},
      {"CAT hat", {1, 7}},
      {"cat*", {1, 2, 3, 6, 7}},
      {"ca*", {1, 2, 3, 4, 6, 7}},
      {"cat* hat*", {1, 2, 7}},
      {"cab", {3, 4}},
      {"the cab", {3, 4}},  // the stop word constrains nothing
      {"zebra", {}},
      {"catalogue*", {2}},
  };
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.search);
      EXPECT_EQ(ScannedRecords(k.search), IndexedRecords(k.search));
      EXPECT_EQ(ScannedRecords(k.search, true), IndexedRecords(k.search, true));
    }
  };
  for (const Case& k : cases) EXPECT_EQ(IndexedRecords(k.search), k.records) << k.search;
  check("as appended");
  ChangeText(3, "dog cab");
  Delete(6);
  check("after a change and a delete");
  EXPECT_EQ(IndexedRecords("cat"), (std::vector<std::int32_t>{1, 7}));

  // What the index cannot list is left to the scan.
  TRecordsBitmap bitmap;
  EXPECT_FALSE(c->TextSearchRecords(fText, "the and", bitmap)) << "stop words only";
  EXPECT_FALSE(c->TextSearchRecords(fId, "cat", bitmap)) << "no full-text field";
}

// TEXTOCCURS of a prefix counts every word of the text that begins with it,
// wherever the search lands among them.
TEST_F(CursorFullTextTest, APrefixCountsEveryWordThatBeginsWithIt) {
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"ca*", "cat cab cat", 3},   {"ca*", "caa cab cac", 3}, {"ca*", "cab caa cac cad cae caf cag", 7},
      {"b*", "a b ba bb bc c", 4}, {"cat*", "catalogue", 1},  {"x*", "a b c", 0},
  };
  for (const auto& [search, text, count] : cases) {
    SCOPED_TRACE(search + " in " + text);
    EXPECT_EQ(c->TextOccurs(fText, search, text), count);
    EXPECT_EQ(c->TextSearch(fText, search, text), count > 0);
  }
}

// The stop words and character sets a definition brings are the table's:
// they are stored, read back by every cursor, and govern its keys.
TEST_F(CursorFullTextTest, ATableCreatedWithItsOwnStopWordsAndCharacterSets) {
  TTableDefinition def;
  def.Fields = MakeFields({{"ID", eftInteger, estAutoInc}, {"TEXT", eftString, estNone, 60}});
  def.Indexes[0] = MakeIndex({"", {fId}, true}, def.Fields);
  def.Indexes[kTextIndex].SetName("Sys Text");
  def.Indexes[kTextIndex].SetFieldNumber(0, fText);
  TStringList stopWords;
  stopWords.Add("cat");
  stopWords.Add("dog");
  def.StopWords = &stopWords;
  def.SpaceChars = DefaultSpaceChars();
  def.SpaceChars.Include('#');
  TDataCursor& creator = NewCursor("Own");
  creator.SetExclusive(true);
  creator.CreateTable(def);

  TDataCursor& own = OpenCursor("Own");
  EXPECT_EQ(own.GetStopWords().Count(), 2);
  EXPECT_TRUE(own.GetSpaceChars().Contains('#'));
  EXPECT_EQ(own.GetIncludeChars(), DefaultIncludeChars()) << "an empty set keeps the default";
  std::vector<std::uint8_t> record = Blank(own);
  PutText(own, record.data(), fText, "the#bird cat and dog");
  own.AppendRecord(record.data());
  const std::int32_t r = own.GetCurrentRecordNumber();
  EXPECT_EQ(TextKeys(own), (std::vector<TTextKey>{{fText, "AND", r}, {fText, "BIRD", r}, {fText, "THE", r}}));
  EXPECT_TRUE(own.TextSearch(fText, "cat", "bird")) << "a stop word of the table never fails";
  EXPECT_FALSE(own.TextSearch(fText, "the", "bird"));
}

}  // namespace
}  // namespace kiri::test
