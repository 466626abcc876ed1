// The cursor's lifecycle: creation, options, opening, closing, cloning and
// refreshing; its field descriptors, the pass-throughs to the shared table,
// the event slots and the cursor-level lock wrappers.

#include "db/engine/DataCursor.h"

#include <exception>

#include "db/engine/FileBytes.h"
#include "db/support/ExpParser.h"
#include "db/support/Names.h"
#include "db/support/Pools.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

// Keeps the first failure of a sequence that tries every step.
class TFirstError {
 public:
  // Runs a step and holds back whatever it throws, so the caller goes on to its next step. Only
  // the first exception is kept; a later one is dropped.
  template <class F>
  void Try(F&& step) {
    try {
      step();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }
  // Call it after the last step. It does nothing when no step failed; otherwise the kept exception
  // continues with its original type.
  void Rethrow() const {
    if (First) std::rethrow_exception(First);
  }

 private:
  std::exception_ptr First;
};

constexpr int kOriginRoom = kFdOriginRoom;

// Writes a short string into the descriptor's raw bytes, starting at the given byte offset and
// bounded by the room of an origin field.
void PutOrigin(TFieldDesc& desc, int offset, std::string_view text) {
  filebytes::PutShortString(&desc.Bytes[static_cast<std::size_t>(offset)], kOriginRoom, text);
}

}  // namespace

// --- Lifecycle --------------------------------------------------------------------------

TDataCursor::TDataCursor(TDataDirectory& directory, bool noServerCursor)
    : Directory(directory),
      VisibleBitmap(AcquireRecordsBitmap()),
      RangeBitmap(AcquireRecordsBitmap()),
      InUseBitmap(AcquireRecordsBitmap()),
      StopWords(0, 0),
      FilterParser(std::make_unique<TExpressionParser>(this)) {
  StopWords.SetDuplicates(TDuplicates::dupIgnore);
  StopWords.SetSorted(true);
  // The bitmaps are acquired, not constructed here, so they are set to zero records before
  // anything reads them.
  for (auto* bitmap : {VisibleBitmap.get(), RangeBitmap.get(), InUseBitmap.get()}) bitmap->SetRecordCount(0);
  if (IsRemote() && !noServerCursor) CreateServerCursor();
}

// A destructor must not let an exception out, as that would end the program, so the close is
// guarded. On a cursor that is not open, Close returns at once. The bitmaps go back last because
// Close still resets their record counts.
TDataCursor::~TDataCursor() {
  try {
    Close(true);
  } catch (...) {
    // The cursor goes all the same; what the close could not release goes
    // with the shared table.
  }
  if (IsRemote() && !IsResultTable) FreeServerCursor();
  ReleaseRecordsBitmap(VisibleBitmap);
  ReleaseRecordsBitmap(RangeBitmap);
  ReleaseRecordsBitmap(InUseBitmap);
}

bool TDataCursor::IsRemote() const { return Directory.Session.IsRemote(); }

std::string TDataCursor::GetDatabaseName() const { return Directory.GetDatabaseName(); }

std::int64_t TDataCursor::GetServerVersion() const { return Directory.Session.GetServerVersion(); }

std::uint16_t TDataCursor::GetProgressPercentStep() const { return Directory.Session.GetProgressPercentStep(); }

// Adds the database and table names, so callers pass only what is specific to the error. It must
// not return: lookups such as FindFieldDescByNumber end with this call and have no return value
// after it.
void TDataCursor::Raise(TEngineErrorCode code, std::string_view field, std::string_view index,
                        std::string_view extra) const {
  RaiseEngineError(code, {}, {}, GetDatabaseName(), TableName, field, index, extra);
}

// A code of 0 means success and passes silently; any other code is raised with the text as its
// extra part.
void TDataCursor::CheckError(TEngineErrorCode code, std::string_view text) const {
  if (code != 0) Raise(code, {}, {}, text);
}

void TDataCursor::CheckFieldError(TEngineErrorCode code, std::string_view fieldName) const {
  if (code != 0) Raise(code, fieldName);
}

void TDataCursor::RaiseNotBuilt(std::string_view operation) const {
  Raise(KIRI_INTERNALLIMIT, {}, {}, std::string(operation) + ": not built yet");
}

void TDataCursor::RaiseRemote(std::string_view operation) const {
  // The connection is checked first, so a failure there is reported in place of the not-built
  // error.
  Directory.CheckConnected();
  RaiseNotBuilt(std::string("remote ") + std::string(operation));
}

// --- Options ----------------------------------------------------------------------------

void TDataCursor::SetTableName(std::string_view name) {
  RequireClosed();
  TableName = ExtractBareFileName(name, ".DAT");
}

// Like its neighbours, this option is read once, when Open fills in its request for the shared
// table. A change on an open cursor would not reach that table, hence the closed check.
void TDataCursor::SetExclusive(bool on) {
  RequireClosed();
  Exclusive = on;
}

void TDataCursor::SetClone(bool on) {
  RequireClosed();
  IsClone = on;
}

