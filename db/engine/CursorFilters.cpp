// Cursor filters: the list of at most 64 filters and its operations, the
// parsing and checking of a filter text, the column values that evaluation
// reads from a record, and the record-by-record evaluation of conditions no
// index answers.
//
// Every filter operation of a local cursor ends like a change of the range:
// under the read lock, the visible-records bitmap is combined anew and the
// cursor goes back to its record. Remote cursors send their filter operations
// to the server (CursorRemoteFilters.cpp).

#include <algorithm>
#include <cstring>
#include <optional>

#include "db/engine/DataCursor.h"
#include "db/support/ExpChecker.h"
#include "db/support/ExpParser.h"
#include "db/support/ExpTree.h"

namespace kiri {

namespace {

// Keeps the cursor's filters and works out which records pass them. A filter text is parsed,
// checked, normalized and copied into a prepared tree that the filter owns; ready trees and
// callbacks enter the list directly. Switching or dropping filters on a local cursor first updates
// whether a bitmap is used and then runs FinishFilterChange, which combines the bitmaps and
// returns to the current record. ScanRecordsIntoBitmap handles conditions that must be tested on
// the records themselves: it reads them one by one and clears the bits of those that fail.
constexpr const char* kFilterContext = "filter expression";

// The owner is the cursor handed over along with this function, both when a tree is prepared and
// when the evaluator is created.
void FilterColumnValue(void* owner, const void* record, const TExpToken& column, TExpValue& result) {
  static_cast<TDataCursor*>(owner)->GetFilterColumnValue(static_cast<const std::uint8_t*>(record), column, result);
}

// The read-ahead of a scan over candidate records: a block reaches as far as
// the last candidate within the read-ahead window, so that sparse candidates
// cost one record each and dense ones one block.
class TCandidateSpan final : public TTableCursor {
 public:
  // Only a reference is kept, so the bitmap must outlive the span.
  explicit TCandidateSpan(const TRecordsBitmap& bitmap) : Bitmap(bitmap) {}
  std::int32_t CountConsecutiveRecords(std::int32_t number, int direction, std::int32_t limit) override {
    // Only forward reads are widened; in any other direction the block is the one record asked
    // for.
    if (direction != kReadForward) return 1;
    // The sum is formed in 64 bits because number plus limit can pass the 32-bit range near the
    // end of a very large table.
    const std::int32_t end = std::min<std::int64_t>(Bitmap.RecordCount, static_cast<std::int64_t>(number) + limit - 1);
    // With number 10, limit 8 and bits set at 12, 15 and 30, the window ends at 17, the last
    // candidate in it is 15 and the result is 6. Without a candidate in the window it is 1.
    std::int32_t last = number;
    for (std::int32_t r = number + 1; r <= end; ++r)
      if (Bitmap.IsRecordSet(r)) last = r;
    return last - number + 1;
  }

