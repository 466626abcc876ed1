// The dataset base: opening and closing on the engine cursor, record fetches,
// buffers and bookmarks, field reads and writes, edits and posts, BLOB reads
// and block reads. Searches and key ranges are in KiriDataSetSearch.cpp.

#include "db/engine/KiriDataSet.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "db/engine/ComponentMessages.h"
#include "db/engine/ComponentSetup.h"
#include "db/engine/FileBytes.h"
#include "db/engine/KiriBlobStream.h"
#include "db/support/Bcd.h"
#include "db/support/EngineError.h"
#include "db/support/FieldTypes.h"
#include "platform/data/DataMessages.h"

namespace kiri {

namespace {

[[noreturn]] void Fail(std::string_view message) { DatabaseError(std::string(message)); }
[[noreturn]] void Fail(std::string_view pattern, std::string_view name) { DatabaseErrorFmt(pattern, {name}); }

// The server version from which a cancelled edit frees only its own record's BLOBs.
constexpr std::int64_t kRecordBlobsServerVersion = 31100;
// The block that the largest block-read size asks for.
constexpr std::int64_t kLargestBlockBytes = 65536;

// dsSetKey counts as editing here, so DoBeforeClose cancels an unfinished key entry too.
bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }

}  // namespace

// The bytes are zeroed but the buffer keeps its length, because GetActiveRecordBuffer takes an
// empty Record to mean that there is no key buffer.
void TKeyBuffer::Clear() {
  Modified = 0;
  FieldCount = 0;
  std::fill(Record.begin(), Record.end(), 0);
}

// --- Life -------------------------------------------------------------------------------

TKiriDataSet::TKiriDataSet(TComponent* owner) : TDataSet(owner) {}

// Closing happens here and not in the base destructor, because by then virtual calls would no
// longer reach this class's CloseCursor and InternalClose.
TKiriDataSet::~TKiriDataSet() {
  Destroying();
  try {
    Close();
  } catch (...) {
    // The dataset goes whatever its closing met.
  }
}

// Switching it off leaves labels that were already set, since ApplyDisplayLabels returns at once
// when the flag is off.
void TKiriDataSet::SetAutoDisplayLabels(bool on) {
  if (on == AutoDisplayLabels_) return;
  AutoDisplayLabels_ = on;
  ApplyDisplayLabels();
}

// --- Opening and closing ----------------------------------------------------------------

void TKiriDataSet::OpenCursor(bool infoQuery) {
  // The cursor has to be in place before the base opens, since InternalOpen reads the record size,
  // the index and the fields from it.
  Cursor_ = CreateEngineCursor();
  if (Cursor_ == nullptr) Fail(kmsg::NoTableHandle);
  TDataSet::OpenCursor(infoQuery);
}

// The base closes first, while Cursor_ is still set, because InternalClose drops a result table's
// filters through it. The engine cursor goes after that.
void TKiriDataSet::CloseCursor() {
  TDataSet::CloseCursor();
  FreeEngineCursor();
  Cursor_ = nullptr;
}

// Cursor_ is cleared before anything can throw, so a failing Close leaves no pointer to a deleted
// cursor behind. A result table's cursor belongs to its statement and is merely forgotten; any
// other is deleted on both paths.
void TKiriDataSet::FreeEngineCursor() {
  TDataCursor* cursor = Cursor_;
  Cursor_ = nullptr;
  if (cursor == nullptr || cursor->IsResultTableCursor()) return;
  try {
    cursor->Close();
  } catch (...) {
    delete cursor;
    throw;
  }
  delete cursor;
}

// Turns engine field descriptions into field definitions, skipping hidden fields and types without
// a counterpart. Each definition keeps the engine's field number, so skipped fields don't shift
// the numbers that GetField and PutField are called with.
void FieldDefsFromDescs(const std::vector<TFieldDesc>& descs, TFieldDefs& defs) {
  for (const TFieldDesc& desc : descs) {
    if (desc.Bytes[kFdHidden] != 0) continue;
    const TFieldType type = EngineTypeToFieldType(desc.Type(), desc.SubType());
    if (type == ftUnknown) continue;
    const std::string base = desc.Name();
    std::string name = base;
    // Names must be unique within defs: with Name and Name_1 already there, a third Name becomes
    // Name_2.
    for (int k = 1; defs.IndexOf(name) >= 0; ++k) name = base + "_" + std::to_string(k);
    int size = 0;
    if (desc.Type() == eftString || desc.Type() == eftBytes || desc.Type() == eftVarBytes) size = desc.Bytes[kFdSize];
    // For BCD the size is the number of decimals, not of bytes; DataConvert hands it on as such
    // through field.Size().
    if (desc.Type() == eftBcd) size = desc.Bytes[kFdDecimals];
    TFieldDef& def = defs.Add(name, type, size, desc.Required());
    def.SetFieldNo(desc.FieldNumber());
    if (desc.Type() == eftBcd) def.SetPrecision(32);
  }
}

