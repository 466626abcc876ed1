/*
 * Implements a dataset whose table is a vector of rows in memory, together with its BLOB streams
 * and a detail variant that follows a master. rows_ holds the data, visible_ lists the indexes of
 * the rows passing the filter, and pos_ with onRow_ is the cursor within visible_. GetRecord
 * copies a row into a record buffer, field access works on that buffer, and InternalPost copies it
 * back. BLOBs being edited wait in openBlobs_, keyed by buffer, until the post. Each change to
 * rows_ must be followed by Rebuild, or visible_ points at the wrong rows.
 */
#include "MemDataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/data/DateNative.h"

namespace kiri::test {

namespace {

// A buffer holds the stored record, the calculated fields, these 5 bytes and then the bookmark.
// The record number takes the first 4 bytes and the flag the fifth, hence the + 4 in the flag
// accessors.
constexpr int kRecInfoSize = 5;  // record number, bookmark flag
// A bookmark is the 32-bit id of a row, not its position, so it stays good when rows are inserted
// or deleted before it.
constexpr int kBookmarkSize = 4;

// Relies on the BLOB types standing next to each other in the enumeration; a type of another sort
// placed between them would be treated as a BLOB.
bool IsBlobType(TFieldType t) { return t >= ftBlob && t <= ftTypedBinary; }

const std::string& NotEditing() {
  static const std::string text = "Table is not in edit or insert mode.";
  return text;
}

}  // namespace

// ---- BLOB stream -----------------------------------------------------------------

// The stream CreateBlobStream hands out: over the BLOB as the record buffer sees it.
class TMemBlobStream : public TStream {
 public:
  // Picks the string to work on. Writing needs edit or insert state and gets the working copy in
  // openBlobs_. Reading uses that working copy too if there is one, which is how a reader sees an
  // edit before it is posted; otherwise it takes its own copy of the stored value.
  TMemBlobStream(TMemDataSet& ds, TBlobField& field, TBlobStreamMode mode) : ds_(ds), field_(field) {
    buffer_ = ds.GetActiveRecordBuffer();
    if (buffer_ == nullptr) return;  // no current record: reads and writes do nothing
    const bool writing = mode != TBlobStreamMode::bmRead;
    if (writing) {
      if (field.ReadOnly()) DatabaseErrorFmt("Field %s cannot be modified.", {field.DisplayName()});
      if (ds.State() != dsEdit && ds.State() != dsInsert) DatabaseError(NotEditing());
    }
    value_ = ds.OpenBlob(buffer_, ds.ColumnOf(field), writing);
    if (value_ == nullptr) {  // reading a BLOB nobody opened: a copy of the stored value
      readCopy_ = ds.StoredBlob(buffer_, ds.ColumnOf(field));
      value_ = &readCopy_;
    }
    // Truncating at position 0 empties the value and marks it modified, so opening a stream for
    // writing and closing it unused clears the BLOB.
    if (mode == TBlobStreamMode::bmWrite) Truncate();
  }
  // Publishes the change once, when the stream is closed, and not at each write. The flag byte in
  // the record follows the final length, so an emptied BLOB becomes Null. value_ may point into
  // openBlobs_, so the stream has to go before the record is posted, cancelled or fetched again.
  ~TMemBlobStream() override {
    if (value_ == nullptr || !modified_) return;
    field_.SetModified(true);
    buffer_[ds_.offsets_[static_cast<std::size_t>(ds_.ColumnOf(field_))]] = value_->empty() ? 0 : 1;
    ds_.DataEvent(TDataEvent::deFieldChange, &field_);
  }

  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (value_ == nullptr || count <= 0 || Position() >= GetSize()) return 0;
    // Cuts the request to what is left: asking for 10 bytes at position 2 of a 5-byte value
    // returns 3.
    const std::int64_t n = std::min(count, GetSize() - Position());
    std::memcpy(buffer, value_->data() + Position(), static_cast<std::size_t>(n));
    MovePosition(Position() + n);
    return n;
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (value_ == nullptr || count <= 0) return 0;
    const auto end = static_cast<std::size_t>(Position() + count);
    // Writing overwrites in place and lengthens the value only when the end passes it: one byte at
    // position 3 of a 3-byte value makes it 4 long. A gap before the position is filled with zero
    // bytes.
    if (end > value_->size()) value_->resize(end, '\0');
    std::memcpy(value_->data() + Position(), buffer, static_cast<std::size_t>(count));
    MovePosition(Position() + count);
    modified_ = true;
    return count;
  }
  std::int64_t GetSize() override { return value_ == nullptr ? 0 : static_cast<std::int64_t>(value_->size()); }
  void Truncate() {
    if (value_ == nullptr) return;
    value_->resize(static_cast<std::size_t>(std::min(Position(), GetSize())));
    modified_ = true;
  }

