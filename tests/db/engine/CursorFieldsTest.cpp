// Field values in record buffers, defaults and the validity checks.

#include <gtest/gtest.h>

#include <cmath>

#include "CursorTestSupport.h"
#include "db/support/ExpParser.h"
#include "db/support/ValueText.h"
#include "platform/text/Cp932.h"

namespace kiri::test {
namespace {

// Runs the rules for field values on record buffers in memory, against a table whose columns each
// carry a particular type, limit, default or flag. SetUp builds and opens that table; the tests
// then write fields with PutField or the helpers and read them back through the same cursor. The
// one append attempted is refused, so the table stays empty throughout. The field constants must
// keep the order of the definition, since they serve both as field numbers and, less 1, as
// positions in its field list.
constexpr const char* kForm = "Form";
enum : std::uint16_t { fUpper = 1, fShort, fLow, fHigh, fDate, fStampDate, fStampTime, fRequired, fSerial, fFlag };

class CursorFieldsTest : public CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    TTableFilesDefinition def = MakeDefinition({{"UPPER", eftString, estNone, 8},
                                                {"SHORT", eftString, estNone, 6},
                                                {"LOW", eftInteger},
                                                {"HIGH", eftInteger},
                                                {"DAY", eftDate},
                                                {"STAMPDAY", eftTimeStamp},
                                                {"STAMPTIME", eftTimeStamp},
                                                {"NEEDED", eftString, estNone, 4},
                                                {"SERIAL", eftInteger, estAutoInc},
                                                {"FLAG", eftBoolean}},
                                               {"", {fSerial}});
    // Case setting 2 is what makes "mixed Case" come back in capitals in the string test.
    def.Fields[fUpper - 1].SetCharacterCase(2);
    // LOW has just a minimum and HIGH just a maximum, so a refusal points to one limit.
    def.Fields[fLow - 1].SetMinimum("1");
    def.Fields[fHigh - 1].SetMaximum("10");
    def.Fields[fDate - 1].SetDefault("current_date");
    // The same word as for DAY, but on a timestamp, where it must give midnight of the day rather
    // than a day number.
    def.Fields[fStampDate - 1].SetDefault("CURRENT_DATE");
    def.Fields[fStampTime - 1].SetDefault("CURRENT_TIME");
    def.Fields[fRequired - 1].SetRequired(true);
    def.Fields[fFlag - 1].SetDefault("True");
    CreateTable(*db, kForm, def);
    c = &OpenCursor(kForm);
  }
  // Writes a text into a zeroed record and reads it back. The "<blank>" marker tells a field
  // flagged blank from one that holds an empty text.
  std::string Stored(std::uint16_t field, const std::string& text) {
    std::vector<std::uint8_t> record(c->GetRecordSize());
    PutText(*c, record.data(), field, text);
    return IsBlank(*c, record.data(), field) ? "<blank>" : TextOf(*c, record.data(), field);
  }
  TDataCursor* c = nullptr;
};

TEST_F(CursorFieldsTest, StringsAreTrimmedCutAtCharactersAndCaseMapped) {
  struct Case {
    std::uint16_t field;
    std::string text, stored;
  };
  // In code page 932 each of these kanji takes 2 bytes. "a日本語" is 7 bytes, and a cut at 6 would
  // leave half of the last character, so 5 bytes remain. "mixed Case" is 10 bytes and loses its
  // last 2 in the field of 8.
  const std::vector<Case> cases = {
      {fShort, "", "<blank>"},
      {fShort, "   ", "<blank>"},
      {fShort, "ab  ", "ab"},
      {fShort, "abcdefgh", "abcdef"},      // a size of 6 keeps 6 bytes
      {fUpper, "mixed Case", "MIXED CA"},  // cut to 8, then upper-cased
      {fShort, "日本語"_sj, "日本語"_sj},    // 6 bytes fit
      {fShort, "日本語x"_sj, "日本語"_sj},
      {fShort, "a日本語"_sj, "a日本"_sj},     // the third character would be split: it goes whole
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(Stored(k.field, k.text), k.stored);
  }
}

TEST_F(CursorFieldsTest, TheAutoIncFieldIsNeverBlankAndCannotBeMadeBlank) {
  std::vector<std::uint8_t> record(c->GetRecordSize());
  PutInt(*c, record.data(), fSerial, 12);
  // A null value asks for a blank field. SERIAL ignores the request and keeps 12, whereas LOW
  // further down does become blank.
  c->PutField(fSerial, record.data(), nullptr);
  EXPECT_FALSE(IsBlank(*c, record.data(), fSerial));
  EXPECT_EQ(IntOf(*c, record.data(), fSerial), 12);
  EXPECT_EQ(TDataCursor::GetRecordAutoInc(record.data()), 12) << "its place is bytes 5-8";
  PutInt(*c, record.data(), fLow, 5);
  c->PutField(fLow, record.data(), nullptr);
  EXPECT_TRUE(IsBlank(*c, record.data(), fLow));
  EXPECT_EQ(IntOf(*c, record.data(), fLow), 0) << "a blank field keeps zero bytes";
  // The two bytes form the 16-bit value 7, a true value that is not 1, which shows that storing
  // normalises it.
  std::uint8_t flag[2] = {7, 0};
  c->PutField(fFlag, record.data(), flag);
  std::uint8_t read[kFieldValueRoom] = {};
  bool blank = true;
  c->GetField(fFlag, record.data(), blank, read);
  EXPECT_EQ(filebytes::GetU16(read), 1) << "booleans are stored as 0 or 1";
}

