/*
 * Converts one field value between engine types inside a fixed-size buffer, and checks whether a
 * text could stand for a value of a type. ConvertFieldValue copies the buffer aside, clears it and
 * lets Convert pick a helper by source type. The helpers write only the bytes of the target's
 * stored form and report a TOutcome, which ConvertFieldValue alone turns into the returned flag
 * and the failure value. They therefore need a cleared destination that is separate from their
 * source. Values bound for or coming from BCD pass through Currency, an integer count of
 * 1/kCurrencyScale units.
 */
#include "db/support/ValueConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "db/support/Bcd.h"
#include "db/support/FieldTypes.h"
#include "db/support/ValueText.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

// Failed and NoConversion both end as false but leave different bytes: a bad text aimed at a date
// leaves kDateDelta, while an integer aimed at a date leaves zeros.
enum class TOutcome { Converted, Failed, NoConversion };

// Copying the bytes avoids a typed access to a plain byte buffer, which promises no alignment.
template <typename T>
T Load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes sizeof(T) bytes, so the argument's type decides the stored width; the casts at the call
// sites are part of the record form.
template <typename T>
void Store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The longest text a value buffer holds with its terminating null.
constexpr std::size_t kMaxText = kValueBufferSize - 1;

// The view points into the buffer and ends at the first null or at room, whichever comes first. It
// must not be used once the buffer is overwritten.
std::string_view TextIn(const std::uint8_t* p, std::size_t room) {
  const char* s = reinterpret_cast<const char*>(p);
  return {s, strnlen(s, room)};
}

void StoreText(std::uint8_t* dst, std::string_view text) {
  // At most 250 bytes are kept, so the null written below lands at index 250 at the latest, the
  // last byte of the buffer.
  std::string_view t = CutAtCharBoundary(text, kMaxText);
  std::memcpy(dst, t.data(), t.size());
  dst[t.size()] = 0;
}

// Gates the source type only. An unlisted target is sorted out later and ends as NoConversion,
// unless the source is bytes or varbytes.
bool HasConversions(std::uint8_t type) {
  switch (type) {
    case eftString:
    case eftDate:
    case eftBoolean:
    case eftSmallint:
    case eftInteger:
    case eftFloat:
    case eftBcd:
    case eftBytes:
    case eftTime:
    case eftTimeStamp:
    case eftWord:
    case eftVarBytes:
    case eftLargeint:
      return true;
    default:
      return false;
  }
}

bool IsIntegerType(std::uint8_t type) {
  return type == eftSmallint || type == eftInteger || type == eftWord || type == eftLargeint;
}

// Copies the first min(source size, target size) stored bytes. A string target
// keeps its terminating null and never ends inside a two-byte character.
TOutcome CopyRaw(const std::uint8_t* src, std::uint8_t sourceSize, std::uint8_t targetType, std::uint8_t targetSize,
                 std::uint8_t* dst) {
  // A size is one byte and can reach 255, so the buffer's own 251 bytes limit the copy as well.
  std::size_t n = std::min<std::size_t>({sourceSize, targetSize, kValueBufferSize});
  if (targetType == eftString) {
    n = std::min(n, kMaxText);
    // TextIn stops at the first null, so source bytes 41 42 00 43 give a two-byte string. The null
    // after it is the zero left by ConvertFieldValue's clearing.
    n = CutAtCharBoundary(TextIn(src, std::min<std::size_t>(sourceSize, kValueBufferSize)), n).size();
  }
  std::memcpy(dst, src, n);
  return TOutcome::Converted;
}

// Stores an integer into an integer type; fails when the type cannot hold it.
TOutcome StoreInteger(std::int64_t v, std::uint8_t targetType, std::uint8_t* dst) {
  switch (targetType) {
    case eftSmallint:
      // The range is tested before the cast, which would otherwise drop high bits: 70000 would
      // turn into 4464.
      if (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max())
        return TOutcome::Failed;
      Store(dst, static_cast<std::int16_t>(v));
      return TOutcome::Converted;
    case eftWord:
      if (v < 0 || v > std::numeric_limits<std::uint16_t>::max()) return TOutcome::Failed;
      Store(dst, static_cast<std::uint16_t>(v));
      return TOutcome::Converted;
    case eftInteger:
      if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return TOutcome::Failed;
      Store(dst, static_cast<std::int32_t>(v));
      return TOutcome::Converted;
    case eftLargeint:
      Store(dst, v);
      return TOutcome::Converted;
    default:
      // FromInteger passes on whatever target it has not handled, so an integer aimed at a date,
      // time or timestamp is turned away here.
      return TOutcome::NoConversion;
  }
}

