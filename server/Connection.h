#pragma once
// One client connection of the database server, served on its own thread.
//
// The first request must be CONNECTPARAMS (a new session) or RECONNECT (an
// existing session, with its secret); anything else is refused with 11288 and
// the connection closed. Before a successful LOGIN every request is refused the
// same way; three rejected logins close the connection, and so does a login
// that takes longer than the login time-out. Once logged in, each request goes
// to the handler of its code (RequestRegistry.h); LOGOUT ends the session and
// the connection without a reply.
//
// Replies are compressed when the client asked for compression (its
// NoCompression flag 0), except those of CONNECTPARAMS and RECONNECT. A reply
// that reports an error carries six texts: user, database, table, field, index,
// extra (the client adds its own server address).
//
// Before the login frames are limited to 4096 bytes, inflated or not.
//
// Frames are read through a TFrameTransport: the socket in the server, a
// scripted double in tests. A frame whose header is malformed (total below 10,
// above the limit, or not its body length + 10) cannot be resynchronised: the
// connection ends. A body that does not inflate, or items that do not fit their
// request, are answered with 11299 and the connection goes on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/Net.h"
#include "server/RequestRegistry.h"
#include "server/ServerConfig.h"
#include "server/ServerSession.h"

namespace kiri::server {

enum class TFrameRead { Frame, Closed, Malformed, TimedOut, Stopped };

class TFrameTransport {
 public:
  virtual ~TFrameTransport() = default;
  // The next whole frame as transmitted, header included. Waits at most the
  // given time for it; ends early (Stopped) once keepGoing answers false.
  virtual TFrameRead Read(std::string& frame, std::uint32_t limit, std::chrono::milliseconds wait,
                          const std::function<bool()>& keepGoing) = 0;
  virtual bool Write(std::string_view frame) = 0;
};

// Frames over a connected socket, in slices short enough to notice a stop.
class TSocketTransport final : public TFrameTransport {
 public:
  explicit TSocketTransport(net::TcpSocket socket) : Socket(std::move(socket)) {}
  TFrameRead Read(std::string& frame, std::uint32_t limit, std::chrono::milliseconds wait,
                  const std::function<bool()>& keepGoing) override;
  bool Write(std::string_view frame) override;
  void Close() { Socket.Close(); }

 private:
  net::TcpSocket Socket;
};

// A reply frame: header and body, the body compressed when asked.
std::string BuildFrame(std::uint16_t code, std::string_view body, bool compress);
// A reply frame of an error with its six context texts (each cut to 255 bytes).
std::string BuildErrorFrame(std::uint16_t code, std::string_view user, std::string_view database,
                            std::string_view table, std::string_view field, std::string_view index,
                            std::string_view extra, bool compress);

// What a connection shares with the rest of the server.
struct TServerShared {
  const TServerConfig& Config;
  const TRequestRegistry& Registry;
  TSessionTable& Sessions;
  const std::atomic<bool>& Stopping;
  std::function<void(std::string_view line)> Log;
};

class TConnection {
 public:
  TConnection(TServerShared& shared, TFrameTransport& transport, std::string peer);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Serves frames until the client leaves, a time-out ends it or the server stops.
  void Serve();
  // Serves one whole frame; false when the connection is to end.
  bool ServeFrame(const std::string& frame);
  // Leaves the session (a logged-in one waits for a reconnect, another goes).
  void Detach();

 private:
  bool Greet(std::string_view body);
  bool Rejoin(std::string_view body);
  bool LogIn(std::string_view body);
  void LogOut();
  bool ServeRequest(const std::string& frame, std::uint16_t code, std::string_view body);
  // The body inflated when the client compresses; false when it does not inflate.
  bool Unpack(std::string_view body, std::string& out) const;
  // Sends a refusal and logs it.
  bool Refuse(std::uint16_t code, std::string_view why);
  std::string Callback(const TReplyItems& items, bool answer);
  // Runs the handler of a request (REQUIRES: the session's Work held); the reply frame.
  std::string Run(std::uint16_t code, std::string_view body);
  // A request that arrives while a callback waits for its answer (a table
  // password), served and counted as any other.
  std::string ServeWithin(const std::string& frame, std::uint16_t code);
  bool KeepGoing() const;
  // The largest frame (and inflated body) taken now: small before the login.
  std::uint32_t FrameLimit() const;
  void Log(std::string_view text) const;

  TServerShared& Shared;
  TFrameTransport& Transport;
  const std::string Peer;
  std::shared_ptr<TServerSession> Session;
  std::uint32_t SessionId = 0;
  std::uint64_t Generation = 0;
  bool LoggedIn = false;
  bool Compress = false;
  std::string User;
  int FailedLogins = 0;
  std::chrono::steady_clock::time_point Started;
};

}  // namespace kiri::server
