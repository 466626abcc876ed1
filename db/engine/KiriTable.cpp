/*
 * Binds a dataset to a database through a set of flags, and builds on that a dataset over one
 * table. Setting the first flag finds or opens the database through the session, and clearing the
 * last one gives it back, so work that needs the engine runs while a flag is held. Opening sets a
 * flag, creates the engine cursor, then reads the index definitions to choose the order. Those
 * definitions also serve lookups, master-detail links and table creation, and a property change
 * marks them stale. Cursors must be gone before the flag that holds their database is cleared.
 */
#include "db/engine/KiriTable.h"

#include <algorithm>

#include "db/engine/ComponentMessages.h"
#include "db/engine/ComponentSetup.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/KiriDatabase.h"
#include "db/engine/KiriSession.h"
#include "db/support/EngineError.h"
#include "db/support/FieldTypes.h"
#include "db/support/Names.h"
#include "platform/data/DataMessages.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"

namespace kiri {

namespace {

[[noreturn]] void Fail(std::string_view message) { DatabaseError(std::string(message)); }
[[noreturn]] void Fail(std::string_view pattern, std::string_view name) { DatabaseErrorFmt(pattern, {name}); }

// Field definitions a table holds at most, and the index slots of a table
// definition (slot 32 is the full-text index).
constexpr int kMaxFieldDefs = 1024;
constexpr int kIndexDefSlots = 32;

// Control characters count as blanks too. The unsigned comparison keeps bytes from 0x80 up, which
// would be negative in a signed char and be cut off as blanks.
std::string TrimBlanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// Cuts at each semicolon, trims the pieces and drops empty ones: "A; ;B;" gives A and B, and an
// empty string gives an empty list.
std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The test includes the position at the very end, where an empty last piece is read and dropped.
  // Each round then moves start past the piece and its semicolon, so the loop ends at size + 1.
  while (start <= names.size()) {
    std::size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = TrimBlanks(std::string_view(names).substr(start, end - start));
    if (!name.empty()) out.push_back(std::move(name));
    start = end + 1;
  }
  return out;
}

// Where the file name of a path starts: after its last "\" or ":", characters kept whole.
std::size_t FileNameStart(std::string_view path) {
  std::size_t start = 0;
  // Steps by whole characters, because the second byte of a double-byte Cp932 character can have
  // the value of a backslash and would otherwise split the name.
  for (std::size_t i = 0; i < path.size(); i += CharLenAt(path, i)) {
    // In "C:\data\orders" the last hit is the backslash at 7, so the name starts at 8. With no
    // delimiter the result stays 0 and the whole path is the name.
    if (path[i] == kPathDelimiter || path[i] == kDriveDelimiter) start = i + 1;
  }
  return start;
}

TFieldDesc BuildFieldDesc(const std::string& name, int size, TFieldType type) {
  TFieldDesc desc;
  desc.SetName(name);
  const TEngineTypeCode code = FieldTypeToEngineType(type);
  desc.Bytes[kFdType] = code.Type;
  desc.Bytes[kFdSubType] = code.SubType;
  // A size that a byte cannot hold reaches the engine as one it refuses, never wrapped.
  const auto sizeByte = static_cast<std::uint8_t>(std::clamp(size, 0, 255));
  // Only string and byte types carry a length. For ftBCD the same number means decimals and goes
  // to another byte, and for other types the size is ignored.
  if (type == ftString || type == ftBytes || type == ftVarBytes || type == ftFixedChar) desc.Bytes[kFdSize] = sizeByte;
  if (type == ftBCD) desc.Bytes[kFdDecimals] = sizeByte;
  return desc;
}

}  // namespace

// =====================================================================================
// TKiriDBDataSet
// =====================================================================================

TKiriDBDataSet::TKiriDBDataSet(TComponent* owner) : TKiriDataSet(owner) {}

