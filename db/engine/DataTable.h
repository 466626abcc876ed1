#pragma once
// The shared table: one object per table (name and kind) per database of a
// process, whatever the number of cursors using it. It owns the table's three
// file objects (.DAT, .IDX, .BLB) and is their owner in the sense of
// TableOwner.h; it counts its opens and users, keeps the open options that
// decide how the files are opened, holds the process's lock state for the table
// with its three record bitmaps, and carries out what concerns the files as a
// whole: names, create, open, close, delete, rename (with backup), empty,
// write-out in the fixed order, drop, index file backup and restore, header
// checks and the noticing of other users' changes. The lock states and their
// transitions are TableProtocol.h's.
//
// Counts and flags:
//   OpenCount   cursor opens and the creation, each once; the files are opened
//               by the first open and closed by the last close outside a
//               transaction
//   UserCount   opens by cursors that are neither SQL source nor result-table
//               cursors, or both
//   ReadOnly    a file could only be opened read-only: no transaction and no
//               write-out
//   NoLocking   a file carries the read-only attribute: no byte-range lock of
//               any kind (implies ReadOnly)
//
// Invariants:
//  T1. NoLocking implies ReadOnly.
//  T2. Every record in CursorLockedRecords is in LockedRecords; DeferredUnlocks
//      matters only for records in LockedRecords.
//  T3. After the last close every lock flag and slot number is zero and no byte
//      of the three files is locked by this table.
//  T4. Every lock sequence that fails half-way has released what it took before
//      the error leaves it; every release sequence tries each release before it
//      raises the first failure.
//
// A missing index file is created anew at open (empty, no primary key); the
// table keeps IndexFileRecreated set while open and reports the loss through
// the session's trace callback, so that it is never silent. The cursor that
// opened the files rebuilds index 31 from the records.
//
// Remote sessions: no file is opened; the images come from the server's
// replies (ReadOpenReply, ReadRemoteCounters, ReadCursorCounters) and the lock
// and transaction steps keep only the bookkeeping.
//
// Threads: the table belongs to one database of one session, used by one
// thread at a time; it needs no lock of its own. Other processes are kept
// apart by the byte-range locks of TableProtocol.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/BlobFile.h"
#include "db/engine/BlobStorage.h"
#include "db/engine/DataFile.h"
#include "db/engine/IndexDesc.h"
#include "db/engine/IndexFile.h"
#include "db/engine/TableOwner.h"
#include "db/engine/TableProtocol.h"
#include "db/support/Bitmap.h"

namespace kiri {

class TDataDirectory;
class TDataSession;

// Record count the three record bitmaps are created with.
constexpr std::int32_t kLockBitmapRecords = 8192;
// A private table (exclusive and temporary) writes its caches out once they
// hold this many times their budgets, and an index cache once it holds a
// path of pages more (the budget may be smaller than a path from the root).
constexpr std::size_t kPrivateCacheSlack = 4;
constexpr std::size_t kPrivatePagePath = 8;

// Backup extensions of a rename with backup (restructuring keeps the old files so).
inline constexpr std::string_view kDataBackupExt = ".DBK";
inline constexpr std::string_view kIndexBackupExt = ".IBK";
inline constexpr std::string_view kBlobBackupExt = ".BBK";

// What table creation hands to the shared table for a new table's files (the
// definition has been checked before).
struct TTableFilesDefinition {
  std::vector<TFieldDesc> Fields;
  // Slot 0 the primary index, then the secondary indexes in order.
  std::vector<TIndexDesc> Indexes;
  TIndexDesc TextIndex;  // replaces descriptor 32
  std::uint16_t LanguageId = 0;
  std::uint16_t SortId = 0;
  std::uint16_t BlobBlockSize = 0;
  std::string Description;
  std::string Password;
  bool Encrypted = false;
  std::uint16_t UserMajorVersion = 0;
  std::uint16_t UserMinorVersion = 0;
};

// What a take of the statement lock without waiting did.
enum class TTryLockResult {
  NotNeeded,  // skipped: a lock that keeps writers out is held, or none is taken
  Taken,
  Refused,    // another user's lock refused it; nothing is held
};

// The next item of a reply (remote sessions).
using TReplyItemSource = std::function<std::string()>;

class TDataTable final : public TIndexFileOwner, public TBlobChainFrees {
 public:
  explicit TDataTable(TDataDirectory& directory);
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // --- Lifecycle and options (set while closed) ---
  void SetTableName(std::string_view name);
  const std::string& GetTableNameRef() const { return TableName; }
  void SetExclusive(bool on) { Exclusive = on; }
  void SetInMemory(bool on) { InMemory = on; }
  void SetTemporary(bool on) { Temporary = on; }
  bool IsExclusive() const { return Exclusive; }
  bool IsInMemory() const { return InMemory; }
  bool IsTemporary() const { return Temporary; }
  bool IsOpen() const { return Open_; }
  bool IsReadOnly() const { return ReadOnly; }
  bool TakesNoLocks() const { return NoLocking; }
  bool IsIndexFileRecreated() const { return IndexFileRecreated; }

