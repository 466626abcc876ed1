#pragma once
// Shell, file, network and process helpers: stateless wrappers that keep the
// windows free of platform calls. Paths are the system's form (code page 932, '\');
// folder lists are comma lists of names without their folder.
//
// Linux has no shell of the desktop's kind behind these, so its parts are our own:
//  - Copy, move and delete work on the file seam (platform/os), without dialogs,
//    questions or undo: a file in the way is replaced, a folder in the way merged.
//    A source may end in a mask ("folder\*.*"; "*" and "?" over whole characters,
//    ASCII letters in any case, "*.*" every name, hidden ones too). The result is
//    0, or the errno of the first failure (the rest is still done): ENOENT for a
//    source that does not exist (a mask that matches nothing is no failure),
//    EINVAL for a folder copied or moved into itself, ELOOP for a symbolic link to
//    a folder (never entered).
//  - Files and URLs open with their associated program through xdg-open, started
//    without a shell (SetFileOpener puts another program in its place).
//  - Special folders are the XDG folders of the desktop.
//  - There are no network shares: NetShareListGet gives the empty list.
//  - ProgramExec splits its command line into an argument vector by SplitCommandLine.
// None of these raises, except ForceFolder given an empty path.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kiri {

// The input/output error of the platform.
class EInOutError : public std::runtime_error {
 public:
  EInOutError(int errorCode, const std::string& message) : std::runtime_error(message), ErrorCode(errorCode) {}
  int ErrorCode;
};

// --- Folders and files -----------------------------------------------------------------

// The folder browser (the title "フォルダを選択してください。"), opening at the
// folder passed in; true with the chosen folder, false with path unchanged when
// cancelled.
bool FolderSelect(std::string& path);
// The sub-folders and files directly in the folder (not hidden ones, whose names
// begin with "."), in ascending name order (ASCII letters in any case); "" when the
// folder is empty or missing. The folder may end in "\".
std::string FolderListGet(std::string_view folder);
// Every entry of the folder, hidden ones too, in the same order.
std::string FileListGet(std::string_view folder);
// Appends "\" unless the path ends in one (a two-byte character whose second byte
// is 0x5C is no separator); "" gives "\".
std::string PathDelimAdd(std::string_view path);
// Creates the folder and its missing parents; true when it exists afterwards.
// EInOutError for an empty path.
bool ForceFolder(std::string_view path);
// True when name matches the mask as the shell operations match ("*", "?", "*.*").
bool FileMaskMatch(std::string_view mask, std::string_view name);

// Copies source (a file, a folder with everything in it, or a mask) to
// destination: into it when it is a folder (made, with its parents, for a mask or
// a destination ending in "\"), else as it (its folder made when missing). 0 or
// the first errno.
int FileCopyShell(std::string_view source, std::string_view destination);
// Moves source to destination by the same rules; across file systems by copy and delete.
int FileMoveShell(std::string_view source, std::string_view destination);
// Deletes files and whole folders (read-only ones too); with a mask, the matching
// entries of the folder and not the folder itself.
int FileDeleteShell(std::string_view path);

// Opens a file (a system path) or a URL ("scheme:...") with its associated
// program, in the running program's folder, not waiting for it; true when the
// opener was started.
bool FileOpenExec(std::string_view fileOrUrl);
// Opens the file with parameters: a program the system may run is started with
// them (split as ProgramExec splits); any other file opens with its associated
// program, which takes no parameters.
bool FileOpenExecParam(std::string_view file, std::string_view parameters);
// The program that opens files and URLs (a real path, or a name looked up in
// PATH); "" puts xdg-open back. Tests use a recording program of their own.
void SetFileOpener(std::string program);

// The platform's ids of special folders.
enum TSpecialFolderId : int {
  sfDesktop = 0x0000,
  sfPersonal = 0x0005,  // the user's documents
  sfMyMusic = 0x000D,
  sfMyVideo = 0x000E,
  sfDesktopDirectory = 0x0010,
  sfTemplates = 0x0015,
  sfAppData = 0x001A,
  sfLocalAppData = 0x001C,
  sfMyPictures = 0x0027,
  sfProfile = 0x0028,
};
// The folder's path without a final "\"; "" for an id without a folder.
std::string SpecialFolderGet(int folderId);

// --- Network ---------------------------------------------------------------------------

// Every shared disk of the local network as "\\server\share": none on Linux.
std::string NetShareListGet();
// The server of each "\\server\share" of the list, each once (whole names
// compared exactly), in the order of first appearance.
std::string ServerListGet(std::string_view shareList);
// The dotted IPv4 address of a host name; a dotted address is looked up in
// reverse and the first address of the host found is given; "" when a lookup fails.
std::string HostToIp(std::string_view host);
// Downloads the URL into the file; the file is replaced only by a whole download.
// The result tells whether it was (callers may also test the file).
bool UrlDownload(std::string_view url, std::string_view file);
// The computer's network name, at most 255 bytes.
std::string ComputerNameGet();

// --- Processes -------------------------------------------------------------------------

struct TProcessInformation {
  int ProcessId = 0;
};
// After each poll of wait mode 3: the command line, the milliseconds since the
// start, the process, and a flag the callback sets to stop waiting.
using TProgramExecProgress =
    std::function<void(const std::string& commandLine, std::int64_t elapsedMs, const TProcessInformation& process,
                       bool& stop)>;

// The words of a command line, as ProgramExec passes them: blanks and tabs
// separate words; a double quote starts or ends a stretch in which blanks belong
// to the word, and is dropped ("" inside such a stretch stands for one quote);
// nothing else is special (no escapes: "\" separates folders; no variables,
// wildcards or redirections). Two-byte characters stay whole.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Starts the command line (followed by a blank and the parameters when they are
// not empty) as a new process in this program's working folder. Its first word is
// the program: a path when it holds "\" or "/", else a name looked up in PATH;
// every word beginning with "\" is an absolute path and passed as the real path.
// Wait modes: 1 until the process first waits for input (or ends); 2 until it
// ends; 3 polls every pollMs until it ends, calling progress after each poll and
// letting the windows handle their messages, a set stop flag ending the wait; any
// other value does not wait. True when the process was started; a program that
// does not exist gives false at once.
bool ProgramExec(std::string_view commandLine, std::string_view parameters, const TProgramExecProgress& progress,
                 int waitMode, int pollMs = 1000);

}  // namespace kiri
