// Paths, folders and whole trees of files on the seam (see FileTree.h).

#include "platform/os/FileTree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/os/Os.h"
#include "platform/os/OsInternal.h"
#include "platform/os/Shell.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"

namespace kiri::os {

namespace {

// The real path without a final "/" (a lone "/" stays).
std::string RealWithoutFinalSlash(std::string_view path) {
  std::string real = MapPath(path);
  while (real.size() > 1 && real.back() == '/') real.pop_back();
  return real;
}

bool Failed(int error) {
  SetLastError(error);
  return false;
}

// Stability keeps the byte order among names that differ only in case: "B", "a", "b" becomes "a",
// "B", "b".
void SortNames(std::vector<std::string>& names) {
  // The seam lists in byte order; letter case is then set aside, as the desktop sorts.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return CompareTextAscii(a, b) < 0; });
}

// --- Tree walks ------------------------------------------------------------------------

enum class Rule { Always, IfNewer };

void Fail(TreeReport& report, const std::string& path, int error) {
  // An error of 0 is stored as EIO, so a listed failure never looks like success to FirstError.
  report.failed.push_back({path, error != 0 ? error : EIO});
}

NewerCopy CopyFileBy(Rule rule, const std::string& from, const std::string& to) {
  if (rule == Rule::IfNewer) return CopyFileIfNewer(from, to);
  return CopyFileChecked(from, to) ? NewerCopy::Copied : NewerCopy::Failed;
}

// Copies one entry and, for a folder, calls itself for each name inside. A failure ends only the
// entry it belongs to; its siblings go on. The rule is passed by value, so a change to it reaches
// only the folders below.
void CopyEntry(const std::string& from, const std::string& to, Rule rule, TreeReport& report) {
  if (!FolderExists(from)) {
    switch (CopyFileBy(rule, from, to)) {
      case NewerCopy::Copied: ++report.copied; break;
      case NewerCopy::Skipped: ++report.skipped; break;
      case NewerCopy::Failed: Fail(report, to, LastError()); break;
    }
    return;
  }
  // FolderExists follows links, so a link to a folder gets this far and must be stopped before it
  // is listed. A link to a file was already copied above as a file.
  if (IsSymbolicLink(from)) return Fail(report, to, ELOOP);
  // Must come before the target is made: a folder copied into itself would find its own copy in
  // the listing and descend without end.
  if (PathWithin(to, from)) return Fail(report, to, EINVAL);
  // Asked before CreateDirectory, after which the target would exist in every case. From here down
  // hidden entries are copied too and no dates are compared.
  if (rule == Rule::IfNewer && !FolderExists(to)) rule = Rule::Always;  // nothing to merge with: copied whole
  if (EntryExists(to) && !FolderExists(to)) return Fail(report, to, ENOTDIR);
  if (!Fs().CreateDirectory(to)) return Fail(report, to, LastError());
  const std::vector<std::string> names = rule == Rule::Always ? Fs().List(from) : VisibleEntries(from);
  for (const std::string& name : names) CopyEntry(JoinPath(from, name), JoinPath(to, name), rule, report);
}

// Keeps the first failure of a delete of many steps; a name already gone is no failure.
void Keep(int& first, int error) {
  // 0 in first means no failure so far, so an unknown error is kept as EIO.
  if (first == 0 && error != ENOENT) first = error != 0 ? error : EIO;
}

// Delete is tried before anything else, so a link to a folder is removed itself and not entered;
// only EISDIR leads into a folder.
void DeleteEntry(const std::string& path, int& first) {
  FileSystem& fs = Fs();
  if (fs.Delete(path)) return;  // a file, or a link of any kind
  const int error = LastError();
  if (error == EISDIR) {
    // The contents go first, since only an empty folder can be removed. If one of them fails, its
    // error is already in first, and the folder's own failure does not replace it.
    for (const std::string& name : fs.List(path)) DeleteEntry(JoinPath(path, name), first);
    if (!fs.RemoveDirectory(path)) Keep(first, LastError());
    return;
  }
  const auto a = fs.Attributes(path);
  // A read-only file gets one more try with the mark taken off. If that fails too, the error of
  // the first try is the one kept.
  if (error == EACCES && a && a->readOnly && fs.SetReadOnly(path, false) && fs.Delete(path)) return;
  Keep(first, error);
}

}  // namespace

// --- Paths -------------------------------------------------------------------------------

bool EndsWithPathDelim(std::string_view path) {
  return !path.empty() && path.back() == '\\' && !IsSecondByteAt(path, path.size() - 1);
}

std::string PathDelimAdd(std::string_view path) {
  std::string out(path);
  if (!EndsWithPathDelim(out)) out += '\\';
  return out;
}

std::string PathDelimCut(std::string_view path) {
  while (path.size() > 1 && EndsWithPathDelim(path)) path.remove_suffix(1);
  return std::string(path);
}

std::size_t FileNameStart(std::string_view path) {
  std::size_t start = 0;
  // Walks from the beginning, because only the characters before a byte tell whether it is the
  // second half of one. For "a\b/c" start becomes 2 and then 4.
  ForEachChar(path, [&](std::size_t i, std::size_t n) {
    if (n == 1 && (path[i] == '\\' || path[i] == '/')) start = i + 1;
  });
  return start;
}

std::string JoinPath(std::string_view folder, std::string_view name) { return PathDelimAdd(folder) + std::string(name); }

bool PathWithin(std::string_view inner, std::string_view folder) {
  const std::string a = RealWithoutFinalSlash(inner);
  const std::string b = RealWithoutFinalSlash(folder);
  // The "/" after the shared beginning is needed: "/a/bc" starts with "/a/b" but does not lie in
  // it, while "/a/b/c" does.
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/');
}

// --- Files and folders -------------------------------------------------------------------

bool FileExists(std::string_view path) {
  const auto a = Fs().Attributes(path);
  return a && !a->directory;
}

bool FolderExists(std::string_view path) {
  const auto a = Fs().Attributes(path);
  return a && a->directory;
}

// A link that leads nowhere has no attributes of its target, so the link itself is looked for as
// well.
bool EntryExists(std::string_view path) { return Fs().Attributes(path).has_value() || IsSymbolicLink(path); }

bool ForceFolder(std::string_view path) {
  if (path.empty()) return Failed(ENOENT);
  return Fs().CreateDirectory(path);
}

std::vector<std::string> FolderEntries(std::string_view folder) {
  std::vector<std::string> names = Fs().List(folder);
  SortNames(names);
  return names;
}

std::vector<std::string> VisibleEntries(std::string_view folder) {
  std::vector<std::string> names = FolderEntries(folder);
  std::erase_if(names, [](const std::string& name) { return name.empty() || name[0] == '.'; });
  return names;
}

std::int64_t FileDateNumber(std::string_view path) {
  const auto a = Fs().Attributes(path);
  if (!a) return -1;
  const std::time_t t = static_cast<std::time_t>(a->modifiedUnix);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return -1;
  // tm_year counts from 1900 and tm_mon from 0: 124, 2 and 9 give 20240309. Numbers built this way
  // compare in date order, with -1 for a missing file below them.
  return (tm.tm_year + 1900) * 10000LL + (tm.tm_mon + 1) * 100LL + tm.tm_mday;
}

bool CopyFileChecked(std::string_view source, std::string_view target) {
  FileSystem& fs = Fs();
  if (FolderExists(target)) return Failed(EISDIR);
  // The seam cannot tell an ordinary file from a pipe (no reads at an offset) or a
  // device (which may never end), so the kind is asked of the system.
  struct stat st;
  const std::string real = MapPath(source);
  // stat follows links, so a link to an ordinary file is copied by its contents.
  if (::stat(real.c_str(), &st) != 0) return Failed(errno);
  if (!S_ISREG(st.st_mode)) return Failed(EISDIR);
  const Handle in = fs.Open(source, Access::Read, Share::Shared, false);
  if (in == kInvalidHandle) return false;
  // The first function fills the new file; the second sets time and permissions after it is closed
  // but before it takes the target's place. Setting the time earlier would be undone by the writes
  // that follow.
  const bool ok = internal::WriteBeside(
      fs, target, FileMode::Normal,
      [&](Handle out) {
        std::vector<char> buffer(1 << 20);
        for (;;) {
          const std::int32_t n = fs.Read(in, buffer.data(), static_cast<std::int32_t>(buffer.size()));
          // 0 is the end of the file and a whole copy; a negative count is a failed read.
          if (n <= 0) return n == 0;
          if (!internal::WriteAll(fs, out, buffer.data(), static_cast<std::size_t>(n))) return false;
        }
      },
      [&](const std::string& temp) { return CopyFileMarks(source, temp); });
  // Saved because closing the source may change LastError, which should name the step that failed.
  const int error = LastError();
  fs.Close(in);  // a read handle: its close cannot spoil the copy
  if (!ok) SetLastError(error);
  return ok;
}

NewerCopy CopyFileIfNewer(std::string_view source, std::string_view target) {
  // Whole days are compared: 20240309 against 20240309 is skipped, whatever the hour. A missing
  // target counts as -1 and is copied.
  if (FileDateNumber(target) >= FileDateNumber(source)) return NewerCopy::Skipped;
  return CopyFileChecked(source, target) ? NewerCopy::Copied : NewerCopy::Failed;
}

// --- Whole trees -----------------------------------------------------------------------

void TreeReport::Merge(const TreeReport& other) {
  copied += other.copied;
  skipped += other.skipped;
  failed.insert(failed.end(), other.failed.begin(), other.failed.end());
}

TreeReport CopyTree(std::string_view source, std::string_view target) {
  TreeReport report;
  CopyEntry(std::string(source), std::string(target), Rule::Always, report);
  return report;
}

TreeReport MergeNewer(std::string_view source, std::string_view target) {
  TreeReport report;
  CopyEntry(std::string(source), std::string(target), Rule::IfNewer, report);
  return report;
}

bool DeleteTree(std::string_view path) {
  int first = 0;
  // The final separator is cut because a path ending in one can make the system follow a link to
  // its folder instead of naming the link.
  DeleteEntry(PathDelimCut(path), first);
  // Later steps may have changed LastError, so the first failure is put back.
  return first == 0 || Failed(first);
}

}  // namespace kiri::os
