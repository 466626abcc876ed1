#pragma once
// The stream a dataset hands out for a BLOB field of its current record
// (TKiriDataSet::CreateBlobStream): it reads and writes the value in place
// through the cursor's open-BLOB operations, so a memo or a picture can be
// read or written piecewise.
//
// The open BLOB belongs to the cursor and the record buffer; the stream names
// it by field number and record buffer. A stream opened for reading gives the
// BLOB back when it goes; one that wrote keeps it open in the record (the
// field is marked modified) until the record is posted or cancelled, and a
// later stream of the same edit goes on with the BLOB as it was left.
//
// Positions: the stream's position is never negative (TStream refuses it), and
// one beyond what the engine's 32-bit BLOB offsets reach is refused before any
// BLOB call.

#include <cstdint>
#include <string>

#include "platform/data/DataSet.h"
#include "platform/data/Stream.h"

namespace kiri {

class TKiriDataSet;

class TKiriBlobStream : public TStream {
 public:
  // Opens the field's BLOB in the dataset's active record buffer (std::bad_cast
  // when the field's dataset is not an engine dataset). Writing modes:
  // "Field %s cannot be modified." for a read-only field, "Table is not in edit
  // or insert mode." outside edit and insert; bmWrite empties the value.
  TKiriBlobStream(TBlobField& field, TBlobStreamMode mode);
  ~TKiriBlobStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t GetSize() override { return BlobSize(); }
  // Cuts the BLOB at the position.
  void Truncate();
  std::int64_t BlobSize();
  // False when there was no record to open the BLOB in: reads and writes do nothing.
  bool Opened() const { return Opened_; }

 private:
  std::string FieldContext() const;
  // Opened, and the dataset still has its cursor.
  bool Usable() const;
  // The position as an engine BLOB offset; refused when it does not fit.
  std::int32_t Offset(std::uint16_t codeWhenTooFar) const;

  TBlobField& Field;
  TKiriDataSet& DataSet;
  TRecordBuffer RecordBuffer = nullptr;
  std::int16_t FieldNo = 0;
  bool Opened_ = false;
  bool Modified_ = false;
};

}  // namespace kiri