// Engine field numbers run from 1 to the field count, both included.
void TKiriDataSet::AddFieldDefs(const TDataCursor& cursor, TFieldDefs& defs) {
  std::vector<TFieldDesc> descs;
  descs.reserve(cursor.GetFieldCount());
  for (std::uint16_t n = 1; n <= cursor.GetFieldCount(); ++n) descs.push_back(cursor.GetFieldDesc(n));
  FieldDefsFromDescs(descs, defs);
}

void TKiriDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (Cursor_ != nullptr) AddFieldDefs(*Cursor_, FieldDefs());
}

// The order matters: RecordSize_ comes first, and the fields are created and bound before
// CalcRecordLayout adds up their calculated part. The old values and filter buffers take their
// length from that layout, and the filters come last, when fields and buffers exist for them.
void TKiriDataSet::InternalOpen() {
  RecordSize_ = Cursor_->GetRecordSize();
  SetBookmarkSize(Cursor_->GetPositionKeyLength());
  CanModifyFlag = !Cursor_->IsReadOnly();
  // Marking the definitions as outdated makes Update build them again from this cursor instead of
  // keeping those of an earlier opening.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  ReadIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  ApplyDisplayLabels();
  ApplyFieldOrigins();
  CalcRecordLayout();
  OldValuesBuffer.assign(static_cast<std::size_t>(RecordBufferSize_), 0);
  AllocateKeyBuffers();
  Cursor_->SetRecordsPerBlock(PrefetchCount);
  Cursor_->SetToBegin();
  ApplyIndexSettings();
  // The Filter text and OnFilterRecord become the cursor's filters (a failing
  // open closes the cursor, which frees them).
  FilterScratch.assign(static_cast<std::size_t>(RecordBufferSize_), 0);
  if (!Filter().empty()) ExprFilter = CreateExpressionFilter(Filter(), FilterOptions());
  if (OnFilterRecord()) CallbackFilter = CreateCallbackFilter();
  if (Filtered()) ActivateFilters();
}

void TKiriDataSet::InternalClose() {
  // A result table's cursor stays with its statement: it loses the dataset's
  // filters here. Any other cursor frees them when it closes.
  if (Cursor_ != nullptr && Cursor_->IsResultTableCursor()) {
    for (TFilter* filter : {CallbackFilter, ExprFilter}) {
      if (filter == nullptr) continue;
      try {
        Cursor_->DropFilter(filter);
      } catch (...) {
        // closing goes on; the statement's cursor drops the rest with it
      }
    }
  }
  // Clearing these pointers deletes nothing, as the filters are the cursor's. Left set, they would
  // point to freed filters once the cursor is gone.
  ExprFilter = nullptr;
  CallbackFilter = nullptr;
  FilterRecordBuffer = nullptr;
  FilterScratch.clear();
  FreeKeyBuffers();
  OldValuesBuffer.clear();
  BlockBuffer.clear();
  BlockBuffer.shrink_to_fit();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  IndexFieldCount_ = 0;
  IndexKeyLength = 0;
  CanModifyFlag = false;
  IndexCaseInsensitive_ = false;
}

void TKiriDataSet::InternalHandleException() { HandleComponentException(); }

// Caches the current index's fields for key entry. A result table gets a count of 0, which makes
// SetFieldData accept fields in dsSetKey without the index check.
void TKiriDataSet::ReadIndexInfo() {
  IndexFieldNumbers.fill(0);
  if (Cursor_ == nullptr || Cursor_->IsResultTableCursor()) {
    IndexCaseInsensitive_ = false;
    IndexFieldCount_ = 0;
    IndexKeyLength = 0;
    return;
  }
  const TIndexDesc desc = Cursor_->GetIndexDesc(Cursor_->GetCurrentIndex());
  IndexCaseInsensitive_ = desc.CaseInsensitive();
  // The clamp keeps loops over IndexFieldCount_, such as the one in GetIsIndexField, inside the
  // fixed array.
  IndexFieldCount_ = std::min<int>(desc.FieldCount(), kMaxIndexFields);
  for (int j = 0; j < kMaxIndexFields; ++j) IndexFieldNumbers[static_cast<std::size_t>(j)] = desc.FieldNumber(j);
  IndexKeyLength = desc.KeyLength();
}

