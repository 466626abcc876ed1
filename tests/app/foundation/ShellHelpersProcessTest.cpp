// Starting programs: the command line's words, ProgramExec's wait modes on small
// shell scripts of the test's own, and opening files and URLs through a recording
// opener in place of xdg-open.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/foundation/ShellHelpers.h"
#include "platform/os/Shell.h"
#include "platform/text/Cp932.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::SystemPath;
using test::WriteFileBytes;
using Clock = std::chrono::steady_clock;

std::string Sj(std::u8string_view s) { return Utf8ToCp932(Utf8View(s)); }

// Waits (bounded) until the file exists and holds a whole last line.
bool AwaitFile(const fs::path& p) {
  // At most 500 rounds of 10 ms, about five seconds. Existence alone is not enough, because the
  // shell creates a redirect's target before the command writes to it.
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(p)) {
      const std::string text = ReadFileBytes(p);
      if (!text.empty() && text.back() == '\n') return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string Quoted(const fs::path& p) { return "\"" + Utf8ToCp932(p.string()) + "\""; }

// Quotes group text and may open inside a word, so a"b c"d is the one word ab cd. A doubled quote
// inside quotes stands for a quote character: in "he said ""hi""" the last three are that pair and
// the closing quote. An empty pair still gives an empty word, and an open quote runs to the end of
// the line. The second byte of 表 in code page 932 is 0x5C, the code of the backslash, so the line
// has to be read by characters.
TEST(CommandLine, WordsAsTheRuleSays) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog \t a   b  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" /s", {"C:\\Program Files\\x.exe", "/s"}},
      {"a\"b c\"d", {"ab cd"}},
      {"prog \"\"", {"prog", ""}},
      {"say \"he said \"\"hi\"\"\"", {"say", "he said \"hi\""}},
      {"C:\\dir\\ \"C:\\dir\\\"", {"C:\\dir\\", "C:\\dir\\"}},  // "\" is a separator, never an escape
      {"$HOME *.txt a|b>c", {"$HOME", "*.txt", "a|b>c"}},       // nothing of a shell
      {"\"open end", {"open end"}},
      {Sj(u8"表 示"), {Sj(u8"表"), Sj(u8"示")}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

class Programs : public ::testing::Test {
 protected:
  // A shell script of the test's own; the program ProgramExec starts.
  std::string Script(const std::string& name, const std::string& body) {
    // The execute permission is what lets the file be started through its #! line. The path is
    // returned in the program's own form, as ProgramExec takes it, while fs calls use the real
    // one.
    const fs::path p = dir.path() / name;
    WriteFileBytes(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return SystemPath(p);
  }
  test::TempDir dir;
};

TEST_F(Programs, AProgramThatDoesNotExistWaitsForNothing) {
  // As the tests below show, mode 1 waits until the program first rests, 2 until it ends, 3 polls
  // with a callback, and 0 does not wait. A failed start must return false in these modes without
  // going into the wait.
  for (int mode : {0, 1, 2, 3}) {
    const auto start = Clock::now();
    EXPECT_FALSE(ProgramExec(SystemPath(dir.path() / "no-such-program"), "x", {}, mode, 50)) << mode;
    EXPECT_FALSE(ProgramExec("kiri-no-such-program-in-path", "", {}, mode, 50)) << mode;
    // The bound covers both calls together, the one by path and the one by a name looked up in
    // PATH.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900)) << mode;
  }
  EXPECT_FALSE(ProgramExec("", "", {}, 2));
  WriteFileBytes(dir.path() / "plain.txt", "not a program");
  EXPECT_FALSE(ProgramExec(SystemPath(dir.path() / "plain.txt"), "", {}, 2)) << "a file that may not run";
}

TEST_F(Programs, WaitUntilTheEndWithArgumentsAsWords) {
  // The script writes each argument on a line of its own.
  const std::string echo = Script("args.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT\"");
  // The output path goes through the environment, not the argument list, so the script's arguments
  // are just those under test.
  const fs::path out = dir.path() / "with space" / "out.txt";
  fs::create_directories(out.parent_path());
  ::setenv("OUT", out.c_str(), 1);
  const std::string file = SystemPath(dir.path() / fs::path(u8"患者表.dat"));
  // The quoted pair arrives as one word, and $HOME;x arrives literally since no shell reads the
  // line. The file path is turned from code page 932 with backslashes into the real UTF-8 path.
  ASSERT_TRUE(ProgramExec(echo, "plain \"two words\" " + file + " $HOME;x", {}, 2));
  ::unsetenv("OUT");
  // Ended: the file is there at once. An absolute system path arrives as the real path.
  EXPECT_EQ(ReadFileBytes(out), "plain\ntwo words\n" + (dir.path() / fs::path(u8"患者表.dat")).string() + "\n$HOME;x\n");

  const std::string copy = SystemPath(dir.path() / "copy.txt");
  WriteFileBytes(dir.path() / "orig.txt", "copied by cp");
  ASSERT_TRUE(ProgramExec("cp", SystemPath(dir.path() / "orig.txt") + " " + copy, {}, 2)) << "a name looked up in PATH";
  EXPECT_EQ(ReadFileBytes(dir.path() / "copy.txt"), "copied by cp");
}

TEST_F(Programs, NoWaitAndWaitForInput) {
  const fs::path ready = dir.path() / "ready", done = dir.path() / "done";
  // Busy first (no waiting), then it rests, then it ends.
  const std::string script =
      Script("busy.sh", "i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done; echo r > " + Utf8ToCp932(ready.string()) +
                            "; sleep 0.6; echo d > " + Utf8ToCp932(done.string()));
  // The counting loop keeps the script busy until it writes ready, then it sleeps 0.6 s before
  // done. A correct return falls into that sleep, when ready exists and done does not.
  ASSERT_TRUE(ProgramExec(script, "", {}, 1));
  EXPECT_TRUE(fs::exists(ready)) << "mode 1 waits until the program first rests";
  EXPECT_FALSE(fs::exists(done)) << "and not until it ends";
  // The first run must finish before its markers are removed, or its late done would be taken for
  // that of the second run.
  ASSERT_TRUE(AwaitFile(done));

  fs::remove(ready);
  fs::remove(done);
  const auto start = Clock::now();
  ASSERT_TRUE(ProgramExec(script, "", {}, 0));
  // Well below the 0.6 s sleep alone, so a call that waited for the end could not pass.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(300)) << "mode 0 does not wait";
  EXPECT_FALSE(fs::exists(done));
  ASSERT_TRUE(AwaitFile(done));
  ASSERT_TRUE(ProgramExec(script, "", {}, 7)) << "any other mode does not wait either";
  ASSERT_TRUE(AwaitFile(done));
}

// The script sleeps 400 ms and the interval is 50 ms, which leaves room for more than the three
// calls asked for. The callback runs inside ProgramExec, so it may capture locals by reference.
// Its time counts from the start, grows from call to call, and is at least one interval at the
// first.
TEST_F(Programs, PollingCallsBackUntilTheEndOrAStop) {
  const fs::path done = dir.path() / "done";
  const std::string script = Script("slow.sh", "sleep 0.4; echo d > " + Utf8ToCp932(done.string()));
  std::vector<std::int64_t> elapsed;
  std::string seenLine;
  int pid = 0;
  ASSERT_TRUE(ProgramExec(script, "arg", [&](const std::string& line, std::int64_t ms, const TProcessInformation& p,
                                             bool&) {
    seenLine = line;
    pid = p.ProcessId;
    elapsed.push_back(ms);
  }, 3, 50));
  EXPECT_TRUE(fs::exists(done)) << "mode 3 returns once the program ended";
  // The callback is given the program and its parameters joined by one space.
  EXPECT_EQ(seenLine, script + " arg");
  EXPECT_GT(pid, 0);
  ASSERT_GE(elapsed.size(), 3u);
  for (std::size_t i = 1; i < elapsed.size(); ++i) EXPECT_GT(elapsed[i], elapsed[i - 1]);
  EXPECT_GE(elapsed[0], 50);

  fs::remove(done);
  int calls = 0;
  const auto start = Clock::now();
  // Stop is set in the first call, after about 50 ms, so ProgramExec returns long before the
  // script's 400 ms are over and done is not there yet.
  ASSERT_TRUE(ProgramExec(script, "", [&](const std::string&, std::int64_t, const TProcessInformation& p, bool& stop) {
    ++calls;
    pid = p.ProcessId;
    stop = true;
  }, 3, 50));
  EXPECT_EQ(calls, 1);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(350)) << "a set stop flag ends the wait";
  EXPECT_FALSE(fs::exists(done));
  // Waiting here shows that the stop ended only the wait and did not kill the program.
  ASSERT_TRUE(AwaitFile(done)) << "the program itself runs on";
}

TEST_F(Programs, TheProgramInheritsNoHandles) {
  // Without close-on-exec, and above the few the shell itself opens.
  const int opened = ::open(dir.path().c_str(), O_RDONLY);
  ASSERT_GE(opened, 0);
  // F_DUPFD gives the lowest free number from 50 up, and the new descriptor has no close-on-exec
  // flag. It would reach the child unless ProgramExec prevents that.
  const int leaked = ::fcntl(opened, F_DUPFD, 50);
  ::close(opened);
  ASSERT_GE(leaked, 50);
  const fs::path out = dir.path() / "fds.txt";
  const std::string script = Script("fds.sh", "ls /proc/$$/fd > " + Utf8ToCp932(out.string()));
  ASSERT_TRUE(ProgramExec(script, "", {}, 2));
  ::close(leaked);
  const std::string fds = ReadFileBytes(out);
  // Standard input must be listed; this shows that the listing worked before the absence below
  // counts for anything.
  EXPECT_NE(fds.find("0\n"), std::string::npos);
  EXPECT_EQ(fds.find(std::to_string(leaked) + "\n"), std::string::npos) << fds;
}

// --- Opening files and URLs --------------------------------------------------------------------

class Opening : public Programs {
 protected:
  void SetUp() override {
    // The recorder writes its working folder and each argument on a line.
    Script("opener.sh", "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " + Quoted(log));
    // Takes the real path, unlike FileOpenExec, which is given the program's own path form.
    SetFileOpener((dir.path() / "opener.sh").string());
  }
  // The opener is a setting of the whole process, so it must not go on pointing into a temporary
  // folder that is about to vanish.
  void TearDown() override { SetFileOpener(""); }
  // The program's folder as pwd prints it (without the final "/"), and a line end.
  static std::string ProgramFolderLine() {
    std::string folder = os::ProgramFolder();
    folder.back() = '\n';
    return folder;
  }
  // The opener runs on its own after the call returns, hence the wait. Removing the log makes the
  // next call wait for a new one instead of reading the old text again.
  std::string Opened() {
    EXPECT_TRUE(AwaitFile(log));
    const std::string text = ReadFileBytes(log);
    fs::remove(log);
    return text;
  }
  // Built from dir, which exists already because the base class is constructed first; SetUp writes
  // this path into the recorder script.
  fs::path log = dir.path() / "opened.log";
};

TEST_F(Opening, FilesAndUrlsReachTheOpenerAsOneArgumentEach) {
  const std::string folder = ProgramFolderLine();
  // A space, $(x) and a semicolon would be split or run by a shell. The name must arrive whole, as
  // one argument.
  const fs::path odd = dir.path() / fs::path(u8"表 $(x);a.txt");
  WriteFileBytes(odd, "x");
  ASSERT_TRUE(FileOpenExec(SystemPath(odd)));
  EXPECT_EQ(Opened(), folder + odd.string() + "\n") << "the real path, in the program's folder";
  for (const char* url : {"mailto:taro@example.test?subject=", "http://127.0.0.1/top.htm"}) {
    ASSERT_TRUE(FileOpenExec(url));
    EXPECT_EQ(Opened(), folder + url + "\n") << "a URL is passed as it is";
  }
  // The document has no execute permission, so it goes to the opener and the parameters are
  // dropped.
  ASSERT_TRUE(FileOpenExecParam(SystemPath(odd), "ignored by a document"));
  EXPECT_EQ(Opened(), folder + odd.string() + "\n");

  SetFileOpener((dir.path() / "no-opener").string());
  EXPECT_FALSE(FileOpenExec(SystemPath(odd))) << "no opener, nothing opened";
}

// Parameters decide the way for an executable file: with them it is started directly and split
// into words like a command line, without them its path is handed to the opener.
TEST_F(Opening, AProgramWithParametersIsStartedWithThem) {
  const fs::path out = dir.path() / "ran.txt";
  const std::string program = Script("tool.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + Quoted(out));
  ASSERT_TRUE(FileOpenExecParam(program, "-x \"two words\""));
  ASSERT_TRUE(AwaitFile(out));
  EXPECT_EQ(ReadFileBytes(out), "-x\ntwo words\n");
  EXPECT_FALSE(fs::exists(log)) << "the opener was not asked";
  ASSERT_TRUE(FileOpenExecParam(program, ""));
  EXPECT_EQ(Opened(), ProgramFolderLine() + (dir.path() / "tool.sh").string() + "\n")
      << "without parameters it is opened, not run";
}

}  // namespace
}  // namespace kiri
