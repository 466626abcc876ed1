// Sorting of result records in place: ORDER BY, DISTINCT, grouping with
// HAVING and a limit, on a table the record cache holds whole (sorted in
// memory) and on one of 5,000 records of 2 KB (through run files); equal keys
// keep their order; run files never stay behind, also after a failed write;
// a table an index orders is left alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CursorTestSupport.h"
#include "db/support/SqlServices.h"
#include "platform/os/Os.h"

namespace kiri::test {
namespace {

constexpr const char* kResult = "Result";
constexpr std::uint16_t fId = 1;   // auto-increment: bytes 5-8
constexpr std::uint16_t fKey = 2;  // the sort key
constexpr std::uint16_t fValue = 3;
constexpr std::uint16_t fPad = 4;  // padding fields from here on

// The SQL engine's grouping steps: VALUE summed per group; HAVING drops the
// group whose sum is the rejected one.
class TGroupingDouble : public TDataQuery {
 public:
  // The query double only takes part in the three grouping callbacks below; the parsing and
  // sub-select overrides are inert and exist so that the class can be instantiated.
  explicit TGroupingDouble(const TFieldDesc& value) : Value(value) {}
  void Parse(bool, TDataQuery*, TDataQuery*) override {}
  bool BindSubSelectColumn(TExpToken*) override { return false; }
  void SetSubSelectFilter(TExpToken*) override {}
  std::int32_t SubSelectRecordCount() override { return 0; }
  TSourceTable* CreateSourceTable() override { return nullptr; }

  // Adds the VALUE of one row to that of the other, but only on a call with start 0, so a pair of
  // rows handed in again with another start is not counted twice.
  bool AggregateRows(std::uint8_t start, std::uint8_t* from, std::uint8_t* to) override {
    if (start == 0) Put(to, Get(to) + Get(from));
    return true;
  }
  bool FinishGroupRow(std::uint8_t, std::uint8_t*, std::uint8_t*) override {
    ++Finished;
    return true;
  }
  // With RejectedSum at its default of -1 every group passes, because the VALUEs of Fill are
  // positive multiples of 10 and so are their sums.
  bool GroupRowPasses(std::uint8_t, std::uint8_t* row, std::uint8_t*) override { return Get(row) != RejectedSum; }

  // The number starts one byte after the field's offset. Put writes only the number and leaves
  // that leading byte as it was.
  std::int32_t Get(const std::uint8_t* row) const { return filebytes::GetI32(row + Value.Offset() + 1); }
  void Put(std::uint8_t* row, std::int32_t v) const { filebytes::PutI32(row + Value.Offset() + 1, v); }

  TFieldDesc Value;
  std::int32_t RejectedSum = -1;
  int Finished = 0;
};

struct TRow {
  std::int32_t Id = 0;
  std::int32_t Key = 0;
  std::int32_t Value = 0;
  // Compares the ID as well as key and value, so two rows with equal keys in swapped places count
  // as a difference. That is how the tests notice an unstable sort.
  friend bool operator==(const TRow&, const TRow&) = default;
};

std::ostream& operator<<(std::ostream& out, const TRow& r) {
  return out << "{" << r.Id << "," << r.Key << "," << r.Value << "}";
}

class RecordSortTest : public CursorFixture {
 protected:
  // A result table: ID, KEY, VALUE and padding strings up to the record size.
  void Create(int padFields) {
    std::vector<TFieldSpec> specs = {{"ID", eftInteger, estAutoInc}, {"KEY", eftInteger}, {"VALUE", eftInteger}};
    // Eight of these fields of 250 characters bring a record to about 2 KB; with none the records
    // stay small enough for the cache to hold ten of them.
    for (int i = 0; i < padFields; ++i) specs.push_back({"PAD" + std::to_string(i), eftString, estNone, 250});
    CreateTable(*db, kResult, MakeDefinition(specs, {"", {}}));
    session->SetPrivateDir(Folder());
    c = &OpenCursor(kResult, true);
  }
  // Appends records with these keys; VALUE is 10 times the record's place.
  std::vector<TRow> Fill(const std::vector<std::int32_t>& keys) {
    std::vector<TRow> rows;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::vector<std::uint8_t> record = Blank(*c);
      PutInt(*c, record.data(), fKey, keys[i]);
      PutInt(*c, record.data(), fValue, static_cast<std::int32_t>(10 * (i + 1)));
      for (std::uint16_t f = fPad; f <= c->GetFieldCount(); ++f)
        PutText(*c, record.data(), f, "pad " + std::to_string(i));
      c->AppendRecord(record.data());
      // The ID is read back from the cursor after the append, since the table assigns it and the
      // record passed in does not hold it.
      rows.push_back({IntOf(*c, c->GetCurrentRecordBuffer(), fId), keys[i], static_cast<std::int32_t>(10 * (i + 1))});
    }
    if (keys.size() > 10) {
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
    // A result of 0 means a record was delivered; any other result ends the loop, so the rows come
    // in the order the cursor walks them.
    while (c->GetNextRecord(record.data()) == 0) {
      rows.push_back({IntOf(*c, record.data(), fId), IntOf(*c, record.data(), fKey), IntOf(*c, record.data(), fValue)});
    }
    return rows;
  }
  TRecordSortRequest Request(bool descending = false) {
    TRecordSortRequest request;
    // The direction is set in a local descriptor that goes into the request; the sort takes
    // ascending or descending from there, per key.
    TFieldDesc key = c->GetFieldDescByPosition(fKey);
    key.Bytes[kFdDescending] = descending ? 1 : 0;
    request.KeyFields.push_back(key);
    return request;
  }

