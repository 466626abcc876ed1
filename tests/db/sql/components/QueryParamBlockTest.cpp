// The query component's parameters as the statement handle takes them: one
// descriptor per parameter, one value buffer of null byte and value slots, and
// the parameter list kept across changes of the SQL text.

#include <gtest/gtest.h>

#include <cstring>

#include "db/engine/components/ComponentTestSupport.h"
#include "db/sql/KiriQuery.h"
#include "db/support/Bcd.h"
#include "db/support/FieldTypes.h"

namespace kiri {
namespace {

using test::ErrorOf;

// The slot of descriptor i: its null byte, then its data.
const std::uint8_t* SlotOf(const TQueryParamBlock& block, int i) {
  // The pointer leads into the block's own buffer, so it is good only while that buffer stays as
  // it is; another Build on the same block calls for a fresh one.
  return &block.Buffer[block.Descriptors[static_cast<std::size_t>(i)].Offset()];
}

// A BLOB slot's value: its length, and its handle into the block's value table.
std::string BlobTextOf(const TQueryParamBlock& block, const std::uint8_t* data) {
  // The slot's data is two 32-bit numbers, length first. They are copied out with memcpy because a
  // slot may start anywhere: behind an integer's slot the data begins at byte 5 + 1 = 6, which is
  // not aligned for a 32-bit read.
  std::uint32_t length = 0;
  std::uint32_t handle = 0;
  std::memcpy(&length, data, sizeof length);
  std::memcpy(&handle, data + sizeof length, sizeof handle);
  // Both mismatches come back as text, so the caller's comparison fails with a readable reason
  // instead of an index past the table.
  if (handle >= block.BlobTexts.size()) return "<handle " + std::to_string(handle) + " outside the table>";
  const std::string& value = block.BlobTexts[handle];
  return value.size() == length ? value : "<length " + std::to_string(length) + " differs from the value's>";
}

TEST(QueryParamBlockTest, EachParameterGetsItsTypeSizeAndSlot) {
  const std::string longText(251, 'x');
  const std::string blanksAfter = "abc  ";
  struct Case {
    const char* what;
    std::function<void(TParam&)> assign;
    std::uint8_t type;
    std::uint8_t subType;
    int size;
    std::uint8_t hasValue;
    std::string data;  // the slot's data bytes that matter ("" for a BLOB: see below)
  };
  // Named variables, because the expected bytes are read from their addresses; they are thus in
  // the byte order of the machine running the test. A boolean takes two bytes.
  const std::int32_t i42 = 42;
  const std::int16_t yes = 1;
  // A string's size counts the characters as assigned plus a terminator, while its data loses the
  // trailing blanks: "abc  " has size 5 + 1 = 6 and holds abc and three zeros. Three blanks give
  // size 4 and the empty string size 1, both with null byte 0. At 251 characters the string moves
  // to a BLOB slot, one more than the longest case that stays in place.
  const Case cases[] = {
      {"integer", [](TParam& p) { p.SetAsInteger(42); }, eftInteger, estNone, 4, 1,
       std::string(reinterpret_cast<const char*>(&i42), 4)},
      {"boolean", [](TParam& p) { p.SetAsBoolean(true); }, eftBoolean, estNone, 2, 1,
       std::string(reinterpret_cast<const char*>(&yes), 2)},
      {"trailing blanks go", [&](TParam& p) { p.SetAsString(blanksAfter); }, eftString, estNone, 6, 1,
       std::string("abc\0\0\0", 6)},
      {"blanks only are no value", [](TParam& p) { p.SetAsString("   "); }, eftString, estNone, 4, 0,
       std::string(4, '\0')},
      {"the empty string is no value", [](TParam& p) { p.SetAsString(""); }, eftString, estNone, 1, 0,
       std::string(1, '\0')},
      {"a null keeps its type", [](TParam& p) {
         // The value is assigned first so that Clear has a type to keep: the slot remains 4 bytes
         // wide, but its null byte and data are 0.
         p.SetAsInteger(5);
         p.Clear();
       }, eftInteger, estNone, 4, 0,
       std::string(4, '\0')},
      {"250 characters stay a string", [](TParam& p) { p.SetAsString(std::string(250, 'y')); }, eftString, estNone,
       251, 1, std::string(250, 'y') + '\0'},
      {"a long string is a BLOB", [&](TParam& p) { p.SetAsString(longText); }, eftBlob, estNone,
       kParamBlobSlotSize, 1, ""},
      {"a long fixed-char is a BLOB",
       [&](TParam& p) {
         p.SetDataType(ftFixedChar);
         p.SetAsString(longText);
       },
       eftBlob, estNone, kParamBlobSlotSize, 1, ""},
      {"a memo", [](TParam& p) { p.SetAsMemo("memo"); }, eftBlob, estMemo, kParamBlobSlotSize, 1, ""},
      {"a binary BLOB", [](TParam& p) { p.SetAsBlob(std::string("\0\1\2", 3)); }, eftBlob, estNone,
       kParamBlobSlotSize, 1, ""},
  };
  for (const Case& c : cases) {
    TParams params;
    // An integer goes in front so that the parameter under test has a field number and an offset
    // that differ from those of a first one.
    TParam& first = params.CreateParam(ftInteger, "first");
    first.SetAsInteger(7);
    // Starts as ftUnknown, so the type found in the descriptor comes from the assignment alone.
    TParam& p = params.CreateParam(ftUnknown, "p");
    c.assign(p);
    TQueryParamBlock block;
    block.Build(params);
    ASSERT_EQ(block.Descriptors.size(), 2u) << c.what;
    const TFieldDesc& d = block.Descriptors[1];
    EXPECT_EQ(d.FieldNumber(), 2) << c.what;
    EXPECT_EQ(d.Name(), "p") << c.what;
    EXPECT_EQ(d.Type(), c.type) << c.what;
    EXPECT_EQ(d.SubType(), c.subType) << c.what;
    EXPECT_EQ(d.StoredSize(), c.size) << c.what;
    // The first slot is 1 + 4 bytes: the second starts after it.
    EXPECT_EQ(d.Offset(), 5) << c.what;
    // Slots lie back to back without padding: for "abc  " the buffer is 5 + 1 + 6 = 12 bytes.
    EXPECT_EQ(block.Buffer.size(), 5u + 1u + static_cast<std::size_t>(c.size)) << c.what;
    const std::uint8_t* slot = SlotOf(block, 1);
    // The null byte is 1 when there is a value and 0 for a null.
    EXPECT_EQ(slot[0], c.hasValue) << c.what;
    if (c.type == eftBlob) {
      EXPECT_EQ(BlobTextOf(block, slot + 1), p.AsString()) << c.what;
    } else {
      // Built with an explicit length, so the zero bytes behind the text are compared too.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot + 1), c.data.size()), c.data) << c.what;
    }
  }
}

TEST(QueryParamBlockTest, DescriptorsAreZeroBesideTheirItems) {
  TParams params;
  params.CreateParam(ftUnknown, std::string(40, 'n')).SetAsCurrency(TCurrency{125000});
  TQueryParamBlock block;
  block.Build(params);
  const TFieldDesc& d = block.Descriptors[0];
  EXPECT_EQ(d.Name(), std::string(30, 'n')) << "names are cut to 30 characters";
  EXPECT_EQ(d.Type(), FieldTypeToEngineType(ftCurrency).Type);
  for (std::size_t i = kFdStoredDecimals; i < sizeof d.Bytes; ++i) {
    // The offset is an item of its own, two bytes wide, and so is left out of the zero check.
    if (i == kFdOffset || i == kFdOffset + 1) continue;
    ASSERT_EQ(d.Bytes[i], 0) << "byte " << i;
  }
}

TEST(QueryParamBlockTest, BcdTravelsAsItsRecordWithFourDecimals) {
  TParams params;
  TParam& p = params.CreateParam(ftBCD, "amount");
  // 123450 ten-thousandths, 12.345: the last of the four decimals is 0 and must still be counted
  // in both decimals items.
  p.SetValue(TVariant(TCurrency{123450}));
  TQueryParamBlock block;
  block.Build(params);
  const TFieldDesc& d = block.Descriptors[0];
  EXPECT_EQ(d.Type(), eftBcd);
  EXPECT_EQ(d.StoredSize(), sizeof(TBcdValue));
  EXPECT_EQ(d.Bytes[kFdDecimals], 4);
  EXPECT_EQ(d.Bytes[kFdStoredDecimals], 4);
  const std::uint8_t* slot = SlotOf(block, 0);
  EXPECT_EQ(slot[0], 1);
  EXPECT_EQ(BcdValueToCurrency(BcdFromBytes(slot + 1)), 123450);
}

TEST(QueryParamBlockTest, ParametersWithoutValueOrRoomAreRefused) {
  TParams unassigned;
  unassigned.CreateParam(ftInteger, "a").SetAsInteger(1);
  // Add gives the parameter a name but no value. It stands behind a valid one, so the check has to
  // reach past the first parameter, and the message has to name the right one.
  unassigned.Add("kkid");
  TQueryParamBlock block;
  EXPECT_EQ(ErrorOf([&] { block.Build(unassigned); }), "No value for parameter 'kkid'");

  TParams many;
  // The loop runs to kMaxQueryParams inclusive, which makes one parameter too many.
  for (int i = 0; i <= kMaxQueryParams; ++i) many.CreateParam(ftInteger, "p" + std::to_string(i)).SetAsInteger(i);
  EXPECT_NE(ErrorOf([&] { block.Build(many); }), "");

  // 300 slots of 242 bytes need more than the 16-bit offsets reach.
  TParams wide;
  // Each slot is 1 null byte + 240 characters + 1 terminator = 242 bytes, 72600 in all against a
  // 16-bit limit of 65535. 240 characters are still short enough to stay in the slot instead of
  // becoming a BLOB.
  for (int i = 0; i < 300; ++i) wide.CreateParam(ftString, "s" + std::to_string(i)).SetAsString(std::string(240, 'w'));
  EXPECT_NE(ErrorOf([&] { block.Build(wide); }), "");

  // Bytes wider than a descriptor's 8-bit size would be cut.
  TParams bytes;
  TParam& b = bytes.CreateParam(ftBytes, "b");
  // Cut to 8 bits, 300 would read as 44. Unlike a long string, a long ftBytes value is refused,
  // not turned into a BLOB.
  b.SetValue(TVariant(std::string(300, 'b')));
  EXPECT_NE(ErrorOf([&] { block.Build(bytes); }), "");
}

TEST(QueryParamBlockTest, NoParametersNoBuffer) {
  TQueryParamBlock block;
  block.Build(TParams());
  EXPECT_TRUE(block.Descriptors.empty());
  EXPECT_TRUE(block.Buffer.empty());
}

class QueryTextTest : public test::ComponentFixture {
 protected:
  TKiriQuery& NewQuery() {
    auto* q = MakeComponent<TKiriQuery>(owner.get());
    q->SetDatabaseName(Folder());
    return *q;
  }
};

TEST_F(QueryTextTest, ChangingTheTextKeepsTheValuesOfParametersThatStay) {
  TKiriQuery& q = NewQuery();
  q.SQL().Add("SELECT * FROM Karte WHERE kkid = :a AND hizuke = :b");
  // Each named parameter becomes a question mark, and each line of the text ends in CR LF.
  EXPECT_EQ(q.StatementText(), "SELECT * FROM Karte WHERE kkid = ? AND hizuke = ?\r\n");
  ASSERT_EQ(q.ParamCount(), 2);
  q.ParamByName("a").SetAsInteger(1);
  q.ParamByName("b").SetAsInteger(20240101);
  // One change of the text (a Clear would make a text without parameters first).
  q.SQL().SetText("SELECT * FROM Karte WHERE hizuke = :b OR syu = :c");
  ASSERT_EQ(q.ParamCount(), 2);
  // Parameters are matched by name, not by position: b moves from index 1 to index 0 and brings
  // its value and type along, while a is dropped.
  EXPECT_EQ(q.Params()[0].Name(), "b");
  EXPECT_EQ(q.Params()[0].AsInteger(), 20240101);
  EXPECT_EQ(q.Params()[0].DataType(), ftInteger);
  EXPECT_EQ(q.Params()[1].Name(), "c");
  EXPECT_EQ(q.Params()[1].DataType(), ftUnknown);
  EXPECT_FALSE(q.Params()[1].Bound());
}

TEST_F(QueryTextTest, WithoutParamCheckTheTextGoesAsItIs) {
  TKiriQuery& q = NewQuery();
  q.SQL().Add("SELECT * FROM Karte WHERE kkid = :a");
  // Switched off only after the first text has been parsed, so the list already holds a. From here
  // on neither Clear nor Add touches it, and :s is neither replaced nor listed.
  q.SetParamCheck(false);
  q.SQL().Clear();
  q.SQL().Add("SELECT * FROM Karte WHERE syu = :s");
  EXPECT_EQ(q.StatementText(), "SELECT * FROM Karte WHERE syu = :s\r\n");
  ASSERT_EQ(q.ParamCount(), 1);
  EXPECT_EQ(q.Params()[0].Name(), "a");
}

TEST_F(QueryTextTest, SetSqlTakesAllLinesAsOneText) {
  TKiriQuery& q = NewQuery();
  q.SQL().Add("SELECT * FROM Karte WHERE kkid = :a");
  q.ParamByName("a").SetAsInteger(3);
  TStringList lines;
  lines.Add("SELECT * FROM Karte");
  lines.Add("WHERE kkid = :a");
  // Clearing and adding line by line would pass through a text without :a, and the parameter would
  // lose its 3 on the way.
  q.SetSQL(lines);
  EXPECT_EQ(q.SQL().Count(), 2);
  EXPECT_EQ(q.StatementText(), "SELECT * FROM Karte\r\nWHERE kkid = ?\r\n");
  EXPECT_EQ(q.ParamByName("a").AsInteger(), 3);
}

}  // namespace
}  // namespace kiri
