#pragma once
// The controls the windows are built of, in the manner of the class library they
// were designed with: positions in pixels on the window's client area, texts in
// code page 932, events as plain callbacks, keys as virtual-key codes.
//
// Every control is a Qt widget with a common set of extras (TControlT): bounds,
// alignment in its parent, tag, theme colours and font size, and the events
// OnKeyDown / OnKeyUp (virtual-key code, may be set to 0 to swallow the key),
// OnEnter / OnExit (focus) and OnClick. A window's own key handler sees every key
// before its controls do (see TForm).
//
// Controls are created with new on their window (or a panel) and owned by it.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/KeyCodes.h"
#include "platform/ui/QtText.h"

namespace kiri {

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The widget that children of w are placed on: a window's client area, else w itself.
QWidget* ControlParent(QWidget* w);
// Lays out the children of parent that have an alignment (top, bottom, left, right, then client).
void AlignChildren(QWidget* parent);
void SetControlAlign(QWidget* w, TAlign align);
TAlign ControlAlign(const QWidget* w);
// Theme colours (0x00BBGGRR; a negative value keeps the current one) and font size (points; 0 keeps).
void SetWidgetColors(QWidget* w, int backColor, int fontColor);
void SetWidgetFontSize(QWidget* w, int points);

// Screen fonts: the faces the windows name ("ＭＳ ゴシック", "ＭＳ 明朝", their
// proportional forms, "MS UI Gothic") become the IPA fonts; other faces stay.
QString MapFontFace(std::string_view face);
void SetFontFace(QWidget* w, std::string_view face);
// Closes the input method's composition (windows do this when a grid cell is chosen).
void CloseInputMethod();

struct TControlEvents {
  std::function<void(int& key, TShiftState shift)> OnKeyDown;
  std::function<void(int& key, TShiftState shift)> OnKeyUp;
  std::function<void()> OnEnter;
  std::function<void()> OnExit;
  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  std::function<void()> OnChange;
};

template <class Q>
class TControlT : public Q, public TControlEvents {
 public:
  // A control made on a window that is already showing shows at once, as the
  // class library's controls do.
  explicit TControlT(QWidget* parent) : Q(ControlParent(parent)) {
    if (this->parentWidget() && this->parentWidget()->isVisible()) this->show();
  }

  void SetBounds(int left, int top, int width, int height) { this->setGeometry(left, top, width, height); }
  int Left() const { return this->x(); }
  int Top() const { return this->y(); }
  int Width() const { return this->width(); }
  int Height() const { return this->height(); }
  void SetLeft(int v) { this->move(v, this->y()); }
  void SetTop(int v) { this->move(this->x(), v); }
  void SetWidth(int v) { this->resize(v, this->height()); }
  void SetHeight(int v) { this->resize(this->width(), v); }
  void SetAlign(TAlign a) { SetControlAlign(this, a); }
  void SetName(std::string_view name) { this->setObjectName(ToQ(name)); }
  std::string Name() const { return FromQ(this->objectName()); }
  void SetColors(int backColor, int fontColor) { SetWidgetColors(this, backColor, fontColor); }
  void SetFontSize(int points) { SetWidgetFontSize(this, points); }
  void SetEnabled(bool on) { this->setEnabled(on); }
  bool Enabled() const { return this->isEnabled(); }
  void SetVisible(bool on) { this->setVisible(on); }
  bool Visible() const { return this->isVisibleTo(this->parentWidget()); }
  void SetFocus() { this->setFocus(Qt::OtherFocusReason); }
  bool Focused() const { return this->hasFocus(); }
  void SetTabOrderAfter(QWidget* before) { QWidget::setTabOrder(before, this); }

  int Tag = 0;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (OnKeyDown) {
      int key = VkFromQtKey(e->key(), e->modifiers(), e->text());
      if (key != 0) {
        OnKeyDown(key, ShiftFromQt(e->modifiers()));
        if (key == 0) {
          e->accept();
          return;
        }
      }
    }
    Q::keyPressEvent(e);
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    Q::keyReleaseEvent(e);
    if (OnKeyUp && !e->isAutoRepeat()) {
      int key = VkFromQtKey(e->key(), e->modifiers(), e->text());
      if (key != 0) OnKeyUp(key, ShiftFromQt(e->modifiers()));
    }
  }
  void focusInEvent(QFocusEvent* e) override {
    Q::focusInEvent(e);
    if (OnEnter) OnEnter();
  }
  void focusOutEvent(QFocusEvent* e) override {
    Q::focusOutEvent(e);
    if (OnExit) OnExit();
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    Q::mouseDoubleClickEvent(e);
    if (OnDblClick) OnDblClick();
  }
};

class TLabel : public TControlT<QLabel> {
 public:
  explicit TLabel(QWidget* parent, std::string_view caption = {});
  void SetCaption(std::string_view caption);
  std::string Caption() const { return FromQ(text()); }
  // Sizes the label to its text (the class library's AutoSize).
  void AutoSize();
};

class TButton : public TControlT<QPushButton> {
 public:
  explicit TButton(QWidget* parent, std::string_view caption = {});
  void SetCaption(std::string_view caption) { setText(ToQ(caption)); }
  std::string Caption() const { return FromQ(text()); }
  void Click() { click(); }
};

