#pragma once
// The cursor: one user's handle on one table of a database. It carries the open
// options, the table's field descriptors as this user sees them, the current
// index and position, the range, the record bitmaps it presents its records
// through, the current record, the open BLOBs and the callbacks. The dataset
// components and the SQL engine reach tables only through cursors.
//
// A local cursor works on a shared table (TDataTable) of its database; a cursor
// of a remote session is the client half of a cursor on a database server. The
// cursor chooses the local or the remote implementation of the interfaces that
// differ (BLOB storage) once, at open. The remote form of each operation is
// one request to the server and its reply (CursorRemote.cpp); the public
// operations hand over to it at their start.
//
// The header is organised by group; each group's operations live in a file of
// their own:
//   lifecycle, options, descriptors, pass-throughs, events, locks  DataCursor.cpp
//   index navigation and ranges, index keys                        CursorNavigation.cpp
//   key ranges and record bitmaps                                  CursorBitmaps.cpp
//   filters, record-by-record filter evaluation                    CursorFilters.cpp
//   index range scans for filters, the filter optimiser            FilterOptimizer.cpp
//   record operations                                              CursorRecords.cpp
//   field values, defaults and validity checks                     CursorFields.cpp
//   full text (word tests and key upkeep)                          CursorFullText.cpp
//   index maintenance                                              CursorIndexMaintenance.cpp
//   table definitions and table creation                           TableDefinitions.cpp
//   sorting of result records                                      CursorSort.cpp
//   table restructuring                                            CursorRestructure.cpp
//   cursor BLOB operations                                         CursorBlobs.cpp
//   remote requests and replies, the remote form of the operations CursorRemote.cpp
//
// Positions. In index order the cursor keeps a private copy of the leaf that
// holds its current key (not part of the page cache), the slot of the key in it
// and the key's 1-based position in the whole index. In natural order
// (index 255, or index 0 of a table without a primary key) it keeps the current
// record number, and every position is counted over the visible-records bitmap,
// which natural order always walks. BOF and EOF say that the cursor stands
// before the first or after the last record it presents; the page copy then
// still holds the first or the last key, so that a move the other way starts
// there. Not positioned: position 0, BOF and EOF both set.
//
// Change detection. Every public positioning or reading operation starts with
// CheckForChanges and ends with ReadUnlock (also on errors), which releases the
// read lock a cache miss may have taken through the table's LockAndRefresh. A
// fetch that saw another user's change returns no buffer; the operation then
// starts again from its beginning, where the cursor goes back to its bookmark
// on the refreshed headers. A change is never an error. Without the session's
// strict change detection the check compares the cursor's counters with the
// header images in memory, so a cursor notices another process's writes when
// its table takes a lock or misses a cache (Refresh takes the read lock).
//
// Changes. A change runs under the write lock; between its first step and its
// write-out the caches write nothing, a change that fails before its
// write-out is dropped from the caches of a shared table outside a
// transaction, and a write-out that fails is tried once more (CursorRecords.cpp).
//
// Record locks belong to the cursor that took them (LockedRecord); the shared
// table keeps the process's bookkeeping (TableProtocol.h R1-R4).
//
// Threads: a cursor, like everything opened in its session, is used by one
// thread at a time and holds no lock of its own; its bitmaps come from and go
// back to the process's bitmap pool, which has its own lock.

#include <array>
#include <bitset>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/BlobStorage.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/DataFile.h"
#include "db/engine/DataTable.h"
#include "db/engine/FieldDesc.h"
#include "db/engine/Filter.h"
#include "db/engine/IndexDesc.h"
#include "db/engine/IndexKeys.h"
#include "db/engine/IndexPage.h"
#include "db/engine/IndexStore.h"
#include "db/engine/OpenBlobs.h"
#include "db/engine/RecordCache.h"
#include "db/engine/TableOwner.h"
#include "db/support/Bitmap.h"
#include "db/support/ExpCursorServices.h"
#include "db/support/ExpEvaluator.h"
#include "db/support/ExpValue.h"
#include "db/support/Locale.h"
#include "db/support/TextWords.h"