 private:
  TMemDataSet& ds_;
  TBlobField& field_;
  TRecordBuffer buffer_ = nullptr;
  std::string* value_ = nullptr;  // a copy for reading, the open BLOB for writing
  std::string readCopy_;
  bool modified_ = false;
  friend class TMemDataSet;
};

// ---- TMemDataSet --------------------------------------------------------------------

TMemDataSet::TMemDataSet(TComponent* owner, std::vector<MemColumn> columns)
    : TDataSet(owner), columns_(std::move(columns)) {
  for (const MemColumn& c : columns_) {
    offsets_.push_back(recordSize_);
    recordSize_ += 1 + NativeSize(c);
  }
}

// Closing has to happen here: once this destructor is done, virtual calls no longer reach this
// class, and InternalClose would not be run for it. Derived classes close in their own destructors
// for the same reason.
TMemDataSet::~TMemDataSet() {
  Destroying();
  Close();
}

int TMemDataSet::NativeSize(const MemColumn& c) const {
  switch (c.type) {
    case ftString:
    case ftFixedChar:
      // One byte more than the declared size, for the terminating zero that readers of the text
      // depend on.
      return c.size + 1;
    case ftBytes:
    case ftVarBytes:
      return c.size;
    case ftBCD:
      return 0;  // the double keeps no BCD columns
    default:
      return FixedDataSize(c.type);  // 0 for BLOBs: the value lives beside the record
  }
}

bool TMemDataSet::IsBlobColumn(int col) const { return IsBlobType(columns_[static_cast<std::size_t>(col)].type); }

void TMemDataSet::EncodeValue(std::uint8_t* record, int col, const TVariant& value) const {
  const MemColumn& c = columns_[static_cast<std::size_t>(col)];
  std::uint8_t* slot = record + offsets_[static_cast<std::size_t>(col)];
  // Zeroing the whole slot first makes Null the default, terminates shorter text and pads byte
  // columns. Without it, remains of a longer earlier value would show behind a shorter new one.
  std::memset(slot, 0, static_cast<std::size_t>(1 + NativeSize(c)));
  if (value.IsNullOrEmpty()) return;
  slot[0] = 1;
  std::uint8_t* data = slot + 1;
  auto put = [&](const auto& v) { std::memcpy(data, &v, sizeof v); };
  switch (c.type) {
    case ftString:
    case ftFixedChar:
    case ftBytes:
    case ftVarBytes: {
      const std::string s = value.AsString();
      std::memcpy(data, s.data(), std::min<std::size_t>(s.size(), static_cast<std::size_t>(c.size)));
      break;
    }
    case ftSmallint:
    case ftWord:
      // Both types share the same 16 bits: 65535 is stored as FFFF, and Stored reads it back as
      // 65535 for ftWord because it loads it unsigned.
      put(static_cast<std::int16_t>(value.AsInteger()));
      break;
    case ftBoolean:
      put(static_cast<std::int16_t>(value.AsBoolean() ? 1 : 0));
      break;
    case ftInteger:
    case ftAutoInc:
      put(static_cast<std::int32_t>(value.AsInteger()));
      break;
    case ftLargeint:
      put(value.AsInteger());
      break;
    case ftFloat:
    case ftCurrency:
      put(value.AsDouble());
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
      datenative::ToNative(c.type, value.AsDateTime().days, data);
      break;
    default:
      break;
  }
}

// Adds a row directly to the table, past the editing methods and their checks. Columns without a
// value stay Null and surplus values are ignored. The id comes from a counter that only grows, so
// a bookmark to a deleted row can't match a later one.
void TMemDataSet::AddRow(const std::vector<TVariant>& values) {
  Row row{nextId_++, std::vector<std::uint8_t>(static_cast<std::size_t>(recordSize_)), {}};
  for (std::size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
    if (IsBlobColumn(static_cast<int>(i))) {
      if (!values[i].IsNullOrEmpty()) {
        row.blobs[static_cast<int>(i)] = values[i].AsString();
        row.record[static_cast<std::size_t>(offsets_[i])] = 1;
      }
    } else {
      EncodeValue(row.record.data(), static_cast<int>(i), values[i]);
    }
  }
  rows_.push_back(std::move(row));
  Rebuild();
}