// An exception must not leave a destructor, so a failed close is swallowed. The release that
// follows drops whatever flags are still set, so that the database does not keep a pointer to a
// destroyed dataset.
TKiriDBDataSet::~TKiriDBDataSet() {
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  ReleaseDatabase();
}

void TKiriDBDataSet::OpenCursor(bool infoQuery) {
  // The flag comes first because creating the cursor needs the database that it binds.
  SetDBFlag(dbfOpened, true);
  TKiriDataSet::OpenCursor(infoQuery);
}

void TKiriDBDataSet::CloseCursor() {
  // Reverse order of opening: the cursor is closed before clearing the flag can let its database
  // go.
  TKiriDataSet::CloseCursor();
  SetDBFlag(dbfOpened, false);
}

void TKiriDBDataSet::CloseForDatabase() { Close(); }

// The flags work as a bit mask of reasons to keep the database. From 0, setting flag 3 binds it
// and gives 8, and flag 5 makes it 40. Clearing 5 returns to 8 and keeps the database; clearing 3
// reaches 0 and releases it.
void TKiriDBDataSet::SetDBFlag(int flag, bool value) {
  const auto bit = static_cast<std::uint16_t>(1u << flag);
  if (value) {
    // Flags are not counted: setting one twice changes nothing, and a single clear drops it.
    if ((DBFlags_ & bit) != 0) return;
    // The bit is stored only after the database has opened. If opening throws, the mask stays 0
    // and the next attempt binds again.
    if (DBFlags_ == 0) {
      EnsureSessionDatabase();
      OpenDatabase();
    }
    DBFlags_ = static_cast<std::uint16_t>(DBFlags_ | bit);
    return;
  }
  if ((DBFlags_ & bit) == 0) return;
  DBFlags_ = static_cast<std::uint16_t>(DBFlags_ & ~bit);
  if (DBFlags_ == 0) ReleaseDatabase();
}

void TKiriDBDataSet::ReleaseDatabase() {
  TKiriDatabase* database = Database_;
  if (database == nullptr) return;
  // The fields are reset before the calls below, so a call that comes back here finds no database
  // and returns at once.
  Database_ = nullptr;
  DBFlags_ = 0;
  database->RemoveDataSet(this);
  // A database the session made for this dataset may go here.
  if (database->Session() != nullptr) database->Session()->CloseDatabase(database);
}

void TKiriDBDataSet::DetachDatabase() {
  // Unlike ReleaseDatabase, this does not ask the session to close the database, since it is
  // already going away.
  if (Database_ != nullptr) Database_->RemoveDataSet(this);
  Database_ = nullptr;
  DBFlags_ = 0;
}

void TKiriDBDataSet::EnsureSessionDatabase() {
  // With no database name there is nothing to look for, and with no session name the default
  // session is the right one already.
  if (DatabaseName_.empty() || SessionName_.empty()) return;
  TKiriSession* session = Sessions().FindSession(SessionName_);
  if (session == nullptr || session->FindOwnedDatabase(DatabaseName_, Owner()) != nullptr) return;
  // A database component that names this session but was bound to the default
  // session before that session existed moves to it now.
  if (TKiriDatabase* database = DefaultSession().FindOwnedDatabase(DatabaseName_, Owner())) {
    database->BindSession(true);
  }
}

void TKiriDBDataSet::OpenDatabase() {
  TKiriSession& session = Sessions().GetSession(SessionName_);
  TKiriDatabase& database = session.OpenDatabase(DatabaseName_, Owner());
  Database_ = &database;
  database.AddDataSet(this);
}

void TKiriDBDataSet::SetDatabaseName(const std::string& name) {
  const std::string value = ConvertSlashesToBackslashes(name);
  // While the component is being loaded the name is only stored: no check for an open dataset and
  // no property-change event.
  if (HasState(csReading)) {
    DatabaseName_ = value;
    DatabaseNameChanged();
    return;
  }
  if (value == DatabaseName_) return;
  CheckInactive();
  // The hook runs before the test below, so a descendant can give up a flag that still holds the
  // database. If one remains, the name may not change.
  BeforeDatabaseNameChange();
  if (Database_ != nullptr) Fail(kmsg::DatabaseOpen);
  DatabaseName_ = value;
  DatabaseNameChanged();
  DataEvent(TDataEvent::dePropertyChange);
}