namespace kiri {

class TExpToken;
class TExpressionParser;

// Results of the read operations (they return codes instead of raising).
using TCursorResult = std::uint16_t;

// Bytes of a field value buffer: the largest stored size.
constexpr int kFieldValueRoom = 251;
// Bytes of the request header a remote cursor keeps while it serves moves from
// a held block of records.
constexpr int kKeptRequestHeaderSize = 10;
// Open BLOBs of one cursor at most.
constexpr std::size_t kMaxOpenBlobs = 128;
// Bytes of a BLOB block's header (a block's data area is the block size minus these).
constexpr std::int32_t kBlobBlockHeaderBytes = 18;

// Why restructuring could not carry a record over (the data-lost event).
enum TDataLossCause : std::uint8_t {
  dlUnknown = 0,
  dlKeyViolation = 1,       // context: the index name
  dlValidityCheckFail = 2,  // context: the field name
  dlFieldDeletion = 3,      // context: the field name
  dlFieldConversion = 4,    // context: the field name
};

// A table definition as table creation receives it.
struct TTableDefinition {
  TLanguageId LanguageId = 0;
  TSortId SortId = 0;
  std::vector<TFieldDesc> Fields;
  // Slot 0 the primary index, 1 to SecondaryCount the secondary indexes, 32 the
  // full-text index.
  std::array<TIndexDesc, kIndexSlotCount> Indexes{};
  std::uint8_t SecondaryCount = 0;
  bool NoPrimaryKeyAllowed = false;
  // Full-text settings: the stop words (null: the default list) and the two
  // character sets (an all-zero set keeps the default set).
  const TStringList* StopWords = nullptr;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  std::uint16_t BlobBlockSize = kDefaultBlobBlockSize;
  std::string Description;
  bool Encrypted = false;
  std::string Password;
  std::uint16_t UserMajorVersion = 0;
  std::uint16_t UserMinorVersion = 0;
  std::int32_t LastAutoInc = 0;
  bool Overwrite = false;
};

class TDataCursor final : public TTableCursor,
                          public TIndexCursor,
                          public TExpCursorServices,
                          public TBlobChainFrees,
                          public TBlobFieldOwner {
 public:
  // --- Event slot types ---
  using TProgressEvent = std::function<void(TDataCursor& cursor, std::uint16_t percent)>;
  using TStepProgressEvent = std::function<void(TDataCursor& cursor, std::string_view step, std::uint16_t percent)>;
  using TLogEvent = std::function<void(TDataCursor& cursor, std::string_view text)>;
  using TDataLostEvent = std::function<void(TDataCursor& cursor, TDataLossCause cause, std::string_view context,
                                            bool& continueOn, bool& stopAsking)>;
  // Asked for a table's password: true when the user supplied one (it is then
  // in the session's password list).
  using TPasswordCallback = bool (*)(void* userData, TDataCursor& cursor);

  // =====================================================================================
  // --- Lifecycle, options and table values ---
  // =====================================================================================

  // A closed cursor of the database; a remote cursor makes its server cursor too,
  // unless noServerCursor is set (a clone or a result cursor gets its handle later).
  explicit TDataCursor(TDataDirectory& directory, bool noServerCursor = false);
  // Closes with discard and gives back what the cursor owns.
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // Options: 10031 while open, whatever the value. The table name is stored bare
  // (no directory, no ".DAT").
  void SetTableName(std::string_view name);
  void SetExclusive(bool on);
  void SetClone(bool on);
  void SetReadOnly(bool on);
  void SetInMemory(bool on);
  // The SQL kinds of a cursor: a result table never checks; SQL source and
  // temporary raise 10031 when the value changes while open.
  void SetResultTable(bool on);
  void SetSqlSource(bool on);
  void SetTemporary(bool on);
  // Automatic numbering of the auto-increment field off (true) or on; nothing
  // unless the open table has an auto-increment field.
  void SetSuppressAutoInc(bool on);

  // Opens the table for the cursor; nothing when open. Any failure after the
  // database gave the table closes the cursor again (discard), so the shared
  // table's open count is back where it was.
  void Open(bool alreadyOpenOnServer = false);
  // Closes; nothing when not open. The discard flag reaches the shared table.
  void Close(bool discard = false);
  // A new open cursor on the same table with the same options, index, range and
  // position (and, when filters are built, the same filters).
  std::unique_ptr<TDataCursor> Clone();
  // Re-reads the range, the position and the current record after changes by others.
  void Refresh();

  bool IsRemote() const;
  // Index 255, or index 0 while the table has no primary key.
  bool IsNaturalOrder() const;
  std::int64_t GetServerVersion() const;
  // The database context of every error the cursor raises.
  std::string GetDatabaseName() const;
  std::uint16_t GetProgressPercentStep() const;

  // The open table's values; the closed cursor's from the stored data header.
  std::uint16_t GetRecordSize() const { return RecordSize; }
  std::uint16_t GetFieldCount() const { return FieldCount; }
  std::uint16_t GetBlobFieldCount() const;
  std::int32_t GetLastAutoInc();
  std::int32_t GetBlobBlockSize();
  std::uint16_t GetLocaleId();
  std::uint16_t GetSortId();
  std::uint16_t GetUserMajorVersion();
  std::uint16_t GetUserMinorVersion();
  // Data bytes of one BLOB block: the block size minus its 18-byte header.
  std::int32_t GetBlobDataSize();

  // State as the owner and the other groups read it.
  bool IsOpen() const { return Open_; }
  const std::string& GetTableName() const { return TableName; }
  TDataDirectory& GetDirectory() const { return Directory; }
  TDataSession& GetSession() const { return Directory.Session; }
  // The shared table while open (local and remote), nullptr otherwise.
  TDataTable* GetTable() const { return Table; }
  bool IsExclusive() const { return Exclusive; }
  bool IsCloneCursor() const { return IsClone; }
  bool IsReadOnly() const { return ReadOnly; }
  bool TakesNoLocks() const { return NoLocking; }
  bool IsInMemory() const { return InMemory; }
  bool IsResultTableCursor() const { return IsResultTable; }
  bool IsSqlSourceCursor() const { return IsSqlSource; }
  bool IsTemporaryCursor() const { return IsTemporaryTable; }
  bool IsRestructuring() const { return Restructuring; }
  void SetRestructuring(bool on) { Restructuring = on; }
  bool IsAutoIncSuppressed() const { return SuppressAutoInc; }
  TLanguageId GetLanguageId() const { return LanguageId; }
  TSortId GetSortIdValue() const { return SortId; }
  const TSortMap& GetSortMap() const { return SortMap; }
  std::int32_t GetServerCursor() const { return ServerCursor; }
  void SetServerCursor(std::int32_t handle) { ServerCursor = handle; }
  // Reads the position items of the session's current reply (the result of a
  // remote SQL statement after the statement ran).
  void ReadResultPositionReply() { ReadPositionReply(); }
  std::int32_t GetRecordsPerBlock() const { return RecordsPerBlock; }
  void SetRecordsPerBlock(std::int32_t count) { RecordsPerBlock = count < 1 ? 1 : count; }

  // Raises the code with the cursor's table and database names (and the text
  // as the extra context); nothing for 0.
  void CheckError(TEngineErrorCode code, std::string_view text = {}) const;
  // The same with the field context.
  void CheckFieldError(TEngineErrorCode code, std::string_view fieldName) const;
  // Raises the code with the cursor's table and database contexts, and the
  // given field, index and extra contexts.
  [[noreturn]] void Raise(TEngineErrorCode code, std::string_view field = {}, std::string_view index = {},
                          std::string_view extra = {}) const;

  // =====================================================================================
  // --- Field descriptors ---
  // =====================================================================================

  // The cursor's descriptor: by position, except on a local cursor while
  // restructuring, where it is the descriptor whose number field is n.
  TFieldDesc GetFieldDesc(std::uint16_t n) const;
  // The table's descriptor, chosen the same way.
  TFieldDesc GetTableFieldDesc(std::uint16_t n) const;
  TFieldDesc GetTableFieldDescByPosition(std::uint16_t position) const;
  TFieldDesc FindTableFieldDescByNumber(std::uint16_t number) const;
  // 9985 unless 1 <= position <= the field count.
  TFieldDesc GetFieldDescByPosition(std::uint16_t position) const;
  // The first descriptor with that number; 9985 when none.
  TFieldDesc FindFieldDescByNumber(std::uint16_t number) const;
  // The first descriptor of that name without regard to case; 9985 when none.
  TFieldDesc FindFieldDescByName(std::string_view name) const;
  // The descriptor of that name (9985 when none); false when its origin field
  // number is 0, else the table's descriptor of that number and true.
  bool FindOriginFieldDesc(std::string_view name, TFieldDesc& desc) const;
  // The shared table's operations of the same meaning.
  bool FindTableFieldDesc(std::string_view name, TFieldDesc& desc) const;
  std::uint16_t GetTableFieldNumber(std::string_view name) const;
  void UpdateTableFieldDesc(std::uint16_t n, const TFieldDesc& desc);
  std::array<std::uint8_t, 2 * kMaxIndexFields> GetIndexFieldNumbers(std::uint8_t index) const;
  void SetSecondaryCount(std::uint8_t count);
  void SetNoPrimaryKey(bool value);
  bool HasNoPrimaryKey() const;
  // All zero bytes for 255, else the table's descriptor.
  TIndexDesc GetIndexDesc(std::uint8_t index) const;
  // The cursor's descriptors in position order.
  const std::vector<TFieldDesc>& GetFieldDescs() const { return FieldDescs; }
  bool HasValidityChecksFlag() const { return HasValidityChecks; }
  bool HasDefaultsFlag() const { return HasDefaults; }
  bool HasComputedFieldsFlag() const { return HasComputedFields; }
  bool HasAutoIncFieldFlag() const { return HasAutoIncField; }

  // =====================================================================================
  // --- Pass-throughs to the shared table ---
  // =====================================================================================

  void SetRootPageNumber(std::int32_t page);  // of the current index
  void SetTextParamsPageNumber(std::int32_t page);
  TPage* NewPage();
  void FreePage(TPage* page);
  // False when the current index has no root, or a change was reported (changed).
  bool GetRootPage(TPage*& page, bool& changed);
  bool GetPage(std::int32_t number, bool isNew, TPage*& page);
  void ReleasePage(TPage* page);
  bool GetTextParamsPage(TPage*& page);
  std::unique_ptr<TPage> AllocatePageBuffer();
  void FreePageBuffer(std::unique_ptr<TPage>& page);
  std::unique_ptr<TRecord> AllocateRecord();
  void FreeRecord(std::unique_ptr<TRecord>& record);
  void SetLastAutoInc(std::int32_t value);
  std::int32_t NextBlobStamp();
  std::int32_t GetFreeRecordNumber() const;
  // The table's DeleteRecord: marks the record deleted and chains it.
  void MarkRecordDeleted(TRecord& record);
  TRecord* GetRecord(std::int32_t number, TMissCheck check, bool readAhead = false, int direction = kReadForward);
  void ReleaseRecord(TRecord* record);
  // The table's AppendRecord, sized to the cursor's record size.
  TRecord* NewRecord(TMissCheck check);
  TBlock* AllocateBlock();
  TBlock* GetBlock(TMissCheck check, std::int32_t number, std::int32_t count, bool readAhead);
  void ReleaseBlock(TBlock* block);
  void DropBuffers(bool trim, bool reread);

  // Record image accessors (the data file's record layout).
  static std::int32_t GetRecordLink(const std::uint8_t* record);
  static std::int32_t GetRecordAutoInc(const std::uint8_t* record);
  static void SetRecordAutoInc(std::uint8_t* record, std::int32_t value);
  // The second 32-bit value of a BLOB field (its stamp).
  static std::int32_t GetBlobStamp(const TFieldDesc& field, const std::uint8_t* record);
  static void SetBlobStamp(const TFieldDesc& field, std::uint8_t* record, std::int32_t stamp);

  // Tree path of the index walks, at the current depth.
  std::int32_t GetPathEntry() const { return Path.GetPathEntry(); }
  void SetPathEntry(std::int32_t entry) { Path.SetPathEntry(entry); }
  std::int32_t GetPathPage() const { return Path.GetPathPage(); }
  void SetPathPage(std::int32_t page) { Path.SetPathPage(page); }
  void ClearPathEntries() { Path.ClearPathEntries(); }
  void ClearPathPages() { Path.ClearPathPages(); }
  bool PushPathLevel() { return Path.PushPathLevel(); }
  void PopPathLevel() { Path.PopPathLevel(); }

  // =====================================================================================
  // --- Cursor events ---
  // =====================================================================================

  // Each calls its slot's handler when one is installed; otherwise nothing.
  void DoVerifyProgress(std::string_view step, std::uint16_t percent);
  void DoVerifyLog(std::string_view text);
  void DoRepairProgress(std::string_view step, std::uint16_t percent);
  void DoRepairLog(std::string_view text);
  void DoIndexProgress(std::uint16_t percent);
  void DoCopyProgress(std::uint16_t percent);
  void DoOptimizeProgress(std::uint16_t percent);
  void DoRestructureProgress(std::uint16_t percent);
  // Leaves the two flags as passed when no handler is installed.
  void DoDataLost(TDataLossCause cause, std::string_view context, bool& continueOn, bool& stopAsking);
  void DoImportProgress(std::uint16_t percent);
  void DoExportProgress(std::uint16_t percent);

  // The slots; cleared at creation and at every close.
  void SetOnVerifyProgress(TStepProgressEvent handler) { OnVerifyProgress = std::move(handler); }
  void SetOnVerifyLog(TLogEvent handler) { OnVerifyLog = std::move(handler); }
  void SetOnRepairProgress(TStepProgressEvent handler) { OnRepairProgress = std::move(handler); }
  void SetOnRepairLog(TLogEvent handler) { OnRepairLog = std::move(handler); }
  void SetOnIndexProgress(TProgressEvent handler) { OnIndexProgress = std::move(handler); }
  void SetOnCopyProgress(TProgressEvent handler) { OnCopyProgress = std::move(handler); }
  void SetOnOptimizeProgress(TProgressEvent handler) { OnOptimizeProgress = std::move(handler); }
  void SetOnRestructureProgress(TProgressEvent handler) { OnRestructureProgress = std::move(handler); }
  void SetOnDataLost(TDataLostEvent handler) { OnDataLost = std::move(handler); }
  void SetOnImportProgress(TProgressEvent handler) { OnImportProgress = std::move(handler); }
  void SetOnExportProgress(TProgressEvent handler) { OnExportProgress = std::move(handler); }

  // =====================================================================================
  // --- Locks and write-out ---
  // =====================================================================================
  // ReadLock, WriteLockTable and BeginWrite note the bookmark, take the table's
  // lock and, when it reported a change or the cursor's counters differ, save
  // the counters, refresh the range and go back to the bookmark (nearest). An
  // exclusive cursor and a table that takes no locks do nothing.

  // True when the cursor repositioned itself.
  bool ReadLock();
  void ReadUnlock();
  // The statement read lock (the SQL engine's WITH LOCKS).
  void WriteLockTable();
  void WriteUnlockTable();
  // The statement read lock for one batch of a canned result's reads, taken
  // without waiting: false when another user's lock refused it (nothing is
  // held then). taken: this call took it (WriteUnlockTable releases it).
  // Repositions as WriteLockTable does when the table changed. A remote or
  // exclusive cursor and a table that takes no locks do nothing.
  bool TryLockTableForBatch(bool& taken);
  void BeginWrite();
  void EndWrite();
  // The record lock for this cursor (0: the current record). 10258 at once when
  // a cursor of this process holds the record.
  void LockRecord(std::int32_t number);
  // Releases this cursor's record lock (0: the current record).
  void UnlockRecord(std::int32_t number, bool localOnly = false);
  // The write-out after a change: the table's write-out when the cursor is not
  // exclusive or writeEvenWhenExclusive is set, else only the headers marked.
  void FlushBuffers(bool writeEvenWhenExclusive, bool trim, bool forceDataHeader, bool forceIndexHeader,
                    bool forceBlobHeader);
  // The change check at the start of every reading operation: under strict
  // change detection the read lock (held to the operation's end), otherwise the
  // comparison of the cursor's counters with the header images; repositions on
  // a change.
  void CheckForChanges();
  // The cursor's counters differ from the header images (never for an exclusive
  // cursor that is not a clone, nor for a table that takes no locks).
  bool HasTableChanged() const;
  void SaveChangeCounters();
  std::int32_t GetLockedRecord() const { return LockedRecord; }
  bool IsPostRefused() const { return PostRefused; }

  // =====================================================================================
  // --- Record operations ---
  // =====================================================================================
  // Read operations return 0, 8705 (BOF), 8706 (EOF), 8709 (no current record)
  // or 8710 (record not found). Changes raise their errors; a failed change
  // leaves no half change behind (the buffers it changed are dropped and read
  // again when the table is shared and outside a transaction).

  // Copies the current record; with lock, the edit starts (record lock under
  // pessimistic locking) and a record changed since the caller's image was read
  // raises 8708.
  TCursorResult GetCurrentRecord(std::uint8_t* record, bool lock = false);
  TCursorResult GetNextRecord(std::uint8_t* record);
  TCursorResult GetPriorRecord(std::uint8_t* record);
  // Up to count following records into consecutive slots of the record size;
  // count becomes the number read when a read fails.
  TCursorResult ReadRecordBlock(std::int32_t& count, std::uint8_t* records);
  // The current record copied into a new record (BLOB contents as new open BLOBs).
  TCursorResult CloneCurrentRecord(std::uint8_t* record);
  // GetPositionKeyLength bytes: the record number in natural order, else the current key.
  std::vector<std::uint8_t> GetBookmark();
  bool SetToBookmark(const std::uint8_t* bookmark, bool nearest = false, bool noCheck = false);
  int CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b);
  TCursorResult SetToCursor(TDataCursor& other);
  void AppendRecord(std::uint8_t* record, bool reposition = true);
  void ModifyRecord(std::uint8_t* record, bool unlock = true, bool reposition = true);
  void DeleteRecord(const std::uint8_t* record, bool reposition = true);
  void CancelRecord();
  // The image the cursor last read or wrote.
  std::uint8_t* GetCurrentRecordBuffer();
  const TRecord* GetCurrentRecordObject() const { return CurrentRecord.get(); }

