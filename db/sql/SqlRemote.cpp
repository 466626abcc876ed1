// The remote road of the statement handle: create, prepare, execute and free
// go to the database server as requests (SqlRemote.h gives their items), the
// server's callbacks are answered while a reply is awaited, and the server's
// result is opened here as a cursor that already exists on the server.
//
// Every exchange makes sure the session is connected, builds its request,
// sends it and receives the reply with its callbacks; when that fails the
// first time, the session reconnects and the same request is built and sent
// once more (the server runs a resent request at most once). The reply's code
// is then checked, raising the server's engine error.

#include <cstring>
#include <exception>
#include <functional>
#include <utility>

#include "db/engine/DataDirectory.h"
#include "db/engine/FileBytes.h"
#include "db/engine/RemoteCodes.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlMessages.h"
#include "db/sql/SqlRemote.h"
#include "db/support/EngineError.h"

namespace kiri::sql {

namespace {

[[noreturn]] void RaiseShortReply() { RaiseEngineError(KIRI_UNCOMPRESS); }

std::string Item(TDataSession& session, std::size_t room) {
  std::string item;
  session.ReadReplyItem(item);
  if (item.size() > room) RaiseShortReply();
  return item;
}

std::string Exact(TDataSession& session, std::size_t size) {
  std::string item = Item(session, size);
  if (item.size() != size) RaiseShortReply();
  return item;
}

std::uint64_t Number(TDataSession& session, std::size_t width) {
  const std::string item = Exact(session, width);
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(item[i]);
  return value;
}

void PutNumber(TDataSession& session, std::uint64_t value, std::int32_t width) {
  std::uint8_t bytes[8];
  for (std::int32_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  session.WriteRequestItem(bytes, width);
}

}  // namespace

// --- Exchanges --------------------------------------------------------------------------

void TQueryStatement::ReceiveWithCallbacks() {
  TDataSession& session = Directory->Session;
  for (;;) {
    session.ReceiveReply();
    if (session.GetReplyCode() != KIRI_REMOTECALLBACK) return;
    AnswerCallback();
  }
}

namespace {

// Calls a handler of the program. The server waits for the callback's answer,
// so a handler that fails must not end the exchange (nor be taken for a lost
// connection and resent): its failure is kept and raised when the exchange is
// over, and no handler is called again until then. False when it failed now
// or before.
bool CallHandler(std::exception_ptr& failure, const std::function<void()>& handler) {
  if (failure) return false;
  try {
    handler();
    return true;
  } catch (...) {
    failure = std::current_exception();
    return false;
  }
}

}  // namespace

void TQueryStatement::AnswerCallback() {
  TDataSession& session = Directory->Session;
  const auto kind = static_cast<std::uint16_t>(Number(session, 2));
  std::uint8_t answer = 0;
  switch (kind) {
    case kStatementPasswordCallback: {
      bool given = false;
      CallHandler(callbackFailure_, [&] { given = CallPasswordCallback(); });
      answer = given ? 1 : 0;
      break;
    }
    case kStatementProgressCallback: {
      // The percent may come wider; its low 16 bits count.
      const std::string percent = Item(session, 8);
      if (percent.size() < 2) RaiseShortReply();
      const auto value = static_cast<std::int16_t>(filebytes::GetU16(reinterpret_cast<const std::uint8_t*>(percent.data())));
      answer = static_cast<std::uint8_t>(Number(session, 1));
      // A handler that failed stops the statement on the server.
      if (!CallHandler(callbackFailure_, [&] { CallProgressCallback(value, answer); })) answer = 1;
      break;
    }
    case kStatementStepCallback: {
      const auto statementKind = static_cast<std::uint8_t>(Number(session, 1));
      const auto live = static_cast<std::uint8_t>(Number(session, 1));
      const auto source = static_cast<std::uint8_t>(Number(session, 1));
      std::uint8_t selectAll = 0;
      if (session.GetServerVersion() >= kSelectAllServerVersion) selectAll = static_cast<std::uint8_t>(Number(session, 1));
      StatementKind = statementKind;
      LiveResult = live;
      ResultIsSourceCursor = source;
      SelectAll = selectAll;
      InScript = 1;
      if (session.GetServerVersion() >= kParamsInExecuteServerVersion && StatementKind == skSelect) {
        CloseRemoteResult();
        OpenRemoteResult();
      }
      MirrorTransaction(StatementKind);
      return;
    }
    case kStatementNoticeCallback: {
      const auto value = static_cast<std::uint16_t>(Number(session, 2));
      if (NoticeCallback != nullptr) CallHandler(callbackFailure_, [&] { NoticeCallback(NoticeUserData, this, value); });
      return;
    }
    default:
      return;
  }
  session.SetRequestCode(REQUEST_CALLBACKRESPONSE);
  session.BeginRequest();
  session.WriteRequestItem(&answer, 1);
  session.FinishRequest();
  session.SendRequest();
}

namespace {

// One request of a statement (built by `build`, which writes its items),
// its reply with the callbacks in between, one reconnect and resend. What a
// handler of the program raised during the callbacks is raised at the end.
void Exchange(TDataSession& session, std::uint16_t code, const std::function<void()>& build,
              const std::function<void()>& receive, std::exception_ptr& handlerFailure) {
  handlerFailure = nullptr;
  session.CheckConnected();
  auto send = [&] {
    session.SetRequestCode(code);
    session.BeginRequest();
    build();
    session.FinishRequest();
    session.SendRequest();
    receive();
  };
  try {
    send();
  } catch (const std::exception&) {
    // Answering a callback replaced the request: it is built again from its start.
    session.Reconnect();
    send();
  }
  if (handlerFailure) std::rethrow_exception(std::exchange(handlerFailure, nullptr));
  session.CheckReplyError();
}

}  // namespace

// --- Create and free --------------------------------------------------------------------

void TQueryStatement::RemoteCreate() {
  TDataSession& session = Directory->Session;
  Exchange(
      session, REQUEST_CREATESTMT, [&] { PutNumber(session, static_cast<std::uint32_t>(Directory->ServerHandle), 4); },
      [this] { ReceiveWithCallbacks(); }, callbackFailure_);
  RemoteId = static_cast<std::int32_t>(Number(session, 4));
}

void TQueryStatement::RemoteDestroy() noexcept {
  try {
    if (RemoteId != 0) {
      TDataSession& session = Directory->Session;
      Exchange(
          session, REQUEST_FREESTMT, [&] { PutNumber(session, static_cast<std::uint32_t>(RemoteId), 4); },
          [this] { ReceiveWithCallbacks(); }, callbackFailure_);
    }
  } catch (...) {
    // Freeing never fails: the server frees what a lost session leaves behind.
  }
  RemoteId = 0;
  CloseRemoteResult();
}

// --- Prepare ----------------------------------------------------------------------------

void TQueryStatement::RemotePrepare(std::string_view sql) {
  TDataSession& session = Directory->Session;
  const std::string_view text = sql.substr(0, sql.find('\0'));
  InScript = 0;
  Exchange(
      session, REQUEST_PREPARESTMT,
      [&] {
        PutNumber(session, static_cast<std::uint32_t>(RemoteId), 4);
        PutNumber(session, static_cast<std::uint32_t>(text.size()), 4);
        session.WriteRequestItem(text.data(), static_cast<std::int32_t>(text.size()));
        PutNumber(session, RequestLive, 1);
        PutNumber(session, static_cast<std::uint32_t>(MaxRowCount), 4);
      },
      [this] { ReceiveWithCallbacks(); }, callbackFailure_);
  const std::int64_t version = session.GetServerVersion();
  StatementKind = static_cast<std::uint8_t>(Number(session, 1));
  LiveResult = static_cast<std::uint8_t>(Number(session, 1));
  ResultIsSourceCursor = static_cast<std::uint8_t>(Number(session, 1));
  if (version >= kSelectAllServerVersion) SelectAll = static_cast<std::uint8_t>(Number(session, 1));
  if (version >= kParamCountServerVersion) {
    ParamCount = static_cast<std::int32_t>(Number(session, 4));
    if (ParamCount < 0 || static_cast<std::size_t>(ParamCount) > kMaxStatementParameters) RaiseShortReply();
  }
  if (version >= kParamsInExecuteServerVersion && StatementKind == skSelect) {
    CloseRemoteResult();
    OpenRemoteResult();
  }
}

// --- Execute ----------------------------------------------------------------------------

void TQueryStatement::WriteParamBlock(std::int32_t paramCount, const std::uint8_t* valueBuffer,
                                      const TFieldDesc* descriptors, const std::vector<std::string>* blobValues) {
  TDataSession& session = Directory->Session;
  const std::size_t count =
      valueBuffer == nullptr || descriptors == nullptr ? 0 : static_cast<std::size_t>(std::max(paramCount, 0));
  PutNumber(session, count, 2);
  for (std::size_t i = 0; i < count; ++i) {
    session.WriteRequestItem(descriptors[i].Bytes.data(), static_cast<std::int32_t>(descriptors[i].Bytes.size()));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const TFieldDesc& desc = descriptors[i];
    const std::uint8_t* slot = valueBuffer + desc.Offset();
    std::vector<std::uint8_t> bytes(slot, slot + 1 + desc.StoredSize());
    if (desc.Type() != eftBlob) {
      session.WriteRequestItem(bytes.data(), static_cast<std::int32_t>(bytes.size()));
      continue;
    }
    // The slot's second word is this process's reference to the bytes (an
    // index into the caller's table of values): it travels as zeros, and the
    // bytes themselves follow in an item of their own.
    std::uint32_t length = 0;
    std::uint32_t handle = 0;
    if (bytes.size() >= 9) {
      std::memcpy(&length, slot + 1, sizeof length);
      std::memcpy(&handle, slot + 5, sizeof handle);
      std::memset(bytes.data() + 5, 0, 4);
    }
    const std::string* value = nullptr;
    if (slot[0] != 0) {
      if (blobValues == nullptr || handle >= blobValues->size() || (*blobValues)[handle].size() != length)
        RaiseEngineError(KIRI_SQLPARSE, {}, {}, {}, {}, {}, {}, SqlMessage(TSqlMessage::BadBlobParameter, desc.Name()));
      value = &(*blobValues)[handle];
    } else {
      length = 0;
      std::memset(bytes.data() + 1, 0, 4);
    }
    session.WriteRequestItem(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    session.WriteRequestItem(value == nullptr ? nullptr : value->data(), static_cast<std::int32_t>(length));
  }
}

void TQueryStatement::RemoteExecute(TDataCursor*& resultCursor, std::int32_t paramCount, bool progressWanted,
                                    const std::uint8_t* valueBuffer, const TFieldDesc* descriptors) {
  TDataSession& session = Directory->Session;
  const std::int64_t version = session.GetServerVersion();
  const std::vector<std::string>* blobValues = std::exchange(blobParamValues_, nullptr);
  InScript = 0;
  Aborted = 0;
  auto idItem = [&] { PutNumber(session, static_cast<std::uint32_t>(RemoteId), 4); };
  auto receive = [this] { ReceiveWithCallbacks(); };
  if (version < kParamsInExecuteServerVersion) {
    Exchange(
        session, REQUEST_SETSTMTPARAMS,
        [&] {
          idItem();
          WriteParamBlock(paramCount, valueBuffer, descriptors, blobValues);
        },
        receive, callbackFailure_);
  }
  Exchange(
      session, REQUEST_EXECUTESTMT,
      [&] {
        idItem();
        if (version >= kParamsInExecuteServerVersion) WriteParamBlock(paramCount, valueBuffer, descriptors, blobValues);
        PutNumber(session, progressWanted ? 1 : 0, 1);
      },
      receive, callbackFailure_);
  const std::string time = Exact(session, 8);
  ExecutionTime = filebytes::GetF64(reinterpret_cast<const std::uint8_t*>(time.data()));
  RowsAffected = static_cast<std::int32_t>(Number(session, 4));
  if (StatementKind == skSelect) {
    if (version >= kParamsInExecuteServerVersion) {
      if (RemoteResultCursor == nullptr) RaiseShortReply();
      RemoteResultCursor->ReadResultPositionReply();
    } else {
      CloseRemoteResult();
      OpenRemoteResult();
    }
    resultCursor = RemoteResultCursor;
  }
  MirrorTransaction(StatementKind);
}

void TQueryStatement::MirrorTransaction(std::uint8_t kind) {
  // The server's transaction is mirrored here without a request, so that the
  // database knows whether it is in one.
  const bool inTransaction = Directory->InTransactionFlag();
  if (kind == skStartTransaction && !inTransaction) Directory->StartTransaction(true);
  if (kind == skRollback && inTransaction) Directory->Rollback(true);
  if (kind == skCommit && inTransaction) Directory->Commit(true, false, true);
}

// --- The result -------------------------------------------------------------------------

void TQueryStatement::OpenRemoteResult() {
  TDataSession& session = Directory->Session;
  const std::int64_t version = session.GetServerVersion();
  const bool live = LiveResult != 0;
  if (version >= kSelectAllServerVersion && live) {
    RemoteResultName = Item(session, kShortStringRoom);
  } else {
    RemoteResultName = std::string(kRemoteQueryDatabase);
  }
  // Opened without a request, as it is closed: the server's result needs no
  // database handle of the client's. The table of a result that is not live
  // belongs to the statement's database on the server, and two databases may
  // each have one of the same name (SELECT ... INTO res in both): each
  // statement database's results get a database of their own here, so that
  // two such results never share one table object.
  std::string localName = RemoteResultName;
  if (RemoteResultName == kRemoteQueryDatabase) localName += "\\" + std::to_string(Directory->ServerHandle);
  auto* database = dynamic_cast<TDataDirectory*>(&session.OpenDatabase(localName, {}, true));
  if (database == nullptr) RaiseShortReply();
  RemoteResultDatabase = database;
  const auto handle = static_cast<std::int32_t>(Number(session, 4));
  const std::string table = Item(session, kShortStringRoom);
  const bool inMemory = Number(session, 1) != 0;
  auto cursor = std::make_unique<TDataCursor>(*database, true);
  cursor->SetServerCursor(handle);
  cursor->SetTableName(table);
  cursor->SetInMemory(inMemory);
  // A result belongs to its statement on the server: the cursor never frees
  // or closes it there, and always takes the table's state from the reply.
  cursor->SetResultTable(true);
  cursor->Open(true);
  const bool fieldDescs = version >= kSelectAllServerVersion ? live && SelectAll == 0 : live;
  if (live && SelectAll != 0 && version >= kSelectAllServerVersion) cursor->UpdateFieldOrigins();
  if (fieldDescs) {
    const auto count = static_cast<std::uint16_t>(Number(session, 2));
    if (count == 0 || count > kMaxFieldCount) RaiseShortReply();
    std::vector<TFieldDesc> descs(count);
    for (TFieldDesc& desc : descs) {
      const std::string bytes = Exact(session, kFieldDescSize);
      std::memcpy(desc.Bytes.data(), bytes.data(), bytes.size());
    }
    cursor->SetFieldDescs(count, descs.data());
  }
  remoteResult_ = std::move(cursor);
  RemoteResultCursor = remoteResult_.get();
}

void TQueryStatement::CloseRemoteResult() noexcept {
  try {
    if (remoteResult_) remoteResult_->Close();
  } catch (...) {
    // The server's result goes with its statement.
  }
  remoteResult_.reset();
  RemoteResultCursor = nullptr;
  if (RemoteResultDatabase != nullptr) {
    try {
      Directory->Session.CloseDatabase(RemoteResultDatabase, true);
    } catch (...) {
    }
  }
  RemoteResultDatabase = nullptr;
}

}  // namespace kiri::sql
