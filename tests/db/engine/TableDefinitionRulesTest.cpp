// The rules every table definition passes before a table is created (and
// before restructuring takes a new definition): one table of broken
// definitions, each with the code and the context it is refused with, and what
// a definition that passes looks like afterwards (names trimmed, sizes, offsets
// and key lengths computed, page references cleared).

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CursorTestSupport.h"
#include "db/support/Locale.h"

namespace kiri::test {
namespace {

// Each test starts from BaseDefinition, which passes, changes it and hands it to a cursor's
// checks, which write their results back into the same object. The refusal test walks an array of
// such changes, builds a fresh base for each one, and compares the raised error with the expected
// code and context. The layout test plants wrong values first and then reads what the checks put
// in their place. The last test runs the field checks alone, in the form used for a cursor's own
// descriptors. No test here opens its cursor.
constexpr const char* kStock = "Stock";

// Fields of the base definition, by number.
constexpr std::uint16_t fId = 1;     // auto-increment
constexpr std::uint16_t fName = 2;   // string[20]
constexpr std::uint16_t fPrice = 3;  // BCD, 2 decimals
constexpr std::uint16_t fBorn = 4;   // date
constexpr std::uint16_t fNote = 5;   // memo
constexpr std::uint16_t fCount = 6;  // integer

// Catches engine errors alone; another exception passes through and fails the test. The error is
// returned as a copy because the caught object ends with the handler, and an empty result means
// that f raised nothing.
std::optional<EKiriEngineError> ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKiriEngineError& e) {
    return e;
  }
  return std::nullopt;
}

// Positions in the index count from 0, field numbers from 1. A 0 in the list is therefore stored
// as a gap, which the broken definitions use on purpose: {fName, 0, fCount} has fields at
// positions 0 and 2 and none at 1. Key length and pages are not set here.
TIndexDesc IndexOn(const std::string& name, const std::vector<std::uint16_t>& fields, bool unique = false) {
  TIndexDesc d;
  d.SetName(name);
  for (std::size_t j = 0; j < fields.size(); ++j) d.SetFieldNumber(static_cast<int>(j), fields[j]);
  d.SetFlag(kIdUnique, unique);
  return d;
}

// A definition that passes: a primary index on ID, a secondary index on NAME
// and the full-text index over NAME and NOTE.
TTableDefinition BaseDefinition() {
  // Slot 0 holds the primary index, the secondary ones follow from slot 1, and the full-text index
  // has its own slot at kTextIndex.
  TTableDefinition def;
  def.Fields = MakeFields({{"ID", eftInteger, estAutoInc},
                           {"NAME", eftString, estNone, 20},
                           {"PRICE", eftBcd},
                           {"BORN", eftDate},
                           {"NOTE", eftBlob, estMemo},
                           {"COUNT", eftInteger}});
  // The row for PRICE above gives no decimals, so the type is set again with 2 of them; the layout
  // test expects to find them unchanged.
  def.Fields[fPrice - 1].SetType(eftBcd, estNone, 0, 2);
  def.Indexes[0] = IndexOn("", {fId}, true);
  def.Indexes[1] = IndexOn("ByName", {fName});
  def.Indexes[kTextIndex] = IndexOn("Sys Text", {fName, fNote});
  // Counts slot 1 only. Neither the primary nor the full-text index is included, so a case that
  // fills slot 2 has to raise this number as well.
  def.SecondaryCount = 1;
  return def;
}

// Field numbers start at 1 and the vector at 0, so number 2 is Fields[1]. This goes by position
// and ignores the number stored in the descriptor, and it needs a number from 1 to the field
// count.
TFieldDesc& Field(TTableDefinition& def, std::uint16_t number) { return def.Fields[number - 1u]; }

// String fields whose key parts (size + 2 each: the null byte, the characters
// and their terminating zero) add up to the given sum.
std::vector<TFieldDesc> StringsSumming(int keyBytes) {
  // For 523 the loop makes sizes 250, 250 and 17, whose key parts are 252 + 252 + 19. For 522 the
  // last size is 16 and its part 18.
  std::vector<TFieldSpec> specs;
  for (int i = 0; keyBytes > 0; ++i) {
    // Strings hold at most 250 characters, so a larger sum is spread over several fields. What is
    // left for the last field must be at least 3 bytes: a sum of 254 would leave 2 and so a string
    // of size 0, which the rules refuse.
    const int size = std::min(250, keyBytes - 2);
    specs.push_back({"S" + std::to_string(i), eftString, estNone, static_cast<std::uint8_t>(size)});
    keyBytes -= size + 2;
  }
  return MakeFields(specs);
}

