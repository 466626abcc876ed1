// INSERT, UPDATE and DELETE.
//
// INSERT ... VALUES appends one record and opens no transaction. INSERT ...
// SELECT, UPDATE and DELETE run in the caller's transaction when one is open
// on the target's database, else in one of their own that commits at the end
// and rolls back on any failure, so that a failed statement leaves nothing of
// itself applied; only COMMIT INTERVAL n commits on the way (every n records).
//
// No statement visits a row it has changed or appended itself: the source of
// INSERT ... SELECT is a canned result (a snapshot taken before the first
// append); a single-table UPDATE or DELETE finds all its records before it
// changes the first; one over joins walks its target in record-number order,
// in which a changed record keeps its place.

#include <cstring>

#include "db/engine/DataDirectory.h"
#include "db/sql/QueryStatement.h"
#include "db/sql/SqlExec.h"
#include "db/support/EngineError.h"
#include "db/support/ExpChecker.h"
#include "db/support/ExpTree.h"
#include "db/support/ExpTyping.h"
#include "db/support/FieldTypes.h"
#include "db/support/ValueConvert.h"

namespace kiri::sql {

// ---------------------------------------------------------------------------
// Own transaction

TOwnTransaction::TOwnTransaction(TDataQuery& query, TDataDirectory& database)
    : Query(query), Database(database) {
  // Whether a transaction was already open is decided once, here. When one was, Own stays false
  // and neither Commit nor the destructor ends it; that is left to whoever started it.
  Own = !database.InTransactionFlag();
  // Zero switches intermediate commits off, both when no interval was given and when the one given
  // is zero or negative.
  Interval = query.CommitIntervalGiven && query.CommitInterval > 0 ? query.CommitInterval : 0;
  if (Own) Database.StartTransaction(false);
}

// Reached without Commit only when an exception leaves the statement, so what the own transaction
// still holds is undone. Records already committed by an interval stay. An engine error from the
// rollback is swallowed, because an exception leaving a destructor during unwinding would end the
// program.
TOwnTransaction::~TOwnTransaction() {
  if (!Own || Done) return;
  try {
    Database.Rollback(false);
  } catch (const EKiriEngineError&) {
  }
}

// To be called once for each changed record, after the change. With an interval of 3, the first
// two calls raise SinceCommit to 1 and 2 and return; the third resets it and commits, so records
// 3, 6, 9 and so on end a batch.
void TOwnTransaction::Counted(TDataCursor& target) {
  if (Interval == 0 || ++SinceCommit < Interval) return;
  SinceCommit = 0;
  // Own is not asked here: the interval also commits inside a caller's transaction, along with
  // what the caller had changed in it before this statement.
  Database.Commit(false, Query.CommitFlush != 0, false);
  // A commit that keeps the tables in their transaction still clears the
  // database's flag; the transaction goes on (the caller's or our own), so the
  // flag is set again without touching the tables, which are still in it.
  Database.StartTransaction(true);
  target.SaveChangeCounters();
  ++ExecOf(Query).IntermediateCommits;
}

// Does nothing in a caller's transaction or on a second call. Done tells the destructor that no
// rollback is wanted any more.
void TOwnTransaction::Commit() {
  if (!Own || Done) return;
  Done = true;
  Database.Commit(true, Query.CommitFlush != 0, false);
}

namespace {

// ---------------------------------------------------------------------------
// Planning

[[noreturn]] void InvalidTableColumn(std::string_view column, std::string_view table) {
  RaiseSqlError("Invalid column name '" + std::string(column) + "' or table correlation name '" + std::string(table) +
                "' specified in table columns");
}

// Copies what later steps need from the column's descriptor into the update field, so that
// WriteTarget can convert and store values without looking the column up again for each row.
void BindTarget(TUpdateField& f, TSourceTable& source, const TFieldDesc& desc) {
  f.SourceTable = &source;
  f.TableName = source.CorrelationName;
  f.ColumnName = desc.Name();
  f.FieldNumber = desc.FieldNumber();
  f.ResultType = desc.Type();
  f.ResultSubType = desc.SubType();
  // The size is kept in one byte. Without the limit a stored size of 300 would wrap to 44; with it
  // the field gets 251.
  f.ResultSize = static_cast<std::uint8_t>(std::min<int>(desc.StoredSize(), 251));
  f.ResultScale = desc.Bytes[kFdStoredDecimals];
}

// Resolves the statement's columns to fields of an open table and expands "*" where it is allowed.
// It compares the number of columns with the number of values, so UpdateValues must be filled
// before the call.
void BindUpdateColumns(TDataQuery& query, bool starAllowed) {
  for (std::size_t i = 0; i < query.UpdateFields.size(); ++i) {
    TUpdateField& f = *query.UpdateFields[i];
    if (f.ColumnName == "*") {
      if (!starAllowed) InvalidTableColumn(f.ColumnName, f.TableName);
      std::uint16_t unused = 0;
      TSourceTable* source = ResolveColumn(query, f.TableName, "*", unused);
      if (source == nullptr) InvalidTableColumn(f.ColumnName, f.TableName);
      // This destroys the entry f refers to, so f must not be touched below; the source was
      // resolved from it beforehand.
      query.UpdateFields.erase(query.UpdateFields.begin() + static_cast<std::ptrdiff_t>(i));
      std::size_t at = i;
      TDataCursor& cursor = *source->Cursor;
      for (std::uint16_t n = 1; n <= cursor.GetFieldCount(); ++n) {
        TFieldDesc desc = cursor.GetTableFieldDesc(n);
        // Hidden fields get no target, so no value is expected for them.
        if (desc.Bytes[kFdHidden] != 0) continue;
        auto field = std::make_unique<TUpdateField>(&query);
        BindTarget(*field, *source, desc);
        field->ExpressionText = desc.Name();
        query.UpdateFields.insert(query.UpdateFields.begin() + static_cast<std::ptrdiff_t>(at++), std::move(field));
      }
      // Leaves i on the last inserted field, so that the loop's own step goes to the entry after
      // the star. For a star at 0 that became three fields, at ends as 3 and i becomes 2.
      i = at - 1;
      continue;
    }
    std::uint16_t number = 0;
    TSourceTable* source = ResolveColumn(query, f.TableName, f.ColumnName, number);
    if (source == nullptr || number == 0) InvalidTableColumn(f.ColumnName, f.TableName);
    BindTarget(f, *source, source->Cursor->GetTableFieldDesc(number));
    if (f.ResultType == eftBlob) query.HasBlobColumns = 1;
  }
  // Compared after the expansion: a star over a table with three visible fields and one hidden
  // field needs exactly three values.
  if (query.UpdateFields.size() != query.UpdateValues.size())
    RaiseSqlError("The number of values must match the number of table columns");
  // The fields a star produced have not set the BLOB flag themselves, so the bound fields are gone
  // through once more.
  for (auto& f : query.UpdateFields)
    if (f->ResultType == eftBlob) query.HasBlobColumns = 1;
}

// Takes the text up to its NUL, or up to the buffer's capacity when there is none. A capacity of
// zero or less has to be caught first, since a negative one would turn into a huge length in the
// cast.
std::string ValueTextOf(const TExpToken& node) {
  if (node.Data == nullptr || node.BufferCapacity <= 0) return {};
  return std::string(reinterpret_cast<const char*>(node.Data),
                     strnlen(reinterpret_cast<const char*>(node.Data), static_cast<std::size_t>(node.BufferCapacity)));
}

std::string_view KindWord(const TExpToken& node) {
  switch (node.Kind) {
    case nkColumn: return "column";
    case nkConstant: return "constant";
    case nkFunction: return "function";
    default: return "expression";
  }
}

// Runs after BindUpdateColumns, whose count check lets value i be paired with field i and whose
// result types are the ones compared here. Values of an UPDATE may refer to columns of the
// sources; those of INSERT ... VALUES are bound with BindNoColumn instead.
void CheckUpdateValues(TDataQuery& query) {
  const bool update = query.StatementKind == skUpdate;
  for (std::size_t i = 0; i < query.UpdateValues.size(); ++i) {
    TUpdateValue& value = *query.UpdateValues[i];
    TUpdateField& target = *query.UpdateFields[i];
    TExpToken* e = value.Expression;
    if (e == nullptr) continue;
    CheckExpressionTypes(KIRI_SQLPARSE, {}, {}, update ? "update values" : "insert values", e, nullptr, &query,
                         update ? BindSourceColumn : BindNoColumn, false, false, &query);
    e = value.Expression;
    // Only non-null constants of another type than the column are settled while planning. Columns,
    // functions, expressions and parameters go on to WriteTarget, which converts or refuses their
    // value when a row is written.
    if (e->Kind != nkConstant || e->IsParameter || e->IsNull || e->DataType == target.ResultType) continue;
    const bool dateLike =
        target.ResultType == eftDate || target.ResultType == eftTime || target.ResultType == eftTimeStamp;
    // A date, time or timestamp written as a string is converted once, in the node itself. The
    // node then has the column's type, so WriteTarget copies it for each row without another
    // conversion.
    if (e->DataType == eftString && dateLike) {
      std::uint8_t buffer[kFieldValueRoom] = {};
      std::string text = ValueTextOf(*e);
      // At most kFieldValueRoom - 1 bytes are copied into the zeroed buffer, so the text keeps a
      // terminating NUL even when it is cut.
      std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), kFieldValueRoom - 1));
      if (!TextToDateTimeValue(buffer, target.ResultType))
        RaiseSqlError("Date, time, or timestamp expression expected, instead found '" + text + "' in update values");
      // The whole buffer is copied back, so the node's capacity is set first; a short literal may
      // have had less room than that.
      e->SetCapacity(kFieldValueRoom);
      std::memcpy(e->Data, buffer, kFieldValueRoom);
      e->DataType = target.ResultType;
      e->SubType = target.ResultSubType;
      e->DataSize = target.ResultSize;
      e->Scale = target.ResultScale;
      continue;
    }
    // Other constants must be of a type that could be compared with the column by "=". This checks
    // only the types; whether the particular value converts shows in WriteTarget.
    if (!IsValidBinaryOperation(opEqual, target.ResultType, target.ResultSubType, e->SubType, e->DataType))
      RaiseSqlError("Type mismatch between column '" + target.ColumnName + "' and " + std::string(KindWord(*e)) +
                    " '" + value.ExpressionText + "' in update values");
  }
}

