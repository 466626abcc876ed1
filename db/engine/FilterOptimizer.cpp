// Index range scans for filters and the filter optimiser.
//
// Range keys. A comparison of a column with a constant becomes a low and a
// high key of an index whose first key field is the column; the keys between
// them (both included) are the records that pass. = K is [K, K] over the
// compared length (a prefix when a partial length is given), > K is
// [K + 1, highest], >= K is [K, highest], < K is [lowest, K - 1], <= K is
// [lowest, K], is null every key whose null byte is 0, is not null every key
// whose null byte is 1; <> K is the = range, inverted by the caller. A
// descending index has the two keys exchanged and filled the other way.
//
// The optimiser marks each node of a filter with what an index can answer:
// 2 the whole subtree, 1 part of it (an AND with one side answered), 0 none.
// It serves a condition only where the index's answer is the one evaluation
// gives, whatever indexes the table has. Left to evaluation, record by record:
//   - ordering comparisons and BETWEEN with a NULL constant or bound
//   - < and <= on strings (evaluation takes a NULL string as the empty text)
//   - ordering comparisons of booleans and bytes (they have no order)
//   - a constant of another type than the column, or a string constant longer
//     than the column's key holds
//   - an index whose first field is descending while the index is not (its
//     keys are stored inverted, or compare backwards in that field alone)
//   - in a table with a language: ordering comparisons, BETWEEN and partial
//     compares of strings (the locale's collation does not keep the key
//     ranges built from the sort map)
//   - TEXTSEARCH other than compared = with TRUE, or on a field that is no
//     full-text field, or with a search text that is no constant
// An estimate on an index without subtree counts is unknown (-1).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "db/engine/DataCursor.h"
#include "db/support/ExpTree.h"
#include "db/support/IndexKey.h"

