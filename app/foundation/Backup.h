#pragma once
// Backup and restore: the dated backup copy of the data folder and the record
// definitions file, the manual backup window and the restore window.

#include <string>
#include <string_view>

class QWidget;

namespace kiri {

// Makes one dated backup (root\yyyymmddhhnn) in the root and returns its stamp.
// Raises std::runtime_error when the copy could not be made.
std::string BackUpCon(std::string_view root);

// The automatic backup at exit: unless a backup of the current minute is already
// in the root (made when missing), makes one with BackUpCon; then, and only once
// the new one is complete, deletes the oldest dated folders (names of digits only)
// beyond `keep`. Other entries are neither counted nor deleted.
void AutoBackUp(std::string_view root, int keep);

// The manual backup window, shown modally.
void OpenBackupWindow(QWidget* owner);
// The restore window for SetiRec.SentakuNo (2 automatic root, 3 manual root),
// shown modally; HikisuStr is "復元" afterwards when a restore was made.
void OpenRestoreWindow(QWidget* owner);

}  // namespace kiri
