/*
 * Starts and stops engine sessions on behalf of session components, keeps the process's list of
 * those components, and hands databases to datasets. Settings changed while a session is inactive
 * are stored in its fields; StartSession copies them into the engine session, and later changes go
 * through ChangeSetting under the engine lock. OpenDatabase and CloseDatabase work as a pair
 * around a reference count, while StopSession closes whatever is still registered. Two locks are
 * involved: ListLock covers the list for short reads and edits, and EngineLock covers work on the
 * engine and may be entered again by its holder.
 */
#include "db/engine/KiriSession.h"

#include <algorithm>
#include <exception>

#include "db/engine/ComponentMessages.h"
#include "db/engine/ComponentSetup.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/EngineContext.h"
#include "db/engine/KiriDatabase.h"
#include "db/engine/KiriTable.h"
#include "db/support/FileLayer.h"
#include "db/support/Names.h"
#include "platform/data/DatabaseError.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"

namespace kiri {

namespace {

// Both forms end in an exception, so callers may use a pointer after the check without an else
// branch, as GetSession does.
[[noreturn]] void Fail(std::string_view message) { DatabaseError(std::string(message)); }
[[noreturn]] void Fail(std::string_view pattern, std::string_view name) { DatabaseErrorFmt(pattern, {name}); }

// Cuts a text to kShortStringRoom at a character boundary, so that a two-byte character is not
// split in half.
std::string ShortText(std::string_view text) { return std::string(CutAtCharBoundary(text, kShortStringRoom)); }

// An empty private folder keeps the engine session's own private temporary
// folder: temporary tables never land in the working folder.
void HandPrivateDir(TDataSession& session, const std::string& directory) {
  // A folder of blanks counts as empty; other text is passed on as given, untrimmed.
  session.SetPrivateDir(TrimName(directory).empty() ? GetTempDirectory() : directory);
}

}  // namespace

bool SameComponentName(std::string_view a, std::string_view b) { return SameTextAscii(TrimName(a), TrimName(b)); }

// --- The session list -------------------------------------------------------------------

TKiriSessionList::TKiriSessionList() = default;

TKiriSessionList::~TKiriSessionList() { CloseAll(); }

void TKiriSessionList::AddSession(TKiriSession* session) {
  TMutexLock lock(ListLock);
  if (Sessions.empty()) session->IsDefault_ = true;
  Sessions.push_back(session);
}

void TKiriSessionList::RemoveSession(TKiriSession* session) {
  TMutexLock lock(ListLock);
  std::erase(Sessions, session);
}

TKiriSession* TKiriSessionList::FindSession(std::string_view name) const {
  TMutexLock lock(ListLock);
  // A blank name is answered here, before the search: otherwise it would match the first session
  // that has no name yet.
  if (TrimName(name).empty()) return Sessions.empty() ? nullptr : Sessions.front();
  for (TKiriSession* session : Sessions) {
    if (SameComponentName(session->SessionName(), name)) return session;
  }
  return nullptr;
}

bool TKiriSessionList::NameSession(TKiriSession* session, const std::string& name) {
  // Other threads read the names while they look for a session: the check and
  // the change are one step under the list's lock.
  TMutexLock lock(ListLock);
  if (!TrimName(name).empty()) {
    for (const TKiriSession* other : Sessions) {
      // Finding the session itself ends the search with success: names in the list are unique, so
      // no other session can hold this one. A session called "Main" may thus be renamed "MAIN".
      if (SameComponentName(other->SessionName(), name)) {
        if (other != session) return false;
        break;
      }
    }
  }
  session->SessionName_ = name;
  return true;
}

TKiriSession& TKiriSessionList::GetSession(std::string_view name) const {
  TKiriSession* session = FindSession(name);
  if (session == nullptr) Fail(kmsg::SessionNameInvalid, name);
  return *session;
}

// Takes the last session anew on each round, because freeing one session may change the list. The
// default session, being first, goes last, after the sessions that depend on its engine.
void TKiriSessionList::CloseAll() {
  for (;;) {
    TKiriSession* last = nullptr;
    {
      // The lock ends with this block: the destructor of the session calls RemoveSession, which
      // takes ListLock itself.
      TMutexLock lock(ListLock);
      if (Sessions.empty()) return;
      last = Sessions.back();
    }
    delete last;  // leaves the list as it goes
    TMutexLock lock(ListLock);
    // The destructor skips RemoveSession when ComponentUnitExists() is false. Erasing here as well
    // makes sure the loop moves on; the pointer is compared, not followed.
    std::erase(Sessions, last);
  }
}

TKiriSession* TKiriSessionList::DefaultSession() const {
  TMutexLock lock(ListLock);
  return Sessions.empty() ? nullptr : Sessions.front();
}

// Returns a copy, so that callers can deactivate sessions while walking it without holding
// ListLock.
std::vector<TKiriSession*> TKiriSessionList::List() const {
  TMutexLock lock(ListLock);
  return Sessions;
}

int TKiriSessionList::Count() const {
  TMutexLock lock(ListLock);
  return static_cast<int>(Sessions.size());
}

// Reuses the lowest free number before growing the table. With 0, 1 and 2 in use and 1 released,
// the next caller gets 1, and the one after that gets 3.
int TKiriSessionList::TakeAutoNameNumber() {
  TEngineLockScope lock(Lock);
  for (std::size_t i = 0; i < AutoNameNumbers.size(); ++i) {
    if (!AutoNameNumbers[i]) {
      AutoNameNumbers[i] = true;
      return static_cast<int>(i);
    }
  }
  AutoNameNumbers.push_back(true);
  return static_cast<int>(AutoNameNumbers.size() - 1);
}

void TKiriSessionList::ReleaseAutoNameNumber(int number) {
  TEngineLockScope lock(Lock);
  if (number >= 0 && static_cast<std::size_t>(number) < AutoNameNumbers.size()) {
    AutoNameNumbers[static_cast<std::size_t>(number)] = false;
  }
}

void TKiriSessionList::SetPasswordDialog(TPasswordDialog dialog) {
  TMutexLock lock(ListLock);
  Dialog = std::move(dialog);
}

// Hands out a copy, so the dialog runs after ListLock is released and may itself use the session
// list.
TKiriSessionList::TPasswordDialog TKiriSessionList::PasswordDialog() const {
  TMutexLock lock(ListLock);
  return Dialog;
}

void TKiriSessionList::SetExceptionHandler(TExceptionHandler handler) {
  TMutexLock lock(ListLock);
  Handler = std::move(handler);
}

TKiriSessionList::TExceptionHandler TKiriSessionList::ExceptionHandler() const {
  TMutexLock lock(ListLock);
  return Handler;
}

// --- Life -------------------------------------------------------------------------------

TKiriSession::TKiriSession(TComponent* owner) : TComponent(owner) {
  // The check comes before joining the list: if it raises, the destructor does not run, and a
  // listed session would leave a dangling pointer behind.
  CheckAutoSession(owner, false);
  Sessions().AddSession(this);
}

// Tears down in a fixed order: other sessions if this is the default one, then this session, its
// automatic number, its place in the list, and last the notice to bound components. Errors are
// swallowed because an exception leaving a destructor ends the program.
TKiriSession::~TKiriSession() {
  Destroying();
  if (IsDefault_ && ComponentUnitExists()) {
    // The engine goes with the default session: the others stop first.
    for (TKiriSession* other : Sessions().List()) {
      if (other == this) continue;
      try {
        // StopSession clears the other session's EngineSession_ even when closing one of its
        // databases fails, so such a failure does not make the default session count as still in
        // use.
        other->SetActive(false);
      } catch (...) {
      }
    }
  }
  try {
    SetActive(false);
  } catch (...) {
    // The session goes whatever its deactivation met.
  }
  // SetAutoSessionName(false) has already released the number. Releasing it again here could free
  // a number that another session has taken since.
  if (AutoSessionName_ && AutoNameNumber_ >= 0 && ComponentUnitExists()) {
    Sessions().ReleaseAutoNameNumber(AutoNameNumber_);
  }
  if (ComponentUnitExists()) Sessions().RemoveSession(this);
  // Database components bound here hear of the session's end while it still stands.
  NotifyDestruction();
}

// --- Activation -------------------------------------------------------------------------

void TKiriSession::SetActive(bool active) {
  // While properties are being read the wish is just noted, and Loaded acts on it. Activating at
  // once would make the setters guarded by CheckInactive raise for properties that are read later.
  if (HasState(csReading)) {
    StreamedActive = active;
    return;
  }
  if (active == Active()) return;
  if (active) {
    StartSession();
  } else {
    StopSession();
  }
}

void TKiriSession::StartSession() {
  TEngineLockScope lock(Sessions().EngineLock());
  // SetActive tested this without the lock; another thread may have started the session before the
  // lock was obtained.
  if (Active()) return;
  // Runs before the name is checked, so a handler can still supply the session name or other
  // settings.
  if (OnStartup) OnStartup(*this);
  if (TrimName(SessionName_).empty()) Fail(kmsg::SessionNameMissing);
  TKiriSession& defaultSession = DefaultSession();
  // Enters StartSession again for the default session under the lock already held, which works
  // because EngineLock is re-entrant.
  if (&defaultSession != this) defaultSession.SetActive(true);
  if (IsDefault_) {
    StartEngine();
    // The engine's own session, whatever this thread chose before.
    if (TDataSession* current = CurrentEngineSession()) EngineContext().ForgetSession(current);
    EngineSession_ = &GetEngineSession();
  } else {
    OwnedEngineSession = CreateEngineSession(false);
    EngineSession_ = OwnedEngineSession.get();
  }
  // EngineSession_ is set by now, so Active() is true and StopSession can undo a half-finished
  // start, including the engine itself for the default session.
  try {
    TDataSession& session = *EngineSession_;
    HandPrivateDir(session, PrivateDir_);
    session.SetStrictChangeDetection(StrictChangeDetection_);
    session.SetForceBufferFlush(ForceBufferFlush_);
    session.SetLockRetryCount(LockRetryCount_);
    session.SetLockWaitTime(LockWaitTime_);
    session.SetLockProtocol(LockProtocol_);
    session.SetProgressSteps(ProgressSteps_);
    session.SetRecordBufferSize(RecordBufferSize);
    session.SetRecordBufferCount(RecordBufferCount);
    session.SetIndexBufferSize(IndexBufferSize);
    session.SetBlobBufferSize(BlobBufferSize);
    session.SetBlobBufferCount(BlobBufferCount);
    if (SessionType_ == stRemote) {
      ConnectRemote();
    } else {
      session.SetRemote(false);
    }
  } catch (...) {
    try {
      StopSession();
    } catch (...) {
      // The activation's own error is the one reported.
    }
    throw;
  }
}

// Hands over the server's parameters first, then the callbacks, then connects and logs in. Session
// parameters are sent after the login has succeeded. An error leaves through StartSession, whose
// handler stops the session again.
void TKiriSession::ConnectRemote() {
  TDataSession& session = *EngineSession_;
  // Compression is turned off for rtLAN and left on for rtInternet.
  session.SetNoCompression(RemoteType_ == rtLAN);
  session.SetRemoteHost(ShortText(RemoteHost_));
  session.SetRemoteAddress(ShortText(RemoteAddress_));
  session.SetRemotePort(RemotePort_);
  session.SetRemoteService(ShortText(RemoteService_));
  session.SetRemoteTrace(RemoteTrace_);
  session.SetRemoteUser(ShortText(RemoteUser_));
  session.SetRemotePassword(ShortText(RemotePassword_));
  session.SetRemote(true);
  // The connection's trace reaches OnRemoteTrace from its first message.
  session.SetTraceCallback([this](std::string_view text) {
    if (OnRemoteTrace) OnRemoteTrace(*this, std::string(text));
  });
  // The login callback is installed only while the connection logs in, so that
  // a later reconnect never asks the user.
  session.SetLoginCallback([this](std::string& user, std::string& password) {
    return RemoteLoginCallback(user, password);
  });
  try {
    session.Connect();
    session.Login();
  } catch (...) {
    session.SetLoginCallback({});
    throw;
  }
  session.SetLoginCallback({});
  session.SendSessionParams();
}

// A handler starts with continueOn true and must clear it to give up. User and password are cut to
// the same length as the stored ones, whatever the handler returned.
bool TKiriSession::RemoteLoginCallback(std::string& userName, std::string& password) {
  // Without a handler there is nobody to ask: the login ends.
  bool continueOn = static_cast<bool>(OnRemoteLogin);
  if (OnRemoteLogin) OnRemoteLogin(*this, userName, password, continueOn);
  userName = ShortText(userName);
  password = ShortText(password);
  return continueOn;
}

// Closes databases, disconnects, then releases the engine session. A failing step does not stop
// those after it; the first error is raised once everything has been attempted.
void TKiriSession::StopSession() {
  TEngineLockScope lock(Sessions().EngineLock());
  if (!Active()) return;
  if (IsDefault_) {
    // This refusal comes before anything is closed, so a default session that is still needed
    // stays fully active.
    for (const TKiriSession* other : Sessions().List()) {
      if (other != this && other->Active()) Fail(kmsg::DefaultSessionInUse);
    }
  }
  // Keeps the first error alone. If closing two databases and the disconnect all fail, the caller
  // sees the error of the first database.
  std::exception_ptr first;
  auto attempt = [&first](auto&& step) {
    try {
      step();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  // Closing works on the current engine session, which may belong to another session component at
  // this point.
  SetCurrentEngineSession(EngineSession_);
  // Databases the session made go; the program's own are closed.
  const std::vector<TKiriDatabase*> databases = RegisteredDatabases;
  for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
    TKiriDatabase* database = *it;
    // Closing one database may have led to another being freed. The copy would still hold its
    // pointer, so membership is checked before the pointer is used.
    if (std::find(RegisteredDatabases.begin(), RegisteredDatabases.end(), database) == RegisteredDatabases.end()) {
      continue;
    }
    attempt([database] {
      if (database->MadeBySession()) {
        delete database;
      } else {
        database->Close();
      }
    });
  }
  if (SessionType_ == stRemote) {
    attempt([this] { EngineSession_->Disconnect(); });
    // The callback holds a pointer to this component, so it is removed once the connection is
    // down.
    EngineSession_->SetTraceCallback({});
  }
  if (IsDefault_) {
    // Cleared before the engine stops, so the session counts as inactive even when StopEngine
    // raises.
    EngineSession_ = nullptr;
    attempt([] { StopEngine(); });
  } else {
    EngineSession_ = nullptr;
    FreeEngineSession(OwnedEngineSession);
    TKiriSession* defaultSession = Sessions().DefaultSession();
    // The freed engine session must not stay current. The default session's takes its place, or
    // none if there is no active default.
    SetCurrentEngineSession(defaultSession ? defaultSession->EngineSession_ : nullptr);
  }
  if (first) std::rethrow_exception(first);
}

void TKiriSession::CheckInactive() const {
  if (Active()) Fail(kmsg::SessionActive);
}

// --- The engine lock ------------------------------------------------------------------

void TKiriSession::LockEngine() {
  if (LockCount > 0) {
    ++LockCount;
    return;
  }
  TEngineLock& lock = Sessions().EngineLock();
  AcquireLock(&lock);
  // Counted before activation, so that an event handler entering LockEngine again during the start
  // is treated as nested.
  ++LockCount;
  try {
    if (EngineSession_) {
      // Calls through other sessions may have made theirs current since the last entry.
      SetCurrentEngineSession(EngineSession_);
    } else {
      SetActive(true);
    }
  } catch (...) {
    // TSessionEngineLock calls this from its constructor, and a constructor that raises gets no
    // destructor call, so the entry is undone here.
    if (--LockCount == 0) ReleaseLock(&lock);
    throw;
  }
}

void TKiriSession::UnlockEngine() {
  if (LockCount <= 0) return;
  if (--LockCount == 0) ReleaseLock(&Sessions().EngineLock());
}

// --- Settings ---------------------------------------------------------------------------

template <class Apply>
void TKiriSession::ChangeSetting(Apply&& apply) {
  TSessionEngineLock lock(*this);
  apply(*EngineSession_);
}

// The pattern of the setters below: an inactive session stores the value for StartSession to hand
// over, an active one changes field and engine session together under the engine lock. An
// unchanged value does not reach the engine.
void TKiriSession::SetForceBufferFlush(bool on) {
  if (!Active()) {
    ForceBufferFlush_ = on;
    return;
  }
  ChangeSetting([&](TDataSession& s) {
    if (on == ForceBufferFlush_) return;
    ForceBufferFlush_ = on;
    s.SetForceBufferFlush(on);
  });
}

void TKiriSession::SetLockRetryCount(std::uint8_t count) {
  if (!Active()) {
    LockRetryCount_ = count;
    return;
  }
  ChangeSetting([&](TDataSession& s) {
    if (count == LockRetryCount_) return;
    LockRetryCount_ = count;
    s.SetLockRetryCount(count);
  });
}

void TKiriSession::SetLockWaitTime(std::uint16_t milliseconds) {
  if (!Active()) {
    LockWaitTime_ = milliseconds;
    return;
  }
  ChangeSetting([&](TDataSession& s) {
    if (milliseconds == LockWaitTime_) return;
    LockWaitTime_ = milliseconds;
    s.SetLockWaitTime(milliseconds);
  });
}

void TKiriSession::SetLockProtocol(TLockProtocol protocol) {
  if (!Active()) {
    LockProtocol_ = protocol;
    return;
  }
  ChangeSetting([&](TDataSession& s) {
    if (protocol == LockProtocol_) return;
    LockProtocol_ = protocol;
    s.SetLockProtocol(protocol);
  });
}

void TKiriSession::SetStrictChangeDetection(bool on) {
  if (!Active()) {
    StrictChangeDetection_ = on;
    return;
  }
  ChangeSetting([&](TDataSession& s) {
    if (on == StrictChangeDetection_) return;
    StrictChangeDetection_ = on;
    s.SetStrictChangeDetection(on);
  });
}

void TKiriSession::SetPrivateDir(const std::string& directory) {
  if (!Active()) {
    PrivateDir_ = directory;
    return;
  }
  ChangeSetting([&](TDataSession& s) {
    if (directory == PrivateDir_) return;
    PrivateDir_ = directory;
    // PrivateDir_ keeps the text as given. After setting "" the property reads as empty while the
    // engine session works in the temporary folder.
    HandPrivateDir(s, directory);
  });
}

void TKiriSession::SetProgressSteps(std::uint16_t steps) {
  if (steps > 100) return;
  if (!Active()) {
    ProgressSteps_ = steps;
    return;
  }
  ChangeSetting([&](TDataSession& s) {
    if (steps == ProgressSteps_) return;
    ProgressSteps_ = steps;
    s.SetProgressSteps(steps);
  });
}

void TKiriSession::SetRemoteTrace(bool on) {
  if (!Active()) {
    RemoteTrace_ = on;
    return;
  }
  ChangeSetting([&](TDataSession& s) {
    if (on == RemoteTrace_) return;
    RemoteTrace_ = on;
    s.SetRemoteTrace(on);
  });
}

// Fixed while active because StopSession reads it to decide whether to disconnect: a remote
// session switched to stLocal would skip that step.
void TKiriSession::SetSessionType(TSessionType type) {
  CheckInactive();
  SessionType_ = type;
}

void TKiriSession::SetRemoteType(TRemoteType type) {
  CheckInactive();
  RemoteType_ = type;
}

// Like the other server settings, the host is read by ConnectRemote during activation; a change to
// an active session would have no effect on its connection.
void TKiriSession::SetRemoteHost(const std::string& host) {
  CheckInactive();
  RemoteHost_ = host;
}

void TKiriSession::SetRemoteAddress(const std::string& address) {
  CheckInactive();
  RemoteAddress_ = address;
}

void TKiriSession::SetRemotePort(std::int32_t port) {
  CheckInactive();
  RemotePort_ = port;
}

void TKiriSession::SetRemoteService(const std::string& service) {
  CheckInactive();
  RemoteService_ = service;
}

void TKiriSession::SetRemoteUser(const std::string& user) {
  CheckInactive();
  RemoteUser_ = user;
}

void TKiriSession::SetRemotePassword(const std::string& password) {
  CheckInactive();
  RemotePassword_ = password;
}

// --- Names ------------------------------------------------------------------------------

void TKiriSession::SetSessionName(const std::string& name) {
  // With an automatic name in force, a name from outside is refused; SettingAutoName lets
  // ApplyAutoSessionName through.
  if (AutoSessionName_ && !SettingAutoName) Fail(kmsg::AutoSessionActive);
  CheckInactive();
  if (!Sessions().NameSession(this, name)) Fail(kmsg::SessionNameExists, name);
}

void TKiriSession::SetAutoSessionName(bool on) {
  if (on == AutoSessionName_) return;
  if (on) {
    CheckInactive();
    CheckAutoSession(Owner(), true);
    // If taking a number raises, -1 stays behind as the mark for "none", and the session remains
    // without an automatic name.
    AutoNameNumber_ = -1;
    AutoNameNumber_ = Sessions().TakeAutoNameNumber();
    AutoSessionName_ = true;
    ApplyAutoSessionName();
  } else {
    if (AutoNameNumber_ >= 0) Sessions().ReleaseAutoNameNumber(AutoNameNumber_);
    AutoSessionName_ = false;
  }
}

// An automatic name is spread to the datasets and databases of the owner, so two sessions there
// would compete for them. Turning it on (activating) fails beside any other session; a new session
// fails just beside one that already has an automatic name.
void TKiriSession::CheckAutoSession(const TComponent* owner, bool activating) const {
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    const auto* other = dynamic_cast<const TKiriSession*>(owner->Components(i));
    if (other == nullptr || other == this) continue;
    if (activating) Fail(kmsg::AutoSessionOnly);
    if (other->AutoSessionName_) Fail(kmsg::AutoSessionExists);
  }
}

void TKiriSession::ApplyAutoSessionName() {
  SettingAutoName = true;
  try {
    // Numbers count from 0 and names from 1: a component named "Session" holding number 0 becomes
    // "Session_1".
    SetSessionName(Name() + "_" + std::to_string(AutoNameNumber_ + 1));
  } catch (...) {
    SettingAutoName = false;
    throw;
  }
  SettingAutoName = false;
  UpdateSessionNames();
}

void TKiriSession::UpdateSessionNames() {
  const TComponent* owner = Owner();
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    TComponent* component = owner->Components(i);
    if (auto* dataSet = dynamic_cast<TKiriDBDataSet*>(component)) {
      if (!SameTextAscii(dataSet->SessionName(), SessionName_)) dataSet->SetSessionName(SessionName_);
    } else if (auto* database = dynamic_cast<TKiriDatabase*>(component)) {
      if (!SameTextAscii(database->SessionName(), SessionName_)) database->SetSessionName(SessionName_);
    }
  }
}

