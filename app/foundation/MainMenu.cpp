/*
 * Runs the main window: buttons and menu items carry a tag, the tag picks a work window, and a
 * shared table holds the function that opens it. The window is built fully locked; its first
 * activation queues Startup, which reads settings and definitions, then ConnectAndFinish opens the
 * data and FinishStartup lifts the lock. A client without a server address stops halfway and
 * resumes from the connection settings. Handlers pass arguments and results to the windows they
 * open through the globals SetiRec and HikisuStr, so these are set before opening and read
 * straight after. Closing runs ExitSteps once.
 */
#include "app/foundation/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QFont>
#include <QMenu>
#include <QPalette>
#include <QProxyStyle>
#include <QScreen>
#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>

#include "app/foundation/AccessSettings.h"
#include "app/foundation/AmountRepair.h"
#include "app/foundation/Backup.h"
#include "app/foundation/DataModule.h"
#include "app/foundation/DisplaySettings.h"
#include "app/foundation/HelpPF.h"
#include "app/foundation/InputPF.h"
#include "app/foundation/MultiPcState.h"
#include "app/foundation/Online.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/RecordDefinitions.h"
#include "app/foundation/Schema.h"
#include "app/foundation/Settings.h"
#include "app/foundation/ShellHelpers.h"
#include "app/foundation/ShippedData.h"
#include "app/foundation/TextHelpers.h"
#include "app/foundation/VersionUp.h"
#include "app/foundation/Voice.h"
#include "db/engine/KiriDatabase.h"
#include "db/engine/KiriSession.h"
#include "db/sql/KiriQuery.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Field.h"
#include "platform/os/FileTree.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Menus.h"
#include "platform/ui/QtText.h"

namespace kiri {
namespace {

// The work windows; an entry gets its opener when its window exists.
struct WorkWindowEntry {
  WorkWindow window;
  // An empty function means the window is not available yet; WorkWindowAvailable tests exactly
  // this.
  WorkWindowOpener open;
};

// The table is a function-local static, so it is built on first use and openers can be registered
// before the main window exists. It is not resized here, so the references handed out by EntryOf
// and WorkWindowOpenerOf stay valid.
std::vector<WorkWindowEntry>& WorkWindowTable() {
  static std::vector<WorkWindowEntry> table = {
      {WorkWindow::DataTable, {}},       {WorkWindow::Schedule, {}},
      {WorkWindow::AggregationMenu, {}}, {WorkWindow::DetailedSearch, {}},
      {WorkWindow::PhoneBook, {}},       {WorkWindow::Aggregation, {}},
      {WorkWindow::DormantClients, {}},  {WorkWindow::SingleVisitClients, {}},
      {WorkWindow::StaffAggregation, {}}, {WorkWindow::StaffEditor, {}},
      {WorkWindow::FreeListEditor, {}},  {WorkWindow::CheckListEditor, {}},
      {WorkWindow::CategoryEditor, {}},  {WorkWindow::ItemEditor, {}},
      {WorkWindow::PrintLayoutEditor, {}}, {WorkWindow::SiblingLink, {}},
  };
  return table;
}

WorkWindowEntry& EntryOf(WorkWindow w) {
  for (WorkWindowEntry& e : WorkWindowTable())
    if (e.window == w) return e;
  // Reached when a WorkWindow value has no row above: a new enum value needs a row in the table,
  // even with an empty opener, before it is used.
  throw std::logic_error("work window missing from the table");
}

// The work window of a button's or a view item's Tag.
WorkWindow ViewWindowOf(int tag) {
  // Tags 1 to 5 are shared by the buttons and the view items, so both routes reach the same
  // window. Everything outside 1 to 4 falls to the phone book, which is why BuildButtons keeps tag
  // 99 away from this function.
  switch (tag) {
    case 1: return WorkWindow::DataTable;
    case 2: return WorkWindow::Schedule;
    case 3: return WorkWindow::AggregationMenu;
    case 4: return WorkWindow::DetailedSearch;
    default: return WorkWindow::PhoneBook;
  }
}

// The tag is the 1-based position in SyukeiListText, so reordering that list means changing this
// switch too. Positions 1 and 2 share one window, which can tell them apart by SentakuNo and
// ModeStr, both set in SyukeiClick.
WorkWindow SyukeiWindowOf(int tag) {
  switch (tag) {
    case 1:
    case 2: return WorkWindow::Aggregation;
    case 3: return WorkWindow::DormantClients;
    case 4: return WorkWindow::SingleVisitClients;
    default: return WorkWindow::StaffAggregation;
  }
}

// Menus whose disabled items the keyboard still reaches, so that a user who
// cannot see the grey text hears that an item does nothing yet.
class MenuStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    // Qt asks this hint whether a disabled item may become the active one. Without the 1 the
    // keyboard could skip such items, and the hovered signal used in MarkWorkWindow would not
    // speak for them.
    if (hint == SH_Menu_AllowActiveAndDisabled) return 1;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

// A machine with both flags set holds the data itself and is not counted as a pure client. The
// test "!ClientMode || ServerMode" used further down is the exact opposite of this one.
bool IsClientOnly() { return SetiRec.ClientMode && !SetiRec.ServerMode; }

std::string ExceptionText(const std::exception& e) { return e.what(); }

}  // namespace

const WorkWindowOpener& WorkWindowOpenerOf(WorkWindow w) { return EntryOf(w).open; }
bool WorkWindowAvailable(WorkWindow w) { return static_cast<bool>(EntryOf(w).open); }
// Returns the previous opener so that a caller can put it back. The enabled states and colours of
// the main window follow at its next UpdateStates, while click handlers look at the table
// directly.
WorkWindowOpener SetWorkWindowOpener(WorkWindow w, WorkWindowOpener opener) {
  WorkWindowOpener old = std::move(EntryOf(w).open);
  EntryOf(w).open = std::move(opener);
  return old;
}

const std::string& NotYetText() { return "この機能はまだありません"_sj; }

// The build number counts thousandths: 1059 gives 1059 / 1000.0 = 1.059, printed with three
// decimals as "1.059". The longest int result has 12 characters, so the buffer of 32 is ample.
std::string VersionCaption(int buildNo) {
  char number[32];
  std::snprintf(number, sizeof number, "%0.3f", buildNo / 1000.0);
  return "ﾊﾞｰｼﾞｮﾝ "_sj + number + " 2009年8月20日"_sj;
}

// A comma list whose order is a contract: item n becomes the menu item with tag n, and that tag
// chooses the window in SyukeiWindowOf.
std::string SyukeiListText() { return "患者別集計,施術別集計"_sj + ",休眠患者集計,単回利用者,担当者別集計"_sj; }

// n counts from 1. The first two entries get an access key, so n = 1 gives "患者別集計(&P)"; the others
// stay as they stand in the list.
std::string SyukeiMenuCaption(std::string_view list, int n) {
  std::string caption = CommaItemStr(list, n);
  if (n == 1) caption += "(&P)";
  if (n == 2) caption += "(&H)";
  return caption;
}

// The words spoken for a button: caption, role word and, for a missing window, a full-width space
// and the "not yet" sentence.
std::string ButtonAnnouncement(std::string_view caption, bool available) {
  std::string text = std::string(caption) + RoleWord(TRole::Button);
  if (!available) text += "　"_sj + NotYetText();
  return text;
}

// Accepts an optional sign followed by decimal digits and nothing else; empty text, a lone sign,
// blanks or a value outside the int range raise EConvertError.
int StrictStrToInt(std::string_view text) {
  const std::string s(text);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const std::size_t digits = i;
  long long value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    // Stopping here keeps value from overflowing on long input. The index still stands on the
    // digit just read, so the check below sees unread text and raises the error.
    if (value > 2147483648LL) break;
  }
  // The negative side reaches one further: "-2147483648" passes because the limit becomes
  // 2147483648, while "2147483648" is refused.
  if (i == digits || i != s.size() || value > 2147483647LL + (s[0] == '-' ? 1 : 0))
    throw EConvertError("'" + s + "' is not a valid integer value");
  // The negation is done in long long, since 2147483648 itself does not fit an int.
  return static_cast<int>(s[0] == '-' ? -value : value);
}

