// Field objects over the in-memory test dataset: every accessor on every type,
// Null, the native forms through a posted record, BLOB streams, calculated and
// lookup fields, and the binding of field objects to definitions.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "MemDataSet.h"
#include "platform/data/DataMessages.h"
#include "platform/text/Cp932.h"

namespace kiri::test {
namespace {

// Gives the tests one column for each type they cover. SetUp fills rows by position, so its values
// must follow this order. The sizes matter too: 6, 4 and 3 are the limits at which the write test
// expects text to be cut or bytes to be padded.
std::vector<MemColumn> AllTypes() {
  return {{"s", ftString, 6},  {"fc", ftFixedChar, 4}, {"sm", ftSmallint}, {"i", ftInteger}, {"w", ftWord},
          {"li", ftLargeint},  {"b", ftBoolean},       {"f", ftFloat},     {"c", ftCurrency}, {"d", ftDate},
          {"t", ftTime},       {"dt", ftDateTime},     {"by", ftBytes, 3}, {"m", ftMemo},     {"bl", ftBlob}};
}

// Each test gets its own open dataset, standing on a first row with a value in every column. A
// second row is wholly Null.
class AllTypesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The binary values are built with an explicit length, because a plain literal would end at
    // its first zero byte and "\x00\xff" would arrive empty.
    ds.AddRow({"abc", "xy", -5, 123456, 65535, std::int64_t{1} << 40, true, 2.5, 1.2345, TDateTimeValue{45658},
               TDateTimeValue{0.75}, TDateTimeValue{45658.25}, std::string("\x01\x02\x03", 3), "memo text",
               std::string("\x00\xff", 2)});
    ds.AddRow({});  // every value Null
    ds.Open();
  }
  TField& F(const char* name) { return ds.FieldByName(name); }
  TMemDataSet ds{nullptr, AllTypes()};
};