// The values of INSERT ... SELECT: references to the source result's fields.
void BuildInsertValues(TDataQuery& query) {
  // Makes one value for each result field, in result order, so the first selected column goes to
  // the first target column and so on. PlanChange calls this before BindUpdateColumns, which needs
  // the number of values.
  TDataQuery& source = *query.InsertSource;
  query.UpdateValues.clear();
  for (auto& f : source.ResultFields) {
    auto value = std::make_unique<TUpdateValue>(&query);
    value->ExpressionText = f->ExpressionText;
    TExpToken* node = AcquireExpToken();
    node->Kind = nkColumn;
    node->ColumnName = f->Alias;
    node->Text = f->Alias;
    node->CorrelationName = f->TableName;
    // The descriptor is fetched by result field number and not by name, so two selected columns
    // with the same alias still read their own data.
    BindNodeToField(node, source.ResultCursor->GetFieldDesc(f->ResultFieldNumber), source.ResultCursor);
    value->Expression = node;
    query.UpdateValues.push_back(std::move(value));
  }
}

// ---------------------------------------------------------------------------
// Writing values

void WriteTarget(TDataQuery& query, TUpdateField& f, TUpdateValue& value, std::uint8_t* record, bool update,
                 const std::uint8_t* row) {
  // Stores one value in the record buffer it is given; writing the record to the table is left to
  // the caller. The row argument is the current source record of INSERT ... SELECT and null for
  // the other statements.
  TDataCursor& cursor = *f.SourceTable->Cursor;
  const TExpValue& v = EvaluateOnSources(query, value.Expression, row);
  if (f.ResultType == eftBlob) {
    std::int32_t size = 0;
    cursor.CheckError(cursor.OpenBlob(f.FieldNumber, record, false, true, true, TDataCursor::kBlobOpenWrite, size));
    // An UPDATE empties the BLOB before writing. Otherwise a new value of 4 bytes over an old one
    // of 10 would leave the last 6 old bytes in place.
    if (update || v.IsNull) cursor.CheckError(cursor.TruncateBlob(f.FieldNumber, record, true, 0));
    if (v.IsNull) {
      // Only an INSERT also sets the field itself to null; for an UPDATE the truncation above is
      // all that is done.
      if (!update) cursor.PutTableField(f.FieldNumber, record, nullptr);
      return;
    }
    // The length never exceeds the bytes the value really has room for, and a negative DataSize
    // counts as 0.
    std::size_t n = std::min<std::size_t>(v.Room(), static_cast<std::size_t>(std::max(v.DataSize, 0)));
    // Text ends at its first NUL: a value with a data size of 20 that holds "abc" is stored as 3
    // bytes. Other BLOB contents may contain zero bytes and keep their full length.
    if (v.DataType == eftString || (v.DataType == eftBlob && v.SubType == estMemo))
      n = strnlen(reinterpret_cast<const char*>(v.Data()), n);
    cursor.CheckError(cursor.PutBlob(f.FieldNumber, record, true, 0, static_cast<std::int32_t>(n), v.Data()));
    return;
  }
  if (v.IsNull) {
    cursor.PutTableField(f.FieldNumber, record, nullptr);
    return;
  }
  std::uint8_t buffer[kFieldValueRoom] = {};
  std::memcpy(buffer, v.Data(), std::min<std::size_t>(v.Room(), kFieldValueRoom - 1));
  // Strings are converted even into string columns, because their size can differ from the
  // column's. Any other value that already has the column's type is stored as it is.
  if (v.DataType != f.ResultType || v.DataType == eftString) {
    if (!ConvertValue(buffer, v.DataType, v.DataSize, v.Scale, f.ResultType, f.ResultSize, f.ResultScale))
      RaiseSqlError("Type mismatch between column " + f.ColumnName + " and constant value " + value.ExpressionText +
                    (update ? " in UPDATE statement" : " in INSERT statement"));
  }
  cursor.PutTableField(f.FieldNumber, record, buffer);
}

