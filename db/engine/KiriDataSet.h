#pragma once
// The common base of the table and query components: the dataset framework
// (platform/data/DataSet.h) served by one engine cursor (TDataCursor). The
// base never makes its cursor: the derived component supplies it through
// CreateEngineCursor.
//
// Record buffer (one per dataset buffer, zero-filled at allocation):
//
//   offset              size              content
//   0                   RecordSize        the engine record, as the cursor stores it
//   RecordSize          CalcFieldsSize    per calculated or lookup field, at its offset:
//                                         a has-value byte, then the value
//   RecordInfoOffset    5                 record number (32-bit signed, what RecNo gives;
//                                         -1 for a new record), bookmark flag (8-bit)
//   BookmarkOffset      bookmark size     the cursor's bookmark: 4 bytes (the record
//                                         number) in natural order, else the key length
//
// Key buffer (six: lookup key, range start, range end, applied range start,
// applied range end, saved key): a modified byte and a field count (32-bit
// signed), then an engine record in which the key fields are written. Clearing
// zero-fills the whole buffer; comparing compares the whole buffer.
//
// Field values travel in the engine's stored form, which is also the dataset's
// native form: strings null-terminated, dates as 32-bit day numbers, times as
// 32-bit milliseconds, timestamps as 64-bit float milliseconds, booleans as 16
// bits, BCD as the 34-byte record, BLOB fields as their 4-byte reference. BLOB
// values are read whole (GetBlobFieldData) or through a TKiriBlobStream.
//
// Searches: Locate and Lookup use the current index when it serves the key
// fields, else a second cursor of the derived component on an index that does
// (GetLookupCursor), else a scan with the lookup condition as an expression
// tree. Key ranges follow a master (the table component's master link).
//
// Filters. The dataset's Filter text and OnFilterRecord handler are two filters
// of its cursor, made at open (or by the setter) and active exactly while
// Filtered is set: the text's filter first, the handler's (evaluate-last) over
// the records the text lets through. FindFirst and its family search under
// them even while Filtered is off. Locate's scan is a third, short-lived
// filter on the cursor, so a filtered dataset searches only what it shows.
//
// Threads: a dataset is used by one thread and holds no lock of its own.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/DataCursor.h"
#include "platform/data/DataSet.h"

namespace kiri {

class TExpToken;
class TKiriBlobStream;

// Where a record buffer's bookmark stands (the dataset's bookmark flags) and its number.
struct TRecordInfo {
  std::int32_t RecordNumber = 0;
  std::uint8_t BookmarkFlag = 0;
};
constexpr int kRecordInfoSize = 5;

// A key buffer: the header, then an engine record holding the key fields.
struct TKeyBuffer {
  std::uint8_t Modified = 0;
  std::int32_t FieldCount = 0;
  std::vector<std::uint8_t> Record;

  void Clear();
  friend bool operator==(const TKeyBuffer&, const TKeyBuffer&) = default;
};

enum TKeyIndex : int {
  kiLookup = 0,
  kiRangeStart = 1,
  kiRangeEnd = 2,
  kiCurRangeStart = 3,
  kiCurRangeEnd = 4,
  kiSave = 5,
  kKeyBufferCount = 6,
};

using TProgressEvent = std::function<void(TDataSet& sender, int percentDone)>;

// Adds one field definition per descriptor that is not hidden (an auxiliary
// column of an SQL result) and whose type a field can hold: the descriptor's
// name, made unique by "_1", "_2", ... while the name is taken; its number and
// required flag; the size of strings, bytes and varbytes, the decimals of BCD
// (with precision 32).
void FieldDefsFromDescs(const std::vector<TFieldDesc>& descs, TFieldDefs& defs);

class TKiriDataSet : public TDataSet {
 public:
  explicit TKiriDataSet(TComponent* owner);
  // Closes; a derived component closes itself in its own destructor first.
  ~TKiriDataSet() override;

  // The open engine cursor; nullptr while closed.
  TDataCursor* Cursor() const { return Cursor_; }

  bool AutoDisplayLabels() const { return AutoDisplayLabels_; }
  void SetAutoDisplayLabels(bool on);
  bool CopyOnAppend() const { return CopyOnAppend_; }
  void SetCopyOnAppend(bool on) { CopyOnAppend_ = on; }
  // Records a remote cursor fetches per request outside multi-buffer fills.
  int PrefetchCount = 1;
  // Declared for the program; nothing raises them.
  TProgressEvent OnImportProgress;
  TProgressEvent OnExportProgress;