// --- The window ------------------------------------------------------------------------------

TmainmenuF::TmainmenuF(std::string baseFolder, QWidget* owner) : TForm(owner), baseFolder_(std::move(baseFolder)) {
  SetName("mainmenuF");
  SetCaption("きりわのカルテ メイン画面"_sj);
  QFont f = font();
  f.setFamily(MapFontFace("ＭＳ Ｐゴシック"_sj));
  setFont(f);
  // QWidget::setStyle does not take ownership, so the style is made a child of the window and
  // lives as long as the menus that use it.
  menuStyle_ = new MenuStyle();
  menuStyle_->setParent(this);
  BuildMenu();
  BuildButtons();
  syukeiList_ = SyukeiListText();
  // Must follow BuildMenu and BuildButtons, because UpdateStates goes through the items and
  // buttons they create. The window stays locked until Startup has come far enough.
  SetLock(Lock::All);
  // The whole screen even where no window manager maximises (a window of no size
  // is never shown on X).
  if (const QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->availableGeometry());
  Maximize();
}

TmainmenuF::~TmainmenuF() = default;

void TmainmenuF::BuildButtons() {
  struct Def {
    TButton** slot;
    const char* name;
    std::string caption;
    int tag;
    int top;
  };
  const std::array<Def, 6> defs = {{
      {&Button1, "Button1", "データ表"_sj, 1, 24},
      {&Button2, "Button2", "予約"_sj, 2, 104},
      {&Button3, "Button3", "集計"_sj, 3, 184},
      {&Button4, "Button4", "抽出"_sj, 4, 264},
      {&Button5, "Button5", "電話帳"_sj, 5, 336},
      {&Button99, "Button99", "終了"_sj, 99, 416},
  }};
  for (const Def& d : defs) {
    auto* b = new TButton(this, d.caption);
    b->SetName(d.name);
    b->setProperty("Tag", d.tag);
    b->SetBounds(72, d.top, 137, 49);
    QFont bf = b->font();
    bf.setBold(true);
    bf.setPixelSize(15);
    b->setFont(bf);
    // Enter is dealt with in FormKeyDown, so Qt's own default-button handling is switched off.
    b->setAutoDefault(false);
    b->OnEnter = [this, b] { ButtonEnter(b); };
    b->OnClick = [this, b] { ButtonClick(b); };
    *d.slot = b;
    buttons_.push_back(b);
    // The exit button opens no work window; listed here it would be given the phone book's state
    // by ViewWindowOf.
    if (d.tag != 99) buttonWindows_.emplace_back(b, ViewWindowOf(d.tag));
  }
}

