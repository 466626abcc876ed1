// Index navigation and ranges: choosing the current index, positioning through
// the index trees (first, last, by key, by position), moving by n records,
// ranges, positions and counts from the subtree counts, and finding the place
// again after other users' changes; the cursor's index keys.
//
// Positions count from 1 over the whole index: the running count of a descent
// starts at 1 at the root and adds, on every page, the keys before the slot the
// descent takes (TPage::CountBefore). Ranges only shift what GetRecNo reports.
//
// Every walk below fetches its pages through FetchPageOrRestart: a fetch whose
// change check saw another user's change throws TChangeSeen, the operation's
// bracket (RunRead) goes back to the bookmark on the refreshed headers and the
// operation starts again. The walks change the cursor's state only when they
// place it at their end, so a walk cut off by a change leaves the cursor as it
// was.

#include <algorithm>
#include <cstring>

#include "db/engine/DataCursor.h"
#include "db/engine/FileBytes.h"
#include "db/support/Names.h"
#include "platform/text/StringList.h"

namespace kiri {

// --- Walk state -------------------------------------------------------------------------

// A pinned page of the current index with a slot and the slot's position.
struct TDataCursor::TNav {
  explicit TNav(TDataCursor& cursor) : Cursor(cursor) {}
  // Gives the pin back on each way out, so a walk cut short by TChangeSeen or a raised error
  // leaves no page held.
  ~TNav() { Release(); }
  TNav(const TNav&) = delete;
  TNav& operator=(const TNav&) = delete;

  void Release() {
    if (Page) Cursor.ReleasePage(Page);
    Page = nullptr;
  }
  // Takes over the caller's pin on the new page. In calls such as
  // nav.Reset(FetchPageOrRestart(...)) the fetch runs first, so the old page stays pinned until
  // the new one is in hand, and a fetch that throws leaves this state untouched.
  void Reset(TPage* page) {
    Release();
    Page = page;
  }
  // Needs a page and a slot from 1 to KeyCount. The pointer leads into the pinned page, so it must
  // not be used after Reset or Release.
  const std::uint8_t* Key() const { return Page->GetKey(Slot); }
  std::int32_t Ref() const { return Page->GetRef(Slot); }

