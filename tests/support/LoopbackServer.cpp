#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kiri::test {

LoopbackServer::LoopbackServer(Session session) : session_(std::move(session)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  // sin_port is still 0 here, so bind lets the system pick a port; getsockname then writes the
  // chosen one back into a.
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    if (listen_ >= 0) ::close(listen_);
    throw std::runtime_error("no loopback port for the test's server");
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  thread_.join();
  ::close(listen_);
}

void LoopbackServer::Serve() {
  for (int round = 0; round < 200 && !stop_; ++round) {
    pollfd p{listen_, POLLIN, 0};
    // The timeout makes the loop look at stop_ again after at most 100 ms without a connection;
    // each timeout uses up a round.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    session_(c, stop_);
    ::close(c);
  }
}

bool LoopbackServer::ReadUntil(int socket, std::string& buffer, const std::string& marker) {
  while (buffer.find(marker) == std::string::npos) {
    pollfd p{socket, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackServer::Say(int socket, const std::string& text) {
  ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
}

}  // namespace kiri::test