void TDataCursor::SetReadOnly(bool on) {
  RequireClosed();
  ReadOnly = on;
}

void TDataCursor::SetInMemory(bool on) {
  RequireClosed();
  InMemory = on;
}

// Has no closed check, unlike the other options. Close reads the flag as it stands then, both to
// decide on closing the server cursor and to pass it to CloseSharedTable.
void TDataCursor::SetResultTable(bool on) { IsResultTable = on; }

void TDataCursor::SetSqlSource(bool on) {
  // Setting the value it already has is accepted even on an open cursor, because this return comes
  // before the closed check. SetTemporary works the same way.
  if (on == IsSqlSource) return;
  RequireClosed();
  IsSqlSource = on;
}

void TDataCursor::SetTemporary(bool on) {
  if (on == IsTemporaryTable) return;
  RequireClosed();
  IsTemporaryTable = on;
}

void TDataCursor::SetSuppressAutoInc(bool on) {
  // HasAutoIncField is filled in while the table is opened and cleared by Close, so on a closed
  // cursor this call has no effect.
  if (!HasAutoIncField || on == SuppressAutoInc) return;
  // The server is told first; if that throws, the local flag keeps its old value.
  if (IsRemote()) RemoteSuppressAutoInc(on);
  SuppressAutoInc = on;
}

// --- Open and close ---------------------------------------------------------------------

void TDataCursor::Open(bool alreadyOpenOnServer) {
  // Opening an open cursor is a no-op, so the options need no second look.
  if (Open_) return;
  FieldDescs.clear();
  TSharedTableOpen how;
  how.SqlSource = IsSqlSource;
  how.ResultTable = IsResultTable;
  how.Temporary = IsTemporaryTable;
  how.InMemory = InMemory;
  how.Clone = IsClone;
  how.Exclusive = Exclusive;
  TDataTable* table = nullptr;
  const std::int32_t result = Directory.OpenSharedTable(TableName, how, table);
  // Errors come back as negated codes: a result of -5 raises code 5. Nothing has been stored yet,
  // so there is nothing to close on this path.
  if (result < 0) Raise(static_cast<TEngineErrorCode>(-result));
  Table = table;
  // Set before the rest of the open because Close returns at once when the flag is off. The
  // cleanup in the handler below depends on it to give the shared table back.
  Open_ = true;
  try {
    if (IsRemote()) {
      OpenRemote(alreadyOpenOnServer);
    } else {
      OpenLocal();
    }
  } catch (...) {
    try {
      Close(true);
    } catch (...) {
      // The first error is the one that counts.
    }
    // Rethrows the exception that made the open fail. The inner handler has ended by now, so the
    // outer exception is the current one again, even if Close threw too.
    throw;
  }
}

void TDataCursor::OpenLocal() {
  if (Table->IsReadOnly()) ReadOnly = true;
  // A table that takes no locks forces the cursor to read-only. ReadOnly is only switched on here,
  // so a cursor that asked for read-only keeps it.
  NoLocking = Table->TakesNoLocks();
  if (NoLocking) ReadOnly = true;

  // The shared open has already counted this cursor, so a count of 1 means no other cursor has the
  // table open.
  const bool firstOpen = Table->GetOpenCount() == 1;
  // The check is left to the first opener. It is skipped during a restructure, and also when the
  // table is in a transaction and has been written since it was opened.
  if (!Restructuring && firstOpen && !(Table->InTransactionFlag() && Table->GetWrittenSinceOpen())) {
    // Held around the check and released on both paths. The cursor has no position yet, so the
    // table's own lock is used instead of the cursor's ReadLock, which would try to reposition.
    Table->ReadLock();
    try {
      VerifyTable();
    } catch (...) {
      Table->ReadUnlock();
      throw;
    }
    Table->ReadUnlock();
  }
  if (IsEncrypted()) {
    // Loops until the session knows the table's password. A wrong entry simply leads to another
    // request; only a request that returns false ends the loop with an error.
    while (!Directory.Session.PasswordExists(GetPassword())) {
      if (!RequestPassword()) Raise(KIRI_NOTSUFFTABLERIGHTS);
    }
  }
  LanguageId = Table->GetLanguageId();
  SortId = Table->GetSortId();
  GetLocaleSortMap(LanguageId, SortId, SortMap.data());
  StopWords.LanguageId = LanguageId;
  StopWords.SortId = SortId;
  FieldCount = Table->GetFieldCount();
  RecordSize = Table->GetRecordSize();
  // The baseline that HasTableChanged compares with from now on.
  SaveChangeCounters();
  BuildFieldDescs();

  CurrentRecord = AllocateRecord();
  PageCopy = AllocatePageBuffer();
  CurrentKey.assign(kMaxKeyLength, 0);
  RangeStartKey.assign(kMaxKeyLength, 0);
  RangeEndKey.assign(kMaxKeyLength, 0);
  // With no range set, the bounds cover the whole table: 40 records give positions 1 to 40. An
  // empty table gives 1 to 0, an end below the start.
  RangeActive = false;
  RangeStartPosition = 1;
  RangeEndPosition = Table->GetRecordCount();
  UseBitmap = false;
  ChooseStorage();

  // Runs before an index is selected below. Only the first opener rebuilds; later cursors share
  // the table it left.
  if (Table->IsIndexFileRecreated() && firstOpen) RebuildDeletedIndex();
  // An SQL source starts without an index. Others start on the primary index, which still counts
  // as natural order when the table has no primary key.
  SetCurrentIndexNumber(IsSqlSource ? kNoIndex : kPrimaryIndex);
  if (IsNaturalOrder()) {
    // Natural order has no index to walk, so the open prepares the bitmaps here. RunRead hands
    // back the lambda's result, as Clone uses it; the 0 is a filler that nobody reads.
    RunRead(false, [this] {
      UseBitmap = true;
      ComputeRangePositions();
      RebuildFilterBitmaps();
      FinishVisibleBitmap();
      return 0;
    });
  }
  SetToBegin();
}