  TDataCursor& Cursor;
  TPage* Page = nullptr;
  int Slot = 0;
  // Counts over the whole index, not the range. Code that changes Slot must change this by the
  // same distance, because it is stepped along with the slot and not looked up again.
  std::int32_t Position = 0;
};

void TDataCursor::RaiseIndexCorrupt() const { Raise(KIRI_INDEXCORRUPT, {}, IndexKey.Name); }

// A reference of zero or less cannot name a page here and counts as a damaged index. Callers need
// no null check, since a fetch that fails leaves by exception.
TPage* TDataCursor::FetchPageOrRestart(std::int32_t number) {
  if (number <= 0) RaiseIndexCorrupt();
  TPage* page = nullptr;
  if (!GetPage(number, false, page)) throw TChangeSeen{};
  return page;
}

// For moves along the leaf chain and not for descents. The page is not yet owned by a TNav when
// the check fails, so it must be released by hand before the error is raised.
TPage* TDataCursor::FetchLeafOrRestart(std::int32_t number) {
  TPage* page = FetchPageOrRestart(number);
  if (!page->IsLeaf() || page->KeyCount <= 0) {
    ReleasePage(page);
    RaiseIndexCorrupt();
  }
  return page;
}

// Null means an empty index, either without a root or with a root that has no keys. Another user's
// change is kept apart from that by the exception, so callers may take null as a final answer.
TPage* TDataCursor::FetchRootOrRestart() {
  TPage* page = nullptr;
  bool changed = false;
  if (!GetRootPage(page, changed)) {
    if (changed) throw TChangeSeen{};
    return nullptr;
  }
  if (page->KeyCount <= 0) {
    // A root without keys holds nothing (an index emptied to its root).
    ReleasePage(page);
    return nullptr;
  }
  return page;
}

// The page is fetched a second time so that both states hold a pin of their own. Sharing one pin
// would release it twice once either state moved on or was destroyed.
void TDataCursor::CopyNav(const TNav& from, TNav& to) {
  if (from.Page) {
    TPage* again = FetchPageOrRestart(from.Page->GetNumber());
    to.Reset(again);
  } else {
    to.Reset(nullptr);
  }
  to.Slot = from.Slot;
  to.Position = from.Position;
}

// --- Small predicates -------------------------------------------------------------------

bool TDataCursor::InRange(const std::uint8_t* key) const {
  if (!RangeActive) return true;
  // CompareKeys is not a const member, so the cast is needed to call it from this const test.
  auto* self = const_cast<TDataCursor*>(this);
  return self->CompareKeys(key, RangeStartKey.data(), IndexKey.KeyLength) >= 0 &&
         self->CompareKeys(key, RangeEndKey.data(), IndexKey.KeyLength) <= 0;
}

bool TDataCursor::IsVisible(std::int32_t recordNumber) const { return VisibleBitmap->IsRecordSet(recordNumber); }

// A state without a page is not acceptable, which lets callers test a walk that found nothing. The
// bitmap is asked only when it is in use, because otherwise every key within the range may be
// stood on.
bool TDataCursor::Acceptable(const TNav& nav) const {
  return nav.Page && InRange(nav.Key()) && (!UseBitmap || IsVisible(nav.Ref()));
}

// --- Steps ------------------------------------------------------------------------------

bool TDataCursor::StepSlot(TNav& nav, bool forward) {
  // At either end of the leaf chain this returns false and leaves page, slot and position as they
  // were, so the caller still stands on the outermost key. FetchLeafOrRestart refuses leaves
  // without keys, which makes slot 1 and slot KeyCount valid on the neighbour.
  if (forward) {
    if (nav.Slot < nav.Page->KeyCount) {
      ++nav.Slot;
    } else {
      const std::int32_t next = nav.Page->NextPage;
      if (next == 0) return false;
      nav.Reset(FetchLeafOrRestart(next));
      nav.Slot = 1;
    }
    ++nav.Position;
    return true;
  }
  if (nav.Slot > 1) {
    --nav.Slot;
  } else {
    const std::int32_t prev = nav.Page->PrevPage;
    if (prev == 0) return false;
    nav.Reset(FetchLeafOrRestart(prev));
    nav.Slot = nav.Page->KeyCount;
  }
  --nav.Position;
  return true;
}

// The step family in one: a slot at a time until a key the cursor may stand
// on; false at the end of the index or on passing the range limit (the walk
// has then moved onto the key beyond it).
bool TDataCursor::Step(TNav& nav, bool forward) {
  for (;;) {
    if (!StepSlot(nav, forward)) return false;
    // The limit is tested before visibility. A run of hidden keys past the range therefore ends
    // the walk at its first key instead of being read to the end of the index.
    if (RangeActive) {
      const int c = forward ? CompareKeys(nav.Key(), RangeEndKey.data(), IndexKey.KeyLength)
                            : CompareKeys(nav.Key(), RangeStartKey.data(), IndexKey.KeyLength);
      // Only the limit ahead is compared. That lets a caller who has stepped one key past the end
      // turn round and step back in, since the backward step looks only at the start key.
      if (forward ? c > 0 : c < 0) return false;
    }
    if (!UseBitmap || IsVisible(nav.Ref())) return true;
  }
}

// --- Descents ---------------------------------------------------------------------------

bool TDataCursor::DescendFirst(TNav& nav) {
  TPage* root = FetchRootOrRestart();
  if (!root) return false;
  nav.Reset(root);
  // Slot 1 is taken on every level, so no keys are skipped on the way down and the position stays
  // 1.
  nav.Position = 1;
  while (nav.Page->IsBranch()) nav.Reset(FetchPageOrRestart(nav.Page->GetRef(1)));
  // The loop also ends on a page that is neither branch nor leaf, so the type is checked here
  // before a slot is set.
  if (!nav.Page->IsLeaf() || nav.Page->KeyCount <= 0) RaiseIndexCorrupt();
  nav.Slot = 1;
  return true;
}

// Adds up the keys left of the last child on each level, then the leaf's own keys. With children
// of 10, 20 and 5 keys the count goes from 1 to 31, and the leaf's fifth key gets position 31 + 5
// - 1 = 35.
bool TDataCursor::DescendLast(TNav& nav) {
  TPage* root = FetchRootOrRestart();
  if (!root) return false;
  nav.Reset(root);
  std::int32_t position = 1;
  while (nav.Page->IsBranch()) {
    position += nav.Page->CountBefore(nav.Page->KeyCount);
    nav.Reset(FetchPageOrRestart(nav.Page->GetRef(nav.Page->KeyCount)));
  }
  if (!nav.Page->IsLeaf() || nav.Page->KeyCount <= 0) RaiseIndexCorrupt();
  nav.Slot = nav.Page->KeyCount;
  nav.Position = position + nav.Page->KeyCount - 1;
  return true;
}

// The page seeks advance count by the keys they pass, so at the leaf it is the position of the
// chosen slot. That slot can still lie just outside the range, which StepIntoRange settles. Both
// range keys must be set for the current index.
bool TDataCursor::DescendInRange(TNav& nav, bool first) {
  TPage* root = FetchRootOrRestart();
  if (!root) return false;
  nav.Reset(root);
  std::int32_t count = 1;
  for (;;) {
    const int slot = first ? nav.Page->SeekFirstInRange(*this, RangeStartKey.data(), count)
                           : nav.Page->SeekLastInRange(*this, RangeEndKey.data(), count);
    if (nav.Page->IsLeaf()) {
      nav.Slot = slot;
      break;
    }
    if (!nav.Page->IsBranch()) RaiseIndexCorrupt();
    nav.Reset(FetchPageOrRestart(nav.Page->GetRef(slot)));
  }
  if (nav.Page->KeyCount <= 0) RaiseIndexCorrupt();
  nav.Position = count;
  return StepIntoRange(nav);
}

// Corrects a landing key by at most one place. It goes to the neighbouring leaf and not to the
// next slot, so it relies on the page seek leaving a key outside the range only at the leaf's
// edge; the position change of one is right only then.
bool TDataCursor::StepIntoRange(TNav& nav) {
  const std::uint16_t length = IndexKey.KeyLength;
  if (CompareKeys(nav.Key(), RangeStartKey.data(), length) < 0) {
    if (nav.Page->NextPage == 0) return false;
    nav.Reset(FetchLeafOrRestart(nav.Page->NextPage));
    nav.Slot = 1;
    ++nav.Position;
    if (CompareKeys(nav.Key(), RangeStartKey.data(), length) < 0) return false;
    // The far limit is tested too, because a range can fall between two keys. With keys 10 and 20
    // and the range 15 to 18, the step from 10 reaches 20, which is past the end, so the range is
    // empty.
    return CompareKeys(nav.Key(), RangeEndKey.data(), length) <= 0;
  }
  if (CompareKeys(nav.Key(), RangeEndKey.data(), length) > 0) {
    if (nav.Page->PrevPage == 0) return false;
    nav.Reset(FetchLeafOrRestart(nav.Page->PrevPage));
    nav.Slot = nav.Page->KeyCount;
    --nav.Position;
    if (CompareKeys(nav.Key(), RangeEndKey.data(), length) > 0) return false;
    return CompareKeys(nav.Key(), RangeStartKey.data(), length) >= 0;
  }
  return true;
}

// --- Placing ----------------------------------------------------------------------------

void TDataCursor::Place(const TNav& nav, bool eof) {
  // The cursor keeps a copy of the leaf and no pin. GetCurrentKey and the record number are
  // answered from this copy until the next placing, even if the cached page changes meanwhile.
  PageCopy->Assign(*nav.Page);
  PageCopyNumber = nav.Page->GetNumber();
  CurrentSlot = nav.Slot;
  CurrentPosition = nav.Position;
  // BOF is cleared here without a parameter, so a caller that wants it set must do so after this
  // call, as MoveByOnce does.
  AtBof = false;
  AtEof = eof;
}

// Both flags set together is the mark of a cursor without a place, and KeepBofEof reads it that
// way. A zero PageCopyNumber tells the index walks the same.
void TDataCursor::SetNotPositioned() {
  CurrentPosition = 0;
  AtBof = AtEof = true;
  if (PageCopy) PageCopy->Clear();
  PageCopyNumber = 0;
  CurrentSlot = 0;
  CurrentRecordNumber = 0;
}

// --- Choosing the current index ---------------------------------------------------------

void TDataCursor::LoadIndexDesc(std::uint8_t index) {
  // Without an index or a table the description is blank apart from its number and the language
  // and sort settings, so no fields or key length of the former index survive.
  if (index == kNoIndex || !Table) {
    IndexKey = TIndexKeyDesc{};
    IndexKey.IndexNumber = index;
    IndexKey.LanguageId = LanguageId;
    IndexKey.SortId = SortId;
    return;
  }
  LoadIndexKeyDesc(IndexKey, index, Table->GetIndexDesc(index), LanguageId, SortId,
                   [this](std::uint16_t number, TFieldDesc& field) {
                     return Table->FindFieldDescByNumber(number, field);
                   });
}

void TDataCursor::FreeIndexFieldDescs() { IndexKey = TIndexKeyDesc{}; }

void TDataCursor::SetCurrentIndexNumber(std::uint8_t index) {
  CurrentIndex = index;
  LoadIndexDesc(index);
  // Natural order has no tree to walk and finds its records through the visible bitmap, so the
  // bitmap is needed there even without a filter. For other indexes the flag is left alone here;
  // ChooseIndex has UpdateUseBitmap settle it.
  if (IsNaturalOrder()) UseBitmap = true;
}

void TDataCursor::ChooseIndex(std::uint8_t index, std::string_view name) {
  RunRead(false, [&] {
    ReadLock();
    // The range keys are laid out for the old index, so they go before the new description is
    // loaded. A range does not survive a change of index.
    ClearRange();
    SetCurrentIndexNumber(index);
    // Must follow SetCurrentIndexNumber, which replaces the whole key description, name included.
    IndexKey.Name = std::string(name);
    UpdateUseBitmap();
    RefreshRangeOnce();
    // Runs last because it builds the current record's key under the new index and seeks it within
    // the fresh counts. That is how the cursor stays on the same record when the order changes.
    ResyncOnce();
    return 0;
  });
}

void TDataCursor::SetIndexName(std::string_view name) {
  if (!Open_) return;
  if (IsRemote()) return RemoteSetIndexName(name);
  const std::string wanted = TrimName(name);
  // Natural order has no name: the primary index's empty one leaves it too.
  if (CurrentIndex != kNoIndex && SameTextAscii(wanted, TrimName(IndexKey.Name))) return;
  const std::uint8_t count = GetSecondaryIndexCount();
  for (std::uint8_t i = 0; i <= count; ++i) {
    // The primary index is matched by the empty name alone, whatever its description holds. An
    // empty request therefore ends at the first pass of the loop.
    const std::string indexName = i == kPrimaryIndex ? std::string() : TrimName(Table->GetIndexDesc(i).Name());
    if (i == kPrimaryIndex && !wanted.empty()) continue;
    if (SameTextAscii(indexName, wanted)) {
      ChooseIndex(i, Table->GetIndexDesc(i).Name());
      return;
    }
  }
  Raise(KIRI_INVALIDINDEXNAME, {}, name);
}

// Asking for the index already in use does nothing. To load a changed description of it the cursor
// must leave first, which is why DeleteIndex goes to kNoIndex and back to the primary index.
void TDataCursor::SwitchToIndex(std::uint8_t index) {
  if (!Open_ || index == CurrentIndex) return;
  if (IsRemote()) {
    // The server knows indexes by name; natural order, which has none, is asked for by its number.
    if (index == kNoIndex) return RemoteSetIndexName({}, true);
    if (index > GetSecondaryIndexCount()) RaiseRemote("switch to an unnamed index");
    return RemoteSetIndexName(index == kPrimaryIndex ? std::string() : Table->GetIndexDesc(index).Name());
  }
  const bool valid = index == kNoIndex || index <= GetSecondaryIndexCount();
  if (!valid) Raise(KIRI_INVALIDINDEXNAME, {}, std::to_string(index));
  ChooseIndex(index, index == kNoIndex ? std::string() : Table->GetIndexDesc(index).Name());
}

// --- Keys -------------------------------------------------------------------------------

void TDataCursor::BuildIndexKey(const std::uint8_t* record, std::uint8_t* key) const {
  kiri::BuildIndexKey(IndexKey, record,
                      [this](const TFieldDesc& field, const std::uint8_t* image, std::uint8_t* value) {
                        // The callback reports whether a value is present, the reverse of the
                        // blank flag that ReadFieldValue fills in.
                        bool blank = true;
                        ReadFieldValue(field, image, blank, value);
                        return !blank;
                      },
                      key);
}

// Uses nothing of the current index's description, so this key comes out the same whichever index
// is selected.
void TDataCursor::BuildDeletedKey(const std::uint8_t* record, std::uint8_t* key) const {
  kiri::BuildDeletedKey(record, kDeletedKeyLength, key);
}

// The length may be shorter than the key. FindKey passes a prefix length to compare only the
// leading fields.
int TDataCursor::CompareKeys(const void* a, const void* b, std::uint16_t length) {
  return CompareIndexKeys(IndexKey, a, b, length);
}

// The pointer leads into the page copy and holds only until the cursor is placed again or loses
// its place. Null covers a cursor without a position as well as a slot outside the copied page.
const std::uint8_t* TDataCursor::GetCurrentKey() const {
  if (!PageCopy || PageCopyNumber == 0 || CurrentSlot < 1 || CurrentSlot > PageCopy->KeyCount) return nullptr;
  return PageCopy->GetKey(CurrentSlot);
}

// In natural order the position key is a four-byte record number, which SeekBookmark reads back
// with GetI32.
std::uint16_t TDataCursor::GetPositionKeyLength() const { return IsNaturalOrder() ? 4 : IndexKey.KeyLength; }

// --- Counts and numbers -----------------------------------------------------------------

std::int32_t TDataCursor::GetRecordCount() const {
  if (IsRemote()) return ServerRecordCount;
  if (!Table) return 0;
  // The bitmap's count comes before the range positions, because it leaves out hidden records that
  // the subtree counts still include.
  if (UseBitmap) return VisibleCount;
  if (IsNaturalOrder()) return Table->GetRecordCount();
  // Zero is what the ordinal searches return when no key qualifies, so either end at zero means an
  // empty range.
  if (RangeStartPosition <= 0 || RangeEndPosition <= 0) return 0;
  // Positions 5 to 9 give 5 records. A range of 15 to 18 over the keys 10 and 20 gets start 2 and
  // end 1, which gives 1 - 2 + 1 = 0.
  return std::max(0, RangeEndPosition - RangeStartPosition + 1);
}

std::int32_t TDataCursor::GetTableRecordCount() const { return Table ? Table->GetRecordCount() : 0; }

// Position 7 in a range that starts at 5 is reported as 3. Under an index, keys hidden by the
// bitmap still take up numbers, so the numbers of visible records can have gaps and can exceed
// GetRecordCount.
std::int32_t TDataCursor::GetRecNo() const {
  if (IsRemote() || IsNaturalOrder()) return CurrentPosition;
  if (CurrentPosition <= 0) return 0;
  return CurrentPosition - RangeStartPosition + 1;
}

// Zero means no current record. Under a local index the number comes from the reference beside the
// key in the page copy, while natural order and remote cursors keep it in CurrentRecordNumber.
std::int32_t TDataCursor::GetCurrentRecordNumber() const {
  if (IsRemote()) return CurrentRecordNumber;
  if (GetRecordCount() == 0) return 0;
  if (IsNaturalOrder()) return CurrentRecordNumber;
  if (!GetCurrentKey()) return 0;
  return PageCopy->GetRef(CurrentSlot);
}

void TDataCursor::IncTableRecordCount() { Table->IncRecordCount(); }

void TDataCursor::DecTableRecordCount() { Table->DecRecordCount(); }

void TDataCursor::ClearRecordBuffer(std::uint8_t* record) const {
  if (record) std::memset(record, 0, RecordSize);
}

// Rounds up to whole blocks. With 500 data bytes per block, 1000 bytes need 1499 / 500 = 2 blocks
// and 1001 bytes need 1500 / 500 = 3. The sum is taken in 64 bits because a length near the 32-bit
// limit would overflow.
std::int32_t TDataCursor::GetBlobBlockCount(std::int32_t length) {
  const std::int32_t data = GetBlobDataSize();
  if (data <= 0 || length <= 0) return 0;
  return static_cast<std::int32_t>((static_cast<std::int64_t>(length) + data - 1) / data);
}

// Tells how many records in a row can be read from the current one in the given direction, the
// current one included. The answer is at least 1 for a positive limit and does not exceed it in
// natural order.
std::int32_t TDataCursor::GetSequentialCount(std::int32_t limit, int direction) {
  if (limit <= 0) return 0;
  if (IsNaturalOrder()) {
    const std::int32_t start = CurrentRecordNumber;
    if (start <= 0) return 1;
    std::int32_t n = 1;
    const std::int32_t last = VisibleBitmap->RecordCount;
    for (std::int32_t r = start + (direction == kReadForward ? 1 : -1); n < limit && r >= 1 && r <= last;
         r += direction == kReadForward ? 1 : -1) {
      // The first hidden record ends the run, since the count promises neighbouring record numbers
      // without gaps.
      if (!VisibleBitmap->IsRecordSet(r)) break;
      ++n;
    }
    return n;
  }
  if (!GetCurrentKey()) return 1;
  // Only the copied leaf is looked at, so a run that goes on in the next leaf is cut at the page's
  // edge. That costs a shorter read ahead, not a wrong one.
  return std::max(1, PageCopy->CountRun(limit, direction, CurrentSlot));
}

std::int32_t TDataCursor::CountConsecutiveRecords(std::int32_t number, int direction, std::int32_t limit) {
  // The run is known only from where the cursor stands; for another record just that one is
  // promised.
  if (number != GetCurrentRecordNumber()) return 1;
  return std::min(limit, GetSequentialCount(limit, direction));
}

// --- Natural order ----------------------------------------------------------------------

void TDataCursor::SettleNaturalPosition() {
  // The search begins one number before the record, so a visible record finds itself. For record 5
  // it starts at 4 and stops at 5, or at the next visible one if 5 is hidden. Only when nothing
  // visible follows does it turn back, starting from 6.
  std::int32_t record = CurrentRecordNumber - 1;
  std::int32_t position = 0;
  if (record < 0) record = 0;
  if (VisibleBitmap->FindNextRecords(record, 1, position)) {
    CurrentRecordNumber = record;
  } else {
    record = CurrentRecordNumber + 1;
    if (!VisibleBitmap->FindPriorRecords(record, 1, position)) {
      SetNotPositioned();
      return;
    }
    CurrentRecordNumber = record;
  }
  // The last visible record (an append's) stands at the count, known while
  // the bitmap is in step; elsewhere the records before it are counted.
  std::int32_t after = CurrentRecordNumber;
  std::int32_t ignored = 0;
  if (VisibleInStep && !VisibleBitmap->FindNextRecords(after, 1, ignored)) {
    CurrentPosition = VisibleBits;
  } else {
    CurrentPosition = VisibleBitmap->CountRecordsBefore(CurrentRecordNumber) + 1;
  }
}

void TDataCursor::PositionAtRecordNumber(std::int32_t recordNumber) {
  if (!IsNaturalOrder() || recordNumber == 0) return;
  if (GetRecordCount() == 0) {
    SetNotPositioned();
    return;
  }
  AtBof = AtEof = false;
  const std::int32_t slots = GetRecordSlotCount();
  // The upper bound is held at 1 or more because std::clamp needs a lower bound that is not above
  // the upper one, and a table may have no slots.
  CurrentRecordNumber = std::clamp(recordNumber, 1, std::max(1, slots));
  SettleNaturalPosition();
}

bool TDataCursor::NaturalStep(std::int32_t n) {
  if (GetRecordCount() == 0) {
    SetNotPositioned();
    return false;
  }
  std::int32_t record = CurrentRecordNumber;
  std::int32_t position = CurrentPosition;
  bool moved;
  if (n < 0) {
    moved = VisibleBitmap->FindPriorRecords(record, -n, position);
    if (!moved) {
      AtBof = true;
      AtEof = false;
    }
  } else {
    moved = VisibleBitmap->FindNextRecords(record, n, position);
    if (!moved) {
      AtBof = false;
      AtEof = true;
    }
  }
  // A failed search can leave the number below 1, which is no record; the old place is then kept
  // and only the flags tell that the move ended.
  if (record >= 1) {
    CurrentRecordNumber = record;
    CurrentPosition = position;
  }
  return moved;
}

// --- First, last, move ------------------------------------------------------------------

// Stands on the first (or last) visible record, or not positioned when there is none.
void TDataCursor::SetToEndOnce(bool first) {
  if (IsNaturalOrder()) {
    // The search starts just outside the table so that one step lands on the end record. With 8
    // slots and 5 visible records, the last one is sought from slot 9 and position 6, and the step
    // back yields position 5.
    std::int32_t record = first ? 0 : GetRecordSlotCount() + 1;
    std::int32_t position = first ? 0 : VisibleBitmap->CountRecords() + 1;
    if (GetRecordCount() > 0 && (first ? VisibleBitmap->FindNextRecords(record, 1, position)
                                       : VisibleBitmap->FindPriorRecords(record, 1, position))) {
      AtBof = AtEof = false;
      CurrentRecordNumber = record;
      CurrentPosition = position;
    } else {
      SetNotPositioned();
    }
    return;
  }
  TNav nav(*this);
  const auto descend = [&] {
    if (RangeActive) return DescendInRange(nav, first);
    return first ? DescendFirst(nav) : DescendLast(nav);
  };
  // The count is tested first to spare an empty view the descent. If the descent lands on a hidden
  // key, the step goes inward: forward from the first key, backward from the last.
  if (GetRecordCount() == 0 || !descend() || (!Acceptable(nav) && !Step(nav, first))) {
    SetNotPositioned();
    return;
  }
  Place(nav, false);
}

void TDataCursor::SetToFirst() {
  Retry([this] { SetToFirstOnce(); });
}

void TDataCursor::SetToLast() {
  Retry([this] { SetToLastOnce(); });
}

void TDataCursor::MoveByOnce(std::int32_t n) {
  if (n == 0) return;
  if (IsNaturalOrder()) {
    NaturalStep(n);
    return;
  }
  if (GetRecordCount() == 0) {
    SetNotPositioned();
    return;
  }
  if (PageCopyNumber == 0) return;  // not positioned: nothing to move from
  TNav nav(*this);
  // The page as the cache holds it now: the cursor's own writes since the copy
  // was taken are seen.
  TPage* page = FetchPageOrRestart(PageCopyNumber);
  nav.Reset(page);
  if (!page->IsLeaf() || page->KeyCount <= 0) {
    // The page is no longer a leaf of this index: find the key again.
    const std::vector<std::uint8_t> bookmark = GetBookmark();
    nav.Release();
    // A false result means the exact key is gone. The seek has then already placed the cursor on a
    // neighbour, or found nothing, and no further steps are counted from there.
    if (!SeekKeyOnce(bookmark.data(), true, false) || PageCopyNumber == 0) return;
    page = FetchPageOrRestart(PageCopyNumber);
    nav.Reset(page);
    if (!page->IsLeaf() || page->KeyCount <= 0) RaiseIndexCorrupt();
  }
  // The page may hold fewer keys than when the copy was taken, so the old slot is brought back
  // within it.
  nav.Slot = std::clamp(CurrentSlot, 1, page->KeyCount);
  nav.Position = CurrentPosition;
  const bool forward = n > 0;
  bool bof = false;
  bool eof = false;
  for (std::int32_t i = 0, steps = forward ? n : -n; i < steps; ++i) {
    if (Step(nav, forward)) continue;
    bof = !forward;
    eof = forward;
    // The failed step may have ended on a hidden key or one past the range, so one step the other
    // way looks for a place to stand. From position 9 of 10 visible keys, a move by 5 steps to 10,
    // fails there and stays on 10 with EOF set.
    if (!Acceptable(nav) && !Step(nav, !forward)) {
      SetNotPositioned();
      return;
    }
    break;
  }
  Place(nav, eof);
  // Set after Place, which clears it.
  AtBof = bof;
}

void TDataCursor::MoveBy(std::int32_t n) {
  if (IsRemote()) return RemoteMoveBy(n);
  RunRead(true, [&] {
    MoveByOnce(n);
    return 0;
  });
}

void TDataCursor::SetToBegin() {
  if (IsRemote()) return RemoteMove(REQUEST_SETTOBEGIN, false);
  RunRead(true, [this] {
    SetToFirstOnce();
    // Stepping back from the first record cannot succeed, so the cursor stays there and gains BOF.
    // The first record is still the one read into the buffer.
    MoveByOnce(-1);
    ReadCurrentRecord(kReadForward);
    return 0;
  });
}

void TDataCursor::SetToEnd() {
  if (IsRemote()) return RemoteMove(REQUEST_SETTOEND, false);
  RunRead(true, [this] {
    SetToLastOnce();
    MoveByOnce(1);
    ReadCurrentRecord(kReadBackward);
    return 0;
  });
}

// --- By position ------------------------------------------------------------------------

void TDataCursor::PositionAtRecNoOnce(std::int32_t n) {
  if (IsNaturalOrder()) {
    if (GetRecordCount() == 0) {
      SetNotPositioned();
      return;
    }
    if (n < 1) {
      SetToFirstOnce();
      AtBof = true;
      return;
    }
    // Counting starts at record 0 with position 0, so n steps lead to the n-th visible record.
    std::int32_t record = 0;
    std::int32_t position = 0;
    AtBof = AtEof = false;
    if (!VisibleBitmap->FindNextRecords(record, n, position)) AtEof = true;
    if (record >= 1) {
      CurrentRecordNumber = record;
      CurrentPosition = position;
    }
    return;
  }
  if (GetRecordCount() == 0) {
    SetNotPositioned();
    return;
  }
  // The cursor is really moved to the first and then to the last record to learn their numbers. A
  // request outside them is answered by staying at that end with BOF or EOF set, so the descent
  // below deals only with numbers in between.
  SetToFirstOnce();
  if (PageCopyNumber == 0) return;
  if (n < CurrentPosition - RangeStartPosition + 1) {
    AtBof = true;
    return;
  }
  SetToLastOnce();
  if (PageCopyNumber == 0) return;
  if (n > CurrentPosition - RangeStartPosition + 1) {
    AtEof = true;
    return;
  }
  // Down to the n-th key of the range through the subtree counts.
  const std::int32_t target = n + RangeStartPosition - 1;
  TNav nav(*this);
  TPage* root = FetchRootOrRestart();
  if (!root) {
    SetNotPositioned();
    return;
  }
  nav.Reset(root);
  std::int32_t base = 1;  // position of the first key below the page
  while (nav.Page->IsBranch()) {
    int slot = 1;
    // Skips children whose keys all lie before the target. With children of 10, 20 and 5 keys and
    // target 15, the first moves base from 1 to 11 and the second holds it, as 15 < 31; if that is
    // a leaf, the slot is 15 - 11 + 1 = 5. The last child is taken without a test, so the slot
    // stays valid even if the counts fall short.
    for (; slot < nav.Page->KeyCount; ++slot) {
      const std::int32_t below = nav.Page->GetSubtreeCount(slot);
      if (target < base + below) break;
      base += below;
    }
    nav.Reset(FetchPageOrRestart(nav.Page->GetRef(slot)));
  }
  if (!nav.Page->IsLeaf() || nav.Page->KeyCount <= 0) RaiseIndexCorrupt();
  nav.Slot = std::clamp(target - base + 1, 1, nav.Page->KeyCount);
  nav.Position = base + nav.Slot - 1;
  bool eof = false;
  if (!Acceptable(nav)) {
    // Remembers the landing place, because Step moves nav even when it fails. If nothing
    // acceptable follows, the search backward has to begin here and not at the end of the index.
    TNav reached(*this);
    CopyNav(nav, reached);
    if (!Step(nav, true)) {
      CopyNav(reached, nav);
      if (!Step(nav, false)) {
        SetNotPositioned();
        return;
      }
      eof = true;
    }
  }
  Place(nav, eof);
}

void TDataCursor::PositionAtRecNo(std::int32_t n) {
  Retry([&] { PositionAtRecNoOnce(n); });
}

bool TDataCursor::SetToRecNo(std::int32_t n) {
  if (IsRemote()) return RemoteSetToRecNo(n);
  return RunRead(true, [&] {
    PositionAtRecNoOnce(n);
    ReadCurrentRecord(kReadForward);
    // False also when the cursor was placed elsewhere, for instance on the next visible record
    // because the n-th key is hidden. The record it stands on has been read all the same.
    return GetRecNo() == n;
  });
}

// --- Seeking a key ----------------------------------------------------------------------

void TDataCursor::KeepBofEof(bool hadBof, bool hadEof) {
  if (hadBof && hadEof) {
    // Not positioned before: before the first record now.
    SetToFirstOnce();
    MoveByOnce(-1);
    return;
  }
  // Under an index, placing the cursor has cleared the flag, so it is earned again. A step back
  // that fails sets BOF and stays put; one that succeeds shows that an earlier record exists and
  // is undone by a step forward.
  if (hadBof) {
    MoveByOnce(-1);
    if (!AtBof) MoveByOnce(1);
  } else {
    AtBof = false;
  }
  if (hadEof) {
    MoveByOnce(1);
    if (!AtEof) MoveByOnce(-1);
  } else {
    AtEof = false;
  }
}

// Returns true only for an exact key that is visible and within the range. Without nearest a miss
// leaves the cursor where it was, except that a key outside an active range moves it to the
// range's first or last record and an empty view takes its place away.
bool TDataCursor::SeekKeyOnce(const std::uint8_t* key, bool nearest, bool keepBofEof) {
  if (GetRecordCount() == 0) {
    SetNotPositioned();
    return false;
  }
  // Read before any placing, since Place overwrites both flags.
  const bool hadBof = AtBof;
  const bool hadEof = AtEof;
  const std::uint16_t length = IndexKey.KeyLength;
  if (RangeActive) {
    if (CompareKeys(key, RangeStartKey.data(), length) < 0) {
      SetToFirstOnce();
      if (keepBofEof) KeepBofEof(hadBof, hadEof);
      return false;
    }
    if (CompareKeys(key, RangeEndKey.data(), length) > 0) {
      SetToLastOnce();
      if (keepBofEof) KeepBofEof(hadBof, hadEof);
      return false;
    }
  }
  TNav nav(*this);
  TPage* root = FetchRootOrRestart();
  if (!root) {
    SetNotPositioned();
    return false;
  }
  nav.Reset(root);
  std::int32_t count = 1;
  bool found = false;
  for (;;) {
    const int slot = RangeActive ? nav.Page->ScanToKey(*this, key, RangeEndKey.data(), nearest, found, count)
                                 : nav.Page->FindNearest(*this, key, nearest, found, count);
    if (nav.Page->IsLeaf()) {
      nav.Slot = slot;
      break;
    }
    if (!nav.Page->IsBranch()) RaiseIndexCorrupt();
    nav.Reset(FetchPageOrRestart(nav.Page->GetRef(slot)));
  }
  if (nav.Page->KeyCount <= 0) RaiseIndexCorrupt();
  nav.Position = count;

  const bool visible = !UseBitmap || IsVisible(nav.Ref());
  bool eof = false;
  if (found && visible && InRange(nav.Key())) {
    Place(nav, false);
  } else {
    if (!nearest) return false;
    found = false;
    // The page search may stop on the key before the sought one, while nearest means the first
    // acceptable key at or after it. With keys 10, 20 and 30, a search for 25 that lands on 20
    // steps on to 30; one for 35 finds nothing after 30 and stays on it with EOF.
    const bool below = CompareKeys(nav.Key(), key, length) < 0;
    if (!below && Acceptable(nav)) {
      Place(nav, false);
    } else {
      TNav reached(*this);
      CopyNav(nav, reached);
      if (!Step(nav, true)) {
        // Nothing the cursor may stand on follows: the last such key, with EOF.
        CopyNav(reached, nav);
        if (!Acceptable(nav) && !Step(nav, false)) {
          SetNotPositioned();
          return false;
        }
        eof = true;
      }
      Place(nav, eof);
    }
  }
  if (keepBofEof) KeepBofEof(hadBof, hadEof);
  return found;
}

bool TDataCursor::SeekKey(const std::uint8_t* key, bool nearest, bool keepBofEof) {
  return Retry([&] { return SeekKeyOnce(key, nearest, keepBofEof); });
}

bool TDataCursor::SeekBookmark(const std::uint8_t* bookmark, bool nearest) {
  if (IsNaturalOrder()) {
    const bool hadBof = AtBof;
    const bool hadEof = AtEof;
    const std::int32_t number = filebytes::GetI32(bookmark);
    PositionAtRecordNumber(number);
    // A nearest seek also carries BOF and EOF over, here through KeepBofEof and below by passing
    // nearest as the keepBofEof argument too.
    if (nearest) KeepBofEof(hadBof, hadEof);
    return GetRecordCount() > 0 && CurrentRecordNumber == number;
  }
  return SeekKeyOnce(bookmark, nearest, nearest);
}

// --- Finding keys and ranges ------------------------------------------------------------

void TDataCursor::BuildSearchKey(bool rawKey, const std::uint8_t* source, std::uint8_t* key) const {
  // The target must have room for kMaxKeyLength bytes. A null source leaves the key all zero, and
  // a raw source must supply the full KeyLength bytes of the current index.
  std::memset(key, 0, kMaxKeyLength);
  if (!source) return;
  if (rawKey) {
    std::memcpy(key, source, IndexKey.KeyLength);
  } else {
    BuildIndexKey(source, key);
  }
}

// The bytes of a search key that count: the counted fields with their null
// bytes, and with a partial length that many characters of the next field and
// its null byte. 0 when the whole key counts.
std::uint16_t TDataCursor::SearchPrefixLength(std::uint16_t fieldCount, std::uint8_t partialLength,
                                              bool forFind) const {
  const std::uint16_t fields = IndexKey.FieldCount;
  const bool partialFields = fieldCount >= 1 && fieldCount + 1 <= fields;
  const bool partialChars = forFind && fieldCount == 0 && partialLength > 0;
  // A complete key of a unique index can be sought exactly. For an index that is not unique the
  // fields are counted even when all are given, so that the identity suffix at the key's end stays
  // out of the comparison.
  if (!partialFields && IndexKey.Unique && !partialChars) return 0;
  std::uint16_t counted = fieldCount;
  if (counted == 0 && !(forFind && partialLength > 0)) counted = fields;
  counted = std::min(counted, fields);
  std::uint32_t c = 0;
  // Each field takes its key size and one null byte. For fields of 4 and 20 bytes, one counted
  // field gives 5 and both give 26; one field plus 3 characters of the next gives 5 + 3 + 1 = 9.
  // The sum is held in 32 bits and cut to the key length before it is narrowed.
  for (std::uint16_t j = 0; j < counted; ++j) c += GetKeySize(IndexKey.Fields[j].TypeDesc()) + 1u;
  if (forFind && partialLength > 0) c += partialLength + 1u;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(c, IndexKey.KeyLength));
}

