/*
 * Runs a helper program with posix_spawn, its standard input and output joined to two pipes.
 * ReadLine gathers output in pending_ and sets ended_ once the pipe closes, which Finish needs to
 * see before it waits for the exit status. A positive pid_ means a child still to be reaped; Kill
 * and Finish reset it to -1, so no process is reaped twice.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace kiri::test {

namespace {
constexpr int kWaitBoundMs = 20000;  // far above any real wait; only a hung child reaches it
}

ChildProcess::ChildProcess(const std::string& programName, const std::vector<std::string>& args) {
  int in[2], out[2];
  // Close-on-exec keeps the pipe ends out of the child, where only the dup2 copies stay open. A
  // child holding the write end of its own input would never see that input end when Finish closes
  // toChild_.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = std::string(KIRI_HELPER_DIR) + "/" + programName;
  std::vector<char*> argv;
  argv.push_back(program.data());
  // argv wants writable strings, so it points into these copies, which must outlive the spawn
  // call.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Kill();
  if (toChild_ >= 0) ::close(toChild_);
  if (fromChild_ >= 0) ::close(fromChild_);
}

std::string ChildProcess::ReadLine() {
  for (;;) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    pollfd p{fromChild_, POLLIN, 0};
    int r = ::poll(&p, 1, kWaitBoundMs);
    if (r <= 0) return "";
    char buf[256];
    ssize_t n = ::read(fromChild_, buf, sizeof buf);
    if (n <= 0) {
      ended_ = true;
      return "";
    }
    // One read may bring part of a line or several: after "a\nb" this call returns "a", and "b"
    // stays in pending_ until its newline arrives.
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

bool ChildProcess::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    // A pipe may take only part of the text, so the loop goes on from what was written.
    const ssize_t n = ::write(toChild_, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  // A killed process has closed its files, and freed its locks, before it can be reaped.
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int ChildProcess::Finish() {
  if (pid_ <= 0) return -1;
  ::close(toChild_);
  toChild_ = -1;
  // The child's output ends as it exits; one that does not end within the bound is killed.
  while (!ReadLine().empty()) {
  }
  if (!ended_) {
    Kill();
    return -1;
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kiri::test
