// Host names, IPv4 addresses and the computer's name through the system's name service.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/net/Net.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri::net {
namespace {

// Lets a unique_ptr free the address list on each way out of ResolveIpv4.
struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

}  // namespace

bool IsDottedIpv4(std::string_view text) {
  if (text.empty() || text.size() > 15 || !IsAsciiText(text)) return false;
  in_addr a;
  return ::inet_pton(AF_INET, std::string(text).c_str(), &a) == 1;
}

std::optional<std::string> ResolveIpv4(std::string_view host) {
  const std::string name = Cp932ToUtf8(host);
  if (name.empty()) {
    os::SetLastSocketError(EHOSTUNREACH);
    return std::nullopt;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type avoids a repeated entry per type for the same address. The AF_INET
  // above is what makes the cast to sockaddr_in valid.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // getaddrinfo reports through its own codes, not errno, so a failure is recorded as
  // EHOSTUNREACH.
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) {
    os::SetLastSocketError(EHOSTUNREACH);
    return std::nullopt;
  }
  std::unique_ptr<addrinfo, AddrInfoFree> owner(found);
  char text[INET_ADDRSTRLEN] = {};
  const auto* a = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (!::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) {
    os::SetLastSocketError(errno);
    return std::nullopt;
  }
  return std::string(text);
}

std::optional<std::string> ReverseLookup(std::string_view dottedAddress) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Anything but a dotted address fails before the name service is asked; the second parse fills
  // in the address.
  if (!IsDottedIpv4(dottedAddress) || ::inet_pton(AF_INET, std::string(dottedAddress).c_str(), &a.sin_addr) != 1) {
    os::SetLastSocketError(EINVAL);
    return std::nullopt;
  }
  char host[NI_MAXHOST] = {};
  // Without NI_NAMEREQD an address that has no name would come back as its own digits.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
    os::SetLastSocketError(EHOSTUNREACH);
    return std::nullopt;
  }
  return Utf8ToCp932(host);
}

std::string ComputerName() {
  char host[256] = {};
  // The last byte of the zeroed buffer is held back, so the text stays terminated even when the
  // name is cut.
  if (::gethostname(host, sizeof host - 1) != 0) {
    os::SetLastSocketError(errno);
    return {};
  }
  return std::string(CutAtCharBoundary(Utf8ToCp932(host), 255));
}

}  // namespace kiri::net
