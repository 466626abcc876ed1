#pragma once
// The session component and the process's list of session components.
//
// TKiriSession is how the program configures and starts the engine: local or
// remote operation, lock behaviour, the private folder, the server and its
// login, table passwords, and the events that ask the user for passwords. While
// active it holds an engine session (TDataSession): the default session uses
// the engine's own, which its activation starts; every other session makes one
// of its own and activates the default session first.
//
// TKiriSessionList keeps every session component of the process, the first of
// which is the default session (the component unit's "Default",
// ComponentSetup.h), the automatic-name numbers, and EngineLock.
//
// Threads. EngineLock is one re-entrant lock for the whole process; it is
// taken only by the session components' own operations (setting changes,
// passwords, activation and deactivation, handing databases to datasets,
// automatic names) and by the opening of a database component. LockCount
// counts one session's nested entries. Record, cursor, transaction and SQL
// work never takes it. A session component, and everything opened through it,
// is used by one thread at a time; the list itself has a lock of its own.
//
// Decisions of this system:
//  - The default session cannot be deactivated while another session is active
//    (the engine it stops is the one the other sessions stand on).
//  - Without an OnPassword handler the session asks through the password dialog
//    that the program installed (TKiriSessionList::SetPasswordDialog); with none
//    installed it gives up at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/Session.h"
#include "db/support/FileLayer.h"
#include "platform/data/Component.h"
#include "platform/os/Mutex.h"

namespace kiri {

class TDataCursor;
class TDataDirectory;
class TKiriDatabase;
class TKiriSession;

enum TSessionType : std::uint8_t { stLocal, stRemote };
enum TRemoteType : std::uint8_t { rtLAN, rtInternet };

// Holds EngineLock (an engine lock object, re-entrant for its holder) for its scope.
class TEngineLockScope {
 public:
  explicit TEngineLockScope(TEngineLock& lock) : Lock(lock) { AcquireLock(&Lock); }
  ~TEngineLockScope() { ReleaseLock(&Lock); }
  TEngineLockScope(const TEngineLockScope&) = delete;
  TEngineLockScope& operator=(const TEngineLockScope&) = delete;

 private:
  TEngineLock& Lock;
};

class TKiriSessionList {
 public:
  // Asks the user for table passwords for the session; true when one was added.
  using TPasswordDialog = std::function<bool(TKiriSession& session)>;
  // Shows an exception that a component does not raise (see ComponentSetup.h).
  using TExceptionHandler = std::function<void(std::exception_ptr error)>;

  TKiriSessionList();
  // Frees every session (CloseAll).
  ~TKiriSessionList();
  TKiriSessionList(const TKiriSessionList&) = delete;
  TKiriSessionList& operator=(const TKiriSessionList&) = delete;

  // Appends the session; the first one becomes the default session.
  void AddSession(TKiriSession* session) KIRI_EXCLUDES(ListLock);
  void RemoveSession(TKiriSession* session) KIRI_EXCLUDES(ListLock);
  // No name (or only blanks): the default session. Else the first session whose
  // SessionName is the name (trimmed, without regard to case); nullptr when none.
  TKiriSession* FindSession(std::string_view name) const KIRI_EXCLUDES(ListLock);
  // Gives the session the name unless another session of the list holds it
  // (trimmed, without regard to case; a blank name is always free); false then.
  bool NameSession(TKiriSession* session, const std::string& name) KIRI_EXCLUDES(ListLock);
  // FindSession; EDatabaseError "Session name %s is not valid." when none.
  TKiriSession& GetSession(std::string_view name) const KIRI_EXCLUDES(ListLock);
  // Frees every session, from the last to the first.
  void CloseAll() KIRI_EXCLUDES(ListLock);
  // The first session of the list; nullptr when the list is empty.
  TKiriSession* DefaultSession() const KIRI_EXCLUDES(ListLock);
  std::vector<TKiriSession*> List() const KIRI_EXCLUDES(ListLock);
  int Count() const KIRI_EXCLUDES(ListLock);

  TEngineLock& EngineLock() { return Lock; }
  // The first automatic-name number not in use, now in use; and its release.
  // Both take EngineLock.
  int TakeAutoNameNumber();
  void ReleaseAutoNameNumber(int number);

