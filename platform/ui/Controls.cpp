/*
 * Gives Qt widgets the manner of classic Windows form controls: edge alignment, callbacks such as
 * OnClick and OnChange, and text positions in code page 932 bytes. In the edit and the memo,
 * typing, pasting and input method commits are cut by FitCp932 to what RoomLeft allows, while text
 * set by the program goes in uncut. Positions are converted between Qt's UTF-16 units and bytes on
 * the way in and out. AlignChildren lays out a parent from the alignment SetControlAlign stores on
 * its children, and TPanel repeats this at each resize.
 */
#include "platform/ui/Controls.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputMethod>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <algorithm>

namespace kiri {

// --- Placement and looks ---------------------------------------------------------------

namespace {
const char* const kAlignProperty = "kiriAlign";
}

void SetControlAlign(QWidget* w, TAlign align) {
  // Kept as a dynamic Qt property, so any QWidget can be aligned. Without a parent the value waits
  // until AlignChildren runs for a later one.
  w->setProperty(kAlignProperty, static_cast<int>(align));
  if (w->parentWidget()) AlignChildren(w->parentWidget());
}

TAlign ControlAlign(const QWidget* w) {
  QVariant v = w->property(kAlignProperty);
  return v.isValid() ? static_cast<TAlign>(v.toInt()) : TAlign::alNone;
}

void AlignChildren(QWidget* parent) {
  // r is the space still free. Controls take strips off it in the order top, bottom, left, right,
  // and client controls get the rest. In a 200 by 100 area, a top control 20 high takes 200 by 20,
  // a left one 50 wide then takes 50 by 80, and 150 by 80 remain for the client.
  QRect r = parent->contentsRect();
  // Indexed by the TAlign value, so the array size has to keep up with the enumeration.
  std::vector<QWidget*> kids[6];
  int order = 0;
  std::vector<std::pair<QWidget*, int>> seq;
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // isVisibleTo asks whether the child would show if the parent did, so the layout also works
    // before the window is shown. Hidden children take no space.
    if (!w || w->isWindow() || !w->isVisibleTo(parent)) continue;
    kids[static_cast<int>(ControlAlign(w))].push_back(w);
    seq.emplace_back(w, order++);
  }
  auto rank = [&](QWidget* w) {
    for (auto& [k, n] : seq)
      if (k == w) return n;
    return 0;
  };
  // Stacking follows creation: the first top-aligned control is topmost, the last
  // bottom-aligned one lowest, the first left-aligned leftmost, the last right-aligned rightmost.
  auto byRank = [&](std::vector<QWidget*>& v, bool reverse) {
    std::sort(v.begin(), v.end(), [&](QWidget* a, QWidget* b) { return reverse ? rank(a) > rank(b) : rank(a) < rank(b); });
  };
  auto& top = kids[static_cast<int>(TAlign::alTop)];
  byRank(top, false);
  for (QWidget* w : top) {
    w->setGeometry(r.left(), r.top(), r.width(), w->height());
    r.setTop(r.top() + w->height());
  }
  auto& bottom = kids[static_cast<int>(TAlign::alBottom)];
  // Strips are taken from the edge inward, so the last control has to be placed first to end up
  // lowest.
  byRank(bottom, true);
  for (QWidget* w : bottom) {
    // QRect::bottom() is the last row inside, hence the + 1: with rows 0 to 99, a control 20 high
    // starts at 80 and bottom becomes 79.
    w->setGeometry(r.left(), r.bottom() + 1 - w->height(), r.width(), w->height());
    r.setBottom(r.bottom() - w->height());
  }
  auto& left = kids[static_cast<int>(TAlign::alLeft)];
  byRank(left, false);
  for (QWidget* w : left) {
    w->setGeometry(r.left(), r.top(), w->width(), r.height());
    r.setLeft(r.left() + w->width());
  }
  auto& right = kids[static_cast<int>(TAlign::alRight)];
  byRank(right, true);
  for (QWidget* w : right) {
    w->setGeometry(r.right() + 1 - w->width(), r.top(), w->width(), r.height());
    r.setRight(r.right() - w->width());
  }
  // Client controls share one rectangle and overlap; alNone controls keep their own geometry.
  for (QWidget* w : kids[static_cast<int>(TAlign::alClient)]) w->setGeometry(r);
}