namespace kiri {

namespace {

bool IsComparison(std::uint8_t op) { return op >= opEqual && op <= opLessEqual; }

bool IsOrdering(std::uint8_t op) { return op >= opGreater && op <= opLessEqual; }

const TExpToken* ColumnOrCaseFunction(const TExpToken* operand, bool caseInsensitive, bool& wantCaseInsensitive) {
  if (operand == nullptr) return nullptr;
  if (operand->Kind == nkColumn) {
    wantCaseInsensitive = false;
    return operand;
  }
  if (caseInsensitive && IsCaseFunctionOfColumn(operand)) {
    wantCaseInsensitive = true;
    return operand->Arguments[0];
  }
  return nullptr;
}

}  // namespace

bool IsTextSearchOfIndex(const TDataCursor& cursor, const TExpToken* node) {
  if (node == nullptr || node->Kind != nkBinary || node->OpCode != opEqual) return false;
  const TExpToken* search = node->Left;
  const TExpToken* truth = node->Right;
  if (!IsTextSearchFunction(search) || search->ArgumentCount() != 2) return false;
  // Only the comparison with TRUE means "holds every word"; any other is left
  // to evaluation, which compares the function's result.
  if (truth == nullptr || truth->Kind != nkConstant || truth->DataType != eftBoolean || truth->IsNull ||
      truth->Data == nullptr || truth->BufferCapacity < 2 || (truth->Data[0] | truth->Data[1]) == 0)
    return false;
  const TExpToken* text = search->GetArgument(0);
  const TExpToken* column = search->GetArgument(1);
  if (text == nullptr || text->Kind != nkConstant || column == nullptr || column->Kind != nkColumn) return false;
  return cursor.IsTextIndexField(column->FieldNo);
}

std::string TextSearchConstant(const TExpToken& text) {
  if (text.IsNull || text.Data == nullptr || text.BufferCapacity <= 0) return {};
  const std::size_t room = static_cast<std::size_t>(
      std::min(text.BufferCapacity, text.DataSize > 0 ? text.DataSize : text.BufferCapacity));
  const auto* bytes = reinterpret_cast<const char*>(text.Data);
  return std::string(bytes, strnlen(bytes, room));
}

const TExpToken* ServedColumnOf(const TExpToken* node, bool& wantCaseInsensitive) {
  wantCaseInsensitive = false;
  if (node == nullptr) return nullptr;
  switch (node->Kind) {
    case nkBinary:
      if (!IsComparison(node->OpCode)) return nullptr;
      return ColumnOrCaseFunction(node->Left, node->CaseInsensitive, wantCaseInsensitive);
    case nkStringCompare: {
      if (node->OpCode != opEqual && node->OpCode != opNotEqual) return nullptr;
      const TExpToken* column = ColumnOrCaseFunction(node->Left, node->CaseInsensitive, wantCaseInsensitive);
      if (column != nullptr && node->CaseInsensitive) wantCaseInsensitive = true;
      return column;
    }
    case nkPredicate:
      if (node->OpCode != opInList && node->OpCode != opNotInList && node->OpCode != opBetween &&
          node->OpCode != opNotBetween)
        return nullptr;
      return ColumnOrCaseFunction(node->GetArgument(0), node->CaseInsensitive, wantCaseInsensitive);
    default:
      return nullptr;
  }
}

// --- Choosing an index ------------------------------------------------------------------

bool TDataCursor::SelectIndexForField(std::uint16_t fieldNo, bool caseInsensitive, bool anyCase) {
  if (!Table || IsRemote()) return false;
  const std::uint8_t count = GetSecondaryIndexCount();
  for (std::uint8_t i = HasNoPrimaryKey() ? 1 : 0; i <= count; ++i) {
    const TIndexDesc desc = Table->GetIndexDesc(i);
    if (desc.FieldCount() == 0 || desc.FieldNumber(0) != fieldNo) continue;
    // A first field that sorts descending in an ascending index: without a
    // language its keys are stored inverted, with one only that field
    // compares backwards while the rest of the key does not; either way its
    // ranges would not be the ones built here.
    if (desc.FieldDescending(0) && !desc.Descending()) continue;
    TFieldDesc field;
    if (!Table->FindFieldDescByNumber(fieldNo, field)) return false;
    if (!anyCase && field.Type() == eftString && desc.CaseInsensitive() != caseInsensitive) continue;
    SetCurrentIndexNumber(i);
    return true;
  }
  return false;
}

// --- Keys -------------------------------------------------------------------------------

// Whether byte i of a key of the current index is a string character that the
// language's collation orders (never in language 0 or the deleted-records index;
// null bytes and other fields are plain bytes).
bool TDataCursor::IsCollatedKeyByte(int i) const {
  if (LanguageId == 0 || CurrentIndex == kDeletedIndex) return false;
  int s = 0;
  for (const TFieldDesc& field : IndexKey.Fields) {
    const int end = s + 1 + GetKeySize(field.TypeDesc());
    if (i < end) return i > s && field.Type() == eftString;
    s = end;
  }
  return false;
}

void TDataCursor::IncrementKey(std::uint8_t* key, std::uint16_t length) const {
  for (int i = length - 1; i >= 0; --i) {
    if (IsCollatedKeyByte(i)) {
      const auto* at = std::find(SortMap.begin(), SortMap.end(), key[i]);
      std::size_t next = at == SortMap.end() ? SortMap.size() : static_cast<std::size_t>(at - SortMap.begin()) + 1;
      while (next < SortMap.size() && CompareLocaleChars(LanguageId, SortId, static_cast<char>(SortMap[next]),
                                                         static_cast<char>(key[i])) == 0)
        ++next;
      if (next < SortMap.size()) {
        key[i] = SortMap[next];
        return;
      }
      key[i] = SortMap[0];
    } else {
      if (key[i] != 0xFF) {
        ++key[i];
        return;
      }
      key[i] = 0;
    }
  }
  // The carry ran past the first byte: the highest key over those bytes.
  std::vector<std::uint8_t> highest(kMaxKeyLength, 0);
  SetHighestKey(highest.data());
  std::memcpy(key, highest.data(), length);
}

void TDataCursor::DecrementKey(std::uint8_t* key, std::uint16_t length) const {
  for (int i = length - 1; i >= 0; --i) {
    if (IsCollatedKeyByte(i)) {
      const auto* at = std::find(SortMap.begin(), SortMap.end(), key[i]);
      std::ptrdiff_t prev = at == SortMap.end() ? -1 : (at - SortMap.begin()) - 1;
      while (prev >= 0 && CompareLocaleChars(LanguageId, SortId, static_cast<char>(SortMap[prev]),
                                             static_cast<char>(key[i])) == 0)
        --prev;
      if (prev >= 0) {
        key[i] = SortMap[static_cast<std::size_t>(prev)];
        return;
      }
      key[i] = SortMap[255];
    } else {
      if (key[i] != 0) {
        --key[i];
        return;
      }
      key[i] = 0xFF;
    }
  }
  std::vector<std::uint8_t> lowest(kMaxKeyLength, 0);
  SetLowestKey(lowest.data());
  std::memcpy(key, lowest.data(), length);
}

void TDataCursor::BuildRangeKeys(std::uint8_t kind, std::uint8_t fieldType, std::uint8_t* highKey,
                                 std::uint8_t* lowKey, bool descending, std::uint16_t partialLength,
                                 std::uint16_t keySize) const {
  const std::uint16_t length = IndexKey.KeyLength;
  if (kind != opBetween && kind != opNotBetween) {
    const std::uint16_t e = fieldType == eftString ? keySize : static_cast<std::uint16_t>(keySize + 1);
    if (kind == opGreater) IncrementKey(lowKey, e);
    if (kind == opLess) DecrementKey(lowKey, e);
    if (kind == opLess || kind == opLessEqual) {
      std::memcpy(highKey, lowKey, length);
      SetLowestKey(lowKey);
    } else {
      SetHighestKey(highKey);
    }
  }
  if (kind != opIsNull) lowKey[0] = highKey[0] = 1;
  std::uint16_t compared;
  if (kind == opIsNull || kind == opIsNotNull) {
    compared = 1;
  } else {
    compared = partialLength > 0 ? static_cast<std::uint16_t>(partialLength + 1)
                                 : static_cast<std::uint16_t>(keySize + 1);
  }
  if (kind >= opIsNull && kind <= opNotEqual) {
    std::memcpy(highKey, lowKey, length);
  } else if (descending) {
    std::swap_ranges(lowKey, lowKey + length, highKey);
  }
  if (!descending) {
    FillKeyLowFrom(lowKey, compared);
    FillKeyHighFrom(highKey, compared);
  } else {
    FillKeyHighFrom(lowKey, compared);
    FillKeyLowFrom(highKey, compared);
  }
}

bool TDataCursor::EncodeConstantKey(const TExpToken* column, const TExpToken* constant, std::uint8_t* key) const {
  if (IndexKey.Fields.empty() || column == nullptr || constant == nullptr) return false;
  const TFieldDesc& field = IndexKey.Fields[0];
  if (field.FieldNumber() != column->FieldNo || field.Type() == eftBlob) return false;
  if (constant->IsNull) {
    key[0] = 0;
    return true;
  }
  if (constant->DataType != field.Type()) return false;
  const std::uint16_t keySize = GetKeySize(field.TypeDesc());
  std::uint8_t value[kKeyValueRoom + 1] = {};
  const std::size_t room = constant->Data ? static_cast<std::size_t>(constant->BufferCapacity) : 0;
  if (field.Type() == eftString) {
    const std::size_t n = room ? strnlen(reinterpret_cast<const char*>(constant->Data), room) : 0;
    // A text the key cannot hold whole would match the stored values it starts with.
    if (n + 1 > keySize || n > kKeyValueRoom) return false;
    if (n) std::memcpy(value, constant->Data, n);
  } else {
    const std::size_t size = std::min<std::size_t>(field.StoredSize(), kKeyValueRoom);
    std::memcpy(value, constant->Data, std::min(size, room));
  }
  key[0] = 1;
  EncodeFieldKey(field.TypeDesc(), value, key, LanguageId, SortId, false, IndexKey.CaseInsensitive);
  return true;
}

std::int32_t TDataCursor::EstimateRangeCount(std::uint8_t kind, const TExpToken* column,
                                             std::uint16_t partialLength, const TExpToken* constant) {
  if (IndexKey.Fields.empty() || IndexKey.NoSubtreeCounts) return -1;
  std::vector<std::uint8_t> low(kMaxKeyLength, 0);
  std::vector<std::uint8_t> high(kMaxKeyLength, 0);
  if (constant == nullptr || constant->IsNull) {
    if (kind == opEqual) kind = opIsNull;
    if (kind == opNotEqual) kind = opIsNotNull;
  } else if (!EncodeConstantKey(column, constant, low.data())) {
    return -1;
  }
  const TFieldDesc& field = IndexKey.Fields[0];
  BuildRangeKeys(kind, field.Type(), high.data(), low.data(), IndexKey.Descending, partialLength,
                 GetKeySize(field.TypeDesc()));
  for (;;) {
    bool restart = false;
    const std::int32_t count = CountKeysInRange(low.data(), high.data(), restart);
    if (!restart) return count;
  }
}

// --- The optimiser ----------------------------------------------------------------------

namespace {

struct TOptimizer {
  TDataCursor& Cursor;
  bool Estimate;
  bool CheckCost;