  // =====================================================================================
  // --- Field values, defaults and validity checks ---
  // =====================================================================================
  // Values travel in their stored form (FieldTypes.h); a value buffer holds up
  // to kFieldValueRoom bytes.

  // The blank flag and, with a value destination, the stored bytes.
  void GetField(std::uint16_t field, const std::uint8_t* record, bool& blank, void* value) const;
  // Stores the value (nullptr: blank); computed fields only when forced; then
  // the computed fields are recomputed.
  void PutField(std::uint16_t field, std::uint8_t* record, const void* value, bool force = false,
                bool blobEmpty = false);
  void GetTableField(std::uint16_t field, const std::uint8_t* record, bool& blank, void* value) const;
  void PutTableField(std::uint16_t field, std::uint8_t* record, const void* value, bool blobEmpty = false);
  void ReadFieldValue(const TFieldDesc& desc, const std::uint8_t* record, bool& blank, void* value) const;
  void WriteFieldValue(const TFieldDesc& desc, std::uint8_t* record, const void* value, bool force,
                       bool blobEmpty);
  // Evaluates every computed field into the buffer.
  void ComputeFields(std::uint8_t* record);
  // The column callback of computed fields' evaluation.
  void EvaluateFieldValue(const std::uint8_t* record, const TExpToken& column, TExpValue& result);
  // The expression of the computed field at that position (owned by whoever
  // installs it, kept by reference; nullptr removes it).
  void SetComputedExpression(std::uint16_t position, const TExpToken* tree);
  // Clears the buffer and puts every field's default.
  void InitRecordDefaults(std::uint8_t* record);
  // Raises 9732, 9730 or 9731 for the first field that fails.
  void CheckValidity(const std::uint8_t* record);
  // which: 1 minimum, 2 maximum. True when the value passes.
  bool CheckLimit(std::string_view limit, int which, const TFieldDesc& desc, const void* value) const;

  // =====================================================================================
  // --- Index navigation and ranges ---
  // =====================================================================================

  // 10022 for an unknown name; the range is cleared first; nothing when the name
  // is the current index's without regard to case.
  void SetIndexName(std::string_view name);
  void SwitchToIndex(std::uint8_t index);
  // Sets the number and loads the definition; no repositioning.
  void SetCurrentIndexNumber(std::uint8_t index);
  std::string GetIndexName() const { return IndexKey.Name; }
  // rawKey: the key source is a whole key, else a record buffer holding the
  // search values. partialLength: characters of the field after the counted
  // ones. fieldCount 0: every field.
  bool FindKey(bool rawKey, const std::uint8_t* keySource, std::uint8_t* record, std::uint8_t partialLength,
               bool nearest, std::uint16_t fieldCount);
  void SetRange(bool rawKey, const std::uint8_t* startSource, std::uint16_t endFieldCount,
                const std::uint8_t* endSource, std::uint16_t startFieldCount);
  void ResetRange();
  void SetToBegin();
  void SetToEnd();
  bool SetToRecNo(std::int32_t n);
  void MoveBy(std::int32_t n);
  std::int32_t GetRecNo() const;
  std::int32_t GetRecordCount() const;
  std::int32_t GetCurrentRecordNumber() const;
  std::int32_t GetTableRecordCount() const;
  // The key at the current slot of the page copy; nullptr when there is none.
  const std::uint8_t* GetCurrentKey() const;
  std::int32_t GetSequentialCount(std::int32_t limit, int direction);
  // 4 in natural order, the current index's key length otherwise.
  std::uint16_t GetPositionKeyLength() const;
  // Zeroes a record-sized buffer.
  void ClearRecordBuffer(std::uint8_t* record) const;
  // Blocks a BLOB of that length needs.
  std::int32_t GetBlobBlockCount(std::int32_t length);

  bool AtBeginning() const { return AtBof; }
  bool AtEnd() const { return AtEof; }
  std::int32_t GetCurrentPosition() const { return CurrentPosition; }
  std::uint8_t GetCurrentIndex() const { return CurrentIndex; }
  bool IsRangeActive() const { return RangeActive; }
  std::int32_t GetRangeStartPosition() const { return RangeStartPosition; }
  std::int32_t GetRangeEndPosition() const { return RangeEndPosition; }
  const std::uint8_t* GetRangeStartKey() const { return RangeStartKey.data(); }
  const std::uint8_t* GetRangeEndKey() const { return RangeEndKey.data(); }