// The automatic name is built from the component's name, so a rename builds it again and passes it
// on.
void TKiriSession::SetName(const std::string& name) {
  TComponent::SetName(name);
  if (AutoSessionName_) ApplyAutoSessionName();
}

void TKiriSession::Loaded() {
  TComponent::Loaded();
  try {
    // Names are spread before activation, so that datasets and databases of the owner already
    // refer to this session when it starts.
    if (AutoSessionName_) UpdateSessionNames();
    if (StreamedActive) SetActive(true);
  } catch (...) {
    // In the designer the error is handed to HandleComponentException instead of being raised, so
    // that loading can go on.
    if (!HasState(csDesigning)) throw;
    HandleComponentException();
  }
}

// With an automatic name, components inserted later are bound to this session as
// UpdateSessionNames does for those already present.
void TKiriSession::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (!AutoSessionName_ || operation != TOperation::opInsert || component == nullptr) return;
  if (auto* dataSet = dynamic_cast<TKiriDBDataSet*>(component)) {
    dataSet->SessionName_ = SessionName_;
  } else if (auto* database = dynamic_cast<TKiriDatabase*>(component)) {
    if (database->Session_ != this) {
      // Leaves the old session's list before joining this one: a database standing in both would
      // be closed by either session's StopSession.
      if (database->Session_ != nullptr) database->Session_->RemoveDatabase(database);
      database->Session_ = this;
      database->SessionName_ = SessionName_;
      AddDatabase(database);
    }
  }
}

