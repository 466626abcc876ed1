/*
 * Lets the platform/os tests handle a file by its real path, behind the seam, or through Fs(), and
 * replays an operation with one failing call at a time. During a replay a faulty file system
 * stands in front of the real one, and a hook set anew for each run counts calls and picks the one
 * to fail.
 */
#include "OsTestSupport.h"

#include "support/Files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/text/Cp932.h"

namespace kiri::os::test {

std::string Sys(const std::string& real) { return kiri::test::SystemPath(real); }

void WriteReal(const std::string& real, const std::string& bytes) { kiri::test::WriteFileBytes(real, bytes); }

std::string ReadReal(const std::string& real) { return kiri::test::ReadFileBytes(real); }

std::string Sys(const kiri::test::TempDir& dir, const std::string& name) { return Sys(dir.str()) + "\\" + name; }

std::string ReadAll(Handle h) {
  std::int64_t size = Fs().Size(h);
  if (size < 0 || Fs().Seek(h, SeekOrigin::Begin, 0) != 0) return "<error>";
  std::string out(static_cast<std::size_t>(size), '\0');
  std::int32_t n = Fs().Read(h, out.data(), static_cast<std::int32_t>(size));
  if (n < 0) return "<error>";
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::vector<FaultedRun> FailEachCallInTurn(int error, const std::function<bool()>& operation,
                                           const std::function<void(const FaultedRun&)>& after) {
  FaultyFileSystem faulty(RealFs());
  ScopedFileSystem scope(faulty);
  std::vector<FaultedRun> runs;
  for (int n = 1; n < 100; ++n) {
    int calls = 0;
    FaultedRun run{n};
    faulty.hook = [&](Op op) {
      // With n = 3, calls 1 and 2 pass, the third fails and later ones pass again, so the
      // operation's cleanup still works.
      if (++calls != n) return false;
      run.op = op;
      SetLastError(error);
      return true;
    };
    SetLastError(0);
    run.ok = operation();
    run.error = LastError();
    // Cleared before after runs, so that its own calls are neither counted nor failed.
    faulty.hook = nullptr;
    // An operation of 4 calls is faulted in runs 1 to 4; run 5 counts only 4 and ends the loop
    // unrecorded.
    if (calls < n) {
      EXPECT_TRUE(run.ok) << "no fault fired, yet the operation failed: " << run.error;
      return runs;
    }
    runs.push_back(run);
    after(run);
  }
  ADD_FAILURE() << "the operation never went through";
  return runs;
}

std::vector<Op> OpsOf(const std::vector<FaultedRun>& runs) {
  std::vector<Op> ops;
  for (const FaultedRun& r : runs) ops.push_back(r.op);
  return ops;
}

}  // namespace kiri::os::test