TMenuItem* TmainmenuF::AddItem(TMenuItem* parent, std::string_view caption, std::string_view name, int tag,
                               std::function<void(TMenuItem&)> onClick) {
  // A failing handler reports its error and leaves the menu as it was.
  std::function<void(TMenuItem&)> guarded;
  // An empty handler stays empty instead of being wrapped, so the item really has no action, as
  // for submenu headings.
  if (onClick)
    guarded = [onClick = std::move(onClick)](TMenuItem& i) {
      try {
        onClick(i);
      } catch (const std::exception& e) {
        MessageBox(ExceptionText(e), SetiRec.AppTitle, TMsgButtons::OK, TMsgIcon::Error);
      }
    };
  TMenuItem* item = parent->Add(caption, std::move(guarded), tag);
  item->SetName(name);
  // Set after Add, when the parent has its submenu; repeating it for later items of the same
  // parent changes nothing.
  if (parent->SubMenu()) parent->SubMenu()->setStyle(menuStyle_);
  return item;
}

// Ties an item to a window for UpdateStates. The list keeps plain pointers, so an entry has to be
// taken out before its item is destroyed, as SelectMenuAdd does.
void TmainmenuF::MarkWorkWindow(TMenuItem* item, WorkWindow w) {
  itemWindows_.emplace_back(item, w);
  // Disabled items still report the keyboard's highlight: say that they do nothing yet.
  QObject::connect(item->Action(), &QAction::hovered, this, [item, w] {
    // Availability is looked up at the moment of the highlight, so an opener registered later
    // silences the notice without reconnecting.
    if (!WorkWindowAvailable(w) && item->Visible()) SoundYomi(item->Caption() + "　"_sj + NotYetText());
  });
}

void TmainmenuF::BuildMenu() {
  TMainMenu& m = Menu();
  // The tags of the view items are the button tags: "データ3" has tag 5 and thus opens what Button5
  // opens, not a third data table.
  auto view = [this](TMenuItem& i) { ViewClick(i.Tag); };

  File1 = AddItem(&m, "ファイル(&F)"_sj, "File1", 0, {});
  Exit1 = AddItem(File1, "終了(&X)"_sj, "Exit1", 0, [this](TMenuItem&) { Exit1Click(); });

  DataHyo1 = AddItem(&m, "データ表(&E)"_sj, "DataHyo1", 0, {});
  DataHyo11 = AddItem(DataHyo1, "データ表1"_sj, "DataHyo11", 1, view);
  DataHyo21 = AddItem(DataHyo1, "データ表2"_sj, "DataHyo21", 2, view);
  Data31 = AddItem(DataHyo1, "データ3"_sj, "Data31", 5, view);
  MarkWorkWindow(DataHyo11, WorkWindow::DataTable);
  MarkWorkWindow(DataHyo21, WorkWindow::Schedule);
  MarkWorkWindow(Data31, WorkWindow::PhoneBook);

  Tyusyutu1 = AddItem(&m, "抽出(&S)"_sj, "Tyusyutu1", 0, {});
  TyusyutuSyosai1 = AddItem(Tyusyutu1, "データの詳細抽出(&E)"_sj, "TyusyutuSyosai1", 4, view);
  MarkWorkWindow(TyusyutuSyosai1, WorkWindow::DetailedSearch);

  Syukei1 = AddItem(&m, "集計(&C)"_sj, "Syukei1", 0, {});

  Kankyo1 = AddItem(&m, "環境設定(&M)"_sj, "Kankyo1", 0, {});
  // This item and the password item below share one handler, which chooses the settings window by
  // the working mode rather than by the item clicked.
  Setuzoku1 = AddItem(Kankyo1, "接続設定"_sj, "Setuzoku1", 0, [this](TMenuItem&) { Button10Click(); });
  StartPass1 = AddItem(Kankyo1, "起動パスワード設定(&P)"_sj, "StartPass1", 0, [this](TMenuItem&) { Button10Click(); });
  Select1 = AddItem(Kankyo1, "選択設定(&S)"_sj, "Select1", 0, {});
  Tango1 = AddItem(Kankyo1, "単語編集(&T)"_sj, "Tango1", 0, [this](TMenuItem&) { tangogClick(); });
  Insatu1 = AddItem(Kankyo1, "印刷設定(&P)"_sj, "Insatu1", 0, {});
  const std::array<std::string, 5> prints = {"葉書設定"_sj, "タックシール設定"_sj, "封筒設定"_sj, "領収書設定"_sj,
                                             "明細付領収書設定"_sj};
  // Tags run from 1 to 5 and reach the layout editor as SetiRec.CurrentNo, so the order of the
  // captions matters.
  for (int i = 0; i < 5; ++i) {
    TMenuItem* p = AddItem(Insatu1, prints[static_cast<std::size_t>(i)], "Insatu1" + std::to_string(i + 1), i + 1,
                           [this](TMenuItem& it) { insatusetClick(it); });
    MarkWorkWindow(p, WorkWindow::PrintLayoutEditor);
  }
  Mente1 = AddItem(Kankyo1, "バックアップ・復元(&B)"_sj, "Mente1", 0, {});
  const std::array<std::string, 3> mente = {"バックアップ"_sj, "自動バックアップから復元"_sj, "手動バックアップから復元"_sj};
  // Tag 1 is the backup; tags 2 and 3 are the two kinds of restore, told apart by
  // SetiRec.SentakuNo in MenteClick.
  for (int i = 0; i < 3; ++i)
    AddItem(Mente1, mente[static_cast<std::size_t>(i)], "Mente1" + std::to_string(i + 1), i + 1,
            [this](TMenuItem& it) { MenteClick(it); });
  Zelt1 = AddItem(Kankyo1, "ゼルト連携設定"_sj, "Zelt1", 1, {});
  Zelt2 = AddItem(Kankyo1, "ゼルト連携解除"_sj, "Zelt2", 2, {});
  MarkWorkWindow(Zelt1, WorkWindow::SiblingLink);
  MarkWorkWindow(Zelt2, WorkWindow::SiblingLink);
  Zelt1->SetVisible(false);
  Zelt2->SetVisible(false);
  Mojihyoji1 = AddItem(Kankyo1, "データ表文字表示"_sj, "Mojihyoji1", 0, {});
  MojihyojiFutuu = AddItem(Mojihyoji1, "普通に表示"_sj, "Mojihyoji11", 1, [this](TMenuItem&) { mojihyojiClick(1); });
  MojihyojiKakusu =
      AddItem(Mojihyoji1, "隠して表示(音声のみ)"_sj, "Mojihyoji12", 2, [this](TMenuItem&) { mojihyojiClick(2); });

  Siyousya1 = AddItem(&m, "使用者"_sj, "Siyousya1", 0, {});
  Version1 = AddItem(Siyousya1, "ﾊﾞｰｼﾞｮﾝ"_sj, "Version1", 0, {});
  Online1 = AddItem(Siyousya1, "オンライン(&O)"_sj, "Online1", 0, {});
  // Pairs of caption and tag in display order, which is not tag order: the inquiry has tag 3 but
  // stands last. OnlineMenuRun receives the tag, so rows may be moved but not renumbered.
  const std::array<std::pair<std::string, int>, 5> online = {{
      {"ソフトウェア開発部　ホームページを開く(&W)"_sj, 1},
      {"バージョンアップ(&V)"_sj, 2},
      {"ヘルプ更新(&H)"_sj, 4},
      {"郵便番号簿更新(&U)"_sj, 5},
      {"開発元に問い合わせ(&M)"_sj, 3},
  }};
  for (const auto& [caption, tag] : online)
    AddItem(Online1, caption, "Online1" + std::to_string(tag), tag, [this](TMenuItem& it) { OnlineClick(it.Tag); });
  HelpText1 = AddItem(Siyousya1, "ヘルプテキストファイルを開く(&M)"_sj, "HelpText1", 1, [this](TMenuItem&) { help1Click(1); });
  HelpOpen1 = AddItem(Siyousya1, "ヘルプを開く(&H)"_sj, "HelpOpen1", 2, [this](TMenuItem&) { help1Click(2); });
  HelpOpen1->SetShortCut(vk::F1);
  Ver1059syusei1 = AddItem(Siyousya1, "Ver1.059迄の往診料が1円と記録されていたのを修正"_sj, "Ver1059syusei1", 0,
                           [this](TMenuItem&) { Ver1059syuseigClick(); });
  // Hidden until FinishStartup has read from the settings whether the correction is still open.
  Ver1059syusei1->SetVisible(false);
}

