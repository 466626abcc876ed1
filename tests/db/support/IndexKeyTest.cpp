/*
 * Checks that index keys, compared byte by byte, sort in the same order as the values they encode.
 * Field describes a field, StoredOf gives the raw bytes of a value, and KeyOf turns the two into a
 * key with its null byte in front, which tests compare as Hex text. The first tests pin exact
 * bytes for chosen values. The ordering test then runs the table from OrderCases, where each entry
 * pairs a generator of random values with an independent comparison that gives the expected order.
 * The last tests cover the byte comparison, the compression counts and the arithmetic helpers.
 */
#include "db/support/IndexKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/data/DatabaseError.h"

namespace kiri {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The separator goes in front of each byte but the first, so the text has no trailing space and
// can be compared directly with a literal such as "80 00".
std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* kHex = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// Copies the value in the byte order of the machine, which is how a record holds it. T must be
// trivially copyable, because memcpy takes the object as plain bytes.
template <typename T>
Bytes StoredOf(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Type and Size are filled in before SetStoredSize, which gets nothing but the descriptor to work
// from. Size matters for the string and bytes types; the others leave it at 0.
TFieldTypeDesc Field(TEngineFieldType type, std::uint8_t size = 0) {
  TFieldTypeDesc d;
  d.Type = type;
  d.Size = size;
  SetStoredSize(d);
  return d;
}

// A key field as the key builder writes it: the null byte, then the encoded value.
Bytes KeyOf(const TFieldTypeDesc& field, const Bytes* stored, bool descending, bool caseInsensitive = false,
            std::uint16_t language = 0) {
  // The encoder gets a zeroed 256-byte copy, so a short string is followed by zeros and the
  // caller's bytes survive a case-insensitive encoding, which changes the value in place. A stored
  // value must not exceed 256 bytes, or the copy overruns the buffer.
  Bytes value(256, 0);
  if (stored) std::copy(stored->begin(), stored->end(), value.begin());
  Bytes key(1 + GetKeySize(field), 0);
  // The null byte has to be in place before the call, since descending encoding inverts it
  // together with the value: 01 becomes FE and 00 becomes FF.
  key[0] = stored ? 1 : 0;
  EncodeFieldKey(field, value.data(), key.data(), language, 0, descending, caseInsensitive);
  return key;
}

// Signed integers are written high byte first with the sign bit inverted, so negative values come
// first in an unsigned byte comparison. For example, -1 is FF FF FF FF and becomes 7F FF FF FF,
// directly below 80 00 00 00 for 0.
TEST(IndexKey, EncodingsOfSingleValues) {
  std::uint8_t k[10];
  const auto hex = [&](std::size_t n) { return Hex(k, n); };
  EncodeIntegerKey(0, k);
  EXPECT_EQ(hex(4), "80 00 00 00");
  EncodeIntegerKey(-1, k);
  EXPECT_EQ(hex(4), "7F FF FF FF");
  EncodeIntegerKey(1, k);
  EXPECT_EQ(hex(4), "80 00 00 01");
  EncodeIntegerKey(std::numeric_limits<std::int32_t>::min(), k);
  EXPECT_EQ(hex(4), "00 00 00 00");
  EncodeSmallIntKey(-32768, k);
  EXPECT_EQ(hex(2), "00 00");
  EncodeSmallIntKey(258, k);
  EXPECT_EQ(hex(2), "81 02");
  // Unsigned values are only put high byte first. Inverting their top bit would place 65535 before
  // 1.
  EncodeWordKey(1, k);
  EXPECT_EQ(hex(2), "00 01");
  EncodeWordKey(0, k);
  EXPECT_EQ(hex(2), "00 00");
  EncodeWordKey(65535, k);
  EXPECT_EQ(hex(2), "FF FF");
  // The large integer, Currency and float encoders take the key buffer first and the value second,
  // the reverse of the integer, small integer, word and cardinal ones.
  EncodeLargeIntKey(k, 0x0102030405060708LL);
  EXPECT_EQ(hex(8), "81 02 03 04 05 06 07 08");
  EncodeCurrencyKey(k, 10000);
  EXPECT_EQ(hex(8), "80 00 00 00 00 00 27 10");
  EncodeFloatKey(k, 0.0);
  EXPECT_EQ(hex(8), "80 00 00 00 00 00 00 00");
  // Both zeros must share one key because they are equal as values. Inverting the bits of -0.0 as
  // for other negatives would give 7F FF FF FF FF FF FF FF, a different key.
  EncodeFloatKey(k, -0.0);
  EXPECT_EQ(hex(8), "80 00 00 00 00 00 00 00");
  // Negative floats have all their bits inverted, so that a larger magnitude sorts lower: -1.0 is
  // BF F0 00 and so on, and becomes 40 0F FF. Positive ones only get the sign bit set, so 1.0 goes
  // from 3F F0 to BF F0.
  EncodeFloatKey(k, -1.0);
  EXPECT_EQ(hex(8), "40 0F FF FF FF FF FF FF");
  EncodeFloatKey(k, 1.0);
  EXPECT_EQ(hex(8), "BF F0 00 00 00 00 00 00");
  // NaNs of either sign collapse into one key. It lies below the key of negative infinity, which
  // would be 00 0F FF FF FF FF FF FF, so NaN is the lowest float that is not null.
  for (double nan : {std::nan(""), -std::nan("")}) {
    EncodeFloatKey(k, nan);
    EXPECT_EQ(hex(8), "00 07 FF FF FF FF FF FF");
  }
  EncodeCardinalKey(0x01020304u, k);
  EXPECT_EQ(hex(4), "01 02 03 04");
}

// The key has seven bytes here: the null byte, five for the declared size and a final zero. Unused
// positions are zero, so "ab" sorts before any longer text that begins with it.
TEST(IndexKey, StringFieldKeys) {
  const TFieldTypeDesc field = Field(eftString, 5);  // key size 6
  const Bytes shortValue{'a', 'b'};
  const Bytes fullValue{'a', 'b', 'c', 'd', 'e'};
  EXPECT_EQ(Hex(KeyOf(field, &shortValue, false)), "01 61 62 00 00 00 00");
  EXPECT_EQ(Hex(KeyOf(field, &fullValue, false)), "01 61 62 63 64 65 00");
  // Descending: the null byte and the declared size are inverted; the last byte stays.
  EXPECT_EQ(Hex(KeyOf(field, &shortValue, true)), "FE 9E 9D FF FF FF 00");
  EXPECT_EQ(Hex(KeyOf(field, &fullValue, true)), "FE 9E 9D 9C 9B 9A 00");
  EXPECT_EQ(Hex(KeyOf(field, nullptr, true)), "FF FF FF FF FF FF 00");
  // A value longer than the field never runs past its key bytes.
  const Bytes longValue(20, 'z');
  EXPECT_EQ(Hex(KeyOf(field, &longValue, false)), "01 7A 7A 7A 7A 7A 00");
  // With a language the key comparison applies the order; nothing is inverted.
  EXPECT_EQ(KeyOf(field, &shortValue, true, false, 1041), KeyOf(field, &shortValue, false, false, 1041));
  EXPECT_EQ(KeyOf(Field(eftInteger), nullptr, true, false, 1041), KeyOf(Field(eftInteger), nullptr, false));
}

// Calls EncodeFieldKey directly instead of through KeyOf, because the value buffer itself is
// checked afterwards and KeyOf keeps its copy private. Folding has to step over two-byte
// characters as a whole: treating 0x62 as the letter b would turn it into 0x42 and make another
// character of it.
TEST(IndexKey, CaseInsensitiveKeysUpperCaseTheValueInPlace) {
  const TFieldTypeDesc field = Field(eftString, 8);
  // The second byte of "ソ" is a backslash and of "ッ" a lower-case letter; neither changes.
  Bytes value{'a', 'B', 'c', 0x83, 0x5C, 0x83, 0x62, 0};
  value.resize(256, 0);
  Bytes key(1 + GetKeySize(field), 0);
  key[0] = 1;
  EncodeFieldKey(field, value.data(), key.data(), 0, 0, false, true);
  EXPECT_EQ(Hex(value.data(), 8), "41 42 43 83 5C 83 62 00");
  EXPECT_EQ(Hex(key), "01 41 42 43 83 5C 83 62 00 00");
}

// Unlike a string key, which keeps its last byte, a descending integer key is inverted over its
// full length: 01 80 00 00 01 becomes FE 7F FF FF FE.
TEST(IndexKey, NonStringDescendingInvertsNullByteAndValue) {
  const Bytes one = StoredOf<std::int32_t>(1);
  EXPECT_EQ(Hex(KeyOf(Field(eftInteger), &one, false)), "01 80 00 00 01");
  EXPECT_EQ(Hex(KeyOf(Field(eftInteger), &one, true)), "FE 7F FF FF FE");
  // BCD keys hold the value as Currency.
  TBcdValue bcd;
  CurrencyToBcdValue(2, bcd, -10000);
  const Bytes stored = StoredOf(bcd);
  EXPECT_EQ(Hex(KeyOf(Field(eftBcd), &stored, false)), "01 7F FF FF FF FF FF D8 F0");
  TBcdValue bad = bcd;
  // 0xAA holds two half-bytes of value 10, which are not decimal digits, so the conversion to
  // Currency throws instead of yielding a key.
  bad.Digits[0] = 0xAA;
  const Bytes badStored = StoredOf(bad);
  EXPECT_THROW(KeyOf(Field(eftBcd), &badStored, false), EConvertError);
}

// ---- Byte order is value order ---------------------------------------------

struct TOrderCase {
  const char* name;
  TFieldTypeDesc field;
  bool caseInsensitive;
  std::function<Bytes(std::mt19937_64&)> make;
  std::function<int(const Bytes&, const Bytes&)> compare;  // values, never null
};

template <typename T>
T Get(const Bytes& b) {
  T v;
  std::memcpy(&v, b.data(), sizeof v);
  return v;
}

template <typename T>
int Cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Floats in key order: every NaN lowest, then the numbers with -0 equal to +0.
template <typename T>
int CmpFloat(T a, T b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) ? (std::isnan(b) ? 0 : -1) : 1;
  return Cmp(a, b);
}

// Random bits alone would hardly ever hit the edges of the wide types, so a quarter of the values
// are the minimum or maximum and another quarter lie from -3 to 3. For unsigned types the small
// negatives wrap to the top of the range, for instance -3 to 65533 in 16 bits. The small set also
// yields duplicates, which the equal-key check needs.
template <typename T>
Bytes RandomInteger(std::mt19937_64& rng) {
  T v;
  switch (rng() % 4) {
    case 0:
      v = std::numeric_limits<T>::min();
      if (rng() % 2) v = std::numeric_limits<T>::max();
      break;
    case 1:
      v = static_cast<T>(static_cast<int>(rng() % 7) - 3);
      break;
    default:
      v = static_cast<T>(rng());
  }
  return StoredOf(v);
}

double RandomDouble(std::mt19937_64& rng) {
  static const double kSpecial[] = {0.0,
                                    -0.0,
                                    1.0,
                                    -1.0,
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    -std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::denorm_min(),
                                    -std::numeric_limits<double>::denorm_min(),
                                    std::numeric_limits<double>::min(),
                                    -std::numeric_limits<double>::min(),
                                    std::numeric_limits<double>::max(),
                                    -std::numeric_limits<double>::max()};
  // A third of the values come from the special list. The rest are arbitrary 64-bit patterns,
  // which can also be NaNs with other payloads or denormals.
  if (rng() % 3 == 0) return kSpecial[rng() % std::size(kSpecial)];
  std::uint64_t bits = rng();
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Lengths run from 0 to maxLength inclusive. The alphabet must not contain a zero byte: keys are
// padded with zeros, so "a" and "a" plus a zero would get the same key while CmpText tells them
// apart.
Bytes RandomText(std::mt19937_64& rng, std::size_t maxLength, const std::vector<std::uint8_t>& alphabet) {
  Bytes b(rng() % (maxLength + 1));
  for (auto& c : b) c = alphabet[rng() % alphabet.size()];
  return b;
}

// Fixed-size raw values, zero bytes included.
Bytes RandomRaw(std::mt19937_64& rng, std::size_t size) {
  static const std::uint8_t kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
  Bytes b(size);
  for (auto& c : b) c = kBytes[rng() % std::size(kBytes)];
  return b;
}

// Bytes are compared unsigned and a prefix comes before the longer text, as in a zero-padded key.
int CmpText(const Bytes& a, const Bytes& b) {
  const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  return less ? -1 : (a == b ? 0 : 1);
}

Bytes AsciiUpper(Bytes b) {
  for (auto& c : b)
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 32);
  return b;
}

std::vector<TOrderCase> OrderCases() {
  // Two-byte lead bytes such as 0x81 and 0xE0 may appear here, because a case-sensitive key takes
  // the bytes as they are and character boundaries play no part.
  const std::vector<std::uint8_t> anyBytes{0x01, 0x20, 'A', 'a', 'z', 0x5C, 0x7F, 0x80, 0x81, 0x9F, 0xA5, 0xE0, 0xFC, 0xFF};
  // AsciiUpper folds each letter byte, while the encoder leaves the second byte of a two-byte
  // character alone. Without lead bytes in the alphabet the two agree, so AsciiUpper can serve as
  // the expected folding.
  const std::vector<std::uint8_t> noLeadBytes{0x01, ' ', '0', 'A', 'a', 'B', 'b', 'z', 0x7F, 0xA5, 0xFD, 0xFF};
  std::vector<TOrderCase> cases = {
      {"string", Field(eftString, 6), false, [=](auto& r) { return RandomText(r, 6, anyBytes); }, CmpText},
      {"string, case-insensitive", Field(eftString, 6), true, [=](auto& r) { return RandomText(r, 6, noLeadBytes); },
       [](const Bytes& a, const Bytes& b) { return CmpText(AsciiUpper(a), AsciiUpper(b)); }},
      {"date", Field(eftDate), false, RandomInteger<std::int32_t>,
       [](const Bytes& a, const Bytes& b) { return Cmp(Get<std::int32_t>(a), Get<std::int32_t>(b)); }},
      {"integer", Field(eftInteger), false, RandomInteger<std::int32_t>,
       [](const Bytes& a, const Bytes& b) { return Cmp(Get<std::int32_t>(a), Get<std::int32_t>(b)); }},
      {"time", Field(eftTime), false, RandomInteger<std::int32_t>,
       [](const Bytes& a, const Bytes& b) { return Cmp(Get<std::int32_t>(a), Get<std::int32_t>(b)); }},
      {"smallint", Field(eftSmallint), false, RandomInteger<std::int16_t>,
       [](const Bytes& a, const Bytes& b) { return Cmp(Get<std::int16_t>(a), Get<std::int16_t>(b)); }},
      {"word", Field(eftWord), false, RandomInteger<std::uint16_t>,
       [](const Bytes& a, const Bytes& b) { return Cmp(Get<std::uint16_t>(a), Get<std::uint16_t>(b)); }},
      {"boolean", Field(eftBoolean), false,
       [](auto& r) { return StoredOf<std::uint16_t>(static_cast<std::uint16_t>(r() % 2)); },
       [](const Bytes& a, const Bytes& b) { return Cmp(Get<std::uint16_t>(a), Get<std::uint16_t>(b)); }},
      {"largeint", Field(eftLargeint), false, RandomInteger<std::int64_t>,
       [](const Bytes& a, const Bytes& b) { return Cmp(Get<std::int64_t>(a), Get<std::int64_t>(b)); }},
      {"32-bit unsigned", Field(eftCardinal), false, RandomInteger<std::uint32_t>,
       [](const Bytes& a, const Bytes& b) { return Cmp(Get<std::uint32_t>(a), Get<std::uint32_t>(b)); }},
      {"BCD", Field(eftBcd), false,
       [](auto& r) {
         const Bytes c = RandomInteger<std::int64_t>(r);
         TBcdValue v;
         CurrencyToBcdValue(static_cast<std::uint8_t>(4 + r() % 3), v, Get<std::int64_t>(c));
         return StoredOf(v);
       },
       [](const Bytes& a, const Bytes& b) {
         // The expected order comes from the BCD value read back as Currency, not from the random
         // integer it was made of, so it describes what is really stored.
         return Cmp(BcdValueToCurrency(BcdFromBytes(a.data())), BcdValueToCurrency(BcdFromBytes(b.data())));
       }},
      {"float", Field(eftFloat), false, [](auto& r) { return StoredOf(RandomDouble(r)); },
       [](const Bytes& a, const Bytes& b) { return CmpFloat(Get<double>(a), Get<double>(b)); }},
      {"timestamp", Field(eftTimeStamp), false, [](auto& r) { return StoredOf(RandomDouble(r)); },
       [](const Bytes& a, const Bytes& b) { return CmpFloat(Get<double>(a), Get<double>(b)); }},
      {"bytes", Field(eftBytes, 5), false, [](auto& r) { return RandomRaw(r, 5); }, CmpText},
      {"varbytes", Field(eftVarBytes, 5), false, [](auto& r) { return RandomRaw(r, 5); }, CmpText},
  };
  // The 10-byte extended float, where long double is that format.
  if constexpr (std::numeric_limits<long double>::digits == 64) {
    cases.push_back({"extended float", Field(eftExtended), false,
                     [](auto& r) {
                       long double x = RandomDouble(r);
                       // Adds a difference in the lowest bits of the 64-bit significand. A double
                       // has 53 bits, so converted doubles alone would leave the last bytes of the
                       // key untested. Infinity and NaN are left as they are.
                       if (r() % 2 && std::isfinite(x)) x += x * std::numeric_limits<long double>::epsilon();
                       // The largest extended values have exponents beyond the range of double,
                       // which RandomDouble cannot reach.
                       if (r() % 5 == 0) x = std::numeric_limits<long double>::max() * ((r() % 2) ? 1 : -1);
                       Bytes b(10);
                       // The value occupies 10 bytes; the rest of a long double is padding with no
                       // defined content and must stay out of the stored bytes.
                       std::memcpy(b.data(), &x, 10);
                       return b;
                     },
                     [](const Bytes& a, const Bytes& b) {
                       long double x = 0, y = 0;
                       std::memcpy(&x, a.data(), 10);
                       std::memcpy(&y, b.data(), 10);
                       return CmpFloat(x, y);
                     }});
  }
  return cases;
}

TEST(IndexKey, KeyByteOrderIsValueOrder) {
  // The seed is fixed, so a failure comes back with the same values on the next run.
  std::mt19937_64 rng(20040229);
  for (const TOrderCase& c : OrderCases()) {
    std::vector<std::optional<Bytes>> values;
    for (int i = 0; i < 400; ++i) {
      // Ten of the 400 values are null, enough for nulls to meet each other as well as real values
      // after sorting.
      if (i % 40 == 0)
        values.emplace_back();  // NULL
      else
        values.emplace_back(c.make(rng));
    }
    // Nulls before every value; the reverse for descending keys.
    const auto valueOrder = [&](const std::optional<Bytes>& a, const std::optional<Bytes>& b) {
      // A null against a value gives 0 - 1 = -1, and two nulls give 0. The test returns before
      // compare, which cannot take a null.
      if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
      return c.compare(*a, *b);
    };
    for (bool descending : {false, true}) {
      std::vector<Bytes> keys;
      for (const auto& v : values) keys.push_back(KeyOf(c.field, v ? &*v : nullptr, descending, c.caseInsensitive));
      // Sorts positions instead of the keys, so that each key can still be traced to its value.
      // The sort sees key bytes alone; the value order is consulted only afterwards.
      std::vector<std::size_t> order(values.size());
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // The keys of one row all have the same length, so the size of either will do. The order
        // flag stays false for descending keys too, since their bytes are already inverted and a
        // second reversal would cancel that.
        return CompareBytesOrdered(keys[a].data(), keys[b].data(), static_cast<std::uint16_t>(keys[a].size()),
                                   false) < 0;
      });
      // Checking neighbours is enough, because both orders are transitive. If two equal values had
      // different keys, everything sorted between them would have to be equal as well, so some
      // neighbouring pair would show equal values with unequal keys.
      for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        const std::size_t a = order[i], b = order[i + 1];
        const int byValue = valueOrder(values[a], values[b]) * (descending ? -1 : 1);
        const bool sameKey = keys[a] == keys[b];
        ASSERT_LE(byValue, 0) << c.name << (descending ? " descending: " : ": ") << Hex(keys[a]) << " before "
                              << Hex(keys[b]);
        ASSERT_EQ(sameKey, byValue == 0) << c.name << (descending ? " descending: " : ": ") << Hex(keys[a])
                                         << " / " << Hex(keys[b]);
      }
    }
  }
}