// Lays a buffer out as stored record, calculated fields, record info, bookmark. With a record of
// 100 bytes and 20 bytes of calculated fields the info starts at 120 and the bookmark
// kRecordInfoSize later. The bookmark size is asked again because it follows the cursor's position
// key. Buffers allocated under an older layout must not be used with the new offsets.
void TKiriDataSet::CalcRecordLayout() {
  if (Cursor_ != nullptr) SetBookmarkSize(Cursor_->GetPositionKeyLength());
  RecordInfoOffset = RecordSize_ + CalcFieldsSize();
  BookmarkOffset = RecordInfoOffset + kRecordInfoSize;
  RecordBufferSize_ = BookmarkOffset + BookmarkSize();
}

// Key buffers hold just the stored record, without the calculated, info and bookmark parts, so the
// offsets from CalcRecordLayout don't apply to them.
void TKiriDataSet::AllocateKeyBuffers() {
  for (TKeyBuffer& key : KeyBuffers) {
    key.Record.assign(static_cast<std::size_t>(RecordSize_), 0);
    key.Modified = 0;
    key.FieldCount = 0;
  }
  ActiveKeyBuffer = &Key(kiLookup);
}

void TKiriDataSet::FreeKeyBuffers() {
  for (TKeyBuffer& key : KeyBuffers) key = TKeyBuffer{};
  ActiveKeyBuffer = nullptr;
}

void TKiriDataSet::ApplyDisplayLabels() {
  if (Cursor_ == nullptr || !AutoDisplayLabels_) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Fields()[i];
    const TFieldKind kind = field.FieldKind();
    if (kind != TFieldKind::fkData && kind != TFieldKind::fkInternalCalc && kind != TFieldKind::fkAggregate) continue;
    // Fields without an engine number have no description to ask for, and a number below 1 must
    // not reach the cast to an unsigned number.
    if (field.FieldNo() < 1) continue;
    const std::string description = Cursor_->GetFieldDesc(static_cast<std::uint16_t>(field.FieldNo())).Description();
    // An engine field without a description keeps the label it has.
    if (!description.empty()) field.SetDisplayLabel(description);
  }
}

void TKiriDataSet::ApplyFieldOrigins() {
  if (Cursor_ == nullptr) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Fields()[i];
    const TFieldKind kind = field.FieldKind();
    if (kind != TFieldKind::fkData && kind != TFieldKind::fkInternalCalc && kind != TFieldKind::fkAggregate) continue;
    if (field.FieldNo() < 1) continue;
    const TFieldDesc desc = Cursor_->GetFieldDesc(static_cast<std::uint16_t>(field.FieldNo()));
    field.SetOrigin(filebytes::GetShortString(&desc.Bytes[kFdOrigin], kFdOriginRoom));
  }
}

void TKiriDataSet::DoBeforeClose() {
  // An open edit is cancelled while the cursor still exists, because InternalCancel works through
  // it.
  if (IsEditState(State())) Cancel();
  TDataSet::DoBeforeClose();
}

// --- Record buffers -------------------------------------------------------------------------

TRecordBuffer TKiriDataSet::AllocRecordBuffer() {
  // The trailing parentheses zero the buffer, so its calculated fields start out blank. The caller
  // owns it and gives it back through FreeRecordBuffer, which also clears the caller's pointer.
  return new std::uint8_t[static_cast<std::size_t>(std::max(RecordBufferSize_, 1))]();
}

void TKiriDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

// Copied with memcpy because RecordInfoOffset follows the record's length and need not be aligned.
// The flag sits at byte 4 of the info, where GetBookmarkFlag and SetBookmarkFlag access it
// directly.
TRecordInfo TKiriDataSet::RecordInfoOf(TRecordBuffer buffer) const {
  TRecordInfo info;
  std::memcpy(&info.RecordNumber, buffer + RecordInfoOffset, sizeof info.RecordNumber);
  info.BookmarkFlag = buffer[RecordInfoOffset + 4];
  return info;
}

void TKiriDataSet::SetRecordInfo(TRecordBuffer buffer, const TRecordInfo& info) const {
  std::memcpy(buffer + RecordInfoOffset, &info.RecordNumber, sizeof info.RecordNumber);
  buffer[RecordInfoOffset + 4] = info.BookmarkFlag;
}

// The caller's memory must have room for BookmarkSize() bytes.
void TKiriDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) const {
  std::memcpy(data, buffer + BookmarkOffset, static_cast<std::size_t>(BookmarkSize()));
}

void TKiriDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + BookmarkOffset, data, static_cast<std::size_t>(BookmarkSize()));
}

