#include "platform/data/FieldDefs.h"

#include <algorithm>

#include "platform/data/DataMessages.h"
#include "platform/data/DataSet.h"
#include "platform/data/DatabaseError.h"
#include "platform/text/StringList.h"

namespace kiri {

namespace {

template <typename Items>
int IndexOfName(const Items& items, const std::string& name) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (SameTextAscii(items[i]->Name(), name)) return static_cast<int>(i);
  return -1;
}

template <typename Items>
int IndexOfItem(const Items& items, const void* item) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].get() == item) return static_cast<int>(i);
  return -1;
}

template <typename Items>
void CheckIndex(const Items& items, int index) {
  if (index < 0 || index >= static_cast<int>(items.size())) throw EDatabaseError("List index out of range");
}

}  // namespace

// ---- TFieldDef ---------------------------------------------------------------

void TFieldDef::SetName(const std::string& name) {
  if (name == name_) return;
  const int other = owner_->IndexOf(name);
  if (!name.empty() && other >= 0 && owner_->items_[static_cast<std::size_t>(other)].get() != this)
    DatabaseErrorFmt(msg::DuplicateDefName(), {name});
  name_ = name;
  Changed();
}

void TFieldDef::SetRequired(bool required) {
  if (required)
    attributes_ |= faRequired;
  else
    attributes_ &= ~static_cast<TFieldAttributes>(faRequired);
  Changed();
}

int TFieldDef::Index() const { return IndexOfItem(owner_->items_, this); }

void TFieldDef::Changed() const { owner_->Changed(); }

TField* TFieldDef::CreateField(TComponent* owner) const {
  TField* field = MakeField(owner, dataType_, size_);
  if (field == nullptr) return nullptr;
  try {
    field->SetFieldName(name_);
    field->SetRequired(Required());
    field->SetReadOnly((attributes_ & faReadonly) != 0);
    if (internalCalcField_) field->SetFieldKind(TFieldKind::fkInternalCalc);
    field->SetDataSet(owner_->DataSet());
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

// ---- TFieldDefs --------------------------------------------------------------

TFieldDef& TFieldDefs::operator[](int index) const {
  CheckIndex(items_, index);
  return *items_[static_cast<std::size_t>(index)];
}

TFieldDef& TFieldDefs::AddFieldDef() {
  items_.push_back(std::unique_ptr<TFieldDef>(new TFieldDef(this, Count() + 1)));
  Changed();
  return *items_.back();
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt(msg::DuplicateDefName(), {name});
  std::unique_ptr<TFieldDef> def(new TFieldDef(this, Count() + 1));
  def->name_ = name;
  def->dataType_ = type;
  def->size_ = size;
  if (required) def->attributes_ |= faRequired;
  items_.push_back(std::move(def));
  Changed();
  return *items_.back();
}

int TFieldDefs::IndexOf(const std::string& name) const { return IndexOfName(items_, name); }

TFieldDef& TFieldDefs::Find(const std::string& name) const {
  const int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(msg::FieldNotFound(), {name});
  return *items_[static_cast<std::size_t>(i)];
}

void TFieldDefs::Delete(int index) {
  CheckIndex(items_, index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TFieldDefs::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

void TFieldDefs::Assign(const TFieldDefs& other) {
  if (&other == this) return;
  items_.clear();
  for (const auto& d : other.items_) {
    std::unique_ptr<TFieldDef> copy(new TFieldDef(*d));
    copy->owner_ = this;
    items_.push_back(std::move(copy));
  }
  Changed();
}

void TFieldDefs::Update() {
  if (updated_ || dataSet_ == nullptr) return;
  internalUpdate_ = true;
  try {
    dataSet_->InitFieldDefs();
  } catch (...) {
    internalUpdate_ = false;
    throw;
  }
  internalUpdate_ = false;
  updated_ = true;
}

void TFieldDefs::Changed() {
  if (!internalUpdate_ && dataSet_ != nullptr) dataSet_->DefChanged();
}

// ---- TIndexDef ---------------------------------------------------------------

void TIndexDef::SetName(const std::string& name) {
  if (name == name_) return;
  const int other = owner_->IndexOf(name);
  if (!name.empty() && other >= 0 && owner_->items_[static_cast<std::size_t>(other)].get() != this)
    DatabaseErrorFmt(msg::DuplicateDefName(), {name});
  name_ = name;
  Changed();
}

int TIndexDef::Index() const { return IndexOfItem(owner_->items_, this); }

void TIndexDef::Changed() const { owner_->Changed(); }

// ---- TIndexDefs --------------------------------------------------------------

TIndexDef& TIndexDefs::operator[](int index) const {
  CheckIndex(items_, index);
  return *items_[static_cast<std::size_t>(index)];
}

TIndexDef& TIndexDefs::AddIndexDef() {
  items_.push_back(std::unique_ptr<TIndexDef>(new TIndexDef(this)));
  Changed();
  return *items_.back();
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt(msg::DuplicateDefName(), {name});
  std::unique_ptr<TIndexDef> def(new TIndexDef(this));
  def->name_ = name;
  def->fields_ = fields;
  def->options_ = options;
  items_.push_back(std::move(def));
  Changed();
  return *items_.back();
}

int TIndexDefs::IndexOf(const std::string& name) const { return IndexOfName(items_, name); }

TIndexDef& TIndexDefs::Find(const std::string& name) const {
  const int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(msg::IndexNotFound(), {name});
  return *items_[static_cast<std::size_t>(i)];
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) const {
  auto serves = [&](const TIndexDef& d) {
    if ((d.Options() & ixExpression) != 0) return false;
    return !caseInsensitive || (d.Options() & ixCaseInsensitive) != 0;
  };
  for (const auto& d : items_)
    if (serves(*d) && SameTextAscii(d->Fields(), fields)) return d.get();
  if (fields.empty()) return nullptr;
  for (const auto& d : items_) {
    const std::string& f = d->Fields();
    if (!serves(*d) || f.size() <= fields.size() || f[fields.size()] != ';') continue;
    if (SameTextAscii(std::string_view(f).substr(0, fields.size()), fields)) return d.get();
  }
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(const std::string& fields) const {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt(msg::NoIndexForFields(), {fields});
  return *def;
}

void TIndexDefs::Delete(int index) {
  CheckIndex(items_, index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TIndexDefs::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

void TIndexDefs::Assign(const TIndexDefs& other) {
  if (&other == this) return;
  items_.clear();
  for (const auto& d : other.items_) {
    std::unique_ptr<TIndexDef> copy(new TIndexDef(*d));
    copy->owner_ = this;
    items_.push_back(std::move(copy));
  }
  Changed();
}

void TIndexDefs::Update() {
  if (updated_ || dataSet_ == nullptr) return;
  internalUpdate_ = true;
  try {
    dataSet_->UpdateIndexDefs();
  } catch (...) {
    internalUpdate_ = false;
    throw;
  }
  internalUpdate_ = false;
  updated_ = true;
}

void TIndexDefs::Changed() {
  if (!internalUpdate_ && dataSet_ != nullptr) dataSet_->DefChanged();
}

}  // namespace kiri