  static void Reset(TExpToken* node) {
    node->Optimizer.OptimizeLevel = 0;
    node->Optimizer.CostRejected = false;
    node->Optimizer.EstimatedCount = -1;
    node->Optimizer.EstimatedCost = -1;
  }

  // A constant the index answers for in a range of that kind on that column.
  static bool ServableConstant(const TExpToken* constant, const TExpToken* column, std::uint8_t kind) {
    if (constant == nullptr || constant->Kind != nkConstant) return false;
    const std::uint8_t type = column->DataType;
    if (type == eftBlob || type == 0) return false;
    if (constant->IsNull) return kind == opEqual || kind == opNotEqual;
    if (constant->DataType != type) return false;
    if (IsOrdering(kind) || kind == opBetween || kind == opNotBetween) {
      if (type == eftBoolean || type == eftBytes) return false;
      if (type == eftString && (kind == opLess || kind == opLessEqual)) return false;
      // Evaluation orders a NULL string as the empty text.
      if (type == eftString && (constant->Data == nullptr || constant->Data[0] == 0)) return false;
      if (type == eftFloat || type == eftTimeStamp) {
        double v = 0;
        std::memcpy(&v, constant->Data, sizeof v);
        if (std::isnan(v)) return false;
      }
    }
    return true;
  }

