#include "db/sql/QueryStatement.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "db/sql/SqlMessages.h"
#include "db/engine/DataCursor.h"
#include "db/support/EngineError.h"
#include "db/support/ExpToken.h"

namespace kiri::sql {

namespace {

constexpr std::string_view kStatementContext = "SQL statement";

}  // namespace

TQueryStatement::TQueryStatement(TDataDirectory* directory)
    : Directory(directory), Parser(std::make_unique<TExpressionParser>(static_cast<kiri::TQueryStatement*>(this))) {
  CreateParts();
  if (IsRemote()) {
    // The server parses and runs a remote statement; nothing of it lives here.
    FreeParts();
    RemoteCreate();
  }
}

TQueryStatement::~TQueryStatement() {
  if (IsRemote()) RemoteDestroy();
  FreeParts();
  Params.clear();
  Parser.reset();
}

void TQueryStatement::FreeParts() {
  // The last part first: a part may refer to the ones made before it.
  while (!Parts.empty()) Parts.pop_back();
  MainQuery = nullptr;
}

void TQueryStatement::CreateParts() {
  auto main = std::make_unique<TDataQuery>(this);
  main->MaxRowCount = MaxRowCount;
  MainQuery = AddPart(std::move(main));
}

void TQueryStatement::SetMaxRowCount(std::int32_t count) {
  if (count == MaxRowCount) return;
  MaxRowCount = count;
  if (MainQuery != nullptr) MainQuery->MaxRowCount = count;
  // A live result is the source's cursor, which cannot stop at a row limit:
  // the statement is planned again, canned. A server learns the limit only when
  // a statement is prepared, so a prepared remote statement is prepared again.
  if (Directory == nullptr || InScript) return;
  if (IsRemote() ? !text_.empty() : count >= 0 && LiveResult) Prepare(std::string(text_));
}

void TQueryStatement::SetPasswordCallback(void* userData, TPasswordCallback callback) {
  PasswordUserData = userData;
  PasswordCallback = callback;
}

void TQueryStatement::SetProgressCallback(void* userData, TProgressCallback callback) {
  ProgressUserData = userData;
  ProgressCallback = callback;
}

void TQueryStatement::ParseMainQuery() {
  Parser->ContextText = std::string(kStatementContext);
  ParseNesting = 0;
  MainQuery->Parse(false, nullptr, nullptr);
}

void TQueryStatement::Prepare(std::string_view sql) {
  // The parser keeps the text up to its first zero byte; so does the lookahead.
  // A remote statement keeps it too, to be prepared again with a new row limit.
  text_ = std::string(sql.substr(0, sql.find('\0')));
  if (IsRemote()) return RemotePrepare(sql);
  Parser->ErrorCode = KIRI_SQLPARSE;
  Parser->ErrorDatabase.clear();
  Parser->ErrorTable.clear();
  Parser->ContextText = std::string(kStatementContext);
  Parser->SetText(text_);
  Parser->NextToken();
  Params.clear();
  FreeParts();
  CreateParts();
  InScript = 0;
  ParseMainQuery();
  CheckRestHasNoParameters();
  PrepareParts();
}

bool TQueryStatement::AtEndOfText() const { return Parser->IsTokenKind(tkEnd); }

bool TQueryStatement::PrepareNextStatement() {
  if (AtEndOfText()) return false;
  InScript = 1;
  Params.clear();
  FreeParts();
  CreateParts();
  ParseMainQuery();
  PrepareParts();
  return true;
}

// Only the first statement's parameters are ever bound, so a "?" token in a
// later statement is refused now. The rest is read by a tokenizer of its own,
// which recognises strings, quoted names and comments as the parser will; an
// unclosed one ends the scan (the parser reports it when it gets there).
void TQueryStatement::CheckRestHasNoParameters() {
  if (AtEndOfText()) return;
  auto from = static_cast<std::size_t>(std::max(Parser->TokenStart(), 0));
  if (from >= text_.size()) return;
  TExpressionParser scan;
  scan.ErrorCode = KIRI_SQLPARSE;
  scan.SetText(std::string_view(text_).substr(from));
  bool parameter = false;
  try {
    while (!parameter && scan.NextToken() != tkEnd) parameter = scan.IsTokenKind('?');
  } catch (const EKiriEngineError&) {
  }
  if (parameter) Parser->RaiseParseError(SqlMessage(TSqlMessage::ParametersInScript));
}

void TQueryStatement::PrepareParts() {
  StatementKind = MainQuery->StatementKind;
  if (StatementKind == skSelect) {
    // An INTO table is never the live result, whatever the handle asks.
    bool into = MainQuery->InMemory || !MainQuery->TargetTableName.empty();
    MainQuery->RequestLive = into ? 0 : RequestLive;
    MainQuery->MaxRowCount = MaxRowCount;
  } else {
    MainQuery->RequestLive = 1;
    MainQuery->MaxRowCount = -1;
  }
  // Each part is planned from the last to the first, so that sub-selects,
  // UNION members and INSERT sources are ready before the parts that use
  // them. A statement without a database only parses.
  if (Directory != nullptr)
    for (auto it = Parts.rbegin(); it != Parts.rend(); ++it) (*it)->Plan();
  LiveResult = MainQuery->LiveResult;
  ResultIsSourceCursor = MainQuery->ResultIsSourceCursor;
  SelectAll = MainQuery->SelectAll;
  ParamCount = static_cast<std::int32_t>(Params.size());
  if (PreparedCallback != nullptr)
    PreparedCallback(PreparedUserData, this, StatementKind, SelectAll, ResultIsSourceCursor, LiveResult);
}

void TQueryStatement::BindParams(std::int32_t paramCount, const std::uint8_t* valueBuffer,
                                 const TFieldDesc* descriptors, const std::vector<std::string>* blobValues) {
  if (valueBuffer == nullptr || descriptors == nullptr) return;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(paramCount, 0)), Params.size());
  for (std::size_t i = 0; i < count; ++i) {
    TExpToken& node = *Params[i];
    const TFieldDesc& desc = descriptors[i];
    const std::uint8_t* slot = valueBuffer + desc.Offset();
    node.DataType = desc.Type();
    node.SubType = desc.SubType();
    if (desc.Type() == eftBlob) {
      std::uint32_t length = 0;
      std::uint32_t handle = 0;
      std::memcpy(&length, slot + 1, sizeof length);
      std::memcpy(&handle, slot + 1 + sizeof length, sizeof handle);
      const bool memo = desc.SubType() == estMemo;
      node.IsNull = slot[0] == 0;
      node.Scale = 0;
      const std::string* value = nullptr;
      if (!node.IsNull) {
        // The slot names its value in the caller's table; a handle or length
        // that does not match it is refused, never followed.
        if (blobValues == nullptr || handle >= blobValues->size() || (*blobValues)[handle].size() != length ||
            length > static_cast<std::uint32_t>(INT32_MAX - 1))
          RaiseEngineError(KIRI_SQLPARSE, {}, {}, {}, {}, {}, {},
                           SqlMessage(TSqlMessage::BadBlobParameter, desc.Name()));
        value = &(*blobValues)[handle];
      }
      node.SetDataSize(static_cast<std::int32_t>(value == nullptr ? 0 : length) + (memo ? 1 : 0));
      if (value != nullptr && length > 0) std::memcpy(node.Data, value->data(), length);
      continue;
    }
    node.Scale = desc.Bytes[kFdDecimals];
    node.IsNull = slot[0] == 0;
    node.SetDataSize(desc.StoredSize());
    // The value, then zeros to the end of the buffer (NULL: zeros only).
    const std::size_t stored = node.IsNull ? 0 : std::min<std::size_t>(desc.StoredSize(), node.BufferCapacity);
    if (stored > 0) std::memcpy(node.Data, slot + 1, stored);
    if (static_cast<std::size_t>(node.BufferCapacity) > stored)
      std::memset(node.Data + stored, 0, static_cast<std::size_t>(node.BufferCapacity) - stored);
  }
}