void TKiriDBDataSet::SetSessionName(const std::string& name) {
  // There is no test for an unchanged name, so even setting the same session again needs a closed
  // dataset.
  CheckInactive();
  SessionName_ = name;
  DataEvent(TDataEvent::dePropertyChange);
}

// =====================================================================================
// TKiriTable
// =====================================================================================

TKiriTable::TKiriTable(TComponent* owner) : TKiriDBDataSet(owner), IndexDefs_(this), MasterLink(this) {
  MasterLink.OnMasterChange = [this](TMasterDataLink&) { MasterChanged(); };
  MasterLink.OnMasterDisable = [this](TMasterDataLink&) { MasterDisabled(); };
}

// Closes here although the base destructor does so too: by then this class's overrides no longer
// take part, and its lookup cursor and design-time table would be left out of the close.
TKiriTable::~TKiriTable() {
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  MasterLink.SetDataSource(nullptr);
  LookupCursor.reset();
}

// --- Properties -----------------------------------------------------------------------

void TKiriTable::DatabaseNameChanged() { InMemory_ = SameTextAscii(TrimName(DatabaseName()), "Memory"); }

void TKiriTable::SetTableName(const std::string& name) {
  // During loading the text is kept as it is, with no slash conversion and no split, so the stored
  // database name is not overwritten.
  if (HasState(csReading)) {
    TableName_ = name;
    return;
  }
  const std::string value = ConvertSlashesToBackslashes(name);
  if (value == TableName_) return;
  CheckInactive();
  if (NameContainsPath(value)) {
    const std::size_t start = FileNameStart(value);
    // "C:\data\orders" sets the database name to "C:\data\" and leaves "orders" as the table name.
    // For an in-memory table the path is dropped and the database name stays.
    if (!InMemory_ && !value.empty()) SetDatabaseName(value.substr(0, start));
    TableName_ = value.substr(start);
  } else {
    TableName_ = value;
  }
  DataEvent(TDataEvent::dePropertyChange);
}

void TKiriTable::SetExclusive(bool on) {
  if (on == Exclusive_) return;
  CheckInactive();
  Exclusive_ = on;
}

void TKiriTable::SetReadOnly(bool on) {
  if (on == ReadOnly_) return;
  CheckInactive();
  ReadOnly_ = on;
}

void TKiriTable::SetMasterSource(TDataSource* source) {
  // A source that leads back to this table would make each change of the master trigger itself
  // through the detail. A null source is accepted and detaches the link.
  if (source != nullptr && IsLinkedTo(source)) Fail(kmsg::CircularLink);
  MasterLink.SetDataSource(source);
}

void TKiriTable::DataEvent(TDataEvent event, TField* field, int info) {
  // Changed names may mean another table, so the next UpdateIndexDefs has to read from the engine
  // again.
  if (event == TDataEvent::dePropertyChange) IndexDefs_.SetUpdated(false);
  TKiriDBDataSet::DataEvent(event, field, info);
}

// --- Cursors ---------------------------------------------------------------------------

std::unique_ptr<TDataCursor> TKiriTable::MakeTableCursor(bool open, bool exclusive) {
  // The caller must hold a database flag, otherwise there is no database here and the call raises
  // an engine error.
  TKiriDatabase* database = Database();
  if (database == nullptr || database->Handle() == nullptr) {
    RaiseEngineError(KIRI_NOTINITIALIZED, {}, {}, DatabaseName(), TableName_);
  }
  auto cursor = std::make_unique<TDataCursor>(*database->Handle());
  cursor->SetTableName(TableName_);
  cursor->SetExclusive(exclusive);
  cursor->SetReadOnly(ReadOnly_);
  cursor->SetInMemory(InMemory_);
  cursor->SetPasswordCallback(database->Session(), &TKiriSession::PasswordCallback);
  // The options have to be set before opening. DeleteTable asks for an unopened cursor.
  if (open) cursor->Open();
  return cursor;
}

