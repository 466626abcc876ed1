#pragma once
// A filter of a cursor: an expression (a prepared tree) or a record callback
// that decides which records the cursor presents. On a local cursor every
// filter keeps a record bitmap with one bit per record number, set when the
// record passes.
//
// The bitmap is built in one pass over the tree (EvaluateNode): conditions an
// index answers (the optimiser's verdict on each node, FilterOptimizer.cpp) are
// taken from key ranges and combined with bitmap AND, OR and NOT; the rest is
// evaluated record by record, and under an AND only over the records the other
// conditions still admit. Index answers never differ from evaluation: the
// optimiser leaves every condition whose index answer could differ to
// evaluation.
//
// A filter belongs to its cursor (the cursor's list owns it) and is used by
// the cursor's one caller at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/support/Bitmap.h"

namespace kiri {

class TDataCursor;
class TExpToken;

// The record callback: true when the record passes. An exception it raises
// rejects the record and is passed on to the caller of the filter operation.
using TFilterCallback =
    std::function<bool(void* userData, TDataCursor& cursor, const std::uint8_t* record, std::int32_t recordNumber)>;

class TFilter {
 public:
  // A callback filter when a callback is given (no expression, level 0);
  // otherwise an expression filter, optimised on a local cursor (check cost:
  // cost based, on an SQL source cursor that is no result table) and its AND
  // chains reordered. Inactive.
  TFilter(TDataCursor& cursor, TExpToken* expression, bool ownsExpression, bool evaluateLast, bool estimateCounts,
          bool costBased, void* userData, TFilterCallback callback);
  // Gives the tree back when the filter owns it, and the bitmap to its pool.
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  void Activate() { Active = true; }
  void Deactivate() { Active = false; }
  // Gives the old tree back (whatever OwnsExpression says), takes the new one
  // and optimises it without estimates or cost checks; returns the new level.
  std::uint8_t SetExpression(TExpToken* tree);
  // Rebuilds Bitmap from its current contents, the candidate records.
  void Evaluate(bool& restart);
  // False when Evaluate reads nothing of Bitmap but its record count: an index
  // answers the top condition with its range's records, whatever the candidates.
  bool ReadsCandidates() const;
  // Includes the record, then excludes it again when it fails the filter.
  void RecordChanged(std::int32_t recordNumber, const std::uint8_t* record);
  void RecordRemoved(std::int32_t recordNumber);

  // B holds the candidates on entry and the records that pass on return (an
  // index answer: the records of the range, which the caller intersects).
  void EvaluateNode(TRecordsBitmap& bitmap, TExpToken* node, bool& restart, std::uint8_t parentOperator);
  // The node's level when an index is worth using for it over that many
  // candidates; else 0.
  std::uint8_t UseIndexForNode(const TExpToken* node, const TRecordsBitmap& candidates) const;

  TDataCursor& Cursor;
  bool OwnsExpression = false;
  TExpToken* Expression = nullptr;
  void* UserData = nullptr;
  TFilterCallback Callback;
  std::unique_ptr<TRecordsBitmap> Bitmap;
  bool Active = false;
  bool IsCallback = false;
  std::uint8_t OptimizeLevel = 0;
  bool EvaluateLast = false;
  bool EstimateCounts = false;
  bool CostBased = false;
  std::int32_t RemoteHandle = 0;

 private:
  // The records of the range of kind `kind` (a comparison code) of the
  // column against the constant, scanned from the current index.
  // knownCount: the range's keys as the optimiser counted them (-1 unknown);
  // it only decides whether the complement is scanned.
  void RangeIntoBitmap(TRecordsBitmap& bitmap, std::uint8_t kind, std::uint16_t partialLength,
                       const TExpToken* constant, const TExpToken* column, bool& restart,
                       std::int32_t knownCount = -1);
  void BetweenIntoBitmap(TRecordsBitmap& bitmap, std::uint8_t kind, const TExpToken* low, const TExpToken* high,
                         const TExpToken* column, bool& restart);
  // Scans the built keys, or their complement when the range holds more than
  // half of the table and the filter is cost based.
  void ScanRange(TRecordsBitmap& bitmap, std::uint8_t kind, std::uint8_t* lowKey, std::uint8_t* highKey,
                 std::uint16_t comparedLength, bool& restart, std::int32_t knownCount);
  void ComplementRangeIntoBitmap(TRecordsBitmap& bitmap, std::uint8_t kind, const std::uint8_t* lowKey,
                                 const std::uint8_t* highKey, std::uint16_t comparedLength, bool& restart);
  void EvaluateServedComparison(TRecordsBitmap& bitmap, TExpToken* node, bool& restart);
  void EvaluateServedList(TRecordsBitmap& bitmap, TExpToken* node, bool& restart);
  // TEXTSEARCH = TRUE from index 32; record by record where the index cannot
  // list the records (a search of stop words only, a prefix a stop word has).
  void EvaluateTextSearch(TRecordsBitmap& bitmap, TExpToken* node, bool& restart, std::uint8_t parentOperator);
};

// The column an index would answer the condition for: the left operand of a
// comparison (binary, or a partial or case-insensitive string comparison) or
// the tested value of IN and BETWEEN, when it is a column, or UPPER or LOWER
// of one on a case-insensitive node; nullptr for any other node.
// wantCaseInsensitive: the index must be case-insensitive (UPPER, LOWER, or a
// case-insensitive string comparison).
const TExpToken* ServedColumnOf(const TExpToken* node, bool& wantCaseInsensitive);

// Whether the node is TEXTSEARCH (constant IN column) = TRUE on one of the
// cursor's full-text fields: what index 32 can answer.
bool IsTextSearchOfIndex(const TDataCursor& cursor, const TExpToken* node);
// The search text of TEXTSEARCH's constant argument (empty for NULL).
std::string TextSearchConstant(const TExpToken& text);

}  // namespace kiri