void TQueryStatement::RunParts(TDataCursor*& resultCursor) {
  double time = 0;
  std::int32_t rows = 0;
  bool union_ = false;
  for (auto& part : Parts) union_ = union_ || part->HasUnion || part->IsUnionPart;
  for (std::size_t i = Parts.size(); i-- > 1;) {
    TDataQuery& part = *Parts[i];
    part.Execute();
    if (union_ && part.HasUnion && !part.IsUnionPart && &part != MainQuery) part.MergeUnion();
    time += part.ExecutionTime;
    if (union_) rows += part.RowsAffected;
  }
  resultCursor = MainQuery->Execute();
  time += MainQuery->ExecutionTime;
  if (MainQuery->StatementKind == skSelect && MainQuery->HasUnion && !MainQuery->IsUnionPart) {
    const double before = MainQuery->ExecutionTime;
    MainQuery->MergeUnion();
    MainQuery->ApplyOrderBy();
    time += MainQuery->ExecutionTime - before;
    rows = union_ ? rows + MainQuery->RowsAffected : MainQuery->RowsAffected;
  } else {
    rows = MainQuery->RowsAffected;
  }
  ExecutionTime = time;
  RowsAffected = rows;
  if (MainQuery->StatementKind != skSelect) resultCursor = nullptr;
}