void SetWidgetColors(QWidget* w, int backColor, int fontColor) {
  QPalette p = w->palette();
  if (backColor >= 0) {
    const QColor c = ColorFromBgr(backColor);
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
      p.setColor(role, c);
    // A plain child widget does not paint its Window colour unless this is on.
    w->setAutoFillBackground(true);
  }
  if (fontColor >= 0) {
    const QColor c = ColorFromBgr(fontColor);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      p.setColor(role, c);
  }
  w->setPalette(p);
}

void SetWidgetFontSize(QWidget* w, int points) {
  if (points <= 0) return;
  QFont f = w->font();
  f.setPointSize(points);
  w->setFont(f);
}

QString MapFontFace(std::string_view face) {
  // NFKC folds full-width letters to ASCII, so one test covers both spellings. "MS UI Gothic"
  // becomes "MS UI GOTHIC", counts as proportional through UI and maps to IPAPGothic. Faces that
  // do not begin with MS are returned as given.
  const QString f = ToQ(face).normalized(QString::NormalizationForm_KC).toUpper();
  if (!f.startsWith("MS")) return ToQ(face);
  const bool proportional = f.contains(QString::fromUtf8(u8"Ｐ").normalized(QString::NormalizationForm_KC)) ||
                            f.contains(" P") || f.contains("UI");
  const bool mincho = f.contains(QString::fromUtf8(u8"明朝"));
  if (mincho) return proportional ? "IPAPMincho" : "IPAMincho";
  return proportional ? "IPAPGothic" : "IPAGothic";
}

void SetFontFace(QWidget* w, std::string_view face) {
  QFont f = w->font();
  f.setFamily(MapFontFace(face));
  w->setFont(f);
}

void CloseInputMethod() {
  if (QInputMethod* im = QGuiApplication::inputMethod()) {
    // Commit comes before hide, so that text still being composed is delivered and not lost.
    im->commit();
    im->hide();
  }
}

// --- Simple controls ------------------------------------------------------------------------

TLabel::TLabel(QWidget* parent, std::string_view caption) : TControlT(parent) {
  setText(ToQ(caption));
  // Keeps a caption that looks like HTML from being shown as rich text.
  setTextFormat(Qt::PlainText);
}

void TLabel::SetCaption(std::string_view caption) { setText(ToQ(caption)); }

void TLabel::AutoSize() { resize(sizeHint()); }

TButton::TButton(QWidget* parent, std::string_view caption) : TControlT(parent) {
  setText(ToQ(caption));
  // Enter does not press a focused button; windows decide what Enter does.
  setAutoDefault(false);
  setDefault(false);
  // OnClick is looked up at each click, so it may be set or replaced after construction.
  QObject::connect(this, &QPushButton::clicked, [this] {
    if (OnClick) OnClick();
  });
}

TCheckBox::TCheckBox(QWidget* parent, std::string_view caption) : TControlT(parent) {
  setText(ToQ(caption));
  // setChecked does not emit clicked, so SetChecked has to call OnClick itself when asked to
  // notify.
  QObject::connect(this, &QCheckBox::clicked, [this] {
    if (OnClick) OnClick();
  });
}

void TCheckBox::SetChecked(bool on, bool notify) {
  const bool changed = on != isChecked();
  setChecked(on);
  if (notify && changed && OnClick) OnClick();
}

// --- Edit ------------------------------------------------------------------------------------

