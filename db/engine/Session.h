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
// Engine start-up: StartEngine starts the support library and makes the
// process's engine session, which the engine owns; StopEngine frees it and
// stops the library. Both run under the session list's process-wide lock or
// before any thread starts.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiri {

class TDataSession;

enum TLockProtocol : std::uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// The session requests (the full list of codes belongs to the remote protocol).
enum : std::uint16_t {
  REQUEST_SESSIONPARAMS = 3,
  REQUEST_OPENDATADIR = 5,
  REQUEST_CLOSEDATADIR = 6,
  REQUEST_ADDPASSWORD = 7,
  REQUEST_DELPASSWORD = 8,
  REQUEST_DELALLPASSWORDS = 9,
};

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
class TRemoteChannel {
 public:
  virtual ~TRemoteChannel() = default;
  virtual void Connect() = 0;
  virtual void CheckConnected() = 0;
  virtual void Disconnect() = 0;
  virtual void SendSessionParams() = 0;
  virtual void SetRequestCode(std::uint16_t code) = 0;
  virtual std::uint16_t GetRequestCode() const = 0;
  virtual void BeginRequest() = 0;
  virtual void WriteRequestItem(const void* data, std::int32_t length) = 0;
  virtual void FinishRequest() = 0;
  virtual void SendAndReceive() = 0;
  virtual std::uint16_t GetReplyCode() const = 0;
  // The next item of the reply into the destination; its length.
  virtual std::int32_t ReadReplyItem(std::string& destination) = 0;
  virtual void CheckReplyError() = 0;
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

  // --- Settings (changes go through the setters) ---
  void SetProgressSteps(std::uint16_t steps);
  void SetForceBufferFlush(bool on);
  void SetStrictChangeDetection(bool on);
  void SetLockRetryCount(std::uint8_t count);
  void SetLockWaitTime(std::uint16_t milliseconds);
  void SetLockProtocol(TLockProtocol protocol);
  // Stored only while not connected.
  void SetRemote(bool remote);
  void SetNoCompression(bool on);
  // Percent between two progress events: 100 div steps; 100 for 0 steps.
  std::uint16_t GetProgressPercentStep() const;
  // Empty: no private folder (WorkingDir is used). Else trimmed, with a trailing backslash.
  void SetPrivateDir(std::string_view directory);
  std::string GetPrivateDir() const;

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
  void CheckConnected();
  void Disconnect();
  void SendSessionParams();
  void SetRequestCode(std::uint16_t code);
  std::uint16_t GetRequestCode() const;
  void BeginRequest();
  void WriteRequestItem(const void* data, std::int32_t length);
  void WriteRequestText(std::string_view text);
  void FinishRequest();
  void SendAndReceive();
  std::uint16_t GetReplyCode() const;
  std::int32_t ReadReplyItem(std::string& destination);
  void CheckReplyError();
  // RemoteHost when set, else RemoteAddress: the server context of remote errors.
  std::string GetServerName() const;

  // --- Hooks of a server-side session (nothing in this system installs them) ---
  void CallDirectoryHook(std::string& directory) const;
  void CallDatabaseDirHook(std::string_view databaseName, std::string& directory) const;
  void CallDatabaseFlagHook(std::string_view databaseName, bool& flag) const;
  void CallStatementHook(void* statement, int kind) const;

  // --- Fields ---
  const bool ServerSide;
  std::string WorkingDir;
  std::string PrivateDir;
  std::uint16_t ProgressSteps = 20;
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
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
  // Asked for user name and password during a login; false cancels.
  std::function<bool(std::string& user, std::string& password)> LoginCallback;
  std::function<void(std::string_view text)> TraceCallback;
  std::function<void(std::string& directory)> DirectoryHook;
  std::function<void(std::string_view databaseName, std::string& directory)> DatabaseDirHook;
  std::function<void(std::string_view databaseName, bool& flag)> DatabaseFlagHook;
  std::function<void(void* statement, int kind)> StatementHook;
  std::int32_t RecordBufferSize = 16384;
  std::int32_t RecordBufferCount = 8192;
  std::int32_t IndexBufferSize = 16384;
  std::int32_t BlobBufferSize = 32768;
  std::int32_t BlobBufferCount = 8192;

 private:
  TRemoteChannel& Channel() const;
  void SendIfLoggedIn();
  void SendPasswordRequest(std::uint16_t code, std::string_view password);
  std::size_t FindDatabase(bool byName, std::string_view key) const;
  TSessionDatabase& AddDatabase(std::string_view name, std::string path, std::int32_t serverHandle);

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
// The current engine session; 10758 KIRI_NOTINITIALIZED while the engine is stopped
// (or no session is current).
TDataSession& GetEngineSession();
// Records a session as the current one (the caller keeps it alive while current).
void SetCurrentEngineSession(TDataSession* session);
TDataSession* CurrentEngineSession();
std::unique_ptr<TDataSession> CreateEngineSession(bool serverSide);
// Frees the session (nil ignored); a current session that is freed is current no more.
void FreeEngineSession(std::unique_ptr<TDataSession>& session);

// The engine's random numbers (0 .. range - 1), seeded from the clock when the
// engine unit starts; the shared-lock slots of the table files use them.
std::uint32_t EngineRandom(std::uint32_t range);

}  // namespace kiri