void TDataCursor::ChooseStorage() {
  // The one place where the local or the remote form is chosen.
  if (IsRemote()) {
    BlobStorage = MakeRemoteBlobStorage();
  } else {
    BlobStorage = std::make_unique<TLocalBlobStorage>(Table->GetBlobFile(), *this);
  }
}

// Copies the table's descriptors into the cursor, which may later hold others, and derives the
// three flags from them. One matching field is enough to set a flag.
void TDataCursor::BuildFieldDescs() {
  HasAutoIncField = HasValidityChecks = HasDefaults = false;
  FieldDescs.assign(FieldCount, TFieldDesc{});
  ComputedExpressions.assign(FieldCount, nullptr);
  // On the server side the origin is the database's name; elsewhere it is its path.
  const std::string origin =
      Directory.Session.IsServerSide() ? Directory.Name : Directory.Path;
  for (std::uint16_t i = 1; i <= FieldCount; ++i) {
    // Fields are numbered from 1 and stored from 0, so field 3 lies at index 2.
    TFieldDesc& desc = FieldDescs[i - 1u];
    Table->GetFieldDesc(i, desc);
    if (desc.IsAutoInc()) HasAutoIncField = true;
    if (desc.Required() || !desc.Minimum().empty() || !desc.Maximum().empty()) HasValidityChecks = true;
    if (!desc.Default().empty()) HasDefaults = true;
    // An ordinary table gets the full origin: "table.field", field number and database. A result
    // table that is not an SQL source gets only the number, and one that is keeps the descriptor
    // as the table gave it. FindOriginFieldDesc reads this number.
    if (!IsResultTable) {
      PutOrigin(desc, kFdOrigin, TableName + "." + desc.Name());
      filebytes::PutU16(&desc.Bytes[kFdOriginFieldNumber], desc.FieldNumber());
      PutOrigin(desc, kFdOriginDatabase, origin);
    } else if (!IsSqlSource) {
      filebytes::PutU16(&desc.Bytes[kFdOriginFieldNumber], desc.FieldNumber());
    }
  }
}

// The two lists run in parallel, one entry for a field, so they are emptied together.
void TDataCursor::FreeFieldDescs() {
  FieldDescs.clear();
  ComputedExpressions.clear();
}

// Takes the cursor back to its closed state. Steps wrapped in error.Try may fail without stopping
// the rest; the first of their errors is raised at the very end, when Open_ is already off.
void TDataCursor::Close(bool discard) {
  if (!Open_) return;
  TFirstError error;
  if (IsRemote() && !IsResultTable) CloseServerCursor();
  error.Try([&] { FreeAllBlobs(true, IsRemote()); });
  DropAllFilters();
  FilterEvaluator.reset();
  UseBitmap = false;
  for (auto* bitmap : {VisibleBitmap.get(), RangeBitmap.get(), InUseBitmap.get()}) bitmap->SetRecordCount(0);
  VisibleCount = 0;
  VisibleInStep = false;
  VisibleCurrent = false;
  InUseWhole = false;
  RangeActive = false;
  RangeStartKey.clear();
  RangeEndKey.clear();
  CurrentKey.clear();
  if (Table && LockedRecord != 0) {
    // The cursor's own record lock goes with it; the table releases the rest
    // at its last close.
    const std::int32_t locked = LockedRecord;
    // The second argument keeps the unlock local, so a remote cursor sends no request to the
    // server for it.
    error.Try([&] { UnlockRecord(locked, true); });
    LockedRecord = 0;
  }
  // FreeRecord goes through Table, so the record has to be given back before the pointer is
  // cleared below.
  if (Table && CurrentRecord) FreeRecord(CurrentRecord);
  CurrentRecord.reset();
  PageCopy.reset();
  CurrentPosition = RangeStartPosition = RangeEndPosition = 0;
  CurrentRecordNumber = 0;
  CurrentSlot = 0;
  AtBof = AtEof = true;
  // Needs the table still attached, and comes before the text parameter flags are reset further
  // down.
  if (Table && !IsRemote()) error.Try([&] { WriteTextIndexParams(); });
  // Dropped ahead of the table because the local form was built on the table's blob file.
  BlobStorage.reset();
  if (Table) {
    TDataTable* table = Table;
    // Cleared before the shared close, so the cursor holds no pointer to the table even if that
    // close reports an error.
    Table = nullptr;
    error.Try([&] {
      const std::int32_t result = Directory.CloseSharedTable(table, discard, IsSqlSource, IsResultTable);
      if (result < 0) Raise(static_cast<TEngineErrorCode>(-result));
    });
  }
  LanguageId = SortId = 0;
  FreeFieldDescs();
  FreeIndexFieldDescs();
  CurrentIndex = kNoIndex;
  FieldCount = RecordSize = 0;
  HasAutoIncField = HasValidityChecks = HasDefaults = HasComputedFields = false;
  PostRefused = false;
  TextParamsLoaded = TextParamsChanged = false;
  // The password callback and the event slots are dropped as well. Whoever reopens the cursor has
  // to set them again.
  PasswordCallback = nullptr;
  PasswordUserData = nullptr;
  OnVerifyProgress = nullptr;
  OnVerifyLog = nullptr;
  OnRepairProgress = nullptr;
  OnRepairLog = nullptr;
  OnIndexProgress = nullptr;
  OnCopyProgress = nullptr;
  OnOptimizeProgress = nullptr;
  OnRestructureProgress = nullptr;
  OnDataLost = nullptr;
  OnImportProgress = nullptr;
  OnExportProgress = nullptr;
  Open_ = false;
  // Comes last so that a caller who gets the error still has a closed cursor, which can be opened
  // again.
  error.Rethrow();
}

