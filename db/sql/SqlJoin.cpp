// The join tree of a part and the nested-loop row walk over it.
//
// Planning links the sources in FROM order (chained links), attaches each
// JOIN ... ON to the table its condition drives it from, turns RIGHT OUTER
// joins around into LEFT OUTER ones, sorts the sources by their place in the
// tree and drops links made redundant by a condition.
//
// The walk reads the driving table in its own order; for every row of a
// source, each table joined from it is read from its first record that
// satisfies the join's condition against the current rows (PositionTarget).
// A LEFT OUTER join whose target has no such record gives one row with the
// target all NULL.

#include <algorithm>
#include <cstring>

#include "db/sql/SqlExec.h"
#include "db/support/EngineError.h"
#include "db/support/ExpTree.h"

namespace kiri::sql {

namespace {

// Relies on the comparison operators lying next to each other in the enumeration, from opEqual to
// opLessEqual.
bool IsComparison(const TExpToken* node) {
  return node != nullptr && node->Kind == nkBinary && node->OpCode >= opEqual && node->OpCode <= opLessEqual;
}

// Looks at the first column reference only. For an operand over several tables the answer is the
// table of that first column, and for one without columns it is null.
TSourceTable* TableOfColumn(const TExpToken* node) {
  const TExpToken* column = FindFirstColumnReference(node);
  return column != nullptr ? static_cast<TSourceTable*>(column->SourceTable) : nullptr;
}

// The table an ON condition drives its joined table from.
TSourceTable* DrivingTable(const TExpToken* node, const TSourceTable* joined) {
  if (node == nullptr) return nullptr;
  if (node->Kind == nkUnary && node->OpCode == opNot) return DrivingTable(node->Left, joined);
  if (node->Kind == nkBinary && (node->OpCode == opAnd || node->OpCode == opOr)) {
    // Of the tables found on both sides the one later in join order wins, because the joined table
    // can be read only when every table its condition names has a current row. For C joined ON C.x
    // = A.x AND C.y = B.y, with A at 1 and B at 2, the driver is B.
    TSourceTable* a = DrivingTable(node->Left, joined);
    TSourceTable* b = DrivingTable(node->Right, joined);
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    return a->JoinPosition > b->JoinPosition ? a : b;
  }
  // A comparison with a constant, such as C.x = 5, names no driver. It may stand beside a column
  // comparison, but alone it makes BuildJoinPlan raise an error.
  if (IsComparison(node) && ReferencesColumns(node->Left) && ReferencesColumns(node->Right)) {
    TSourceTable* left = TableOfColumn(node->Left);
    if (left != nullptr && left != joined) return left;
    TSourceTable* right = TableOfColumn(node->Right);
    if (right != nullptr && right != joined) return right;
  }
  return nullptr;
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Keeps one link per source and target where it can: a chained link, or one of the same kind, is
// reused and takes on the new kind. With A -> B chained, an INNER condition between them turns
// that link into an INNER join instead of adding a second one. The join takes over the condition
// pointer.
void AddJoin(TSourceTable& source, std::uint8_t kind, TExpToken* condition, TSourceTable& target) {
  for (auto& join : source.Joins) {
    if (join->Target != &target || (join->Kind != jkChained && join->Kind != kind)) continue;
    if (condition == nullptr) return;
    join->Kind = kind;
    if (join->Condition == nullptr) {
      join->Condition = condition;
    } else {
      TExpToken* both = join->Condition;
      // A further condition for the same link is joined to the present one, so the target is
      // tested against both in one read.
      CombineConditions(both, condition);
      join->Condition = both;
    }
    return;
  }
  auto join = std::make_unique<TJoin>();
  join->Source = &source;
  join->Kind = kind;
  join->Target = &target;
  join->Condition = condition;
  source.Joins.push_back(std::move(join));
}

TSourceTable* JoinSourceOf(TDataQuery& query, std::uint8_t kind, const TSourceTable* table) {
  for (auto& source : query.SourceTables)
    for (auto& join : source->Joins)
      if (join->Kind == kind && join->Target == table) return source.get();
  return nullptr;
}

// The except argument lets a join ask whether some other conditioned join reaches the same target
// without finding itself.
bool HasConditionedJoinInto(TDataQuery& query, const TSourceTable* table, const TJoin* except) {
  for (auto& source : query.SourceTables)
    for (auto& join : source->Joins)
      if (join.get() != except && join->Kind != jkChained && join->Target == table) return true;
  return false;
}

[[noreturn]] void JoinOptimizationError() { RaiseSqlError("Internal join optimization error"); }

std::size_t IndexOfSource(TDataQuery& query, const TSourceTable* table) {
  for (std::size_t i = 0; i < query.SourceTables.size(); ++i)
    if (query.SourceTables[i].get() == table) return i;
  JoinOptimizationError();
}

// Positions start at 1, so position 1 marks the driving table; PruneJoins depends on that.
void RenumberByListOrder(TDataQuery& query) {
  for (std::size_t i = 0; i < query.SourceTables.size(); ++i)
    query.SourceTables[i]->JoinPosition = static_cast<std::uint16_t>(i + 1);
}

// Makes table the source of the join of that kind that targets it.
void TurnJoinAround(TDataQuery& query, std::uint8_t kind, TSourceTable* table) {
  TSourceTable* p = JoinSourceOf(query, kind, table);
  // A chained link carries no condition and can be turned like an INNER join, so an INNER chain
  // may run through it.
  if (p == nullptr && kind == jkInner) p = JoinSourceOf(query, jkChained, table);
  if (p == nullptr) return;
  // The source's own incoming join is turned first; otherwise the source would end up with two
  // incoming joins. For A -> B -> C with C to drive, B -> A is made first and then C -> B, which
  // gives C -> B -> A.
  TurnJoinAround(query, kind, p);
  const std::size_t joinsBefore = p->Joins.size();
  auto it = std::find_if(p->Joins.begin(), p->Joins.end(), [&](const std::unique_ptr<TJoin>& j) {
    return j->Target == table && (j->Kind == kind || (kind == jkInner && j->Kind == jkChained));
  });
  if (it == p->Joins.end()) JoinOptimizationError();
  std::unique_ptr<TJoin> join = std::move(*it);
  p->Joins.erase(it);
  join->Source = table;
  join->Target = p;
  // With the two ends exchanged, the table whose rows must all appear is now the source, and that
  // is what LEFT OUTER means.
  if (join->Kind == jkRightOuter) join->Kind = jkLeftOuter;
  table->Joins.insert(table->Joins.begin(), std::move(join));
  std::size_t pi = IndexOfSource(query, p);
  std::size_t ti = IndexOfSource(query, table);
  // A source with other joins keeps its place ahead of their targets, and the table is slipped in
  // just before it. With this one join the two simply trade places. In the example above the list
  // goes from A, B, C to B, A, C and then to C, B, A.
  if (joinsBefore > 1) {
    std::unique_ptr<TSourceTable> moved = std::move(query.SourceTables[ti]);
    query.SourceTables.erase(query.SourceTables.begin() + static_cast<std::ptrdiff_t>(ti));
    // The erase may have shifted the source's place, so its index is looked up again before the
    // insert.
    pi = IndexOfSource(query, p);
    query.SourceTables.insert(query.SourceTables.begin() + static_cast<std::ptrdiff_t>(pi), std::move(moved));
  } else {
    std::swap(query.SourceTables[pi], query.SourceTables[ti]);
  }
}

void ReverseRightJoins(TDataQuery& query) {
  // Each turn changes both the list and the links, so the search starts over afterwards. It ends
  // because each turn leaves fewer RIGHT OUTER joins.
  for (;;) {
    TSourceTable* target = nullptr;
    for (auto& source : query.SourceTables)
      if (JoinSourceOf(query, jkRightOuter, source.get()) != nullptr) {
        target = source.get();
        break;
      }
    if (target == nullptr) return;
    TSourceTable* driver = JoinSourceOf(query, jkRightOuter, target);
    // UPDATE and DELETE change the first source, which has to stay the driving table; turning this
    // join would put another table in front of it.
    if ((query.StatementKind == skUpdate || query.StatementKind == skDelete) && driver == query.FirstSource())
      RaiseSqlError("Internal join error - table correlation name " + Quoted(target->CorrelationName) +
                    " cannot be the target of a RIGHT OUTER JOIN");
    TurnJoinAround(query, jkRightOuter, target);
    RenumberByListOrder(query);
  }
}

void PruneJoins(TDataQuery& query) {
  for (auto& source : query.SourceTables) {
    // Walks backwards so that an erase does not move the joins still to be looked at.
    for (std::size_t i = source->Joins.size(); i-- > 0;) {
      TJoin* join = source->Joins[i].get();
      // A table may be reached by one conditioned join only. With A -> C INNER, the chained link B
      // -> C has no further use and is dropped, while a second conditioned join into C is an
      // error.
      if (HasConditionedJoinInto(query, join->Target, join)) {
        if (join->Kind != jkChained)
          RaiseSqlError("Internal join error - table correlation name " + Quoted(join->Target->CorrelationName) +
                        " is target of multiple join conditions in WHERE or JOIN clause");
        source->Joins.erase(source->Joins.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (join->Kind == jkChained && join->Target->JoinPosition == 1) {
        source->Joins.erase(source->Joins.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Reading

bool FetchNext(TDataQuery& query, TSourceTable& source) {
  source.AtEnd = 0;
  TSourceBatch* batch = ExecOf(query).Batch;
  for (;;) {
    if (batch != nullptr) batch->Read();
    if (source.Cursor->GetNextRecord(source.RecordBuffer.data()) != 0) {
      source.AtEnd = 1;
      // The cleared buffer is what a LEFT OUTER row shows for a target without a match, instead of
      // the last record read.
      std::memset(source.RecordBuffer.data(), 0, source.RecordBuffer.size());
      return false;
    }
    // Both conditions are tested on the record just read, and JoinCondition also on the current
    // rows of the other tables. Those must therefore be positioned before this table is fetched.
    if (ConditionHolds(query, source.RowCondition) && ConditionHolds(query, source.JoinCondition)) return true;
  }
}

bool FetchFirst(TDataQuery& query, TSourceTable& source) {
  source.Cursor->SetToBegin();
  return FetchNext(query, source);
}

bool FirstRowOf(TDataQuery& query, TSourceTable& source, std::uint8_t kind);

// Tells whether a value can be computed before the target is read. A constant passes, while a
// sub-select is refused outright.
bool OnlyOtherTables(const TExpToken* node, const TSourceTable* target) {
  if (node == nullptr) return true;
  if (node->Kind == nkColumn && node->SourceTable == target) return false;
  if (node->Kind == nkSubSelect) return false;
  for (const TExpToken* argument : node->Arguments)
    if (!OnlyOtherTables(argument, target)) return false;
  return OnlyOtherTables(node->Left, target) && OnlyOtherTables(node->Right, target);
}

// An equality of the condition's AND chain between a column of the target and
// a value of the other tables, whose column leads one of the target's indexes.
bool FindSeek(const TExpToken* node, const TSourceTable& target, TIndexSeek& seek) {
  if (node == nullptr) return false;
  // Each side of an AND must hold, so a range built from one side loses no match. An OR is not
  // followed, because a record outside the range could satisfy its other side.
  if (node->Kind == nkBinary && node->OpCode == opAnd)
    return FindSeek(node->Left, target, seek) || FindSeek(node->Right, target, seek);
  // Case-insensitive and partial equalities can also match records whose key differs from the
  // value, and an exact key range would leave those out.
  if (node->Kind != nkBinary || node->OpCode != opEqual || node->CaseInsensitive || node->PartialLength != 0)
    return false;
  // The column may stand on either side, so T.x = A.y and A.y = T.x both give a seek.
  for (int side = 0; side < 2; ++side) {
    const TExpToken* column = side == 0 ? node->Left : node->Right;
    const TExpToken* value = side == 0 ? node->Right : node->Left;
    if (column == nullptr || column->Kind != nkColumn || column->SourceTable != &target) continue;
    if (!OnlyOtherTables(value, &target) || column->DataType == eftBlob) continue;
    TDataCursor& cursor = *target.Cursor;
    // Index 0 comes on top of the secondary ones, hence the inclusive bound.
    for (std::uint8_t i = 0; i <= cursor.GetSecondaryIndexCount(); ++i) {
      const TIndexDesc desc = cursor.GetIndexDesc(i);
      // The range uses one key field, so only the leading field of an index counts. An index over
      // (a, b) serves an equality on a but not one on b.
      if (desc.FieldCount() == 0 || desc.FieldNumber(0) != column->FieldNo) continue;
      seek.Usable = true;
      seek.Index = i;
      seek.Field = column->FieldNo;
      seek.Desc = cursor.GetTableFieldDesc(column->FieldNo);
      seek.Value = value;
      seek.Key.assign(cursor.GetRecordSize(), 0);
      return true;
    }
  }
  return false;
}

TIndexSeek& SeekOf(TDataQuery& query, const TJoin& join) {
  auto& seeks = ExecOf(query).Seeks;
  // Entries are keyed by the join's address, which stays the same while joins move between tables,
  // as each is held by its own pointer.
  for (auto& entry : seeks)
    if (entry.first == &join) return entry.second;
  seeks.emplace_back(&join, TIndexSeek());
  return seeks.back().second;
}

// Limits the target's cursor to the records the join can match (see TIndexSeek).
void PrepareTarget(TDataQuery& query, TJoin& join) {
  if (join.Kind == jkChained || join.Condition == nullptr) return;
  TIndexSeek& seek = SeekOf(query, join);
  TDataCursor& cursor = *join.Target->Cursor;
  // The index is chosen once per join, on first use, and only the key value changes from one
  // source row to the next.
  if (!seek.Planned) {
    seek.Planned = true;
    if (FindSeek(join.Condition, *join.Target, seek) && cursor.GetCurrentIndex() != seek.Index)
      cursor.SwitchToIndex(seek.Index);
  }
  // Without a fitting index the target is read in full and FetchNext sorts out the matches.
  if (!seek.Usable) return;
  const TExpValue& v = EvaluateOnSources(query, seek.Value);
  std::uint8_t value[kFieldValueRoom] = {};
  bool converted = !v.IsNull;
  if (converted) {
    // One byte less than the room is copied into the zeroed buffer, so the last byte stays zero
    // even for the longest value.
    std::memcpy(value, v.Data(), std::min<std::size_t>(v.Room(), kFieldValueRoom - 1));
    converted = ConvertValue(value, v.DataType, v.DataSize, v.Scale, seek.Desc.Type(), seek.Desc.StoredSize(),
                             seek.Desc.Bytes[kFdStoredDecimals]);
  }
  // For a NULL or a value that does not fit the field's type no key can be built. The range of the
  // previous source row must still go, or the target would be read within it; the join condition
  // then decides on each record.
  if (!converted) {
    cursor.ResetRange();
    return;
  }
  cursor.ClearRecordBuffer(seek.Key.data());
  cursor.PutField(seek.Field, seek.Key.data(), value);
  // The same key serves as both ends over one field, which leaves the records equal to the value.
  // The full condition is still tested on each of them, so the range saves reading but decides
  // nothing alone.
  cursor.SetRange(false, seek.Key.data(), 1, seek.Key.data(), 1);
}

// Positions the target of the join for the source's current row.
bool PositionJoin(TDataQuery& query, TJoin& join) {
  // The range has to be set before FirstRowOf moves the cursor to the beginning, and JoinCondition
  // before the first record is tested.
  PrepareTarget(query, join);
  join.Target->JoinCondition = join.Kind != jkChained ? join.Condition : nullptr;
  const bool found = FirstRowOf(query, *join.Target, join.Kind);
  // A LEFT OUTER join succeeds even without a match, so the source row is kept; with other kinds
  // the caller goes on to the next source row.
  return join.Kind == jkLeftOuter || found;
}

// Stops at the first join without a match. The later targets then keep old rows, which does no
// harm because the callers fetch another source row and position them all anew.
bool PositionAllJoins(TDataQuery& query, TSourceTable& source) {
  for (auto& join : source.Joins)
    if (!PositionJoin(query, *join)) return false;
  return true;
}

bool RowsFromCurrent(TDataQuery& query, TSourceTable& source, bool fetched) {
  if (!fetched) return false;
  if (source.Joins.empty()) return true;
  // A source row that lacks a partner in a required join is passed over, until a row with all its
  // joins positioned is found or the source runs out.
  for (;;) {
    if (PositionAllJoins(query, source)) return true;
    if (!FetchNext(query, source)) return false;
  }
}

bool FirstRowOf(TDataQuery& query, TSourceTable& source, std::uint8_t kind) {
  if (!FetchFirst(query, source)) {
    // The kind is that of the join leading into this source. When its missing record counts as a
    // NULL row, the tables below are positioned against that row too, so they do not keep records
    // of an earlier one.
    if (kind == jkLeftOuter)
      for (auto& join : source.Joins) PositionJoin(query, *join);
    return false;
  }
  return RowsFromCurrent(query, source, true);
}

bool NextRowOf(TDataQuery& query, TSourceTable& source);

// Works like an odometer in which the last join turns fastest. When its target is used up, the
// join before it advances and this one starts again. With two joins of 2 and 3 matches the source
// row yields six rows: (1,1), (1,2), (1,3), (2,1), (2,2), (2,3).
bool AdvanceJoin(TDataQuery& query, TSourceTable& source, std::ptrdiff_t i) {
  if (i < 0) return false;
  TJoin& join = *source.Joins[static_cast<std::size_t>(i)];
  if (NextRowOf(query, *join.Target)) return true;
  if (!AdvanceJoin(query, source, i - 1)) return false;
  // The target is not prepared again: its source is still on the same row, so the range and
  // JoinCondition set by PositionJoin remain valid.
  const bool found = FirstRowOf(query, *join.Target, join.Kind);
  return join.Kind == jkLeftOuter || found;
}

bool NextRowOf(TDataQuery& query, TSourceTable& source) {
  if (source.Joins.empty()) return FetchNext(query, source);
  // The tables below give all their combinations first; the source itself moves on only when they
  // are used up.
  if (AdvanceJoin(query, source, static_cast<std::ptrdiff_t>(source.Joins.size()) - 1)) return true;
  for (;;) {
    if (!FetchNext(query, source)) return false;
    if (PositionAllJoins(query, source)) return true;
  }
}

}  // namespace

void BuildJoinPlan(TDataQuery& query) {
  AllocateRecordBuffers(query);
  // Written as i + 1 < size so that an empty list does not wrap below zero. These links make each
  // later table reachable even if no condition mentions it.
  for (std::size_t i = 0; i + 1 < query.SourceTables.size(); ++i)
    AddJoin(*query.SourceTables[i], jkChained, nullptr, *query.SourceTables[i + 1]);
  for (auto& expression : query.JoinExpressions) {
    TSourceTable* joined = expression->Table;
    CheckSourceExpression(query, expression->Condition, "WHERE or JOIN clause", true);
    TSourceTable* driver = DrivingTable(expression->Condition, joined);
    if (driver == nullptr)
      RaiseSqlError("Internal join error - JOIN clause expression for table " + Quoted(joined->CorrelationName) +
                    " is invalid");
    // The driver must come before the joined table in FROM order, since the walk reaches a target
    // only through an earlier source.
    if (driver->JoinPosition >= joined->JoinPosition)
      RaiseSqlError("Internal join error - table correlation name " + Quoted(driver->CorrelationName) +
                    " in JOIN clause expression is invalid");
    TExpToken* condition = expression->Condition;
    // The join now holds the condition, so the expression gives up its pointer and the tree keeps
    // a single holder.
    expression->Condition = nullptr;
    AddJoin(*driver, expression->Kind, condition, *joined);
  }
  // The order of these steps matters. Turning joins moves tables and positions, and pruning needs
  // the final positions to tell which chained links are left over.
  ReverseRightJoins(query);
  std::stable_sort(query.SourceTables.begin(), query.SourceTables.end(),
                   [](const auto& a, const auto& b) { return a->JoinPosition < b->JoinPosition; });
  RenumberByListOrder(query);
  PruneJoins(query);
}

namespace {

void CollectTables(const TExpToken* node, std::vector<TSourceTable*>& tables) {
  if (node == nullptr) return;
  if (node->Kind == nkColumn && node->SourceTable != nullptr) {
    auto* table = static_cast<TSourceTable*>(node->SourceTable);
    if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
  }
  for (const TExpToken* argument : node->Arguments) CollectTables(argument, tables);
  CollectTables(node->Left, tables);
  CollectTables(node->Right, tables);
}

// Gives a table only if the operand uses exactly one. Both A.x + B.y and a plain constant give
// null, which keeps such comparisons out of the joins in AttachWhereJoins.
TSourceTable* TableOfOperand(const TExpToken* node) {
  std::vector<TSourceTable*> tables;
  CollectTables(node, tables);
  return tables.size() == 1 ? tables.front() : nullptr;
}

TJoin* IncomingJoin(TDataQuery& query, const TSourceTable* table) {
  for (auto& source : query.SourceTables)
    for (auto& join : source->Joins)
      if (join->Target == table) return join.get();
  return nullptr;
}

bool IsAncestor(TDataQuery& query, const TSourceTable* ancestor, const TSourceTable* table) {
  // Climbs from the table through its incoming joins to the driving table. It ends because the
  // pruned links form a tree.
  for (TJoin* join = IncomingJoin(query, table); join != nullptr; join = IncomingJoin(query, join->Source))
    if (join->Source == ancestor) return true;
  return false;
}

void WhereConjuncts(TExpToken* node, std::vector<TExpToken*>& out) {
  if (node == nullptr) return;
  // Only AND is split, so a AND (b OR c) AND d gives three entries. They point into the WHERE tree
  // and are not copies.
  if (node->Kind == nkBinary && node->OpCode == opAnd) {
    WhereConjuncts(node->Left, out);
    WhereConjuncts(node->Right, out);
    return;
  }
  out.push_back(node);
}

// A comparison of two column operands relates tables operand by operand: one
// operand over columns of several tables cannot be a join condition.
void CheckJoinOperands(const TExpToken* node) {
  if (node == nullptr) return;
  if ((node->Kind == nkUnary && node->OpCode == opNot) ||
      (node->Kind == nkBinary && (node->OpCode == opAnd || node->OpCode == opOr))) {
    CheckJoinOperands(node->Left);
    CheckJoinOperands(node->Right);
    return;
  }
  if (!IsComparison(node) || !ReferencesColumns(node->Left) || !ReferencesColumns(node->Right)) return;
  std::vector<TSourceTable*> left, right;
  CollectTables(node->Left, left);
  CollectTables(node->Right, right);
  // A.x + B.y = C.z is rejected here, while A.x = B.y + B.z passes, as each operand stays within
  // one table.
  if (left.size() > 1 || right.size() > 1)
    RaiseSqlError("The join condition cannot contain multiple table correlation names in either the left or right "
                  "operand in WHERE or JOIN clause");
}

}  // namespace

// Copies WHERE comparisons between two tables into the join that reads the later one, so that
// unfit rows are dropped early and an index can be used. It needs the links made by BuildJoinPlan.
void AttachWhereJoins(TDataQuery& query) {
  if (query.MultipleSources) CheckJoinOperands(query.WhereExpression);
  for (auto& source : query.SourceTables)
    for (auto& join : source->Joins) CheckJoinOperands(join->Condition);
  if (!query.MultipleSources || query.WhereExpression == nullptr) return;
  std::vector<TExpToken*> conjuncts;
  WhereConjuncts(query.WhereExpression, conjuncts);
  for (TExpToken* conjunct : conjuncts) {
    if (!IsComparison(conjunct) || conjunct->IsParameter) continue;
    TSourceTable* left = TableOfOperand(conjunct->Left);
    TSourceTable* right = TableOfOperand(conjunct->Right);
    if (left == nullptr || right == nullptr || left == right) continue;
    // The later table takes the condition, because the earlier one already has its current row
    // when the later one is read.
    TSourceTable* later = left->JoinPosition > right->JoinPosition ? left : right;
    TSourceTable* earlier = later == left ? right : left;
    TJoin* join = IncomingJoin(query, later);
    // Under a LEFT OUTER join a failed condition would give a NULL row instead of removing the row
    // as WHERE does, so those joins are left alone. The earlier table must also lie on the path to
    // the later one, or its row need not be current at that time.
    if (join == nullptr || join->Kind == jkLeftOuter || !IsAncestor(query, earlier, later)) continue;
    // The WHERE tree keeps its own node, so the join receives a separate copy.
    TExpToken* copy = CopyExpressionTree(conjunct);
    copy->Parent = nullptr;
    if (join->Condition == nullptr) {
      join->Condition = copy;
    } else {
      TExpToken* both = join->Condition;
      CombineConditions(both, copy);
      join->Condition = both;
    }
    // PrepareTarget and PositionJoin ignore the condition of a chained link, so the link must
    // become INNER for the copy to take effect.
    join->Kind = jkInner;
  }
}

namespace {

// Follows INNER and chained joins from the table towards their sources.
const TSourceTable* InnerChainRoot(TDataQuery& query, const TSourceTable* table) {
  // Ends at the driving table or at a table entered only through a LEFT OUTER join, which may not
  // be turned around.
  for (;;) {
    const TSourceTable* p = JoinSourceOf(query, jkInner, table);
    if (p == nullptr) p = JoinSourceOf(query, jkChained, table);
    if (p == nullptr) return table;
    table = p;
  }
}

}  // namespace

// Lets the smallest suitable table drive the walk, and returns true only if the tree was changed.
// With 1000 records in the first table, 200 in B and 50 in C, C becomes the driving table.
bool ReorderJoins(TDataQuery& query) {
  if (!query.MultipleSources || query.NoJoinOptimize || query.SourceTables.size() < 2) return false;
  for (auto& source : query.SourceTables)
    if (source->RowCondition != nullptr) return false;
  // UPDATE and DELETE keep their changed table as the driving one.
  if (query.StatementKind == skUpdate || query.StatementKind == skDelete) return false;
  TSourceTable* first = query.FirstSource();
  // A join target still holds the index range of the last row it was read
  // for; its count is that of its filters alone.
  for (auto& source : query.SourceTables)
    if (source.get() != first && source->Cursor != nullptr) source->Cursor->ResetRange();
  TSourceTable* best = nullptr;
  std::int32_t bestCount = 0;
  for (auto& owned : query.SourceTables) {
    TSourceTable* source = owned.get();
    TSourceTable* driver = JoinSourceOf(query, jkInner, source);
    // A candidate must be the target of an INNER join, and its source must not itself be entered
    // by a LEFT OUTER join.
    if (driver == nullptr || JoinSourceOf(query, jkLeftOuter, driver) != nullptr) continue;
    // The whole chain up to the driving table turns: it must consist of INNER
    // and chained links.
    if (InnerChainRoot(query, source) != first) continue;
    const std::int32_t count = source->Cursor->GetRecordCount();
    // On equal counts the table earlier in the list is kept.
    if (best == nullptr || count < bestCount) {
      best = source;
      bestCount = count;
    }
  }
  // An equal count is no gain, so the order changes only for a table strictly smaller than the
  // present driving one.
  if (best == nullptr || bestCount >= first->Cursor->GetRecordCount()) return false;
  TurnJoinAround(query, jkInner, best);
  RenumberByListOrder(query);
  // The joins read their targets anew: the index ranges are chosen again for
  // the new targets, and no table keeps the range or the condition it had as
  // a target.
  if (query.Exec) query.Exec->Seeks.clear();
  for (auto& source : query.SourceTables) {
    source->JoinCondition = nullptr;
    source->AtEnd = 0;
    if (source->Cursor != nullptr) source->Cursor->ResetRange();
  }
  return true;
}

bool FirstRow(TDataQuery& query) {
  TSourceTable* first = query.FirstSource();
  // The driving table is entered as if by a chained link: when it has no fitting record there is
  // no row at all, rather than a NULL one.
  return first != nullptr && FirstRowOf(query, *first, jkChained);
}

bool NextRow(TDataQuery& query) {
  TSourceTable* first = query.FirstSource();
  return first != nullptr && NextRowOf(query, *first);
}

bool NextRowAfterDelete(TDataQuery& query, std::int32_t deletedRecord) {
  TSourceTable* first = query.FirstSource();
  if (first == nullptr) return false;
  // The delete leaves the cursor on the record after the deleted one (in
  // record-number order), which is the walk's next candidate.
  TDataCursor& cursor = *first->Cursor;
  bool fetched = false;
  // With record 7 deleted and the cursor now on 8, NextRow would step over 8. The record under the
  // cursor is therefore taken as it stands, provided its number is higher than the deleted one.
  if (!cursor.AtEnd() && !cursor.AtBeginning() && cursor.GetCurrentRecordNumber() > deletedRecord &&
      cursor.GetCurrentRecord(first->RecordBuffer.data()) == 0) {
    first->AtEnd = 0;
    // The record taken in place has not been through FetchNext, so the same two conditions are
    // tested here before it is accepted.
    fetched = (ConditionHolds(query, first->RowCondition) && ConditionHolds(query, first->JoinCondition)) ||
              FetchNext(query, *first);
  } else {
    // When the cursor is not on a later record, an ordinary fetch finds the next one.
    fetched = FetchNext(query, *first);
  }
  // Only the driving table has been moved so far; this positions the joined tables for its new row
  // and skips rows without partners.
  return RowsFromCurrent(query, *first, fetched);
}

std::string DumpPlan(TDataQuery& query) {
  static const char* kinds[] = {"chained", "inner", "left", "right"};
  std::string out = query.LiveResult ? "result live" : "result canned";
  if (query.LiveResult && query.OrderByIndexed) out += " index " + std::to_string(query.OrderIndex);
  out += "\n";
  for (auto& source : query.SourceTables) {
    const std::size_t filters = source->Cursor != nullptr ? source->Cursor->GetFilters().size() : 0;
    out += "source " + source->CorrelationName + " filters " + std::to_string(filters) + "\n";
  }
  for (auto& source : query.SourceTables) {
    for (auto& join : source->Joins) {
      // The mask keeps the kind within the four names of the table.
      out += std::string("join ") + kinds[join->Kind & 3] + " " + source->CorrelationName + " -> " +
             join->Target->CorrelationName;
      // The word none means the join has not been planned yet, as happens before the first row is
      // read, while scan means it was planned and no index fitted.
      std::string how = "none";
      if (query.Exec)
        for (auto& [j, seek] : query.Exec->Seeks)
          if (j == join.get() && seek.Planned)
            how = seek.Usable ? join->Target->Cursor->GetIndexDesc(seek.Index).Name() : "scan";
      // An index without a name is reported as the primary one.
      if (how.empty()) how = "primary";
      out += " " + how + "\n";
    }
  }
  if (query.Exec && query.Exec->WherePlaced)
    out += "row conditions " + std::to_string(query.Exec->RowConjuncts.size()) + "\n";
  return out;
}

}  // namespace kiri::sql
