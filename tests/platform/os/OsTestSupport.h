#pragma once
// Small helpers for the platform/os tests: system-form paths, whole-file reads
// and writes behind the layer's back, and a second process to hold locks.

#include <functional>
#include <string>
#include <vector>

#include "platform/os/Os.h"
#include "support/ChildProcess.h"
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

// One run of a countdown of faults: the call of the seam that failed, and what the
// operation then reported (its result and LastError).
struct FaultedRun {
  int n = 0;
  Op op = Op::Open;
  bool ok = false;
  int error = 0;
};
// Runs the operation with the n-th call of the seam failing with error, whatever the
// call, for n = 1, 2, … until a run in which no fault fires; that run must succeed.
// after is called after each faulted run, with the state the failure left; the
// faulted runs are returned in order.
std::vector<FaultedRun> FailEachCallInTurn(int error, const std::function<bool()>& operation,
                                           const std::function<void(const FaultedRun&)>& after);
// The operations of the runs, in order.
std::vector<Op> OpsOf(const std::vector<FaultedRun>& runs);

// The lock holder program (tests/helpers/kiri_os_lock_holder) in a second process.
class Child : public kiri::test::ChildProcess {
 public:
  explicit Child(const std::vector<std::string>& args) : ChildProcess("kiri_os_lock_holder", args) {}
};

}  // namespace kiri::os::test
