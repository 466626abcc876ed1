#pragma once
// The dataset base: states, the record buffer list, navigation, editing,
// bookmarks, fields and the events around them. A dataset component derives from
// TDataSet and supplies the records through the Internal... operations and the
// record-buffer operations below; everything the program calls (Open, First,
// Next, Edit, Post, FieldByName, ...) is here.
//
// The record buffer list. The dataset keeps BufferCount buffers of records
// (one, or as many as the largest of its data links asks for) plus one more,
// the scratch buffer, which GetRecord fills before it joins the window:
//
//   Buffers(0) .. Buffers(BufferedRecordCount() - 1)   the records in the window, in order
//   Buffers(ActiveRecord())                            the current record (ActiveBuffer)
//   Buffers(BufferedRecordCount())                     the scratch buffer (TempBuffer)
//
// The derived dataset's cursor stands on one of these records, CurrentRecord()
// (-1 when its position is unknown); UpdateCursorPos brings the cursor to the
// active record through InternalSetToRecord, InternalFirst or InternalLast,
// according to the buffer's bookmark flag. Resync refills the window around the
// cursor's record.
//
// States and what moves between them:
//
//   inactive --Open--> browse --Edit--> edit   --Post/Cancel--> browse
//                        |   --Insert/Append--> insert --Post/Cancel--> browse
//                        +--Close--> inactive (a pending edit or insert is cancelled
//                                              or posted first by the derived dataset)
//   Edit on an empty dataset inserts. Delete in the insert state cancels.
//   Scrolling (First, Next, MoveBy, ...) in edit or insert first posts a
//   modified record and cancels an unmodified one.
//   Set-key, calc-fields, filter, new/old-value and internal-calc are temporary
//   states (SetTempState ... RestoreState) while a derived dataset or a field
//   works on another buffer; block-read is the state of SetBlockReadSize.
//
// Derived datasets close themselves in their own destructor: by the time
// ~TDataSet runs, their overrides are gone.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/Component.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Field.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/Variant.h"

namespace kiri {

class TDataSource;
class TDataLink;
class TStream;

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };

// Where a buffer's record stands; the numbers are those a record buffer keeps.
enum TBookmarkFlag : std::uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

enum TResyncModeFlag : unsigned { rmExact = 1, rmCenter = 2 };
using TResyncMode = unsigned;

enum class TDataEvent {
  deFieldChange,      // a field's value changed (field given)
  deRecordChange,     // the current record changed in place
  deDataSetChange,    // the records shown changed
  deDataSetScroll,    // the dataset moved (info: how far the buffers shifted)
  deLayoutChange,     // the fields changed
  deUpdateRecord,     // controls are to write their pending values
  deUpdateState,      // the state changed
  deCheckBrowseMode,  // pending changes are to be posted before a move
  dePropertyChange,   // a property that the field definitions depend on changed
  deFieldListChange,
  deFocusControl,
};

enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

enum TFilterOption : unsigned { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = unsigned;

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// What a failed edit, post or delete does next (the error events choose).
enum class TDataAction { daFail, daAbort, daRetry };

// A silent failure: the operation was given up on purpose (TDataAction::daAbort).
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

// A record buffer: bytes that the derived dataset lays out and allocates.
using TRecordBuffer = std::uint8_t*;
// A bookmark's bytes; empty for none.
using TBookmark = std::string;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;

  // ---- Opening and state -------------------------------------------------
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  bool IsEmpty() const { return activeRecord_ >= recordCount_; }
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  // A field of the record being edited or inserted has been written.
  bool Modified() const { return modified_; }
  bool CanModify() const { return GetCanModify(); }
  // The last FindFirst / FindNext / ... found a record.
  bool Found() const { return found_; }

  // ---- Navigation ----------------------------------------------------------
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves up to distance records (back when negative); returns how far it moved.
  int MoveBy(int distance);
  int RecNo() const { return GetRecNo(); }
  // Moves to the record with that number (1 = first); the base does nothing.
  virtual void SetRecNo(int) {}
  int RecordCount() const { return GetRecordCount(); }
  // Re-reads the records from the derived dataset, keeping the current one.
  void Refresh();
  // Refills the buffer window around the cursor's record: rmExact raises when
  // that record is gone, rmCenter puts it in the middle of the window.
  void Resync(TResyncMode mode);

  // ---- Bookmarks -----------------------------------------------------------
  // Empty when the current record has none (an empty dataset, a new record).
  TBookmark GetBookmark() const;
  bool BookmarkAvailable() const;
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0 or 1 in record order; both empty 0, only the first empty 1, only the second -1.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // ---- Editing ---------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Edit or insert: posts a modified record, cancels an unmodified one. Set-key: posts.
  void CheckBrowseMode();
  // Asks controls to write their pending values; raises outside edit and insert.
  void UpdateRecord();
  // Clears every field of the record being edited or inserted.
  void ClearFields();