  void AddOpenRef() { ++OpenCount; }
  void ReleaseOpenRef() {
    if (OpenCount > 0) --OpenCount;
  }
  void AddUserRef() { ++UserCount; }
  void ReleaseUserRef() {
    if (UserCount > 0) --UserCount;
  }
  std::uint16_t GetOpenCount() const { return OpenCount; }
  std::uint16_t GetUserCount() const { return UserCount; }
  bool IsRemote() const;
  TDataDirectory& GetDirectory() const { return Directory; }
  TDataSession& GetSession() const;

  // --- File operations (no-ops in a remote session unless stated) ---
  void SetFileNames();
  // Counts one open; the first opens the three files. Any failure closes the
  // table again (discard) before the error passes on: the count is back.
  void Open();
  // Counts one close; the last outside a transaction writes out (exclusive) or
  // drops (exclusive temporary with discard) the buffers, releases every lock
  // and closes the files. Locks and files are released also when the write-out
  // fails; its error is raised afterwards.
  void Close(bool discard);
  // Creates the three files of a new table; the table counts as open once.
  // A failure closes the table again (discard) before the error passes on.
  void CreateFiles(const TTableFilesDefinition& definition);
  void DeleteFiles();
  // Renames the three files to the new name (in the database directory unless
  // it holds a path or the table is in memory), or with backup to the backup
  // names of the new name (older backups are deleted first). Without backup an
  // existing file of a target name refuses the rename before any file moves;
  // a rename that fails half-way moves the files already renamed back.
  void RenameFiles(std::string_view newName, bool backup);
  void EmptyFiles();
  void BackupIndexFile();
  void RestoreIndexFile(bool keepCurrent, bool deleteBackup);
  void VerifyHeaders();
  void FlushBuffers(bool trim, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                    bool forceOsFlush);
  void MarkHeadersChanged(bool data, bool index, bool blob);
  // When a cache holds more than its budget, the write-out and the trim
  // (nothing inside a transaction or a change): an exclusive table writes only
  // to make room, a change makes none while it runs, and appended records wait
  // for the header, so without this its caches would keep every change. A
  // private table waits for kPrivateCacheSlack times the budgets.
  void TrimCaches();
  void DropBuffers(bool trim, bool reread);
  // Re-reads the headers another process may have rewritten and drops the
  // caches they invalidate (TableProtocol.h C2); true when one had changed.
  bool CheckForChanges();
  // Remote sessions: the table's state from the session's reply to the
  // cursor's open, the counters of a session reply, and those of the reply a
  // cursor holds for its record blocks.
  void ReadOpenReply();
  void ReadRemoteCounters();
  void ReadCursorCounters(const TReplyItemSource& items);

  // --- Table locks (TableProtocol.h S1-S5); "changed" is CheckForChanges ---
  bool ReadLock();
  void ReadUnlock();
  bool StatementReadLock();
  void StatementReadUnlock();
  // The statement lock without waiting: one try of the header byte (held by a
  // waiting writer or another user's transaction) and one pass over a few
  // slots while it is held, no sleep; skipped where StatementReadLock is.
  // changed: CheckForChanges, when taken.
  TTryLockResult TryStatementReadLock(bool& changed);
  bool WriteLock();
  void WriteUnlock();
  void TransactionLock();
  void TransactionUnlock();
  bool HoldsReadLock() const { return ReadLockHeld; }
  bool HoldsStatementLock() const { return StatementLockHeld; }
  bool HoldsWriteLock() const { return WriteLockHeld; }
  std::int32_t GetReadSlot() const { return ReadSlot; }
  std::int32_t GetBlobReadSlot() const { return BlobReadSlot; }
  std::int32_t GetStatementSlot() const { return StatementSlot; }
  std::int32_t GetBlobStatementSlot() const { return BlobStatementSlot; }