namespace {
// A key event that types text (not a control key, no Ctrl or Alt).
bool TypesText(const QKeyEvent* e) {
  if (e->text().isEmpty() || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return false;
  // Tested by whole code point, so a surrogate pair is not judged by its halves. Keys such as
  // Backspace carry a control character as text and fail here.
  for (char32_t c : e->text().toUcs4())
    if (!QChar::isPrint(c)) return false;
  return true;
}

void ApplyIme(QWidget* w, TImeMode mode) {
  w->setAttribute(Qt::WA_InputMethodEnabled, mode != TImeMode::imDisable);
  // Open and closed are hints to the input method: closed prefers direct (Latin) input.
  Qt::InputMethodHints hints = w->inputMethodHints() & ~(Qt::ImhPreferLatin | Qt::ImhLatinOnly);
  // Both Latin hints were cleared above, so going from closed to another mode leaves none behind.
  if (mode == TImeMode::imClose) hints |= Qt::ImhPreferLatin;
  w->setInputMethodHints(hints);
}

QString ClipboardQText() { return QGuiApplication::clipboard()->text(); }
}  // namespace

TEdit::TEdit(QWidget* parent) : TControlT(parent) {
  setDragEnabled(false);
  // Dropped text would enter through QLineEdit itself, past the byte limit.
  setAcceptDrops(false);
  setContextMenuPolicy(Qt::CustomContextMenu);
  // The standard menu with its paste going through the same filter as typing.
  QObject::connect(this, &QWidget::customContextMenuRequested, [this](const QPoint& pos) {
    QMenu* menu = createStandardContextMenu();
    for (QAction* a : menu->actions())
      if (a->objectName() == QLatin1String("edit-paste")) {
        // The stock connection has to go, or the text would be pasted a second time, uncut.
        a->disconnect();
        QObject::connect(a, &QAction::triggered, [this] { PasteFromClipboard(); });
      }
    menu->exec(mapToGlobal(pos));
    delete menu;
  });
  QObject::connect(this, &QLineEdit::textChanged, [this] {
    if (OnChange) OnChange();
  });
}

// Neither limited nor filtered; a changed text still raises OnChange through textChanged.
void TEdit::SetText(std::string_view text) { setText(ToQ(text)); }

// Zero means no limit, and negative values become zero. Text already present is not cut.
void TEdit::SetMaxLength(int bytes) { maxBytes_ = std::max(0, bytes); }

void TEdit::SetImeMode(TImeMode mode) {
  ime_ = mode;
  ApplyIme(this, mode);
}

int TEdit::SelStart() const {
  // With a selection the cursor may stand at either end, so the start is asked for separately.
  // After one two-byte character, Qt position 1 gives byte 2.
  const int pos = hasSelectedText() ? selectionStart() : cursorPosition();
  return BytePosOf(text(), pos);
}

int TEdit::SelLength() const {
  return hasSelectedText() ? Cp932Bytes(selectedText()) : 0;
}

// Moving the cursor drops the selection, so set the start first and the length after it.
void TEdit::SetSelStart(int bytes) { setCursorPosition(Utf16PosOf(text(), bytes)); }

void TEdit::SetSelLength(int bytes) {
  const int start = hasSelectedText() ? selectionStart() : cursorPosition();
  const int startBytes = BytePosOf(text(), start);
  // The end is found in bytes and mapped back, as one UTF-16 unit may be one or two bytes: from
  // byte 1, a length of 2 over a two-byte character selects one unit.
  const int end = Utf16PosOf(text(), startBytes + bytes);
  setSelection(start, end - start);
}

int TEdit::RoomLeft() const {
  if (maxBytes_ <= 0) return -1;
  // The selection counts as free because an insertion replaces it: with a limit of 10 and 8 bytes
  // of text, 4 of them selected, 6 are left.
  const int used = Cp932Bytes(text()) - (hasSelectedText() ? Cp932Bytes(selectedText()) : 0);
  // Held at 0 because a negative result means no limit, and SetText can leave more text than the
  // limit allows.
  return std::max(0, maxBytes_ - used);
}

void TEdit::InsertText(const QString& t) {
  if (isReadOnly()) return;
  const QString fitted = FitCp932(t, RoomLeft(), allowed_);
  // If nothing fits, the selection stays instead of being deleted.
  if (!fitted.isEmpty()) insert(fitted);
}

void TEdit::CutToClipboard() {
  if (!isReadOnly()) cut();
}

void TEdit::PasteFromClipboard() {
  QString t = ClipboardQText();
  // CR goes and LF becomes a blank, so a CR LF pair gives a single blank in the one-line field.
  t.remove('\r');
  t.replace('\n', ' ');
  InsertText(t);
}

void TEdit::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Paste)) {
    PasteFromClipboard();
    e->accept();
    return;
  }
  if (TypesText(e) && !isReadOnly()) {
    const QString fitted = FitCp932(e->text(), RoomLeft(), allowed_);
    // On this path the event does not reach TControlT, so OnKeyDown is called here.
    if (fitted != e->text()) {
      // Typed text that does not fit (or is not allowed) is refused, the key still seen.
      if (OnKeyDown) {
        int key = VkFromQtKey(e->key(), e->modifiers(), e->text());
        if (key) OnKeyDown(key, ShiftFromQt(e->modifiers()));
      }
      if (!fitted.isEmpty()) insert(fitted);
      e->accept();
      return;
    }
  }
  TControlT::keyPressEvent(e);
}