bool TDataCursor::FindKey(bool rawKey, const std::uint8_t* keySource, std::uint8_t* record,
                          std::uint8_t partialLength, bool nearest, std::uint16_t fieldCount) {
  if (!Open_ || IsNaturalOrder()) return false;
  if (IsRemote()) return RemoteFindKey(rawKey, keySource, record, partialLength, nearest, fieldCount);
  if (!keySource) return false;
  return RunRead(true, [&] {
    std::vector<std::uint8_t> key(kMaxKeyLength, 0);
    BuildSearchKey(rawKey, keySource, key.data());
    const std::uint16_t prefix = SearchPrefixLength(fieldCount, partialLength, true);
    bool found;
    if (prefix > 0) {
      // The bytes after the prefix are filled so that the search key sorts ahead of all keys
      // sharing the prefix. In a descending index high values come first, hence the opposite fill.
      if (IndexKey.Descending) {
        FillKeyHighFrom(key.data(), prefix);
      } else {
        FillKeyLowFrom(key.data(), prefix);
      }
      // The result is ignored because a filled key need not exist as such; the prefix comparison
      // below decides. This path seeks the nearest key whatever the caller asked, so the cursor
      // may move on a miss.
      SeekKeyOnce(key.data(), true, false);
      const std::uint8_t* current = GetCurrentKey();
      found = GetRecordCount() > 0 && current && CompareKeys(current, key.data(), prefix) == 0;
    } else {
      found = SeekKeyOnce(key.data(), nearest, false);
    }
    // A search that ran past the last key has set EOF. Going to the last record clears the flag,
    // so the cursor ends on a record in the ordinary way.
    if (AtEof) SetToLastOnce();
    ReadCurrentRecord(kReadForward);
    // Filled on a miss as well, with the record the cursor stands on or zeros if there is none.
    if (record) std::memcpy(record, CurrentRecord->GetBuffer(), RecordSize);
    return found;
  });
}