// --- Clone and refresh ------------------------------------------------------------------

std::unique_ptr<TDataCursor> TDataCursor::Clone() {
  if (IsRemote()) return RemoteClone();
  return RunRead(true, [this] {
    auto clone = std::make_unique<TDataCursor>(Directory);
    clone->TableName = TableName;
    clone->Exclusive = Exclusive;
    // The clone of an exclusive cursor shares its table with the original, so it opens as a clone.
    // HasTableChanged then keeps watching the counters for it, which it does not do for a plain
    // exclusive cursor. A clone of a shared cursor is an ordinary shared open.
    clone->IsClone = Exclusive;
    clone->ReadOnly = ReadOnly;
    clone->InMemory = InMemory;
    clone->IsResultTable = IsResultTable;
    clone->IsSqlSource = IsSqlSource;
    clone->Open();
    // The descriptors are the table's unless the cursor was given others
    // (computed fields of an SQL result).
    bool same = clone->FieldDescs.size() == FieldDescs.size();
    // Compares the descriptors byte by byte and stops at the first difference. Unequal counts have
    // already settled the matter, so the index stays valid in both lists.
    for (std::size_t i = 0; same && i < FieldDescs.size(); ++i) {
      same = clone->FieldDescs[i].Bytes == FieldDescs[i].Bytes;
    }
    if (!same || HasComputedFields) {
      clone->SetFieldDescs(FieldCount, FieldDescs.data());
      clone->ComputedExpressions = ComputedExpressions;
    }
    // The index comes first because the range keys copied below belong to it.
    clone->SwitchToIndex(CurrentIndex);
    // Range keys have no meaning in natural order, so an active range is carried over only when
    // the clone walks an index.
    if (RangeActive && !clone->IsNaturalOrder()) {
      clone->RunRead(true, [&] {
        clone->SetRangeStartKey(RangeStartKey.data());
        clone->SetRangeEndKey(RangeEndKey.data());
        clone->ActivateRange();
        clone->RefreshRange();
        clone->ResyncToRecord();
        return 0;
      });
    }
    CopyFiltersTo(*clone);
    // The position is taken over last, once index, range and filters are in place.
    clone->SetToCursor(*this);
    return clone;
  });
}

void TDataCursor::Refresh() {
  if (!Open_) return;
  if (IsRemote()) return RemoteRefresh();
  RunRead(false, [this] {
    // A true result means ReadLock has already refreshed the range and gone back to the record.
    // The body is for the other case, which includes exclusive cursors, where no lock is taken at
    // all.
    if (!ReadLock()) {
      // Taken before the range is recomputed, since the positions it yields may differ; the
      // bookmark leads back to the record afterwards.
      const std::vector<std::uint8_t> bookmark = GetBookmark();
      // Bitmaps that match the table as it stands need no rebuild.
      if (BitmapsMatchTable()) {
        ComputeRangePositions();
      } else {
        RefreshRange();
      }
      SeekBookmark(bookmark.data(), true);
      ReadCurrentRecord();
    }
    return 0;
  });
}

// --- Table values -----------------------------------------------------------------------

bool TDataCursor::IsNaturalOrder() const {
  // The primary index number alone does not prove an ordered table: without a primary key it also
  // means natural order.
  return CurrentIndex == kNoIndex || (CurrentIndex == kPrimaryIndex && HasNoPrimaryKey());
}

