#pragma once
// Helpers of the server's tests: message bytes written from the message layout
// (not from the code under test), a frame transport that replays frames held in
// memory, a server configuration over a temporary data folder whose users
// carry cheap hashes, and a fixture that runs the server on loopback for the
// engine's own remote sessions.

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/engine/Session.h"
#include "platform/net/Net.h"
#include "platform/os/Os.h"
#include "server/Connection.h"
#include "server/RequestRegistry.h"
#include "server/Server.h"
#include "server/ServerConfig.h"
#include "server/ServerSession.h"
#include "support/TempDir.h"

namespace kiri::server::test {

inline std::string Le(std::uint64_t v, int width) {
  std::string s;
  for (int i = 0; i < width; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
inline std::uint64_t FromLe(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  return v;
}
inline std::string Item(const std::string& bytes) { return Le(bytes.size(), 4) + bytes; }
inline std::string Items(const std::vector<std::string>& items) {
  std::string body;
  for (const std::string& i : items) body += Item(i);
  return body;
}
// Header (total, code, body length) and body.
inline std::string Frame(std::uint16_t code, const std::string& body) {
  return Le(body.size() + 10, 4) + Le(code, 2) + Le(body.size(), 4) + body;
}
inline std::string Deflate(const std::string& plain) {
  uLongf size = compressBound(plain.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 9);
  out.resize(size);
  return out;
}
inline std::string Inflate(const std::string& packed) {
  std::string out(1 << 20, '\0');
  uLongf got = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &got, reinterpret_cast<const Bytef*>(packed.data()),
                 packed.size()) != Z_OK)
    return "<does not inflate>";
  out.resize(got);
  return out;
}

inline std::uint16_t CodeOfFrame(const std::string& frame) {
  return frame.size() >= 6 ? static_cast<std::uint16_t>(FromLe(std::string_view(frame).substr(4, 2))) : 0xFFFF;
}
// The items of a body; empty when the body does not split into whole items.
inline std::vector<std::string> SplitItems(std::string_view body) {
  std::vector<std::string> out;
  while (!body.empty()) {
    if (body.size() < 4) return {};
    const std::uint64_t n = FromLe(body.substr(0, 4));
    if (body.size() - 4 < n) return {};
    out.emplace_back(body.substr(4, n));
    body.remove_prefix(4 + n);
  }
  return out;
}
// True when the frame's header agrees with its size.
inline bool WellFormed(const std::string& frame) {
  return frame.size() >= 10 && FromLe(std::string_view(frame).substr(0, 4)) == frame.size() &&
         FromLe(std::string_view(frame).substr(6, 4)) == frame.size() - 10;
}

const std::string kUser = "karte";
const std::string kPassword = "kud72ew";

inline std::string ConnectParams(bool noCompression = true) {
  return Frame(82, Items({Le(33000, 8), Le(noCompression ? 1 : 0, 1), "testpc1234", Le(4321, 4)}));
}
inline std::string LoginFrame(const std::string& user, const std::string& password, bool compress = false) {
  const std::string body = Items({user, password});
  return Frame(1, compress ? Deflate(body) : body);
}

// Frames handed out in order; Closed once none are left. What the server writes is kept.
class MemoryTransport final : public TFrameTransport {
 public:
  TFrameRead Read(std::string& frame, std::uint32_t, std::chrono::milliseconds, const std::function<bool()>&) override {
    if (In.empty()) return TFrameRead::Closed;
    frame = std::move(In.front());
    In.pop_front();
    return TFrameRead::Frame;
  }
  bool Write(std::string_view frame) override {
    Out.emplace_back(frame);
    return true;
  }
  std::deque<std::string> In;
  std::vector<std::string> Out;
};

// A configuration over a temporary data folder with the database folders
// kartedb and second, and the default user with a hash of one iteration.
inline TServerConfig TestConfig(const kiri::test::TempDir& dir) {
  TServerConfig config;
  config.Address = "127.0.0.1";
  config.Port = 0;
  config.DataFolder = dir / "data";
  std::filesystem::create_directories(std::filesystem::path(config.DataFolder) / "kartedb");
  std::filesystem::create_directories(std::filesystem::path(config.DataFolder) / "second");
  config.Users.Set(kUser, HashPassword(kPassword, 1));
  return config;
}

// A remote session of the engine that will talk to the server at the port as
// the test user; not yet connected.
inline std::unique_ptr<TDataSession> RemoteClient(int port, bool noCompression = true) {
  auto s = std::make_unique<TDataSession>(false);
  s->SetRemote(true);
  s->SetNoCompression(noCompression);
  s->SetRemotePort(port);
  s->SetRemoteUser(kUser);
  s->SetRemotePassword(kPassword);
  s->SetStreamTimeout(10);
  return s;
}
// The same, connected, logged in and with its session parameters sent.
inline std::unique_ptr<TDataSession> LoggedInRemoteClient(int port, bool noCompression = true) {
  std::unique_ptr<TDataSession> s = RemoteClient(port, noCompression);
  s->Connect();
  s->Login();
  s->SendSessionParams();
  return s;
}

// The server on loopback over TestConfig(Dir), started before each test and
// stopped after it, with the engine running around it. A test changes the
// configuration or keeps the log through the two hooks.
class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    TServerConfig config = TestConfig(Dir);
    Configure(config);
    Server = std::make_unique<TServer>(std::move(config), [this](std::string_view line) { Log(line); });
    ASSERT_TRUE(Server->Start());
  }
  void TearDown() override {
    Server->Stop();
    Server.reset();
    StopEngine();
  }
  virtual void Configure(TServerConfig&) {}
  // Called on the server's threads.
  virtual void Log(std::string_view) {}

  // Clients of this server, or of a relay when the port is given.
  std::unique_ptr<TDataSession> Client(int port = 0, bool noCompression = true) {
    return RemoteClient(port != 0 ? port : Server->Port(), noCompression);
  }
  std::unique_ptr<TDataSession> LoggedInClient(int port = 0, bool noCompression = true) {
    return LoggedInRemoteClient(port != 0 ? port : Server->Port(), noCompression);
  }

  kiri::test::TempDir Dir;
  std::unique_ptr<TServer> Server;
};

