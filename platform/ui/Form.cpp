/*
 * Carries a window from creation through its modal loop to closing, and routes application-wide
 * events to the virtual Form methods. Each window filters the events of the whole application and
 * picks out those aimed at its own widgets, so it sees a key before the focused control does.
 * ShowModal runs the loop, and done writes the result into a slot on ShowModal's stack, because
 * the window may be gone by the time the loop returns. The flags closing_ and active_ keep
 * FormClose and FormActivate from running twice for one closing or one activation.
 */
#include "platform/ui/Form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/ui/Controls.h"
#include "platform/ui/Menus.h"
#include "platform/ui/QtText.h"
#include "platform/voice/Speech.h"

namespace kiri {
namespace {

FormDefaults& Defaults() {
  static FormDefaults d;
  return d;
}

ModalDriver& Driver() {
  static ModalDriver d;
  return d;
}

// The client area: lays out its aligned controls whenever it changes size.
class ClientArea : public QWidget {
 public:
  explicit ClientArea(QWidget* parent) : QWidget(parent) {}

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    AlignChildren(this);
  }
};

// Starts at o's parent, so an object is not its own ancestor; a null o gives false.
bool IsAncestorOf(const QObject* ancestor, const QObject* o) {
  for (const QObject* p = o ? o->parent() : nullptr; p; p = p->parent())
    if (p == ancestor) return true;
  return false;
}

// Where ShowModal leaves its result, the window being freed before ShowModal returns.
thread_local int* g_resultSlot = nullptr;

}  // namespace

void SetFormDefaults(const FormDefaults& defaults) { Defaults() = defaults; }
const FormDefaults& CurrentFormDefaults() { return Defaults(); }
void SetModalDriver(ModalDriver driver) { Driver() = std::move(driver); }

void ProcessMessages() { QApplication::processEvents(); }

// Sends controls created on a window to its client area, below the menu bar; any other widget,
// such as a panel, is the parent itself.
QWidget* ControlParent(QWidget* w) {
  if (auto* f = qobject_cast<TForm*>(w)) return f->Client();
  return w;
}

TForm::TForm(QWidget* owner) : QDialog(owner) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_DeleteOnClose, true);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  client_ = new ClientArea(this);
  layout_->addWidget(client_);
  announceTimer_ = new TTimer(this, 50, false);
  announceTimer_->OnTimer = [this] {
    // Switched off before speaking, so each start of the timer speaks once.
    announceTimer_->SetEnabled(false);
    AnnounceTimerFired();
  };
  qApp->installEventFilter(this);
  // Focus on the window itself or in another window is skipped. Passing this as the context ends
  // the connection when the window is destroyed.
  QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && now != this && now->window() == this) ControlEntered(now);
  });
  const FormDefaults& d = Defaults();
  ApplyColors(d.backColor, d.fontColor);
  ApplyFontSize(d.fontSize);
}

TForm::~TForm() {
  if (qApp) qApp->removeEventFilter(this);
  // The menu was built on bar_, which Qt frees with the other child widgets in the base
  // destructor, so the menu goes first.
  menu_.reset();
}

TMainMenu& TForm::Menu() {
  if (!menu_) {
    bar_ = new QMenuBar(this);
    // Keeps the bar inside the window on platforms with a global menu bar; SetClientSize counts on
    // its height.
    bar_->setNativeMenuBar(false);
    layout_->setMenuBar(bar_);
    menu_ = std::make_unique<TMainMenu>(bar_);
  }
  return *menu_;
}

int TForm::ShowModal() {
  int result = mrCancel;
  // Modal windows nest: the outer window's slot is kept here and put back after the loop, so that
  // its own closing still finds its result.
  int* outer = g_resultSlot;
  g_resultSlot = &result;
  // Both are reset so that a window kept with KeepOnClose can be shown again.
  modalResult_ = mrNone;
  closing_ = false;
  if (Driver()) {
    ModalDriver driver = Driver();
    QPointer<TForm> self(this);
    // Queued before exec, so it runs inside the modal loop. The driver is copied, so installing
    // another one meanwhile doesn't affect this run, and self is checked again afterwards because
    // the driver may have closed the window.
    QTimer::singleShot(0, this, [self, driver] {
      if (!self) return;
      self->EnsureActivated();
      driver(*self);
      if (self && self->isVisible()) self->Close();
    });
  }
  // With WA_DeleteOnClose set, exec deletes this window before it returns; below this point only
  // locals and globals may be used.
  exec();
  g_resultSlot = outer;
  return result;
}

void TForm::Close() { close(); }

void TForm::SetModalResult(int result) {
  // Stored before closing, since done reads it during Close. mrNone is only stored and leaves the
  // window open.
  modalResult_ = result;
  if (result != mrNone) Close();
}

void TForm::KeepOnClose(bool keep) { setAttribute(Qt::WA_DeleteOnClose, !keep); }