// Reads the table itself, not a buffer, so an edit in progress is not seen. The row index counts
// all rows, whether or not the filter shows them, and the column name must match in case. An
// unknown row or column throws.
TVariant TMemDataSet::Stored(int row, const std::string& column) const {
  const Row& r = rows_.at(static_cast<std::size_t>(row));
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].name != column) continue;
    const std::uint8_t* slot = r.record.data() + offsets_[i];
    if (slot[0] == 0) return TVariant::MakeNull();
    const std::uint8_t* data = slot + 1;
    switch (columns_[i].type) {
      case ftString:
      case ftFixedChar:
        // Text ends at the first zero byte, whereas byte columns below are returned at their full
        // declared size, zeros included.
        return TVariant(std::string(reinterpret_cast<const char*>(data)));
      case ftSmallint: {
        std::int16_t v;
        std::memcpy(&v, data, sizeof v);
        return TVariant(std::int64_t{v});
      }
      case ftWord: {
        std::uint16_t v;
        std::memcpy(&v, data, sizeof v);
        return TVariant(std::int64_t{v});
      }
      case ftLargeint: {
        std::int64_t v;
        std::memcpy(&v, data, sizeof v);
        return TVariant(v);
      }
      case ftBoolean: {
        std::int16_t v;
        std::memcpy(&v, data, sizeof v);
        return TVariant(v != 0);
      }
      case ftInteger:
      case ftAutoInc: {
        std::int32_t v;
        std::memcpy(&v, data, sizeof v);
        return TVariant(std::int64_t{v});
      }
      case ftFloat:
      case ftCurrency: {
        double v;
        std::memcpy(&v, data, sizeof v);
        return TVariant(v);
      }
      case ftDate:
      case ftTime:
      case ftDateTime:
        return TVariant(TDateTimeValue{datenative::FromNative(columns_[i].type, data)});
      default: {
        if (IsBlobType(columns_[i].type)) {
          auto it = r.blobs.find(static_cast<int>(i));
          return TVariant(it == r.blobs.end() ? std::string() : it->second);
        }
        return TVariant(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(columns_[i].size)));
      }
    }
  }
  throw std::out_of_range("no column " + column);
}

// The cursor returns to before the first row because pos_ is an index into visible_, which has
// just been rebuilt. Buffers already filled are not touched, so on an active dataset the caller
// has to move or resync afterwards.
void TMemDataSet::SetRowFilter(std::function<bool(const TMemDataSet&, int)> keep) {
  keep_ = std::move(keep);
  Rebuild();
  pos_ = -1;
  onRow_ = false;
}

void TMemDataSet::Rebuild() {
  visible_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (!keep_ || keep_(*this, static_cast<int>(i))) visible_.push_back(static_cast<int>(i));
}

// ---- Opening --------------------------------------------------------------------------

void TMemDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const MemColumn& c = columns_[i];
    const int size = (c.type == ftString || c.type == ftFixedChar || c.type == ftBytes || c.type == ftVarBytes) ? c.size : 0;
    TFieldDef& def = FieldDefs().Add(c.name, c.type, size, c.required);
    // Numbers follow the column positions, starting at 1, and hidden columns take one too. That
    // keeps the link from field to column independent of which columns are shown.
    def.SetFieldNo(static_cast<int>(i) + 1);
    if (c.hidden) def.SetAttributes(def.Attributes() | faHiddenCol);
  }
}

void TMemDataSet::InternalOpen() {
  open_ = true;
  try {
    // The order matters: definitions are refreshed first, default fields are made from them, and
    // binding then checks the fields against them. If one of these steps throws, open_ is reset so
    // that the dataset doesn't count as open.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (DefaultFields()) CreateFields();
    BindFields(true);
  } catch (...) {
    open_ = false;
    throw;
  }
  // Computed only after binding, when the set of fields and with it the size of the calculated
  // area is settled. Buffers are allocated with this size, so the area must not change while the
  // dataset is open.
  bufferSize_ = recordSize_ + CalcFieldsSize() + kRecInfoSize + kBookmarkSize;
  SetBookmarkSize(kBookmarkSize);
  oldValues_.assign(static_cast<std::size_t>(recordSize_), 0);
  InternalFirst();
}