  TDataCursor* c = nullptr;
};

// The keys of the records, and what each sort must make of them.
std::vector<std::int32_t> Keys(int n) {
  std::vector<std::int32_t> keys;
  // The fixed seed gives the same keys on every run. Ten records draw from 0 to 2, 60 from 0 to 14
  // and 5000 from 0 to 1249, so there are always several records to a key and ties are tested.
  std::mt19937 random(7);
  for (int i = 0; i < n; ++i) keys.push_back(static_cast<std::int32_t>(random() % std::max(3, n / 4)));
  return keys;
}

std::vector<TRow> Ordered(std::vector<TRow> rows, bool descending) {
  // The stable sort keeps rows of equal keys in the order they were appended, also when
  // descending, because the comparison is swapped and the result is not reversed.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const TRow& a, const TRow& b) { return descending ? a.Key > b.Key : a.Key < b.Key; });
  return rows;
}

struct TSize {
  const char* name;
  int records;
  int padFields;  // 0: small records; 8: about 2 KB
  bool external;
};

class RecordSortSizesTest : public RecordSortTest, public ::testing::WithParamInterface<TSize> {};

TEST_P(RecordSortSizesTest, OrderByDistinctGroupingAndLimit) {
  const TSize size = GetParam();
  struct Case {
    const char* what;
    bool descending;
    bool distinct;
    bool grouping;
    std::int32_t limit;
  };
  const std::vector<Case> cases = {
      {"order by", false, false, false, -1},
      {"order by descending", true, false, false, -1},
      {"distinct", false, true, false, -1},
      {"group by with having", false, false, true, -1},
      {"order by with a limit", false, false, false, 7},
      {"group by with a limit", false, false, true, 2},
  };
  const std::vector<std::int32_t> keys = Keys(size.records);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(size.name) + ": " + k.what);
    // Each case gets a new table, as the sort rewrites the records in place and would hand its
    // result to the next case.
    Create(size.padFields);
    const std::vector<TRow> rows = Fill(keys);
    TGroupingDouble query(c->GetFieldDescByPosition(fValue));
    TRecordSortRequest request = Request(k.descending);
    request.Distinct = k.distinct;
    request.Limit = k.limit;
    std::vector<TRow> expected = Ordered(rows, k.descending);
    if (k.distinct) {
      std::vector<TRow> kept;
      for (const TRow& r : expected) {
        // DISTINCT keeps the first row of each key and numbers the IDs anew from 1. Keys 3, 1, 3,
        // 1 sort to IDs 2, 4, 1, 3 and leave {1,1,20} and {2,3,10}.
        if (kept.empty() || kept.back().Key != r.Key)
          kept.push_back({static_cast<std::int32_t>(kept.size() + 1), r.Key, r.Value});
      }
      expected = kept;
    }
    if (k.grouping) {
      request.Grouping = request.GroupFinish = request.GroupFilter = true;
      // The request holds a pointer, so the query has to live until the sort returns.
      request.Query = &query;
      std::vector<TRow> groups;
      for (const TRow& r : expected) {
        // A group keeps the ID and key of its first row and adds up the values. Keys 3, 1, 3, 1
        // give {2,1,60} and {1,3,40}.
        if (groups.empty() || groups.back().Key != r.Key) {
          groups.push_back(r);
        } else {
          groups.back().Value += r.Value;
        }
      }
      // HAVING rejects the second group.
      query.RejectedSum = groups[1].Value;
      groups.erase(groups.begin() + 1);
      expected = groups;
    }
    // The limit counts the rows that are left after DISTINCT and HAVING, so it has to be applied
    // last.
    if (k.limit >= 0 && static_cast<std::int32_t>(expected.size()) > k.limit)
      expected.resize(static_cast<std::size_t>(k.limit));