TBookmarkFlag TKiriDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  return static_cast<TBookmarkFlag>(buffer[RecordInfoOffset + 4]);
}

void TKiriDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { buffer[RecordInfoOffset + 4] = flag; }

// Zeroing makes the fields blank, because the first byte of a calculated field's slot tells
// whether it has a value.
void TKiriDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + RecordSize_, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

void TKiriDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // The number -1 and the flag bfInserted mark a record that isn't in the table yet;
  // GetCurrentRecord refuses such a buffer.
  SetRecordInfo(buffer, {-1, bfInserted});
}

void TKiriDataSet::InternalInitRecord(TRecordBuffer buffer) { Cursor_->InitRecordDefaults(buffer); }

// --- Fetching ---------------------------------------------------------------------------------

void TKiriDataSet::RaiseFetchError(TEngineErrorCode code, const std::string& message) const {
  if (Cursor_ != nullptr) Cursor_->CheckError(code, message);
  RaiseEngineError(code, {}, {}, {}, {}, {}, {}, message);
}

// Fetches one record and completes the buffer around it: record info, calculated fields and
// bookmark. The engine may return a code or throw; both end in the one switch below, so reaching
// either end of the data gives grBOF or grEOF in both cases. Other errors raise if doCheck is set
// and otherwise come back as grError.
TGetResult TKiriDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  if (Cursor_ == nullptr) return TGetResult::grError;
  TEngineErrorCode code = 0;
  std::string message;
  try {
    switch (mode) {
      case TGetMode::gmCurrent:
        code = Cursor_->GetCurrentRecord(buffer, false);
        break;
      case TGetMode::gmNext:
        code = Cursor_->GetNextRecord(buffer);
        break;
      case TGetMode::gmPrior:
        code = Cursor_->GetPriorRecord(buffer);
        break;
    }
  } catch (const std::exception& e) {
    code = EngineErrorCodeOf(e);
    message = e.what();
  }
  switch (code) {
    case 0: {
      SetRecordInfo(buffer, {Cursor_->GetRecNo(), bfCurrent});
      GetCalcFields(buffer);
      const std::vector<std::uint8_t> bookmark = Cursor_->GetBookmark();
      // Zeroing first gives a bookmark shorter than its area a defined tail, so no bytes of an
      // earlier record stay in it; a longer one is cut to the area.
      std::memset(buffer + BookmarkOffset, 0, static_cast<std::size_t>(BookmarkSize()));
      std::memcpy(buffer + BookmarkOffset, bookmark.data(),
                  std::min<std::size_t>(bookmark.size(), static_cast<std::size_t>(BookmarkSize())));
      return TGetResult::grOK;
    }
    case KIRI_BOF:
      return TGetResult::grBOF;
    case KIRI_EOF:
      return TGetResult::grEOF;
    default:
      if (doCheck) RaiseFetchError(code, message);
      return TGetResult::grError;
  }
}

int TKiriDataSet::GetNextRecords() {
  if (Cursor_ == nullptr) return 0;
  // A remote cursor brings the records for all buffers with one request.
  const std::int32_t saved = Cursor_->GetRecordsPerBlock();
  Cursor_->SetRecordsPerBlock(BufferCount());
  int n = 0;
  try {
    n = TDataSet::GetNextRecords();
  } catch (...) {
    // The cursor is tested again because the failed fetch may have closed the dataset. The old
    // block size is put back on both ways out.
    if (Cursor_ != nullptr) Cursor_->SetRecordsPerBlock(saved);
    throw;
  }
  Cursor_->SetRecordsPerBlock(saved);
  return n;
}

int TKiriDataSet::GetPriorRecords() {
  if (Cursor_ == nullptr) return 0;
  const std::int32_t saved = Cursor_->GetRecordsPerBlock();
  Cursor_->SetRecordsPerBlock(BufferCount());
  int n = 0;
  try {
    n = TDataSet::GetPriorRecords();
  } catch (...) {
    if (Cursor_ != nullptr) Cursor_->SetRecordsPerBlock(saved);
    throw;
  }
  Cursor_->SetRecordsPerBlock(saved);
  return n;
}

// Reads the active record again into another buffer. UpdateCursorPos comes first because filling
// the record buffers may have left the engine cursor on a different record.
bool TKiriDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (Cursor_ == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return Cursor_->GetCurrentRecord(buffer, false) == 0;
}

// --- Moves and positions ------------------------------------------------------------------------

void TKiriDataSet::InternalFirst() { Cursor_->SetToBegin(); }

void TKiriDataSet::InternalLast() { Cursor_->SetToEnd(); }

