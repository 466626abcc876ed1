#pragma once
// Small helpers for the platform/os tests: system-form paths, whole-file reads
// and writes behind the layer's back, and a second process to hold locks.

#include <string>
#include <vector>

#include "platform/os/Os.h"
#include "support/TempDir.h"

namespace kiri::os::test {

// A real UTF-8 path in the system's form (code page 932, '\').
std::string Sys(const std::string& real);
// The system path of a name inside the folder (the name already in system form).
std::string Sys(const kiri::test::TempDir& dir, const std::string& name);

void WriteReal(const std::string& real, const std::string& bytes);
std::string ReadReal(const std::string& real);

// Writes all of text through the seam and reads size bytes from the start.
std::string ReadAll(Handle h);

// The lock holder program in a second process, started with posix_spawn; its
// standard input and output are pipes. Every wait is bounded.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line the child prints, without its newline; "" at end or after the bound.
  std::string ReadLine();
  void Kill();    // SIGKILL, then reaps it
  int Finish();   // closes its input and reaps it; the exit status, -1 if killed
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
  bool ended_ = false;  // its output reached the end
};

}  // namespace kiri::os::test