// Fails when rounding to the target's decimals leaves the Currency range.
TOutcome StoreCurrencyAsBcd(Currency c, std::uint8_t targetScale, std::uint8_t* dst) {
  TBcdValue bcd;
  // The scaled value is built apart from dst, so a failure here writes nothing.
  if (!TryCurrencyToBcdValue(targetScale, bcd, c)) return TOutcome::Failed;
  BcdToBytes(bcd, dst);
  return TOutcome::Converted;
}

// Blanks are treated by target: " 12" fails as an integer because the integer parser takes no
// blanks, while the float and Currency parsers trim them. String, bytes and varbytes targets are
// dealt with before this call.
TOutcome FromString(std::string_view text, std::uint8_t targetType, std::uint8_t targetScale, std::uint8_t* dst) {
  switch (targetType) {
    case eftDate: {
      std::int32_t day;
      if (!TryParseEngineDate(text, day)) return TOutcome::Failed;
      Store(dst, day);
      return TOutcome::Converted;
    }
    case eftTime: {
      std::int32_t ms;
      if (!TryParseEngineTime(text, ms)) return TOutcome::Failed;
      Store(dst, ms);
      return TOutcome::Converted;
    }
    case eftTimeStamp: {
      std::int32_t day, ms;
      if (!TryParseEngineTimestamp(text, day, ms)) return TOutcome::Failed;
      // Day 693595 with 3600000 ms gives 59926611600000. A text with only a time arrives here with
      // day kDateDelta.
      Store(dst, static_cast<double>(day) * static_cast<double>(kMSecsPerDay) + ms);
      return TOutcome::Converted;
    }
    case eftBoolean: {
      if (!IsValidBooleanText(text)) return TOutcome::Failed;
      // EngineTextToBoolean raises on other words; the test before it keeps exceptions out of this
      // path.
      Store(dst, static_cast<std::uint16_t>(EngineTextToBoolean(text) ? 1 : 0));
      return TOutcome::Converted;
    }
    case eftSmallint:
    case eftInteger:
    case eftWord: {
      // 32 bits cover all three targets, and StoreInteger narrows the result: "40000" is stored as
      // a word but fails as a smallint.
      std::int32_t v;
      if (!TryTextToInt32(text, v)) return TOutcome::Failed;
      return StoreInteger(v, targetType, dst);
    }
    case eftLargeint: {
      std::int64_t v;
      if (!TryTextToInt64(text, v)) return TOutcome::Failed;
      return StoreInteger(v, targetType, dst);
    }
    case eftFloat: {
      if (!IsValidFloatText(text)) return TOutcome::Failed;
      // INF and NAN pass the test and are stored as such. TryTextToFloat reads in double
      // precision, so the cast back to double loses nothing.
      Store(dst, static_cast<double>(EngineTextToFloat(text)));
      return TOutcome::Converted;
    }
    case eftBcd: {
      Currency c;
      // Currency holds four decimals, so "1.23456" is already rounded to 12346 units before the
      // target's scale is applied.
      if (!TryTextToCurrency(text, kEngineDecimalPoint, c)) return TOutcome::Failed;
      return StoreCurrencyAsBcd(c, targetScale, dst);
    }
    default:
      return TOutcome::NoConversion;
  }
}

TOutcome FromInteger(std::int64_t v, std::uint8_t sourceType, std::uint8_t targetType, std::uint8_t targetScale,
                     std::uint8_t* dst) {
  if (targetType == eftString) {
    StoreText(dst, std::to_string(v));
    return TOutcome::Converted;
  }
  if (targetType == eftBoolean) {
    // Only the two 16-bit types convert to boolean. The unsigned cast turns -1 into 65535, which
    // NormalizeBoolean then reduces to 1.
    if (sourceType != eftSmallint && sourceType != eftWord) return TOutcome::NoConversion;
    Store(dst, NormalizeBoolean(static_cast<std::uint16_t>(v)));
    return TOutcome::Converted;
  }
  if (targetType == eftFloat) {
    // A largeint beyond 2^53 may lose its low digits here, as a double has 53 bits of precision.
    Store(dst, static_cast<double>(v));
    return TOutcome::Converted;
  }
  if (targetType == eftBcd) {
    constexpr std::int64_t kLimit = std::numeric_limits<Currency>::max() / kCurrencyScale;
    // Tested before the multiplication, which could otherwise overflow 64 bits.
    if (v > kLimit || v < -kLimit) return TOutcome::Failed;
    return StoreCurrencyAsBcd(v * kCurrencyScale, targetScale, dst);
  }
  return StoreInteger(v, targetType, dst);
}