std::uint16_t TDataCursor::GetBlobFieldCount() const { return Table ? Table->GetBlobFieldCount() : 0; }

std::int32_t TDataCursor::GetLastAutoInc() {
  // An open cursor asks the shared table; a closed one reads the value from the data file's header
  // at a fixed offset. The getters that follow work the same way, so they can be called before
  // Open.
  if (Open_) return Table->GetLastAutoInc();
  return filebytes::GetI32(GetDataHeader().data() + kDhLastAutoInc);
}

std::int32_t TDataCursor::GetBlobBlockSize() {
  if (Open_) return Table->GetBlobBlockSize();
  return filebytes::GetI32(GetDataHeader().data() + kDhBlobBlockSize);
}

std::uint16_t TDataCursor::GetLocaleId() {
  if (Open_) return Table->GetLanguageId();
  return filebytes::GetU16(GetDataHeader().data() + kDhLanguageId);
}

std::uint16_t TDataCursor::GetSortId() {
  if (Open_) return Table->GetSortId();
  return filebytes::GetU16(GetDataHeader().data() + kDhSortId);
}

std::uint16_t TDataCursor::GetUserMajorVersion() {
  if (Open_) return Table->GetUserMajorVersion();
  return filebytes::GetU16(GetDataHeader().data() + kDhUserMajorVersion);
}

std::uint16_t TDataCursor::GetUserMinorVersion() {
  if (Open_) return Table->GetUserMinorVersion();
  return filebytes::GetU16(GetDataHeader().data() + kDhUserMinorVersion);
}

// The payload of one blob block: the block size less the block's own header.
std::int32_t TDataCursor::GetBlobDataSize() { return GetBlobBlockSize() - kBlobBlockHeaderBytes; }

// --- Field descriptors ------------------------------------------------------------------

TFieldDesc TDataCursor::GetFieldDesc(std::uint16_t n) const {
  // During a local restructure n is a field number, which is searched for; otherwise it is a
  // position. The two can differ, so callers must not mix them.
  if (Restructuring && !IsRemote()) return FindFieldDescByNumber(n);
  return GetFieldDescByPosition(n);
}

TFieldDesc TDataCursor::GetTableFieldDesc(std::uint16_t n) const {
  if (Restructuring && !IsRemote()) return FindTableFieldDescByNumber(n);
  return GetTableFieldDescByPosition(n);
}

TFieldDesc TDataCursor::GetTableFieldDescByPosition(std::uint16_t position) const {
  TFieldDesc desc;
  if (!Table || !Table->GetFieldDesc(position, desc)) Raise(KIRI_OUTOFRANGE, std::to_string(position));
  return desc;
}

TFieldDesc TDataCursor::FindTableFieldDescByNumber(std::uint16_t number) const {
  TFieldDesc desc;
  if (!Table || !Table->FindFieldDescByNumber(number, desc)) Raise(KIRI_OUTOFRANGE, std::to_string(number));
  return desc;
}

TFieldDesc TDataCursor::GetFieldDescByPosition(std::uint16_t position) const {
  // Position 0 is refused before the subtraction, which would otherwise wrap round. With 5 fields,
  // 1 to 5 are accepted and 6 raises.
  if (position < 1 || position > FieldDescs.size()) Raise(KIRI_OUTOFRANGE, std::to_string(position));
  return FieldDescs[position - 1u];
}

TFieldDesc TDataCursor::FindFieldDescByNumber(std::uint16_t number) const {
  for (const TFieldDesc& desc : FieldDescs) {
    if (desc.FieldNumber() == number) return desc;
  }
  Raise(KIRI_OUTOFRANGE, std::to_string(number));
}

TFieldDesc TDataCursor::FindFieldDescByName(std::string_view name) const {
  for (const TFieldDesc& desc : FieldDescs) {
    if (SameTextAscii(desc.Name(), name)) return desc;
  }
  Raise(KIRI_OUTOFRANGE, name);
}

bool TDataCursor::FindOriginFieldDesc(std::string_view name, TFieldDesc& desc) const {
  const TFieldDesc own = FindFieldDescByName(name);
  const auto origin = static_cast<std::int16_t>(filebytes::GetU16(&own.Bytes[kFdOriginFieldNumber]));
  // An origin of 0 means the field has no table field behind it; desc is then left untouched. An
  // unknown name does not come back as false but raises in the lookup above.
  if (origin == 0) return false;
  desc = GetTableFieldDesc(static_cast<std::uint16_t>(origin));
  return true;
}

// The form that does not raise by itself for a missing table: the caller gets false and must check
// it before using desc.
bool TDataCursor::FindTableFieldDesc(std::string_view name, TFieldDesc& desc) const {
  return Table && Table->FindFieldDescByName(name, desc);
}

std::uint16_t TDataCursor::GetTableFieldNumber(std::string_view name) const {
  return Table ? Table->GetFieldNumber(name) : 0;
}

