/*
 * Keeps components in an ownership tree and links partners that must hear of each other's end.
 * Each owned component stands in its owner's list and points back through owner_; Insert and
 * Remove change both sides together. Notification carries joins and departures down the tree, and
 * the state flags travel the same way. Destruction marks the component, cuts and tells the
 * partners, deletes what it owns and leaves its owner last.
 */
#include "platform/data/Component.h"

#include <algorithm>

#include "platform/data/DataMessages.h"
#include "platform/data/DatabaseError.h"
#include "platform/text/StringList.h"

namespace kiri {

namespace {

// Plain range checks, unlike isalpha, do not depend on the locale and reject bytes above 0x7F,
// such as lead bytes of double-byte characters.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

void Erase(std::vector<TComponent*>& list, const TComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

bool IsValidIdent(const std::string& text) {
  if (text.empty() || !IsIdentStart(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(), IsIdentChar);
}

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->Insert(this);  // joins silently: see MakeComponent
}

TComponent::~TComponent() {
  Destroying();
  NotifyDestruction();
}

void TComponent::Destroying() {
  if (HasState(csDestroying)) return;
  state_ |= csDestroying;
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::NotifyDestruction() {
  // Set before the loops, so that a call arriving from a partner, or the second one from
  // ~TComponent, returns at once.
  if (notified_) return;
  notified_ = true;
  state_ |= csDestroying;
  // Each partner drops its reference; a partner may remove others from the list.
  while (!freeNotifies_.empty()) {
    // Both ends of the link are cut before the partner is told, so the loop shrinks the list
    // whatever the partner does.
    TComponent* partner = freeNotifies_.back();
    freeNotifies_.pop_back();
    Erase(partner->freeNotifies_, this);
    partner->Notification(this, TOperation::opRemove);
  }
  while (!components_.empty()) delete components_.back();  // each leaves the list
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EComponentError("Component index out of range");
  return components_[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameTextAscii(c->name_, name)) return c;
  return nullptr;
}

// An empty name passes because FindComponent finds nothing for it. The component itself may hold
// the name, so "Grid" can become "GRID".
void TComponent::ValidateRename(const TComponent* component, const std::string& name) const {
  const TComponent* holder = FindComponent(name);
  if (holder != nullptr && holder != component)
    throw EComponentError(FormatMessage(msg::DuplicateComponentName(), {name}));
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  if (!name.empty() && !IsValidIdent(name)) throw EComponentError(FormatMessage(msg::InvalidComponentName(), {name}));
  if (owner_ != nullptr) owner_->ValidateRename(this, name);
  name_ = name;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr || component->owner_ == this) return;
  // Checked before the old owner is left: a name clash raises while the component still stands
  // where it was.
  ValidateRename(component, component->name_);
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  Insert(component);
  Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->owner_ != this) return;
  // Announced while the component is still in the list, so it hears of its own removal and those
  // told can still see its owner.
  Notification(component, TOperation::opRemove);
  Remove(component);
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
  Erase(components_, component);
  component->owner_ = nullptr;
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end())
    freeNotifies_.push_back(component);
  if (std::find(component->freeNotifies_.begin(), component->freeNotifies_.end(), this) ==
      component->freeNotifies_.end())
    component->freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  Erase(freeNotifies_, component);
  Erase(component->freeNotifies_, this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component != nullptr) RemoveFreeNotification(component);
  // An owned component may go while it is told; walk back from the end.
  std::size_t i = components_.size();
  // If a call at i = 2 shrinks three components to one, i is cut to 1 and the next round visits
  // index 0.
  while (i > 0) {
    --i;
    components_[i]->Notification(component, operation);
    if (i > components_.size()) i = components_.size();
  }
}

void TComponent::SetDesigning(bool designing) {
  if (designing)
    state_ |= csDesigning;
  else
    state_ &= ~static_cast<TComponentState>(csDesigning);
  for (TComponent* c : components_) c->SetDesigning(designing);
}

void TComponent::BeginLoading() {
  state_ |= csLoading | csReading;
  for (TComponent* c : components_) c->BeginLoading();
}

void TComponent::EndLoading() {
  state_ &= ~static_cast<TComponentState>(csReading);
  // A copy, so that a component joining or leaving during Loaded does not upset the walk.
  const std::vector<TComponent*> owned = components_;
  for (TComponent* c : owned) c->EndLoading();
  Loaded();
}

void TComponent::Loaded() { state_ &= ~static_cast<TComponentState>(csLoading); }

}  // namespace kiri
