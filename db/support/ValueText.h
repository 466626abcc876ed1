#pragma once
// The engine's locale-free text forms of values (SQL literals, filter constants,
// defaults and limits in table descriptors, remote requests), their parsers and
// validity tests, the ROUND arithmetic, and the small number and date services
// the engine's conversions are built on.
//
// Text forms:
//   date       YYYY-MM-DD (year padded to 4 digits)
//   time       HH:MM, then :SS only when the seconds are not 0, then .m (the
//              milliseconds unpadded) only when the seconds are shown and the
//              milliseconds are not 0. 12-hour mode: hours 1-12 and " AM"/" PM".
//   timestamp  date form, one blank, time form
//   float      15 significant digits, or 16 or 17 where fewer would not read
//              back as the same double; "." as the decimal point; fixed notation
//              for magnitudes from 1E-5 up to below 1E15, else d.ddddE[-]x;
//              "NAN", "INF", "-INF" for the values that are not numbers
//   Currency   (BCD values) the shortest decimal text, "." as the decimal point
//   boolean    True / False
//
// "." is the one decimal point of every number text of the engine, read and
// written, whatever the user's separator: a text means the same on every machine,
// and a text that validates as a float or BCD also converts to one. The parts of
// a time text are plain digits, without a sign.
//
// Date-time working value (TDateTime): days since 1899-12-30 as a double, the
// time of day as the fraction. For days before 1899-12-30 the integer part
// counts back and the fraction still adds the time: -1.25 is 1899-12-29 06:00.
//
// Parsers raise EConvertError with the message of their type and the whole input
// text: "'%s' is not a valid date", "... time", "... date and time", "... boolean",
// and "'%s' is not a valid floating point value" for floats and Currency.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "db/support/Bcd.h"

namespace kiri {

using TDateTime = double;
using Extended = long double;

// Day number of 1899-12-30 (day 1 is 0001-01-01) and the day's milliseconds.
constexpr std::int32_t kDateDelta = 693594;
constexpr std::int64_t kMSecsPerDay = 86400000;
// Day number of 9999-12-31, the last date that has a text form.
constexpr std::int32_t kMaxDayNumber = 3652059;

// ---- Decimal separators --------------------------------------------------------
// The decimal point of the engine's number texts.
constexpr char kEngineDecimalPoint = '.';
// The separator the user's regional settings give. Defaults to "."; settings and
// tests set it. The engine's text forms never depend on it.
char LocaleDecimalSeparator();
void SetLocaleDecimalSeparator(char separator);

// ---- Number text conversions -----------------------------------------------
// Decimal integers: an optional sign and at least one digit, nothing else.
bool TryTextToInt32(std::string_view text, std::int32_t& value);
bool TryTextToInt64(std::string_view text, std::int64_t& value);
// Floats: blanks at both ends, a sign, digits with the given decimal separator,
// an exponent (E or e, optional sign); also INF, -INF and NAN in any case.
// False on malformed text and on overflow.
bool TryTextToFloat(std::string_view text, char decimalSeparator, Extended& value);
// Currency: as a float text without INF/NAN; the value is taken exactly and
// rounded to 4 decimals, halves away from zero. False outside the Currency range.
bool TryTextToCurrency(std::string_view text, char decimalSeparator, Currency& value);
// Shortest decimal text of a Currency: "-" for negatives, the separator and the
// decimals without trailing zeros only when there are any (1.5, 2, -0.0001).
std::string CurrencyToText(Currency value, char decimalSeparator);

// ---- Dates and times --------------------------------------------------------
// Day number of a calendar date (year 1-9999); false for an impossible date.
bool TryEncodeDayNumber(int year, int month, int day, std::int32_t& dayNumber);
// Calendar date of a day number 1 to kMaxDayNumber; false otherwise.
bool TryDecodeDayNumber(std::int32_t dayNumber, int& year, int& month, int& day);
// Splits a date-time into its day number and milliseconds of the day (rounded to
// the nearest millisecond); false when the value is not finite or too large.
bool TrySplitDateTime(TDateTime value, std::int32_t& dayNumber, std::int32_t& msecs);
// The date-time of a day number and milliseconds of the day.
TDateTime MakeDateTime(std::int32_t dayNumber, std::int32_t msecs);

// Text forms of stored values: a day number (false outside 1 to kMaxDayNumber),
// milliseconds of the day (taken modulo one day).
bool TryDayNumberToEngineText(std::int32_t dayNumber, std::string& text);
std::string MSecsToEngineText(bool hour24, std::int32_t msecs);

// Parsers to stored values; false where the date-time parsers raise. A text
// holding only a time gives the timestamp day kDateDelta.
bool TryParseEngineDate(std::string_view text, std::int32_t& dayNumber);
bool TryParseEngineTime(std::string_view text, std::int32_t& msecs);
bool TryParseEngineTimestamp(std::string_view text, std::int32_t& dayNumber, std::int32_t& msecs);

// ---- Writers ---------------------------------------------------------------
// Raise EConvertError for a date-time without a text form (before year 1,
// after 9999, not finite).
std::string DateToEngineText(TDateTime value);
// hour24Flag 1 selects the 24-hour form, any other value the 12-hour form.
std::string TimeToEngineText(int hour24Flag, TDateTime value);
std::string TimestampToEngineText(int hour24Flag, TDateTime value);
std::string FloatToEngineText(Extended value);
std::string BooleanToEngineText(bool value);

// ---- Parsers -----------------------------------------------------------------
TDateTime EngineTextToDate(std::string_view text);
TDateTime EngineTextToTime(std::string_view text);
TDateTime EngineTextToTimestamp(std::string_view text);
bool EngineTextToBoolean(std::string_view text);
Extended EngineTextToFloat(std::string_view text);
Currency EngineTextToCurrency(std::string_view text);

// Raises EConvertError with the format's "%s" replaced by the arguments in turn.
[[noreturn]] void RaiseConvertError(std::string_view format, std::initializer_list<std::string_view> arguments);

// ---- Validity tests (never raise) --------------------------------------------
bool IsValidWordText(std::string_view text);
bool IsValidIntegerText(std::string_view text);
bool IsValidSmallIntText(std::string_view text);
bool IsValidLargeIntText(std::string_view text);
bool IsValidBooleanText(std::string_view text);
bool IsValidFloatText(std::string_view text);
bool IsValidBcdText(std::string_view text);
bool IsValidDateText(std::string_view text);
bool IsValidTimeText(std::string_view text);
bool IsValidTimestampText(std::string_view text);

// ---- ROUND ---------------------------------------------------------------------
// Halves round away from zero. 0 stays 0; not-a-number and infinities pass through.
Extended RoundFloatValue(std::uint8_t decimals, Extended x);
// Decimals above 4 count as 4. Raises EConvertError when the rounded value leaves
// the Currency range.
Currency RoundCurrencyValue(std::uint8_t decimals, Currency value);

}  // namespace kiri
