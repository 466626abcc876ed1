#pragma once
// A server of the tests' own on 127.0.0.1, on a port the system picks: one thread
// accepts connections one after another and hands each to the session function,
// closing it afterwards. Bounded: the thread ends with the server, and never
// serves longer than 20 s in all.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace kiri::test {

class LoopbackServer {
 public:
  // socket: the accepted connection; stop: set when the server ends (a session that
  // waits on purpose watches it).
  using Session = std::function<void(int socket, const std::atomic<bool>& stop)>;
  explicit LoopbackServer(Session session);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }

  // Helpers for sessions. ReadUntil appends what arrives to buffer until it holds
  // the marker (true) or the peer is silent for 5 s or closes (false).
  static bool ReadUntil(int socket, std::string& buffer, const std::string& marker);
  static void Say(int socket, const std::string& text);

 private:
  void Serve();

  Session session_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kiri::test