// One row of the refusal table. Break should violate a single rule, or the error may come from a
// different check than the one named. An empty Field or Index is an expectation too: the error
// must carry no such context. Field holds a number as text, such as "9", where the definition has
// no field of that number to name.
struct TRuleCase {
  const char* Rule;
  std::function<void(TTableDefinition&)> Break;
  TEngineErrorCode Code;
  std::string Field;  // expected field context
  std::string Index;  // expected index context
};

class TableDefinitionRulesTest : public CursorFixture {
 protected:
  // Sets the cursor up as one that creates a table, with exclusive access. The checks themselves
  // do not depend on it: the later tests run them on cursors without it.
  TDataCursor& Creator() {
    TDataCursor& c = NewCursor(kStock);
    c.SetExclusive(true);
    return c;
  }
};

TEST_F(TableDefinitionRulesTest, EachBrokenRuleIsRefusedWithItsCodeAndContext) {
  const TRuleCase cases[] = {
      // Passwords of encrypted tables: 1 to 15 characters after trimming.
      {"an empty password", [](auto& d) { d.Encrypted = true; }, KIRI_INVALIDPASSWORD, "", ""},
      {"a password of blanks", [](auto& d) { d.Encrypted = true, d.Password = "   "; }, KIRI_INVALIDPASSWORD, "", ""},
      {"a password of 16 characters", [](auto& d) { d.Encrypted = true, d.Password = std::string(16, 'p'); },
       KIRI_INVALIDPASSWORD, "", ""},
      // Locale.
      {"a language that is not installed", [](auto& d) { d.LanguageId = 0x7FFF; }, KIRI_CANNOTLOADLDDRV, "", ""},
      {"a sort order the language lacks", [](auto& d) { d.LanguageId = 0x0409, d.SortId = 5; },
       KIRI_CANNOTLOADLDDRV, "", ""},
      // Limits.
      {"no fields", [](auto& d) { d.Fields.clear(); }, KIRI_FLDLIMIT, "", ""},
      {"1025 fields",
       [](auto& d) {
         std::vector<TFieldSpec> specs;
         for (int i = 0; i < 1025; ++i) specs.push_back({"F" + std::to_string(i), eftSmallint});
         d.Fields = MakeFields(specs);
         // The base indexes refer to fields 2 and 5, which are now small integers. Dropping the
         // secondary and full-text indexes leaves the number of fields as the only broken rule.
         d.SecondaryCount = 0;
         d.Indexes[0] = IndexOn("", {1}, true);
         d.Indexes[kTextIndex] = TIndexDesc{};
       },
       KIRI_FLDLIMIT, "", ""},
      {"a last auto-increment value below -1", [](auto& d) { d.LastAutoInc = -2; }, KIRI_FLDLIMIT, "", ""},
      {"33 secondary indexes", [](auto& d) { d.SecondaryCount = 33; }, KIRI_INDEXLIMIT, "", ""},
      {"31 secondary indexes", [](auto& d) { d.SecondaryCount = 31; }, KIRI_INDEXLIMIT, "", ""},
      {"a BLOB block size of 63", [](auto& d) { d.BlobBlockSize = 63; }, KIRI_BLOBLIMIT, "", ""},
      {"records beyond 65535 bytes",
       [](auto& d) {
         std::vector<TFieldSpec> specs;
         // Each string takes 252 bytes in the record: the null byte, 250 characters and the
         // terminating zero. 262 of them make 66024 bytes, past 65535 even without the prefix,
         // while 262 fields stay well below the count refused above.
         for (int i = 0; i < 262; ++i) specs.push_back({"T" + std::to_string(i), eftString, estNone, 250});
         d.Fields = MakeFields(specs);
         d.SecondaryCount = 0;
         d.Indexes[0] = IndexOn("", {1}, true);
         d.Indexes[kTextIndex] = TIndexDesc{};
       },
       KIRI_RECTOOBIG, "", ""},
      // Field names.
      {"an empty field name", [](auto& d) { Field(d, fCount).SetName("  "); }, KIRI_INVALIDFIELDNAME, "", ""},
      {"a field name starting with a digit", [](auto& d) { Field(d, fCount).SetName("1COUNT"); },
       KIRI_INVALIDFIELDNAME, "1COUNT", ""},
      {"two names that differ only in letter case", [](auto& d) { Field(d, fCount).SetName(" name"); },
       KIRI_INVALIDFIELDNAME, "NAME", ""},
      // Field definitions.
      {"a field number twice", [](auto& d) { Field(d, fCount).SetFieldNumber(fName); }, KIRI_INVALIDFLDTYPE, "NAME",
       ""},
      {"type 0", [](auto& d) { Field(d, fCount).SetType(eftNone); }, KIRI_INVALIDFLDTYPE, "COUNT", ""},
      {"a string of size 0", [](auto& d) { Field(d, fName).SetType(eftString, estNone, 0); }, KIRI_INVALIDFLDTYPE,
       "NAME", ""},
      {"a string of size 251", [](auto& d) { Field(d, fName).Bytes[kFdSize] = 251; }, KIRI_INVALIDFLDTYPE, "NAME",
       ""},
      {"bytes of size 251", [](auto& d) { Field(d, fCount).SetType(eftBytes, estNone, 251); }, KIRI_INVALIDFLDTYPE,
       "COUNT", ""},
      {"a computed field", [](auto& d) { Field(d, fCount).Bytes[kFdComputed] = 1; }, KIRI_INVALIDFLDTYPE, "COUNT", ""},
      {"a second auto-increment field", [](auto& d) { Field(d, fCount).SetType(eftInteger, estAutoInc); },
       KIRI_INVALIDFLDTYPE, "COUNT", ""},
      {"a default that is no integer", [](auto& d) { Field(d, fCount).SetDefault("many"); }, KIRI_INVALIDVCHKSTRUCT,
       "COUNT", ""},
      {"a minimum that is no date", [](auto& d) { Field(d, fBorn).SetMinimum("1999-13-40"); },
       KIRI_INVALIDVCHKSTRUCT, "BORN", ""},
      {"a maximum that is no number", [](auto& d) { Field(d, fPrice).SetMaximum("1,5"); }, KIRI_INVALIDVCHKSTRUCT,
       "PRICE", ""},
      // Index names.
      {"a secondary index without a name", [](auto& d) { d.Indexes[1].SetName(" "); }, KIRI_INVALIDINDEXNAME, "", ""},
      {"a secondary name starting with a digit", [](auto& d) { d.Indexes[1].SetName("9ByName"); },
       KIRI_INVALIDINDEXNAME, "", "9ByName"},
      {"two secondary names that differ in case and blanks",
       [](auto& d) {
         // Trimmed and compared without regard to case, this equals the name in slot 1. The
         // expected context is "ByName", the spelling of the earlier index and not of this one.
         d.Indexes[2] = IndexOn(" byname ", {fCount});
         d.SecondaryCount = 2;
       },
       KIRI_INDEXEXISTS, "", "ByName"},
      // Index fields.
      {"a gap in the field list",
       [](auto& d) { d.Indexes[1] = IndexOn("ByName", {fName, 0, fCount}); }, KIRI_INVALIDIDXDESC, "0", "ByName"},
      {"a field number without a field", [](auto& d) { d.Indexes[1] = IndexOn("ByName", {fName, 9}); },
       KIRI_INVALIDIDXDESC, "9", "ByName"},
      {"an index over a memo", [](auto& d) { d.Indexes[1] = IndexOn("ByName", {fNote}); }, KIRI_SEARCHCOLREQD, "NOTE",
       "ByName"},
      {"a primary index over a memo", [](auto& d) { d.Indexes[0] = IndexOn("", {fNote}, true); },
       KIRI_SEARCHCOLREQD, "NOTE", ""},
      {"key parts of 523 bytes",
       [](auto& d) {
         d.Fields = StringsSumming(523);
         // Three parts of 252 + 252 + 19 bytes, one byte more than the 522 that pass further down.
         d.Indexes[0] = IndexOn("", {1, 2, 3}, true);
         d.SecondaryCount = 0;
         d.Indexes[kTextIndex] = TIndexDesc{};
       },
       KIRI_INVALIDKEY, "", ""},
      {"a primary index without fields", [](auto& d) { d.Indexes[0] = TIndexDesc{}; }, KIRI_INVALIDKEY, "", ""},
      {"a secondary index without fields", [](auto& d) { d.Indexes[1] = IndexOn("ByName", {}); }, KIRI_INVALIDKEY,
       "", "ByName"},
      // The full-text index.
      {"full text over an integer", [](auto& d) { d.Indexes[kTextIndex] = IndexOn("Sys Text", {fCount}); },
       KIRI_SEARCHCOLREQD, "COUNT", "Sys Text"},
      {"full text over a missing field", [](auto& d) { d.Indexes[kTextIndex] = IndexOn("Sys Text", {fName, 40}); },
       KIRI_INVALIDIDXDESC, "40", "Sys Text"},
      {"a gap in the full-text fields",
       [](auto& d) { d.Indexes[kTextIndex] = IndexOn("Sys Text", {0, fName}); }, KIRI_INVALIDIDXDESC, "0",
       "Sys Text"},
  };
  // One cursor serves all the cases, so a refused definition must leave nothing in it that changes
  // the next result.
  TDataCursor& cursor = Creator();
  for (const TRuleCase& c : cases) {
    SCOPED_TRACE(c.Rule);
    // Built anew for each case, since both Break and the checks write to it.
    TTableDefinition def = BaseDefinition();
    c.Break(def);
    const auto error = ErrorOf([&] { cursor.ValidateTableDefinition(def); });
    // Has to be fatal, because the lines below read the error. A rule that is not enforced
    // therefore ends the whole test, whereas a wrong code or context lets the remaining cases run.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, c.Code);
    // Table and database come from the cursor and are expected in every case, even where the
    // broken rule concerns no field or index.
    EXPECT_EQ(error->ContextTable, kStock);
    EXPECT_EQ(error->ContextDatabase, cursor.GetDatabaseName());
    EXPECT_EQ(error->ContextField, c.Field);
    EXPECT_EQ(error->ContextIndex, c.Index);
  }
  // The same base definition passes, and so do the limits themselves.
  const std::function<void(TTableDefinition&)> atTheLimits[] = {
      [](auto& d) { d.Encrypted = true, d.Password = " " + std::string(15, 'p') + " "; },
      [](auto& d) { d.LanguageId = 0x0409; },
      [](auto& d) { d.LastAutoInc = -1; },
      [](auto& d) { d.BlobBlockSize = 64; },
      [](auto& d) { Field(d, fName).SetType(eftString, estNone, 250); },
      [](auto& d) { d.NoPrimaryKeyAllowed = true, d.Indexes[0] = TIndexDesc{}; },
      [](auto& d) {
        // 252 + 252 + 18 bytes of key parts. Both indexes below reach exactly 522; the four
        // identity bytes that the non-unique one adds do not count against this limit.
        d.Fields = StringsSumming(522);
        d.Indexes[0] = IndexOn("", {1, 2, 3}, true);
        d.Indexes[1] = IndexOn("All", {1, 2, 3});
        d.Indexes[kTextIndex] = TIndexDesc{};
      },
  };
  for (const auto& change : atTheLimits) {
    // The padded password has 17 characters as given and 15 once trimmed, so its case passes only
    // if the length is measured after trimming.
    TTableDefinition def = BaseDefinition();
    change(def);
    EXPECT_EQ(CodeOf([&] { cursor.ValidateTableDefinition(def); }), 0);
  }
}

