#pragma once
// What the tests of the application's database share: a temporary base folder
// with the shipped record definitions, the component unit, and a data module
// connected in standalone mode on the folder's data folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/DataModule.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/RecordDefinitions.h"
#include "app/foundation/ShellHelpers.h"
#include "db/engine/ComponentSetup.h"
#include "db/sql/KiriQuery.h"
#include "platform/data/Field.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri::test {

class AppDataFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramStateReset();
    ProgramConstantsSet(SystemPath(dir.path()));
    std::filesystem::copy_file(std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "data" /
                                   "kartekihon.dat",
                               dir.path() / "kartekihon.dat");
    ASSERT_TRUE(TeigiFileRead());
    unit = std::make_unique<TComponentUnit>();
  }
  void TearDown() override {
    SetFileOpener("");
    dm.reset();
    unit.reset();
    ProgramStateReset();
  }

  // A module connected on the data folder (which is made first, as the start does).
  TDataModule9& Connect() {
    std::filesystem::create_directories(DataPath());
    dm = std::make_unique<TDataModule9>(nullptr);
    EXPECT_TRUE(dm->DBConnect());
    return *dm;
  }

  std::filesystem::path DataPath() const { return dir.path() / "kartedat"; }

  // Every row of a SELECT, each as its columns' texts joined by "|".
  std::vector<std::string> Rows(const std::string& select) {
    TKiriQuery& q = *dm->KiriQuery1;
    q.Close();
    q.SQL().Clear();
    q.SQL().Add(select);
    q.Open();
    std::vector<std::string> rows;
    while (!q.Eof()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i) row += (i > 0 ? "|" : "") + q.Fields()[i].AsString();
      rows.push_back(row);
      q.Next();
    }
    q.Close();
    return rows;
  }

  // Files and URLs opened with the shell's "open" are recorded, one a line, and read by Opened.
  void RecordOpens() {
    const std::filesystem::path script = dir.path() / "opener.sh";
    WriteFileBytes(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir.path() / "opened.log").string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    SetFileOpener(script.string());
  }
  // What was opened so far, waiting a little for the opener to write.
  std::string Opened(std::size_t lines) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
      if (std::filesystem::exists(dir.path() / "opened.log")) text = ReadFileBytes(dir.path() / "opened.log");
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  TempDir dir;
  std::unique_ptr<TComponentUnit> unit;
  std::unique_ptr<TDataModule9> dm;
};

}  // namespace kiri::test