  // False without a cursor, while the cursor presents its records through its
  // visible-records bitmap, or for a cursor that is an SQL result of a source.
  bool IsSequenced() const;
  // Copies the text unchanged (no character-set conversion); its length.
  int Translate(const std::string& source, std::string& destination, bool toOem) const;
  // Whether the cursor's record is the active one and can be read (false
  // without a cursor, for an empty dataset or a new record); buffer receives it.
  bool GetCurrentRecord(TRecordBuffer buffer);

  // ---- Dataset operations ------------------------------------------------------------
  void SetRecNo(int recNo) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  std::int64_t GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& data) override;
  void CloseBlob(TField& field) override;
  bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) override;
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields) override;
  void Post() override;
  void Cancel() override;
  void SetBlockReadSize(int size) override;
  void SetFilterText(const std::string& text) override;
  void SetFilterOptions(TFilterOptions options) override;
  void SetFiltered(bool filtered) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  void SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value) override;
  bool GetIsIndexField(const TField& field) const override;

  // ---- What the BLOB stream and the components use ----------------------------------
  // The record buffer that field access uses in the current state; nullptr when none.
  TRecordBuffer GetActiveRecordBuffer() const;
  // Reads the cursor's current record into the buffer (with the check, as a
  // fetch in the current mode does).
  TGetResult FetchCurrent(TRecordBuffer buffer) { return GetRecord(buffer, TGetMode::gmCurrent, true); }
  int RecordSize() const { return RecordSize_; }
  int IndexFieldCount() const { return IndexFieldCount_; }
  bool IndexCaseInsensitive() const { return IndexCaseInsensitive_; }
  const TKeyBuffer& KeyBuffer(TKeyIndex which) const { return KeyBuffers[static_cast<std::size_t>(which)]; }
  // Records one block read takes (0 outside block reading), and the records
  // read in blocks since block reading began.
  int BlockReadCapacity() const { return BlockBuffer.empty() ? 0 : BlockCapacity; }
  int BlockReadTotal() const { return BlockTotal; }

 protected:
  // ---- New virtual operations of the components ---------------------------------------
  // The opened engine cursor. The dataset owns it, unless the cursor is an SQL
  // result table (its statement owns it). The base makes none.
  virtual TDataCursor* CreateEngineCursor() { return nullptr; }
  // Closes and frees the cursor (a result table's cursor stays with its statement).
  virtual void FreeEngineCursor();
  virtual void FreeLookupCursor() {}
  // A cursor whose current index serves the field list, or nullptr.
  virtual TDataCursor* GetLookupCursor(const std::string& /*keyFields*/, bool /*caseInsensitive*/) { return nullptr; }
  // Index-dependent settings after open.
  virtual void ApplyIndexSettings() {}
  virtual void ApplyDisplayLabels();
  virtual void ApplyFieldOrigins();

  // ---- The framework's operations ---------------------------------------------------------
  bool IsCursorOpen() const override { return Cursor_ != nullptr; }
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  int GetRecordSize() const override { return RecordSize_; }
  void GetBookmarkData(TRecordBuffer buffer, void* data) const override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InitRecord(TRecordBuffer buffer) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  void InternalHandleException() override;
  bool GetFieldData(const TField& field, void* buffer) override;
  void SetFieldData(TField& field, const void* buffer) override;
  void DataConvert(const TField& field, const void* source, void* dest, bool toNative) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  bool GetCanModify() const override { return CanModifyFlag; }
  int GetRecNo() const override;
  int GetRecordCount() const override;
  bool FindRecord(bool restart, bool goForward) override;
  void BlockReadNext() override;
  int GetNextRecords() override;
  int GetPriorRecords() override;
  void DoBeforeClose() override;
  void DoOnNewRecord() override;

  // ---- Key state and ranges (the table component's master link) -------------------------
  // The range-start buffer takes the fields' values in the current index's
  // first key fields; the range-end buffer becomes a copy.
  void SetKeyFieldValues(const std::vector<TField*>& fields);
  // The field object of the i-th key field of the current index.
  TField& GetIndexField(int i) const;
  void SetIndexFieldValue(int i, const TVariant& value);
  // Sets the requested range on the cursor; false when it is already set.
  bool ApplyKeyRange();
  // Removes the range; false when none was set.
  bool CancelKeyRange();
  void EndKeyEdit(bool keep);
  // Makes the named index current (the range is removed first).
  void SwitchIndex(const std::string& indexName);
  void ReadIndexInfo();

  // ---- Searches -----------------------------------------------------------------------------
  bool LocateRecord(const std::string& keyFields, const TVariant& keyValues, bool moveCursor,
                    TLocateOptions options);
  bool IndexCoversFields(const std::vector<TField*>& fields, bool caseInsensitive) const;

  // ---- Filters -----------------------------------------------------------------------------
  // An inactive filter of the cursor for the text (10051 when it does not parse
  // or is not boolean).
  TFilter* CreateExpressionFilter(const std::string& text, TFilterOptions options);
  // An inactive, evaluate-last filter that asks OnFilterRecord.
  TFilter* CreateCallbackFilter();
  // Drops the slot's filter and puts the new one (or none) in its place,
  // active while Filtered.
  void ReplaceFilter(TFilter*& slot, TFilter* filter);
  void SetFilterData(const std::string& text, TFilterOptions options);
  void ActivateFilters();
  void DeactivateFilters();
  // OnFilterRecord over the record, in the filter state; an exception from the
  // handler rejects the record and goes on to the caller.
  bool FilterRecordCallback(const std::uint8_t* record);
  // The lookup condition as an expression tree (the caller releases it).
  TExpToken* CreateLookupFilter(const std::vector<TField*>& fields, const TVariant& values, TLocateOptions options);

  // The field definitions of the cursor's fields (FieldDefsFromDescs).
  static void AddFieldDefs(const TDataCursor& cursor, TFieldDefs& defs);

  TRecordInfo RecordInfoOf(TRecordBuffer buffer) const;
  void SetRecordInfo(TRecordBuffer buffer, const TRecordInfo& info) const;
  int RecordBufferSize() const { return RecordBufferSize_; }
  void CalcRecordLayout();

  // Set by the derived component: the cursor it hands over belongs to it.
  TDataCursor* Cursor_ = nullptr;
  bool CanModifyFlag = false;
  std::array<std::uint16_t, 16> IndexFieldNumbers{};
  bool IndexCaseInsensitive_ = false;
  int IndexFieldCount_ = 0;
  std::uint16_t IndexKeyLength = 0;

 private:
  friend class TKiriBlobStream;

  TKeyBuffer& Key(TKeyIndex which) { return KeyBuffers[static_cast<std::size_t>(which)]; }
  void AllocateKeyBuffers();
  void FreeKeyBuffers();
  [[noreturn]] void RaiseFetchError(TEngineErrorCode code, const std::string& message) const;
  // Opens the BLOB of the record buffer's field for reading, re-reading the
  // record once when another user changed it since it was read.
  std::uint16_t OpenBlobForRead(std::uint16_t fieldNo, TRecordBuffer record, std::int32_t& size);
  // Reads the first record that meets the condition into the search record,
  // through a filter of the cursor that owns the tree and is dropped again.
  bool ScanLookup(TExpToken* condition, TRecordBuffer searchRecord);

  bool AutoDisplayLabels_ = false;
  bool CopyOnAppend_ = false;

  // The cursor's filters for the Filter text and OnFilterRecord (the cursor
  // owns them); nullptr while there is none.
  TFilter* ExprFilter = nullptr;
  TFilter* CallbackFilter = nullptr;
  TRecordBuffer FilterRecordBuffer = nullptr;
  // A full record buffer that OnFilterRecord reads the cursor's record from
  // (the cursor hands in the engine record alone).
  std::vector<std::uint8_t> FilterScratch;

  std::vector<std::uint8_t> OldValuesBuffer;
  std::array<TKeyBuffer, kKeyBufferCount> KeyBuffers;
  TKeyBuffer* ActiveKeyBuffer = nullptr;

  int RecordSize_ = 0;
  int RecordInfoOffset = 0;
  int BookmarkOffset = 0;
  int RecordBufferSize_ = 0;

  std::int32_t BlockCapacity = 0;
  std::int32_t BlockIndex = 0;
  std::int32_t BlockCount = 0;
  std::int32_t BlockTotal = 0;
  std::vector<std::uint8_t> BlockBuffer;
};

}  // namespace kiri
