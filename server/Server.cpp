/*
 * Runs one accept thread and a worker thread per connection over a shared session table. Start
 * opens the listener and then the engine before any thread exists. AcceptLoop then does all the
 * housekeeping between accepts: it starts workers, joins the finished ones and frees expired
 * sessions, so Workers needs no lock. Stop joins the accept thread first, then the workers, and
 * only then frees the sessions and the engine they rest on.
 */
#include "server/Server.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "db/engine/Session.h"
#include "db/support/EngineError.h"

namespace kiri::server {

namespace {

// Bounds one wait for a client, so that the loop gets back to Stopping and its housekeeping on a
// quiet server too.
constexpr int kAcceptSliceMs = 200;
constexpr std::chrono::seconds kExpiryInterval(1);

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

// Shared is built from members declared before it, so these are already constructed; its log
// callback holds this object's address.
TServer::TServer(TServerConfig config, TLogSink log)
    : Config(std::move(config)),
      Sink(std::move(log)),
      Shared{Config, Requests, Sessions, Stopping, [this](std::string_view line) { LogLine(line); }} {
  RegisterSessionRequests(Requests);
  RegisterCursorRequests(Requests);
  RegisterStatementRequests(Requests);
}

TServer::~TServer() { Stop(); }

// Called from the accept thread and the workers. The lock keeps lines whole, and a sink runs with
// LogLock held.
void TServer::LogLine(std::string_view text) {
  TMutexLock lock(LogLock);
  if (Sink) {
    Sink(text);
    return;
  }
  std::fprintf(stderr, "%s %.*s\n", TimeStamp().c_str(), static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

bool TServer::Start() {
  if (Running) return true;
  if (!Listener.Listen(Config.Address, Config.Port)) return false;
  BoundPort = Listener.Port();
  // Comes after Listen, so a port that cannot be had leaves the engine untouched.
  if (!EngineStarted()) {
    StartEngine();
    StartedEngine = true;
  }
  // Still true after an earlier Stop; AcceptLoop would end at once if it were not cleared before
  // the thread starts.
  Stopping = false;
  Running = true;
  Acceptor = std::thread([this] { AcceptLoop(); });
  return true;
}

void TServer::Stop() {
  if (!Running) return;
  Stopping = true;
  if (Acceptor.joinable()) Acceptor.join();
  JoinFinished(true);
  Listener.Close();
  // Every session goes: its databases roll back what is pending and close their tables.
  for (std::shared_ptr<TServerSession>& session : Sessions.TakeAll()) session.reset();
  if (StartedEngine) StopEngine();
  StartedEngine = false;
  Running = false;
}

void TServer::AcceptLoop() {
  auto lastExpiry = std::chrono::steady_clock::now();
  while (!Stopping.load()) {
    net::TcpSocket socket;
    std::string peer;
    if (Listener.Accept(socket, &peer, kAcceptSliceMs)) {
      // Workers can only lower the count and this thread alone raises it, so the limit holds until
      // StartWorker: with 64 allowed, the 65th is refused.
      if (Connections.load() >= Config.MaxConnections) {
        // The client is waiting for the answer to its greeting.
        socket.Send(BuildErrorFrame(KIRI_REMOTEMAXCONNECT, {}, {}, {}, {}, {}, {}, false), 1000);
        LogLine("connection from " + peer + " refused: " + std::to_string(Config.MaxConnections) +
                " connections already");
      } else {
        StartWorker(std::move(socket), std::move(peer));
      }
    }
    JoinFinished(false);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastExpiry >= kExpiryInterval) {
      lastExpiry = now;
      // These sessions have already left the table, so a reconnect can no longer find them while
      // they are being freed.
      for (std::shared_ptr<TServerSession>& session : Sessions.TakeExpired(Config.IdleTimeout)) {
        LogLine("session " + std::to_string(session->Id) + " expired");
        session.reset();
      }
    }
  }
}

void TServer::StartWorker(net::TcpSocket socket, std::string peer) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Counted before the thread exists, so the worker's own decrement cannot come first; the catch
  // below takes it back.
  ++Connections;
  try {
    Workers.push_back(TWorker{std::thread([this, done, peer = std::move(peer), socket = std::move(socket)]() mutable {
                                try {
                                  TSocketTransport transport(std::move(socket));
                                  TConnection connection(Shared, transport, peer);
                                  connection.Serve();
                                } catch (const std::exception& e) {
                                  LogLine("connection from " + peer + ": failure: " + e.what());
                                }
                                --Connections;
                                // Set last, after the connection and transport are destroyed, so
                                // that joining a finished worker hardly holds up the accept loop.
                                done->store(true);
                              }),
                              done});
  } catch (const std::exception& e) {
    --Connections;
    LogLine(std::string("no thread for a connection: ") + e.what());
  }
}

void TServer::JoinFinished(bool all) {
  for (auto it = Workers.begin(); it != Workers.end();) {
    if (all || it->Done->load()) {
      if (it->Thread.joinable()) it->Thread.join();
      it = Workers.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kiri::server
