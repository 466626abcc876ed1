#pragma once
// One open database of a session: a folder of table files (or the in-memory
// database) for a local session, a database on the server for a remote one.
// It owns the shared tables through which every cursor of the session reaches
// a table (at most one per table name and kind, TDataTable), answers whether a
// table exists, makes names for temporary tables, and is the unit of
// transactions: start, commit and rollback go over all of its shared tables,
// and for a remote session to the server first.
//
// The session makes and counts the objects (TDataSession::OpenDatabase,
// CloseDatabase) through the maker the engine installs at start
// (InstallDataDirectoryFactory); a session made without the engine keeps the
// plain TSessionDatabase.
//
// Lookups answer "not found" and "in use" as negated engine codes (-11010,
// -11013); the calling cursor raises them with its own context.
//
// Shared tables are found by name (trimmed, compared without regard to case)
// together with the in-memory flag. A table stays in Tables while a transaction
// holds it, even after its last cursor closed; the transaction's end frees it.
//
// Commit runs three passes over the tables, each from the last to the first:
//   1. write lock (a table whose write lock is held already is skipped);
//   2. write-out of everything buffered in the transaction;
//   3. end of the commit: with end set the transaction ends and every lock is
//      released, without it (an interval commit) the deferred record locks are
//      released and the tables stay in the transaction with the header byte.
// When pass 1 fails, the commit stops there: every table stays in the
// transaction (the database too) and the caller's rollback ends it. Pass 3 runs
// for every table whether or not pass 2 succeeded; the first error passes on.
// A rollback releases every lock the tables hold, write locks of a failed pass
// 1 included.
//
// A database belongs to one session and is used by one thread at a time.

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/DataTable.h"
#include "db/engine/Session.h"

namespace kiri {

// How a cursor opens a shared table.
struct TSharedTableOpen {
  bool SqlSource = false;    // the cursor reads a source table of an SQL statement
  bool ResultTable = false;  // the cursor is an SQL result table
  bool Temporary = false;
  bool InMemory = false;
  bool Clone = false;  // cloned from an exclusive cursor: may join it
  bool Exclusive = false;
};

class TDataDirectory final : public TSessionDatabase {
 public:
  explicit TDataDirectory(TDataSession& session);
  ~TDataDirectory() override;

  bool InTransactionFlag() const { return InTransaction; }
  const std::vector<std::unique_ptr<TDataTable>>& GetTables() const { return Tables; }
  // The shared table of that name and kind; nullptr when none.
  TDataTable* FindSharedTable(std::string_view name, bool inMemory) const;

  // 0 and the table, its files created and open once for the creator; -11013
  // when a shared table of that name is open or in a transaction.
  std::int32_t CreateSharedTable(std::string_view name, bool inMemory, bool temporary,
                                 const TTableFilesDefinition& definition, TDataTable*& table);
  // 0 and the table, opened once more for the calling cursor; -11013 on an
  // exclusivity conflict. Errors of opening the files are raised.
  std::int32_t OpenSharedTable(std::string_view name, const TSharedTableOpen& how, TDataTable*& table);
  // 0; -11010 when the object is not one of Tables. A table neither open nor in
  // a transaction afterwards is freed.
  std::int32_t CloseSharedTable(TDataTable* table, bool discard, bool sqlSource, bool resultTable);
  // 0; -11013 when the table is open.
  std::int32_t RenameSharedTable(std::string_view name, std::string_view newName, bool backup, bool inMemory);
  std::int32_t DeleteSharedTable(std::string_view name, bool inMemory);
  bool TableExists(std::string_view name, bool inMemory);
  // A table name (with ".DAT") that no table of that kind has: the first five
  // digits of the thread id, then a counter from 0.
  std::string GetTempTableName(bool inMemory);

  void StartTransaction(bool localOnly);
  void Commit(bool endTransaction, bool forceFlush, bool localOnly);
  void Rollback(bool localOnly);

  // Frees every shared table (each closes with discard).
  void FreeTables();

  // Requests of this database (remote sessions), forwarded to the session.
  void SetRequestCode(std::uint16_t code) { Session.SetRequestCode(code); }
  void BeginRequest() { Session.BeginRequest(); }
  void WriteRequestItem(const void* data, std::int32_t length) { Session.WriteRequestItem(data, length); }
  void FinishRequest() { Session.FinishRequest(); }
  void SendAndReceive() { Session.SendAndReceive(); }
  std::int32_t ReadReplyItem(std::string& destination) { return Session.ReadReplyItem(destination); }
  void CheckConnected() { Session.CheckConnected(); }
  void CheckReplyError() { Session.CheckReplyError(); }

 private:
  std::size_t IndexOf(const TDataTable* table) const;
  // Adds a user reference unless exactly one of the two kind flags is set.
  static void CountUser(TDataTable& table, bool sqlSource, bool resultTable);
  // Closes and frees every table no cursor uses, last first (after a
  // transaction's end); keeps the first error in `first`.
  void CloseUnusedTables(std::exception_ptr& first);
  // A request with the server handle and the given one-byte flags; the reply checked.
  void SendTransactionRequest(std::uint16_t code, std::initializer_list<std::uint8_t> flags);

  std::vector<std::unique_ptr<TDataTable>> Tables;
  bool InTransaction = false;
};

// The maker of TDataDirectory objects for TDataSession (SetDatabaseFactory).
TDatabaseFactory DataDirectoryFactory();

}  // namespace kiri
