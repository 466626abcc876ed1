/*
 * Supplies the installers with list, number and path helpers and hands the copying to platform/os.
 * Results come back through ReportOf or ErrorText, which turn error numbers into code page 932
 * text for the user. The one piece of shared state is the folder override: SetExeFolder writes it
 * and ExeFolderGet looks there first, so it has to be set before any path is built from the
 * program's folder.
 */
#include "installers/InstallerFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"
#include "platform/textfile/IniFile.h"
#include "platform/textfile/TextFile.h"

namespace kiri::inst {
namespace {

// Held inside the function, the string is built on the first call, whatever order the program's
// other statics start in. Empty means no override.
std::string& ExeFolderOverride() {
  static std::string folder;
  return folder;
}

// The standard library's message is taken as UTF-8, while the installers' texts are code page 932,
// hence the conversion.
std::string ErrorText(int error) { return Utf8ToCp932(std::generic_category().message(error)); }

// The report of the installers from the one of platform/os: each failure as its
// target, " : " and the reason.
CopyReport ReportOf(const os::TreeReport& tree) {
  CopyReport report;
  report.copied = tree.copied;
  report.skipped = tree.skipped;
  for (const os::TreeFailure& f : tree.failed) report.failed.push_back(f.path + " : " + ErrorText(f.error));
  return report;
}

}  // namespace

std::string ExeFolderGet() {
  // The override wins over the real location. Without one, the link to the running program is
  // read, and the working directory serves if that fails.
  if (!ExeFolderOverride().empty()) return ExeFolderOverride();
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return PathDelimAdd(os::WorkingDirectory());
  // readlink writes no terminating zero, so the length comes from n. Cutting after the last '/'
  // keeps that separator: "/media/cd/inst" becomes "/media/cd/", then "\media\cd\".
  std::string real(buffer, static_cast<std::size_t>(n));
  real.resize(real.rfind('/') + 1);
  return SystemPathFromUtf8(real);
}

// The empty case is kept apart because PathDelimAdd would turn "" into "\", which ExeFolderGet
// would take for a real override. An empty folder thus removes the override.
void SetExeFolder(std::string_view folder) { ExeFolderOverride() = folder.empty() ? "" : PathDelimAdd(folder); }

// For "a,b,c" and n = 2 the first pass moves start to 2, the second finds the comma at 3 and
// returns "b". Empty fields count, in step with CommaFieldCount.
std::string CommaItemStr(std::string_view list, int n) {
  if (n <= 0) return std::string();
  std::size_t start = 0;
  for (int i = 1;; ++i) {
    const std::size_t comma = list.find(',', start);  // ',' is never a second byte
    if (i == n) return std::string(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return std::string();
    start = comma + 1;
  }
}

int CommaFieldCount(std::string_view list) {
  return 1 + static_cast<int>(std::count(list.begin(), list.end(), ','));
}

int CommaItemFind(std::string_view value, std::string_view list) {
  const int n = CommaFieldCount(list);
  // Every field up to n exists, so an empty value can match only a field that really is empty: ""
  // is found at 2 in "a,,b".
  for (int i = 1; i <= n; ++i)
    if (SameTextAscii(CommaItemStr(list, i), value)) return i;
  return 0;
}

std::int64_t DigitStrToInt(std::string_view text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    const int digit = c - '0';
    // The limit is tested before multiplying, so the sum cannot overflow; once at kMax the value
    // stays there. Characters other than digits are passed over: "1,234-" gives 1234, then -1234.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  if (!text.empty() && text.back() == '-') value = -value;
  return value;
}

std::string IniKeyRead(std::string_view file, std::string_view section, std::string_view key, std::string_view def) {
  std::string content;
  if (!ReadTextFile(file, content)) return std::string(def);
  IniDocument doc(content);
  // Asking for the key first is what separates a missing key from an empty value, which ReadString
  // alone would not show.
  if (!doc.ValueExists(section, key)) return std::string(def);
  return doc.ReadString(section, key, "");
}

std::string SystemPathFromUtf8(std::string_view utf8) {
  std::string out = Utf8ToCp932(utf8);
  std::replace(out.begin(), out.end(), '/', '\\');  // '/' is never a second byte
  return out;
}

std::string DisplayPath(std::string_view path) {
  std::string out;
  ForEachChar(path, [&](std::size_t i, std::size_t n) {
    // Only a one-byte '\' is a separator. In code page 932 the same byte also ends characters such
    // as 表 (95 5C), which must go through whole.
    if (n == 1 && path[i] == '\\')
      out += '/';
    else
      out.append(path.substr(i, n));
  });
  return out;
}

std::string ExtractFileName(std::string_view path) { return std::string(path.substr(os::FileNameStart(path))); }

std::string FileExt(std::string_view name) {
  std::size_t dot = std::string_view::npos;
  ForEachChar(name, [&](std::size_t i, std::size_t n) {
    if (n == 1 && name[i] == '.') dot = i;
    // A separator forgets the dots before it, so a dot in a folder name is not taken for an
    // extension: "v1.2\readme" gives "", "a.tar.gz" gives "gz".
    if (n == 1 && name[i] == '\\') dot = std::string_view::npos;
  });
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::vector<std::string> FolderListGet(std::string_view folder) { return os::VisibleEntries(folder); }

bool SetExecutable(std::string_view path) {
  const std::string real = os::MapPath(path);
  struct stat st;
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  // The owner always gets the execute bit, group and others only where they can read: 0644 becomes
  // 0755, 0640 becomes 0750.
  mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  return ::chmod(real.c_str(), mode) == 0;
}

bool CopyFileChecked(std::string_view source, std::string_view target, std::string& error) {
  if (os::CopyFileChecked(source, target)) return true;
  // The reason is fetched straight after the failure, before another call can replace it. On
  // success error keeps its old content.
  error = ErrorText(os::LastError());
  return false;
}

void CopyReport::Merge(const CopyReport& other) {
  copied += other.copied;
  skipped += other.skipped;
  failed.insert(failed.end(), other.failed.begin(), other.failed.end());
}

CopyReport CopyTree(std::string_view source, std::string_view target) { return ReportOf(os::CopyTree(source, target)); }

NewerCopy NewFileCopy(std::string_view source, std::string_view target, std::string& error) {
  const NewerCopy done = os::CopyFileIfNewer(source, target);
  // A file left alone because the target is recent enough is no failure, so error is written for
  // Failed only.
  if (done == NewerCopy::Failed) error = ErrorText(os::LastError());
  return done;
}

CopyReport MergeNewer(std::string_view source, std::string_view target) {
  return ReportOf(os::MergeNewer(source, target));
}

}  // namespace kiri::inst