void TDataCursor::UpdateTableFieldDesc(std::uint16_t n, const TFieldDesc& desc) {
  if (Table) Table->UpdateFieldDesc(n, desc);
}

std::array<std::uint8_t, 2 * kMaxIndexFields> TDataCursor::GetIndexFieldNumbers(std::uint8_t index) const {
  if (!Table) return {};
  return Table->GetIndexFieldNumbers(index);
}

void TDataCursor::SetSecondaryCount(std::uint8_t count) {
  if (Table) Table->SetSecondaryCount(count);
}

void TDataCursor::SetNoPrimaryKey(bool value) {
  if (Table) Table->SetNoPrimaryKey(value);
}

bool TDataCursor::HasNoPrimaryKey() const { return Table && Table->GetNoPrimaryKey(); }

TIndexDesc TDataCursor::GetIndexDesc(std::uint8_t index) const {
  // No index, no table or a number past the last slot all give an empty descriptor, so callers can
  // ask without checking first.
  if (index == kNoIndex || !Table || index >= kIndexSlotCount) return TIndexDesc{};
  return Table->GetIndexDesc(index);
}

// --- Pass-throughs ----------------------------------------------------------------------

void TDataCursor::SetRootPageNumber(std::int32_t page) { Table->SetRootPageNumber(CurrentIndex, page); }

// This and the page, record and block calls below that go through Table do so without a null
// check, so they need an open cursor.
void TDataCursor::SetTextParamsPageNumber(std::int32_t page) { Table->SetTextParamsPageNumber(page); }

TPage* TDataCursor::NewPage() { return Table->NewPage(*this); }

void TDataCursor::FreePage(TPage* page) { Table->FreePage(*this, page); }

bool TDataCursor::GetRootPage(TPage*& page, bool& changed) { return Table->GetRootPage(*this, page, changed); }

bool TDataCursor::GetPage(std::int32_t number, bool isNew, TPage*& page) {
  return Table->GetPage(*this, number, isNew, page);
}

void TDataCursor::ReleasePage(TPage* page) { Table->ReleasePage(page); }

bool TDataCursor::GetTextParamsPage(TPage*& page) { return Table->GetTextParamsPage(*this, page); }

// The buffer is tied to the table's index file but owned by the caller. Close drops the cursor's
// own copy before it gives up the table.
std::unique_ptr<TPage> TDataCursor::AllocatePageBuffer() {
  return std::make_unique<TPage>(&Table->GetIndexFile());
}

void TDataCursor::FreePageBuffer(std::unique_ptr<TPage>& page) { page.reset(); }

std::unique_ptr<TRecord> TDataCursor::AllocateRecord() { return Table->AllocateRecord(); }

void TDataCursor::FreeRecord(std::unique_ptr<TRecord>& record) { Table->FreeRecord(record); }

void TDataCursor::SetLastAutoInc(std::int32_t value) { Table->SetLastAutoInc(value); }

std::int32_t TDataCursor::NextBlobStamp() { return Table->NextBlobStamp(); }

std::int32_t TDataCursor::GetFreeRecordNumber() const { return Table->GetFreeRecordNumber(); }

void TDataCursor::MarkRecordDeleted(TRecord& record) { Table->DeleteRecord(record); }

TRecord* TDataCursor::GetRecord(std::int32_t number, TMissCheck check, bool readAhead, int direction) {
  return Table->GetRecord(number, check, readAhead, direction, this);
}

void TDataCursor::ReleaseRecord(TRecord* record) { Table->ReleaseRecord(record); }

TRecord* TDataCursor::NewRecord(TMissCheck check) { return Table->AppendRecord(check); }

TBlock* TDataCursor::AllocateBlock() { return Table->AllocateBlock(); }

TBlock* TDataCursor::GetBlock(TMissCheck check, std::int32_t number, std::int32_t count, bool readAhead) {
  return Table->GetBlock(check, number, count, readAhead);
}

void TDataCursor::ReleaseBlock(TBlock* block) { Table->ReleaseBlock(block); }

void TDataCursor::DropBuffers(bool trim, bool reread) { Table->DropBuffers(trim, reread); }

std::int32_t TDataCursor::GetRecordLink(const std::uint8_t* record) { return filebytes::GetI32(record + kRecLink); }

std::int32_t TDataCursor::GetRecordAutoInc(const std::uint8_t* record) {
  return filebytes::GetI32(record + kRecAutoInc);
}

void TDataCursor::SetRecordAutoInc(std::uint8_t* record, std::int32_t value) {
  filebytes::PutI32(record + kRecAutoInc, value);
}

std::int32_t TDataCursor::GetBlobStamp(const TFieldDesc& field, const std::uint8_t* record) {
  // The stamp is a 32-bit value 5 bytes into the blob field: for a field at offset 20 it takes
  // bytes 25 to 28 of the record. SetBlobStamp writes the same place, so both must change
  // together.
  return filebytes::GetI32(record + field.Offset() + 5);
}

void TDataCursor::SetBlobStamp(const TFieldDesc& field, std::uint8_t* record, std::int32_t stamp) {
  filebytes::PutI32(record + field.Offset() + 5, stamp);
}