// --- Passwords ----------------------------------------------------------------------------

void TKiriSession::AddPassword(const std::string& password) {
  TSessionEngineLock lock(*this);
  EngineSession_->AddPassword(password);
}

void TKiriSession::RemovePassword(const std::string& password) {
  TSessionEngineLock lock(*this);
  EngineSession_->RemovePassword(password);
}

void TKiriSession::RemoveAllPasswords() {
  TSessionEngineLock lock(*this);
  EngineSession_->RemoveAllPasswords();
}

// The engine hands back a plain pointer, which must be the session given as user data; with none,
// it is told to give up.
bool TKiriSession::PasswordCallback(void* userData, TDataCursor&) {
  return userData != nullptr && static_cast<TKiriSession*>(userData)->AskPassword();
}

bool TKiriSession::AskPassword() {
  if (OnPassword) {
    // Starts as false, unlike the login event: a handler that does nothing ends the attempt
    // instead of repeating it.
    bool continueOn = false;
    OnPassword(*this, continueOn);
    return continueOn;
  }
  const TKiriSessionList::TPasswordDialog dialog = Sessions().PasswordDialog();
  return dialog ? dialog(*this) : false;
}

// --- Databases ------------------------------------------------------------------------------

TKiriDatabase* TKiriSession::Databases(int index) const {
  if (index < 0 || index >= DatabaseCount()) return nullptr;
  return RegisteredDatabases[static_cast<std::size_t>(index)];
}

