#pragma once
// A field value as the dataset framework hands it to the program: empty, Null, or
// one value of a small set of kinds. Text is code page 932. Conversions that the
// value does not allow raise EConvertError.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/data/DatabaseError.h"

namespace kiri {

// Currency: a 64-bit count of 1/10,000 units.
struct TCurrency {
  std::int64_t units = 0;
  static constexpr std::int64_t kScale = 10000;
  double ToDouble() const { return static_cast<double>(units) / kScale; }
  friend bool operator==(TCurrency, TCurrency) = default;
};

// Date-time: days since 1899-12-30 with the time of day as the fraction.
struct TDateTimeValue {
  double days = 0;
  friend bool operator==(TDateTimeValue, TDateTimeValue) = default;
};

class TVariant {
 public:
  struct Empty {
    friend bool operator==(Empty, Empty) { return true; }
  };
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };

  TVariant() = default;
  TVariant(bool v) : value_(v) {}
  TVariant(int v) : value_(std::int64_t{v}) {}
  TVariant(std::int64_t v) : value_(v) {}
  TVariant(double v) : value_(v) {}
  TVariant(TCurrency v) : value_(v) {}
  TVariant(TDateTimeValue v) : value_(v) {}
  TVariant(std::string v) : value_(std::move(v)) {}
  TVariant(const char* v) : value_(std::string(v)) {}
  static TVariant MakeNull() {
    TVariant v;
    v.value_ = Null{};
    return v;
  }
  // A list of values in one variant: the key values of a search over several
  // fields, the values of several fields read at once.
  static TVariant MakeArray(std::vector<TVariant> items) {
    TVariant v;
    v.value_ = std::move(items);
    return v;
  }

  bool IsEmpty() const { return std::holds_alternative<Empty>(value_); }
  bool IsNull() const { return std::holds_alternative<Null>(value_); }
  // Null or empty: no value at all.
  bool IsNullOrEmpty() const { return IsEmpty() || IsNull(); }
  bool IsArray() const { return std::holds_alternative<std::vector<TVariant>>(value_); }
  // The items of an array; EConvertError for any other value.
  const std::vector<TVariant>& ArrayItems() const;

  // The kind of value held, for code that must tell them apart.
  enum class Kind { Empty, Null, Boolean, Integer, Float, Currency, DateTime, String, Array };
  Kind GetKind() const { return static_cast<Kind>(value_.index()); }

  // Text form: integers in decimal, floats with up to 15 significant digits,
  // currency with up to four decimals, Booleans "True"/"False", dates
  // "yyyy/mm/dd" with " hh:nn:ss" when there is a time of day; Null is "".
  std::string AsString() const;
  std::int64_t AsInteger() const;  // floats and currency rounded half away from zero
  double AsDouble() const;
  TCurrency AsCurrency() const;
  bool AsBoolean() const;          // text "True"/"False" (any case) or a number, non-zero true
  // Date-time: numbers as day counts; text in the form AsString writes
  // ("yyyy/mm/dd", optionally " hh:nn" or " hh:nn:ss"; "/" or "-" between the
  // parts of the date), or a day count.
  TDateTimeValue AsDateTime() const;

  friend bool operator==(const TVariant&, const TVariant&) = default;

 private:
  // The order matches Kind.
  std::variant<Empty, Null, bool, std::int64_t, double, TCurrency, TDateTimeValue, std::string, std::vector<TVariant>>
      value_;
};

}  // namespace kiri
