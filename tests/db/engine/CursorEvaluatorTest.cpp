// The expression evaluator against real cursors: TEXTSEARCH and TEXTOCCURS ask
// the column's cursor (its word tests over the column's text, with the table's
// text-index parameters), and LASTAUTOINC and IDENT_CURRENT read the counter of
// a cursor that an SQL source table (the SQL contract's double here) holds.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "CursorTestSupport.h"
#include "db/support/ExpChecker.h"
#include "db/support/ExpEvaluator.h"
#include "db/support/ExpParser.h"
#include "db/support/ExpTree.h"
#include "db/support/SqlServices.h"

namespace kiri::test {
namespace {

// Each test parses an expression text, has the checker tie its columns to an open cursor,
// evaluates the tree and compares the result. TCursorOwner serves both stages: Bind fills the
// column nodes during the check, and Value fetches their contents during evaluation. The cursor's
// position is shared state, because Evaluate reads the current record buffer, so a caller has to
// move to a record first. Functions that name a table go through TQueryDouble, which must outlive
// the trees checked with it.
constexpr const char* kNotes = "Notes";
// The number of TEXT in the Notes definition, where fields count from 1 and N comes first.
constexpr std::uint16_t kText = 2;

// The owner of an expression over one cursor's records: columns resolve to
// the table's fields and read them from the record; full-text questions go to
// the cursor.
struct TCursorOwner {
  // Borrowed, and also copied into bound nodes, so the cursor has to stay open as long as a tree
  // checked with this owner is in use.
  TDataCursor* Cursor = nullptr;

  // The checker passes the owner back as an untyped pointer. An unknown column returns false
  // before the node is touched; a known one gets the field's number, types, size and scale from
  // the table's descriptor.
  static bool Bind(void* owner, TExpToken* node) {
    auto* self = static_cast<TCursorOwner*>(owner);
    TFieldDesc desc;
    if (!self->Cursor->FindTableFieldDesc(node->ColumnName, desc)) return false;
    node->FieldNo = desc.FieldNumber();
    node->DataType = desc.Type();
    node->SubType = desc.SubType();
    node->DataSize = desc.StoredSize();
    node->Scale = desc.Bytes[kFdStoredDecimals];
    // This link is how a full-text function finds the cursor that runs its word tests.
    node->ColumnCursor = self->Cursor;
    return true;
  }
  static void Value(void* owner, const void* record, const TExpToken& column, TExpValue& result) {
    auto* self = static_cast<TCursorOwner*>(owner);
    // Starting from zeros keeps the strlen below well defined when the field leaves nothing in the
    // buffer.
    std::uint8_t value[kFieldValueRoom] = {};
    bool blank = true;
    self->Cursor->GetTableField(column.FieldNo, static_cast<const std::uint8_t*>(record), blank, value);
    result.SetBytes(value, sizeof value);
    // The size counts the text and its terminator, so "dog" gives 4. This measure suits string
    // columns, such as the TEXT column these expressions read.
    result.DataSize = static_cast<std::int32_t>(std::strlen(reinterpret_cast<const char*>(value))) + 1;
    result.IsNull = blank;
  }
};

// The SQL contract's doubles: a statement part whose source tables open a
// cursor on the table they are named after.
class TSourceDouble : public TSourceTable {
 public:
  explicit TSourceDouble(TDataDirectory& db) : Db(db) {}
  // Opens the cursor at once, and a second call replaces it. GetLastAutoInc dereferences the
  // cursor, so a name has to be set before the counter is asked for.
  void SetTableName(std::string_view name) override {
    Cursor = std::make_unique<TDataCursor>(Db);
    Cursor->SetTableName(name);
    Cursor->Open();
  }
  std::int32_t GetLastAutoInc() override { return Cursor->GetLastAutoInc(); }

 private:
  TDataDirectory& Db;
  std::unique_ptr<TDataCursor> Cursor;
};

// Only source tables matter to these tests, so the sub-select members are inert answers that
// satisfy the interface.
class TQueryDouble : public TDataQuery {
 public:
  explicit TQueryDouble(TDataDirectory& db) : Db(db) {}
  void Parse(bool, TDataQuery*, TDataQuery*) override {}
  bool BindSubSelectColumn(TExpToken*) override { return false; }
  void SetSubSelectFilter(TExpToken*) override {}
  std::int32_t SubSelectRecordCount() override { return 0; }
  // The query keeps ownership and hands out a plain pointer. Since the vector holds unique_ptrs,
  // its growth does not move the sources, and earlier pointers stay valid while the query lives.
  TSourceTable* CreateSourceTable() override {
    Sources.push_back(std::make_unique<TSourceDouble>(Db));
    return Sources.back().get();
  }

  std::vector<std::unique_ptr<TSourceDouble>> Sources;

 private:
  TDataDirectory& Db;
};

class CursorEvaluatorTest : public CursorFixture {
 protected:
  // Parses and type-checks a text; the caller must release the returned tree. The query may stay
  // null for expressions that name no table.
  TExpToken* Checked(std::string_view text, TCursorOwner* owner, TDataQuery* query = nullptr) {
    TExpressionParser parser;
    parser.ErrorCode = KIRI_INVALIDFILTER;
    parser.ContextText = "filter expression";
    parser.SetText(text);
    parser.NextToken();
    TExpToken* tree = parser.ParseCompleteExpression(kFilterParseOptions);
    // The tree is a plain pointer with no owner, so a failed check has to release it before the
    // exception goes on.
    try {
      CheckExpressionTypes(KIRI_INVALIDFILTER, "", kNotes, "filter expression", tree, nullptr, owner,
                           TCursorOwner::Bind, false, false, query);
    } catch (...) {
      ReleaseExpressionTree(tree);
      throw;
    }
    return tree;
  }

