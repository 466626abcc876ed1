#pragma once
// What the backup and the restore tests share: a snapshot of a folder's files,
// and a data folder with the program's tables, three backups kept and the
// backup clock held at a fixed minute.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/foundation/AppDataTestSupport.h"
#include "app/foundation/Backup.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/Schema.h"
#include "support/Files.h"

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

}  // namespace kiri::test