  // Internal steps that the other groups call, inside an operation's read
  // bracket or under the write lock: each runs again on the refreshed headers
  // when a fetch sees another user's change, and none releases a lock.
  bool SeekKey(const std::uint8_t* key, bool nearest, bool keepBofEof);
  void SetToFirst();
  void SetToLast();
  void PositionAtRecNo(std::int32_t n);
  void PositionAtRecordNumber(std::int32_t recordNumber);
  void SetNotPositioned();
  void ReadCurrentRecord(int direction = kReadForward);
  void ResyncToRecord();
  void ComputeRangePositions();
  void RefreshRange();
  // After this cursor's own change of one record; bitmapsCurrent: what
  // BitmapsMatchTable said when the change began.
  void RefreshRangeAfterWrite(std::int32_t recordNumber, const std::uint8_t* record, bool bitmapsCurrent);
  void RefreshRangeAfterDelete(std::int32_t recordNumber, bool bitmapsCurrent);
  // The bitmaps (no filter, no range) are what a rebuild would make of the
  // table as it stands: its counters are those of VisibleStamp.
  bool BitmapsMatchTable() const;
  // The start of a change: the answer of BitmapsMatchTable, which the change
  // keeps only by following itself in the bitmaps.
  bool TakeBitmapsCurrent();
  void KeepBitmapsCurrent(bool wereCurrent);
  void ClearRange();
  void ActivateRange();
  void SetRangeStartKey(const std::uint8_t* key);
  void SetRangeEndKey(const std::uint8_t* key);
  void SettleNaturalPosition();
  void IncTableRecordCount();
  void DecTableRecordCount();

  // =====================================================================================
  // --- Index keys ---
  // =====================================================================================

  // The working copy of an index's definition (nothing for 255).
  void LoadIndexDesc(std::uint8_t index);
  void FreeIndexFieldDescs();
  const TIndexKeyDesc& GetCurrentIndexDesc() const { return IndexKey; }
  std::uint16_t GetKeyLength() const { return IndexKey.KeyLength; }
  // The current index's key of the record (key length bytes).
  void BuildIndexKey(const std::uint8_t* record, std::uint8_t* key) const;
  // Index 31's key of the record: its state and identity.
  void BuildDeletedKey(const std::uint8_t* record, std::uint8_t* key) const;

  // =====================================================================================
  // --- Key ranges and record bitmaps ---
  // =====================================================================================
  // The cursor presents its records through VisibleBitmap whenever UseBitmap is
  // on (natural order, or any filter active): the in-use records, within the
  // range when one is set, passing every active filter.

  // The highest record number in use: the size of every record bitmap.
  std::int32_t GetRecordSlotCount() const;
  void SetLowestKey(std::uint8_t* key) const;
  void SetHighestKey(std::uint8_t* key) const;
  // Keeps the first `position` bytes and fills the rest with the lowest or highest values.
  void FillKeyLowFrom(std::uint8_t* key, std::uint16_t position) const;
  void FillKeyHighFrom(std::uint8_t* key, std::uint16_t position) const;
  // Clears the bitmap, then sets the record of every key k with low <= k <= high
  // of the current index; restart set when a change was seen.
  void ScanKeysIntoBitmap(const std::uint8_t* low, const std::uint8_t* high, bool& restart, TRecordsBitmap& bitmap);
  // Keys k with low <= k <= high, from the subtree counts.
  std::int32_t CountKeysInRange(const std::uint8_t* low, const std::uint8_t* high, bool& restart);
  void BuildRangeBitmap(bool& restart);
  void BuildInUseBitmap(bool& restart);
  void RebuildFilterBitmaps();
  void FinishVisibleBitmap();
  // The same after this cursor changed one record: only that record's bit
  // when the bitmap is in step (VisibleInStep), else the whole bitmap.
  void FinishVisibleRecord(std::int32_t recordNumber);
  void UpdateUseBitmap();
  void FilterRecordChanged(std::int32_t recordNumber, const std::uint8_t* record);
  void FilterRecordRemoved(std::int32_t recordNumber);
  bool UsesBitmap() const { return UseBitmap; }
  std::int32_t GetVisibleCount() const { return VisibleCount; }
  const TRecordsBitmap& GetVisibleBitmap() const { return *VisibleBitmap; }
  const TRecordsBitmap& GetInUseBitmap() const { return *InUseBitmap; }
  const TRecordsBitmap& GetRangeBitmap() const { return *RangeBitmap; }

  // --- Index range scans for filters (FilterOptimizer.cpp) ---
  // Keeps the current index (number, definition, bitmap navigation) and puts
  // it back when it leaves scope, whatever was chosen meanwhile.
  class TIndexKeep;
  // On the current index of a local cursor. Range kinds are the comparison
  // codes (opIsNull, opIsNotNull, opEqual ... opLessEqual, opBetween, opNotBetween).

  // Makes the first index (0, unless the table has no primary key, to the
  // secondary count) whose first key field is the field current, without
  // repositioning; strings need the wanted case sensitivity unless anyCase.
  bool SelectIndexForField(std::uint16_t fieldNo, bool caseInsensitive, bool anyCase);
  // Keys of the current index in the range of the column against the constant
  // (nullptr or NULL: = and <> become is null and is not null); -1 when the
  // index keeps no subtree counts.
  std::int32_t EstimateRangeCount(std::uint8_t kind, const TExpToken* column, std::uint16_t partialLength,
                                  const TExpToken* constant);
  // The low key holds the constant's key on entry; both keys are filled for
  // the kind over the compared length.
  void BuildRangeKeys(std::uint8_t kind, std::uint8_t fieldType, std::uint8_t* highKey, std::uint8_t* lowKey,
                      bool descending, std::uint16_t partialLength, std::uint16_t keySize) const;
  // The next and the previous key over the first `length` bytes.
  bool IsCollatedKeyByte(int i) const;
  void IncrementKey(std::uint8_t* key, std::uint16_t length) const;
  void DecrementKey(std::uint8_t* key, std::uint16_t length) const;
  // The constant's key of the column's field in the current index (null byte
  // and value) at the start of key; false when the constant cannot be encoded
  // so that the index answers what evaluation would.
  bool EncodeConstantKey(const TExpToken* column, const TExpToken* constant, std::uint8_t* key) const;

  // --- Filters (CursorFilters.cpp) ---
  // At most kMaxFilters filters per cursor, in evaluation order: filters
  // without EvaluateLast first, in the order they were added.

  static constexpr std::size_t kMaxFilters = 64;
  // With a text: parsed, checked, normalised and prepared (the caller's tree is
  // not used). With a tree and no text: the tree as given. With neither: a
  // callback filter, or 10051 without a callback. 9482 beyond kMaxFilters.
  // The new filter is inactive.
  TFilter* AddFilter(void* userData, std::optional<std::string_view> text, TExpToken* tree, bool ownsExpression,
                     TFilterCallback callback, bool evaluateLast, bool estimateCounts, bool costBased,
                     bool caseInsensitive, bool noPartialCompare);
  // nullptr: every filter. 10050 for a filter not in the list.
  void DropFilter(TFilter* filter);
  void DropAllFilters();
  void ActivateFilter(TFilter* filter);
  void DeactivateFilter(TFilter* filter);
  // Replaces the expression of an active expression filter (10050 otherwise).
  void SetFilterExpression(TExpToken* tree, TFilter* filter);
  TExpToken* ParseFilterText(std::string_view text);
  void CheckFilterExpression(TExpToken* tree);
  static bool ResolveFilterColumn(void* owner, TExpToken* column);
  void NormalizeFilterComparison(TExpToken* tree);
  // The column-value callback of filter evaluation.
  void GetFilterColumnValue(const std::uint8_t* record, const TExpToken& column, TExpValue& result);
  void RefreshFilter(TFilter* filter);
  const std::vector<std::unique_ptr<TFilter>>& GetFilters() const { return Filters; }
  bool HasActiveFilter() const;
  // Records read to evaluate filters record by record, and records marked
  // from index keys by the filters' range scans, since the cursor was made.
  std::int64_t GetFilterRecordReads() const { return FilterRecordReads; }
  std::int64_t GetFilterKeysScanned() const { return FilterKeysScanned; }

  // --- The filter optimiser (FilterOptimizer.cpp) ---
  // Annotates the subtree (levels, estimates) and returns the node's level;
  // the current index is restored.
  std::uint8_t OptimizeFilterNode(TExpToken* node, bool estimateCounts, bool checkCost);
  // Moves the best-optimised condition of each chain of AND nodes to the front.
  void ReorderAndChain(TExpToken* node);

  // --- Record by record (CursorFilters.cpp) ---
  // parentOperator opAnd: only the records set in the bitmap are read and
  // tested; otherwise every record in use is.
  void ScanRecordsIntoBitmap(TRecordsBitmap& bitmap, const TExpToken* node, bool& restart,
                             const TFilterCallback* callback, void* userData, std::uint8_t parentOperator);
  // Excludes the record from the bitmap when it fails the node or the callback.
  void FilterRecord(const std::uint8_t* record, std::int32_t recordNumber, const TFilterCallback* callback,
                    void* userData, const TExpToken* node, TRecordsBitmap& bitmap);

  // =====================================================================================
  // --- Full text ---
  // =====================================================================================
  // The word tests of TEXTSEARCH and TEXTOCCURS run over the column's text with
  // the table's text-index parameters; the record operations keep index 32's
  // keys of the full-text fields (after the other indexes); the filter
  // optimiser asks index 32 for the records of a search text.