  // The value of the expression for the cursor's current record, as text.
  std::string Evaluate(std::string_view text, TDataCursor& c) {
    TCursorOwner owner{&c};
    TExpToken* tree = Checked(text, &owner);
    // The evaluator hands the record buffer through to Value, so the result belongs to the record
    // the cursor stands on at this moment.
    TExpToken* result = EvaluateExpression(tree, c.GetCurrentRecordBuffer(), &owner, TCursorOwner::Value,
                                           c.GetLanguageId(), c.GetSortIdValue());
    std::string out;
    // Booleans are read as a 16-bit value, anything else as a 32-bit integer, which covers the
    // counts of TEXTOCCURS.
    if (result->DataType == eftBoolean) {
      out = filebytes::GetU16(result->Data) != 0 ? "true" : "false";
    } else {
      out = std::to_string(filebytes::GetI32(result->Data));
    }
    // The result is a token separate from the tree, so both need releasing.
    ReleaseExpToken(result);
    ReleaseExpressionTree(tree);
    return out;
  }
};

TEST_F(CursorEvaluatorTest, FullTextFunctionsRunTheCursorsWordTestsOverTheColumn) {
  CreateTable(*db, kNotes, MakeDefinition({{"N", eftInteger}, {"TEXT", eftString, estNone, 60}}, {"", {1}}));
  TDataCursor& c = OpenCursor(kNotes);
  const std::vector<std::string> texts = {"The cat and the hat", "a catalogue of hats", "cat cab cat",
                                          "caa cab cac", "dog"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::vector<std::uint8_t> record = Blank(c);
    PutInt(c, record.data(), 1, static_cast<std::int32_t>(i + 1));
    PutText(c, record.data(), kText, texts[i]);
    c.AppendRecord(record.data());
  }
  struct Case {
    std::string expression;
    std::vector<std::string> values;  // by record
  };
  // Every searched word must be present: 'CAT hat' fails on record 3, which has cat but no hat.
  // Without a star a word matches whole, so 'cat' misses "catalogue" while 'cat*' finds it. In
  // TEXTOCCURS each match counts, so 'ca*' gives 3 for "cat cab cat", and stop words count 0 even
  // in record 1, which contains both.
  const std::vector<Case> cases = {
      {"TEXTSEARCH('cat' IN TEXT)", {"true", "false", "true", "false", "false"}},
      {"TEXTSEARCH('CAT hat' IN TEXT)", {"true", "false", "false", "false", "false"}},
      {"TEXTSEARCH('cat*' IN TEXT)", {"true", "true", "true", "false", "false"}},
      {"TEXTSEARCH('the' IN TEXT)", {"true", "true", "true", "true", "true"}},  // a stop word never fails
      {"TEXTOCCURS('cat' IN TEXT)", {"1", "0", "2", "0", "0"}},
      {"TEXTOCCURS('ca*' IN TEXT)", {"1", "1", "3", "3", "0"}},
      {"TEXTOCCURS('the and' IN TEXT)", {"0", "0", "0", "0", "0"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expression);
    std::vector<std::string> values;
    // The previous expression left the cursor at the end, so each one rewinds. The loop passes no
    // buffer because Evaluate reads the cursor's own.
    c.SetToBegin();
    while (c.GetNextRecord(nullptr) == 0) values.push_back(Evaluate(k.expression, c));
    EXPECT_EQ(values, k.values);
  }
  // The cursor is the function's supplier through the evaluator's interface.
  TExpCursorServices& services = c;
  EXPECT_TRUE(services.TextSearch(kText, "hat*", "hats"));
  // Punctuation separates words and case is ignored, so all three spellings count.
  EXPECT_EQ(services.TextOccurs(kText, "cat", "cat, cat; CAT"), 3);
}

TEST_F(CursorEvaluatorTest, LastAutoIncAndIdentCurrentReadTheSourceTablesCursor) {
  CreatePeople();
  TDataCursor& c = OpenCursor(kPeople);
  for (int i = 0; i < 3; ++i) AddPerson(c, "P", i, "C" + std::to_string(i));
  TQueryDouble query(*db);
  TCursorOwner owner{&c};
  for (const char* text : {"LASTAUTOINC('People')", "IDENT_CURRENT('People.DAT')"}) {
    SCOPED_TRACE(text);
    TExpToken* tree = Checked(text, &owner, &query);
    ASSERT_NE(tree->SourceTable, nullptr);
    // The expression has no column, so it needs neither a record nor a language.
    auto value = [&] {
      TExpToken* result = EvaluateExpression(tree, nullptr, &owner, TCursorOwner::Value, 0, 0);
      const std::int32_t v = filebytes::GetI32(result->Data);
      ReleaseExpToken(result);
      return v;
    };
    // Read anew in each pass, since the pass before added a person.
    const std::int32_t before = c.GetLastAutoInc();
    EXPECT_EQ(value(), before);
    // Adds through c while the source holds a cursor of its own, so the new value has to cross
    // from one cursor to the other. The counter in the code text keeps the codes of the two passes
    // distinct.
    AddPerson(c, "Q", 9, "D" + std::to_string(before));
    EXPECT_EQ(value(), before + 1) << "the source table's cursor sees the new counter";
    ReleaseExpressionTree(tree);
  }
  // One source per checked text: evaluating a tree twice opens no further table.
  EXPECT_EQ(query.Sources.size(), 2u);
}

}  // namespace
}  // namespace kiri::test
