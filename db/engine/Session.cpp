/*
 * Runs sessions that work either on local files or as the client of a database server. Requests to
 * the server go through Channel(), which makes the channel on first use and keeps it for the
 * session's life. A request has a fixed order: code, begin, items, finish, exchange, error check,
 * then the reply items. Open databases sit in one counted list for both kinds of session, while
 * the password list is filled only by local ones. The free functions at both ends hand their work
 * to the engine context, which holds the factories and the current session.
 */
#include "db/engine/Session.h"

#include <algorithm>
#include <exception>

#include "db/engine/EngineContext.h"
#include "db/engine/FileBytes.h"
#include "db/support/EngineError.h"
#include "db/support/FileLayer.h"
#include "db/support/Names.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

std::string ShortText(std::string_view text) { return std::string(CutAtCharBoundary(text, kShortStringRoom)); }

// Overwrites a secret before its memory goes back to the heap.
void WipeText(std::string& text) {
  // The write goes through a volatile pointer because a compiler may drop plain writes to a buffer
  // that is cleared right after. The clear has to come last, since size() bounds the loop.
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace

void SetDatabaseFactory(TDatabaseFactory factory) { EngineContext().SetDatabaseFactory(std::move(factory)); }

void SetRemoteChannelFactory(TRemoteChannelFactory factory) {
  EngineContext().SetChannelFactory(std::move(factory));
}

std::uint32_t EngineRandom(std::uint32_t range) { return EngineContext().Random(range); }

// --- TSessionDatabase ----------------------------------------------------------------

std::string TSessionDatabase::GetDatabaseName() const {
  // The condition groups as (remote or server-side), so a server-side session also reports the
  // name, although its databases have paths.
  return Session.IsRemote() || Session.IsServerSide() ? Name : Path;
}

bool TSessionDatabase::IsRemote() const { return Session.IsRemote(); }

// --- TDataSession: life --------------------------------------------------------------

TDataSession::TDataSession(bool serverSide) : ServerSide(serverSide) {
  WorkingDir = ShortText(AddTrailingBackslash(TrimName(GetWorkingDirectory())));
  PrivateDir = ShortText(GetTempDirectory());
}

TDataSession::~TDataSession() {
  if (Remote) {
    try {
      // An exception that leaves a destructor ends the process, so a failed disconnect is
      // swallowed and the cleanup below still runs.
      Disconnect();
    } catch (const std::exception&) {
    }
  }
  // The channel's factory was handed this session, so the channel goes while the session's members
  // still exist.
  RemoteChannel.reset();
  for (std::string& password : Passwords) WipeText(password);
  Passwords.clear();
  WipeText(RemotePassword);
  // Database objects hold a reference to this session, so they are freed here rather than during
  // member destruction.
  FreeDatabases();
}

// --- Settings ------------------------------------------------------------------------

void TDataSession::SendIfLoggedIn() {
  // Before login a changed setting is only stored.
  if (Remote && LoggedIn) SendSessionParams();
}

void TDataSession::SetProgressSteps(std::uint16_t steps) {
  // An unchanged value costs no exchange with the server. The new value is stored before sending,
  // because the channel can only read it from the session; if sending throws, the new value stays.
  if (ProgressSteps == steps) return;
  ProgressSteps = steps;
  SendIfLoggedIn();
}

void TDataSession::SetForceBufferFlush(bool on) {
  if (FileSettings.ForceBufferFlush == on) return;
  FileSettings.ForceBufferFlush = on;
  SendIfLoggedIn();
}

void TDataSession::SetStrictChangeDetection(bool on) {
  if (FileSettings.StrictChangeDetection == on) return;
  FileSettings.StrictChangeDetection = on;
  SendIfLoggedIn();
}

void TDataSession::SetLockRetryCount(std::uint8_t count) {
  if (LockRetryCount == count) return;
  LockRetryCount = count;
  SendIfLoggedIn();
}

void TDataSession::SetLockWaitTime(std::uint16_t milliseconds) {
  if (LockWaitTime == milliseconds) return;
  LockWaitTime = milliseconds;
  SendIfLoggedIn();
}

// ServerVersion starts at 0, so until a server version is set the protocol is only stored. With
// 30399 it still stays local; from 30400 on it is sent.
void TDataSession::SetLockProtocol(TLockProtocol protocol) {
  if (LockProtocol == protocol) return;
  LockProtocol = protocol;
  // Older servers know no lock protocol in the session parameters.
  if (ServerVersion >= kLockProtocolServerVersion) SendIfLoggedIn();
}

void TDataSession::SetRemote(bool remote) {
  // Ignored without an error while connected, so the session cannot switch between local and
  // server handling under a live connection.
  if (!Connected) Remote = remote;
}

void TDataSession::SetNoCompression(bool on) {
  if (!Connected) NoCompression = on;
}

std::uint16_t TDataSession::GetProgressPercentStep() const {
  // The test prevents a division by zero. The division drops the remainder: 20 steps give 5, 30
  // give 3, and more than 100 steps give 0, so callers must not divide by the result unchecked.
  return ProgressSteps == 0 ? 100 : static_cast<std::uint16_t>(100 / ProgressSteps);
}

void TDataSession::SetPrivateDir(std::string_view directory) {
  if (TrimName(directory).empty()) {
    PrivateDir.clear();
    return;
  }
  std::string value = ShortText(AddTrailingBackslash(directory));
  if (value != PrivateDir) PrivateDir = std::move(value);
}

std::string TDataSession::GetPrivateDir() const { return PrivateDir.empty() ? WorkingDir : PrivateDir; }

void TDataSession::SetRemotePassword(std::string_view password) {
  // Wiping comes first because assign may move to a larger buffer and release the old one with its
  // text intact.
  WipeText(RemotePassword);
  RemotePassword.assign(password);
}

// --- Passwords -----------------------------------------------------------------------

void TDataSession::SendPasswordRequest(std::uint16_t code, std::string_view password) {
  CheckConnected();
  SetRequestCode(code);
  BeginRequest();
  // Deleting all passwords is a request without items; the other codes carry exactly one, cut to
  // the same length as local entries.
  if (code != REQUEST_DELALLPASSWORDS) WriteRequestText(ShortText(password));
  FinishRequest();
  SendAndReceive();
  CheckReplyError();
}

void TDataSession::AddPassword(std::string_view password) {
  // A remote session leaves its own list alone, so PasswordExists and PasswordCount do not reflect
  // what was sent to the server.
  if (Remote) {
    SendPasswordRequest(REQUEST_ADDPASSWORD, password);
    return;
  }
  // The cut comes before the comparison, so two passwords that agree in the bytes kept count as
  // one. Empty and duplicate entries are dropped, and the copy made here is overwritten.
  std::string entry = ShortText(password);
  if (entry.empty() || PasswordExists(entry)) {
    WipeText(entry);
    return;
  }
  Passwords.push_back(std::move(entry));
}

void TDataSession::RemovePassword(std::string_view password) {
  if (Remote) {
    SendPasswordRequest(REQUEST_DELPASSWORD, password);
    return;
  }
  // Cut as in AddPassword; otherwise a password longer than 255 bytes would never match its stored
  // entry.
  const std::string_view key = CutAtCharBoundary(password, kShortStringRoom);
  auto it = std::find(Passwords.begin(), Passwords.end(), key);
  if (it == Passwords.end()) return;
  // Erasing alone would release the text without overwriting it.
  WipeText(*it);
  Passwords.erase(it);
}

void TDataSession::RemoveAllPasswords() {
  if (Remote) {
    SendPasswordRequest(REQUEST_DELALLPASSWORDS, {});
    return;
  }
  for (std::string& password : Passwords) WipeText(password);
  Passwords.clear();
}

bool TDataSession::PasswordExists(std::string_view password) const {
  // Exact comparison: the session's texts are compared in byte order, letter case counting.
  const std::string_view key = CutAtCharBoundary(password, kShortStringRoom);
  return std::find(Passwords.begin(), Passwords.end(), key) != Passwords.end();
}

// --- Databases -----------------------------------------------------------------------

std::size_t TDataSession::FindDatabase(bool byName, std::string_view key) const {
  // The first match wins, and the list's size means not found. Remote entries must be searched by
  // name: their paths are all empty, so a path could not tell them apart.
  for (std::size_t i = 0; i < Databases.size(); ++i) {
    const TSessionDatabase& db = *Databases[i];
    if (SameFileName(byName ? db.Name : db.Path, key)) return i;
  }
  return Databases.size();
}

TSessionDatabase& TDataSession::AddDatabase(std::string_view name, std::string path, std::int32_t serverHandle) {
  std::unique_ptr<TSessionDatabase> db;
  // The factory is optional and may also return null; either way the plain object below takes its
  // place.
  if (TDatabaseFactory factory = EngineContext().DatabaseFactory()) db = factory(*this);
  if (!db) db = std::make_unique<TSessionDatabase>(*this);
  db->Name = ShortText(name);
  db->Path = std::move(path);
  db->ServerHandle = serverHandle;
  // The count goes from 0 to 1 here, which is the opener's own reference.
  db->AddReference();
  // The list holds pointers, so the reference returned below stays valid when the list grows.
  Databases.push_back(std::move(db));
  return *Databases.back();
}

TSessionDatabase& TDataSession::OpenDatabase(std::string_view name, std::string_view directory, bool localOnly) {
  if (!Remote) {
    // The "Memory" database is the one whose path is empty, unless a directory is given.
    const bool memory = SameFileName(name, "Memory");
    std::string path;
    if (TrimName(directory).empty()) {
      // With a blank directory, "Memory" gets an empty path and any other name gets WorkingDir.
      path = memory ? std::string() : WorkingDir;
    } else {
      path = ShortText(AddTrailingBackslash(directory));
    }
    // Local databases are identified by path alone. Opening the same directory under a second name
    // returns the first object, which keeps its first name.
    const std::size_t i = FindDatabase(false, path);
    if (i < Databases.size()) {
      Databases[i]->AddReference();
      return *Databases[i];
    }
    return AddDatabase(name, std::move(path), 0);
  }

  if (!localOnly) CheckConnected();
  const std::size_t i = FindDatabase(true, name);
  if (i < Databases.size()) {
    Databases[i]->AddReference();
    return *Databases[i];
  }
  // No server is asked, so the handle stays 0.
  if (localOnly) return AddDatabase(name, {}, 0);

  SetRequestCode(REQUEST_OPENDATADIR);
  BeginRequest();
  WriteRequestText(ShortText(name));
  FinishRequest();
  SendAndReceive();
  CheckReplyError();
  std::string item;
  ReadReplyItem(item);
  // The reply carries the database's handle and nothing else.
  if (item.size() != 4) RaiseEngineError(KIRI_UNCOMPRESS, GetServerName());
  // Reads four bytes, which the size check above has made sure of. The database joins the list
  // only after this, so a failed open leaves the list unchanged.
  const std::int32_t handle = filebytes::GetI32(reinterpret_cast<const std::uint8_t*>(item.data()));
  return AddDatabase(name, {}, handle);
}

void TDataSession::CloseDatabase(TSessionDatabase* database, bool localOnly) {
  // Only addresses are compared, so a null or already freed pointer is never followed.
  auto it = std::find_if(Databases.begin(), Databases.end(),
                         [database](const std::unique_ptr<TSessionDatabase>& db) { return db.get() == database; });
  if (it == Databases.end() || (*it)->RefCount == 0) return;
  (*it)->DropReference();
  // After two opens the count is 2: the first close leaves 1 and stops here, the second reaches 0
  // and goes on to free the object.
  if ((*it)->RefCount > 0) return;
  if (Remote && !localOnly) {
    // The database goes whatever the server answers.
    try {
      // Inside the try block as well, so a lost connection cannot keep the database from being
      // freed.
      CheckConnected();
      SetRequestCode(REQUEST_CLOSEDATADIR);
      BeginRequest();
      std::uint8_t handle[4];
      filebytes::PutI32(handle, (*it)->ServerHandle);
      WriteRequestItem(handle, 4);
      FinishRequest();
      SendAndReceive();
      CheckReplyError();
    } catch (const std::exception&) {
    }
  }
  // Find it again: a request's failure handling may not have kept iterators.
  it = std::find_if(Databases.begin(), Databases.end(),
                    [database](const std::unique_ptr<TSessionDatabase>& db) { return db.get() == database; });
  // Erasing destroys the object, so the caller's pointer is invalid from here on.
  if (it != Databases.end()) Databases.erase(it);
}

// Reference counts are not consulted, so pointers still held to these databases become invalid.
void TDataSession::FreeDatabases() {
  // Last opened first, as the objects were made.
  while (!Databases.empty()) Databases.pop_back();
}

// --- Remote operations -----------------------------------------------------------------

TRemoteChannel& TDataSession::Channel() const {
  // Const getters come through here too, hence the mutable member and the const_cast.
  // RemoteChannel stays null while the factory runs, so a factory that calls the session's channel
  // operations would enter itself again.
  if (!RemoteChannel) {
    if (TRemoteChannelFactory factory = EngineContext().ChannelFactory()) {
      RemoteChannel = factory(const_cast<TDataSession&>(*this));
    }
  }
  if (!RemoteChannel) RaiseEngineError(KIRI_REMOTECONNECT, GetServerName());
  return *RemoteChannel;
}

std::string TDataSession::GetServerName() const { return RemoteHost.empty() ? RemoteAddress : RemoteHost; }

// An override must throw as well, because the function is declared not to return.
void TRemoteChannel::Refuse() const { RaiseEngineError(KIRI_REMOTECONNECT); }
void TRemoteChannel::Reconnect() { Refuse(); }
void TRemoteChannel::Login() { Refuse(); }
void TRemoteChannel::Logout() { Refuse(); }
void TRemoteChannel::SendRequest() { Refuse(); }
void TRemoteChannel::ReceiveReply() { Refuse(); }

void TDataSession::Connect() { Channel().Connect(); }
void TDataSession::Reconnect() { Channel().Reconnect(); }
void TDataSession::CheckConnected() { Channel().CheckConnected(); }
void TDataSession::Login() { Channel().Login(); }
void TDataSession::Logout() {
  // Without this test, logging out a session that never connected would create a channel or raise
  // an error.
  if (Connected) Channel().Logout();
}

void TDataSession::Disconnect() {
  // Uses the member rather than Channel(), so disconnecting never creates a channel. The login
  // state is not reset here.
  if (RemoteChannel) RemoteChannel->Disconnect();
  Connected = false;
}

void TDataSession::SendSessionParams() { Channel().SendSessionParams(); }
void TDataSession::SetRequestCode(std::uint16_t code) { Channel().SetRequestCode(code); }
std::uint16_t TDataSession::GetRequestCode() const { return Channel().GetRequestCode(); }
void TDataSession::BeginRequest() { Channel().BeginRequest(); }

void TDataSession::WriteRequestItem(const void* data, std::int32_t length) {
  Channel().WriteRequestItem(data, length);
}

void TDataSession::WriteRequestText(std::string_view text) {
  WriteRequestItem(text.data(), static_cast<std::int32_t>(text.size()));
}

void TDataSession::FinishRequest() { Channel().FinishRequest(); }
void TDataSession::SendRequest() { Channel().SendRequest(); }
void TDataSession::ReceiveReply() { Channel().ReceiveReply(); }
void TDataSession::SendAndReceive() { Channel().SendAndReceive(); }
std::uint16_t TDataSession::GetReplyCode() const { return Channel().GetReplyCode(); }
std::int32_t TDataSession::ReadReplyItem(std::string& destination) { return Channel().ReadReplyItem(destination); }
void TDataSession::CheckReplyError() { Channel().CheckReplyError(); }
std::string_view TDataSession::GetRequestBuffer() const { return Channel().GetRequestBuffer(); }
std::string_view TDataSession::GetReplyBuffer() const { return Channel().GetReplyBuffer(); }

// --- Hooks -------------------------------------------------------------------------------

void TDataSession::CallDirectoryHook(std::string& directory) const {
  // Calling an empty std::function throws, so each hook is tested first. The cut below applies
  // even when no hook is installed.
  if (DirectoryHook) DirectoryHook(directory);
  directory = ShortText(directory);
}

void TDataSession::CallDatabaseDirHook(std::string_view databaseName, std::string& directory) const {
  if (DatabaseDirHook) DatabaseDirHook(databaseName, directory);
  directory = ShortText(directory);
}

void TDataSession::CallDatabaseFlagHook(std::string_view databaseName, bool& flag) const {
  if (DatabaseFlagHook) DatabaseFlagHook(databaseName, flag);
}

void TDataSession::CallStatementHook(void* statement, int kind) const {
  if (StatementHook) StatementHook(statement, kind);
}

// --- Engine start-up -----------------------------------------------------------------------

void StartEngine() { EngineContext().Start(); }

void StopEngine() { EngineContext().Stop(); }

bool EngineStarted() { return EngineContext().Started(); }

TDataSession& GetEngineSession() { return EngineContext().Session(); }

void SetCurrentEngineSession(TDataSession* session) { EngineContext().SetCurrentSession(session); }

TDataSession* CurrentEngineSession() { return EngineContext().CurrentSession(); }

std::unique_ptr<TDataSession> CreateEngineSession(bool serverSide) {
  return std::make_unique<TDataSession>(serverSide);
}

void FreeEngineSession(std::unique_ptr<TDataSession>& session) {
  if (!session) return;
  // The context must drop its pointer while the session still exists; in the reverse order it
  // could be left with a freed current session.
  EngineContext().ForgetSession(session.get());
  session.reset();
}

}  // namespace kiri
