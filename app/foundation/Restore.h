#pragma once
// Putting a backup back. The current data is never given up before the backup is
// known good:
//  1. the backup's kartedat is copied into a staging folder beside the data folder
//     (<data>.restore) and its kartekihon.dat beside the definitions file
//     (kartekihon.dat.restore); every copied file is checked against its source;
//  2. every table of the staged copy is opened and read through the engine;
//  3. only then are they swapped by rename: the data folder becomes
//     <data>.old<stamp> and the staged folder takes its place, and the definitions
//     file likewise; a failed rename puts back what was already renamed.
// The old data stays beside the new as the dated folder (and file) until the
// next restore, which removes it once its own swap is done.

#include <string>
#include <string_view>

namespace kiri {

// Restores the backup folder (root\yyyymmddhhnn) into SetiRec.DataFolder and the
// base folder's kartekihon.dat. Raises std::runtime_error, with the current data
// and definitions as they were, when the backup is damaged or incomplete or a
// step fails.
void RestoreFromBackup(std::string_view backupFolder);

// The staging and kept-old names used by RestoreFromBackup.
std::string RestoreStagingFolder();
std::string RestoreKeptPrefix(std::string_view path);

}  // namespace kiri