TSourceTable& Target(TDataQuery& query) { return *query.FirstSource(); }

void InsertValues(TDataQuery& query) {
  TSourceTable& target = Target(query);
  TDataCursor& cursor = *target.Cursor;
  cursor.SetSuppressAutoInc(query.NoAutoInc != 0);
  // Stays 0 until the record has been appended, so a statement that fails on the way reports no
  // rows.
  query.RowsAffected = 0;
  std::uint8_t* record = target.RecordBuffer.data();
  // Defaults go in first and the listed columns overwrite them, so columns the statement doesn't
  // name keep their default while an explicit NULL replaces it.
  cursor.InitRecordDefaults(record);
  for (std::size_t i = 0; i < query.UpdateFields.size(); ++i)
    WriteTarget(query, *query.UpdateFields[i], *query.UpdateValues[i], record, false, nullptr);
  cursor.AppendRecord(record);
  query.RowsAffected = 1;
}

void InsertSelectRows(TDataQuery& query) {
  TSourceTable& target = Target(query);
  TDataCursor& cursor = *target.Cursor;
  cursor.SetSuppressAutoInc(query.NoAutoInc != 0);
  TDataCursor& source = *query.InsertSource->ResultCursor;
  TOwnTransaction transaction(query, cursor.GetDirectory());
  query.RowsAffected = 0;
  std::int32_t count = 0;
  // The source record has a buffer of its own, because the target's buffer is being filled from it
  // at the same time.
  std::vector<std::uint8_t> row(source.GetRecordSize());
  std::uint8_t* record = target.RecordBuffer.data();
  source.SetToBegin();
  std::uint8_t abort = 0;
  const std::int32_t total = source.GetRecordCount();
  std::int16_t last = 0;
  // When the progress callback asks to abort, the row in hand is still appended and the loop ends
  // before the next one. The rows appended so far are then committed and counted like those of a
  // complete run.
  while (!abort && source.GetNextRecord(row.data()) == 0) {
    if (total > 0) {
      // The product is computed in 64 bits: at 30,000,000 rows, times 100 is already more than 32
      // bits hold.
      auto percent = static_cast<std::int16_t>(std::int64_t{count + 1} * 100 / total);
      // With a step of 5 and 200 rows the callback comes at row 10 (5 percent), row 20 (10
      // percent) and so on. The lower limit of 1 keeps a step of 0 from calling it for every row.
      if (percent >= last + std::max<int>(cursor.GetProgressPercentStep(), 1)) {
        query.Statement->CallProgressCallback(percent, abort);
        last = percent;
      }
    }
    cursor.InitRecordDefaults(record);
    for (std::size_t i = 0; i < query.UpdateFields.size(); ++i)
      WriteTarget(query, *query.UpdateFields[i], *query.UpdateValues[i], record, false, row.data());
    cursor.AppendRecord(record);
    ++count;
    // In a caller's transaction the rows stay applied when a later one fails, so the count is kept
    // current. In a transaction of our own the rollback takes them back, and the count is set only
    // after the commit.
    if (transaction.InCallersTransaction()) query.RowsAffected = count;
    transaction.Counted(cursor);
  }
  transaction.Commit();
  query.RowsAffected = count;
}

