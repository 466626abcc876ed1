#include "db/sql/QueryStatement.h"

#include <algorithm>

#include "db/sql/SqlMessages.h"
#include "db/support/EngineError.h"

namespace kiri::sql {

namespace {

constexpr std::string_view kStatementContext = "SQL statement";

}  // namespace

TQueryStatement::TQueryStatement(TDataDirectory* directory)
    : Directory(directory), Parser(std::make_unique<TExpressionParser>(static_cast<kiri::TQueryStatement*>(this))) {
  CreateParts();
}

TQueryStatement::~TQueryStatement() {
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
  Parser->ErrorCode = KIRI_SQLPARSE;
  Parser->ErrorDatabase.clear();
  Parser->ErrorTable.clear();
  Parser->ContextText = std::string(kStatementContext);
  // The parser keeps the text up to its first zero byte; so does the lookahead.
  text_ = std::string(sql.substr(0, sql.find('\0')));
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
  // Planning each part, from the last to the first, comes with execution.
  LiveResult = MainQuery->LiveResult;
  ResultIsSourceCursor = MainQuery->ResultIsSourceCursor;
  SelectAll = MainQuery->SelectAll;
  ParamCount = static_cast<std::int32_t>(Params.size());
  if (PreparedCallback != nullptr)
    PreparedCallback(PreparedUserData, this, StatementKind, SelectAll, ResultIsSourceCursor, LiveResult);
}

void TQueryStatement::Execute(TDataCursor*& resultCursor, std::int32_t, bool, const std::uint8_t*, std::int32_t,
                              const TFieldDesc*) {
  resultCursor = nullptr;
  RaiseEngineError(KIRI_SQLPARSE, {}, {}, {}, {}, {}, {}, SqlMessage(TSqlMessage::ExecutionNotBuilt));
}

bool TQueryStatement::CallPasswordCallback() {
  return PasswordCallback != nullptr && PasswordCallback(PasswordUserData, this);
}

void TQueryStatement::CallProgressCallback(std::int16_t percent, std::uint8_t& abort) {
  if (ProgressCallback != nullptr) ProgressCallback(ProgressUserData, this, percent, abort);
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
