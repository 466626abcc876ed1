#include "app/foundation/AccessSettings.h"

// Placeholder until the access settings land.

namespace kiri {

void OpenPasswordWindow(QWidget*) {}
void OpenClientSettingsWindow(QWidget*) {}
void OpenServerSettingsWindow(QWidget*) {}

}  // namespace kiri
