// TCP client connections and listening sockets on non-blocking descriptors, every
// wait bounded by poll.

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
#include <vector>

#include "platform/net/Net.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri::net {
namespace {

using Clock = std::chrono::steady_clock;

// A point in time a wait may not pass; none for a negative timeout.
class Deadline {
 public:
  // A negative timeout still gives end_ a value, a moment already past, but Left tests unlimited_
  // first and so does not read it. A timeout of 0 is passed at once: poll then looks at the
  // descriptor without waiting.
  explicit Deadline(int timeoutMs) : unlimited_(timeoutMs < 0), end_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  // Milliseconds left for poll: -1 without a limit, 0 when passed.
  int Left() const {
    if (unlimited_) return -1;
    // Rounded up, so that 0.3 ms left becomes 1 and not 0; cutting it off would report a timeout
    // before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    // The difference turns negative once the deadline is past, and poll takes a negative value as
    // "wait without limit", so it is held at 0.
    return left > 0 ? static_cast<int>(left) : 0;
  }

 private:
  bool unlimited_;
  Clock::time_point end_;
};

// Records the error and gives back false, so that a failing path can be written as one return
// statement.
bool Fail(int error) {
  os::SetLastSocketError(error);
  return false;
}

// Waits until the descriptor is ready for events; false with ETIMEDOUT when the
// deadline passes first.
bool WaitFor(int fd, short events, const Deadline& deadline) {
  // An interrupted poll starts again with the time left worked out afresh, so signals cannot
  // stretch the wait past the deadline.
  for (;;) {
    pollfd p{fd, events, 0};
    const int left = deadline.Left();
    const int n = ::poll(&p, 1, left);
    // This includes POLLERR and POLLHUP, which poll reports unasked. The caller's next call on the
    // descriptor then brings out the actual error.
    if (n > 0) return true;
    if (n == 0) return Fail(ETIMEDOUT);
    if (errno != EINTR) return Fail(errno);
  }
}

// Frees the whole list that getaddrinfo returned, not just its first entry.
struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

// One non-blocking connection attempt to one address.
int ConnectOne(const addrinfo& a, const Deadline& deadline) {
  // Non-blocking from the start, so connect returns at once with EINPROGRESS and the wait is left
  // to WaitFor. SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) {
    os::SetLastSocketError(errno);
    return -1;
  }
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      // errno is read before close, which may overwrite it.
      os::SetLastSocketError(errno);
      ::close(fd);
      return -1;
    }
    int error = 0;
    socklen_t size = sizeof error;
    // Writable only means that the attempt has ended; SO_ERROR tells how. A refused connection
    // also wakes the poll, and error then holds ECONNREFUSED.
    if (!WaitFor(fd, POLLOUT, deadline) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      // After a failed wait error is still 0, and the code WaitFor recorded, such as ETIMEDOUT,
      // stays in place.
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

// The source gives up the descriptor; otherwise its destructor would close the one now held here.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and lose it.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void TcpSocket::Close() {
  // 0 is a valid descriptor, so -1 marks the closed state. Setting it afterwards lets Close be
  // called repeatedly without closing a number the system has since given to something else.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Tries the addresses of the host in the resolver's order until one connects. One deadline serves
// them all and starts before the name lookup: with 1000 ms and a lookup of 300 ms, about 700 ms
// remain for all addresses together.
bool TcpSocket::Connect(std::string_view host, int port, int timeoutMs) {
  // An earlier connection is gone even when the new arguments are refused.
  Close();
  const Deadline deadline(timeoutMs);
  if (port <= 0 || port > 65535) return Fail(EINVAL);
  addrinfo hints{};
  // Both IPv4 and IPv6 addresses are wanted. Fixing the socket type below avoids getting the same
  // address once for each type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string name = Cp932ToUtf8(host);
  if (name.empty() || ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    return Fail(EHOSTUNREACH);
  std::unique_ptr<addrinfo, AddrInfoFree> owner(found);
  for (const addrinfo* a = found; a; a = a->ai_next) {
    // A failed attempt leaves -1 here, so the object stays closed.
    fd_ = ConnectOne(*a, deadline);
    if (fd_ >= 0) return true;
    // With no time left the other addresses are not tried, and ETIMEDOUT replaces the last
    // attempt's error. Without a limit Left gives -1, so this does not apply.
    if (deadline.Left() == 0) return Fail(ETIMEDOUT);
  }
  // LastSocketError still holds the error of the last address tried.
  return false;
}

// Sends everything or fails; the deadline covers the whole of data, not each piece. After a
// failure part of it may already be sent, and the caller is not told how much.
bool TcpSocket::Send(std::string_view data, int timeoutMs) {
  if (fd_ < 0) return Fail(ENOTCONN);
  const Deadline deadline(timeoutMs);
  std::size_t sent = 0;
  while (sent < data.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default; with it the call fails with EPIPE.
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

// On failure out keeps the bytes that arrived before it.
bool TcpSocket::ReceiveExactly(std::size_t n, std::string& out, int timeoutMs) {
  out.clear();
  if (fd_ < 0) return Fail(ENOTCONN);
  const Deadline deadline(timeoutMs);
  char buffer[65536];
  while (out.size() < n) {
    // Never asks for more than is missing, so the bytes of a following message stay in the socket.
    // For n = 100000 the first call asks for 65536; if all of them come, the next asks for 34464.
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

// Returns after the first send that takes any bytes, so sent may be less than size and the caller
// goes on from there.
bool TcpSocket::SendSome(const char* data, std::size_t size, std::size_t& sent, int timeoutMs) {
  sent = 0;
  if (fd_ < 0) return Fail(ENOTCONN);
  // Sending nothing returns 0, which no branch of the loop handles: it would go round without end.
  if (size == 0) return true;
  const Deadline deadline(timeoutMs);
  for (;;) {
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      sent = static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd_, POLLOUT, deadline)) return false;
    } else if (n < 0 && errno != EINTR) {
      return Fail(errno);
    }
  }
}

bool TcpSocket::ReceiveSome(char* buffer, std::size_t capacity, std::size_t& received, int timeoutMs) {
  received = 0;
  if (fd_ < 0) return Fail(ENOTCONN);
  // recv into no space returns 0, which would be mistaken below for the peer closing.
  if (capacity == 0) return true;
  const Deadline deadline(timeoutMs);
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, capacity, 0);
    if (got > 0) {
      received = static_cast<std::size_t>(got);
      return true;
    }
    // An orderly close by the peer counts as a failure too, told apart from a timeout by its error
    // code.
    if (got == 0) return Fail(ECONNRESET);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(fd_, POLLIN, deadline)) return false;
    } else if (errno != EINTR) {
      return Fail(errno);
    }
  }
}

