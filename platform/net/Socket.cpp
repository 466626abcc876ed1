// TCP client connections on non-blocking sockets, every wait bounded by poll.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "platform/net/Net.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri::net {
namespace {

using Clock = std::chrono::steady_clock;

// A point in time a wait may not pass; none for a negative timeout.
class Deadline {
 public:
  explicit Deadline(int timeoutMs) : unlimited_(timeoutMs < 0), end_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  // Milliseconds left for poll: -1 without a limit, 0 when passed.
  int Left() const {
    if (unlimited_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

 private:
  bool unlimited_;
  Clock::time_point end_;
};

bool Fail(int error) {
  os::SetLastSocketError(error);
  return false;
}

// Waits until the descriptor is ready for events; false with ETIMEDOUT when the
// deadline passes first.
bool WaitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int left = deadline.Left();
    const int n = ::poll(&p, 1, left);
    if (n > 0) return true;
    if (n == 0) return Fail(ETIMEDOUT);
    if (errno != EINTR) return Fail(errno);
  }
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

// One non-blocking connection attempt to one address.
int ConnectOne(const addrinfo& a, const Deadline& deadline) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) {
    os::SetLastSocketError(errno);
    return -1;
  }
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      os::SetLastSocketError(errno);
      ::close(fd);
      return -1;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (!WaitFor(fd, POLLOUT, deadline) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      if (error != 0) os::SetLastSocketError(error);
      ::close(fd);
      return -1;
    }
  }
  // Requests and answers are short messages: send each at once.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

TcpSocket::~TcpSocket() { Close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void TcpSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TcpSocket::Connect(std::string_view host, int port, int timeoutMs) {
  Close();
  const Deadline deadline(timeoutMs);
  if (port <= 0 || port > 65535) return Fail(EINVAL);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string name = Cp932ToUtf8(host);
  if (name.empty() || ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    return Fail(EHOSTUNREACH);
  std::unique_ptr<addrinfo, AddrInfoFree> owner(found);
  for (const addrinfo* a = found; a; a = a->ai_next) {
    fd_ = ConnectOne(*a, deadline);
    if (fd_ >= 0) return true;
    if (deadline.Left() == 0) return Fail(ETIMEDOUT);
  }
  return false;
}

bool TcpSocket::Send(std::string_view data, int timeoutMs) {
  if (fd_ < 0) return Fail(ENOTCONN);
  const Deadline deadline(timeoutMs);
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd_, POLLOUT, deadline)) return false;
    } else if (n < 0 && errno != EINTR) {
      return Fail(errno);
    }
  }
  return true;
}

bool TcpSocket::ReceiveExactly(std::size_t n, std::string& out, int timeoutMs) {
  out.clear();
  if (fd_ < 0) return Fail(ENOTCONN);
  const Deadline deadline(timeoutMs);
  char buffer[65536];
  while (out.size() < n) {
    const std::size_t want = std::min(sizeof buffer, n - out.size());
    const ssize_t got = ::recv(fd_, buffer, want, 0);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return Fail(ECONNRESET);  // the peer closed before the last byte
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(fd_, POLLIN, deadline)) return false;
    } else if (errno != EINTR) {
      return Fail(errno);
    }
  }
  return true;
}

}  // namespace kiri::net
