#pragma once
// The server's side of one client session: who logged in, the session's own
// engine session (CreateEngineSession) with the databases it opened, the handles
// under which the client knows them, and what a reconnecting client needs.
//
// A session outlives its connection: when the connection drops, the session
// waits for the client to reconnect (RECONNECT with the session id and the
// secret handed out at login) until it has been idle for the idle time-out.
//
// Resends. Both ends count the replies of the session (callbacks and the
// replies to CONNECTPARAMS and RECONNECT not counted); RECONNECT carries the
// client's count. When the server has sent one reply more than the client
// received, that reply was lost on the way: the client's next request, which
// is the same request once more, is answered with the remembered reply instead
// of being run again. So a request runs at most once, and a request that merely
// repeats the one before it is still run.
//
// Thread rules: a session is served by one connection thread at a time. Work is
// held while a request of the session runs (and while the session is freed);
// the session table's mutex guards which connection owns the session
// (Generation) and when it was last used.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/Session.h"
#include "db/sql/QueryStatement.h"
#include "platform/os/Mutex.h"

namespace kiri::server {

// Handles of the objects a client refers to by number (databases; statements
// later). Numbers start at 1 and are not used twice in a
// session, so a stale handle never reaches another object.
template <class T>
class THandleTable {
 public:
  std::int32_t Add(T* object) {
    const std::int32_t handle = Next++;
    Objects[handle] = object;
    return handle;
  }
  T* Find(std::int32_t handle) const {
    auto it = Objects.find(handle);
    return it == Objects.end() ? nullptr : it->second;
  }
  T* Remove(std::int32_t handle) {
    auto it = Objects.find(handle);
    if (it == Objects.end()) return nullptr;
    T* object = it->second;
    Objects.erase(it);
    return object;
  }
  std::size_t Count() const { return Objects.size(); }

 private:
  std::map<std::int32_t, T*> Objects;
  std::int32_t Next = 1;
};

// The client's objects that the session owns (cursors), each under the handle
// of the database it was made in, so that closing the database frees them.
template <class T>
class TOwningHandleTable {
 public:
  std::int32_t Add(std::unique_ptr<T> object, std::int32_t owner) {
    const std::int32_t handle = Next++;
    Objects[handle] = TEntry{std::move(object), owner};
    return handle;
  }
  // An object found under a handle but owned elsewhere (the result cursor of a
  // statement): Remove refuses it (null) and Forget drops the handle alone.
  std::int32_t AddBorrowed(T* object, std::int32_t owner) {
    const std::int32_t handle = Next++;
    Objects[handle] = TEntry{nullptr, owner, object};
    return handle;
  }
  void Forget(std::int32_t handle) {
    auto it = Objects.find(handle);
    if (it != Objects.end() && it->second.Borrowed != nullptr) Objects.erase(it);
  }
  T* Find(std::int32_t handle) const {
    auto it = Objects.find(handle);
    if (it == Objects.end()) return nullptr;
    return it->second.Borrowed != nullptr ? it->second.Borrowed : it->second.Object.get();
  }
  std::unique_ptr<T> Remove(std::int32_t handle) {
    auto it = Objects.find(handle);
    if (it == Objects.end() || it->second.Borrowed != nullptr) return nullptr;
    std::unique_ptr<T> object = std::move(it->second.Object);
    Objects.erase(it);
    return object;
  }
  std::int32_t OwnerOf(std::int32_t handle) const {
    auto it = Objects.find(handle);
    return it == Objects.end() ? 0 : it->second.Owner;
  }
  void RemoveOwnedBy(std::int32_t owner) {
    for (auto it = Objects.begin(); it != Objects.end();) {
      it = it->second.Owner == owner ? Objects.erase(it) : std::next(it);
    }
  }
  void Clear() { Objects.clear(); }
  std::size_t Count() const { return Objects.size(); }

 private:
  struct TEntry {
    std::unique_ptr<T> Object;
    std::int32_t Owner = 0;
    T* Borrowed = nullptr;
  };
  std::map<std::int32_t, TEntry> Objects;
  std::int32_t Next = 1;
};

class TRequestContext;

// The parameters of a statement's execution, laid out as the statement binds
// them (a BLOB slot names its bytes by their index in Blobs).
struct TStatementParams {
  std::vector<TFieldDesc> Descriptors;
  std::vector<std::uint8_t> Buffer;
  std::vector<std::string> Blobs;
};

// A statement of the client, the handle of its result in Cursors and the
// parameters sent ahead of its next execution.
struct TServerStatement {
  std::unique_ptr<sql::TQueryStatement> Statement;
  std::int32_t ResultHandle = 0;
  std::optional<TStatementParams> Kept;
};

class TServerSession {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TServerSession(std::uint32_t id);
  // Frees the engine session: its databases roll back what is pending and close their tables.
  ~TServerSession();
  TServerSession(const TServerSession&) = delete;
  TServerSession& operator=(const TServerSession&) = delete;

