#include "installers/InstallerFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <system_error>

#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"
#include "platform/textfile/IniFile.h"
#include "platform/textfile/TextFile.h"

namespace kiri::inst {
namespace {

std::string& ExeFolderOverride() {
  static std::string folder;
  return folder;
}

std::string ErrorText(int error) { return Utf8ToCp932(std::generic_category().message(error)); }

std::string Join(std::string_view folder, std::string_view name) { return PathDelimAdd(folder) + std::string(name); }

// lstat of the real path: a symbolic link is never followed into, so deleting a
// folder never reaches what a link inside it points at.
bool IsSymlink(std::string_view path) {
  struct stat st;
  const std::string real = os::MapPath(path);
  return ::lstat(real.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The permission bits and last-write time of source given to the copy at target.
bool CopyFileMeta(const struct stat& source, std::string_view target, std::string& error) {
  const std::string real = os::MapPath(target);
  if (::chmod(real.c_str(), source.st_mode & 07777) != 0) {
    error = ErrorText(errno);
    return false;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = source.st_mtim;
  if (::utimensat(AT_FDCWD, real.c_str(), times, 0) != 0) {
    error = ErrorText(errno);
    return false;
  }
  return true;
}

void RemoveTemp(std::string_view temp) {
  os::FileSystem& fs = os::Fs();
  if (auto a = fs.Attributes(temp); a && a->readOnly) fs.SetReadOnly(temp, false);
  fs.Delete(temp);
}

}  // namespace

std::string ExeFolderGet() {
  if (!ExeFolderOverride().empty()) return ExeFolderOverride();
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return PathDelimAdd(os::WorkingDirectory());
  std::string real(buffer, static_cast<std::size_t>(n));
  real.resize(real.rfind('/') + 1);
  return SystemPathFromUtf8(real);
}

void SetExeFolder(std::string_view folder) { ExeFolderOverride() = folder.empty() ? "" : PathDelimAdd(folder); }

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
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  if (!text.empty() && text.back() == '-') value = -value;
  return value;
}

std::string IniKeyRead(std::string_view file, std::string_view section, std::string_view key, std::string_view def) {
  std::string content;
  if (!ReadTextFile(file, content)) return std::string(def);
  IniDocument doc(content);
  if (!doc.ValueExists(section, key)) return std::string(def);
  return doc.ReadString(section, key, "");
}

std::string PathDelimAdd(std::string_view path) {
  std::string out(path);
  const bool endsInSeparator =
      !out.empty() && out.back() == '\\' && !IsSecondByteAt(out, out.size() - 1);
  if (!endsInSeparator) out += '\\';
  return out;
}

std::string PathDelimCut(std::string_view path) {
  std::string out(path);
  while (out.size() > 1 && out.back() == '\\' && !IsSecondByteAt(out, out.size() - 1)) out.pop_back();
  return out;
}

std::string SystemPathFromUtf8(std::string_view utf8) {
  std::string out = Utf8ToCp932(utf8);
  std::replace(out.begin(), out.end(), '/', '\\');  // '/' is never a second byte
  return out;
}

std::string DisplayPath(std::string_view path) {
  std::string out;
  ForEachChar(path, [&](std::size_t i, std::size_t n) {
    if (n == 1 && path[i] == '\\')
      out += '/';
    else
      out.append(path.substr(i, n));
  });
  return out;
}

std::string ExtractFileName(std::string_view path) {
  std::size_t start = 0;
  ForEachChar(path, [&](std::size_t i, std::size_t n) {
    if (n == 1 && (path[i] == '\\' || path[i] == '/')) start = i + 1;
  });
  return std::string(path.substr(start));
}

std::string FileExt(std::string_view name) {
  std::size_t dot = std::string_view::npos;
  ForEachChar(name, [&](std::size_t i, std::size_t n) {
    if (n == 1 && name[i] == '.') dot = i;
    if (n == 1 && name[i] == '\\') dot = std::string_view::npos;
  });
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

bool FileExists(std::string_view path) {
  auto a = os::Fs().Attributes(path);
  return a && !a->directory;
}

bool FolderExists(std::string_view path) {
  auto a = os::Fs().Attributes(path);
  return a && a->directory;
}

bool ForceFolder(std::string_view path) {
  if (path.empty()) return false;
  return os::Fs().CreateDirectory(PathDelimCut(path)) && FolderExists(path);
}

std::vector<std::string> FolderListGet(std::string_view folder) {
  std::vector<std::string> names;
  for (std::string& name : os::Fs().List(PathDelimCut(folder)))
    if (!name.empty() && name[0] != '.') names.push_back(std::move(name));
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return CompareTextAscii(a, b) < 0; });
  return names;
}

std::int64_t FileDateNumber(std::string_view path) {
  auto a = os::Fs().Attributes(path);
  if (!a) return -1;
  const std::time_t t = static_cast<std::time_t>(a->modifiedUnix);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return -1;
  return (tm.tm_year + 1900) * 10000LL + (tm.tm_mon + 1) * 100LL + tm.tm_mday;
}

bool SetExecutable(std::string_view path) {
  const std::string real = os::MapPath(path);
  struct stat st;
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  return ::chmod(real.c_str(), mode) == 0;
}

bool CopyFileChecked(std::string_view source, std::string_view target, std::string& error) {
  os::FileSystem& fs = os::Fs();
  struct stat st;
  const std::string sourceReal = os::MapPath(source);
  if (::stat(sourceReal.c_str(), &st) != 0) {
    error = ErrorText(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = ErrorText(EISDIR);
    return false;
  }
  const os::Handle in = fs.Open(source, os::Access::Read, os::Share::Shared, false);
  if (in == os::kInvalidHandle) {
    error = ErrorText(os::LastError());
    return false;
  }
  // A temporary file beside the target, put in its place only when complete.
  const std::string temp = std::string(target) + ".kiri-copy";
  if (fs.Attributes(temp)) RemoveTemp(temp);
  const os::Handle out = fs.CreateNew(temp, os::FileMode::Normal);
  if (out == os::kInvalidHandle) {
    error = ErrorText(os::LastError());
    fs.Close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buffer(1 << 20);
  while (ok) {
    const std::int32_t n = fs.Read(in, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (std::int32_t done = 0; ok && done < n;) {
      const std::int32_t w = fs.Write(out, buffer.data() + done, n - done);
      if (w <= 0) {
        if (w == 0) os::SetLastError(EIO);
        ok = false;
      } else {
        done += w;
      }
    }
  }
  if (ok && !fs.Flush(out)) ok = false;
  int failure = ok ? 0 : os::LastError();
  if (!fs.Close(out) && ok) {
    ok = false;
    failure = os::LastError();
  }
  fs.Close(in);
  if (!ok) {
    error = ErrorText(failure);
    RemoveTemp(temp);
    return false;
  }
  if (!CopyFileMeta(st, temp, error)) {
    RemoveTemp(temp);
    return false;
  }
  if (!fs.Replace(temp, target)) {
    error = ErrorText(os::LastError());
    RemoveTemp(temp);
    return false;
  }
  return true;
}

void CopyReport::Merge(const CopyReport& other) {
  copied += other.copied;
  skipped += other.skipped;
  failed.insert(failed.end(), other.failed.begin(), other.failed.end());
}

CopyReport CopyTree(std::string_view source, std::string_view target) {
  CopyReport report;
  if (!ForceFolder(target)) {
    report.failed.push_back(std::string(target) + " : " + ErrorText(os::LastError()));
    return report;
  }
  for (const std::string& name : os::Fs().List(PathDelimCut(source))) {
    const std::string from = Join(source, name);
    const std::string to = Join(target, name);
    if (FolderExists(from)) {
      report.Merge(CopyTree(from, to));
      continue;
    }
    std::string error;
    if (CopyFileChecked(from, to, error))
      ++report.copied;
    else
      report.failed.push_back(to + " : " + error);
  }
  return report;
}

NewerCopy NewFileCopy(std::string_view source, std::string_view target, std::string& error) {
  if (FileDateNumber(target) >= FileDateNumber(source)) return NewerCopy::Skipped;
  return CopyFileChecked(source, target, error) ? NewerCopy::Copied : NewerCopy::Failed;
}

CopyReport MergeNewer(std::string_view source, std::string_view target) {
  CopyReport report;
  for (const std::string& name : FolderListGet(source)) {
    const std::string from = Join(source, name);
    const std::string to = Join(target, name);
    if (FolderExists(from)) {
      report.Merge(FolderExists(to) ? MergeNewer(from, to) : CopyTree(from, to));
      continue;
    }
    std::string error;
    switch (NewFileCopy(from, to, error)) {
      case NewerCopy::Copied: ++report.copied; break;
      case NewerCopy::Skipped: ++report.skipped; break;
      case NewerCopy::Failed: report.failed.push_back(to + " : " + error); break;
    }
  }
  return report;
}

bool DeleteTree(std::string_view path) {
  os::FileSystem& fs = os::Fs();
  const std::string p = PathDelimCut(path);
  if (IsSymlink(p)) return fs.Delete(p);
  auto a = fs.Attributes(p);
  if (!a) return true;
  if (!a->directory) {
    if (a->readOnly) fs.SetReadOnly(p, false);
    return fs.Delete(p);
  }
  bool ok = true;
  for (const std::string& name : fs.List(p)) ok = DeleteTree(Join(p, name)) && ok;
  return fs.RemoveDirectory(p) && ok;
}

}  // namespace kiri::inst
