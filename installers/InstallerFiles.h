#pragma once
// The installers' own helpers: lists, numbers, INI values and the file work of an
// installation (listing, copying, deleting whole folders), over the file-tree
// operations of platform/os, which the application's shell helpers share. Paths
// are the system's form (code page 932, '\'); platform/os maps them to real paths.
//
// The two installer programs stand beside the main program and link nothing of it,
// so the few list and path helpers they need live here rather than in app/.
//
// Copies are checked: every copy reports whether it succeeded. A file is copied
// into a temporary file beside its target and put in place in one step, so a
// failed copy leaves the target as it was; the copy keeps the source's last-write
// time and permission bits (the executable bit of a program, the read-only bit of
// a file on a write-protected medium), as a shell copy does.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/FileTree.h"

namespace kiri::inst {

// --- The program's folder ------------------------------------------------------------

// The folder the running program lies in, with a final "\" (the medium of the
// installers); SetExeFolder puts another in its place (a command-line option, tests).
std::string ExeFolderGet();
void SetExeFolder(std::string_view folder);

// --- Lists, numbers, INI values ------------------------------------------------------

// The n-th comma field (1-based); "" for n <= 0 or beyond the last field.
std::string CommaItemStr(std::string_view list, int n);
// Separators plus one: an empty text counts 1.
int CommaFieldCount(std::string_view list);
// 1-based place of the first field equal to value without regard to ASCII letter
// case (two-byte characters compared whole); 0 when absent.
int CommaItemFind(std::string_view value, std::string_view list);
// The digits of the text as an integer, negated when its last character is "-";
// 0 for a text without digits. Digits beyond the integer's range saturate.
std::int64_t DigitStrToInt(std::string_view text);
// A value of an INI file: def only when the key is missing; an empty value stays empty.
std::string IniKeyRead(std::string_view file, std::string_view section, std::string_view key,
                       std::string_view def);

// --- Paths ---------------------------------------------------------------------------

// The path helpers of platform/os: PathDelimAdd appends "\" unless the path ends
// in one ("" gives "\"); PathDelimCut takes final "\"s away (a lone "\" stays).
using os::PathDelimAdd;
using os::PathDelimCut;
// A real UTF-8 path (as the environment and the command line give them) in the system's form.
std::string SystemPathFromUtf8(std::string_view utf8);
// The path as a user reads it: '/' separators, code page 932.
std::string DisplayPath(std::string_view path);
// The last name of a path (after its last separator that is a whole character).
std::string ExtractFileName(std::string_view path);
// The extension of a file name without its dot ("" when none), as written.
std::string FileExt(std::string_view name);

// --- Files and folders ---------------------------------------------------------------

// The file-tree operations of platform/os (see FileTree.h): FileExists (anything
// but a folder), FolderExists, ForceFolder (the folder and its missing parents;
// true when it exists afterwards), FileDateNumber (the last-write date as yyyymmdd
// in local time, -1 when missing) and DeleteTree (a file or a folder with
// everything in it, read-only files too; true when nothing of it is left).
using os::DeleteTree;
using os::FileDateNumber;
using os::FileExists;
using os::FolderExists;
using os::ForceFolder;
// The names of the sub-folders and files directly in the folder, hidden ones (a
// leading ".") left out, in ascending order without regard to letter case; empty
// when the folder is empty or missing.
std::vector<std::string> FolderListGet(std::string_view folder);
// Marks an ordinary file executable for whoever may read it.
bool SetExecutable(std::string_view path);

// Copies one file onto target (replacing it). False with the reason in error
// (code page 932) when any step fails; the target is then unchanged.
bool CopyFileChecked(std::string_view source, std::string_view target, std::string& error);

// The outcome of a copy of many files: the targets that could not be written.
struct CopyReport {
  int copied = 0;
  int skipped = 0;                     // copy-if-newer left them alone
  std::vector<std::string> failed;     // target paths, each with its reason after " : "
  bool Ok() const { return failed.empty(); }
  void Merge(const CopyReport& other);
};

// Copies the folder source with everything in it to target (made when missing;
// existing files replaced). A symbolic link to a folder is not entered.
CopyReport CopyTree(std::string_view source, std::string_view target);
// Copy if newer: when the target's last-write date (yyyymmdd) is lower than the
// source's, or the target is missing, the source replaces it; a target changed on
// the same day or later stays.
using os::NewerCopy;
NewerCopy NewFileCopy(std::string_view source, std::string_view target, std::string& error);
// The entries of the folder source into the existing folder target, each file
// copied if newer and each sub-folder merged the same way (copied whole when the
// target has none).
CopyReport MergeNewer(std::string_view source, std::string_view target);

}  // namespace kiri::inst