TEST_F(AllTypesTest, EveryAccessorReadsEveryType) {
  // One row gives the expected result of each accessor. Halves round away from zero, so 2.5 reads
  // as 3 where rounding to even would give 2; 0.75 reads as 1 and 45658.25 as 45658. True reads as
  // -1, and text, bytes and BLOBs refuse every numeric reading here.
  struct Case {
    const char* field;
    TVariant value;
    std::string text;
    std::optional<std::int64_t> integer;  // nullopt: EConvertError
    std::optional<double> number;
    std::optional<bool> boolean;
  } cases[] = {
      {"s", "abc", "abc", std::nullopt, std::nullopt, std::nullopt},
      {"fc", "xy", "xy", std::nullopt, std::nullopt, std::nullopt},
      {"sm", -5, "-5", -5, -5.0, true},
      {"i", 123456, "123456", 123456, 123456.0, true},
      {"w", 65535, "65535", 65535, 65535.0, true},
      {"li", std::int64_t{1} << 40, "1099511627776", std::int64_t{1} << 40, 1099511627776.0, true},
      {"b", true, "True", -1, -1.0, true},
      {"f", 2.5, "2.5", 3, 2.5, true},
      {"c", TCurrency{12345}, "1.2345", 1, 1.2345, true},
      {"d", TDateTimeValue{45658}, "2025/01/01", 45658, 45658.0, true},
      {"t", TDateTimeValue{0.75}, "18:00:00", 1, 0.75, true},
      {"dt", TDateTimeValue{45658.25}, "2025/01/01 06:00:00", 45658, 45658.25, true},
      {"by", std::string("\x01\x02\x03", 3), std::string("\x01\x02\x03", 3), std::nullopt, std::nullopt, std::nullopt},
      {"m", "memo text", "memo text", std::nullopt, std::nullopt, std::nullopt},
      {"bl", std::string("\x00\xff", 2), std::string("\x00\xff", 2), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    TField& f = F(c.field);
    EXPECT_FALSE(f.IsNull());
    EXPECT_EQ(f.Value(), c.value);
    EXPECT_EQ(f.AsString(), c.text);
    if (c.integer) EXPECT_EQ(f.AsInteger(), *c.integer); else EXPECT_THROW(f.AsInteger(), EConvertError);
    if (c.number) EXPECT_DOUBLE_EQ(f.AsFloat(), *c.number); else EXPECT_THROW(f.AsFloat(), EConvertError);
    if (c.boolean) EXPECT_EQ(f.AsBoolean(), *c.boolean); else EXPECT_THROW(f.AsBoolean(), EConvertError);
  }
  EXPECT_EQ(F("c").AsCurrency(), TCurrency{12345});
  // TCurrency counts ten-thousandths, so the integer 123456 becomes 123456 * 10000 = 1234560000.
  EXPECT_EQ(F("i").AsCurrency(), TCurrency{1234560000});
  EXPECT_DOUBLE_EQ(F("dt").AsDateTime().days, 45658.25);
  EXPECT_DOUBLE_EQ(F("s").Value().AsString() == "abc" ? 1 : 0, 1);

  // The second record holds no values: every accessor reads the empty value.
  ds.Next();
  // Null takes precedence over conversion: the text and BLOB fields that threw EConvertError on
  // the first row return 0 or false here, since there is no text to convert.
  for (const MemColumn& col : AllTypes()) {
    SCOPED_TRACE(col.name);
    TField& f = F(col.name.c_str());
    EXPECT_TRUE(f.IsNull());
    EXPECT_TRUE(f.Value().IsNull());
    EXPECT_EQ(f.AsString(), "");
    EXPECT_EQ(f.AsInteger(), 0);
    EXPECT_EQ(f.AsFloat(), 0);
    EXPECT_FALSE(f.AsBoolean());
    EXPECT_EQ(f.AsCurrency(), TCurrency{});
    EXPECT_EQ(f.AsDateTime().days, 0);
  }
}

// All fields are written in one edit and posted once, then compared with the row itself rather
// than with the field objects. That takes each value through its native form and back.
TEST_F(AllTypesTest, WritesConvertToTheTypeAndSurviveThePost) {
  ds.Edit();
  // The limits count bytes: "ab日本" has 2 + 2 + 2 = 6 and the column holds 4, so "ab日" stays. Other
  // entries fix conversions: 07:30 is 7.5 / 24 = 0.3125 of a day, the currency -15000 is stored as
  // -1.5, and "ab" in a three-byte column gains a zero byte.
  struct Case {
    const char* field;
    std::function<void(TField&)> write;
    TVariant stored;  // what the posted record holds
  } cases[] = {
      {"s", [](TField& f) { f.SetAsString("longer than six"); }, "longer"},
      {"fc", [](TField& f) { f.SetAsString("ab" + "日本"_sj); }, "ab" + "日"_sj},  // two-byte characters kept whole
      {"sm", [](TField& f) { f.SetAsString(" -32768 "); }, -32768},
      {"i", [](TField& f) { f.SetAsFloat(2.5); }, 3},
      {"w", [](TField& f) { f.SetAsInteger(0); }, 0},
      {"li", [](TField& f) { f.SetAsString("-9000000000"); }, TVariant(std::int64_t{-9000000000})},
      {"b", [](TField& f) { f.SetAsString("false"); }, false},
      {"f", [](TField& f) { f.SetAsString("1e3"); }, 1000.0},
      {"c", [](TField& f) { f.SetAsCurrency(TCurrency{-15000}); }, -1.5},
      {"d", [](TField& f) { f.SetAsString("2024/02/29 13:00"); }, TDateTimeValue{45351}},  // the time is dropped
      {"t", [](TField& f) { f.SetAsString("07:30"); }, TDateTimeValue{0.3125}},
      {"dt", [](TField& f) { f.SetAsDateTime(TDateTimeValue{-1.25}); }, TDateTimeValue{-1.25}},
      {"by", [](TField& f) { f.SetAsString("ab"); }, std::string("ab\0", 3)},
      {"m", [](TField& f) { f.SetAsString("新しいメモ"_sj); }, "新しいメモ"_sj},
      {"bl", [](TField& f) { f.SetValue(TVariant(std::string("\x00\x01\x00", 3))); }, std::string("\x00\x01\x00", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    c.write(F(c.field));
  }
  ds.Post();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const TVariant stored = ds.Stored(0, c.field);
    // Dates are compared with a tolerance because the stored native form need not give back
    // exactly the same fraction of a day.
    if (stored.GetKind() == TVariant::Kind::DateTime)
      EXPECT_NEAR(stored.AsDateTime().days, c.stored.AsDateTime().days, 1e-9);
    else if (stored.GetKind() == TVariant::Kind::Float)
      EXPECT_DOUBLE_EQ(stored.AsDouble(), c.stored.AsDouble());
    else
      EXPECT_EQ(stored, c.stored);
  }
  EXPECT_EQ(F("t").AsString(), "07:30:00");
  // In a negative date the whole part picks the day and the fraction still counts forward from
  // midnight: -1.25 is one day before 1899/12/30, at 0.25 of a day, which is 06:00.
  EXPECT_EQ(F("dt").AsString(), "1899/12/29 06:00:00");
  EXPECT_EQ(F("d").AsString(), "2024/02/29");
}

TEST_F(AllTypesTest, RefusedWritesLeaveTheValue) {
  ds.Edit();
  // Turns the outcome of an operation into a string, so that a refusal by the dataset, a failed
  // conversion and an accepted write can stand in one table. Only database errors carry their
  // text; for conversions the kind of exception is enough.
  auto message = [](const std::function<void()>& op) -> std::string {
    try {
      op();
    } catch (const EDatabaseError& e) {
      return "db: " + e.Message();
    } catch (const EConvertError& e) {
      return "convert";
    }
    return "accepted";
  };
  const auto range = [](const char* v, const char* f, const char* lo, const char* hi) {
    return "db: " + FormatMessage(msg::FieldRangeError(), {v, f, lo, hi});
  };
  // A number that can be read but doesn't fit the field gives the range message, as 2147483648
  // does, being one above the largest 32-bit value. Text that is no number, a date such as
  // 2023/02/29 in a year without that day, and 1e300 fail as conversions instead.
  struct Case {
    const char* field;
    std::function<void(TField&)> write;
    std::string outcome;
  } cases[] = {
      {"sm", [](TField& f) { f.SetAsInteger(40000); }, range("40000", "sm", "-32768", "32767")},
      {"w", [](TField& f) { f.SetAsInteger(-1); }, range("-1", "w", "0", "65535")},
      {"i", [](TField& f) { f.SetAsInteger(std::int64_t{1} << 31); },
       range("2147483648", "i", "-2147483648", "2147483647")},
      {"i", [](TField& f) { f.SetAsString("12x"); }, "convert"},
      {"i", [](TField& f) { f.SetAsFloat(1e300); }, "convert"},
      {"b", [](TField& f) { f.SetAsString("yes"); }, "convert"},
      {"f", [](TField& f) { f.SetAsString("1,5"); }, "convert"},
      {"d", [](TField& f) { f.SetAsString("2023/02/29"); }, "convert"},
      {"d", [](TField& f) { f.SetAsDateTime(TDateTimeValue{-700000}); }, "convert"},  // before 0001/01/01
      {"dt", [](TField& f) { f.SetAsFloat(1e12); }, "convert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // The value is read again after the exception, since a refused write must not leave the field
    // cleared or half changed.
    const TVariant before = F(c.field).Value();
    EXPECT_EQ(message([&] { c.write(F(c.field)); }), c.outcome);
    EXPECT_EQ(F(c.field).Value(), before);
  }
  // An empty text clears a field that is not text; Null clears any field.
  F("i").SetAsString("");
  EXPECT_TRUE(F("i").IsNull());
  F("s").SetValue(TVariant::MakeNull());
  EXPECT_TRUE(F("s").IsNull());
  F("f").Clear();
  EXPECT_TRUE(F("f").IsNull());
  ds.Post();
  EXPECT_TRUE(ds.Stored(0, "i").IsNull());
  // Outside edit and insert the dataset refuses every write.
  EXPECT_EQ(message([&] { F("s").SetAsString("x"); }), "db: Table is not in edit or insert mode.");
}

// Follows one memo through edit, post and cancel. During an edit the field and its streams share a
// working copy, and the stored row changes only at Post.
TEST_F(AllTypesTest, MemoWrittenWithAsStringReadsBackThroughItsStream) {
  TBlobField& memo = dynamic_cast<TBlobField&>(F("m"));
  // Opens a new stream on each call, so every reading starts at position 0 and sees the value
  // current at that moment.
  auto readStream = [&] {
    std::unique_ptr<TStream> s = ds.CreateBlobStream(memo, TBlobStreamMode::bmRead);
    return s->ReadRest();
  };
  EXPECT_EQ(readStream(), "memo text");
  ds.Edit();
  memo.SetAsString("新しいメモ"_sj);
  EXPECT_TRUE(memo.Modified());
  EXPECT_TRUE(ds.Modified());
  EXPECT_EQ(readStream(), "新しいメモ"_sj);  // the edit's value, before the post
  EXPECT_EQ(ds.Stored(0, "m").AsString(), "memo text");
  ds.Post();
  EXPECT_FALSE(memo.Modified());
  EXPECT_EQ(ds.Stored(0, "m").AsString(), "新しいメモ"_sj);
  EXPECT_EQ(readStream(), "新しいメモ"_sj);
  // The size is in bytes, not characters: five characters of two bytes each give 10.
  EXPECT_EQ(memo.BlobSize(), static_cast<std::int64_t>(("新しいメモ"_sj).size()));

  // A write stream starts empty; read-write keeps the value; the end is its size.
  ds.Edit();
  {
    // The inner scope matters: the stream sets the field's value flag and reports the change in
    // its destructor, so the field must not be checked while the stream is still alive.
    auto s = ds.CreateBlobStream(memo, TBlobStreamMode::bmWrite);
    s->WriteBuffer("xyz", 3);
  }
  EXPECT_EQ(memo.AsString(), "xyz");
  {
    auto s = ds.CreateBlobStream(memo, TBlobStreamMode::bmReadWrite);
    // Seeking 0 from the end lands at 3, behind "xyz". Reading there yields nothing and doesn't
    // move the position, so the next byte is appended and the value becomes "xyz!".
    EXPECT_EQ(s->Seek(0, soFromEnd), 3);
    char c;
    EXPECT_EQ(s->Read(&c, 1), 0);
    s->WriteBuffer("!", 1);
  }
  ds.Post();
  EXPECT_EQ(ds.Stored(0, "m").AsString(), "xyz!");

  // Cancel drops what the streams wrote.
  ds.Edit();
  memo.SetAsString("dropped");
  ds.Cancel();
  EXPECT_EQ(memo.AsString(), "xyz!");

  // Through other streams, and cleared.
  ds.Edit();
  TMemoryStream in("from a stream");
  memo.LoadFromStream(in);
  TMemoryStream out;
  memo.SaveToStream(out);
  EXPECT_EQ(out.Bytes(), "from a stream");
  memo.Clear();
  EXPECT_TRUE(memo.IsNull());
  ds.Post();
  EXPECT_TRUE(memo.IsNull());
  EXPECT_TRUE(ds.Stored(0, "m").AsString().empty());
}

TEST_F(AllTypesTest, BlobStreamsRefuseWritingOutsideEditing) {
  TBlobField& blob = dynamic_cast<TBlobField&>(F("bl"));
  try {
    // The refusal comes from the stream's constructor, before any working copy of the BLOB is
    // made, so the stored bytes can still be read unchanged below.
    ds.CreateBlobStream(blob, TBlobStreamMode::bmWrite);
    FAIL() << "a write stream in browse";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Table is not in edit or insert mode.");
  }
  EXPECT_THROW(blob.SetAsString("x"), EDatabaseError);
  EXPECT_EQ(blob.AsString(), std::string("\x00\xff", 2));
  // Without a current record a stream reads and writes nothing.
  TMemDataSet empty(nullptr, {{"m", ftMemo}});
  empty.Open();
  auto s = empty.CreateBlobStream(empty.FieldByName("m"), TBlobStreamMode::bmRead);
  char c;
  EXPECT_EQ(s->Read(&c, 1), 0);
  EXPECT_EQ(s->Size(), 0);
  EXPECT_TRUE(empty.FieldByName("m").IsNull());
}

// Covers access to several fields through one name list, the values before and after an edit, and
// the handlers that watch or veto a write.
TEST_F(AllTypesTest, ValuesByNameOldValuesAndFieldEvents) {
  EXPECT_EQ(ds.FieldValues("I"), TVariant(123456));  // names without regard to case
  // A list of names gives an array in the same order, and blanks after the semicolon are ignored.
  // A single name gives the plain value instead of an array with one element.
  EXPECT_EQ(ds.FieldValues("s; i"), TVariant::MakeArray({"abc", 123456}));
  std::vector<std::string> changed;
  F("s").OnChange = [&](TField& f) { changed.push_back(f.FieldName() + "=" + f.AsString()); };
  // Validation runs before the record buffer is touched. An exception from this handler therefore
  // stops the write, and the field still reads 123456 afterwards.
  F("i").OnValidate = [](TField&) { throw EDatabaseError("refused"); };
  ds.Edit();
  ds.SetFieldValues("s;sm", TVariant::MakeArray({"new", 7}));
  // Only "s" has a change handler, so the list holds one entry although two fields were written.
  // The handler already reads the new value from the field.
  EXPECT_EQ(changed, std::vector<std::string>{"s=new"});
  EXPECT_EQ(F("sm").AsInteger(), 7);
  EXPECT_EQ(F("s").OldValue(), TVariant("abc"));
  EXPECT_EQ(F("s").NewValue(), TVariant("new"));
  EXPECT_THROW(F("i").SetAsInteger(1), EDatabaseError);
  EXPECT_EQ(F("i").AsInteger(), 123456);
  F("w").SetReadOnly(true);
  EXPECT_FALSE(F("w").CanModify());
  EXPECT_THROW(F("w").SetAsInteger(1), EDatabaseError);
  ds.Post();
  EXPECT_EQ(ds.Stored(0, "s"), TVariant("new"));
  EXPECT_EQ(ds.Stored(0, "sm"), TVariant(7));
  EXPECT_THROW(ds.FieldValues("s;nope"), EDatabaseError);
}

// Persistent field objects, one of them calculated.
TEST(PersistentFields, CalculatedFieldsFollowTheirRecord) {
  // The form owns the fields created with new and frees those that remain at the end. Only the
  // name field is deleted by hand, to show that a field leaves its dataset when it goes.
  TComponent form(nullptr);
  TMemDataSet ds(&form, {{"id", ftInteger}, {"name", ftString, 10}, {"hidden", ftInteger, 0, false, true}});
  ds.AddRow({1, "Aoki", 9});
  ds.AddRow({2, "Baba", 9});
  auto* id = new TIntegerField(&form);
  id->SetFieldName("id");
  id->SetDataSet(&ds);
  auto* name = new TStringField(&form, 10);
  name->SetFieldName("name");
  name->SetDataSet(&ds);
  auto* label = new TStringField(&form, 20);
  label->SetFieldName("label");
  label->SetFieldKind(TFieldKind::fkCalculated);
  label->SetDataSet(&ds);
  int calculations = 0;
  // Computes the label from the other fields of the record being calculated. Reading through the
  // dataset passed in matters, because during calculation its fields read that record's buffer and
  // not necessarily the current one.
  ds.OnCalcFields = [&](TDataSet& d) {
    ++calculations;
    d.FieldByName("label").SetAsString(d.FieldByName("name").AsString() + "#" + d.FieldByName("id").AsString());
  };
  ds.Open();
  EXPECT_FALSE(ds.DefaultFields());
  EXPECT_EQ(ds.FieldCount(), 3);  // no field for the columns without an object
  EXPECT_EQ(ds.FindField("hidden"), nullptr);
  // The number below 1 is what sends reads and writes of this field to the calculated area behind
  // the stored record instead of to a column.
  EXPECT_LT(label->FieldNo(), 0);
  EXPECT_EQ(label->AsString(), "Aoki#1");
  ds.Next();
  EXPECT_EQ(label->AsString(), "Baba#2");
  ds.Edit();
  name->SetAsString("Bando");
  EXPECT_EQ(label->AsString(), "Bando#2");  // recalculated as the record changes
  ds.Post();
  EXPECT_EQ(label->AsString(), "Bando#2");
  EXPECT_THROW(label->SetAsString("x"), EDatabaseError);  // only while calculating
  // Only a lower bound is checked: how often the handler runs depends on how many records are
  // buffered and when they are fetched again.
  EXPECT_GT(calculations, 0);
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 3);  // persistent fields stay
  delete name;                    // and may go on their own
  EXPECT_EQ(ds.FieldCount(), 2);
}

// A dataset whose Lookup finds a row by one key column, as a component's does.
class TLookupDataSet : public TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;
  // Scans the rows in order and returns the first match, or Null when there is none. Both name
  // arguments are passed on as single column names, so lists such as "a;b" are not supported and
  // would throw.
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields) override {
    for (int r = 0; r < RowCount(); ++r)
      if (Stored(r, keyFields) == keyValues) return Stored(r, resultFields);
    return TVariant::MakeNull();
  }
};

