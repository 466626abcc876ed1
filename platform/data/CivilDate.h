#pragma once
// Proleptic Gregorian calendar arithmetic, valid for any year: day counts from
// 1970-01-01 to year, month and day and back. Every date form of the system
// (day numbers, date-time values, integer dates) is an offset from this count.

#include <cstdint>

namespace kiri {

// Days from 1970-01-01 to the date (month 1-12, day 1-31; not range-checked).
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The date that lies z days after 1970-01-01.
constexpr void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Days from 1899-12-30 (day 0 of date-time values) to 1970-01-01.
constexpr std::int64_t kDateTimeDaysTo1970 = 25569;

}  // namespace kiri
