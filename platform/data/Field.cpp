/*
 * Moves typed values between callers and a dataset's record buffers. A read goes through Value to
 * the class's ReadValue, which has the dataset fill a local buffer through GetData and wraps it in
 * a variant; false from GetData means null. A write goes through WriteValue, which converts,
 * checks or trims the value, to SetData, where a null pointer clears the field. BLOB fields use
 * the dataset's streams or its whole-BLOB read instead. The field list at the end owns its fields,
 * and a field's dataset pointer has to agree with its place in that list.
 */
#include "platform/data/Field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/data/DataMessages.h"
#include "platform/data/DataSet.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Stream.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"

namespace kiri {

// ---- TField ------------------------------------------------------------------

TField::TField(TComponent* owner, TFieldType type) : TComponent(owner), dataType_(type) {}

// Leaves the list directly, without SetDataSet's inactive check or its event. When TFields::Clear
// deletes the field, dataSet_ is already null and the list is not touched again.
TField::~TField() {
  if (dataSet_ != nullptr) dataSet_->fields_.Remove(this);
  NotifyDestruction();
}

// Both datasets are checked, and the name is tested in the new one, before anything changes, so a
// failed check leaves the field in its old dataset. A field without a name skips the duplicate
// test, and nullptr just detaches the field.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  if (dataSet != nullptr) {
    dataSet->CheckInactive();
    if (!fieldName_.empty() && dataSet->FindField(fieldName_) != nullptr)
      DatabaseErrorFmt(msg::DuplicateFieldName(), {fieldName_});
  }
  if (dataSet_ != nullptr) {
    dataSet_->fields_.Remove(this);
    dataSet_->DataEvent(TDataEvent::deFieldListChange);
  }
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) {
    dataSet_->fields_.Add(this);
    dataSet_->DataEvent(TDataEvent::deFieldListChange);
  }
}

void TField::SetFieldName(const std::string& name) {
  if (name == fieldName_) return;
  if (dataSet_ != nullptr) {
    const TField* other = dataSet_->FindField(name);
    // The search may return this very field, for example when only the letter case changes, and
    // that is no duplicate. Empty names may repeat.
    if (!name.empty() && other != nullptr && other != this) DatabaseErrorFmt(msg::DuplicateFieldName(), {name});
  }
  fieldName_ = name;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (kind == fieldKind_) return;
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  fieldKind_ = kind;
}

void TField::SetSize(int size) {
  if (size == size_) return;
  if (size < 0) DatabaseErrorFmt(msg::InvalidFieldSize(), {DisplayName()});
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  size_ = size;
}

int TField::Index() const { return dataSet_ == nullptr ? -1 : dataSet_->fields_.IndexOf(this); }

bool TField::IsIndexField() const { return dataSet_ != nullptr && dataSet_->GetIsIndexField(*this); }

// Kinds other than fkData and fkInternalCalc are not modifiable even when the dataset allows
// changes.
bool TField::CanModify() const {
  if (readOnly_ || dataSet_ == nullptr) return false;
  if (fieldKind_ != TFieldKind::fkData && fieldKind_ != TFieldKind::fkInternalCalc) return false;
  return dataSet_->CanModify();
}

// A null buffer only asks whether there is a value, which is how IsNull works. With nativeFormat
// false the buffer holds the form that the BCD and date fields work in: currency units or a double
// of days.
bool TField::GetData(void* buffer, bool nativeFormat) const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(msg::DataSetMissing(), {DisplayName()});
  return dataSet_->ReadFieldData(*this, buffer, nativeFormat);
}

void TField::SetData(const void* buffer, bool nativeFormat) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(msg::DataSetMissing(), {DisplayName()});
  dataSet_->WriteFieldData(*this, buffer, nativeFormat);
}

void TField::Validate(const void*) {
  if (OnValidate) OnValidate(*this);
}

bool TField::IsNull() const { return !GetData(nullptr); }

void TField::Clear() { SetData(nullptr); }

TVariant TField::Value() const { return ReadValue(); }

// Null and empty variants, and empty text where EmptyTextIsNull holds, are turned into Clear here,
// so WriteValue does not have to handle them. SetAsString comes this way for that reason; the
// numeric, boolean and date setters cannot carry null and call WriteValue directly.
void TField::SetValue(const TVariant& value) {
  if (value.IsNullOrEmpty() || (EmptyTextIsNull() && value.GetKind() == TVariant::Kind::String && value.AsString().empty())) {
    Clear();
    return;
  }
  WriteValue(value);
}

