#pragma once
// Backup and restore: the dated backup copy of the data folder and the record
// definitions file, the manual backup window and the restore window.
//
// A backup root holds one folder per backup, named by the minute it was made:
//   root\yyyymmddhhnn\kartedat          every file of the data folder
//   root\yyyymmddhhnn\kartedat\text     the text dump, when asked for
//   root\yyyymmddhhnn\kartekihon.dat    the record definitions file
// A backup is built in a hidden folder beside its final place (root\.yyyymmddhhnn.part),
// checked (every file's size against its source, every table opened and read
// through the engine) and only then renamed into place, so that a dated folder
// is always a whole backup; a failed one is removed and reported.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace kiri {

class TDataModule9;

// Makes one dated backup (root\yyyymmddhhnn) in the root and returns its stamp.
// Raises std::runtime_error when the copy could not be made.
std::string BackUpCon(std::string_view root);

// The automatic backup at exit: unless a backup of the current minute is already
// in the root (made when missing), makes one with BackUpCon; then, and only once
// the new one is complete, deletes the oldest dated folders (names of digits only)
// beyond `keep`. Other entries are neither counted nor deleted.
// Raises as BackUpCon does when the copy fails (nothing is deleted then).
void AutoBackUp(std::string_view root, int keep);

// The manual backup window, shown modally.
void OpenBackupWindow(QWidget* owner);
// The restore window for SetiRec.SentakuNo (2 automatic root, 3 manual root),
// shown modally; HikisuStr is "復元" afterwards when a restore was made.
void OpenRestoreWindow(QWidget* owner);

// --- Pieces of the above, for the windows and for tests ---------------------------------

// The current minute as yyyymmddhhnn (local time), or what the clock given to
// SetBackupClock returns; an empty function puts the local clock back.
std::string BackupStampNow();
void SetBackupClock(std::function<std::string()> clock);

// The copy-and-check of BackUpCon without the history trim: builds the backup of
// the current minute (replacing one of the same minute only once the new one is
// whole) and returns its stamp. Raises std::runtime_error when it fails.
std::string BackupMake(std::string_view root);
// The history rule of BackUpCon: when the root has more entries than `history`
// (FolderListGet, name order), those of the first (count - history) entries that
// are folders are deleted; files count but stay.
void BackupHistoryTrim(std::string_view root, int history);
// The rule of AutoBackUp: of the folders whose names are digits only, all but the
// last `keep` in name order are deleted.
void AutoBackupTrim(std::string_view root, int keep);

// Checks a copy of a data folder: every file of source is in copy with the same
// size (source "" skips this), and every table file (*.DAT) of copy opens through
// the engine and reads record by record, every field. Raises std::runtime_error,
// its message naming what is wrong. Needs the component unit (ComponentSetup.h).
void BackupDataCheck(std::string_view copy, std::string_view source);

// The entries of a root that a list of backups shows: names longer than 8
// characters holding no ".", in name order.
std::vector<std::string> BackupListEntries(std::string_view root);
// How a dated folder is spoken and shown: in date reading (listYomi "1")
// "2024年 1月15日 9時30分" for 202401150930, else the name itself.
std::string BackupFolderYomi(std::string_view name, std::string_view listYomi);
// The manual root: the setting フォルダ; an empty setting gives BaseFolder +
// "\BackUpPh", stored (made is set when the folder was set up so).
std::string ManualBackupRoot(bool* made = nullptr);
// True when the root holds an entry whose name is not digits only (a backup then
// goes to a new root: the root with "BackUpPh" appended).
bool BackupRootHasOtherEntries(std::string_view root);

// The tables of the text dump, in order.
const std::vector<std::string>& TextDumpTables();
// The text dump of one table: "[n]" then "column=value" lines (CR LF), the
// settings row of userTable left out; "" for a table without records.
std::string TableTextDump(TDataModule9& dm, std::string_view table);
// Writes folder\<table>.txt for every table of the dump (the folder is made).
// Raises std::runtime_error when a file cannot be written.
void TextDumpWrite(TDataModule9& dm, std::string_view folder);

}  // namespace kiri
