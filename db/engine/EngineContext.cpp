/*
 * Brings the engine up and down and answers, for each thread, which session is current. Start
 * makes the engine session and fills in the makers that are still empty; Stop frees the session
 * first, then the makers Start put in, and the library last. A thread's choice of session sits in
 * thread-local storage with the epoch of its making, so a start or stop voids the choices of all
 * threads without reaching into their storage. Makers set from outside may come before Start, and
 * they outlive Stop.
 */
#include "db/engine/EngineContext.h"

#include <chrono>

#include "db/engine/DataDirectory.h"
#include "db/engine/RemoteClient.h"
#include "db/engine/RemoteProtocol.h"
#include "db/support/EngineError.h"
#include "db/support/FileLayer.h"

namespace kiri {

namespace {

// A thread's own choice of current session; it counts only in the epoch in
// which it was made. Touched by its own thread alone.
struct TThreadChoice {
  bool Chosen = false;
  TDataSession* Session = nullptr;
  std::uint64_t Epoch = 0;
};
thread_local TThreadChoice tChoice;

}  // namespace

TEngineContext& EngineContext() {
  static TEngineContext context;
  return context;
}

TEngineContext::TEngineContext()
    : Generator(static_cast<std::mt19937::result_type>(
          std::chrono::high_resolution_clock::now().time_since_epoch().count())) {}

TEngineContext::~TEngineContext() = default;

void TEngineContext::Start() {
  TMutexLock startStop(StartStop);
  {
    TMutexLock lock(State);
    if (IsStarted) return;
  }
  Library().Start();
  std::unique_ptr<TDataSession> session;
  // A throw here stops the library again, so a failed Start leaves IsStarted false and can be
  // repeated.
  try {
    session = std::make_unique<TDataSession>(false);
  } catch (...) {
    Library().Stop();
    throw;
  }
  {
    TMutexLock factory(FactoryLock);
    // A maker set beforehand is kept and its flag stays false, which is how Stop knows to leave it
    // in place.
    if (!DatabaseMaker) {
      DatabaseMaker = DataDirectoryFactory();
      DatabaseMakerFromStart = true;
    }
    if (!ChannelMaker) {
      ChannelMaker = RemoteClientFactory();
      ChannelMakerFromStart = true;
    }
  }
  SetCopyBlockCompressor([](const char* data, std::int32_t count, std::vector<char>& out) {
    // The sign is tested before the cast, which would turn a count of -1 into a huge size.
    return count >= 0 && CompressBody(data, static_cast<std::size_t>(count), out);
  });
  TMutexLock lock(State);
  // Published last and under one lock, so other threads see no session until the library and the
  // makers are ready.
  EngineSession = std::move(session);
  IsStarted = true;
  ++Epoch;
}

void TEngineContext::Stop() {
  TMutexLock startStop(StartStop);
  std::unique_ptr<TDataSession> session;
  {
    TMutexLock lock(State);
    if (!IsStarted) return;
    session = std::move(EngineSession);
    // IsStarted stays true while the session closes. This step voids choices made earlier, so
    // CurrentSessionLocked falls back to the null EngineSession.
    ++Epoch;
  }
  // The session's databases close their tables while the file list still exists.
  session.reset();
  {
    TMutexLock factory(FactoryLock);
    if (DatabaseMakerFromStart) DatabaseMaker = nullptr;
    DatabaseMakerFromStart = false;
    if (ChannelMakerFromStart) ChannelMaker = nullptr;
    ChannelMakerFromStart = false;
  }
  Library().Stop();
  TMutexLock lock(State);
  IsStarted = false;
  // Voids choices made while the session was closing as well. From 0, one start and one stop leave
  // Epoch at 3.
  ++Epoch;
}

bool TEngineContext::Started() const {
  TMutexLock lock(State);
  return IsStarted;
}

TDataSession* TEngineContext::CurrentSessionLocked() const {
  State.AssertHeld();
  // A chosen null is returned as null; Chosen is kept apart from Session so that "no session"
  // differs from "no choice".
  if (tChoice.Chosen && tChoice.Epoch == Epoch) return tChoice.Session;
  return EngineSession.get();
}

TDataSession* TEngineContext::CurrentSession() const {
  TMutexLock lock(State);
  return CurrentSessionLocked();
}

TDataSession& TEngineContext::Session() const {
  TDataSession* session = nullptr;
  {
    TMutexLock lock(State);
    if (IsStarted) session = CurrentSessionLocked();
  }
  if (!session) RaiseEngineError(KIRI_NOTINITIALIZED);
  return *session;
}

void TEngineContext::SetCurrentSession(TDataSession* session) {
  TMutexLock lock(State);
  tChoice = {true, session, Epoch};
}

void TEngineContext::ForgetSession(const TDataSession* session) {
  TMutexLock lock(State);
  if (tChoice.Chosen && tChoice.Epoch == Epoch && tChoice.Session == session) tChoice = {};
}

void TEngineContext::SetDatabaseFactory(TDatabaseFactory factory) {
  TMutexLock lock(FactoryLock);
  // An empty factory is allowed: the next Start finds the maker missing and installs its own.
  DatabaseMaker = std::move(factory);
  DatabaseMakerFromStart = false;
}

TDatabaseFactory TEngineContext::DatabaseFactory() const {
  TMutexLock lock(FactoryLock);
  return DatabaseMaker;
}

void TEngineContext::SetChannelFactory(TRemoteChannelFactory factory) {
  TMutexLock lock(FactoryLock);
  ChannelMaker = std::move(factory);
  ChannelMakerFromStart = false;
}

TRemoteChannelFactory TEngineContext::ChannelFactory() const {
  TMutexLock lock(FactoryLock);
  return ChannelMaker;
}

TKiriSessionList* TEngineContext::ComponentSessions() const {
  TMutexLock lock(ComponentLock);
  return Components;
}

void TEngineContext::SetComponentSessions(TKiriSessionList* list) {
  TMutexLock lock(ComponentLock);
  Components = list;
}

std::uint32_t TEngineContext::Random(std::uint32_t range) {
  // Without this test, range - 1 would wrap to 4294967295. A range of 4 draws 0 to 3.
  if (range == 0) return 0;
  TMutexLock lock(RandomLock);
  return std::uniform_int_distribution<std::uint32_t>(0, range - 1)(Generator);
}

}  // namespace kiri