void TmainmenuF::SetLock(Lock lock) {
  lock_ = lock;
  UpdateStates();
}

// Every button's and item's state from the lock, the working mode and the table
// of work windows.
void TmainmenuF::UpdateStates() {
  const bool all = lock_ == Lock::All;
  const bool none = lock_ == Lock::None;
  File1->SetEnabled(!all);
  Kankyo1->SetEnabled(!all);
  for (TMenuItem* top : {DataHyo1, Tyusyutu1, Syukei1, Siyousya1}) top->SetEnabled(none);
  for (int i = 0; i < Kankyo1->Count(); ++i) Kankyo1->Items(i)->SetEnabled(none);
  // Also usable under Lock::ServerChoice, where the rest of the settings menu is off: it is the
  // way for a client to pick its server and go on.
  Setuzoku1->SetEnabled(!all);
  Select1->SetEnabled(none && !IsClientOnly());
  Mente1->SetEnabled(none && !IsClientOnly());
  for (auto& [item, w] : itemWindows_) item->SetEnabled(none && WorkWindowAvailable(w));
  // The exit button works under every lock except Lock::All. The others are enabled even when
  // their window is missing, so that they can take the focus and ButtonEnter can say so; their
  // look is set below.
  for (TButton* b : buttons_) b->SetEnabled(b == Button99 ? !all : none);
  // A button without its window keeps the focus it may get, and looks disabled.
  for (auto& [b, w] : buttonWindows_) {
    const bool available = WorkWindowAvailable(w);
    b->setProperty("available", available);
    QPalette p = b->palette();
    p.setColor(QPalette::Active, QPalette::ButtonText,
               available ? palette().color(QPalette::Active, QPalette::ButtonText)
                         : palette().color(QPalette::Disabled, QPalette::ButtonText));
    // Copies the colour just chosen, so the button looks the same when the window is not the
    // active one.
    p.setColor(QPalette::Inactive, QPalette::ButtonText, p.color(QPalette::Active, QPalette::ButtonText));
    b->setPalette(p);
  }
}

void TmainmenuF::FormShow() {
  // On the first show the buttons are still locked and nothing is focused here; FinishStartup sets
  // the focus later.
  if (Button1->isEnabled()) Button1->SetFocus();
}

void TmainmenuF::FormActivate() {
  // The start-up runs once, from the event loop rather than inside the activation.
  if (startupRun_) return;
  // Set before the timer is queued, because the window can be activated again before Startup has
  // run or after one of its message boxes.
  startupRun_ = true;
  QPointer<TmainmenuF> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->Startup();
  });
}

void TmainmenuF::ReportAndClose(const std::string& message) {
  // An error early in Startup can come before the program title is set, hence the fixed fallback.
  MessageBox(message, SetiRec.AppTitle.empty() ? "Error" : SetiRec.AppTitle, TMsgButtons::OK, TMsgIcon::Error);
  Close();
}

