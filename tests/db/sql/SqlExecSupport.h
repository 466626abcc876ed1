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
#include "platform/os/Os.h"
#include "server/Server.h"
#include "server/UserList.h"
#include "db/support/EngineError.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri::sql::test {

// Where the fixture's database lives: a folder of this process, or a database
// of a database server on loopback reached through a remote session.
enum class TSessionKind { Local, Remote };

inline std::string SessionKindName(const ::testing::TestParamInfo<TSessionKind>& info) {
  return info.param == TSessionKind::Local ? "Local" : "Remote";
}

// The statements that make table d of the digits 0 to 9: joined with itself
// it makes tables of hundreds or thousands of rows in one INSERT ... SELECT.
inline std::string DigitsTableScript() {
  std::string script = "CREATE TABLE d (n INTEGER);\n";
  for (int n = 0; n < 10; ++n) script += "INSERT INTO d VALUES (" + std::to_string(n) + ");\n";
  return script;
}

// The user the loopback server of the tests knows.
inline constexpr const char* kLoopbackUser = "karte";
inline constexpr const char* kLoopbackPassword = "kud72ew";

// A database server on loopback whose data folder is the given folder, with
// the database folder of that name in it; started.
inline std::unique_ptr<server::TServer> StartLoopbackServer(const std::filesystem::path& folder,
                                                            const char* database) {
  server::TServerConfig config;
  config.Address = "127.0.0.1";
  config.Port = 0;
  config.DataFolder = folder;
  std::filesystem::create_directories(folder / database);
  config.Users.Set(kLoopbackUser, server::HashPassword(kLoopbackPassword, 1));
  auto server = std::make_unique<server::TServer>(std::move(config), [](std::string_view) {});
  EXPECT_TRUE(server->Start());
  return server;
}

class SqlExecFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    if (kind == TSessionKind::Remote) {
      OpenRemote();
      return;
    }
    session = std::make_unique<TDataSession>(false);
    session->SetWorkingDir(kiri::test::SystemPath(dir.path()));
    session->SetPrivateDir(kiri::test::SystemPath(privateDir.path()));
    db = &dynamic_cast<TDataDirectory&>(session->OpenDatabase("db", kiri::test::SystemPath(dir.path()), false));
  }
  void TearDown() override {
    if (db != nullptr && db->InTransactionFlag()) db->Rollback(false);
    session.reset();
    if (server) server->Stop();
    server.reset();
    StopEngine();
  }
  // The database "db" of a server whose data folder is the fixture's folder.
  void OpenRemote() {
    server = StartLoopbackServer(dir.path(), "db");
    if (::testing::Test::HasFailure()) return;
    session = std::make_unique<TDataSession>(false);
    session->SetRemote(true);
    session->SetRemotePort(server->Port());
    session->SetRemoteUser(kLoopbackUser);
    session->SetRemotePassword(kLoopbackPassword);
    session->SetStreamTimeout(30);
    session->Connect();
    session->Login();
    session->SendSessionParams();
    db = &dynamic_cast<TDataDirectory&>(session->OpenDatabase("db", "", false));
  }
  bool Remote() const { return kind == TSessionKind::Remote; }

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
  // A server keeps its sessions' result tables in the process's private folder.
  std::size_t PrivateFileCount() const {
    const std::filesystem::path folder = Remote() ? std::filesystem::path(os::MapPath(os::PrivateTempDir()))
                                                  : std::filesystem::path(privateDir.path());
    std::size_t n = 0;
    if (!std::filesystem::exists(folder)) return n;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
  }

  TSessionKind kind = TSessionKind::Local;
  kiri::test::TempDir dir;
  kiri::test::TempDir privateDir;
  std::unique_ptr<server::TServer> server;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* db = nullptr;
  std::int32_t lastRows = 0;
  std::uint16_t lastCode = 0;
};

// A fixture of this file run once over each kind of session: the test body
// and its expectations are the same for both.
template <class Fixture>
class OverSessions : public Fixture, public ::testing::WithParamInterface<TSessionKind> {
 protected:
  void SetUp() override {
    this->kind = GetParam();
    Fixture::SetUp();
  }
};

#define KIRI_OVER_SESSIONS(Suite) \
  INSTANTIATE_TEST_SUITE_P(Sessions, Suite, ::testing::Values(TSessionKind::Local, TSessionKind::Remote), SessionKindName)

}  // namespace kiri::sql::test