void TKiriSession::AddDatabase(TKiriDatabase* database) {
  // Registering twice has no effect, so a database takes one place in the list and is closed once.
  if (std::find(RegisteredDatabases.begin(), RegisteredDatabases.end(), database) == RegisteredDatabases.end()) {
    RegisteredDatabases.push_back(database);
  }
}

void TKiriSession::RemoveDatabase(TKiriDatabase* database) { std::erase(RegisteredDatabases, database); }

TKiriDatabase* TKiriSession::FindDatabase(std::string_view name) const {
  for (TKiriDatabase* database : RegisteredDatabases) {
    // A component whose name is not set yet must not answer a search for an empty name. A database
    // made by the session under an empty name may.
    if (database->DatabaseName().empty() && !database->MadeBySession()) continue;
    if (SameComponentName(database->DatabaseName(), name)) return database;
  }
  return nullptr;
}

// Prefers the owner's own sharing component, so that forms using the same database name each get
// theirs. Failing that, the first database of that name serves, whoever owns it.
TKiriDatabase* TKiriSession::FindOwnedDatabase(std::string_view name, const TComponent* owner) const {
  for (TKiriDatabase* database : RegisteredDatabases) {
    if (database->Owner() == owner && database->HandleShared() && SameComponentName(database->DatabaseName(), name)) {
      return database;
    }
  }
  return FindDatabase(name);
}

