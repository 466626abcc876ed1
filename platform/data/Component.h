#pragma once
// The component base: a named object with an owner, the owner's list of the
// components it owns, and free notification.
//
// Ownership. A component made with an owner belongs to it: it must be made with
// new, and the owner deletes it when the owner is destroyed (last made, first
// deleted). Deleting it earlier is fine; it then leaves its owner. A component
// without an owner belongs to whoever made it.
//
// Names. A name is empty or an identifier (an ASCII letter or "_", then letters,
// digits and "_"), unique among the components of one owner without regard to
// case. An invalid or taken name raises EComponentError and the old name stays.
//
// Notification. When a component joins or leaves an owner, the owner and all its
// components hear of it (Notification with opInsert or opRemove). A component
// that holds a reference to another one outside its owner asks it for a free
// notification; when either is destroyed the other hears opRemove and drops the
// reference.
//
// Construction and destruction. C++ builds a derived part after the base and
// takes it down first, so a component is whole only between the two. A
// component made with new T(owner) therefore joins its owner without a word;
// MakeComponent<T>(owner, ...) makes it and then announces it (opInsert), so
// that the others see what it is. A component whose partners look at it or call
// back into it when they hear of its removal calls NotifyDestruction() at the
// start of its own destructor, while it still stands.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kiri {

class EComponentError : public std::runtime_error {
 public:
  explicit EComponentError(const std::string& message) : std::runtime_error(message) {}
};

enum TComponentStateFlag : std::uint32_t {
  csLoading = 1u << 0,     // properties are being set up; Loaded ends it
  csReading = 1u << 1,     // property values are being read in (writers only store)
  csDestroying = 1u << 2,  // the component is being destroyed
  csDesigning = 1u << 3,   // the component is edited at design time
};
using TComponentState = std::uint32_t;

enum class TOperation { opInsert, opRemove };

class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& name);

  // The components this one owns, in the order they joined.
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;
  // The owned component of that name (without regard to case); nullptr when none
  // or for an empty name.
  TComponent* FindComponent(const std::string& name) const;
  // Moves a component under this owner (from its previous one, if any) and
  // announces it; or takes it away.
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  // Asks that `component` be told (opRemove) when this one is destroyed, and
  // this one when `component` is. Nothing for itself or nullptr.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  TComponentState ComponentState() const { return state_; }
  bool HasState(TComponentStateFlag flag) const { return (state_ & flag) != 0; }
  // Design mode for this component and those it owns.
  void SetDesigning(bool designing);

  // Loading: BeginLoading marks this component and those it owns as loading and
  // reading; EndLoading clears reading, then calls Loaded on each of them
  // (owned ones first), which ends loading.
  void BeginLoading();
  void EndLoading();

  // Called on the owner and every component it owns when a component joins or
  // leaves, and on free-notification partners when one is destroyed. The base
  // forgets a free-notification partner that goes and passes the call on to the
  // owned components.
  virtual void Notification(TComponent* component, TOperation operation);

 protected:
  // After loading: the base clears csLoading. Overrides call it first.
  virtual void Loaded();
  // Marks this component and those it owns as being destroyed.
  void Destroying();
  // Tells the free-notification partners, destroys the owned components and
  // leaves the owner. Idempotent; ~TComponent calls it too.
  void NotifyDestruction();
  // Raises when `name` may not become the name of `component` (one of this
  // owner's components): an invalid identifier or a name another one holds.
  virtual void ValidateRename(const TComponent* component, const std::string& name) const;

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;     // owned, deleted by this one
  std::vector<TComponent*> freeNotifies_;   // partners, not owned
  TComponentState state_ = 0;
  bool notified_ = false;
};

// Whether text is a valid component name (an ASCII identifier).
bool IsValidIdent(const std::string& text);

// A component made with new T(owner, args...) and, once whole, announced to its
// owner and the owner's components.
template <typename T, typename... Args>
T* MakeComponent(TComponent* owner, Args&&... args) {
  T* component = new T(owner, std::forward<Args>(args)...);
  if (owner != nullptr) owner->Notification(component, TOperation::opInsert);
  return component;
}

}  // namespace kiri
