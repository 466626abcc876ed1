#pragma once
// The mail form TMailF ("開発元に問い合わせ"): the user writes to the developer
// (name, address, subject, text, operating system) and may attach copies of
// chosen data tables, packed into one cabinet. The tables hold the practice's
// health data, so nothing is attached unless the user ticks it, the form says so
// beside the list, and the question before sending names every table attached.
//
// Sending: the ticked tables' files are copied into the base folder's temp folder
// (emptied first, so that nothing of an earlier run goes along), packed into
// temp\kartedata.cab and attached; the copies are removed again once the send is
// over. Name, address and system are stored in [発信設定]; the text gets the
// program's lines on top; the message goes out over SMTP to the settings' server,
// port and recipient, logging in with the mail account when its password (a
// secret, kept out of Tuvor.ini) is set.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Form.h"

class QCloseEvent;

namespace kiri {

// The operating systems of the combo box, in the order of the stored index.
const std::vector<std::string>& MailOsNames();
// The table files of the data folder that can be attached: names containing
// ".dat" or ".DAT", in name order.
std::vector<std::string> MailTableFiles(std::string_view dataFolder);
// A list entry: "ﾁｪｯｸ " + name when ticked, " " + name when not.
std::string MailListLine(std::string_view fileName, bool ticked);
bool MailListTicked(std::string_view line);
// The table of a ticked entry: its name without the prefix and the last four characters.
std::string MailTickedTable(std::string_view line);
// The lines put on top of the text, each ended by CR LF.
std::string MailHeaderLines(std::string_view appTitle, int buildNo, std::string_view name, std::string_view address,
                            std::string_view os);
// The question before sending, naming the tables attached.
std::string MailSendQuestion(const std::vector<std::string>& tables);
// Copies the tables' files (each table's name followed by ".", any extension)
// from the data folder into the emptied temp folder and packs them into
// temp\kartedata.cab; returns the cabinet's path. Failures raise (ECABFileError,
// or std::runtime_error for a copy).
std::string MailPackTables(const std::vector<std::string>& tables);
// Removes every file of the base folder's temp folder.
void MailTempClear();

class TMailF : public TForm {
  Q_OBJECT

 public:
  explicit TMailF(QWidget* owner = nullptr);

  TLabel* Label1;
  TEdit* Edit1;  // name
  TLabel* Label2;
  TEdit* Edit2;  // address
  TLabel* Label3;
  TEdit* Edit3;  // subject
  TLabel* Label4;
  TMemo* Memo1;  // text
  TLabel* Label5;
  TComboBox* ComboBox1;  // operating system
  TLabel* Label6;        // what ticking attaches
  TListBox* ListBox1;    // the tables
  TButton* Button1;      // 送信
  TButton* Button3;      // 送信キャンセル

  bool Changed() const { return changed_; }

 protected:
  void FormActivate() override;
  void FormKeyDown(int& key, TShiftState shift) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void Fill();
  void EditEnter(TEdit* edit, TLabel* label);
  void ListKey(int& key);
  void SpeakListEntry(std::string_view prefix);
  void Send();
  void Cancel();
  std::vector<std::string> TickedTables() const;
  bool filled_ = false;
  bool firstEnter_ = true;
  bool changed_ = false;
  bool cancelled_ = false;
  bool sending_ = false;
};

}  // namespace kiri
