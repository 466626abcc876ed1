#pragma once
// The menu window TmainmenuF, the program's main window: six big buttons and the
// menus from which every work window opens. Its first activation runs the start-up
// (constants, voice, display settings, record definitions, connection, tables,
// password prompt, menus built from the definitions and the database); closing it
// ends the program after the exit steps (this PC's state cleared on a client, the
// automatic backup).
//
// The start-up runs once. Until it has finished, and above all until the start-up
// password has been confirmed, the menu is locked: no button, menu item or
// shortcut does anything. A client that found no server name stays open with only
// the connection settings and the exit usable, and finishes its start-up once the
// client settings window confirms. Any exception in the start-up ends the program.
//
// Work windows that do not exist yet are listed in one table (WorkWindow); their
// buttons and menu items stay visible but do nothing and say so when they get the
// focus. Each window, once it exists, puts its opener into the table.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Form.h"

class QProxyStyle;

namespace kiri {

class TMenuItem;

// --- The work windows the menu opens ------------------------------------------------------

enum class WorkWindow {
  DataTable,         // data window (button and item of Tag 1)
  Schedule,          // schedule (Tag 2)
  AggregationMenu,   // aggregation menu window (Tag 3)
  DetailedSearch,    // detailed search (Tag 4)
  PhoneBook,         // phone book (Tag 5)
  Aggregation,       // per-client / per-treatment aggregation (集計 items 1, 2)
  DormantClients,    // dormant clients (集計 item 3)
  SingleVisitClients,  // clients of a single visit (集計 item 4)
  StaffAggregation,  // aggregation by staff (集計 item 5)
  StaffEditor,       // choice-list editors: staff
  FreeListEditor,    //   free lists ("slist" keys)
  CheckListEditor,   //   check lists
  CategoryEditor,    //   treatment categories
  ItemEditor,        //   treatment items
  PrintLayoutEditor, // print settings
  SiblingLink,       // the sibling program's link
};

using WorkWindowOpener = std::function<void(QWidget* owner)>;
// The window's opener; empty while the window does not exist.
const WorkWindowOpener& WorkWindowOpenerOf(WorkWindow w);
bool WorkWindowAvailable(WorkWindow w);
// Puts an opener in the table (an empty one takes the window away) and returns the
// one that was there. Menu windows built afterwards follow the table.
WorkWindowOpener SetWorkWindowOpener(WorkWindow w, WorkWindowOpener opener);

// What an unavailable button or item says: "この機能はまだありません".
const std::string& NotYetText();

// --- Texts the menu computes ----------------------------------------------------------------

// "ﾊﾞｰｼﾞｮﾝ 1.073 2009年8月20日" for build 1073.
std::string VersionCaption(int buildNo);
// The aggregation kinds: "患者別集計,施術別集計,休眠患者集計,単回利用者,担当者別集計".
std::string SyukeiListText();
// The caption of aggregation item n (1-based) of the list: the first two with the
// access keys P and H, the others without.
std::string SyukeiMenuCaption(std::string_view list, int n);
// What a button says when it gets the focus: its caption and "の　確認", followed by
// NotYetText when its window does not exist yet.
std::string ButtonAnnouncement(std::string_view caption, bool available);
// The strict integer conversion of the zoom setting; EConvertError when the text
// is not a whole number.
int StrictStrToInt(std::string_view text);

class TmainmenuF : public TForm {
  Q_OBJECT

 public:
  // baseFolder: the base folder to work in ("" the default one).
  explicit TmainmenuF(std::string baseFolder = {}, QWidget* owner = nullptr);
  ~TmainmenuF() override;

  TButton* Button1;
  TButton* Button2;
  TButton* Button3;
  TButton* Button4;
  TButton* Button5;
  TButton* Button99;

  // The items the handlers and the start-up change (found by name in the menu too).
  TMenuItem* File1;
  TMenuItem* Exit1;
  TMenuItem* DataHyo1;  // "データ表(&E)"
  TMenuItem* DataHyo11;
  TMenuItem* DataHyo21;
  TMenuItem* Data31;
  TMenuItem* Tyusyutu1;
  TMenuItem* TyusyutuSyosai1;
  TMenuItem* Syukei1;  // "集計(&C)"
  TMenuItem* Kankyo1;  // "環境設定(&M)"
  TMenuItem* Setuzoku1;
  TMenuItem* StartPass1;
  TMenuItem* Select1;  // "選択設定(&S)"
  TMenuItem* Tango1;
  TMenuItem* Insatu1;
  TMenuItem* Mente1;   // "バックアップ・復元(&B)"
  TMenuItem* Zelt1;
  TMenuItem* Zelt2;
  TMenuItem* Mojihyoji1;
  TMenuItem* MojihyojiFutuu;
  TMenuItem* MojihyojiKakusu;
  TMenuItem* Siyousya1;
  TMenuItem* Version1;
  TMenuItem* Online1;
  TMenuItem* HelpText1;
  TMenuItem* HelpOpen1;
  TMenuItem* Ver1059syusei1;

  enum class Lock {
    All,           // before the start-up has finished: nothing works
    ServerChoice,  // a client without a server: only the connection settings and the exit
    None,
  };
  Lock LockState() const { return lock_; }
  bool StartupDone() const { return startupDone_; }

  // The handlers, as the buttons and items call them.
  void ViewClick(int tag);
  void Exit1Click();
  void Button10Click();
  void SelectClick(TMenuItem& item);
  void mlistClick(TMenuItem& item);
  void SyukeiClick(TMenuItem& item);
  void insatusetClick(TMenuItem& item);
  void MenteClick(TMenuItem& item);
  void tangogClick();
  void help1Click(int tag);
  void mojihyojiClick(int tag);
  void Ver1059syuseigClick();
  void OnlineClick(int tag);

  // The menu builders.
  void SyukeiMenuAdd();
  void SelectMenuAdd();
  void KennameSet();

 protected:
  void FormActivate() override;
  void FormShow() override;
  void FormKeyDown(int& key, TShiftState shift) override;
  void FormClose() override;

 private:
  void BuildButtons();
  void BuildMenu();
  TMenuItem* AddItem(TMenuItem* parent, std::string_view caption, std::string_view name, int tag,
                     std::function<void(TMenuItem&)> onClick);
  void MarkWorkWindow(TMenuItem* item, WorkWindow w);
  void ButtonEnter(TButton* button);
  void ButtonClick(TButton* button);
  // Runs the guarded body of a handler: nothing while locked.
  bool Usable() const { return lock_ == Lock::None; }

  void Startup();
  // Steps from the reading of the server name on; false when the program ends.
  bool ConnectAndFinish();
  bool PasswordPrompt();
  void FinishStartup();
  void SetLock(Lock lock);
  void UpdateStates();
  bool BusyRefused(int code, bool fromTwo);
  void ReportAndClose(const std::string& message);
  void ExitSteps();

  std::string baseFolder_;
  std::vector<TButton*> buttons_;
  // Buttons and items bound to a work window of the table.
  std::vector<std::pair<TButton*, WorkWindow>> buttonWindows_;
  std::vector<std::pair<TMenuItem*, WorkWindow>> itemWindows_;
  QProxyStyle* menuStyle_ = nullptr;
  std::string syukeiList_;
  int lastTag_ = 1;
  Lock lock_ = Lock::All;
  bool startupRun_ = false;
  bool startupDone_ = false;
  bool serverPending_ = false;  // a client waits for its server to be chosen
  bool connected_ = false;
  bool exited_ = false;
};

}  // namespace kiri
