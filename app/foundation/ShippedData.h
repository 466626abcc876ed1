#pragma once
// The files the program ships (the definitions file, help texts, seed data and the
// default print layouts, all code page 932) and their first installation into a
// base folder.

#include <string>
#include <string_view>
#include <vector>

namespace kiri {

// The folder holding the shipped files, in the system's path form.
std::string ShippedDataFolder();
// Copies every shipped file the base folder lacks into it (the base folder made
// when missing); files already there are kept as they are. Returns the names copied.
std::vector<std::string> InstallShippedData(std::string_view baseFolder);

}  // namespace kiri
