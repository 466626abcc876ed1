// Key ranges and record bitmaps: the lowest and highest keys and the fills of
// partial keys, counting and scanning the keys between two keys, and the
// in-use, range, filter and visible-records bitmaps through which the cursor
// presents its records in natural order and whenever a filter is active.
//
// The three bitmaps are sized to the table's record slots (its highest record
// number) whenever they are rebuilt:
//   InUseBitmap    records in use: every slot when the table has no deleted
//                  record, else the complement of index 31's deleted keys
//   RangeBitmap    records whose key lies in the range (record count 0 without one)
//   each filter's  the records that pass it (Filter.h), evaluated over InUse
//     Bitmap       AND Range
//   VisibleBitmap  InUse AND Range (when a range is set) AND every active
//                  filter's bitmap: what the cursor presents
// A rebuild scans index pages; a scan that meets another user's change starts
// its pass again on the refreshed headers.

#include <algorithm>
#include <cstring>

#include "db/engine/DataCursor.h"

namespace kiri {

namespace {

// Marks a flag for the length of a scope.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : Flag(flag) { Flag = true; }
  ~TFlagScope() { Flag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& Flag;
};

}  // namespace

std::int32_t TDataCursor::GetRecordSlotCount() const { return Table ? Table->GetLastRecordNumber() : 0; }

// --- Lowest, highest and filled keys ----------------------------------------------------

void TDataCursor::FillKey(std::uint8_t* key, std::uint16_t position, bool high) const {
  const std::uint16_t length = IndexKey.KeyLength;
  const std::uint8_t plain = high ? 0xFF : 0x00;
  const std::uint8_t character = high ? SortMap[255] : SortMap[0];
  if (CurrentIndex == kTextIndex) {
    const int from = kTkWord + std::max(0, position - 1);
    for (int i = from; i < kTkWord + kTkWordRoom && i < length; ++i) key[i] = character;
    for (int i = kTkIdentity; i < length; ++i) key[i] = plain;
    return;
  }
  if (LanguageId == 0 || CurrentIndex == kDeletedIndex) {
    for (int i = position; i < length; ++i) key[i] = plain;
    return;
  }
  int s = 0;
  for (const TFieldDesc& field : IndexKey.Fields) {
    const int end = s + 1 + GetKeySize(field.TypeDesc());
    const std::uint8_t fill = field.Type() == eftString ? character : plain;
    for (int i = std::max<int>(s, position); i < end && i < length; ++i) key[i] = fill;
    s = end;
  }
  for (int i = std::max<int>(s, position); i < length; ++i) key[i] = plain;
}

void TDataCursor::FillKeyLowFrom(std::uint8_t* key, std::uint16_t position) const { FillKey(key, position, false); }

void TDataCursor::FillKeyHighFrom(std::uint8_t* key, std::uint16_t position) const { FillKey(key, position, true); }

void TDataCursor::SetLowestKey(std::uint8_t* key) const {
  std::memset(key, 0, IndexKey.KeyLength);
  if (CurrentIndex == kTextIndex || (LanguageId != 0 && CurrentIndex != kDeletedIndex)) {
    FillKey(key, 0, false);
    if (CurrentIndex != kTextIndex) {
      // The null bytes of the lowest key are 0.
      int s = 0;
      for (const TFieldDesc& field : IndexKey.Fields) {
        if (s < IndexKey.KeyLength) key[s] = 0;
        s += 1 + GetKeySize(field.TypeDesc());
      }
    } else {
      std::memset(key, 0, kTkWord);
    }
  }
}

void TDataCursor::SetHighestKey(std::uint8_t* key) const {
  std::memset(key, 0xFF, IndexKey.KeyLength);
  if (CurrentIndex == kTextIndex || (LanguageId != 0 && CurrentIndex != kDeletedIndex)) {
    FillKey(key, 0, true);
    if (CurrentIndex != kTextIndex) {
      int s = 0;
      for (const TFieldDesc& field : IndexKey.Fields) {
        if (s < IndexKey.KeyLength) key[s] = 1;
        s += 1 + GetKeySize(field.TypeDesc());
      }
    } else {
      std::memset(key, 0xFF, kTkWord);
    }
  }
}

// --- Counting and scanning --------------------------------------------------------------

std::int32_t TDataCursor::CountKeysInRange(const std::uint8_t* low, const std::uint8_t* high, bool& restart) {
  restart = false;
  if (CompareKeys(low, high, IndexKey.KeyLength) > 0) return 0;
  try {
    const std::int32_t first = FirstOrdinalOnce(low);
    const std::int32_t last = LastOrdinalOnce(high);
    if (first == 0 || last == 0) return 0;
    return std::max(0, last - first + 1);
  } catch (const TChangeSeen&) {
    restart = true;
    return 0;
  }
}

void TDataCursor::ScanKeysOnce(const std::uint8_t* low, const std::uint8_t* high, TRecordsBitmap& bitmap) {
  bitmap.ClearAllRecords();
  const std::uint16_t length = IndexKey.KeyLength;
  if (CompareKeys(low, high, length) > 0) return;
  TPage* root = FetchRootOrRestart();
  if (!root) return;
  TPageGuard page(Table->GetIndexFile(), root);
  std::int32_t count = 1;
  int slot = 1;
  for (;;) {
    slot = page.Get()->SeekFirstInRange(*this, low, count);
    if (page.Get()->IsLeaf()) break;
    if (!page.Get()->IsBranch()) RaiseIndexCorrupt();
    page.Reset(FetchPageOrRestart(page.Get()->GetRef(slot)));
  }
  // The slot reached is below the low key only when every key of its leaf is.
  if (CompareKeys(page.Get()->GetKey(slot), low, length) < 0) ++slot;
  for (;;) {
    if (!page.Get()->CollectRecordNumbers(*this, high, slot, bitmap)) return;
    const std::int32_t next = page.Get()->NextPage;
    if (next == 0) return;
    page.Reset(FetchLeafOrRestart(next));
    slot = 1;
  }
}

void TDataCursor::ScanKeysIntoBitmap(const std::uint8_t* low, const std::uint8_t* high, bool& restart,
                                     TRecordsBitmap& bitmap) {
  restart = false;
  try {
    ScanKeysOnce(low, high, bitmap);
  } catch (const TChangeSeen&) {
    restart = true;
  }
}

// --- The record bitmaps -----------------------------------------------------------------

void TDataCursor::BuildRangeBitmap(bool& restart) {
  restart = false;
  if (!RangeActive) {
    RangeBitmap->SetRecordCount(0);
    return;
  }
  RangeBitmap->SetRecordCount(VisibleBitmap->RecordCount);
  ScanKeysIntoBitmap(RangeStartKey.data(), RangeEndKey.data(), restart, *RangeBitmap);
}

void TDataCursor::BuildInUseBitmap(bool& restart) {
  restart = false;
  VisibleInStep = false;
  VisibleCurrent = false;
  // A whole bitmap of the same record count is whole still: nothing but the
  // in-use bookkeeping here changes its bits, and that clears the flag.
  const bool whole = InUseWhole && InUseBitmap->RecordCount == VisibleBitmap->RecordCount;
  InUseWhole = false;
  InUseBitmap->SetRecordCount(VisibleBitmap->RecordCount);
  if (GetTableRecordCount() == GetRecordSlotCount()) {
    if (!whole) InUseBitmap->IncludeAllRecords();
    InUseWhole = true;
    return;
  }
  TIndexSwitch deleted(*this, kDeletedIndex);
  std::uint8_t low[kDeletedKeyLength] = {1, 0, 0, 0, 0};
  std::uint8_t high[kDeletedKeyLength] = {1, 0xFF, 0xFF, 0xFF, 0xFF};
  ScanKeysIntoBitmap(low, high, restart, *InUseBitmap);
  if (!restart) InUseBitmap->InvertBitmap();
}

void TDataCursor::SizeBitmaps() {
  const std::int32_t slots = GetRecordSlotCount();
  if (slots < VisibleBitmap->RecordCount) {
    VisibleInStep = false;
    VisibleCurrent = false;
  }
  VisibleBitmap->SetRecordCount(slots);
  if (slots == 0) {
    RangeBitmap->SetRecordCount(0);
    InUseBitmap->SetRecordCount(0);
    InUseWhole = false;
  }
}

bool TDataCursor::RebuildPass(TFilter* only) {
  if (!UseBitmap) return true;
  SizeBitmaps();
  if (VisibleBitmap->RecordCount == 0) return true;
  bool restart = false;
  BuildRangeBitmap(restart);
  if (!restart) BuildInUseBitmap(restart);
  if (restart) return false;
  for (std::size_t i = 0; i < Filters.size(); ++i) {
    TFilter& filter = *Filters[i];
    if (!filter.Active || (only && &filter != only)) continue;
    if (!filter.ReadsCandidates()) {
      // An index answers the filter: the candidates are not copied only to be cleared.
      filter.Bitmap->ClearAllRecords();
      filter.Bitmap->SetRecordCount(InUseBitmap->RecordCount);
      filter.Evaluate(restart);
      if (restart) return false;
      continue;
    }
    // The candidates: the records in use within the range, and for a filter
    // evaluated last that is not fully served, only those the filters before
    // it admit.
    filter.Bitmap->CopyFrom(*InUseBitmap);
    if (RangeActive) filter.Bitmap->AndBitmap(*RangeBitmap);
    if (filter.OptimizeLevel != 2 && filter.EvaluateLast) {
      for (std::size_t j = 0; j < i; ++j) {
        if (Filters[j]->Active && Filters[j]->Bitmap->RecordCount == filter.Bitmap->RecordCount)
          filter.Bitmap->AndBitmap(*Filters[j]->Bitmap);
      }
    }
    filter.Evaluate(restart);
    if (restart) return false;
  }
  return true;
}

void TDataCursor::RebuildFilterBitmaps() {
  if (RebuildingBitmaps || ComputingRangePositions || !Table) return;
  TFlagScope rebuilding(RebuildingBitmaps);
  while (!RebuildPass(nullptr)) {
  }
}

void TDataCursor::RefreshFilter(TFilter* filter) {
  if (RebuildingBitmaps || ComputingRangePositions || !Table || !filter || !filter->Active) return;
  if (VisibleBitmap->RecordCount == 0) {
    RebuildFilterBitmaps();
    return;
  }
  TFlagScope rebuilding(RebuildingBitmaps);
  while (!RebuildPass(filter)) {
  }
}

void TDataCursor::FinishVisibleBitmap() {
  if (RebuildingBitmaps || ComputingRangePositions || !UseBitmap) return;
  VisibleInStep = false;
  VisibleCurrent = false;
  if (VisibleBitmap->RecordCount == 0) {
    VisibleCount = 0;
    return;
  }
  const std::int32_t records = VisibleBitmap->RecordCount;
  // With the first active filter's bitmap covering the same records, the
  // in-use records are ANDed with it in one step over the words the filter's
  // records lie in, rather than copied whole and then mostly cleared.
  const TFilter* first = nullptr;
  if (InUseBitmap->RecordCount == records) {
    for (const auto& filter : Filters) {
      if (!filter->Active) continue;
      if (filter->Bitmap->RecordCount == records) first = filter.get();
      break;
    }
  }
  if (first) {
    VisibleBitmap->SetToAnd(*InUseBitmap, *first->Bitmap);
  } else {
    VisibleBitmap->CopyFrom(*InUseBitmap);
    VisibleBitmap->SetRecordCount(records);
  }
  bool filtered = first != nullptr;
  for (const auto& filter : Filters) {
    if (!filter->Active || filter.get() == first) continue;
    VisibleBitmap->AndBitmap(*filter->Bitmap);
    filtered = true;
  }
  if (RangeActive) VisibleBitmap->AndBitmap(*RangeBitmap);
  VisibleCount = RangeActive || filtered ? VisibleBitmap->CountRecords() : GetTableRecordCount();
  if (!RangeActive && !filtered) {
    // A whole in-use bitmap, cut or grown to the visible record count, needs no count.
    VisibleInStep = true;
    VisibleBits = InUseWhole ? std::min(records, InUseBitmap->RecordCount) : VisibleBitmap->CountRecords();
    VisibleSourceRecords = InUseBitmap->RecordCount;
    VisibleBuiltRecords = VisibleBitmap->RecordCount;
  }
}

void TDataCursor::FinishVisibleRecord(std::int32_t recordNumber) {
  if (RebuildingBitmaps || ComputingRangePositions || !UseBitmap) return;
  // Without filter and range the visible bitmap is the in-use bitmap cut to
  // its own record count, so one changed record changes one bit of it.
  if (!VisibleInStep || RangeActive || HasActiveFilter() || VisibleBitmap->RecordCount == 0 ||
      InUseBitmap->RecordCount < VisibleSourceRecords || VisibleBitmap->RecordCount < VisibleBuiltRecords) {
    FinishVisibleBitmap();
    return;
  }
  const bool was = VisibleBitmap->IsRecordSet(recordNumber);
  const bool now = InUseBitmap->IsRecordSet(recordNumber) && recordNumber <= VisibleBitmap->RecordCount;
  if (now && !was) {
    VisibleBitmap->IncludeRecord(recordNumber);
    ++VisibleBits;
  } else if (was && !now) {
    VisibleBitmap->ExcludeRecord(recordNumber);
    --VisibleBits;
  }
  VisibleSourceRecords = InUseBitmap->RecordCount;
  VisibleBuiltRecords = VisibleBitmap->RecordCount;
  VisibleCount = GetTableRecordCount();
}

void TDataCursor::UpdateUseBitmap() {
  UseBitmap = HasActiveFilter() || IsNaturalOrder();
  if (!UseBitmap) {
    VisibleBitmap->SetRecordCount(0);
    RangeBitmap->SetRecordCount(0);
    InUseBitmap->SetRecordCount(0);
    VisibleCount = 0;
    VisibleInStep = false;
    VisibleCurrent = false;
    InUseWhole = false;
  }
}

void TDataCursor::FilterRecordChanged(std::int32_t recordNumber, const std::uint8_t* record) {
  if (!UseBitmap) return;
  const std::int32_t slots = GetRecordSlotCount();
  SizeBitmaps();
  if (slots == 0) return;
  if (RangeActive) {
    RangeBitmap->SetRecordCount(slots);
    std::vector<std::uint8_t> key(kMaxKeyLength, 0);
    BuildIndexKey(record, key.data());
    if (InRange(key.data())) {
      RangeBitmap->IncludeRecord(recordNumber);
    } else {
      RangeBitmap->ExcludeRecord(recordNumber);
    }
  } else {
    RangeBitmap->SetRecordCount(0);
  }
  InUseWhole = false;
  InUseBitmap->SetRecordCount(slots);
  InUseBitmap->IncludeRecord(recordNumber);
  for (const auto& filter : Filters) {
    if (!filter->Active) continue;
    if (filter->Bitmap->RecordCount < slots) filter->Bitmap->SetRecordCount(slots);
    filter->RecordChanged(recordNumber, record);
  }
}

void TDataCursor::FilterRecordRemoved(std::int32_t recordNumber) {
  if (!UseBitmap || VisibleBitmap->RecordCount == 0) return;
  if (RangeActive) RangeBitmap->ExcludeRecord(recordNumber);
  InUseWhole = false;
  InUseBitmap->ExcludeRecord(recordNumber);
  for (const auto& filter : Filters)
    if (filter->Active) filter->RecordRemoved(recordNumber);
  if (VisibleBitmap->IsRecordSet(recordNumber) && VisibleInStep) --VisibleBits;
  VisibleBitmap->ExcludeRecord(recordNumber);
  if (VisibleCount > 0) --VisibleCount;
}

}  // namespace kiri
