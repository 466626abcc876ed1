/*
 * Checks how SQL text with colon markers becomes question marks plus a parameter list, and how
 * those parameters take values, types and native bytes. The parsing tests feed text to ParseSQL
 * and compare both its result and the names in the list. The later tests set parameters directly,
 * or carry values from one list to another, then read back type, null and bound state, or the raw
 * bytes from GetData. Each test builds its own lists, so they run in any order.
 */
#include "platform/data/Params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/data/DataMessages.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

// Gives one name per place in the list, so a parameter used three times appears three times.
std::vector<std::string> Names(const TParams& params) {
  std::vector<std::string> names;
  for (int i = 0; i < params.Count(); ++i) names.push_back(params[i].Name());
  return names;
}

// A doubled colon yields one literal colon and no parameter, so a::b becomes a:b. A colon followed
// by a space or by the end of the text stays as it is, and an unclosed quote hides markers up to
// the end. A repeated name is listed with its first spelling: :a, :A, :a gives a, a, a.
TEST(ParseSQL, MarkersBecomeQuestionMarksOutsideQuotesBracketsAndComments) {
  struct Case {
    std::string sql;
    std::string parsed;
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT * FROM t WHERE a=:a AND b = :b_2", "SELECT * FROM t WHERE a=? AND b = ?", {"a", "b_2"}},
      {"WHERE x IN (:p1,:p2)", "WHERE x IN (?,?)", {"p1", "p2"}},
      {"WHERE s=':not' AND t=:yes", "WHERE s=':not' AND t=?", {"yes"}},
      {"WHERE s='it''s :not' AND t=:yes", "WHERE s='it''s :not' AND t=?", {"yes"}},
      {"SELECT \"a:b\" FROM [c:d] WHERE e=:e", "SELECT \"a:b\" FROM [c:d] WHERE e=?", {"e"}},
      {"SELECT /* :no */ a FROM t WHERE b=:b /* :c */", "SELECT /* :no */ a FROM t WHERE b=? /* :c */", {"b"}},
      {"WHERE t='12:30' AND u=:\"my param\"", "WHERE t='12:30' AND u=?", {"my param"}},
      {"SELECT a::b, : x FROM t", "SELECT a:b, : x FROM t", {}},
      {"WHERE name=:名前 AND k=:ｶﾅ"_sj, "WHERE name=? AND k=?", {"名前"_sj, "ｶﾅ"_sj}},
      {"WHERE a=:a OR b=:A OR c=:a", "WHERE a=? OR b=? OR c=?", {"a", "a", "a"}},  // one parameter
      {"WHERE s='unclosed :x", "WHERE s='unclosed :x", {}},
      {"WHERE a=:", "WHERE a=:", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TParams params;
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed);
    EXPECT_EQ(Names(params), c.names);
    // Without creating, only the text changes.
    TParams untouched;
    // This name occurs in none of the texts, so a list that was cleared or extended would show at
    // once.
    untouched.CreateParam(ftInteger, "kept");
    EXPECT_EQ(untouched.ParseSQL(c.sql, false), c.parsed);
    EXPECT_EQ(Names(untouched), std::vector<std::string>{"kept"});
  }
}

TEST(ParseSQL, TwoByteCharactersStayWholeInsideBrackets) {
  // The second byte of "‐" (0x81 0x5D) is "]": the bracket must not end there.
  const std::string dash = "‐"_sj;
  // Pins the bytes first: without 0x5D as second byte the test would pass without trying the case
  // it is for.
  ASSERT_EQ(dash, "\x81\x5D");
  // If the bracket ended inside the character, :b would count as a marker and the names would be b
  // and c.
  const std::string sql = "SELECT [a" + dash + ":b] FROM t WHERE c=:c";
  TParams params;
  EXPECT_EQ(params.ParseSQL(sql, true), "SELECT [a" + dash + ":b] FROM t WHERE c=?");
  EXPECT_EQ(Names(params), std::vector<std::string>{"c"});
}

TEST(ParseSQL, ARepeatedNameIsOneParameterAtEachPlace) {
  TParams params;
  EXPECT_EQ(params.ParseSQL("WHERE a=:k OR b=:K OR c=:other", true), "WHERE a=? OR b=? OR c=?");
  // The count is of places, not of distinct names: k, K and other give 3.
  ASSERT_EQ(params.Count(), 3);
  params.ParamByName("k").SetAsInteger(5);
  EXPECT_EQ(params[0].AsInteger(), 5);
  EXPECT_EQ(params[1].AsInteger(), 5);  // the same parameter
  EXPECT_FALSE(params[2].Bound());
  // A copy keeps the sharing, apart from the original.
  TParams copy = params;
  // Set through place 1 and read through place 0, so the copy must share within itself; were it
  // still tied to the original, params[0] would turn to 6.
  copy[1].SetAsInteger(6);
  EXPECT_EQ(copy[0].AsInteger(), 6);
  EXPECT_EQ(params[0].AsInteger(), 5);
}

TEST(Params, NewTextKeepsTheValuesOfNamesItStillHas) {
  TParams params;
  params.ParseSQL("WHERE a=:a AND b=:b", true);
  params.ParamByName("a").SetAsString("x");
  params.ParamByName("b").SetAsInteger(2);
  TParams fresh;
  fresh.ParseSQL("WHERE b=:b AND c=:c", true);
  // Values are matched by name, not by place: b is second in the old list and first in the new
  // one. The old a has no counterpart and is not added.
  fresh.AssignValues(params);
  EXPECT_EQ(fresh.ParamByName("b").AsInteger(), 2);
  EXPECT_EQ(fresh.ParamByName("b").DataType(), ftInteger);
  EXPECT_TRUE(fresh.ParamByName("b").Bound());
  EXPECT_FALSE(fresh.ParamByName("c").Bound());
  EXPECT_EQ(fresh.ParamByName("c").DataType(), ftUnknown);
  EXPECT_EQ(fresh.FindParam("a"), nullptr);
  // Caught by hand because the message text is checked too, not just the exception type.
  try {
    fresh.ParamByName("a");
    FAIL() << "found a";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), FormatMessage(msg::ParameterNotFound(), {"a"}));
  }
}

