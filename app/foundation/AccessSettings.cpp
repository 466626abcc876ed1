/*
 * Runs three modal settings windows from the keyboard, speaking each move through Announce, and
 * saves what the user confirms. Each constructor builds and wires the controls, the first
 * FormActivate fills them in, and FormKeyDown passes keys to the handlers, setting a key to 0 once
 * it is dealt with. Confirmed values go to SetiRec and, where a data module exists, to the
 * settings row of the database; SetiRec.KekkaFlag then tells the opener that something was stored.
 * Passwords pass through StoredPasswordForm on their way to storage, so the windows may hold
 * either clear text or a hash until then.
 */
#include "app/foundation/AccessSettings.h"

#include <algorithm>
#include <exception>

#include "app/foundation/DataModule.h"
#include "app/foundation/DisplaySettings.h"
#include "app/foundation/HelpPF.h"
#include "app/foundation/InputPF.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/Settings.h"
#include "app/foundation/ShellHelpers.h"
#include "app/foundation/SqlHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "app/foundation/Voice.h"
#include "db/sql/KiriQuery.h"
#include "platform/data/Field.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StringGrid.h"

namespace kiri {
namespace {

// Cuts bytes up to 0x20 (blanks, tabs, line breaks) from both ends, so " 12 " gives "12" and a
// text of blanks gives "". The cast to unsigned matters: the bytes of Japanese characters are 0x80
// and above, which a signed char would hold as negative numbers and take for blanks.
std::string Trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

// Folds only a to z, independent of the locale, so "pc-01" equals "PC-01". The length test comes
// first because the loop uses one index for both texts.
bool SameNameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

const std::string& Kakunin() { return CaptionKakunin(); }

// The grid of the administrator settings.
constexpr int kServerRow = 1, kAdminRow = 2, kFirstUserRow = 3, kLastRow = 6;
// Column 0 holds the row's title. The rights stand in columns 2 to 4 in the order of
// UserPasswordEntry::Rights, so right r is in column 2 + r.
constexpr int kPasswordCol = 1, kFirstRightCol = 2, kLastCol = 4;
// Key and column names under which the widths are stored. The constructor reads with the same pair
// that OnEndColumnSize writes with; changing one side alone would lose the link to the saved
// widths.
constexpr char kGridKey[] = "serverset";
constexpr char kGridColumns[] = "syu,pasword,user,karte,yotei";
// The mark is data as well as display: a right is on exactly when its cell equals this text, and
// Touroku and CellSpeech read it back that way.
const std::string& Mark() { return "●"_sj; }
// What a password cell shows: never the password, only whether there is one.
const std::string& MaskText() { return "****"_sj; }

}  // namespace

std::vector<std::string> ClientServerList(std::string_view shareList, std::string_view ownName) {
  std::vector<std::string> out;
  const std::string servers = ServerListGet(shareList);
  const int n = servers.empty() ? 0 : CommaItemCount(servers);
  // Items are counted from 1. Blank names are dropped, the order of the share list is kept, and a
  // name listed twice stays twice.
  for (int i = 1; i <= n; ++i) {
    std::string name = CommaItemStr(servers, i);
    if (!name.empty() && !SameNameAscii(name, ownName)) out.push_back(std::move(name));
  }
  return out;
}

// ---- TPasswordF -----------------------------------------------------------------------

TPasswordF::TPasswordF(QWidget* owner) : TForm(owner) {
  SetName("PasswordF");
  SetCaption("起動パスワード設定"_sj);
  Label1 = new TLabel(this, "新規パスワード"_sj);
  Label1->SetName("Label1");
  Label1->SetBounds(20, 24, 140, 24);
  Edit1 = new TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetBounds(170, 20, 180, 28);
  Label2 = new TLabel(this, "変更ﾊﾟｽﾜｰﾄﾞ"_sj);
  Label2->SetName("Label2");
  Label2->SetBounds(20, 64, 140, 24);
  Edit2 = new TEdit(this);
  Edit2->SetName("Edit2");
  Edit2->SetBounds(170, 60, 180, 28);
  Button1 = new TButton(this, "パスワードの解除"_sj);
  Button1->SetName("Button1");
  Button1->SetBounds(170, 100, 180, 32);
  // Digits only, shown as "*", never echoed key by key.
  for (TEdit* e : {Edit1, Edit2}) {
    e->SetPasswordChar(true);
    e->SetAllowedChars(QStringLiteral("0123456789"));
    e->SetImeMode(TImeMode::imDisable);
  }
  // The caption is read when the focus arrives, not here, because FormActivate and Edit1Return
  // change the labels later.
  Edit1->OnEnter = [this] { Announce(Label1->Caption() + RoleWord(TRole::Edit)); };
  Edit2->OnEnter = [this] { Announce(Label2->Caption() + RoleWord(TRole::Edit)); };
  Button1->OnEnter = [this] { Announce(Button1->Caption() + RoleWord(TRole::Button)); };
  Button1->OnClick = [this] { Button1Click(); };
  ApplyDisplaySettings(*this);
  // Height for the first row alone; Edit1Return enlarges the window when the second step appears.
  SetClientSize(400, Edit1->Top() + 100);
}

// The body runs once. A second activation would otherwise hide Edit2 and Button1 again after
// Edit1Return had shown them.
void TPasswordF::FormActivate() {
  if (activated_) return;
  activated_ = true;
  Label2->SetVisible(false);
  Edit2->SetVisible(false);
  Button1->SetVisible(false);
  // An empty StartPassword means none is set, so Edit1 takes the new one at once; otherwise Edit1
  // asks for the current one first.
  Label1->SetCaption(SetiRec.StartPassword.empty() ? "新規パスワード"_sj : "更新パスワード"_sj);
  SetClientSize(400, Edit1->Top() + 100);
  Edit1->SetFocus();
  Announce(Label1->Caption() + RoleWord(TRole::Edit));
}

// Return is taken only in the two edits. On Button1 the key is left as it is, for the button
// itself.
void TPasswordF::FormKeyDown(int& key, TShiftState) {
  if (key == vk::Escape) {
    key = 0;
    Close();
  } else if (key == vk::F1) {
    key = 0;
    HelpOpen();
  } else if (key == vk::Return) {
    QWidget* active = ActiveControl();
    if (active == Edit1) {
      key = 0;
      Edit1Return();
    } else if (active == Edit2) {
      key = 0;
      Edit2Return();
    }
  }
}

// Edit1 has two roles. With a password set, the entry must match it, and a match opens the second
// step: Edit2 for a new password, Button1 to release the old one. With none set, the entry is
// itself the new password.
void TPasswordF::Edit1Return() {
  const std::string entry = Trimmed(Edit1->Text());
  if (!SetiRec.StartPassword.empty()) {
    if (!StoredPasswordMatches(entry, SetiRec.StartPassword)) {
      MessageBox("パスワードが違います"_sj, Kakunin(), TMsgButtons::OK);
      Edit1->SetText("");
      return;
    }
    Label2->SetCaption("新規パスワード"_sj);
    Label2->SetVisible(true);
    Edit2->SetVisible(true);
    Button1->SetVisible(true);
    // The focus moves before Edit1 is disabled, since a focused control that is disabled loses the
    // focus by itself. Disabling Edit1 also keeps the first step from being run again.
    Edit2->SetFocus();
    Edit1->SetEnabled(false);
    SetClientSize(400, Button1->Top() + 100);
    return;
  }
  // An empty entry leaves the window open and asks nothing. After the question below the window
  // closes either way, and only Yes stores.
  if (entry.empty()) return;
  if (MessageBox("新規パスワードを設定しますか"_sj, Kakunin(), TMsgButtons::YesNo) == IDYES) Store(entry);
  Close();
}

// Edit2 is hidden until Edit1Return has matched the current password, so no further check is made
// here.
void TPasswordF::Edit2Return() {
  const std::string entry = Trimmed(Edit2->Text());
  if (entry.empty()) return;
  if (MessageBox("新規パスワードを設定しますか"_sj, Kakunin(), TMsgButtons::YesNo) == IDYES) Store(entry);
  Close();
}

// Cancel keeps the window open, No closes it with the password unchanged, and Yes stores "", which
// stands for no password.
void TPasswordF::Button1Click() {
  const int answer = MessageBox("パスワードを解除しますか"_sj, Kakunin(), TMsgButtons::YesNoCancel);
  if (answer == IDCANCEL) return;
  if (answer == IDYES) Store("");
  Close();
}

// StartPasswordStore updates both the settings row and SetiRec. Without a data module only SetiRec
// is set, in the same stored form, so later comparisons work alike.
void TPasswordF::Store(std::string_view password) {
  if (DataModule9) StartPasswordStore(*DataModule9, password);
  else SetiRec.StartPassword = StoredPasswordForm(password);
  SetiRec.KekkaFlag = true;
}

// ---- TCliantSetF ----------------------------------------------------------------------

TCliantSetF::TCliantSetF(QWidget* owner) : TForm(owner) {
  SetName("CliantSetF");
  SetCaption("設定"_sj);
  ListBox1 = new TListBox(this);
  ListBox1->SetName("ListBox1");
  ListBox1->SetBounds(20, 20, 360, 200);
  Label1 = new TLabel(this, "サーバー名"_sj);
  Label1->SetName("Label1");
  Label1->SetBounds(20, 234, 100, 24);
  Edit1 = new TEdit(this);
  Edit1->SetName("Edit1");
  Edit1->SetBounds(130, 230, 250, 28);
  Edit1->SetImeMode(TImeMode::imClose);
  Button1 = new TButton(this, "登録"_sj);
  Button1->SetName("Button1");
  Button1->SetBounds(130, 270, 120, 32);
  ListBox1->OnEnter = [this] { SpeakEntry("ネットワークの　選択 "_sj); };
  ListBox1->OnKeyDown = [this](int& key, TShiftState) { ListKey(key); };
  Edit1->OnEnter = [this] { Announce(Label1->Caption() + RoleWord(TRole::Edit) + Edit1->Text()); };
  Edit1->OnKeyUp = [this](int& key, TShiftState) { EditKeyYomi(*Edit1, key); };
  Button1->OnEnter = [this] { Announce(Button1->Caption() + RoleWord(TRole::Button)); };
  Button1->OnClick = [this] { Button1Click(); };
  ApplyDisplaySettings(*this);
  // Set after ApplyDisplaySettings so that this size is the last one applied; 0 or less leaves the
  // list as it is.
  if (SetiRec.FontSize > 0) ListBox1->SetFontSize(SetiRec.FontSize);
  SetClientSize(400, 320);
}

// The list is filled once, because AddItem appends and a second run would show each server twice.
// Selecting the first entry gives Button1Click a name even if the user never moves.
void TCliantSetF::FormActivate() {
  if (activated_) return;
  activated_ = true;
  for (const std::string& name : ClientServerList(NetShareListGet(), ComputerNameGet())) ListBox1->AddItem(name);
  if (ListBox1->Count() > 0) ListBox1->SetItemIndex(0);
  ListBox1->SetFocus();
  SpeakEntry("ネットワークの　選択 "_sj);
}

// With nothing selected ItemIndex is negative and only the prefix is spoken.
void TCliantSetF::SpeakEntry(std::string_view prefix) {
  const int i = ListBox1->ItemIndex();
  Announce(std::string(prefix) + (i >= 0 ? ListBox1->Items(i) : std::string()));
}

// Moves the selection itself and speaks the entry. The key is cleared even for an empty list, so
// the list box does not move as well. The early return also protects the clamp, whose upper bound
// would be -1 at n = 0. With three entries and the last selected, Down gives clamp(3, 0, 2) = 2,
// so the last entry is simply spoken again.
void TCliantSetF::ListKey(int& key) {
  if (key != vk::Up && key != vk::Down) return;
  const int n = ListBox1->Count();
  const int i = ListBox1->ItemIndex();
  const int step = key == vk::Up ? -1 : 1;
  key = 0;
  if (n == 0) return;
  const int to = std::clamp(i + step, 0, n - 1);
  ListBox1->SetItemIndex(to);
  ListBoxYomi(ListBox1, 0, ListBox1->Items(to));
}

void TCliantSetF::FormKeyDown(int& key, TShiftState) {
  // Needs the key as pressed, so it comes before the branches that set it to 0.
  RememberSelection(ActiveControl(), key);
  if (key == vk::Escape) {
    key = 0;
    Close();
  } else if (key == vk::F1) {
    key = 0;
    HelpOpen();
  } else if (key == vk::Return && ActiveControl() == Edit1) {
    key = 0;
    Button1Click();
  }
}

void TCliantSetF::Button1Click() {
  const std::string typed = Trimmed(Edit1->Text());
  if (ListBox1->Count() == 0 && typed.empty()) {
    MessageBox("ネットワークの選択がありませんので、サーバー名を入力してください"_sj, Kakunin(), TMsgButtons::OK);
    return;
  }
  const int i = ListBox1->ItemIndex();
  // A typed name wins over the list. Items(0) exists here: with nothing typed, the test above has
  // already returned for an empty list.
  const std::string name = !typed.empty() ? typed : (i >= 0 ? ListBox1->Items(i) : ListBox1->Items(0));
  if (MessageBox("サーバー名 "_sj + name + "で設定しますか"_sj, Kakunin(), TMsgButtons::YesNo) != IDYES) return;
  SettingWrite(Setting::ServerName, name);
  SetiRec.ServerName = name;
  // The name is kept even when it gives no address; the session is then left as it is.
  SetiRec.ServerIp = HostToIp(name);
  if (!SetiRec.ServerIp.empty() && DataModule9) DataModule9->DBConnect();
  SetiRec.KekkaFlag = true;
  Close();
}

// ---- TserverSetF ----------------------------------------------------------------------

TserverSetF::TserverSetF(QWidget* owner) : TForm(owner) {
  SetName("serverSetF");
  SetCaption("管理者設定"_sj);
  Grid1 = new TStringGrid(this);
  Grid1->SetName("Grid1");
  Grid1->SetAlign(TAlign::alClient);
  Grid1->SetFixedRows(1);
  Grid1->SetColCount(5);
  // One heading row, the server row, the administrator row and four user rows; these sizes must
  // agree with the row and column constants above.
  Grid1->SetRowCount(7);
  TMenuItem* file = Menu().Add("ファイル"_sj);
  PasswordItem = file->Add("ﾊﾟｽﾜｰﾄﾞ訂正"_sj, [this](TMenuItem&) { PasswordEdit(); });
  TourokuItem = file->Add("登録"_sj, [this](TMenuItem&) { Touroku(); });
  file->Add("終了(&X)"_sj, [this](TMenuItem&) { Close(); });
  // PasswordItem follows the current cell through CellMoved. TourokuItem stays off until a right
  // or a password is changed.
  PasswordItem->SetEnabled(false);
  TourokuItem->SetEnabled(false);
  ApplyDisplaySettings(*this);
  ApplyGridDisplay(*Grid1);
  if (SetiRec.GridRowHeight > 0) Grid1->SetAllRowHeights(SetiRec.GridRowHeight);

  const int defaults[5] = {120, 120, 60, 60, 60};
  // Stored widths are used only when a base folder is set, the same condition under which
  // OnEndColumnSize saves them.
  const std::string stored = SetiRec.BaseFolder.empty() ? std::string() : GridSizeRead(kGridKey, kGridColumns);
  for (int c = 0; c < 5; ++c) {
    int w = defaults[c];
    // The try stands inside the loop, so one damaged width costs only its own column. A width of 0
    // or less also keeps the default.
    try {
      if (!stored.empty()) {
        const int read = NumStrToInt(CommaItemStr(stored, c + 1));
        if (read > 0) w = read;
      }
    } catch (const std::exception&) {
      // A damaged width keeps the default.
    }
    Grid1->SetColWidths(c, w);
  }
  // Refuses cells outside the usable area for moves the grid makes itself and updates the menu for
  // those it allows.
  Grid1->OnSelectCell = [this](int col, int row, bool& can) {
    can = Selectable(col, row);
    if (can) CellMoved(col, row);
  };
  Grid1->OnEndColumnSize = [this](int) {
    if (!SetiRec.BaseFolder.empty()) GridSizeWrite(kGridKey, kGridColumns, Grid1->ColWidthsText(0, 4));
  };
  SetClientSize(520, 300);
}

// Rows 1 and 2 have no rights, so they end at column 1: column 2 is refused in row 2 and accepted
// in row 3. The key handlers rely on column 0 being selectable in every data row.
bool TserverSetF::Selectable(int col, int row) const {
  if (row < kServerRow || row > kLastRow || col < 0 || col > kLastCol) return false;
  return !(row < kFirstUserRow && col >= kFirstRightCol);
}

void TserverSetF::Fill() {
  const std::string titles[5] = {"種別"_sj, "ﾊﾟｽﾜｰﾄﾞ"_sj, "ﾕｰｻﾞｰ"_sj, "ｶﾙﾃ"_sj, "予定"_sj};
  for (int c = 0; c < 5; ++c) Grid1->SetCells(c, 0, titles[c]);
  // This computer becomes the server.
  const std::string own = ComputerNameGet();
  // Opening the window is enough to store this name; it does not wait for Touroku.
  SettingWrite(Setting::ServerName, own);
  SetiRec.ServerName = own;
  Grid1->SetCells(0, kServerRow, "サーバー名"_sj);
  Grid1->SetCells(kPasswordCol, kServerRow, own);
  Grid1->SetCells(0, kAdminRow, "管理者"_sj);
  // Index 0 is the administrator's password and index u that of user u, so passwords_[i] belongs
  // to grid row 2 + i. PassList is read from entry 1 on.
  passwords_[0] = SetiRec.StartPassword;
  for (int u = 1; u <= kUserPasswordRows; ++u) {
    const int row = kFirstUserRow + u - 1;
    Grid1->SetCells(0, row, "クライアント"_sj + std::to_string(u));
    passwords_[u] = PassList[u].Password;
    // Rights are comma items counted from 1: "1,0,1" puts the mark in columns 2 and 4 and leaves
    // column 3 empty.
    for (int r = 0; r < 3; ++r)
      Grid1->SetCells(kFirstRightCol + r, row, CommaItemStr(PassList[u].Kengen, r + 1) == "1" ? Mark() : "");
  }
  for (int i = 0; i < 5; ++i) Grid1->SetCells(kPasswordCol, kAdminRow + i, passwords_[i].empty() ? "" : MaskText());
}

// Filling again on a later activation would throw away changes not yet registered, hence the
// guard.
void TserverSetF::FormActivate() {
  if (activated_) return;
  activated_ = true;
  Fill();
  Grid1->SetFocus();
  Grid1->SetCurrentCell(0, kServerRow);
  // Called directly so that the menu state is right whether or not SetCurrentCell raises
  // OnSelectCell.
  CellMoved(0, kServerRow);
  Announce(Caption() + "　"_sj + RowSpeech(0, kServerRow));
}

// The server row is left out because its column 1 holds the computer's name, not a password.
void TserverSetF::CellMoved(int col, int row) {
  PasswordItem->SetEnabled(col == kPasswordCol && row >= kAdminRow && row <= kLastRow);
}

std::string TserverSetF::CellSpeech(int col, int row) const {
  const std::string title = Grid1->Cells(col, 0);
  // Title and name are spoken together whatever the column, as this row has nothing else.
  if (row == kServerRow) return Grid1->Cells(0, kServerRow) + " " + Grid1->Cells(kPasswordCol, kServerRow);
  // A password cell is never spoken: its title alone.
  if (col == kPasswordCol) return title;
  if (col >= kFirstRightCol) return title + BoolToChkStr(Grid1->Cells(col, row) == Mark());
  return title + " " + Grid1->Cells(col, row);
}

// Speaks from the given column to the row's last usable one: from column 2 in a user row, just the
// three rights. The server row is handled first, since CellSpeech gives the whole row for each
// column and the loop would say it twice.
std::string TserverSetF::RowSpeech(int col, int row) const {
  if (row == kServerRow) return CellSpeech(0, row);
  std::string text;
  const int last = row < kFirstUserRow ? kPasswordCol : kLastCol;
  for (int c = col; c <= last; ++c) text += (text.empty() ? "" : " ") + CellSpeech(c, row);
  return text;
}

// The cursor moves only to a selectable cell. At the top or bottom the edge word and the current
// row are spoken instead. Going up from row 3 in column 2 would land on row 2, which has no
// rights, so the move is refused with its own message.
void TserverSetF::MoveRow(int delta) {
  const int col = Grid1->Col(), row = Grid1->Row();
  const int to = row + delta;
  if (to < kServerRow) {
    Announce(EdgeTop() + RowSpeech(col, row));
    return;
  }
  if (to > kLastRow) {
    Announce(EdgeBottom() + RowSpeech(col, row));
    return;
  }
  if (!Selectable(col, to)) {
    Announce("移動できない区域"_sj);
    return;
  }
  Grid1->SetCurrentCell(col, to);
  CellMoved(col, to);
  Announce(RowSpeech(col, to));
}

void TserverSetF::MoveCol(int delta) {
  const int col = Grid1->Col(), row = Grid1->Row();
  const int to = col + delta;
  // The last usable column depends on the row, so Right from column 1 is already the edge in rows
  // 1 and 2.
  if (to < 0 || !Selectable(to, row)) {
    Announce((delta < 0 ? EdgeLeft() : EdgeRight()) + CellSpeech(col, row));
    return;
  }
  Grid1->SetCurrentCell(to, row);
  CellMoved(to, row);
  Announce(CellSpeech(to, row));
}

void TserverSetF::MoveEdge(bool right, bool) {
  const int row = Grid1->Row();
  // Starts at the far column and steps left to a usable one: End in row 2 tries 4, 3 and 2 and
  // stops at 1. Column 0 is usable in every data row, which ends the loop.
  int to = right ? kLastCol : 0;
  while (!Selectable(to, row)) --to;
  Grid1->SetCurrentCell(to, row);
  CellMoved(to, row);
  Announce((right ? EdgeRight() : EdgeLeft()) + CellSpeech(to, row));
}

void TserverSetF::ToggleRight() {
  const int col = Grid1->Col(), row = Grid1->Row();
  if (row < kFirstUserRow || col < kFirstRightCol) return;
  // The new state is taken before the cell is written, since the cell is the only place the right
  // is kept until Touroku.
  const bool on = Grid1->Cells(col, row) != Mark();
  Grid1->SetCells(col, row, on ? Mark() : "");
  TourokuItem->SetEnabled(true);
  Announce(Grid1->Cells(col, 0) + " " + BoolToChkStr(on));
}

// The grid keys work only while Grid1 has the focus. They are cleared after handling, even when no
// move was possible, so that the grid does not act on them a second time.
void TserverSetF::FormKeyDown(int& key, TShiftState shift) {
  const int k = key;
  if (k == vk::Escape) {
    key = 0;
    Close();
    return;
  }
  if (ActiveControl() != Grid1) return;
  if (k == vk::Up || k == vk::Down) MoveRow(k == vk::Up ? -1 : 1);
  else if (k == vk::Left || k == vk::Right) MoveCol(k == vk::Left ? -1 : 1);
  else if (k == vk::Home || k == vk::End) MoveEdge(k == vk::End, (shift & ssCtrl) != 0);
  else if (k == vk::Space) ToggleRight();
  else return;
  key = 0;
}

void TserverSetF::PasswordEdit() {
  const int col = Grid1->Col(), row = Grid1->Row();
  if (col != kPasswordCol || row < kAdminRow || row > kLastRow) return;
  // A reference, so the assignment below changes passwords_ itself; row 2 is index 0 and row 6
  // index 4.
  std::string& kept = passwords_[row - kAdminRow];
  SetiRec.ModeStr = "passwordset";
  // The dialog gets the value as kept; an answer left unchanged keeps it.
  HikisuStr = kept;
  (new TInputF(this))->ShowModal();
  const std::string answer = HikisuStr;
  // HikisuStr is shared program state, so the password is copied out and removed from it at once,
  // also when the dialog was cancelled.
  HikisuStr.clear();
  if (!SetiRec.KekkaFlag) return;
  // A changed answer is kept as typed and becomes a hash only in Touroku. Closing the window
  // without registering drops it.
  if (answer != kept) {
    kept = answer;
    TourokuItem->SetEnabled(true);
  }
  Grid1->SetCells(col, row, kept.empty() ? "" : MaskText());
}

void TserverSetF::Touroku() {
  if (MessageBox("管理者設定の登録をしますか"_sj, Kakunin(), TMsgButtons::YesNo) != IDYES) return;
  std::array<UserPasswordEntry, kUserPasswordRows> entries;
  bool anyRight = false;
  // User u, counted from 0 here, has grid row 3 + u and password index u + 1, because index 0 is
  // the administrator's.
  for (int u = 0; u < kUserPasswordRows; ++u) {
    const int row = kFirstUserRow + u;
    entries[u].Title = Grid1->Cells(0, row);
    entries[u].Password = passwords_[u + 1];
    for (int r = 0; r < 3; ++r) {
      entries[u].Rights[r] = Grid1->Cells(kFirstRightCol + r, row) == Mark();
      anyRight = anyRight || entries[u].Rights[r];
    }
  }
  // Hashed once, here. StoredPasswordForm leaves a hash alone, so koumoku1, the "管理者" line and
  // SetiRec all receive the same text, which separate hashing would not ensure.
  const std::string start = StoredPasswordForm(passwords_[0]);
  if (DataModule9) {
    TKiriQuery& q = *DataModule9->KiriQuery1;
    q.Close();
    q.SQL().Clear();
    q.SQL().Add("SELECT memo1 FROM UserTable WHERE " + std::string(kSettingsRowPredicate));
    q.Open();
    // The old memo must be read before the row is written, because UserPasswordText carries over
    // its lines that are not passwords. No row counts as an empty memo.
    const std::string oldMemo = q.Eof() ? std::string() : q.FieldByName("memo1").AsString();
    q.Close();
    const std::string memo = UserPasswordText(start, entries, oldMemo);
    SettingsRowWrite(*DataModule9, start, &memo);
    // Rebuilds the list in memory from the text just written, so both hold the same hashes.
    PassListFromText(memo);
  }
  SetiRec.StartPassword = start;
  SetiRec.UserPassUmu = anyRight;
  SetiRec.KekkaFlag = true;
  Close();
}

// ---- Opening --------------------------------------------------------------------------

void OpenPasswordWindow(QWidget* owner) { (new TPasswordF(owner))->ShowModal(); }

void OpenClientSettingsWindow(QWidget* owner) {
  if (SetiRec.PcId.empty()) SetiRec.PcId = ComputerNameGet();
  (new TCliantSetF(owner))->ShowModal();
}

void OpenServerSettingsWindow(QWidget* owner) { (new TserverSetF(owner))->ShowModal(); }

}  // namespace kiri