void TmainmenuF::Startup() {
  try {
    // Comes first because the base folder used in the next step is read from SetiRec.
    ProgramConstantsSet(baseFolder_);
    // A first start (the base folder missing or empty) gets the shipped files.
    if (os::FolderEntries(SetiRec.BaseFolder).empty()) InstallShippedData(SetiRec.BaseFolder);
    WorkingModeApply();
    VoiceInit();
    Version1->SetCaption(VersionCaption(SetiRec.BuildNo));
    SetCaption(SetiRec.AppTitle + " メイン画面"_sj);
    if (SetiRec.PcId.empty()) SetiRec.PcId = ComputerNameGet();
    SetiRec.ColorNo = NumStrToInt(SettingRead(Setting::IroSettei));
    HyojiColorSet();
    // Unlike the colour number, this setting is read strictly: text that is not a number raises
    // EConvertError, which ends the start-up with a message below.
    SetiRec.KakudaiNo = StrictStrToInt(SettingRead(Setting::KakudaiSettei));
    KakudaiFontSet();
    GridRowHeightSet();
    ApplyDisplaySettings(*this);
    syukeiList_ = SyukeiListText();
    if (!TeigiFileRead()) {
      MessageBox("定義ファイルがありません"_sj, CaptionKakunin(), TMsgButtons::OK);
      Close();
      return;
    }
    // The menus and captions from here on need the definitions, so they come after TeigiFileRead
    // has succeeded.
    SyukeiMenuAdd();
    SetiRec.WinsockOk = true;  // no sockets start-up on this system
    Button1->SetCaption(TeigiList[kKindUser].Title);
    // The menu items take over the captions of the buttons that open the same windows, so this
    // follows the renaming of Button1.
    DataHyo11->SetCaption(Button1->Caption());
    DataHyo21->SetCaption(Button2->Caption());
    Data31->SetCaption(Button5->Caption());
    ConnectAndFinish();
  } catch (const std::exception& e) {
    ReportAndClose(ExceptionText(e));
  } catch (...) {
    ReportAndClose("Error");
  }
}

// Returns false when the window is being closed. True means either a finished start-up or a client
// waiting for its server, in which case serverPending_ is set and Button10Click calls this again
// from the top.
bool TmainmenuF::ConnectAndFinish() {
  serverPending_ = false;
  // Read again on every call, so a second attempt works with the name then stored in the settings.
  SetiRec.ServerName = SettingRead(Setting::ServerName);
  if (!DataModule9) throw std::runtime_error("no data module");
  if (!SetiRec.ClientMode) {
    DataModule9->DBConnect();
  } else {
    // Without a stored server name the client tries its own computer name; the question for a
    // server comes when the lookup yields no address.
    if (SetiRec.ServerName.empty()) SetiRec.ServerName = ComputerNameGet();
    SetiRec.ServerIp = SetiRec.ServerName.empty() ? std::string() : HostToIp(SetiRec.ServerName);
    if (SetiRec.ServerIp.empty()) {
      MessageBox("設定でサーバーを選択してください"_sj, CaptionKakunin(), TMsgButtons::OK);
      serverPending_ = true;
      Setuzoku1->SetVisible(true);
      // Leaves the file menu, the connection settings and the exit button usable and the rest
      // locked.
      SetLock(Lock::ServerChoice);
      return true;
    }
    if (!DataModule9->DBConnect()) {
      MessageBox("サーバー接続エラー"_sj, CaptionKakunin(), TMsgButtons::OK);
      Close();
      return false;
    }
  }
  // From here on ExitSteps may write the client's table state; before it there is no connection to
  // write through.
  connected_ = true;
  // Creating tables and upgrading data is left to the machine that holds them; a pure client skips
  // both.
  if (!SetiRec.ClientMode || SetiRec.ServerMode) {
    TableCreate(*DataModule9);
    DataVerUp();
  }
  DataModule9->PasswordRead();
  // The password comes from the data just opened, so the question cannot be asked earlier. An
  // empty one means no question.
  if (!SetiRec.StartPassword.empty() && !PasswordPrompt()) {
    Close();
    return false;
  }
  FinishStartup();
  return true;
}

bool TmainmenuF::PasswordPrompt() {
  SetiRec.ModeStr = "password";
  // Both results are reset before the prompt, so closing it without an answer counts as a refusal.
  // The start accepts a PassNo other than 0, while the server settings in Button10Click ask for
  // 99.
  SetiRec.KekkaFlag = false;
  SetiRec.PassNo = 0;
  HikisuStr.clear();
  (new TInputF(this))->ShowModal();
  return SetiRec.KekkaFlag && SetiRec.PassNo != 0;
}

