#pragma once
// The menu's online functions over the maker's site (SetiRec.BaseUrl): home page,
// version check, help refresh, postal-code dictionary refresh, mail to the maker.

class QWidget;

namespace kiri {

// Runs the item of the number (1 home page, 2 version-up, 3 mail form, 4 help
// update, 5 postal-code dictionary update). True when the program must end now
// (a newer build was found and handed over).
bool OnlineMenuRun(int item, QWidget* owner);

}  // namespace kiri