  // --- Record locks (R1-R4) ---
  bool LockRecord(std::int32_t number);
  void UnlockRecord(std::int32_t number);
  void ReleaseRecordLocks(bool onlyDeferred);
  void MarkRecordLocked(std::int32_t number);
  void ClearRecordLocked(std::int32_t number);
  bool IsRecordLocked(std::int32_t number);
  void MarkCursorLocked(std::int32_t number);
  void ClearCursorLocked(std::int32_t number);
  bool IsCursorLocked(std::int32_t number);
  bool IsUnlockDeferred(std::int32_t number);

  // --- Transaction steps (called by the database) ---
  void StartTransaction();
  void CommitWriteLock();
  void CommitWrite(bool endTransaction, bool osFlush);
  void EndCommit(bool endTransaction);
  void Rollback();
  bool InTransactionFlag() const { return InTransaction; }

  // --- The file objects ---
  TDataFile& GetDataFile() const { return *DataFile; }
  TIndexFile& GetIndexFile() const { return *IndexFile; }
  TBlobFile& GetBlobFile() const { return *BlobFile; }
  // The table has BLOB fields and its .BLB file is open.
  bool BlobFileInUse() const { return DataFile->GetBlobFieldCount() > 0 && BlobFile->IsOpen(); }

  // --- Pass-throughs of the cursors ---
  std::uint16_t GetFieldCount() const { return DataFile->GetFieldCount(); }
  std::uint16_t GetBlobFieldCount() const { return DataFile->GetBlobFieldCount(); }
  std::uint16_t GetRecordSize() const { return DataFile->GetRecordSize(); }
  std::int32_t GetBlobBlockSize() const { return DataFile->GetBlobBlockSize(); }
  std::uint16_t GetLanguageId() const { return DataFile->GetLanguageId(); }
  std::uint16_t GetSortId() const { return DataFile->GetSortId(); }
  std::uint16_t GetUserMajorVersion() const { return DataFile->GetUserMajorVersion(); }
  std::uint16_t GetUserMinorVersion() const { return DataFile->GetUserMinorVersion(); }
  std::int32_t GetLastAutoInc() const { return DataFile->GetLastAutoInc(); }
  void SetLastAutoInc(std::int32_t value) { DataFile->SetLastAutoInc(value); }
  std::int32_t NextBlobStamp() { return DataFile->NextBlobStamp(); }
  std::int32_t GetFreeRecordNumber() const { return DataFile->GetFreeRecordNumber(); }
  std::int32_t GetLastRecordNumber() const { return DataFile->GetLastRecordNumber(); }
  std::string GetDescription() const { return DataFile->GetDescription(); }
  bool IsEncrypted() const override { return DataFile->IsEncrypted(); }
  std::string GetPassword() const { return DataFile->GetPassword(); }
  void SetHeaderTexts(std::string_view password, std::string_view description, std::int32_t lastAutoInc,
                      std::uint16_t userMajor, std::uint16_t userMinor) {
    DataFile->SetHeaderTexts(password, description, lastAutoInc, userMajor, userMinor);
  }
  std::array<std::uint8_t, kDatHeaderSize> CopyHeader() const { return DataFile->CopyHeader(); }
  bool GetFieldDesc(std::uint16_t n, TFieldDesc& desc) const { return DataFile->GetFieldDesc(n, desc); }
  void UpdateFieldDesc(std::uint16_t n, const TFieldDesc& desc) { DataFile->UpdateFieldDesc(n, desc); }
  bool FindFieldDescByNumber(std::uint16_t number, TFieldDesc& desc) const {
    return DataFile->FindFieldDescByNumber(number, desc);
  }
  bool FindFieldDescByName(std::string_view name, TFieldDesc& desc) const {
    return DataFile->FindFieldDescByName(std::string(name), desc);
  }
  std::uint16_t GetFieldNumber(std::string_view name) const { return DataFile->GetFieldNumber(std::string(name)); }
  std::unique_ptr<TRecord> AllocateRecord() { return DataFile->AllocateRecord(); }
  void FreeRecord(std::unique_ptr<TRecord>& record) { DataFile->FreeRecord(record); }
  TRecord* GetRecord(std::int32_t number, TMissCheck check, bool readAhead = false, int direction = kReadForward,
                     TTableCursor* cursor = nullptr) {
    return DataFile->GetRecord(number, check, readAhead, direction, cursor);
  }
  void ReleaseRecord(TRecord* record) { DataFile->ReleaseRecord(record); }
  TRecord* AppendRecord(TMissCheck check) { return DataFile->AppendRecord(check); }
  void DeleteRecord(TRecord& record) { DataFile->DeleteRecord(record); }

