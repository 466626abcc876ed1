#pragma once
// The base of every window. A window is created with new by its opener, shown
// modally (ShowModal), passes its results through the program state, and frees
// itself when it closes.
//
// Keys: every key pressed in any control of the window reaches the window first:
//  1. a menu shortcut of the window's main menu (enabled and visible items only)
//     runs the item and the key goes no further;
//  2. FormKeyDown / FormKeyUp see the virtual-key code; setting it to 0 swallows
//     the key, so the control never sees it;
//  3. the control's own OnKeyDown / OnKeyUp and its normal handling follow.
// Esc and Enter do nothing by themselves: each window decides.
//
// Looks: the colour theme and the zoom font given by SetFormDefaults are applied
// to every window when it is created; ApplyColors / ApplyFontSize change them later.
//
// Speech: Announce(text) keeps the announcement and starts the window's 50 ms
// timer; when it fires, speech is stopped and the announcement spoken, so only the
// last of a burst of announcements is heard.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/KeyCodes.h"
#include "platform/ui/Timer.h"

class QMenuBar;
class QVBoxLayout;

namespace kiri {

class TMainMenu;

// Modal results.
constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7;

struct FormDefaults {
  int backColor = -1;  // 0x00BBGGRR; negative: leave Qt's palette
  int fontColor = -1;
  int fontSize = 0;    // points; 0: leave
};
void SetFormDefaults(const FormDefaults& defaults);
const FormDefaults& CurrentFormDefaults();

class TForm : public QDialog {
  Q_OBJECT

 public:
  explicit TForm(QWidget* owner = nullptr);
  ~TForm() override;

  // The area below the menu on which controls are placed (controls given the form
  // as parent are put there).
  QWidget* Client() const { return client_; }
  // The main menu, made on first use.
  TMainMenu& Menu();
  bool HasMenu() const { return menu_ != nullptr; }

  // Shows the window modally and returns its modal result; the window is freed
  // before this returns unless KeepOnClose(true) was called.
  int ShowModal();
  void Close();
  int ModalResult() const { return modalResult_; }
  // Sets the result and closes the window (as the class library does for a result other than mrNone).
  void SetModalResult(int result);
  void KeepOnClose(bool keep);

  std::string Caption() const;
  void SetCaption(std::string_view caption);
  void SetBounds(int left, int top, int width, int height);
  void SetClientSize(int width, int height);
  void Maximize();
  bool Maximized() const;
  void SetName(std::string_view name);
  std::string Name() const;

  void ApplyColors(int backColor, int fontColor);
  void ApplyFontSize(int points);

  // Announcement: kept and spoken by the 50 ms timer.
  void Announce(std::string_view text);
  const std::string& Announcement() const { return announcement_; }
  TTimer& AnnounceTimer() { return *announceTimer_; }

  // The control that has the focus inside this window (nullptr when none).
  QWidget* ActiveControl() const;
  // Runs FormActivate now unless the window is already active (the modal driver
  // uses this so that a window is filled before a test sends it keys).
  void EnsureActivated() { Activated(); }

 protected:
  virtual void FormKeyDown(int& /*key*/, TShiftState /*shift*/) {}
  virtual void FormKeyUp(int& /*key*/, TShiftState /*shift*/) {}
  // The window became active: when shown, and again whenever it becomes active
  // after another window (a dialog it opened, say) was active.
  virtual void FormActivate() {}
  virtual void FormShow() {}
  // The window is closing; it is freed after this.
  virtual void FormClose() {}
  virtual void FormResize() {}
  // The focus moved to a control of this window.
  virtual void ControlEntered(QWidget* /*control*/) {}
  // The input method opened (true) or closed (false) a composition in a control.
  virtual void ImeComposition(bool /*composing*/) {}
  // Speaks the announcement: stop, then speak. Windows may speak otherwise.
  virtual void AnnounceTimerFired();

  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void done(int r) override;

 private:
  bool HandleKey(QWidget* target, QKeyEvent* e, bool press);
  void Activated();
  QVBoxLayout* layout_;
  QWidget* client_;
  QMenuBar* bar_ = nullptr;
  std::unique_ptr<TMainMenu> menu_;
  TTimer* announceTimer_;
  std::string announcement_;
  int modalResult_ = mrNone;
  bool active_ = false;
  bool closing_ = false;
  const QEvent* lastKey_ = nullptr;
  bool imeOpen_ = false;
};

// Lets waiting events run (long waits pump messages so that windows repaint and timers fire).
void ProcessMessages();

// Test seam: when set, ShowModal calls the driver from inside the modal loop once
// the window is shown; a window the driver leaves open is closed after it.
using ModalDriver = std::function<void(TForm&)>;
void SetModalDriver(ModalDriver driver);

}  // namespace kiri
