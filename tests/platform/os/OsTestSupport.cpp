#include "OsTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/text/Cp932.h"

extern char** environ;

namespace kiri::os::test {

namespace {
constexpr int kWaitBoundMs = 20000;  // far above any real wait; only a hung child reaches it
}

std::string Sys(const std::string& real) {
  std::string s = Utf8ToCp932(real);
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

std::string Sys(const kiri::test::TempDir& dir, const std::string& name) { return Sys(dir.str()) + "\\" + name; }

void WriteReal(const std::string& real, const std::string& bytes) {
  std::ofstream out(real, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + real);
}

std::string ReadReal(const std::string& real) {
  std::ifstream in(real, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ReadAll(Handle h) {
  std::int64_t size = Fs().Size(h);
  if (size < 0 || Fs().Seek(h, SeekOrigin::Begin, 0) != 0) return "<error>";
  std::string out(static_cast<std::size_t>(size), '\0');
  std::int32_t n = Fs().Read(h, out.data(), static_cast<std::int32_t>(size));
  if (n < 0) return "<error>";
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Child::Child(const std::vector<std::string>& args) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = std::string(KIRI_HELPER_DIR) + "/kiri_os_lock_holder";
  std::vector<char*> argv;
  argv.push_back(program.data());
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

Child::~Child() {
  if (pid_ > 0) Kill();
  if (toChild_ >= 0) ::close(toChild_);
  if (fromChild_ >= 0) ::close(fromChild_);
}

std::string Child::ReadLine() {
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
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

void Child::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  // A killed process has closed its files, and freed its locks, before it can be reaped.
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int Child::Finish() {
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

}  // namespace kiri::os::test
