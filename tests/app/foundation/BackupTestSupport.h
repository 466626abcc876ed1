#pragma once
// What the backup and the restore tests share: a snapshot of a folder's files,
// and a data folder with the program's tables, three backups kept and the
// backup clock held at a fixed minute; their windows' fixtures add a window harness.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/foundation/AppDataTestSupport.h"
#include "app/foundation/Backup.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/Schema.h"
#include "platform/text/Cp932.h"
#include "support/Files.h"
#include "support/WindowHarness.h"

namespace kiri::test {

// Every file under a folder with its bytes, by its path relative to the folder.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), folder).string()] = ReadFileBytes(e.path());
  return out;
}

class BackupFixture : public AppDataFixture {
 protected:
  void SetUp() override {
    AppDataFixture::SetUp();
    TableCreate(Connect());
    SetiRec.BackupRirekiSu = 3;
    SetBackupClock([this] { return now; });
  }
  void TearDown() override {
    SetBackupClock({});
    AppDataFixture::TearDown();
  }

  std::string now = "202401150930";
  std::filesystem::path root = dir.path() / "BackUpPh";
};

// A fixture with a window harness.
template <class Fixture>
class WithWindow : public Fixture {
 protected:
  std::vector<std::string> MessageTexts() const { return h.MessageTexts(); }
  WindowHarness h;
};

}  // namespace kiri::test