void TMemDataSet::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  openBlobs_.clear();
  open_ = false;
}

// ---- Buffers --------------------------------------------------------------------------

TRecordBuffer TMemDataSet::AllocRecordBuffer() { return new std::uint8_t[static_cast<std::size_t>(bufferSize_)](); }

void TMemDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  // The entry is removed because the map is keyed by address: a later buffer could be given the
  // same memory and would inherit the BLOBs of another record.
  openBlobs_.erase(buffer);
  delete[] buffer;
  buffer = nullptr;
}

std::int32_t TMemDataSet::RecNoOf(TRecordBuffer buffer) const {
  std::int32_t recNo;
  // Copied with memcpy because the offset depends on the column sizes and need not be aligned for
  // an integer.
  std::memcpy(&recNo, buffer + recordSize_ + CalcFieldsSize(), sizeof recNo);
  return recNo;
}

void TMemDataSet::SetRecNoOf(TRecordBuffer buffer, std::int32_t recNo) const {
  std::memcpy(buffer + recordSize_ + CalcFieldsSize(), &recNo, sizeof recNo);
}

TBookmarkFlag TMemDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  return static_cast<TBookmarkFlag>(buffer[recordSize_ + CalcFieldsSize() + 4]);
}

void TMemDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[recordSize_ + CalcFieldsSize() + 4] = flag;
}

void TMemDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) const {
  std::memcpy(data, buffer + recordSize_ + CalcFieldsSize() + kRecInfoSize, kBookmarkSize);
}

void TMemDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + recordSize_ + CalcFieldsSize() + kRecInfoSize, data, kBookmarkSize);
}

void TMemDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // Zero flag bytes make every calculated field Null, so no value of a previously held record
  // remains.
  std::memset(buffer + recordSize_, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

void TMemDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<std::size_t>(recordSize_));
  openBlobs_.erase(buffer);
}

void TMemDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // -1 marks a record that has no place in the table yet; fetched records carry numbers from 1.
  SetRecNoOf(buffer, -1);
}

// ---- Cursor ---------------------------------------------------------------------------

void TMemDataSet::InternalFirst() {
  pos_ = -1;
  onRow_ = false;
}

void TMemDataSet::InternalLast() {
  pos_ = static_cast<int>(visible_.size());
  onRow_ = false;
}

// Searches only the visible rows, so a row hidden by the filter counts as gone too. In that case
// pos_ stays as it was and only onRow_ is cleared.
void TMemDataSet::InternalGotoBookmark(const void* bookmark) {
  std::int32_t id;
  std::memcpy(&id, bookmark, sizeof id);
  for (std::size_t i = 0; i < visible_.size(); ++i) {
    if (rows_[static_cast<std::size_t>(visible_[i])].id == id) {
      pos_ = static_cast<int>(i);
      onRow_ = true;
      return;
    }
  }
  onRow_ = false;  // the row is gone: there is no current record
}

void TMemDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  InternalGotoBookmark(buffer + recordSize_ + CalcFieldsSize() + kRecInfoSize);
}

