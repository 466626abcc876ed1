#pragma once
// The native forms of dates and times in record buffers and parameter values,
// and their conversion to and from date-time values (days since 1899-12-30,
// the time of day as the fraction; before day 0 the whole part counts back and
// the fraction still adds the time: -1.25 is 1899-12-29 06:00).
//
//   date       32-bit signed day number, 0001-01-01 = day 1
//   time       32-bit signed milliseconds since midnight
//   date-time  64-bit double: day number x 86,400,000 + milliseconds

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/data/DatabaseError.h"
#include "platform/data/FieldType.h"

namespace kiri::datenative {

// Day number of day 0 of date-time values.
constexpr std::int64_t kDayNumberOfDay0 = 693594;
constexpr double kMSecsPerDay = 86400000.0;

inline bool IsDateType(TFieldType type) { return type == ftDate || type == ftTime || type == ftDateTime; }

// Bytes of the native form of a date type.
inline int NativeSize(TFieldType type) { return type == ftDateTime ? 8 : 4; }

// The date-time value of a native date, time or date-time.
inline double FromNative(TFieldType type, const void* source) {
  if (type == ftDateTime) {
    double total;
    std::memcpy(&total, source, sizeof total);
    const double day = std::floor(total / kMSecsPerDay);
    const double d = day - static_cast<double>(kDayNumberOfDay0);
    const double t = (total - day * kMSecsPerDay) / kMSecsPerDay;
    return d >= 0 ? d + t : d - t;
  }
  std::int32_t n;
  std::memcpy(&n, source, sizeof n);
  return type == ftDate ? static_cast<double>(n - kDayNumberOfDay0) : n / kMSecsPerDay;
}

// The native form of a date-time value: a date keeps the day, a time the time
// of day. EConvertError for a value outside the calendar (before 0001-01-01 or
// too far out to count in milliseconds).
inline void ToNative(TFieldType type, double value, void* dest) {
  if (!std::isfinite(value) || std::fabs(value) > 1.0e7) throw EConvertError("Date-time value out of range");
  const auto total = static_cast<std::int64_t>(std::llround(std::fabs(value) * kMSecsPerDay));
  const std::int64_t days = total / static_cast<std::int64_t>(kMSecsPerDay);
  const std::int64_t msecs = total % static_cast<std::int64_t>(kMSecsPerDay);
  const std::int64_t dayNumber = value < 0 ? kDayNumberOfDay0 - days : kDayNumberOfDay0 + days;
  if (type != ftTime && dayNumber < 1) throw EConvertError("Date-time value out of range");
  if (type == ftDateTime) {
    const double stamp = static_cast<double>(dayNumber) * kMSecsPerDay + static_cast<double>(msecs);
    std::memcpy(dest, &stamp, sizeof stamp);
  } else {
    const auto n = static_cast<std::int32_t>(type == ftDate ? dayNumber : msecs);
    std::memcpy(dest, &n, sizeof n);
  }
}

}  // namespace kiri::datenative
