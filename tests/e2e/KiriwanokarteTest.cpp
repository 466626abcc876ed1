// The real program Kiriwanokarte under a private X server (Xvfb): started with a
// temporary HOME and the recording voice back end, driven by keys sent with xdotool,
// closed with its exit command; the voice log and the data folder show what it
// did. Skipped when Xvfb or xdotool is missing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

extern char** environ;

namespace kiri {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kShipped = fs::path(KIRI_SOURCE_DIR) / "data";

std::string U8(std::u8string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size()); }

std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path p = fs::path(dirs.substr(start, end - start)) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
    start = end + 1;
  }
  return std::nullopt;
}

// The environment of this process with some variables replaced.
std::vector<std::string> EnvWith(const std::vector<std::pair<std::string, std::string>>& vars) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [k, v] : vars)
      if (entry.rfind(k + "=", 0) == 0) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  return env;
}

// A process started without a shell; killed when still running at the end.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd = -1,
          int childOutFd = -1) {
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, childOutFd);
    if (posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  // The exit status once it has ended within the wait; nullopt while it runs.
  std::optional<int> Wait(std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (!status_) {
      int st = 0;
      const pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (Clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a program to its end and gives its standard output ("" after 20 s).
std::string RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  Process p(argv, env, fds[1], 1);
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string out;
  const auto until = Clock::now() + std::chrono::seconds(20);
  char buf[512];
  while (Clock::now() < until) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fds[0]);
  p.Wait(std::chrono::seconds(5));
  return out;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

bool HasLine(const fs::path& file, const std::string& text) {
  for (const auto& l : Lines(file))
    if (l == text) return true;
  return false;
}

// An X server of the test's own, on the first free display it finds.
class PrivateXServer {
 public:
  explicit PrivateXServer(const std::string& xvfb) {
    int fds[2];
    if (pipe(fds) != 0) return;
    server_.emplace(std::vector<std::string>{xvfb, "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
                                             "tcp"},
                    EnvWith({}), fds[1], 3);
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string number;
    WaitFor(
        [&] {
          char c;
          while (read(fds[0], &c, 1) == 1) {
            if (c == '\n') return true;
            number += c;
          }
          return false;
        },
        std::chrono::seconds(20));
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  const std::string& Display() const { return display_; }

 private:
  std::optional<Process> server_;
  std::string display_;
};

class KiriwanokarteE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto xvfb = FindProgram("Xvfb");
    if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
    const auto xdotool = FindProgram("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed";
    xdotool_ = *xdotool;
    x_.emplace(*xvfb);
    if (x_->Display().empty()) GTEST_SKIP() << "Xvfb did not start";
    base_ = home_.path() / "kiriwano_karte";
    voiceLog_ = home_.path() / "voice.log";
    // What the desktop libraries keep to the end of a sanitizer build's program is theirs.
    suppressions_ = home_.path() / "lsan.supp";
    std::ofstream(suppressions_) << "leak:libdbus-1.so\nleak:libfontconfig.so\n";
  }

  std::vector<std::string> Env() const {
    return EnvWith({{"HOME", home_.path().string()},
                    {"DISPLAY", x_->Display()},
                    {"QT_QPA_PLATFORM", "xcb"},
                    {"KIRI_VOICE_LOG", voiceLog_.string()},
                    {"XDG_RUNTIME_DIR", runtime_.path().string()},
                    {"LSAN_OPTIONS", "suppressions=" + suppressions_.string()}});
  }
  std::string XdoTool(std::vector<std::string> args) const {
    args.insert(args.begin(), xdotool_);
    return RunToEnd(args, Env());
  }
  // The id of the program's main window once it is shown.
  std::string MainWindow() const {
    std::string id;
    WaitFor(
        [&] {
          // Searching by a Japanese title depends on xdotool's locale: compare the names here.
          const std::string ids = XdoTool({"search", "--onlyvisible", "--classname", "Kiriwanokarte"});
          std::size_t start = 0;
          while (start < ids.size()) {
            std::size_t end = ids.find('\n', start);
            if (end == std::string::npos) end = ids.size();
            const std::string w = ids.substr(start, end - start);
            start = end + 1;
            if (!w.empty() && XdoTool({"getwindowname", w}).find(U8(u8"メイン画面")) != std::string::npos) {
              id = w;
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(30));
    return id;
  }
  bool Spoken(std::u8string_view text, std::chrono::milliseconds bound = std::chrono::seconds(20)) const {
    return WaitFor([&] { return HasLine(voiceLog_, U8(text)); }, bound);
  }

  test::TempDir home_;
  test::TempDir runtime_;
  fs::path suppressions_;
  std::optional<PrivateXServer> x_;
  std::string xdotool_;
  fs::path base_;
  fs::path voiceLog_;
};

TEST_F(KiriwanokarteE2E, StartsSpeaksTakesKeysAndEndsByItsMenu) {
  // The shipped definitions and help in the default base folder below HOME.
  fs::create_directories(base_);
  fs::copy_file(kShipped / "kartekihon.dat", base_ / "kartekihon.dat");
  fs::copy_file(kShipped / "kartehelp.txt", base_ / "kartehelp.txt");

  Process program({KIRIWANOKARTE_PATH}, Env());
  ASSERT_TRUE(program.Started());
  const std::string window = MainWindow();
  ASSERT_FALSE(window.empty()) << "no main window appeared";
  ASSERT_TRUE(Spoken(u8"患者の　確認　この機能はまだありません")) << "the first announcement";
  EXPECT_TRUE(fs::exists(base_ / "kartedat" / "userTable.DAT"));
  EXPECT_TRUE(fs::exists(base_ / "kartedat" / "sejyutuTable.DAT"));

  XdoTool({"windowfocus", "--sync", window});
  XdoTool({"key", "Tab"});
  EXPECT_TRUE(Spoken(u8"予約の　確認　この機能はまだありません")) << "Tab moves to the schedule button";

  // Exit through the file menu: Alt+F, then X.
  XdoTool({"key", "alt+f"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XdoTool({"key", "x"});
  const auto status = program.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_EQ(*status, 0);

}

}  // namespace
}  // namespace kiri
