// kirisql: runs SQL against a database folder and prints what it returns.
//
//   kirisql [--keep-going] <database folder> [-c TEXT]
//
// The folder is created when missing. The SQL comes from -c or from standard
// input, statement by statement (SplitScript). A SELECT prints a header line
// of its column names and one line per row, values separated by tabs; every
// other statement prints "N rows". Output is UTF-8. An engine error prints its
// message on standard error and ends the run with status 1; with --keep-going
// the run goes on with the next statement and ends with status 1.
// Transactions and in-memory tables last for the whole run.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlScript.h"
#include "db/support/EngineError.h"
#include "platform/text/Cp932.h"

namespace {

using namespace kiri;

std::string InternalPath(const std::filesystem::path& real) {
  std::string s = Utf8ToCp932(std::filesystem::absolute(real).lexically_normal().string());
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

int Usage() {
  std::cerr << "usage: kirisql [--keep-going] <database folder> [-c SQL]\n";
  return 2;
}

// Runs one statement; false after an engine error (reported).
bool RunStatement(TDataDirectory& database, const std::string& sql) {
  try {
    sql::TQueryStatement statement(&database);
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, false, nullptr, 1023, nullptr);
    if (result != nullptr && statement.StatementKind == sql::skSelect) {
      std::cout << sql::ResultText(statement, *result);
    } else {
      std::cout << statement.RowsAffected << " rows\n";
    }
    std::cout.flush();
    return true;
  } catch (const EKiriEngineError& e) {
    std::cerr << Cp932ToUtf8(e.what()) << "\n";
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool keepGoing = false;
  std::string folder;
  std::string text;
  bool haveText = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--keep-going") keepGoing = true;
    else if (arg == "-c" && i + 1 < argc) {
      text = argv[++i];
      haveText = true;
    } else if (folder.empty() && !arg.empty() && arg[0] != '-') folder = arg;
    else return Usage();
  }
  if (folder.empty()) return Usage();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder)) {
    std::cerr << "kirisql: cannot use folder " << folder << "\n";
    return 1;
  }
  if (!haveText) text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  // The SQL is UTF-8 outside; the engine reads code page 932.
  const std::string script = Utf8ToCp932(text);

  // Result tables of the run live in a private folder of their own.
  std::string pattern = (std::filesystem::temp_directory_path() / "kirisql-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    std::cerr << "kirisql: cannot make a private folder\n";
    return 1;
  }
  const std::filesystem::path privateDir(made);

  int status = 0;
  StartEngine();
  {
    std::unique_ptr<TDataSession> session = CreateEngineSession(false);
    SetCurrentEngineSession(session.get());
    const std::string path = InternalPath(folder);
    session->SetWorkingDir(path);
    session->SetPrivateDir(InternalPath(privateDir));
    auto& database = dynamic_cast<TDataDirectory&>(session->OpenDatabase("kirisql", path, false));
    for (const std::string& sql : sql::SplitScript(script)) {
      if (RunStatement(database, sql)) continue;
      status = 1;
      if (!keepGoing) break;
    }
    try {
      if (database.InTransactionFlag()) database.Rollback(false);
      session->CloseDatabase(&database, false);
    } catch (const EKiriEngineError& e) {
      std::cerr << Cp932ToUtf8(e.what()) << "\n";
      status = 1;
    }
    FreeEngineSession(session);
  }
  StopEngine();
  std::filesystem::remove_all(privateDir, ec);
  return status;
}
