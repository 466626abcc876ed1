/*
 * Shows a derived dataset's records through a window of buffers and runs its states: opening,
 * browsing, editing, inserting and block reading. The first recordCount_ entries of buffers_ hold
 * consecutive records, activeRecord_ is the index of the one the user stands on, and the entry
 * behind them is scratch space for the next read. currentRecord_ tells which window record the
 * derived cursor stands on, so the cursor is moved just when a read or an operation needs it.
 * Navigation and editing first settle a pending edit through CheckBrowseMode, then change the
 * window and tell the linked data sources through DataEvent.
 */
#include "platform/data/DataSet.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <set>

#include "platform/data/DataMessages.h"
#include "platform/data/DataSource.h"
#include "platform/data/DateNative.h"
#include "platform/data/Stream.h"

namespace kiri {

namespace {

// Types whose form in the record differs from the one exchanged with callers; ReadFieldData and
// WriteFieldData pass the others through unchanged.
bool NeedsConversion(TFieldType type) { return datenative::IsDateType(type) || type == ftBCD; }

bool IsStringType(TFieldType t) { return t == ftString || t == ftFixedChar; }
// Relies on the blob types standing together in the enumeration, from ftBlob to ftTypedBinary.
bool IsBlobType(TFieldType t) { return t >= ftBlob && t <= ftTypedBinary; }

// A field object of this type may read a column of that type.
bool TypesMatch(TFieldType field, TFieldType def) {
  if (field == def) return true;
  if (IsStringType(field) && IsStringType(def)) return true;
  if ((field == ftInteger || field == ftAutoInc) && (def == ftInteger || def == ftAutoInc)) return true;
  return IsBlobType(field) && IsBlobType(def);
}

// Control characters count as blanks too. The cast to unsigned keeps bytes above 0x7F, negative
// where char is signed, from being trimmed off double-byte names.
std::string TrimBlanks(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fields_(this), fieldDefs_(this) {}

TDataSet::~TDataSet() {
  Destroying();
  // A derived dataset closes itself; its buffers cannot be freed from here.
  assert(state_ == dsInactive && buffers_.empty());
  while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
  fields_.Clear();
  NotifyDestruction();  // partners still see a dataset
}

// ---- Opening and closing -------------------------------------------------------

void TDataSet::SetActive(bool active) {
  // While properties are being read the wish is just noted, as other properties may still be
  // missing; Loaded acts on it.
  if (HasState(csReading)) {
    streamedActive_ = active;
    return;
  }
  if (active == Active()) return;
  if (active) {
    DoBeforeOpen();
    try {
      OpenCursor(false);
    } catch (...) {
      // Undoes whatever part of the opening succeeded. The state is still dsInactive, so no state
      // change is announced.
      try {
        CloseCursor();
      } catch (...) {
        // the failure to open is the one reported
      }
      // The inner handler has ended by now, so this passes on the error from OpenCursor and not
      // one from CloseCursor.
      throw;
    }
    if (!internalOpenComplete_) {
      CloseCursor();
      return;
    }
    SetState(dsBrowse);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (!HasState(csDestroying)) DoBeforeClose();
    // The state changes first, so that the data sources hear of the closing while the record
    // buffers still exist.
    SetState(dsInactive);
    CloseCursor();
    if (!HasState(csDestroying)) DoAfterClose();
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery) {
    InternalInitFieldDefs();
    return;
  }
  // Noted before InternalOpen, because a derived dataset may create the field objects there and
  // the count would no longer tell.
  defaultFields_ = fields_.Count() == 0;
  InternalOpen();
  // Must precede UpdateBufferCount, which does nothing without the flag and otherwise reads the
  // first records.
  internalOpenComplete_ = true;
  UpdateBufferCount();
  // Reading the first record cleared bof_ in ActivateBuffers; a dataset just opened stands at its
  // beginning.
  bof_ = true;
}

void TDataSet::CloseCursor() {
  blockReadSize_ = 0;
  // Cleared first, so that UpdateBufferCount does nothing if it is called during the closing. The
  // buffers are freed before InternalClose, while the derived dataset still has what it opened.
  internalOpenComplete_ = false;
  FreeFieldBuffers();
  ClearBuffers();
  SetBufListSize(0);
  InternalClose();
  bufferCount_ = 0;
  defaultFields_ = false;
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    CloseCursor();
    throw;
  }
  CloseCursor();
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (!streamedActive_) return;
  try {
    SetActive(true);
  } catch (...) {
    // At design time a dataset that cannot open does not stop the loading of the others; at run
    // time the error goes on to the caller.
    if (!HasState(csDesigning)) throw;
    InternalHandleException();
  }
}

// ---- States ----------------------------------------------------------------------

void TDataSet::SetState(TDataSetState state) {
  if (state == state_) return;
  state_ = state;
  // A real change of state starts with an unmodified record. A call with the state already set
  // returns above and keeps the flag.
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState);
}

// Switches the state without an event and holds back the data sources through disableCount_. Each
// call must be paired with RestoreState, also on an exception; that one lowers the count without
// sending the event that EnableControls would send.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState saved = state_;
  state_ = state;
  ++disableCount_;
  return saved;
}

