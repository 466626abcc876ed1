// The server's request reader under random and mutated frames: greetings,
// logins, every session request and every cursor request (on an open cursor of
// a real table, and on handles that are closed, freed or never given), bytes
// flipped, items cut, lengths changed, codes swapped, bodies compressed or not,
// headers that disagree. Nothing may crash or overrun (the sanitizers watch),
// every reply is a well-formed frame with success or an engine error code, and
// the server keeps serving.

#include <gtest/gtest.h>

#include <random>

#include "db/engine/DataCursor.h"
#include "db/engine/Session.h"
#include "db/support/EngineError.h"
#include "db/support/ExpStream.h"
#include "db/support/ExpTree.h"
#include "support/Files.h"
#include "tests/db/engine/CursorTables.h"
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

struct TCursorRequest {
  std::uint16_t Code;
  std::string Body;
};

// Cursor requests with bodies of the right shape for the table's cursor 1 (and
// a second cursor, 2, made and freed along the way).
std::vector<TCursorRequest> CursorCorpus(std::uint16_t keyLength, std::uint16_t recordSize, const std::string& tree) {
  const std::string h = Le(1, 4);
  const std::string key(keyLength, '\0');
  const std::string record(recordSize, '\0');
  const std::vector<std::string> pos = {h, key, Le(1, 1), Le(0, 1)};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> items = pos;
    items.insert(items.end(), more.begin(), more.end());
    return Items(items);
  };
  return {
      {14, Items({Le(1, 4)})},
      {15, Items({Le(2, 4), "People", Le(0, 1), Le(0, 1), Le(0, 1)})},
      {16, Items({Le(2, 4)})},
      {17, with({})},
      {18, Items({Le(2, 4)})},
      {19, with({"ByCode"})},
      {19, with({"", Le(255, 1)})},
      {20, Items({h})},
      {21, Items({h})},
      {22, Items({h, Le(2, 4)})},
      {23, with({Le(2, 4), key, Le(0, 1), Le(0, 1)})},
      {24, with({record, Le(1, 1)})},
      {25, with({})},
      {26, with({Le(3, 4)})},
      {27, with({Le(2, 4)})},
      {28, with({record, Le(1, 1), Le(0, 4)})},
      {29, with({record, Le(1, 1), Le(1, 1), Le(0, 4)})},
      {30, with({record, Le(1, 1)})},
      {31, Items({h, Le(0, 1), Le(0, 1), Le(0, 1), Le(0, 1), Le(0, 1)})},
      {33, with({})},
      {34, Items({h, key, Le(1, 1), Le(0, 1)})},
      {35, with({key, Le(1, 4), Le(1, 1), Le(0, 1), Le(1, 1)})},
      {36, with({key, Le(1, 4), key, Le(1, 4)})},
      {37, with({})},
      {42, with({Le(1, 4)})},
      {45, Items({Le(2, 4), "People", Le(0, 1)})},
      {53, Items({Le(2, 4), "Scratch", Le(0, 1)})},
      {54, Items({Le(2, 4), "Scratch", Le(0, 1), "Other"})},
      {61, Items({h, Le(1, 1)})},
      {62, Items({h, Le(2, 2), record, Le(2, 1), Le(0, 1), Le(1, 1)})},
      {63, Items({h, Le(2, 2), record, Le(0, 1), Le(0, 1)})},
      {64, Items({h, Le(1, 1)})},
      {120, Items({h})},
      {69, Items({h, Le(tree.size(), 4), tree, Le(1, 1), Le(0, 1), Le(1, 1), Le(0, 1)})},
      {70, Items({h, Le(1, 1), Le(0, 1), Le(0, 1)})},
      {71, with({Le(1, 4)})},
      {71, with({Le(0, 4)})},
      {72, with({Le(1, 4)})},
      {72, with({Le(0, 4)})},
      {73, with({Le(0, 4)})},
      {123, with({Le(4, 4)})},
      {124, Items({h})},
  };
}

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
    // A real table for the cursor requests, made through a local session.
    std::uint16_t keyLength = 0;
    std::uint16_t recordSize = 0;
    std::string tree;
    {
      TDataSession local(false);
      auto& db = dynamic_cast<TDataDirectory&>(
          local.OpenDatabase("db", kiri::test::SystemPath(std::filesystem::path(dir / "data") / "kartedb"), false));
      cursortest::CreateTable(db, "People", cursortest::PeopleDefinition());
      TDataCursor c(db);
      c.SetTableName("People");
      c.Open();
      keyLength = c.GetKeyLength();
      recordSize = c.GetRecordSize();
      TExpToken* parsed = c.ParseFilterText("ID > 1 and NAME <> 'N2'");
      c.CheckFilterExpression(parsed);
      TExpBuffer bytes;
      SerializeListTree(parsed, bytes);
      ReleaseExpressionTree(parsed);
      tree.assign(bytes.begin(), bytes.end());
    }
    const std::vector<TCursorRequest> cursorCorpus = CursorCorpus(keyLength, recordSize, tree);
    Mutator m(20261227);
    std::size_t frames = 0;
    std::size_t connections = 0;
    std::size_t served = 0;
    std::size_t openedCursors = 0;
    auto check = [&](const MemoryTransport& t, std::size_t from) {
      for (std::size_t i = from; i < t.Out.size(); ++i) {
        ASSERT_TRUE(WellFormed(t.Out[i])) << "reply " << i;
        const std::uint16_t code = CodeOfFrame(t.Out[i]);
        // A callback filter's record question is the one callback these requests send.
        bool recordQuestion = false;
        if (code == KIRI_REMOTECALLBACK) {
          const std::string body = t.Out[i].substr(10);
          std::string plain = Inflate(body);
          if (plain == "<does not inflate>") plain = body;
          recordQuestion = plain.size() > 4 && plain[4] == 1;
        }
        ASSERT_TRUE(code == 0 || recordQuestion || (code != KIRI_REMOTECALLBACK && !GetEngineErrorName(code).empty()))
            << code;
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
      // The database, a cursor and its open table, as a client starts.
      connection.ServeFrame(Frame(5, pack(Items({"kartedb"}))));
      connection.ServeFrame(Frame(14, pack(Items({Le(1, 4)}))));
      connection.ServeFrame(Frame(15, pack(Items({Le(1, 4), "People", Le(0, 1), Le(0, 1), Le(0, 1)}))));
      frames += 3;
      if (!transport.Out.empty() && CodeOfFrame(transport.Out.back()) == 0) ++openedCursors;
      for (int n = 0; n < 200; ++n) {
        const std::uint32_t pick = m.Below(20);
        std::uint16_t code = kCodes[m.Below(static_cast<std::uint32_t>(kCodes.size()))];
        std::string body = corpus[m.Below(static_cast<std::uint32_t>(corpus.size()))];
        if (m.Below(2) == 0) {
          const TCursorRequest& request = cursorCorpus[m.Below(static_cast<std::uint32_t>(cursorCorpus.size()))];
          code = request.Code;
          body = request.Body;
        }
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
    // Most connections reach the cursor requests with an open cursor.
    EXPECT_GT(openedCursors, connections / 2);
  }
  StopEngine();
}

}  // namespace
}  // namespace kiri::server
