// The session-level requests: session parameters, databases, table passwords,
// transactions and the table test. Items are those the client's session and
// database objects write (db/engine/Session.cpp, DataDirectory.cpp).

#include "db/engine/DataDirectory.h"
#include "db/support/EngineError.h"
#include "server/RequestRegistry.h"

namespace kiri::server {

namespace {

// These handlers serve requests on the session itself and on its open databases. Each one reads
// its items in the order the client wrote them, calls in.End(), and only then changes the session
// or calls the engine. OpenDataDir puts a database into the session's handle table and replies
// with the handle; the transaction and table requests turn that handle back into a directory
// through DatabaseOf, which refuses an unknown handle, or a database that is no TDataDirectory,
// with KIRI_REMOTEINVDB. CloseDataDir takes the handle out again, together with the cursors and
// statements made under it.
TDataDirectory& DatabaseOf(TRequestContext& context, std::int32_t handle) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  TSessionDatabase* db = context.Session.Databases.Find(handle);
  auto* directory = dynamic_cast<TDataDirectory*>(db);
  if (!directory) RaiseEngineError(KIRI_REMOTEINVDB);
  return *directory;
}

// ForceBufferFlush (1), StrictChangeDetection (1), LockRetryCount (1),
// LockWaitTime (2), LockProtocol (1, from 3.04 clients on), ProgressSteps (2).
void SessionParams(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  // The values are collected in locals and applied after in.End(), so a request refused halfway
  // leaves the session's settings as they were.
  const bool flush = in.Flag();
  const bool strict = in.Flag();
  const auto retries = static_cast<std::uint8_t>(in.Number(1));
  const auto wait = static_cast<std::uint16_t>(in.Number(2));
  std::optional<TLockProtocol> protocol;
  // The width of the fifth item tells the two layouts apart. Item widths 1,1,1,2,2 carry no lock
  // protocol and the fifth item is already the progress steps; widths 1,1,1,2,1,2 carry the
  // protocol first and the steps after it. A single byte with nothing behind it fits neither and
  // is refused.
  const std::string_view next = in.Bytes();
  std::uint16_t steps = 0;
  if (next.size() == 1 && in.Remaining() > 0) {
    const auto value = static_cast<std::uint8_t>(next[0]);
    // The range is checked before the cast, so no value above lpOptimistic becomes a
    // TLockProtocol. The byte is unsigned here: 0xFF counts as 255 and is refused.
    if (value > lpOptimistic) throw EProtocolError("unknown lock protocol");
    protocol = static_cast<TLockProtocol>(value);
    steps = static_cast<std::uint16_t>(in.Number(2));
  } else if (next.size() == 2) {
    steps = static_cast<std::uint16_t>(FromLeBytes(next));
  } else {
    throw EProtocolError("session parameters of the wrong width");
  }
  in.End();
  TDataSession& engine = context.Engine();
  engine.SetForceBufferFlush(flush);
  engine.SetStrictChangeDetection(strict);
  engine.SetLockRetryCount(retries);
  engine.SetLockWaitTime(wait);
  // Without a protocol in the request the session keeps the one it has.
  if (protocol) engine.SetLockProtocol(*protocol);
  engine.SetProgressSteps(steps);
}

void OpenDataDir(TRequestContext& context, TRequestItems& in, TReplyItems& out) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  const std::string name = in.Text();
  in.End();
  std::string folder;
  // The first two cases need no break, because RaiseEngineError does not return. Only Found goes
  // on, with the folder filled in.
  switch (context.Config.DatabaseFolder(name, folder)) {
    case TServerConfig::TLookup::Invalid:
      RaiseEngineError(KIRI_REMOTEINVDB);
    case TServerConfig::TLookup::Unknown:
      RaiseEngineError(KIRI_REMOTENODB, {}, {}, name);
    case TServerConfig::TLookup::Found:
      break;
  }
  TSessionDatabase& db = context.Engine().OpenDatabase(name, folder, false);
  out.Int32(context.Session.Databases.Add(&db));
}

void CloseDataDir(TRequestContext& context, TRequestItems& in, TReplyItems&) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  const std::int32_t handle = in.Int32();
  in.End();
  // The handle leaves the table before anything is closed, so a second close of the same handle
  // ends in KIRI_REMOTEINVDB.
  TSessionDatabase* db = context.Session.Databases.Remove(handle);
  if (!db) RaiseEngineError(KIRI_REMOTEINVDB);
  // The database's cursors go first: they hold its tables.
  context.Session.Cursors.RemoveOwnedBy(handle);
  // Statements go after the cursors because a statement owns its result cursor, while the cursor
  // table merely borrows it under this same database handle. They go before CloseDatabase because
  // each was made on this directory.
  context.Session.Statements.RemoveOwnedBy(handle);
  context.Engine().CloseDatabase(db, false);
}

void AddPassword(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  std::string password = in.Text();
  in.End();
  context.Engine().AddPassword(password);
  std::fill(password.begin(), password.end(), '\0');
}

void DelPassword(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  std::string password = in.Text();
  in.End();
  context.Engine().RemovePassword(password);
  std::fill(password.begin(), password.end(), '\0');
}

void DelAllPasswords(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  in.End();
  context.Engine().RemoveAllPasswords();
}

void StartTxn(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  TDataDirectory& db = DatabaseOf(context, in.Int32());
  in.End();
  db.StartTransaction(false);
}

void CommitTxn(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  TDataDirectory& db = DatabaseOf(context, in.Int32());
  // The flags are read into locals one by one: C++ does not fix the order in which call arguments
  // are evaluated, and each read moves on through the items.
  const bool end = in.Flag();
  const bool flush = in.Flag();
  in.End();
  db.Commit(end, flush, false);
}

void RollbackTxn(TRequestContext& context, TRequestItems& in, TReplyItems&) {
  TDataDirectory& db = DatabaseOf(context, in.Int32());
  in.End();
  db.Rollback(false);
}

void TableExists(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  TDataDirectory& db = DatabaseOf(context, in.Int32());
  const std::string name = in.Text();
  const bool inMemory = in.Flag();
  in.End();
  out.Flag(db.TableExists(name, inMemory));
}

}  // namespace

// The handlers have internal linkage, so this table is the way to reach them; a new handler needs
// its line here too.
void RegisterSessionRequests(TRequestRegistry& registry) {
  registry.Register(REQUEST_SESSIONPARAMS, SessionParams);
  registry.Register(REQUEST_OPENDATADIR, OpenDataDir);
  registry.Register(REQUEST_CLOSEDATADIR, CloseDataDir);
  registry.Register(REQUEST_ADDPASSWORD, AddPassword);
  registry.Register(REQUEST_DELPASSWORD, DelPassword);
  registry.Register(REQUEST_DELALLPASSWORDS, DelAllPasswords);
  registry.Register(REQUEST_STARTTXN, StartTxn);
  registry.Register(REQUEST_COMMITTXN, CommitTxn);
  registry.Register(REQUEST_ROLLBACKTXN, RollbackTxn);
  registry.Register(REQUEST_TABLEEXISTS, TableExists);
}

}  // namespace kiri::server
