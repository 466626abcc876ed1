#pragma once
// Programs that the end-to-end tests start as processes of their own (an X server,
// the program itself, xdotool, a speech server), without a shell, each bounded in
// time and killed at the end when it is still running.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace kiri::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The UTF-8 bytes of a source literal, as the programs and their logs write text.
inline std::string U8(std::u8string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size()); }

inline std::optional<std::string> FindProgram(const std::string& name) {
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
inline std::vector<std::string> EnvWith(const std::vector<std::pair<std::string, std::string>>& vars) {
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
  // outFd, when given, becomes each of the child's descriptors in childFds.
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd = -1,
          std::vector<int> childFds = {}) {
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (outFd >= 0)
      for (int fd : childFds) posix_spawn_file_actions_adddup2(&fa, outFd, fd);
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
  int Pid() const { return pid_; }
  // Asks it to end (SIGTERM), so that it can stop what it started itself.
  void Terminate(std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGTERM);
    Wait(bound);
  }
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

// Runs a program to its end and gives its standard output (and error, withStderr);
// what it wrote within 20 s.
inline std::string RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                            bool withStderr = false) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  Process p(argv, env, fds[1], withStderr ? std::vector<int>{1, 2} : std::vector<int>{1});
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

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace kiri::test