void TmainmenuF::FinishStartup() {
  if (!SetiRec.ClientMode || SetiRec.ServerMode)
    Setuzoku1->SetCaption("パスワード設定"_sj);
  else
    SetTableJyotaiSet("", SetiRec.PcId);
  SelectMenuAdd();
  if (!SetiRec.ClientMode || SetiRec.ServerMode) SetiRec.BackupRirekiSu = SettingReadInt(Setting::BackupRirekiSu);
  KennameSet();
  // Compared with the exact word, so a missing or different value leaves automatic backup off.
  SetiRec.AutoBackupFlag = SettingRead(Setting::AutoBackUp) == "する"_sj;
  Setuzoku1->SetVisible(SetiRec.ClientMode);
  SetiRec.MojiHyojiFlag = SettingRead(Setting::MojiHyoji) == "普通に表示"_sj;
  MojihyojiFutuu->SetChecked(SetiRec.MojiHyojiFlag);
  MojihyojiKakusu->SetChecked(!SetiRec.MojiHyojiFlag);
  // With no record holding an amount of 1 in the three columns there is nothing to correct, and
  // the matter is marked as done. Once it is marked, the first test spares later starts the query.
  if (SettingRead(Setting::Ver1059Syusei) != "完"_sj &&
      DataModule9->SQLCount("SELECT * FROM sejyutuTable WHERE num1=1 or num2=1 or num3=1") == 0)
    SettingWrite(Setting::Ver1059Syusei, "完"_sj);
  Ver1059syusei1->SetVisible(SettingRead(Setting::Ver1059Syusei) == "未"_sj);
  // Allows the automatic backup in ExitSteps; a start-up broken off earlier closes without one.
  startupDone_ = true;
  // Has to come before SetFocus, since a disabled button cannot take the focus.
  SetLock(Lock::None);
  lastTag_ = 1;
  activateWindow();
  Button1->SetFocus();
  Announce(ButtonAnnouncement(Button1->Caption(), WorkWindowAvailable(WorkWindow::DataTable)));
}

// --- Menu builders -------------------------------------------------------------------------

void TmainmenuF::SyukeiMenuAdd() {
  Syukei1->Clear();
  itemWindows_.erase(std::remove_if(itemWindows_.begin(), itemWindows_.end(),
                                    [this](const auto& p) { return p.first->Parent() == Syukei1; }),
                     itemWindows_.end());
  const int n = CommaItemCount(syukeiList_);
  for (int i = 1; i <= n; ++i) {
    TMenuItem* item = AddItem(Syukei1, SyukeiMenuCaption(syukeiList_, i), "syukei" + std::to_string(i), i,
                              [this](TMenuItem& it) { SyukeiClick(it); });
    MarkWorkWindow(item, SyukeiWindowOf(i));
  }
  UpdateStates();
}

void TmainmenuF::SelectMenuAdd() {
  // The items of the choice menu (and of its category submenu) leave the table first.
  itemWindows_.erase(std::remove_if(itemWindows_.begin(), itemWindows_.end(),
                                    [this](const auto& p) {
                                      // Climbs through all parents, because the category items sit
                                      // one level deeper and do not have Select1 as their direct
                                      // parent.
                                      for (TMenuItem* i = p.first->Parent(); i; i = i->Parent())
                                        if (i == Select1) return true;
                                      return false;
                                    }),
                     itemWindows_.end());
  // Comes after the erase, whose test still reads the parents of these items.
  Select1->Clear();
  auto select = [this](TMenuItem& it) { SelectClick(it); };
  MarkWorkWindow(AddItem(Select1, TantouLabel, "tantou", 0, select), WorkWindow::StaffEditor);
  for (std::size_t i = 0; i < SelectMenuList.size(); ++i) {
    const selectMenuType& s = SelectMenuList[i];
    // Skipped entries keep their number: if the first entry is hidden, the second still gets tag
    // 2. The tag is thus the list index plus 1, and 0 remains free for the staff item, which
    // SelectClick recognises by it.
    if (!s.MenuFlag) continue;
    const WorkWindow w = s.Key.find("slist") != std::string::npos ? WorkWindow::FreeListEditor
                                                                  : WorkWindow::CheckListEditor;
    MarkWorkWindow(AddItem(Select1, s.Label, s.Key, static_cast<int>(i) + 1, select), w);
  }
  auto mlist = [this](TMenuItem& it) { mlistClick(it); };
  TMenuItem* a = AddItem(Select1, TeigiHyojiName("mlista", kKindSejyutu), "mlista", 0, mlist);
  MarkWorkWindow(a, WorkWindow::CategoryEditor);
  TMenuItem* b = AddItem(Select1, TeigiHyojiName("mlistb", kKindSejyutu), "mlistb", 1, mlist);
  TKiriQuery& q = *DataModule9->KiriQuery1;
  q.Close();
  q.SQL().Clear();
  q.SQL().Add("SELECT * FROM multiselecttableA ORDER BY SortNo");
  q.Open();
  // The rows are gathered and the shared query closed before menu items are made from them.
  std::vector<std::pair<int, std::string>> categories;
  while (!q.Eof()) {
    categories.emplace_back(q.FieldByName("mlistaid").AsInteger(), q.FieldByName("str").AsString());
    q.Next();
  }
  q.Close();
  if (categories.empty()) {
    MarkWorkWindow(b, WorkWindow::ItemEditor);
  } else {
    // A submenu opens no window itself.
    b->OnClick = {};
    for (const auto& [id, text] : categories)
      MarkWorkWindow(AddItem(b, text, "mlist" + std::to_string(id), id, mlist), WorkWindow::ItemEditor);
  }
  UpdateStates();
}

void TmainmenuF::KennameSet() {
  const std::string folder = SetiRec.BaseFolder + "\\dic";
  // Without the table file KenmeiList keeps its value and the second database is left alone.
  if (!os::FileExists(folder + "\\KenTable.dat")) return;
  DataModule9->KiriDatabase2->Close();
  DataModule9->KiriDatabase2->SetDirectory(folder);
  TKiriQuery& q = *DataModule9->KiriQuery2;
  q.Close();
  q.SQL().Clear();
  q.SQL().Add("SELECT * FROM KenTable ORDER BY KenNo");
  q.Open();
  std::string list;
  while (!q.Eof()) {
    list += (list.empty() ? "" : ",") + q.FieldByName("Kenmei").AsString();
    q.Next();
  }
  q.Close();
  // Assigned after the whole table has been read, so an error on the way does not leave half a
  // list behind.
  KenmeiList = list;
}

