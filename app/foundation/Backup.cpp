#include "app/foundation/Backup.h"

#include <stdexcept>

// Placeholder until backup and restore land.

namespace kiri {

std::string BackUpCon(std::string_view) { throw std::runtime_error("backup is not available"); }
void AutoBackUp(std::string_view, int) {}
void OpenBackupWindow(QWidget*) {}
void OpenRestoreWindow(QWidget*) {}

}  // namespace kiri
