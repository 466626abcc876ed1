/*
 * Gives the program its file, folder, network and process operations in terms of the platform
 * layer. Copy and move run through Transfer: Expand turns the source into a list of entries, Place
 * decides where they go, and an operation then runs on each entry; delete uses Expand alone. These
 * three return 0 or the errno of the first failure, and later entries are still tried after one
 * fails. Programs are started from words split by SplitCommandLine, while documents and URLs go to
 * one opener program held in FileOpener. Paths are code page 932 text, so scans for separators
 * step over double-byte characters.
 */
#include "app/foundation/ShellHelpers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/net/Download.h"
#include "platform/net/Net.h"
#include "platform/os/FileTree.h"
#include "platform/os/Os.h"
#include "platform/os/Shell.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Form.h"

namespace kiri {
namespace {

// --- Paths -------------------------------------------------------------------------------

bool IsSeparatorAt(std::string_view path, std::size_t i) {
  // In code page 932 the second byte of a character can equal "\": 表 is 95 5C. Without the second
  // test a name ending in 表 would lose half a character.
  return (path[i] == '\\' || path[i] == '/') && !IsSecondByteAt(path, i);
}

// The path without final separators (a lone "\" stays).
std::string_view WithoutFinalSeparator(std::string_view path) {
  while (path.size() > 1 && IsSeparatorAt(path, path.size() - 1)) path.remove_suffix(1);
  return path;
}

std::string CommaList(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    // The comma goes in only once something has been written, so no names give "" and the list has
    // no comma at its end.
    if (!out.empty()) out += ',';
    out += n;
  }
  return out;
}

// The errno of the failure just seen, never 0.
int Failure() {
  // Must be called directly after the failing call, since any later system call may overwrite the
  // error. EIO stands in for 0 because the callers take 0 as success.
  const int e = os::LastError();
  return e != 0 ? e : EIO;
}

// Keeps the first failure of an operation of many steps.
struct Outcome {
  int code = 0;
  void Fail(int error) {
    if (code == 0) code = error != 0 ? error : EIO;
  }
};

// --- Shell operations ----------------------------------------------------------------------

// The entries a source names: the matching names of its folder for a mask, else itself.
struct Sources {
  std::vector<std::string> paths;
  bool mask = false;
  int error = 0;
};

// For "C:\data\*.txt" the folder is "C:\data\" and the mask "*.txt", so an entry a.txt becomes
// "C:\data\a.txt". Wildcards count in the last part of the path only. A plain name that does not
// exist is ENOENT, but a mask without matches leaves paths empty and error 0.
Sources Expand(std::string_view source) {
  Sources s;
  source = WithoutFinalSeparator(source);
  if (source.empty()) {
    s.error = ENOENT;
    return s;
  }
  const std::size_t cut = os::FileNameStart(source);
  const std::string_view name = source.substr(cut);
  s.mask = name.find_first_of("*?") != std::string_view::npos;
  if (!s.mask) {
    if (os::EntryExists(source)) s.paths.emplace_back(source);
    else s.error = ENOENT;
    return s;
  }
  const std::string folder(source.substr(0, cut));
  // A mask without a folder lists the current folder, while the resulting paths stay bare names
  // because they are built from folder, not from listed.
  const std::string listed = folder.empty() ? std::string(".") : folder;
  if (!os::FolderExists(listed)) {
    s.error = ENOENT;
    return s;
  }
  for (const std::string& entry : os::Fs().List(listed))
    if (FileMaskMatch(name, entry)) s.paths.push_back(folder + entry);
  return s;
}

// Where each source goes: into the destination when it is a folder (made when a
// mask, several sources or a final "\" ask for one), else the destination itself,
// whose folder is made when missing.
struct Placement {
  bool intoFolder = false;
  int error = 0;
};

Placement Place(const Sources& s, std::string_view destination) {
  Placement p;
  const std::string_view target = WithoutFinalSeparator(destination);
  // The trimmed target is shorter than the destination exactly when a final separator was cut off,
  // which is how a final "\" asks for a folder.
  const bool folderAskedFor = s.mask || s.paths.size() > 1 || target.size() < destination.size();
  if (target.empty()) {
    p.error = ENOENT;
  } else if (os::FolderExists(target)) {
    p.intoFolder = true;
  } else if (folderAskedFor) {
    // Something that is not a folder already has the name, so no folder can be made there.
    if (os::EntryExists(target)) p.error = ENOTDIR;
    else if (!os::ForceFolder(target)) p.error = Failure();
    else p.intoFolder = true;
  } else if (const std::string_view parent = WithoutFinalSeparator(target.substr(0, os::FileNameStart(target)));
             !parent.empty() && !os::FolderExists(parent) && !os::ForceFolder(parent)) {
    // Reached for a single source with a plain destination. Copying a.txt to "D:\x\b.txt" makes
    // "D:\x" when missing; intoFolder stays false, so b.txt is the new name and not a folder.
    p.error = Failure();
  }
  return p;
}

// Keeps the source's own name inside a destination folder; otherwise the destination is the full
// new name. Relies on Place having run without error.
std::string TargetOf(const std::string& source, std::string_view destination, const Placement& p) {
  const std::string_view target = WithoutFinalSeparator(destination);
  return p.intoFolder ? os::JoinPath(target, std::string_view(source).substr(os::FileNameStart(source)))
                      : std::string(target);
}

void CopyEntry(const std::string& from, const std::string& to, Outcome& outcome) {
  if (const int error = os::CopyTree(from, to).FirstError()) outcome.Fail(error);
}

void DeleteEntry(const std::string& path, Outcome& outcome) {
  if (!os::DeleteTree(path)) outcome.Fail(Failure());
}

// Tries a rename first and copies only across file systems. Each failure goes to outcome and ends
// this entry alone, so Transfer can go on with the next one.
void MoveEntry(const std::string& from, const std::string& to, Outcome& outcome) {
  os::FileSystem& fs = os::Fs();
  // A symbolic link to a folder counts as a plain entry, so the link itself is moved and the
  // contents of its target stay where they are.
  const bool folder = os::FolderExists(from) && !os::IsSymbolicLink(from);
  // Checked before anything is changed: a folder cannot be moved into itself.
  if (folder && os::PathWithin(to, from)) return outcome.Fail(EINVAL);
  if (os::EntryExists(to)) {
    // A folder never replaces a file, nor a file a folder.
    if (folder != os::FolderExists(to)) return outcome.Fail(folder ? ENOTDIR : EISDIR);
    if (folder) {
      // A folder onto a folder: the entries go in, then the emptied source goes.
      Outcome inner;
      for (const std::string& name : fs.List(from)) MoveEntry(os::JoinPath(from, name), os::JoinPath(to, name), inner);
      // The source folder goes only when all its entries were moved; after a failure the remaining
      // ones stay in place.
      if (inner.code == 0 && !fs.RemoveDirectory(from)) inner.Fail(Failure());
      if (inner.code) outcome.Fail(inner.code);
      return;
    }
    if (fs.Replace(from, to)) return;
  } else if (fs.Rename(from, to)) {
    return;
  }
  // Reads the error of the Replace or Rename just tried, so no other system call may come between
  // them.
  if (os::LastError() != EXDEV) return outcome.Fail(Failure());
  // Another file system: copy, and delete the source only when the copy is whole.
  Outcome copied;
  CopyEntry(from, to, copied);
  if (copied.code == 0) DeleteEntry(from, copied);
  if (copied.code) outcome.Fail(copied.code);
}

using EntryOperation = void (*)(const std::string&, const std::string&, Outcome&);

int Transfer(std::string_view source, std::string_view destination, EntryOperation operation) {
  const Sources s = Expand(source);
  if (s.error) return s.error;
  // A mask that matches nothing is a success, and returning before Place keeps the destination
  // folder from being made for no entries.
  if (s.paths.empty()) return 0;
  const Placement p = Place(s, destination);
  if (p.error) return p.error;
  Outcome outcome;
  for (const std::string& from : s.paths) operation(from, TargetOf(from, destination, p), outcome);
  return outcome.code;
}

// --- Programs ------------------------------------------------------------------------------

std::string& FileOpener() {
  // Empty until SetFileOpener is called; OpenWithAssociated then falls back to xdg-open.
  static std::string opener;
  return opener;
}

// "scheme:" of a URL: a letter, then letters, digits, "+", "-" or ".", at least two
// characters (one letter and a colon is a drive).
bool IsUrl(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i)
    if (!letter(text[i]) && !(text[i] >= '0' && text[i] <= '9') && text[i] != '+' && text[i] != '-' && text[i] != '.')
      return false;
  return true;
}

