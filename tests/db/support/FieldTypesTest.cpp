/*
 * Checks the mapping between dataset field types and engine type codes, the sizes derived from a
 * type, and the three-way comparison helpers used for sorting and searching. The mapping tests are
 * tables of literal type numbers, so renumbering an engine type makes them fail. Described builds
 * the descriptors for the size test, running the setters before GetKeySize looks at the result.
 * The comparison tests pass small lambdas that fetch a number or a key, which checks the helpers
 * apart from any real cache or page type.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "db/support/FieldTypes.h"

namespace kiri {
namespace {

// Several field types share an engine type and differ by subtype: ftMemo is 3/22 and ftGraphic
// 3/26. Types without an engine counterpart, such as ftVariant, give 0/0.
TEST(FieldTypes, FieldTypeToEngineType) {
  const struct {
    TFieldType fieldType;
    int type;
    int subType;
  } cases[] = {
      {ftUnknown, 0, 0},   {ftString, 1, 0},       {ftSmallint, 5, 0},  {ftInteger, 6, 0},    {ftWord, 12, 0},
      {ftBoolean, 4, 0},   {ftFloat, 7, 0},        {ftCurrency, 7, 21}, {ftBCD, 8, 0},        {ftDate, 2, 0},
      {ftTime, 10, 0},     {ftDateTime, 11, 0},    {ftBytes, 9, 0},     {ftVarBytes, 15, 0},  {ftAutoInc, 6, 29},
      {ftBlob, 3, 0},      {ftMemo, 3, 22},        {ftGraphic, 3, 26},  {ftFmtMemo, 3, 24},   {ftParadoxOle, 3, 0},
      {ftDBaseOle, 3, 0},  {ftTypedBinary, 3, 28}, {ftCursor, 17, 0},   {ftFixedChar, 1, 31}, {ftWideString, 1, 32},
      {ftLargeint, 18, 0}, {ftADT, 20, 0},         {ftArray, 21, 0},    {ftReference, 22, 0}, {ftDataSet, 23, 0},
      {ftOraBlob, 3, 0},   {ftOraClob, 3, 0},      {ftVariant, 0, 0},   {ftInterface, 0, 0},  {ftIDispatch, 0, 0},
      {ftGuid, 1, 0},      {ftTimeStamp, 0, 0},    {ftFMTBcd, 0, 0},
  };
  // Raising the count of field types without adding a row stops the test here. It compares lengths
  // alone, so a duplicated row could hide a missing one.
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(kFieldTypeCount));
  for (const auto& c : cases) {
    const TEngineTypeCode code = FieldTypeToEngineType(c.fieldType);
    EXPECT_EQ(code.Type, c.type) << "field type " << c.fieldType;
    EXPECT_EQ(code.SubType, c.subType) << "field type " << c.fieldType;
  }
  // Values outside the enumeration are no type rather than a read past the table.
  EXPECT_EQ(FieldTypeToEngineType(static_cast<TFieldType>(-1)), TEngineTypeCode{});
  // The count itself is one past the last valid value, the nearest one that must be refused.
  EXPECT_EQ(FieldTypeToEngineType(static_cast<TFieldType>(kFieldTypeCount)), TEngineTypeCode{});
}

TEST(FieldTypes, EngineTypeToFieldTypeByType) {
  // Indexed by engine type number. 6 and 13 both give ftInteger, 18 and 19 both give ftLargeint,
  // and 14, 16 and 17 have no field type.
  const TFieldType expected[] = {
      ftUnknown, ftString,  ftDate,     ftBlob,     ftBoolean, ftSmallint, ftInteger,   ftFloat,
      ftBCD,     ftBytes,   ftTime,     ftDateTime, ftWord,    ftInteger,  ftUnknown,   ftVarBytes,
      ftUnknown, ftUnknown, ftLargeint, ftLargeint, ftADT,     ftArray,    ftReference, ftDataSet,
  };
  for (int type = 0; type < 24; ++type)
    EXPECT_EQ(EngineTypeToFieldType(static_cast<TEngineFieldType>(type), estNone), expected[type]) << type;
  for (int type : {24, 32, 100, 255})
    EXPECT_EQ(EngineTypeToFieldType(static_cast<TEngineFieldType>(type), estNone), ftUnknown) << type;
}

// A subtype counts only together with the type it belongs to. 29 turns type 6 into ftAutoInc but
// leaves 5, 7, 13 and 18 as they are. An unknown subtype such as 3/99 falls back to the plain
// type, and an unknown type stays unknown even with a familiar subtype, as 200/22 shows.
TEST(FieldTypes, SubtypesRefineTheirOwnTypeOnly) {
  const struct {
    int type;
    int subType;
    TFieldType expected;
  } cases[] = {
      {1, 31, ftFixedChar}, {1, 32, ftString},   {1, 29, ftString},    {6, 29, ftAutoInc},     {6, 21, ftInteger},
      {13, 29, ftInteger},  {5, 29, ftSmallint}, {7, 21, ftCurrency},  {7, 29, ftFloat},       {8, 21, ftBCD},
      {3, 22, ftMemo},      {3, 24, ftFmtMemo},  {3, 26, ftGraphic},   {3, 28, ftTypedBinary}, {3, 23, ftBlob},
      {3, 21, ftBlob},      {3, 99, ftBlob},     {18, 29, ftLargeint}, {14, 0, ftUnknown},     {16, 0, ftUnknown},
      {200, 22, ftUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EngineTypeToFieldType(static_cast<TEngineFieldType>(c.type), static_cast<TEngineFieldSubType>(c.subType)),
              c.expected)
        << c.type << "/" << c.subType;
}

// The trip loses detail where field types share a code. ftGuid becomes 1/0 and returns as
// ftString, and ftParadoxOle becomes 3/0 and returns as ftBlob. ftWideString has its own code
// 1/32, but the way back gives ftString for it.
TEST(FieldTypes, RoundTripThroughTheEngineType) {
  const struct {
    TFieldType from;
    TFieldType back;
  } cases[] = {
      {ftAutoInc, ftAutoInc},         {ftCurrency, ftCurrency}, {ftGuid, ftString},       {ftFixedChar, ftFixedChar},
      {ftWideString, ftString},       {ftMemo, ftMemo},         {ftFmtMemo, ftFmtMemo},   {ftGraphic, ftGraphic},
      {ftTypedBinary, ftTypedBinary}, {ftParadoxOle, ftBlob},   {ftOraClob, ftBlob},      {ftCursor, ftUnknown},
      {ftVariant, ftUnknown},         {ftTimeStamp, ftUnknown}, {ftDateTime, ftDateTime}, {ftDataSet, ftDataSet},
  };
  for (const auto& c : cases) {
    const TEngineTypeCode code = FieldTypeToEngineType(c.from);
    EXPECT_EQ(EngineTypeToFieldType(code.Type, code.SubType), c.back) << c.from;
  }
}

// The declared size and decimals must be in place before the setters run, because the stored
// values are derived from them. Both are narrowed to 8 bits, so pass 0 to 255.
TFieldTypeDesc Described(int type, int size, int decimals = 0) {
  TFieldTypeDesc desc;
  desc.Type = static_cast<TEngineFieldType>(type);
  desc.Size = static_cast<std::uint8_t>(size);
  desc.Decimals = static_cast<std::uint8_t>(decimals);
  SetStoredSize(desc);
  SetStoredDecimals(desc);
  return desc;
}

// A string takes one byte more than declared, so 30 gives 31. Fixed types have their own size, and
// the others, unknown numbers included, keep the declared one. The key size equals the stored size
// except for type 8, which is stored in 34 bytes and keyed in 8.
TEST(FieldTypes, StoredAndKeySizes) {
  const struct {
    int type;
    int size;
    int stored;
    int key;
  } cases[] = {
      {1, 30, 31, 31},
      {1, 1, 2, 2},
      {1, 250, 251, 251},
      {2, 0, 4, 4},
      {3, 0, 8, 8},
      {4, 0, 2, 2},
      {5, 0, 2, 2},
      {6, 0, 4, 4},
      {7, 0, 8, 8},
      {8, 0, 34, 8},
      {9, 17, 17, 17},
      {10, 0, 4, 4},
      {11, 0, 8, 8},
      {12, 0, 2, 2},
      {13, 0, 4, 4},
      {14, 0, 10, 10},
      {15, 40, 40, 40},
      {17, 12, 12, 12},
      {18, 0, 8, 8},
      {0, 5, 5, 5},
      {16, 6, 6, 6},
      {20, 3, 3, 3},
      {255, 9, 9, 9},
      // Fixed sizes ignore whatever size was declared.
      {6, 30, 4, 4},
      {8, 20, 34, 8},
      // A declared string size beyond the table-definition limit does not wrap.
      {1, 255, 256, 256},
  };
  for (const auto& c : cases) {
    const TFieldTypeDesc desc = Described(c.type, c.size);
    EXPECT_EQ(desc.StoredSize, c.stored) << "type " << c.type << " size " << c.size;
    EXPECT_EQ(GetKeySize(desc), c.key) << "type " << c.type << " size " << c.size;
  }
  EXPECT_EQ(Described(8, 0, 4).StoredDecimals, 4);
  EXPECT_EQ(Described(7, 0, 2).StoredDecimals, 2);
  // Checked while compiling, so both functions must stay constexpr. KeySizeOf takes the stored
  // size, 34 here, and not the declared one.
  static_assert(StoredSizeOf(eftString, 30) == 31 && KeySizeOf(eftBcd, 34) == 8);
}

// The data is a label by which a test tells which entry it got.
struct CachedBuffer {
  std::int32_t number;
  std::string data;
};

// The element's number is compared with the sought one, in that order: 5 against 7 gives -1.
TEST(FieldTypes, CompareCachedNumberFindsBuffersByBinarySearch) {
  const auto numberOf = [](const CachedBuffer& b) { return b.number; };
  EXPECT_EQ(CompareCachedNumber(CachedBuffer{5, ""}, 7, numberOf), -1);
  EXPECT_EQ(CompareCachedNumber(CachedBuffer{7, ""}, 7, numberOf), 0);
  EXPECT_EQ(CompareCachedNumber(CachedBuffer{9, ""}, 7, numberOf), 1);
  // Far-apart numbers: a comparison by subtraction in 32 bits would overflow and answer wrongly.
  EXPECT_EQ(CompareCachedNumber(CachedBuffer{INT32_MIN, ""}, INT32_MAX, numberOf), -1);
  EXPECT_EQ(CompareCachedNumber(CachedBuffer{INT32_MAX, ""}, INT32_MIN, numberOf), 1);
  // Unsigned page numbers above 2^31 stay above smaller ones.
  const auto pageOf = [](std::uint32_t page) { return page; };
  EXPECT_EQ(CompareCachedNumber(0x80000000u, 1, pageOf), 1);

  // Must stay in ascending order, or the binary search below has no defined result.
  const std::vector<CachedBuffer> cache = {{-3, "a"}, {1, "b"}, {4, "c"}, {90, "d"}, {INT32_MAX, "e"}};
  const auto find = [&](std::int64_t n) -> const CachedBuffer* {
    auto it = std::lower_bound(cache.begin(), cache.end(), n, [&](const CachedBuffer& b, std::int64_t sought) {
      return CompareCachedNumber(b, sought, numberOf) < 0;
    });
    // The search stops at the first number not below n, which need not be n. For 0 it stops at 1,
    // and this second comparison turns that into null.
    return it != cache.end() && CompareCachedNumber(*it, n, numberOf) == 0 ? &*it : nullptr;
  };
  for (const CachedBuffer& b : cache) {
    ASSERT_NE(find(b.number), nullptr) << b.number;
    EXPECT_EQ(find(b.number)->data, b.data);
  }
  // The misses cover a gap in the middle, the gap before the last entry and a number below the
  // first.
  EXPECT_EQ(find(0), nullptr);
  EXPECT_EQ(find(91), nullptr);
  EXPECT_EQ(find(-4), nullptr);
}

TEST(FieldTypes, CompareBufferNumbersSortsByAscendingNumber) {
  const auto numberOf = [](const CachedBuffer& b) { return b.number; };
  // The labels spell "abclz" once the numbers ascend: INT32_MIN, -1, 3, 12, INT32_MAX.
  std::vector<CachedBuffer> pages = {{12, "l"}, {INT32_MIN, "a"}, {3, "c"}, {INT32_MAX, "z"}, {-1, "b"}};
  std::sort(pages.begin(), pages.end(),
            [&](const CachedBuffer& a, const CachedBuffer& b) { return CompareBufferNumbers(a, b, numberOf) < 0; });
  std::string order;
  for (const CachedBuffer& p : pages) order += p.data;
  EXPECT_EQ(order, "abclz");
  // The indexes refer to the sorted order: pages[2] now has number 3, pages[4] has INT32_MAX and
  // pages[0] has INT32_MIN.
  EXPECT_EQ(CompareBufferNumbers(pages[2], pages[2], numberOf), 0);
  EXPECT_EQ(CompareBufferNumbers(pages[4], pages[0], numberOf), 1);
}

// Whatever size of answer the key comparison gives, the helper reduces it to -1, 0 or 1.
TEST(FieldTypes, CompareRecordKeysComparesFirstAgainstSecond) {
  struct Record {
    std::string key;
  };
  const auto keyOf = [](const Record& r) -> const std::string& { return r.key; };
  // A key comparison that answers with a magnitude, as a byte comparison may.
  const auto compareKeys = [](const std::string& a, const std::string& b) {
    // Reads exactly three bytes, so keys here need at least that length. The factor makes an
    // unequal answer differ from 1 and -1 even if memcmp returns those.
    return std::memcmp(a.data(), b.data(), 3) * 1000;
  };
  const Record ab{"abc"}, ax{"axc"};
  EXPECT_EQ(CompareRecordKeys(ab, ax, keyOf, compareKeys), -1);
  EXPECT_EQ(CompareRecordKeys(ax, ab, keyOf, compareKeys), 1);
  EXPECT_EQ(CompareRecordKeys(ab, Record{"abc"}, keyOf, compareKeys), 0);
}

}  // namespace
}  // namespace kiri