// The field counts stand crosswise: endFieldCount comes before endSource, and startFieldCount is
// last. With an ascending index on two fields and a count of 1 at both ends, equal first values
// select every record with that value, whatever its second field holds.
void TDataCursor::SetRange(bool rawKey, const std::uint8_t* startSource, std::uint16_t endFieldCount,
                           const std::uint8_t* endSource, std::uint16_t startFieldCount) {
  if (!Open_ || IsNaturalOrder()) return;
  if (IsRemote()) return RemoteSetRange(rawKey, startSource, endFieldCount, endSource, startFieldCount);
  RunRead(true, [&] {
    std::vector<std::uint8_t> start(kMaxKeyLength, 0);
    std::vector<std::uint8_t> end(kMaxKeyLength, 0);
    BuildSearchKey(rawKey, startSource, start.data());
    BuildSearchKey(rawKey, endSource, end.data());
    if (const std::uint16_t c = SearchPrefixLength(startFieldCount, 0, false); c > 0) {
      if (IndexKey.Descending) {
        FillKeyHighFrom(start.data(), c);
      } else {
        FillKeyLowFrom(start.data(), c);
      }
    }
    // The end key is filled the other way from the start key, so that it sorts behind every key
    // sharing its prefix.
    if (const std::uint16_t c = SearchPrefixLength(endFieldCount, 0, false); c > 0) {
      if (IndexKey.Descending) {
        FillKeyLowFrom(end.data(), c);
      } else {
        FillKeyHighFrom(end.data(), c);
      }
    }
    SetRangeStartKey(start.data());
    SetRangeEndKey(end.data());
    // The range must be active before the refresh, which otherwise computes positions for the
    // whole table. The resync then moves the cursor into the range if its record lies outside.
    ActivateRange();
    RefreshRangeOnce();
    ResyncOnce();
    return 0;
  });
}