  std::int32_t GetRecordCount() const { return IndexFile->GetRecordCount(); }
  void SetRecordCount(std::int32_t n) { IndexFile->SetRecordCount(n); }
  void IncRecordCount() { IndexFile->IncRecordCount(); }
  void DecRecordCount() { IndexFile->DecRecordCount(); }
  std::uint8_t GetSecondaryCount() const { return IndexFile->GetSecondaryCount(); }
  void SetSecondaryCount(std::uint8_t n) { IndexFile->SetSecondaryCount(n); }
  bool GetNoPrimaryKey() const override { return IndexFile->GetNoPrimaryKey(); }
  void SetNoPrimaryKey(bool value) { IndexFile->SetNoPrimaryKey(value); }
  TIndexDesc GetIndexDesc(std::uint8_t index) const { return IndexFile->GetIndexDesc(index); }
  void ReplaceIndexDesc(std::uint8_t index, const TIndexDesc& desc) { IndexFile->ReplaceIndexDesc(index, desc); }
  void UpdateIndexNameAndFields(std::uint8_t index, const TIndexDesc& desc) {
    IndexFile->UpdateIndexNameAndFields(index, desc);
  }
  bool IndexNameExists(std::string_view name) const { return IndexFile->IndexNameExists(name); }
  void AddSecondaryIndex(const TIndexDesc& desc) { IndexFile->AddSecondaryIndex(desc); }
  void DeleteIndexDesc(std::uint8_t index, bool remove) { IndexFile->DeleteIndexDesc(index, remove); }
  std::array<std::uint8_t, 2 * kMaxIndexFields> GetIndexFieldNumbers(std::uint8_t index) const {
    return IndexFile->GetIndexFieldNumbers(index);
  }
  void SetRootPageNumber(std::uint8_t index, std::int32_t page) { IndexFile->SetRootPageNumber(index, page); }
  void SetTextParamsPageNumber(std::int32_t page) { IndexFile->SetTextParamsPageNumber(page); }
  TPage* NewPage(TIndexCursor& cursor) { return IndexFile->NewPage(cursor); }
  void FreePage(TIndexCursor& cursor, TPage* page) { IndexFile->FreePage(cursor, page); }
  bool GetRootPage(TIndexCursor& cursor, TPage*& page, bool& changed) {
    return IndexFile->GetRootPage(cursor, page, changed);
  }
  bool GetTextParamsPage(TIndexCursor& cursor, TPage*& page) { return IndexFile->GetTextParamsPage(cursor, page); }
  bool GetPage(TIndexCursor& cursor, std::int32_t number, bool isNew, TPage*& page) {
    return IndexFile->GetPage(cursor, number, isNew, page);
  }
  void ReleasePage(TPage* page) { IndexFile->ReleasePage(page); }

  TBlock* AllocateBlock() { return BlobFile->AllocateBlock(); }
  TBlock* GetBlock(TMissCheck check, std::int32_t number, std::int32_t count, bool readAhead) {
    return BlobFile->GetBlock(check, number, count, readAhead);
  }
  void ReleaseBlock(TBlock* block) { BlobFile->ReleaseBlock(block); }
  std::int32_t GetLastBlockNumber() const { return BlobFile->GetLastBlockNumber(); }
  // Only for a table with BLOB fields whose .BLB file is open; otherwise true
  // and nothing done (a rest-of-chain block given is released).
  bool FreeChain(std::int32_t& firstBlock, std::int32_t stamp, std::int32_t recordNumber, bool force);
  bool FreeRestOfChain(TBlock* block, bool force, std::int32_t stamp, std::int32_t count);
  void FreeBlobChain(std::int32_t& firstBlock, std::int32_t stamp, bool force, std::int32_t recordNumber) override {
    FreeChain(firstBlock, stamp, recordNumber, force);
  }
  void FreeBlobChainRest(TBlock* block, bool force, std::int32_t stamp, std::int32_t count) override {
    FreeRestOfChain(block, force, stamp, count);
  }