TEST_F(TableDefinitionRulesTest, APassingDefinitionComesBackLaidOut) {
  TTableDefinition def = BaseDefinition();
  Field(def, fName).SetName("  NAME ");
  Field(def, fBorn).Bytes[kFdSize] = 10;      // a date has no size
  Field(def, fCount).Bytes[kFdDecimals] = 3;  // only BCD keeps decimals
  // A value that no field would get from the layout, so an offset that was not computed shows up
  // below.
  for (TFieldDesc& f : def.Fields) f.SetOffset(999);
  def.Indexes[1].SetName(" ByName ");
  def.Indexes[1].SetRootPage(77);
  def.Indexes[1].SetFreeListHead(78);
  // A primary index takes neither its name nor its unique flag from the caller: the name is
  // cleared and the flag set, whatever was given.
  def.Indexes[0].SetName("junk");
  def.Indexes[0].SetFlag(kIdUnique, false);
  def.Encrypted = true;
  def.Password = " secret ";
  NewCursor(kStock).ValidateTableDefinition(def);

  EXPECT_EQ(Field(def, fName).Name(), "NAME");
  EXPECT_EQ(Field(def, fBorn).TypeDesc().Size, 0);
  EXPECT_EQ(Field(def, fBorn).StoredSize(), 4);
  EXPECT_EQ(Field(def, fCount).TypeDesc().Decimals, 0);
  EXPECT_EQ(Field(def, fPrice).TypeDesc().Decimals, 2);
  EXPECT_EQ(Field(def, fPrice).TypeDesc().StoredDecimals, 2);
  EXPECT_EQ(def.Password, "secret");
  // The auto-increment field lives in the record prefix; the others follow
  // each other from byte 9, each a null byte and its stored size.
  EXPECT_EQ(Field(def, fId).Offset(), kRecAutoInc);
  // A running sum that repeats the layout by hand. NAME starts at 9 and takes 21 stored bytes and
  // its null byte, so PRICE must start at 31.
  std::uint16_t offset = kRecordPrefixSize;
  // ID is left out because its value sits in the prefix and takes no room among the other fields.
  for (std::uint16_t n : {fName, fPrice, fBorn, fNote, fCount}) {
    EXPECT_EQ(Field(def, n).Offset(), offset) << Field(def, n).Name();
    offset = static_cast<std::uint16_t>(offset + Field(def, n).StoredSize() + 1);
  }
  // Indexes: the primary is nameless and unique; key lengths are the key
  // parts plus the identity of a non-unique index; no page survives.
  EXPECT_EQ(def.Indexes[0].Name(), "");
  EXPECT_TRUE(def.Indexes[0].Unique());
  // One null byte and the four bytes of the integer. The index is unique, so no identity follows.
  EXPECT_EQ(def.Indexes[0].KeyLength(), 5);
  EXPECT_EQ(def.Indexes[0].FieldCount(), 1);
  EXPECT_EQ(def.Indexes[1].Name(), "ByName");
  // NAME gives 1 + 20 + 1 bytes; the four after them tell apart records with equal names.
  EXPECT_EQ(def.Indexes[1].KeyLength(), 22 + 4);
  EXPECT_EQ(def.Indexes[1].RootPage(), 0);
  EXPECT_EQ(def.Indexes[1].FreeListHead(), 0);
  // A fixed length, not the sum of the NAME and NOTE parts; the two listed fields are still
  // counted.
  EXPECT_EQ(def.Indexes[kTextIndex].KeyLength(), kTextKeyLength);
  EXPECT_EQ(def.Indexes[kTextIndex].FieldCount(), 2);

  // A non-unique index at the key limit holds 526-byte keys; a primary index
  // without fields is taken when allowed, and lists no field after the one
  // the table lacks.
  TTableDefinition wide = BaseDefinition();
  wide.Fields = StringsSumming(522);
  // Field 9 does not exist. A secondary index with such a number is refused, but this primary
  // index is accepted and cut off at that position.
  wide.Indexes[0] = IndexOn("", {1, 9, 2});
  wide.NoPrimaryKeyAllowed = true;
  wide.Indexes[1] = IndexOn("All", {1, 2, 3});
  wide.Indexes[kTextIndex] = TIndexDesc{};
  NewCursor(kStock).ValidateTableDefinition(wide);
  // 252 + 252 + 18 is 522, and the identity adds 4.
  EXPECT_EQ(wide.Indexes[1].KeyLength(), 526);
  EXPECT_EQ(wide.Indexes[0].FieldCount(), 1);
  // Only the first string remains, at 250 + 2 bytes. There is no identity although the index was
  // built as non-unique, because a primary index is made unique.
  EXPECT_EQ(wide.Indexes[0].KeyLength(), 252);
  EXPECT_EQ(wide.Indexes[0].FieldNumber(1), 0);
  // Field 2 exists, yet it is dropped and not moved up into the gap.
  EXPECT_EQ(wide.Indexes[0].FieldNumber(2), 0);
}

