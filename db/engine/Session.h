#pragma once
// Engine sessions and engine start-up.
//
// A TDataSession holds what every table operation of a session consults: the
// lock, change-detection, flush and progress settings, the cache sizes, the
// private folder for temporary files, the table passwords the user has given,
// and the databases open in it. A session is local (files of this computer) or
// remote (a client of a database server). Remote operations go through one
// channel, TRemoteChannel, which the network side of the engine provides; a
// session that finds no channel to connect with refuses with 11280
// KIRI_REMOTECONNECT ("A connection to the database server at '%s' cannot be
// established"), the server address as context.
//
// Databases: the session makes, counts and frees the objects of its open
// databases. It sees them as TSessionDatabase (name, path, server handle,
// reference count); the database layer derives its TDataDirectory from it and
// installs the maker with SetDatabaseFactory.
//
// Table passwords are kept in memory only: never traced, logged or put into an
// error text, and overwritten when removed.
//
// A session and everything opened in it is used by one thread at a time; the
// session itself takes no lock.
//
// Engine start-up: StartEngine starts the support library and makes the
// process's engine session, which the engine context owns (EngineContext.h);
// StopEngine frees it and stops the library. Both are safe to call from any
// thread; stop only when no thread uses the engine any more.
//
// The current session: each thread has its own. It is the session the thread
// last made current with SetCurrentEngineSession, or the engine session when the
// thread made none current (or after the engine started or stopped since then).
// A server thread makes its client's session current while it serves it. A
// session must be freed on the thread it is current on (FreeEngineSession then
// lets the engine session stand in), or after every thread made another one
// current.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/RemoteCodes.h"
#include "db/engine/TableOwner.h"

namespace kiri {

class TDataSession;

enum TLockProtocol : std::uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// The client version sent to servers, and the server version from which the
// lock protocol travels with the session parameters.
constexpr std::int64_t kClientEngineVersion = 33000;
constexpr std::int64_t kLockProtocolServerVersion = 30400;

// Short strings of sessions (names, paths, passwords) keep at most this many bytes.
constexpr std::size_t kShortStringRoom = 255;

// --- Databases -----------------------------------------------------------------------

// What a session keeps of one open database.
class TSessionDatabase {
 public:
  explicit TSessionDatabase(TDataSession& session) : Session(session) {}
  virtual ~TSessionDatabase() = default;
  TSessionDatabase(const TSessionDatabase&) = delete;
  TSessionDatabase& operator=(const TSessionDatabase&) = delete;

  void AddReference() { ++RefCount; }
  void DropReference() {
    if (RefCount > 0) --RefCount;
  }
  // The database context of engine errors: the name for remote databases, else the path.
  std::string GetDatabaseName() const;
  bool IsRemote() const;

  TDataSession& Session;
  std::int32_t ServerHandle = 0;
  std::string Name;
  std::string Path;  // with a trailing backslash; empty for memory and remote databases
  std::uint16_t RefCount = 0;
};

// Makes the object of a new database of the session (name, path and handle are
// filled in by the session).
using TDatabaseFactory = std::function<std::unique_ptr<TSessionDatabase>(TDataSession&)>;
// Installs the maker; an empty function restores the plain TSessionDatabase.
void SetDatabaseFactory(TDatabaseFactory factory);

// --- The remote channel ----------------------------------------------------------------

// The session's connection to a database server: message building, the exchange
// with its one reconnect, and the session requests of the protocol. Each
// operation has the meaning of the TDataSession operation of the same name.
// The operations with a body here are those that cursors and statements use
// beside the session's own; a channel that does not carry one refuses it as a
// session without a channel does (11280).
class TRemoteChannel {
 public:
  virtual ~TRemoteChannel() = default;
  virtual void Connect() = 0;
  virtual void Reconnect();
  virtual void CheckConnected() = 0;
  virtual void Disconnect() = 0;
  virtual void Login();
  virtual void Logout();
  virtual void SendSessionParams() = 0;
  virtual void SetRequestCode(std::uint16_t code) = 0;
  virtual std::uint16_t GetRequestCode() const = 0;
  virtual void BeginRequest() = 0;
  virtual void WriteRequestItem(const void* data, std::int32_t length) = 0;
  virtual void FinishRequest() = 0;
  // Sends the finished request alone; receives one reply alone (no reconnect).
  virtual void SendRequest();
  virtual void ReceiveReply();
  virtual void SendAndReceive() = 0;
  virtual std::uint16_t GetReplyCode() const = 0;
  // The next item of the reply into the destination; its length.
  virtual std::int32_t ReadReplyItem(std::string& destination) = 0;
  virtual void CheckReplyError() = 0;
  // The finished request and the whole last reply, header included (empty when none).
  virtual std::string_view GetRequestBuffer() const { return {}; }
  virtual std::string_view GetReplyBuffer() const { return {}; }