TDataCursor* TKiriTable::CreateEngineCursor() {
  if (TableName_.empty()) Fail(kmsg::NoTableName);
  DesignInMemoryOpen();
  // Definitions read earlier may not match the table being opened, so they are read again once an
  // index has to be resolved.
  IndexDefs_.SetUpdated(false);
  std::unique_ptr<TDataCursor> cursor = MakeTableCursor(true, Exclusive_);
  // A table the engine could open only for reading turns the component read-only.
  ReadOnly_ = cursor->IsReadOnly();
  // Published early so that resolving the index reads the definitions through this cursor instead
  // of opening a temporary second one.
  Cursor_ = cursor.get();
  try {
    const std::string index = ResolveIndexName(IndexText, IndexByFields);
    if (!index.empty()) cursor->SetIndexName(index);
  } catch (...) {
    // The unique_ptr destroys the cursor while the exception unwinds, so the raw pointer must not
    // outlive it.
    Cursor_ = nullptr;
    throw;
  }
  // Ownership passes to the caller; FreeEngineCursor is the counterpart.
  return cursor.release();
}

void TKiriTable::FreeEngineCursor() {
  // The lookup cursor is a clone of the main one and goes first. The in-memory design table is
  // deleted last, when neither cursor is on it any more.
  FreeLookupCursor();
  TKiriDBDataSet::FreeEngineCursor();
  DesignInMemoryClose();
}

void TKiriTable::FreeLookupCursor() {
  LookupCursor.reset();
  // An empty field list marks the cache as unused, so the next GetLookupCursor searches again.
  LookupFields.clear();
}

void TKiriTable::InternalRefresh() {
  TKiriDBDataSet::InternalRefresh();
  if (LookupCursor) LookupCursor->Refresh();
}

// --- Definitions ---------------------------------------------------------------------------

void TKiriTable::InitFieldDefs() {
  // An open dataset already has a cursor to read the fields from. Otherwise a temporary,
  // non-exclusive one is opened under a flag.
  if (Cursor() != nullptr) {
    InternalInitFieldDefs();
    return;
  }
  // Declared before the cursor so that it is destroyed after it: the cursor is gone before the
  // database can be released.
  TDBFlagScope flag(*this, dbfFieldDefs);
  if (TableName_.empty()) Fail(kmsg::NoTableName);
  std::unique_ptr<TDataCursor> cursor = MakeTableCursor(true, false);
  // Cleared only after the open succeeded, so a failure leaves the previous definitions in place.
  FieldDefs().Clear();
  AddFieldDefs(*cursor, FieldDefs());
}

void TKiriTable::UpdateIndexDefs() {
  // Runs in two rounds. The first sets FillingIndexDefs and calls the list's Update, which comes
  // back into this method; the second finds the flag set and does the reading.
  if (IndexDefs_.Updated()) return;
  if (!FillingIndexDefs) {
    // Filled through the list, so that its own filling does not count as the
    // program's change of the definitions.
    FillingIndexDefs = true;
    try {
      IndexDefs_.Update();
    } catch (...) {
      // Without this reset a failed read would make later calls skip the list and fill it
      // directly.
      FillingIndexDefs = false;
      throw;
    }
    FillingIndexDefs = false;
    return;
  }
  TDBFlagScope flag(*this, dbfIndexDefs);
  // Index descriptors hold field numbers, and IndexDefFromDesc needs the field definitions to turn
  // them into names.
  FieldDefs().Update();
  std::unique_ptr<TDataCursor> temporary;
  TDataCursor* cursor = Cursor();
  if (cursor == nullptr) {
    temporary = MakeTableCursor(true, false);
    cursor = temporary.get();
  }
  IndexDefs_.Clear();
  const std::uint8_t count = cursor->GetSecondaryIndexCount();
  // Index 0 is the primary key and the secondaries follow, so a count of 2 visits 0, 1 and 2. The
  // int counter also ends when count is 255, where a byte would wrap.
  for (int i = 0; i <= count; ++i) {
    if (i == kPrimaryIndex && cursor->HasNoPrimaryKey()) continue;
    IndexDefFromDesc(cursor->GetIndexDesc(static_cast<std::uint8_t>(i)), static_cast<std::uint8_t>(i));
  }
  // Set last, so that a read that throws is tried again by the next call.
  IndexDefs_.SetUpdated(true);
}