// ---- Byte comparison, counts, small helpers ------------------------------------

TEST(IndexKey, CompareBytesOrdered) {
  const std::uint8_t a[] = {1, 2, 3, 4, 5};
  const std::uint8_t b[] = {1, 2, 3, 4, 5};
  const std::uint8_t c[] = {1, 2, 0xFF, 0, 0};
  EXPECT_EQ(CompareBytesOrdered(a, b, 5, false), 0);
  EXPECT_EQ(CompareBytesOrdered(a, c, 0, false), 0);
  EXPECT_EQ(CompareBytesOrdered(nullptr, b, 5, false), 1);
  EXPECT_EQ(CompareBytesOrdered(nullptr, nullptr, 0, true), 1);
  EXPECT_EQ(CompareBytesOrdered(a, c, 5, false), -1);  // unsigned: 3 < 0xFF
  EXPECT_EQ(CompareBytesOrdered(c, a, 5, false), 1);
  EXPECT_EQ(CompareBytesOrdered(a, c, 5, true), 1);
  EXPECT_EQ(CompareBytesOrdered(c, a, 5, true), -1);
  EXPECT_EQ(CompareBytesOrdered(a, c, 2, false), 0);
}

// Both counts stop at 254 even when more bytes qualify, as the 300-byte buffers show.
TEST(IndexKey, CountsForKeyCompression) {
  Bytes key(300, 7), previous(300, 7);
  EXPECT_EQ(CountEqualLeadingBytes(key.data(), previous.data(), 300), 254);
  EXPECT_EQ(CountEqualLeadingBytes(key.data(), previous.data(), 10), 10);
  previous[3] = 8;
  EXPECT_EQ(CountEqualLeadingBytes(key.data(), previous.data(), 300), 3);
  EXPECT_EQ(CountEqualLeadingBytes(key.data(), previous.data(), 0), 0);

  Bytes zeros(10, 0);
  // The pointer addresses the last byte and the count runs backwards from there. With a 1 at index
  // 6, bytes 9, 8 and 7 are counted and the result is 3.
  EXPECT_EQ(CountTrailingZeroBytes(&zeros[9], 10), 10);
  EXPECT_EQ(CountTrailingZeroBytes(&zeros[9], 4), 4);
  zeros[6] = 1;
  EXPECT_EQ(CountTrailingZeroBytes(&zeros[9], 10), 3);
  Bytes many(300, 0);
  EXPECT_EQ(CountTrailingZeroBytes(&many[299], 300), 254);

  Bytes buf(8, 0xAA);
  ZeroFillBytes(buf.data(), 5);
  EXPECT_EQ(Hex(buf), "00 00 00 00 00 AA AA AA");
  InvertKeyBytes(buf.data(), 6);
  EXPECT_EQ(Hex(buf), "FF FF FF FF FF 55 AA AA");
}