// A word of a command line as the system takes it.
std::string ArgumentOf(const std::string& word, bool program) {
  // The program word is a path when it holds any separator; a bare name is passed on as a name. An
  // argument is mapped only when it begins with "\", so a switch such as "/p" stays text.
  const bool path = program ? word.find_first_of("\\/") != std::string::npos : !word.empty() && word[0] == '\\';
  return path ? os::MapPath(word) : Cp932ToUtf8(word);
}

bool Start(os::SpawnedProgram& program, const std::vector<std::string>& words, const std::string& folder = {}) {
  if (words.empty()) return false;
  std::vector<std::string> argv;
  for (std::size_t i = 0; i < words.size(); ++i) argv.push_back(ArgumentOf(words[i], i == 0));
  return program.Start(argv, folder);
}

// True means the opener was started; nothing here waits for it or learns whether it could show the
// target.
bool OpenWithAssociated(std::string_view target) {
  const std::string opener = FileOpener().empty() ? "xdg-open" : FileOpener();
  const std::string what = IsUrl(target) ? Cp932ToUtf8(target) : os::MapPath(target);
  os::SpawnedProgram program;
  return program.Start({opener, what}, os::ProgramFolder());
}

}  // namespace

// --- Folders and files -------------------------------------------------------------------

bool FolderSelect(std::string& path) {
  // The dialog works on a copy, so a cancelled selection leaves the caller's path as it was.
  std::string folder = path;
  if (!SelectDirectory("フォルダを選択してください。"_sj, folder)) return false;
  path = folder;
  return true;
}