 protected:
  // The refusal of an operation the channel does not carry.
  [[noreturn]] virtual void Refuse() const;
};

// Makes the channel of a remote session when it first connects.
using TRemoteChannelFactory = std::function<std::unique_ptr<TRemoteChannel>(TDataSession&)>;
// Installs the maker; an empty function leaves remote sessions without one (11280).
void SetRemoteChannelFactory(TRemoteChannelFactory factory);

// --- The session ---------------------------------------------------------------------

class TDataSession {
 public:
  explicit TDataSession(bool serverSide);
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  using TLoginCallback = std::function<bool(std::string& user, std::string& password)>;
  using TTraceCallback = std::function<void(std::string_view text)>;
  using TDirectoryHook = std::function<void(std::string& directory)>;
  using TDatabaseDirHook = std::function<void(std::string_view databaseName, std::string& directory)>;
  using TDatabaseFlagHook = std::function<void(std::string_view databaseName, bool& flag)>;
  using TStatementHook = std::function<void(void* statement, int kind)>;

  bool IsServerSide() const { return ServerSide; }

  // --- Settings (changes go through the setters) ---
  // The settings the session's table files read: flush and change detection,
  // the cache sizes and the key of encrypted tables.
  const TTableFileSettings& GetFileSettings() const { return FileSettings; }
  void SetForceBufferFlush(bool on);
  void SetStrictChangeDetection(bool on);
  void SetRecordBufferSize(std::int32_t bytes) { FileSettings.RecordBufferSize = bytes; }
  void SetRecordBufferCount(std::int32_t count) { FileSettings.RecordBufferCount = count; }
  void SetIndexBufferSize(std::int32_t bytes) { FileSettings.IndexBufferSize = bytes; }
  void SetBlobBufferSize(std::int32_t bytes) { FileSettings.BlobBufferSize = bytes; }
  void SetBlobBufferCount(std::int32_t count) { FileSettings.BlobBufferCount = count; }

  std::uint16_t GetProgressSteps() const { return ProgressSteps; }
  void SetProgressSteps(std::uint16_t steps);
  // Percent between two progress events: 100 div steps; 100 for 0 steps.
  std::uint16_t GetProgressPercentStep() const;
  std::uint8_t GetLockRetryCount() const { return LockRetryCount; }
  void SetLockRetryCount(std::uint8_t count);
  std::uint16_t GetLockWaitTime() const { return LockWaitTime; }
  void SetLockWaitTime(std::uint16_t milliseconds);
  TLockProtocol GetLockProtocol() const { return LockProtocol; }
  void SetLockProtocol(TLockProtocol protocol);
  bool IsRemote() const { return Remote; }
  // Stored only while not connected.
  void SetRemote(bool remote);
  bool GetNoCompression() const { return NoCompression; }
  // Stored only while not connected.
  void SetNoCompression(bool on);

  const std::string& GetWorkingDir() const { return WorkingDir; }
  void SetWorkingDir(std::string_view directory) { WorkingDir.assign(directory); }
  // The folder for temporary files: the private folder, or WorkingDir when none is set.
  std::string GetPrivateDir() const;
  // The private folder as set (empty: none).
  const std::string& GetPrivateDirSetting() const { return PrivateDir; }
  // Empty: no private folder (WorkingDir is used). Else trimmed, with a trailing backslash.
  void SetPrivateDir(std::string_view directory);

