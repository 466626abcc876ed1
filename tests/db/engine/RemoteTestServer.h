#pragma once
// The remote client's tests share these: message bytes written from the message
// layout (not from the code under test) and a scripted server on loopback.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/support/FileLayer.h"
#include "platform/net/Net.h"

namespace kiri::remotetest {

// --- Bytes as the layout gives them -------------------------------------------------------

inline std::string Le(std::uint64_t v, int width) {
  std::string s;
  for (int i = 0; i < width; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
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
inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}
inline std::string Deflate(const std::string& plain) {
  uLongf size = compressBound(plain.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                      plain.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}
inline std::string Inflate(const std::string& packed, std::size_t size) {
  std::string out(size, '\0');
  uLongf got = size;
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &got, reinterpret_cast<const Bytef*>(packed.data()),
                 packed.size()) != Z_OK)
    return "<does not inflate>";
  out.resize(got);
  return out;
}
const std::string kSecret(32, 'S');
const std::string kNoTexts = Items({"", "", "", "", "", ""});

// --- A server that follows a script ------------------------------------------------------

// Steps, in order, over as many connections as the script cuts: read one whole
// frame (kept for the test to compare), send bytes (in pieces of the given size),
// or cut the connection (the next read accepts the next one). Every wait is
// bounded; the thread ends with the object.
class ScriptedServer {
 public:
  struct Step {
    enum Kind { Read, Send, Cut } What;
    std::string Bytes;
    std::size_t Piece = 0;
  };
  static Step Read() { return {Step::Read, {}, 0}; }
  static Step Send(std::string bytes, std::size_t piece = 0) { return {Step::Send, std::move(bytes), piece}; }
  static Step Cut() { return {Step::Cut, {}, 0}; }

  explicit ScriptedServer(std::vector<Step> script) : Script(std::move(script)) {
    EXPECT_TRUE(Listener.Listen("127.0.0.1", 0));
    Thread = std::thread([this] { Run(); });
  }
  ~ScriptedServer() {
    Stop = true;
    Thread.join();
  }
  int Port() const { return Listener.Port(); }
  // The frames read so far.
  std::vector<std::string> Frames() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Received;
  }
  int Connections() const { return Accepted.load(); }
  // Waits until the script has run (bounded).
  bool Finish() {
    for (int i = 0; i < 500 && !Done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Done.load();
  }

 private:
  bool EnsureConnection(net::TcpSocket& s) {
    while (!s.Connected() && !Stop.load()) {
      if (Listener.Accept(s, nullptr, 100)) ++Accepted;
    }
    return s.Connected();
  }
  void Run() {
    net::TcpSocket s;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (const Step& step : Script) {
      if (Stop.load() || std::chrono::steady_clock::now() > until) return;
      if (step.What == Step::Cut) {
        s.Close();
        continue;
      }
      if (!EnsureConnection(s)) return;
      if (step.What == Step::Send) {
        const std::size_t piece = step.Piece ? step.Piece : step.Bytes.size();
        for (std::size_t at = 0; at < step.Bytes.size(); at += piece) {
          s.Send(std::string_view(step.Bytes).substr(at, piece), 5000);
          if (step.Piece) std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        continue;
      }
      std::string head;
      std::string rest;
      if (!s.ReceiveExactly(4, head, 5000)) return;
      const auto total = static_cast<std::uint32_t>(static_cast<unsigned char>(head[0]) |
                                                    static_cast<unsigned char>(head[1]) << 8 |
                                                    static_cast<unsigned char>(head[2]) << 16 |
                                                    static_cast<unsigned char>(head[3]) << 24);
      if (total < 4 || total > (64u << 20) || !s.ReceiveExactly(total - 4, rest, 5000)) return;
      std::lock_guard<std::mutex> lock(Mutex);
      Received.push_back(head + rest);
    }
    Done = true;
    // Hold the last connection open a moment for a reply the client is still reading.
    for (int i = 0; i < 20 && !Stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::vector<Step> Script;
  net::TcpListener Listener;
  std::thread Thread;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Done{false};
  std::atomic<int> Accepted{0};
  std::mutex Mutex;
  std::vector<std::string> Received;
};

using S = ScriptedServer;

// What the client says of itself in CONNECTPARAMS and RECONNECT.
inline std::string ClientName() { return GetMachineName() + std::to_string(::getpid()); }
inline std::string ThreadId() { return Le(static_cast<std::uint32_t>(::gettid()), 4); }

inline std::string ConnectParams(bool noCompression) {
  return Frame(82, Items({Le(33000, 8), Le(noCompression ? 1 : 0, 1), ClientName(), ThreadId()}));
}
inline std::string Reconnect(std::uint32_t id, std::uint32_t replies, bool noCompression = true) {
  return Frame(0, Items({Le(33000, 8), Le(id, 4), Le(noCompression ? 1 : 0, 1), ClientName(), ThreadId(), kSecret,
                         Le(replies, 4)}));
}
inline std::string ConnectReply(std::uint32_t id, std::int64_t version) {
  return Frame(0, Items({Le(id, 4), Le(static_cast<std::uint64_t>(version), 8)}));
}
inline std::string Login(const std::string& user, const std::string& password) {
  return Frame(1, Items({user, password}));
}
const std::string kOk = Frame(0, "");
const std::string kLoginOk = Frame(0, Items({kSecret}));

// The greeting and login every logged-in script starts with, from a server of
// the given version.
inline std::vector<S::Step> Greeting(std::int64_t version = 33000) {
  return {S::Read(), S::Send(ConnectReply(77, version)), S::Read(), S::Send(kLoginOk)};
}
inline std::vector<S::Step> Join(std::vector<S::Step> a, const std::vector<S::Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace kiri::remotetest