    const TRecordSortResult result = c->SortResultRecords(request);
    EXPECT_EQ(result.Runs > 0, size.external);
    EXPECT_EQ(result.Count, static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(RunFilesLeft(), 0);
    const std::vector<TRow> sorted = Rows();
    EXPECT_TRUE(SameRows(sorted, expected));
    EXPECT_EQ(c->GetRecordCount(), static_cast<std::int32_t>(expected.size()));
    if (k.grouping && k.limit < 0) {
      // A lower bound and not an exact count, because the expected rows no longer include the
      // group that HAVING turned down.
      EXPECT_GE(query.Finished, static_cast<int>(expected.size()));
    }

    // What the files hold: the table reopens with the same rows.
    c->Close();
    c->Open();
    EXPECT_TRUE(SameRows(Rows(), expected)) << "after reopening";
    const auto datSize = std::filesystem::file_size(dir / (std::string(kResult) + ".DAT"));
    // The data file must be exactly header, field descriptors and the remaining records; space
    // left over from dropped records would show here.
    EXPECT_EQ(datSize, static_cast<std::uintmax_t>(kDatHeaderSize + kFieldDescSize * c->GetFieldCount() +
                                                   expected.size() * c->GetRecordSize()));
    // The cursors go before their files are removed. After this c must not be used until Create
    // sets it again.
    cursors.clear();
    std::filesystem::remove(dir / (std::string(kResult) + ".DAT"));
    std::filesystem::remove(dir / (std::string(kResult) + ".IDX"));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecordSortSizesTest,
                         ::testing::Values(TSize{"10 cached records", 10, 0, false},
                                           TSize{"5000 records of 2 KB", 5000, 8, true}),
                         [](const auto& info) { return info.param.external ? "RunFiles" : "InMemory"; });

// In memory a failed write leaves the records as they were; through run files
// they stay as far as the output had rewritten them, under the same count.
TEST_F(RecordSortTest, AFailedWriteLeavesNoRunFileAndATableThatOpens) {
  // Eight records are sorted in memory; 60 records with room for 12 go through 60 / 12 = 5 run
  // files.
  for (const int records : {8, 60}) {
    SCOPED_TRACE(std::to_string(records) + " records");
    bool fired = true;
    int runs = 0;
    int failures = 0;
    // Each round repeats the whole sort with a later write failing. If a sort makes five writes,
    // rounds 1 to 5 fail and round 6 finishes without a fault and ends the loop; the bound of 200
    // stops a sort that never gets there.
    for (int n = 1; fired && n < 200; ++n, ++runs) {
      SCOPED_TRACE("failing write " + std::to_string(n));
      Create(8);
      const std::vector<TRow> rows = Fill(Keys(records));
      TRecordSortRequest request = Request();
      request.SortBufferBytes = 12 * c->GetRecordSize();  // five runs
      os::FaultyFileSystem fs{os::RealFs()};
      bool sorted = false;
      {
        // The faulty file system is put in place only after Fill, so n counts the writes of the
        // sort and not those that built the table.
        os::ScopedFileSystem scope{fs};
        fs.FailNth(os::Op::Write, n);
        try {
          c->SortResultRecords(request);
          sorted = true;
        } catch (const EKiriEngineError& e) {
          EXPECT_TRUE(e.ErrorCode == KIRI_WRITEERR || e.ErrorCode == KIRI_OSEACCES) << e.what();
          ++failures;
        }
        // Fewer than n writes means the sort ended before the fault was due, which is the sign to
        // stop.
        fired = fs.Count(os::Op::Write) >= n;
        fs.Clear();
      }
      EXPECT_EQ(RunFilesLeft(), 0);
      cursors.clear();
      TDataCursor& again = NewCursor(kResult);
      // A new cursor reads header and records from the files, so nothing cached by the failed sort
      // can hide damage.
      again.SetExclusive(true);
      ASSERT_NO_THROW(again.Open());
      c = &again;
      const std::vector<TRow> after = Rows();
      EXPECT_EQ(after.size(), rows.size()) << "the header keeps its count";
      if (sorted) {
        EXPECT_TRUE(SameRows(after, Ordered(rows, false)));
      } else if (records <= 10) {
        std::vector<TRow> unsorted = after;
        // A failed sort in memory promises the records but not checked here is their order. IDs
        // rise in the order of appending, so sorting by ID makes them comparable with the rows of
        // Fill.
        std::sort(unsorted.begin(), unsorted.end(), [](const TRow& a, const TRow& b) { return a.Id < b.Id; });
        EXPECT_TRUE(SameRows(unsorted, rows)) << "every record kept";
      }
      cursors.clear();
      std::filesystem::remove(dir / (std::string(kResult) + ".DAT"));
      std::filesystem::remove(dir / (std::string(kResult) + ".IDX"));
    }
    EXPECT_FALSE(fired) << "the loop ended before the faults ran out";
    EXPECT_GT(failures, 1);
  }
}

TEST_F(RecordSortTest, ATableAnIndexOrdersIsLeftAsItIs) {
  CreateTable(*db, kResult,
              MakeDefinition({{"ID", eftInteger, estAutoInc}, {"KEY", eftInteger}, {"VALUE", eftInteger}}, {"", {}},
                             {{"ByKey", {fKey}}}));
  c = &OpenCursor(kResult, true);
  const std::vector<TRow> rows = Fill({3, 1, 2});
  c->SortResultRecords(Request());
  // Without the index the cursor walks the stored order, which must still be 3, 1, 2.
  c->SwitchToIndex(kNoIndex);
  EXPECT_TRUE(SameRows(Rows(), rows));

  // The request is built while c is still open, because Request takes the key's descriptor from
  // that cursor.
  const TRecordSortRequest request = Request();
  cursors.clear();
  TDataCursor& shared = OpenCursor(kResult);
  EXPECT_EQ(CodeOf([&] { shared.SortResultRecords(request); }), KIRI_NEEDEXCLACCESS);
}

}  // namespace
}  // namespace kiri::test