  void LoadTextIndexParams();
  const TLanguageStringList& GetStopWords();
  TCharSet GetSpaceChars();
  TCharSet GetIncludeChars();
  void SetTextIndexParams(const TStringList* stopWords, const TCharSet& spaces, const TCharSet& includes);
  // Writes the parameters into the chain when they changed (a table whose
  // parameters are the defaults keeps no chain); called when the cursor closes.
  void WriteTextIndexParams();
  void AddTextIndexKeys(const std::uint8_t* record);
  // Restructuring: as AddTextIndexKeys, with the memos read from the BLOB file.
  void AddStoredTextIndexKeys(std::uint8_t* record);
  bool ModifyTextIndexKeys(const std::uint8_t* newRecord, const std::uint8_t* oldRecord);
  void DeleteTextIndexKeys(const std::uint8_t* record);
  bool IsTextIndexField(std::uint16_t fieldNumber) const;
  // True when the table has full-text fields.
  bool HasTextIndexFields() const;
  void SplitTextIndexWords(std::string_view text, bool wildcard, TLanguageStringList& words);
  bool TextSearch(std::uint16_t fieldNo, std::string_view searchText, std::string_view columnText) override;
  std::int32_t TextOccurs(std::uint16_t fieldNo, std::string_view searchText, std::string_view columnText) override;
  // Index range operations of the filter optimiser. The bitmap (sized to the
  // record slots) gets the records whose field passes TEXTSEARCH of the search
  // text, or whose TEXTOCCURS is above 0; false (bitmap untouched) when index
  // 32 cannot answer: the field is no full-text field, every search word is
  // a stop word (every text passes), or a prefix begins a stop word (which
  // has no keys). Deleted records are never set.
  bool TextSearchRecords(std::uint16_t fieldNumber, std::string_view searchText, TRecordsBitmap& bitmap);
  bool TextOccursRecords(std::uint16_t fieldNumber, std::string_view searchText, TRecordsBitmap& bitmap);
  // The keys of index 32 that hold the word of the field (any identity), or,
  // with prefix, every word beginning with it.
  void TextWordRange(std::uint16_t fieldNumber, std::string_view word, bool prefix, std::uint8_t* low,
                     std::uint8_t* high);

  // =====================================================================================
  // --- Sorting of result records (CursorSort.cpp, RecordSort.h) ---
  // =====================================================================================

  // Puts the open table's records into key order in place for the SQL
  // engine; 10253 unless the cursor has the table exclusively. A table that an
  // index already orders (a secondary index, or primary-key fields) is left as
  // it is. Afterwards the cursor stands before the first record.
  TRecordSortResult SortResultRecords(const TRecordSortRequest& request);

  // =====================================================================================
  // --- Table restructuring (CursorRestructure.cpp) ---
  // =====================================================================================

  // On a closed, exclusive, writable cursor: gives the table the definition
  // (fields matched to the old ones by number; LastAutoInc -1 keeps the
  // table's; a null stop-word list or an all-zero set keeps the table's) and
  // keeps its data, reporting progress and asking the data-loss handler about
  // what cannot be carried over. False when the handler said to stop (the
  // table is unchanged then). Without a handler any loss stops it with an
  // error, the table unchanged. Backups .DBK, .IBK and .BBK are kept unless
  // noBackup. The cursor is closed afterwards.
  bool RestructureTable(TTableDefinition& definition, bool noBackup);
  // Number, type, subtype, sizes, required flag, character case, or (without
  // regard to case) default, minimum or maximum differ.
  static bool FieldDefinitionChanged(const TFieldDesc& old, const TFieldDesc& fresh);
  // Key length, field count or a flag differ, or a field of the new index is
  // another one or has a changed definition (against the open table's
  // descriptor of that number). 9985 for a field number that none of the new
  // fields carries.
  bool IndexDefinitionChanged(const TIndexDesc& current, const TIndexDesc& fresh,
                              const std::vector<TFieldDesc>& fields) const;
  // The index's field numbers become the positions (from 1) of the fields
  // carrying them; 9985 for a number none carries.
  void MapIndexFieldNumbers(TIndexDesc& desc, const std::vector<TFieldDesc>& fields) const;
  // On an open, exclusive, writable cursor: the table written out and its
  // .IDX file copied to .IBK; and back: .IBK copied over .IDX unless
  // keepCurrent (the caches then dropped and the headers read anew), .IBK
  // deleted when deleteBackup and it exists.
  void BackupIndexFile();
  void RestoreIndexFile(bool keepCurrent, bool deleteBackup);
  // Stores an index's whole definition (its tree forgotten: free it first),
  // or only its name and field numbers; the cursor's current index is
  // reloaded when it is that one.
  void ReplaceIndexDesc(std::uint8_t index, const TIndexDesc& desc);
  void RenameIndexFields(std::uint8_t index, const TIndexDesc& desc);

  // =====================================================================================
  // --- Index maintenance ---
  // =====================================================================================

  // The key operations work on the current index and run under the write lock
  // (or on an exclusive table).