void TKiriTable::IndexDefFromDesc(const TIndexDesc& desc, std::uint8_t number) {
  TIndexOptions options = 0;
  if (number == kPrimaryIndex) options |= ixPrimary;
  if (desc.Descending()) options |= ixDescending;
  if (desc.CaseInsensitive()) options |= ixCaseInsensitive;
  if (desc.Unique()) options |= ixUnique;
  std::string fields;
  for (int j = 0; j < std::min<int>(desc.FieldCount(), kMaxIndexFields); ++j) {
    const int n = desc.FieldNumber(j);
    // Field numbers start at 1, and one outside the definitions is skipped. With fields A, B and
    // C, the numbers 3 and 1 give "C;A".
    if (n < 1 || n > FieldDefs().Count()) continue;
    if (!fields.empty()) fields += ';';
    fields += FieldDefs()[n - 1].Name();
  }
  IndexDefs_.Add(desc.Name(), fields, options);
}

// Empty text gives an empty name, meaning no index is asked for. A name is passed back without a
// check against the definitions, while a field list is translated into the name of an index over
// those fields.
std::string TKiriTable::ResolveIndexName(const std::string& text, bool byFields) {
  if (text.empty()) return {};
  UpdateIndexDefs();
  if (!byFields) return text;
  return IndexDefs_.FindIndexForFields(text).Name();
}

void TKiriTable::SetIndex(const std::string& text, bool byFields) {
  if (Active()) CheckBrowseMode();
  if (text == IndexText && byFields == IndexByFields) return;
  if (Active()) {
    // The cursor is switched before the new text is stored, so if the switch throws, the
    // properties still describe the old index. The master range is set again because its key
    // values belong to the fields of the current index.
    SwitchIndex(ResolveIndexName(text, byFields));
    ApplyMasterRange();
  }
  IndexText = text;
  IndexByFields = byFields;
  if (Active()) Resync(0);
}

void TKiriTable::ApplyIndexSettings() {
  ResolveIndexName(IndexText, IndexByFields);
  ApplyMasterRange();
}

// --- Locate support --------------------------------------------------------------------

const TIndexDef* TKiriTable::FindIndexForLookup(const std::string& fieldNames, bool caseInsensitive) {
  UpdateIndexDefs();
  // A string key only finds the right records when the index compares case as the search does.
  // Other field types have no case, so an index on numbers alone serves both kinds of search.
  auto qualifies = [&](const TIndexDef& def) {
    for (const std::string& name : SplitFieldNames(def.Fields())) {
      const TFieldType type = FieldDefs().Find(name).DataType();
      if ((type == ftString || type == ftFixedChar) && ((def.Options() & ixCaseInsensitive) != 0) != caseInsensitive) {
        return false;
      }
    }
    return true;
  };
  // The first pass wants exactly the same fields, the second accepts an index that begins with
  // them. An exact index thus wins even if a longer one stands earlier in the list.
  for (int pass = 1; pass <= 2; ++pass) {
    for (int i = 0; i < IndexDefs_.Count(); ++i) {
      const TIndexDef& def = IndexDefs_[i];
      if ((def.Options() & (ixExpression | ixDescending)) != 0) continue;
      const std::string& fields = def.Fields();
      bool match;
      if (pass == 1) {
        match = SameTextAscii(fields, fieldNames);
      } else {
        // The character after the match must be a semicolon: "Cust" fits "Cust;Date" but not
        // "CustNo".
        match = fields.size() >= fieldNames.size() &&
                SameTextAscii(std::string_view(fields).substr(0, fieldNames.size()), fieldNames) &&
                (fields.size() == fieldNames.size() || fields[fieldNames.size()] == ';');
      }
      // The pointer leads into the definition list and is good only until that list changes.
      if (match && qualifies(def)) return &def;
    }
  }
  return nullptr;
}