  // --- Remote settings and connection state ---
  const std::string& GetRemoteHost() const { return RemoteHost; }
  void SetRemoteHost(std::string_view host) { RemoteHost.assign(host); }
  const std::string& GetRemoteAddress() const { return RemoteAddress; }
  void SetRemoteAddress(std::string_view address) { RemoteAddress.assign(address); }
  std::int32_t GetRemotePort() const { return RemotePort; }
  void SetRemotePort(std::int32_t port) { RemotePort = port; }
  const std::string& GetRemoteService() const { return RemoteService; }
  void SetRemoteService(std::string_view service) { RemoteService.assign(service); }
  const std::string& GetRemoteUser() const { return RemoteUser; }
  void SetRemoteUser(std::string_view user) { RemoteUser.assign(user); }
  // For the login only: never traced or shown.
  const std::string& GetRemotePassword() const { return RemotePassword; }
  // The old password is overwritten.
  void SetRemotePassword(std::string_view password);
  bool GetRemoteTrace() const { return RemoteTrace; }
  void SetRemoteTrace(bool on) { RemoteTrace = on; }
  std::int32_t GetStreamTimeout() const { return StreamTimeout; }
  void SetStreamTimeout(std::int32_t seconds) { StreamTimeout = seconds; }
  // Set by the remote channel as it connects, logs in and disconnects.
  std::uint32_t GetRemoteSessionId() const { return RemoteSessionId; }
  void SetRemoteSessionId(std::uint32_t id) { RemoteSessionId = id; }
  std::int64_t GetServerVersion() const { return ServerVersion; }
  void SetServerVersion(std::int64_t version) { ServerVersion = version; }
  bool IsConnected() const { return Connected; }
  void SetConnected(bool connected) { Connected = connected; }
  bool IsConnecting() const { return Connecting; }
  void SetConnecting(bool connecting) { Connecting = connecting; }
  bool IsLoggedIn() const { return LoggedIn; }
  void SetLoggedIn(bool loggedIn) { LoggedIn = loggedIn; }
  // Asked for user name and password during a login; false cancels.
  const TLoginCallback& GetLoginCallback() const { return LoginCallback; }
  void SetLoginCallback(TLoginCallback callback) { LoginCallback = std::move(callback); }
  const TTraceCallback& GetTraceCallback() const { return TraceCallback; }
  void SetTraceCallback(TTraceCallback callback) { TraceCallback = std::move(callback); }

  // --- Table passwords (the tables compare them) ---
  void AddPassword(std::string_view password);
  void RemovePassword(std::string_view password);
  void RemoveAllPasswords();
  // Only the local list is searched; letter case counts.
  bool PasswordExists(std::string_view password) const;
  std::size_t PasswordCount() const { return Passwords.size(); }

  // --- Databases ---
  // The open database of that name and directory with one more reference.
  TSessionDatabase& OpenDatabase(std::string_view name, std::string_view directory, bool localOnly);
  // Drops a reference; frees the database at the last one. Unknown objects are ignored.
  void CloseDatabase(TSessionDatabase* database, bool localOnly);
  // Frees every open database without telling a server.
  void FreeDatabases();
  const std::vector<std::unique_ptr<TSessionDatabase>>& GetDatabases() const { return Databases; }

  // --- Remote operations (11280 while no channel can be had) ---
  void Connect();
  void Reconnect();
  void CheckConnected();
  void Disconnect();
  // Logs in (the login callback may be asked); a cancelled login disconnects
  // and ends with the silent EAbort.
  void Login();
  // Tells the server the session ends and disconnects; nothing when not connected.
  void Logout();
  void SendSessionParams();
  void SetRequestCode(std::uint16_t code);
  std::uint16_t GetRequestCode() const;
  void BeginRequest();
  void WriteRequestItem(const void* data, std::int32_t length);
  void WriteRequestText(std::string_view text);
  void FinishRequest();
  void SendRequest();
  void ReceiveReply();
  void SendAndReceive();
  std::uint16_t GetReplyCode() const;
  std::int32_t ReadReplyItem(std::string& destination);
  void CheckReplyError();
  std::string_view GetRequestBuffer() const;
  std::string_view GetReplyBuffer() const;
  // RemoteHost when set, else RemoteAddress: the server context of remote errors.
  std::string GetServerName() const;

