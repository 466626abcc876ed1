// URL download against an HTTP server of the test's own on loopback: the body
// arrives whole or the target stays as it was, and every failure says so.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "platform/net/Download.h"
#include "platform/os/Os.h"
#include "support/Files.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"

namespace kiri::net {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::ReadFileBytes;
using test::SystemPath;
using test::WriteFileBytes;

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bytes repeat every 251 places, a prime length that does not line up with power-of-two
    // buffers, so a lost or doubled block shows up in the comparison. The `LL` is needed because
    // 299999 * 7919 is about 2.4 billion, past the range of a 32-bit int.
    for (int i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919LL) % 251);
    // After status, body and extra headers come the count of body bytes really sent, where `npos`
    // means all of them, and a flag that makes the server hang.
    server.Set("/kartebase/list.txt", {200, big, {}, std::string::npos, false});
  }
  // The names in the folder besides the target: a failed download leaves none.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() != "target.txt") out.push_back(e.path().filename().string());
    return out;
  }

  // Declared before `target`, whose initializer reads the folder's path; members are built in this
  // order.
  test::TempDir dir;
  HttpServer server;
  std::string big;
  std::string target = SystemPath(dir.path() / "target.txt");
};

TEST_F(Download, TheWholeBodyReplacesTheFile) {
  // The old content is much shorter than the new body and differs from it, so a download that did
  // nothing cannot pass.
  WriteFileBytes(dir.path() / "target.txt", "previous");
  const DownloadResult r = UrlDownload(server.Url("/kartebase/list.txt"), target);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(ReadFileBytes(dir.path() / "target.txt"), big);
  EXPECT_TRUE(Leftovers().empty());

  server.Set("/empty", {204, "", {}, std::string::npos, false});
  // Status 204 counts as success like 200, and the big file from the first download must shrink to
  // zero bytes.
  EXPECT_TRUE(UrlDownload(server.Url("/empty"), target).ok);
  EXPECT_EQ(ReadFileBytes(dir.path() / "target.txt"), "") << "an empty body is a file too";
}

TEST_F(Download, RedirectsAreFollowed) {
  server.Set("/old", {302, "moved", "Location: /kartebase/list.txt\r\n", std::string::npos, false});
  const DownloadResult r = UrlDownload(server.Url("/old"), target);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ReadFileBytes(dir.path() / "target.txt"), big);
  // The order of requests proves that the second address came from the `Location` header and that
  // each was asked for once.
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/old", "/kartebase/list.txt"}));
}

TEST_F(Download, EveryFailureLeavesTheTargetAsItWas) {
  server.Set("/error", {500, "server trouble", {}, std::string::npos, false});
  // The server announces the full length but sends only 1000 bytes, so the status is still 200 and
  // only the missing bytes reveal the failure.
  server.Set("/cut", {200, big, {}, 1000, false});
  server.Set("/to-file", {302, "", "Location: file:///etc/hostname\r\n", std::string::npos, false});
  server.Set("/loop", {302, "", "Location: /loop\r\n", std::string::npos, false});
  int closedPort = 0;
  {
    // A server is started just to obtain a port number and is destroyed at the end of the block,
    // which leaves a port where nobody listens.
    HttpServer gone;
    closedPort = gone.port();
  }
  struct Case {
    const char* what;
    std::string url;
    // The status of the last HTTP answer received, kept even when the download fails; 0 where no
    // HTTP answer came at all. A refused redirect therefore reports 302.
    long status;
  } cases[] = {
      {"not found", server.Url("/missing"), 404},
      {"server error", server.Url("/error"), 500},
      {"cut short of its length", server.Url("/cut"), 200},
      {"redirected off http", server.Url("/to-file"), 302},
      {"redirected for ever", server.Url("/loop"), 302},
      {"another scheme", "file:///etc/hostname", 0},
      {"nobody listening", "http://127.0.0.1:" + std::to_string(closedPort) + "/x", 0},
      {"no URL", "", 0},
  };
  for (const Case& c : cases) {
    // Written afresh for every case, so damage done by one case cannot hide in or spoil the next.
    WriteFileBytes(dir.path() / "target.txt", "previous");
    const DownloadResult r = UrlDownload(c.url, target);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_FALSE(r.error.empty()) << c.what;
    EXPECT_EQ(ReadFileBytes(dir.path() / "target.txt"), "previous") << c.what;
    EXPECT_TRUE(Leftovers().empty()) << c.what;
  }

  // Here no temporary file can be made beside the target, and the failure must still come with a
  // reason.
  const DownloadResult r = UrlDownload(server.Url("/kartebase/list.txt"), SystemPath(dir.path() / "no" / "t.txt"));
  EXPECT_FALSE(r.ok) << "the target's folder is missing";
  EXPECT_FALSE(r.error.empty());
}

TEST_F(Download, AWriteFailureOrACancelKeepsTheTarget) {
  WriteFileBytes(dir.path() / "target.txt", "previous");
  {
    os::FaultyFileSystem faulty(os::RealFs());
    os::ScopedFileSystem scoped(faulty);
    // The first write succeeds and the second reports a full disk, so part of the body is already
    // stored when the failure comes. That part must be removed and the old target kept.
    faulty.FailNth(os::Op::Write, 2, ENOSPC);
    const DownloadResult r = UrlDownload(server.Url("/kartebase/list.txt"), target);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
  // Checked after the block has ended, when the real file system is in force again.
  EXPECT_EQ(ReadFileBytes(dir.path() / "target.txt"), "previous");
  EXPECT_TRUE(Leftovers().empty());

  server.Set("/hang", {200, "", {}, std::string::npos, true});
  const auto start = std::chrono::steady_clock::now();
  DownloadOptions options;
  // Returning true asks the download to stop. The server never finishes its answer, so without
  // this call after 200 ms nothing in the test would end the wait early.
  options.poll = [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200); };
  const DownloadResult r = UrlDownload(server.Url("/hang"), target, options);
  EXPECT_FALSE(r.ok);
  // The bound is far above the 200 ms of the cancel to allow for slow machines, yet it still
  // catches a download that ignores `poll`.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the cancel ends the wait";
  EXPECT_EQ(ReadFileBytes(dir.path() / "target.txt"), "previous");
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace kiri::net