// A float cut toward zero to a 64-bit integer; false outside that range.
bool TruncateToInt64(double x, std::int64_t& v) {
  // NaN has to go first: both range tests below are false for it, and the cast would then be
  // undefined.
  if (!std::isfinite(x)) return false;
  const double t = std::trunc(x);
  // -2^63 is itself a valid result, while 2^63 is one more than the largest, hence < on one side
  // and >= on the other.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return false;
  v = static_cast<std::int64_t>(t);
  return true;
}

TOutcome FromFloat(double x, std::uint8_t targetType, std::uint8_t targetScale, std::uint8_t* dst) {
  if (targetType == eftString) {
    StoreText(dst, FloatToEngineText(x));
    return TOutcome::Converted;
  }
  if (IsIntegerType(targetType)) {
    std::int64_t v;
    // 2.9 gives 2 and -2.9 gives -2. 3e9 gets through this step and is refused by StoreInteger if
    // the target is an integer.
    if (!TruncateToInt64(x, v)) return TOutcome::Failed;
    return StoreInteger(v, targetType, dst);
  }
  if (targetType == eftBcd) {
    // 0.03125 is 312.5 units and becomes 312; 0.09375 is 937.5 and becomes 938. Infinity and NaN
    // pass through and are caught by TruncateToInt64.
    const double units = std::nearbyint(x * static_cast<double>(kCurrencyScale));  // ties to even
    std::int64_t c;
    if (!TruncateToInt64(units, c)) return TOutcome::Failed;
    return StoreCurrencyAsBcd(c, targetScale, dst);
  }
  return TOutcome::NoConversion;
}

TOutcome FromBcd(const std::uint8_t* src, std::uint8_t targetType, std::uint8_t* dst) {
  // The target is judged before the bytes are decoded, so an unsupported pair reports NoConversion
  // even when the BCD itself is invalid.
  const bool known = targetType == eftString || targetType == eftFloat || IsIntegerType(targetType);
  if (!known) return TOutcome::NoConversion;
  const TBcdValue bcd = BcdFromBytes(src);
  if (!IsValidBcdValue(bcd)) return TOutcome::Failed;
  const Currency c = BcdValueToCurrency(bcd);
  if (targetType == eftString) {
    StoreText(dst, CurrencyToText(c, kEngineDecimalPoint));
    return TOutcome::Converted;
  }
  if (targetType == eftFloat) {
    Store(dst, static_cast<double>(c) / static_cast<double>(kCurrencyScale));
    return TOutcome::Converted;
  }
  // 129900 units, that is 12.99, give 12, and -129900 give -12.
  return StoreInteger(c / kCurrencyScale, targetType, dst);  // cut toward zero
}

TOutcome FromTimestamp(double ms, std::uint8_t targetType, std::uint8_t* dst) {
  if (targetType != eftString && targetType != eftDate && targetType != eftTime) return TOutcome::NoConversion;
  if (!std::isfinite(ms)) return TOutcome::Failed;
  // Rounding comes before the split, so a value a fraction of a millisecond short of midnight
  // moves to the next day instead of yielding a time of 24:00.
  const double rounded = std::round(ms);
  // Floor, not truncation, keeps the time part from going negative: -1 ms is day -1 with 86399999
  // ms.
  const double dayValue = std::floor(rounded / static_cast<double>(kMSecsPerDay));
  if (dayValue < std::numeric_limits<std::int32_t>::min() || dayValue > std::numeric_limits<std::int32_t>::max())
    return TOutcome::Failed;
  const auto day = static_cast<std::int32_t>(dayValue);
  const auto msOfDay = static_cast<std::int32_t>(rounded - dayValue * static_cast<double>(kMSecsPerDay));
  switch (targetType) {
    case eftDate:
      Store(dst, day);
      return TOutcome::Converted;
    case eftTime:
      Store(dst, msOfDay);
      return TOutcome::Converted;
    default: {
      std::string date;
      // Only text needs a calendar date, so a day outside 1 to kMaxDayNumber fails here, while a
      // date target stores it unchanged.
      if (!TryDayNumberToEngineText(day, date)) return TOutcome::Failed;
      StoreText(dst, date + " " + MSecsToEngineText(true, msOfDay));
      return TOutcome::Converted;
    }
  }
}