TDataCursor* TKiriTable::GetLookupCursor(const std::string& keyFields, bool caseInsensitive) {
  // A failed search is remembered too: the fields are stored with a null cursor, so asking again
  // for the same fields returns null without another search.
  if (!LookupFields.empty() && keyFields == LookupFields && caseInsensitive == LookupCaseInsensitive) {
    return LookupCursor.get();
  }
  FreeLookupCursor();
  // Under a range a second cursor would search outside it.
  if (KeyBuffer(kiCurRangeStart).Modified != 0 || KeyBuffer(kiCurRangeEnd).Modified != 0) return nullptr;
  const TIndexDef* def = FindIndexForLookup(keyFields, caseInsensitive);
  if (def != nullptr && Cursor() != nullptr) {
    // A clone can take its own index and move about while the main cursor keeps its order and
    // position.
    LookupCursor = Cursor()->Clone();
    LookupCursor->SetIndexName(def->Name());
  }
  LookupFields = keyFields;
  LookupCaseInsensitive = caseInsensitive;
  return LookupCursor.get();
}

// --- Master and detail -----------------------------------------------------------------

void TKiriTable::MasterChanged() {
  CheckBrowseMode();
  SetKeyFieldValues(MasterLink.Fields());
  CheckBrowseMode();
  // The table moves to its first record only when ApplyKeyRange reports true; otherwise the
  // position is left alone.
  if (ApplyKeyRange()) First();
}

void TKiriTable::MasterDisabled() {
  CheckBrowseMode();
  // Brings the engine cursor to the current record before the range is lifted, so the resync shows
  // the full table around that record and not from the top.
  UpdateCursorPos();
  if (CancelKeyRange()) Resync(0);
}

void TKiriTable::ApplyMasterRange() {
  // Without an active master or link fields, any range already set stays untouched. Positioning is
  // left to the caller, as SetIndex does with its Resync.
  if (!MasterLink.Active() || MasterLink.Fields().empty()) return;
  SetKeyFieldValues(MasterLink.Fields());
  ApplyKeyRange();
}

void TKiriTable::DoOnNewRecord() {
  if (MasterLink.Active() && !MasterLink.Fields().empty()) {
    const std::vector<TField*>& fields = MasterLink.Fields();
    // Master fields and index fields are paired by position: the first master field fills the
    // first field of the current index, whatever their names. This puts the new record inside the
    // master's range.
    for (std::size_t i = 0; i < fields.size(); ++i) SetIndexFieldValue(static_cast<int>(i), fields[i]->Value());
  }
  TKiriDBDataSet::DoOnNewRecord();
}

void TKiriTable::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSet* master = MasterLink.DataSet();
  if (master == nullptr) return;
  masterFields = master->GetFieldList(MasterFields());
  UpdateIndexDefs();
  // The detail side follows the index in use: by name, then by field list, and with neither set
  // the primary key. If none is found the detail list stays empty although the master list is
  // filled.
  const TIndexDef* def = nullptr;
  if (!IndexName().empty()) {
    const int i = IndexDefs_.IndexOf(IndexName());
    if (i >= 0) def = &IndexDefs_[i];
  } else if (!IndexFieldNames().empty()) {
    def = IndexDefs_.GetIndexForFields(IndexFieldNames(), false);
  } else {
    for (int i = 0; i < IndexDefs_.Count() && def == nullptr; ++i) {
      if ((IndexDefs_[i].Options() & ixPrimary) != 0) def = &IndexDefs_[i];
    }
  }
  if (def != nullptr) detailFields = GetFieldList(def->Fields());
}

