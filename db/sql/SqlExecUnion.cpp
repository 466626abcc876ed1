// UNION merging, the ORDER BY of a merged result, and the IN sub-select
// test over a sub-select's canned result.

#include <memory>

#include "db/sql/QueryStatement.h"
#include "db/sql/SqlExec.h"
#include "db/sql/SqlRows.h"
#include "db/support/ExpTree.h"
#include "db/support/FieldTypes.h"

namespace kiri::sql {

namespace {

// Reads the sub-select's result column once per execution of the part.
void ReadSubValues(TDataQuery& query) {
  // The flag, not an empty list, tells that the values were read, so a sub-select without usable
  // values is not read again for each row tested against it.
  TQueryExec& exec = ExecOf(query);
  if (exec.SubValuesRead) return;
  exec.SubValuesRead = true;
  TDataCursor& cursor = Result(query);
  const TFieldDesc desc = cursor.GetFieldDesc(1);
  std::vector<std::uint8_t> record(cursor.GetRecordSize());
  cursor.SetToBegin();
  TExpToken column;
  // The token is bound to field 1, so that EvaluateFieldValue can fetch the value from each record
  // as an expression would.
  BindNodeToField(&column, desc, &cursor);
  column.Kind = nkColumn;
  while (cursor.GetNextRecord(record.data()) == 0) {
    TExpValue value;
    value.StartFrom(column, nullptr);
    cursor.EvaluateFieldValue(record.data(), column, value);
    // NULL values stay out of the list, because an equality with NULL is never true. A column
    // holding nothing but NULLs leaves the list empty, and SubSelectRecordCount then answers 0.
    if (value.IsNull) continue;
    exec.SubValues.push_back(MakeResultNode(value, nkConstant));
  }
}

}  // namespace

// Merges from the last part backwards: the recursion first completes the next part, then its rows
// are added here. For parts A, B and C, B takes in C before A takes in B. The UnionAll of each
// part therefore governs the step that joins it to everything after it.
void TDataQuery::MergeUnion() {
  if (!HasUnion || NextUnionPart == nullptr || LiveResult) return;
  const std::uint64_t start = TickCount();
  NextUnionPart->MergeUnion();
  TDataCursor& cursor = *ResultCursor;
  TDataCursor& next = *NextUnionPart->ResultCursor;
  // The merged rows begin with this part's own: under UNION ALL without ORDER
  // BY the row limit stops the appending (this part stopped at it already).
  const bool limitStops = UnionAll && !HasOrderBy && MaxRowCount >= 0;
  TRow from;
  TRow row;
  from.Record.assign(next.GetRecordSize(), 0);
  next.Refresh();
  next.SetToBegin();
  // The limit is tested before the read. With MaxRowCount 10 and 7 rows already here, three more
  // are appended and the fourth is never fetched.
  while (!(limitStops && cursor.GetTableRecordCount() >= MaxRowCount) && next.GetNextRecord(from.Record.data()) == 0) {
    ReadRowBlobs(next, from);
    row.Record.assign(cursor.GetRecordSize(), 0);
    row.Blobs.clear();
    // Each row starts from a fresh record with defaults, so nothing of the row before it can show
    // through.
    cursor.InitRecordDefaults(row.Record.data());
    for (std::size_t i = 0; i < ResultFields.size(); ++i) {
      const auto to = static_cast<std::uint16_t>(i + 1);
      // Columns pair up by position, not by name: entry i of the next part's ResultFields feeds
      // field i + 1 here. The next part must have at least as many result fields as this one.
      const std::uint16_t source = NextUnionPart->ResultFields[i]->ResultFieldNumber;
      std::uint8_t value[kFieldValueRoom] = {};
      bool blank = true;
      next.GetField(source, from.Record.data(), blank, value);
      const TFieldDesc fromDesc = next.GetFieldDesc(source);
      if (blank) {
        cursor.PutField(to, row.Record.data(), nullptr);
      } else if (fromDesc.Type() == eftBlob) {
        // ReadRowBlobs keyed the contents by the next part's field number. They are entered again
        // under this part's number, which may differ.
        for (auto& blob : from.Blobs)
          if (blob.first == source) row.Blobs.emplace_back(to, blob.second);
      } else {
        const TFieldDesc toDesc = cursor.GetFieldDesc(to);
        // The value is converted in place inside the buffer. This part's column decides type, size
        // and decimals, whatever the next part delivered.
        ConvertValue(value, fromDesc.Type(), fromDesc.StoredSize(), fromDesc.Bytes[kFdStoredDecimals], toDesc.Type(),
                     toDesc.StoredSize(), toDesc.Bytes[kFdStoredDecimals]);
        cursor.PutField(to, row.Record.data(), value);
      }
    }
    AppendRow(cursor, row);
  }
  // Without ORDER BY the row limit is the last pass's; with it ApplyOrderBy cuts.
  if (!UnionAll) SortResult(*this, AllColumnKeys(*this), false, true, false, HasOrderBy ? -1 : MaxRowCount);
  // The statement reports the rows of the parts (RowsAffected stays this part's own).
  cursor.Refresh();
  cursor.SetToBegin();
  const std::uint64_t end = TickCount();
  // The ticks are unsigned, so the comparison keeps a clock that ran backwards from adding a huge
  // time. The start was taken before the recursion, so the merging of later parts counts here too.
  if (end > start) ExecutionTime += static_cast<double>(end - start) / 1000.0;
}

void TDataQuery::ApplyOrderBy() {
  if (!HasOrderBy || ResultInOrder || LiveResult || ResultCursor == nullptr) return;
  // Both limits go into the sort rather than being applied earlier, since the rows to keep are
  // known only once the order is.
  SortResult(*this, OrderKeys(*this), OrderByNoCase != 0, false, false, MinLimit(TopCount, MaxRowCount));
  ResultCursor->Refresh();
  ResultCursor->SetToBegin();
}

// ---------------------------------------------------------------------------
// The IN sub-select

bool TDataQuery::BindSubSelectColumn(TExpToken* node) {
  // Only the first result column is described to the outer expression; without a result or without
  // fields the node stays untouched.
  if (ResultCursor == nullptr || ResultFields.empty()) return false;
  TResultField& f = *ResultFields.front();
  node->FieldNo = f.ResultFieldNumber;
  node->CorrelationName = f.TableName;
  node->DataType = f.ResultType;
  node->SubType = f.ResultSubType;
  node->DataSize = f.ResultSize;
  node->Scale = f.ResultScale;
  node->ColumnCursor = ResultCursor;
  return true;
}

// Keeps the left operand of the comparison as the value SubSelectRecordCount looks for. A null
// comparison, or one without a left operand, only releases the former value.
void TDataQuery::SetSubSelectFilter(TExpToken* comparison) {
  TQueryExec& exec = ExecOf(*this);
  ReleaseExpToken(exec.SubTested);
  if (comparison != nullptr && comparison->Left != nullptr) {
    exec.SubTested = AcquireExpToken();
    exec.SubTested->CopyFrom(*comparison->Left);
    // The copy must not keep links into the outer expression tree, whose nodes belong to that
    // tree. As a constant without children it carries just the operand's current value.
    exec.SubTested->Left = exec.SubTested->Right = exec.SubTested->Parent = nullptr;
    exec.SubTested->Arguments.clear();
    exec.SubTested->Kind = nkConstant;
  }
}

// Answers 1 or 0 rather than a true count, since IN only asks whether a match exists. A NULL
// tested value matches nothing and gives 0 without reading the sub-select.
std::int32_t TDataQuery::SubSelectRecordCount() {
  TQueryExec& exec = ExecOf(*this);
  if (ResultCursor == nullptr || exec.SubTested == nullptr || exec.SubTested->IsNull) return 0;
  ReadSubValues(*this);
  if (!exec.SubEvaluator) exec.SubEvaluator = std::make_unique<TExpEvaluator>(this, nullptr, LanguageId, SortId);
  TExpToken equal;
  equal.Kind = nkBinary;
  equal.OpCode = opEqual;
  equal.DataType = eftBoolean;
  equal.DataSize = 2;
  equal.Left = exec.SubTested;
  std::int32_t count = 0;
  for (TExpToken* value : exec.SubValues) {
    equal.Right = value;
    if (exec.SubEvaluator->IsTrue(&equal, nullptr)) {
      count = 1;
      break;
    }
  }
  // The operands belong to exec, so the local token lets go of them before it is destroyed.
  equal.Left = equal.Right = nullptr;
  return count;
}

}  // namespace kiri::sql
