// A second process for the shared table tests: one user of a table through
// the engine (its own session, database and shared table), driven by commands
// on standard input, one per line, each answered by one line: "ok" (with a
// value for some), "error <code>" for an engine error, or "bad" for an unknown
// command. It ends at the end of its input, on "quit", or when killed.
//
//   kiri_table_user <database folder> <table> [<lock retries> <lock wait ms>]
//
//   open | open-exclusive | close       the table (the first cursor's open: read
//                                       lock, header check, read unlock)
//   readlock | readunlock               ok <changed 0/1>
//   stmtlock | stmtunlock
//   writelock | writeunlock
//   lockrecord <n> | unlockrecord <n>
//   start | commit | interval | rollback   transaction of the database
//   append                              ok <record number>
//   delete <n> | rename <n> <text>      a record's change
//   memo <n> <text>                     rewrites a record's MEMO in its chain
//   autoinc <value>                     data header only
//   reccount <value>                    index header only
//   count                               ok <record count of the index header>
//
// Paths are in the system's form.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "tests/db/engine/TableWorkload.h"

namespace {

using namespace kiri;

void Say(const std::string& line) {
  std::cout << line << '\n';
  std::cout.flush();
}

class TUser {
 public:
  TUser(const std::string& folder, std::string table) : Name(std::move(table)) {
    Session = std::make_unique<TDataSession>(false);
    Db = &static_cast<TDataDirectory&>(Session->OpenDatabase("db", folder, false));
  }

  TDataSession& GetSession() { return *Session; }

  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "open" || command == "open-exclusive") {
      TSharedTableOpen how;
      how.Exclusive = command == "open-exclusive";
      if (const std::int32_t r = Db->OpenSharedTable(Name, how, Table); r != 0) return "error " + std::to_string(-r);
      if (Table->GetOpenCount() == 1) {
        Table->ReadLock();
        try {
          Table->VerifyHeaders();
        } catch (...) {
          Table->ReadUnlock();
          throw;
        }
        Table->ReadUnlock();
      }
      Writer = std::make_unique<workload::TTableWriter>(*Table);
      return "ok";
    }
    if (command == "start") return Db->StartTransaction(false), "ok";
    if (command == "commit") return Db->Commit(true, false, false), "ok";
    if (command == "interval") return Db->Commit(false, false, false), "ok";
    if (command == "rollback") return Db->Rollback(false), "ok";
    if (!Table) return "bad";
    if (command == "close") {
      Writer.reset();
      Db->CloseSharedTable(Table, false, false, false);
      Table = nullptr;
      return "ok";
    }
    if (command == "readlock") return std::string("ok ") + (Table->ReadLock() ? "1" : "0");
    if (command == "readunlock") return Table->ReadUnlock(), "ok";
    if (command == "stmtlock") return std::string("ok ") + (Table->StatementReadLock() ? "1" : "0");
    if (command == "stmtunlock") return Table->StatementReadUnlock(), "ok";
    if (command == "writelock") return std::string("ok ") + (Table->WriteLock() ? "1" : "0");
    if (command == "writeunlock") return Table->WriteUnlock(), "ok";
    if (command == "count") return "ok " + std::to_string(Table->GetRecordCount());
    if (command == "append") return "ok " + std::to_string(Writer->Append());
    std::int64_t n = 0;
    in >> n;
    const auto number = static_cast<std::int32_t>(n);
    if (command == "lockrecord") return Table->LockRecord(number), "ok";
    if (command == "unlockrecord") return Table->UnlockRecord(number), "ok";
    if (command == "delete") return Writer->Delete(number), "ok";
    if (command == "autoinc") {
      Table->WriteLock();
      Table->SetLastAutoInc(number);
      Table->FlushBuffers(false, true, false, false, false);
      Table->WriteUnlock();
      return "ok";
    }
    if (command == "reccount") {
      Table->WriteLock();
      Table->SetRecordCount(number);
      Table->FlushBuffers(false, false, true, false, false);
      Table->WriteUnlock();
      return "ok";
    }
    std::string text;
    in >> text;
    if (command == "rename") return Writer->Rename(number, text), "ok";
    if (command == "memo") return Writer->RewriteMemo(number, text), "ok";
    return "bad";
  }

 private:
  std::string Name;
  std::unique_ptr<TDataSession> Session;
  TDataDirectory* Db = nullptr;
  TDataTable* Table = nullptr;
  std::unique_ptr<workload::TTableWriter> Writer;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return 64;
  kiri::StartEngine();
  {
    TUser user(argv[1], argv[2]);
    if (argc == 5) {
      user.GetSession().SetLockRetryCount(static_cast<std::uint8_t>(std::atoi(argv[3])));
      user.GetSession().SetLockWaitTime(static_cast<std::uint16_t>(std::atoi(argv[4])));
    }
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "quit") break;
      try {
        Say(user.Run(line));
      } catch (const kiri::EKiriEngineError& e) {
        Say("error " + std::to_string(static_cast<unsigned>(e.ErrorCode)));
      }
    }
  }
  kiri::StopEngine();
  return 0;
}