// --- The table itself ------------------------------------------------------------------

bool TKiriTable::Exists() {
  if (Active()) return true;
  if (TableName_.empty()) return false;
  TDBFlagScope flag(*this, dbfExecute);
  if (Database() == nullptr || Database()->Handle() == nullptr) return false;
  return Database()->Handle()->TableExists(TableName_, InMemory_);
}

void TKiriTable::DeleteTable() {
  CheckInactive();
  TDBFlagScope flag(*this, dbfExecute);
  // Exclusive but not opened: the cursor only carries the table's name and options for the
  // deletion. It is declared after the flag, so it goes before the database can be released.
  std::unique_ptr<TDataCursor> cursor = MakeTableCursor(false, true);
  cursor->DeleteTable();
}

void TKiriTable::CreateTable() {
  CheckInactive();
  // Only an empty definition list is filled from the field objects, and the result stays in the
  // list afterwards. Calculated and lookup fields have no column and are left out.
  if (FieldDefs().Count() == 0) {
    for (int i = 0; i < FieldCount(); ++i) {
      const TField& field = Fields()[i];
      if (field.FieldKind() != TFieldKind::fkData) continue;
      FieldDefs().Add(field.FieldName(), field.DataType(), field.Size(), field.Required());
    }
  }
  // The descriptor arrays have their sizes: a longer list is refused before any is built.
  if (FieldDefs().Count() > kMaxFieldDefs) Fail(kmsg::TooManyFieldDefs, std::to_string(kMaxFieldDefs));
  bool hasPrimary = false;
  for (int i = 0; i < IndexDefs_.Count(); ++i) hasPrimary = hasPrimary || (IndexDefs_[i].Options() & ixPrimary) != 0;
  // Slot 0 belongs to the primary key. With one, 32 definitions fit; without one, slot 0 stays
  // unused and 31 remain for secondaries.
  const int slots = hasPrimary ? kIndexDefSlots : kIndexDefSlots - 1;
  if (IndexDefs_.Count() > slots) Fail(kmsg::TooManyIndexDefs, std::to_string(slots));

  TDBFlagScope flag(*this, dbfExecute);
  if (Database() == nullptr || Database()->Handle() == nullptr) {
    RaiseEngineError(KIRI_NOTINITIALIZED, {}, {}, DatabaseName(), TableName_);
  }
  TDataCursor cursor(*Database()->Handle());
  cursor.SetTableName(TableName_);
  cursor.SetInMemory(InMemory_);
  cursor.SetReadOnly(false);
  cursor.SetExclusive(true);

  TTableDefinition def;
  def.Fields.reserve(static_cast<std::size_t>(FieldDefs().Count()));
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const TFieldDef& fieldDef = FieldDefs()[i];
    TFieldDesc desc = BuildFieldDesc(fieldDef.Name(), fieldDef.Size(), fieldDef.DataType());
    // Numbers follow the list position starting at 1, and the index descriptors below refer to
    // fields by the same numbers.
    desc.SetFieldNumber(static_cast<std::uint16_t>(i + 1));
    desc.SetRequired(fieldDef.Required());
    def.Fields.push_back(desc);
  }

  // The first primary definition after the first one moves to the front.
  for (int i = 1; i < IndexDefs_.Count(); ++i) {
    // The order X, P, Y with P primary becomes P, X, Y. The component's own list is rewritten, so
    // the program sees the new order too.
    if ((IndexDefs_[i].Options() & ixPrimary) == 0) continue;
    TIndexDefs reordered(nullptr);
    reordered.Add(IndexDefs_[i].Name(), IndexDefs_[i].Fields(), IndexDefs_[i].Options());
    for (int j = 0; j < IndexDefs_.Count(); ++j) {
      if (j != i) reordered.Add(IndexDefs_[j].Name(), IndexDefs_[j].Fields(), IndexDefs_[j].Options());
    }
    IndexDefs_.Assign(reordered);
    // The positions have changed after the move, so the scan must not go on.
    break;
  }

  // The index descriptor of a definition: key fields by their position in the
  // field definitions, as the descriptors above are numbered.
  auto buildIndexDesc = [this](const TIndexDef& indexDef) {
    TIndexDesc desc;
    desc.SetName(indexDef.Name());
    const bool descending = (indexDef.Options() & ixDescending) != 0;
    desc.SetFlag(kIdDescending, descending);
    // A definition has one direction for the whole index, so every field position gets the same
    // value, including those left unused.
    for (int j = 0; j < kMaxIndexFields; ++j) desc.Bytes[kIdFieldDescending + j] = descending ? 1 : 0;
    desc.SetFlag(kIdCaseInsensitive, (indexDef.Options() & ixCaseInsensitive) != 0);
    desc.SetFlag(kIdUnique, (indexDef.Options() & ixUnique) != 0);
    desc.Bytes[kIdCompression] = icNone;
    int count = 0;
    for (const std::string& name : SplitFieldNames(indexDef.Fields())) {
      if (count >= kMaxIndexFields) break;
      const TFieldDef& fieldDef = FieldDefs().Find(name);
      // Index() counts from 0 while field numbers start at 1.
      desc.SetFieldNumber(count, static_cast<std::uint16_t>(fieldDef.Index() + 1));
      ++count;
    }
    desc.Bytes[kIdFieldCount] = static_cast<std::uint8_t>(count);
    return desc;
  };

  // The full-text slot is filled for every table, whatever the index definitions say, and is not
  // part of SecondaryCount.
  TIndexDesc& text = def.Indexes[kTextIndex];
  text.SetName("Sys Text");
  text.Bytes[kIdCompression] = icFull;
  const int count = IndexDefs_.Count();
  if (count > 0 && (IndexDefs_[0].Options() & ixPrimary) != 0) {
    // With a primary key in front, definitions and slots line up: three definitions fill slots 0
    // to 2 and leave two secondaries. Without one, three fill slots 1 to 3 and all count as
    // secondaries.
    for (int i = 0; i < count; ++i) def.Indexes[static_cast<std::size_t>(i)] = buildIndexDesc(IndexDefs_[i]);
    def.SecondaryCount = static_cast<std::uint8_t>(count - 1);
  } else {
    // No primary key: records stay in record-number order.
    for (int i = 0; i < count; ++i) def.Indexes[static_cast<std::size_t>(i + 1)] = buildIndexDesc(IndexDefs_[i]);
    def.SecondaryCount = static_cast<std::uint8_t>(count);
  }
  def.NoPrimaryKeyAllowed = true;
  def.LanguageId = 0;
  def.SortId = 0;
  def.StopWords = nullptr;
  def.BlobBlockSize = 512;
  def.Encrypted = false;
  def.UserMajorVersion = 1;
  def.UserMinorVersion = 0;
  // An existing table of this name is not replaced.
  def.Overwrite = false;
  cursor.CreateTable(def);
}

// --- Design time --------------------------------------------------------------------------

void TKiriTable::DesignInMemoryOpen() {
  if (!HasState(csDesigning) || !InMemory_) return;
  // Without field definitions there would be nothing to build the in-memory table from, so opening
  // stops here with a clear message.
  if (FieldDefs().Count() == 0) Fail(kmsg::InMemoryNoFields);
  if (Exists()) return;
  try {
    CreateTable();
  } catch (...) {
    // Opening tells whether the table is there.
  }
}

void TKiriTable::DesignInMemoryClose() {
  if (!HasState(csDesigning) || !InMemory_) return;
  try {
    // The table exists only for the open dataset at design time. A failed deletion is ignored so
    // that closing can finish.
    if (Exists()) DeleteTable();
  } catch (...) {
  }
}

}  // namespace kiri
