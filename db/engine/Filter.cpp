// A filter's bitmap: built node by node from index ranges where the optimiser
// said an index answers, record by record elsewhere. Every temporary bitmap
// comes from the bitmap pool and goes back to it on every path.

#include "db/engine/Filter.h"

#include <algorithm>

#include "db/engine/DataCursor.h"
#include "db/support/ExpTree.h"
#include "db/support/IndexKey.h"
#include "db/support/Pools.h"

namespace kiri {

namespace {

// A bitmap of the pool for the length of a scope.
class TPooledBitmap {
 public:
  explicit TPooledBitmap(const TRecordsBitmap* copyOf = nullptr) : Bitmap(AcquireRecordsBitmap()) {
    // The temporary starts with the same candidates, so a node can be worked out on it while the
    // source stays unchanged until the result is complete.
    if (copyOf) Bitmap->CopyFrom(*copyOf);
  }
  ~TPooledBitmap() { ReleaseRecordsBitmap(Bitmap); }
  TPooledBitmap(const TPooledBitmap&) = delete;
  TPooledBitmap& operator=(const TPooledBitmap&) = delete;
  TRecordsBitmap& operator*() { return *Bitmap; }
  TRecordsBitmap* operator->() { return Bitmap.get(); }

 private:
  std::unique_ptr<TRecordsBitmap> Bitmap;
};

}  // namespace

// A callback takes precedence over an expression, which is then neither kept nor owned. A remote
// cursor gets no bitmap and no plan, so Evaluate is for local cursors only.
TFilter::TFilter(TDataCursor& cursor, TExpToken* expression, bool ownsExpression, bool evaluateLast,
                 bool estimateCounts, bool costBased, void* userData, TFilterCallback callback)
    : Cursor(cursor),
      UserData(userData),
      Callback(std::move(callback)),
      EvaluateLast(evaluateLast),
      EstimateCounts(estimateCounts),
      CostBased(costBased) {
  // Tests the member, because the parameter has been moved from.
  IsCallback = static_cast<bool>(Callback);
  if (!IsCallback) {
    Expression = expression;
    OwnsExpression = ownsExpression;
  }
  if (cursor.IsRemote()) return;
  Bitmap = AcquireRecordsBitmap();
  Bitmap->SetRecordCount(0);
  if (IsCallback || !Expression) return;
  try {
    const bool checkCost = CostBased && cursor.IsSqlSourceCursor() && !cursor.IsResultTableCursor();
    OptimizeLevel = cursor.OptimizeFilterNode(Expression, EstimateCounts, checkCost);
    cursor.ReorderAndChain(Expression);
  } catch (...) {
    // The destructor doesn't run for an object whose constructor throws, so an owned tree and the
    // pooled bitmap are given back here.
    if (OwnsExpression) ReleaseExpressionTree(Expression);
    ReleaseRecordsBitmap(Bitmap);
    throw;
  }
}

TFilter::~TFilter() {
  if (OwnsExpression) ReleaseExpressionTree(Expression);
  if (Bitmap) ReleaseRecordsBitmap(Bitmap);
}

std::uint8_t TFilter::SetExpression(TExpToken* tree) {
  ReleaseExpressionTree(Expression);
  Expression = tree;
  // Planned with both the count estimates and the cost check off. The bitmap keeps its old marks
  // until Evaluate runs.
  OptimizeLevel = Cursor.OptimizeFilterNode(tree, false, false);
  return OptimizeLevel;
}

// Bitmap must hold the candidates beforehand: the constructor leaves it at 0 records, for which
// EvaluateNode returns at once. If restart comes back true, the work was broken off and Bitmap
// holds no finished result.
void TFilter::Evaluate(bool& restart) {
  restart = false;
  if (IsCallback) {
    OptimizeLevel = 0;
    Cursor.ScanRecordsIntoBitmap(*Bitmap, nullptr, restart, &Callback, UserData, opAnd);
    return;
  }
  if (Expression) EvaluateNode(*Bitmap, Expression, restart, opAnd);
}

bool TFilter::ReadsCandidates() const {
  // Mirrors the choices of EvaluateNode for the top node.
  const TExpToken* node = Expression;
  // A condition without columns either keeps the candidates or clears them, so the result still
  // depends on them.
  if (IsCallback || node == nullptr || !ReferencesColumns(node)) return true;
  // With an estimated cost, UseIndexForNode counts candidates to decide, so they matter even when
  // the index wins.
  if (node->Optimizer.OptimizeLevel == 0 || node->Optimizer.EstimatedCost >= 0) return true;
  switch (node->Kind) {
    case nkBinary:
      // A text search counts as reading the candidates, since EvaluateTextSearch may fall back to
      // a scan.
      return node->OpCode < opEqual || node->OpCode > opLessEqual || IsTextSearchFunction(node->Left);
    case nkStringCompare:
      return false;
    case nkPredicate:
      return node->OpCode != opInList && node->OpCode != opNotInList && node->OpCode != opBetween &&
             node->OpCode != opNotBetween;
    default:
      return true;
  }
}

void TFilter::RecordChanged(std::int32_t recordNumber, const std::uint8_t* record) {
  if (!Bitmap) return;
  // The bitmap grows before the mark is set: with 10 records, a new record 11 first raises the
  // count to 11.
  if (Bitmap->RecordCount < recordNumber) Bitmap->SetRecordCount(recordNumber);
  Bitmap->IncludeRecord(recordNumber);
  Cursor.FilterRecord(record, recordNumber, IsCallback ? &Callback : nullptr, UserData, Expression, *Bitmap);
}

void TFilter::RecordRemoved(std::int32_t recordNumber) {
  if (Bitmap) Bitmap->ExcludeRecord(recordNumber);
}

std::uint8_t TFilter::UseIndexForNode(const TExpToken* node, const TRecordsBitmap& candidates) const {
  const auto& notes = node->Optimizer;
  if (notes.OptimizeLevel == 0) return 0;
  // A negative cost means there is no estimate to weigh, so the plan stands as it is.
  if (notes.EstimatedCost < 0) return notes.OptimizeLevel;
  // Used when reading the candidates would cost at least as many bytes as the
  // range's keys: enough candidates are counted to know, not all of them.
  const std::int64_t recordSize = std::max<std::int64_t>(1, Cursor.GetRecordSize());
  // Rounded up: a cost of 1000 bytes and records of 300 give 1299 / 300 = 4. Four candidates (1200
  // bytes) justify the index, three (900 bytes) do not.
  const std::int64_t needed = (notes.EstimatedCost + recordSize - 1) / recordSize;
  if (needed <= 0) return notes.OptimizeLevel;
  if (needed > candidates.RecordCount) return 0;
  std::int32_t record = 0;
  std::int32_t position = 0;
  return candidates.FindNextRecords(record, static_cast<std::int32_t>(needed), position) ? notes.OptimizeLevel : 0;
}

// --- Node by node -----------------------------------------------------------------------

void TFilter::EvaluateNode(TRecordsBitmap& bitmap, TExpToken* node, bool& restart, std::uint8_t parentOperator) {
  // The bitmap comes in with the candidates and goes out with the records that pass the node. An
  // index range can also mark records that were no candidates, so a caller that needs them
  // excluded must combine the result with its own bitmap.
  restart = false;
  if (bitmap.RecordCount == 0 || node == nullptr) return;
  if (!ReferencesColumns(node)) {
    // Without columns the answer is the same for all records, so it is worked out once and without
    // a record.
    if (!Cursor.PassesFilter(node, nullptr)) bitmap.ClearAllRecords();
    return;
  }
  const bool used = UseIndexForNode(node, bitmap) != 0;
  switch (node->Kind) {
    case nkUnary:
      if (node->OpCode == opNot && used) {
        // The operand works on a copy, so a restart leaves the bitmap as it was. The inversion
        // then marks all records the operand did not: of 5 records with 2 and 4 marked, 1, 3 and 5
        // remain, former candidates or not.
        TPooledBitmap operand(&bitmap);
        EvaluateNode(*operand, node->Left, restart, opNot);
        if (restart) return;
        bitmap.CopyFrom(*operand);
        bitmap.InvertBitmap();
        return;
      }
      break;
    case nkBinary:
      if (node->OpCode == opAnd && used) {
        TPooledBitmap left(&bitmap);
        EvaluateNode(*left, node->Left, restart, opAnd);
        if (restart) return;
        // An index may have marked records outside the candidates, so the left result is cut back
        // to them before the right side builds on it.
        left->AndBitmap(bitmap);
        // The right side starts from the survivors of the left. If 3 of 1000 candidates are left,
        // UseIndexForNode may find them too few for an index and have them read instead.
        TPooledBitmap right(&*left);
        EvaluateNode(*right, node->Right, restart, opAnd);
        if (restart) return;
        right->AndBitmap(*left);
        bitmap.CopyFrom(*right);
        return;
      }
      // Tests the level itself and not used, so the number of candidates has no say in splitting
      // an Or. At other levels the scan at the end evaluates the Or as a whole.
      if (node->OpCode == opOr && node->Optimizer.OptimizeLevel == 2) {
        TPooledBitmap left(&bitmap);
        EvaluateNode(*left, node->Left, restart, opOr);
        if (restart) return;
        TPooledBitmap right(&bitmap);
        // The copy serves only to bring the record count, as all marks are set here. The union can
        // therefore hold records that were no candidates; an enclosing And removes them again.
        right->IncludeAllRecords();
        EvaluateNode(*right, node->Right, restart, opOr);
        if (restart) return;
        right->OrBitmap(*left);
        bitmap.CopyFrom(*right);
        return;
      }
      // Must come before the comparison test below: opEqual lies in that span too, and a text
      // search would be taken for a plain key range.
      if (node->OpCode == opEqual && used && IsTextSearchFunction(node->Left)) {
        EvaluateTextSearch(bitmap, node, restart, parentOperator);
        return;
      }
      if (node->OpCode >= opEqual && node->OpCode <= opLessEqual && used) {
        EvaluateServedComparison(bitmap, node, restart);
        return;
      }
      break;
    case nkStringCompare:
      if (used) {
        EvaluateServedComparison(bitmap, node, restart);
        return;
      }
      break;
    case nkPredicate:
      if (used && (node->OpCode == opInList || node->OpCode == opNotInList || node->OpCode == opBetween ||
                   node->OpCode == opNotBetween)) {
        EvaluateServedList(bitmap, node, restart);
        return;
      }
      break;
    default:
      break;
  }
  // Reached by each node that no branch above has answered, such as a Not whose index isn't worth
  // using. The node is evaluated whole, without visiting its children through EvaluateNode.
  Cursor.ScanRecordsIntoBitmap(bitmap, node, restart, nullptr, nullptr, parentOperator);
}

void TFilter::EvaluateServedComparison(TRecordsBitmap& bitmap, TExpToken* node, bool& restart) {
  bool wantCi = false;
  const TExpToken* column = ServedColumnOf(node, wantCi);
  // Made before SelectIndexForField switches the cursor's index and alive until the range is read,
  // because RangeIntoBitmap takes its key layout from the current index.
  TDataCursor::TIndexKeep keep(Cursor);
  if (column == nullptr || !Cursor.SelectIndexForField(column->FieldNo, wantCi, false)) {
    // The index went away since the filter was planned: evaluation answers.
    Cursor.ScanRecordsIntoBitmap(bitmap, node, restart, nullptr, nullptr, opOr);
    return;
  }
  const std::uint16_t partial =
      node->Kind == nkStringCompare ? static_cast<std::uint16_t>(std::max(0, node->PartialLength)) : 0;
  RangeIntoBitmap(bitmap, node->OpCode, partial, node->Right, column, restart, node->Optimizer.EstimatedCount);
  // For a constant that isn't null the range holds the equal records: 3 equal out of 10 become 7.
  // For a null constant RangeIntoBitmap has already switched to opIsNotNull, and inverting that
  // would give the opposite answer.
  if (!restart && node->OpCode == opNotEqual && node->Right && !node->Right->IsNull) bitmap.InvertBitmap();
}

void TFilter::EvaluateTextSearch(TRecordsBitmap& bitmap, TExpToken* node, bool& restart,
                                 std::uint8_t parentOperator) {
  if (IsTextSearchOfIndex(Cursor, node)) {
    const TExpToken* search = node->Left;
    TPooledBitmap found;
    if (Cursor.TextSearchRecords(search->GetArgument(1)->FieldNo, TextSearchConstant(*search->GetArgument(0)),
                                 *found)) {
      // Callers combine this result with bitmaps of the same record count, so it has to cover as
      // many records as the bitmap it replaces.
      found->SetRecordCount(bitmap.RecordCount);
      bitmap.CopyFrom(*found);
      return;
    }
  }
  // Every text passes a search of stop words only, NULL texts included: the
  // index holds no key to list them by, so the records are read.
  Cursor.ScanRecordsIntoBitmap(bitmap, node, restart, nullptr, nullptr, parentOperator);
}

void TFilter::EvaluateServedList(TRecordsBitmap& bitmap, TExpToken* node, bool& restart) {
  bool wantCi = false;
  const TExpToken* column = ServedColumnOf(node, wantCi);
  TDataCursor::TIndexKeep keep(Cursor);
  if (column == nullptr || !Cursor.SelectIndexForField(column->FieldNo, wantCi, false)) {
    Cursor.ScanRecordsIntoBitmap(bitmap, node, restart, nullptr, nullptr, opOr);
    return;
  }
  if (node->OpCode == opBetween || node->OpCode == opNotBetween) {
    BetweenIntoBitmap(bitmap, node->OpCode, node->GetArgument(1), node->GetArgument(2), column, restart);
    if (!restart && node->OpCode == opNotBetween) bitmap.InvertBitmap();
    return;
  }
  // The first value's range goes straight into bitmap, later ones into value and from there into
  // bitmap. For a list of 3, 5 and 8, value is filled twice without clearing, which relies on a
  // range scan replacing the marks it finds.
  TPooledBitmap value(&bitmap);
  for (std::size_t i = 1; i < node->ArgumentCount(); ++i) {
    RangeIntoBitmap(i == 1 ? bitmap : *value, opEqual, 0, node->GetArgument(i), column, restart);
    if (restart) return;
    if (i > 1) bitmap.OrBitmap(*value);
  }
  // Inverted once, after the ranges are joined. Joining the inverted ranges of two different
  // values would mark all records.
  if (node->OpCode == opNotInList) bitmap.InvertBitmap();
}

// --- Ranges -----------------------------------------------------------------------------

void TFilter::RangeIntoBitmap(TRecordsBitmap& bitmap, std::uint8_t kind, std::uint16_t partialLength,
                              const TExpToken* constant, const TExpToken* column, bool& restart,
                              std::int32_t knownCount) {
  const TIndexKeyDesc& index = Cursor.GetCurrentIndexDesc();
  const TFieldDesc& field = index.Fields[0];
  std::vector<std::uint8_t> low(kMaxKeyLength, 0);
  std::vector<std::uint8_t> high(kMaxKeyLength, 0);
  // Equality with NULL becomes a test of the null state. No key is encoded then, and low stays
  // zero.
  if (constant == nullptr || constant->IsNull) {
    if (kind == opEqual) kind = opIsNull;
    if (kind == opNotEqual) kind = opIsNotNull;
  } else {
    Cursor.EncodeConstantKey(column, constant, low.data());
  }
  const std::uint16_t keySize = GetKeySize(field.TypeDesc());
  // Only low holds the constant on entry; both bounds are worked out from it in place. The high
  // key is passed before the low one, unlike in ScanRange.
  Cursor.BuildRangeKeys(kind, field.Type(), high.data(), low.data(), index.Descending, partialLength, keySize);
  // A null test is decided by the first key byte alone. Otherwise that byte is counted in front of
  // the value: a key size of 4 compares 5 bytes, a partial length of 3 compares 4.
  std::uint16_t compared = 1;
  if (kind != opIsNull && kind != opIsNotNull)
    compared = static_cast<std::uint16_t>(partialLength > 0 ? partialLength + 1 : keySize + 1);
  ScanRange(bitmap, kind, low.data(), high.data(), compared, restart, knownCount);
}

void TFilter::BetweenIntoBitmap(TRecordsBitmap& bitmap, std::uint8_t kind, const TExpToken* low,
                                const TExpToken* high, const TExpToken* column, bool& restart) {
  const TIndexKeyDesc& index = Cursor.GetCurrentIndexDesc();
  const TFieldDesc& field = index.Fields[0];
  std::vector<std::uint8_t> lowKey(kMaxKeyLength, 0);
  std::vector<std::uint8_t> highKey(kMaxKeyLength, 0);
  Cursor.EncodeConstantKey(column, low, lowKey.data());
  Cursor.EncodeConstantKey(column, high, highKey.data());
  const std::uint16_t keySize = GetKeySize(field.TypeDesc());
  Cursor.BuildRangeKeys(kind, field.Type(), highKey.data(), lowKey.data(), index.Descending, 0, keySize);
  // The -1 says that no count is known, so ScanRange counts the keys itself where it weighs the
  // two ways.
  ScanRange(bitmap, kind, lowKey.data(), highKey.data(), static_cast<std::uint16_t>(keySize + 1), restart, -1);
}

void TFilter::ScanRange(TRecordsBitmap& bitmap, std::uint8_t kind, std::uint8_t* lowKey, std::uint8_t* highKey,
                        std::uint16_t comparedLength, bool& restart, std::int32_t knownCount) {
  const TIndexKeyDesc& index = Cursor.GetCurrentIndexDesc();
  // Stays -1 when nothing was counted; the total at the end then comes from the marks in the
  // bitmap.
  std::int32_t count = -1;
  if (CostBased && Cursor.GetLanguageId() == 0 && !index.NoSubtreeCounts) {
    count = knownCount >= 0 ? knownCount : Cursor.CountKeysInRange(lowKey, highKey, restart);
    if (restart) return;
    // Reads whichever side has fewer keys. Of 1000 records with 700 in the range, the 300 outside
    // are read and the result inverted; at 500 the range itself is read.
    if (Cursor.GetTableRecordCount() - count < count) {
      ComplementRangeIntoBitmap(bitmap, kind, lowKey, highKey, comparedLength, restart);
      return;
    }
  }
  Cursor.ScanKeysIntoBitmap(lowKey, highKey, restart, bitmap);
  // Every record has one key in the index: the range's records are its keys,
  // as the optimiser or the count before the scan found them.
  Cursor.FilterKeysScanned += count >= 0 ? count : bitmap.CountRecords();
}

void TFilter::ComplementRangeIntoBitmap(TRecordsBitmap& bitmap, std::uint8_t kind, const std::uint8_t* lowKey,
                                        const std::uint8_t* highKey, std::uint16_t comparedLength, bool& restart) {
  const TIndexKeyDesc& index = Cursor.GetCurrentIndexDesc();
  const TFieldDesc& field = index.Fields[0];
  const std::uint16_t length = index.KeyLength;
  const std::uint16_t keySize = GetKeySize(field.TypeDesc());
  std::vector<std::uint8_t> a(kMaxKeyLength, 0);
  std::vector<std::uint8_t> b(kMaxKeyLength, 0);
  if (kind == opIsNull || kind == opIsNotNull) {
    // The keys of the other null state.
    Cursor.BuildRangeKeys(kind == opIsNull ? opIsNotNull : opIsNull, field.Type(), b.data(), a.data(),
                          index.Descending, 0, keySize);
    Cursor.ScanKeysIntoBitmap(a.data(), b.data(), restart, bitmap);
    Cursor.FilterKeysScanned += bitmap.CountRecords();
    // The scan marked the records of the opposite null state, so inverting yields those asked for;
    // after a restart the marks are incomplete and are left alone.
    if (!restart) bitmap.InvertBitmap();
    return;
  }
  const bool descending = index.Descending;
  // Below the range: from the first key of the index to the one before the low key.
  if (descending) {
    // In a descending index larger keys come first, so the walk starts at the highest key and the
    // neighbour before the low key is one step larger, not smaller.
    Cursor.SetHighestKey(a.data());
  } else {
    Cursor.SetLowestKey(a.data());
  }
  std::memcpy(b.data(), lowKey, length);
  if (descending) {
    Cursor.IncrementKey(b.data(), comparedLength);
    Cursor.FillKeyLowFrom(b.data(), comparedLength);
  } else {
    // The key is stepped within the compared bytes and the rest filled up, so the bound takes in
    // all keys sharing that prefix. With an ascending low key of 20, the part below ends at the
    // last key that begins with 19.
    Cursor.DecrementKey(b.data(), comparedLength);
    Cursor.FillKeyHighFrom(b.data(), comparedLength);
  }
  const bool lowAtStart = std::memcmp(lowKey, a.data(), comparedLength) == 0;
  if (lowAtStart) {
    // Nothing lies below the range, and b, stepped past the end of the key space, must not be
    // scanned. The candidates still marked have to go, or the final inversion would drop them from
    // the result.
    bitmap.ClearAllRecords();
  } else {
    Cursor.ScanKeysIntoBitmap(a.data(), b.data(), restart, bitmap);
    if (restart) return;
    Cursor.FilterKeysScanned += bitmap.CountRecords();
  }
  // Above the range: from the key after the high key to the last key.
  std::memcpy(a.data(), highKey, length);
  // The mirror image of the lower part: a becomes the first key behind the range and b the last of
  // the index.
  if (descending) {
    Cursor.DecrementKey(a.data(), comparedLength);
    Cursor.FillKeyHighFrom(a.data(), comparedLength);
    Cursor.SetLowestKey(b.data());
  } else {
    Cursor.IncrementKey(a.data(), comparedLength);
    Cursor.FillKeyLowFrom(a.data(), comparedLength);
    Cursor.SetHighestKey(b.data());
  }
  // If the high key is already the last possible one, stepping it would leave the key space, so
  // there is no upper part to read.
  if (std::memcmp(highKey, b.data(), comparedLength) != 0) {
    // Scanned into a bitmap of its own, since a scan into bitmap would replace the marks of the
    // lower part.
    TPooledBitmap above(&bitmap);
    Cursor.ScanKeysIntoBitmap(a.data(), b.data(), restart, *above);
    if (restart) return;
    Cursor.FilterKeysScanned += above->CountRecords();
    bitmap.OrBitmap(*above);
  }
  // Both sides together mark what lies outside the range. With 10 records, 1 and 2 below and 9
  // above, the inversion leaves 3 to 8 and 10. This holds only because each record has a key in
  // the index; one without would be counted as inside.
  bitmap.InvertBitmap();
}

}  // namespace kiri
