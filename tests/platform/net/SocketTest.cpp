// TCP client connections against loopback servers of the test's own, listening
// sockets, host names, service names and addresses, and the computer's name.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/net/Net.h"
#include "platform/os/Os.h"
#include "support/LoopbackServer.h"

namespace kiri::net {
namespace {

using test::LoopbackServer;
using Clock = std::chrono::steady_clock;

// Answers a request of 4 bytes "LEN?" with a reply sent in small pieces.
void Replier(int c, const std::atomic<bool>&) {
  // Waits for the whole request first, then sends 20 bytes in pieces of three, the last holding
  // two. The short sleeps make it likely that a reader sees the pieces separately and must put
  // them together.
  std::string request;
  if (!LoopbackServer::ReadUntil(c, request, "LEN?")) return;
  const std::string reply = "0123456789abcdefghij";
  for (std::size_t i = 0; i < reply.size(); i += 3) {
    LoopbackServer::Say(c, reply.substr(i, 3));
    ::usleep(2000);
  }
}

TEST(TcpSocket, ExactlyTheBytesAskedForAcrossPieces) {
  LoopbackServer server(Replier);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    TcpSocket s;
    ASSERT_TRUE(s.Connect(host, server.port(), 5000)) << host << " " << os::LastSocketError();
    EXPECT_TRUE(s.Connected());
    ASSERT_TRUE(s.Send("LEN?", 5000));
    std::string got;
    // Eight bytes end inside the third piece ("678"). The byte "8" may already have arrived and
    // must be left for the next call, which asks for the remaining 12 of the 20.
    ASSERT_TRUE(s.ReceiveExactly(8, got, 5000));
    EXPECT_EQ(got, "01234567");
    ASSERT_TRUE(s.ReceiveExactly(12, got, 5000));
    EXPECT_EQ(got, "89abcdefghij");
    // The server closed after the last piece.
    EXPECT_FALSE(s.ReceiveExactly(1, got, 5000));
    // An orderly close by the peer is reported as `ECONNRESET` too, so callers see one error for a
    // connection that ended before the bytes came.
    EXPECT_EQ(os::LastSocketError(), ECONNRESET);
    // The output is emptied even on failure, so the bytes of the earlier call do not linger.
    EXPECT_EQ(got, "");
  }
}

TEST(TcpSocket, APeerClosingEarlyLeavesWhatArrived) {
  LoopbackServer server(Replier);
  TcpSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5000));
  ASSERT_TRUE(s.Send("LEN?"));
  std::string got;
  // Asks for 100 bytes where 20 come: the call fails, but `got` keeps those 20 so that a caller
  // can still look at them.
  EXPECT_FALSE(s.ReceiveExactly(100, got, 5000));
  EXPECT_EQ(os::LastSocketError(), ECONNRESET);
  EXPECT_EQ(got, "0123456789abcdefghij");
}

TEST(TcpSocket, ASilentPeerRunsOutTheTimeout) {
  // Holds the connection open without a word until the server is told to stop; returning at once
  // would close it and give `ECONNRESET` instead of a timeout.
  LoopbackServer server([](int, const std::atomic<bool>& stop) {
    while (!stop) ::usleep(20000);
  });
  TcpSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5000));
  const auto start = Clock::now();
  std::string got;
  EXPECT_FALSE(s.ReceiveExactly(4, got, 150));
  EXPECT_EQ(os::LastSocketError(), ETIMEDOUT);
  const auto waited = Clock::now() - start;
  // The wait must last the full 150 ms, while the loose upper bound allows for a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST(TcpSocket, RefusalsAreTold) {
  int closedPort = 0;
  {
    LoopbackServer gone(Replier);
    closedPort = gone.port();
  }
  const std::string unresolvable = std::string(64, 'a') + ".invalid";  // a label too long to ask anyone about
  struct Case {
    const char* what;
    std::string host;
    int port;
    // Ports outside 1 to 65535 are an `EINVAL`, and a name that cannot be resolved, the empty one
    // included, is an `EHOSTUNREACH`.
    int error;
  } cases[] = {
      {"nobody listening", "127.0.0.1", closedPort, ECONNREFUSED},
      {"no such host", unresolvable, 80, EHOSTUNREACH},
      {"no host", "", 80, EHOSTUNREACH},
      {"no port", "127.0.0.1", 0, EINVAL},
      {"port out of range", "127.0.0.1", 65536, EINVAL},
  };
  for (const Case& c : cases) {
    TcpSocket s;
    // Cleared so that the error checked below comes from this `Connect` and not from the case
    // before.
    os::SetLastSocketError(0);
    EXPECT_FALSE(s.Connect(c.host, c.port, 2000)) << c.what;
    EXPECT_EQ(os::LastSocketError(), c.error) << c.what;
    EXPECT_FALSE(s.Connected()) << c.what;
  }
  TcpSocket closed;
  std::string got;
  EXPECT_FALSE(closed.Send("x"));
  EXPECT_EQ(os::LastSocketError(), ENOTCONN);
  EXPECT_FALSE(closed.ReceiveExactly(1, got));
  EXPECT_EQ(os::LastSocketError(), ENOTCONN);
}