void TEdit::inputMethodEvent(QInputMethodEvent* e) {
  composing_ = !e->preeditString().isEmpty();
  if (!e->commitString().isEmpty()) {
    const QString fitted = FitCp932(e->commitString(), RoomLeft(), allowed_);
    if (fitted != e->commitString()) {
      // The rebuilt event keeps the composition, attributes and replacement range; only the
      // committed text is cut.
      QInputMethodEvent cut(e->preeditString(), e->attributes());
      cut.setCommitString(fitted, e->replacementStart(), e->replacementLength());
      QLineEdit::inputMethodEvent(&cut);
      return;
    }
  }
  QLineEdit::inputMethodEvent(e);
}

// --- Memo ------------------------------------------------------------------------------------

TMemo::TMemo(QWidget* parent) : TControlT(parent) {
  setTabChangesFocus(true);
  QObject::connect(this, &QPlainTextEdit::textChanged, [this] {
    if (OnChange) OnChange();
  });
}

std::string TMemo::Text() const {
  std::string out;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    // CR LF goes between lines and not after the last, so two lines of two bytes make 6 bytes.
    if (b != document()->begin()) out += "\r\n";
    out += FromQ(b.text());
  }
  return out;
}

void TMemo::SetText(std::string_view text) {
  QString t = ToQ(text);
  // The pair has to be replaced first, or each CR LF would turn into two breaks.
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  t.replace('\r', '\n');
  setPlainText(t);
}

std::string TMemo::Line(int index) const {
  QTextBlock b = document()->findBlockByNumber(index);
  return b.isValid() ? FromQ(b.text()) : std::string();
}

void TMemo::AddLine(std::string_view line) { appendPlainText(ToQ(line)); }

void TMemo::SetImeMode(TImeMode mode) { ApplyIme(this, mode); }

int TMemo::CursorToBytes(int pos) const {
  // Qt counts a line break as one position, the byte count as two. For lines "ab" and "cd", cursor
  // 4 is one character into the second block, which starts at 3, so 2 + 2 + 1 gives byte 5.
  QTextBlock target = document()->findBlock(pos);
  int bytes = 0;
  for (QTextBlock b = document()->begin(); b.isValid() && b != target; b = b.next())
    bytes += Cp932Bytes(b.text()) + 2;
  return bytes + BytePosOf(target.text(), pos - target.position());
}