  void SetPasswordDialog(TPasswordDialog dialog) KIRI_EXCLUDES(ListLock);
  TPasswordDialog PasswordDialog() const KIRI_EXCLUDES(ListLock);
  void SetExceptionHandler(TExceptionHandler handler) KIRI_EXCLUDES(ListLock);
  TExceptionHandler ExceptionHandler() const KIRI_EXCLUDES(ListLock);

 private:
  mutable TMutex ListLock;
  std::vector<TKiriSession*> Sessions KIRI_GUARDED_BY(ListLock);
  TPasswordDialog Dialog KIRI_GUARDED_BY(ListLock);
  TExceptionHandler Handler KIRI_GUARDED_BY(ListLock);
  TEngineLock Lock;
  std::vector<bool> AutoNameNumbers;  // guarded by EngineLock
};

class TKiriSession : public TComponent {
 public:
  using TPasswordEvent = std::function<void(TKiriSession& sender, bool& continueOn)>;
  using TNotifyEvent = std::function<void(TKiriSession& sender)>;
  using TRemoteLoginEvent =
      std::function<void(TKiriSession& sender, std::string& userName, std::string& password, bool& continueOn)>;
  using TRemoteTraceEvent = std::function<void(TKiriSession& sender, const std::string& message)>;

  // Joins the process's session list (the first session is the default one).
  explicit TKiriSession(TComponent* owner);
  // Deactivates, leaves the list and frees what the session made.
  ~TKiriSession() override;

  // ---- Properties --------------------------------------------------------------------
  std::string EngineVersion() const { return "3.30"; }
  void SetEngineVersion(const std::string&) {}
  bool Active() const { return EngineSession_ != nullptr; }
  void SetActive(bool active);
  bool AutoSessionName() const { return AutoSessionName_; }
  void SetAutoSessionName(bool on);
  bool ForceBufferFlush() const { return ForceBufferFlush_; }
  void SetForceBufferFlush(bool on);
  bool KeepConnections() const { return KeepConnections_; }
  void SetKeepConnections(bool on) { KeepConnections_ = on; }
  std::uint8_t LockRetryCount() const { return LockRetryCount_; }
  void SetLockRetryCount(std::uint8_t count);
  std::uint16_t LockWaitTime() const { return LockWaitTime_; }
  void SetLockWaitTime(std::uint16_t milliseconds);
  TLockProtocol LockProtocol() const { return LockProtocol_; }
  void SetLockProtocol(TLockProtocol protocol);
  const std::string& PrivateDir() const { return PrivateDir_; }
  void SetPrivateDir(const std::string& directory);
  std::uint16_t ProgressSteps() const { return ProgressSteps_; }
  // Values above 100 are ignored.
  void SetProgressSteps(std::uint16_t steps);
  const std::string& SessionName() const { return SessionName_; }
  void SetSessionName(const std::string& name);
  bool StrictChangeDetection() const { return StrictChangeDetection_; }
  void SetStrictChangeDetection(bool on);
  TSessionType SessionType() const { return SessionType_; }
  void SetSessionType(TSessionType type);
  TRemoteType RemoteType() const { return RemoteType_; }
  void SetRemoteType(TRemoteType type);
  const std::string& RemoteHost() const { return RemoteHost_; }
  void SetRemoteHost(const std::string& host);
  const std::string& RemoteAddress() const { return RemoteAddress_; }
  void SetRemoteAddress(const std::string& address);
  std::int32_t RemotePort() const { return RemotePort_; }
  void SetRemotePort(std::int32_t port);
  const std::string& RemoteService() const { return RemoteService_; }
  void SetRemoteService(const std::string& service);
  bool RemoteTrace() const { return RemoteTrace_; }
  void SetRemoteTrace(bool on);
  const std::string& RemoteUser() const { return RemoteUser_; }
  void SetRemoteUser(const std::string& user);
  void SetRemotePassword(const std::string& password);

  TPasswordEvent OnPassword;
  TNotifyEvent OnStartup;
  TRemoteLoginEvent OnRemoteLogin;
  TRemoteTraceEvent OnRemoteTrace;

  // ---- State -------------------------------------------------------------------------
  // The engine session while active; nullptr otherwise.
  TDataSession* EngineSession() const { return EngineSession_; }
  // The session was the first of the session list.
  bool IsDefault() const { return IsDefault_; }
  int AutoNameNumber() const { return AutoNameNumber_; }

