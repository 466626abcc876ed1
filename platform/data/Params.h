#pragma once
// Parameters of SQL text: named values that a statement takes at its ":name"
// markers.
//
// ParseSQL finds the markers and replaces each by "?", so that the n-th "?" of
// the result belongs to the n-th parameter of the list. A marker is ":"
// followed by a name (ASCII letters, digits and "_", and any two-byte or
// half-width character) or by a name in double quotes (:"a b"). Markers are not
// looked for inside strings in single quotes, names in double quotes or square
// brackets, and comments between "/*" and "*/"; "::" stands for one ":". A name
// used more than once is one parameter listed at each of its places, so that
// one value reaches every place.
//
// A parameter's type comes from what is assigned: AsString gives ftString,
// AsInteger ftInteger, and so on; Value infers it from the value's kind while the
// type is still unknown. GetData writes the value in the native form of its
// type (the forms fields use; strings null-terminated).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/FieldType.h"
#include "platform/data/Variant.h"

namespace kiri {

class TField;

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  explicit TParam(std::string name = {}, TFieldType type = ftUnknown, TParamType paramType = TParamType::ptInput)
      : name_(std::move(name)), dataType_(type), paramType_(paramType) {}

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType type) { dataType_ = type; }
  TParamType ParamType() const { return paramType_; }
  void SetParamType(TParamType type) { paramType_ = type; }

  // Unassigned (empty) until a value is given.
  const TVariant& Value() const { return value_; }
  void SetValue(const TVariant& value);
  bool IsNull() const { return value_.IsNullOrEmpty(); }
  // A value has been given (Null counts).
  bool Bound() const { return bound_; }
  void SetBound(bool bound) { bound_ = bound; }
  // Null, keeping the type.
  void Clear();

  std::string AsString() const { return value_.AsString(); }
  void SetAsString(const std::string& value);
  std::int64_t AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
  void SetAsInteger(std::int64_t value) { Assign(ftInteger, TVariant(value)); }
  void SetAsSmallInt(std::int64_t value) { Assign(ftSmallint, TVariant(value)); }
  void SetAsLargeInt(std::int64_t value) { Assign(ftLargeint, TVariant(value)); }
  double AsFloat() const { return IsNull() ? 0 : value_.AsDouble(); }
  void SetAsFloat(double value) { Assign(ftFloat, TVariant(value)); }
  TCurrency AsCurrency() const { return IsNull() ? TCurrency{} : value_.AsCurrency(); }
  void SetAsCurrency(TCurrency value) { Assign(ftCurrency, TVariant(value)); }
  bool AsBoolean() const { return IsNull() ? false : value_.AsBoolean(); }
  void SetAsBoolean(bool value) { Assign(ftBoolean, TVariant(value)); }
  TDateTimeValue AsDateTime() const { return IsNull() ? TDateTimeValue{} : value_.AsDateTime(); }
  void SetAsDateTime(TDateTimeValue value) { Assign(ftDateTime, TVariant(value)); }
  void SetAsDate(TDateTimeValue value) { Assign(ftDate, TVariant(value)); }
  void SetAsTime(TDateTimeValue value) { Assign(ftTime, TVariant(value)); }
  void SetAsMemo(const std::string& value) { Assign(ftMemo, TVariant(value)); }
  void SetAsBlob(const std::string& value) { Assign(ftBlob, TVariant(value)); }

  // Name, type and value of a field.
  void AssignField(const TField& field);
  // Type of a field, and a value (Null clears).
  void AssignFieldValue(const TField& field, const TVariant& value);
  // Type, value and bound state of another parameter (not the name).
  void AssignValue(const TParam& other);

  // Bytes of the native form: text length + 1 for strings and memos, the byte
  // count for bytes and BLOBs, the type's size otherwise; 0 for ftUnknown.
  int GetDataSize() const;
  // The value in its native form into buffer (GetDataSize bytes). EDatabaseError
  // for a number outside the type's range and for ftBCD (whose 34-byte form the
  // caller makes from AsCurrency); EConvertError for a value of another kind
  // that does not convert.
  void GetData(void* buffer) const;

 private:
  void Assign(TFieldType type, const TVariant& value);

  std::string name_;
  TFieldType dataType_;
  TParamType paramType_;
  TVariant value_;
  bool bound_ = false;
};

class TParams {
 public:
  TParams() = default;
  TParams(const TParams& other) { Assign(other); }
  TParams& operator=(const TParams& other) {
    Assign(other);
    return *this;
  }

  int Count() const { return static_cast<int>(items_.size()); }
  TParam& operator[](int index) const;
  // A new parameter at the end.
  TParam& CreateParam(TFieldType type, const std::string& name, TParamType paramType = TParamType::ptInput);
  TParam& Add(const std::string& name) { return CreateParam(ftUnknown, name); }
  // The first parameter of that name (without regard to case); nullptr when none.
  TParam* FindParam(const std::string& name) const;
  // EDatabaseError "パラメータ '%s' が見つかりません" when none.
  TParam& ParamByName(const std::string& name) const;
  void Clear() { items_.clear(); }

  // The text with its markers replaced by "?"; with doCreate the list is first
  // emptied and then holds the parameters in the order of their markers.
  std::string ParseSQL(const std::string& sql, bool doCreate);
  // Each parameter takes the type, value and bound state of the other list's
  // parameter of the same name, where there is one.
  void AssignValues(const TParams& other);
  // A copy of the other list (a name listed at several places stays one parameter).
  void Assign(const TParams& other);

 private:
  std::vector<std::shared_ptr<TParam>> items_;
};

}  // namespace kiri
