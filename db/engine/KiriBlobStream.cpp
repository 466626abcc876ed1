/*
 * Turns stream calls on a BLOB field into BLOB calls of the dataset's engine cursor, at the
 * stream's current position. The constructor picks the active record buffer, checks that the mode
 * is allowed and opens the BLOB there; reads, writes and cuts then address it by the same field
 * number and buffer. Write and Truncate set Modified_, which makes the destructor mark the field
 * and send the change event. Field and DataSet are held by reference, so both must outlive the
 * stream.
 */
#include "db/engine/KiriBlobStream.h"

#include <algorithm>
#include <limits>
#include <typeinfo>

#include "db/engine/ComponentMessages.h"
#include "db/engine/ComponentSetup.h"
#include "db/engine/KiriDataSet.h"
#include "db/support/EngineError.h"

namespace kiri {

namespace {

constexpr std::int64_t kLargestOffset = std::numeric_limits<std::int32_t>::max();

// The dynamic_cast also covers a field without a dataset: a null pointer casts to null and ends in
// the same std::bad_cast.
TKiriDataSet& EngineDataSetOf(TBlobField& field) {
  auto* dataSet = dynamic_cast<TKiriDataSet*>(field.DataSet());
  if (dataSet == nullptr) throw std::bad_cast();
  return *dataSet;
}

}  // namespace

TKiriBlobStream::TKiriBlobStream(TBlobField& field, TBlobStreamMode mode)
    : Field(field), DataSet(EngineDataSetOf(field)), FieldNo(static_cast<std::int16_t>(field.FieldNo())) {
  // Allows one more pass through the loop. The buffer and the state are fetched anew on that pass,
  // and a second KIRI_KEYORRECDELETED goes to CheckFieldError.
  bool retry = true;
  for (;;) {
    RecordBuffer = DataSet.GetActiveRecordBuffer();
    if (RecordBuffer == nullptr) return;  // no record: the stream stays unopened
    const TDataSetState state = DataSet.State();
    // The BLOB was opened and changed during this edit: it is open in the record.
    if (state != dsFilter && state != dsOldValue && Field.Modified()) break;
    std::uint8_t openMode = TDataCursor::kBlobOpenRead;
    if (mode != TBlobStreamMode::bmRead) {
      if (Field.ReadOnly()) DatabaseErrorFmt(kmsg::FieldReadOnly, {Field.DisplayName()});
      if (state != dsEdit && state != dsInsert) DatabaseError(std::string(kmsg::NotEditing));
      openMode = TDataCursor::kBlobOpenWrite;
    }
    TDataCursor* cursor = DataSet.Cursor();
    if (cursor == nullptr) return;
    std::uint16_t code = 0;
    try {
      std::int32_t size = 0;
      code = cursor->OpenBlob(static_cast<std::uint16_t>(FieldNo), RecordBuffer, false, false, true, openMode, size);
    } catch (const std::exception& e) {
      // Exceptions are reduced to codes so that the test for a deleted record below works whether
      // the engine returns the code or throws it.
      code = EngineErrorCodeOf(e);
    }
    if (code == KIRI_KEYORRECDELETED && openMode == TDataCursor::kBlobOpenRead && retry) {
      // Changed by another user since it was read: read again, once.
      retry = false;
      cursor->Refresh();
      DataSet.FetchCurrent(RecordBuffer);
      continue;
    }
    cursor->CheckFieldError(code, FieldContext());
    break;
  }
  Opened_ = true;
  // The new stream stands at position 0, so cutting there empties the value; it also sets
  // Modified_, so bmWrite counts as a change even if nothing is written.
  if (mode == TBlobStreamMode::bmWrite) Truncate();
}

TKiriBlobStream::~TKiriBlobStream() {
  if (Opened_) {
    // Must come before the test of Field.Modified() below, or a BLOB that was just written would
    // be freed instead of kept for the post.
    if (Modified_) Field.SetModified(true);
    const TDataSetState state = DataSet.State();
    if ((state == dsFilter || state == dsOldValue || !Field.Modified()) && DataSet.Cursor() != nullptr) {
      // Read only: the BLOB goes back; a changed one waits for the post.
      DataSet.Cursor()->FreeBlob(static_cast<std::uint16_t>(FieldNo), RecordBuffer, false, false);
    }
  }
  if (Modified_) {
    try {
      DataSet.DataEvent(TDataEvent::deFieldChange, &Field);
    } catch (...) {
      // An exception leaving a destructor would end the program, so a failing event handler is
      // reported here instead.
      HandleComponentException();
    }
  }
}

bool TKiriBlobStream::Usable() const { return Opened_ && DataSet.Cursor() != nullptr; }

std::string TKiriBlobStream::FieldContext() const { return Field.Name().empty() ? Field.FieldName() : Field.Name(); }

// Callers check Usable() first, because the cursor is used without a null test. A position of
// 2147483648 is one too far and is refused with the caller's code.
std::int32_t TKiriBlobStream::Offset(std::uint16_t codeWhenTooFar) const {
  if (Position() > kLargestOffset) DataSet.Cursor()->CheckFieldError(codeWhenTooFar, FieldContext());
  return static_cast<std::int32_t>(Position());
}

std::int64_t TKiriBlobStream::Read(void* buffer, std::int64_t count) {
  if (!Usable() || count <= 0) return 0;
  // Beyond the largest offset there is nothing to read.
  if (Position() > kLargestOffset) return 0;
  const auto offset = static_cast<std::int32_t>(Position());
  const auto wanted = static_cast<std::int32_t>(std::min(count, kLargestOffset));
  std::int32_t copied = 0;
  std::uint16_t code = 0;
  try {
    code = DataSet.Cursor()->GetBlob(static_cast<std::uint16_t>(FieldNo), RecordBuffer, false, offset, wanted, buffer,
                                     copied);
  } catch (const std::exception& e) {
    code = EngineErrorCodeOf(e);
    copied = 0;
  }
  // A short read is normal: if 8 bytes are wanted and 4 are copied with KIRI_ENDOFBLOB, the
  // position moves by 4 and 4 is returned. An offset the engine refuses leaves the position alone
  // and raises nothing.
  if (code == 0 || code == KIRI_ENDOFBLOB) {
    MovePosition(Position() + copied);
  } else if (code != KIRI_INVALIDBLOBOFFSET) {
    RaiseEngineErrorCode(code);
  }
  return copied;
}

std::int64_t TKiriBlobStream::Write(const void* buffer, std::int64_t count) {
  if (!Usable() || count <= 0) return 0;
  const std::int32_t offset = Offset(KIRI_INVALIDBLOBOFFSET);
  if (count > kLargestOffset) DataSet.Cursor()->CheckFieldError(KIRI_INVALIDBLOBLEN, FieldContext());
  const std::uint16_t code = DataSet.Cursor()->PutBlob(static_cast<std::uint16_t>(FieldNo), RecordBuffer, false,
                                                       offset, static_cast<std::int32_t>(count), buffer);
  DataSet.Cursor()->CheckFieldError(code, FieldContext());
  // Reached when the engine accepted the bytes; after an error that raises, position and Modified_
  // stay as they were.
  MovePosition(Position() + count);
  Modified_ = true;
  return count;
}

void TKiriBlobStream::Truncate() {
  if (!Usable()) return;
  const std::int32_t length = Offset(KIRI_INVALIDBLOBLEN);
  const std::uint16_t code =
      DataSet.Cursor()->TruncateBlob(static_cast<std::uint16_t>(FieldNo), RecordBuffer, false, length);
  DataSet.Cursor()->CheckFieldError(code, FieldContext());
  Modified_ = true;
}

std::int64_t TKiriBlobStream::BlobSize() {
  if (!Usable()) return 0;
  std::int32_t size = 0;
  const std::uint16_t code =
      DataSet.Cursor()->GetBlobSize(static_cast<std::uint16_t>(FieldNo), RecordBuffer, false, size);
  DataSet.Cursor()->CheckFieldError(code, FieldContext());
  return size;
}

}  // namespace kiri