  // ---- Passwords (activate an inactive session; under the engine lock) ---------------
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();
  // The engine's password callback of cursors and statements; userData is the session.
  static bool PasswordCallback(void* userData, TDataCursor& cursor);
  // True when a password was supplied and the engine should try again.
  bool AskPassword();

  // ---- Databases -----------------------------------------------------------------------
  // The database component of that name for a dataset owned by owner, opened
  // (made by the session when no component provides it), with one more reference.
  TKiriDatabase& OpenDatabase(const std::string& databaseName, TComponent* owner);
  // A dataset lets go of the database.
  void CloseDatabase(TKiriDatabase* database);
  // The first bound database component of that name (one without a name only
  // when the session made it); nullptr when none.
  TKiriDatabase* FindDatabase(std::string_view name) const;
  // A bound, handle-sharing database of that name owned by owner; else FindDatabase.
  TKiriDatabase* FindOwnedDatabase(std::string_view name, const TComponent* owner) const;
  // The engine database of a connected, handle-sharing database component of that name.
  TDataDirectory* FindSharedHandle(std::string_view name) const;
  void AddDatabase(TKiriDatabase* database);
  void RemoveDatabase(TKiriDatabase* database);
  int DatabaseCount() const { return static_cast<int>(RegisteredDatabases.size()); }
  TKiriDatabase* Databases(int index) const;

  // ---- The engine lock -------------------------------------------------------------------
  // Enters EngineLock and makes the session current, activating it when needed.
  void LockEngine();
  void UnlockEngine();

  void SetName(const std::string& name) override;
  void Notification(TComponent* component, TOperation operation) override;

 protected:
  void Loaded() override;

 private:
  friend class TKiriDatabase;
  friend class TKiriSessionList;

  void CheckInactive() const;
  // Raises when another session component of the owner stands in the way of an
  // automatic name.
  void CheckAutoSession(const TComponent* owner, bool activating) const;
  void ApplyAutoSessionName();
  void UpdateSessionNames();
  void StartSession();
  void StopSession();
  void ConnectRemote();
  bool RemoteLoginCallback(std::string& userName, std::string& password);
  // Runs a setting change inside the engine lock while active.
  template <class Apply>
  void ChangeSetting(Apply&& apply);

  TDataSession* EngineSession_ = nullptr;
  std::unique_ptr<TDataSession> OwnedEngineSession;
  std::vector<TKiriDatabase*> RegisteredDatabases;
  bool StreamedActive = false;
  bool IsDefault_ = false;
  bool SettingAutoName = false;
  std::int32_t AutoNameNumber_ = -1;
  std::int32_t LockCount = 0;

  bool AutoSessionName_ = false;
  bool ForceBufferFlush_ = false;
  bool KeepConnections_ = true;
  std::uint8_t LockRetryCount_ = 15;
  std::uint16_t LockWaitTime_ = 100;
  TLockProtocol LockProtocol_ = lpPessimistic;
  std::string PrivateDir_;
  std::uint16_t ProgressSteps_ = 20;
  std::string SessionName_;
  bool StrictChangeDetection_ = false;
  TSessionType SessionType_ = stLocal;
  TRemoteType RemoteType_ = rtLAN;
  std::string RemoteHost_;
  std::string RemoteAddress_ = "127.0.0.1";
  std::int32_t RemotePort_ = 12005;
  std::string RemoteService_;
  bool RemoteTrace_ = false;
  std::string RemoteUser_;
  std::string RemotePassword_;  // never traced or shown

  // Cache sizes handed to the engine session; not published.
  std::int32_t RecordBufferSize = 16384;
  std::int32_t RecordBufferCount = 8192;
  std::int32_t IndexBufferSize = 16384;
  std::int32_t BlobBufferSize = 32768;
  std::int32_t BlobBufferCount = 8192;
};

// Holds a session's engine lock for its scope.
class TSessionEngineLock {
 public:
  explicit TSessionEngineLock(TKiriSession& session) : Session(session) { Session.LockEngine(); }
  ~TSessionEngineLock() { Session.UnlockEngine(); }
  TSessionEngineLock(const TSessionEngineLock&) = delete;
  TSessionEngineLock& operator=(const TSessionEngineLock&) = delete;

 private:
  TKiriSession& Session;
};

// Names of sessions and databases compare trimmed and without regard to case.
bool SameComponentName(std::string_view a, std::string_view b);

}  // namespace kiri
