/*
 * Starts a child program with posix_spawnp and follows it until it ends; two free functions test
 * for an executable file and find the running program's own folder. A successful start stores the
 * process number, and the later end checks and waits go through one reaping step that calls
 * waitpid and remembers the end. Waits with a time limit poll that step on the steady clock, while
 * an unlimited wait for the end blocks in waitpid.
 */
#include "platform/os/Shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/os/Os.h"

extern char** environ;

namespace kiri::os {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(5);

// The state letter of a process's main thread (/proc/<pid>/stat: the letter after
// the name in parentheses); '?' when it cannot be read.
char ProcessState(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (!f) return '?';
  char buffer[512] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  const std::string_view stat(buffer, n);
  // The name may hold parentheses itself, so the last ')' ends it: in "42 (sh) S 1" that is index
  // 6, and the state is at index 8.
  const std::size_t close = stat.rfind(')');
  return close != std::string_view::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// A negative timeout never passes, whatever end holds.
bool Passed(Clock::time_point end, int timeoutMs) { return timeoutMs >= 0 && Clock::now() >= end; }

}  // namespace

// A child still running is left to run. The detached thread collects it later, so that it does not
// stay a zombie, and captures the number by value because the object is gone by then.
SpawnedProgram::~SpawnedProgram() {
  if (pid_ <= 0 || Reap(false)) return;
  const int pid = pid_;
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool SpawnedProgram::Start(const std::vector<std::string>& argv, const std::string& workingFolder) {
  // pid_ stays set after the child ends, so an object that has started a program refuses another.
  if (argv.empty() || argv[0].empty() || pid_ > 0) {
    SetLastError(argv.empty() || argv[0].empty() ? ENOENT : EBUSY);
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard streams stay; every other descriptor is closed, whatever its flags.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise be inherited by the new program.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number rather than setting errno.
  if (rc != 0) {
    SetLastError(rc);
    return false;
  }
  pid_ = pid;
  ended_ = false;
  exitStatus_ = -1;
  return true;
}

// Once ended_ is set, waitpid is not called again: the system may have given the number to another
// process. exitStatus_ stays -1 when a signal ended the child.
bool SpawnedProgram::Reap(bool wait) {
  if (ended_ || pid_ <= 0) return ended_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  ended_ = true;  // reaped now, or gone already (ECHILD)
  if (r == pid_ && WIFEXITED(status)) exitStatus_ = WEXITSTATUS(status);
  return true;
}

bool SpawnedProgram::Ended() { return Reap(false); }

bool SpawnedProgram::WaitEnd(int timeoutMs) {
  if (timeoutMs < 0) return Reap(true);
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Reap(false)) {
    if (Passed(end, timeoutMs)) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

bool SpawnedProgram::WaitIdle(int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (Reap(false)) return true;
    // S: asleep and wakeable, the state of a program waiting for input or an event.
    if (ProcessState(pid_) == 'S') return true;
    if (Passed(end, timeoutMs)) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

bool IsExecutableFile(const std::string& realPath) {
  struct stat st;
  return !realPath.empty() && ::stat(realPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(realPath.c_str(), X_OK) == 0;
}

std::string ProgramFolder() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    return cwd.empty() || cwd.back() == '/' ? cwd : cwd + "/";
  }
  std::string real(buffer, static_cast<std::size_t>(n));
  // Keeps the final '/': "/opt/app" becomes "/opt/".
  real.resize(real.rfind('/') + 1);
  return real;
}

}  // namespace kiri::os