std::string FolderListGet(std::string_view folder) {
  std::vector<std::string> names = os::VisibleEntries(folder);
  // Sub-folders and files only: a link that leads nowhere is neither.
  std::erase_if(names, [&](const std::string& name) { return !os::Fs().Attributes(os::JoinPath(folder, name)); });
  return CommaList(names);
}

std::string FileListGet(std::string_view folder) { return CommaList(os::FolderEntries(folder)); }

std::string PathDelimAdd(std::string_view path) { return os::PathDelimAdd(path); }

bool ForceFolder(std::string_view path) {
  // An empty path raises an exception, while other failures come back as false.
  if (path.empty()) throw EInOutError(ENOENT, "Unable to create directory");
  return os::ForceFolder(path);
}

// Greedy match with one point of return: after a "*" it tries the rest of the mask and, on a
// mismatch, lets that star take one more character. With "a*b" and "axbxb" the first b matches too
// early, the star grows until it covers "xbx", and the last b completes the match. The shortcut
// makes "*.*" accept names without a dot; in a longer mask such as "a*.*" the dot must be there.
bool FileMaskMatch(std::string_view mask, std::string_view name) {
  if (mask == "*.*" || mask == "*") return true;
  // Whole characters on both sides; ASCII letters in any case.
  auto chars = [](std::string_view s) {
    std::vector<std::string_view> out;
    ForEachChar(s, [&](std::size_t i, std::size_t n) { out.push_back(s.substr(i, n)); });
    return out;
  };
  // Split into characters, so "?" stands for one double-byte character and not for half of it.
  const auto m = chars(mask), n = chars(name);
  std::size_t mi = 0, ni = 0, star = std::string_view::npos, resume = 0;
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == "?" || SameTextAscii(m[mi], n[ni]))) {
      ++mi;
      ++ni;
    } else if (mi < m.size() && m[mi] == "*") {
      // Remembers the latest star and where it began; at first it takes nothing. Earlier stars
      // need no return, since a later one can absorb the same characters.
      star = mi++;
      resume = ni;
    } else if (star != std::string_view::npos) {
      mi = star + 1;
      ni = ++resume;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == "*") ++mi;
  // Whatever is left of the mask had nothing to match: "a?" fails on "a".
  return mi == m.size();
}

int FileCopyShell(std::string_view source, std::string_view destination) {
  return Transfer(source, destination, CopyEntry);
}

int FileMoveShell(std::string_view source, std::string_view destination) {
  return Transfer(source, destination, MoveEntry);
}

// Goes on after a failure and reports the first one. A mask without matches returns 0, a missing
// plain name ENOENT.
int FileDeleteShell(std::string_view path) {
  const Sources s = Expand(path);
  if (s.error) return s.error;
  Outcome outcome;
  for (const std::string& p : s.paths) DeleteEntry(p, outcome);
  return outcome.code;
}

bool FileOpenExec(std::string_view fileOrUrl) { return OpenWithAssociated(fileOrUrl); }

bool FileOpenExecParam(std::string_view file, std::string_view parameters) {
  // Parameters reach only an executable file; for a document or URL they are dropped and the
  // associated program opens it.
  if (parameters.empty() || IsUrl(file) || !os::IsExecutableFile(os::MapPath(file))) return OpenWithAssociated(file);
  std::vector<std::string> words = SplitCommandLine(parameters);
  // Inserted after the split, so blanks in the file's path do not break it into several words.
  words.insert(words.begin(), std::string(file));
  os::SpawnedProgram program;
  return Start(program, words);
}

void SetFileOpener(std::string program) { FileOpener() = std::move(program); }