// Moves the cursor as asked and fills the buffer from the row reached. pos_ runs from -1, before
// the first row, to n, after the last. With onRow_ false and pos_ in between, the cursor stands in
// the gap before the row at pos_.
TGetResult TMemDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  const int n = static_cast<int>(visible_.size());
  switch (mode) {
    case TGetMode::gmCurrent:
      // No record here (it was deleted): the error result, which the
      // framework turns into its own error where it needs the record.
      if (!onRow_ || pos_ < 0 || pos_ >= n) return TGetResult::grError;
      break;
    case TGetMode::gmNext: {
      // From a row the next one is pos_ + 1. From a gap it is pos_ itself: after deleting row 2 of
      // 0 to 4, the row that followed has moved to index 2 and must not be skipped.
      const int next = (pos_ < 0 || onRow_) ? pos_ + 1 : pos_;
      if (next >= n) {
        pos_ = n;
        onRow_ = false;
        return TGetResult::grEOF;
      }
      pos_ = next;
      onRow_ = true;
      break;
    }
    case TGetMode::gmPrior: {
      const int prior = std::min(pos_, n) - 1;
      if (prior < 0) {
        pos_ = -1;
        onRow_ = false;
        return TGetResult::grBOF;
      }
      pos_ = prior;
      onRow_ = true;
      break;
    }
  }
  const Row& row = rows_[static_cast<std::size_t>(visible_[static_cast<std::size_t>(pos_)])];
  std::memcpy(buffer, row.record.data(), static_cast<std::size_t>(recordSize_));
  // Working copies of the buffer's former record are dropped before the calculated fields run, or
  // a handler reading a BLOB would get the wrong record's value. The calculation comes last
  // because it may use anything in the buffer, including number and bookmark.
  openBlobs_.erase(buffer);
  SetRecNoOf(buffer, pos_ + 1);
  SetBookmarkFlag(buffer, bfCurrent);
  const std::int32_t id = row.id;
  SetBookmarkData(buffer, &id);
  GetCalcFields(buffer);
  return TGetResult::grOK;
}

// Finds the stored row behind a buffer through the id in its bookmark. It returns nullptr for a
// record without a valid bookmark, such as a new one, and for a row deleted since. The search
// covers all rows, since an edit may belong to one the filter no longer shows.
const TMemDataSet::Row* TMemDataSet::RowOfBuffer(TRecordBuffer buffer) const {
  if (GetBookmarkFlag(buffer) != bfCurrent) return nullptr;
  std::int32_t id;
  std::memcpy(&id, buffer + recordSize_ + CalcFieldsSize() + kRecInfoSize, sizeof id);
  for (const Row& r : rows_)
    if (r.id == id) return &r;
  return nullptr;
}

int TMemDataSet::GetRecNo() const {
  CheckActive();
  if (IsEmpty()) return 0;
  return RecNoOf(State() == dsCalcFields ? CalcBuffer() : ActiveBuffer());
}

void TMemDataSet::SetRecNo(int recNo) {
  CheckBrowseMode();
  if (recNo == RecNo()) return;
  DoBeforeScroll();
  // Out-of-range numbers go to the nearest end: with 3 rows, 0 leads to the first and 99 to the
  // last. The inner max keeps the upper bound from falling below 0 when there are no rows.
  pos_ = std::clamp(recNo - 1, 0, std::max(0, static_cast<int>(visible_.size()) - 1));
  onRow_ = !visible_.empty();
  Resync(rmCenter);
  DoAfterScroll();
}

int TMemDataSet::GetRecordCount() const {
  CheckActive();
  return static_cast<int>(visible_.size());
}

bool TMemDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!open_ || bookmark.size() != kBookmarkSize) return false;
  std::int32_t id;
  std::memcpy(&id, bookmark.data(), sizeof id);
  for (int v : visible_)
    if (rows_[static_cast<std::size_t>(v)].id == id) return true;
  return false;
}

// Orders bookmarks by place in the whole table, filter or not. A row that no longer exists gets -1
// and so sorts before all existing ones; two such rows compare equal.
int TMemDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
  auto place = [&](const TBookmark& m) {
    std::int32_t id;
    std::memcpy(&id, m.data(), sizeof id);
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].id == id) return static_cast<int>(i);
    return -1;
  };
  const int pa = place(a), pb = place(b);
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

// ---- Editing --------------------------------------------------------------------------

void TMemDataSet::InternalEdit() {
  ++editCount;
  // Keeps the stored part of the record as it was before the edit. Reading a field in dsOldValue
  // state uses this copy.
  std::memcpy(oldValues_.data(), ActiveBuffer(), static_cast<std::size_t>(recordSize_));
}

void TMemDataSet::InternalCancel() {
  ++cancelCount;
  openBlobs_.erase(ActiveBuffer());
}