void TDataSet::RestoreState(TDataSetState state) {
  state_ = state;
  --disableCount_;
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(msg::DataSetClosed());
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(msg::DataSetOpen());
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(msg::DataSetReadOnly());
}

void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < fields_.Count(); ++i) {
    TField& f = fields_[i];
    if (f.Required() && !f.ReadOnly() && f.FieldKind() == TFieldKind::fkData && f.IsNull())
      DatabaseErrorFmt(msg::FieldRequired(), {f.DisplayName()});
  }
}

// Puts the cursor on the active record and runs op, again and again while the error event asks for
// another try. Without a handler the action stays daFail and the error goes on; daAbort replaces
// it by EAbort. Errors other than EDatabaseError pass straight through.
void TDataSet::CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      op();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = TDataAction::daFail;
      if (errorEvent) errorEvent(*this, e, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw EAbort();
    }
  }
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

// ---- Buffers ------------------------------------------------------------------------

TRecordBuffer TDataSet::Buffers(int index) const {
  assert(index >= 0 && index < static_cast<int>(buffers_.size()));
  return buffers_[static_cast<std::size_t>(index)];
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  if (buffers_.empty()) return nullptr;
  return buffers_[static_cast<std::size_t>(activeRecord_)];
}

// The entry just behind the window's records. As the list is one longer than bufferCount_, it
// exists for a full window too: with 10 records in 10 places it is index 10.
TRecordBuffer TDataSet::TempBuffer() const {
  if (buffers_.empty()) return nullptr;
  return buffers_[static_cast<std::size_t>(recordCount_)];
}

void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  // No window record matches the derived cursor now, so the next SetCurrentRecord really positions
  // it.
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Moves one buffer and shifts those between; pointers move, not record contents. From A B C D,
// moving 0 to 3 gives B C D A, and moving 3 to 0 gives D A B C.
void TDataSet::MoveBuffer(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  auto first = buffers_.begin();
  if (curIndex < newIndex)
    std::rotate(first + curIndex, first + curIndex + 1, first + newIndex + 1);
  else
    std::rotate(first + newIndex, first + curIndex, first + curIndex + 1);
}

void TDataSet::SetBufListSize(int size) {
  const auto wanted = static_cast<std::size_t>(size);
  while (buffers_.size() > wanted) {
    TRecordBuffer b = buffers_.back();
    buffers_.pop_back();
    FreeRecordBuffer(b);
  }
  const std::size_t before = buffers_.size();
  try {
    while (buffers_.size() < wanted) buffers_.push_back(AllocRecordBuffer());
  } catch (...) {
    // A failed allocation gives back the buffers added by this call, so the list keeps its former
    // length.
    while (buffers_.size() > before) {
      TRecordBuffer b = buffers_.back();
      buffers_.pop_back();
      FreeRecordBuffer(b);
    }
    throw;
  }
}

