#pragma once
// The access settings of a PC, one window per working mode: the start-up password
// (standalone), the server's name (client), the administrator settings (server).

class QWidget;

namespace kiri {

// Each shown modally; results through the program state.
void OpenPasswordWindow(QWidget* owner);
void OpenClientSettingsWindow(QWidget* owner);
void OpenServerSettingsWindow(QWidget* owner);

}  // namespace kiri
