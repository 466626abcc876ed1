/*
 * Keeps the ordered lists of column and index definitions a dataset works from. Each list owns its
 * definitions, and each definition points back to its list, through which it checks new names and
 * reports changes. Edits end in Changed, which notifies the dataset unless the list is being
 * filled by that dataset. Update runs that fill once and then does nothing until the updated flag
 * is reset. From a column definition, CreateField builds the field object and joins it to the
 * dataset.
 */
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

// Compares addresses, not names, so a definition finds its own position even when its name is
// empty or shared.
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

// ---- TDefinitionList -----------------------------------------------------------

template <class TDef, class TList>
TDef& TDefinitionList<TDef, TList>::operator[](int index) const {
  CheckIndex(items_, index);
  return *items_[static_cast<std::size_t>(index)];
}

template <class TDef, class TList>
int TDefinitionList<TDef, TList>::IndexOf(const std::string& name) const {
  return IndexOfName(items_, name);
}

template <class TDef, class TList>
void TDefinitionList<TDef, TList>::Delete(int index) {
  CheckIndex(items_, index);
  items_.erase(items_.begin() + index);
  Changed();
}

template <class TDef, class TList>
void TDefinitionList<TDef, TList>::Clear() {
  // Clearing an empty list sends no notification.
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

template <class TDef, class TList>
void TDefinitionList<TDef, TList>::Assign(const TList& other) {
  if (&other == this) return;
  items_.clear();
  for (const auto& d : other.items_) {
    // The copy keeps everything from the source, column numbers included, except its owner.
    // Without the new owner, a later rename would check against and notify the source list.
    std::unique_ptr<TDef> copy(new TDef(*d));
    copy->owner_ = static_cast<TList*>(this);
    items_.push_back(std::move(copy));
  }
  // One notification covers the whole replacement. The updated flag stays as it was.
  Changed();
}

template <class TDef, class TList>
void TDefinitionList<TDef, TList>::UpdateWith(void (TDataSet::*fill)()) {
  if (updated_ || dataSet_ == nullptr) return;
  // While this is set, Changed stays silent, so definitions added by the fill are not reported to
  // the dataset as program edits.
  internalUpdate_ = true;
  try {
    (dataSet_->*fill)();
  } catch (...) {
    // A failed fill turns notifications back on but leaves the list not updated, so the next
    // Update tries again.
    internalUpdate_ = false;
    throw;
  }
  internalUpdate_ = false;
  updated_ = true;
}

template <class TDef, class TList>
void TDefinitionList<TDef, TList>::Changed() {
  if (!internalUpdate_ && dataSet_ != nullptr) dataSet_->DefChanged();
}

template <class TDef, class TList>
TDef& TDefinitionList<TDef, TList>::Append(std::unique_ptr<TDef> def) {
  // The vector holds pointers, so the returned reference survives later growth of the list and
  // ends only when the definition is removed.
  items_.push_back(std::move(def));
  Changed();
  return *items_.back();
}

// The template members are defined in this source file, so other sources can link to them only
// through these two instantiations.
template class TDefinitionList<TFieldDef, TFieldDefs>;
template class TDefinitionList<TIndexDef, TIndexDefs>;

// ---- TFieldDef ---------------------------------------------------------------

void TFieldDef::SetName(const std::string& name) {
  if (name == name_) return;
  // A match on the definition itself is allowed, so "id" can become "ID". Empty names skip the
  // check and may repeat.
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

// Joining the dataset comes last, so the field already has its name, flags and kind when it enters
// the field list. If any step throws, the field is deleted before the exception continues.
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

TFieldDef& TFieldDefs::AddFieldDef() {
  return Append(std::unique_ptr<TFieldDef>(new TFieldDef(this, Count() + 1)));
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt(msg::DuplicateDefName(), {name});
  // The members are set directly rather than through the setters, so the dataset gets one
  // notification, from Append, when the definition is complete.
  std::unique_ptr<TFieldDef> def(new TFieldDef(this, Count() + 1));
  def->name_ = name;
  def->dataType_ = type;
  def->size_ = size;
  if (required) def->attributes_ |= faRequired;
  return Append(std::move(def));
}

TFieldDef& TFieldDefs::Find(const std::string& name) const {
  const int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(msg::FieldNotFound(), {name});
  return *items_[static_cast<std::size_t>(i)];
}

void TFieldDefs::Update() { UpdateWith(&TDataSet::InitFieldDefs); }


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

TIndexDef& TIndexDefs::AddIndexDef() {
  return Append(std::unique_ptr<TIndexDef>(new TIndexDef(this)));
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt(msg::DuplicateDefName(), {name});
  std::unique_ptr<TIndexDef> def(new TIndexDef(this));
  def->name_ = name;
  def->fields_ = fields;
  def->options_ = options;
  return Append(std::move(def));
}

TIndexDef& TIndexDefs::Find(const std::string& name) const {
  const int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(msg::IndexNotFound(), {name});
  return *items_[static_cast<std::size_t>(i)];
}

// Two passes let an exact match win over a longer index, whatever their order in the list. Within
// a pass the first suitable definition wins.
TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) const {
  auto serves = [&](const TIndexDef& d) {
    if ((d.Options() & ixExpression) != 0) return false;
    return !caseInsensitive || (d.Options() & ixCaseInsensitive) != 0;
  };
  for (const auto& d : items_)
    if (serves(*d) && SameTextAscii(d->Fields(), fields)) return d.get();
  // An empty list can match only an index whose own field list is empty; it is never treated as a
  // prefix.
  if (fields.empty()) return nullptr;
  for (const auto& d : items_) {
    const std::string& f = d->Fields();
    // The separator must follow the prefix directly: for "A", the index "A;B" has ';' at position
    // 1 and qualifies, while "AB" does not. The length test comes first so that position exists.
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

void TIndexDefs::Update() { UpdateWith(&TDataSet::UpdateIndexDefs); }


}  // namespace kiri
