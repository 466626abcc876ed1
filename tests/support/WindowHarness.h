#pragma once
// Drives windows in tests: opens them offscreen, sends them keys and input-method
// text, fires their short timers, answers the message boxes and file dialogs they
// raise, drives the modal windows they open, and reads what they spoke.
//
//   WindowHarness h;                        // offscreen application, speech recorded
//   auto* f = h.Show(new TMyF());           // shown, active, not modal
//   h.Key(vk::Down); h.Type(u8"あい");
//   h.RunTimers();                          // the 50 ms announcement timers fire now
//   h.AnswerNext(IDYES);                    // for the next question
//   h.WhenModal([&](TForm& dlg) { h.Key(vk::Escape); });  // next ShowModal
//   EXPECT_EQ(h.LastSpeech(), u8"...");     // speech lines are UTF-8
//
// Message boxes without a queued answer are answered OK (an OK box) or fail the
// test (a question); a modal window without a script fails the test and is closed.
// Everything is header-only so that any test program linked with platform/ui can use it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Form.h"
#include "platform/ui/KeyCodes.h"
#include "platform/ui/Timer.h"
#include "platform/voice/Speech.h"
#include "support/TempDir.h"

namespace kiri::test {

// The process's one application object, on the offscreen platform unless told otherwise.
inline QApplication& EnsureApplication() {
  static QApplication* app = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "kiri_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

inline std::string U8(std::u8string_view s) { return std::string(Utf8View(s)); }

class WindowHarness {
 public:
  WindowHarness() : speech_(log_ / "voice.log") {
    EnsureApplication();
    SetMessageBoxAnswerer([this](const MessageBoxRequest& r) { return AnswerMessage(r); });
    SetFileDialogAnswerer([this](const FileDialogRequest& r, std::string& path) {
      fileRequests_.push_back(r);
      if (fileAnswers_.empty()) return false;
      path = fileAnswers_.front();
      fileAnswers_.pop_front();
      return !path.empty();
    });
    SetModalDriver([this](TForm& f) { DriveModal(f); });
  }

  ~WindowHarness() {
    // Windows close while the answerers are still in place: a window that asks
    // something as it closes never waits for a real dialog.
    for (auto& w : shown_)
      if (w) {
        w->KeepOnClose(false);
        w->close();
      }
    ProcessEvents();
    for (auto& w : shown_) delete w.data();
    ProcessEvents();
    SetModalDriver({});
    SetMessageBoxAnswerer({});
    SetFileDialogAnswerer({});
    if (!scripts_.empty()) ADD_FAILURE() << scripts_.size() << " modal script(s) never ran";
    if (!answers_.empty()) ADD_FAILURE() << answers_.size() << " message-box answer(s) never used";
  }

  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;

  // Shows a window created with new, makes it active and lets it settle.
  template <class F>
  F* Show(F* form) {
    shown_.emplace_back(form);
    form->show();
    Activate(form);
    return form;
  }
  // True while the window has not been freed.
  static bool Alive(const QPointer<TForm>& p) { return !p.isNull(); }

  // --- Keys and typing ---------------------------------------------------------------

  // The widget keys go to: the focused widget, else the active window's.
  QWidget* Target() const {
    if (QWidget* f = QApplication::focusWidget(); f && f->window()->isVisible()) return f;
    for (auto it = modal_.rbegin(); it != modal_.rend(); ++it)
      if (*it && (*it)->isVisible()) return (*it)->focusWidget() ? (*it)->focusWidget() : it->data();
    if (QWidget* w = QApplication::activeWindow()) return w->focusWidget() ? w->focusWidget() : w;
    for (auto it = shown_.rbegin(); it != shown_.rend(); ++it)
      if (*it && (*it)->isVisible()) return (*it)->focusWidget() ? (*it)->focusWidget() : it->data();
    return nullptr;
  }

  void KeyDown(int code, TShiftState shift = 0) { SendKey(QEvent::KeyPress, code, shift); }
  void KeyUp(int code, TShiftState shift = 0) { SendKey(QEvent::KeyRelease, code, shift); }
  // A key pressed and released.
  void Key(int code, TShiftState shift = 0) {
    KeyDown(code, shift);
    KeyUp(code, shift);
  }
  // Each character typed as a key of its own (press and release).
  void Type(std::u8string_view utf8) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()),
                                           static_cast<qsizetype>(utf8.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
      QString ch = text.mid(i, 1);
      if (text[i].isHighSurrogate() && i + 1 < text.size()) ch = text.mid(i++, 2);
      int key = 0;
      const char16_t c = ch[0].unicode();
      if (c >= 'a' && c <= 'z') key = Qt::Key_A + (c - 'a');
      else if (c >= 'A' && c <= 'Z') key = Qt::Key_A + (c - 'A');
      else if (c >= '0' && c <= '9') key = Qt::Key_0 + (c - '0');
      else if (c == ' ') key = Qt::Key_Space;
      else if (c < 0x80) key = c;  // ASCII punctuation keys share their codes
      Send(QEvent::KeyPress, key, Qt::NoModifier, ch);
      Send(QEvent::KeyRelease, key, Qt::NoModifier, ch);
    }
  }
  // An input-method composition: preedit text shown (not yet in the control), then committed.
  void ImePreedit(std::u8string_view utf8) {
    QInputMethodEvent e(QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()),
                                          static_cast<qsizetype>(utf8.size())),
                        {});
    SendTo(Target(), &e);
  }
  void ImeCommit(std::u8string_view utf8) {
    QInputMethodEvent e;
    e.setCommitString(QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()),
                                        static_cast<qsizetype>(utf8.size())));
    SendTo(Target(), &e);
  }

  // --- Timers and events ----------------------------------------------------------------

  // Fires every enabled timer of at most maxInterval ms of the visible windows once,
  // as if their time had come, then lets queued events run.
  void RunTimers(int maxInterval = 100) {
    ProcessEvents();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* f = qobject_cast<TForm*>(w);
      if (!f || !f->isVisible()) continue;
      std::vector<QPointer<QObject>> timers;
      for (QObject* o : f->findChildren<QObject*>())
        if (auto* t = dynamic_cast<TTimer*>(o); t && t->Enabled() && t->Interval() <= maxInterval)
          timers.emplace_back(o);
      for (auto& t : timers)
        if (t) static_cast<TTimer*>(dynamic_cast<TTimer*>(t.data()))->Fire();
    }
    ProcessEvents();
  }
  void ProcessEvents() {
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // --- Message boxes, dialogs, modal windows -------------------------------------------

  void AnswerNext(int answer) { answers_.push_back(answer); }
  // Message boxes shown so far (code page 932 texts).
  const std::vector<MessageBoxRequest>& Messages() const { return messages_; }
  // The texts of the message boxes shown so far, in UTF-8.
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> out;
    for (const auto& m : messages_) out.push_back(Cp932ToUtf8(m.text));
    return out;
  }
  std::string LastMessageUtf8() const { return messages_.empty() ? std::string() : Cp932ToUtf8(messages_.back().text); }
  // The path (system form) the next file or folder dialog returns; "" cancels it.
  void AnswerFileDialog(std::string systemPath) { fileAnswers_.push_back(std::move(systemPath)); }
  const std::vector<FileDialogRequest>& FileRequests() const { return fileRequests_; }
  // The script for the next window shown with ShowModal; it runs inside the modal loop.
  void WhenModal(std::function<void(TForm&)> script) { scripts_.push_back(std::move(script)); }

  // --- Speech -------------------------------------------------------------------------

  // Every text spoken since the last ClearSpeech, one UTF-8 line each.
  std::vector<std::string> Speech() const {
    std::vector<std::string> lines;
    std::ifstream in(log_ / "voice.log", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  std::string LastSpeech() const {
    auto s = Speech();
    return s.empty() ? std::string() : s.back();
  }
  // All lines joined by "|", for compact expectations.
  std::string Transcript() const {
    std::string out;
    for (const auto& l : Speech()) out += (out.empty() ? "" : "|") + l;
    return out;
  }
  void ClearSpeech() { std::ofstream(log_ / "voice.log", std::ios::binary | std::ios::trunc); }

 private:
  void Activate(QWidget* w) {
    w->activateWindow();
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(w);
    QT_WARNING_POP
    ProcessEvents();
  }

  void SendKey(QEvent::Type type, int code, TShiftState shift) {
    QtKeyStroke k = QtKeyFromVk(code, shift);
    if (code == vk::Shift) k.modifiers |= Qt::ShiftModifier;
    if (code == vk::Control) k.modifiers |= Qt::ControlModifier;
    Send(type, k.key, k.modifiers, k.text);
  }
  void Send(QEvent::Type type, int key, Qt::KeyboardModifiers mods, const QString& text) {
    QKeyEvent e(type, key, mods, text);
    SendTo(Target(), &e);
  }
  void SendTo(QWidget* target, QEvent* e) {
    if (!target) {
      // The release of a key that closed the last window goes nowhere.
      if (e->type() != QEvent::KeyRelease) ADD_FAILURE() << "no window to send to";
      return;
    }
    QApplication::sendEvent(target, e);
    ProcessEvents();
  }

  int AnswerMessage(const MessageBoxRequest& r) {
    messages_.push_back(r);
    if (!answers_.empty()) {
      int a = answers_.front();
      answers_.pop_front();
      return a;
    }
    if (r.buttons == TMsgButtons::OK) return IDOK;
    ADD_FAILURE() << "unanswered question: " << Cp932ToUtf8(r.text);
    return r.buttons == TMsgButtons::YesNo ? IDNO : IDCANCEL;
  }

  void DriveModal(TForm& f) {
    Activate(&f);
    if (scripts_.empty()) {
      ADD_FAILURE() << "a modal window opened without a script: " << Cp932ToUtf8(f.Caption());
      return;
    }
    auto script = std::move(scripts_.front());
    scripts_.pop_front();
    modal_.emplace_back(&f);
    script(f);
    modal_.pop_back();
  }

  TempDir log_;
  ScopedRecordingSpeech speech_;
  std::vector<QPointer<TForm>> shown_;
  std::vector<QPointer<TForm>> modal_;
  std::deque<int> answers_;
  std::vector<MessageBoxRequest> messages_;
  std::deque<std::string> fileAnswers_;
  std::vector<FileDialogRequest> fileRequests_;
  std::deque<std::function<void(TForm&)>> scripts_;
};

}  // namespace kiri::test