// --- Handlers --------------------------------------------------------------------------------

void TmainmenuF::ButtonEnter(TButton* button) {
  // Remembers the button so that ViewClick can announce it again when the work window has
  // returned.
  lastTag_ = button->property("Tag").toInt();
  // The "available" property is written by UpdateStates; the exit button has none and counts as
  // available.
  const bool available = button == Button99 || button->property("available").toBool();
  SoundYomi(ButtonAnnouncement(button->Caption(), available));
}

void TmainmenuF::ButtonClick(TButton* button) {
  const int tag = button->property("Tag").toInt();
  if (tag == 99) {
    Exit1Click();
    return;
  }
  if (!Usable()) return;
  if (!WorkWindowAvailable(ViewWindowOf(tag))) {
    // The button is enabled although its window is missing, so a press repeats the spoken notice
    // instead of doing nothing.
    SoundYomi(ButtonAnnouncement(button->Caption(), false));
    return;
  }
  ViewClick(tag);
}

// Returns true when the action must stop. Code 0 passes; with fromTwo code 1 passes as well, so
// ViewClick goes on at 1 while the choice and backup menus refuse it.
bool TmainmenuF::BusyRefused(int code, bool fromTwo) {
  if (code == 0 || (fromTwo && code < 2)) return false;
  MessageBox(JyotaiMsgStr(code), CaptionKakunin(), TMsgButtons::OK);
  return true;
}

void TmainmenuF::ViewClick(int tag) {
  if (!Usable()) return;
  if (tag < 1 || tag > 5) {
    Close();
    return;
  }
  try {
    // Cleared so that a text left by an earlier window is not taken as an argument by the next
    // one.
    HikisuStr.clear();
    if (BusyRefused(HensyuChuChk(), true)) return;
    SetiRec.UserId = 0;
    if (tag == 2) {
      SetiRec.YoteiUserFlag = false;
      SetiRec.YoteiUserId = 0;
    } else if (tag == 3) {
      SetiRec.ModeStr = "集計メニュー"_sj;
      SetiRec.SentakuNo = 3;
      // The aggregation menu window receives the same comma list from which the menu bar's items
      // were built.
      HikisuStr = syukeiList_;
    }
    const WorkWindowOpener& open = WorkWindowOpenerOf(ViewWindowOf(tag));
    if (!open) return;
    open(this);
    if (SetiRec.ClientMode) SetTableJyotaiSet("", SetiRec.PcId);
    // Falls back to the first button when none carries the remembered tag.
    TButton* last = Button1;
    for (TButton* b : buttons_)
      if (b->property("Tag").toInt() == lastTag_) last = b;
    Announce(last->Caption() + RoleWord(TRole::Button));
  } catch (const std::exception& e) {
    // A failure while viewing ends the program window. It is caught here, so the milder handler in
    // AddItem, which just reports, does not see it.
    ReportAndClose(ExceptionText(e));
  }
}

void TmainmenuF::Exit1Click() {
  if (lock_ == Lock::All) return;
  Close();
}

void TmainmenuF::Button10Click() {
  if (lock_ == Lock::All) return;
  if (lock_ == Lock::ServerChoice && !SetiRec.ClientMode) return;
  try {
    if (SetiRec.ClientMode) {
      if (SetiRec.PcId.empty()) SetiRec.PcId = ComputerNameGet();
      SetiRec.KekkaFlag = false;
      OpenClientSettingsWindow(this);
      // A client that had no server finishes its start-up once one is chosen.
      if (serverPending_ && SetiRec.KekkaFlag) ConnectAndFinish();
    } else if (SetiRec.ServerMode) {
      // A server with a start password asks for it again and goes on only with PassNo 99; without
      // a password the settings open directly.
      if (!SetiRec.StartPassword.empty()) {
        if (!PasswordPrompt() || SetiRec.PassNo != 99) return;
      }
      OpenServerSettingsWindow(this);
    } else {
      OpenPasswordWindow(this);
    }
  } catch (const std::exception& e) {
    ReportAndClose(ExceptionText(e));
  }
}

void TmainmenuF::SelectClick(TMenuItem& item) {
  if (!Usable()) return;
  if (BusyRefused(HensyuChuChk(), false)) return;
  SetiRec.SentakuNo = item.Tag;
  WorkWindow w;
  if (item.Tag == 0) {
    HikisuStr = TantouLabel;
    w = WorkWindow::StaffEditor;
  } else {
    // The item's name is the key given in SelectMenuAdd, so this test has to match the one there.
    w = item.Name().find("slist") != std::string::npos ? WorkWindow::FreeListEditor : WorkWindow::CheckListEditor;
  }
  if (const WorkWindowOpener& open = WorkWindowOpenerOf(w)) open(this);
}

void TmainmenuF::mlistClick(TMenuItem& item) {
  if (!Usable()) return;
  SetiRec.KekkaFlag = false;
  SetiRec.SentakuNo = item.Tag;
  // The name decides, not the tag: "mlista" edits the categories, while the other names edit the
  // items of the category whose id is the tag.
  const bool category = item.Name() == "mlista";
  const WorkWindowOpener& open = WorkWindowOpenerOf(category ? WorkWindow::CategoryEditor : WorkWindow::ItemEditor);
  if (!open) return;
  open(this);
  if (!SetiRec.KekkaFlag) return;
  // The submenu lists the categories, so it is rebuilt after they were edited.
  if (category) SelectMenuAdd();
  if (SetiRec.ClientMode) SetTableJyotaiSet("main", SetiRec.PcId);
}