void TDataCursor::ResetRange() {
  if (!Open_ || IsNaturalOrder()) return;
  if (IsRemote()) return RemoteMove(REQUEST_RESETRANGE, true);
  RunRead(true, [this] {
    ClearRange();
    RefreshRangeOnce();
    ResyncOnce();
    return 0;
  });
}

void TDataCursor::ClearRange() {
  // Both keys are kept at full length even without a range, so comparisons have bytes to read for
  // any key length.
  if (RangeStartKey.size() != kMaxKeyLength) RangeStartKey.assign(kMaxKeyLength, 0);
  if (RangeEndKey.size() != kMaxKeyLength) RangeEndKey.assign(kMaxKeyLength, 0);
  std::fill(RangeStartKey.begin(), RangeStartKey.end(), 0);
  std::fill(RangeEndKey.begin(), RangeEndKey.end(), 0xFF);
  RangeStartPosition = 1;
  RangeEndPosition = GetTableRecordCount();
  RangeActive = false;
}

// Natural order has no keys to compare, so a range cannot become active there.
void TDataCursor::ActivateRange() { RangeActive = !IsNaturalOrder(); }

void TDataCursor::SetRangeStartKey(const std::uint8_t* key) {
  RangeStartKey.assign(kMaxKeyLength, 0);
  // Copies by the current index's key length, so the index must be chosen before its range keys
  // are set.
  std::memcpy(RangeStartKey.data(), key, IndexKey.KeyLength);
}