TEST(TcpSocket, SendingToAPeerThatIsGoneFailsWithoutASignal) {
  // The server shuts the connection in both directions as soon as it is accepted.
  LoopbackServer server([](int c, const std::atomic<bool>&) { ::shutdown(c, SHUT_RDWR); });
  TcpSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", server.port(), 5000));
  const std::string block(1 << 16, 'x');
  bool failed = false;
  // The first sends may succeed, because the system buffers the data before it learns that the
  // peer is gone. Repeating 64 KiB blocks, up to 200 times, brings the error out.
  for (int i = 0; i < 200 && !failed; ++i) failed = !s.Send(block, 2000);
  EXPECT_TRUE(failed) << "the process is still here, and the send says it failed";
  // Which of the two errors appears depends on whether the send comes before or after the reset
  // has been reported.
  EXPECT_TRUE(os::LastSocketError() == EPIPE || os::LastSocketError() == ECONNRESET) << os::LastSocketError();
}

TEST(TcpSocket, MovingHandsOverTheConnection) {
  LoopbackServer server(Replier);
  TcpSocket a;
  ASSERT_TRUE(a.Connect("127.0.0.1", server.port(), 5000));
  // The move constructor here and the move assignment below must both leave the source
  // unconnected, so that one connection never has two owners that would close it.
  TcpSocket b = std::move(a);
  EXPECT_FALSE(a.Connected());
  ASSERT_TRUE(b.Send("LEN?"));
  std::string got;
  ASSERT_TRUE(b.ReceiveExactly(20, got, 5000));
  TcpSocket c;
  c = std::move(b);
  EXPECT_FALSE(b.Connected());
  EXPECT_TRUE(c.Connected());
  c.Close();
  EXPECT_FALSE(c.Connected());
}