// Walks the target in record-number order, so that a changed record keeps its place.
void NaturalOrder(TDataQuery& query) {
  TDataCursor& cursor = *Target(query).Cursor;
  if (cursor.GetCurrentIndex() != kNoIndex) cursor.SwitchToIndex(kNoIndex);
}

// The records of a single-table UPDATE or DELETE, found before the first
// change: WHERE conjuncts an index answers narrow the walk (cursor filters),
// the rest are tested record by record. Bookmarks in record-number order.
std::vector<std::vector<std::uint8_t>> MatchingRecords(TDataQuery& query) {
  TDataCursor& cursor = *Target(query).Cursor;
  if (query.HasWhere) PlaceWhere(query, false);
  std::vector<std::vector<std::uint8_t>> matches;
  for (bool row = FirstRow(query); row; row = NextRow(query))
    if (RowQualifies(query)) matches.push_back(cursor.GetBookmark());
  // The filters must be gone before the caller goes back to the bookmarks and changes records, so
  // that they no longer restrict where the cursor can stand.
  cursor.DropAllFilters();
  return matches;
}

void UpdateOne(TDataQuery& query, std::vector<std::uint8_t>& changed) {
  TSourceTable& target = Target(query);
  TDataCursor& cursor = *target.Cursor;
  // Reading with true opens the change of this record. It ends in ModifyRecord or, if a value or
  // the write fails, in CancelRecord.
  cursor.GetCurrentRecord(target.RecordBuffer.data(), true);
  try {
    // New values go into a copy while the target's own buffer keeps the old record, so a later
    // assignment doesn't see an earlier one. With a = 1 and b = 2, SET a = b, b = a gives a = 2
    // and b = 1.
    changed = target.RecordBuffer;
    for (std::size_t i = 0; i < query.UpdateFields.size(); ++i)
      WriteTarget(query, *query.UpdateFields[i], *query.UpdateValues[i], changed.data(), true, nullptr);
    cursor.ModifyRecord(changed.data());
  } catch (...) {
    cursor.CancelRecord();
    throw;
  }
  // Brings the buffer up to the record as stored. In a join the next row can pair the same target
  // record with another joined record, and it must start from the current contents.
  cursor.GetCurrentRecord(target.RecordBuffer.data(), false);
}

