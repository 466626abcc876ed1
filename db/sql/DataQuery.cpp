/*
 * Manages the contents of one parsed SQL statement part: its reset, the start of its parse, its
 * source tables and the release of what it owns. Parse clears the part, notes whether it is a
 * sub-select or a UNION member, then passes itself to TSqlParser to be filled. The nesting count
 * is shared through the statement, while correlation names are kept per part. BuildDefinition and
 * BuildColumnList turn expression nodes into plain names and sizes, so their node chains must be
 * attached first.
 */
#include "db/sql/DataQuery.h"

#include <cstring>

#include "db/sql/QueryStatement.h"
#include "db/sql/SqlMessages.h"
#include "db/sql/SqlExec.h"
#include "db/sql/SqlParser.h"
#include "db/support/EngineError.h"
#include "db/support/ExpToken.h"
#include "db/support/FieldTypes.h"
#include "platform/text/Cp932.h"

namespace kiri::sql {

std::string ModelText(std::string_view text) { return std::string(CutAtCharBoundary(text, kMaxModelText)); }

// ---------------------------------------------------------------------------
// Items

TResultField::~TResultField() { ReleaseExpTokenTree(Expression); }

void TResultField::SetColumnName(std::string_view name) {
  if (name != ColumnName) ColumnName = ModelText(name);
  // Runs even when the name is unchanged. An alias once filled stays: naming the column A and then
  // B leaves alias A.
  if (Alias.empty() && ColumnName != "*") Alias = ColumnName;
}

TUpdateField::~TUpdateField() { ReleaseExpTokenTree(Expression); }
TUpdateValue::~TUpdateValue() { ReleaseExpTokenTree(Expression); }
TCreateField::~TCreateField() { ReleaseExpTokenTree(Column); }
TCreateIndex::~TCreateIndex() { ReleaseExpTokenTree(Columns); }

void TCreateField::BuildDefinition(std::uint16_t number) {
  const TExpToken* node = Column;
  if (node == nullptr) return;
  // RedefineColumn must be set before this call, or the old name in the second node is ignored.
  // The type fields below come from the first node in both cases.
  if (RedefineColumn && node->NextArgument != nullptr) {
    NewName = ModelText(node->ColumnName);
    Name = ModelText(node->NextArgument->ColumnName);
  } else {
    Name = ModelText(node->ColumnName);
  }
  FieldNumber = number;
  FieldType = node->DataType;
  FieldSubType = node->SubType;
  switch (node->DataType) {
    case eftString:
      // A node size of 21 gives a field size of 20; size 0 stays 0 instead of wrapping to 255.
      FieldSize = static_cast<std::uint8_t>(node->DataSize > 0 ? node->DataSize - 1 : 0);
      break;
    case eftBcd:
      FieldDecimals = node->Scale;
      break;
    case eftBytes:
    case eftVarBytes:
      FieldSize = static_cast<std::uint8_t>(node->DataSize);
      break;
    default:
      break;
  }
}

void TCreateIndex::BuildColumnList() {
  ColumnNames.Clear();
  for (const TExpToken* node = Columns; node != nullptr; node = node->NextArgument) {
    if (node->Kind == nkConstant && node->DataType == eftString && !node->IsParameter) {
      // The smaller of the two sizes bounds the read: with DataSize 6 and capacity 4, at most 4
      // bytes are looked at, fewer if a zero byte comes first. A constant without data still adds
      // an empty entry, so the list keeps one entry per node.
      std::int32_t size = std::min(node->DataSize, node->BufferCapacity);
      const char* bytes = reinterpret_cast<const char*>(node->Data);
      ColumnNames.Add(size > 0 && bytes != nullptr ? std::string(bytes, strnlen(bytes, static_cast<std::size_t>(size)))
                                                   : std::string());
    } else {
      ColumnNames.Add(node->ColumnName);
    }
  }
}

// ---------------------------------------------------------------------------
// The part

TDataQuery::TDataQuery(TQueryStatement* statement) : Statement(statement) {}

TDataQuery::~TDataQuery() {
  // The result goes before the sources it may have been read from.
  Exec.reset();
  StopWords.Clear();
  SourceTables.clear();
  FunctionTables.clear();
  JoinExpressions.clear();
  ResultFields.clear();
  UpdateFields.clear();
  UpdateValues.clear();
  CreateFields.clear();
  CreateIndexes.clear();
  TextIndex.reset();
  OrderByFields.clear();
  GroupByFields.clear();
  // These four trees are raw pointers and need an explicit release; the list items above release
  // theirs in their own destructors. Linked parts such as InsertSource belong to the statement and
  // are left alone.
  ReleaseExpTokenTree(WhereExpression);
  ReleaseExpTokenTree(HavingExpression);
  ReleaseExpTokenTree(JoinRowCondition);
  ReleaseExpTokenTree(WhereRowCondition);
}

std::string_view TDataQuery::KindName(std::uint8_t kind) {
  switch (kind) {
    case skSelect: return "SELECT";
    case skInsert: return "INSERT";
    case skUpdate: return "UPDATE";
    case skDelete: return "DELETE";
    case skCreateTable: return "CREATE TABLE";
    case skAlterTable: return "ALTER TABLE";
    case skDropTable: return "DROP TABLE";
    case skCreateIndex: return "CREATE INDEX";
    case skDropIndex: return "DROP INDEX";
    case skStartTransaction: return "START TRANSACTION";
    case skRollback: return "ROLLBACK";
    case skCommit: return "COMMIT";
    default: return "UNKNOWN";
  }
}

void TDataQuery::Reset() {
  // Assigning a fresh base object resets its fields in one step, so a field added to
  // TDataQueryFields is covered automatically. Members declared in TDataQuery itself, such as
  // Executed, are not touched by it.
  static_cast<TDataQueryFields&>(*this) = TDataQueryFields();
  ReleaseExpTokenTree(WhereExpression);
  ReleaseExpTokenTree(HavingExpression);
  ReleaseExpTokenTree(JoinRowCondition);
  ReleaseExpTokenTree(WhereRowCondition);
  correlationNames_.clear();
}

void TDataQuery::Parse(bool subQuery, kiri::TDataQuery* previousUnionPart, kiri::TDataQuery*) {
  // Returns before Reset, so an executed part keeps the fields its result depends on.
  if (Executed) return;
  Reset();
  IsSubQuery = subQuery ? 1 : 0;
  PreviousUnionPart = dynamic_cast<TDataQuery*>(previousUnionPart);
  IsUnionPart = PreviousUnionPart != nullptr ? 1 : 0;
  // Only a sub-select nests one part's parse inside another's.
  struct TNesting {
    int& Depth;
    explicit TNesting(int& depth) : Depth(depth) { ++Depth; }
    // Runs on exceptions too, so a failed parse does not leave the statement's shared count
    // raised.
    ~TNesting() { --Depth; }
  } nesting(Statement->ParseNesting);
  // The count already includes this part, so a depth equal to kMaxQueryNesting is still accepted
  // and the next one is refused.
  if (Statement->ParseNesting > kMaxQueryNesting)
    Statement->Parser->RaiseParseError(
        SqlMessage(TSqlMessage::QueriesNestedTooDeeply, Statement->Parser->ContextText));
  TSqlParser(*this, *Statement).ParseStatement(IsUnionPart != 0);
}

TSourceTable* TDataQuery::AddSourceTable(bool inMemory) {
  auto source = std::make_unique<TSourceTable>(this);
  source->TableNumber = static_cast<std::uint16_t>(SourceTables.size() + 1);
  source->InMemory = inMemory ? 1 : 0;
  SourceTables.push_back(std::move(source));
  // The pointer stays valid when the vector grows, because only the owning unique_ptr moves, not
  // the source.
  return SourceTables.back().get();
}

TSourceTable* TDataQuery::FirstSource() const { return SourceTables.empty() ? nullptr : SourceTables.front().get(); }

void TDataQuery::CheckCorrelationName(std::string_view name, const TSourceTable* source) {
  // One lookup both finds and records the name. Checking the same source again passes, and names
  // recorded for it earlier stay taken until Reset.
  auto [entry, added] = correlationNames_.try_emplace(NameKey(name), source);
  if (!added && entry->second != source)
    Statement->Parser->RaiseParseError(SqlMessage(TSqlMessage::DuplicateCorrelation, name));
}

kiri::TSourceTable* TDataQuery::CreateSourceTable() {
  // Kept out of SourceTables, so a function table neither shifts the numbers given by
  // AddSourceTable nor turns up in FirstSource.
  FunctionTables.push_back(std::make_unique<TSourceTable>(this));
  return FunctionTables.back().get();
}

std::int32_t TDataQuery::SubSelectColumnCount() { return static_cast<std::int32_t>(ResultFields.size()); }

bool MergeTableName(std::string_view a, std::string_view b, std::string& result) {
  if (!a.empty() && !b.empty() && a != b) return false;
  // On a conflict the return above leaves result as it was. Otherwise "A" with "" gives "A", and
  // two empty names give an empty result.
  result = std::string(a.empty() ? b : a);
  return true;
}

}  // namespace kiri::sql