void TKiriDataSet::InternalGotoBookmark(const void* bookmark) {
  Cursor_->SetToBookmark(static_cast<const std::uint8_t*>(bookmark));
}

// The bookmark that GetRecord stored in the buffer is what leads the cursor back to this record.
void TKiriDataSet::InternalSetToRecord(TRecordBuffer buffer) { InternalGotoBookmark(buffer + BookmarkOffset); }

int TKiriDataSet::GetRecNo() const {
  CheckActive();
  // While calculated fields are computed, the record in question is the one in the calculation
  // buffer, which need not be the active one. A record being inserted reports the -1 set by
  // InitRecord.
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  // A browsing dataset without records stands on none.
  if (buffer == nullptr || (State() == dsBrowse && IsEmpty())) return 0;
  return RecordInfoOf(buffer).RecordNumber;
}

int TKiriDataSet::GetRecordCount() const {
  CheckActive();
  return Cursor_ != nullptr ? Cursor_->GetRecordCount() : 0;
}

void TKiriDataSet::SetRecNo(int recNo) {
  CheckBrowseMode();
  // Setting the number of the current record does nothing, so no scroll events are sent for it.
  if (recNo == RecNo()) return;
  DoBeforeScroll();
  Cursor_->SetToRecNo(recNo);
  Resync(rmCenter);
  DoAfterScroll();
}

bool TKiriDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (Cursor_ == nullptr || static_cast<int>(bookmark.size()) != BookmarkSize()) return false;
  // The test below really moves the engine cursor, so the dataset is told that its position no
  // longer matches the active record; a later UpdateCursorPos can then restore it.
  CursorPosChanged();
  return Cursor_->SetToBookmark(reinterpret_cast<const std::uint8_t*>(bookmark.data()));
}

// An empty bookmark sorts after a filled one, and two empty ones are equal.
int TKiriDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  // Bookmarks of another layout (another index) cannot be ordered.
  if (Cursor_ == nullptr || a.size() != b.size() || static_cast<int>(a.size()) != BookmarkSize()) return 0;
  const int result = Cursor_->CompareBookmarks(reinterpret_cast<const std::uint8_t*>(a.data()),
                                               reinterpret_cast<const std::uint8_t*>(b.data()));
  // Tested ahead of the signs, since the 2 would otherwise come out as 1 although it counts as
  // equal here.
  if (result == 2) return 0;
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

bool TKiriDataSet::IsSequenced() const {
  if (Cursor_ == nullptr || Cursor_->UsesBitmap()) return false;
  // A result table's cursor alone doesn't rule it out; it must also be an SQL source cursor.
  return !(Cursor_->IsResultTableCursor() && Cursor_->IsSqlSourceCursor());
}

int TKiriDataSet::Translate(const std::string& source, std::string& destination, bool) const {
  destination = source;
  return static_cast<int>(destination.size());
}

// --- Editing ----------------------------------------------------------------------------------

void TKiriDataSet::InternalEdit() {
  TEngineErrorCode code = 0;
  std::string message;
  try {
    // The record is read again on entering the edit, so the user changes its present contents and
    // not what was fetched for display.
    code = Cursor_->GetCurrentRecord(ActiveBuffer(), true);
  } catch (const std::exception& e) {
    code = EngineErrorCodeOf(e);
    message = e.what();
  }
  if (code != 0) RaiseFetchError(code, message);
  // Taken after the fresh read, so the old values match the record as the edit began. The
  // calculated part is not copied.
  std::memcpy(OldValuesBuffer.data(), ActiveBuffer(), static_cast<std::size_t>(RecordSize_));
}

void TKiriDataSet::InternalPost() {
  // The base goes first, so an exception from it stops the post before anything reaches the
  // engine.
  TDataSet::InternalPost();
  if (State() == dsEdit) {
    Cursor_->ModifyRecord(ActiveBuffer(), true, true);
  } else {
    // A new record's place follows from its keys; the cursor stays on it.
    Cursor_->AppendRecord(ActiveBuffer(), true);
  }
}

void TKiriDataSet::InternalDelete() { Cursor_->DeleteRecord(ActiveBuffer(), true); }

void TKiriDataSet::InternalCancel() {
  // Left out for an insert, where no existing record is being edited.
  if (State() == dsEdit) Cursor_->CancelRecord();
  if (Cursor_->GetServerVersion() >= kRecordBlobsServerVersion) {
    Cursor_->FreeRecordBlobs(ActiveBuffer());
  } else {
    Cursor_->FreeAllBlobs(false, false);
  }
}

