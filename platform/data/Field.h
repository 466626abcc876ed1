#pragma once
// Field objects: one column of a dataset, read and written through the
// dataset's record buffers, with typed accessors.
//
// A field's value lives in the dataset, never in the field: reading goes through
// TDataSet::GetFieldData, writing through TDataSet::SetFieldData, both with the
// field's native form (the bytes a record buffer holds for it):
//
//   type                          native form                                  DataSize
//   string, fixed char            characters, null-terminated                  Size + 1
//   smallint / word / boolean     16-bit signed / unsigned / 0 or 1            2
//   integer, auto-increment       32-bit signed                                4
//   largeint                      64-bit signed                                8
//   float, currency               64-bit double                                8
//   BCD                           34-byte BCD record (converted by the dataset) 34
//   date                          32-bit day number, 0001-01-01 = day 1        4
//   time                          32-bit milliseconds since midnight           4
//   date-time                     64-bit double: day number x 86,400,000 + ms  8
//   bytes, varbytes               raw bytes                                    Size
//   BLOB, memo, graphic, ...      none: read and written through a BLOB stream 0
//
// Dates, times and BCD values are handed to the field in a working form
// (TDateTimeValue days, TCurrency units) through TDataSet::DataConvert.
//
// Accessors: As... read and write the value converted to and from the field's
// type (EConvertError for a text that is not a value of the type; EDatabaseError
// for a number outside the type's range). A Null field reads as "", 0, false or
// day 0, and Value gives Null. Writing an empty text into a field that is not a
// text field, or Null into any field, clears it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/Component.h"
#include "platform/data/FieldType.h"
#include "platform/data/Variant.h"

namespace kiri {

class TDataSet;
class TStream;

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

class TField;
using TFieldNotifyEvent = std::function<void(TField&)>;

class TField : public TComponent {
 public:
  ~TField() override;