TEST(TcpListener, AcceptsOnAPickedPortAndTellsThePeer) {
  TcpListener listener;
  // Port 0 lets the system choose a free port, which `Port()` then tells; a fixed number could
  // collide with another program.
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0)) << os::LastSocketError();
  const int port = listener.Port();
  ASSERT_GT(port, 0);
  TcpSocket server;
  std::string peer;
  EXPECT_FALSE(listener.Accept(server, &peer, 50)) << "nobody connected yet";
  EXPECT_EQ(os::LastSocketError(), ETIMEDOUT);

  // The client needs a thread of its own because it waits for "pong" while this thread has yet to
  // accept and answer. An `ASSERT` inside the lambda ends only the lambda.
  std::thread client([port] {
    TcpSocket c;
    ASSERT_TRUE(c.Connect("127.0.0.1", port, 5000));
    ASSERT_TRUE(c.Send("ping", 5000));
    std::string got;
    ASSERT_TRUE(c.ReceiveExactly(4, got, 5000));
    EXPECT_EQ(got, "pong");
  });
  ASSERT_TRUE(listener.Accept(server, &peer, 5000)) << os::LastSocketError();
  EXPECT_EQ(peer, "127.0.0.1");
  // Pieces as they come, at most the room given.
  std::string got;
  while (got.size() < 4) {
    // Three bytes of room for a message of four, so at least two calls are needed and the upper
    // bound on `n` is really tested.
    char piece[3];
    std::size_t n = 0;
    ASSERT_TRUE(server.ReceiveSome(piece, sizeof piece, n, 5000));
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, sizeof piece);
    got.append(piece, n);
  }
  EXPECT_EQ(got, "ping");
  std::size_t sent = 0;
  ASSERT_TRUE(server.SendSome("pong", 4, sent, 5000));
  // `SendSome` may take fewer bytes than offered; the rest, counted from `sent`, goes out with
  // `Send`, or the client would wait for the missing bytes.
  if (sent < 4) {
    ASSERT_TRUE(server.Send(std::string_view("pong").substr(sent), 5000));
  }
  // When the thread ends, its socket has been destroyed and the connection closed, so the receive
  // below meets the close and not a timeout.
  client.join();
  char one;
  // Starts nonzero to prove that a failed receive sets the count to 0.
  std::size_t n = 7;
  EXPECT_FALSE(server.ReceiveSome(&one, 1, n, 5000)) << "the client closed";
  EXPECT_EQ(os::LastSocketError(), ECONNRESET);
  EXPECT_EQ(n, 0u);

  // A second listener cannot take the same port; a bad address is refused.
  TcpListener second;
  EXPECT_FALSE(second.Listen("127.0.0.1", port));
  EXPECT_EQ(os::LastSocketError(), EADDRINUSE);
  EXPECT_FALSE(second.Listen("not an address", 0));
  EXPECT_EQ(os::LastSocketError(), EINVAL);
  EXPECT_FALSE(second.Listening());
  EXPECT_EQ(second.Port(), 0);
  listener.Close();
  // The peer text is optional, so null is accepted here. A closed listener fails with `ENOTCONN`
  // rather than waiting out its 10 ms.
  EXPECT_FALSE(listener.Accept(server, nullptr, 10));
  EXPECT_EQ(os::LastSocketError(), ENOTCONN);
}

TEST(ServiceNames, KnownNamesAndNumbers) {
  // Numeric text is taken as the port itself if it lies in 1 to 65535; other text is looked up as
  // a service name.
  EXPECT_EQ(ServicePort("12005").value_or(-1), 12005);
  EXPECT_FALSE(ServicePort("0").has_value());
  EXPECT_FALSE(ServicePort("70000").has_value());
  EXPECT_FALSE(ServicePort("").has_value());
  EXPECT_FALSE(ServicePort("no-such-service-here").has_value());
  // The system's service list knows the well-known ports where it is installed.
  if (const auto smtp = ServicePort("smtp")) {
    EXPECT_EQ(*smtp, 25);
  }
}

TEST(HostNames, DottedAddressesNamesAndTheComputer) {
  // Only four numbers of 0 to 255 count, with nothing around them: a space at either end, a
  // missing part or a fifth part makes it no address.
  struct Case {
    const char* text;
    bool dotted;
  } cases[] = {{"127.0.0.1", true},  {"192.168.1.10", true}, {"255.255.255.255", true}, {"256.1.1.1", false},
               {"1.2.3", false},      {"1.2.3.4.5", false},   {"a.b.c.d", false},         {"", false},
               {" 1.2.3.4", false},   {"1.2.3.4 ", false},    {"localhost", false}};
  for (const Case& c : cases) EXPECT_EQ(IsDottedIpv4(c.text), c.dotted) << c.text;

  EXPECT_EQ(ResolveIpv4("localhost").value_or("none"), "127.0.0.1");
  EXPECT_EQ(ResolveIpv4("127.0.0.1").value_or("none"), "127.0.0.1");
  EXPECT_FALSE(ResolveIpv4(std::string(64, 'a') + ".invalid").has_value());
  EXPECT_FALSE(ResolveIpv4("").has_value());
  const auto name = ReverseLookup("127.0.0.1");
  ASSERT_TRUE(name.has_value()) << "the loopback address has a name";
  // The name found may differ between machines, so the test compares no fixed text but resolves
  // the name back to the address.
  EXPECT_EQ(ResolveIpv4(*name).value_or("none"), "127.0.0.1");
  EXPECT_FALSE(ReverseLookup("localhost").has_value()) << "only dotted addresses are looked up in reverse";

  char host[256] = {};
  // One byte is held back from a zero-filled buffer, so the text is terminated even if the system
  // cuts a long name without ending it.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(ComputerName(), host);
  EXPECT_LE(ComputerName().size(), 255u);
}

}  // namespace
}  // namespace kiri::net