void TKiriDataSet::InternalRefresh() { Cursor_->Refresh(); }

// Prepares a new record: a copy of the current one with CopyOnAppend, otherwise with cleared old
// values so that those of an earlier edit don't show through. The base call comes last, so what it
// does for a new record, such as its event, finds the copied values in place and can change them.
void TKiriDataSet::DoOnNewRecord() {
  if (CopyOnAppend_) {
    // The engine clones the record its cursor stands on, so the cursor is first brought to the
    // dataset's current record.
    UpdateCursorPos();
    if (TRecordBuffer buffer = GetActiveRecordBuffer()) {
      Cursor_->CloneCurrentRecord(buffer);
      std::memcpy(OldValuesBuffer.data(), buffer, static_cast<std::size_t>(RecordSize_));
    }
  } else {
    Cursor_->ClearRecordBuffer(OldValuesBuffer.data());
  }
  TDataSet::DoOnNewRecord();
}

// The base deals with record edits. If the state is dsSetKey afterwards, it was a key entry that
// ends here, with true to post it and false in Cancel.
void TKiriDataSet::Post() {
  TDataSet::Post();
  if (State() == dsSetKey) EndKeyEdit(true);
}

void TKiriDataSet::Cancel() {
  TDataSet::Cancel();
  if (State() == dsSetKey) EndKeyEdit(false);
}

void TKiriDataSet::SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value) {
  // Refused here because GetActiveRecordBuffer hands out a writable pointer to the old values in
  // this state.
  if (state == dsOldValue) Fail(kmsg::FieldReadOnly, field.DisplayName());
  TDataSet::SetStateFieldValue(state, field, value);
}

// --- Fields -------------------------------------------------------------------------------------

TRecordBuffer TKiriDataSet::GetActiveRecordBuffer() const {
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsSetKey:
      return ActiveKeyBuffer != nullptr && !ActiveKeyBuffer->Record.empty()
                 ? const_cast<std::uint8_t*>(ActiveKeyBuffer->Record.data())
                 : nullptr;
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return FilterRecordBuffer;
    case dsOldValue:
      return OldValuesBuffer.empty() ? nullptr : const_cast<std::uint8_t*>(OldValuesBuffer.data());
    case dsBlockRead:
      if (BlockBuffer.empty() || BlockIndex < 0 || BlockIndex >= BlockCapacity) return nullptr;
      // Rows lie end to end: with records of 200 bytes, row 3 starts at byte 600.
      return const_cast<std::uint8_t*>(BlockBuffer.data()) + static_cast<std::ptrdiff_t>(BlockIndex) * RecordSize_;
    default:
      return nullptr;
  }
}

// Returns false for a blank field. Numbered fields are decoded by the engine, the others come from
// the calculated part of the record buffer.
bool TKiriDataSet::GetFieldData(const TField& field, void* buffer) {
  if (field.FieldNo() > 0) {
    TRecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr || Cursor_ == nullptr) return false;
    bool blank = true;
    Cursor_->GetField(static_cast<std::uint16_t>(field.FieldNo()), record, blank, buffer);
    return !blank;
  }
  // The rows of a block have no calculated part, so BlockReadNext computes those fields into
  // TempBuffer and they are read from there.
  TRecordBuffer record = State() == dsBlockRead ? TempBuffer() : GetActiveRecordBuffer();
  if (record == nullptr) return false;
  switch (State()) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
    case dsCalcFields:
    case dsBlockRead: {
      // A slot is one byte that is nonzero when there is a value, then the value. With RecordSize_
      // 100 and an offset of 5 the flag is byte 105 and the value starts at 106. A null buffer
      // asks merely whether there is one.
      const std::uint8_t* slot = record + RecordSize_ + field.Offset();
      if (slot[0] != 0 && buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<std::size_t>(field.DataSize()));
      return slot[0] != 0;
    }
    default:
      return false;
  }
}

