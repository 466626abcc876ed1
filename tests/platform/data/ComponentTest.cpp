/*
 * Checks the ownership, naming, notification and loading rules of TComponent, mostly through a
 * probe subclass that writes what it hears to a log owned by the test. Owned components are
 * created with plain new and left for their owner to destroy, except where a test deletes one
 * early to see who is told. Because announcements and destructions go into the same log, comparing
 * it as a whole checks their order as well as their content. Tests that only need references or
 * loading flags pass a null log.
 */
#include "platform/data/Component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/data/DataMessages.h"
#include "platform/data/DatabaseError.h"

namespace kiri {
namespace {

// A component that records what it hears and holds one reference to another.
class TProbe : public TComponent {
 public:
  TProbe(TComponent* owner, std::vector<std::string>* log, std::string tag)
      : TComponent(owner), log_(log), tag_(std::move(tag)) {}
  // Owned probes are expected to log their destruction ahead of their owner, so they have to go
  // during NotifyDestruction, before this probe adds its own entry.
  ~TProbe() override {
    NotifyDestruction();  // those who hear of it still see a probe
    if (log_ != nullptr) log_->push_back(tag_ + " destroyed");
  }
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (log_ != nullptr && component != this) {
      // The cast gives null for a plain component, or for a probe whose TProbe part is already
      // destroyed; the component's name then stands in for the tag.
      const auto* probe = dynamic_cast<TProbe*>(component);
      log_->push_back(tag_ + (operation == TOperation::opInsert ? " hears insert of " : " hears remove of ") +
                      (probe != nullptr ? probe->tag_ : component->Name()));
    }
    // Clears only a reference to the component being removed; without this, partner would dangle.
    if (operation == TOperation::opRemove && component == partner) partner = nullptr;
  }
  void Refer(TProbe* other) {
    partner = other;
    // A partner under another owner is no sibling, so its removal has to be asked for explicitly.
    FreeNotification(other);
  }
  void Load() { BeginLoading(); }
  void FinishLoad() { EndLoading(); }
  bool loaded = false;
  TProbe* partner = nullptr;

 protected:
  void Loaded() override {
    TComponent::Loaded();
    loaded = true;
  }

 private:
  // Borrowed, may be null for no logging, and must outlive the probe because the destructor writes
  // to it.
  std::vector<std::string>* log_;
  std::string tag_;
};

TEST(Component, NamesAreIdentifiersUniqueAmongSiblingsWithoutRegardToCase) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName("Query1");
  struct Case {
    const char* name;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"query1", "duplicate"}, {"QUERY1", "duplicate"}, {"1Query", "invalid"}, {"Query 2", "invalid"},
      {"Query-2", "invalid"},  {"_q2", nullptr},        {"Query2", nullptr},   {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused name must leave the old one in place, so it is kept for comparison after the
    // throw.
    const std::string before = b->Name();
    if (c.error == nullptr) {
      b->SetName(c.name);
      EXPECT_EQ(b->Name(), c.name);
      continue;
    }
    try {
      b->SetName(c.name);
      FAIL() << "accepted";
    } catch (const EComponentError& e) {
      const std::string& pattern =
          std::string(c.error) == "duplicate" ? msg::DuplicateComponentName() : msg::InvalidComponentName();
      EXPECT_EQ(e.what(), FormatMessage(pattern, {c.name}));
    }
    EXPECT_EQ(b->Name(), before);
  }
  // Several components may have no name; a name may be taken again once free.
  a->SetName("");
  b->SetName("Query1");
  // The lookup ignores case too, while an empty name finds nothing even though a is now unnamed.
  EXPECT_EQ(owner.FindComponent("QUERY1"), b);
  EXPECT_EQ(owner.FindComponent(""), nullptr);
  // Without an owner nothing is taken.
  TComponent lone(nullptr);
  lone.SetName("Query1");
}

TEST(Component, OwnerDestroysWhatItOwnsAndSiblingsHearOfIt) {
  std::vector<std::string> log;
  {
    TProbe owner(nullptr, &log, "owner");
    auto* a = MakeComponent<TProbe>(&owner, &log, "a");
    MakeComponent<TProbe>(&owner, &log, "b");
    new TProbe(&owner, &log, "c");  // joins without a word
    EXPECT_EQ(owner.ComponentCount(), 3);
    EXPECT_EQ(owner.Components(2)->Owner(), &owner);
    // c is counted above but has no entry here: plain new joins the owner without the announcement
    // that MakeComponent gives.
    EXPECT_EQ(log, (std::vector<std::string>{"owner hears insert of a", "a hears insert of b",
                                             "owner hears insert of b"}));
    log.clear();
    delete a;  // goes early: leaves the owner
    EXPECT_EQ(owner.ComponentCount(), 2);
    // Removal is told to the siblings from last to first, then to the owner, all before a logs its
    // own end.
    EXPECT_EQ(log, (std::vector<std::string>{"c hears remove of a", "b hears remove of a", "owner hears remove of a",
                                             "a destroyed"}));
    log.clear();
  }
  // The last made goes first; each one's siblings hear of it.
  EXPECT_EQ(log, (std::vector<std::string>{"b hears remove of c", "owner hears remove of c", "c destroyed",
                                           "owner hears remove of b", "b destroyed", "owner destroyed"}));
}

TEST(Component, FreeNotificationDropsReferencesEitherWay) {
  auto owner1 = std::make_unique<TProbe>(nullptr, nullptr, "form1");
  auto owner2 = std::make_unique<TProbe>(nullptr, nullptr, "form2");
  auto* user = new TProbe(owner1.get(), nullptr, "user");
  auto* used = new TProbe(owner2.get(), nullptr, "used");
  // The references are mutual and cross owners. Once used is deleted, the later destruction of
  // user must not reach back to it.
  user->Refer(used);
  used->Refer(user);
  delete used;
  EXPECT_EQ(user->partner, nullptr);
  auto* again = new TProbe(owner2.get(), nullptr, "again");
  again->Refer(user);
  owner1.reset();  // destroys user
  EXPECT_EQ(again->partner, nullptr);
}

TEST(Component, ChangingOwners) {
  TComponent a(nullptr), b(nullptr);
  auto* c = new TComponent(&a);
  c->SetName("Table1");
  (new TComponent(&b))->SetName("table1");
  EXPECT_THROW(b.InsertComponent(c), EComponentError);  // its name is taken there
  // The refused move must leave c with its first owner, not without one.
  EXPECT_EQ(c->Owner(), &a);
  c->SetName("Table2");
  b.InsertComponent(c);
  EXPECT_EQ(c->Owner(), &b);
  EXPECT_EQ(a.ComponentCount(), 0);
  EXPECT_EQ(b.ComponentCount(), 2);
}

TEST(Component, LoadingEndsWithLoadedOnEveryOwnedComponent) {
  TProbe owner(nullptr, nullptr, "owner");
  auto* child = new TProbe(&owner, nullptr, "child");
  owner.Load();
  // Only the owner was told to load; the flags must reach a child that it already owns.
  EXPECT_TRUE(child->HasState(csReading));
  EXPECT_TRUE(child->HasState(csLoading));
  owner.FinishLoad();
  EXPECT_TRUE(owner.loaded);
  EXPECT_TRUE(child->loaded);
  EXPECT_FALSE(child->HasState(csReading));
  EXPECT_FALSE(owner.HasState(csLoading));
  owner.SetDesigning(true);
  EXPECT_TRUE(child->HasState(csDesigning));
}

}  // namespace
}  // namespace kiri