// Takes the active buffer back into the table, replacing the edited row or inserting a new one. A
// test can set failNextPost to make exactly one post fail; this happens before anything is
// changed, so the same record can be posted again.
void TMemDataSet::InternalPost() {
  TDataSet::InternalPost();
  if (!failNextPost.empty()) {
    const std::string text = failNextPost;
    failNextPost.clear();
    DatabaseError(text);
  }
  ++postCount;
  TRecordBuffer buffer = ActiveBuffer();
  Row row{0, std::vector<std::uint8_t>(buffer, buffer + recordSize_), {}};
  auto open = openBlobs_.find(buffer);
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // Numbers an auto-increment column only while it is Null, so a value already given is kept.
    // The largest value is sought over all rows, hidden ones included, as a number taken from the
    // visible ones alone could repeat.
    if (columns_[i].type != ftAutoInc || row.record[static_cast<std::size_t>(offsets_[i])] != 0) continue;
    std::int64_t last = 0;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      const TVariant v = Stored(static_cast<int>(r), columns_[i].name);
      if (!v.IsNull()) last = std::max(last, v.AsInteger());
    }
    EncodeValue(row.record.data(), static_cast<int>(i), TVariant(last + 1));
  }
  if (State() == dsEdit) {
    const Row* edited = RowOfBuffer(buffer);
    for (Row& r : rows_) {
      if (edited == nullptr || r.id != edited->id) continue;
      r.record = row.record;
      if (open != openBlobs_.end())
        for (auto& [col, value] : open->second) r.blobs[col] = value;
      return;
    }
    DatabaseError("Record changed by another user");
  }
  row.id = nextId_++;
  if (open != openBlobs_.end()) row.blobs = open->second;
  const int n = static_cast<int>(visible_.size());
  std::size_t at = rows_.size();  // after the last: appended
  // Inserts before the row the cursor is at, at the very start if it is before the first, and
  // otherwise at the end. The position in visible_ is translated to an index in rows_, because the
  // two differ under a filter.
  if (pos_ < 0)
    at = 0;
  else if (pos_ < n)
    at = static_cast<std::size_t>(visible_[static_cast<std::size_t>(pos_)]);
  const int id = row.id;
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
  Rebuild();
  // If the filter rejects the new row it isn't found here, and the cursor is left without a
  // current row.
  InternalGotoBookmark(&id);  // the cursor stays on the new record
}

void TMemDataSet::InternalDelete() {
  ++deleteCount;
  if (!onRow_ || pos_ < 0 || pos_ >= static_cast<int>(visible_.size())) DatabaseError("No current record");
  rows_.erase(rows_.begin() + visible_[static_cast<std::size_t>(pos_)]);
  Rebuild();
  onRow_ = false;  // in the gap before the row that followed
}

// ---- Fields ---------------------------------------------------------------------------

TRecordBuffer TMemDataSet::GetActiveRecordBuffer() const {
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsCalcFields:
      return CalcBuffer();
    case dsBlockRead:  // this dataset reads blocks through the ordinary buffers
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsOldValue:
      return const_cast<std::uint8_t*>(oldValues_.data());
    default:
      return nullptr;
  }
}

// Returns whether the field has a value and copies it if a buffer is given; with a null buffer
// this is just a test for Null. For BLOBs only the flag is reported, as their contents are read
// through streams.
bool TMemDataSet::GetFieldData(const TField& field, void* buffer) {
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  if (field.FieldNo() < 1) {
    const std::uint8_t* slot = record + recordSize_ + field.Offset();
    if (slot[0] != 0 && buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<std::size_t>(field.DataSize()));
    return slot[0] != 0;
  }
  const int col = ColumnOf(field);
  const std::uint8_t* slot = record + offsets_[static_cast<std::size_t>(col)];
  if (slot[0] != 0 && buffer != nullptr && !IsBlobColumn(col))
    std::memcpy(buffer, slot + 1, static_cast<std::size_t>(NativeSize(columns_[static_cast<std::size_t>(col)])));
  return slot[0] != 0;
}

