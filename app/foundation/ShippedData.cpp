/*
 * Finds the folder of shipped files and fills a base folder with those it lacks.
 * InstallShippedData passes the folder that ShippedDataFolder chose to CopyMissing, which descends
 * through sub-folders and gathers the copied names in one vector shared by its recursion. The
 * first failure throws and ends the walk.
 */
#include "app/foundation/ShippedData.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/foundation/ShellHelpers.h"
#include "platform/os/FileTree.h"
#include "platform/os/Os.h"
#include "platform/os/Shell.h"
#include "platform/text/Cp932.h"

#ifndef KIRI_SHIPPED_DATA_DIR
#error "the build gives the source tree's data folder as KIRI_SHIPPED_DATA_DIR"
#endif

namespace kiri {

namespace {

// A real UTF-8 path in the system's form.
std::string SystemFormOf(std::string_view realPath) {
  std::string path = Utf8ToCp932(realPath);
  // "/" is 0x2F, below the second bytes of code page 932 (from 0x40), so changing it byte by byte
  // cannot damage a character.
  for (char& c : path)
    if (c == '/') c = '\\';
  return os::PathDelimCut(path);
}

// Copies what target lacks of the folder source, sub-folders the same way;
// names (relative to the first target, "\"-joined) are appended to copied.
void CopyMissing(const std::string& source, const std::string& target, const std::string& prefix,
                 std::vector<std::string>& copied) {
  if (!os::ForceFolder(target)) {
    const int error = os::LastError();
    throw EInOutError(error, "cannot make " + Cp932ToUtf8(target) + ": " + std::strerror(error));
  }
  for (const std::string& name : os::VisibleEntries(source)) {
    const std::string from = os::JoinPath(source, name);
    const std::string to = os::JoinPath(target, name);
    // A sub-folder is entered even when the target already has it, so files missing inside it are
    // still added. With prefix "a\" the file "b" is reported as "a\b".
    if (os::FolderExists(from)) {
      CopyMissing(from, to, prefix + name + "\\", copied);
      continue;
    }
    if (os::EntryExists(to)) continue;
    if (!os::CopyFileChecked(from, to)) {
      const int error = os::LastError();
      throw EInOutError(error, "cannot copy " + Cp932ToUtf8(from) + ": " + std::strerror(error));
    }
    copied.push_back(prefix + name);
  }
}

}  // namespace

std::string ShippedDataFolder() {
  // A variable set to an empty value counts as unset.
  if (const char* chosen = std::getenv("KIRI_DATA_FOLDER"); chosen != nullptr && *chosen != '\0')
    return SystemFormOf(chosen);
  const std::string beside = SystemFormOf(os::ProgramFolder() + "data");
  if (os::FolderExists(beside)) return beside;
  return SystemFormOf(KIRI_SHIPPED_DATA_DIR);
}

std::vector<std::string> InstallShippedData(std::string_view baseFolder) {
  std::vector<std::string> copied;
  CopyMissing(ShippedDataFolder(), std::string(baseFolder), "", copied);
  return copied;
}

}  // namespace kiri
