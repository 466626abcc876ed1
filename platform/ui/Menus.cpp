/*
 * Keeps a tree of menu items in step with Qt's actions and menus. Each item below a root owns a
 * QAction that shows its state and calls Click when triggered; a root has no action and places its
 * children in an attached bar or menu. Items own their children, so removing one destroys its
 * whole subtree and makes pointers to it invalid. Shortcuts are only drawn by Qt: FindShortCut
 * does the matching on the tree.
 */
#include "platform/ui/Menus.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>

#include "platform/ui/QtText.h"

namespace kiri {

TMenuItem::TMenuItem(TMenuItem* parent, std::string_view caption) : parent_(parent), caption_(caption) {
  if (parent_) {
    // As a QObject child of the item, the action dies with it, and the connection that captures
    // this goes too.
    action_ = new QAction(this);
    QObject::connect(action_, &QAction::triggered, [this] { Click(); });
    UpdateText();
  }
}

TMenuItem::~TMenuItem() {
  // Children go first, so their actions leave the menu while it still exists. Only a menu made by
  // SubMenu is deleted here; an attached one is not.
  items_.clear();
  if (ownsMenu_) delete subMenu_;
}

TMenuItem* TMenuItem::Add(std::string_view caption, std::function<void(TMenuItem&)> onClick, int tag) {
  TMenuItem* item = Insert(Count(), caption);
  item->OnClick = std::move(onClick);
  item->Tag = tag;
  return item;
}

TMenuItem* TMenuItem::Insert(int index, std::string_view caption) {
  index = std::clamp(index, 0, Count());
  auto item = std::make_unique<TMenuItem>(this, caption);
  TMenuItem* raw = item.get();
  // The item must be in the list before PlaceChild runs, which looks up its right-hand neighbour
  // there.
  items_.insert(items_.begin() + index, std::move(item));
  PlaceChild(raw, index);
  return raw;
}

void TMenuItem::PlaceChild(TMenuItem* child, int index) {
  // Inserting at 1 of three items moves the old item 1 to index 2, and its action becomes before.
  // For the last item before is null, which makes Qt append.
  QAction* before = index + 1 < Count() ? items_[static_cast<std::size_t>(index) + 1]->action_ : nullptr;
  if (bar_)
    bar_->insertAction(before, child->action_);
  else
    SubMenu()->insertAction(before, child->action_);
}

void TMenuItem::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
}

void TMenuItem::Clear() { items_.clear(); }

TMenuItem* TMenuItem::Items(int index) const {
  return index >= 0 && index < Count() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<std::size_t>(i)].get() == item) return i;
  return -1;
}

TMenuItem* TMenuItem::Find(std::string_view name) {
  if (name_ == name) return this;
  for (auto& child : items_)
    if (TMenuItem* found = child->Find(name)) return found;
  return nullptr;
}

void TMenuItem::SetCaption(std::string_view caption) {
  caption_ = std::string(caption);
  UpdateText();
}

void TMenuItem::SetEnabled(bool on) {
  enabled_ = on;
  // A root has no action, but its flag still counts: Reachable checks it for every item below.
  if (action_) action_->setEnabled(on);
}

void TMenuItem::SetVisible(bool on) {
  visible_ = on;
  if (action_) action_->setVisible(on);
}

void TMenuItem::SetChecked(bool on) {
  checked_ = on;
  if (action_) {
    action_->setCheckable(true);
    action_->setChecked(on);
  }
  // RadioItem and GroupIndex are read only now, so set them before checking the item. The nested
  // calls pass false and therefore go no deeper.
  if (on && RadioItem && parent_) {
    for (auto& sibling : parent_->items_)
      if (sibling.get() != this && sibling->RadioItem && sibling->GroupIndex == GroupIndex && sibling->checked_)
        sibling->SetChecked(false);
  }
}

void TMenuItem::SetShortCut(int vk, TShiftState shift) {
  shortcutKey_ = vk;
  shortcutShift_ = shift;
  UpdateText();
}

void TMenuItem::UpdateText() {
  if (!action_) return;
  QString text = ToQ(caption_);
  // Qt menus show the text after a tab in the shortcut column.
  if (shortcutKey_) text += '\t' + ToQ(ShortCutText(shortcutKey_, shortcutShift_));
  action_->setText(text);
  action_->setSeparator(caption_ == "-");
}

void TMenuItem::Click() {
  // Qt has already flipped the mark of a checkable action when triggered arrives, so it is put
  // back before the handler runs.
  if (RadioItem && action_) action_->setChecked(checked_);  // the program decides the mark
  if (OnClick) OnClick(*this);
}

bool TMenuItem::Reachable() const {
  for (const TMenuItem* i = this; i; i = i->parent_)
    if (!i->enabled_ || !i->visible_) return false;
  return true;
}

TMenuItem* TMenuItem::FindShortCut(int vk, TShiftState shift) {
  // Modifiers must match exactly, and a root never matches itself. The search is depth first, so
  // the earliest item in menu order wins.
  if (parent_ && shortcutKey_ == vk && shortcutShift_ == shift && Reachable()) return this;
  for (auto& child : items_)
    if (TMenuItem* found = child->FindShortCut(vk, shift)) return found;
  return nullptr;
}

QMenu* TMenuItem::SubMenu() {
  if (!subMenu_) {
    // A root that shows nowhere keeps its items in a menu of its own.
    subMenu_ = new QMenu();
    ownsMenu_ = true;
    if (action_) action_->setMenu(subMenu_);
  }
  return subMenu_;
}

void TMenuItem::AttachTo(QMenuBar* bar) { bar_ = bar; }
// Leaves ownsMenu_ false, so whoever attaches the menu must delete it.
void TMenuItem::AttachTo(QMenu* menu) { subMenu_ = menu; }

TMainMenu::TMainMenu(QMenuBar* bar) : TMenuItem(nullptr, ""), bar_(bar) { AttachTo(bar); }

TPopupMenu::TPopupMenu(QWidget* owner) : TMenuItem(nullptr, ""), menu_(new QMenu(owner)) { AttachTo(menu_); }

TPopupMenu::~TPopupMenu() {
  // Emptying the tree first takes the actions off the menu before it goes; the base destructor
  // then has nothing left to delete.
  Clear();
  delete menu_;
}

void TPopupMenu::Popup(int x, int y) { menu_->exec(QPoint(x, y)); }

std::string ShortCutText(int code, TShiftState shift) {
  std::string s;
  if (shift & ssCtrl) s += "Ctrl+";
  if (shift & ssShift) s += "Shift+";
  if (shift & ssAlt) s += "Alt+";
  // Code 116 gives 116 - 112 + 1 = 5, so "F5".
  if (code >= vk::F1 && code <= vk::F1 + 23) return s + "F" + std::to_string(code - vk::F1 + 1);
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return s + static_cast<char>(code);
  switch (code) {
    case vk::Return: return s + "Enter";
    case vk::Escape: return s + "Esc";
    case vk::Space: return s + "Space";
    case vk::Delete: return s + "Del";
    case vk::Insert: return s + "Ins";
    case vk::Prior: return s + "PgUp";
    case vk::Next: return s + "PgDn";
    case vk::Home: return s + "Home";
    case vk::End: return s + "End";
    case vk::Back: return s + "BkSp";
    case vk::Tab: return s + "Tab";
    default: return s + "#" + std::to_string(code);
  }
}

}  // namespace kiri
