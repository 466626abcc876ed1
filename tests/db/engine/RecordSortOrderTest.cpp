// The order the sort of result records gives, row by row against a stable
// sort of the same rows: several keys, ascending and descending mixed, NULLs,
// ties, strings in byte order, case-insensitive and through a language's
// collation, an encrypted table; in memory and through one, a few and many runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "CursorTestSupport.h"

namespace kiri::test {
namespace {

constexpr const char* kResult = "Result";
constexpr const char* kPassword = "sortpass";
// Rows of equal key values keep their order through the runs and the merge
// by ID, their bytes 5-8. PAD names the row (DISTINCT renumbers ID).
constexpr std::uint16_t fNumber = 2;
constexpr std::uint16_t fText = 3;
constexpr std::uint16_t fPad = 4;
constexpr std::uint16_t kEnglishUS = 0x0409;

struct TRow {
  std::int32_t Id = 0;
  std::optional<std::int32_t> Number;
  std::optional<std::string> Text;
  friend bool operator==(const TRow&, const TRow&) = default;
};

std::ostream& operator<<(std::ostream& out, const TRow& r) {
  out << "{" << r.Id << ",";
  if (r.Number) {
    out << *r.Number;
  } else {
    out << "null";
  }
  return out << "," << (r.Text ? *r.Text : std::string("null")) << "}";
}

// The texts of the rows. Byte order puts the capital first; the language's
// collation and a case-insensitive sort go by the letters.
const std::vector<std::string> kTexts = {"cherry", "Banana", "apple", "date", "Apricot"};
int ByteRank(const std::string& s) {
  static const std::map<std::string, int> rank = {
      {"Apricot", 0}, {"Banana", 1}, {"apple", 2}, {"cherry", 3}, {"date", 4}};
  return rank.at(s);
}
int LetterRank(const std::string& s) {
  static const std::map<std::string, int> rank = {
      {"apple", 0}, {"Apricot", 1}, {"Banana", 2}, {"cherry", 3}, {"date", 4}};
  return rank.at(s);
}

struct TKey {
  std::uint16_t Field;
  bool Descending;
};

// -1, 0, 1 for one key field: NULL before every value, all reversed when descending.
int CompareField(const TRow& a, const TRow& b, const TKey& key, bool letters) {
  int c = 0;
  if (key.Field == fNumber) {
    if (a.Number != b.Number) c = !a.Number ? -1 : (!b.Number ? 1 : (*a.Number < *b.Number ? -1 : 1));
  } else if (a.Text != b.Text) {
    const auto rank = [&](const std::string& s) { return letters ? LetterRank(s) : ByteRank(s); };
    c = !a.Text ? -1 : (!b.Text ? 1 : (rank(*a.Text) < rank(*b.Text) ? -1 : 1));
  }
  return key.Descending ? -c : c;
}

class RecordSortOrderTest : public CursorFixture {
 protected:
  void Create(std::uint16_t language, bool encrypted) {
    TTableFilesDefinition def =
        MakeDefinition({{"ID", eftInteger, estAutoInc},
                        {"NUMBER", eftInteger},
                        {"TEXT", eftString, estNone, 12},
                        {"PAD", eftString, estNone, 250}},
                       {"", {}});
    def.LanguageId = language;
    if (encrypted) {
      def.Encrypted = true;
      def.Password = kPassword;
      session->AddPassword(kPassword);
    }
    CreateTable(*db, kResult, def);
    session->SetPrivateDir(Folder());
    c = &OpenCursor(kResult, true);
  }
  // Rows of few distinct values, so that keys tie often; about one in six
  // fields is NULL. The padding keeps more than 28 rows from one read-ahead
  // block, so that a table of 40 is no longer cached whole once reopened.
  std::vector<TRow> Fill(int n) {
    std::mt19937 random(11);
    std::vector<TRow> rows;
    for (int i = 0; i < n; ++i) {
      std::vector<std::uint8_t> record = Blank(*c);
      TRow row;
      if (random() % 6 != 0) {
        row.Number = static_cast<std::int32_t>(random() % 7) - 3;
        PutInt(*c, record.data(), fNumber, *row.Number);
      }
      if (random() % 6 != 0) {
        row.Text = kTexts[random() % kTexts.size()];
        PutText(*c, record.data(), fText, *row.Text);
      }
      row.Id = i + 1;
      PutText(*c, record.data(), fPad, std::to_string(row.Id));
      c->AppendRecord(record.data());
      rows.push_back(row);
    }
    if (n > 10) {
      // Written out and read afresh: the record cache holds only a few of them.
      c->Close();
      c->Open();
    }
    return rows;
  }
  std::vector<TRow> Rows() {
    std::vector<TRow> rows;
    std::vector<std::uint8_t> record(c->GetRecordSize());
    c->SetToBegin();
    while (c->GetNextRecord(record.data()) == 0) {
      TRow row;
      row.Id = std::stoi(TextOf(*c, record.data(), fPad));
      if (!IsBlank(*c, record.data(), fNumber)) row.Number = IntOf(*c, record.data(), fNumber);
      if (!IsBlank(*c, record.data(), fText)) row.Text = TextOf(*c, record.data(), fText);
      rows.push_back(row);
    }
    return rows;
  }

