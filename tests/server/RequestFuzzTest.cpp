// The server's request reader under random and mutated frames: greetings,
// logins and every session request, bytes flipped, items cut, lengths changed,
// codes swapped, bodies compressed or not, headers that disagree. Nothing may
// crash or overrun (the sanitizers watch), every reply is a well-formed frame
// with success or an engine error code, and the server keeps serving.

#include <gtest/gtest.h>

#include <random>

#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "tests/server/ServerTestSupport.h"

namespace kiri::server {
namespace {

using namespace test;

std::vector<std::string> Corpus() {
  const std::string h = Le(1, 4);
  return {
      Items({"kartedb"}),
      Items({"Memory"}),
      Items({h}),
      Items({h, Le(1, 1), Le(0, 1)}),
      Items({h, "userTable", Le(0, 1)}),
      Items({"qarnelo"}),
      Items({Le(0, 1), Le(1, 1), Le(15, 1), Le(100, 2), Le(0, 1), Le(20, 2)}),
      Items({Le(0, 1), Le(1, 1), Le(15, 1), Le(100, 2), Le(20, 2)}),
      "",
  };
}
const std::vector<std::uint16_t> kCodes = {3, 5, 6, 7, 8, 9, 11, 12, 13, 46};

class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : Random(seed) {}
  std::uint32_t Below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(Random); }

  std::string Mutate(std::string body) {
    const int rounds = 1 + static_cast<int>(Below(3));
    for (int r = 0; r < rounds; ++r) {
      switch (Below(7)) {
        case 0:
          if (!body.empty()) body[Below(static_cast<std::uint32_t>(body.size()))] ^= static_cast<char>(1 + Below(255));
          break;
        case 1:
          body.resize(Below(static_cast<std::uint32_t>(body.size()) + 1));
          break;
        case 2:  // an item length made wild
          if (body.size() >= 4) {
            const std::uint32_t at = Below(static_cast<std::uint32_t>(body.size() - 3));
            const std::uint32_t pick[] = {0, 1, 255, 256, 0x7FFFFFFF, 0xFFFFFFFF, Below(1 << 20)};
            body.replace(at, 4, Le(pick[Below(7)], 4));
          }
          break;
        case 3:
          body += Item(std::string(Below(300), static_cast<char>(Below(256))));
          break;
        case 4: {
          std::string noise(Below(64), '\0');
          for (char& c : noise) c = static_cast<char>(Below(256));
          body.insert(Below(static_cast<std::uint32_t>(body.size()) + 1), noise);
          break;
        }
        case 5:
          body = Items({std::string(Below(400), 'n')});
          break;
        default:
          break;
      }
    }
    return body;
  }

 private:
  std::mt19937 Random;
};

// The memory faults this run looks for show under the address sanitizer; the
// thread sanitizer, many times slower at this single-threaded work, takes a
// shorter run of the same sequence.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kFrames = 60000;
#else
constexpr std::size_t kFrames = 300000;
#endif

TEST(RequestFuzz, RandomAndMutatedFramesFindNothing) {
  StartEngine();
  {
    kiri::test::TempDir dir;
    ConnectionBench bench(TestConfig(dir));
    const std::vector<std::string> corpus = Corpus();
    Mutator m(20261227);
    std::size_t frames = 0;
    std::size_t connections = 0;
    std::size_t served = 0;
    auto check = [&](const MemoryTransport& t, std::size_t from) {
      for (std::size_t i = from; i < t.Out.size(); ++i) {
        ASSERT_TRUE(WellFormed(t.Out[i])) << "reply " << i;
        const std::uint16_t code = CodeOfFrame(t.Out[i]);
        ASSERT_TRUE(code == 0 || (code >= 10000 && code < 16000)) << code;
      }
    };
    while (frames < kFrames) {
      MemoryTransport transport;
      TConnection connection(bench.Shared, transport, "fuzz");
      ++connections;
      // One connection in four compresses (each zlib stream costs its own work space).
      const bool noCompression = m.Below(4) != 0;
      auto pack = [&](const std::string& body) { return noCompression ? body : Deflate(body); };
      // Greeting and login: mostly right, sometimes mutated.
      std::string greeting = ConnectParams(noCompression);
      if (m.Below(8) == 0) greeting = Frame(82, m.Mutate(greeting.substr(10)));
      ++frames;
      if (!connection.ServeFrame(greeting)) continue;
      std::string login = Items({kUser, kPassword});
      if (m.Below(8) == 0) login = m.Mutate(login);
      ++frames;
      if (!connection.ServeFrame(Frame(1, pack(login)))) continue;
      for (int n = 0; n < 200; ++n) {
        const std::uint32_t pick = m.Below(20);
        std::uint16_t code = kCodes[m.Below(static_cast<std::uint32_t>(kCodes.size()))];
        std::string body = corpus[m.Below(static_cast<std::uint32_t>(corpus.size()))];
        if (pick < 14) body = m.Mutate(body);
        if (pick == 14) code = static_cast<std::uint16_t>(m.Below(145));
        if (code == 2 || code == 0 || code == 82) code = 46;  // the ends of a session come below
        std::string packed = pack(body);
        if (pick == 15 && !packed.empty()) packed[m.Below(static_cast<std::uint32_t>(packed.size()))] ^= 0x20;
        std::string frame = Frame(code, packed);
        if (pick == 16 && m.Below(4) == 0) frame.replace(6, 4, Le(m.Below(100000), 4));  // a header that disagrees
        if (pick == 17 && m.Below(50) == 0) frame = Frame(static_cast<std::uint16_t>(m.Below(3) == 0 ? 82 : 2), "");
        ++frames;
        const bool more = connection.ServeFrame(frame);
        ++served;
        if (!more) break;
      }
      check(transport, 0);
      if (HasFatalFailure()) break;
      // The connection's session would wait for a reconnect; here it goes at once.
      connection.Detach();
      bench.Sessions.TakeAll();
    }
    EXPECT_GE(frames, kFrames);
    EXPECT_GT(connections, kFrames / 3000);
    EXPECT_GT(served, kFrames / 3);
  }
  StopEngine();
}

}  // namespace
}  // namespace kiri::server