void TDataCursor::SetRangeEndKey(const std::uint8_t* key) {
  RangeEndKey.assign(kMaxKeyLength, 0);
  std::memcpy(RangeEndKey.data(), key, IndexKey.KeyLength);
}

// --- Range positions --------------------------------------------------------------------

std::int32_t TDataCursor::FirstOrdinalOnce(const std::uint8_t* key) {
  // Finds the position of the first key not below the given one, or 0 if there is none. For the
  // keys 10, 20 and 30 and a sought 15 the answer is 2. If the leaf's pick is still below, only
  // the next leaf's first key can qualify, one position further.
  TNav nav(*this);
  TPage* root = FetchRootOrRestart();
  if (!root) return 0;
  nav.Reset(root);
  std::int32_t count = 1;
  for (;;) {
    const int slot = nav.Page->SeekFirstInRange(*this, key, count);
    if (nav.Page->IsLeaf()) {
      nav.Slot = slot;
      break;
    }
    nav.Reset(FetchPageOrRestart(nav.Page->GetRef(slot)));
  }
  if (CompareKeys(nav.Key(), key, IndexKey.KeyLength) >= 0) return count;
  if (nav.Page->NextPage == 0) return 0;
  nav.Reset(FetchLeafOrRestart(nav.Page->NextPage));
  if (CompareKeys(nav.Page->GetKey(1), key, IndexKey.KeyLength) < 0) return 0;
  return count + 1;
}