void TMemDataSet::SetFieldData(TField& field, const void* buffer) {
  const TDataSetState s = State();
  if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter && s != dsNewValue)
    DatabaseError(NotEditing());
  TRecordBuffer record = GetActiveRecordBuffer();
  if (field.FieldNo() < 1) {
    std::uint8_t* slot = record + recordSize_ + field.Offset();
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<std::size_t>(field.DataSize()));
  } else {
    if (s == dsCalcFields) DatabaseError(NotEditing());
    if (field.ReadOnly()) DatabaseErrorFmt("Field %s cannot be modified.", {field.DisplayName()});
    // Validation comes before the slot is cleared, so a value refused by an exception leaves the
    // old one in place.
    field.Validate(buffer);
    const int col = ColumnOf(field);
    const MemColumn& c = columns_[static_cast<std::size_t>(col)];
    std::uint8_t* slot = record + offsets_[static_cast<std::size_t>(col)];
    std::memset(slot, 0, static_cast<std::size_t>(1 + NativeSize(c)));
    // As the engine stores strings: an empty one is no value.
    const bool empty = buffer == nullptr || ((c.type == ftString || c.type == ftFixedChar) &&
                                             static_cast<const char*>(buffer)[0] == '\0');
    if (!empty) {
      slot[0] = 1;
      // Copies the full native size whatever the text length, so the caller's buffer must be at
      // least that large.
      std::memcpy(slot + 1, buffer, static_cast<std::size_t>(NativeSize(c)));
    }
  }
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue) DataEvent(TDataEvent::deFieldChange, &field);
}

// ---- BLOBs ------------------------------------------------------------------------------

std::string TMemDataSet::StoredBlob(TRecordBuffer buffer, int col) const {
  const Row* row = RowOfBuffer(buffer);
  if (row == nullptr) return {};
  auto b = row->blobs.find(col);
  return b == row->blobs.end() ? std::string() : b->second;
}

// Returns the working copy of a BLOB. The first request for writing makes it from the stored
// value, and later readers and writers of this buffer share it. Leaving the row itself alone is
// what lets Cancel simply discard the copy.
std::string* TMemDataSet::OpenBlob(TRecordBuffer buffer, int col, bool forWriting) {
  auto open = openBlobs_.find(buffer);
  if (open != openBlobs_.end()) {
    auto it = open->second.find(col);
    if (it != open->second.end()) return &it->second;
  }
  if (!forWriting) return nullptr;
  return &(openBlobs_[buffer][col] = StoredBlob(buffer, col));
}

std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(&field);
  if (blob == nullptr) throw std::bad_cast();
  return std::make_unique<TMemBlobStream>(*this, *blob, mode);
}

void TMemDataSet::CloseBlob(TField& field) {
  auto open = openBlobs_.find(ActiveBuffer());
  if (open != openBlobs_.end()) open->second.erase(ColumnOf(field));
}

// ---- TMemDetail -------------------------------------------------------------------------

TMemDetail::TMemDetail(TComponent* owner, std::vector<MemColumn> columns, std::string detailColumn)
    : TMemDataSet(owner, std::move(columns)), link_(this), detailColumn_(std::move(detailColumn)) {
  // A pending edit is settled first, while its row is still among the visible ones. Then the new
  // filter is set, and First refills the buffers that it left outdated.
  link_.OnMasterChange = [this](TMasterDataLink&) {
    ++masterChanges;
    CheckBrowseMode();
    ApplyMaster();
    First();
  };
  link_.OnMasterDisable = [this](TMasterDataLink&) {
    ++masterDisables;
    SetRowFilter(nullptr);
    Resync(0);
  };
}

TMemDetail::~TMemDetail() {
  Destroying();
  Close();
  // The link is detached last, after closing, so that the master no longer reports to an object
  // being destroyed.
  link_.SetDataSource(nullptr);
}

void TMemDetail::SetMasterSource(TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source)) DatabaseError("Circular data links are not allowed.");
  link_.SetDataSource(source);
}

void TMemDetail::InternalOpen() {
  TMemDataSet::InternalOpen();
  if (link_.Active() && !link_.Fields().empty()) ApplyMaster();  // the range follows the master from the start
}

void TMemDetail::ApplyMaster() {
  // The key is captured by value, so the filter keeps the rows for this one master record even
  // when the master moves on. Each master change therefore has to install a new filter. Only the
  // first link field is used.
  const TVariant key = link_.Fields().empty() ? TVariant::MakeNull() : link_.Fields()[0]->Value();
  const std::string column = detailColumn_;
  SetRowFilter([key, column](const TMemDataSet& ds, int row) { return ds.Stored(row, column) == key; });
}

void TMemDetail::DoOnNewRecord() {
  // Copies the master's key into the new record before the inherited step runs. Without it the
  // posted row would not match the detail filter and would disappear from view.
  if (link_.Active() && !link_.Fields().empty()) FieldByName(detailColumn_).SetValue(link_.Fields()[0]->Value());
  TMemDataSet::DoOnNewRecord();
}

}  // namespace kiri::test