// The first block is passed by reference, so the table can change the caller's copy of it. Without
// a table nothing happens.
void TDataCursor::FreeBlobChain(std::int32_t& firstBlock, std::int32_t stamp, bool force, std::int32_t recordNumber) {
  if (Table) Table->FreeChain(firstBlock, stamp, recordNumber, force);
}

void TDataCursor::FreeBlobChainRest(TBlock* block, bool force, std::int32_t stamp, std::int32_t count) {
  if (Table) Table->FreeRestOfChain(block, force, stamp, count);
}

// --- Events -----------------------------------------------------------------------------

void TDataCursor::DoVerifyProgress(std::string_view step, std::uint16_t percent) {
  // An empty slot is skipped, here and in the other event calls, so the engine can report without
  // asking whether anyone listens.
  if (OnVerifyProgress) OnVerifyProgress(*this, step, percent);
}

void TDataCursor::DoVerifyLog(std::string_view text) {
  if (OnVerifyLog) OnVerifyLog(*this, text);
}

void TDataCursor::DoRepairProgress(std::string_view step, std::uint16_t percent) {
  if (OnRepairProgress) OnRepairProgress(*this, step, percent);
}

void TDataCursor::DoRepairLog(std::string_view text) {
  if (OnRepairLog) OnRepairLog(*this, text);
}

void TDataCursor::DoIndexProgress(std::uint16_t percent) {
  if (OnIndexProgress) OnIndexProgress(*this, percent);
}

void TDataCursor::DoCopyProgress(std::uint16_t percent) {
  if (OnCopyProgress) OnCopyProgress(*this, percent);
}

void TDataCursor::DoOptimizeProgress(std::uint16_t percent) {
  if (OnOptimizeProgress) OnOptimizeProgress(*this, percent);
}

void TDataCursor::DoRestructureProgress(std::uint16_t percent) {
  if (OnRestructureProgress) OnRestructureProgress(*this, percent);
}

// The handler answers through the two references. With no handler they keep the caller's values,
// so the caller must set its defaults before the call.
void TDataCursor::DoDataLost(TDataLossCause cause, std::string_view context, bool& continueOn, bool& stopAsking) {
  if (OnDataLost) OnDataLost(*this, cause, context, continueOn, stopAsking);
}

void TDataCursor::DoImportProgress(std::uint16_t percent) {
  if (OnImportProgress) OnImportProgress(*this, percent);
}

void TDataCursor::DoExportProgress(std::uint16_t percent) {
  if (OnExportProgress) OnExportProgress(*this, percent);
}

// --- Locks and write-out ----------------------------------------------------------------

bool TDataCursor::HasTableChanged() const {
  // A plain exclusive cursor has no other cursor to watch for, and a table without locks is not
  // tracked; both report no change. A clone of an exclusive cursor is still compared.
  if (!Table || NoLocking || (Exclusive && !IsClone)) return false;
  // Any difference counts, not just a higher number: saved 7 against a current 8 in one of the
  // three counters is enough.
  return SavedDataCounter != Table->GetDataChangeCounter() || SavedIndexCounter != Table->GetIndexChangeCounter() ||
         SavedBlobCounter != Table->GetBlobChangeCounter();
}

void TDataCursor::SaveChangeCounters() {
  if (!Table) return;
  SavedDataCounter = Table->GetDataChangeCounter();
  SavedIndexCounter = Table->GetIndexChangeCounter();
  SavedBlobCounter = Table->GetBlobChangeCounter();
}

void TDataCursor::RestorePosition(const std::vector<std::uint8_t>& bookmark) {
  for (;;) {
    try {
      // Saved before the refresh, so a change that arrives during it still differs from the saved
      // values and is noticed at the next check. Each new pass saves them again.
      SaveChangeCounters();
      RefreshRange();
      SeekBookmark(bookmark.data(), true);
      return;
    } catch (const TChangeSeen&) {
      // Seen while the headers were refreshed once more: again on them.
    }
  }
}

void TDataCursor::Reposition(const std::vector<std::uint8_t>& bookmark) {
  RestorePosition(bookmark);
  ReadCurrentRecord();
}

// The bookmark is built as the argument, thus before the range is refreshed under it.
void TDataCursor::RepositionAfterChange() { Reposition(GetBookmark()); }

// Takes a lock and brings the cursor up to date if the table has changed. The result tells whether
// the cursor was repositioned, not whether a lock was taken: false also covers exclusive cursors
// and tables without locks, where lock is not even called.
template <class Lock>
bool TDataCursor::LockAndReposition(Lock&& lock) {
  if (!Table || Exclusive || NoLocking) return false;
  // Has to come before the lock, which may bring in a newer state of the table.
  const std::vector<std::uint8_t> bookmark = GetBookmark();
  const bool changed = lock();
  // The lock reports what it found changed itself; the counters also catch changes the shared
  // table already knew of but this cursor had not yet seen.
  if (!changed && !HasTableChanged()) return false;
  Reposition(bookmark);
  return true;
}