std::int32_t TDataCursor::LastOrdinalOnce(const std::uint8_t* key) {
  // The mirror of FirstOrdinalOnce: the position of the last key not above the given one, or 0.
  // For the keys 10, 20 and 30 a sought 25 gives 2.
  TNav nav(*this);
  TPage* root = FetchRootOrRestart();
  if (!root) return 0;
  nav.Reset(root);
  std::int32_t count = 1;
  for (;;) {
    const int slot = nav.Page->SeekLastInRange(*this, key, count);
    if (nav.Page->IsLeaf()) {
      nav.Slot = slot;
      break;
    }
    nav.Reset(FetchPageOrRestart(nav.Page->GetRef(slot)));
  }
  if (CompareKeys(nav.Key(), key, IndexKey.KeyLength) <= 0) return count;
  if (nav.Page->PrevPage == 0) return 0;
  nav.Reset(FetchLeafOrRestart(nav.Page->PrevPage));
  if (CompareKeys(nav.Page->GetKey(nav.Page->KeyCount), key, IndexKey.KeyLength) > 0) return 0;
  return count - 1;
}

void TDataCursor::ComputeRangePositionsOnce() {
  // Stops a call that comes back here while the positions are still being worked out.
  if (ComputingRangePositions) return;
  // Resets the flag on every exit. A descent can throw TChangeSeen, and a flag left set would make
  // the retry return without computing anything.
  struct TFlag {
    bool& Flag;
    explicit TFlag(bool& flag) : Flag(flag) { Flag = true; }
    ~TFlag() { Flag = false; }
  } computing(ComputingRangePositions);
  if (IsNaturalOrder() || !RangeActive) {
    RangeStartPosition = 1;
    RangeEndPosition = GetTableRecordCount();
    return;
  }
  // A start that sorts after the end can hold no keys, so the positions become zero without a
  // descent.
  if (CompareKeys(RangeStartKey.data(), RangeEndKey.data(), IndexKey.KeyLength) > 0) {
    RangeStartPosition = RangeEndPosition = 0;
    return;
  }
  // Both searches finish before either member is changed. If the second one is cut off by a
  // change, the old pair stays intact instead of being half replaced.
  const std::int32_t start = FirstOrdinalOnce(RangeStartKey.data());
  const std::int32_t end = LastOrdinalOnce(RangeEndKey.data());
  RangeStartPosition = start;
  RangeEndPosition = end;
}

