// The SQL statement requests: each statement is made in a database of the
// session, parsed and run by the session's own SQL engine, and its result is
// handed to the client as a cursor of the session (db/sql/SqlRemote.h gives
// every layout). A statement handle is looked up in the session's own table: a
// handle of another session, of a freed statement or an invented one is
// refused with 11299, like a forged cursor handle.
//
// The result cursor belongs to the statement; the session's cursor table only
// borrows it under a handle of its own, dropped whenever the statement makes
// another result or goes. While a statement runs, its progress and its
// password requests become callbacks, and so does each further statement of a
// script as it is about to run.
//
// A request resent after a lost reply is answered from memory by the
// connection, so a statement runs at most once per request.

#include <cstring>
#include <limits>

#include "db/engine/DataDirectory.h"
#include "db/engine/FileBytes.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlRemote.h"
#include "db/support/EngineError.h"
#include "server/RequestRegistry.h"

namespace kiri::server {

namespace {

using sql::TQueryStatement;

// The bytes of one BLOB parameter at most.
constexpr std::size_t kMaxBlobParameter = 64u * 1024 * 1024;

[[noreturn]] void RefuseHandle() { RaiseEngineError(KIRI_REMOTEINVREQUEST); }

TServerStatement& StatementOf(TRequestContext& context, std::int32_t handle) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  TServerStatement* statement = context.Session.Statements.Find(handle);
  if (!statement) RefuseHandle();
  return *statement;
}

std::int32_t DatabaseHandleOf(TRequestContext& context, std::int32_t handle) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  return context.Session.Statements.OwnerOf(handle);
}

void ForgetResult(TRequestContext& context, TServerStatement& entry) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  if (entry.ResultHandle != 0) context.Session.Cursors.Forget(entry.ResultHandle);
  entry.ResultHandle = 0;
}

// The result of the statement's current query, as OpenRemoteResult reads it.
void PutResult(TRequestContext& context, std::int32_t statementHandle, TServerStatement& entry, TReplyItems& out)
    KIRI_NO_THREAD_SAFETY_ANALYSIS {
  ForgetResult(context, entry);
  TQueryStatement& statement = *entry.Statement;
  TDataCursor* cursor = statement.MainQuery != nullptr ? statement.MainQuery->ResultCursor : nullptr;
  if (cursor == nullptr || !cursor->IsOpen()) RaiseEngineError(KIRI_REMOTEUNKNOWN, {}, {}, {}, {}, {}, {},
                                                              "the statement has no result");
  if (statement.LiveResult) out.Text(cursor->GetDirectory().Name);
  entry.ResultHandle = context.Session.Cursors.AddBorrowed(cursor, DatabaseHandleOf(context, statementHandle));
  out.Int32(entry.ResultHandle);
  out.Text(cursor->GetTableName());
  out.Flag(cursor->IsInMemory());
  PutCursorTableState(out, *cursor->GetTable());
  PutCursorPosition(out, *cursor);
  out.Number(cursor->GetCurrentIndex(), 1);
  if (statement.LiveResult && !statement.SelectAll) {
    const std::vector<TFieldDesc>& descs = cursor->GetFieldDescs();
    out.Number(descs.size(), 2);
    for (const TFieldDesc& desc : descs) {
      out.Bytes(std::string_view(reinterpret_cast<const char*>(desc.Bytes.data()), desc.Bytes.size()));
    }
  }
}

using TParamBlock = TStatementParams;

// The value types a parameter may have.
bool KnownParamType(std::uint8_t type) {
  return (type >= eftString && type <= eftVarBytes) || type == eftLargeint;
}

