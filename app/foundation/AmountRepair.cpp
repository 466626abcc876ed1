#include "app/foundation/AmountRepair.h"

// Placeholder until the repair window lands.

namespace kiri {

void OpenAmountRepairWindow(QWidget*) {}

}  // namespace kiri