class TCheckBox : public TControlT<QCheckBox> {
 public:
  explicit TCheckBox(QWidget* parent, std::string_view caption = {});
  void SetCaption(std::string_view caption) { setText(ToQ(caption)); }
  std::string Caption() const { return FromQ(text()); }
  bool Checked() const { return isChecked(); }
  // notify: also run OnClick, as the class library does when a program sets the state.
  void SetChecked(bool on, bool notify = false);
};

enum class TImeMode { imDontCare, imOpen, imClose, imDisable };

// A one-line edit. Its limit counts code page 932 bytes, and it takes only
// characters code page 932 can hold (and, with a filter, only the allowed ones);
// text that does not fit is cut before a character, never inside one. Caret and
// selection positions are code page 932 byte offsets.
class TEdit : public TControlT<QLineEdit> {
 public:
  explicit TEdit(QWidget* parent);
  std::string Text() const { return FromQ(text()); }
  void SetText(std::string_view text);  // cut to the limit and filter like typed text
  int MaxLength() const { return maxBytes_; }
  void SetMaxLength(int bytes);         // 0: no limit
  void SetAllowedChars(const QString& chars) { allowed_ = chars; }  // empty: any
  void SetPasswordChar(bool on) { setEchoMode(on ? Password : Normal); }
  bool IsPassword() const { return echoMode() != Normal; }
  void SetImeMode(TImeMode mode);
  TImeMode ImeMode() const { return ime_; }
  void SetReadOnly(bool on) { setReadOnly(on); }
  bool ReadOnly() const { return isReadOnly(); }

  int SelStart() const;                 // caret (or selection start) in bytes
  int SelLength() const;                // bytes
  std::string SelText() const { return FromQ(selectedText()); }
  void SetSelStart(int bytes);
  void SetSelLength(int bytes);
  void SelectAll() { selectAll(); }
  void CopyToClipboard() { copy(); }
  void CutToClipboard();
  void PasteFromClipboard();
  // Inserts text at the caret as typing would (filtered and cut to the room left).
  void InsertText(const QString& text);
  // An input-method composition is open.
  bool Composing() const { return composing_; }
  int RoomLeft() const;                 // bytes still free after replacing the selection

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;

 private:
  friend class EditValidator;
  bool Accepts(const QString& text) const;
  int maxBytes_ = 0;
  QString allowed_;
  TImeMode ime_ = TImeMode::imDontCare;
  bool composing_ = false;
};

// A multi-line memo. Its text is code page 932 with CR LF between lines, and
// positions are byte offsets into that text, as the line queries of the class
// library's memo give them.
class TMemo : public TControlT<QPlainTextEdit> {
 public:
  explicit TMemo(QWidget* parent);
  std::string Text() const;
  void SetText(std::string_view text);  // lines split at CR LF, LF or CR
  int LineCount() const { return document()->blockCount(); }
  std::string Line(int index) const;
  void AddLine(std::string_view line);
  void Clear() { clear(); }
  void SetMaxLength(int bytes) { maxBytes_ = bytes; }
  int MaxLength() const { return maxBytes_; }
  void SetReadOnly(bool on) { setReadOnly(on); }
  void SetWordWrap(bool on) { setLineWrapMode(on ? WidgetWidth : NoWrap); }
  void SetImeMode(TImeMode mode);

  int SelStart() const;
  int SelLength() const;
  std::string SelText() const;
  void SetSelStart(int bytes);
  // The line that holds the byte offset (-1: the caret's line), and a line's start offset.
  int LineFromChar(int bytes = -1) const;
  int LineIndex(int line) const;
  void SelectAll() { selectAll(); }
  void InsertText(const QString& text);
  bool Composing() const { return composing_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  int CursorToBytes(int utf16Pos) const;
  int BytesToCursor(int bytes) const;
  int RoomLeft() const;
  int maxBytes_ = 0;
  bool composing_ = false;
};

enum class TComboStyle { csDropDown, csDropDownList };

class TComboBox : public TControlT<QComboBox> {
 public:
  explicit TComboBox(QWidget* parent, TComboStyle style = TComboStyle::csDropDownList);
  void SetStyle(TComboStyle style);
  void AddItem(std::string_view text, int tag = 0);
  void ClearItems() { clear(); }
  int Count() const { return count(); }
  std::string Items(int index) const { return FromQ(itemText(index)); }
  int ItemTag(int index) const { return itemData(index).toInt(); }
  int ItemIndex() const { return currentIndex(); }
  void SetItemIndex(int index);          // no OnClick / OnChange, as when a program sets it
  std::string Text() const { return FromQ(currentText()); }
  void SetText(std::string_view text);
  void SetImeMode(TImeMode mode);
};

class TListBox : public TControlT<QListWidget> {
 public:
  explicit TListBox(QWidget* parent);
  void AddItem(std::string_view text);
  void ClearItems() { clear(); }
  int Count() const { return count(); }
  std::string Items(int index) const;
  void SetItems(int index, std::string_view text);
  int ItemIndex() const { return currentRow(); }
  void SetItemIndex(int index);          // no OnClick
  void SetItemHeight(int pixels);
  int ItemHeight() const { return itemHeight_; }

 private:
  int itemHeight_ = 0;
  bool quiet_ = false;
};

// A panel that lays out its aligned children like a window's client area.
class TPanel : public TControlT<QFrame> {
 public:
  explicit TPanel(QWidget* parent);
  void SetCaption(std::string_view caption);
 protected:
  void resizeEvent(QResizeEvent* e) override;
};

}  // namespace kiri