 private:
  const TRecordsBitmap& Bitmap;
};

// Gives a tree back unless it was handed on.
struct TTreeGuard {
  TExpToken* Tree;
  // Runs on errors too, so a failing check or preparation does not leak the tree.
  ~TTreeGuard() {
    if (Tree) ReleaseExpressionTree(Tree);
  }
};

}  // namespace

// --- Text, check, column values ---------------------------------------------------------

TExpToken* TDataCursor::ParseFilterText(std::string_view text) {
  // The error details are set before the text, so that anything the parser reports already names
  // the invalid filter and its table.
  FilterParser->ErrorCode = KIRI_INVALIDFILTER;
  FilterParser->ErrorDatabase.clear();
  FilterParser->ErrorTable = TableName;
  FilterParser->ContextText = kFilterContext;
  FilterParser->SetText(text);
  // Loads the first token, from which the parse then starts.
  FilterParser->NextToken();
  return FilterParser->ParseCompleteExpression(kFilterParseOptions);
}

// Returning false reports an unknown column. On success the node takes number, type and sizes from
// the table's descriptor, on which the type check and the later reads depend.
bool TDataCursor::ResolveFilterColumn(void* owner, TExpToken* column) {
  auto* self = static_cast<TDataCursor*>(owner);
  TFieldDesc desc;
  if (!self->FindTableFieldDesc(column->ColumnName, desc)) return false;
  column->FieldNo = desc.FieldNumber();
  column->CorrelationName.clear();
  column->DataType = desc.Type();
  column->SubType = desc.SubType();
  column->DataSize = desc.StoredSize();
  column->Scale = desc.Bytes[kFdStoredDecimals];
  column->ColumnCursor = self;
  return true;
}

void TDataCursor::CheckFilterExpression(TExpToken* tree) {
  // The type check has to run first, because it resolves the columns on which the type of the
  // whole expression depends.
  CheckExpressionTypes(KIRI_INVALIDFILTER, GetDatabaseName(), TableName, kFilterContext, tree, nullptr, this,
                       ResolveFilterColumn, true, true);
  if (tree->DataType != eftBoolean) Raise(KIRI_INVALIDFILTER, {}, {}, "filter expression must be a boolean expression");
}

void TDataCursor::NormalizeFilterComparison(TExpToken* tree) {
  // Brings the column to the left: 5 < Age is turned round to start with Age. Leading unary
  // operators are stepped over. A comparison with columns on both sides stays as it is, and so do
  // comparisons below an AND, since only the topmost operator is looked at.
  TExpToken* node = tree;
  while (node != nullptr && node->Kind == nkUnary) node = node->Left;
  if (node == nullptr || node->Kind != nkBinary || node->OpCode < opEqual || node->OpCode > opLessEqual) return;
  if (!ReferencesColumns(node->Left) && ReferencesColumns(node->Right)) ReverseComparison(node);
}

void TDataCursor::GetFilterColumnValue(const std::uint8_t* record, const TExpToken& column, TExpValue& result) {
  // The cursor's own descriptor when it is the table's field (no copy per record).
  std::optional<TFieldDesc> found;
  const TFieldDesc* desc = nullptr;
  if (!Restructuring && column.FieldNo >= 1 && column.FieldNo <= FieldDescs.size() &&
      FieldDescs[column.FieldNo - 1u].FieldNumber() == column.FieldNo) {
    desc = &FieldDescs[column.FieldNo - 1u];
  } else {
    // The local optional keeps the looked-up descriptor alive while desc points to it.
    found = GetTableFieldDesc(column.FieldNo);
    desc = &*found;
  }
  if (desc->Type() == eftBlob) {
    const bool blank = record[desc->Offset()] == 0;
    result.IsNull = blank;
    // A blank BLOB is answered from its null byte alone, without opening anything.
    if (blank) return;
    // The BLOB is opened in a copy of the record, so that its handle never
    // lands in the buffer being evaluated.
    std::vector<std::uint8_t> copy(record, record + RecordSize);
    std::int32_t size = 0;
    CheckError(OpenBlob(column.FieldNo, copy.data(), false, true, false, kBlobOpenRead, size));
    std::vector<std::uint8_t> contents(static_cast<std::size_t>(size) + 1, 0);
    std::int32_t copied = 0;
    const TEngineErrorCode read = GetBlob(column.FieldNo, copy.data(), true, 0, size, contents.data(), copied);
    // Must run even when the read failed, so the error code is held back and checked afterwards.
    FreeBlob(column.FieldNo, copy.data(), true, false);
    CheckError(read);
    const bool memo = desc->SubType() == estMemo;
    result.DataSize = size + (memo ? 1 : 0);
    result.SetBytes(contents.data(), static_cast<std::size_t>(size) + (memo ? 1 : 0));
    return;
  }
  if (desc->IsAutoInc()) {
    // Lends the bytes of the record buffer, so the buffer must stay in place and unchanged while
    // the result is in use. That spares a copy for each record tested.
    result.Borrow(record + kRecAutoInc, 4);
    result.IsNull = false;
    return;
  }
  const std::uint16_t offset = desc->Offset();
  const std::size_t size = desc->StoredSize();
  result.Borrow(record + offset + 1, size);
  if (desc->Type() == eftString) {
    // Counts the terminator as well: "KIRI" has size 5.
    result.DataSize = static_cast<std::int32_t>(strnlen(reinterpret_cast<const char*>(record + offset + 1), size)) + 1;
  }
  result.IsNull = record[offset] == 0;
}

// --- The list ---------------------------------------------------------------------------

bool TDataCursor::HasActiveFilter() const {
  for (const auto& filter : Filters)
    if (filter->Active) return true;
  return false;
}

// Compares addresses without looking into the filter, so a null pointer or one to a dropped filter
// simply yields the end of the list.
std::vector<std::unique_ptr<TFilter>>::iterator TDataCursor::FindFilter(const TFilter* filter) {
  for (auto it = Filters.begin(); it != Filters.end(); ++it)
    if (it->get() == filter) return it;
  return Filters.end();
}

TFilter* TDataCursor::AddFilter(void* userData, std::optional<std::string_view> text, TExpToken* tree,
                                bool ownsExpression, TFilterCallback callback, bool evaluateLast,
                                bool estimateCounts, bool costBased, bool caseInsensitive, bool noPartialCompare) {
  if (IsRemote())
    return RemoteAddFilter(userData, text, tree, ownsExpression, std::move(callback), evaluateLast, estimateCounts,
                           costBased, caseInsensitive, noPartialCompare);
  // Tested before any work is done: the 64th filter is still accepted, the next one raises.
  if (Filters.size() >= kMaxFilters) Raise(KIRI_INTERNALLIMIT);
  return RunRead(true, [&] {
    std::unique_ptr<TFilter> filter;
    // The sources are tried in a fixed order: a text wins over a tree, and a tree over a callback.
    if (text) {
      // The parsed tree is released at the end of this block in every case, because the filter
      // works with the prepared copy.
      TTreeGuard parsed{ParseFilterText(*text)};
      CheckFilterExpression(parsed.Tree);
      NormalizeFilterComparison(parsed.Tree);
      TTreeGuard prepared{PrepareExpressionTree(parsed.Tree, this, FilterColumnValue, LanguageId, SortId,
                                                caseInsensitive, noPartialCompare)};
      // The prepared copy is the filter's own.
      filter = std::make_unique<TFilter>(*this, prepared.Tree, true, evaluateLast, estimateCounts, costBased,
                                         userData, nullptr);
      // The guard lets go only once the filter exists; letting go earlier would leak the tree if
      // creating the filter failed, and not at all would release it twice.
      prepared.Tree = nullptr;
    } else if (tree) {
      // A ready tree is neither checked nor normalized here, and ownsExpression tells the filter
      // whether the tree is its own.
      filter = std::make_unique<TFilter>(*this, tree, ownsExpression, evaluateLast, estimateCounts, costBased,
                                         userData, nullptr);
    } else if (callback) {
      filter = std::make_unique<TFilter>(*this, nullptr, false, evaluateLast, estimateCounts, costBased, userData,
                                         std::move(callback));
    } else {
      Raise(KIRI_INVALIDFILTER, {}, {}, "filter expression is invalid");
    }
    // Filters to be evaluated last stay behind all others, and each group keeps its order of
    // arrival. With A, B and a last one L in the list, adding C gives A, B, C, L.
    auto at = Filters.end();
    if (!evaluateLast) {
      for (at = Filters.begin(); at != Filters.end() && !(*at)->EvaluateLast; ++at) {
      }
    }
    // The address is taken before the move, which leaves the unique pointer empty.
    TFilter* added = filter.get();
    Filters.insert(at, std::move(filter));
    return added;
  });
}

void TDataCursor::FinishFilterChange(bool rebuildAll, TFilter* refresh) {
  // Without an open table there are no bitmaps to bring up to date; the change to the list itself
  // stands.
  if (!Open_ || !Table) return;
  RunRead(true, [&] {
    if (rebuildAll) {
      RebuildFilterBitmaps();
    } else if (refresh) {
      RefreshFilter(refresh);
    }
    // The visible bitmap must be complete before the cursor returns to its record, as the new
    // position has to follow the new set of records.
    FinishVisibleBitmap();
    ResyncToRecord();
    return 0;
  });
}

// A null pointer drops all filters. Erasing destroys the filter, so the caller's pointer is dead
// afterwards.
void TDataCursor::DropFilter(TFilter* filter) {
  if (IsRemote()) return RemoteDropFilter(filter);
  if (filter) {
    auto it = FindFilter(filter);
    if (it == Filters.end()) Raise(KIRI_NOSUCHFILTER);
    Filters.erase(it);
  } else {
    Filters.clear();
  }
  // Comes after the list has changed, because the filters that are left decide the outcome.
  UpdateUseBitmap();
  FinishFilterChange(false, nullptr);
}

// Only empties the list and updates the bitmap use; unlike DropFilter it neither moves the cursor
// nor combines the bitmap anew.
void TDataCursor::DropAllFilters() {
  Filters.clear();
  UpdateUseBitmap();
}

void TDataCursor::ActivateFilter(TFilter* filter) {
  if (IsRemote()) return RemoteSwitchFilter(filter, true);
  if (filter) {
    auto it = FindFilter(filter);
    if (it == Filters.end()) Raise(KIRI_NOSUCHFILTER);
    (*it)->Activate();
  } else {
    for (auto& each : Filters) each->Activate();
  }
  UpdateUseBitmap();
  // Activating all filters rebuilds every filter bitmap, while activating one refreshes only its
  // own.
  FinishFilterChange(filter == nullptr, filter);
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
  if (IsRemote()) return RemoteSwitchFilter(filter, false);
  if (filter) {
    auto it = FindFilter(filter);
    if (it == Filters.end()) Raise(KIRI_NOSUCHFILTER);
    (*it)->Deactivate();
  } else {
    for (auto& each : Filters) each->Deactivate();
  }
  UpdateUseBitmap();
  // Switching off asks for no rebuild or refresh: the remaining filters have not changed, and only
  // their combination is made anew.
  FinishFilterChange(false, nullptr);
}

void TDataCursor::SetFilterExpression(TExpToken* tree, TFilter* filter) {
  if (tree == nullptr) return;
  if (IsRemote()) RaiseRemote("REQUEST_SETFILTEREXPRESSION");
  auto it = FindFilter(filter);
  // One error covers three cases: an unknown filter, an inactive one and a callback filter, which
  // has no expression to replace.
  if (it == Filters.end() || !(*it)->Active || (*it)->IsCallback) Raise(KIRI_NOSUCHFILTER);
  (*it)->SetExpression(tree);
  FinishFilterChange(false, filter);
}

void TDataCursor::CopyFiltersTo(TDataCursor& clone) {
  if (Filters.empty()) return;
  // Full-text questions of the copied columns go to the clone.
  auto rebind = [&](auto& self, TExpToken* node) -> void {
    if (node == nullptr) return;
    // Columns bound to some other cursor keep their binding.
    if (node->Kind == nkColumn && node->ColumnCursor == this) node->ColumnCursor = &clone;
    self(self, node->Left);
    self(self, node->Right);
    for (TExpToken* argument : node->Arguments) self(self, argument);
  };
  std::vector<bool> active;
  for (const auto& filter : Filters) {
    TExpToken* tree = nullptr;
    if (!filter->IsCallback && filter->Expression) {
      // The clone gets a tree of its own, so either cursor can drop its filter without touching
      // the other's.
      tree = CopyExpressionTree(filter->Expression);
      rebind(rebind, tree);
    }
    if (!filter->IsCallback && !tree) continue;
    clone.AddFilter(filter->UserData, std::nullopt, tree, tree != nullptr,
                    filter->IsCallback ? filter->Callback : TFilterCallback{}, filter->EvaluateLast,
                    filter->EstimateCounts, filter->CostBased, false, false);
    // Recorded only for filters that were copied, so a skipped one does not shift the positions.
    // The source list already has its last-evaluated filters at the end, so copies added to an
    // empty clone keep the same order.
    active.push_back(filter->Active);
  }
  for (std::size_t i = 0; i < active.size() && i < clone.Filters.size(); ++i)
    if (active[i]) clone.Filters[i]->Activate();
  clone.UpdateUseBitmap();
  // Rebuilding waits until all filters are added and switched on, so it happens once instead of
  // once per filter.
  clone.FinishFilterChange(true, nullptr);
}

// --- Record by record -------------------------------------------------------------------

bool TDataCursor::PassesFilter(const TExpToken* node, const std::uint8_t* record) {
  // Created at the first test and kept for the following records, with the language and sort order
  // the cursor has at that moment.
  if (!FilterEvaluator) FilterEvaluator = std::make_unique<TExpEvaluator>(this, FilterColumnValue, LanguageId, SortId);
  return FilterEvaluator->IsTrue(node, record);
}

// Only clears bits and never sets one, so the record's bit must be set beforehand. The callback
// takes precedence over the tree, and with neither the record is excluded.
void TDataCursor::FilterRecord(const std::uint8_t* record, std::int32_t recordNumber, const TFilterCallback* callback,
                               void* userData, const TExpToken* node, TRecordsBitmap& bitmap) {
  bool passes = false;
  if (callback) {
    try {
      passes = (*callback)(userData, *this, record, recordNumber);
    } catch (...) {
      // A failing callback rejects the record; its error goes on.
      bitmap.ExcludeRecord(recordNumber);
      throw;
    }
  } else if (node) {
    try {
      passes = PassesFilter(node, record);
    } catch (...) {
      // As with a callback, a record whose evaluation fails does not stay in the result.
      bitmap.ExcludeRecord(recordNumber);
      throw;
    }
  }
  if (!passes) bitmap.ExcludeRecord(recordNumber);
}

void TDataCursor::ScanRecordsIntoBitmap(TRecordsBitmap& bitmap, const TExpToken* node, bool& restart,
                                        const TFilterCallback* callback, void* userData,
                                        std::uint8_t parentOperator) {
  // When restart comes back true the scan stopped midway and the bitmap is only partly tested, so
  // the caller must not take it for a result.
  restart = false;
  if (!Table || bitmap.RecordCount == 0) return;
  TCandidateSpan span(bitmap);
  // The span suits an AND alone, where the bits set so far name the records still to be read.
  TTableCursor* counting = parentOperator == opAnd ? &span : nullptr;
  auto test = [&](std::int32_t number) {
    TRecord* record = Table->GetRecord(number, TMissCheck::Check, true, kReadForward, counting);
    if (!record) {
      restart = true;
      return false;
    }
    ++FilterRecordReads;
    // Gives the record back even when the filter raises an error.
    struct TRelease {
      TDataTable* Table;
      TRecord* Record;
      ~TRelease() { Table->ReleaseRecord(Record); }
    } release{Table, record};
    // Deleted records keep their bits: the in-use bitmap removes them.
    if (record->GetState() == 0) FilterRecord(record->GetBuffer(), number, callback, userData, node, bitmap);
    return true;
  };
  if (parentOperator == opAnd) {
    std::int32_t number = 0;
    std::int32_t position = 0;
    // Under an AND only the candidates are read. With bits 2, 5 and 9 set, those three are tested,
    // and if 5 fails, 2 and 9 remain. Clearing the current bit does not disturb the search, which
    // continues behind it.
    while (bitmap.FindNextRecords(number, 1, position)) {
      if (!test(number)) return;
    }
    return;
  }
  // Outside an AND the old bits say nothing about this condition, so all are set and the failing
  // records cleared.
  bitmap.IncludeAllRecords();
  // An in-use bitmap shorter than this one cannot answer for the records at the end, so then every
  // record is read and judged by its state.
  const bool inUseKnown = InUseBitmap->RecordCount >= bitmap.RecordCount;
  for (std::int32_t number = 1; number <= bitmap.RecordCount; ++number) {
    if (inUseKnown && !InUseBitmap->IsRecordSet(number)) continue;
    if (!test(number)) return;
  }
}

}  // namespace kiri
