#pragma once
// The one-off repair of treatment amounts recorded as one yen.

class QWidget;

namespace kiri {

// The repair window, shown modally; SetiRec.KekkaFlag is set afterwards when the
// repair is done or switched off.
void OpenAmountRepairWindow(QWidget* owner);

}  // namespace kiri
