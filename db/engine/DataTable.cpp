/*
 * Runs one shared table as a unit over its data, index and BLOB files. Open or CreateFiles sets
 * names and options and brings the files up. The lock methods then take byte-range locks and, on
 * taking them, compare the headers with those on disk. FlushBuffers writes the caches out and the
 * last Close undoes it all. A commit runs StartTransaction, CommitWriteLock, CommitWrite and
 * EndCommit in that order, or Rollback instead. These steps steer each other through shared flags
 * (InTransaction and the lock-held flags), the slot numbers and three record bitmaps. A remote
 * table has no local files: its images are filled from server replies and most file steps return
 * at once.
 */
#include "db/engine/DataTable.h"

#include <algorithm>
#include <exception>

#include "db/engine/DataDirectory.h"
#include "db/engine/FileBytes.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "db/support/FileLayer.h"
#include "db/support/Names.h"
#include "platform/os/Os.h"

namespace kiri {

namespace {

constexpr std::string_view kDataExt = ".DAT";
constexpr std::string_view kIndexExt = ".IDX";
constexpr std::string_view kBlobExt = ".BLB";

// Servers from this version on send the read-only flag with a cursor's open reply.
constexpr std::int64_t kReadOnlyFlagServerVersion = 30800;

// Keeps the first failure of a sequence that tries every step.
class TFirstError {
 public:
  // An exception from the step is swallowed here, so the steps after it still run; the caller has
  // to end with Rethrow, or the failure is lost.
  template <class F>
  void Try(F&& step) {
    try {
      step();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }
  void Keep(std::exception_ptr error) {
    if (!First) First = error;
  }
  void Rethrow() const {
    if (First) std::rethrow_exception(First);
  }

 private:
  std::exception_ptr First;
};

}  // namespace

// Each file object gets this table as its owner. The bitmaps start at a fixed size and grow in
// PrepareBitmap as records are locked.
TDataTable::TDataTable(TDataDirectory& directory)
    : Directory(directory),
      DataFile(std::make_unique<TDataFile>(*this)),
      IndexFile(std::make_unique<TIndexFile>(*this)),
      BlobFile(std::make_unique<TBlobFile>(*this)) {
  for (TRecordsBitmap* bitmap : {&LockedRecords, &CursorLockedRecords, &DeferredUnlocks})
    bitmap->SetRecordCount(kLockBitmapRecords);
}

TDataTable::~TDataTable() {
  // The object goes: its last close runs whatever the counts say.
  InTransaction = false;
  // Close gives back one reference and stops while others remain; with a count of 3 it would
  // return early and leave the files open.
  if (OpenCount > 1) OpenCount = 1;
  try {
    Close(true);
  } catch (...) {
    // A destructor cannot report; the files and locks are released all the same.
  }
  // The file objects refer back to this table as their owner, so they go while its other members
  // still exist.
  BlobFile.reset();
  IndexFile.reset();
  DataFile.reset();
}

// --- Options and context -----------------------------------------------------------

void TDataTable::SetTableName(std::string_view name) {
  if (TableName != name) TableName.assign(name);
}

bool TDataTable::IsRemote() const { return Directory.IsRemote(); }

TDataSession& TDataTable::GetSession() const { return Directory.Session; }

std::string TDataTable::GetDatabaseName() const { return Directory.GetDatabaseName(); }

const TTableFileSettings& TDataTable::GetFileSettings() const { return Directory.Session.GetFileSettings(); }

std::string TDataTable::GetPrivateDir() const { return Directory.Session.GetPrivateDir(); }

// When the number is unknown, the result is false and both outputs keep their old contents.
bool TDataTable::FindTableField(std::uint16_t number, TFieldTypeDesc& type, std::string& name) const {
  TFieldDesc desc;
  if (!DataFile->FindFieldDescByNumber(number, desc)) return false;
  type = desc.TypeDesc();
  name = desc.Name();
  return true;
}

void TDataTable::Raise(TEngineErrorCode code) const { RaiseTableFileError(*this, code); }

// The shared and write locks are taken only when this holds. Otherwise the takers return without
// setting their held flag, which makes the matching unlock do nothing.
bool TDataTable::TakesLocks() const { return Open_ && !Exclusive && !NoLocking && !IsRemote(); }

// The directory path is joined to the name as it stands; no separator is added here.
std::string TDataTable::FileNameOf(std::string_view extension) const {
  return Directory.Path + ChangeOrAppendFileExt(TableName, kDataExt, extension);
}

std::string TDataTable::IndexBackupName() const {
  return ChangeOrAppendFileExt(Directory.Path + TableName, kDataExt, kIndexBackupExt);
}

namespace {
// A failure of the file layer names the file as its table; the table's own
// names are the context of every error of this layer, the file name the extra text.
template <class F>
void Relayed(const TDataTable& table, const TFileHandler& file, F&& step) {
  try {
    step();
  } catch (const EKiriEngineError& e) {
    // An error that already carries this table's names passes unchanged. Another engine error is
    // raised again with the same code, the table as context and the file name as extra text;
    // exceptions of other types are not caught.
    if (e.ContextTable == table.GetTableName() && e.ContextDatabase == table.GetDatabaseName()) throw;
    RaiseTableFileError(table, e.ErrorCode, file.GetFileName());
  }
}
}  // namespace

// --- Files ---------------------------------------------------------------------------

void TDataTable::SetFileNames() {
  const std::pair<TFileHandler*, std::string_view> files[] = {
      {DataFile.get(), kDataExt}, {IndexFile.get(), kIndexExt}, {BlobFile.get(), kBlobExt}};
  for (const auto& [file, extension] : files) {
    if (file->IsOpen()) continue;  // an open file keeps the name and options it was opened with
    file->SetFileName(FileNameOf(extension));
    file->SetExclusive(Exclusive);
    file->SetReadOnly(ReadOnly);
    file->SetInMemory(InMemory);
    file->SetTemporary(Temporary);
  }
}

// The reference is counted before the early return, so a nested Open costs only a reference and
// needs its own Close.
void TDataTable::Open() {
  AddOpenRef();
  if (Open_) return;
  // Set before any file work because Close returns at once on a table not marked open, and the
  // failure path below relies on Close to clean up.
  Open_ = true;
  if (IsRemote()) return;
  IndexFileRecreated = false;
  // Cleared before SetFileNames passes ReadOnly on to the files; OpenFiles sets both flags again
  // from what the opened files report.
  ReadOnly = false;
  NoLocking = false;
  try {
    SetFileNames();
    OpenFiles();
    if (IndexFileRecreated) ReportRecreatedIndexFile();
  } catch (...) {
    try {
      Close(true);
    } catch (...) {
      // The open's own error is the one reported.
    }
    throw;
  }
}

void TDataTable::OpenFiles() {
  // The data file comes first: its header says whether there are BLOB fields, and gives the block
  // size and encryption the BLOB file must be told before it is opened.
  DataFile->OpenFile();
  OpenOrRecreateIndexFile();
  if (DataFile->GetBlobFieldCount() > 0) {
    BlobFile->SetBlockSize(DataFile->GetBlobBlockSize());
    BlobFile->SetEncrypted(DataFile->IsEncrypted());
    Relayed(*this, *BlobFile, [&] { BlobFile->OpenFile(); });
  }
  const TFileHandler* files[] = {DataFile.get(), IndexFile.get(), BlobFile.get()};
  for (const TFileHandler* file : files) {
    if (!file->IsOpen()) continue;
    // One read-only file makes the whole table read-only, since a change may touch all three. A
    // file that is read-only by attribute also turns locking off.
    if (file->GetReadOnly()) ReadOnly = true;
    if (file->GetReadOnlyByAttribute()) NoLocking = true;
  }
  if (NoLocking) ReadOnly = true;
  // Slot 0 stands for no slot held; ReleaseSlots skips such an entry.
  ReadSlot = BlobReadSlot = StatementSlot = BlobStatementSlot = 0;
}

void TDataTable::OpenOrRecreateIndexFile() {
  try {
    Relayed(*this, *IndexFile, [&] { IndexFile->OpenFile(); });
    return;
  } catch (const EKiriEngineError& e) {
    // Other errors, such as a damaged or refused index file, go on to the caller, so an existing
    // file is never replaced here.
    if (e.ErrorCode != KIRI_OSENOENT) throw;
  }
  // Only a file that does not exist is made anew: no primary key, no secondary
  // indexes; the opening cursor rebuilds index 31 and the record count.
  IndexFileRecreated = true;
  // The forced header gives the new file its contents. Closing and opening it again sends it
  // through the same OpenFile as an index file that was there from the start.
  Relayed(*this, *IndexFile, [&] {
    IndexFile->CreateFile();
    IndexFile->WriteHeader(true);
    IndexFile->CloseFile();
    IndexFile->OpenFile();
  });
}

void TDataTable::ReportRecreatedIndexFile() {
  const TDataSession::TTraceCallback& trace = Directory.Session.GetTraceCallback();
  if (!trace) return;
  trace("The index file " + IndexFile->GetFileName() + " of the table " + TableName +
        " was missing and has been created anew");
}

// Only the close that brings the count to zero outside a transaction does the work. During a
// transaction the files and locks stay even at count zero. From there each step is tried on its
// own, so a failed write-out still lets the locks go and the files close, and the first error is
// raised at the end.
void TDataTable::Close(bool discard) {
  if (!Open_) return;
  ReleaseOpenRef();
  if (InTransaction || OpenCount > 0) return;
  TFirstError error;
  if (IsRemote()) {
    // A remote table has no byte locks or files to let go, so only the record bookkeeping is
    // cleared.
    error.Try([&] { ReleaseRecordLocks(false); });
    CursorLockedRecords.ClearAllRecords();
    DeferredUnlocks.ClearAllRecords();
    Open_ = false;
    error.Rethrow();
    return;
  }
  if (Exclusive && !ReadOnly) {
    error.Try([&] {
      // The contents of a temporary table that is being discarded are not worth writing, so its
      // buffers are dropped unwritten; other exclusive tables are written out here.
      if (discard && Temporary) {
        DropBuffers(true, false);
      } else {
        FlushBuffers(true, false, false, false, false);
      }
    });
  }
  // Locks are given back after the write-out they protect and before CloseFiles, because they are
  // byte ranges in those files.
  error.Try([&] { ReleaseRecordLocks(false); });
  CursorLockedRecords.ClearAllRecords();
  DeferredUnlocks.ClearAllRecords();
  error.Try([&] { ReadUnlock(); });
  error.Try([&] { StatementReadUnlock(); });
  error.Try([&] { WriteUnlock(); });
  error.Try([&] { TransactionUnlock(); });
  // Whatever the unlock steps reported, the next Open must start with no slot or lock marked as
  // held.
  ReadSlot = BlobReadSlot = StatementSlot = BlobStatementSlot = 0;
  ReadLockHeld = StatementLockHeld = WriteLockHeld = TransactionLockHeld = false;
  error.Try([&] { CloseFiles(); });
  IndexFileRecreated = false;
  WrittenSinceOpen = false;
  Open_ = false;
  error.Rethrow();
}

// A failure in one file does not keep the others open; the first error is raised once all three
// were tried.
void TDataTable::CloseFiles() {
  TFirstError error;
  if (IndexFile->IsOpen()) error.Try([&] { IndexFile->CloseFile(); });
  if (BlobFile->IsOpen()) error.Try([&] { BlobFile->CloseFile(); });
  if (DataFile->IsOpen()) error.Try([&] { DataFile->CloseFile(); });
  error.Rethrow();
}

namespace {
TIndexDesc EmptyPrimaryDesc() { return TIndexDesc{}; }
}  // namespace

// Leaves the table open with one reference, like Open; a failure closes it again and gives that
// reference back.
void TDataTable::CreateFiles(const TTableFilesDefinition& definition) {
  AddOpenRef();
  Open_ = true;
  if (IsRemote()) return;
  IndexFileRecreated = false;
  ReadOnly = false;
  NoLocking = false;
  try {
    SetFileNames();
    // Must run before the BLOB step below, which reads the BLOB field count, block size and
    // encryption from the header image built here.
    DataFile->CreateHeader(definition.LanguageId, definition.SortId, definition.Fields.data(),
                           static_cast<int>(definition.Fields.size()), definition.BlobBlockSize,
                           definition.Description, definition.Password, definition.Encrypted,
                           definition.UserMajorVersion, definition.UserMinorVersion);
    Relayed(*this, *IndexFile, [&] { IndexFile->CreateFile(); });
    if (definition.Indexes.empty()) {
      // A definition without indexes still gets a primary entry, an empty one. Otherwise the first
      // definition is the primary index and the rest become secondary ones in their order.
      IndexFile->SetPrimaryIndex(EmptyPrimaryDesc());
    } else {
      IndexFile->SetPrimaryIndex(definition.Indexes.front());
      for (std::size_t i = 1; i < definition.Indexes.size(); ++i) IndexFile->AddSecondaryIndex(definition.Indexes[i]);
    }
    IndexFile->ReplaceIndexDesc(kTextIndex, definition.TextIndex);
    if (DataFile->GetBlobFieldCount() > 0) {
      BlobFile->SetBlockSize(DataFile->GetBlobBlockSize());
      BlobFile->SetEncrypted(DataFile->IsEncrypted());
      Relayed(*this, *BlobFile, [&] { BlobFile->CreateFile(); });
    }
    ReadSlot = BlobReadSlot = StatementSlot = BlobStatementSlot = 0;
  } catch (...) {
    try {
      Close(true);
    } catch (...) {
      // The creation's own error is the one reported.
    }
    throw;
  }
}

void TDataTable::DeleteFiles() {
  if (IsRemote()) return;
  // The table may never have been opened, so the names are set before the files are addressed by
  // them.
  SetFileNames();
  Relayed(*this, *DataFile, [&] { DataFile->DeleteFile(); });
  Relayed(*this, *IndexFile, [&] { IndexFile->DeleteFile(); });
  // A table without BLOB fields has no such file, so its absence is no error.
  if (BlobFile->Exists()) Relayed(*this, *BlobFile, [&] { BlobFile->DeleteFile(); });
}

// Works in three passes: work out all names, clear or refuse the targets, then move the files.
// Nothing has been moved when a target is refused.
void TDataTable::RenameFiles(std::string_view newName, bool backup) {
  if (IsRemote()) return;
  SetFileNames();
  struct Move {
    TFileHandler* File;
    std::string_view Extension;
    std::string_view BackupExtension;
    std::string From;
    std::string To;
    bool Present = false;
  };
  Move moves[] = {{DataFile.get(), kDataExt, kDataBackupExt, {}, {}},
                  {IndexFile.get(), kIndexExt, kIndexBackupExt, {}, {}},
                  {BlobFile.get(), kBlobExt, kBlobBackupExt, {}, {}}};
  // A new name that carries a path, or the name of an in-memory table, is taken as it is; a bare
  // name lands in the directory of this table.
  const std::string base =
      NameContainsPath(newName) || InMemory ? std::string(newName) : Directory.Path + std::string(newName);
  for (Move& move : moves) {
    // Kept because a failed rename has to move the file back to this name after its handler has
    // taken the new one.
    move.From = move.File->GetFileName();
    move.To = ChangeOrAppendFileExt(base, kDataExt, backup ? move.BackupExtension : move.Extension);
    move.Present = move.File->Exists();
  }
  if (backup) {
    // Older backups give way.
    for (const Move& move : moves) {
      // Where the source file is missing, its older backup is left alone, since nothing would take
      // its place.
      if (!move.Present || !EngineFileExists(move.To, InMemory)) continue;
      const std::int32_t result = EngineFileList().DeleteFile(move.To, InMemory);
      // The file layer reports failure as a negated error code: a result of -5 raises code 5.
      if (result < 0) RaiseTableFileError(*this, static_cast<TEngineErrorCode>(-result), move.To);
    }
  } else {
    // A plain rename never replaces another table's files: refused before any file moves.
    for (const Move& move : moves) {
      // A target that is the file itself is allowed, so renaming a table to its own name is not
      // refused as a duplicate.
      if (move.Present && !SameFileName(move.From, move.To) && EngineFileExists(move.To, InMemory))
        RaiseEngineError(KIRI_TABLEEXISTS, {}, {}, GetDatabaseName(), ExtractBareFileName(move.To), {}, {}, move.To);
    }
  }
  std::size_t done = 0;
  try {
    // The counter is advanced only after a successful move. If the index file fails, it stands at
    // 1 and the handler below moves back just the data file.
    for (; done < std::size(moves); ++done) {
      Move& move = moves[done];
      if (move.Present) Relayed(*this, *move.File, [&] { move.File->RenameFile(move.To); });
    }
  } catch (...) {
    // Half a rename is no table: the files already moved go back.
    for (std::size_t i = 0; i < done; ++i) {
      if (!moves[i].Present) continue;
      // A file that cannot be moved back must not stop the others or hide the error that started
      // this.
      try {
        moves[i].File->RenameFile(moves[i].From);
      } catch (...) {
      }
    }
    throw;
  }
}

void TDataTable::EmptyFiles() {
  if (IsRemote()) return;
  SetFileNames();
  if (DataFile->IsOpen()) DataFile->EmptyData();
  if (IndexFile->IsOpen()) IndexFile->EmptyIndexes();
  if (BlobFileInUse()) BlobFile->EmptyBlobs();
  // The caches may still hold records, pages and blocks from before the emptying; they go
  // unwritten. The headers are not read back, because the data file's image stays marked modified
  // for the next write-out.
  DropBuffers(true, false);
}

void TDataTable::BackupIndexFile() {
  if (IsRemote()) return;
  SetFileNames();
  // Buffered index pages must reach the file first, since the copy is made from the file and not
  // from the cache.
  FlushBuffers(false, false, false, false, false);
  Relayed(*this, *IndexFile, [&] { IndexFile->CopyToFile(IndexBackupName(), false, {}, 0); });
}

// With keepCurrent the present index file stays, so together with deleteBackup the call just
// throws the backup away. A backup that is already gone is no error for the deletion.
void TDataTable::RestoreIndexFile(bool keepCurrent, bool deleteBackup) {
  if (IsRemote()) return;
  SetFileNames();
  const std::string name = IndexBackupName();
  if (!keepCurrent) Relayed(*this, *IndexFile, [&] { IndexFile->CopyFromFile(name, false, {}, 0); });
  if (deleteBackup && EngineFileExists(name, InMemory)) {
    const std::int32_t result = EngineFileList().DeleteFile(name, InMemory);
    if (result < 0) RaiseTableFileError(*this, static_cast<TEngineErrorCode>(-result), name);
  }
}

void TDataTable::VerifyHeaders() {
  if (IsRemote()) return;
  DataFile->VerifyHeader();
  // An index file that this open has just made anew is left out of the check.
  if (!IndexFileRecreated) IndexFile->VerifyHeader();
  if (DataFile->GetBlobFieldCount() > 0) BlobFile->VerifyHeader();
}

// Data file, then index file, then BLOB file; within each the contents before
// the header (TableProtocol.h W1). A failure stops the write-out where it is.
void TDataTable::FlushBuffers(bool trim, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                              bool forceOsFlush) {
  if (ReadOnly || IsRemote()) return;
  if (InTransaction) {
    // Nothing reaches the files inside a transaction. A forced header is remembered as a modified
    // mark instead, and the write-out of CommitWrite picks it up.
    MarkHeadersChanged(forceDataHeader, forceIndexHeader, forceBlobHeader);
    return;
  }
  const bool osFlush = forceOsFlush || GetFileSettings().ForceBufferFlush;
  if (DataFile->IsOpen()) DataFile->FlushBuffers(trim, forceDataHeader, osFlush);
  if (IndexFile->IsOpen()) {
    bool wrote = IndexFile->FlushPages(false);
    // The header call stands before the || so that it also runs when pages were written; the other
    // way round, short-circuiting would skip it.
    wrote = IndexFile->WriteHeader(forceIndexHeader) || wrote;
    // An OS flush is asked for only when something was written, so an idle call costs none.
    if (wrote && osFlush && !IndexFile->TryFlush()) RaiseTableFileError(*this, KIRI_WRITEERR, IndexFile->GetFileName());
    if (trim) IndexFile->TrimCache();
  }
  if (BlobFileInUse()) {
    bool wrote = BlobFile->FlushBlocks();
    wrote = BlobFile->WriteHeader(forceBlobHeader) || wrote;
    if (wrote && osFlush && !BlobFile->TryFlush()) RaiseTableFileError(*this, KIRI_WRITEERR, BlobFile->GetFileName());
    if (trim) BlobFile->TrimCache();
  }
}

// Files that are not open are passed over, as a table need not have a BLOB file in use.
void TDataTable::MarkHeadersChanged(bool data, bool index, bool blob) {
  if (data && DataFile->IsOpen()) DataFile->MarkHeaderChanged();
  if (index && IndexFile->IsOpen()) IndexFile->MarkHeaderChanged();
  if (blob && BlobFileInUse()) BlobFile->MarkHeaderChanged();
}

void TDataTable::TrimCaches() {
  // Inside a transaction the caches may run past their budgets, since trimming would need a
  // write-out that must wait for the commit.
  if (ReadOnly || IsRemote() || InTransaction || DefersWrites()) return;
  // A private table (exclusive and temporary: an SQL result) lets its caches
  // run past their budgets before it writes, so that the write-out comes once
  // for many appends instead of after each; the trim still brings them back
  // to the budgets. Nobody else can see its files in the meantime.
  const std::size_t slack = Exclusive && Temporary ? kPrivateCacheSlack : 1;
  const std::size_t pagePath = Exclusive && Temporary ? kPrivatePagePath : 0;
  // The budget itself is still allowed: with slack 1 and a budget of 100, the 101st record
  // triggers the write-out. With a slack of 4 it would take 401.
  bool over = DataFile->IsOpen() && DataFile->GetCachedRecordCount() > slack * DataFile->GetCacheBudget();
  if (IndexFile->IsOpen()) {
    const std::size_t limit = slack * IndexFile->GetPageCacheLimit() + pagePath;
    // The page limit applies to each index on its own, so one index over it is enough and the loop
    // stops there.
    for (std::uint8_t i = 0; i < kIndexSlotCount && !over; ++i) over = IndexFile->GetCachedPageCount(i) > limit;
  }
  if (BlobFileInUse()) over = over || BlobFile->GetCachedBlockCount() > slack * BlobFile->GetCacheBudget();
  // The whole write-out, in its order: appended records reach the file only
  // with the header that counts them, which making room alone never writes.
  if (over) FlushBuffers(true, false, false, false, false);
}

// Throws buffered changes away without writing them. With reread the header images are loaded from
// disk again as well, which is how Rollback returns to the stored state.
void TDataTable::DropBuffers(bool trim, bool reread) {
  if (IsRemote()) return;
  // Every cache first, so that a header that cannot be re-read leaves no
  // buffered change behind.
  if (DataFile->IsOpen()) {
    DataFile->DropCachedRecords();
    if (trim) DataFile->TrimCache();
  }
  if (IndexFile->IsOpen()) {
    IndexFile->DropCachedPages(false);
    if (trim) IndexFile->TrimCache();
  }
  const bool blob = BlobFileInUse();
  if (blob) {
    BlobFile->DropCachedBlocks();
    if (trim) BlobFile->TrimCache();
  }
  if (!reread) return;
  if (DataFile->IsOpen()) DataFile->ReadHeader();
  if (IndexFile->IsOpen()) IndexFile->ReadHeader();
  if (blob) BlobFile->ReadHeader();
}

// True means another user changed the table. The lock takers call this once their lock is held,
// and pass the result on where their caller needs it. A remote table, or one whose data or index
// file is closed, reports no change.
bool TDataTable::CheckForChanges() {
  if (IsRemote() || !DataFile->IsOpen() || !IndexFile->IsOpen()) return false;
  return CheckTableFilesForChanges(*DataFile, *IndexFile, OpenBlobFile());
}

// --- Remote images -------------------------------------------------------------------

namespace {

// The item sizes are exact: an empty, short or long item is raised as an error before a byte is
// read from it. The two readers below do the same for 4 and 8 bytes.
std::uint8_t ByteItem(const std::string& item) {
  if (item.size() != 1) RaiseEngineError(KIRI_UNCOMPRESS);
  return static_cast<std::uint8_t>(item[0]);
}

std::int32_t Int32Item(const std::string& item) {
  if (item.size() != 4) RaiseEngineError(KIRI_UNCOMPRESS);
  return filebytes::GetI32(reinterpret_cast<const std::uint8_t*>(item.data()));
}

double DoubleItem(const std::string& item) {
  if (item.size() != 8) RaiseEngineError(KIRI_UNCOMPRESS);
  return filebytes::GetF64(reinterpret_cast<const std::uint8_t*>(item.data()));
}

}  // namespace

// Items have no names and are told apart by position alone, so each must be read in this order,
// and exactly as many as the server sent.
void TDataTable::ReadOpenReply() {
  TDataSession& session = Directory.Session;
  const TReplyItemSource next = [&session] {
    std::string item;
    session.ReadReplyItem(item);
    return item;
  };
  bool readOnly = false;
  // An older server does not send this item. With version 30700 the first item is already the
  // no-locking flag, and reading one more would shift all that follow.
  if (session.GetServerVersion() >= kReadOnlyFlagServerVersion) readOnly = ByteItem(next()) != 0;
  const bool noLocking = ByteItem(next()) != 0;
  const std::string header = next();
  std::vector<std::string> descriptors;
  // The field count sits at offset 23, so it is read only from a full 127-byte header. Any other
  // size goes to ReadRemoteHeader with no descriptors.
  if (header.size() == kDatHeaderSize) {
    const std::uint16_t count = filebytes::GetU16(reinterpret_cast<const std::uint8_t*>(header.data()) + kDhFieldCount);
    // Checked before the loop, which would otherwise ask for up to 65535 items on the word of a
    // bad header.
    if (count > kMaxFieldCount) Raise(KIRI_HEADERCORRUPT);
    for (std::uint16_t i = 0; i < count; ++i) descriptors.push_back(next());
  }
  DataFile->ReadRemoteHeader(header, descriptors);
  IndexFile->ReadRemoteHeader(next());
  BlobFile->ReadRemoteHeader(next());
  // A table that cannot be locked cannot be changed either, so no-locking implies read-only, as in
  // OpenFiles.
  ReadOnly = readOnly || noLocking;
  NoLocking = noLocking;
}

void TDataTable::ReadRemoteCounters() {
  TDataSession& session = Directory.Session;
  ReadCursorCounters([&session] {
    std::string item;
    session.ReadReplyItem(item);
    return item;
  });
}

void TDataTable::ReadCursorCounters(const TReplyItemSource& items) {
  // Each item is read in its own statement because C++ leaves the evaluation order of function
  // arguments open; reading them inside the call below could swap them.
  const std::int32_t recordCount = Int32Item(items());
  const std::int32_t lastAutoInc = Int32Item(items());
  const double writeStamp = DoubleItem(items());
  DataFile->ReadRemoteCounters(recordCount, lastAutoInc, writeStamp);
  IndexFile->ReadRemoteCounters(Int32Item(items()));
}

// --- Table locks ---------------------------------------------------------------------

void TDataTable::TakeSlots(std::int32_t& slot, std::int32_t& blobSlot) {
  slot = IndexFile->LockSlot();
  if (slot == 0) Raise(KIRI_LOCKTIMEOUT);
  if (BlobFileInUse()) {
    blobSlot = BlobFile->LockShared();
    if (blobSlot == 0) {
      // The lock counts only as a pair. When the BLOB slot is refused, the index slot goes back,
      // so the caller is left with nothing to undo.
      IndexFile->UnlockSlot(slot);
      slot = 0;
      Raise(KIRI_LOCKTIMEOUT);
    }
  }
}

// Gives back in the reverse order of TakeSlots. Both are tried even if the first fails, and both
// numbers become 0, so a second call does nothing.
bool TDataTable::ReleaseSlots(std::int32_t& slot, std::int32_t& blobSlot) {
  bool ok = true;
  if (blobSlot != 0) {
    ok = BlobFile->UnlockShared(blobSlot) && ok;
    blobSlot = 0;
  }
  if (slot != 0) {
    ok = IndexFile->UnlockSlot(slot) && ok;
    slot = 0;
  }
  return ok;
}

// The read and the statement lock: the same slots in the .IDX and .BLB files,
// skipped whenever a lock that keeps writers out is held already (S1).
bool TDataTable::TakeSharedLock(bool& held, std::int32_t& slot, std::int32_t& blobSlot) {
  // False means either no change seen or no lock needed; the caller cannot tell which, and need
  // not, as the unlock looks at the held flag.
  if (StatementLockHeld || TransactionLockHeld || WriteLockHeld || ReadLockHeld || !TakesLocks()) return false;
  TakeSlots(slot, blobSlot);
  held = true;
  try {
    // If the change check fails, the lock just taken is given back before the error goes on, since
    // the caller will not know it had one.
    return CheckForChanges();
  } catch (...) {
    ReleaseSlots(slot, blobSlot);
    held = false;
    throw;
  }
}

void TDataTable::ReleaseSharedLock(bool& held, std::int32_t& slot, std::int32_t& blobSlot) {
  if (!held) return;
  // Cleared before the release, so a failed unlock is reported once and the lock is not taken for
  // held afterwards.
  held = false;
  if (!ReleaseSlots(slot, blobSlot)) Raise(KIRI_UNLOCKFAILED);
}

// The read and the statement lock share one implementation but keep their own flag and slots, and
// one is not taken while the other is held. A ReadLock under a statement lock therefore takes
// nothing, and its ReadUnlock leaves the statement lock alone.
bool TDataTable::ReadLock() { return TakeSharedLock(ReadLockHeld, ReadSlot, BlobReadSlot); }

void TDataTable::ReadUnlock() { ReleaseSharedLock(ReadLockHeld, ReadSlot, BlobReadSlot); }

bool TDataTable::StatementReadLock() { return TakeSharedLock(StatementLockHeld, StatementSlot, BlobStatementSlot); }

void TDataTable::StatementReadUnlock() { ReleaseSharedLock(StatementLockHeld, StatementSlot, BlobStatementSlot); }

// A writer that waits for the readers to leave holds the header byte while it
// waits for the exclusive ranges, as does another user's transaction: the
// take gives way while the byte is held elsewhere, so that batches read back
// to back cannot keep a writer out.
TTryLockResult TDataTable::TryStatementReadLock(bool& changed) {
  changed = false;
  // NotNeeded tells the caller it may go on without a lock of its own; Refused means another user
  // is in the way and the caller may try again later.
  if (StatementLockHeld || TransactionLockHeld || WriteLockHeld || ReadLockHeld || !TakesLocks())
    return TTryLockResult::NotNeeded;
  if (!DataFile->LockOrUnlockRegion(true, kDatHeaderLockByte, 1)) return TTryLockResult::Refused;
  StatementSlot = TryLockReadSlot(*IndexFile);
  if (StatementSlot != 0 && BlobFileInUse()) BlobStatementSlot = TryLockReadSlot(*BlobFile);
  const bool refused = StatementSlot == 0 || (BlobFileInUse() && BlobStatementSlot == 0);
  // The header byte only guards the moment of taking the slots; it is given back at once, whether
  // they were granted or not.
  const bool headerReleased = DataFile->UnlockHeader();
  // All or nothing: if the index slot was granted and the BLOB slot refused, the index slot is
  // released again before the refusal is reported.
  if (refused || !headerReleased) {
    const bool released = ReleaseSlots(StatementSlot, BlobStatementSlot);
    if (!released || !headerReleased) Raise(KIRI_UNLOCKFAILED);
    return TTryLockResult::Refused;
  }
  StatementLockHeld = true;
  try {
    changed = CheckForChanges();
  } catch (...) {
    ReleaseSlots(StatementSlot, BlobStatementSlot);
    StatementLockHeld = false;
    throw;
  }
  return TTryLockResult::Taken;
}

// Takes the header byte, then the index range, then the BLOB range, and on a failure gives back
// what it has in reverse. The result is true when another user's change was noticed.
bool TDataTable::WriteLock() {
  if (WriteLockHeld || !TakesLocks()) return false;
  // A transaction already holds the header byte, so it is neither taken nor given back here.
  const bool takeHeader = !TransactionLockHeld;
  if (takeHeader && !DataFile->LockHeader()) Raise(KIRI_LOCKTIMEOUT);
  if (!IndexFile->LockExclusive()) {
    if (takeHeader) DataFile->UnlockHeader();
    Raise(KIRI_LOCKTIMEOUT);
  }
  const bool blob = BlobFileInUse();
  if (blob && !BlobFile->LockExclusive()) {
    IndexFile->UnlockExclusive();
    if (takeHeader) DataFile->UnlockHeader();
    Raise(KIRI_LOCKTIMEOUT);
  }
  WriteLockHeld = true;
  // TransactionLock ran the change check when it took the byte. Running it again now could only
  // put the uncommitted buffers of this transaction at risk.
  if (!takeHeader) return false;
  try {
    return CheckForChanges();
  } catch (...) {
    if (blob) BlobFile->UnlockExclusive();
    IndexFile->UnlockExclusive();
    DataFile->UnlockHeader();
    WriteLockHeld = false;
    throw;
  }
}

// All ranges are tried even when one fails, and the error is raised at the end. The header byte
// stays if a transaction still holds it, and TransactionUnlock gives it back later.
void TDataTable::WriteUnlock() {
  if (!WriteLockHeld) return;
  WriteLockHeld = false;
  bool ok = true;
  if (BlobFileInUse()) ok = BlobFile->UnlockExclusive() && ok;
  ok = IndexFile->UnlockExclusive() && ok;
  if (!TransactionLockHeld) ok = DataFile->UnlockHeader() && ok;
  if (!ok) Raise(KIRI_LOCKTIMEOUT);
}

void TDataTable::TransactionLock() {
  if (TransactionLockHeld || NoLocking) return;
  // Remote and exclusive tables take no byte but still set the flag, because WriteLock and the
  // record lock methods go by it.
  const bool local = !IsRemote() && !Exclusive;
  if (local && !DataFile->LockHeader()) Raise(KIRI_LOCKTIMEOUT);
  TransactionLockHeld = true;
  if (!local) return;
  try {
    // Brings the images up to date before the transaction makes its first change; with the byte
    // held, the check in WriteLock can be left out.
    CheckForChanges();
  } catch (...) {
    DataFile->UnlockHeader();
    TransactionLockHeld = false;
    throw;
  }
}

void TDataTable::TransactionUnlock() {
  if (!TransactionLockHeld) return;
  TFirstError error;
  if (!IsRemote() && !Exclusive && !DataFile->UnlockHeader()) {
    error.Try([&] { Raise(KIRI_LOCKTIMEOUT); });
  }
  // Must be cleared before the record locks are released: while it is set, UnlockRecord only notes
  // the release for later and the bytes would stay locked.
  TransactionLockHeld = false;
  if (!Exclusive) error.Try([&] { ReleaseRecordLocks(true); });
  error.Rethrow();
}

// --- Record locks --------------------------------------------------------------------

void TDataTable::PrepareBitmap(TRecordsBitmap& bitmap, std::int32_t number) {
  // Never shrinks: a lock this process holds is never forgotten while the
  // image of a table another user emptied is smaller for a moment. Grows to
  // a number beyond the table only for a record that is being locked (every
  // such number has a lock byte, so it is in range).
  std::int32_t wanted = std::max(bitmap.RecordCount, DataFile->GetLastRecordNumber() + 1);
  // The base size is the next record number, so the record about to be appended fits. With 10
  // records the bitmap covers 11; locking record 50 makes it 50. Callers that only look something
  // up pass 0.
  if (number > 0 && number <= kMaxRecordNumber + 1) wanted = std::max(wanted, number);
  if (wanted != bitmap.RecordCount) bitmap.SetRecordCount(wanted);
}

void TDataTable::MarkRecordLocked(std::int32_t number) {
  PrepareBitmap(LockedRecords, number);
  PrepareBitmap(DeferredUnlocks, number);
  LockedRecords.IncludeRecord(number);
  // A fresh lock cancels a release still waiting from earlier in the transaction.
  DeferredUnlocks.ExcludeRecord(number);
}

void TDataTable::ClearRecordLocked(std::int32_t number) {
  PrepareBitmap(LockedRecords, 0);
  PrepareBitmap(DeferredUnlocks, 0);
  LockedRecords.ExcludeRecord(number);
  DeferredUnlocks.ExcludeRecord(number);
}

bool TDataTable::IsRecordLocked(std::int32_t number) {
  PrepareBitmap(LockedRecords, 0);
  return LockedRecords.IsRecordSet(number);
}

// Only bookkeeping: this bitmap is kept apart from LockedRecords and no lock byte is touched.
void TDataTable::MarkCursorLocked(std::int32_t number) {
  PrepareBitmap(CursorLockedRecords, number);
  CursorLockedRecords.IncludeRecord(number);
}

void TDataTable::ClearCursorLocked(std::int32_t number) {
  PrepareBitmap(CursorLockedRecords, 0);
  CursorLockedRecords.ExcludeRecord(number);
}

bool TDataTable::IsCursorLocked(std::int32_t number) {
  PrepareBitmap(CursorLockedRecords, 0);
  return CursorLockedRecords.IsRecordSet(number);
}

bool TDataTable::IsUnlockDeferred(std::int32_t number) {
  PrepareBitmap(DeferredUnlocks, 0);
  return DeferredUnlocks.IsRecordSet(number);
}

bool TDataTable::LockRecord(std::int32_t number) {
  // With an exclusive or unlocked table nothing is marked, and UnlockRecord returns early under
  // the same condition, so the calls stay paired.
  if (Exclusive || NoLocking) return false;
  // Record 0 is none; beyond the largest table there is no lock byte.
  if (number <= 0 || number > kMaxRecordNumber + 1) Raise(KIRI_RECLOCKFAILED);
  if (TransactionLockHeld && IsRecordLocked(number)) {
    // The transaction still holds the byte; locked again, the record is the
    // cursor's once more and is not released with the deferred ones.
    PrepareBitmap(DeferredUnlocks, 0);
    DeferredUnlocks.ExcludeRecord(number);
    return false;
  }
  bool changed = false;
  if (!IsRemote()) {
    const TDataSession& session = Directory.Session;
    // The read lock lets the table notice other users' changes before the record is locked. It is
    // still held on return, so giving it back is left to the caller.
    if (!GetFileSettings().StrictChangeDetection) changed = ReadLock();
    int failures = 0;
    while (!DataFile->LockRecord(number)) {
      // The read lock is not held while waiting, so that the holder can write.
      ReadUnlock();
      // The first try is not counted as a retry: with a retry count of 3 there are four tries and
      // three waits, and the fourth failure raises. No read lock is held at that point.
      if (++failures > session.GetLockRetryCount()) Raise(KIRI_RECLOCKFAILED);
      os::Fs().Sleep(session.GetLockWaitTime());
      // ReadLock stands first so that it runs even when a change was already seen; once true, the
      // result stays true through later rounds.
      changed = ReadLock() || changed;
    }
  }
  MarkRecordLocked(number);
  return changed;
}

void TDataTable::UnlockRecord(std::int32_t number) {
  if (Exclusive || NoLocking) return;
  if (number <= 0) Raise(KIRI_UNLOCKFAILED);
  // Other users must not get at a record whose change is not yet committed, so the byte is kept
  // and the release noted. TransactionUnlock or an interval commit carries it out.
  if (TransactionLockHeld) {
    // Only a record this process holds can be released later.
    PrepareBitmap(DeferredUnlocks, 0);
    if (IsRecordLocked(number)) DeferredUnlocks.IncludeRecord(number);
    return;
  }
  if (!IsRecordLocked(number)) Raise(KIRI_UNLOCKFAILED);
  // The byte goes before the mark. If the file refuses, the record stays marked as locked and a
  // later release can still find it.
  if (!IsRemote() && !DataFile->UnlockRecord(number)) Raise(KIRI_UNLOCKFAILED);
  ClearRecordLocked(number);
}

// Goes through all locked records, or with onlyDeferred just those whose release was put off. It
// frees bytes only while TransactionLockHeld is off, since UnlockRecord otherwise defers. One
// failed record does not stop the rest.
void TDataTable::ReleaseRecordLocks(bool onlyDeferred) {
  TFirstError error;
  std::int32_t number = 0;
  std::int32_t position = 0;
  while (LockedRecords.FindNextRecords(number, 1, position)) {
    if (onlyDeferred && !DeferredUnlocks.IsRecordSet(number)) continue;
    const std::int32_t current = number;
    error.Try([&] { UnlockRecord(current); });
  }
  if (onlyDeferred) {
    // What is not locked needs no deferred release.
    number = 0;
    while (DeferredUnlocks.FindNextRecords(number, 1, position)) {
      if (!LockedRecords.IsRecordSet(number)) DeferredUnlocks.ExcludeRecord(number);
    }
  }
  error.Rethrow();
}

// --- Transaction steps ---------------------------------------------------------------

void TDataTable::StartTransaction() {
  if (ReadOnly || InTransaction) return;
  if (!IsRemote()) {
    // Rollback works by dropping the buffers, so changes made before the transaction have to be in
    // the file by now, or they would be lost with it.
    if (Exclusive) FlushBuffers(false, false, false, false, false);
    if (IndexFile->IsOpen()) IndexFile->FlushPages(true);
  }
  InTransaction = true;
  TransactionLockHeld = false;
  try {
    TransactionLock();
  } catch (...) {
    // Without the lock there is no transaction; left set, the flag would keep later write-outs
    // from reaching the files.
    InTransaction = false;
    throw;
  }
}

void TDataTable::CommitWriteLock() {
  if (IsRemote() || ReadOnly || !InTransaction) return;
  // First step of a commit: readers and writers are shut out before CommitWrite touches a file.
  // The locks stay until EndCommit, or until Rollback if the write fails.
  WriteLock();
}

void TDataTable::CommitWrite(bool endTransaction, bool osFlush) {
  if (IsRemote() || ReadOnly || !InTransaction) return;
  // FlushBuffers would only mark headers while this is set, so it is off for the write-out. It is
  // put back on success and on failure, because EndCommit and Rollback do nothing without it.
  InTransaction = false;
  try {
    // The caches are trimmed only by the commit that ends the transaction; an interval commit
    // keeps them filled.
    FlushBuffers(endTransaction, false, false, false, osFlush);
    if (IndexFile->IsOpen()) IndexFile->FlushPages(true);
  } catch (...) {
    InTransaction = true;
    throw;
  }
  InTransaction = true;
}

void TDataTable::EndCommit(bool endTransaction) {
  if (!InTransaction) return;
  TFirstError error;
  if (endTransaction) {
    // WriteUnlock goes first, while TransactionLockHeld still tells it to leave the header byte;
    // TransactionUnlock then releases that byte once. In the other order it would be unlocked
    // twice.
    if (!IsRemote()) error.Try([&] { WriteUnlock(); });
    error.Try([&] { TransactionUnlock(); });
    InTransaction = false;
    error.Rethrow();
    return;
  }
  // An interval commit: the deferred records are released now, and the table
  // stays in its transaction with the header byte.
  InTransaction = false;
  // Off just for the next step, so that UnlockRecord really frees the deferred bytes; the header
  // byte itself is not touched.
  TransactionLockHeld = false;
  error.Try([&] { ReleaseRecordLocks(true); });
  InTransaction = true;
  // Set again before WriteUnlock, which would otherwise give the header byte away in the middle of
  // the transaction.
  TransactionLockHeld = true;
  if (!IsRemote()) error.Try([&] { WriteUnlock(); });
  error.Rethrow();
}

void TDataTable::Rollback() {
  if (ReadOnly || !InTransaction) return;
  InTransaction = false;
  TFirstError error;
  if (!IsRemote()) {
    error.Try([&] {
      // Caches are dropped and headers read back while the locks are still held, so no other user
      // can write in between.
      DropBuffers(true, true);
      if (IndexFile->IsOpen()) IndexFile->DropCachedPages(true);
    });
    // Also the write locks a failed commit took: a rollback leaves none behind.
    error.Try([&] { WriteUnlock(); });
  }
  // Runs even if the re-read failed, so that the header byte and the deferred record locks do not
  // outlive the transaction.
  error.Try([&] { TransactionUnlock(); });
  error.Rethrow();
}

// --- BLOB chains -----------------------------------------------------------------------

bool TDataTable::FreeChain(std::int32_t& firstBlock, std::int32_t stamp, std::int32_t recordNumber, bool force) {
  // With no BLOB file in use there is no chain to free, and the call still reports success.
  if (BlobFileInUse()) BlobFile->FreeChain(firstBlock, stamp, recordNumber, force);
  return true;
}

bool TDataTable::FreeRestOfChain(TBlock* block, bool force, std::int32_t stamp, std::int32_t count) {
  if (BlobFileInUse()) {
    BlobFile->FreeRestOfChain(block, force, stamp, count);
  } else {
    // The block is given back even when there is nothing to free, as the caller hands it over in
    // both cases.
    BlobFile->ReleaseBlock(block);
  }
  return true;
}

}  // namespace kiri