// --- Listening sockets ---------------------------------------------------------------

TcpListener::~TcpListener() { Close(); }

TcpListener::TcpListener(TcpListener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void TcpListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Takes numeric addresses only; a host name ends in EINVAL. Port 0 is allowed and lets the system
// choose a free port, which Port then reports.
bool TcpListener::Listen(std::string_view address, int port, int backlog) {
  Close();
  if (port < 0 || port > 65535) return Fail(EINVAL);
  sockaddr_storage storage{};
  socklen_t size = 0;
  const std::string text(address);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (text.empty()) {
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    size = sizeof *v4;
  } else if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    size = sizeof *v4;
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    size = sizeof *v6;
  } else {
    return Fail(EINVAL);
  }
  // ss_family shares its place with sin_family and sin6_family, so it holds whichever was set
  // above.
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Fail(errno);
  // A restarted server takes its port back at once, past connections in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd, backlog) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(error);
  }
  // Set only once the socket is listening, so any failure leaves the object closed.
  fd_ = fd;
  return true;
}

int TcpListener::Port() const {
  if (fd_ < 0) return 0;
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return 0;
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

// Accepts first and waits only when the queue is empty, so a connection already queued is taken
// even with a timeout of 0.
bool TcpListener::Accept(TcpSocket& connection, std::string* peer, int timeoutMs) {
  if (fd_ < 0) return Fail(ENOTCONN);
  const Deadline deadline(timeoutMs);
  for (;;) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    // accept4 overwrites size, so it is set anew for each try. The flags are given again because
    // an accepted socket does not take them over from the listener.
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&storage), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Closes any connection the caller's object held before.
      connection = TcpSocket(fd);
      if (peer) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* where = storage.ss_family == AF_INET6
                                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr)
                                : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&storage)->sin_addr);
        *peer = ::inet_ntop(storage.ss_family, where, text, sizeof text) ? text : "";
      }
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(fd_, POLLIN, deadline)) return false;
    } else if (errno != EINTR && errno != ECONNABORTED) {
      // After ECONNABORTED, a client that gave up while queued, the loop goes on to the next one.
      return Fail(errno);
    }
  }
}

std::optional<int> ServicePort(std::string_view service) {
  if (service.empty()) return std::nullopt;
  if (std::all_of(service.begin(), service.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Limits the length before stoi, which throws on a number too large for int. "00080" still
    // gives 80; "000080" is refused.
    if (service.size() > 5) return std::nullopt;
    const int port = std::stoi(std::string(service));
    if (port <= 0 || port > 65535) return std::nullopt;
    return port;
  }
  const std::string name(service);
  servent entry{};
  servent* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getservbyname_r(name.c_str(), "tcp", &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  // s_port is in network byte order: on a little-endian machine port 80 reads as 20480 until it is
  // swapped.
  return ntohs(static_cast<std::uint16_t>(found->s_port));
}

}  // namespace kiri::net
