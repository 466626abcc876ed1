#include "app/foundation/ShippedData.h"

// Placeholder until the shipped files are installed.

namespace kiri {

std::string ShippedDataFolder() { return {}; }
std::vector<std::string> InstallShippedData(std::string_view) { return {}; }

}  // namespace kiri