  // --- Hooks of a server-side session (nothing in this system installs them) ---
  void SetDirectoryHook(TDirectoryHook hook) { DirectoryHook = std::move(hook); }
  void SetDatabaseDirHook(TDatabaseDirHook hook) { DatabaseDirHook = std::move(hook); }
  void SetDatabaseFlagHook(TDatabaseFlagHook hook) { DatabaseFlagHook = std::move(hook); }
  void SetStatementHook(TStatementHook hook) { StatementHook = std::move(hook); }
  void CallDirectoryHook(std::string& directory) const;
  void CallDatabaseDirHook(std::string_view databaseName, std::string& directory) const;
  void CallDatabaseFlagHook(std::string_view databaseName, bool& flag) const;
  void CallStatementHook(void* statement, int kind) const;

 private:
  TRemoteChannel& Channel() const;
  void SendIfLoggedIn();
  void SendPasswordRequest(std::uint16_t code, std::string_view password);
  std::size_t FindDatabase(bool byName, std::string_view key) const;
  TSessionDatabase& AddDatabase(std::string_view name, std::string path, std::int32_t serverHandle);

  const bool ServerSide;
  TTableFileSettings FileSettings;
  std::string WorkingDir;
  std::string PrivateDir;
  std::uint16_t ProgressSteps = 20;
  std::uint8_t LockRetryCount = 15;
  std::uint16_t LockWaitTime = 100;
  TLockProtocol LockProtocol = lpPessimistic;
  bool Remote = false;
  std::uint32_t RemoteSessionId = 0;
  std::int64_t ServerVersion = 0;
  bool NoCompression = true;
  bool Connected = false;
  bool LoggedIn = false;
  std::string RemoteHost;
  std::string RemoteAddress = "127.0.0.1";
  std::int32_t RemotePort = 12005;
  std::string RemoteService;
  std::string RemoteUser;
  std::string RemotePassword;  // never traced or shown
  bool RemoteTrace = false;
  bool Connecting = false;
  std::int32_t StreamTimeout = 300;
  TLoginCallback LoginCallback;
  TTraceCallback TraceCallback;
  TDirectoryHook DirectoryHook;
  TDatabaseDirHook DatabaseDirHook;
  TDatabaseFlagHook DatabaseFlagHook;
  TStatementHook StatementHook;

  std::vector<std::unique_ptr<TSessionDatabase>> Databases;
  std::vector<std::string> Passwords;
  mutable std::unique_ptr<TRemoteChannel> RemoteChannel;
};

// --- Engine start-up -----------------------------------------------------------------

// Once: starts the support library and makes the engine session. Further calls do nothing.
void StartEngine();
// When started: frees the engine session, stops the library.
void StopEngine();
bool EngineStarted();
// The calling thread's current session (see "The current session" above);
// 10758 KIRI_NOTINITIALIZED while the engine is stopped (or no session is current).
TDataSession& GetEngineSession();
// Makes the session current on the calling thread (the caller keeps it alive while
// current); null leaves the thread without one.
void SetCurrentEngineSession(TDataSession* session);
TDataSession* CurrentEngineSession();
std::unique_ptr<TDataSession> CreateEngineSession(bool serverSide);
// Frees the session (nil ignored); if it is the calling thread's current session,
// the engine session stands in again.
void FreeEngineSession(std::unique_ptr<TDataSession>& session);

// The engine's random numbers (0 .. range - 1), seeded from the clock when the
// engine unit starts; the shared-lock slots of the table files use them.
std::uint32_t EngineRandom(std::uint32_t range);

}  // namespace kiri
