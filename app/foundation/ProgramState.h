#pragma once
// The program state record SetiRec and the shared globals beside it: the program's
// constants and folders, its working mode, the display settings, the ids of the
// records the user works on, and the slots through which windows hand parameters
// and results to one another. There is exactly one of each, empty at start, filled
// by the start-up sequence, read and written directly by every window on the one
// user-interface thread.
//
// Window parameter protocol:
//  1. The opener sets what the window needs: ModeStr, HikisuStr, SentakuNo,
//     SinkiFlag, CurrentNo and the current ids (UserId, KarteId, SejyutuId, YoteiId).
//  2. It creates the window, shows it modally and reads the result when it closes.
//  3. The window clears KekkaFlag when it opens and sets it when the user confirms
//     or data changed; a choice comes back in HikisuStr and SentakuNo, the id of an
//     added row in NewId.
//  4. Nothing travels through constructor arguments; a window opened twice in a row
//     sees what the previous one left unless its opener sets the fields again.
//
// The record definitions (TeigiList, SelectMenuList, TantouLabel) and the view
// window's KikanStart / KikanEnd are declared with their units and included here.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/foundation/DateHelpers.h"
#include "app/foundation/OneBasedArray.h"
#include "app/foundation/RecordDefinitions.h"

namespace kiri {

struct Seti_r {
  std::int32_t BuildNo = 0;        // 1073, shown as 1.073
  std::int32_t PassNo = 0;         // entry the last password prompt matched: 99 start-up, 1-4 user, 0 none
  std::string KeisikiText;         // fixed-form layout text of itemised receipts
  std::string ExeName;             // "Kiriwanokarte.exe", passed to the updater
  std::string AppTitle;            // "きりわのカルテ"
  std::string CabName;             // "kartearc.cab"
  std::string ServerIp;            // dotted address of the database server (client mode)
  std::string BaseUrl;             // download area of the maker, ends with "/"
  std::string ZeltDataPath;        // linked data set of the sibling program
  std::string BackupFolder;        // manual backup folder
  std::string BaseFolder;          // base folder of all the program's files
  bool ClientMode = false;         // works on a database kept by another PC
  bool ServerMode = false;         // keeps the shared data and starts the server program
  std::string ServerName;          // computer name of the database server
  std::string ServerFolder;        // folder of the database server program
  bool WinsockOk = false;
  std::string StartPassword;       // start-up (master) password; "" none
  bool UserPassUmu = false;        // some user password entry has a password
  std::string HikisuSub;           // second text parameter of some windows
  std::string HelpName;            // "kartehelp"
  std::int32_t SentakuNo = 0;      // index or kind handed to a window and back
  std::int32_t SentakuHizuke = 0;  // a date (yyyymmdd) handed to the entry form
  std::string DataFolder;          // BaseFolder + "\kartedat"
  std::int32_t GridRowHeight = 0;
  std::int32_t ColorNo = 0;        // colour theme 0-8
  std::int32_t KakudaiNo = 0;      // zoom level 1-8
  std::int32_t FontSize = 0;
  std::int32_t BackColor = 0;      // 0x00BBGGRR
  std::int32_t FontColor = 0;
  std::string ModeStr;             // mode word of the next window or dialog
  bool SinkiFlag = false;          // the next window makes a new item
  bool AutoBackupFlag = false;     // back up automatically at exit
  bool TourokuFlag = false;        // the entry form stored a record
  std::int32_t CurrentNo = 0;      // a kind or id handed to the next window
  std::int32_t UserId = 0;         // current client (kkid)
  std::int32_t NewId = 0;          // row the entry form has just added
  std::int32_t KarteId = 0;        // current chart
  std::int32_t SejyutuId = 0;      // current treatment
  std::int32_t YoteiId = 0;        // current schedule entry
  bool KaniFlag = false;           // a quick search opened from a list window is running
  bool KekkaFlag = false;          // result of the last window: confirmed or changed
  std::int32_t SyukeiTuki = 0;     // first month (1-12) of the year views
  bool TenkiFlag = false;          // entry form opened from the schedule to register a client
  bool MojiHyojiFlag = false;      // grids show their text (false: speech only)
  std::int32_t TelDialType = 0;    // 1 dials with ATDT, other values ATDP
  std::string TelComPort;          // modem port, "COM1"
  std::string PcId;                // this PC's identity in the state table
  std::int32_t BackupRirekiSu = 0; // dated backups kept
  std::int32_t PollInterval = 0;   // state-table polling, 2000 ms
  std::int32_t YoteiUserId = 0;    // client of new schedule entries (0 none)
  bool YoteiUserFlag = false;      // YoteiUserId is preset
  bool RyosyuKirokuFlag = false;   // the receipt is recorded for the checked treatments
  std::int32_t KadouChk = 0;       // client filter: 0 all, 1 Kadouchk true, 2 false
  std::int32_t MenuCommand = 0;    // command passed between the detailed-search windows
  std::array<bool, 5> EditMenuFlags{};  // edit-menu states of the detailed-search windows
};

// One user password entry: the password and its rights, three "1"/"0" flags joined by commas.
struct passSyosai {
  std::string Password;
  std::string Kengen;
};

// Name, reading and first telephone number of the client chosen last, and one further text.
struct Strtype {
  std::string Namae;
  std::string Furigana;
  std::string Tel;
  std::string Str;
};

extern Seti_r SetiRec;
extern std::string HikisuStr;   // parameter and result text of windows, as a rule a comma list
extern std::string HikisuStr2;  // second parameter text of some dialogs
extern OneBasedArray<passSyosai, 6> PassList;
extern Strtype SentakuData;
extern std::string KenmeiList;  // comma list of the prefecture names

// Program constants.
constexpr std::int32_t kBuildNo = 1073;
constexpr std::int32_t kPollInterval = 2000;

// $HOME/kiriwano_karte and $HOME/kiriwano_server in the system's path form.
std::string DefaultBaseFolder();
std::string DefaultServerFolder();

// The first step of the start-up: PollInterval, BuildNo, AppTitle, ExeName, CabName,
// HelpName, the folders (the base folder given, or the default one; DataFolder
// below it) and BaseUrl from the settings file.
void ProgramConstantsSet(std::string_view baseFolder = {});

// Everything back to empty, zero and false: SetiRec, the globals above, the
// definitions and the view window (program end, and between tests).
void ProgramStateReset();

}  // namespace kiri