  const std::uint32_t Id;
  // Held while a request of the session runs.
  TMutex Work;

  // What the client said when it connected.
  std::int64_t ClientVersion KIRI_GUARDED_BY(Work) = 0;
  bool NoCompression KIRI_GUARDED_BY(Work) = true;
  std::string ClientName KIRI_GUARDED_BY(Work);
  // After a successful login.
  bool LoggedIn KIRI_GUARDED_BY(Work) = false;
  std::string User KIRI_GUARDED_BY(Work);
  std::string Secret KIRI_GUARDED_BY(Work);

  std::unique_ptr<TDataSession> Engine KIRI_GUARDED_BY(Work);
  THandleTable<TSessionDatabase> Databases KIRI_GUARDED_BY(Work);
  // Freed before the engine session, and with the database they belong to.
  TOwningHandleTable<TDataCursor> Cursors KIRI_GUARDED_BY(Work);
  // The client's SQL statements, under the handle of their database, freed
  // with it (StatementRequests.cpp); their results are borrowed in Cursors.
  TOwningHandleTable<TServerStatement> Statements KIRI_GUARDED_BY(Work);
  // Numbers of the filters made on the session's cursors (each filter keeps its
  // own as RemoteHandle and is looked up in its cursor's list).
  std::int32_t NextFilterHandle KIRI_GUARDED_BY(Work) = 1;
  // The request being served, while its handler runs: a callback filter asks
  // the client through it during whichever request evaluates the filter.
  TRequestContext* Current KIRI_GUARDED_BY(Work) = nullptr;

  // Replies sent (counted ones), the last counted request's digest and size and
  // its reply frame as sent.
  std::uint32_t RepliesSent KIRI_GUARDED_BY(Work) = 0;
  std::string LastRequestDigest KIRI_GUARDED_BY(Work);
  std::string LastReply KIRI_GUARDED_BY(Work);
  // Set by a reconnect whose client missed the last reply.
  bool ReplayPending KIRI_GUARDED_BY(Work) = false;
};

// Every session of the server by id.
class TSessionTable {
 public:
  using Clock = TServerSession::Clock;

  // A new session with a fresh random id, owned by the connection of the given generation.
  std::shared_ptr<TServerSession> Create(std::uint64_t& generation) KIRI_EXCLUDES(Lock);
  // The session for a reconnect: it exists, is logged in and the secret is its
  // own. The caller becomes its owner (a new generation); the session's old
  // connection learns it from Owns. Null when refused.
  std::shared_ptr<TServerSession> Take(std::uint32_t id, std::string_view secret, std::uint64_t& generation)
      KIRI_EXCLUDES(Lock);
  // Whether the connection of that generation still owns the session.
  bool Owns(std::uint32_t id, std::uint64_t generation) const KIRI_EXCLUDES(Lock);
  // The session's connection is gone; it waits for a reconnect.
  void Release(std::uint32_t id, std::uint64_t generation) KIRI_EXCLUDES(Lock);
  void Touch(std::uint32_t id) KIRI_EXCLUDES(Lock);
  // A logged-in session's secret, published for reconnects.
  void SetLoggedIn(std::uint32_t id, std::string_view secret) KIRI_EXCLUDES(Lock);
  // Drops the session (logout, or a connection that never logged in).
  std::shared_ptr<TServerSession> Remove(std::uint32_t id) KIRI_EXCLUDES(Lock);
  // Sessions without a connection idle longer than the time-out, taken out of the table.
  std::vector<std::shared_ptr<TServerSession>> TakeExpired(std::chrono::seconds idle) KIRI_EXCLUDES(Lock);
  // Every session, taken out of the table (server stop).
  std::vector<std::shared_ptr<TServerSession>> TakeAll() KIRI_EXCLUDES(Lock);
  std::size_t Count() const KIRI_EXCLUDES(Lock);

  // Called with the session secret and the one of a reconnect; compares in constant time.
  static bool SecretMatches(std::string_view own, std::string_view given);

 private:
  struct TEntry {
    std::shared_ptr<TServerSession> Session;
    std::uint64_t Owner = 0;  // generation of the owning connection; 0: none
    bool LoggedIn = false;    // mirrored for the reconnect check
    std::string Secret;
    Clock::time_point LastUsed;
  };

  mutable TMutex Lock;
  std::map<std::uint32_t, TEntry> Entries KIRI_GUARDED_BY(Lock);
  std::uint64_t NextGeneration KIRI_GUARDED_BY(Lock) = 1;
};

}  // namespace kiri::server