  // Finds the index for the column (the caller's index comes back afterwards)
  // and notes the verdict; count gives the estimate on the chosen index.
  template <class Count>
  std::uint8_t Serve(TExpToken* node, const TExpToken* column, bool wantCaseInsensitive,
                     std::initializer_list<const TExpToken*> constants, Count&& count) {
    TDataCursor::TIndexKeep keep(Cursor);
    if (!Cursor.SelectIndexForField(column->FieldNo, wantCaseInsensitive, false)) return 0;
    std::vector<std::uint8_t> key(kMaxKeyLength, 0);
    for (const TExpToken* constant : constants)
      if (!Cursor.EncodeConstantKey(column, constant, key.data())) return 0;
    return Verdict(node, count);
  }

  template <class Count>
  std::uint8_t ServeList(TExpToken* node, const TExpToken* column, bool wantCaseInsensitive, Count&& count) {
    TDataCursor::TIndexKeep keep(Cursor);
    if (!Cursor.SelectIndexForField(column->FieldNo, wantCaseInsensitive, false)) return 0;
    std::vector<std::uint8_t> key(kMaxKeyLength, 0);
    for (std::size_t i = 1; i < node->ArgumentCount(); ++i)
      if (!Cursor.EncodeConstantKey(column, node->GetArgument(i), key.data())) return 0;
    return Verdict(node, count);
  }

  template <class Count>
  std::uint8_t Verdict(TExpToken* node, Count&& count) {
    if (!Estimate) return node->Optimizer.OptimizeLevel = 2;
    const std::int32_t n = count();
    node->Optimizer.EstimatedCount = n;
    node->Optimizer.EstimatedCost = n < 0 ? -1 : n * static_cast<std::int32_t>(Cursor.GetKeyLength());
    node->Optimizer.OptimizeLevel = 2;
    const std::int32_t limit = static_cast<std::int32_t>(std::trunc(0.9 * Cursor.GetTableRecordCount()));
    if (CheckCost && n >= 0 && n > limit) {
      node->Optimizer.OptimizeLevel = 0;
      node->Optimizer.CostRejected = true;
    }
    return node->Optimizer.OptimizeLevel;
  }