TDataDirectory* TKiriSession::FindSharedHandle(std::string_view name) const {
  for (const TKiriDatabase* database : RegisteredDatabases) {
    if (database->Connected() && database->HandleShared() && SameComponentName(database->DatabaseName(), name)) {
      return database->Handle();
    }
  }
  return nullptr;
}

// Finds or makes the component, opens it, then counts the caller. Each successful call needs one
// CloseDatabase.
TKiriDatabase& TKiriSession::OpenDatabase(const std::string& databaseName, TComponent* owner) {
  TSessionEngineLock lock(*this);
  TKiriDatabase* database = FindOwnedDatabase(databaseName, owner);
  bool made = false;
  if (database == nullptr) {
    database = MakeComponent<TKiriDatabase>(this);
    made = true;
    try {
      // Marked before it is named, because an empty name is accepted just for databases made by
      // the session.
      database->MadeBySession_ = true;
      database->SetDatabaseName(databaseName);
      const bool remote = SessionType_ == stRemote;
      // The name doubles as the location: a local session given "C:\Data" uses it as the folder, a
      // remote one as the server's database. "Memory", in any case and with blanks around it, gets
      // no folder.
      if (!SameTextAscii(TrimName(databaseName), "Memory")) {
        if (remote) {
          database->SetRemoteDatabase(databaseName);
        } else {
          database->SetDirectory(databaseName);
        }
      } else if (remote) {
        database->SetRemoteDatabase(databaseName);
      }
      database->SetKeepConnection(KeepConnections_);
    } catch (...) {
      delete database;
      throw;
    }
  }
  try {
    database->Open();
  } catch (...) {
    // A component made for this call goes again when it cannot be opened; one that existed before
    // stays for its owner.
    if (made) delete database;
    throw;
  }
  // Counted after the opening, so a failed call leaves no reference behind.
  ++database->DataSetRefCount_;
  return *database;
}

void TKiriSession::CloseDatabase(TKiriDatabase* database) {
  if (database == nullptr) return;
  if (database->DataSetRefCount_ > 0) --database->DataSetRefCount_;
  // The database stays open while datasets remain, while it is to keep its connection, or while
  // its own Close is letting datasets go. With two users and KeepConnection_ off, the first call
  // lowers the count to 1 and returns; the second goes on to close.
  if (database->DataSetRefCount_ > 0 || database->KeepConnection_ || database->Closing) return;
  if (!database->MadeBySession_) {
    database->Close();
  } else if (!database->HasState(csDestroying)) {
    delete database;
  }
}

}  // namespace kiri
