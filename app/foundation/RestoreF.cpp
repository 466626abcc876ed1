/*
 * Shows the backups under one root and restores the one the user picks, speaking the controls as
 * they get focus. Activation refills the list, which keeps the folder names and their displayed
 * readings in the same order, so a list index leads back to the real folder. Run asks for
 * confirmation, calls the restore and, on success, leaves a word in HikisuStr before closing.
 * After a failure the window stays open for another choice.
 */
#include "app/foundation/RestoreF.h"

#include <exception>

#include "app/foundation/Backup.h"
#include "app/foundation/DisplaySettings.h"
#include "app/foundation/HelpPF.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/Restore.h"
#include "app/foundation/Settings.h"
#include "app/foundation/Voice.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"

namespace kiri {
namespace {

const std::string& NoDataMessage() { return "復元するデータがありません"_sj; }

}  // namespace

std::string RestoreRoot() {
  // Any number other than 2 falls to the manual root, not just 3.
  if (SetiRec.SentakuNo == 2) return SetiRec.BaseFolder + "\\AutoBackUp";
  return ManualBackupRoot();
}

TRestoreF::TRestoreF(QWidget* owner) : TForm(owner) {
  SetName("RestoreF");
  SetCaption("復元"_sj);
  Label1 = new TLabel(this, "復元元データ"_sj);
  Label1->SetName("Label1");
  Label1->SetBounds(20, 16, 300, 24);
  Memo1 = new TMemo(this);
  Memo1->SetName("Memo1");
  Memo1->SetBounds(20, 44, 500, 60);
  Memo1->SetImeMode(TImeMode::imClose);
  Memo1->Tag = 1;
  ListBox1 = new TListBox(this);
  ListBox1->SetName("ListBox1");
  ListBox1->SetBounds(20, 120, 500, 260);
  ListBox1->Tag = 2;
  Button1 = new TButton(this, "実行"_sj);
  Button1->SetName("Button1");
  Button1->SetBounds(20, 400, 140, 40);
  Button1->Tag = 3;
  Button2 = new TButton(this, "キャンセル"_sj);
  Button2->SetName("Button2");
  Button2->SetBounds(180, 400, 140, 40);
  Button2->Tag = 4;

  TMenuItem* file = Menu().Add("ファイル(&F)"_sj);
  YomiMenu = file->Add("復元元の読み方"_sj);
  const std::string yomi = SettingRead(Setting::BackupListYomi);
  const std::pair<const char*, std::string> items[] = {{"1", "日付読み"_sj}, {"2", "リストのとおり"_sj}};
  for (const auto& [value, caption] : items) {
    // The value is copied into the handler because the items array is gone once the constructor
    // ends, while the menu item lives on.
    TMenuItem* item = YomiMenu->Add(caption, [this, v = std::string(value)](TMenuItem& self) {
      SettingWrite(Setting::BackupListYomi, v);
      // Fill reads the setting again, so the new value has to be written before the list is
      // rebuilt.
      self.SetChecked(true);
      Fill();
    });
    item->RadioItem = true;
    item->GroupIndex = 1;
    // A stored value other than "1" or "2" leaves both items unchecked.
    if (yomi == value) item->SetChecked(true);
  }
  file->Add("終了(&X)"_sj, [this](TMenuItem&) { Close(); });

  Memo1->OnEnter = [this] { Announce("復元もとのフォルダの　文字入力 "_sj + root_); };
  Memo1->OnKeyUp = [this](int& key, TShiftState) { MemoKeyYomi(*Memo1, key); };
  ListBox1->OnEnter = [this] { SpeakEntry("復元元の日付フォルダの 選択 "_sj); };
  ListBox1->OnKeyUp = [this](int& key, TShiftState) {
    const int i = ListBox1->ItemIndex();
    if (key == vk::Return) {
      // Return repeats the selected entry without a lead-in; Escape and F1 are left out below
      // because FormKeyDown closes the window or opens the help on them.
      SpeakEntry("");
    } else if (i >= 0 && key != vk::Escape && key != vk::F1) {
      ListBoxYomi(ListBox1, key, ListBox1->Items(i));
    }
  };
  ListBox1->OnClick = [this] { SpeakEntry("復元元のフォルダデータ "_sj); };
  for (TButton* b : {Button1, Button2})
    b->OnEnter = [b] {
      if (VoiceAvailable()) SoundYomi(b->Caption() + RoleWord(TRole::Button));
    };
  Button1->OnClick = [this] { Run(); };
  Button2->OnClick = [this] { Close(); };
  ApplyDisplaySettings(*this);
}

std::string TRestoreF::BackupName(int index) const {
  // An index outside the list, including -1 for no selection, gives an empty name.
  return index >= 0 && index < static_cast<int>(backups_.size()) ? backups_[static_cast<std::size_t>(index)]
                                                                   : std::string();
}

void TRestoreF::Fill() {
  const int previous = ListBox1->ItemIndex();
  root_ = RestoreRoot();
  Memo1->SetText(root_);
  const std::string yomi = SettingRead(Setting::BackupListYomi);
  // Unlike the list box, backups_ holds the folder names as they are on disk. Both are filled in
  // the same order and must stay in step for BackupName.
  backups_ = BackupListEntries(root_);
  ListBox1->ClearItems();
  for (const std::string& name : backups_) ListBox1->AddItem(BackupFolderYomi(name, yomi));
  // The selection survives a refill when it still fits: index 3 stays 3 in a list of five, but
  // becomes 0 in a list of two.
  if (ListBox1->Count() > 0) ListBox1->SetItemIndex(previous > 0 && previous < ListBox1->Count() ? previous : 0);
}

void TRestoreF::SpeakEntry(std::string_view prefix) {
  const int i = ListBox1->ItemIndex();
  if (i < 0)
    Announce("復元元のフォルダデータ なし"_sj);
  else
    Announce(std::string(prefix) + ListBox1->Items(i));
}

// Runs at each activation, so backups added or removed meanwhile show up, and the run button is
// visible only while there is something to restore.
void TRestoreF::FormActivate() {
  Fill();
  const bool empty = backups_.empty();
  Button1->SetVisible(!empty);
  if (!empty) {
    // Rearmed here, so the message comes again if the list becomes empty later.
    emptyTold_ = false;
    if (!ListBox1->Focused()) ListBox1->SetFocus();
    return;
  }
  // Told once while the list stays empty: the box closing activates the window again.
  if (!emptyTold_) {
    // Set before the box opens, since its closing leads back into this method.
    emptyTold_ = true;
    MessageBox(NoDataMessage(), CaptionKakunin());
  }
}

void TRestoreF::FormKeyDown(int& key, TShiftState) {
  RememberSelection(ActiveControl(), key);
  if (key == vk::Escape) {
    // Zeroing the key marks it as handled before the window acts on it.
    key = 0;
    Close();
  } else if (key == vk::F1) {
    key = 0;
    HelpOpen();
  }
}

void TRestoreF::Run() {
  const int i = ListBox1->ItemIndex();
  if (backups_.empty() || i < 0) {
    MessageBox(NoDataMessage(), CaptionKakunin());
    return;
  }
  // Copied before the question: closing a box activates the window and refills the list, and the
  // folder restored must be the one named in the question.
  const std::string name = BackupName(i);
  if (MessageBox("データ"_sj + name + "から復元しますか"_sj + "\r\n" + "復元が完了すると"_sj + SetiRec.AppTitle +
                     "を終了します"_sj,
                 "復元確認"_sj, TMsgButtons::YesNo) != IDYES)
    return;
  try {
    // Anything thrown as std::exception ends in the message below, and the window stays open with
    // HikisuStr untouched.
    RestoreFromBackup(root_ + "\\" + name);
  } catch (const std::exception& e) {
    MessageBox("復元できませんでした。現在のデータはそのままです"_sj + "\r\n" + e.what(), CaptionKakunin());
    return;
  }
  MessageBox("復元が完了しましたので"_sj + SetiRec.AppTitle + "を終了します"_sj, CaptionKakunin());
  // Set only on success and before Close, so that the word is in place when the window has gone.
  HikisuStr = "復元"_sj;
  Close();
}

}  // namespace kiri