  // Walks from the root with TPage::FindKey; false when the index has no root.
  bool KeyExists(const std::uint8_t* key);
  // The current index is unique (or 31, 32) and the key exists.
  bool IsKeyViolation(const std::uint8_t* key);
  // 9729 with the current index's name.
  [[noreturn]] void RaiseKeyViolation() const;
  void AddIndexKey(const std::uint8_t* key, std::int32_t recordNumber);
  // 8965 (with the index name) when the key is missing; nothing changes then.
  void RemoveIndexKey(const std::uint8_t* key);
  void ReplaceIndexKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::int32_t recordNumber);
  // Index numbers run from 0 to this count.
  std::uint8_t GetSecondaryIndexCount() const;
  // Adds the index (its key length and field count computed here) and builds
  // it from the records, reporting index progress; then the cursor stands
  // before the first record. A record whose key a unique index already holds
  // is discarded only when a data-loss handler answers to continue; without a
  // handler, or when it answers to stop, the build is refused with 9729. A
  // build that fails drops the half-built index again.
  void AddSecondaryIndex(const TIndexDesc& desc, bool passThrough);
  // By name (trimmed, without regard to case); the cursor ends on the primary
  // index before the first record.
  void DeleteIndex(std::string_view name, bool remove);
  // By number, for restructuring: the cursor does not move.
  void DropIndex(std::uint8_t index, bool remove);
  // Frees the subtree under the page onto the current index's free list.
  void FreeIndexPages(std::int32_t page);
  // Frees every page of that index's tree, also of a tree whose build was cut
  // off in a split: it is left without keys (root 0).
  void FreeIndexTree(std::uint8_t index);
  // Rebuilds index 31 and the record count after the index file was created anew.
  void RebuildDeletedIndex();
  // Removes a record from the table: its keys leave every index but keepIndex
  // (index 0 only with a primary key), index 31 marks it deleted, its BLOBs
  // and full-text keys go, the record count falls and the record is chained as
  // deleted. The current index is kept.
  void DiscardRecord(const std::uint8_t* record, std::int32_t recordNumber, std::uint8_t keepIndex);
  // The same, leaving alone every index of the set (a set full-text bit keeps
  // the record's words): indexes being rebuilt do not hold its keys yet.
  using TIndexSet = std::bitset<kIndexSlotCount>;
  void DiscardRecord(const std::uint8_t* record, std::int32_t recordNumber, const TIndexSet& untouched);

  // =====================================================================================
  // --- Table definitions and table creation ---
  // =====================================================================================

  // The checks of a definition (creation and restructuring), raised with the
  // cursor's table and database names. They write back what they settle:
  // trimmed names and password, sizes, offsets, key lengths and field counts,
  // cleared page references.
  void ValidateTableDefinition(TTableDefinition& definition);
  // Field numbers are not tested against positions here (restructuring
  // matches fields by number); two auto-increment fields are refused only
  // where offsets are assigned.
  void ValidateFieldDescs(TLanguageId languageId, TSortId sortId, TFieldDesc* descs, int count,
                          bool computedAllowed, bool assignOffsets);
  void ValidateIndexDescs(TIndexDesc* slots, int secondaryCount, const TFieldDesc* fields, int fieldCount,
                          bool noPrimaryKeyAllowed);
  // On a closed, exclusive, writable cursor; fields numbered by position
  // unless restructuring. The cursor is closed again afterwards.
  void CreateTable(TTableDefinition& definition);
  // On a closed cursor; the table must be closed in the whole database.
  void DeleteTable();
  void RenameTable(std::string_view newName);
  // On an open exclusive cursor, which ends before the first record.
  void EmptyTable();
  // The 127-byte data header: the open table's image, else read from the file.
  std::array<std::uint8_t, kDatHeaderSize> GetDataHeader();
  // The header checks of the first cursor that opens a local table.
  void VerifyTable();
  void SetFieldDescs(int count, const TFieldDesc* descs);
  void UpdateFieldOrigins();
  bool IndexExists(std::string_view name) const;
  // 10253 unless exclusive; 11013 when read-only; 10031 while open.
  void RequireExclusive() const;
  void RequireWritable() const;
  void RequireClosed() const;

  // =====================================================================================
  // --- Cursor BLOB operations ---
  // =====================================================================================
  // Return 0 or an engine code unless said otherwise. physical: the field number
  // is the table's, else the cursor's. An open BLOB's field holds its handle
  // (OpenBlobs.h) until the last FreeBlob or the posting puts the chain's first
  // block back.

  // Open modes (OpenBlobs.h): reading, and writing (the value may change).
  static constexpr std::uint8_t kBlobOpenRead = kiri::kBlobOpenRead;
  static constexpr std::uint8_t kBlobOpenWrite = kiri::kBlobOpenWrite;

  std::uint16_t OpenBlob(std::uint16_t field, std::uint8_t* record, bool noServer, bool physical, bool autoRelease,
                         std::uint8_t openMode, std::int32_t& size);
  std::uint16_t FreeBlob(std::uint16_t field, std::uint8_t* record, bool physical, bool passOn);
  std::uint16_t GetBlob(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t offset,
                        std::int32_t count, void* target, std::int32_t& copied);
  std::uint16_t PutBlob(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t offset,
                        std::int32_t count, const void* source);
  std::uint16_t TruncateBlob(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t newSize);
  std::uint16_t GetBlobSize(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t& size);
  bool IsOpenBlob(std::int32_t handle) const;
  // Raises the first failing code.
  void ClearRecordBlobs(std::uint8_t* record);
  void PutBlobReferences(std::uint8_t* record, bool physical);
  void StampModifiedBlobs(std::uint8_t* record, bool physical);
  // True when any BLOB was modified.
  bool PostBlobs();
  // Raises the first failing code.
  void FreeRecordBlobs(std::uint8_t* record);
  void FreeAllBlobs(bool all, bool noServer);
  std::size_t GetOpenBlobCount() const { return OpenBlobs.size(); }
  std::string GetDescription();
  bool IsEncrypted();
  std::string GetPassword();
  std::int32_t GetLastBlobBlockNumber() const;
  void SetPasswordCallback(void* userData, TPasswordCallback callback);
  bool RequestPassword();

  // TBlobFieldOwner: the cursor's descriptors, field values, stamps, full-text
  // fields and storage for its open BLOBs.
  TFieldDesc GetBlobFieldDesc(std::uint16_t field, bool physical) const override;
  void PutBlobFieldValue(std::uint16_t field, bool physical, std::uint8_t* record, std::int32_t value,
                         bool empty) override;
  std::int32_t DrawBlobStamp() override { return NextBlobStamp(); }
  bool KeepsOldBlobContents(const TFieldDesc& desc) override;
  TBlobStorage& GetBlobStorage() override;
  [[noreturn]] void RaiseBlobError(TEngineErrorCode code) const override { Raise(code); }

  // =====================================================================================
  // --- Narrow interfaces ---
  // =====================================================================================

  // TTableCursor: the record cache's read-ahead count.
  std::int32_t CountConsecutiveRecords(std::int32_t number, int direction, std::int32_t limit) override;
  // TIndexCursor.
  std::uint8_t GetCurrentIndexNumber() const override { return CurrentIndex; }
  int CompareKeys(const void* a, const void* b, std::uint16_t length) override;
  TIndexPath& GetIndexPath() override { return Path; }
  // TBlobChainFrees: through the shared table.
  void FreeBlobChain(std::int32_t& firstBlock, std::int32_t stamp, bool force, std::int32_t recordNumber) override;
  void FreeBlobChainRest(TBlock* block, bool force, std::int32_t stamp, std::int32_t count) override;

 private:
  // A filter builds its bitmap from the cursor's index scans and records.
  friend class TFilter;
  // A page or record fetch saw another user's change: the operation starts again.
  struct TChangeSeen {};
  // A position in an index walk (CursorNavigation.cpp).
  struct TNav;

  // --- Lifecycle (DataCursor.cpp) ---
  void OpenLocal();
  void BuildFieldDescs();
  void FreeFieldDescs();
  void ChooseStorage();
  // A remote operation: 11280 while no server can be reached, then "not built yet".
  [[noreturn]] void RaiseRemote(std::string_view operation) const;
  // An operation of a group that is not built yet.
  [[noreturn]] void RaiseNotBuilt(std::string_view operation) const;
  // Goes back to the bookmark after the table changed: counters saved, range
  // refreshed, the bookmark sought (nearest, keeping BOF and EOF).
  void Reposition(const std::vector<std::uint8_t>& bookmark);
  void RepositionAfterChange();
  // The same without reading the record.
  void RestorePosition(const std::vector<std::uint8_t>& bookmark);
  // Runs an internal step again, after going back to the bookmark on the
  // refreshed headers, while a fetch saw a change.
  template <class Once>
  auto Retry(Once&& once) -> decltype(once());
  // Runs a reading operation: the change check first (unless noCheck),
  // ReadUnlock at the end (also on errors), and again from the start, after
  // going back to the bookmark, when a fetch saw a change.
  template <class Body>
  auto RunRead(bool check, Body&& body) -> decltype(body());
  // Ends a reading operation (ReadUnlock) when it leaves scope.
  class TReadBracket;
  // The table lock wrappers' shared pattern.
  template <class Lock>
  bool LockAndReposition(Lock&& lock);

  // --- Navigation (CursorNavigation.cpp) ---
  // Switches the current index for a moment and back (bitmap navigation too).
  class TIndexSwitch;
  [[noreturn]] void RaiseIndexCorrupt() const;
  TPage* FetchPageOrRestart(std::int32_t number);
  TPage* FetchLeafOrRestart(std::int32_t number);
  TPage* FetchRootOrRestart();
  void Place(const TNav& nav, bool eof);
  bool StepSlot(TNav& nav, bool forward);
  bool Step(TNav& nav, bool forward);
  bool Acceptable(const TNav& nav) const;
  bool InRange(const std::uint8_t* key) const;
  bool IsVisible(std::int32_t recordNumber) const;
  bool DescendFirst(TNav& nav);
  bool DescendLast(TNav& nav);
  bool DescendInRange(TNav& nav, bool first);
  bool StepIntoRange(TNav& nav);
  bool SeekKeyOnce(const std::uint8_t* key, bool nearest, bool keepBofEof);
  bool SeekBookmark(const std::uint8_t* bookmark, bool nearest);
  void SetToEndOnce(bool first);
  void SetToFirstOnce() { SetToEndOnce(true); }
  void SetToLastOnce() { SetToEndOnce(false); }
  void MoveByOnce(std::int32_t n);
  void PositionAtRecNoOnce(std::int32_t n);
  void ComputeRangePositionsOnce();
  // Ordinals (positions in the whole index) of the first key not below and of
  // the last key not above the given key; 0 when there is none.
  std::int32_t FirstOrdinalOnce(const std::uint8_t* key);
  std::int32_t LastOrdinalOnce(const std::uint8_t* key);
  void RefreshRangeOnce();
  void ResyncOnce();
  void CopyNav(const TNav& from, TNav& to);
  void KeepBofEof(bool hadBof, bool hadEof);
  void ChooseIndex(std::uint8_t index, std::string_view name);
  std::uint16_t SearchPrefixLength(std::uint16_t fieldCount, std::uint8_t partialLength, bool forFind) const;
  void BuildSearchKey(bool rawKey, const std::uint8_t* source, std::uint8_t* key) const;
  bool NaturalStep(std::int32_t n);

  // --- Records (CursorRecords.cpp) ---
  // Holds a change between its first step under the write lock and its
  // write-out: the caches write nothing meanwhile, and a change that fails
  // before its write-out is dropped from them.
  class TChangeScope;
  bool KeysChecked() const;
  // The indexes a record's keys go into: 0 (unless the table has no primary
  // key) to the secondary count.
  std::vector<std::uint8_t> KeyedIndexes() const;
  // The write-out of a change: the table's, tried once more when it fails (the
  // file layer keeps what it could not write, so the second try completes it).
  void WriteOut(bool forceIndexHeader, bool forceBlobHeader);
  void DropHalfChange();
  // A new identity that no record in use carries: the counter's next value,
  // or, when a damaged counter hands out a taken one, past the highest in use.
  std::int32_t DrawIdentity();
  std::int32_t HighestIdentityInUse();
  TCursorResult ReadOne(std::uint8_t* record, bool forward);
  TCursorResult PositionResult() const;

  // --- Fields (CursorFields.cpp) ---
  static void EvaluateColumnCallback(void* owner, const void* record, const TExpToken& column, TExpValue& result);
  void PutDefault(const TFieldDesc& desc, std::uint8_t* record);

  // --- Full text (CursorFullText.cpp) ---
  std::vector<std::uint16_t> TextIndexFieldNumbers() const;
  std::uint16_t TextKeyFieldNumber(std::uint16_t fieldNumber) const;
  // 8965 for a word longer than the key's room.
  void BuildWordKey(std::uint16_t fieldNumber, std::string_view word, std::int32_t identity, std::uint8_t* key) const;
  // The text's words without the stop words, sorted, each once.
  void SplitIndexedWords(std::string_view text, TLanguageStringList& words);
  bool InsertWordKeys(std::uint16_t fieldNumber, std::string_view text, std::int32_t identity,
                      std::int32_t recordNumber);
  bool RemoveWordKeys(std::uint16_t fieldNumber, std::string_view text, std::int32_t identity);
  bool ReplaceWordKeys(std::uint16_t fieldNumber, std::string_view newText, std::string_view oldText,
                       std::int32_t newIdentity, std::int32_t oldIdentity, std::int32_t recordNumber);
  template <class Each>
  void ForEachChangedMemo(std::uint16_t fieldNumber, Each&& each);
  bool ScanTextWord(std::uint16_t fieldNumber, std::string_view word, bool prefix, TRecordsBitmap& bitmap);

  // --- Restructuring (CursorRestructure.cpp) ---
  // Puts the old table's files back under its name from where they were set aside.
  void RestoreAside(const std::string& asideName, bool backup);
  // Whether the definition (in the table's numbering) changes an index or the
  // full-text settings.
  bool IndexesChanged(const TTableDefinition& fresh);
  // Moves a closed table of another database to the target (an engine path
  // without extension) by renaming its files, or by copying them where the
  // rename fails (the copies are removed when the copy fails).
  void MoveTableFiles(TDataDirectory& from, const std::string& name, const std::string& target);
  // The texts of the definition into the open table's headers.
  void ApplyDefinitionTexts(const TTableDefinition& fresh);
  // Rebuilds the changed indexes in place; false when the handler said to stop.
  bool RebuildIndexes(const TTableDefinition& fresh, bool noBackup);
  // The indexes to rebuild: replaced, emptied, the count and full-text settings stored.
  TIndexSet ReplaceChangedIndexes(const TTableDefinition& fresh);

  // --- Remote (CursorRemote.cpp) ---
  // The remote forms of the public operations of the same names.
  void CreateServerCursor();
  void FreeServerCursor() noexcept;
  void OpenRemote(bool alreadyOpenOnServer);
  void CloseServerCursor() noexcept;
  std::unique_ptr<TDataCursor> RemoteClone();
  void RemoteRefresh();
  void RemoteSuppressAutoInc(bool on);
  // With naturalOrder the request asks for record-number order (the name is empty).
  void RemoteSetIndexName(std::string_view name, bool naturalOrder = false);
  bool RemoteFindKey(bool rawKey, const std::uint8_t* keySource, std::uint8_t* record, std::uint8_t partialLength,
                     bool nearest, std::uint16_t fieldCount);
  void RemoteSetRange(bool rawKey, const std::uint8_t* startSource, std::uint16_t endFieldCount,
                      const std::uint8_t* endSource, std::uint16_t startFieldCount);
  void RemoteMove(std::uint16_t code, bool positionItems);
  bool RemoteSetToRecNo(std::int32_t n);
  TCursorResult RemoteGetCurrentRecord(std::uint8_t* record, bool lock);
  TCursorResult RemoteReadOne(std::uint8_t* record, std::uint16_t code);
  TCursorResult RemoteReadRecordBlock(std::int32_t& count, std::uint8_t* records);
  bool RemoteSetToBookmark(const std::uint8_t* bookmark, bool nearest, bool noCheck);
  TCursorResult RemoteSetToCursor(TDataCursor& other);
  TCursorResult RemoteCloneCurrentRecord(std::uint8_t* record);
  void RemoteAppendRecord(std::uint8_t* record, bool reposition);
  void RemoteModifyRecord(std::uint8_t* record, bool unlock, bool reposition);
  void RemoteDeleteRecord(const std::uint8_t* record, bool reposition);
  void RemoteCancelRecord();
  void RemoteUnlockRecord(std::int32_t number);
  void RemoteFlushBuffers(const std::array<bool, 5>& flags);
  std::uint16_t RemoteOpenBlob(std::uint16_t field, std::uint8_t* record, bool noServer, bool physical,
                               bool autoRelease, std::uint8_t openMode, std::int32_t& size);
  std::uint16_t RemoteFreeBlob(std::uint16_t field, std::uint8_t* record, bool physical, bool passOn);
  void RemoteFreeAllBlobs(bool all);
  void RemoteFreeRecordBlobs(std::uint8_t* record);
  // Servers before 3.11 keep the open BLOBs themselves: every operation on one
  // is a request, and the field holds the server's handle.
  bool KeepsBlobsOnServer() const;
  std::uint16_t ServerOpenBlob(std::uint16_t field, std::uint8_t* record, bool physical, bool autoRelease,
                               std::uint8_t openMode, std::int32_t& size);
  std::uint16_t ServerFreeBlob(std::uint16_t field, std::uint8_t* record, bool physical, bool passOn);
  std::uint16_t ServerGetBlob(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t offset,
                              std::int32_t count, void* target, std::int32_t& copied);
  std::uint16_t ServerPutBlob(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t offset,
                              std::int32_t count, const void* source);
  std::uint16_t ServerTruncateBlob(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t newSize);
  std::uint16_t ServerGetBlobSize(std::uint16_t field, std::uint8_t* record, bool physical, std::int32_t& size);
  // Begins a BLOB request of a server before 3.11: handle, field number, record image.
  void BeginServerBlobRequest(std::uint16_t code, std::uint16_t field, const std::uint8_t* record);
  // The record image of such a reply, copied back into the caller's record.
  void ReadServerBlobRecord(std::uint8_t* record);
  void RemoteCreateTable(const TTableDefinition& definition);
  void RemoteTableRequest(std::uint16_t code, std::string_view newName = {});
  void RemoteEmptyTable();
  std::array<std::uint8_t, kDatHeaderSize> RemoteGetDataHeader();
  void RemoteAddSecondaryIndex(const TIndexDesc& desc, bool passThrough);
  void RemoteDeleteIndex(std::uint8_t index, bool remove, std::string_view name);
  void RemoteLoadTextIndexParams();
  bool RemoteRestructureTable(const TTableDefinition& definition, bool noBackup);
  void RemoteMoveBy(std::int32_t n);
  // Filters (CursorRemoteFilters.cpp): the filter is made and placed as on a
  // local cursor and carries the server's handle; the server keeps the bitmaps.
  TFilter* RemoteAddFilter(void* userData, std::optional<std::string_view> text, TExpToken* tree,
                           bool ownsExpression, TFilterCallback callback, bool evaluateLast, bool estimateCounts,
                           bool costBased, bool caseInsensitive, bool noPartialCompare);
  void RemoteDropFilter(TFilter* filter);
  void RemoteSwitchFilter(TFilter* filter, bool activate);
  void RemoteFilterRequest(std::uint16_t code, std::int32_t handle);
  // The record-filter callback: the first callback filter's verdict, false without one.
  bool AnswerRecordFilter(const std::uint8_t* record, std::int32_t recordNumber);
  // The full-text parameters as items: stop-word count (4; -1 for none), the
  // words, the space and the include characters as text.
  void ReadTextIndexParamItems();
  std::vector<std::uint8_t> RemoteBookmark() const;
  std::unique_ptr<TBlobStorage> MakeRemoteBlobStorage();
  // Requests: the handle first, then (with positionItems) the current key
  // and the two position flags.
  void BeginCursorRequest(std::uint16_t code, bool positionItems);
  void PutRequestNumber(std::uint64_t value, std::int32_t width);
  void PutRequestBytes(const void* data, std::size_t size);
  void PutRequestText(std::string_view text);
  // The record image as the server knows it: each open BLOB's field holds the
  // server's handle in place of the cursor's own.
  void PutRequestImage(const std::uint8_t* record);
  // The modified open BLOBs' contents behind a record change.
  void PutPostingItems();
  // A table definition's items from the language id to the full-text settings.
  void PutDefinitionItems(const TTableDefinition& definition);
  // Sends and receives with one reconnect and resend, answering callbacks;
  // RemoteCall also raises the server's error.
  void RemoteExchange();
  void RemoteCall();
  void SendCursorRequest();
  void ReceiveCursorReply();
  void AnswerCallback();
  // Puts back the request that a callback answer took the place of.
  void RestoreCallbackKeptRequest();
  // Reply items, each bounded by its room (15002 otherwise).
  std::string ReplyItem(std::size_t room);
  std::string ReplyExact(std::size_t size);
  std::uint64_t ReplyNumber(std::size_t width);
  void ReadPositionItems(const std::function<std::string(std::size_t)>& next);
  void ReadPositionReply();
  // The held reply of a block of records.
  void HoldReply();
  void DropHeldReply();
  std::string ReadHeldItem(std::size_t room);
  std::size_t HeldBytesLeft() const;
  std::uint16_t GetKeptRequestCode() const;
  bool NeedsBlockRequest(std::uint16_t code) const;

  // --- Bitmaps (CursorBitmaps.cpp) ---
  void SizeBitmaps();
  // Steps 2 to 4 of a rebuild for one filter or every active one; false when
  // a scan saw another user's change.
  bool RebuildPass(TFilter* only);
  // The filter operations' shared end: the bitmaps combined and the cursor
  // back on its record, under the read lock.
  void FinishFilterChange(bool rebuildAll, TFilter* refresh);
  std::vector<std::unique_ptr<TFilter>>::iterator FindFilter(const TFilter* filter);
  // The clone gets a copy of every filter, active where this one's is.
  void CopyFiltersTo(TDataCursor& clone);
  bool PassesFilter(const TExpToken* node, const std::uint8_t* record);
  void ScanKeysOnce(const std::uint8_t* low, const std::uint8_t* high, TRecordsBitmap& bitmap);
  void FillKey(std::uint8_t* key, std::uint16_t position, bool high) const;

  // ---------------------------------------------------------------------------------
  // Data, by group.

  // Identity.
  TDataDirectory& Directory;
  TDataTable* Table = nullptr;
  std::int32_t ServerCursor = 0;
  std::string TableName;

  // Saved change counters (data, index, BLOB).
  std::int32_t SavedDataCounter = 0;
  std::int32_t SavedIndexCounter = 0;
  std::int32_t SavedBlobCounter = 0;

  // Open options and state.
  bool Open_ = false;
  bool Exclusive = false;
  bool IsClone = false;
  bool ReadOnly = false;
  bool NoLocking = false;
  bool InMemory = false;
  bool IsResultTable = false;
  bool IsTemporaryTable = false;
  bool Restructuring = false;
  bool SuppressAutoInc = false;
  bool IsSqlSource = false;

  // Current record.
  std::unique_ptr<TRecord> CurrentRecord;
  std::int32_t CurrentRecordNumber = 0;

  // Event slots.
  TStepProgressEvent OnVerifyProgress;
  TLogEvent OnVerifyLog;
  TStepProgressEvent OnRepairProgress;
  TLogEvent OnRepairLog;
  TProgressEvent OnIndexProgress;
  TProgressEvent OnCopyProgress;
  TProgressEvent OnOptimizeProgress;
  TProgressEvent OnRestructureProgress;
  TDataLostEvent OnDataLost;
  TProgressEvent OnImportProgress;
  TProgressEvent OnExportProgress;

  // Position.
  std::int32_t CurrentPosition = 0;
  std::unique_ptr<TPage> PageCopy;
  std::int32_t PageCopyNumber = 0;  // the page the copy was taken from; 0: none
  int CurrentSlot = 0;
  TIndexPath Path;
  bool AtBof = true;
  bool AtEof = true;
  std::uint8_t CurrentIndex = kNoIndex;
  TIndexKeyDesc IndexKey;
  std::vector<std::uint8_t> CurrentKey;

  // Range and record bitmaps.
  std::vector<std::uint8_t> RangeStartKey;
  std::vector<std::uint8_t> RangeEndKey;
  bool RangeActive = false;
  std::int32_t RangeStartPosition = 0;
  std::int32_t RangeEndPosition = 0;
  bool UseBitmap = false;
  std::unique_ptr<TRecordsBitmap> VisibleBitmap;
  std::unique_ptr<TRecordsBitmap> RangeBitmap;
  std::unique_ptr<TRecordsBitmap> InUseBitmap;
  std::int32_t VisibleCount = 0;
  // The visible bitmap was last built whole without filter or range, and has
  // since changed only by this cursor's own record changes, each followed in
  // it; VisibleBits is then its number of set records, and VisibleSourceRecords
  // and VisibleBuiltRecords the record counts of the in-use and the visible
  // bitmap since (neither may shrink while in step). Appends at the end so
  // cost no pass over the bitmap.
  bool VisibleInStep = false;
  std::int32_t VisibleBits = 0;
  std::int32_t VisibleSourceRecords = 0;
  std::int32_t VisibleBuiltRecords = 0;
  // The in-use bitmap was last built with every record set and is unchanged since.
  bool InUseWhole = false;
  // The bitmaps were rebuilt from the table, or kept in step with this
  // cursor's own changes since, as of the change counters in VisibleStamp
  // (data, index, BLOB); a refresh that finds the same counters needs no rebuild.
  bool VisibleCurrent = false;
  std::array<std::int32_t, 3> VisibleStamp{};
  bool RebuildingBitmaps = false;
  bool ComputingRangePositions = false;

  // Field descriptors.
  std::uint16_t FieldCount = 0;
  std::uint16_t RecordSize = 0;
  std::vector<TFieldDesc> FieldDescs;
  bool HasValidityChecks = false;
  bool HasDefaults = false;
  bool HasComputedFields = false;
  bool HasAutoIncField = false;
  bool Evaluating = false;
  std::vector<const TExpToken*> ComputedExpressions;  // by field position - 1

  // Language.
  TLanguageId LanguageId = 0;
  TSortId SortId = 0;
  TSortMap SortMap{};

  // Remote.
  std::array<std::uint8_t, kKeptRequestHeaderSize> KeptRequestHeader{};
  std::string HeldReply;
  std::size_t HeldReplyPosition = 0;
  std::int32_t ServerRecordCount = 0;
  std::int32_t RecordsPerBlock = 1;
  // The request being answered, kept when a callback answer is built in its
  // place, so that a resend sends the request and not the answer.
  std::string CallbackKeptRequest;
  std::uint16_t CallbackKeptCode = 0;
  // While a restructure waits: data-loss questions without a handler answer "stop".
  bool AnsweringRestructure = false;

  // Full text.
  TLanguageStringList StopWords;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  bool TextParamsChanged = false;
  bool TextParamsLoaded = false;

  // Locks.
  std::int32_t LockedRecord = 0;
  bool PostRefused = false;

  // Owned objects.
  std::unique_ptr<TExpressionParser> FilterParser;

  // Filters.
  std::vector<std::unique_ptr<TFilter>> Filters;
  std::unique_ptr<TExpEvaluator> FilterEvaluator;
  std::int64_t FilterRecordReads = 0;
  std::int64_t FilterKeysScanned = 0;

  // Cursor BLOB operations.
  TOpenBlobs OpenBlobs{*this};
  std::unique_ptr<TBlobStorage> BlobStorage;
  void* PasswordUserData = nullptr;
  TPasswordCallback PasswordCallback = nullptr;
};

