#pragma once
// Operations on paths, folders and whole trees of files that the application's
// shell helpers and the installers share. Paths are the system's form (code page
// 932, '\'); the path helpers keep two-byte characters whole, so the second byte
// 0x5C of a character such as 表 is never taken for a separator.
//
// Every file operation goes through the seam (Fs()), so a fault double reaches
// each step; only what the seam cannot tell (the kind of a file, symbolic links,
// the time and permission bits a copy keeps) is read from the system directly.
// Failures return false (or a report of them) with the errno in LastError, as the
// seam does; nothing here throws.
//
// Copies are checked: a file is written into a new file beside its target and put
// in its place in one step only when it is whole, so a failed copy leaves the
// target as it was and nothing beside it. A copy keeps the source's last-write
// time and permission bits (the executable bit of a program, the read-only bit of
// a file on a write-protected medium).
//
// Trees: a symbolic link to a folder is never entered (copying it fails with
// ELOOP; deleting removes the link, not what it points to), so no walk leaves
// the tree it was given or goes round a loop.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiri::os {

// --- Paths ---------------------------------------------------------------------------

// True when the path ends in a "\" that is a whole character.
bool EndsWithPathDelim(std::string_view path);
// Appends "\" unless the path ends in one; "" gives "\".
std::string PathDelimAdd(std::string_view path);
// The path without its final "\"s; a lone "\" stays.
std::string PathDelimCut(std::string_view path);
// The offset just after the last "\" or "/" that is a whole character (0 when
// none): where the last name of the path begins.
std::size_t FileNameStart(std::string_view path);
// PathDelimAdd(folder) followed by the name.
std::string JoinPath(std::string_view folder, std::string_view name);
// True when inner is folder itself or lies inside it, their real paths compared
// (final separators aside).
bool PathWithin(std::string_view inner, std::string_view folder);

// --- Files and folders ---------------------------------------------------------------

bool FileExists(std::string_view path);    // something that is not a folder (links followed)
bool FolderExists(std::string_view path);  // a folder (links followed)
// Anything at all, a symbolic link that leads nowhere too.
bool EntryExists(std::string_view path);

// Creates the folder and its missing parents; true when it exists afterwards.
// False with ENOENT for an empty path, ENOTDIR when a file is in the way.
bool ForceFolder(std::string_view path);
// The names of every entry of the folder (hidden ones too) in ascending order
// without regard to ASCII letter case, names equal so in byte order; empty when
// the folder is empty or missing. The folder may end in "\".
std::vector<std::string> FolderEntries(std::string_view folder);
// The same without hidden entries (names beginning with ".").
std::vector<std::string> VisibleEntries(std::string_view folder);

// The last-write date of a file or folder as yyyymmdd in local time; -1 when it is missing.
std::int64_t FileDateNumber(std::string_view path);

// Copies one ordinary file onto target (replacing a file there, read-only or not).
// EISDIR when target is a folder or source is no ordinary file (a folder, a pipe,
// a device); otherwise the errno of the step that failed. The target is unchanged
// on failure.
bool CopyFileChecked(std::string_view source, std::string_view target);

// Copy if newer: when the target is missing or its last-write date (yyyymmdd) is
// lower than the source's, the source replaces it; a target changed on the same
// day or later stays. Failed with LastError.
enum class NewerCopy { Copied, Skipped, Failed };
NewerCopy CopyFileIfNewer(std::string_view source, std::string_view target);

// --- Whole trees ---------------------------------------------------------------------

// A target that could not be written, and the errno why.
struct TreeFailure {
  std::string path;
  int error = 0;
};

// What a copy of many files did. A failure does not stop the copy: the rest is
// still done, and the failures are listed in the order they were met.
struct TreeReport {
  int copied = 0;
  int skipped = 0;  // left alone by copy-if-newer
  std::vector<TreeFailure> failed;

  bool Ok() const { return failed.empty(); }
  int FirstError() const { return failed.empty() ? 0 : failed.front().error; }
  void Merge(const TreeReport& other);
};

// Copies source (a file, or a folder with everything in it, hidden entries too) to
// target: a file as CopyFileChecked; a folder as target, made with its parents
// when missing and merged when it exists (files in it replaced, others kept).
// Failures, each for its target: ELOOP for a symbolic link to a folder, EINVAL for
// a folder copied into itself, ENOTDIR for a file where a folder goes.
TreeReport CopyTree(std::string_view source, std::string_view target);
// The visible entries of the folder source merged into target: each file copied
// if newer (CopyFileIfNewer), each sub-folder merged the same way, or copied whole
// by CopyTree where the target has none (as is target itself when missing).
TreeReport MergeNewer(std::string_view source, std::string_view target);

// Deletes a file, a symbolic link (never what it points to) or a folder with
// everything in it, read-only files too. True when nothing of it is left (a path
// that does not exist is nothing left); else false with the errno of the first
// failure, the rest still deleted.
bool DeleteTree(std::string_view path);

}  // namespace kiri::os