// The successor of the largest 32-bit integer is 1, so the wrap skips zero and the negative
// numbers.
TEST(IndexKey, IncrementWrapped) {
  EXPECT_EQ(IncrementWrapped(2147483647), 1);
  EXPECT_EQ(IncrementWrapped(0), 1);
  EXPECT_EQ(IncrementWrapped(41), 42);
}

TEST(IndexKey, MinimumAndMaximum) {
  EXPECT_EQ(MaxOfInteger(-3, 2), 2);
  EXPECT_EQ(MinOfInteger(-3, 2), -3);
  EXPECT_EQ(MaxOfLargeInt(std::numeric_limits<std::int64_t>::min(), 0), 0);
  EXPECT_EQ(MinOfLargeInt(5, -(1LL << 40)), -(1LL << 40));
  EXPECT_EQ(MaxOfWord(65535, 1), 65535);
  EXPECT_EQ(MinOfWord(65535, 1), 1);
  EXPECT_EQ(MaxOfSmallInt(-32768, -1), -1);
  EXPECT_EQ(MinOfSmallInt(-32768, -1), -32768);
  EXPECT_EQ(MaxOfCurrency(-10000, 5), 5);
  // The two values differ by one in 63 bits. As doubles both would round to the same number and
  // the comparison would see a tie.
  EXPECT_EQ(MinOfCurrency(std::numeric_limits<Currency>::max(), std::numeric_limits<Currency>::max() - 1),
            std::numeric_limits<Currency>::max() - 1);  // exact: compared as extended
  EXPECT_EQ(MaxOfByte(3, 250), 250);
  EXPECT_EQ(MaxOfFloat(1.5L, -2), 1.5L);
  EXPECT_EQ(MinOfFloat(1.5L, -2), -2);
  // Equal floats: the first argument, which shows in the sign of zero.
  EXPECT_FALSE(std::signbit(MaxOfFloat(0.0L, -0.0L)));
  // Zeros of either sign compare equal, so EXPECT_EQ could not tell which argument came back; the
  // sign bit can.
  EXPECT_TRUE(std::signbit(MaxOfFloat(-0.0L, 0.0L)));
  EXPECT_TRUE(std::signbit(MinOfFloat(-0.0L, 0.0L)));
  EXPECT_FALSE(std::signbit(MinOfFloat(0.0L, -0.0L)));
}

}  // namespace
}  // namespace kiri