TOutcome Convert(std::uint8_t sourceType, std::uint8_t sourceSize, const std::uint8_t* src, std::uint8_t targetType,
                 std::uint8_t targetSize, std::uint8_t targetScale, std::uint8_t* dst) {
  // Raw pairs are settled before any value is interpreted: an integer stored into bytes keeps its
  // record bytes, and the rest of the target stays zero. Equal types never get here, as
  // ConvertFieldValue handles them itself.
  const bool rawTarget = targetType == eftBytes || targetType == eftVarBytes;
  if (sourceType == eftBytes || sourceType == eftVarBytes) {
    if (targetType == eftBlob) return TOutcome::NoConversion;
    return CopyRaw(src, sourceSize, targetType, targetSize, dst);
  }
  if (rawTarget) return CopyRaw(src, sourceSize, targetType, targetSize, dst);

  switch (sourceType) {
    case eftString:
      return FromString(TextIn(src, kMaxText), targetType, targetScale, dst);
    case eftDate: {
      const auto day = Load<std::int32_t>(src);
      if (targetType == eftTimeStamp) {
        Store(dst, static_cast<double>(day) * static_cast<double>(kMSecsPerDay));
        return TOutcome::Converted;
      }
      if (targetType != eftString) return TOutcome::NoConversion;
      std::string text;
      if (!TryDayNumberToEngineText(day, text)) return TOutcome::Failed;
      StoreText(dst, text);
      return TOutcome::Converted;
    }
    case eftBoolean: {
      // Any nonzero word counts as true, so a stored 65535 still converts to 1 or "True".
      const bool b = Load<std::uint16_t>(src) != 0;
      if (targetType == eftString) {
        StoreText(dst, BooleanToEngineText(b));
        return TOutcome::Converted;
      }
      if (targetType == eftBcd) return StoreCurrencyAsBcd(b ? kCurrencyScale : 0, targetScale, dst);
      if (IsIntegerType(targetType)) return StoreInteger(b ? 1 : 0, targetType, dst);
      return TOutcome::NoConversion;
    }
    case eftSmallint:
      // The type given to Load decides the sign: bytes FF FF are -1 as a smallint and 65535 as a
      // word.
      return FromInteger(Load<std::int16_t>(src), sourceType, targetType, targetScale, dst);
    case eftInteger:
      return FromInteger(Load<std::int32_t>(src), sourceType, targetType, targetScale, dst);
    case eftWord:
      return FromInteger(Load<std::uint16_t>(src), sourceType, targetType, targetScale, dst);
    case eftLargeint:
      return FromInteger(Load<std::int64_t>(src), sourceType, targetType, targetScale, dst);
    case eftFloat:
      return FromFloat(Load<double>(src), targetType, targetScale, dst);
    case eftBcd:
      return FromBcd(src, targetType, dst);
    case eftTime: {
      const auto ms = Load<std::int32_t>(src);
      if (targetType == eftString) {
        StoreText(dst, MSecsToEngineText(true, ms));
        return TOutcome::Converted;
      }
      if (targetType == eftTimeStamp) {
        // A bare time is placed on 1899-12-30, the same day TryParseEngineTimestamp gives a text
        // without a date: 3600000 becomes 59926525200000.
        Store(dst, kTimestampOfDateDelta + ms);
        return TOutcome::Converted;
      }
      return TOutcome::NoConversion;
    }
    case eftTimeStamp:
      return FromTimestamp(Load<double>(src), targetType, dst);
    default:
      return TOutcome::NoConversion;
  }
}

void StoreFailureValue(std::uint8_t targetType, std::uint8_t* dst) {
  std::memset(dst, 0, kValueBufferSize);
  // Store takes its width from the constant, so kDateDelta must have the type of a stored date.
  if (targetType == eftDate) Store(dst, kDateDelta);
  if (targetType == eftTimeStamp) Store(dst, kTimestampOfDateDelta);
}

bool ConvertSameType(std::uint8_t type, std::uint8_t sourceSize, std::uint8_t targetSize, std::uint8_t* buf) {
  if (type == eftString) {
    const std::size_t room = std::min<std::size_t>({sourceSize, targetSize, kMaxText});
    // The text is copied out because the next step clears the buffer the view points into.
    const std::string text(CutAtCharBoundary(TextIn(buf, kMaxText), room));
    std::memset(buf, 0, kValueBufferSize);
    std::memcpy(buf, text.data(), text.size());
  } else if (type == eftBytes || type == eftVarBytes) {
    // keep cannot exceed the buffer size, so the length of the zero fill below never goes
    // negative.
    const std::size_t keep = std::min<std::size_t>({sourceSize, targetSize, kValueBufferSize});
    std::memset(buf + keep, 0, kValueBufferSize - keep);
  }
  return true;
}

}  // namespace

