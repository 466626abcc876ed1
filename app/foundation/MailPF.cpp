/*
 * Lets the user write an enquiry mail, tick data tables to attach, and send it over SMTP. Ticks
 * live in the list lines' own text, which the MailList functions write and read back. Send checks
 * the fields, asks for consent, packs the ticked tables into a cabinet in the temp folder, reads
 * it into memory and then sends, while a callback keeps the window responsive. The flags sending_,
 * cancelled_ and changed_ tie Send, Cancel and closeEvent together, and the copied tables are
 * cleared from the temp folder whether sending succeeds or fails.
 */
#include "app/foundation/MailPF.h"

#include <QCloseEvent>
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "app/foundation/CABFile.h"
#include "app/foundation/DisplaySettings.h"
#include "app/foundation/HelpPF.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/Settings.h"
#include "app/foundation/TextHelpers.h"
#include "app/foundation/Voice.h"
#include "platform/net/Smtp.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"
#include "platform/textfile/TextFile.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Menus.h"

namespace kiri {
namespace {

std::string TempFolder() { return SetiRec.BaseFolder + "\\temp"; }

bool ContainsWhole(std::string_view text, std::string_view part) {
  // Steps by whole characters, so a match cannot begin on the second byte of a two-byte character.
  for (std::size_t i = 0; i + part.size() <= text.size(); i = NextCharPos(text, i))
    if (text.compare(i, part.size(), part) == 0) return true;
  return false;
}

const std::string& TickPrefix() { return "ﾁｪｯｸ "_sj; }

// The files of a table: its name, a dot and any extension, any letter case.
std::vector<std::string> TableFilesOf(std::string_view table) {
  std::vector<std::string> out;
  // The dot belongs to the prefix, so table "karte" finds "KARTE.DAT" but not "karte2.dat".
  const std::string prefix = std::string(table) + ".";
  for (const std::string& name : os::Fs().List(SetiRec.DataFolder))
    if (name.size() > prefix.size() && SameTextAscii(std::string_view(name).substr(0, prefix.size()), prefix))
      out.push_back(name);
  return out;
}

void CopyWhole(const std::string& from, const std::string& to) {
  std::string bytes;
  // The whole file passes through memory; a failed read or write throws, which ends the packing
  // and reaches the handler in Send.
  if (!ReadTextFile(from, bytes) || !os::Fs().AtomicWrite(to, bytes))
    throw std::runtime_error("データをコピーできません: "_sj + from);
}

}  // namespace

const std::vector<std::string>& MailOsNames() {
  // The position in this list is what the settings store, so reordering or inserting names would
  // change the meaning of saved choices.
  static const std::vector<std::string> names = {"不明"_sj,     "Windows98",   "Windows98SE", "WindowsMe",
                                                 "WindowsXp",   "Windows2000", "WindowsNT",   "WindowsVista",
                                                 "Linux"};
  return names;
}

std::vector<std::string> MailTableFiles(std::string_view dataFolder) {
  std::vector<std::string> out;
  for (std::string& name : os::Fs().List(dataFolder))
    if (ContainsWhole(name, ".dat") || ContainsWhole(name, ".DAT")) out.push_back(std::move(name));
  return out;
}

// A line is a mark followed by the file name: the tick word when chosen, a single blank otherwise.
// MailListTicked, MailTickedTable and ListKey depend on exactly this form.
std::string MailListLine(std::string_view fileName, bool ticked) {
  return (ticked ? TickPrefix() : std::string(" ")) + std::string(fileName);
}

bool MailListTicked(std::string_view line) { return line.substr(0, TickPrefix().size()) == TickPrefix(); }

std::string MailTickedTable(std::string_view line) {
  // Takes off the mark, then the four bytes of the extension: a ticked "karte.dat" gives "karte".
  // The line must hold at least its one-byte mark, and a name of four bytes or fewer gives "".
  std::string name(line.substr(MailListTicked(line) ? TickPrefix().size() : 1));
  return name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
}

std::string MailHeaderLines(std::string_view appTitle, int buildNo, std::string_view name, std::string_view address,
                            std::string_view os) {
  return "ソフト名 "_sj + std::string(appTitle) + "\r\n" + "バージョン "_sj + std::to_string(buildNo) + "\r\n" +
         "名前 "_sj + std::string(name) + "\r\n" + "E_Mail " + std::string(address) + "\r\n" + "OS " +
         std::string(os) + "\r\n";
}

std::string MailSendQuestion(const std::vector<std::string>& tables) {
  // Without attachments the question is plain; with them each table is named, so the user agrees
  // to a concrete list.
  if (tables.empty()) return "開発元にメールを送りますか"_sj;
  std::string q = "開発元にメールを送りますか(チェックしたデータを添付します)"_sj;
  q += std::string("\r\n\r\n") + "添付するデータ（患者さんの情報を含みます）："_sj;
  for (const std::string& t : tables) q += "\r\n" + t;
  return q;
}

void MailTempClear() {
  os::FileSystem& fs = os::Fs();
  const std::string temp = TempFolder();
  for (const std::string& name : fs.List(temp)) {
    const std::string path = temp + "\\" + name;
    const auto a = fs.Attributes(path);
    // Subfolders, and entries whose attributes cannot be read, are left alone.
    if (!a || a->directory) continue;
    // Windows refuses to delete a read-only file, so the flag has to go first.
    if (a->readOnly) fs.SetReadOnly(path, false);
    fs.Delete(path);
  }
}

std::string MailPackTables(const std::vector<std::string>& tables) {
  const std::string temp = TempFolder();
  if (!os::Fs().CreateDirectory(temp)) throw std::runtime_error("tempフォルダを作成できません"_sj);
  // The cabinet takes in everything in the folder, so leftovers must go before the chosen tables
  // are copied there.
  MailTempClear();
  for (const std::string& table : tables)
    for (const std::string& name : TableFilesOf(table)) CopyWhole(SetiRec.DataFolder + "\\" + name, temp + "\\" + name);
  TCABFile cab;
  cab.CABFileContents.Clear();
  cab.CABFile = temp + "\\kartedata.cab";
  // The files are listed before MakeCabinet writes the cabinet into this same folder. The caller
  // clears the folder once it has read the result.
  cab.CABFileContents.AddFiles(temp + "\\*.*");
  cab.CompressionType = TCompressionType::typMSZIP;
  cab.MakeCabinet();
  return cab.CABFile;
}

TMailF::TMailF(QWidget* owner) : TForm(owner) {
  SetName("MailF");
  SetCaption("開発元に問い合わせ"_sj);
  auto label = [this](const char* name, std::string_view caption, int top) {
    auto* l = new TLabel(this, caption);
    l->SetName(name);
    l->SetBounds(20, top + 4, 120, 24);
    return l;
  };
  auto edit = [this](const char* name, int top, int tag, TImeMode ime) {
    auto* e = new TEdit(this);
    e->SetName(name);
    e->SetBounds(150, top, 500, 28);
    e->Tag = tag;
    e->SetImeMode(ime);
    // Captures the edit by value, because the local variable is gone by the time a key is
    // released.
    e->OnKeyUp = [e](int& key, TShiftState) { EditKeyYomi(*e, key); };
    return e;
  };
  Label1 = label("Label1", "名前"_sj, 20);
  Edit1 = edit("Edit1", 20, 1, TImeMode::imOpen);
  Label2 = label("Label2", "E_Mail", 60);
  Edit2 = edit("Edit2", 60, 2, TImeMode::imClose);
  Label3 = label("Label3", "件名"_sj, 100);
  Edit3 = edit("Edit3", 100, 3, TImeMode::imOpen);
  Label4 = label("Label4", "本文"_sj, 140);
  Memo1 = new TMemo(this);
  Memo1->SetName("Memo1");
  Memo1->SetBounds(150, 140, 700, 260);
  Memo1->Tag = 4;
  Memo1->SetImeMode(TImeMode::imOpen);
  Memo1->OnKeyUp = [this](int& key, TShiftState) { MemoKeyYomi(*Memo1, key); };
  Label5 = label("Label5", "ＯＳ種別"_sj, 410);
  ComboBox1 = new TComboBox(this, TComboStyle::csDropDownList);
  ComboBox1->SetName("ComboBox1");
  ComboBox1->SetBounds(150, 410, 300, 28);
  ComboBox1->Tag = 5;
  for (const std::string& os : MailOsNames()) ComboBox1->AddItem(os);
  Label6 = new TLabel(this, "添付データ：チェックしたデータだけを添付します（患者さんの情報を含みます）"_sj);
  Label6->SetName("Label6");
  Label6->SetBounds(20, 450, 700, 24);
  ListBox1 = new TListBox(this);
  ListBox1->SetName("ListBox1");
  ListBox1->SetBounds(20, 480, 500, 160);
  ListBox1->Tag = 6;
  Button1 = new TButton(this, "送信"_sj);
  Button1->SetName("Button1");
  Button1->SetBounds(550, 480, 140, 40);
  Button1->Tag = 7;
  Button3 = new TButton(this, "送信キャンセル"_sj);
  Button3->SetName("Button3");
  Button3->SetBounds(550, 530, 140, 40);
  Button3->Tag = 8;
  // Cancelling makes sense only during a transfer, so Send enables this button just for that time.
  Button3->SetEnabled(false);
  TMenuItem* file = Menu().Add("ファイル(&F)"_sj);
  file->Add("終了(&X)"_sj, [this](TMenuItem&) { Close(); });

  Edit1->OnEnter = [this] { EditEnter(Edit1, Label1); };
  Edit2->OnEnter = [this] { EditEnter(Edit2, Label2); };
  Edit3->OnEnter = [this] { EditEnter(Edit3, Label3); };
  Memo1->OnEnter = [this] {
    // Entering any control ends the first-entry state, after which EditEnter no longer puts the
    // window caption before the name field.
    firstEnter_ = false;
    Announce(Label4->Caption() + RoleWord(TRole::Edit) + Memo1->Text());
  };
  ComboBox1->OnEnter = [this] {
    firstEnter_ = false;
    Announce(Label5->Caption() + RoleWord(TRole::Choice) + ComboBox1->Text());
  };
  ComboBox1->OnChange = [this] { Announce(ComboBox1->Text()); };
  ListBox1->OnEnter = [this] {
    firstEnter_ = false;
    SpeakListEntry("添付データの　選択　"_sj);
  };
  ListBox1->OnKeyDown = [this](int& key, TShiftState) { ListKey(key); };
  for (TButton* b : {Button1, Button3})
    b->OnEnter = [this, b] {
      firstEnter_ = false;
      SoundYomi(b->Caption() + "の 確認"_sj);
    };
  Button1->OnClick = [this] { Send(); };
  Button3->OnClick = [this] { Cancel(); };
  for (TEdit* e : {Edit1, Edit2, Edit3})
    e->OnChange = [this] {
      // Text set by Fill does not count as a change; only edits made after filling lead to the
      // question on closing.
      if (filled_) changed_ = true;
    };
  Memo1->OnChange = [this] {
    if (filled_) changed_ = true;
  };
  ApplyDisplaySettings(*this);
  Maximize();
}

void TMailF::Fill() {
  Edit1->SetText(SettingRead(Setting::MailName));
  Edit2->SetText(SettingRead(Setting::MailAddress));
  const int os = SettingReadInt(Setting::MailOs);
  // A stored number outside the list falls back to the first entry, "不明".
  ComboBox1->SetItemIndex(os >= 0 && os < ComboBox1->Count() ? os : 0);
  for (const std::string& name : MailTableFiles(SetiRec.DataFolder)) ListBox1->AddItem(MailListLine(name, false));
  if (ListBox1->Count() > 0) ListBox1->SetItemIndex(0);
}

void TMailF::FormActivate() {
  // Activation also happens on coming back from another window; filling again would overwrite the
  // user's text and add the table lines twice.
  if (filled_) return;
  Fill();
  filled_ = true;
  changed_ = false;
  Edit1->SetFocus();
  if (firstEnter_) EditEnter(Edit1, Label1);  // when the focus event has not come yet
}

void TMailF::EditEnter(TEdit* edit, TLabel* label) {
  std::string text = label->Caption() + RoleWord(TRole::Edit) + edit->Text();
  if (edit == Edit1 && firstEnter_) text = Caption() + "　"_sj + text;
  firstEnter_ = false;
  Announce(text);
}

void TMailF::SpeakListEntry(std::string_view prefix) {
  const int i = ListBox1->ItemIndex();
  // With no line selected only the prefix is spoken.
  ListBoxYomi(ListBox1, 0, std::string(prefix) + (i >= 0 ? ListBox1->Items(i) : std::string()));
}

void TMailF::ListKey(int& key) {
  const int n = ListBox1->Count();
  const int i = ListBox1->ItemIndex();
  if (key == vk::Space) {
    key = 0;
    if (i < 0) return;
    const std::string line = ListBox1->Items(i);
    const bool ticked = !MailListTicked(line);
    // ticked is already the new state, so the mark to remove is the opposite one: a line about to
    // be ticked still carries the single blank.
    const std::string name = line.substr(ticked ? 1 : TickPrefix().size());
    ListBox1->SetItems(i, MailListLine(name, ticked));
    SpeakListEntry("");
    return;
  }
  const bool up = key == vk::Up || key == vk::Left;
  const bool down = key == vk::Down || key == vk::Right;
  if (!up && !down) return;
  // The list's own key handling is kept out, so that the move and its announcement are both made
  // here. Left and Right act as Up and Down.
  key = 0;
  if (n == 0) return;
  // No selection counts as standing on the first line. In a list of one line that line is both
  // edges, so either direction announces an edge.
  const int now = i < 0 ? 0 : i;
  if (up ? now == 0 : now == n - 1) {
    ListBox1->SetItemIndex(now);
    SpeakListEntry(up ? EdgeTop() : EdgeBottom());
  } else {
    ListBox1->SetItemIndex(up ? now - 1 : now + 1);
    SpeakListEntry("");
  }
}

void TMailF::FormKeyDown(int& key, TShiftState) {
  // Runs before the key takes effect, so the selection is recorded as it stood before the move.
  RememberSelection(ActiveControl(), key);
  if (key == vk::Escape) {
    key = 0;
    Close();
  } else if (key == vk::F1) {
    key = 0;
    HelpOpen();
  }
}

std::vector<std::string> TMailF::TickedTables() const {
  std::vector<std::string> tables;
  for (int i = 0; i < ListBox1->Count(); ++i)
    if (MailListTicked(ListBox1->Items(i))) tables.push_back(MailTickedTable(ListBox1->Items(i)));
  return tables;
}

void TMailF::Send() {
  // The send callback processes window messages, so this method could otherwise be entered again
  // while a transfer is running.
  if (sending_) return;
  const std::vector<std::string> tables = TickedTables();
  if (Edit1->Text().empty() || Edit2->Text().empty()) {
    MessageBox("名前とメールアドレスは返信のとき必要ですので入力してください"_sj, CaptionKakunin());
    return;
  }
  if (Edit3->Text().empty() || Memo1->Text().empty()) {
    MessageBox("件名と本文を入力してください"_sj, CaptionKakunin());
    return;
  }
  if (!net::MailAddressValid(Edit2->Text())) {
    MessageBox("メールアドレスが正しくありません"_sj, CaptionKakunin());
    return;
  }
  // The ticks were read before the checks, so the tables named in the question are the same ones
  // that get packed.
  if (MessageBox(MailSendQuestion(tables), CaptionKakunin(), TMsgButtons::YesNo) != IDYES) return;

  sending_ = true;
  Button1->SetEnabled(false);
  try {
    net::MailMessage message;
    if (!tables.empty()) {
      const std::string cab = MailPackTables(tables);
      std::string bytes;
      // The cabinet is held in memory from here on, so clearing the temp folder cannot affect the
      // attachment.
      if (!ReadTextFile(cab, bytes)) throw ECABFileError(6);
      message.attachments.push_back({"kartedata.cab", "application/vnd.ms-cab-compressed", std::move(bytes)});
    }
    // Saved before the transfer, so name, address and OS choice are kept even when sending fails.
    SettingWrite(Setting::MailName, Edit1->Text());
    SettingWrite(Setting::MailAddress, Edit2->Text());
    SettingWriteInt(Setting::MailOs, ComboBox1->ItemIndex());
    // The header goes into the memo itself, so the user sees the text that is sent as the body.
    Memo1->SetText(MailHeaderLines(SetiRec.AppTitle, SetiRec.BuildNo, Edit1->Text(), Edit2->Text(), ComboBox1->Text()) +
                   Memo1->Text());

    message.fromName = Edit1->Text();
    message.fromAddress = Edit2->Text();
    message.to = SettingRead(Setting::MailTo);
    message.subject = Edit3->Text();
    message.body = Memo1->Text();
    net::SmtpSettings smtp;
    smtp.host = SettingRead(Setting::MailServer);
    smtp.port = SettingReadInt(Setting::MailPort);
    smtp.user = SettingRead(Setting::MailUser);
    smtp.password = SecretRead(Secret::MailPassword);
    // Reset before the cancel button is enabled, so a cancel from an earlier attempt does not stop
    // this one.
    cancelled_ = false;
    Button3->SetEnabled(true);
    std::string error;
    const net::SmtpResult result = net::SmtpSend(smtp, message, error, [this] {
      // Handles waiting events, which is how a click on the cancel button reaches Cancel during
      // the transfer; returning true then asks SmtpSend to stop.
      ProcessMessages();
      return cancelled_;
    });
    Button3->SetEnabled(false);
    if (!tables.empty()) MailTempClear();  // the copies of health data go at once
    // Must be false before Close, because closeEvent refuses to close during a transfer.
    sending_ = false;
    Button1->SetEnabled(true);
    if (result == net::SmtpResult::Sent) {
      MessageBox("メールの送信が完了しました"_sj, CaptionKakunin());
      // The mail is sent, so closing should not ask about discarding changes.
      changed_ = false;
      // A result that is neither Sent nor Failed shows nothing here, since Cancel has already told
      // the user.
      Close();
    } else if (result == net::SmtpResult::Failed) {
      MessageBox("Error: " + error, SetiRec.AppTitle);
    }
  } catch (const std::exception& e) {
    // Repeats the clean-up of the normal path, because an exception may come at any step,
    // including halfway through copying tables.
    Button3->SetEnabled(false);
    if (!tables.empty()) MailTempClear();
    sending_ = false;
    Button1->SetEnabled(true);
    MessageBox(e.what(), CaptionKakunin());
  }
}

void TMailF::Cancel() {
  // Only sets the flag; the transfer itself ends when the callback in Send next returns it.
  cancelled_ = true;
  Button3->SetEnabled(false);
  MessageBox("送信がキャンセルしました"_sj, CaptionKakunin());
}

void TMailF::closeEvent(QCloseEvent* e) {
  // During a transfer the close is refused without a question. Otherwise the question appears only
  // for unsaved changes, and any answer but Yes keeps the window open.
  if (sending_ || (changed_ && MessageBox("変更を破棄してメイン画面に戻りますか"_sj, CaptionHakiKakunin(),
                                          TMsgButtons::YesNo) != IDYES)) {
    e->ignore();
    return;
  }
  TForm::closeEvent(e);
}

}  // namespace kiri