// Stores a value, or a blank when buffer is null, in the buffer that belongs to the state. The
// checks come before the write, so a refused value leaves the record unchanged.
void TKiriDataSet::SetFieldData(TField& field, const void* buffer) {
  const TDataSetState state = State();
  switch (state) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      Fail(kmsg::NotEditing);
  }
  if (state == dsSetKey) {
    // Key entry takes fields of the current index, unless IndexFieldCount_ is 0 as it is for a
    // result table.
    if (field.FieldNo() < 0 || (IndexFieldCount_ > 0 && !GetIsIndexField(field))) {
      Fail(kmsg::NotIndexField, field.DisplayName());
    }
  }
  TRecordBuffer record = GetActiveRecordBuffer();
  if (field.FieldNo() < 1) {
    if (record != nullptr) {
      std::uint8_t* slot = record + RecordSize_ + field.Offset();
      slot[0] = buffer != nullptr ? 1 : 0;
      if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<std::size_t>(field.DataSize()));
    }
  } else {
    // While calculated fields are computed, stored fields may not change; the branch above serves
    // the calculated ones.
    if (state == dsCalcFields) Fail(kmsg::NotEditing);
    // Read-only protects the table's record. Key entry fills a key buffer, not that record, so the
    // flag doesn't block searching on such a field.
    if (field.ReadOnly() && state != dsSetKey && state != dsFilter) Fail(kmsg::FieldReadOnly, field.DisplayName());
    field.Validate(buffer);
    if (field.FieldKind() != TFieldKind::fkInternalCalc && record != nullptr) {
      Cursor_->PutField(static_cast<std::uint16_t>(field.FieldNo()), record, buffer);
    }
  }
  // No change event in these states: they fill working buffers rather than answer a user's edit,
  // and an event while fields are being calculated could start the calculation again.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    DataEvent(TDataEvent::deFieldChange, &field);
  }
}

bool TKiriDataSet::GetIsIndexField(const TField& field) const {
  if (field.FieldNo() <= 0) return false;
  for (int i = 0; i < IndexFieldCount_; ++i) {
    if (IndexFieldNumbers[static_cast<std::size_t>(i)] == field.FieldNo()) return true;
  }
  return false;
}

// Converts BCD fields itself and leaves other types to the base. An amount of 12.34 is 123400 in
// the working form, so it carries four decimals at most, whatever the field's own scale. The bytes
// go through memcpy since the raw buffers need not be aligned.
void TKiriDataSet::DataConvert(const TField& field, const void* source, void* dest, bool toNative) {
  if (field.DataType() != ftBCD) {
    TDataSet::DataConvert(field, source, dest, toNative);
    return;
  }
  // The working form of a BCD field is a currency amount in units of 1/10,000.
  if (toNative) {
    Currency units;
    std::memcpy(&units, source, sizeof units);
    TBcdValue bcd;
    CurrencyToBcdValue(static_cast<std::uint8_t>(field.Size()), bcd, units);
    BcdToBytes(bcd, dest);
  } else {
    const Currency units = BcdValueToCurrency(BcdFromBytes(source));
    std::memcpy(dest, &units, sizeof units);
  }
}

// --- BLOBs --------------------------------------------------------------------------------------

std::unique_ptr<TStream> TKiriDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  auto& blob = dynamic_cast<TBlobField&>(field);  // std::bad_cast for any other field
  return std::make_unique<TKiriBlobStream>(blob, mode);
}

// Opens the BLOB and returns the engine's code, with exceptions reduced to codes as well. The
// second attempt reads the record into the same buffer, so the caller's pointer stays good, but
// the values in it may have changed. If that read fails, GetRecord raises.
std::uint16_t TKiriDataSet::OpenBlobForRead(std::uint16_t fieldNo, TRecordBuffer record, std::int32_t& size) {
  auto open = [&]() -> std::uint16_t {
    try {
      return Cursor_->OpenBlob(fieldNo, record, false, false, false, TDataCursor::kBlobOpenRead, size);
    } catch (const std::exception& e) {
      return EngineErrorCodeOf(e);
    }
  };
  std::uint16_t code = open();
  if (code == KIRI_KEYORRECDELETED) {
    // Changed by another user since it was read: read again, once.
    Cursor_->Refresh();
    GetRecord(record, TGetMode::gmCurrent, true);
    code = open();
  }
  return code;
}

// Reads a whole BLOB into data and returns its length. The vector may be longer than the BLOB, so
// callers must go by the returned length and not by data.size().
std::int64_t TKiriDataSet::GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& data) {
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr || Cursor_ == nullptr || fieldNo < 1) return 0;
  const auto number = static_cast<std::uint16_t>(fieldNo);
  const TField* field = FieldByNumber(fieldNo);
  const std::string fieldName =
      field == nullptr ? std::string() : (field->Name().empty() ? field->FieldName() : field->Name());
  const bool blockRead = State() == dsBlockRead;
  std::int32_t size = 0;
  std::uint16_t code = OpenBlobForRead(number, record, size);
  if (code != 0) {
    // During block reads errors don't raise: a BLOB that can't be opened counts as empty, and a
    // failed read gives the bytes copied so far.
    if (blockRead) return 0;
    Cursor_->CheckFieldError(code, fieldName);
  }
  if (size <= 0) {
    // An empty BLOB was opened too, so it has to be given back like any other.
    Cursor_->FreeBlob(number, record, false, false);
    return 0;
  }
  if (data.size() < static_cast<std::size_t>(size) + 1) {
    // Adds a quarter as reserve, so that reading many BLOBs into one vector reallocates less
    // often: 1000 bytes give 1250, and a following BLOB of 1200 fits without growing.
    data.resize(std::max<std::size_t>(static_cast<std::size_t>(size) + static_cast<std::size_t>(size) / 4,
                                      static_cast<std::size_t>(size)));
  }
  std::int32_t copied = 0;
  code = Cursor_->GetBlob(number, record, false, 0, size, data.data(), copied);
  // Freed before the code is looked at, so an error raised below doesn't leave the BLOB open.
  Cursor_->FreeBlob(number, record, false, false);
  if (code != 0) {
    if (blockRead) return copied;
    Cursor_->CheckFieldError(code, fieldName);
  }
  return size;
}

