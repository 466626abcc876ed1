/*
 * Keeps one list of table objects that a session's cursors share and runs transactions across that
 * list. An open looks a table up by name and memory flag and reuses the listed object, or builds a
 * new one and appends it once its files are open. A close drops the entry only when no cursor and
 * no transaction holds it, so a table closed during a transaction stays listed until Commit or
 * Rollback sweeps it out. In a remote session, existence checks and transaction steps can also go
 * to the server as requests.
 */
#include "db/engine/DataDirectory.h"

#include <unistd.h>

#include <exception>

#include "db/engine/FileBytes.h"
#include "db/support/EngineError.h"
#include "db/support/FileLayer.h"
#include "db/support/Names.h"

namespace kiri {

namespace {

// Expected conflicts are returned as these negative codes while other failures are thrown, so a
// caller must both test the result for 0 and handle exceptions.
constexpr std::int32_t kNotFound = -static_cast<std::int32_t>(KIRI_OSENOENT);
constexpr std::int32_t kInUse = -static_cast<std::int32_t>(KIRI_OSEACCES);

// The name as tables are compared: trimmed, ".DAT" replaced or appended.
std::string TableFileKey(std::string_view name) { return ChangeOrAppendFileExt(name, ".DAT", ".DAT"); }

}  // namespace

TDatabaseFactory DataDirectoryFactory() {
  return [](TDataSession& session) -> std::unique_ptr<TSessionDatabase> {
    return std::make_unique<TDataDirectory>(session);
  };
}

TDataDirectory::TDataDirectory(TDataSession& session) : TSessionDatabase(session) {}

TDataDirectory::~TDataDirectory() {
  if (!Session.IsRemote()) {
    // An exception leaving a destructor would end the program, so errors from the rollback stop
    // here.
    try {
      Rollback(false);
    } catch (...) {
      // Whatever a rollback cannot release goes with the files below.
    }
  }
  // The tables were built with *this, so they are destroyed here while the directory's own members
  // still exist.
  FreeTables();
}

void TDataDirectory::FreeTables() {
  while (!Tables.empty()) Tables.pop_back();
}

// --- Lookups ---------------------------------------------------------------------------

TDataTable* TDataDirectory::FindSharedTable(std::string_view name, bool inMemory) const {
  for (const auto& table : Tables) {
    // A memory table and a disk table may share a name; they are separate entries.
    if (table->IsInMemory() == inMemory && SameFileName(table->GetTableNameRef(), name)) return table.get();
  }
  return nullptr;
}

std::size_t TDataDirectory::IndexOf(const TDataTable* table) const {
  for (std::size_t i = 0; i < Tables.size(); ++i) {
    // Only addresses are compared, so a pointer that has already left the list can be passed in.
    // Not found is reported as Tables.size().
    if (Tables[i].get() == table) return i;
  }
  return Tables.size();
}

void TDataDirectory::CountUser(TDataTable& table, bool sqlSource, bool resultTable) {
  // A user is counted when the flags are both set or both clear, not when just one is.
  // CloseSharedTable makes the same test, so a close must pass the flags its open used.
  if (sqlSource == resultTable) table.AddUserRef();
}

bool TDataDirectory::TableExists(std::string_view name, bool inMemory) {
  const std::string key = TableFileKey(name);
  for (const auto& table : Tables) {
    // Both names are normalised first, so "orders" matches a listed "orders.DAT". A match answers
    // without asking the server or the disk.
    if (table->IsInMemory() == inMemory && SameFileName(TableFileKey(table->GetTableNameRef()), key)) return true;
  }
  if (Session.IsRemote()) {
    CheckConnected();
    SetRequestCode(REQUEST_TABLEEXISTS);
    BeginRequest();
    std::uint8_t handle[4];
    filebytes::PutI32(handle, ServerHandle);
    WriteRequestItem(handle, 4);
    Session.WriteRequestText(name);
    const std::uint8_t memory = inMemory ? 1 : 0;
    WriteRequestItem(&memory, 1);
    FinishRequest();
    SendAndReceive();
    CheckReplyError();
    std::string item;
    ReadReplyItem(item);
    // The answer must be exactly one byte; any other length is treated as a damaged reply.
    if (item.size() != 1) RaiseEngineError(KIRI_UNCOMPRESS, Session.GetServerName());
    return item[0] == 1;
  }
  // No separator is added, so Path must already end with one.
  return EngineFileExists(Path + key, inMemory);
}

std::string TDataDirectory::GetTempTableName(bool inMemory) {
  std::int64_t id = static_cast<std::int32_t>(gettid());
  if (id < 0) id = -id;
  // At most five digits of the thread id are kept: id 1234567 gives "12345", and the names tried
  // are 123450.DAT, 123451.DAT and so on.
  const std::string prefix = std::to_string(id).substr(0, 5);
  for (std::uint32_t counter = 0;; ++counter) {
    std::string name = prefix + std::to_string(static_cast<std::uint16_t>(counter)) + ".DAT";
    if (!TableExists(name, inMemory) || counter == 0xFFFF) return name;
  }
}

// --- Shared tables ---------------------------------------------------------------------

std::int32_t TDataDirectory::CreateSharedTable(std::string_view name, bool inMemory, bool temporary,
                                               const TTableFilesDefinition& definition, TDataTable*& table) {
  // Cleared first, so the caller holds null after any failure, returned or thrown.
  table = nullptr;
  TDataTable* found = FindSharedTable(name, inMemory);
  // A listed table that is idle on all three counts is reused for the new files instead of being
  // refused.
  if (found && (found->GetOpenCount() > 0 || found->IsOpen() || found->InTransactionFlag())) return kInUse;
  std::unique_ptr<TDataTable> made;
  TDataTable* target = found;
  if (!target) {
    made = std::make_unique<TDataTable>(*this);
    made->SetTableName(name);
    target = made.get();
  }
  target->SetExclusive(true);
  target->SetInMemory(inMemory);
  target->SetTemporary(temporary);
  target->CreateFiles(definition);  // a failure frees a new object with `made`
  // Moving the pointer does not move the object, so `target` stays valid.
  if (made) Tables.push_back(std::move(made));
  table = target;
  return 0;
}

std::int32_t TDataDirectory::OpenSharedTable(std::string_view name, const TSharedTableOpen& how, TDataTable*& table) {
  table = nullptr;
  if (TDataTable* found = FindSharedTable(name, how.InMemory)) {
    if (found->GetOpenCount() > 0 || found->InTransactionFlag()) {
      // With cursors open, exclusive use on either side refuses the request unless it is a clone.
      // A table held only by the transaction skips this test and keeps its present modes.
      if (found->GetOpenCount() > 0 && (found->IsExclusive() || how.Exclusive) && !how.Clone) return kInUse;
      found->Open();
      CountUser(*found, how.SqlSource, how.ResultTable);
      table = found;
      return 0;
    }
    // Nobody is using this entry, so the new request may replace its modes.
    found->SetExclusive(how.Exclusive);
    found->SetInMemory(how.InMemory);
    found->SetTemporary(how.Temporary);
    found->Open();
    CountUser(*found, how.SqlSource, how.ResultTable);
    // A table opened in mid-transaction has to join it, or the later commit would include a table
    // that never started.
    if (InTransaction) {
      try {
        found->StartTransaction();
      } catch (...) {
        found->ReleaseUserRef();
        // An error from this close is dropped so that the one from StartTransaction reaches the
        // caller.
        try {
          found->Close(true);
        } catch (...) {
        }
        throw;
      }
    }
    table = found;
    return 0;
  }
  auto made = std::make_unique<TDataTable>(*this);
  made->SetTableName(name);
  made->SetExclusive(how.Exclusive);
  made->SetInMemory(how.InMemory);
  made->SetTemporary(how.Temporary);
  made->Open();  // a failure frees the object; nothing is appended
  CountUser(*made, how.SqlSource, how.ResultTable);
  // Joining comes before the append, so a failure frees the object and leaves the list unchanged.
  if (InTransaction) made->StartTransaction();
  table = made.get();
  Tables.push_back(std::move(made));
  return 0;
}

std::int32_t TDataDirectory::CloseSharedTable(TDataTable* table, bool discard, bool sqlSource, bool resultTable) {
  const std::size_t i = IndexOf(table);
  if (i == Tables.size()) return kNotFound;
  std::exception_ptr error;
  // A table whose last cursor closed inside the transaction that has ended
  // since still has its files open: its close runs now, so that its errors
  // reach the caller.
  if (table->GetOpenCount() > 0 || (table->IsOpen() && !table->InTransactionFlag())) {
    try {
      table->Close(discard);
    } catch (...) {
      // The table is closed all the same; the error passes on below.
      error = std::current_exception();
    }
  }
  if (table->GetOpenCount() == 0 && !table->InTransactionFlag()) {
    // Find it again: closing runs no code of this list, but stay safe.
    const std::size_t at = IndexOf(table);
    // This destroys the object, so the caller's pointer is dead afterwards. A table still in a
    // transaction is not erased here.
    if (at < Tables.size()) Tables.erase(Tables.begin() + static_cast<std::ptrdiff_t>(at));
  } else if (sqlSource == resultTable) {
    table->ReleaseUserRef();
  }
  // Rethrown last, so the list is up to date even when the close failed.
  if (error) std::rethrow_exception(error);
  return 0;
}

std::int32_t TDataDirectory::RenameSharedTable(std::string_view name, std::string_view newName, bool backup,
                                               bool inMemory) {
  if (TDataTable* found = FindSharedTable(name, inMemory)) {
    if (found->IsOpen()) return kInUse;
    found->RenameFiles(newName, backup);
    return 0;
  }
  // An unlisted table is handled by a temporary object that never enters the list.
  TDataTable transient(*this);
  transient.SetTableName(name);
  transient.SetInMemory(inMemory);
  transient.RenameFiles(newName, backup);
  return 0;
}

std::int32_t TDataDirectory::DeleteSharedTable(std::string_view name, bool inMemory) {
  if (TDataTable* found = FindSharedTable(name, inMemory)) {
    if (found->IsOpen()) return kInUse;
    found->DeleteFiles();
    // Erased only after the files are deleted; if that throws, the entry stays.
    Tables.erase(Tables.begin() + static_cast<std::ptrdiff_t>(IndexOf(found)));
    return 0;
  }
  TDataTable transient(*this);
  transient.SetTableName(name);
  transient.SetInMemory(inMemory);
  transient.DeleteFiles();
  return 0;
}

// --- Transactions ----------------------------------------------------------------------

void TDataDirectory::SendTransactionRequest(std::uint16_t code, std::initializer_list<std::uint8_t> flags) {
  CheckConnected();
  SetRequestCode(code);
  BeginRequest();
  std::uint8_t handle[4];
  filebytes::PutI32(handle, ServerHandle);
  WriteRequestItem(handle, 4);
  for (std::uint8_t flag : flags) WriteRequestItem(&flag, 1);
  FinishRequest();
  SendAndReceive();
  CheckReplyError();
}

void TDataDirectory::StartTransaction(bool localOnly) {
  // Transactions do not nest; a second start does nothing.
  if (InTransaction) return;
  try {
    if (Session.IsRemote() && !localOnly) SendTransactionRequest(REQUEST_STARTTXN, {});
    for (const auto& table : Tables) table->StartTransaction();
  } catch (...) {
    // No table stays in a transaction that did not start.
    for (const auto& table : Tables) {
      try {
        table->Rollback();
      } catch (...) {
      }
    }
    throw;
  }
  InTransaction = true;
}

void TDataDirectory::CloseUnusedTables(std::exception_ptr& first) {
  // Runs backwards because CloseSharedTable erases entries: with three tables, removing index 2
  // leaves 0 and 1 where they were. Table transactions must have ended first, or the entries would
  // be kept.
  for (std::size_t i = Tables.size(); i-- > 0;) {
    if (i >= Tables.size()) continue;
    TDataTable* table = Tables[i].get();
    if (table->GetOpenCount() > 0) continue;
    try {
      CloseSharedTable(table, true, false, false);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
}

void TDataDirectory::Commit(bool endTransaction, bool forceFlush, bool localOnly) {
  // The server goes first, so an exception from the request leaves the local tables untouched.
  if (Session.IsRemote() && !localOnly) {
    SendTransactionRequest(REQUEST_COMMITTXN,
                           {static_cast<std::uint8_t>(endTransaction ? 1 : 0), static_cast<std::uint8_t>(forceFlush ? 1 : 0)});
  }
  // Pass 1: a table that cannot be locked stops the commit with every table
  // still in the transaction; the caller rolls back.
  for (std::size_t i = Tables.size(); i-- > 0;) Tables[i]->CommitWriteLock();

  std::exception_ptr first;
  for (std::size_t i = Tables.size(); i-- > 0;) {
    try {
      Tables[i]->CommitWrite(endTransaction, forceFlush);
    } catch (...) {
      first = std::current_exception();
      break;
    }
  }
  for (std::size_t i = Tables.size(); i-- > 0;) {
    try {
      // Runs for every table, even after a failed write, and only the first error is kept for the
      // caller.
      Tables[i]->EndCommit(endTransaction);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  CloseUnusedTables(first);
  // Reached even when a write failed, so an error thrown below means the transaction is over,
  // while one from the locking pass leaves this flag set.
  InTransaction = false;
  if (first) std::rethrow_exception(first);
}

void TDataDirectory::Rollback(bool localOnly) {
  if (Session.IsRemote() && !localOnly) SendTransactionRequest(REQUEST_ROLLBACKTXN, {});
  std::exception_ptr first;
  for (std::size_t i = Tables.size(); i-- > 0;) {
    try {
      // One table's failure does not stop the others from rolling back. InTransaction is not
      // tested, so the destructor can call this at any time.
      Tables[i]->Rollback();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  CloseUnusedTables(first);
  InTransaction = false;
  if (first) std::rethrow_exception(first);
}

}  // namespace kiri
