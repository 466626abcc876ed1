#pragma once
// What the execution tests share: the engine started, one session with a
// database in a temporary folder (and a private folder for result tables),
// and SQL run statement by statement as the kirisql tool runs it: a SELECT
// answers with its result as text (a header line, then one line per row,
// values separated by tabs), any other statement with "N rows", an error with
// "error N: <message>".

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlScript.h"
#include "db/support/EngineError.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri::sql::test {

class SqlExecFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    session = std::make_unique<TDataSession>(false);
    session->SetWorkingDir(kiri::test::SystemPath(dir.path()));
    session->SetPrivateDir(kiri::test::SystemPath(privateDir.path()));
    db = &dynamic_cast<TDataDirectory&>(session->OpenDatabase("db", kiri::test::SystemPath(dir.path()), false));
  }
  void TearDown() override {
    if (db->InTransactionFlag()) db->Rollback(false);
    session.reset();
    StopEngine();
  }

 public:
  // One statement (or a script run by one handle), as text.
  std::string Run(std::string_view sql, std::int32_t maxRows = -1) {
    try {
      TQueryStatement st(db);
      st.SetMaxRowCount(maxRows);
      st.Prepare(sql);
      TDataCursor* result = nullptr;
      st.Execute(result, 0, false, nullptr, 1023, nullptr);
      lastRows = st.RowsAffected;
      if (result != nullptr && st.StatementKind == skSelect) return ResultText(st, *result);
      return std::to_string(st.RowsAffected) + " rows";
    } catch (const EKiriEngineError& e) {
      lastCode = e.ErrorCode;
      return "error " + std::to_string(e.ErrorCode) + ": " + e.ContextExtra;
    }
  }
  // Each statement of the script in turn; their answers joined by "|".
  std::string Script(std::string_view script) {
    std::string out;
    for (const std::string& sql : SplitScript(script)) {
      if (!out.empty()) out += "|";
      out += Run(sql);
    }
    return out;
  }
  // Runs every statement and fails the test on the first error.
  void Exec(std::string_view script) {
    for (const std::string& sql : SplitScript(script)) {
      std::string answer = Run(sql);
      ASSERT_EQ(answer.rfind("error", 0), std::string::npos) << sql << "\n" << answer;
    }
  }
  // Files left in the private folder (result tables must go with their statements).
  std::size_t PrivateFileCount() const {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(privateDir.path())) ++n;
    return n;
  }

  kiri::test::TempDir dir;
  kiri::test::TempDir privateDir;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* db = nullptr;
  std::int32_t lastRows = 0;
  std::uint16_t lastCode = 0;
};

}  // namespace kiri::sql::test
