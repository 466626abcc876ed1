/*
 * Connects a database component to a session and, through it, to an engine database that its
 * datasets use. Opening checks the name, binds the session and then borrows a like-named
 * database's handle or opens its own; a set Handle_ is what being connected means. Closing first
 * closes the bound datasets and then returns the handle to the engine session. While the component
 * is being loaded, the name, directory and session setters and SetConnected only store their
 * values, and Loaded does the binding or opening afterwards.
 */
#include "db/engine/KiriDatabase.h"

#include <algorithm>

#include "db/engine/ComponentMessages.h"
#include "db/engine/ComponentSetup.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/KiriSession.h"
#include "db/engine/KiriTable.h"
#include "db/support/EngineError.h"
#include "db/support/Names.h"
#include "platform/data/DatabaseError.h"

namespace kiri {

namespace {

[[noreturn]] void Fail(std::string_view message) { DatabaseError(std::string(message)); }
[[noreturn]] void Fail(std::string_view pattern, std::string_view name) { DatabaseErrorFmt(pattern, {name}); }

}  // namespace

bool IsPathName(std::string_view text) { return NameContainsPath(text); }

// --- Life -------------------------------------------------------------------------------

TKiriDatabase::TKiriDatabase(TComponent* owner) : TComponent(owner) {
  auto* session = dynamic_cast<TKiriSession*>(owner);
  // An owner that is a session is taken as the session; any other owner, or none, leads to the
  // default session.
  Session_ = session != nullptr ? session : &DefaultSession();
  SessionName_ = Session_->SessionName();
  // An owner takes care of its components itself; any other session has to announce its end, so
  // that Notification can let go of it.
  if (Session_ != owner) FreeNotification(Session_);
  Session_->AddDatabase(this);
}

TKiriDatabase::~TKiriDatabase() {
  Destroying();
  try {
    // Closing still needs the session, so it comes before the removal from the session's list.
    Close();
  } catch (...) {
    // The component goes whatever its closing met.
  }
  if (Session_ != nullptr) Session_->RemoveDatabase(this);
  NotifyDestruction();
}

TKiriDBDataSet* TKiriDatabase::DataSets(int index) const {
  if (index < 0 || index >= DataSetCount()) return nullptr;
  return BoundDataSets[static_cast<std::size_t>(index)];
}

void TKiriDatabase::AddDataSet(TKiriDBDataSet* dataSet) {
  // A dataset is listed once however often it is added, so one removal is enough.
  if (std::find(BoundDataSets.begin(), BoundDataSets.end(), dataSet) == BoundDataSets.end()) {
    BoundDataSets.push_back(dataSet);
  }
}

void TKiriDatabase::RemoveDataSet(TKiriDBDataSet* dataSet) { std::erase(BoundDataSets, dataSet); }

// --- Checks -----------------------------------------------------------------------------

void TKiriDatabase::CheckActive() const {
  if (Handle_ == nullptr) Fail(kmsg::DatabaseClosed);
}

void TKiriDatabase::CheckInactive() const {
  if (Handle_ != nullptr) Fail(kmsg::DatabaseOpen);
}

void TKiriDatabase::CheckDatabaseName() const {
  // Only a database that a session made for itself may go without a name.
  if (DatabaseName_.empty() && !MadeBySession_) Fail(kmsg::DatabaseNameMissing);
}

// Two databases of one session may have the same name only if both share their handles. Otherwise
// the other one must be session-made and without datasets, and is then deleted; in all other cases
// the name is refused.
void TKiriDatabase::CheckDuplicateName(const std::string& name) {
  if (name.empty() || Session_ == nullptr) return;
  TKiriDatabase* other = nullptr;
  for (int i = 0; i < Session_->DatabaseCount(); ++i) {
    TKiriDatabase* candidate = Session_->Databases(i);
    if (candidate == this || (candidate->DatabaseName_.empty() && !candidate->MadeBySession_)) continue;
    if (SameComponentName(candidate->DatabaseName_, name)) {
      other = candidate;
      break;
    }
  }
  if (other == nullptr || (other->HandleShared_ && HandleShared_)) return;
  if (!other->MadeBySession_ || other->DataSetRefCount_ > 0) Fail(kmsg::DatabaseNameExists, name);
  // An unused database that a session made for a dataset gives way to an explicit one.
  delete other;
}

// --- Binding ----------------------------------------------------------------------------

void TKiriDatabase::BindSession(bool activate) {
  // When not activating, a session that cannot be found leaves the present binding as it is.
  TKiriSession* found = activate ? &Sessions().GetSession(SessionName_) : Sessions().FindSession(SessionName_);
  if (found != nullptr && found != Session_) {
    if (Session_ != nullptr) {
      Session_->RemoveDatabase(this);
      // The owner's notification was not requested here, so it is not withdrawn either.
      if (Session_ != Owner()) RemoveFreeNotification(Session_);
    }
    Session_ = found;
    FreeNotification(found);
    found->AddDatabase(this);
  }
  try {
    CheckDuplicateName(DatabaseName_);
  } catch (...) {
    // A name that clashes in the new session is cleared, so the component does not stay in that
    // session's list under a duplicate name.
    DatabaseName_.clear();
    throw;
  }
  if (activate && Session_ != nullptr) Session_->SetActive(true);
}

// --- Connecting -------------------------------------------------------------------------

void TKiriDatabase::Open() {
  if (Handle_ != nullptr) return;
  // Called before the checks, so a handler can still set the name, directory or session.
  if (BeforeConnect) BeforeConnect(*this);
  CheckDatabaseName();
  BindSession(true);
  // With no connected database of that name to borrow from, the opening goes on and gets a handle
  // of its own.
  if (HandleShared_ && TryBorrowSharedHandle()) return;
  TSessionEngineLock lock(*Session_);
  TDataSession* engineSession = Session_->EngineSession();
  if (engineSession == nullptr) return;
  TSessionDatabase* opened = nullptr;
  if (Session_->SessionType() == stRemote) {
    opened = &engineSession->OpenDatabase(RemoteDatabase_, {}, false);
  } else {
    // A path is no database name for the engine: the name is then passed empty and Directory_
    // alone says where the tables are.
    const std::string name = IsPathName(DatabaseName_) ? std::string() : DatabaseName_;
    opened = &engineSession->OpenDatabase(name, Directory_, false);
  }
  Handle_ = dynamic_cast<TDataDirectory*>(opened);
  if (Handle_ == nullptr) {
    // Only the engine's own databases carry tables.
    engineSession->CloseDatabase(opened, false);
    RaiseEngineError(KIRI_NOTINITIALIZED, {}, {}, DatabaseName_);
  }
}

bool TKiriDatabase::TryBorrowSharedHandle() {
  Handle_ = Session_->FindSharedHandle(DatabaseName_);
  BorrowedHandle_ = Handle_ != nullptr;
  // The borrower's own reference keeps the engine database while it is connected.
  if (BorrowedHandle_) Handle_->AddReference();
  return BorrowedHandle_;
}

void TKiriDatabase::CloseDataSets() {
  // Works from the back until the list is empty. Each turn has to take its dataset off the list,
  // or the loop would not end.
  while (!BoundDataSets.empty()) {
    TKiriDBDataSet* dataSet = BoundDataSets.back();
    dataSet->CloseForDatabase();
    // A dataset that still holds the database for another reason lets go of it too.
    if (!BoundDataSets.empty() && BoundDataSets.back() == dataSet) dataSet->DetachDatabase();
  }
}

void TKiriDatabase::Close() {
  // Closing a dataset can lead back here, and the Closing flag makes that inner call return at
  // once.
  if (Handle_ == nullptr || Closing) return;
  Closing = true;
  try {
    CloseDataSets();
  } catch (...) {
    // The handle is still set at this point, so a later Close can try again.
    Closing = false;
    throw;
  }
  // The members are cleared before the engine is called, so the component counts as disconnected
  // even if that call throws.
  TDataDirectory* handle = Handle_;
  Handle_ = nullptr;
  BorrowedHandle_ = false;
  DataSetRefCount_ = 0;
  Closing = false;
  if (Session_ != nullptr && Session_->EngineSession() != nullptr) {
    Session_->EngineSession()->CloseDatabase(handle, false);
  }
}

void TKiriDatabase::SetConnected(bool connected) {
  if (HasState(csReading)) {
    // The name and the session may not have been read yet, so opening waits for Loaded.
    StreamedConnected = connected;
    return;
  }
  if (connected) {
    Open();
  } else {
    Close();
  }
}

// --- Transactions -------------------------------------------------------------------------

bool TKiriDatabase::InTransaction() const { return Handle_ != nullptr && Handle_->InTransactionFlag(); }

void TKiriDatabase::Commit(bool forceFlush) {
  CheckActive();
  if (!InTransaction()) Fail(kmsg::NoActiveTransaction, DatabaseName_);
  Handle_->Commit(true, forceFlush, false);
}

void TKiriDatabase::Rollback() {
  CheckActive();
  if (!InTransaction()) Fail(kmsg::NoActiveTransaction, DatabaseName_);
  Handle_->Rollback(false);
}

void TKiriDatabase::StartTransaction() {
  CheckActive();
  // Transactions do not nest: a second start raises an error and leaves the running one alone.
  if (InTransaction()) Fail(kmsg::ActiveTransaction, DatabaseName_);
  Handle_->StartTransaction(false);
}

// --- Properties ---------------------------------------------------------------------------

void TKiriDatabase::SetDatabaseName(const std::string& name) {
  const std::string value = ConvertSlashesToBackslashes(name);
  if (HasState(csReading)) {
    DatabaseName_ = value;
    return;
  }
  // The comparison comes before the check, so setting the same name again is allowed on an open
  // database.
  if (value == DatabaseName_) return;
  CheckInactive();
  // Paths are accepted only for session-made databases; others have to put them into the directory
  // property.
  if (!value.empty() && !MadeBySession_ && IsPathName(value)) Fail(kmsg::DatabaseNameInvalid, value);
  CheckDuplicateName(value);
  DatabaseName_ = value;
}

void TKiriDatabase::SetDirectory(const std::string& directory) {
  const std::string value = ConvertSlashesToBackslashes(directory);
  if (HasState(csReading)) {
    Directory_ = value;
    return;
  }
  if (value == Directory_) return;
  CheckInactive();
  Directory_ = value;
}

void TKiriDatabase::SetRemoteDatabase(const std::string& name) {
  const std::string value = StripEnclosingBackslashes(ConvertSlashesToBackslashes(name));
  if (HasState(csReading)) {
    RemoteDatabase_ = value;
    return;
  }
  if (value == RemoteDatabase_) return;
  CheckInactive();
  RemoteDatabase_ = value;
}

void TKiriDatabase::SetKeepConnection(bool on) {
  if (on == KeepConnection_) return;
  KeepConnection_ = on;
  // With no dataset counted as using it, the connection has nothing left to hold it and closes at
  // once.
  if (!on && DataSetRefCount_ == 0) Close();
}

void TKiriDatabase::SetSessionName(const std::string& name) {
  if (HasState(csReading)) {
    SessionName_ = name;
    return;
  }
  // Here the check comes first, so even the same name raises an error while the database is open.
  CheckInactive();
  if (name == SessionName_) return;
  SessionName_ = name;
  BindSession(false);
}

// --- Loading and notification ---------------------------------------------------------------

void TKiriDatabase::Loaded() {
  TComponent::Loaded();
  try {
    if (StreamedConnected) {
      Open();
    } else {
      BindSession(false);
    }
  } catch (...) {
    // At design time the failure is reported and loading goes on; at run time it reaches the
    // caller.
    if (!HasState(csDesigning)) throw;
    HandleComponentException();
  }
}

void TKiriDatabase::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != TOperation::opRemove || component == nullptr || component != Session_) return;
  if (!Session_->IsDefault()) {
    // Has to come before the renaming, since SetSessionName raises an error on an open database.
    Close();
    SetSessionName({});
    // Rebinding found no session other than the one going: nothing is bound.
    if (Session_ == component) {
      Session_->RemoveDatabase(this);
      Session_ = nullptr;
    }
  } else {
    try {
      Close();
    } catch (...) {
    }
    Session_->RemoveDatabase(this);
    Session_ = nullptr;
  }
}

}  // namespace kiri
