#include "app/foundation/Online.h"

// Placeholder until the online functions land.

namespace kiri {

bool OnlineMenuRun(int, QWidget*) { return false; }

}  // namespace kiri