  TDataCursor* c = nullptr;
};

TEST_F(RecordSortOrderTest, RowsComeInTheOrderOfAStableSortOfTheirKeys) {
  struct Case {
    const char* what;
    std::uint16_t language;
    std::vector<TKey> keys;
    bool caseInsensitive = false;
    bool distinct = false;
    std::int32_t limit = -1;
    bool encrypted = false;
  };
  const std::vector<Case> cases = {
      {"number, text", 0, {{fNumber, false}, {fText, false}}},
      {"number descending, text", 0, {{fNumber, true}, {fText, false}}},
      {"text descending, number descending", 0, {{fText, true}, {fNumber, true}}},
      {"text without case", 0, {{fText, false}}, true},
      {"distinct number descending, text", 0, {{fNumber, true}, {fText, false}}, false, true},
      {"number, text descending, with a limit", 0, {{fNumber, false}, {fText, true}}, false, false, 37},
      {"encrypted: text, number descending", 0, {{fText, false}, {fNumber, true}}, false, false, -1, true},
      {"collated text, number descending", kEnglishUS, {{fText, false}, {fNumber, true}}},
      {"number descending, collated text descending", kEnglishUS, {{fNumber, true}, {fText, true}}},
      {"a language, numbers only: number descending", kEnglishUS, {{fNumber, true}}},
      {"a language, distinct number descending", kEnglishUS, {{fNumber, true}}, false, true},
  };
  struct Size {
    int records;
    int sortBufferRecords;  // 0: the default sort buffer
    int runs;               // 0: sorted in memory
  };
  // Cached whole; one run; three runs; a hundred runs (a merge tree of
  // uneven depth).
  const std::vector<Size> sizes = {{10, 0, 0}, {40, 0, 1}, {40, 16, 3}, {1590, 16, 100}};
  for (const Case& k : cases) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::string(k.what) + ", " + std::to_string(size.records) + " records, " +
                   std::to_string(size.runs) + " runs");
      Create(k.language, k.encrypted);
      const std::vector<TRow> rows = Fill(size.records);
      TRecordSortRequest request;
      for (const TKey& key : k.keys) {
        TFieldDesc desc = c->GetFieldDescByPosition(key.Field);
        desc.Bytes[kFdDescending] = key.Descending ? 1 : 0;
        request.KeyFields.push_back(desc);
      }
      request.CaseInsensitive = k.caseInsensitive;
      request.Distinct = k.distinct;
      request.Limit = k.limit;
      if (size.sortBufferRecords > 0) request.SortBufferBytes = size.sortBufferRecords * c->GetRecordSize();

      const bool letters = k.caseInsensitive || k.language != 0;
      const auto compare = [&](const TRow& a, const TRow& b) {
        for (const TKey& key : k.keys) {
          if (const int r = CompareField(a, b, key, letters); r != 0) return r;
        }
        return 0;
      };
      std::vector<TRow> expected = rows;
      std::stable_sort(expected.begin(), expected.end(),
                       [&](const TRow& a, const TRow& b) { return compare(a, b) < 0; });
      if (k.distinct) {
        std::vector<TRow> kept;
        for (const TRow& r : expected) {
          if (kept.empty() || compare(kept.back(), r) != 0) kept.push_back(r);
        }
        expected = kept;
      }
      if (k.limit >= 0 && static_cast<std::int32_t>(expected.size()) > k.limit)
        expected.resize(static_cast<std::size_t>(k.limit));

      const TRecordSortResult result = c->SortResultRecords(request);
      EXPECT_EQ(result.Runs, size.runs);
      EXPECT_EQ(result.Count, static_cast<std::int32_t>(expected.size()));
      EXPECT_EQ(RunFilesLeft(), 0);
      EXPECT_TRUE(SameRows(Rows(), expected));
      c->Close();
      c->Open();
      EXPECT_TRUE(SameRows(Rows(), expected)) << "after reopening";

      cursors.clear();
      std::filesystem::remove(dir / (std::string(kResult) + ".DAT"));
      std::filesystem::remove(dir / (std::string(kResult) + ".IDX"));
    }
  }
}

}  // namespace
}  // namespace kiri::test
