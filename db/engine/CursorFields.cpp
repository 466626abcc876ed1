// Field values in record buffers, computed fields, defaults and the required,
// minimum and maximum checks.
//
// A record buffer has the data file's record layout: the state byte, the
// record's number (bytes 1-4), the auto-increment value (bytes 5-8, also the
// auto-increment field's value, which has no null byte), then every other
// field at its descriptor's offset as a null byte (1 = a value) and its stored
// bytes. Computed fields have room only in the cursor's buffers, behind the
// stored fields. Values travel in their stored form.
//
// Strings are stored without trailing blanks, cut at a character boundary to
// the stored size - 1 bytes, and case-mapped by the field's character case with
// the table's language (language 0 maps ASCII letters only); an empty string is
// stored blank.

#include <cmath>
#include <cstring>

#include "db/engine/DataCursor.h"
#include "db/engine/FileBytes.h"
#include "db/support/Bcd.h"
#include "db/support/ExpEvaluator.h"
#include "db/support/ExpParser.h"
#include "db/support/ExpToken.h"
#include "db/support/Locale.h"
#include "db/support/ValueConvert.h"
#include "db/support/ValueText.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"

namespace kiri {

namespace {

// Moves values between record buffers and callers, with ReadFieldValue and WriteFieldValue as the
// two central routines. A write to a stored field ends by evaluating the computed fields of the
// same record, whose results come back through WriteFieldValue with force set. Defaults are
// converted from text to stored form and take the same write path, so trimming and case mapping
// apply to them as well. The validity checks go the other way and convert the limit's text to
// compare it with the stored value. These three words are default texts that stand for the clock's
// reading instead of a literal.
constexpr std::string_view kCurrentDate = "CURRENT_DATE";
constexpr std::string_view kCurrentTime = "CURRENT_TIME";
constexpr std::string_view kCurrentTimestamp = "CURRENT_TIMESTAMP";

// The platform's string-to-integer conversion and its error.
std::int64_t TextToInteger(const std::string& text, bool wide) {
  // The wide flag sets the accepted range: 3000000000 converts when it is set and raises a
  // conversion error when it is not.
  std::int64_t value = 0;
  bool ok;
  if (wide) {
    ok = TryTextToInt64(text, value);
  } else {
    std::int32_t narrow = 0;
    ok = TryTextToInt32(text, narrow);
    value = narrow;
  }
  if (!ok) RaiseConvertError("'%s' is not a valid integer value", {text});
  return value;
}

// Milliseconds of a timestamp: the day number times a day, plus the time.
double TimestampMSecs(std::int32_t dayNumber, std::int32_t msecs) {
  // The product is formed in double because it does not fit 32 bits even for small day numbers.
  // Day 2 with 1500 ms gives 172800000 + 1500 = 172801500.
  return static_cast<double>(dayNumber) * static_cast<double>(kMSecsPerDay) + msecs;
}

// Keeps the day and drops the time of day; a value that cannot be split raises a conversion error.
std::int32_t DayNumberOf(TDateTime value) {
  std::int32_t day = 0;
  std::int32_t msecs = 0;
  if (!TrySplitDateTime(value, day, msecs)) RaiseConvertError("'%s' is not a valid date", {std::to_string(value)});
  return day;
}

// The counterpart of DayNumberOf: keeps the time of day and drops the day.
std::int32_t MSecsOf(TDateTime value) {
  std::int32_t day = 0;
  std::int32_t msecs = 0;
  if (!TrySplitDateTime(value, day, msecs)) RaiseConvertError("'%s' is not a valid time", {std::to_string(value)});
  return msecs;
}

// Compares instead of subtracting, since a difference could overflow for 64-bit integers and would
// lose fractions when cut to int.
template <class T>
int Compare3(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// --- Reading and writing one field ------------------------------------------------------

void TDataCursor::ReadFieldValue(const TFieldDesc& desc, const std::uint8_t* record, bool& blank, void* value) const {
  const std::uint16_t offset = desc.Offset();
  // The auto-increment value has no null byte, so the byte at its offset must not be taken for
  // one.
  if (desc.IsAutoInc()) {
    blank = false;
    if (value) std::memcpy(value, record + kRecAutoInc, 4);
    return;
  }
  blank = record[offset] == 0;
  // A null target asks only whether the field is blank.
  if (!value) return;
  // A BLOB field gives its four-byte reference, not its contents. The target needs room for the
  // whole stored size, since that many bytes are copied even when the field is blank.
  const std::size_t size = desc.Type() == eftBlob ? 4 : desc.StoredSize();
  std::memcpy(value, record + offset + 1, size);
}

// A null value makes the field blank. Otherwise the value must be in stored form, and blobEmpty is
// looked at only for BLOB references below zero.
void TDataCursor::WriteFieldValue(const TFieldDesc& desc, std::uint8_t* record, const void* value, bool force,
                                  bool blobEmpty) {
  // Ordinary writes to a computed field are dropped silently; only ComputeFields and callers that
  // set force get through.
  if (desc.Computed() && !force) return;
  const std::uint16_t offset = desc.Offset();
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  if (desc.IsAutoInc()) {
    // It has no null byte and cannot be made blank.
    if (bytes) std::memcpy(record + kRecAutoInc, bytes, 4);
  } else if (!bytes) {
    record[offset] = 0;
    // The stored bytes are cleared along with the null byte, so no old value stays behind a blank
    // field.
    std::memset(record + offset + 1, 0, desc.Type() == eftBlob ? 4 : desc.StoredSize());
  } else {
    switch (desc.Type()) {
      case eftString: {
        // The stored size includes the terminating zero, and strnlen keeps the read within it when
        // the caller's text has none.
        const std::size_t room = desc.StoredSize();
        const char* text = reinterpret_cast<const char*>(bytes);
        std::string s(text, strnlen(text, room));
        s = std::string(CutAtCharBoundary(s, room > 0 ? room - 1 : 0));
        // Trimming must follow the cut, because the cut can expose new trailing blanks. With a
        // stored size of 6, "AB   C" is cut to five bytes, "AB   ", and then stored as "AB".
        TrimTrailingChar(s, " ");
        if (desc.CharacterCase() == 1) LocaleLowerCase(LanguageId, SortId, s);
        if (desc.CharacterCase() == 2) LocaleUpperCase(LanguageId, SortId, s);
        // The whole room is cleared first, which supplies the terminator and removes the tail of a
        // longer old value.
        std::memset(record + offset + 1, 0, room);
        std::memcpy(record + offset + 1, s.data(), s.size());
        // A text of blanks alone is empty after trimming and so counts as no value.
        record[offset] = s.empty() ? 0 : 1;
        break;
      }
      case eftBlob: {
        std::memcpy(record + offset + 1, bytes, 4);
        const std::int32_t reference = filebytes::GetI32(bytes);
        // A reference below zero does not tell whether there are contents, so blobEmpty decides:
        // -3 gives null byte 0 when it is true and 1 when it is false. Otherwise 0 means blank and
        // a positive number means a value.
        record[offset] = reference < 0 ? (blobEmpty ? 0 : 1) : (reference != 0 ? 1 : 0);
        break;
      }
      case eftBoolean: {
        filebytes::PutU16(record + offset + 1, NormalizeBoolean(filebytes::GetU16(bytes)));
        record[offset] = 1;
        break;
      }
      default:
        record[offset] = 1;
        std::memcpy(record + offset + 1, bytes, desc.StoredSize());
        break;
    }
  }
  // The test ends the mutual recursion: ComputeFields writes its results through this method, and
  // those writes must not start another round.
  if (!desc.Computed()) ComputeFields(record);
}

// By position the cursor's own descriptor serves as it is (no copy of its
// 768 bytes for every value); while restructuring it is looked up by number.
void TDataCursor::GetField(std::uint16_t field, const std::uint8_t* record, bool& blank, void* value) const {
  if (Restructuring && !IsRemote()) {
    ReadFieldValue(GetFieldDesc(field), record, blank, value);
    return;
  }
  // Positions start at 1; zero and anything past the last field raise before the index is formed.
  if (field < 1 || field > FieldDescs.size()) Raise(KIRI_OUTOFRANGE, std::to_string(field));
  ReadFieldValue(FieldDescs[field - 1u], record, blank, value);
}

// The choice of descriptor must match GetField, or a value written while restructuring would be
// read back from another field.
void TDataCursor::PutField(std::uint16_t field, std::uint8_t* record, const void* value, bool force, bool blobEmpty) {
  if (Restructuring && !IsRemote()) {
    WriteFieldValue(GetFieldDesc(field), record, value, force, blobEmpty);
    return;
  }
  if (field < 1 || field > FieldDescs.size()) Raise(KIRI_OUTOFRANGE, std::to_string(field));
  WriteFieldValue(FieldDescs[field - 1u], record, value, force, blobEmpty);
}

void TDataCursor::GetTableField(std::uint16_t field, const std::uint8_t* record, bool& blank, void* value) const {
  ReadFieldValue(GetTableFieldDesc(field), record, blank, value);
}

void TDataCursor::PutTableField(std::uint16_t field, std::uint8_t* record, const void* value, bool blobEmpty) {
  WriteFieldValue(GetTableFieldDesc(field), record, value, false, blobEmpty);
}

// --- Computed fields --------------------------------------------------------------------

void TDataCursor::SetComputedExpression(std::uint16_t position, const TExpToken* tree) {
  // Stores only the pointer, so the tree must outlive its use here. Nothing is computed yet: the
  // field gets its value at the next write to the record or call of ComputeFields.
  if (position < 1 || position > FieldDescs.size()) Raise(KIRI_OUTOFRANGE, std::to_string(position));
  // The list is filled up with null entries, which ComputeFields skips.
  if (ComputedExpressions.size() < FieldDescs.size()) ComputedExpressions.resize(FieldDescs.size(), nullptr);
  ComputedExpressions[position - 1u] = tree;
}

void TDataCursor::ComputeFields(std::uint8_t* record) {
  // Every write of a stored field ends here, so cursors without computed fields leave at once.
  if (!HasComputedFields) return;
  for (std::uint16_t position = 1; position <= FieldDescs.size(); ++position) {
    const TFieldDesc& desc = FieldDescs[position - 1u];
    // The list can be shorter than the descriptors as long as no expression has been set.
    const TExpToken* tree = position <= ComputedExpressions.size() ? ComputedExpressions[position - 1u] : nullptr;
    if (!desc.Computed() || !tree) continue;
    // The result belongs to this method and has to be released on the normal path and on the
    // failing one.
    TExpToken* result = EvaluateExpression(tree, record, this, EvaluateColumnCallback, LanguageId, SortId);
    try {
      if (result->IsNull) {
        WriteFieldValue(desc, record, nullptr, true, false);
      } else {
        std::uint8_t value[kFieldValueRoom] = {};
        if (result->Data && result->BufferCapacity > 0) {
          // The copy is bounded by both buffers. The zeroed rest matters because WriteFieldValue
          // reads the full stored size of the field, even if the result is shorter.
          std::memcpy(value, result->Data, std::min<std::size_t>(sizeof value, result->BufferCapacity));
        }
        WriteFieldValue(desc, record, value, true, false);
      }
    } catch (...) {
      ReleaseExpToken(result);
      throw;
    }
    ReleaseExpToken(result);
  }
}

// The evaluator passes back the owner pointer given to it in ComputeFields, which makes this cast
// valid.
void TDataCursor::EvaluateColumnCallback(void* owner, const void* record, const TExpToken& column, TExpValue& result) {
  static_cast<TDataCursor*>(owner)->EvaluateFieldValue(static_cast<const std::uint8_t*>(record), column, result);
}

void TDataCursor::EvaluateFieldValue(const std::uint8_t* record, const TExpToken& column, TExpValue& result) {
  // A call that arrives while another is still running leaves the result as it was.
  if (Evaluating) return;
  // The flag is reset by the destructor, so an error while reading a BLOB cannot leave later
  // evaluations switched off.
  struct TGuard {
    bool& Flag;
    explicit TGuard(bool& flag) : Flag(flag) { Flag = true; }
    ~TGuard() { Flag = false; }
  } guard(Evaluating);
  const TFieldDesc desc = GetTableFieldDesc(column.FieldNo);
  bool blank = true;
  std::uint8_t value[kFieldValueRoom] = {};
  ReadFieldValue(desc, record, blank, value);
  if (desc.Type() == eftBlob) {
    result.IsNull = blank;
    if (blank) return;
    // The BLOB is opened in a copy of the record, so that its handle never
    // lands in the buffer being evaluated.
    std::vector<std::uint8_t> copy(record, record + RecordSize);
    std::int32_t size = 0;
    // Opened by table field number and without automatic release, so every path after a successful
    // open has to reach FreeBlob.
    CheckError(OpenBlob(column.FieldNo, copy.data(), false, true, false, 1, size));
    // The extra zero byte serves as a memo's terminator and keeps the buffer from being empty for
    // a BLOB of size 0.
    std::vector<std::uint8_t> contents(static_cast<std::size_t>(size) + 1, 0);
    std::int32_t copied = 0;
    const TEngineErrorCode read = GetBlob(column.FieldNo, copy.data(), true, 0, size, contents.data(), copied);
    // Freeing comes before the check of the read's result, since CheckError may raise and the BLOB
    // would then stay open.
    FreeBlob(column.FieldNo, copy.data(), true, false);
    CheckError(read);
    const bool memo = desc.SubType() == estMemo;
    // A memo counts its terminator: five bytes of text give a size of 6, five bytes in another
    // BLOB give 5.
    result.DataSize = size + (memo ? 1 : 0);
    result.SetBytes(contents.data(), static_cast<std::size_t>(size) + (memo ? 1 : 0));
    return;
  }
  const std::size_t size = desc.IsAutoInc() ? 4 : desc.StoredSize();
  result.SetBytes(value, size);
  if (desc.Type() == eftString) {
    // The size is that of the text with its terminator, not of the field's room: "ABC" gives 4.
    result.DataSize = static_cast<std::int32_t>(strnlen(reinterpret_cast<const char*>(value), size)) + 1;
  }
  result.IsNull = blank;
}

// --- Defaults ---------------------------------------------------------------------------

void TDataCursor::PutDefault(const TFieldDesc& desc, std::uint8_t* record) {
  const std::string text = desc.Default();
  std::uint8_t value[kFieldValueRoom] = {};
  // The clock is read once, so date and time of a current timestamp belong to the same moment.
  const TExpClockReading now = SystemExpClock();
  auto is = [&text](std::string_view word) { return SameTextAscii(text, word); };
  switch (desc.Type()) {
    case eftString:
      // One byte is held back so that the text stays terminated; the cut to the field's own size
      // follows in WriteFieldValue.
      std::memcpy(value, text.data(), std::min<std::size_t>(text.size(), sizeof value - 1));
      break;
    case eftDate:
      // The word is tested first, because the text conversion would otherwise be asked to read it
      // as a date.
      filebytes::PutI32(value, is(kCurrentDate) ? now.Date : DayNumberOf(EngineTextToDate(text)));
      break;
    case eftBoolean:
      filebytes::PutU16(value, EngineTextToBoolean(text) ? 1 : 0);
      break;
    case eftSmallint:
    case eftWord:
      // The cast keeps the low sixteen bits, so -5 becomes 65531, which CheckLimit turns back into
      // -5 for a signed field.
      filebytes::PutU16(value, static_cast<std::uint16_t>(TextToInteger(text, false)));
      break;
    case eftInteger:
      filebytes::PutI32(value, static_cast<std::int32_t>(TextToInteger(text, false)));
      break;
    case eftFloat:
      filebytes::PutF64(value, static_cast<double>(EngineTextToFloat(text)));
      break;
    case eftBcd: {
      TBcdValue bcd;
      CurrencyToBcdValue(desc.Bytes[kFdStoredDecimals], bcd, EngineTextToCurrency(text));
      BcdToBytes(bcd, value);
      break;
    }
    case eftTime:
      filebytes::PutI32(value, is(kCurrentTime) ? now.TimeOfDay : MSecsOf(EngineTextToTime(text)));
      break;
    case eftTimeStamp: {
      // A timestamp default may name only one half: the current date gets time 0, and the current
      // time is put on day kDateDelta.
      double msecs;
      if (is(kCurrentTimestamp)) {
        msecs = TimestampMSecs(now.Date, now.TimeOfDay);
      } else if (is(kCurrentDate)) {
        msecs = TimestampMSecs(now.Date, 0);
      } else if (is(kCurrentTime)) {
        msecs = TimestampMSecs(kDateDelta, now.TimeOfDay);
      } else {
        const TDateTime stamp = EngineTextToTimestamp(text);
        std::int32_t day = 0;
        std::int32_t ms = 0;
        if (!TrySplitDateTime(stamp, day, ms)) RaiseConvertError("'%s' is not a valid date and time", {text});
        msecs = TimestampMSecs(day, ms);
      }
      filebytes::PutF64(value, msecs);
      break;
    }
    case eftLargeint:
      filebytes::PutI64(value, TextToInteger(text, true));
      break;
    // The value stays all zero here. For a BLOB field that is reference 0, which is stored as
    // blank.
    default:
      break;
  }
  WriteFieldValue(desc, record, value, false, false);
}

void TDataCursor::InitRecordDefaults(std::uint8_t* record) {
  // Clears the whole record, including its state byte, number and auto-increment value, even when
  // the table has no defaults.
  std::memset(record, 0, RecordSize);
  if (!HasDefaults || !Table) return;
  const std::uint16_t count = Table->GetFieldCount();
  for (std::uint16_t position = 1; position <= count; ++position) {
    const TFieldDesc desc = GetTableFieldDescByPosition(position);
    if (!desc.Default().empty()) PutDefault(desc, record);
  }
}

// --- Validity checks --------------------------------------------------------------------

bool TDataCursor::CheckLimit(std::string_view limit, int which, const TFieldDesc& desc, const void* value) const {
  // The value must be in the stored form of the field's type. The limit is text and is converted
  // again at each call.
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  const std::string text(limit);
  int c = 0;  // value against limit
  switch (desc.Type()) {
    case eftString: {
      const char* s = reinterpret_cast<const char*>(bytes);
      c = CompareLocaleStrings(LanguageId, SortId, std::string_view(s, strnlen(s, desc.StoredSize())), false, 0,
                               text);
      break;
    }
    case eftDate:
      c = Compare3<double>(MakeDateTime(filebytes::GetI32(bytes), 0), EngineTextToDate(text));
      break;
    case eftSmallint:
      // The cast restores the sign: without it a stored -5 would compare as 65531.
      c = Compare3<std::int64_t>(static_cast<std::int16_t>(filebytes::GetU16(bytes)), TextToInteger(text, false));
      break;
    case eftInteger:
      c = Compare3<std::int64_t>(filebytes::GetI32(bytes), TextToInteger(text, false));
      break;
    case eftWord:
      c = Compare3<std::int64_t>(filebytes::GetU16(bytes), TextToInteger(text, false));
      break;
    case eftLargeint:
      c = Compare3<std::int64_t>(filebytes::GetI64(bytes), TextToInteger(text, true));
      break;
    case eftFloat:
      c = Compare3<long double>(filebytes::GetF64(bytes), EngineTextToFloat(text));
      break;
    case eftBcd:
      c = Compare3<Currency>(BcdValueToCurrency(BcdFromBytes(bytes)), EngineTextToCurrency(text));
      break;
    case eftTime:
      // Turns milliseconds into a fraction of a day to match the converted limit: 43200000 gives
      // 0.5, which is noon.
      c = Compare3<double>(static_cast<double>(filebytes::GetI32(bytes)) / static_cast<double>(kMSecsPerDay),
                           EngineTextToTime(text));
      break;
    case eftTimeStamp: {
      const double msecs = filebytes::GetF64(bytes);
      // Rounding down keeps the rest from going negative before day 0: -1 ms becomes day -1 with
      // 86399999 ms left, where cutting towards zero would give day 0 and -1.
      const double days = std::floor(msecs / static_cast<double>(kMSecsPerDay));
      const double rest = msecs - days * static_cast<double>(kMSecsPerDay);
      c = Compare3<double>(MakeDateTime(static_cast<std::int32_t>(days), static_cast<std::int32_t>(rest)),
                           EngineTextToTimestamp(text));
      break;
    }
    default:
      // Types without a comparison here pass whatever the limit says.
      return true;
  }
  // Both limits are inclusive. With a limit of 5, the value 5 gives 0 and passes either way, while
  // 4 gives -1 and fails only as a minimum.
  return which == 1 ? c >= 0 : c <= 0;
}

// Goes through the table's fields in order and raises at the first violation with the field's
// name, so later violations go unreported.
void TDataCursor::CheckValidity(const std::uint8_t* record) {
  if (!HasValidityChecks || !Table) return;
  const std::uint16_t count = Table->GetFieldCount();
  for (std::uint16_t position = 1; position <= count; ++position) {
    const TFieldDesc desc = GetTableFieldDescByPosition(position);
    const std::string minimum = desc.Minimum();
    const std::string maximum = desc.Maximum();
    if (!desc.Required() && minimum.empty() && maximum.empty()) continue;
    bool blank = true;
    std::uint8_t value[kFieldValueRoom] = {};
    ReadFieldValue(desc, record, blank, value);
    // An auto-increment field reads as not blank and so meets this requirement at any time.
    if (desc.Required() && blank) Raise(KIRI_REQDERR, desc.Name());
    if (!minimum.empty() && !CheckLimit(minimum, 1, desc, value)) Raise(KIRI_MINVALERR, desc.Name());
    if (!maximum.empty() && !CheckLimit(maximum, 2, desc, value)) Raise(KIRI_MAXVALERR, desc.Name());
  }
}

}  // namespace kiri