TParamBlock ReadParamBlock(TRequestItems& in) {
  TParamBlock block;
  const auto count = static_cast<std::size_t>(in.Number(2));
  if (count > sql::kMaxStatementParameters) throw EProtocolError("too many parameters");
  block.Descriptors.resize(count);
  for (TFieldDesc& desc : block.Descriptors) {
    const std::string_view bytes = in.Bytes();
    if (bytes.size() != desc.Bytes.size()) throw EProtocolError("parameter descriptor of the wrong size");
    std::memcpy(desc.Bytes.data(), bytes.data(), bytes.size());
    if (!KnownParamType(desc.Type())) throw EProtocolError("parameter of no known type");
  }
  // The slots are laid out here, one after the other, whatever offsets the
  // client's descriptors carry.
  for (TFieldDesc& desc : block.Descriptors) {
    const std::string_view slot = in.Bytes();
    if (slot.size() != 1u + desc.StoredSize()) throw EProtocolError("parameter slot of the wrong size");
    if (block.Buffer.size() + slot.size() > std::numeric_limits<std::uint16_t>::max())
      throw EProtocolError("parameters too large");
    desc.SetOffset(static_cast<std::uint16_t>(block.Buffer.size()));
    block.Buffer.insert(block.Buffer.end(), slot.begin(), slot.end());
    if (desc.Type() != eftBlob) continue;
    if (slot.size() < 9) throw EProtocolError("BLOB slot too short");
    const std::string_view bytes = in.Bytes();
    std::uint8_t* at = block.Buffer.data() + desc.Offset() + 1;
    const std::uint32_t length = filebytes::GetU32(at);
    if (bytes.size() != length || length > kMaxBlobParameter) throw EProtocolError("BLOB parameter of the wrong size");
    // The slot names its bytes by their index in the table of values.
    filebytes::PutU32(at + 4, static_cast<std::uint32_t>(block.Blobs.size()));
    block.Blobs.emplace_back(bytes);
  }
  return block;
}

// --- Callbacks while a statement runs -----------------------------------------------------

bool AskPassword(void* userData, TQueryStatement*) {
  auto& context = *static_cast<TRequestContext*>(userData);
  TReplyItems items;
  items.Number(sql::kStatementPasswordCallback, 2);
  const std::string body = context.Callback(items, true);
  TRequestItems answer(body);
  const bool given = answer.Flag();
  answer.End();
  return given;
}

void ReportProgress(void* userData, TQueryStatement*, std::int16_t percent, std::uint8_t& abort) {
  auto& context = *static_cast<TRequestContext*>(userData);
  TReplyItems items;
  items.Number(sql::kStatementProgressCallback, 2);
  items.Number(static_cast<std::uint16_t>(percent), 4);
  items.Number(abort, 1);
  const std::string body = context.Callback(items, true);
  TRequestItems answer(body);
  abort = answer.Flag() ? 1 : 0;
  answer.End();
}

// --- Requests -----------------------------------------------------------------------------

void CreateStmt(TRequestContext& context, TRequestItems& in, TReplyItems& out) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  const std::int32_t database = in.Int32();
  in.End();
  auto* directory = dynamic_cast<TDataDirectory*>(context.Session.Databases.Find(database));
  if (!directory) RaiseEngineError(KIRI_REMOTEINVDB);
  auto entry = std::make_unique<TServerStatement>();
  entry->Statement = std::make_unique<TQueryStatement>(directory);
  out.Int32(context.Session.Statements.Add(std::move(entry), database));
}

void PrepareStmt(TRequestContext& context, TRequestItems& in, TReplyItems& out) {
  const std::int32_t handle = in.Int32();
  TServerStatement& entry = StatementOf(context, handle);
  const auto length = static_cast<std::uint32_t>(in.Number(4));
  const std::string_view text = in.Bytes();
  if (text.size() != length) throw EProtocolError("SQL text of another length than said");
  const bool live = in.Flag();
  const auto maxRows = static_cast<std::int32_t>(in.Int32());
  in.End();
  ForgetResult(context, entry);
  TQueryStatement& statement = *entry.Statement;
  statement.RequestLive = live ? 1 : 0;
  statement.SetMaxRowCount(maxRows);
  statement.SetPasswordCallback(&context, AskPassword);
  try {
    statement.Prepare(text);
  } catch (...) {
    statement.SetPasswordCallback(nullptr, nullptr);
    throw;
  }
  statement.SetPasswordCallback(nullptr, nullptr);
  out.Number(statement.StatementKind, 1);
  out.Number(statement.LiveResult, 1);
  out.Number(statement.ResultIsSourceCursor, 1);
  out.Number(statement.SelectAll, 1);
  out.Int32(statement.ParamCount);
  if (statement.StatementKind == sql::skSelect) PutResult(context, handle, entry, out);
}

