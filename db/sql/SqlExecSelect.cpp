// SELECT: planning (sources, result columns, join tree, result table) and
// execution (the row walk into the result, then grouping, DISTINCT, ORDER BY,
// TOP).
//
// A canned result is a table of its own (a temporary table in the session's
// private folder, a table of the in-memory database for INTO MEMORY, or the
// table INTO names). Rows are appended to it as they are produced (grouping
// folds them in memory first while its groups fit, SqlRows.h); grouping,
// de-duplication and ordering are then passes of the engine's sort of the
// result table.

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>

#include "db/engine/DataDirectory.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlExec.h"
#include "db/sql/SqlRows.h"
#include "db/support/Bcd.h"
#include "db/support/EngineError.h"
#include "db/support/ExpChecker.h"
#include "db/support/ExpTree.h"
#include "db/support/FieldTypes.h"
#include "db/support/Names.h"
#include "db/support/Locale.h"
#include "platform/text/Cp932.h"

namespace kiri::sql {

namespace {

// ---------------------------------------------------------------------------
// Producing rows from the sources

void PutColumnValue(TDataQuery& query, TResultField& f, TRow& row, const std::uint8_t* bytes, std::size_t room,
                    std::uint8_t type, std::int32_t size, std::uint8_t scale) {
  TDataCursor& cursor = Result(query);
  std::uint8_t value[kFieldValueRoom] = {};
  if (f.AggregateKind == akCount) {
    filebytes::PutI32(value, 1);
    cursor.PutField(f.ResultFieldNumber, row.Record.data(), value);
    return;
  }
  std::memcpy(value, bytes, std::min<std::size_t>(room, kFieldValueRoom - 1));
  if (type != f.ResultType || type == eftString)
    ConvertValue(value, type, size, scale, f.ResultType, f.ResultSize, f.ResultScale);
  cursor.PutField(f.ResultFieldNumber, row.Record.data(), value);
}

void ProduceRow(TDataQuery& query, TRow& row) {
  TDataCursor& cursor = Result(query);
  row.Record.assign(cursor.GetRecordSize(), 0);
  row.Blobs.clear();
  cursor.InitRecordDefaults(row.Record.data());
  for (auto& owned : query.ResultFields) {
    TResultField& f = *owned;
    const std::uint16_t out = f.ResultFieldNumber;
    if (f.CountAll) {
      PutColumnValue(query, f, row, nullptr, 0, eftInteger, 4, 0);
      continue;
    }
    if (!f.IsExpression) {
      TSourceTable& source = *f.SourceTable;
      const TFieldDesc desc = source.Cursor->GetTableFieldDesc(f.FieldNumber);
      std::uint8_t value[kFieldValueRoom] = {};
      bool blank = true;
      source.Cursor->GetTableField(f.FieldNumber, source.RecordBuffer.data(), blank, value);
      if (desc.IsAutoInc()) blank = source.AtEnd != 0;
      if (blank) {
        cursor.PutField(out, row.Record.data(), nullptr);
      } else if (desc.Type() == eftBlob) {
        if (f.AggregateKind == akCount) {
          PutColumnValue(query, f, row, value, 0, eftInteger, 4, 0);
        } else {
          row.Blobs.emplace_back(out, std::string());
          ReadBlob(*source.Cursor, f.FieldNumber, source.RecordBuffer.data(), row.Blobs.back().second);
        }
      } else {
        PutColumnValue(query, f, row, value, sizeof value, desc.Type(), desc.StoredSize(),
                       desc.Bytes[kFdStoredDecimals]);
      }
      continue;
    }
    const TExpToken* tree = f.AggregateKind != akNone ? f.Expression->GetArgument(0) : f.Expression;
    const TExpValue& v = EvaluateOnSources(query, tree);
    if (v.IsNull) {
      cursor.PutField(out, row.Record.data(), nullptr);
    } else if (f.ResultType == eftBlob && f.AggregateKind == akNone) {
      std::size_t n = std::min<std::size_t>(v.Room(), static_cast<std::size_t>(std::max(v.DataSize, 0)));
      if (v.DataType == eftString || (v.DataType == eftBlob && v.SubType == estMemo))
        n = strnlen(reinterpret_cast<const char*>(v.Data()), n);
      row.Blobs.emplace_back(out, std::string(reinterpret_cast<const char*>(v.Data()), n));
    } else {
      PutColumnValue(query, f, row, v.Data(), v.Room(), v.DataType, v.DataSize, v.Scale);
    }
  }
}

// Progress of a fill over the driving table's records. The callback runs
// between two batches of source locks: whatever it does, it finds none held.
struct TProgress {
  TDataQuery& Query;
  TSourceBatch* Batch = nullptr;
  std::int32_t Total = 0;
  std::int32_t Count = 1;
  std::int32_t LastRecNo = -1;
  std::int16_t Last = 0;
  std::uint8_t Abort = 0;