// --- Inline members -----------------------------------------------------------------

class TDataCursor::TIndexSwitch {
 public:
  TIndexSwitch(TDataCursor& cursor, std::uint8_t index)
      : Cursor(cursor), SavedIndex(cursor.CurrentIndex), SavedUseBitmap(cursor.UseBitmap) {
    if (index != SavedIndex) {
      SavedKey = cursor.IndexKey;
      Switched = true;
      cursor.CurrentIndex = index;
      cursor.LoadIndexDesc(index);
    }
  }
  ~TIndexSwitch() {
    if (Switched) {
      Cursor.CurrentIndex = SavedIndex;
      Cursor.IndexKey = std::move(SavedKey);
    }
    Cursor.UseBitmap = SavedUseBitmap;
  }
  TIndexSwitch(const TIndexSwitch&) = delete;
  TIndexSwitch& operator=(const TIndexSwitch&) = delete;

 private:
  TDataCursor& Cursor;
  std::uint8_t SavedIndex;
  bool SavedUseBitmap;
  bool Switched = false;
  TIndexKeyDesc SavedKey;
};


class TDataCursor::TIndexKeep {
 public:
  explicit TIndexKeep(TDataCursor& cursor)
      : Cursor(cursor), SavedIndex(cursor.CurrentIndex), SavedUseBitmap(cursor.UseBitmap), SavedKey(cursor.IndexKey) {}
  ~TIndexKeep() {
    Cursor.CurrentIndex = SavedIndex;
    Cursor.IndexKey = std::move(SavedKey);
    Cursor.UseBitmap = SavedUseBitmap;
  }
  TIndexKeep(const TIndexKeep&) = delete;
  TIndexKeep& operator=(const TIndexKeep&) = delete;