TEST_F(CursorFieldsTest, LimitsAndTheRequiredFlagRefuseTheRecordWithTheFieldsName) {
  // Starts from a record that passes, with NEEDED filled and LOW at its minimum, then lets the
  // case spoil one field. The answer is the error code with the name of the refused field, or 0
  // and an empty name when the check passes.
  auto check = [&](const std::function<void(std::uint8_t*)>& fill) -> std::pair<TEngineErrorCode, std::string> {
    std::vector<std::uint8_t> record(c->GetRecordSize());
    PutText(*c, record.data(), fRequired, "x");
    PutInt(*c, record.data(), fLow, 1);
    // Runs after the valid values are in place, so that a case can overwrite them.
    fill(record.data());
    try {
      c->CheckValidity(record.data());
    } catch (const EKiriEngineError& e) {
      return {e.ErrorCode, e.ContextField};
    }
    return {0, ""};
  };
  using R = std::pair<TEngineErrorCode, std::string>;
  // The control: without it, a refusal below could come from the starting record itself.
  EXPECT_EQ(check([](std::uint8_t*) {}), (R{0, ""}));
  EXPECT_EQ(check([&](std::uint8_t* r) { c->PutField(fRequired, r, nullptr); }), (R{KIRI_REQDERR, "NEEDED"}));
  EXPECT_EQ(check([&](std::uint8_t* r) { c->PutField(fLow, r, nullptr); }), (R{KIRI_MINVALERR, "LOW"}))
      << "a blank number compares as 0";
  EXPECT_EQ(check([&](std::uint8_t* r) { PutInt(*c, r, fLow, 0); }), (R{KIRI_MINVALERR, "LOW"}));
  EXPECT_EQ(check([&](std::uint8_t* r) { PutInt(*c, r, fHigh, 10); }), (R{0, ""})) << "equal values pass";
  EXPECT_EQ(check([&](std::uint8_t* r) { PutInt(*c, r, fHigh, 11); }), (R{KIRI_MAXVALERR, "HIGH"}));
  EXPECT_EQ(check([&](std::uint8_t* r) { c->PutField(fHigh, r, nullptr); }), (R{0, ""}))
      << "a blank field with only a maximum passes";
  // The record operations check before anything is written; the first field
  // that fails in position order counts.
  std::vector<std::uint8_t> record = Blank(*c);
  // This record breaks two rules, LOW at position 3 and NEEDED at position 8, so the minimum error
  // is the one reported.
  EXPECT_EQ(CodeOf([&] { c->AppendRecord(record.data()); }), KIRI_MINVALERR);
  EXPECT_EQ(c->GetRecordCount(), 0);
  // The refused append must not use up a number of the auto-increment counter either.
  EXPECT_EQ(c->GetLastAutoInc(), 0);
}

TEST_F(CursorFieldsTest, DefaultsOfTheClockWordsAndOfTexts) {
  // Clock readings on both sides of the call bracket the defaults, so the date check holds even
  // when midnight passes in between.
  const TExpClockReading before = SystemExpClock();
  // Filled with a non-zero pattern, so that the blank and zero checks at the end prove that
  // InitRecordDefaults clears old bytes.
  std::vector<std::uint8_t> record(c->GetRecordSize(), 0xEE);
  c->InitRecordDefaults(record.data());
  const TExpClockReading after = SystemExpClock();
  std::uint8_t value[kFieldValueRoom] = {};
  bool blank = true;
  c->GetField(fDate, record.data(), blank, value);
  EXPECT_FALSE(blank);
  const std::int32_t day = filebytes::GetI32(value);
  EXPECT_TRUE(day == before.Date || day == after.Date) << "current_date in lower case is today";
  c->GetField(fStampDate, record.data(), blank, value);
  const double midnight = filebytes::GetF64(value);
  // Timestamps count milliseconds and a day has 86400000 of them. No remainder means midnight, and
  // the quotient must be the same day number that DAY holds.
  EXPECT_EQ(std::fmod(midnight, 86400000.0), 0.0);
  EXPECT_EQ(static_cast<std::int32_t>(midnight / 86400000.0), day);
  c->GetField(fStampTime, record.data(), blank, value);
  const double time = filebytes::GetF64(value);
  EXPECT_EQ(std::floor(time / 86400000.0), kDateDelta) << "the time of day on day 0";
  // Taking off the whole days leaves the milliseconds since midnight, the unit of the clock's
  // TimeOfDay.
  const double ms = time - kDateDelta * 86400000.0;
  // Across midnight the later reading has the smaller time of day, so the bounds hold just within
  // one date.
  if (after.Date == before.Date) {
    EXPECT_GE(ms, before.TimeOfDay);
    EXPECT_LE(ms, after.TimeOfDay);
  }
  c->GetField(fFlag, record.data(), blank, value);
  EXPECT_EQ(filebytes::GetU16(value), 1);
  EXPECT_TRUE(IsBlank(*c, record.data(), fShort)) << "no default: blank and zero";
  EXPECT_EQ(record[0], 0);
}

TEST_F(CursorFieldsTest, ALimitThatDoesNotConvertIsAConversionError) {
  // A stored table's texts pass the header check; a descriptor given to the
  // cursor may still carry one that does not convert.
  TFieldDesc low = c->GetFieldDesc(fLow);
  // Zero bytes, which as an integer compare as 0 in the checks below.
  std::uint8_t value[kFieldValueRoom] = {};
  EXPECT_THROW(c->CheckLimit("twelve", 1, low, value), EConvertError);
  // The same text and value are tried as both kinds of limit: 0 is not below -3, so kind 1 passes
  // as a minimum, but it is above -3, so kind 2 refuses as a maximum.
  EXPECT_TRUE(c->CheckLimit("-3", 1, low, value));
  EXPECT_FALSE(c->CheckLimit("-3", 2, low, value));
}

}  // namespace
}  // namespace kiri::test