  // With a language, keys of strings compare through the locale's collation,
  // where a key filled or stepped character by character does not bound the
  // texts that evaluation finds on either side: only whole values are served.
  bool LocaleRefuses(const TExpToken* column, std::uint8_t kind, std::uint16_t partial) const {
    if (Cursor.GetLanguageId() == 0 || column->DataType != eftString) return false;
    return partial > 0 || IsOrdering(kind) || kind == opBetween || kind == opNotBetween;
  }

  std::uint8_t Comparison(TExpToken* node) {
    bool wantCi = false;
    const TExpToken* column = ServedColumnOf(node, wantCi);
    if (column == nullptr || column->Kind != nkColumn) return 0;
    const std::uint8_t kind = node->OpCode;
    if (!ServableConstant(node->Right, column, kind)) return 0;
    const std::uint16_t partial =
        node->Kind == nkStringCompare ? static_cast<std::uint16_t>(std::max(0, node->PartialLength)) : 0;
    if (LocaleRefuses(column, kind, partial)) return 0;
    return Serve(node, column, wantCi, {node->Right},
                 [&] { return Cursor.EstimateRangeCount(kind, column, partial, node->Right); });
  }

  // TEXTSEARCH (...) = TRUE on a full-text field: index 32 lists the records
  // that hold every searched word. No counts are kept for it.
  std::uint8_t TextSearch(TExpToken* node) {
    if (!IsTextSearchOfIndex(Cursor, node)) return 0;
    return node->Optimizer.OptimizeLevel = 2;
  }

  std::uint8_t List(TExpToken* node) {
    bool wantCi = false;
    const TExpToken* column = ServedColumnOf(node, wantCi);
    if (column == nullptr || node->ArgumentCount() < 2) return 0;
    for (std::size_t i = 1; i < node->ArgumentCount(); ++i)
      if (!ServableConstant(node->GetArgument(i), column, opEqual)) return 0;
    return ServeList(node, column, wantCi, [&] {
      std::int32_t smallest = -1;
      for (std::size_t i = 1; i < node->ArgumentCount(); ++i) {
        const std::int32_t n = Cursor.EstimateRangeCount(opEqual, column, 0, node->GetArgument(i));
        if (n < 0) return -1;
        smallest = smallest < 0 ? n : std::min(smallest, n);
      }
      return smallest;
    });
  }

  std::uint8_t Between(TExpToken* node) {
    bool wantCi = false;
    const TExpToken* column = ServedColumnOf(node, wantCi);
    if (column == nullptr || node->ArgumentCount() != 3) return 0;
    const TExpToken* low = node->GetArgument(1);
    const TExpToken* high = node->GetArgument(2);
    if (!ServableConstant(low, column, node->OpCode) || !ServableConstant(high, column, node->OpCode)) return 0;
    if (low->IsNull || high->IsNull) return 0;
    if (LocaleRefuses(column, node->OpCode, 0)) return 0;
    return Serve(node, column, wantCi, {low, high}, [&] {
      const std::int32_t a = Cursor.EstimateRangeCount(opGreaterEqual, column, 0, low);
      const std::int32_t b = Cursor.EstimateRangeCount(opLessEqual, column, 0, high);
      if (a < 0 || b < 0) return -1;
      return std::min(a, b);
    });
  }

  std::uint8_t AndOr(TExpToken* node) {
    TExpToken* left = node->Left;
    TExpToken* right = node->Right;
    Optimize(left);
    Optimize(right);
    const auto& ln = left->Optimizer;
    const auto& rn = right->Optimizer;
    const bool isAnd = node->OpCode == opAnd;
    if (ln.EstimatedCount >= 0 && rn.EstimatedCount >= 0)
      node->Optimizer.EstimatedCount = isAnd ? std::min(ln.EstimatedCount, rn.EstimatedCount)
                                             : std::max(ln.EstimatedCount, rn.EstimatedCount);
    node->Optimizer.EstimatedCost =
        ln.EstimatedCost < 0 || rn.EstimatedCost < 0 ? -1 : ln.EstimatedCost + rn.EstimatedCost;
    // A range worth scanning together with another one is kept.
    if (CheckCost) {
      for (TExpToken* side : {left, right}) {
        TExpToken* other = side == left ? right : left;
        if (other->Optimizer.OptimizeLevel == 2 && side->Optimizer.OptimizeLevel == 0 &&
            side->Optimizer.CostRejected) {
          side->Optimizer.OptimizeLevel = 2;
          side->Optimizer.CostRejected = false;
        }
      }
    }
    const std::uint8_t a = left->Optimizer.OptimizeLevel;
    const std::uint8_t b = right->Optimizer.OptimizeLevel;
    std::uint8_t level = 0;
    if (isAnd) {
      if (a == 2 && b == 2) {
        level = 2;
      } else if (a >= 1 && b <= 1) {
        level = 1;
      } else if (b >= 1 && a <= 1) {
        level = 1;
        SwapOperands(node);
      }
    } else if (a == 2 && b == 2) {
      level = 2;
    }
    return node->Optimizer.OptimizeLevel = level;
  }