 private:
  TDataCursor& Cursor;
  std::uint8_t SavedIndex;
  bool SavedUseBitmap;
  TIndexKeyDesc SavedKey;
};

class TDataCursor::TReadBracket {
 public:
  explicit TReadBracket(TDataCursor& cursor) : Cursor(cursor) {}
  ~TReadBracket() noexcept(false) {
    // An unlock failure while another error passes on must not end the program.
    if (std::uncaught_exceptions() > Pending) {
      try {
        Cursor.ReadUnlock();
      } catch (...) {
      }
    } else {
      Cursor.ReadUnlock();
    }
  }
  TReadBracket(const TReadBracket&) = delete;
  TReadBracket& operator=(const TReadBracket&) = delete;

 private:
  TDataCursor& Cursor;
  int Pending = std::uncaught_exceptions();
};

template <class Once>
auto TDataCursor::Retry(Once&& once) -> decltype(once()) {
  for (;;) {
    try {
      return once();
    } catch (const TChangeSeen&) {
      RestorePosition(GetBookmark());
    }
  }
}

template <class Body>
auto TDataCursor::RunRead(bool check, Body&& body) -> decltype(body()) {
  TReadBracket bracket(*this);
  if (check) CheckForChanges();
  for (;;) {
    try {
      return body();
    } catch (const TChangeSeen&) {
      // The fetch's change check refreshed the headers and took the read lock,
      // so the next pass sees no further change.
      RepositionAfterChange();
    }
  }
}

}  // namespace kiri