// A client that sends the parameters apart: kept for the statement's next execution.
void SetStmtParams(TRequestContext& context, TRequestItems& in, TReplyItems&) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  const std::int32_t handle = in.Int32();
  TServerStatement& entry = StatementOf(context, handle);
  TParamBlock block = ReadParamBlock(in);
  in.End();
  entry.Kept = std::move(block);
}

void ExecuteStmt(TRequestContext& context, TRequestItems& in, TReplyItems& out) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  const std::int32_t handle = in.Int32();
  TServerStatement& entry = StatementOf(context, handle);
  // The parameter block comes along unless only the progress flag is left.
  TParamBlock block;
  const bool withBlock = in.Remaining() != kItemLengthSize + 1;
  if (withBlock) {
    block = ReadParamBlock(in);
  } else if (entry.Kept) {
    block = std::move(*entry.Kept);
  }
  entry.Kept.reset();
  const bool progress = in.Flag();
  in.End();
  TQueryStatement& statement = *entry.Statement;
  TDataSession& engine = context.Engine();
  statement.SetPasswordCallback(&context, AskPassword);
  statement.SetProgressCallback(progress ? &context : nullptr, progress ? ReportProgress : nullptr);
  // Each further statement of a script tells the client what runs now.
  engine.SetStatementHook([&context, &entry, handle, &statement](void* which, int) {
    if (which != &statement) return;
    ForgetResult(context, entry);
    TReplyItems items;
    items.Number(sql::kStatementStepCallback, 2);
    items.Number(statement.StatementKind, 1);
    items.Number(statement.LiveResult, 1);
    items.Number(statement.ResultIsSourceCursor, 1);
    items.Number(statement.SelectAll, 1);
    if (statement.StatementKind == sql::skSelect) PutResult(context, handle, entry, items);
    context.Callback(items, false);
  });
  auto reset = [&] {
    engine.SetStatementHook(nullptr);
    statement.SetPasswordCallback(nullptr, nullptr);
    statement.SetProgressCallback(nullptr, nullptr);
  };
  TDataCursor* result = nullptr;
  const auto count = static_cast<std::int32_t>(block.Descriptors.size());
  try {
    statement.SetBlobParamValues(&block.Blobs);
    statement.Execute(result, count, progress, count == 0 ? nullptr : block.Buffer.data(), 1023,
                      count == 0 ? nullptr : block.Descriptors.data());
  } catch (...) {
    reset();
    // What the failed statement left is no result to read.
    if (statement.StatementKind != sql::skSelect) ForgetResult(context, entry);
    throw;
  }
  reset();
  std::uint8_t time[8];
  filebytes::PutF64(time, statement.ExecutionTime);
  out.Bytes(std::string_view(reinterpret_cast<const char*>(time), sizeof time));
  out.Int32(statement.RowsAffected);
  if (statement.StatementKind == sql::skSelect) {
    TDataCursor* cursor = context.Session.Cursors.Find(entry.ResultHandle);
    if (cursor == nullptr) RaiseEngineError(KIRI_REMOTEUNKNOWN, {}, {}, {}, {}, {}, {}, "the statement has no result");
    PutCursorPosition(out, *cursor);
  } else {
    ForgetResult(context, entry);
  }
}

void FreeStmt(TRequestContext& context, TRequestItems& in, TReplyItems&) KIRI_NO_THREAD_SAFETY_ANALYSIS {
  const std::int32_t handle = in.Int32();
  in.End();
  TServerStatement& entry = StatementOf(context, handle);
  ForgetResult(context, entry);
  context.Session.Statements.Remove(handle);
}

}  // namespace

void RegisterStatementRequests(TRequestRegistry& registry) {
  registry.Register(REQUEST_CREATESTMT, CreateStmt);
  registry.Register(REQUEST_PREPARESTMT, PrepareStmt);
  registry.Register(REQUEST_SETSTMTPARAMS, SetStmtParams);
  registry.Register(REQUEST_EXECUTESTMT, ExecuteStmt);
  registry.Register(REQUEST_FREESTMT, FreeStmt);
}

}  // namespace kiri::server
