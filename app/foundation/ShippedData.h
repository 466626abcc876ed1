#pragma once
// The files the program ships (the definitions file, help texts, seed data and the
// default print layouts, all code page 932) and their first installation into a
// base folder.

#include <string>
#include <string_view>
#include <vector>

namespace kiri {

// The folder holding the shipped files, in the system's path form: the folder
// named by the environment variable KIRI_DATA_FOLDER (a real path) when set,
// else the folder "data" beside the running program when it exists, else the
// source tree's data folder the program was built from.
std::string ShippedDataFolder();
// Copies every shipped file the base folder lacks into it (the base folder and
// sub-folders made when missing); files already there are kept as they are.
// Returns the names copied ("\"-joined below sub-folders). EInOutError when a
// folder cannot be made or a file not copied; what was copied before stays.
std::vector<std::string> InstallShippedData(std::string_view baseFolder);

}  // namespace kiri
