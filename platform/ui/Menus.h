#pragma once
// Menus built at run time: a window's main menu and pop-up menus, made of items
// with a caption, a name, a tag, check marks (radio items of one group exclude each
// other), a shortcut and a click event. Shortcut keys are matched by the window
// before its own key handler (see TForm), only for items that are enabled and
// visible with all their parents; the shortcut is shown beside the caption.

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/KeyCodes.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace kiri {

class TMenuItem : public QObject {
 public:
  // An item of a parent item (nullptr: a root, which shows in container).
  TMenuItem(TMenuItem* parent, std::string_view caption);
  ~TMenuItem() override;

  // A new child item at the end (or at index); owned by this item.
  TMenuItem* Add(std::string_view caption, std::function<void(TMenuItem&)> onClick = {}, int tag = 0);
  TMenuItem* Insert(int index, std::string_view caption);
  void Delete(int index);
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int index) const;
  int IndexOf(const TMenuItem* item) const;
  TMenuItem* Parent() const { return parent_; }
  // The first item of this subtree (this one included) with the name.
  TMenuItem* Find(std::string_view name);

  std::string Caption() const { return caption_; }
  void SetCaption(std::string_view caption);
  std::string Name() const { return name_; }
  void SetName(std::string_view name) { name_ = std::string(name); }
  int Tag = 0;
  int HelpContext = 0;
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  bool Visible() const { return visible_; }
  void SetVisible(bool on);
  bool Checked() const { return checked_; }
  // Checking a radio item unchecks the other radio items of its group under the same parent.
  void SetChecked(bool on);
  bool RadioItem = false;
  int GroupIndex = 0;
  void SetShortCut(int vk, TShiftState shift = 0);
  int ShortCutKey() const { return shortcutKey_; }
  TShiftState ShortCutShift() const { return shortcutShift_; }

  std::function<void(TMenuItem&)> OnClick;
  // Runs OnClick (also for disabled items, as a program may call it).
  void Click();
  // Enabled and visible, and so are all the parents.
  bool Reachable() const;
  // The reachable item of this subtree whose shortcut is the key, or nullptr.
  TMenuItem* FindShortCut(int vk, TShiftState shift);

  QAction* Action() const { return action_; }
  // The menu that shows the children (created with the first child).
  QMenu* SubMenu();

 protected:
  // Roots place their children in a menu bar or a pop-up menu.
  void AttachTo(QMenuBar* bar);
  void AttachTo(QMenu* menu);

 private:
  void UpdateText();
  void PlaceChild(TMenuItem* child, int index);
  TMenuItem* parent_;
  std::vector<std::unique_ptr<TMenuItem>> items_;
  QAction* action_ = nullptr;
  QMenu* subMenu_ = nullptr;
  bool ownsMenu_ = false;
  QMenuBar* bar_ = nullptr;
  std::string caption_;
  std::string name_;
  bool enabled_ = true;
  bool visible_ = true;
  bool checked_ = false;
  int shortcutKey_ = 0;
  TShiftState shortcutShift_ = 0;
};

// A window's main menu; its top-level items are the children of Items().
class TMainMenu : public TMenuItem {
 public:
  explicit TMainMenu(QMenuBar* bar);
  QMenuBar* Bar() const { return bar_; }

 private:
  QMenuBar* bar_;
};

class TPopupMenu : public TMenuItem {
 public:
  explicit TPopupMenu(QWidget* owner);
  ~TPopupMenu() override;
  // Shows the menu at a screen position and waits for the choice.
  void Popup(int x, int y);

 private:
  QMenu* menu_;
};

// The text of a shortcut as menus show it ("F5", "Ctrl+A").
std::string ShortCutText(int vk, TShiftState shift);

}  // namespace kiri
