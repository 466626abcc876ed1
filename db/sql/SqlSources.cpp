// Source tables at execution: opening them, binding their columns, reading
// their values for the evaluator, and the state a part keeps for its runs.

#include <chrono>
#include <optional>
#include <cstring>

#include "db/engine/DataDirectory.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlExec.h"
#include "db/sql/SqlMessages.h"
#include "db/support/EngineError.h"
#include "db/support/ExpChecker.h"
#include "db/support/ExpTree.h"
#include "db/support/FieldTypes.h"
#include "db/support/ValueConvert.h"
#include "platform/text/Cp932.h"

namespace kiri::sql {

// Must not return: StatementDirectory, for one, dereferences the pointer it has just tested.
void RaiseSqlError(std::string_view text) { RaiseEngineError(KIRI_SQLPARSE, {}, {}, {}, {}, {}, {}, text); }

// Taken from a steady clock, so differences between two counts hold even when the system time is
// changed; a single count says nothing about the time of day.
std::uint64_t TickCount() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---------------------------------------------------------------------------
// Binding

void BindNodeToField(TExpToken* node, const TFieldDesc& desc, TDataCursor* cursor) {
  node->FieldNo = desc.FieldNumber();
  node->DataType = desc.Type();
  node->SubType = desc.SubType();
  node->DataSize = desc.StoredSize();
  node->Scale = desc.Bytes[kFdStoredDecimals];
  node->ColumnCursor = cursor;
}

// The callback CheckSourceExpression hands to the type checker; owner is the TDataQuery. It
// refuses a column whose source isn't open, and also "*", for which ResolveColumn finds a table
// but leaves the field number at 0.
bool BindSourceColumn(void* owner, TExpToken* node) {
  auto& query = *static_cast<TDataQuery*>(owner);
  std::uint16_t field = 0;
  TSourceTable* source = ResolveColumn(query, node->CorrelationName, node->ColumnName, field);
  if (source == nullptr || source->Cursor == nullptr || field == 0) return false;
  BindNodeToField(node, source->Cursor->GetTableFieldDesc(field), source->Cursor);
  node->SourceTable = source;
  // An unqualified column takes the name of the table it was found in.
  node->CorrelationName = source->CorrelationName;
  return true;
}

bool BindNoColumn(void*, TExpToken*) { return false; }

// Reads a column in one of two ways. A column bound to a source table comes from that source's
// current record buffer and ignores the record argument; any other column is read from the record
// passed in, through the cursor noted in its node.
void ColumnValue(void*, const void* record, const TExpToken& column, TExpValue& result) {
  if (column.SourceTable != nullptr) {
    auto* source = static_cast<TSourceTable*>(column.SourceTable);
    TDataCursor* cursor = source->Cursor;
    // Before AllocateRecordBuffers has run there is no current row, so the column reads as NULL
    // instead of failing.
    if (cursor == nullptr || source->RecordBuffer.empty()) {
      result.IsNull = true;
      return;
    }
    cursor->EvaluateFieldValue(source->RecordBuffer.data(), column, result);
    // An auto-increment field has no null marker: it is NULL on the unmatched
    // side of an outer join only.
    if (column.DataType == eftInteger && column.SubType == estAutoInc) result.IsNull = source->AtEnd != 0;
    return;
  }
  auto* cursor = dynamic_cast<TDataCursor*>(column.ColumnCursor);
  if (cursor == nullptr || record == nullptr) RaiseSqlError("Column '" + column.ColumnName + "' has no value here");
  cursor->EvaluateFieldValue(static_cast<const std::uint8_t*>(record), column, result);
}

TSourceTable* FindSource(TDataQuery& query, std::string_view correlation) {
  if (correlation.empty()) return query.FirstSource();
  for (auto& source : query.SourceTables)
    if (SameName(source->CorrelationName, correlation)) return source.get();
  return nullptr;
}

namespace {

// 0 means no such field or no open cursor; callers rely on real field numbers being nonzero.
std::uint16_t FieldNumberOf(const TSourceTable& source, std::string_view name) {
  if (source.Cursor == nullptr) return 0;
  TFieldDesc desc;
  return source.Cursor->FindTableFieldDesc(name, desc) ? desc.FieldNumber() : 0;
}

}  // namespace

// Writes fieldNumber only when a named column is found, so the caller must set it to 0 first. A
// qualified name is looked up in the sources of that name; an unqualified one takes the first
// source, in list order, that has the column. If two tables both have ID, a plain ID means the one
// listed earlier.
TSourceTable* ResolveColumn(TDataQuery& query, std::string_view correlation, std::string_view column,
                            std::uint16_t& fieldNumber) {
  const bool all = column.empty() || column == "*";
  if (!correlation.empty()) {
    for (auto& source : query.SourceTables) {
      if (!SameName(source->CorrelationName, correlation)) continue;
      if (all) return source.get();
      if (std::uint16_t n = FieldNumberOf(*source, column); n != 0) {
        fieldNumber = n;
        return source.get();
      }
    }
    return nullptr;
  }
  if (all) return query.FirstSource();
  for (auto& source : query.SourceTables) {
    if (std::uint16_t n = FieldNumberOf(*source, column); n != 0) {
      fieldNumber = n;
      return source.get();
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Opening

namespace {

bool AskPassword(void* userData, TDataCursor&) {
  return static_cast<TQueryStatement*>(userData)->CallPasswordCallback();
}

TDataDirectory& StatementDirectory(TDataQuery& query) {
  if (query.Statement->Directory == nullptr) RaiseSqlError(SqlMessage(TSqlMessage::NoDatabase));
  return *query.Statement->Directory;
}

}  // namespace

TDataDirectory& StatementDatabase(TDataQuery& query) { return StatementDirectory(query); }

namespace {

// The database a source names: "Memory", a directory, or the statement's own.
TDataDirectory* OpenSourceDatabase(TDataQuery& query, const TSourceTable& source, bool& opened) {
  // Needed even for a source in another database, since that one is opened through the session of
  // the statement's own directory.
  TDataDirectory& own = StatementDirectory(query);
  opened = false;
  TDataSession& session = own.Session;
  if (source.InMemory) {
    opened = true;
    return &dynamic_cast<TDataDirectory&>(session.OpenDatabase("Memory", "", false));
  }
  if (source.DatabaseName.empty()) return &own;
  opened = true;
  return &dynamic_cast<TDataDirectory&>(session.OpenDatabase(source.DatabaseName, source.DatabaseName, false));
}

void OpenSource(TDataQuery& query, TSourceTable& source, bool writable) {
  // A source that is already open keeps its cursor, so opening the sources again is harmless.
  if (source.Cursor != nullptr) return;
  bool opened = false;
  TDataDirectory* database = OpenSourceDatabase(query, source, opened);
  // Records only a database opened for this source; the statement's own is left out.
  if (opened) source.Database = database;
  // The unique_ptr owns the cursor until Open succeeds. If it throws, the cursor is freed and
  // source.Cursor stays null.
  auto cursor = std::make_unique<TDataCursor>(*database);
  cursor->SetTableName(source.TableName);
  cursor->SetReadOnly(!writable);
  cursor->SetExclusive(false);
  cursor->SetInMemory(source.InMemory != 0);
  cursor->SetSqlSource(true);
  cursor->SetPasswordCallback(query.Statement, AskPassword);
  try {
    cursor->Open();
  } catch (...) {
    // The callback is detached on failure and on success alike, so that it serves the opening
    // alone and the cursor keeps no pointer to the statement.
    cursor->SetPasswordCallback(nullptr, nullptr);
    throw;
  }
  cursor->SetPasswordCallback(nullptr, nullptr);
  source.Cursor = cursor.release();
  // Sizes and buffers of an earlier cursor no longer apply; AllocateRecordBuffers sets them from
  // the new one.
  source.RecordSize = 0;
  source.RecordBuffer.clear();
}

}  // namespace

void OpenSources(TDataQuery& query) {
  for (std::size_t i = 0; i < query.SourceTables.size(); ++i) {
    TSourceTable& source = *query.SourceTables[i];
    source.JoinPosition = static_cast<std::uint16_t>(i + 1);
    OpenSource(query, source, query.RequestLive != 0);
    // The first table supplies the language and sort order unless the query gave its own. This has
    // to happen before ExecOf first creates the working state, whose evaluator takes both values
    // when it is built.
    if (i == 0) {
      if (!query.LanguageGiven) query.LanguageId = source.Cursor->GetLanguageId();
      if (!query.SortGiven) query.SortId = source.Cursor->GetSortIdValue();
    }
  }
}

void OpenFunctionTables(TDataQuery& query) {
  for (auto& source : query.FunctionTables) OpenSource(query, *source, false);
}

void AllocateRecordBuffers(TDataQuery& query) {
  for (auto& source : query.SourceTables) {
    // The cursor is used untested, so OpenSources must have run.
    source->RecordSize = source->Cursor->GetRecordSize();
    source->RecordBuffer.assign(source->RecordSize, 0);
  }
}

void ResetSources(TDataQuery& query) {
  for (auto& source : query.SourceTables) {
    source->AtEnd = 0;
    if (source->Cursor == nullptr) continue;
    // PlaceWhere adds its filters anew for a run; those left from the last one would otherwise
    // pile up.
    if (source->Cursor->HasActiveFilter() || !source->Cursor->GetFilters().empty()) source->Cursor->DropAllFilters();
    source->Cursor->Refresh();
  }
  if (query.Exec) {
    query.Exec->RowConjuncts.clear();
    // Until PlaceWhere runs again, RowQualifies tests the whole WHERE expression.
    query.Exec->WherePlaced = false;
  }
  for (auto& source : query.FunctionTables) {
    if (source->Cursor == nullptr) RaiseSqlError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    source->Cursor->Refresh();
  }
}

// ---------------------------------------------------------------------------
// The working state

TQueryExec::TQueryExec(TDataQuery& query)
    : Query(query),
      Evaluator(std::make_unique<TExpEvaluator>(&query, ColumnValue, query.LanguageId, query.SortId)) {}

TQueryExec::~TQueryExec() {
  ForgetSubValues();
  // The part's pointer to this state is already gone (reset), so the result
  // is closed through the state itself.
  CloseResult(*this);
}

void TQueryExec::ForgetSubValues() {
  // The list holds plain pointers, so each token must be released before the list is cleared.
  for (TExpToken*& value : SubValues) ReleaseExpToken(value);
  SubValues.clear();
  SubValuesRead = false;
  ReleaseExpToken(SubTested);
}

TQueryExec& ExecOf(TDataQuery& query) {
  // Created on first use. The query owns the state, and later calls get the same one.
  if (!query.Exec) query.Exec = std::make_unique<TQueryExec>(query);
  return *query.Exec;
}

void CheckSourceExpression(TDataQuery& query, TExpToken* tree, std::string_view context, bool condition) {
  if (tree == nullptr) return;
  CheckExpressionTypes(KIRI_SQLPARSE, {}, {}, context, tree, tree->Parent, &query, BindSourceColumn, condition,
                       false, &query);
  // Comes after the check, because binding the columns is what gives them their types.
  if (condition && tree->DataType != eftBoolean) RaiseSqlError("WHERE or JOIN clause must be a boolean expression");
}

namespace {

// Flattens nested ANDs from left to right: a AND (b OR c) AND d gives a, b OR c and d. An OR stays
// whole, since neither side alone may reject a row. The pointers refer to the query's own tree and
// are not owned by the list.
void SplitConjuncts(const TExpToken* node, std::vector<const TExpToken*>& out) {
  if (node == nullptr) return;
  if (node->Kind == nkBinary && node->OpCode == opAnd) {
    SplitConjuncts(node->Left, out);
    SplitConjuncts(node->Right, out);
    return;
  }
  out.push_back(node);
}

// Whether every column of the tree is one of the source's, and nothing in it
// needs the statement while the cursor evaluates it.
bool OnlySource(const TExpToken* node, const TSourceTable* source) {
  // An absent branch refers to no other table. A conjunct without columns, such as 1 = 0,
  // therefore suits any source, and PlaceWhere gives it to the first.
  if (node == nullptr) return true;
  if (node->Kind == nkColumn && node->SourceTable != source) return false;
  if (node->Kind == nkSubSelect) return false;
  if (node->Kind == nkFunction && (node->OpCode == opLastAutoInc || node->OpCode == opIdentCurrent)) return false;
  for (const TExpToken* argument : node->Arguments)
    if (!OnlySource(argument, source)) return false;
  return OnlySource(node->Left, source) && OnlySource(node->Right, source);
}

// Frees the prepared copy however the block is left, by continue or by an exception; PlaceWhere
// clears Tree once the filter has taken it over.
struct TTreeHolder {
  TExpToken* Tree;
  ~TTreeHolder() { ReleaseExpressionTree(Tree); }
};

// The joined table whose cursor may filter by the conjunct: the conjunct's
// only table, when every join on the way to it from the driving table is an
// INNER or chained one. A row of such a table that fails the conjunct can
// give no row of the result; below a LEFT OUTER join it would instead give
// the NULL row, so the conjunct stays a test of the produced row there.
TSourceTable* FilterableJoinTarget(TDataQuery& query, const TExpToken* conjunct) {
  for (auto& source : query.SourceTables) {
    if (source.get() == query.FirstSource() || !OnlySource(conjunct, source.get())) continue;
    const TSourceTable* table = source.get();
    // Climbs from the candidate towards the driving table, one incoming join at a time. With A
    // INNER JOIN B and B LEFT OUTER JOIN C, a conjunct on B reaches A and may filter B, while one
    // on C stops at the outer join and gives null.
    for (;;) {
      const TJoin* incoming = nullptr;
      for (auto& other : query.SourceTables)
        for (auto& join : other->Joins)
          if (join->Target == table) incoming = join.get();
      if (incoming == nullptr) return table == query.FirstSource() ? source.get() : nullptr;
      if (incoming->Kind != jkChained && incoming->Kind != jkInner) return nullptr;
      table = incoming->Source;
    }
  }
  return nullptr;
}

}  // namespace

void PlaceWhere(TDataQuery& query, bool live) {
  TQueryExec& exec = ExecOf(query);
  exec.RowConjuncts.clear();
  // Set even when there is no WHERE: it tells RowQualifies that whatever isn't in RowConjuncts is
  // handled by cursor filters.
  exec.WherePlaced = true;
  std::vector<const TExpToken*> conjuncts;
  SplitConjuncts(query.WhereExpression, conjuncts);
  TSourceTable* first = query.FirstSource();
  for (const TExpToken* conjunct : conjuncts) {
    TSourceTable* owner = first;
    // For a live result, each conjunct goes to the first table whatever it refers to. Otherwise it
    // goes to the one table it concerns, and what fits no single table is tested on the joined
    // row.
    if (owner != nullptr && !live && !OnlySource(conjunct, owner)) owner = FilterableJoinTarget(query, conjunct);
    if (owner == nullptr) {
      exec.RowConjuncts.push_back(conjunct);
      continue;
    }
    TDataCursor& cursor = *owner->Cursor;
    // The cursor gets a prepared copy; the query's own tree stays as it is and can be placed again
    // in the next run.
    TTreeHolder copy{PrepareExpressionTree(conjunct, &query, ColumnValue, query.LanguageId, query.SortId, false,
                                           true)};
    copy.Tree->Parent = nullptr;
    if (!live) {
      cursor.NormalizeFilterComparison(copy.Tree);
      // On 0 the filter is not placed: the copy is released and the original conjunct joins the
      // row tests. A live result skips this step and places the filter regardless.
      if (cursor.OptimizeFilterNode(copy.Tree, false, false) == 0) {
        exec.RowConjuncts.push_back(conjunct);
        continue;
      }
    }
    TFilter* filter = cursor.AddFilter(nullptr, std::nullopt, copy.Tree, true, nullptr, false, false, false, false, true);
    // The filter now holds the tree; without this line the holder would release it as well.
    copy.Tree = nullptr;
    cursor.ActivateFilter(filter);
  }
}

bool RowQualifies(TDataQuery& query) {
  // The join condition comes first; a row that fails it costs no WHERE test.
  if (!ConditionHolds(query, query.JoinRowCondition)) return false;
  TQueryExec& exec = ExecOf(query);
  if (!exec.WherePlaced) return ConditionHolds(query, query.WhereExpression);
  for (const TExpToken* conjunct : exec.RowConjuncts)
    if (!exec.Evaluator->IsTrue(conjunct, nullptr)) return false;
  return true;
}

bool ConditionHolds(TDataQuery& query, const TExpToken* tree, const std::uint8_t* row) {
  // A missing condition counts as true, so callers can pass an absent WHERE or JOIN expression
  // directly.
  if (tree == nullptr) return true;
  return ExecOf(query).Evaluator->IsTrue(tree, row);
}

const TExpValue& EvaluateOnSources(TDataQuery& query, const TExpToken* tree, const std::uint8_t* row) {
  return ExecOf(query).Evaluator->Evaluate(tree, row);
}

// Converts within the one buffer, which must therefore have room for the value in both its old and
// new form.
bool ConvertValue(std::uint8_t* buffer, std::uint8_t fromType, std::int32_t fromSize, std::uint8_t fromScale,
                  std::uint8_t toType, std::int32_t toSize, std::uint8_t toScale) {
  // Sizes are passed on as one byte: 300 becomes 251 and -1 becomes 0, where a bare cast would
  // turn 300 into 44.
  auto clamp = [](std::int32_t n) { return static_cast<std::uint8_t>(std::min<std::int32_t>(std::max(n, 0), 251)); };
  // Equal types need no work, except strings and bytes, whose length may still differ between the
  // two sides.
  if (fromType == toType && fromType != eftString && fromType != eftBytes && fromType != eftVarBytes) return true;
  return ConvertFieldValue(fromType, clamp(fromSize), fromScale, buffer, toScale, clamp(toSize), toType);
}

}  // namespace kiri::sql
