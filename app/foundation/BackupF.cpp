/*
 * Shows the manual backup dialog: the source files, the existing backups, and menus whose choices
 * are stored at once. The constructor builds the controls and announces this PC's state; the lists
 * are filled at first activation, when the root is known. root_ is the folder in use, and
 * FillBackups rereads it whenever the root or the reading style changes. Run passes it to
 * BackUpCon, adds the text dump if that is switched on, and closes the window on success. A timer
 * refreshes the "back" lock while the window is open.
 */
#include "app/foundation/BackupF.h"

#include <algorithm>
#include <exception>

#include "app/foundation/Backup.h"
#include "app/foundation/DataModule.h"
#include "app/foundation/DisplaySettings.h"
#include "app/foundation/MultiPcState.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/Settings.h"
#include "app/foundation/ShellHelpers.h"
#include "app/foundation/Voice.h"
#include "platform/os/FileTree.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"

namespace kiri {
namespace {

// Ten seconds between two refreshes of the lock stamp.
constexpr int kHeartbeatMs = 10000;

bool ContainsWhole(std::string_view text, std::string_view part) {
  // Steps by whole characters, because the second byte of a two-byte CP932 character can equal an
  // ASCII letter and would give a false match in a byte search. Case matters.
  for (std::size_t i = 0; i + part.size() <= text.size(); i = NextCharPos(text, i))
    if (text.compare(i, part.size(), part) == 0) return true;
  return false;
}

// A menu of radio items, the one whose value is current ticked.
void RadioItems(TMenuItem* parent, const std::vector<std::string>& captions, std::string_view current,
                const std::vector<std::string>& values, std::function<void(const std::string&)> store) {
  for (std::size_t i = 0; i < captions.size(); ++i) {
    // Each item owns copies of its value and of the store function, since both are used long after
    // this loop has ended. Captions and values must have the same length, as they are paired by
    // index.
    TMenuItem* item = parent->Add(captions[i], [value = values[i], store](TMenuItem& self) {
      store(value);
      self.SetChecked(true);
    });
    item->RadioItem = true;
    item->GroupIndex = 1;
    // If the stored value matches none of the values, no item starts ticked.
    if (values[i] == current) item->SetChecked(true);
  }
}

}  // namespace

// Serves the display only: BackupMake copies the data folder whatever this list holds. The
// comparison is case-sensitive, so "a.DAT" and "a.dat" are listed but "a.Dat" is not.
std::vector<std::string> BackupSourceFiles(std::string_view dataFolder) {
  std::vector<std::string> out;
  for (const std::string& name : os::FolderEntries(dataFolder))
    if (ContainsWhole(name, ".DAT") || ContainsWhole(name, "dat") || ContainsWhole(name, "ini")) out.push_back(name);
  return out;
}

TBackupF::TBackupF(QWidget* owner) : TForm(owner) {
  SetName("BackupF");
  SetCaption("バックアップ"_sj);
  Label1 = new TLabel(this, "バックアップ元データ"_sj);
  Label1->SetName("Label1");
  Label1->SetBounds(20, 16, 300, 24);
  ListBox1 = new TListBox(this);
  ListBox1->SetName("ListBox1");
  ListBox1->SetBounds(20, 44, 400, 300);
  ListBox1->Tag = 1;
  Label2 = new TLabel(this, "バックアップ先フォルダ"_sj);
  Label2->SetName("Label2");
  Label2->SetBounds(450, 16, 300, 24);
  Memo1 = new TMemo(this);
  Memo1->SetName("Memo1");
  Memo1->SetBounds(450, 44, 500, 60);
  Memo1->SetReadOnly(true);
  Memo1->SetImeMode(TImeMode::imClose);
  Memo1->Tag = 2;
  ListBox2 = new TListBox(this);
  ListBox2->SetName("ListBox2");
  ListBox2->SetBounds(450, 120, 500, 224);
  ListBox2->Tag = 3;
  Button1 = new TButton(this, "実行"_sj);
  Button1->SetName("Button1");
  Button1->SetBounds(450, 360, 140, 40);
  Button1->Tag = 4;
  Button2 = new TButton(this, "キャンセル"_sj);
  Button2->SetName("Button2");
  Button2->SetBounds(610, 360, 140, 40);
  Button2->Tag = 5;
  Timer1 = new TTimer(this);
  Timer1->SetInterval(kHeartbeatMs);
  Timer1->OnTimer = [] { SetTableLockKousin("back", HeartbeatStamp()); };

  TMenuItem* file = Menu().Add("ファイル(&F)"_sj);
  RirekiMenu = file->Add("バックアップ履歴数"_sj);
  {
    std::vector<std::string> captions, values;
    for (int n = 3; n <= 10; ++n) {
      captions.push_back(std::to_string(n) + "個"_sj);
      values.push_back(std::to_string(n));
    }
    // The clamp makes sure that one of the items 3 to 10 is ticked; a stored 0 ticks 3. The result
    // also goes to SetiRec, where BackUpCon looks first.
    const int current = std::clamp(SettingReadInt(Setting::BackupRirekiSu), 3, 10);
    SetiRec.BackupRirekiSu = current;
    RadioItems(RirekiMenu, captions, std::to_string(current), values, [](const std::string& v) {
      SettingWrite(Setting::BackupRirekiSu, v);
      SetiRec.BackupRirekiSu = std::stoi(v);
    });
  }
  FolderMenu = file->Add("バックアップ先フォルダ設定"_sj, [this](TMenuItem&) { ChooseFolder(); });
  YomiMenu = file->Add("バックアップ先の読み方"_sj);
  RadioItems(YomiMenu, {"日付読み"_sj, "リストのとおり"_sj}, SettingRead(Setting::BackupListYomi), {"1", "2"},
             [this](const std::string& v) {
               // Stored before the refill, because FillBackups reads the style from the setting.
               SettingWrite(Setting::BackupListYomi, v);
               FillBackups();
             });
  AutoMenu = file->Add("ｵｰﾄﾊﾞｯｸｱｯﾌﾟ"_sj);
  RadioItems(AutoMenu, {"する"_sj, "しない"_sj}, SettingRead(Setting::AutoBackUp), {"する"_sj, "しない"_sj},
             [](const std::string& v) {
               SettingWrite(Setting::AutoBackUp, v);
               SetiRec.AutoBackupFlag = v == "する"_sj;
             });
  TextMenu = file->Add("テキストファイルバックアップ"_sj);
  // No copy is kept in memory; Run reads this setting again after the backup.
  RadioItems(TextMenu, {"する"_sj, "しない"_sj}, SettingRead(Setting::TextBackup), {"する"_sj, "しない"_sj},
             [](const std::string& v) { SettingWrite(Setting::TextBackup, v); });
  file->Add("終了(&X)"_sj, [this](TMenuItem&) { Close(); });

  ListBox1->OnEnter = [this] {
    const int i = ListBox1->ItemIndex();
    Announce("バックアップ元　データ "_sj + (i >= 0 ? ListBox1->Items(i) : std::string()));
  };
  ListBox1->OnKeyUp = [this](int& key, TShiftState) {
    const int i = ListBox1->ItemIndex();
    if (i >= 0) ListBoxYomi(ListBox1, key, ListBox1->Items(i));
  };
  Memo1->OnEnter = [this] { Announce("バックアップ先フォルダ "_sj + root_); };
  Memo1->OnKeyUp = [this](int& key, TShiftState) { MemoKeyYomi(*Memo1, key); };
  ListBox2->OnEnter = [this] { SpeakBackup("バックアップ先データ "_sj); };
  ListBox2->OnKeyUp = [this](int& key, TShiftState) {
    const int i = ListBox2->ItemIndex();
    if (i >= 0) ListBoxYomi(ListBox2, key, ListBox2->Items(i));
  };
  // The button pointer is captured by value, as the loop variable is gone when the event fires.
  for (TButton* b : {Button1, Button2}) b->OnEnter = [b] { SoundYomi(b->Caption() + RoleWord(TRole::Button)); };
  Button1->OnClick = [this] { Run(); };
  Button2->OnClick = [this] { Close(); };

  // The state for "back" is set before the timer starts refreshing the lock under the same key.
  SetTableJyotaiSet("back", SetiRec.PcId);
  Timer1->SetEnabled(true);
  ApplyDisplaySettings(*this);
  Maximize();
}

std::string TBackupF::BackupName(int index) const {
  // Returns the folder's real name, while the list box may show it as a spoken date. An index
  // outside the list, such as -1 for no selection, gives an empty string.
  return index >= 0 && index < static_cast<int>(backups_.size()) ? backups_[static_cast<std::size_t>(index)]
                                                                   : std::string();
}

void TBackupF::FillBackups() {
  const std::string yomi = SettingRead(Setting::BackupListYomi);
  // backups_ and ListBox2 are filled in the same order, so a list index is valid for both;
  // changing one without the other would make BackupName return the wrong folder.
  backups_ = BackupListEntries(root_);
  ListBox2->ClearItems();
  for (const std::string& name : backups_) ListBox2->AddItem(BackupFolderYomi(name, yomi));
  if (ListBox2->Count() > 0) ListBox2->SetItemIndex(0);
  Memo1->SetText(root_);
}

void TBackupF::SpeakBackup(std::string_view prefix) {
  const int i = ListBox2->ItemIndex();
  if (i < 0)
    Announce("バックアップ先データ なし"_sj);
  else
    Announce(std::string(prefix) + ListBox2->Items(i));
}

void TBackupF::FormActivate() {
  // Activation can come again, for instance after a message box. The flag is set before the first
  // message below, so the lists are not filled twice.
  if (filled_) return;
  filled_ = true;
  bool made = false;
  // Has to precede FillBackups, which lists whatever root_ names.
  root_ = ManualBackupRoot(&made);
  if (made)
    MessageBox("プログラムのあるフォルダにBackUpPh"_sj + "\r\n" + "というバックアップ先のフォルダを作成します"_sj,
               CaptionKakunin());
  for (const std::string& name : BackupSourceFiles(SetiRec.DataFolder)) ListBox1->AddItem(name);
  if (ListBox1->Count() > 0) ListBox1->SetItemIndex(0);
  FillBackups();
  ListBox1->SetFocus();
  Announce("バックアップ元データ"_sj + " " + (ListBox1->Count() > 0 ? ListBox1->Items(0) : std::string()));
}

void TBackupF::FormKeyDown(int& key, TShiftState) {
  // Called while the key still has its value; Escape is set to 0 below so that it is not handled
  // further.
  RememberSelection(ActiveControl(), key);
  if (key == vk::Escape) {
    key = 0;
    Close();
  }
}

void TBackupF::ChooseFolder() {
  std::string chosen = root_;
  if (!FolderSelect(chosen)) return;
  const std::string root = PathDelimAdd(chosen) + "BackUpPh";
  if (!os::FolderExists(root)) {
    if (MessageBox(root + "\r\n" + "(BackUpPhを作成します)"_sj, CaptionKakunin(), TMsgButtons::YesNo) != IDYES)
      return;
    if (!ForceFolder(root)) {
      MessageBox("フォルダを作成できません"_sj + "\r\n" + root, CaptionKakunin());
      return;
    }
  }
  // Reached once the folder exists; cancelling or a failed creation leaves the old root in force.
  // root_, the setting and SetiRec have to change together, since other code reads the latter two.
  root_ = root;
  SettingWrite(Setting::BackupFolder, root_);
  SetiRec.BackupFolder = root_;
  FillBackups();
  Memo1->SetFocus();
  Announce("バックアップ先フォルダ"_sj + " " + root_);
}

void TBackupF::Run() {
  if (MessageBox("バックアップを実行しますか"_sj, "バックアップ確認"_sj, TMsgButtons::YesNo) != IDYES) return;
  // The root should hold nothing but backups, because BackupHistoryTrim counts other entries too
  // and deletes the folders among them.
  if (BackupRootHasOtherEntries(root_)) {
    MessageBox("バックアップ先フォルダに不必要なファイルがありますのでフォルダを作成します"_sj, CaptionKakunin());
    root_ += "BackUpPh";
    ForceFolder(root_);
    SettingWrite(Setting::BackupFolder, root_);
    SetiRec.BackupFolder = root_;
  }
  try {
    const std::string stamp = BackUpCon(root_);
    // The dump needs the stamp that BackUpCon returned: a fresh clock reading could name a
    // different minute and miss the folder.
    if (SettingRead(Setting::TextBackup) == "する"_sj) {
      if (DataModule9 == nullptr) throw std::runtime_error("データベースに接続していません"_sj);
      TextDumpWrite(*DataModule9, root_ + "\\" + stamp + "\\kartedat\\text");
    }
  } catch (const std::exception& e) {
    // BackUpCon may already have added and trimmed folders when the dump fails, so the list is
    // read again before the message. The window then stays open for another try.
    FillBackups();
    MessageBox("バックアップできませんでした"_sj + "\r\n" + e.what(), CaptionKakunin());
    return;
  }
  Close();
}

}  // namespace kiri