std::string TField::AsString() const { return GetText(); }
void TField::SetAsString(const std::string& value) { SetValue(TVariant(value)); }

// Null reads as 0 here, and as a default value or false in the accessors below, so only IsNull
// tells a null from a stored zero.
std::int64_t TField::AsInteger() const {
  const TVariant v = Value();
  return v.IsNull() ? 0 : v.AsInteger();
}
void TField::SetAsInteger(std::int64_t value) { WriteValue(TVariant(value)); }

double TField::AsFloat() const {
  const TVariant v = Value();
  return v.IsNull() ? 0 : v.AsDouble();
}
void TField::SetAsFloat(double value) { WriteValue(TVariant(value)); }

TCurrency TField::AsCurrency() const {
  const TVariant v = Value();
  return v.IsNull() ? TCurrency{} : v.AsCurrency();
}
void TField::SetAsCurrency(TCurrency value) { WriteValue(TVariant(value)); }

bool TField::AsBoolean() const {
  const TVariant v = Value();
  return v.IsNull() ? false : v.AsBoolean();
}
void TField::SetAsBoolean(bool value) { WriteValue(TVariant(value)); }

TDateTimeValue TField::AsDateTime() const {
  const TVariant v = Value();
  return v.IsNull() ? TDateTimeValue{} : v.AsDateTime();
}
void TField::SetAsDateTime(TDateTimeValue value) { WriteValue(TVariant(value)); }

TVariant TField::OldValue() const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(msg::DataSetMissing(), {DisplayName()});
  return dataSet_->GetStateFieldValue(dsOldValue, *this);
}

TVariant TField::NewValue() const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(msg::DataSetMissing(), {DisplayName()});
  return dataSet_->GetStateFieldValue(dsNewValue, *this);
}

void TField::SetNewValue(const TVariant& value) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(msg::DataSetMissing(), {DisplayName()});
  dataSet_->SetStateFieldValue(dsNewValue, *this, value);
}

// Without a dataset, or while the lookup dataset is missing or closed, the field keeps the value
// it has. Otherwise this record's keyFields_ values are searched for in lookupKeyFields_ and the
// result field's value is stored; a null or empty result clears the field through SetValue.
void TField::CalcLookupValue() {
  if (dataSet_ == nullptr || lookupDataSet_ == nullptr || !lookupDataSet_->Active()) return;
  SetValue(lookupDataSet_->Lookup(lookupKeyFields_, dataSet_->FieldValues(keyFields_), lookupResultField_));
}

void TField::RangeError(const std::string& value, const std::string& low, const std::string& high) const {
  throw EDatabaseError(FormatMessage(msg::FieldRangeError(), {value, DisplayName(), low, high}));
}

// ---- Strings -----------------------------------------------------------------

TStringField::TStringField(TComponent* owner, int size) : TField(owner, ftString) { SetSize(size); }

TVariant TStringField::ReadValue() const {
  std::string buffer(static_cast<std::size_t>(DataSize()), '\0');
  if (!GetData(buffer.data())) return TVariant::MakeNull();
  // The text ends at the first zero byte. The string's own terminator stops strlen even when the
  // data fills the whole buffer.
  buffer.resize(std::strlen(buffer.c_str()));
  return TVariant(std::move(buffer));
}

void TStringField::WriteValue(const TVariant& value) {
  const std::string text = value.AsString();
  // Text that is too long is cut without an error, and at a character boundary: with Size 5, three
  // two-byte characters keep 4 bytes, not 5. DataSize must be no smaller than Size, or the copy
  // below would overrun the buffer.
  const std::string_view kept = CutAtCharBoundary(text, static_cast<std::size_t>(Size()));
  std::string buffer(static_cast<std::size_t>(DataSize()), '\0');
  std::memcpy(buffer.data(), kept.data(), kept.size());
  SetData(buffer.data());
}

// ---- Whole numbers -----------------------------------------------------------

TIntegerField::TIntegerField(TComponent* owner, TFieldType type) : TField(owner, type) {}

// The widths must match the copies made in ReadValue and WriteValue; a wider type also needs
// larger buffers there.
int TIntegerField::DataSize() const {
  switch (DataType()) {
    case ftSmallint:
    case ftWord:
      return 2;
    case ftLargeint:
      return 8;
    default:
      return 4;
  }
}

