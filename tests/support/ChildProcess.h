#pragma once
// A helper program of the tests (tests/helpers) in a second process, started with
// posix_spawn so that what it holds (locks, exclusive opens) really belongs to
// another process. Its standard input and output are pipes; every wait is bounded.

#include <string>
#include <vector>

namespace kiri::test {

class ChildProcess {
 public:
  // program: the name of a helper program built beside the tests.
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line the child prints, without its newline; "" at end or after the bound.
  std::string ReadLine();
  // Sends a line (a newline is added) to the child's input; false when it is gone.
  bool WriteLine(const std::string& line);
  void Kill();    // SIGKILL, then reaps it: its files are closed and its locks gone
  int Finish();   // closes its input and reaps it; the exit status, -1 if killed
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
  bool ended_ = false;  // its output reached the end
};

}  // namespace kiri::test
