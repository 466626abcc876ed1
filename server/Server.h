#pragma once
// The database server: it listens for clients of the remote protocol, serves
// each connection on a thread of its own (TConnection) with the session's own
// engine session, keeps sessions across dropped connections for reconnecting
// clients, and ends sessions that stay idle longer than the idle time-out.
//
// Threads: Start makes the accept thread; it accepts connections, starts one
// worker thread per connection, joins finished workers and expires idle
// sessions once a second. Stop ends accepting, lets every worker see the stop
// (each waits in slices of 200 ms), joins them all, then frees every session:
// their databases roll back what is pending and close their tables. A slow or
// hostile client holds only its own thread.
//
// The engine is started by Start when nobody started it, and then stopped by Stop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/net/Net.h"
#include "platform/os/Mutex.h"
#include "server/Connection.h"
#include "server/RequestRegistry.h"
#include "server/ServerConfig.h"
#include "server/ServerSession.h"

namespace kiri::server {

class TServer {
 public:
  using TLogSink = std::function<void(std::string_view line)>;

  // The session requests are registered; more can be, before Start. Without a
  // sink, log lines go to standard error with the time in front.
  explicit TServer(TServerConfig config, TLogSink log = {});
  ~TServer();
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  TRequestRegistry& Registry() { return Requests; }

  // Listens and starts accepting; false (the reason in os::LastSocketError) when
  // the address or port cannot be had.
  bool Start();
  // The port listened on (the one picked for port 0).
  int Port() const { return BoundPort; }
  // Stops accepting and serving and frees every session; nothing when stopped.
  void Stop();

  std::size_t SessionCount() const { return Sessions.Count(); }
  int ConnectionCount() const { return Connections.load(); }

 private:
  struct TWorker {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };

  void AcceptLoop();
  void StartWorker(net::TcpSocket socket, std::string peer);
  void JoinFinished(bool all);
  void LogLine(std::string_view text);

  const TServerConfig Config;
  TLogSink Sink;
  TMutex LogLock;
  TRequestRegistry Requests;
  TSessionTable Sessions;
  std::atomic<bool> Stopping{false};
  std::atomic<int> Connections{0};
  TServerShared Shared;

  net::TcpListener Listener;
  int BoundPort = 0;
  bool Running = false;
  bool StartedEngine = false;
  std::thread Acceptor;
  std::list<TWorker> Workers;  // touched by the accept thread, and by Stop after it ended
};

}  // namespace kiri::server