// Resizes the window around the active record. Shrinking from 10 records with activeRecord_ 7 to a
// count of 4 drops 7 - 3 = 4 records in front, leaving 6 with activeRecord_ 3; the count is then
// cut to 4, and the active record is the last one kept.
void TDataSet::SetBufferCount(int count) {
  if (count == bufferCount_) return;
  if (count < bufferCount_ && recordCount_ > count) {
    // The active record stays in the shrunk window: records before it go first.
    const int dropFront = std::max(0, activeRecord_ - (count - 1));
    for (int i = 0; i < dropFront; ++i) MoveBuffer(0, static_cast<int>(buffers_.size()) - 1);
    recordCount_ -= dropFront;
    activeRecord_ -= dropFront;
    for (TDataSource* s : dataSources_) s->AdjustFirstRecords(-dropFront);
    recordCount_ = std::min(recordCount_, count);
    CursorPosChanged();
  }
  // One more than the window, for TempBuffer. Shrinking frees from the back, where the records
  // dropped in front were moved.
  SetBufListSize(count + 1);
  bufferCount_ = count;
  if (!internalOpenComplete_) return;
  // A larger window is filled forwards first and then backwards. Records added in front push the
  // others down, so the data sources move their first record by that number.
  GetNextRecords();
  const int prior = GetPriorRecords();
  for (TDataSource* s : dataSources_) s->AdjustFirstRecords(prior);
  // During the opening the state is still dsInactive, and no change is announced yet.
  if (Active()) DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::UpdateBufferCount() {
  if (!internalOpenComplete_) return;
  int wanted = 1;
  for (const TDataSource* s : dataSources_) wanted = std::max(wanted, s->MaxBufferCount());
  SetBufferCount(wanted);
}

// Moves the derived cursor to a window record unless it stands there already. An inserted record
// may carry bfBOF or bfEOF instead of a place of its own; the cursor then goes to that end.
// currentRecord_ is set last, so a failed move does not claim the new position.
void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  TRecordBuffer b = Buffers(index);
  switch (GetBookmarkFlag(b)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(b);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

// Reads the record after the window into the scratch buffer. With room left, raising recordCount_
// makes that buffer part of the window. In a full window of A B C, D lands at index 3 and the
// rotation gives B C D A: A drops out and becomes the scratch buffer. activeRecord_ is then left
// for the caller to adjust.
bool TDataSet::GetNextRecord() {
  TGetMode mode = TGetMode::gmNext;
  if (recordCount_ > 0) {
    SetCurrentRecord(recordCount_ - 1);
    // A new record at the end that the derived dataset already stands on.
    if (state_ == dsInsert && currentRecord_ == activeRecord_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = TGetMode::gmCurrent;
  }
  if (GetRecord(TempBuffer(), mode, true) != TGetResult::grOK) {
    // The failed read may have moved the derived cursor off the window record, so its position
    // must not be relied on.
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0)
    ActivateBuffers();
  else if (recordCount_ < bufferCount_)
    ++recordCount_;
  else
    MoveBuffer(0, recordCount_);
  currentRecord_ = recordCount_ - 1;
  return true;
}

// The mirror of GetNextRecord: the record read goes to the front. With room left activeRecord_
// grows too and keeps pointing at the same record; in a full window the last record drops out and
// activeRecord_ keeps its index, now one record earlier.
bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  if (GetRecord(TempBuffer(), TGetMode::gmPrior, true) != TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(recordCount_, 0);
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

// Rebuilds the window around the derived cursor's record. With rmExact that record must still
// exist; otherwise the next or the prior one takes its place, which is how a deletion lands on a
// neighbour. When none can be read the window is left empty.
void TDataSet::Resync(TResyncMode mode) {
  TRecordBuffer temp = TempBuffer();
  if ((mode & rmExact) != 0) {
    CursorPosChanged();
    if (GetRecord(temp, TGetMode::gmCurrent, true) != TGetResult::grOK) DatabaseError(msg::RecordNotFound());
  } else if (GetRecord(temp, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(temp, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(temp, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  // How many records to put above the active one: half the window when centring (5 of 11), else as
  // many as before. It must be worked out before ActivateBuffers sets activeRecord_ to 0.
  int before = (mode & rmCenter) != 0 ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  currentRecord_ = 0;  // the derived dataset stands on the record just read
  try {
    while (before > 0 && GetPriorRecord()) --before;
    // Fills the rest below the record, then above it if the end of the data came too soon.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange);
}

// ---- Navigation -----------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  // GetNextRecord cleared bof_ when it read the first record, so it is set again here.
  bof_ = true;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    // Each record added in front raises activeRecord_, so the last record stays the active one.
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  eof_ = true;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Next() {
  if (blockReadSize_ > 0)
    BlockReadNext();
  else
    MoveBy(1);
}

void TDataSet::Prior() { MoveBy(-1); }

// Steps one record at a time, sliding the window just when the active record is at its edge.
// Returns the signed number of records moved, which is smaller than asked at either end. In a full
// window of 3 with the last record active, MoveBy(2) slides twice: scroll is -2 and the result 2.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  DoBeforeScroll();
  if (!((distance > 0 && !eof_) || (distance < 0 && !bof_))) return 0;
  bof_ = false;
  eof_ = false;
  int moved = 0;
  int scroll = 0;  // how far the window's records shifted, for the data links
  try {
    while (distance > 0) {
      if (activeRecord_ < recordCount_ - 1) {
        ++activeRecord_;
      } else {
        // Asked before the read, which may itself fill the last free place; in that case the rows
        // already there do not shift.
        const bool full = recordCount_ >= bufferCount_;
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        if (full) --scroll;
        activeRecord_ = recordCount_ - 1;
      }
      --distance;
      ++moved;
    }
    while (distance < 0) {
      if (activeRecord_ > 0) {
        --activeRecord_;
      } else {
        const bool full = recordCount_ >= bufferCount_;
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        if (full) ++scroll;
        activeRecord_ = 0;
      }
      ++distance;
      --moved;
    }
  } catch (...) {
    // The steps made before the failure stand, so the data sources must still hear of them.
    DataEvent(TDataEvent::deDataSetScroll, nullptr, scroll);
    throw;
  }
  DataEvent(TDataEvent::deDataSetScroll, nullptr, scroll);
  DoAfterScroll();
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoBeforeRefresh();
  // InternalRefresh and Resync work from the derived cursor, which may stand on another window
  // record than the active one.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  DoAfterRefresh();
}

// ---- Bookmarks ----------------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() const {
  if (state_ != dsBrowse && state_ != dsEdit && state_ != dsInsert) return false;
  return !IsEmpty() && GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() const {
  if (!BookmarkAvailable() || bookmarkSize_ <= 0) return {};
  TBookmark b(static_cast<std::size_t>(bookmarkSize_), '\0');
  GetBookmarkData(ActiveBuffer(), b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  // Checked before the raw pointer is handed on: InternalGotoBookmark gets no length and expects
  // bookmarkSize_ bytes.
  if (static_cast<int>(bookmark.size()) != bookmarkSize_) DatabaseError(msg::RecordNotFound());
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// An empty bookmark sorts after a filled one. Two filled ones count as equal here, as their bytes
// mean something to the derived dataset alone.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  return 0;
}

// ---- Editing -------------------------------------------------------------------------------

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  // There is no record to edit in an empty dataset, so editing starts a new one.
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failing new-record event takes the insertion back: the state returns to browsing and
    // Resync builds the window from stored records again.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Defaults assigned by the new-record event set the flag through deFieldChange. Clearing it lets
  // CheckBrowseMode cancel a record the user has not touched instead of posting it.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterInsert();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the buffers move, as ActiveBuffer is the new record afterwards.
  const TBookmark before = GetBookmark();
  // The scratch buffer takes the active place and the records from there on move down. With A B C
  // in a full window and B active the order becomes A, new, B, and C drops out as the scratch
  // buffer.
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer b = ActiveBuffer();
  InitRecord(b);
  // The new record stands before the one that was current.
  if (recordCount_ == 0 || static_cast<int>(before.size()) != bookmarkSize_ || before.empty())
    SetBookmarkFlag(b, bfBOF);
  else
    SetBookmarkData(b, before.data());
  if (recordCount_ < bufferCount_) ++recordCount_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer b = Buffers(0);
  InitRecord(b);
  SetBookmarkFlag(b, bfEOF);
  recordCount_ = 1;
  bof_ = false;
  // The new record at index 0 carries bfEOF, so SetCurrentRecord goes to the end of the data and
  // the records before it are read backwards. Each one raises activeRecord_, which keeps the new
  // record active.
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::UpdateRecord() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) DatabaseError(msg::NotEditing());
  // Gives the data sources the chance to write pending input into the fields before the record is
  // used.
  DataEvent(TDataEvent::deUpdateRecord);
}

// In dsSetKey this updates the record and stops, leaving the rest to a derived dataset. If
// InternalPost fails for good, the exception leaves the dataset in its editing state with the
// values kept.
void TDataSet::Post() {
  UpdateRecord();
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoBeforePost();
  CheckOperation([this] { InternalPost(); }, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoBeforeCancel();
  // Remembered because SetState overwrites it. Cancelling an insertion leaves the new record for
  // another one, so the scroll events belong to it; cancelling an edit stays in place.
  const bool wasInsert = state_ == dsInsert;
  if (wasInsert) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  DoAfterCancel();
  if (wasInsert) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A new record is not stored yet, so deleting it means cancelling it.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(msg::DataSetEmpty());
  CheckCanModify();
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Comes before the test of modified_, because input written to the fields here may be what
      // sets the flag. A changed record is then posted, an untouched one cancelled.
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::ClearFields() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) DatabaseError(msg::NotEditing());
  DataEvent(TDataEvent::deCheckBrowseMode);
  FreeFieldBuffers();
  InternalInitRecord(ActiveBuffer());
  if (state_ != dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(TDataEvent::deRecordChange);
}

// ---- Calculated fields ----------------------------------------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ == 0 && !internalCalcFields_) return;
  const TDataSetState saved = state_;
  // Set directly, without SetState, so that calculating neither sends an event nor clears
  // modified_.
  state_ = dsCalcFields;
  try {
    CalculateFields(buffer);
  } catch (...) {
    state_ = saved;
    throw;
  }
  state_ = saved;
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  calcBuffer_ = buffer;
  // Lookup fields are filled before the event, so that its handler can use them. In dsInternalCalc
  // the values already in the buffer are kept.
  if (state_ != dsInternalCalc) {
    ClearCalcFields(buffer);
    for (int i = 0; i < fields_.Count(); ++i)
      if (fields_[i].FieldKind() == TFieldKind::fkLookup) fields_[i].CalcLookupValue();
  }
  DoOnCalcFields();
}

void TDataSet::UpdateCalcFields() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsBrowse) return;
  if ((calcFieldsSize_ > 0 || internalCalcFields_) && autoCalcFields_ && ActiveBuffer() != nullptr)
    GetCalcFields(ActiveBuffer());
}

// ---- Field objects ----------------------------------------------------------------------------

void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef& def = fieldDefs_[i];
    if ((def.Attributes() & faHiddenCol) != 0 || def.DataType() == ftUnknown) continue;
    def.CreateField(this);
  }
}

// Ties each field object to its column, or unties it. A calculated field gets a negative number,
// -1 for index 0 and -3 for index 2, which cannot be mistaken for the unbound 0. Its slot is one
// byte larger than its data: sizes 4 and 8 give offsets 0 and 5 and a calcFieldsSize_ of 14.
void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  internalCalcFields_ = false;
  for (int i = 0; i < fields_.Count(); ++i) {
    TField& f = fields_[i];
    f.offset_ = 0;
    if (!binding) {
      f.fieldNo_ = 0;
      continue;
    }
    if (f.Calculated()) {
      f.fieldNo_ = -1 - i;
      f.offset_ = calcFieldsSize_;
      calcFieldsSize_ += f.DataSize() + 1;
      continue;
    }
    const TFieldDef& def = fieldDefs_.Find(f.FieldName());
    if (!TypesMatch(f.DataType(), def.DataType())) DatabaseErrorFmt(msg::FieldTypeMismatch(), {f.DisplayName()});
    const TFieldType t = f.DataType();
    // These types are read into buffers of the declared size, so a similar type is not enough and
    // the sizes must agree. A blob field takes over the size of its definition below.
    if ((IsStringType(t) || t == ftBytes || t == ftVarBytes) && f.Size() != def.Size())
      DatabaseErrorFmt(msg::FieldSizeMismatch(), {f.DisplayName()});
    if (f.IsBlob()) f.size_ = def.Size();
    f.fieldNo_ = def.FieldNo();
    if (def.InternalCalcField()) internalCalcFields_ = true;
  }
}

void TDataSet::FreeFieldBuffers() {
  for (int i = 0; i < fields_.Count(); ++i) fields_[i].FreeBuffers();
}

// A single name gives the plain value. A semicolon always asks for an array, so "A;" gives an
// array of one.
TVariant TDataSet::FieldValues(const std::string& names) const {
  const std::vector<TField*> list = GetFieldList(names);
  if (list.size() == 1 && names.find(';') == std::string::npos) return list[0]->Value();
  std::vector<TVariant> values;
  values.reserve(list.size());
  for (const TField* f : list) values.push_back(f->Value());
  return TVariant::MakeArray(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& names, const TVariant& value) {
  const std::vector<TField*> list = GetFieldList(names);
  if (list.size() == 1 && names.find(';') == std::string::npos) {
    list[0]->SetValue(value);
    return;
  }
  const std::vector<TVariant>& items = value.ArrayItems();
  // Pairs names and values up to the shorter list; fields left over keep their values.
  for (std::size_t i = 0; i < list.size() && i < items.size(); ++i) list[i]->SetValue(items[i]);
}

// Empty pieces are skipped: "A; B;" gives the fields A and B. The loop runs up to names.size()
// inclusive, and start = end + 1 ends it after the last piece.
std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  std::vector<TField*> list;
  std::size_t start = 0;
  while (start <= names.size()) {
    std::size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    const std::string name = TrimBlanks(names.substr(start, end - start));
    if (!name.empty()) list.push_back(&FieldByName(name));
    start = end + 1;
  }
  return list;
}

// ---- Field data --------------------------------------------------------------------------------

bool TDataSet::ReadFieldData(const TField& field, void* buffer, bool nativeFormat) {
  // Without a buffer the call just asks whether there is a value, and there is nothing to convert.
  if (nativeFormat || buffer == nullptr || !NeedsConversion(field.DataType())) return GetFieldData(field, buffer);
  std::vector<std::uint8_t> native(static_cast<std::size_t>(field.DataSize()));
  const bool hasValue = GetFieldData(field, native.data());
  if (hasValue) DataConvert(field, native.data(), buffer, false);
  return hasValue;
}

void TDataSet::WriteFieldData(TField& field, const void* buffer, bool nativeFormat) {
  if (nativeFormat || buffer == nullptr || !NeedsConversion(field.DataType())) {
    SetFieldData(field, buffer);
    return;
  }
  std::vector<std::uint8_t> native(static_cast<std::size_t>(field.DataSize()));
  DataConvert(field, buffer, native.data(), true);
  SetFieldData(field, native.data());
}

void TDataSet::DataConvert(const TField& field, const void* source, void* dest, bool toNative) {
  const TFieldType type = field.DataType();
  if (type == ftBCD) DatabaseErrorFmt(msg::NoBcdConversion(), {field.DisplayName()});
  if (!datenative::IsDateType(type)) {
    std::memcpy(dest, source, static_cast<std::size_t>(field.DataSize()));
    return;
  }
  if (toNative) {
    double days;
    // Copied by bytes, because the caller's buffer need not be aligned for a double.
    std::memcpy(&days, source, sizeof days);
    datenative::ToNative(type, days, dest);
  } else {
    const double days = datenative::FromNative(type, source);
    std::memcpy(dest, &days, sizeof days);
  }
}

// Reads the field as it appears in another state. Reading needs no hold on the data sources, so
// the state is simply swapped and put back, also on an exception. Calculated and lookup fields
// give null.
TVariant TDataSet::GetStateFieldValue(TDataSetState state, const TField& field) {
  if (field.FieldKind() != TFieldKind::fkData && field.FieldKind() != TFieldKind::fkInternalCalc)
    return TVariant::MakeNull();
  const TDataSetState saved = state_;
  state_ = state;
  TVariant value;
  try {
    value = field.Value();
  } catch (...) {
    state_ = saved;
    throw;
  }
  state_ = saved;
  return value;
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value) {
  // Unlike reading, a write can raise change events; SetTempState keeps them from the data
  // sources.
  const TDataSetState saved = SetTempState(state);
  try {
    field.SetValue(value);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// ---- Searching --------------------------------------------------------------------------------------

bool TDataSet::Locate(const std::string&, const TVariant&, TLocateOptions) { return false; }

TVariant TDataSet::Lookup(const std::string&, const TVariant&, const std::string&) { return TVariant::MakeNull(); }

// ---- BLOBs ------------------------------------------------------------------------------------------

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) { DatabaseError(msg::NoBlobStream()); }

std::int64_t TDataSet::GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& data) {
  TField* field = FieldByNumber(fieldNo);
  if (field == nullptr) return 0;
  std::unique_ptr<TStream> stream = CreateBlobStream(*field, TBlobStreamMode::bmRead);
  if (!stream) return 0;
  const std::int64_t size = stream->Size();
  if (size <= 0) return 0;
  // The vector grows but does not shrink: a blob of 200 bytes read into 1000 leaves the size at
  // 1000. The returned size tells how much is valid.
  if (static_cast<std::int64_t>(data.size()) < size) data.resize(static_cast<std::size_t>(size));
  stream->ReadBuffer(data.data(), size);
  return size;
}

// ---- Block reading ------------------------------------------------------------------------------------

void TDataSet::SetBlockReadSize(int size) {
  if (size == blockReadSize_) return;
  if (size > 0) {
    if (Active()) CheckBrowseMode();
    blockReadSize_ = size;
    if (Active()) SetState(dsBlockRead);
    return;
  }
  blockReadSize_ = 0;
  if (state_ == dsBlockRead) {
    SetState(dsBrowse);
    // The window was not kept up during block reading, so it is rebuilt from where the derived
    // cursor stands now.
    Resync(0);
  }
}

// ---- Controls and events -------------------------------------------------------------------------------

void TDataSet::DisableControls() {
  // The outermost call alone records the state, for EnableControls to compare with at the end.
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = TDataEvent::deDataSetChange;
  }
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ != 0) return;
  if (disableState_ != state_) DataEvent(TDataEvent::deUpdateState);
  // Sent when the dataset was open before and is open now. If it was closed in between, DataEvent
  // has turned the event into deLayoutChange, as the fields may be different ones.
  if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_);
}

