// Index key comparison: nulls, descending fields and indexes, the identity
// tie-break, the system indexes and partial keys.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/engine/FileBytes.h"
#include "db/engine/IndexKeys.h"
#include "db/support/IndexKey.h"

namespace kiri {
namespace {

// Builds index keys from small hand-made records and checks the sign that comparing two of them
// gives. MakeIndex turns a TIndexShape into a key description, KeyOf encodes a TTestRecord with it
// through FetchFromRecord, and Compare sets two such keys against each other, so both keys must
// have the layout of the description passed to Compare. The text and deleted index tests fill in
// their descriptions by hand, and the final test covers loading a description from an index
// definition. Language 0 compares bytes, while kEnglishUS brings in locale rules for strings.
constexpr TLanguageId kEnglishUS = 0x0409;
using Bytes = std::vector<std::uint8_t>;

// A record of a string field (size 10) and an integer field, with the identity at offset 5.
struct TTestRecord {
  // Nine header bytes, then 12 for the string (null byte, 10 characters, terminator) and 5 for the
  // integer (null byte, 4 value bytes). Left at zero, both fields are null.
  Bytes Image = Bytes(9 + 12 + 5, 0);
  // A null pointer leaves the field's null byte at 0, so nullptr makes a null field and "" an
  // empty but present one. Text must stay within 10 characters: the copy has no bound of its own,
  // and the integer's null byte follows at 21.
  TTestRecord(std::int32_t identity, const char* text, const std::int32_t* number) {
    filebytes::PutI32(Image.data() + 5, identity);
    if (text) {
      Image[9] = 1;
      std::memcpy(Image.data() + 10, text, std::strlen(text));
    }
    if (number) {
      Image[21] = 1;
      filebytes::PutI32(Image.data() + 22, *number);
    }
  }
};

TFieldDesc StringField() {
  TFieldDesc f;
  f.SetFieldNumber(1);
  f.SetType(eftString, estNone, 10);
  f.SetOffset(9);
  return f;
}

TFieldDesc IntegerField() {
  TFieldDesc f;
  f.SetFieldNumber(2);
  f.SetType(eftInteger);
  f.SetOffset(21);
  return f;
}

// Callback for BuildIndexKey. False stands for null and leaves value untouched; otherwise the
// bytes behind the null byte are copied.
bool FetchFromRecord(const TFieldDesc& field, const std::uint8_t* record, std::uint8_t* value) {
  if (record[field.Offset()] == 0) return false;
  std::memcpy(value, record + field.Offset() + 1, field.StoredSize());
  return true;
}

struct TIndexShape {
  std::vector<TFieldDesc> Fields;
  std::vector<bool> FieldDescending;
  bool Unique = true;
  bool Descending = false;
  TLanguageId Language = 0;
};

// KeyLength adds up a null byte plus the encoded size of each field, and 4 bytes of identity when
// the index isn't unique. One string field of size 10 gives 1 + 11 + 4 = 16, or 12 if unique.
TIndexKeyDesc MakeIndex(const TIndexShape& shape) {
  TIndexKeyDesc d;
  d.IndexNumber = 1;
  d.FieldCount = static_cast<std::uint8_t>(shape.Fields.size());
  d.Fields = shape.Fields;
  int length = 0;
  for (std::size_t j = 0; j < shape.Fields.size(); ++j) {
    length += GetKeySize(shape.Fields[j].TypeDesc()) + 1;
    // The FieldDescending list may be shorter than Fields; fields it doesn't reach are ascending.
    d.FieldDescending[j] = j < shape.FieldDescending.size() && shape.FieldDescending[j];
  }
  d.Unique = shape.Unique;
  d.Descending = shape.Descending;
  d.KeyLength = static_cast<std::uint16_t>(length + (shape.Unique ? 0 : 4));
  d.LanguageId = shape.Language;
  return d;
}

Bytes KeyOf(const TIndexKeyDesc& d, const TTestRecord& r) {
  // The filler is 0xEE rather than zero, so a byte inside KeyLength that BuildIndexKey left
  // unwritten would not pass for a zero.
  Bytes key(kMaxKeyLength, 0xEE);
  BuildIndexKey(d, r.Image.data(), FetchFromRecord, key.data());
  key.resize(d.KeyLength);
  return key;
}

// A negative n compares whole keys. Zero is a real length, the empty prefix, and must not be taken
// for the default.
int Compare(const TIndexKeyDesc& d, const Bytes& a, const Bytes& b, int n = -1) {
  return CompareIndexKeys(d, a.data(), b.data(), static_cast<std::uint16_t>(n < 0 ? d.KeyLength : n));
}

const std::int32_t kOne = 1, kTwo = 2, kMinus = -5;

TEST(IndexKeysTest, NullsSortFirstAscendingAndLastDescending) {
  struct Case {
    const char* Name;
    bool IndexDescending;
    bool FieldDescending;
    TLanguageId Language;
    int Expected;  // null key against a value key
  } cases[] = {
      {"ascending, bytes", false, false, 0, -1},
      {"descending field, bytes", false, true, 0, 1},
      {"descending index, bytes", true, false, 0, 1},
      {"ascending, locale", false, false, kEnglishUS, -1},
      {"descending field, locale", false, true, kEnglishUS, 1},
      {"descending index, locale", true, false, kEnglishUS, 1},
  };
  for (const auto& c : cases) {
    for (const auto& field : {StringField(), IntegerField()}) {
      const auto d = MakeIndex({{field}, {c.FieldDescending}, true, c.IndexDescending, c.Language});
      const Bytes null = KeyOf(d, TTestRecord(1, nullptr, nullptr));
      // The empty string is a present value, so its null byte alone sets it apart from null, and
      // -5 must rank above null although it is negative. The identities 1 and 2 play no part, as
      // the index is unique.
      const Bytes value = KeyOf(d, TTestRecord(2, "", &kMinus));
      EXPECT_EQ(Compare(d, null, value), c.Expected) << c.Name << " type " << int(field.Type());
      EXPECT_EQ(Compare(d, value, null), -c.Expected) << c.Name << " type " << int(field.Type());
    }
  }
}

TEST(IndexKeysTest, DescendingFieldsAndDescendingIndexes) {
  // Language 0: an ascending index stores a descending field inverted and
  // compares ascending; a descending index stores it plain and reverses all.
  {
    const auto d = MakeIndex({{IntegerField()}, {true}, true, false, 0});
    const Bytes one = KeyOf(d, TTestRecord(1, nullptr, &kOne));
    EXPECT_EQ(one[0], 0xFE);  // inverted null byte
    // Inverting the stored bytes turns the order round: the key of 1 becomes greater than the key
    // of 2 in a plain ascending comparison.
    EXPECT_EQ(Compare(d, one, KeyOf(d, TTestRecord(1, nullptr, &kTwo))), 1);
  }
  {
    // With both flags set the two don't cancel out: the field still runs down, as 1 compares above
    // 2.
    const auto d = MakeIndex({{IntegerField()}, {true}, false, true, 0});
    const Bytes one = KeyOf(d, TTestRecord(1, nullptr, &kOne));
    EXPECT_EQ(one[0], 0x01);  // not inverted: the comparison reverses the key
    EXPECT_EQ(Compare(d, one, KeyOf(d, TTestRecord(1, nullptr, &kTwo))), 1);
  }
  // Two fields, the second descending, in an ascending index: first field up,
  // second down; with and without a language.
  for (TLanguageId language : {TLanguageId{0}, kEnglishUS}) {
    const auto d = MakeIndex({{StringField(), IntegerField()}, {false, true}, true, false, language});
    const Bytes a1 = KeyOf(d, TTestRecord(1, "A", &kOne));
    const Bytes a2 = KeyOf(d, TTestRecord(1, "A", &kTwo));
    const Bytes b1 = KeyOf(d, TTestRecord(1, "B", &kOne));
    // Together the three checks fix the order A/2, A/1, B/1: the number runs down inside one
    // string value, and the string decides first.
    EXPECT_EQ(Compare(d, a2, a1), -1) << language;
    EXPECT_EQ(Compare(d, a1, b1), -1) << language;
    EXPECT_EQ(Compare(d, a2, b1), -1) << language;
  }
  // The reverse: a descending index with an ascending field runs that field down.
  for (TLanguageId language : {TLanguageId{0}, kEnglishUS}) {
    const auto d = MakeIndex({{StringField(), IntegerField()}, {false, false}, true, true, language});
    EXPECT_EQ(Compare(d, KeyOf(d, TTestRecord(1, "A", &kOne)), KeyOf(d, TTestRecord(1, "B", &kOne))), 1) << language;
    EXPECT_EQ(Compare(d, KeyOf(d, TTestRecord(1, "A", &kOne)), KeyOf(d, TTestRecord(1, "A", &kTwo))), 1) << language;
  }
}

TEST(IndexKeysTest, IdentitySuffixBreaksTiesInTheIndexOrder) {
  for (TLanguageId language : {TLanguageId{0}, kEnglishUS}) {
    for (bool descending : {false, true}) {
      const auto d = MakeIndex({{StringField()}, {}, false, descending, language});
      const Bytes first = KeyOf(d, TTestRecord(7, "SAME", nullptr));
      const Bytes second = KeyOf(d, TTestRecord(300, "SAME", nullptr));
      ASSERT_EQ(d.KeyLength, 16);
      EXPECT_EQ(Compare(d, first, second), descending ? 1 : -1) << language;
      EXPECT_EQ(Compare(d, first, first), 0);
      // Negative identities sort below positive ones (top bit flipped).
      const Bytes negative = KeyOf(d, TTestRecord(-1, "SAME", nullptr));
      // The identity -1 is stored as 7F FF FF FF and 7 as 80 00 00 07, so comparing bytes from the
      // left puts the negative one first. A descending index reverses this tie-break too.
      EXPECT_EQ(Compare(d, negative, first), descending ? 1 : -1) << language;
    }
  }
}

TEST(IndexKeysTest, LocaleOrdersLettersWhereBytesDoNot) {
  const Bytes lowerA = KeyOf(MakeIndex({{StringField()}, {}}), TTestRecord(1, "a", nullptr));
  const Bytes upperB = KeyOf(MakeIndex({{StringField()}, {}}), TTestRecord(1, "B", nullptr));
  // As bytes, 'a' (0x61) lies above 'B' (0x42); by locale, a comes before B. The same two keys
  // serve both comparisons, since the language doesn't alter the 12-byte key length.
  EXPECT_EQ(Compare(MakeIndex({{StringField()}, {}, true, false, 0}), lowerA, upperB), 1);
  EXPECT_EQ(Compare(MakeIndex({{StringField()}, {}, true, false, kEnglishUS}), lowerA, upperB), -1);
}

// Puts a text index key together from its fixed offsets. The bytes behind the word stay zero,
// which makes a shorter word rank below a longer one that begins with it.
Bytes TextKey(std::uint16_t field, const char* word, std::int32_t identity) {
  Bytes key(kTextKeyLength, 0);
  key[kTkMark] = 1;
  EncodeWordKey(field, key.data() + kTkFieldNumber);
  std::memcpy(key.data() + kTkWord, word, std::strlen(word));
  EncodeIntegerKey(identity, key.data() + kTkIdentity);
  return key;
}

TEST(IndexKeysTest, TextIndexComparesFieldNumberThenWordThenIdentity) {
  for (TLanguageId language : {TLanguageId{0}, kEnglishUS}) {
    TIndexKeyDesc d;
    d.IndexNumber = kTextIndex;
    d.KeyLength = kTextKeyLength;
    d.Unique = false;
    d.LanguageId = language;
    // The length argument is not used: whole keys compare.
    auto cmp = [&](const Bytes& a, const Bytes& b) { return CompareIndexKeys(d, a.data(), b.data(), 0); };
    // The later parts point the other way here, with ZEBRA above APPLE and 9 above 1, so the
    // result can only come from the field number.
    EXPECT_EQ(cmp(TextKey(1, "ZEBRA", 9), TextKey(2, "APPLE", 1)), -1) << language;
    EXPECT_EQ(cmp(TextKey(3, "APPLE", 9), TextKey(3, "BANANA", 1)), -1) << language;
    EXPECT_EQ(cmp(TextKey(3, "APPLE", 1), TextKey(3, "APPLE", 2)), -1) << language;
    EXPECT_EQ(cmp(TextKey(3, "APPLE", 2), TextKey(3, "APPLE", 2)), 0) << language;
    EXPECT_EQ(cmp(TextKey(3, "APPLES", 1), TextKey(3, "APPLE", 2)), 1) << language;
  }
}

TEST(IndexKeysTest, DeletedIndexKeysCompareAsBytes) {
  TTestRecord inUse(5, nullptr, nullptr), deleted(2, nullptr, nullptr);
  // Byte 0 of the record marks it as deleted. It must be set before BuildDeletedKey reads the
  // image.
  deleted.Image[0] = 1;
  Bytes a(kDeletedKeyLength), b(kDeletedKeyLength);
  BuildDeletedKey(inUse.Image.data(), kDeletedKeyLength, a.data());
  BuildDeletedKey(deleted.Image.data(), kDeletedKeyLength, b.data());
  EXPECT_EQ(a, (Bytes{0, 0x80, 0, 0, 5}));
  TIndexKeyDesc d;
  d.IndexNumber = kDeletedIndex;
  d.KeyLength = kDeletedKeyLength;
  d.Descending = true;  // never applies to index 31
  d.LanguageId = kEnglishUS;
  // The record in use sorts first although its identity 5 is above 2, so the leading status byte
  // decides before the identity.
  EXPECT_EQ(CompareIndexKeys(d, a.data(), b.data(), kDeletedKeyLength), -1);
}

TEST(IndexKeysTest, PartialKeysCompareTheirPrefix) {
  for (TLanguageId language : {TLanguageId{0}, kEnglishUS}) {
    // An integer, then a string: the cut falls right after the string's null byte.
    const auto d = MakeIndex({{IntegerField(), StringField()}, {}, true, false, language});
    const Bytes apple = KeyOf(d, TTestRecord(1, "APPLE", &kOne));
    const Bytes zebra = KeyOf(d, TTestRecord(1, "ZEBRA", &kOne));
    const Bytes nullText = KeyOf(d, TTestRecord(1, nullptr, &kOne));
    // The integer takes 5 bytes, null byte included, and the string's null byte is the sixth. A
    // prefix of 6 therefore tells null from present but sees no character.
    const int afterNullByte = 5 + 1;
    EXPECT_EQ(Compare(d, apple, zebra, afterNullByte), 0) << language;
    EXPECT_EQ(Compare(d, apple, nullText, afterNullByte), 1) << language;
    EXPECT_EQ(Compare(d, apple, zebra, afterNullByte + 1), -1) << language;
    // Eight bytes reach two characters into the string, and both texts begin with "AP".
    EXPECT_EQ(Compare(d, apple, KeyOf(d, TTestRecord(1, "APRICOT", &kOne)), afterNullByte + 2), 0) << language;
    EXPECT_EQ(Compare(d, apple, zebra, 0), 0) << language;
    // A cut inside the integer: 3 bytes cover the null byte and the two high bytes, while 1 and 2
    // differ in the lowest one.
    EXPECT_EQ(Compare(d, apple, KeyOf(d, TTestRecord(1, "APPLE", &kTwo)), 3), 0) << language;
  }
}

TEST(IndexKeysTest, CaseInsensitiveIndexesHoldUpperCasedValues) {
  auto d = MakeIndex({{StringField()}, {}});
  // Has to be set before KeyOf runs, because the upper-casing belongs to building the key. With
  // language 0 the comparison sees bytes, so "abc" and "ABC" are equal only if both were stored
  // alike.
  d.CaseInsensitive = true;
  EXPECT_EQ(Compare(d, KeyOf(d, TTestRecord(1, "abc", nullptr)), KeyOf(d, TTestRecord(1, "ABC", nullptr))), 0);
}

TEST(IndexKeysTest, LoadIndexKeyDescCopiesTheDefinition) {
  TIndexDesc desc;
  desc.SetName("ByName");
  desc.SetKeyLength(17);
  desc.Bytes[kIdFieldCount] = 2;
  desc.Bytes[kIdDescending] = 1;
  desc.Bytes[kIdFieldDescending + 1] = 1;
  // The field numbers are crossed on purpose: key position 0 holds field 2 and position 1 field 1,
  // so the fields must come out in key order, not in table order.
  desc.SetFieldNumber(0, 2);
  desc.SetFieldNumber(1, 1);
  TIndexKeyDesc d;
  LoadIndexKeyDesc(d, 4, desc, kEnglishUS, 0, [](std::uint16_t n, TFieldDesc& f) {
    f = n == 1 ? StringField() : IntegerField();
    return true;
  });
  EXPECT_EQ(d.IndexNumber, 4);
  EXPECT_EQ(d.Name, "ByName");
  EXPECT_EQ(d.KeyLength, 17);
  ASSERT_EQ(d.Fields.size(), 2u);
  EXPECT_EQ(d.Fields[0].Type(), eftInteger);
  EXPECT_EQ(d.Fields[1].Type(), eftString);
  EXPECT_TRUE(d.Descending);
  EXPECT_FALSE(d.FieldDescending[0]);
  EXPECT_TRUE(d.FieldDescending[1]);
  EXPECT_EQ(d.LanguageId, kEnglishUS);
}

}  // namespace
}  // namespace kiri
