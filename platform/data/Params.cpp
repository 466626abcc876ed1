/*
 * Holds statement parameters and turns SQL text with named markers into text with "?" places.
 * ParseSQL scans the text and fills the list, callers then set values by name or index, and
 * GetDataSize tells how large a buffer GetData needs for the native form. The list holds shared
 * pointers: a repeated name puts the same object at several places, and Assign rebuilds that
 * sharing in the copy. The type held by a parameter decides the native form, so it has to be
 * settled before GetDataSize and GetData are called.
 */
#include "platform/data/Params.h"

#include <cstring>
#include <limits>
#include <map>

#include "platform/data/DataMessages.h"
#include "platform/data/DateNative.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Field.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"

namespace kiri {

// ---- TParam --------------------------------------------------------------------

namespace {

// The type a value gives a parameter whose type is still unknown.
TFieldType TypeOfValue(const TVariant& value) {
  switch (value.GetKind()) {
    case TVariant::Kind::Boolean:
      return ftBoolean;
    case TVariant::Kind::Integer: {
      // The 32-bit limits decide the type: 2147483647 gives ftInteger and 2147483648 gives
      // ftLargeint, which GetData can write without a range error.
      const std::int64_t i = value.AsInteger();
      return i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()
                 ? ftInteger
                 : ftLargeint;
    }
    case TVariant::Kind::Float:
      return ftFloat;
    case TVariant::Kind::Currency:
      return ftCurrency;
    case TVariant::Kind::DateTime:
      return ftDateTime;
    case TVariant::Kind::String:
      return ftString;
    default:
      return ftUnknown;
  }
}

bool IsTextType(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftMemo || t == ftFmtMemo; }
// The range test depends on the order of TFieldType. It also takes in ftMemo and ftFmtMemo, so
// code that treats text differently must ask IsTextType first, as GetDataSize does.
bool IsByteType(TFieldType t) { return t == ftBytes || t == ftVarBytes || (t >= ftBlob && t <= ftTypedBinary); }

}  // namespace

void TParam::SetValue(const TVariant& value) {
  // Only an unknown type is inferred. A parameter already typed ftInteger keeps that type when
  // given the text "12", and GetData converts the text later.
  if (dataType_ == ftUnknown) dataType_ = TypeOfValue(value);
  value_ = value;
  bound_ = !value.IsEmpty();
}

void TParam::Clear() {
  value_ = TVariant::MakeNull();
  bound_ = true;
}

void TParam::SetAsString(const std::string& value) {
  // A text type already set survives, so a ftMemo parameter stays a memo; a ftInteger parameter
  // becomes ftString.
  Assign(IsTextType(dataType_) ? dataType_ : ftString, TVariant(value));
}

void TParam::Assign(TFieldType type, const TVariant& value) {
  dataType_ = type;
  value_ = value;
  bound_ = true;
}

void TParam::AssignField(const TField& field) {
  name_ = field.FieldName();
  AssignFieldValue(field, field.Value());
}

void TParam::AssignFieldValue(const TField& field, const TVariant& value) {
  dataType_ = field.DataType();
  if (value.IsNullOrEmpty())
    Clear();
  else
    value_ = value;
  bound_ = true;
}

void TParam::AssignValue(const TParam& other) {
  dataType_ = other.dataType_;
  // The parameter's direction is copied along with the value. The name stays, so FindParam still
  // finds this parameter under it.
  paramType_ = other.paramType_;
  value_ = other.value_;
  bound_ = other.bound_;
}

int TParam::GetDataSize() const {
  // Sizes count the converted text: the integer 42 held as ftString needs 3 bytes with its
  // terminator, and a Null string needs 1.
  if (IsTextType(dataType_)) return static_cast<int>(AsString().size()) + 1;
  if (IsByteType(dataType_)) return static_cast<int>(AsString().size());
  return FixedDataSize(dataType_);
}

void TParam::GetData(void* buffer) const {
  if (IsTextType(dataType_) || IsByteType(dataType_)) {
    const std::string text = AsString();
    std::memcpy(buffer, text.data(), text.size());
    if (IsTextType(dataType_)) static_cast<char*>(buffer)[text.size()] = '\0';
    return;
  }
  // The range is tested in 64 bits before narrowing; otherwise 40000 in a ftSmallint would be
  // stored as -25536. Null reads as 0.
  auto checked = [&](std::int64_t low, std::int64_t high) {
    const std::int64_t v = AsInteger();
    if (v < low || v > high) throw EDatabaseError(FormatMessage(msg::ParamRangeError(), {std::to_string(v), name_}));
    return v;
  };
  switch (dataType_) {
    case ftSmallint: {
      const auto v = static_cast<std::int16_t>(checked(-32768, 32767));
      std::memcpy(buffer, &v, sizeof v);
      return;
    }
    case ftWord: {
      const auto v = static_cast<std::uint16_t>(checked(0, 65535));
      std::memcpy(buffer, &v, sizeof v);
      return;
    }
    case ftBoolean: {
      // True is written as 1 here, although a Boolean variant converts to the integer -1.
      const std::int16_t v = AsBoolean() ? 1 : 0;
      std::memcpy(buffer, &v, sizeof v);
      return;
    }
    case ftInteger:
    case ftAutoInc: {
      const auto v = static_cast<std::int32_t>(
          checked(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
      std::memcpy(buffer, &v, sizeof v);
      return;
    }
    case ftLargeint: {
      const std::int64_t v = AsInteger();
      std::memcpy(buffer, &v, sizeof v);
      return;
    }
    case ftFloat:
    case ftCurrency: {
      const double v = AsFloat();
      std::memcpy(buffer, &v, sizeof v);
      return;
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
      datenative::ToNative(dataType_, AsDateTime().days, buffer);
      return;
    case ftBCD:
      DatabaseErrorFmt(msg::BcdParameter(), {name_});
    default:
      // Nothing is written for the remaining types, for which GetDataSize reports 0.
      return;
  }
}

// ---- TParams -------------------------------------------------------------------

TParam& TParams::operator[](int index) const {
  if (index < 0 || index >= Count()) throw EDatabaseError("List index out of range");
  return *items_[static_cast<std::size_t>(index)];
}

TParam& TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  // Because the list holds pointers, the returned reference stays valid when later additions make
  // the vector grow, but not once the list is cleared.
  items_.push_back(std::make_shared<TParam>(name, type, paramType));
  return *items_.back();
}

TParam* TParams::FindParam(const std::string& name) const {
  for (const auto& p : items_)
    if (SameTextAscii(p->Name(), name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) const {
  TParam* p = FindParam(name);
  if (p == nullptr) DatabaseErrorFmt(msg::ParameterNotFound(), {name});
  return *p;
}

void TParams::AssignValues(const TParams& other) {
  for (const auto& p : items_)
    if (const TParam* source = other.FindParam(p->Name())) p->AssignValue(*source);
}

void TParams::Assign(const TParams& other) {
  if (&other == this) return;
  // Maps each source parameter to its one copy. A list A, B, A becomes A', B', A' with two new
  // objects, so setting A' still reaches both places.
  std::map<const TParam*, std::shared_ptr<TParam>> copies;
  std::vector<std::shared_ptr<TParam>> items;
  for (const auto& p : other.items_) {
    auto& copy = copies[p.get()];
    if (!copy) copy = std::make_shared<TParam>(*p);
    items.push_back(copy);
  }
  // The list is replaced only after every copy has been made, so an exception while copying leaves
  // the old one intact.
  items_ = std::move(items);
}

namespace {

bool IsNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// Copies text[i] up to and including the first `close` (characters kept whole)
// and returns the position after it; the rest of the text when there is none.
std::size_t CopyThrough(const std::string& text, std::size_t i, std::string_view close, std::string& out) {
  std::size_t j = i;
  while (j < text.size()) {
    // The closing text is compared only at character starts. The second byte of a two-byte
    // character can equal "]" and must not end a bracketed name.
    if (text.compare(j, close.size(), close) == 0) {
      j += close.size();
      break;
    }
    j = NextCharPos(text, j);
  }
  j = std::min(j, text.size());
  out.append(text, i, j - i);
  return j;
}

}  // namespace

std::string TParams::ParseSQL(const std::string& sql, bool doCreate) {
  if (doCreate) Clear();
  // Names are compared without regard to case, as in FindParam. For ":Id" and later ":ID" one
  // parameter is listed twice and keeps the first spelling.
  std::map<std::string, std::shared_ptr<TParam>, bool (*)(const std::string&, const std::string&)> byName(
      [](const std::string& a, const std::string& b) { return CompareTextAscii(a, b) < 0; });
  auto addMarker = [&](std::string name, std::string& out) {
    out += '?';
    if (!doCreate) return;
    auto& param = byName[name];
    if (!param) param = std::make_shared<TParam>(std::move(name));
    items_.push_back(param);
  };

  std::string out;
  out.reserve(sql.size());
  std::size_t i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    // Two-byte characters are copied before the tests below, since their second byte may look like
    // "[" and open a bracketed name that is not there.
    if (IsLeadByte(c)) {
      const std::size_t next = NextCharPos(sql, i);
      out.append(sql, i, std::min(next, n) - i);
      i = next;
      continue;
    }
    if (c == '\'' || c == '"') {
      out += c;
      // A doubled quote needs no special case: in 'it''s :x' the string closes and reopens at
      // once, so ":x" is still skipped.
      i = CopyThrough(sql, i + 1, std::string_view(&sql[i], 1), out);
      continue;
    }
    if (c == '[') {
      out += c;
      i = CopyThrough(sql, i + 1, "]", out);
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      out += "/*";
      i = CopyThrough(sql, i + 2, "*/", out);
      continue;
    }
    if (c != ':' || i + 1 >= n) {
      out += c;
      ++i;
      continue;
    }
    const char d = sql[i + 1];
    if (d == ':') {  // "::" is a plain ":"
      out += ':';
      i += 2;
      continue;
    }
    if (d == '"') {
      std::size_t j = i + 2;
      while (j < n && sql[j] != '"') j = NextCharPos(sql, j);
      // Without a closing quote this is no marker: the ":" is copied below and the next round
      // treats the quote as the start of a quoted name.
      if (j < n) {
        addMarker(sql.substr(i + 2, j - (i + 2)), out);
        i = j + 1;
        continue;
      }
    } else if (IsNameByte(static_cast<unsigned char>(d))) {
      std::size_t j = i + 1;
      while (j < n && IsNameByte(static_cast<unsigned char>(sql[j]))) j = std::min(NextCharPos(sql, j), n);
      // For "a=:id+1" the name ends at "+", giving "a=?+1" and a parameter named "id".
      addMarker(sql.substr(i + 1, j - (i + 1)), out);
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace kiri