int TMemo::BytesToCursor(int bytes) const {
  // Reverses CursorToBytes: for the same lines, byte 5 passes the first line and its break (4),
  // leaving 1, and gives 3 + 1 = 4. The last line takes whatever remains.
  QTextBlock b = document()->begin();
  for (; b.isValid(); b = b.next()) {
    const int n = Cp932Bytes(b.text());
    if (bytes <= n || !b.next().isValid()) return b.position() + Utf16PosOf(b.text(), bytes);
    bytes -= n + 2;
    // The byte fell between CR and LF, so the cursor goes to the end of that line.
    if (bytes < 0) return b.position() + static_cast<int>(b.text().size());
  }
  return 0;
}

int TMemo::SelStart() const { return CursorToBytes(textCursor().selectionStart()); }

int TMemo::SelLength() const {
  const QTextCursor c = textCursor();
  return CursorToBytes(c.selectionEnd()) - CursorToBytes(c.selectionStart());
}

std::string TMemo::SelText() const {
  QString t = textCursor().selectedText();
  // Qt marks a line break in selected text with U+2029.
  t.replace(QChar(0x2029), QLatin1String("\r\n"));
  return FromQ(t);
}

void TMemo::SetSelStart(int bytes) {
  // textCursor() returns a copy, so the move takes effect only through setTextCursor.
  QTextCursor c = textCursor();
  c.setPosition(BytesToCursor(bytes));
  setTextCursor(c);
}

int TMemo::LineFromChar(int bytes) const {
  // A negative position asks for the cursor's line. Lines are text blocks numbered from 0, so
  // wrapping does not count.
  const int pos = bytes < 0 ? textCursor().position() : BytesToCursor(bytes);
  return document()->findBlock(pos).blockNumber();
}

int TMemo::LineIndex(int line) const {
  QTextBlock target = document()->findBlockByNumber(line);
  if (!target.isValid()) return -1;
  return CursorToBytes(target.position());
}

int TMemo::RoomLeft() const {
  if (maxBytes_ <= 0) return -1;
  // Text() includes the CR LF pairs, so line breaks use up the limit too.
  return std::max(0, maxBytes_ - (static_cast<int>(Text().size()) - SelLength()));
}

void TMemo::InsertText(const QString& text) {
  if (isReadOnly()) return;
  // Lines are counted with their CR LF; each line break takes two bytes.
  QString t = text;
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  t.replace('\r', '\n');
  // Stays negative throughout when there is no limit. With room 5, "ab", a break and "cde" give
  // "ab" (3 left), the break (1 left) and "c".
  int room = RoomLeft();
  QString out;
  // Walk the text piece by piece so that a line break counts as two bytes.
  const QStringList parts = t.split('\n');
  for (int i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (room >= 0 && room < 2) break;
      out += '\n';
      if (room >= 0) room -= 2;
    }
    const QString fitted = FitCp932(parts[i], room);
    out += fitted;
    if (room >= 0) room -= Cp932Bytes(fitted);
    // A shortened line ends the walk, so that later lines do not follow a gap.
    if (fitted.size() != parts[i].size()) break;
  }
  if (!out.isEmpty()) insertPlainText(out);
}

void TMemo::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Paste)) {
    InsertText(ClipboardQText());
    e->accept();
    return;
  }
  // Enter carries a control character, which TypesText rejects, so it is tested on its own.
  const bool enter = (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
                     !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
  if ((TypesText(e) || enter) && !isReadOnly()) {
    const QString typed = enter ? QString("\n") : e->text();
    const int room = RoomLeft();
    // Enter goes in whole or not at all, as its CR LF needs two bytes.
    const QString fitted = enter ? (room < 0 || room >= 2 ? typed : QString()) : FitCp932(typed, room);
    if (fitted != typed) {
      if (OnKeyDown) {
        int key = VkFromQtKey(e->key(), e->modifiers(), e->text());
        if (key) OnKeyDown(key, ShiftFromQt(e->modifiers()));
      }
      if (!fitted.isEmpty()) insertPlainText(fitted);
      e->accept();
      return;
    }
  }
  TControlT::keyPressEvent(e);
}