void UpdateRows(TDataQuery& query) {
  TSourceTable& target = Target(query);
  TDataCursor& cursor = *target.Cursor;
  cursor.SetSuppressAutoInc(query.NoAutoInc != 0);
  NaturalOrder(query);
  TOwnTransaction transaction(query, cursor.GetDirectory());
  query.RowsAffected = 0;
  std::int32_t count = 0;
  std::int32_t lastCounted = 0;
  std::vector<std::uint8_t> changed(target.RecordBuffer.size());
  // Several joined rows can update the same target record, but it counts once. Comparing with the
  // last number is enough because the target is walked in record-number order: 4, 4, 7 gives a
  // count of 2.
  auto counted = [&] {
    const std::int32_t number = cursor.GetCurrentRecordNumber();
    if (number == lastCounted) return;
    lastCounted = number;
    ++count;
    if (transaction.InCallersTransaction()) query.RowsAffected = count;
    transaction.Counted(cursor);
  };
  if (!query.MultipleSources) {
    for (auto& bookmark : MatchingRecords(query)) {
      // A record that can no longer be reached or read since the search is passed over and not
      // counted.
      if (!cursor.SetToBookmark(bookmark.data()) ||
          cursor.GetCurrentRecord(target.RecordBuffer.data(), false) != 0)
        continue;
      UpdateOne(query, changed);
      counted();
    }
  } else {
    for (bool row = FirstRow(query); row; row = NextRow(query)) {
      if (!RowQualifies(query)) continue;
      UpdateOne(query, changed);
      counted();
    }
  }
  transaction.Commit();
  query.RowsAffected = count;
}