TEST(PersistentFields, LookupFieldsTakeTheirValueFromAnotherDataset) {
  TLookupDataSet towns(nullptr, {{"code", ftInteger}, {"town", ftString, 10}});
  towns.AddRow({10, "Sapporo"});
  towns.AddRow({20, "Naha"});
  towns.Open();
  TComponent form(nullptr);
  TMemDataSet people(&form, {{"name", ftString, 10}, {"town_code", ftInteger}});
  people.AddRow({"Aoki", 20});
  people.AddRow({"Baba", 30});
  for (const char* n : {"name", "town_code"}) {
    TField* f = MakeField(&form, n[0] == 'n' ? ftString : ftInteger, 10);
    f->SetFieldName(n);
    f->SetDataSet(&people);
  }
  auto* town = new TStringField(&form, 10);
  // Describes the lookup: the value of town_code in people is searched in the code column of
  // towns, and the town column of the row found becomes this field's value. Aoki's 20 gives
  // "Naha", while Baba's 30 matches no row and gives Null.
  town->SetFieldName("town");
  town->SetFieldKind(TFieldKind::fkLookup);
  town->SetLookupDataSet(&towns);
  town->SetKeyFields("town_code");
  town->SetLookupKeyFields("code");
  town->SetLookupResultField("town");
  town->SetDataSet(&people);
  people.Open();
  EXPECT_EQ(town->AsString(), "Naha");
  people.Next();
  EXPECT_TRUE(town->IsNull());
}