bool ConvertFieldValue(std::uint8_t sourceType, std::uint8_t sourceSize, std::uint8_t /*sourceScale*/, void* buffer,
                       std::uint8_t targetScale, std::uint8_t targetSize, std::uint8_t targetType) {
  auto* buf = static_cast<std::uint8_t*>(buffer);
  if (!HasConversions(sourceType)) return true;
  if (sourceType == targetType) return ConvertSameType(sourceType, sourceSize, targetSize, buf);

  std::uint8_t src[kValueBufferSize];
  // Source and target share one buffer, so the source is saved first. All 251 bytes are read
  // whatever the type.
  std::memcpy(src, buf, sizeof src);
  if (sourceType == eftString) {
    const std::size_t len = TextIn(src, kMaxText).size();
    // Drops leftovers behind the text, which a copy to bytes would otherwise carry along: "AB"
    // into ten bytes gives 41 42 and eight zeros.
    std::memset(src + len, 0, sizeof src - len);
  }
  // CopyRaw relies on this for its padding and for the null of a string target.
  std::memset(buf, 0, kValueBufferSize);
  switch (Convert(sourceType, sourceSize, src, targetType, targetSize, targetScale, buf)) {
    case TOutcome::Converted:
      return true;
    case TOutcome::Failed:
      StoreFailureValue(targetType, buf);
      return false;
    case TOutcome::NoConversion:
      std::memset(buf, 0, kValueBufferSize);
      return false;
  }
  return false;
}

bool TextToDateTimeValue(void* buffer, std::uint8_t type) {
  auto* buf = static_cast<std::uint8_t*>(buffer);
  if (type != eftDate && type != eftTime && type != eftTimeStamp) return true;
  // A copy is needed because Store overwrites the start of the text being parsed.
  const std::string text(TextIn(buf, kValueBufferSize));
  std::int32_t day = kDateDelta, ms = 0;
  bool ok;
  switch (type) {
    case eftDate:
      ok = TryParseEngineDate(text, day);
      Store(buf, ok ? day : kDateDelta);
      return ok;
    case eftTime:
      ok = TryParseEngineTime(text, ms);
      Store(buf, ok ? ms : 0);
      return ok;
    default:
      ok = TryParseEngineTimestamp(text, day, ms);
      // The parser may have set day before failing on the time part, so the failure value comes
      // from the constant and not from day and ms.
      Store(buf, ok ? static_cast<double>(day) * static_cast<double>(kMSecsPerDay) + ms : kTimestampOfDateDelta);
      return ok;
  }
}

namespace {
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}
}  // namespace

bool IsValidValueText(const char* text, std::uint16_t type) {
  if (type == eftString || type == eftBytes || type == eftVarBytes) return true;
  // A null pointer counts as empty text and is accepted.
  const std::string_view t = text ? std::string_view(text) : std::string_view();
  if (t.empty()) return true;
  switch (type) {
    case eftDate:
      // The keyword is accepted only by this check. The date parser does not read it, so a caller
      // has to replace it before converting.
      return EqualsIgnoringCase(t, "CURRENT_DATE") || IsValidDateText(t);
    case eftBoolean:
      return IsValidBooleanText(t);
    case eftSmallint:
      return IsValidSmallIntText(t);
    case eftInteger:
      return IsValidIntegerText(t);
    case eftFloat:
      return IsValidFloatText(t);
    case eftBcd:
      return IsValidBcdText(t);
    case eftTime:
      return EqualsIgnoringCase(t, "CURRENT_TIME") || IsValidTimeText(t);
    case eftTimeStamp:
      // "5:00 PM" passes only through the time test at the end: the timestamp parser splits at the
      // blank and takes "5:00" for a date.
      return EqualsIgnoringCase(t, "CURRENT_TIMESTAMP") || EqualsIgnoringCase(t, "CURRENT_DATE") ||
             EqualsIgnoringCase(t, "CURRENT_TIME") || IsValidDateText(t) || IsValidTimestampText(t) ||
             IsValidTimeText(t);
    case eftWord:
      return IsValidWordText(t);
    case eftLargeint:
      return IsValidLargeIntText(t);
    default:
      return true;
  }
}

}  // namespace kiri