  // The dataset the field belongs to; setting it moves the field into that
  // dataset's field list (both datasets must be closed).
  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& name);
  // The column number in the dataset's records (from the field definition);
  // negative for calculated and lookup fields, 0 while unbound.
  int FieldNo() const { return fieldNo_; }
  TFieldType DataType() const { return dataType_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return fieldKind_ == TFieldKind::fkCalculated || fieldKind_ == TFieldKind::fkLookup; }
  // Declared length of strings and byte fields; 0 for the other types.
  int Size() const { return size_; }
  void SetSize(int size);
  // Bytes of the native form.
  virtual int DataSize() const = 0;
  virtual bool IsBlob() const { return false; }
  // Position in the dataset's field list; -1 without a dataset.
  int Index() const;
  // Offset of the field's slot in the calculated-fields section of a record
  // buffer (calculated and lookup fields; set when the fields are bound).
  int Offset() const { return offset_; }

  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }
  // The label shown for the field; the field name when none is set.
  const std::string& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(const std::string& label) { displayLabel_ = label; }
  const std::string& DisplayName() const { return DisplayLabel(); }
  // Where the value comes from ("table.field"), for the program's information.
  const std::string& Origin() const { return origin_; }
  void SetOrigin(const std::string& origin) { origin_ = origin; }
  // The field is one of the current index's key fields.
  bool IsIndexField() const;
  // The field may be written: not read-only, a data field, and its dataset can modify.
  bool CanModify() const;

  // Values.
  virtual bool IsNull() const;
  virtual void Clear();
  TVariant Value() const;
  void SetValue(const TVariant& value);
  std::string AsString() const;
  void SetAsString(const std::string& value);
  std::int64_t AsInteger() const;
  void SetAsInteger(std::int64_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  TCurrency AsCurrency() const;
  void SetAsCurrency(TCurrency value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  TDateTimeValue AsDateTime() const;
  void SetAsDateTime(TDateTimeValue value);
  // The value as it was before the current edit, and the new one.
  TVariant OldValue() const;
  TVariant NewValue() const;
  void SetNewValue(const TVariant& value);

  // The field's value in the dataset's current record, in its native form
  // (nativeFormat false: in the working form of dates and BCD). False when the
  // field is null; buffer may be nullptr to ask only that.
  bool GetData(void* buffer, bool nativeFormat = true) const;
  // Writes the value (nullptr: null). The dataset checks that it may be written.
  void SetData(const void* buffer, bool nativeFormat = true);
  // Called by the dataset before a value is stored: OnValidate.
  void Validate(const void* buffer);
  // The dataset has let go of the record (post, cancel, delete, close).
  virtual void FreeBuffers() {}

  // Lookup fields: the value of LookupResultField in the record of LookupDataSet
  // whose LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet() const { return lookupDataSet_; }
  void SetLookupDataSet(TDataSet* dataSet) { lookupDataSet_ = dataSet; }
  const std::string& KeyFields() const { return keyFields_; }
  void SetKeyFields(const std::string& names) { keyFields_ = names; }
  const std::string& LookupKeyFields() const { return lookupKeyFields_; }
  void SetLookupKeyFields(const std::string& names) { lookupKeyFields_ = names; }
  const std::string& LookupResultField() const { return lookupResultField_; }
  void SetLookupResultField(const std::string& name) { lookupResultField_ = name; }
  // Computes a lookup field's value into the calculation buffer.
  void CalcLookupValue();

  TFieldNotifyEvent OnChange;    // after the value changed in the dataset
  TFieldNotifyEvent OnValidate;  // before a value is stored; may raise to refuse it

 protected:
  TField(TComponent* owner, TFieldType type);

  // The value of a non-null field in the type's own variant kind.
  virtual TVariant ReadValue() const = 0;
  // Stores a value that is neither Null nor empty, converted to the type.
  virtual void WriteValue(const TVariant& value) = 0;
  // Whether an empty text clears the field instead of being stored.
  virtual bool EmptyTextIsNull() const { return true; }
  // The value's text (AsString).
  virtual std::string GetText() const { return Value().AsString(); }
  void SetDataType(TFieldType type) { dataType_ = type; }
  [[noreturn]] void RangeError(const std::string& value, const std::string& low, const std::string& high) const;

 private:
  friend class TDataSet;
  friend class TFields;

  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  TFieldType dataType_;
  TFieldKind fieldKind_ = TFieldKind::fkData;
  int fieldNo_ = 0;
  int size_ = 0;
  int offset_ = 0;
  bool required_ = false;
  bool readOnly_ = false;
  bool visible_ = true;
  std::string displayLabel_;
  std::string origin_;
  TDataSet* lookupDataSet_ = nullptr;
  std::string keyFields_;
  std::string lookupKeyFields_;
  std::string lookupResultField_;
};

// ftString, ftFixedChar. Writing a text longer than Size keeps its first Size
// bytes, cut before a two-byte character that would not fit whole.
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner, int size = 20);
  int DataSize() const override { return Size() + 1; }
  bool FixedChar() const { return DataType() == ftFixedChar; }
  void SetFixedChar(bool fixed) { SetDataType(fixed ? ftFixedChar : ftString); }

 protected:
  TVariant ReadValue() const override;
  void WriteValue(const TVariant& value) override;
  bool EmptyTextIsNull() const override { return false; }
};

// Whole numbers. Writing a value outside the type's range raises.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* owner) : TIntegerField(owner, ftInteger) {}
  int DataSize() const override;

 protected:
  TIntegerField(TComponent* owner, TFieldType type);
  TVariant ReadValue() const override;
  void WriteValue(const TVariant& value) override;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint) {}
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner) : TIntegerField(owner, ftWord) {}
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc) {}
};

class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(TComponent* owner) : TIntegerField(owner, ftLargeint) {}
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner) : TField(owner, ftBoolean) {}
  int DataSize() const override { return 2; }

 protected:
  TVariant ReadValue() const override;
  void WriteValue(const TVariant& value) override;
};