TVariant TIntegerField::ReadValue() const {
  unsigned char buffer[8] = {};
  if (!GetData(buffer)) return TVariant::MakeNull();
  // The type decides how the same bytes are read: two bytes of 0xFF are -1 for ftSmallint but
  // 65535 for ftWord.
  switch (DataType()) {
    case ftSmallint: {
      std::int16_t v;
      std::memcpy(&v, buffer, sizeof v);
      return TVariant(std::int64_t{v});
    }
    case ftWord: {
      std::uint16_t v;
      std::memcpy(&v, buffer, sizeof v);
      return TVariant(std::int64_t{v});
    }
    case ftLargeint: {
      std::int64_t v;
      std::memcpy(&v, buffer, sizeof v);
      return TVariant(v);
    }
    default: {
      std::int32_t v;
      std::memcpy(&v, buffer, sizeof v);
      return TVariant(std::int64_t{v});
    }
  }
}

void TIntegerField::WriteValue(const TVariant& value) {
  const std::int64_t v = value.AsInteger();
  // The limits start as those of a 32-bit integer and are replaced for the other widths. The test
  // runs on the 64-bit value, before narrowing could hide an overflow: 40000 is refused for
  // ftSmallint and accepted for ftWord.
  std::int64_t low = std::numeric_limits<std::int32_t>::min(), high = std::numeric_limits<std::int32_t>::max();
  if (DataType() == ftSmallint) low = -32768, high = 32767;
  if (DataType() == ftWord) low = 0, high = 65535;
  if (DataType() == ftLargeint) low = std::numeric_limits<std::int64_t>::min(), high = std::numeric_limits<std::int64_t>::max();
  if (v < low || v > high) RangeError(std::to_string(v), std::to_string(low), std::to_string(high));
  unsigned char buffer[8] = {};
  if (DataType() == ftSmallint || DataType() == ftWord) {
    // Signed values share this path because the cast keeps the low 16 bits: -2 is stored as
    // 0xFFFE, which the signed read turns back into -2.
    const auto n = static_cast<std::uint16_t>(v);
    std::memcpy(buffer, &n, sizeof n);
  } else if (DataType() == ftLargeint) {
    std::memcpy(buffer, &v, sizeof v);
  } else {
    const auto n = static_cast<std::int32_t>(v);
    std::memcpy(buffer, &n, sizeof n);
  }
  SetData(buffer);
}

// ---- Booleans ----------------------------------------------------------------

TVariant TBooleanField::ReadValue() const {
  // The stored form is a 16-bit integer. Any non-zero value reads as true, while writes store just
  // 1 or 0.
  std::int16_t v = 0;
  if (!GetData(&v)) return TVariant::MakeNull();
  return TVariant(v != 0);
}

void TBooleanField::WriteValue(const TVariant& value) {
  const std::int16_t v = value.AsBoolean() ? 1 : 0;
  SetData(&v);
}

// ---- Floats and currency -----------------------------------------------------

TVariant TFloatField::ReadValue() const {
  double v = 0;
  if (!GetData(&v)) return TVariant::MakeNull();
  return TVariant(v);
}

void TFloatField::WriteValue(const TVariant& value) {
  const double v = value.AsDouble();
  // NaN and the infinities are stopped here, before they reach the record.
  if (!std::isfinite(v)) throw EConvertError("Invalid floating point value");
  SetData(&v);
}

TVariant TCurrencyField::ReadValue() const {
  const TVariant v = TFloatField::ReadValue();
  // Null is passed on as it is, since converting it would lose the difference from an amount of
  // zero.
  return v.IsNull() ? v : TVariant(v.AsCurrency());
}

TVariant TBCDField::ReadValue() const {
  TCurrency c;
  // The amount travels as the whole units of TCurrency, never as a double, so no binary rounding
  // is added here. The false must match the one in WriteValue.
  if (!GetData(&c.units, false)) return TVariant::MakeNull();
  return TVariant(c);
}

void TBCDField::WriteValue(const TVariant& value) {
  const TCurrency c = value.AsCurrency();
  SetData(&c.units, false);
}

// ---- Dates and times ---------------------------------------------------------