void DeleteRows(TDataQuery& query) {
  TSourceTable& target = Target(query);
  TDataCursor& cursor = *target.Cursor;
  NaturalOrder(query);
  TOwnTransaction transaction(query, cursor.GetDirectory());
  query.RowsAffected = 0;
  std::int32_t count = 0;
  // Needs no check for repeated records as in UpdateRows, since a deleted record can't be deleted
  // a second time.
  auto counted = [&] {
    ++count;
    if (transaction.InCallersTransaction()) query.RowsAffected = count;
    transaction.Counted(cursor);
  };
  if (!query.MultipleSources) {
    for (auto& bookmark : MatchingRecords(query)) {
      if (!cursor.SetToBookmark(bookmark.data()) ||
          cursor.GetCurrentRecord(target.RecordBuffer.data(), false) != 0)
        continue;
      cursor.DeleteRecord(target.RecordBuffer.data());
      counted();
    }
  } else {
    bool row = FirstRow(query);
    while (row) {
      if (!RowQualifies(query)) {
        row = NextRow(query);
        continue;
      }
      // The number is taken before the deletion, while the cursor still stands on the record;
      // NextRowAfterDelete needs it to continue from there.
      const std::int32_t deleted = cursor.GetCurrentRecordNumber();
      cursor.DeleteRecord(target.RecordBuffer.data());
      counted();
      row = NextRowAfterDelete(query, deleted);
    }
  }
  transaction.Commit();
  query.RowsAffected = count;
}

}  // namespace

// Opens the sources and binds the columns and expressions once, before any record is touched. The
// order matters: columns can be resolved only against open cursors, and WHERE is checked before
// its joins are attached.
void PlanChange(TDataQuery& query) {
  OpenSources(query);
  ExecOf(query).Evaluator = std::make_unique<TExpEvaluator>(&query, ColumnValue, query.LanguageId, query.SortId);
  switch (query.StatementKind) {
    case skInsert:
      AllocateRecordBuffers(query);
      if (query.InsertFromSelect) BuildInsertValues(query);
      BindUpdateColumns(query, true);
      // Values from a SELECT are not checked while planning; one that doesn't fit its column is
      // refused by WriteTarget on the row where it occurs.
      if (!query.InsertFromSelect) CheckUpdateValues(query);
      break;
    case skUpdate:
      OpenFunctionTables(query);
      BuildJoinPlan(query);
      BindUpdateColumns(query, false);
      CheckUpdateValues(query);
      CheckSourceExpression(query, query.WhereExpression, "WHERE or JOIN clause", true);
      AttachWhereJoins(query);
      break;
    default:
      OpenFunctionTables(query);
      BuildJoinPlan(query);
      CheckSourceExpression(query, query.WhereExpression, "WHERE or JOIN clause", true);
      AttachWhereJoins(query);
      break;
  }
  // For an INSERT this is the only call. For UPDATE and DELETE it is a second one, after their
  // expressions have been checked.
  OpenFunctionTables(query);
}

void ExecuteInsert(TDataQuery& query) {
  // The bindings made by PlanChange are used as they are; only the sources are put back to their
  // start before the run.
  ResetSources(query);
  if (query.InsertFromSelect) InsertSelectRows(query);
  else InsertValues(query);
}

void ExecuteUpdate(TDataQuery& query) {
  ResetSources(query);
  UpdateRows(query);
}

void ExecuteDelete(TDataQuery& query) {
  ResetSources(query);
  DeleteRows(query);
}

}  // namespace kiri::sql