// SetValue picks a type from the variant only while the parameter has none: after 2, assigning "x"
// leaves it ftInteger. Clear also keeps the type.
TEST(Params, TypesFollowWhatIsAssigned) {
  struct Case {
    std::function<void(TParam&)> assign;
    TFieldType type;
    bool null;
  } cases[] = {
      {[](TParam& p) { p.SetAsString("s"); }, ftString, false},
      {[](TParam& p) { p.SetAsInteger(1); }, ftInteger, false},
      {[](TParam& p) { p.SetAsSmallInt(1); }, ftSmallint, false},
      {[](TParam& p) { p.SetAsFloat(1.5); }, ftFloat, false},
      {[](TParam& p) { p.SetAsCurrency({1}); }, ftCurrency, false},
      {[](TParam& p) { p.SetAsBoolean(true); }, ftBoolean, false},
      {[](TParam& p) { p.SetAsDate({1}); }, ftDate, false},
      {[](TParam& p) { p.SetAsDateTime({1}); }, ftDateTime, false},
      {[](TParam& p) { p.SetAsMemo("m"); }, ftMemo, false},
      {[](TParam& p) { p.SetValue(TVariant(std::int64_t{1} << 40)); }, ftLargeint, false},
      {[](TParam& p) { p.SetValue(TVariant("v")); }, ftString, false},
      {[](TParam& p) { p.SetValue(TVariant(true)); }, ftBoolean, false},
      {[](TParam& p) { p.SetValue(TVariant::MakeNull()); }, ftUnknown, true},  // Null gives no type
      {[](TParam& p) { p.SetValue(TVariant(2)); p.SetValue(TVariant("x")); }, ftInteger, false},
      {[](TParam& p) { p.SetAsInteger(3); p.Clear(); }, ftInteger, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    TParam p("p");
    cases[i].assign(p);
    EXPECT_EQ(p.DataType(), cases[i].type);
    EXPECT_EQ(p.IsNull(), cases[i].null);
    // Bound is separate from having a value: a parameter set to Null or cleared still counts as
    // bound.
    EXPECT_TRUE(p.Bound());
  }
  TParam fixed("f", ftFixedChar);
  fixed.SetAsString("x");
  EXPECT_EQ(fixed.DataType(), ftFixedChar);  // a text type stays
}

TEST(Params, NativeFormsOfValues) {
  // The 0xCC filler makes any byte that GetData leaves unwritten show up as a mismatch.
  auto bytes = [](const TParam& p) {
    std::string out(static_cast<std::size_t>(p.GetDataSize()), '\xcc');
    p.GetData(out.data());
    return out;
  };
  // The argument's type decides the width, hence the explicit int32_t and int16_t in the table.
  auto le = [](auto v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
  // Strings carry a terminating zero, BLOBs do not. Currency 25000 comes out as the double 2.5.
  // For 45658.75 the date form drops the fraction and the time form keeps only that: 0.75 *
  // 86400000 = 64800000 milliseconds.
  struct Case {
    std::function<void(TParam&)> assign;
    std::string native;
  } cases[] = {
      {[](TParam& p) { p.SetAsString("abc"); }, std::string("abc\0", 4)},
      {[](TParam& p) { p.SetAsString(""); }, std::string("\0", 1)},
      {[](TParam& p) { p.SetAsInteger(-2); }, le(std::int32_t{-2})},
      {[](TParam& p) { p.SetAsSmallInt(-2); }, le(std::int16_t{-2})},
      {[](TParam& p) { p.SetAsLargeInt(std::int64_t{1} << 40); }, le(std::int64_t{1} << 40)},
      {[](TParam& p) { p.SetAsBoolean(true); }, le(std::int16_t{1})},
      {[](TParam& p) { p.SetAsFloat(2.5); }, le(2.5)},
      {[](TParam& p) { p.SetAsCurrency({25000}); }, le(2.5)},
      {[](TParam& p) { p.SetAsDate({45658.75}); }, le(std::int32_t{45658 + 693594})},
      {[](TParam& p) { p.SetAsTime({45658.75}); }, le(std::int32_t{64800000})},
      {[](TParam& p) { p.SetAsDateTime({0.5}); }, le(693594.0 * 86400000 + 43200000)},
      {[](TParam& p) { p.SetAsBlob(std::string("\0\1", 2)); }, std::string("\0\1", 2)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    TParam p("p");
    cases[i].assign(p);
    EXPECT_EQ(bytes(p), cases[i].native);
  }
  TParam small("s", ftSmallint);
  // 40000 is above the 16-bit limit of 32767; the assignment itself passes, and the error comes
  // only when the bytes are asked for.
  small.SetValue(TVariant(40000));
  EXPECT_THROW(bytes(small), EDatabaseError);
  TParam bcd("b", ftBCD);
  bcd.SetValue(TVariant(1.5));
  EXPECT_EQ(bcd.GetDataSize(), 34);
  EXPECT_THROW(bytes(bcd), EDatabaseError);  // the caller makes the BCD form
  TParam none("n");
  EXPECT_EQ(none.GetDataSize(), 0);
}

}  // namespace
}  // namespace kiri
