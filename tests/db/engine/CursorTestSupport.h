#pragma once
// What the cursor tests share: the engine started, a session and a database in
// a temporary folder, cursors that go before the session does, and records
// built through a cursor.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CursorTables.h"
#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "support/EngineCodes.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri::test {

using namespace kiri::cursortest;

// Equal rows, or the first place where they differ (rows print with <<).
template <class TRowT>
::testing::AssertionResult SameRows(const std::vector<TRowT>& actual, const std::vector<TRowT>& expected) {
  for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    if (!(actual[i] == expected[i])) {
      return ::testing::AssertionFailure() << "row " << i + 1 << ": " << actual[i] << " instead of " << expected[i];
    }
  }
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actual.size() << " rows instead of " << expected.size();
  }
  return ::testing::AssertionSuccess();
}

class CursorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    session = std::make_unique<TDataSession>(false);
    db = &Database(*session);
  }
  void TearDown() override {
    cursors.clear();
    session.reset();
    StopEngine();
  }

  std::string Folder() const { return SystemPath(dir.path()); }
  TDataDirectory& Database(TDataSession& s) {
    return dynamic_cast<TDataDirectory&>(s.OpenDatabase("db", Folder(), false));
  }

  // A cursor of the fixture's database (or another), closed.
  TDataCursor& NewCursor(const std::string& table, TDataDirectory* in = nullptr) {
    cursors.push_back(std::make_unique<TDataCursor>(in ? *in : *db));
    cursors.back()->SetTableName(table);
    return *cursors.back();
  }
  TDataCursor& OpenCursor(const std::string& table, bool exclusive = false, TDataDirectory* in = nullptr) {
    TDataCursor& c = NewCursor(table, in);
    c.SetExclusive(exclusive);
    c.Open();
    return c;
  }

  void CreatePeople() { CreateTable(*db, kPeople, PeopleDefinition()); }

  std::vector<std::uint8_t> Blank(TDataCursor& c) {
    std::vector<std::uint8_t> record(c.GetRecordSize());
    c.InitRecordDefaults(record.data());
    return record;
  }

  // Appends a person; the record as the cursor stands on it afterwards.
  std::vector<std::uint8_t> AddPerson(TDataCursor& c, const std::string& name, std::int32_t age,
                                      const std::string& code) {
    std::vector<std::uint8_t> record = Blank(c);
    PutText(c, record.data(), kName, name);
    PutInt(c, record.data(), kAge, age);
    PutText(c, record.data(), kCode, code);
    c.AppendRecord(record.data());
    return record;
  }

  // Moves to the record with that ID through the primary index.
  bool GoToId(TDataCursor& c, std::int32_t id) {
    if (c.GetCurrentIndex() != kPrimaryIndex) c.SwitchToIndex(kPrimaryIndex);
    std::vector<std::uint8_t> key(c.GetRecordSize());
    PutInt(c, key.data(), kId, id);
    return c.FindKey(false, key.data(), nullptr, 0, false, 0);
  }

  // The sort's run files (.TMP) left in the database folder.
  int RunFilesLeft() const {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      n += entry.path().extension() == ".TMP" ? 1 : 0;
    }
    return n;
  }

  TempDir dir;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* db = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors;
};

}  // namespace kiri::test