  std::uint8_t Optimize(TExpToken* node) {
    if (node == nullptr) return 0;
    Reset(node);
    switch (node->Kind) {
      case nkUnary:
        if (node->OpCode != opNot) return 0;
        Optimize(node->Left);
        if (node->Left) {
          node->Optimizer.OptimizeLevel = node->Left->Optimizer.OptimizeLevel;
          node->Optimizer.EstimatedCount = node->Left->Optimizer.EstimatedCount;
          node->Optimizer.EstimatedCost = node->Left->Optimizer.EstimatedCost;
        }
        return node->Optimizer.OptimizeLevel;
      case nkBinary:
        if (node->OpCode == opAnd || node->OpCode == opOr) return AndOr(node);
        if (IsComparison(node->OpCode)) {
          if (IsTextSearchFunction(node->Left)) return TextSearch(node);
          return Comparison(node);
        }
        return 0;
      case nkStringCompare:
        return Comparison(node);
      case nkPredicate:
        if (node->OpCode == opInList || node->OpCode == opNotInList) return List(node);
        if (node->OpCode == opBetween || node->OpCode == opNotBetween) return Between(node);
        return 0;
      default:
        return 0;
    }
  }
};

// The better of two conditions of an AND chain.
TExpToken* Better(TExpToken* a, TExpToken* b) {
  const auto& x = a->Optimizer;
  const auto& y = b->Optimizer;
  if (x.EstimatedCost >= 0 && y.EstimatedCost >= 0) return y.EstimatedCost < x.EstimatedCost ? b : a;
  if (x.OptimizeLevel == 0 && y.OptimizeLevel > 0) return b;
  if (x.OptimizeLevel == 1 && y.OptimizeLevel == 2) return b;
  return a;
}

// Marks the chain under an AND operand and returns its best condition.
TExpToken* BestOfChain(TExpToken* side, TExpToken* andNode, std::int32_t depth) {
  side->Parent = andNode;
  side->Optimizer.ChainDepth = depth;
  if (side->Kind != nkBinary || side->OpCode != opAnd || !side->Left || !side->Right) return side;
  TExpToken* l = BestOfChain(side->Left, side, depth + 1);
  TExpToken* r = BestOfChain(side->Right, side, depth + 1);
  return Better(l, r);
}

}  // namespace

std::uint8_t TDataCursor::OptimizeFilterNode(TExpToken* node, bool estimateCounts, bool checkCost) {
  if (node == nullptr) return 0;
  if (!Table || IsRemote()) {
    TOptimizer::Reset(node);
    return 0;
  }
  TIndexKeep keep(*this);
  TOptimizer optimizer{*this, estimateCounts, checkCost};
  return optimizer.Optimize(node);
}

void TDataCursor::ReorderAndChain(TExpToken* node) {
  if (node == nullptr) return;
  node->Optimizer.ChainDepth = 1;
  if (node->Kind != nkBinary || node->OpCode != opAnd || !node->Left || !node->Right) return;
  TExpToken* bl = BestOfChain(node->Left, node, 2);
  TExpToken* br = BestOfChain(node->Right, node, 2);
  TExpToken* best = Better(bl, br);
  if (best == bl) {
    if (bl->Optimizer.ChainDepth > br->Optimizer.ChainDepth) {
      ExchangeSubtrees(bl, br);
      SwapOperands(node);
    }
  } else if (br->Optimizer.ChainDepth > bl->Optimizer.ChainDepth) {
    ExchangeSubtrees(bl, br);
  } else {
    SwapOperands(node);
  }
  ReorderAndChain(node->Left);
  ReorderAndChain(node->Right);
}

}  // namespace kiri
