// Planning and execution of one statement part, by its kind.

#include "db/sql/SqlExec.h"

#include "db/engine/DataCursor.h"

namespace kiri::sql {

// Planning starts from a new TQueryExec, so nothing of an earlier plan's working state is carried
// over.
void TDataQuery::Plan() {
  Exec = std::make_unique<TQueryExec>(*this);
  switch (StatementKind) {
    case skSelect: PlanSelect(*this); break;
    case skInsert:
    case skUpdate:
    case skDelete: PlanChange(*this); break;
    default: PlanDefinition(*this); break;
  }
}

// Plans only when no plan exists, so repeated executions share one. Returns the result cursor for
// a SELECT and null for other kinds.
TDataCursor* TDataQuery::Execute() {
  if (!Exec) Plan();
  const std::uint64_t start = TickCount();
  ExecutionTime = 0;
  switch (StatementKind) {
    case skSelect: ExecuteSelect(*this); break;
    case skInsert: ExecuteInsert(*this); break;
    case skUpdate: ExecuteUpdate(*this); break;
    case skDelete: ExecuteDelete(*this); break;
    default: ExecuteDefinition(*this); break;
  }
  const std::uint64_t end = TickCount();
  // Milliseconds become seconds: 1500 gives 1.5. Within one clock tick the time stays 0.
  if (end > start) ExecutionTime = static_cast<double>(end - start) / 1000.0;
  return StatementKind == skSelect ? ResultCursor : nullptr;
}

}  // namespace kiri::sql