void TQueryStatement::Execute(TDataCursor*& resultCursor, std::int32_t paramCount, bool progressWanted,
                              const std::uint8_t* valueBuffer, std::int32_t, const TFieldDesc* descriptors) {
  resultCursor = nullptr;
  if (IsRemote()) return RemoteExecute(resultCursor, paramCount, progressWanted, valueBuffer, descriptors);
  if (Directory == nullptr) RaiseEngineError(KIRI_SQLPARSE, {}, {}, {}, {}, {}, {}, SqlMessage(TSqlMessage::NoDatabase));
  InScript = 0;
  Aborted = 0;
  const std::vector<std::string>* blobValues = std::exchange(blobParamValues_, nullptr);
  if (paramCount != 0) BindParams(paramCount, valueBuffer, descriptors, blobValues);
  RunParts(resultCursor);
  double totalTime = ExecutionTime;
  std::int32_t totalRows = RowsAffected;
  std::int32_t savedRows = totalRows;
  while (!AtEndOfText()) {
    InScript = 1;
    resultCursor = nullptr;
    Params.clear();
    FreeParts();
    CreateParts();
    ParseMainQuery();
    PrepareParts();
    // A server tells its client which statement of the script runs now.
    Directory->Session.CallStatementHook(this, StatementKind);
    RunParts(resultCursor);
    totalTime += ExecutionTime;
    if (StatementKind == skStartTransaction) savedRows = totalRows;
    else if (StatementKind == skRollback) totalRows = savedRows;
    else totalRows += RowsAffected;
  }
  ExecutionTime = totalTime;
  RowsAffected = totalRows;
}

bool TQueryStatement::IsRemote() const { return Directory != nullptr && Directory->Session.IsRemote(); }

bool TQueryStatement::CallPasswordCallback() {
  return PasswordCallback != nullptr && PasswordCallback(PasswordUserData, this);
}

void TQueryStatement::CallProgressCallback(std::int16_t percent, std::uint8_t& abort) {
  if (ProgressCallback == nullptr) return;
  ProgressCallback(ProgressUserData, this, percent, abort);
  if (abort) Aborted = 1;
}

void TQueryStatement::AddParameter(TExpToken* node) {
  if (Params.size() >= kMaxStatementParameters)
    Parser->RaiseParseError(SqlMessage(TSqlMessage::TooManyParameters, Parser->ContextText));
  Params.push_back(node);
}

void TQueryStatement::RemoveParameter(TExpToken* node) {
  // The nodes of a failed expression are the latest ones: search from the end.
  auto it = std::find(Params.rbegin(), Params.rend(), node);
  if (it != Params.rend()) Params.erase(std::next(it).base());
}

std::unique_ptr<kiri::TDataQuery> TQueryStatement::CreateQuery() {
  auto part = std::make_unique<TDataQuery>(this);
  part->RequestLive = 1;
  return part;
}

kiri::TDataQuery* TQueryStatement::AddQuery(std::unique_ptr<kiri::TDataQuery> part) {
  // Every part the grammar adds was made by CreateQuery.
  return AddPart(std::unique_ptr<TDataQuery>(static_cast<TDataQuery*>(part.release())));
}

TDataQuery* TQueryStatement::AddPart(std::unique_ptr<TDataQuery> part) {
  Parts.push_back(std::move(part));
  return Parts.back().get();
}

}  // namespace kiri::sql