  explicit TProgress(TDataQuery& query) : Query(query) {
    if (TSourceTable* first = query.FirstSource()) Total = first->Cursor->GetRecordCount();
  }
  void Step() {
    TSourceTable* first = Query.FirstSource();
    std::int32_t recNo = first->Cursor->GetRecNo();
    if (recNo == LastRecNo) return;
    LastRecNo = recNo;
    if (Total > 0) {
      auto percent = static_cast<std::int16_t>(std::min<std::int64_t>(std::int64_t{Count} * 100 / Total, 100));
      const auto step = static_cast<std::int16_t>(std::max<int>(first->Cursor->GetProgressPercentStep(), 1));
      if (percent >= Last + step) {
        if (Batch != nullptr) Batch->Pause();
        Query.Statement->CallProgressCallback(percent, Abort);
        Last = percent;
        if (Batch != nullptr && !Abort) Batch->Resume();
      }
    }
    ++Count;
  }
  void End() {
    if (Last != 100) {
      // The fill is over: a stop asked now stops nothing.
      std::uint8_t ignored = 0;
      const std::uint8_t aborted = Query.Statement->Aborted;
      Query.Statement->CallProgressCallback(100, ignored);
      Query.Statement->Aborted = aborted;
    }
  }
};

// ---------------------------------------------------------------------------
// Batches of source locks

bool HasSubSelect(const TExpToken* node) {
  if (node == nullptr) return false;
  if (node->Kind == nkSubSelect) return true;
  for (const TExpToken* argument : node->Arguments)
    if (HasSubSelect(argument)) return true;
  return HasSubSelect(node->Left) || HasSubSelect(node->Right);
}

// Whether the fill reads only its sources (see TSourceBatch).
bool FillReadsOnlySources(TDataQuery& query) {
  if (!query.FunctionTables.empty() || HasSubSelect(query.WhereExpression)) return false;
  for (auto& f : query.ResultFields)
    if (f->IsExpression && HasSubSelect(f->Expression)) return false;
  for (auto& source : query.SourceTables) {
    if (HasSubSelect(source->RowCondition) || HasSubSelect(source->JoinCondition)) return false;
    for (auto& join : source->Joins)
      if (HasSubSelect(join->Condition)) return false;
  }
  return true;
}

}  // namespace

TSourceBatch::TSourceBatch(TDataQuery& query) : Query(query) {
  TQueryExec& exec = ExecOf(query);
  exec.BatchesLocked = 0;
  exec.BatchesRefused = 0;
  ReadLimit = std::max<std::int32_t>(exec.BatchReadLimit, 1);
  if (!exec.BatchSourceLocks || !FillReadsOnlySources(query)) return;
  for (auto& source : query.SourceTables) {
    TDataCursor* cursor = source->Cursor;
    if (cursor == nullptr || cursor->IsRemote() || cursor->IsExclusive() || cursor->TakesNoLocks()) continue;
    if (std::find(Cursors.begin(), Cursors.end(), cursor) == Cursors.end()) Cursors.push_back(cursor);
  }
  if (Cursors.empty()) return;
  exec.Batch = this;
  try {
    Begin();
  } catch (...) {
    exec.Batch = nullptr;
    throw;
  }
}

TSourceBatch::~TSourceBatch() {
  ExecOf(Query).Batch = nullptr;
  try {
    End();
  } catch (...) {
    // An error of the fill passes on; a release that failed has cleared the table's lock state.
  }
}

void TSourceBatch::Begin() {
  Reads = 0;
  StartedMs = TickCount();
  TQueryExec& exec = ExecOf(Query);
  try {
    for (TDataCursor* cursor : Cursors) {
      bool taken = false;
      if (!cursor->TryLockTableForBatch(taken)) {
        // This batch reads under each operation's own locks, which may wait:
        // nothing of the batch may be held then.
        End();
        ++exec.BatchesRefused;
        return;
      }
      if (taken) Taken.push_back(cursor);
    }
  } catch (...) {
    try {
      End();
    } catch (...) {
      // The take's error is the one reported.
    }
    throw;
  }
  ++exec.BatchesLocked;
}

void TSourceBatch::End() {
  std::exception_ptr first;
  for (TDataCursor* cursor : Taken) {
    try {
      cursor->WriteUnlockTable();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  Taken.clear();
  if (first) std::rethrow_exception(first);
}

void TSourceBatch::Next() {
  End();
  Begin();
}

bool TSourceBatch::Expired() const {
  return TickCount() - StartedMs >= std::uint64_t{kBatchMilliseconds};
}

void TSourceBatch::Pause() {
  if (!Cursors.empty()) End();
}

void TSourceBatch::Resume() {
  if (!Cursors.empty()) Begin();
}

void TSourceBatch::Finish() {
  if (Cursors.empty()) return;
  ExecOf(Query).Batch = nullptr;
  End();
  Cursors.clear();
}

namespace {

// ---------------------------------------------------------------------------
// Planning

bool IsAggregateOnly(TDataQuery& query) {
  bool aggregate = false;
  for (auto& f : query.ResultFields) {
    if (f->AggregateKind != akNone) aggregate = true;
    else if (!f->IsExpression || ReferencesColumns(f->Expression)) return false;
  }
  return aggregate;
}

bool IsFastCount(TDataQuery& query) {
  return query.SourceTables.size() == 1 && query.ResultFields.size() == 1 && query.ResultFields[0]->CountAll;
}

bool CanBeLive(TDataQuery& query) {
  TQueryStatement& st = *query.Statement;
  const bool onlyPart = &query == st.MainQuery && st.Parts.size() == 1;
  const bool otherPart = &query != st.MainQuery && !query.HasUnion;
  return query.RequestLive && query.TargetTableName.empty() && !query.InMemory && !query.Distinct &&
         !query.MultipleSources && !query.HasGroupBy && !query.HavingGiven &&
         (!query.HasOrderBy || query.OrderByIndexed) && !query.HasBlobExpression && query.TopCount == -1 &&
         // A live result is the source's cursor and cannot stop at a row limit.
         query.MaxRowCount < 0 &&
         (onlyPart || otherPart) && !(query.IsSubQuery && query.HasExpressionColumns);
}

bool OnlyFirstSource(const TExpToken* node, const TSourceTable* source) {
  if (node == nullptr) return true;
  if (node->Kind == nkColumn && node->SourceTable != source) return false;
  if (node->Kind == nkSubSelect) return false;
  if (node->Kind == nkFunction && (node->OpCode == opLastAutoInc || node->OpCode == opIdentCurrent)) return false;
  for (const TExpToken* argument : node->Arguments)
    if (!OnlyFirstSource(argument, source)) return false;
  return OnlyFirstSource(node->Left, source) && OnlyFirstSource(node->Right, source);
}

// The live result's cursor evaluates WHERE as its filter and the select
// list's expressions as calculated fields itself, so what it cannot evaluate
// alone (sub-selects, the auto-increment functions) makes the result canned.
bool LiveSupported(TDataQuery& query) {
  const TSourceTable* first = query.FirstSource();
  if (first == nullptr || !OnlyFirstSource(query.WhereExpression, first)) return false;
  std::vector<std::uint16_t> plain;
  for (auto& f : query.ResultFields) {
    if (f->IsExpression && !OnlyFirstSource(f->Expression, first)) return false;
    if (f->IsExpression) continue;
    // A field shown twice cannot keep its number twice in the layout.
    if (std::find(plain.begin(), plain.end(), f->FieldNumber) != plain.end()) return false;
    plain.push_back(f->FieldNumber);
  }
  return true;
}

// The index of the first source whose first key fields are the ORDER BY
// columns in order, with the same descending flags (and, for texts, the same
// case rule) and that the filter accepts, or kNoIndex; onExpression: an
// ORDER BY item is an expression.
std::uint8_t IndexServingOrder(TDataQuery& query, bool& onExpression,
                               const std::function<bool(std::uint8_t, const TIndexDesc&)>& accept = {}) {
  onExpression = false;
  if (query.OrderByFields.size() > kMaxIndexFields) return kNoIndex;
  std::vector<std::uint16_t> fields;
  bool allDescending = true;
  bool strings = false;
  TSourceTable& first = *query.FirstSource();
  for (auto& o : query.OrderByFields) {
    TResultField* f = nullptr;
    if (o->ColumnNumber != 0) {
      if (o->ColumnNumber > query.ResultFields.size()) return kNoIndex;
      f = query.ResultFields[o->ColumnNumber - 1u].get();
    } else {
      f = FindResultColumn(query, true, o->ColumnName, o->TableName);
    }
    if (f == nullptr) return kNoIndex;
    if (f->IsExpression || f->AggregateKind != akNone || f->SourceTable != &first) {
      onExpression = f->IsExpression;
      return kNoIndex;
    }
    fields.push_back(f->FieldNumber);
    allDescending = allDescending && o->Descending;
    strings = strings || first.Cursor->GetTableFieldDesc(f->FieldNumber).Type() == eftString;
  }
  TDataCursor& cursor = *first.Cursor;
  for (std::uint8_t i = 0; i <= cursor.GetSecondaryIndexCount(); ++i) {
    const TIndexDesc desc = cursor.GetIndexDesc(i);
    if (desc.FieldCount() < fields.size() || desc.Descending() != allDescending) continue;
    if (strings && desc.CaseInsensitive() != (query.OrderByNoCase != 0)) continue;
    bool match = true;
    for (std::size_t j = 0; j < fields.size() && match; ++j)
      match = desc.FieldNumber(static_cast<int>(j)) == fields[j] &&
              desc.FieldDescending(static_cast<int>(j)) == (query.OrderByFields[j]->Descending != 0);
    if (match && (!accept || accept(i, desc))) return i;
  }
  return kNoIndex;
}

// ORDER BY served by an index of the first source (IndexServingOrder).
void FindOrderByIndex(TDataQuery& query) {
  query.OrderByOnExpression = 0;
  query.OrderByIndexed = 0;
  query.OrderIndex = kNoIndex;
  if (!query.HasOrderBy || query.Distinct || query.MultipleSources || query.HasGroupBy || query.HavingGiven ||
      !query.TargetTableName.empty() || query.InMemory)
    return;
  bool onExpression = false;
  const std::uint8_t index = IndexServingOrder(query, onExpression);
  query.OrderByOnExpression = onExpression ? 1 : 0;
  if (index == kNoIndex) return;
  query.OrderByIndexed = 1;
  query.OrderIndex = index;
}

// The index a canned result of one source may be read in instead of sorted:
// ORDER BY ascending on all fields of the primary index, or of a unique index
// whose fields are required, that orders as the sort does (the statement's
// language and sort order are the table's), with nothing folded,
// de-duplicated or merged. The index must leave no two rows equal: the sort
// keeps equal keys in the order of the walk, an index in an order of its own.
std::uint8_t CannedOrderIndex(TDataQuery& query) {
  if (!query.HasOrderBy || query.Distinct || query.MultipleSources || query.SourceTables.size() != 1 ||
      query.HasGroupBy || query.HavingGiven || query.HasUnion || query.IsUnionPart)
    return kNoIndex;
  for (auto& o : query.OrderByFields)
    if (o->Descending) return kNoIndex;
  TDataCursor& cursor = *query.FirstSource()->Cursor;
  // A table of a server keeps its index order there.
  if (cursor.IsRemote()) return kNoIndex;
  if (cursor.GetLanguageId() != query.LanguageId || cursor.GetSortIdValue() != query.SortId) return kNoIndex;
  const std::size_t count = query.OrderByFields.size();
  bool onExpression = false;
  return IndexServingOrder(query, onExpression, [&](std::uint8_t index, const TIndexDesc& desc) {
    if (desc.FieldCount() != count) return false;
    if (index == kPrimaryIndex) return true;
    if (!desc.Unique()) return false;
    for (std::size_t j = 0; j < count; ++j)
      if (!cursor.GetTableFieldDesc(desc.FieldNumber(static_cast<int>(j))).Required()) return false;
    return true;
  });
}

// The first source's cursor takes the select list as its field layout: plain
// columns as the table's fields, expressions as calculated fields.
void LayoutLiveResult(TDataQuery& query) {
  if (query.SelectAll) return;
  TSourceTable& first = *query.FirstSource();
  TDataCursor& cursor = *first.Cursor;
  const std::uint16_t tableFields = cursor.GetFieldCount();
  std::vector<TFieldDesc> descs;
  for (auto& owned : query.ResultFields) {
    TResultField& f = *owned;
    TFieldDesc d;
    if (!f.IsExpression) {
      d = cursor.GetTableFieldDesc(f.FieldNumber);
      filebytes::PutU16(&d.Bytes[kFdOriginFieldNumber], f.FieldNumber);
      const std::string origin = first.TableName + "." + f.ColumnName;
      filebytes::PutShortString(&d.Bytes[kFdOrigin], kFdOriginRoom, CutAtCharBoundary(origin, kFdOriginRoom));
    } else {
      std::uint8_t size = 0;
      if (f.SourceType == eftString) size = static_cast<std::uint8_t>(f.SourceSize > 0 ? f.SourceSize - 1 : 0);
      if (f.SourceType == eftBytes || f.SourceType == eftVarBytes) size = f.SourceSize;
      d.SetType(static_cast<TEngineFieldType>(f.SourceType), static_cast<TEngineFieldSubType>(f.SourceSubType), size,
                f.SourceType == eftBcd ? f.SourceScale : 0);
      if (d.IsAutoInc()) d.SetSubType(estNone);
      d.Bytes[kFdComputed] = 1;
    }
    // A plain column keeps its table field's number, which the cursor's
    // filters read it by; a calculated one takes a number past the table's.
    d.SetFieldNumber(f.IsExpression ? static_cast<std::uint16_t>(tableFields + f.ResultFieldNumber)
                                    : f.FieldNumber);
    d.SetName(std::string(CutAtCharBoundary(f.Alias, 30)));
    descs.push_back(d);
  }
  cursor.SetFieldDescs(static_cast<int>(descs.size()), descs.data());
  for (auto& f : query.ResultFields)
    if (f->IsExpression) cursor.SetComputedExpression(f->ResultFieldNumber, f->Expression);
}

std::uint16_t ResolveOrderItem(TDataQuery& query, std::uint16_t number, const std::string& column,
                               const std::string& table, std::string_view clause, bool blobsRefused) {
  const std::size_t count = query.ResultFields.size();
  if (number != 0) {
    if (number > count || (blobsRefused && query.ResultFields[number - 1u]->ResultType == eftBlob))
      RaiseSqlError("Invalid column number '" + std::to_string(number) + "' specified in " + std::string(clause) +
                    " clause");
    return number;
  }
  TResultField* f = FindResultColumn(query, false, column, table);
  if (f == nullptr)
    RaiseSqlError("Invalid column name '" + column + "' or table correlation name '" + table + "' specified in " +
                  std::string(clause) + " clause");
  return f->ResultFieldNumber;
}

void ResolveOrderBy(TDataQuery& query) {
  if (query.OrderByFields.size() > 1024) RaiseSqlError("Maximum number of columns (1024) in ORDER BY clause exceeded");
  for (auto& o : query.OrderByFields)
    o->ColumnNumber = ResolveOrderItem(query, o->ColumnNumber, o->ColumnName, o->TableName, "ORDER BY", true);
}

void ResolveGroupBy(TDataQuery& query) {
  if (query.GroupByFields.size() > 1024) RaiseSqlError("Maximum number of columns (1024) in GROUP BY clause exceeded");
  for (auto& g : query.GroupByFields) {
    g->ColumnNumber = ResolveOrderItem(query, g->ColumnNumber, g->ColumnName, g->TableName, "GROUP BY", false);
    TResultField& f = *query.ResultFields[g->ColumnNumber - 1u];
    if (f.ResultType == eftBlob) RaiseSqlError("Invalid BLOB column '" + f.Alias + "' specified in GROUP BY clause");
  }
}

void CheckDistinct(TDataQuery& query) {
  if (query.ResultFields.size() > 1024) RaiseSqlError("Maximum number of columns (1024) in DISTINCT clause exceeded");
  for (auto& f : query.ResultFields)
    if (f->ResultType == eftBlob) RaiseSqlError("Invalid BLOB column '" + f->Alias + "' specified in DISTINCT clause");
}

bool SameTree(const TExpToken* a, const TExpToken* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->Kind != b->Kind || (a->OpCode & 0x7F) != (b->OpCode & 0x7F)) return false;
  if (a->Kind == nkColumn) {
    if (!SameName(a->ColumnName, b->ColumnName)) return false;
    if (!a->CorrelationName.empty() && !b->CorrelationName.empty() &&
        !SameName(a->CorrelationName, b->CorrelationName))
      return false;
  } else if (a->Kind == nkConstant && a->Text != b->Text) {
    return false;
  }
  if (a->Arguments.size() != b->Arguments.size()) return false;
  for (std::size_t i = 0; i < a->Arguments.size(); ++i)
    if (!SameTree(a->Arguments[i], b->Arguments[i])) return false;
  return SameTree(a->Left, b->Left) && SameTree(a->Right, b->Right);
}

bool BindResultColumn(void* owner, TExpToken* node) {
  auto& query = *static_cast<TDataQuery*>(owner);
  TResultField* f = FindResultColumn(query, true, node->ColumnName, node->CorrelationName);
  if (f == nullptr) return false;
  BindNodeToField(node, Result(query).GetFieldDesc(f->ResultFieldNumber), query.ResultCursor);
  node->SourceTable = nullptr;
  return true;
}

// Every aggregate of HAVING becomes a reference to the select list's equal
// aggregate column.
void ReplaceHavingAggregates(TDataQuery& query, TExpToken*& node) {
  if (node == nullptr) return;
  if (node->Kind == nkFunction && AggregateCodeOfName(ExpOperatorName(node->Kind, node->OpCode)) != 0) {
    TResultField* match = nullptr;
    for (auto& f : query.ResultFields)
      if (f->AggregateKind != akNone && SameTree(f->Expression, node)) {
        match = f.get();
        break;
      }
    if (match == nullptr) RaiseSqlError("Expression in HAVING clause not found in source columns");
    TExpToken* column = AcquireExpToken();
    column->Kind = nkColumn;
    column->ColumnName = match->Alias;
    column->Text = match->Alias;
    column->Parent = node->Parent;
    ReleaseExpTokenTree(node);
    node = column;
    return;
  }
  ReplaceHavingAggregates(query, node->Left);
  ReplaceHavingAggregates(query, node->Right);
  for (TExpToken*& argument : node->Arguments) ReplaceHavingAggregates(query, argument);
}

void CheckHaving(TDataQuery& query) {
  ReplaceHavingAggregates(query, query.HavingExpression);
  CheckExpressionTypes(KIRI_SQLPARSE, {}, {}, "HAVING clause", query.HavingExpression, nullptr, &query,
                       BindResultColumn, true, false, &query);
  if (query.HavingExpression->DataType != eftBoolean) RaiseSqlError("HAVING clause must be a boolean expression");
}

// A result without INTO goes to the in-memory database, instead of a file of
// the private folder created and deleted with every statement, when it is
// small or its rows are held in memory anyway: an aggregate-only result (one
// row), the rows of an IN sub-select (read into a value list) and a UNION
// member (read whole into the merge). The source of INSERT ... SELECT and
// every result the application reads stay files: their size is not bounded.
bool ResultInMemory(TDataQuery& query) {
  if (query.InMemory) return true;
  if (!query.TargetTableName.empty()) return false;
  const TDataQuery* main = query.Statement->MainQuery;
  const bool insertSource = main != nullptr && main->InsertSource == &query;
  return query.AggregateOnly || query.IsUnionPart || (query.IsSubQuery && !insertSource);
}

// Whether the result may move between the in-memory database and a file of
// the private folder at each execution (ChooseResultHome): a temporary
// result the application reads, filled from one source table, without
// HAVING (bound to the result cursor) and without BLOB columns (whose
// contents the record sizes do not bound).
bool ResultHomeFree(TDataQuery& query) {
  if (ResultInMemory(query) || !query.TargetTableName.empty() || query.IsSubQuery || query.IsUnionPart ||
      query.HasUnion || query.MultipleSources || query.SourceTables.size() != 1 || !query.FunctionTables.empty() ||
      query.HavingGiven || query.HasHaving || query.HasBlobExpression || query.Encrypted)
    return false;
  for (auto& f : query.ResultFields)
    if (f->ResultType == eftBlob) return false;
  return true;
}

void CreateResultTable(TDataQuery& query, bool inMemory) {
  TQueryExec& exec = ExecOf(query);
  TDataCursor& cursor = Result(query);
  const bool named = !query.TargetTableName.empty();
  if (named && !query.InMemory && cursor.GetDirectory().TableExists(cursor.GetTableName(), false))
    cursor.Raise(KIRI_TABLEEXISTS);
  exec.ResultDescs = BuildResultFieldDescs(query);
  cursor.SetExclusive(true);
  cursor.SetInMemory(inMemory);
  cursor.SetTemporary(!named);
  cursor.SetResultTable(true);
  TTableDefinition definition;
  definition.LanguageId = query.LanguageId;
  definition.SortId = query.SortId;
  definition.Fields = exec.ResultDescs;
  definition.NoPrimaryKeyAllowed = true;
  definition.BlobBlockSize = query.BlobBlockSize;
  definition.Description = query.Description;
  definition.Encrypted = query.Encrypted != 0;
  definition.Password = query.Password;
  definition.UserMajorVersion = query.UserMajorVersion;
  definition.UserMinorVersion = query.UserMinorVersion;
  definition.Overwrite = true;
  cursor.CreateTable(definition);
  TDataSession& session = cursor.GetSession();
  const bool addPassword = query.Encrypted && !session.PasswordExists(query.Password);
  if (addPassword) session.AddPassword(query.Password);
  try {
    cursor.Open();
  } catch (...) {
    if (addPassword) session.RemovePassword(query.Password);
    throw;
  }
  if (addPassword) session.RemovePassword(query.Password);
}

// ---------------------------------------------------------------------------
// Execution

void FillAggregateOnly(TDataQuery& query) {
  TRow acc;
  TDataCursor& cursor = Result(query);
  acc.Record.assign(cursor.GetRecordSize(), 0);
  cursor.InitRecordDefaults(acc.Record.data());
  std::vector<TAggregate> aggregates = AggregatesOf(query);
  bool rows = false;
  TProgress progress(query);
  TRow row;
  TSourceTable* first = query.FirstSource();
  if (query.FastCount && !query.HasJoinRowCondition && ExecOf(query).RowConjuncts.empty()) {
    // The count of the driving table's cursor, whose filters hold all of WHERE.
    filebytes::PutI32(acc.Record.data() + aggregates.front().Desc.Offset() + 1, first->Cursor->GetRecordCount());
    acc.Record[aggregates.front().Desc.Offset()] = 1;
    AppendRow(cursor, acc);
    progress.End();
    return;
  }
  TSourceBatch batch(query);
  progress.Batch = &batch;
  if (FirstRow(query)) {
    do {
      progress.Step();
      if (!RowQualifies(query)) continue;
      ProduceRow(query, row);
      if (!rows) acc = row;
      rows = true;
      for (TAggregate& a : aggregates) Accumulate(query, a, row.Record.data());
    } while (!progress.Abort && NextRow(query));
  }
  batch.Finish();
  progress.Batch = nullptr;
  for (TAggregate& a : aggregates) Finish(query, a, acc.Record.data(), rows);
  // Column-free expressions keep their value; over no rows they are computed once.
  if (!rows) {
    for (auto& f : query.ResultFields) {
      if (f->AggregateKind != akNone) continue;
      const TExpValue& v = EvaluateOnSources(query, f->Expression);
      if (v.IsNull) cursor.PutField(f->ResultFieldNumber, acc.Record.data(), nullptr);
      else PutColumnValue(query, *f, acc, v.Data(), v.Room(), v.DataType, v.DataSize, v.Scale);
    }
  }
  acc.Blobs.clear();
  if (!query.HasHaving || HavingHolds(query, acc.Record.data())) AppendRow(cursor, acc);
  progress.End();
}

bool NeedsSorting(TDataQuery& query) {
  return query.Distinct || query.HasGroupBy ||
         (query.HasOrderBy && !query.HasUnion && !query.IsUnionPart && !ExecOf(query).ReadInOrder);
}

// Rows read in the order of an index that serves the ORDER BY need no sort.
// To find a few rows the filters pass, a walk of the whole index costs more
// than sorting them: the index is taken when they leave a quarter of the
// table or more.
void ChooseReadOrder(TDataQuery& query) {
  TQueryExec& exec = ExecOf(query);
  exec.ReadInOrder = false;
  if (exec.OrderIndex == kNoIndex) return;
  TDataCursor& source = *query.FirstSource()->Cursor;
  exec.ReadInOrder = 4 * std::int64_t{source.GetRecordCount()} >= source.GetTableRecordCount();
  source.SwitchToIndex(exec.ReadInOrder ? exec.OrderIndex : kNoIndex);
}

// The home of the result for this execution: the in-memory database when
// the records its source may give (filters placed; TOP and the row limit
// cut them further unless rows are folded or sorted) take few bytes, else a
// file. A move makes a new result table; the previous one goes with its rows.
void ChooseResultHome(TDataQuery& query) {
  TQueryExec& exec = ExecOf(query);
  std::int64_t rows = query.FirstSource()->Cursor->GetRecordCount();
  if (!NeedsSorting(query)) {
    if (query.TopCount >= 0) rows = std::min<std::int64_t>(rows, query.TopCount);
    if (query.MaxRowCount >= 0) rows = std::min<std::int64_t>(rows, query.MaxRowCount);
  }
  const bool inMemory = rows * Result(query).GetRecordSize() < exec.SmallResultBytes;
  if (inMemory == exec.ResultHomeInMemory) return;
  CreateResultCursor(query, {}, inMemory);
  exec.ResultHomeInMemory = inMemory;
  CreateResultTable(query, inMemory);
}

// The row limit of a UNION cuts the merged rows: only where they begin with
// this part's own rows (UNION ALL, no ORDER BY) may this part stop early.
bool LimitWaitsForMerge(TDataQuery& query) {
  return query.HasUnion && !query.IsUnionPart && !(query.UnionAll && !query.HasOrderBy);
}

// Grouping, DISTINCT and ORDER BY over the filled result table, each a pass of
// the engine's sort; TOP and the row limit are the last pass's limit.
void SortFilledResult(TDataQuery& query) {
  const bool ordered = query.HasOrderBy && !query.HasUnion && !query.IsUnionPart && !query.ResultInOrder;
  const std::int32_t topLimit = !query.HasOrderBy || query.ResultInOrder ? query.TopCount : -1;
  const std::int32_t rowLimit = LimitWaitsForMerge(query) ? -1 : query.MaxRowCount;
  const bool distinct = query.Distinct != 0;
  if (query.HasGroupBy) {
    // Neither TOP nor the row limit cuts the input of grouping; they limit the groups.
    const bool last = !distinct && !ordered;
    SortResult(query, GroupKeys(query), false, false, true,
               distinct ? -1 : (last ? MinLimit(topLimit, rowLimit) : topLimit));
  }
  if (distinct) SortResult(query, AllColumnKeys(query), false, true, false, ordered ? topLimit : MinLimit(topLimit, rowLimit));
  if (ordered)
    SortResult(query, OrderKeys(query), query.OrderByNoCase != 0, false, false, MinLimit(query.TopCount, rowLimit));
}

// Forgets the groups held in memory when the fill ends, also by an error.
struct TGroupsInUse {
  TQueryExec& Exec;
  ~TGroupsInUse() { Exec.Groups = nullptr; }
};

void FillResult(TDataQuery& query) {
  TDataCursor& cursor = Result(query);
  const bool sorted = NeedsSorting(query);
  const bool topStops = query.TopCount != -1 && (!query.HasOrderBy || ExecOf(query).ReadInOrder) &&
                        !query.HasGroupBy && !query.Distinct;
  // The row limit keeps the first rows of the result as it is returned: with
  // an ORDER BY applied here, DISTINCT or grouping every row is read and the
  // final rows are cut; otherwise the walk stops once enough rows exist.
  const bool limitStops = query.MaxRowCount >= 0 && !sorted && !LimitWaitsForMerge(query);
  // Grouping folds rows in memory as long as the groups fit; only the rows of
  // groups that do not reach the result table.
  std::unique_ptr<TGroupTable> groups;
  if (query.HasGroupBy) groups = std::make_unique<TGroupTable>(query, ExecOf(query).GroupMemoryBytes);
  TGroupsInUse inUse{ExecOf(query)};
  ExecOf(query).RowsGroupedOnDisk = 0;
  std::int32_t appended = 0;
  TProgress progress(query);
  TRow row;
  TSourceBatch batch(query);
  progress.Batch = &batch;
  if (FirstRow(query)) {
    do {
      progress.Step();
      if (!RowQualifies(query)) continue;
      if (limitStops && appended >= query.MaxRowCount) break;
      if (topStops && appended >= query.TopCount) break;
      ProduceRow(query, row);
      ++appended;
      if (groups != nullptr) {
        if (groups->Fold(row)) continue;
        ++ExecOf(query).RowsGroupedOnDisk;
      }
      AppendRow(cursor, row);
    } while (!progress.Abort && NextRow(query));
  }
  batch.Finish();
  progress.Batch = nullptr;
  if (groups != nullptr) {
    groups->AppendGroupRows(cursor);
    ExecOf(query).Groups = groups.get();
  }
  if (sorted) SortFilledResult(query);
  progress.End();
}

bool IsResultInOrder(TDataQuery& query) {
  if (query.HasUnion || query.OrderByNoCase || !query.HasOrderBy) return false;
  for (auto& o : query.OrderByFields)
    if (o->Descending) return false;
  if (query.HasGroupBy && !query.AggregateOnly) {
    if (query.Distinct || query.OrderByFields.size() != query.GroupByFields.size()) return false;
    for (std::size_t i = 0; i < query.OrderByFields.size(); ++i)
      if (query.OrderByFields[i]->ColumnNumber != query.GroupByFields[i]->ColumnNumber) return false;
    return true;
  }
  if (query.Distinct) {
    if (query.OrderByFields.size() != query.ResultFields.size()) return false;
    for (std::size_t i = 0; i < query.OrderByFields.size(); ++i)
      if (query.OrderByFields[i]->ColumnNumber != i + 1) return false;
    return true;
  }
  return false;
}

}  // namespace

void PlanSelect(TDataQuery& query) {
  // DISTINCT stays with GROUP BY: it removes duplicate rows of the grouped result.
  OpenSources(query);
  BuildResultColumns(query);
  OpenFunctionTables(query);
  ExecOf(query).Evaluator = std::make_unique<TExpEvaluator>(&query, ColumnValue, query.LanguageId, query.SortId);
  if (!query.HasGroupBy) {
    if (query.HavingGiven) RaiseSqlError("A GROUP BY clause must exist in order to use the HAVING clause");
    query.AggregateOnly = IsAggregateOnly(query) ? 1 : 0;
    if (query.AggregateOnly) query.HasGroupBy = 1;
    query.FastCount = IsFastCount(query) ? 1 : 0;
  }
  // The source of INSERT ... SELECT is a snapshot taken before the first
  // append, so it is never the source's own cursor; an IN sub-select may be.
  const TDataQuery* main = query.Statement->MainQuery;
  if (query.IsSubQuery && main != nullptr && main->InsertSource == &query) query.RequestLive = 0;
  CheckSourceExpression(query, query.WhereExpression, "WHERE or JOIN clause", true);
  if (query.RequestLive) FindOrderByIndex(query);
  if (CanBeLive(query) && LiveSupported(query)) {
    query.LiveResult = 1;
    query.ResultIsSourceCursor = 1;
    AllocateRecordBuffers(query);
    TDataCursor& cursor = *query.FirstSource()->Cursor;
    LayoutLiveResult(query);
    cursor.SwitchToIndex(query.OrderIndex);
    query.ResultCursor = &cursor;
    return;
  }
  query.LiveResult = 0;
  query.ResultIsSourceCursor = 0;
  query.OrderByIndexed = 0;
  query.OrderIndex = kNoIndex;
  BuildJoinPlan(query);
  AttachWhereJoins(query);
  if (query.HasOrderBy) ResolveOrderBy(query);
  if (query.HasGroupBy && !query.AggregateOnly) ResolveGroupBy(query);
  if (query.Distinct) CheckDistinct(query);
  TQueryExec& exec = ExecOf(query);
  exec.OrderIndex = CannedOrderIndex(query);
  exec.ResultHomeFree = ResultHomeFree(query);
  const bool inMemory = exec.ResultHomeFree || ResultInMemory(query);
  exec.ResultHomeInMemory = inMemory;
  CreateResultCursor(query, query.TargetTableName, inMemory);
  if (!query.HasUnion) query.ResultInOrder = IsResultInOrder(query) ? 1 : 0;
  CreateResultTable(query, inMemory);
  if (query.HasHaving) CheckHaving(query);
}

void ExecuteSelect(TDataQuery& query) {
  ResetSources(query);
  ExecOf(query).ForgetSubValues();
  if (query.LiveResult) {
    if (query.HasWhere) PlaceWhere(query, true);
    query.ResultCursor->SetToBegin();
    query.RowsAffected = query.ResultCursor->GetRecordCount();
    query.Executed = 1;
    return;
  }
  std::vector<TDataCursor*> locked;
  try {
    if (query.WithLocks)
      for (auto& source : query.SourceTables) {
        source->Cursor->WriteLockTable();
        locked.push_back(source->Cursor);
      }
    if (query.HasWhere) PlaceWhere(query, false);
    ReorderJoins(query);
    ChooseReadOrder(query);
    if (ExecOf(query).ResultHomeFree) ChooseResultHome(query);
    Result(query).EmptyTable();
    if (query.HasGroupBy && query.AggregateOnly) FillAggregateOnly(query);
    else FillResult(query);
  } catch (...) {
    for (TDataCursor* c : locked) {
      try {
        c->WriteUnlockTable();
      } catch (const EKiriEngineError&) {
      }
    }
    throw;
  }
  for (TDataCursor* c : locked) c->WriteUnlockTable();
  TDataCursor& cursor = Result(query);
  cursor.Refresh();
  cursor.SetToBegin();
  query.RowsAffected = cursor.GetRecordCount();
  query.Executed = 1;
}

}  // namespace kiri::sql
