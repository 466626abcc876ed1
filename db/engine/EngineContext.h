#pragma once
// The engine context: the one place that holds what the engine shares across
// the process. Its engine part is this object: the engine session, the current
// session of each thread, the makers of database objects and remote channels,
// and the random generator of the shared-lock slots. Its support part is the
// library context (db/support/LibraryContext.h: the file list, the pools, the
// sort-map cache), which Start and Stop start and stop; Library() reaches it.
// db/support cannot see this header, so the two parts are two objects, one
// context as the engine sees it.
//
// There is one TEngineContext for the life of the process (EngineContext()),
// made on first use: the makers are installed, and random numbers drawn, by
// code that runs before the engine starts.
//
// Start installs the maker of the engine's database objects (TDataDirectory)
// and the maker of remote channels (the protocol's client, RemoteClient.h),
// each unless one is installed already; a session made while no maker is
// installed gets the plain TSessionDatabase, and a remote session no channel.
// Stop removes the makers that Start installed. Start also installs the
// protocol's zlib compression as the file list's copy-block compressor.
//
// Thread rules:
//  1. StartEngine and StopEngine run whole under StartStop: one start or stop
//     at a time. A stop frees the engine session outside State, so that what the
//     session's databases ask of the engine while they close finds the engine
//     without a session (10758) rather than a deadlock.
//  2. State guards the started flag, the engine session and the epoch, which
//     every start and stop advances: a thread's choice of current session made
//     in an earlier epoch no longer counts.
//  3. The makers and the generator each have a mutex of their own; a maker is
//     called outside it.

#include <cstdint>
#include <memory>
#include <random>

#include "db/engine/Session.h"
#include "db/support/LibraryContext.h"
#include "platform/os/Mutex.h"

namespace kiri {

class TKiriSessionList;

class TEngineContext {
 public:
  TEngineContext();  // seeds the generator from the clock
  ~TEngineContext();
  TEngineContext(const TEngineContext&) = delete;
  TEngineContext& operator=(const TEngineContext&) = delete;

  TLibraryContext& Library() const { return LibraryContext(); }

  // Starts the library and makes the engine session; nothing when started.
  void Start() KIRI_EXCLUDES(StartStop, State, FactoryLock);
  // Frees the engine session and stops the library; nothing when stopped.
  void Stop() KIRI_EXCLUDES(StartStop, State, FactoryLock);
  bool Started() const KIRI_EXCLUDES(State);

  // The calling thread's current session: its own choice of this epoch, else the
  // engine session (null while stopped).
  TDataSession* CurrentSession() const KIRI_EXCLUDES(State);
  // The current session; raises 10758 while stopped or when there is none.
  TDataSession& Session() const KIRI_EXCLUDES(State);
  // The calling thread's choice (null: no session).
  void SetCurrentSession(TDataSession* session) KIRI_EXCLUDES(State);
  // The session goes: the calling thread's choice of it falls back to the engine session.
  void ForgetSession(const TDataSession* session) KIRI_EXCLUDES(State);

  void SetDatabaseFactory(TDatabaseFactory factory) KIRI_EXCLUDES(FactoryLock);
  TDatabaseFactory DatabaseFactory() const KIRI_EXCLUDES(FactoryLock);
  void SetChannelFactory(TRemoteChannelFactory factory) KIRI_EXCLUDES(FactoryLock);
  TRemoteChannelFactory ChannelFactory() const KIRI_EXCLUDES(FactoryLock);

  // 0 .. range - 1; 0 for a range of 0.
  std::uint32_t Random(std::uint32_t range) KIRI_EXCLUDES(RandomLock);

  // The session list of the component unit (ComponentSetup.h), which owns it;
  // null while no unit is set up.
  TKiriSessionList* ComponentSessions() const KIRI_EXCLUDES(ComponentLock);
  void SetComponentSessions(TKiriSessionList* list) KIRI_EXCLUDES(ComponentLock);

 private:
  TDataSession* CurrentSessionLocked() const KIRI_REQUIRES(State);

  TMutex StartStop KIRI_ACQUIRED_BEFORE(State);
  mutable TMutex State;
  bool IsStarted KIRI_GUARDED_BY(State) = false;
  std::unique_ptr<TDataSession> EngineSession KIRI_GUARDED_BY(State);
  std::uint64_t Epoch KIRI_GUARDED_BY(State) = 0;

  mutable TMutex FactoryLock;
  TDatabaseFactory DatabaseMaker KIRI_GUARDED_BY(FactoryLock);
  // The maker is the databases' own, installed by Start (and removed by Stop
  // unless somebody installed another since).
  bool DatabaseMakerFromStart KIRI_GUARDED_BY(FactoryLock) = false;
  TRemoteChannelFactory ChannelMaker KIRI_GUARDED_BY(FactoryLock);
  bool ChannelMakerFromStart KIRI_GUARDED_BY(FactoryLock) = false;

  TMutex RandomLock;
  std::mt19937 Generator KIRI_GUARDED_BY(RandomLock);

  mutable TMutex ComponentLock;
  TKiriSessionList* Components KIRI_GUARDED_BY(ComponentLock) = nullptr;
};

// The process's engine context.
TEngineContext& EngineContext();

}  // namespace kiri