  // ---- Fields ----------------------------------------------------------------
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TField& FieldByName(const std::string& name) const { return fields_.FieldByName(name); }
  TField* FindField(const std::string& name) const { return fields_.FindField(name); }
  TField* FieldByNumber(int fieldNo) const { return fields_.FieldByNumber(fieldNo); }
  // One field's value, or for names joined by ";" an array of their values.
  TVariant FieldValues(const std::string& names) const;
  void SetFieldValues(const std::string& names, const TVariant& value);
  // The fields named in a ";"-separated list (blanks around names ignored).
  std::vector<TField*> GetFieldList(const std::string& names) const;
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  // Fields made from the field definitions at open (no field objects were set up).
  bool DefaultFields() const { return defaultFields_; }
  // Brings the field definitions up to date: from the open cursor, or by opening
  // one for the purpose.
  virtual void InitFieldDefs();
  // Brings index definitions up to date (datasets that have them override it).
  virtual void UpdateIndexDefs() {}

  // ---- Searching and filters ------------------------------------------------
  // Moves to the first record whose key fields equal the values (an array for
  // several fields); false, without moving, when none. The base finds nothing.
  virtual bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
  // The result fields' values in that record, without moving; Null when none.
  virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  const std::string& Filter() const { return filterText_; }
  virtual void SetFilterText(const std::string& text) { filterText_ = text; }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool filtered) { filtered_ = filtered; }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions options) { filterOptions_ = options; }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler) { onFilterRecord_ = std::move(handler); }

  // ---- Controls ---------------------------------------------------------------
  // While disabled, the data sources hear nothing; enabling tells them what changed.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ != 0; }

  // ---- BLOBs --------------------------------------------------------------------
  // A stream on a BLOB field of the current record. The base has none (raises).
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
  // The whole value of the BLOB field with that number into data (grown as
  // needed); returns its size. The base reads it through a read stream.
  virtual std::int64_t GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& data);
  // A BLOB field's changes are let go (the record was posted or cancelled).
  virtual void CloseBlob(TField&) {}

  // ---- Block reading --------------------------------------------------------------
  int BlockReadSize() const { return blockReadSize_; }
  // n > 0 enters the block-read state (records read in blocks, controls not
  // told); 0 leaves it.
  virtual void SetBlockReadSize(int size);

  // ---- Calculated fields -----------------------------------------------------------
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }
  // Bytes of the calculated-fields section of a record buffer.
  int CalcFieldsSize() const { return calcFieldsSize_; }

  // ---- Links ----------------------------------------------------------------------
  // The data source this dataset follows (a master), if any.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Whether following `source` would make a loop back to this dataset.
  bool IsLinkedTo(const TDataSource* source) const;

  // ---- What fields call -------------------------------------------------------------
  // A field's value through the record buffer of the current state; with
  // nativeFormat false, dates and BCD values in their working form.
  bool ReadFieldData(const TField& field, void* buffer, bool nativeFormat);
  void WriteFieldData(TField& field, const void* buffer, bool nativeFormat);
  virtual bool GetIsIndexField(const TField&) const { return false; }
  // A field's value in another state (old or new value of an edit).
  virtual TVariant GetStateFieldValue(TDataSetState state, const TField& field);
  virtual void SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value);
  // Tells the dataset and its data sources of an event.
  virtual void DataEvent(TDataEvent event, TField* field = nullptr, int info = 0);

  // ---- Events ---------------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

 protected:
  // ---- What a derived dataset supplies -----------------------------------------------
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  // Fills the field definitions from the open cursor.
  virtual void InternalInitFieldDefs() = 0;
  // Reads the current, next or prior record into buffer, with its bookmark and
  // flag. grBOF / grEOF past either end; grError otherwise, raised when doCheck.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual int GetRecordSize() const = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) const = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  // Cursor moves: before the first record, after the last one, to a bookmark,
  // to a buffer's record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const void* bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  // A new record's initial values.
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // Writes the active buffer: a changed record (edit) or a new one (insert). The
  // base checks the required fields; overrides call it first.
  virtual void InternalPost();
  virtual void InternalDelete() = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  // An exception of a design-time or loading step that is shown, not raised.
  virtual void InternalHandleException() {}
  // Field values in the record buffer of the current state (native form; a null
  // buffer asks only whether the field has a value), and their writing.
  virtual bool GetFieldData(const TField& field, void* buffer) = 0;
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  // Converts dates (native forms to and from TDateTimeValue days) and BCD values
  // (34-byte records to and from TCurrency units, which the base cannot do: it
  // raises). toNative: source is the working form.
  virtual void DataConvert(const TField& field, const void* source, void* dest, bool toNative);

  virtual bool GetCanModify() const { return true; }
  virtual int GetRecNo() const { return -1; }
  virtual int GetRecordCount() const { return -1; }
  virtual bool FindRecord(bool /*restart*/, bool /*goForward*/) { return false; }
  virtual void BlockReadNext() { MoveBy(1); }
  // Changed field or index definitions (of this dataset's own lists).
  virtual void DefChanged() {}

  // ---- Opening and closing --------------------------------------------------------------
  // infoQuery: only the field definitions are wanted.
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void DoBeforeOpen() { Fire(BeforeOpen); }
  virtual void DoAfterOpen() { Fire(AfterOpen); }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  virtual void DoAfterClose() { Fire(AfterClose); }
  virtual void DoBeforeInsert() { Fire(BeforeInsert); }
  virtual void DoAfterInsert() { Fire(AfterInsert); }
  virtual void DoBeforeEdit() { Fire(BeforeEdit); }
  virtual void DoAfterEdit() { Fire(AfterEdit); }
  virtual void DoBeforePost() { Fire(BeforePost); }
  virtual void DoAfterPost() { Fire(AfterPost); }
  virtual void DoBeforeCancel() { Fire(BeforeCancel); }
  virtual void DoAfterCancel() { Fire(AfterCancel); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete); }
  virtual void DoAfterDelete() { Fire(AfterDelete); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll); }
  virtual void DoAfterScroll() { Fire(AfterScroll); }
  virtual void DoBeforeRefresh() { Fire(BeforeRefresh); }
  virtual void DoAfterRefresh() { Fire(AfterRefresh); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields); }
  virtual void DoOnNewRecord() { Fire(OnNewRecord); }
  void Loaded() override;

  // ---- States --------------------------------------------------------------------------------
  void SetState(TDataSetState state);
  // Enters a temporary state without telling anyone; returns the one to restore.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  void SetModified(bool modified) { modified_ = modified; }
  void SetFound(bool found) { found_ = found; }
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify() const;
  void CheckRequiredFields();
  // Runs op with the cursor on the active record; an EDatabaseError goes to the
  // error event, which may retry, abort (EAbort) or let it pass.
  void CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& errorEvent);

  // ---- Buffers -------------------------------------------------------------------------------
  int BufferCount() const { return bufferCount_; }
  int BufferedRecordCount() const { return recordCount_; }
  int ActiveRecord() const { return activeRecord_; }
  int CurrentRecord() const { return currentRecord_; }
  TRecordBuffer Buffers(int index) const;
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer TempBuffer() const;
  // The buffer being calculated (calc-fields state).
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  int BookmarkSize() const { return bookmarkSize_; }
  void SetBookmarkSize(int size) { bookmarkSize_ = size; }
  void ClearBuffers();
  void ActivateBuffers();
  // Moves buffer curIndex to newIndex, shifting those between.
  void MoveBuffer(int curIndex, int newIndex);
  void SetBufListSize(int size);
  void SetBufferCount(int count);
  // Buffer count from the data links: the largest they ask for, at least 1.
  void UpdateBufferCount();
  virtual bool GetNextRecord();
  virtual bool GetPriorRecord();
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  void SetCurrentRecord(int index);
  void UpdateCursorPos();
  // The cursor's position is no longer known (it moved by itself).
  void CursorPosChanged() { currentRecord_ = -1; }
  // A new record's buffer: initial values, no calculated values, flag inserted.
  virtual void InitRecord(TRecordBuffer buffer);
  void GetCalcFields(TRecordBuffer buffer);
  virtual void CalculateFields(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer) {}

  // ---- Field objects -----------------------------------------------------------------------
  // One field per field definition (hidden ones and unknown types left out).
  void CreateFields();
  void DestroyFields() { fields_.Clear(); }
  // Binding gives data fields their column numbers (and checks that their type
  // and size match the definitions) and lays out the calculated fields.
  void BindFields(bool binding);
  void FreeFieldBuffers();

 private:
  friend class TField;
  friend class TFieldDefs;
  friend class TIndexDefs;
  template <class, class>
  friend class TDefinitionList;
  friend class TDataSource;
  friend class TDataLink;

  void BeginInsertAppend();
  void EndInsertAppend();
  void UpdateCalcFields();
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }

  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);

 private:
  TDataSetState state_ = dsInactive;
  TFields fields_;
  TFieldDefs fieldDefs_;
  std::vector<TDataSource*> dataSources_;
  std::vector<TRecordBuffer> buffers_;
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  int bookmarkSize_ = 0;
  int calcFieldsSize_ = 0;
  TRecordBuffer calcBuffer_ = nullptr;
  int blockReadSize_ = 0;
  int disableCount_ = 0;
  TDataSetState disableState_ = dsInactive;
  TDataEvent enableEvent_ = TDataEvent::deDataSetChange;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  bool defaultFields_ = false;
  bool internalOpenComplete_ = false;
  bool streamedActive_ = false;
  bool autoCalcFields_ = true;
  bool internalCalcFields_ = false;
  bool filtered_ = false;
  TFilterOptions filterOptions_ = 0;
  std::string filterText_;
  TFilterRecordEvent onFilterRecord_;
};

}  // namespace kiri
