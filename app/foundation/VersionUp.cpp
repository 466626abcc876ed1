#include "app/foundation/VersionUp.h"

// Placeholder until the version-up lands.

namespace kiri {

void DataVerUp() {}

}  // namespace kiri