TEST(FieldBinding, FieldObjectsMustMatchTheirDefinitions) {
  // Each entry builds a field that differs from the column in one respect only: its type, its size
  // of 3 instead of 10, or its name. The message therefore shows which check refused it.
  struct Case {
    const char* what;
    std::function<TField*(TComponent*)> make;
    std::string message;
  } cases[] = {
      {"type", [](TComponent* o) { auto* f = new TIntegerField(o); f->SetFieldName("name"); return f; },
       FormatMessage(msg::FieldTypeMismatch(), {"name"})},
      {"size", [](TComponent* o) { auto* f = new TStringField(o, 3); f->SetFieldName("name"); return f; },
       FormatMessage(msg::FieldSizeMismatch(), {"name"})},
      {"name", [](TComponent* o) { auto* f = new TStringField(o, 10); f->SetFieldName("nome"); return f; },
       FormatMessage(msg::FieldNotFound(), {"nome"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TComponent form(nullptr);
    TMemDataSet ds(&form, {{"name", ftString, 10}});
    c.make(&form)->SetDataSet(&ds);
    try {
      ds.Open();
      FAIL() << "opened";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // The failure happens in the middle of opening, so this makes sure the dataset has returned to
    // its closed state.
    EXPECT_FALSE(ds.Active());
  }
  // Two fields of one name in one dataset are refused; so is a change while open.
  TComponent form(nullptr);
  TMemDataSet ds(&form, {{"name", ftString, 10}});
  auto* a = new TStringField(&form, 10);
  a->SetFieldName("name");
  a->SetDataSet(&ds);
  auto* b = new TStringField(&form, 10);
  b->SetFieldName("NAME");
  EXPECT_THROW(b->SetDataSet(&ds), EDatabaseError);
  ds.Open();
  EXPECT_THROW(a->SetSize(5), EDatabaseError);
  EXPECT_THROW(a->SetDataSet(nullptr), EDatabaseError);
}

TEST(DefaultFields, MadeAtOpenFromTheDefinitionsAndGoneAtClose) {
  TMemDataSet ds(nullptr, {{"id", ftAutoInc}, {"name", ftString, 10}, {"aux", ftInteger, 0, false, true}});
  ds.Open();
  EXPECT_TRUE(ds.DefaultFields());
  ASSERT_EQ(ds.FieldCount(), 2);  // the hidden column has none
  EXPECT_EQ(ds.Fields()[0].DataType(), ftAutoInc);
  EXPECT_EQ(ds.Fields()[1].Size(), 10);
  // Field numbers count from 1 over all columns, hidden ones included, which is why aux has number
  // 3 although it gets no field object.
  EXPECT_EQ(ds.FieldByNumber(2), &ds.FieldByName("NAME"));
  EXPECT_EQ(ds.FieldDefs().Count(), 3);
  EXPECT_EQ(ds.FieldDefs().Find("aux").FieldNo(), 3);
  // A new record gets its auto-increment value when posted.
  for (const char* n : {"a", "b"}) {
    ds.Append();
    ds.FieldByName("name").SetAsString(n);
    ds.Post();
    // The number assigned is the largest stored one plus 1, starting from 0 with no rows: "a" gets
    // 1 and "b" gets 2.
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), n[0] == 'a' ? 1 : 2);
  }
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 0);
  EXPECT_THROW(ds.FieldByName("id"), EDatabaseError);
}

}  // namespace
}  // namespace kiri::test
