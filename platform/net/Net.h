#pragma once
// The network layer: TCP client connections, listening sockets for servers, host
// names, service names and IPv4 addresses, and the computer's own name, over
// POSIX sockets. Host names and texts are code page
// 932 (host names are ASCII in practice); addresses are dotted IPv4 texts.
//
// Failures return false or nothing and record the errno behind them in
// os::LastSocketError(): ETIMEDOUT when a wait ran out, ECONNRESET when the peer
// closed the connection before the bytes asked for arrived, EHOSTUNREACH when a
// host name has no address, ENOTCONN for a call on a closed socket. Nothing here
// raises SIGPIPE or throws.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kiri::net {

// One TCP client connection. Its descriptor is opened close-on-exec and
// non-blocking; every call waits at most its timeout (milliseconds, negative:
// without a limit). Used by one thread at a time.
class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Connects to the host (a name or a dotted address) at the port, trying each of
  // its addresses within the one timeout. An earlier connection is closed first.
  bool Connect(std::string_view host, int port, int timeoutMs);
  bool Connected() const { return fd_ >= 0; }
  // Sends every byte.
  bool Send(std::string_view data, int timeoutMs = -1);
  // Sends what the system takes now, at least one byte (waiting at most the
  // timeout for room); sent is the count (0 on failure).
  bool SendSome(const char* data, std::size_t size, std::size_t& sent, int timeoutMs = -1);
  // Receives exactly n bytes into out (replacing its contents); on failure out holds
  // what did arrive. The timeout covers the whole receive.
  bool ReceiveExactly(std::size_t n, std::string& out, int timeoutMs = -1);
  // Receives what has arrived, at least one byte and at most capacity, into the
  // buffer; received is the count (0 on failure).
  bool ReceiveSome(char* buffer, std::size_t capacity, std::size_t& received, int timeoutMs = -1);
  void Close();

 private:
  friend class TcpListener;
  explicit TcpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A listening TCP socket of a server. Its descriptor is close-on-exec and
// non-blocking; accepted connections are TcpSockets like the client's. Used by
// one thread at a time.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds to a numeric address (dotted IPv4 or IPv6 text; empty: every IPv4
  // address) and a port (0: a free one the system picks) and listens. An earlier
  // socket is closed first. A port that another process holds fails (EADDRINUSE).
  bool Listen(std::string_view address, int port, int backlog = 64);
  bool Listening() const { return fd_ >= 0; }
  // The port bound; 0 when not listening.
  int Port() const;
  // Waits at most the timeout for a connection; false with ETIMEDOUT when none
  // came. The peer's numeric address goes to peer when given.
  bool Accept(TcpSocket& connection, std::string* peer, int timeoutMs);
  void Close();

 private:
  int fd_ = -1;
};

// The port of a TCP service name from the system's service list ("smtp" gives 25);
// a decimal text gives itself. Nothing for an unknown name.
std::optional<int> ServicePort(std::string_view service);

// True for a dotted IPv4 address of four decimal numbers ("192.168.1.10").
bool IsDottedIpv4(std::string_view text);
// The first IPv4 address of a host name, dotted; a dotted address gives itself.
std::optional<std::string> ResolveIpv4(std::string_view host);
// The host name the name service gives for a dotted IPv4 address.
std::optional<std::string> ReverseLookup(std::string_view dottedAddress);
// The computer's network name as the system knows it, at most 255 bytes.
std::string ComputerName();

}  // namespace kiri::net
