/*
 * Replaces the current data folder and definitions file with those of a backup. Everything that
 * can fail slowly, the copying and the table check, happens on staging names beside the live ones,
 * and the live names change only by rename. A local object keeps the list of renames done and
 * reverses them if the swap is left early. Kept copies of earlier restores go last, after the swap
 * is committed.
 */
#include "app/foundation/Restore.h"

#include <stdexcept>
#include <vector>

#include "app/foundation/Backup.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/ShellHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "platform/os/FileTree.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

std::string ErrorText(int error) { return " (" + std::to_string(error) + ")"; }

std::string DataFolder() { return os::PathDelimCut(SetiRec.DataFolder); }
std::string DefinitionsFile() { return SetiRec.BaseFolder + "\\kartekihon.dat"; }

// The folder a path's last name stands in, and that name.
std::pair<std::string, std::string> SplitName(const std::string& path) {
  const std::size_t at = os::FileNameStart(path);
  return {os::PathDelimCut(path.substr(0, at)), path.substr(at)};
}

// Kept copies of earlier restores: <name>.old followed by digits, beside the path.
std::vector<std::string> KeptCopies(const std::string& path) {
  // The prefix must be followed by at least one character, and that rest must pass DigitChk: for
  // kartekihon.dat, "kartekihon.dat.old123" is listed and "kartekihon.dat.old" is not.
  const auto [folder, name] = SplitName(path);
  const std::string prefix = name + ".old";
  std::vector<std::string> out;
  for (const std::string& entry : os::FolderEntries(folder))
    if (entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0 &&
        DigitChk(std::string_view(entry).substr(prefix.size())))
      out.push_back(os::JoinPath(folder, entry));
  return out;
}

// The renames of the swap, undone in reverse order when a later one fails.
class Swap {
 public:
  // Runs when an exception leaves the try block, so before the catch handler: the staged copy is
  // back under its staging name when clean() deletes it.
  ~Swap() {
    if (done_) return;
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) os::Fs().Rename(it->second, it->first);
  }
  void Rename(const std::string& from, const std::string& to) {
    if (!os::Fs().Rename(from, to)) Fail("データを入れ替えられません"_sj + ErrorText(os::LastError()));
    // Recorded only after success, so the undo never touches a rename that did not happen.
    steps_.emplace_back(from, to);
  }
  void Commit() { done_ = true; }

 private:
  std::vector<std::pair<std::string, std::string>> steps_;
  bool done_ = false;
};

}  // namespace

// The suffix needs the path without its trailing delimiter; otherwise it would name an entry
// inside the data folder instead of one beside it.
std::string RestoreStagingFolder() { return DataFolder() + ".restore"; }

std::string RestoreKeptPrefix(std::string_view path) { return os::PathDelimCut(path) + ".old"; }

void RestoreFromBackup(std::string_view backupFolder) {
  const std::string backup = os::PathDelimCut(backupFolder);
  const std::string sourceData = backup + "\\kartedat";
  const std::string sourceDefinitions = backup + "\\kartekihon.dat";
  if (!os::FolderExists(sourceData) || !os::FileExists(sourceDefinitions))
    Fail("復元するバックアップがそろっていません: "_sj + backup);

  const std::string data = DataFolder();
  const std::string definitions = DefinitionsFile();
  const std::string staging = RestoreStagingFolder();
  const std::string stagingDefinitions = definitions + ".restore";
  auto clean = [&] {
    os::DeleteTree(staging);
    os::DeleteTree(stagingDefinitions);
  };
  // Leftovers of an interrupted restore would otherwise mix with the new copy.
  clean();
  try {
    // 1. The copy, each file checked against the backup's.
    if (!os::ForceFolder(staging)) Fail("復元の作業フォルダを作成できません"_sj + ErrorText(os::LastError()));
    if (const int rc = FileCopyShell(sourceData + "\\*.*", staging))
      Fail("バックアップをコピーできません"_sj + ErrorText(rc));
    if (const int rc = FileCopyShell(sourceDefinitions, stagingDefinitions))
      Fail("定義ファイルをコピーできません"_sj + ErrorText(rc));
    const auto a = os::Fs().Attributes(sourceDefinitions);
    const auto b = os::Fs().Attributes(stagingDefinitions);
    if (!a || !b || a->size != b->size) Fail("定義ファイルをコピーできません"_sj);
    // 2. Every table of the copy opens and reads.
    BackupDataCheck(staging, sourceData);

    // 3. The swap.
    const std::string stamp = BackupStampNow();
    const std::string keptData = RestoreKeptPrefix(data) + stamp;
    const std::string keptDefinitions = RestoreKeptPrefix(definitions) + stamp;
    // A copy kept by a restore of the same minute goes now rather than after.
    for (const std::string& kept : {keptData, keptDefinitions})
      if (os::EntryExists(kept) && !os::DeleteTree(kept)) Fail("データを入れ替えられません"_sj + ErrorText(os::LastError()));
    Swap swap;
    // Each live name has to be moved away before the staged one can take it; where there is no
    // current data, there is nothing to move.
    if (os::EntryExists(data)) swap.Rename(data, keptData);
    swap.Rename(staging, data);
    if (os::EntryExists(definitions)) swap.Rename(definitions, keptDefinitions);
    swap.Rename(stagingDefinitions, definitions);
    swap.Commit();

    // The copies kept by the previous restore.
    for (const std::string& old : KeptCopies(data))
      if (old != keptData) os::DeleteTree(old);
    // The copy just made is passed over, so one earlier state remains on disk.
    for (const std::string& old : KeptCopies(definitions))
      if (old != keptDefinitions) os::DeleteTree(old);
  } catch (...) {
    clean();
    throw;
  }
}

}  // namespace kiri