void TmainmenuF::SyukeiClick(TMenuItem& item) {
  if (!Usable()) return;
  SetiRec.SentakuNo = item.Tag;
  // With no treatment records there is nothing to aggregate, so the user gets a message instead of
  // an empty window.
  if (DataModule9->SQLCount("SELECT * FROM SejyutuTable") == 0) {
    MessageBox("集計対象の"_sj + TeigiList[kKindSejyutu].Title + "のデータがありません"_sj, CaptionKakunin(),
               TMsgButtons::OK);
    return;
  }
  // The window is told its kind by name as well as number: tag 3 gives "休眠患者集計".
  SetiRec.ModeStr = CommaItemStr(syukeiList_, item.Tag);
  if (const WorkWindowOpener& open = WorkWindowOpenerOf(SyukeiWindowOf(item.Tag))) open(this);
}

void TmainmenuF::insatusetClick(TMenuItem& item) {
  if (!Usable()) return;
  SetiRec.SinkiFlag = true;
  SetiRec.ModeStr.clear();
  SetiRec.CurrentNo = item.Tag;
  if (const WorkWindowOpener& open = WorkWindowOpenerOf(WorkWindow::PrintLayoutEditor)) open(this);
}

void TmainmenuF::MenteClick(TMenuItem& item) {
  if (!Usable()) return;
  if (BusyRefused(HensyuChuChk(), false)) return;
  // Cleared first, so the word "復元" tested below can come only from the window opened now. After a
  // restore the main window closes.
  HikisuStr.clear();
  if (item.Tag == 1) {
    OpenBackupWindow(this);
  } else {
    SetiRec.SentakuNo = item.Tag;
    OpenRestoreWindow(this);
  }
  if (HikisuStr == "復元"_sj) Close();
}

void TmainmenuF::tangogClick() {
  if (!Usable()) return;
  const std::string file = SetiRec.BaseFolder + "\\tango.txt";
  // An empty word file is created on first use so that there is something to open; an existing one
  // is not touched.
  if (!os::FileExists(file)) os::Fs().AtomicWrite(file, "");
  FileOpenExecParam(SetiRec.BaseFolder + "\\tango.TXT", "");
}

void TmainmenuF::help1Click(int tag) {
  if (!Usable()) return;
  if (tag == 1)
    FileOpenExecParam(SetiRec.BaseFolder + "\\" + SetiRec.HelpName + ".TXT", "");
  else
    HelpOpen();
}

void TmainmenuF::mojihyojiClick(int tag) {
  if (!Usable()) return;
  SetiRec.MojiHyojiFlag = tag == 1;
  // Stores the word for the tag: 1 gives "普通に表示", 2 gives "文字を隠す". FinishStartup compares with the
  // first word alone, so other values count as hidden.
  SettingWrite(Setting::MojiHyoji, CommaItemStr("普通に表示,文字を隠す"_sj, tag));
  MojihyojiFutuu->SetChecked(tag == 1);
  MojihyojiKakusu->SetChecked(tag != 1);
}

void TmainmenuF::Ver1059syuseigClick() {
  if (!Usable()) return;
  SetiRec.KekkaFlag = false;
  OpenAmountRepairWindow(this);
  // The menu entry disappears at once when the window reports success through KekkaFlag; otherwise
  // it stays for another try.
  if (SetiRec.KekkaFlag) Ver1059syusei1->SetVisible(false);
}

void TmainmenuF::OnlineClick(int tag) {
  if (!Usable()) return;
  // A true result asks for the main window to close.
  if (OnlineMenuRun(tag, this)) Close();
}

void TmainmenuF::FormKeyDown(int& key, TShiftState shift) {
  if (key == vk::Return && shift == 0) {
    // Enter presses the focused button.
    for (TButton* b : buttons_)
      if (b->hasFocus()) {
        // The key is consumed before the click, which may open a window and return much later.
        key = 0;
        b->Click();
        return;
      }
    return;
  }
  if (key == vk::F1) {
    // The menu's shortcut takes F1 first whenever the menu is usable.
    key = 0;
    if (Usable()) HelpOpen();
  }
}

// --- Exit ------------------------------------------------------------------------------------

void TmainmenuF::FormClose() { ExitSteps(); }

// Runs the closing work once, even if the window is closed again; exited_ is set before the steps,
// so a failure does not bring them back.
void TmainmenuF::ExitSteps() {
  if (exited_) return;
  exited_ = true;
  try {
    if (SetiRec.ClientMode && connected_) SetTableJyotaiSet("", SetiRec.PcId);
    // The automatic backup needs the setting, a completed start-up and a machine that holds the
    // data, so a pure client makes none.
    if (SetiRec.AutoBackupFlag && startupDone_ && (!SetiRec.ClientMode || SetiRec.ServerMode))
      AutoBackUp(SetiRec.BaseFolder + "\\AutoBackUp", SetiRec.BackupRirekiSu);
  } catch (const std::exception& e) {
    try {
      // After a failure the session is shut down as far as possible; a second error here is
      // swallowed so that the first one is still reported.
      if (DataModule9) DataModule9->KiriSession1->SetActive(false);
    } catch (...) {
    }
    MessageBox("Error retrieving server information - " + ExceptionText(e), "Error", TMsgButtons::OK,
               TMsgIcon::Error);
  }
}

}  // namespace kiri