bool TDataCursor::ReadLock() {
  return LockAndReposition([this] { return Table->ReadLock(); });
}

void TDataCursor::ReadUnlock() {
  if (Table) Table->ReadUnlock();
}

void TDataCursor::WriteLockTable() {
  // Despite the method's name, this takes the table's statement read lock. The table's write lock
  // is taken by BeginWrite.
  LockAndReposition([this] { return Table->StatementReadLock(); });
}

void TDataCursor::WriteUnlockTable() {
  if (Table) Table->StatementReadUnlock();
}

// False means the lock was refused. On true, taken tells whether the caller has a lock to give
// back; it stays false for exclusive, lock-free and remote cursors, which need none here.
bool TDataCursor::TryLockTableForBatch(bool& taken) {
  taken = false;
  if (!Table || Exclusive || NoLocking || IsRemote()) return true;
  const std::vector<std::uint8_t> bookmark = GetBookmark();
  bool changed = false;
  const TTryLockResult result = Table->TryStatementReadLock(changed);
  if (result == TTryLockResult::Refused) return false;
  taken = result == TTryLockResult::Taken;
  if (!changed && !HasTableChanged()) return true;
  try {
    Reposition(bookmark);
  } catch (...) {
    // The caller gets an exception instead of a result, so a lock taken above is released here.
    // Clearing taken keeps a caller that catches the error from releasing it a second time.
    if (taken) {
      try {
        Table->StatementReadUnlock();
      } catch (...) {
        // The reposition's error is the one reported.
      }
      taken = false;
    }
    throw;
  }
  return true;
}

void TDataCursor::BeginWrite() {
  LockAndReposition([this] { return Table->WriteLock(); });
}

void TDataCursor::EndWrite() {
  if (Table) Table->WriteUnlock();
}

void TDataCursor::CheckForChanges() {
  if (!Table || IsRemote()) return;
  // Strict detection goes through the lock, which does its own change check and repositions.
  // Otherwise only the counters are compared, and the cursor moves only if they differ.
  if (Directory.Session.GetFileSettings().StrictChangeDetection) {
    ReadLock();
  } else if (HasTableChanged()) {
    RepositionAfterChange();
  }
}

void TDataCursor::LockRecord(std::int32_t number) {
  if (Exclusive || NoLocking || !Table) return;
  const std::vector<std::uint8_t> bookmark = GetBookmark();
  // 0 stands for the current record. It is resolved before the lock, because repositioning may
  // load another state of the table.
  if (number == 0) number = GetCurrentRecordNumber();
  // The mark sits in the shared table, so a record already locked through any cursor on it, this
  // one included, is refused here.
  if (Table->IsCursorLocked(number)) Raise(KIRI_RECLOCKFAILED);
  const bool changed = Table->LockRecord(number);
  // Marked only after the table's lock succeeded; if that throws, neither the mark nor
  // LockedRecord claims a lock that is not held.
  Table->MarkCursorLocked(number);
  LockedRecord = number;
  // Done last, with the lock already recorded, so if repositioning throws, UnlockRecord or Close
  // can still release it.
  if (changed || HasTableChanged()) Reposition(bookmark);
}

void TDataCursor::UnlockRecord(std::int32_t number, bool localOnly) {
  if (Exclusive || NoLocking || !Table) return;
  if (number == 0) number = GetCurrentRecordNumber();
  // The server is told before the local ownership test, so the request goes out even if
  // LockedRecord does not hold this number.
  if (IsRemote() && !localOnly) RemoteUnlockRecord(number);
  // A record lock belongs to the cursor that took it: another cursor's lock of
  // the same record is never released from here.
  if (number == 0 || number != LockedRecord) return;
  // Cleared before the release, so if the table's unlock throws, the cursor no longer claims the
  // record.
  LockedRecord = 0;
  Table->ClearCursorLocked(number);
  Table->UnlockRecord(number);
}

void TDataCursor::FlushBuffers(bool writeEvenWhenExclusive, bool trim, bool forceDataHeader, bool forceIndexHeader,
                               bool forceBlobHeader) {
  if (IsRemote()) {
    return RemoteFlushBuffers({writeEvenWhenExclusive, trim, forceDataHeader, forceIndexHeader, forceBlobHeader});
  }
  if (!Table) return;
  // An exclusive cursor puts off writing unless the caller insists: the headers are only marked as
  // changed and the caches trimmed. A shared cursor always writes.
  if (!Exclusive || writeEvenWhenExclusive) {
    Table->FlushBuffers(trim, forceDataHeader, forceIndexHeader, forceBlobHeader, false);
  } else {
    Table->MarkHeadersChanged(forceDataHeader, forceIndexHeader, forceBlobHeader);
    Table->TrimCaches();
  }
  // The cursor's own writes may have moved the counters. Saving them here keeps it from taking its
  // own change for another cursor's and repositioning for nothing.
  SaveChangeCounters();
}

}  // namespace kiri