  std::int32_t GetDataChangeCounter() const { return DataFile->GetChangeCounter(); }
  std::int32_t GetIndexChangeCounter() const { return IndexFile->GetChangeCounter(); }
  std::int32_t GetBlobChangeCounter() const {
    return DataFile->GetBlobFieldCount() > 0 ? BlobFile->GetChangeCounter() : 0;
  }

  // --- TTableOwner / TIndexFileOwner ---
  std::string GetTableName() const override { return TableName; }
  std::string GetDatabaseName() const override;
  const TTableFileSettings& GetFileSettings() const override;
  bool GetWrittenSinceOpen() const override { return WrittenSinceOpen; }
  void SetWrittenSinceOpen() override { WrittenSinceOpen = true; }
  bool HoldsTransactionLock() const override { return TransactionLockHeld; }
  bool DefersWrites() const override { return TransactionLockHeld || WritesDeferred; }
  // A cursor's change holds the caches' writes back until its write-out.
  void SetWritesDeferred(bool on) { WritesDeferred = on; }
  // The read lock of a cache miss: taken unless the table holds a lock that
  // keeps writers out or takes none; the cursor's operation releases it at its
  // end (TDataCursor.ReadUnlock).
  bool LockAndRefresh() override { return ReadLock(); }
  std::string GetPrivateDir() const override;
  bool FindTableField(std::uint16_t number, TFieldTypeDesc& type, std::string& name) const override;

 private:
  bool TakesLocks() const;
  TBlobFile* OpenBlobFile() const { return BlobFileInUse() ? BlobFile.get() : nullptr; }
  // Takes a read slot pair (.IDX, and .BLB when in use) for the read or the
  // statement lock; releases what it took and raises 10249 when one fails.
  bool TakeSharedLock(bool& held, std::int32_t& slot, std::int32_t& blobSlot);
  void ReleaseSharedLock(bool& held, std::int32_t& slot, std::int32_t& blobSlot);
  void TakeSlots(std::int32_t& slot, std::int32_t& blobSlot);
  // Releases a slot pair; false when a release failed (every one is tried).
  bool ReleaseSlots(std::int32_t& slot, std::int32_t& blobSlot);
  void OpenFiles();
  void OpenOrRecreateIndexFile();
  void ReportRecreatedIndexFile();
  void CloseFiles();
  void PrepareBitmap(TRecordsBitmap& bitmap, std::int32_t number);
  std::string FileNameOf(std::string_view extension) const;
  std::string IndexBackupName() const;
  [[noreturn]] void Raise(TEngineErrorCode code) const;

  TDataDirectory& Directory;
  std::uint16_t OpenCount = 0;
  std::uint16_t UserCount = 0;
  std::string TableName;
  bool Open_ = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool NoLocking = false;
  bool InMemory = false;
  bool Temporary = false;
  std::unique_ptr<TDataFile> DataFile;
  std::unique_ptr<TIndexFile> IndexFile;
  std::unique_ptr<TBlobFile> BlobFile;
  bool IndexFileRecreated = false;
  TRecordsBitmap LockedRecords;
  TRecordsBitmap CursorLockedRecords;
  TRecordsBitmap DeferredUnlocks;
  bool StatementLockHeld = false;
  bool ReadLockHeld = false;
  bool WriteLockHeld = false;
  std::int32_t ReadSlot = 0;
  std::int32_t BlobReadSlot = 0;
  std::int32_t StatementSlot = 0;
  std::int32_t BlobStatementSlot = 0;
  bool TransactionLockHeld = false;
  bool InTransaction = false;
  bool WrittenSinceOpen = false;
  bool WritesDeferred = false;
};

}  // namespace kiri