TVariant TDateTimeField::ReadValue() const {
  double days = 0;
  if (!GetData(&days, false)) return TVariant::MakeNull();
  return TVariant(TDateTimeValue{days});
}

std::string TDateTimeField::GetText() const {
  const TVariant v = Value();
  if (DataType() != ftTime || v.IsNull()) return v.AsString();
  // The sign is dropped because the fraction adds time even before day 0: -1.25 gives 0.25, shown
  // as 06:00:00.
  const double fraction = std::fabs(v.AsDateTime().days - std::trunc(v.AsDateTime().days));
  // Rounding can reach a full day: 23:59:59.7 rounds to 86400 seconds, and the cap shows it as
  // 23:59:59 instead of 24:00:00.
  const long long seconds = std::min(std::llround(fraction * 86400.0), 86399LL);
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

// Passes the days as a double whatever the field's type; no range check and no cut to a date or
// time is made here.
void TDateTimeField::WriteValue(const TVariant& value) {
  const double days = value.AsDateTime().days;
  SetData(&days, false);
}

// ---- Bytes -------------------------------------------------------------------

TBytesField::TBytesField(TComponent* owner, TFieldType type, int size) : TField(owner, type) { SetSize(size); }

// Zero bytes are data here, so the whole buffer is returned and not cut at the first zero as text
// is.
TVariant TBytesField::ReadValue() const {
  std::string buffer(static_cast<std::size_t>(DataSize()), '\0');
  if (!GetData(buffer.data())) return TVariant::MakeNull();
  return TVariant(std::move(buffer));
}

void TBytesField::WriteValue(const TVariant& value) {
  const std::string bytes = value.AsString();
  std::string buffer(static_cast<std::size_t>(DataSize()), '\0');
  // Longer values are cut without an error and shorter ones keep the zero fill: 3 bytes in a
  // buffer of 5 are followed by two zeros.
  std::memcpy(buffer.data(), bytes.data(), std::min(bytes.size(), buffer.size()));
  SetData(buffer.data());
}

// ---- BLOBs -------------------------------------------------------------------

namespace {

// Callers get a stream they own and can use without a null test, since both a missing dataset and
// a missing stream throw. It takes a non-const field for either mode, which is why the const
// readers below cast.
std::unique_ptr<TStream> OpenBlob(TBlobField& field, TBlobStreamMode mode) {
  if (field.DataSet() == nullptr) DatabaseErrorFmt(msg::DataSetMissing(), {field.DisplayName()});
  std::unique_ptr<TStream> stream = field.DataSet()->CreateBlobStream(field, mode);
  if (!stream) DatabaseError(msg::NoBlobStream());
  return stream;
}

}  // namespace

bool TBlobField::IsNull() const {
  // With modified_ set, the size of the BLOB's stream decides, and zero bytes count as null;
  // otherwise the usual test through GetData applies.
  if (modified_) return OpenBlob(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead)->Size() == 0;
  return TField::IsNull();
}

// Opens a write stream and destroys it at once with nothing written. This relies on bmWrite
// starting from empty contents.
void TBlobField::Clear() { OpenBlob(*this, TBlobStreamMode::bmWrite); }

void TBlobField::FreeBuffers() {
  if (!modified_) return;
  if (DataSet() != nullptr) DataSet()->CloseBlob(*this);
  // Reset only after CloseBlob returns, so if that throws, a later call tries again.
  modified_ = false;
}

std::int64_t TBlobField::BlobSize() const { return OpenBlob(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead)->Size(); }

// The stream is a temporary that is destroyed at the end of the statement, so it is closed by the
// time the method returns.
void TBlobField::LoadFromStream(TStream& stream) { OpenBlob(*this, TBlobStreamMode::bmWrite)->CopyFrom(stream, 0); }

void TBlobField::SaveToStream(TStream& stream) const {
  std::unique_ptr<TStream> blob = OpenBlob(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead);
  stream.CopyFrom(*blob, 0);
}

// Fetches the bytes by field number and not through a stream. The returned size sets the length,
// so the vector may be larger than the data; a size of zero or less gives an empty string.
std::string TBlobField::ReadAll() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(msg::DataSetMissing(), {DisplayName()});
  std::vector<std::uint8_t> data;
  const std::int64_t size = DataSet()->GetBlobFieldData(FieldNo(), data);
  if (size <= 0) return {};
  return std::string(reinterpret_cast<const char*>(data.data()), static_cast<std::size_t>(size));
}