// Reached from close through QDialog's reject, or directly; closing_ tells whether closeEvent has
// already run FormClose.
void TForm::done(int r) {
  if (!closing_) {
    closing_ = true;
    FormClose();
  }
  // An announcement still waiting for its tick is dropped when the window closes.
  announceTimer_->SetEnabled(false);
  // Closing without a result, as with the title bar button, counts as mrCancel. A window that
  // isn't modal leaves the slot of the running modal window alone.
  if (g_resultSlot && isModal()) *g_resultSlot = modalResult_ != mrNone ? modalResult_ : mrCancel;
  QDialog::done(r);
}

std::string TForm::Caption() const { return FromQ(windowTitle()); }
void TForm::SetCaption(std::string_view caption) { setWindowTitle(ToQ(caption)); }
void TForm::SetBounds(int left, int top, int width, int height) { setGeometry(left, top, width, height); }
void TForm::SetClientSize(int width, int height) {
  // The menu bar takes its height from the window: with a 24 pixel bar, a client height of 400
  // needs 424. Menu() must have been called before this for the bar to count.
  resize(width, height + (bar_ ? bar_->sizeHint().height() : 0));
}
void TForm::Maximize() { setWindowState(windowState() | Qt::WindowMaximized); }
bool TForm::Maximized() const { return windowState() & Qt::WindowMaximized; }
void TForm::SetName(std::string_view name) { setObjectName(ToQ(name)); }
std::string TForm::Name() const { return FromQ(objectName()); }

void TForm::ApplyColors(int backColor, int fontColor) { SetWidgetColors(this, backColor, fontColor); }
void TForm::ApplyFontSize(int points) { SetWidgetFontSize(this, points); }

void TForm::Announce(std::string_view text) {
  announcement_ = std::string(text);
  announceTimer_->SetEnabled(true);
}

void TForm::AnnounceTimerFired() {
  SpeechStop();
  SpeechSpeak(announcement_);
}

QWidget* TForm::ActiveControl() const {
  QWidget* w = focusWidget();
  return w && w != this ? w : nullptr;
}

// Returns true when the key must not reach the control: a shortcut ran, or the handler set key to
// 0. Keys without a virtual-key code pass untouched. Shortcuts are matched on press only, so the
// release of a shortcut key still reaches FormKeyUp.
bool TForm::HandleKey(QWidget*, QKeyEvent* e, bool press) {
  int key = VkFromQtKey(e->key(), e->modifiers(), e->text());
  if (key == 0) return false;
  const TShiftState shift = ShiftFromQt(e->modifiers());
  if (press) {
    if (menu_)
      if (TMenuItem* item = menu_->FindShortCut(key, shift)) {
        item->Click();
        return true;
      }
    FormKeyDown(key, shift);
  } else {
    FormKeyUp(key, shift);
  }
  return key == 0;
}

bool TForm::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type t = event->type();
  if (t == QEvent::KeyPress || t == QEvent::KeyRelease) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != this) return false;
    // The same event passed on to a parent after the focused control let it go:
    // the window has seen it already.
    static QPointer<QObject> lastTarget;
    // Only a strict ancestor of the last target counts as a repeat; a new event that happens to
    // have the same address but goes to the same control is still handled.
    if (event == lastKey_ && lastTarget && IsAncestorOf(watched, lastTarget)) return false;
    lastKey_ = event;
    lastTarget = watched;
    return HandleKey(w, static_cast<QKeyEvent*>(event), t == QEvent::KeyPress);
  }
  if (t == QEvent::InputMethod) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != this) return false;
    const bool composing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
    // Compositions send an event for each change of the text; only the step between empty and
    // non-empty text is reported.
    if (composing != imeOpen_) {
      imeOpen_ = composing;
      ImeComposition(composing);
    }
  }
  return false;
}

bool TForm::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) Activated();
  // Clearing the flag lets FormActivate run again when the window returns to the front.
  if (e->type() == QEvent::WindowDeactivate) active_ = false;
  return QDialog::event(e);
}

void TForm::Activated() {
  if (active_) return;
  active_ = true;
  FormActivate();
}

void TForm::keyPressEvent(QKeyEvent* e) {
  // No built-in Esc or Enter: the window's key handler decides.
  QWidget::keyPressEvent(e);
}

void TForm::closeEvent(QCloseEvent* e) {
  // Runs before the base class, whose closeEvent calls done through reject; the flag stops done
  // from running FormClose again.
  if (!closing_) {
    closing_ = true;
    FormClose();
  }
  QDialog::closeEvent(e);
}

void TForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Spontaneous show events come from the window system, for example on restoring a minimised
  // window, and must not run FormShow again.
  if (!e->spontaneous()) {
    FormShow();
    // Platforms without a window manager (offscreen) may never report activation.
    QPointer<TForm> self(this);
    // Waits one turn of the event loop; if a real activation arrived by then, active_ is set and
    // nothing is done.
    QTimer::singleShot(0, this, [self] {
      if (self && self->isVisible() && !self->active_) {
        self->activateWindow();
        self->Activated();
      }
    });
  }
}

void TForm::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  FormResize();
}

}  // namespace kiri