// ftFloat; TCurrencyField (ftCurrency) keeps the same double and presents it
// as a currency amount.
class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner) : TField(owner, ftFloat) {}
  int DataSize() const override { return 8; }

 protected:
  TFloatField(TComponent* owner, TFieldType type) : TField(owner, type) {}
  TVariant ReadValue() const override;
  void WriteValue(const TVariant& value) override;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}

 protected:
  TVariant ReadValue() const override;
};

// ftBCD: a currency amount; Size is the number of decimals.
class TBCDField : public TField {
 public:
  explicit TBCDField(TComponent* owner) : TField(owner, ftBCD) {}
  int DataSize() const override { return 34; }

 protected:
  TVariant ReadValue() const override;
  void WriteValue(const TVariant& value) override;
};

// ftDate, ftTime, ftDateTime. A date field drops the time of day, a time field
// the date. Texts: "yyyy/mm/dd", "hh:nn:ss", "yyyy/mm/dd hh:nn:ss".
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner) : TField(owner, ftDateTime) {}
  int DataSize() const override { return DataType() == ftDateTime ? 8 : 4; }

 protected:
  TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type) {}
  TVariant ReadValue() const override;
  void WriteValue(const TVariant& value) override;
  std::string GetText() const override;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
};

// ftBytes, ftVarBytes: Size raw bytes; the value is their text.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner, int size = 16) : TBytesField(owner, ftBytes, size) {}
  int DataSize() const override { return Size(); }

 protected:
  TBytesField(TComponent* owner, TFieldType type, int size);
  TVariant ReadValue() const override;
  void WriteValue(const TVariant& value) override;
  bool EmptyTextIsNull() const override { return false; }
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* owner, int size = 16) : TBytesField(owner, ftVarBytes, size) {}
};

// BLOB fields (ftBlob, ftGraphic, ftTypedBinary, ...), TMemoField for ftMemo and
// ftFmtMemo. The value is read whole (TDataSet::GetBlobFieldData) and written
// through the dataset's BLOB stream (TDataSet::CreateBlobStream). Modified is set
// by a stream that wrote the value during the current edit and cleared when the
// dataset lets go of the record.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner) : TBlobField(owner, ftBlob) {}
  int DataSize() const override { return 0; }
  bool IsBlob() const override { return true; }
  bool IsNull() const override;
  void Clear() override;
  void FreeBuffers() override;

  bool Modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }
  // The number of bytes of the value.
  std::int64_t BlobSize() const;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

 protected:
  TBlobField(TComponent* owner, TFieldType type) : TField(owner, type) {}
  TVariant ReadValue() const override;
  void WriteValue(const TVariant& value) override;
  bool EmptyTextIsNull() const override { return false; }

 private:
  std::string ReadAll() const;
  bool modified_ = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}
};

// A new field object (made with new) of the class that serves a field type,
// with the given size where the type has one; nullptr for a type that no field
// class serves. It belongs to the owner, and to the dataset it joins: whichever
// goes first deletes it.
TField* MakeField(TComponent* owner, TFieldType type, int size);

// The fields of a dataset, in order. The dataset deletes them when it is destroyed.
class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}
  ~TFields();
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(list_.size()); }
  TField& operator[](int index) const;
  // The field of that name, without regard to case; nullptr when none.
  TField* FindField(const std::string& name) const;
  // EDatabaseError "項目 '%s' が見つかりません" when none.
  TField& FieldByName(const std::string& name) const;
  // The data field of that column number; nullptr when none.
  TField* FieldByNumber(int fieldNo) const;
  int IndexOf(const TField* field) const;
  // Deletes every field.
  void Clear();

 private:
  friend class TField;
  friend class TDataSet;
  void Add(TField* field);
  void Remove(TField* field);

  TDataSet* dataSet_;
  std::vector<TField*> list_;  // each field is deleted by Clear, or deletes itself
};

}  // namespace kiri