void TMemo::inputMethodEvent(QInputMethodEvent* e) {
  composing_ = !e->preeditString().isEmpty();
  if (!e->commitString().isEmpty()) {
    const QString fitted = FitCp932(e->commitString(), RoomLeft());
    if (fitted != e->commitString()) {
      QInputMethodEvent cut(e->preeditString(), e->attributes());
      cut.setCommitString(fitted, e->replacementStart(), e->replacementLength());
      QPlainTextEdit::inputMethodEvent(&cut);
      return;
    }
  }
  QPlainTextEdit::inputMethodEvent(e);
}

void TMemo::insertFromMimeData(const QMimeData* source) {
  // QPlainTextEdit calls this for its own paste and for dropped text, so both keep to the limit.
  if (source && source->hasText()) InsertText(source->text());
}

// --- Combo and list boxes ---------------------------------------------------------------------

TComboBox::TComboBox(QWidget* parent, TComboStyle style) : TControlT(parent) {
  SetStyle(style);
  QObject::connect(this, &QComboBox::activated, [this](int) {
    if (OnClick) OnClick();
    if (OnChange) OnChange();
  });
}

void TComboBox::SetStyle(TComboStyle style) {
  // The line edit exists only while the box is editable, so it is fetched after this call. Its
  // textEdited reports typing, not setEditText.
  setEditable(style == TComboStyle::csDropDown);
  if (isEditable())
    QObject::connect(lineEdit(), &QLineEdit::textEdited, [this] {
      if (OnChange) OnChange();
    });
}

void TComboBox::AddItem(std::string_view text, int tag) { addItem(ToQ(text), tag); }

void TComboBox::SetItemIndex(int index) {
  // setCurrentIndex would otherwise emit signals; blocking silences them for other listeners too.
  QSignalBlocker block(this);
  setCurrentIndex(index);
}

void TComboBox::SetText(std::string_view text) {
  const QString t = ToQ(text);
  if (isEditable()) {
    setEditText(t);
  } else {
    // findText gives -1 for unknown text, which clears the choice.
    SetItemIndex(findText(t));
  }
}

void TComboBox::SetImeMode(TImeMode mode) {
  ApplyIme(this, mode);
  // In an editable box the line edit takes the typing, so it needs the mode as well.
  if (lineEdit()) ApplyIme(lineEdit(), mode);
}

TListBox::TListBox(QWidget* parent) : TControlT(parent) {
  // currentRowChanged also fires for changes by the program; quiet_ silences those made in
  // SetItemIndex.
  QObject::connect(this, &QListWidget::currentRowChanged, [this](int) {
    if (!quiet_ && OnClick) OnClick();
  });
}

void TListBox::AddItem(std::string_view text) {
  // Given the list as parent, the item adds itself to it and is owned by it.
  auto* item = new QListWidgetItem(ToQ(text), this);
  if (itemHeight_ > 0) item->setSizeHint(QSize(0, itemHeight_));
}

std::string TListBox::Items(int index) const {
  const QListWidgetItem* it = item(index);
  return it ? FromQ(it->text()) : std::string();
}

void TListBox::SetItems(int index, std::string_view text) {
  if (QListWidgetItem* it = item(index)) it->setText(ToQ(text));
}

void TListBox::SetItemIndex(int index) {
  quiet_ = true;
  setCurrentRow(index);
  quiet_ = false;
}

void TListBox::SetItemHeight(int pixels) {
  // Remembered for items added later; the loop only reaches those already there.
  itemHeight_ = pixels;
  for (int i = 0; i < count(); ++i) item(i)->setSizeHint(QSize(0, pixels));
}

TPanel::TPanel(QWidget* parent) : TControlT(parent) {}

void TPanel::SetCaption(std::string_view caption) { setToolTip(ToQ(caption)); }

void TPanel::resizeEvent(QResizeEvent* e) {
  TControlT::resizeEvent(e);
  // The new size is already in place here, so the aligned children follow it.
  AlignChildren(this);
}

}  // namespace kiri