// An id that is not listed gives "".
std::string SpecialFolderGet(int folderId) {
  switch (folderId) {
    case sfDesktop:
    case sfDesktopDirectory: return os::XdgUserFolder("DESKTOP");
    case sfPersonal: return os::XdgUserFolder("DOCUMENTS");
    case sfMyMusic: return os::XdgUserFolder("MUSIC");
    case sfMyVideo: return os::XdgUserFolder("VIDEOS");
    case sfMyPictures: return os::XdgUserFolder("PICTURES");
    case sfTemplates: return os::XdgUserFolder("TEMPLATES");
    case sfAppData: return os::XdgConfigHome();
    case sfLocalAppData: return os::XdgDataHome();
    case sfProfile: return std::string(WithoutFinalSeparator(os::HomeDirectory()));
    default: return {};
  }
}

// --- Network -------------------------------------------------------------------------------

std::string NetShareListGet() { return {}; }

// "\\srv\a,\\srv\b,\\pc\c" gives "srv,pc": each share loses up to two leading backslashes and is
// cut at the next one. Names are compared exactly, so two spellings in different letter case are
// both kept.
std::string ServerListGet(std::string_view shareList) {
  std::vector<std::string> servers;
  std::size_t start = 0;
  // The test is <= so that a last piece of length zero is still visited; start then becomes size +
  // 1, which ends the loop.
  while (start <= shareList.size()) {
    std::size_t comma = shareList.find(',', start);
    if (comma == std::string_view::npos) comma = shareList.size();
    std::string_view share = shareList.substr(start, comma - start);
    start = comma + 1;
    for (int i = 0; i < 2 && !share.empty() && share[0] == '\\'; ++i) share.remove_prefix(1);
    std::size_t end = 0;
    while (end < share.size() && !(share[end] == '\\')) end = NextCharPos(share, end);
    const std::string server(share.substr(0, end));
    if (!server.empty() && std::find(servers.begin(), servers.end(), server) == servers.end()) servers.push_back(server);
  }
  return CommaList(servers);
}

std::string HostToIp(std::string_view host) {
  // A host name is resolved directly. A dotted address is first turned into a name and that name
  // resolved, so an address without a name gives "" and not the address itself.
  if (!net::IsDottedIpv4(host)) return net::ResolveIpv4(host).value_or("");
  const auto name = net::ReverseLookup(host);
  return name ? net::ResolveIpv4(*name).value_or("") : std::string();
}

bool UrlDownload(std::string_view url, std::string_view file) { return net::UrlDownload(url, file).ok; }

std::string ComputerNameGet() { return net::ComputerName(); }

// --- Processes -------------------------------------------------------------------------------

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (std::size_t i = 0; i < commandLine.size(); i = NextCharPos(commandLine, i)) {
    const std::string_view c = commandLine.substr(i, CharLenAt(commandLine, i));
    if (c == "\"") {
      // Inside quotes a doubled quote is one literal quote: "say ""hi""" becomes the single word
      // say "hi". The extra step skips the second quote of the pair.
      if (quoted && i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
        word += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      // A quote begins a word even when nothing follows, so "" yields an empty word instead of
      // vanishing.
      inWord = true;
    } else if ((c == " " || c == "\t") && !quoted) {
      if (inWord) words.push_back(std::move(word));
      // Makes the string usable again after its contents were moved out.
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no blank after it. An unclosed quote also ends here, with the rest of the
  // line as one word.
  if (inWord) words.push_back(std::move(word));
  return words;
}

// Returns false only when the program could not be started; its exit code is not reported. Any
// waitMode other than 1, 2 or 3 returns at once.
bool ProgramExec(std::string_view commandLine, std::string_view parameters, const TProgramExecProgress& progress,
                 int waitMode, int pollMs) {
  // Joined before the split, so quotes in the parameters group words as they do in the command
  // line, and progress receives the full line.
  std::string line(commandLine);
  if (!parameters.empty()) line += " " + std::string(parameters);
  os::SpawnedProgram program;
  if (!Start(program, SplitCommandLine(line))) return false;
  switch (waitMode) {
    case 1: program.WaitIdle(-1); break;
    case 2: program.WaitEnd(-1); break;
    case 3: {
      // A steady clock, so a change of the system time does not disturb the elapsed value.
      const auto start = std::chrono::steady_clock::now();
      const TProcessInformation process{program.Pid()};
      bool stop = false;
      // WaitEnd is true once the program has ended, so one that finishes within the first pollMs
      // never calls progress. When progress sets stop, the waiting ends after the current round
      // and the result is still true.
      while (!stop && !program.WaitEnd(pollMs)) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (progress) progress(line, elapsed, process, stop);
        // Handles window messages between polls, so the program's own windows keep responding
        // while it waits.
        ProcessMessages();
      }
      break;
    }
    default: break;
  }
  return true;
}

}  // namespace kiri