TVariant TBlobField::ReadValue() const {
  // Asked first because ReadAll returns an empty string for a BLOB without data, which would hide
  // the null.
  if (IsNull()) return TVariant::MakeNull();
  return TVariant(ReadAll());
}

void TBlobField::WriteValue(const TVariant& value) {
  const std::string bytes = value.AsString();
  OpenBlob(*this, TBlobStreamMode::bmWrite)->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// ---- Field classes by type ---------------------------------------------------

namespace {

// BLOB and memo fields of the types that have no class of their own.
class TTypedBlobField : public TBlobField {
 public:
  TTypedBlobField(TComponent* owner, TFieldType type) : TBlobField(owner, type) {}
};

}  // namespace

// The size counts only for the string, BCD and bytes types. The new field has an owner but no name
// or dataset yet; the caller sets those. Types without a field class give nullptr, which the
// caller must test for.
TField* MakeField(TComponent* owner, TFieldType type, int size) {
  switch (type) {
    case ftString:
    case ftFixedChar: {
      auto* f = new TStringField(owner, size);
      // The constructor sets ftString for both types, so this flag carries the difference.
      f->SetFixedChar(type == ftFixedChar);
      return f;
    }
    case ftSmallint:
      return new TSmallintField(owner);
    case ftInteger:
      return new TIntegerField(owner);
    case ftWord:
      return new TWordField(owner);
    case ftAutoInc:
      return new TAutoIncField(owner);
    case ftLargeint:
      return new TLargeintField(owner);
    case ftBoolean:
      return new TBooleanField(owner);
    case ftFloat:
      return new TFloatField(owner);
    case ftCurrency:
      return new TCurrencyField(owner);
    case ftBCD: {
      auto* f = new TBCDField(owner);
      f->SetSize(size);
      return f;
    }
    case ftDate:
      return new TDateField(owner);
    case ftTime:
      return new TTimeField(owner);
    case ftDateTime:
      return new TDateTimeField(owner);
    case ftBytes:
      return new TBytesField(owner, size);
    case ftVarBytes:
      return new TVarBytesField(owner, size);
    case ftMemo:
      return new TMemoField(owner);
    case ftGraphic:
      return new TGraphicField(owner);
    case ftBlob:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return new TTypedBlobField(owner, type);
    default:
      return nullptr;
  }
}

// ---- TFields -----------------------------------------------------------------

TFields::~TFields() { Clear(); }

TField& TFields::operator[](int index) const {
  if (index < 0 || index >= Count()) throw EDatabaseError("List index out of range");
  return *list_[static_cast<std::size_t>(index)];
}

// Searches in list order and returns the first match; a missing name gives nullptr here, where
// FieldByName throws.
TField* TFields::FindField(const std::string& name) const {
  for (TField* f : list_)
    if (SameTextAscii(f->FieldName(), name)) return f;
  return nullptr;
}

TField& TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt(msg::FieldNotFound(), {name});
  return *f;
}

// Numbers of zero or less match nothing, even if a field carries one. Fields of other kinds are
// passed over, so a calculated field is not taken for a data field with the same number.
TField* TFields::FieldByNumber(int fieldNo) const {
  if (fieldNo <= 0) return nullptr;
  for (TField* f : list_)
    if (f->FieldNo() == fieldNo && f->FieldKind() == TFieldKind::fkData) return f;
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  for (std::size_t i = 0; i < list_.size(); ++i)
    if (list_[i] == field) return static_cast<int>(i);
  return -1;
}

// Each field leaves the list and loses its dataSet_ before it is deleted, so its destructor does
// not call back into Remove. Taking the last one anew on each turn also keeps the loop valid if a
// destructor changes the list.
void TFields::Clear() {
  while (!list_.empty()) {
    TField* f = list_.back();
    list_.pop_back();
    f->dataSet_ = nullptr;
    delete f;
  }
}

// Tests neither for duplicates nor for the field's dataset; SetDataSet does the checks and keeps
// dataSet_ in step.
void TFields::Add(TField* field) { list_.push_back(field); }

void TFields::Remove(TField* field) {
  const int i = IndexOf(field);
  // A field that is not in the list is ignored.
  if (i >= 0) list_.erase(list_.begin() + i);
}

}  // namespace kiri