void TKiriDataSet::CloseBlob(TField& field) {
  if (Cursor_ == nullptr || field.FieldNo() < 1 || ActiveBuffer() == nullptr) return;
  // Drops this dataset's reference; a BLOB the record no longer holds is no error.
  Cursor_->FreeBlob(static_cast<std::uint16_t>(field.FieldNo()), ActiveBuffer(), false, false);
}

// --- Block reads --------------------------------------------------------------------------------

void TKiriDataSet::SetBlockReadSize(int size) {
  if (size == BlockReadSize()) return;
  if (size <= 0) {
    TDataSet::SetBlockReadSize(size);
    BlockBuffer.clear();
    BlockBuffer.shrink_to_fit();
    return;
  }
  // Without these conditions the call does nothing and the block size stays as it was. More than
  // one record buffer means that several records are held at once, which a single moving row can't
  // serve.
  if (!Active() || Eof() || BufferCount() > 1 || RecordSize_ <= 0) return;
  CheckBrowseMode();
  BlockBuffer.clear();
  UpdateCursorPos();
  // The first block starts with the current record.
  Cursor_->GetPriorRecord(nullptr);
  // An ordinary size gives just that many records, since RecordSize_ cancels out again. The
  // largest integer asks for as many as fit in 65536 bytes: 327 for records of 200 bytes.
  const std::int64_t bytes =
      size == std::numeric_limits<std::int32_t>::max() ? kLargestBlockBytes : std::int64_t{size} * RecordSize_;
  BlockCapacity = static_cast<std::int32_t>(
      std::min<std::int64_t>(bytes / RecordSize_, std::numeric_limits<std::int32_t>::max()));
  BlockBuffer.assign(static_cast<std::size_t>(BlockCapacity) * static_cast<std::size_t>(RecordSize_), 0);
  // Index and count both at the capacity look like a full block read to its end, which makes the
  // BlockReadNext below fetch the first block.
  BlockIndex = BlockCapacity;
  BlockCount = BlockCapacity;
  BlockTotal = 0;
  TDataSet::SetBlockReadSize(size);
  BlockReadNext();
}

// Moves to the next row, first within the block and then by reading another. With a capacity of 50
// and 120 records the blocks hold 50, 50 and 20 rows; after the 20th row of the last one, the
// short count ends the data without asking the engine again.
void TKiriDataSet::BlockReadNext() {
  if (BlockIndex < BlockCount - 1) {
    ++BlockIndex;
  } else if (BlockCount < BlockCapacity) {
    Last();  // the last block was short: the end of the data
  } else {
    // Goes in as the number of records wanted and comes back as the number read.
    std::int32_t count = BlockCapacity;
    TEngineErrorCode code = 0;
    std::string message;
    try {
      code = Cursor_->ReadRecordBlock(count, BlockBuffer.data());
    } catch (const std::exception& e) {
      code = EngineErrorCodeOf(e);
      message = e.what();
      // The count may still be the number wanted after an exception. At 0, an end of data that was
      // thrown is treated like one returned with no records.
      count = 0;
    }
    // KIRI_EOF is no error here, since it may come along with the last rows.
    if (code != 0 && code != KIRI_EOF) RaiseFetchError(code, message);
    BlockCount = count;
    if (count == 0 && code == KIRI_EOF) Last();
    BlockTotal += BlockCount;
    BlockIndex = 0;
  }
  // Computed for each row on its own, as TempBuffer holds the calculated fields of a single row;
  // GetFieldData reads them there.
  if (CalcFieldsSize() > 0) GetCalcFields(TempBuffer());
  DataEvent(TDataEvent::deDataSetScroll, nullptr, -1);
}

}  // namespace kiri