void TDataCursor::ComputeRangePositions() {
  Retry([this] { ComputeRangePositionsOnce(); });
}

void TDataCursor::RefreshRangeOnce() {
  // Noted before the work starts: a call made from within a bitmap rebuild or a position
  // computation must not declare the bitmaps current.
  const bool whole = !RebuildingBitmaps && !ComputingRangePositions;
  ComputeRangePositionsOnce();
  if (UseBitmap) {
    RebuildFilterBitmaps();
    FinishVisibleBitmap();
    if (whole && VisibleInStep && Table) {
      VisibleCurrent = true;
      VisibleStamp = {Table->GetDataChangeCounter(), Table->GetIndexChangeCounter(), Table->GetBlobChangeCounter()};
    }
  }
}

// True only for a plain view without range or filter whose change counters still equal those
// stamped when the bitmaps were last known to match. A single differing counter means the table
// has changed since.
bool TDataCursor::BitmapsMatchTable() const {
  return VisibleCurrent && VisibleInStep && UseBitmap && Table && !RangeActive && !HasActiveFilter() &&
         VisibleStamp[0] == Table->GetDataChangeCounter() && VisibleStamp[1] == Table->GetIndexChangeCounter() &&
         VisibleStamp[2] == Table->GetBlobChangeCounter();
}

// Reads the answer and withdraws it in one go. The caller hands it back through
// RefreshRangeAfterWrite or RefreshRangeAfterDelete; if the change fails before that, the bitmaps
// simply count as outdated until the next full refresh.
bool TDataCursor::TakeBitmapsCurrent() {
  const bool current = BitmapsMatchTable();
  VisibleCurrent = false;
  return current;
}

void TDataCursor::RefreshRange() {
  Retry([this] { RefreshRangeOnce(); });
}

void TDataCursor::RefreshRangeAfterWrite(std::int32_t recordNumber, const std::uint8_t* record,
                                         bool bitmapsCurrent) {
  // Updates the one changed record's bit instead of rebuilding the bitmaps. The positions are
  // still computed anew, as a changed key can shift both ends of a range.
  Retry([&] {
    ComputeRangePositionsOnce();
    if (UseBitmap) {
      FilterRecordChanged(recordNumber, record);
      FinishVisibleRecord(recordNumber);
    }
  });
  KeepBitmapsCurrent(bitmapsCurrent);
}

void TDataCursor::RefreshRangeAfterDelete(std::int32_t recordNumber, bool bitmapsCurrent) {
  Retry([&] {
    ComputeRangePositionsOnce();
    if (UseBitmap) {
      FilterRecordRemoved(recordNumber);
      FinishVisibleRecord(recordNumber);
    }
  });
  KeepBitmapsCurrent(bitmapsCurrent);
}

void TDataCursor::KeepBitmapsCurrent(bool wereCurrent) {
  // The bitmaps matched the table before the change and followed it record
  // by record (still in step): they match the table after it.
  if (!wereCurrent || !VisibleInStep || !UseBitmap || !Table || RangeActive || HasActiveFilter()) return;
  VisibleCurrent = true;
  // Stamped with the counters after the cursor's own change, so that change is not later mistaken
  // for another user's.
  VisibleStamp = {Table->GetDataChangeCounter(), Table->GetIndexChangeCounter(), Table->GetBlobChangeCounter()};
}

// --- Keeping the record in step ---------------------------------------------------------

void TDataCursor::ResyncOnce() {
  if (IsNaturalOrder()) {
    const bool hadBof = AtBof;
    const bool hadEof = AtEof;
    if (GetRecordCount() == 0) {
      SetNotPositioned();
    } else if (CurrentRecordNumber == 0) {
      KeepBofEof(hadBof, hadEof);
    } else {
      SettleNaturalPosition();
    }
  } else {
    std::vector<std::uint8_t> key(kMaxKeyLength, 0);
    // The key comes from the record in the buffer and not from the page copy, which may belong to
    // another index or be outdated. If that key has gone, the nearest seek takes the next
    // acceptable record and keeps the BOF and EOF flags where they still hold.
    BuildIndexKey(CurrentRecord->GetBuffer(), key.data());
    SeekKeyOnce(key.data(), true, true);
  }
  ReadCurrentRecord(kReadForward);
}

void TDataCursor::ResyncToRecord() {
  Retry([this] { ResyncOnce(); });
}

void TDataCursor::ReadCurrentRecord(int direction) {
  if (!Table) return;
  if (CurrentRecord->GetSize() != RecordSize) CurrentRecord->SetSize(RecordSize);
  for (;;) {
    const std::int32_t number = GetCurrentRecordNumber();
    // Without a current record the buffer is zeroed, so no values of the former record remain
    // visible.
    if (number == 0) {
      ClearRecordBuffer(CurrentRecord->GetBuffer());
      break;
    }
    // The direction is passed on for reading ahead. The record is held by the table's cache and
    // must be released once copied, which the null case has no need of.
    TRecord* record = Table->GetRecord(number, TMissCheck::Check, true, direction, this);
    if (!record) {
      // The fetch's change check refreshed the headers: back to the key, then
      // the record of the number the cursor stands on now.
      RestorePosition(GetBookmark());
      continue;
    }
    CurrentRecord->CopyFrom(*record);
    Table->ReleaseRecord(record);
    if (IsNaturalOrder()) CurrentRecordNumber = number;
    break;
  }
  // Runs for the cleared buffer too, so computed fields do not keep values from the record before.
  ComputeFields(CurrentRecord->GetBuffer());
}

}  // namespace kiri
