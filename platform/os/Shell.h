#pragma once
// What a desktop program asks of the system beyond the file seam (Os.h): starting
// other programs, the user's folders, and the marks a copy of a file keeps. The
// application's shell helpers stand on these.
//
// Starting programs: posix_spawn with an argument vector, never through a shell.
// The child gets this process's environment and standard streams and no other
// descriptor, its signals at their defaults and none blocked. Program paths,
// arguments and working folders are real UTF-8 paths, as the system takes them.
//
// Folders and files: the system's form (code page 932, '\'), as in Os.h.

#include <string>
#include <string_view>
#include <vector>

namespace kiri::os {

// --- Programs -------------------------------------------------------------------------

// A program started by this process.
//
// A child that is still running when its object goes is not waited for: a thread
// of its own reaps it when it ends, so that no ended child lingers. Used by one
// thread at a time.
class SpawnedProgram {
 public:
  SpawnedProgram() = default;
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  // Starts argv[0] (a path, or a bare name looked up in PATH) with the arguments in
  // workingFolder ("" keeps ours). False with LastError when it could not be
  // started: ENOENT for a program that does not exist, EACCES for one that may not
  // run. REQUIRES: argv not empty and nothing started yet.
  bool Start(const std::vector<std::string>& argv, const std::string& workingFolder = {});
  bool Started() const { return pid_ > 0; }
  int Pid() const { return pid_; }

  // True once the program has ended; never waits.
  bool Ended();
  // Waits until the program ends, at most timeoutMs (negative: without a limit);
  // true when it has ended.
  bool WaitEnd(int timeoutMs);
  // Waits until the program first waits for something (its main thread asleep:
  // for input, a message, a timer or a child) or ends, at most timeoutMs
  // (negative: without a limit); true when it did. A program that never rests is
  // waited for until it ends.
  bool WaitIdle(int timeoutMs);
  // The exit status once ended normally; -1 before, or when a signal ended it.
  int ExitStatus() const { return exitStatus_; }

 private:
  bool Reap(bool wait);
  int pid_ = -1;
  bool ended_ = false;
  int exitStatus_ = -1;
};

// True for an ordinary file this process may execute (a real path).
bool IsExecutableFile(const std::string& realPath);
// The folder of the running program (a real path ending in "/"); the working
// folder when the system does not tell.
std::string ProgramFolder();

// --- The user's folders ---------------------------------------------------------------
//
// The user's folders as the desktop names them (the XDG base and user folders),
// in the system's form without a final separator.

// A user folder of user-dirs.dirs in the configuration folder: name is the part
// between "XDG_" and "_DIR" ("DOCUMENTS", "DESKTOP", "MUSIC", "PICTURES",
// "VIDEOS", "TEMPLATES", "DOWNLOAD", "PUBLICSHARE"). Without an entry the desktop
// is $HOME/Desktop and every other folder the home folder itself, as the desktop
// does; "" when the home folder is unknown.
std::string XdgUserFolder(std::string_view name);
// $XDG_CONFIG_HOME (an absolute path), else $HOME/.config.
std::string XdgConfigHome();
// $XDG_DATA_HOME (an absolute path), else $HOME/.local/share.
std::string XdgDataHome();

// --- What a copy keeps ----------------------------------------------------------------

// True when the path names a symbolic link itself (not what it points to).
bool IsSymbolicLink(std::string_view path);
// Gives target the last-write time and permission bits of source; false with
// LastError when either cannot be read or set.
bool CopyFileMarks(std::string_view source, std::string_view target);

}  // namespace kiri::os