void TDataSet::DataEvent(TDataEvent event, TField* field, int info) {
  switch (event) {
    case TDataEvent::deFieldChange:
      if (field != nullptr) {
        const TFieldKind kind = field->FieldKind();
        if ((kind == TFieldKind::fkData || kind == TFieldKind::fkInternalCalc) &&
            (state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey))
          modified_ = true;
      }
      // Recalculated before OnChange, so that the handler sees calculated values that fit the new
      // one.
      UpdateCalcFields();
      if (field != nullptr && field->OnChange) field->OnChange(*field);
      break;
    case TDataEvent::dePropertyChange:
      fieldDefs_.SetUpdated(false);
      break;
    default:
      break;
  }
  if (!ControlsDisabled() && state_ != dsBlockRead) {
    // A source may detach itself or others while it is told. The loop walks a copy and looks each
    // source up again, so that one already gone is not called.
    const std::vector<TDataSource*> sources = dataSources_;
    for (TDataSource* s : sources)
      if (std::find(dataSources_.begin(), dataSources_.end(), s) != dataSources_.end()) s->DataEvent(event, field, info);
  } else if ((event == TDataEvent::deUpdateState && state_ == dsInactive) || event == TDataEvent::deLayoutChange) {
    enableEvent_ = TDataEvent::deLayoutChange;
  }
}

// ---- Links -------------------------------------------------------------------------------------------------

bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  std::set<const TDataSet*> seen;
  while (source != nullptr) {
    const TDataSet* ds = source->DataSet();
    if (ds == nullptr) return false;
    if (ds == this) return true;
    if (!seen.insert(ds).second) return false;
    source = ds->GetDataSource();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* source) {
  dataSources_.push_back(source);
  // Another source may want a larger window, and the loss of one may allow a smaller; the widest
  // request counts.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source), dataSources_.end());
  UpdateBufferCount();
}

}  // namespace kiri