TEST_F(TableDefinitionRulesTest, FieldChecksForACursorsOwnDescriptorsAllowComputedFieldsAndKeepOffsets) {
  TTableDefinition def = BaseDefinition();
  Field(def, fCount).Bytes[kFdComputed] = 1;
  for (TFieldDesc& f : def.Fields) f.SetOffset(500);
  TDataCursor& cursor = NewCursor(kStock);
  // Called this way, the checks accept the computed COUNT that a table definition is refused for,
  // and they assign no offsets.
  cursor.ValidateFieldDescs(0, 0, def.Fields.data(), static_cast<int>(def.Fields.size()), true, false);
  for (const TFieldDesc& f : def.Fields) EXPECT_EQ(f.Offset(), 500) << f.Name();
  // Two auto-increment fields share no record there, and are not refused.
  Field(def, fCount).Bytes[kFdComputed] = 0;
  // The same change is refused with KIRI_INVALIDFLDTYPE in a table definition, where both values
  // would need the one place in the record prefix.
  Field(def, fCount).SetType(eftInteger, estAutoInc);
  EXPECT_EQ(CodeOf([&] {
              cursor.ValidateFieldDescs(0, 0, def.Fields.data(), static_cast<int>(def.Fields.size()), true, false);
            }),
            0);
}

}  // namespace
}  // namespace kiri::test
