// Path mapping: the system's paths (code page 932, '\') to real UTF-8 paths, with
// each name resolved without regard to case as a Windows file system would.

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/Os.h"
#include "platform/os/OsInternal.h"
#include "platform/text/Cp932.h"

namespace kiri::os {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The components of a system path, split only at separators that are whole
// characters (the second byte of a two-byte character may be 0x5C).
struct SplitPath {
  bool absolute = false;
  bool trailingSeparator = false;
  std::vector<std::string> names;  // code page 932, no empty names
};

SplitPath Split(std::string_view path) {
  SplitPath out;
  std::string current;
  bool first = true;
  bool lastWasSeparator = false;
  for (std::size_t i = 0; i < path.size();) {
    std::size_t n = CharLenAt(path, i);
    if (n == 1 && IsSeparator(path[i])) {
      if (first) out.absolute = true;
      if (!current.empty()) out.names.push_back(std::move(current));
      current.clear();
      lastWasSeparator = true;
    } else {
      current.append(path.substr(i, n));
      lastWasSeparator = false;
    }
    first = false;
    i += n;
  }
  if (!current.empty()) out.names.push_back(std::move(current));
  out.trailingSeparator = lastWasSeparator && !out.names.empty();
  return out;
}

// A name as simply case-folded code points; bytes that are not valid UTF-8 stay
// distinct from every character.
std::u32string Fold(std::string_view utf8) {
  std::u32string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  std::int32_t length = static_cast<std::int32_t>(utf8.size());
  for (std::int32_t i = 0; i < length;) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out.push_back(0x110000u + s[start]);
      i = start + 1;
    } else {
      out.push_back(static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
    }
  }
  return out;
}

bool Exists(const std::string& real) {
  struct stat st;
  return ::lstat(real.c_str(), &st) == 0;
}

// The entry of folder that equals name without regard to case; the smallest in
// byte order when several do; empty when none.
std::string FindWithoutCase(const std::string& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return {};
  std::u32string wanted = Fold(name);
  std::string best;
  while (dirent* e = ::readdir(dir)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (Fold(entry) != wanted) continue;
    if (best.empty() || entry < best) best.assign(entry);
  }
  ::closedir(dir);
  return best;
}

}  // namespace

std::string MapPath(std::string_view path) {
  SplitPath split = Split(path);
  std::string exact = split.absolute ? "/" : "";
  for (std::size_t i = 0; i < split.names.size(); ++i) {
    if (i > 0) exact += '/';
    exact += Cp932ToUtf8(split.names[i]);
  }
  if (split.names.empty() || Exists(exact)) {
    if (split.trailingSeparator) exact += '/';
    return exact;
  }

  // Resolve name by name; once a name is missing the rest are kept as written.
  std::string real = split.absolute ? "/" : "";
  bool resolving = true;
  for (std::size_t i = 0; i < split.names.size(); ++i) {
    std::string name = Cp932ToUtf8(split.names[i]);
    std::string folder = real;
    if (i > 0) real += '/';
    if (resolving && name != "." && name != "..") {
      if (!Exists(real + name)) {
        std::string found = FindWithoutCase(folder, name);
        if (found.empty()) {
          resolving = false;
        } else {
          name = found;
        }
      }
    }
    real += name;
  }
  if (split.trailingSeparator) real += '/';
  return real;
}

namespace internal {

std::string ToSystemForm(std::string_view real) {
  std::string out = Utf8ToCp932(real);
  // '/' (0x2F) is never the second byte of a two-byte character.
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace internal

}  // namespace kiri::os