// What a connection needs of a server, without the server.
struct ConnectionBench {
  explicit ConnectionBench(TServerConfig config) : Config(std::move(config)) {
    RegisterSessionRequests(Registry);
    RegisterCursorRequests(Registry);
  }
  TServerConfig Config;
  TRequestRegistry Registry;
  TSessionTable Sessions;
  std::atomic<bool> Stopping{false};
  std::vector<std::string> Lines;
  TServerShared Shared{Config, Registry, Sessions, Stopping, [this](std::string_view line) { Lines.emplace_back(line); }};
};

// Frames between a client and the server, one request and its reply at a time.
// With CutNextReply set, the next request reaches the server but its reply is
// dropped and both connections are closed, as a network that fails at the worst
// moment would.
class Relay {
 public:
  explicit Relay(int serverPort) : ServerPort(serverPort) {
    EXPECT_TRUE(Listener.Listen("127.0.0.1", 0));
    Thread = std::thread([this] { Run(); });
  }
  ~Relay() {
    Stop = true;
    Thread.join();
  }
  int Port() const { return Listener.Port(); }
  std::atomic<bool> CutNextReply{false};
  std::atomic<int> Cuts{0};

 private:
  static bool ReadFrame(net::TcpSocket& s, std::string& frame, const std::atomic<bool>& stop) {
    std::string head;
    while (!stop.load()) {
      if (s.ReceiveExactly(4, head, 100)) break;
      if (!head.empty() || os::LastSocketError() != ETIMEDOUT) return false;
    }
    if (head.size() != 4) return false;
    const std::uint64_t total = FromLe(head);
    std::string rest;
    if (total < 10 || total > (1u << 24) || !s.ReceiveExactly(total - 4, rest, 5000)) return false;
    frame = head + rest;
    return true;
  }
  void Run() {
    while (!Stop.load()) {
      net::TcpSocket client;
      if (!Listener.Accept(client, nullptr, 100)) continue;
      net::TcpSocket server;
      if (!server.Connect("127.0.0.1", ServerPort, 2000)) continue;
      std::string frame;
      while (!Stop.load() && ReadFrame(client, frame, Stop)) {
        if (!server.Send(frame, 5000)) break;
        if (CodeOfFrame(frame) == 2) continue;  // LOGOUT has no reply
        std::string reply;
        if (!ReadFrame(server, reply, Stop)) break;
        if (CodeOfFrame(frame) != 0 && CodeOfFrame(frame) != 82 && CutNextReply.exchange(false)) {
          ++Cuts;
          break;
        }
        if (!client.Send(reply, 5000)) break;
      }
    }
  }
  const int ServerPort;
  net::TcpListener Listener;
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

}  // namespace kiri::server::test
