/*
 * Takes file names and paths apart, puts them together, and offers small text helpers for Cp932
 * text. Delimiters are searched character by character, since the second byte of a two-byte
 * character can equal a backslash. Most functions are pure and return new strings, with TrimView
 * and the two strip helpers working on views into the caller's text. MakeUniqueTempFileName is the
 * exception: it consults the engine's file list and may create a file on disk.
 */
#include "db/support/Names.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "db/support/EngineError.h"
#include "db/support/FileLayer.h"
#include "platform/os/FileTree.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"

namespace kiri {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Offset of the last single-byte character that is one of the given bytes, npos
// when none; second bytes of two-byte characters never count.
std::size_t LastCharOf(std::string_view s, std::string_view chars) {
  std::size_t found = npos;
  ForEachChar(s, [&](std::size_t i, std::size_t n) {
    if (n == 1 && chars.find(s[i]) != npos) found = i;
  });
  return found;
}

std::size_t FirstCharOf(std::string_view s, char c) {
  for (std::size_t i = 0; i < s.size(); i = NextCharPos(s, i))
    if (s[i] == c && CharLenAt(s, i) == 1) return i;
  return npos;
}

// Removes spaces and all control characters from both ends. The unsigned comparison keeps bytes of
// 0x80 and above, which as signed values would count as less than a space.
std::string_view TrimView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string_view StripTrailing(std::string_view s) {
  while (os::EndsWithPathDelim(s)) s.remove_suffix(1);
  return s;
}

std::string_view StripLeading(std::string_view s) {
  // The first byte always starts a character, so a leading "\" is a real one.
  while (!s.empty() && s.front() == kPathDelimiter) s.remove_prefix(1);
  return s;
}

}  // namespace

std::string TrimName(std::string_view text) { return std::string(TrimView(text)); }

std::string ConvertSlashesToBackslashes(std::string_view path) {
  std::string out(path);
  // "/" is never a second byte, but walk by characters all the same.
  for (std::size_t i = 0; i < out.size(); i = NextCharPos(out, i))
    if (out[i] == kAltPathDelimiter) out[i] = kPathDelimiter;
  return out;
}

// A blank path stays empty instead of becoming a lone "\", which would name the root directory.
std::string AddTrailingBackslash(std::string_view path) {
  const std::string_view trimmed = TrimView(path);
  return trimmed.empty() ? std::string() : os::PathDelimAdd(trimmed);
}

std::string StripTrailingBackslashes(std::string_view path) { return std::string(StripTrailing(TrimView(path))); }

std::string StripLeadingBackslashes(std::string_view path) { return std::string(StripLeading(TrimView(path))); }

std::string StripEnclosingBackslashes(std::string_view path) {
  return std::string(TrimView(StripTrailing(TrimView(StripLeading(TrimView(path))))));
}

// An empty name gives true, so a caller that treats the two differently must test for it first.
bool NameContainsPath(std::string_view name) {
  return name.empty() || LastCharOf(name, "\\:") != npos;
}

std::string StripFileExtension(std::string_view fileName, std::string_view extension) {
  std::size_t dot = LastCharOf(fileName, ".");
  std::size_t slash = LastCharOf(fileName, "\\");
  // A dot before the last backslash belongs to a directory: "a.b\c" has no extension and is
  // returned whole.
  if (dot == npos || (slash != npos && dot < slash)) return std::string(fileName);
  // A given extension includes its dot and must match: "t.dat" loses ".dat" but is unchanged when
  // ".idx" is asked for. An empty one removes whatever extension is there.
  if (!extension.empty() && !SameTextAscii(fileName.substr(dot), extension)) return std::string(fileName);
  return std::string(fileName.substr(0, dot));
}

std::string ExtractBareFileName(std::string_view path, std::string_view extension) {
  std::size_t sep = LastCharOf(path, "\\:");
  return StripFileExtension(sep == npos ? path : path.substr(sep + 1), extension);
}

// Replaces the extension only when it is oldExt, and otherwise appends: from ".dat" to ".idx",
// "t.dat" becomes "t.idx", but "t.bak" becomes "t.bak.idx".
std::string ChangeOrAppendFileExt(std::string_view fileName, std::string_view oldExt, std::string_view newExt) {
  std::string_view name = TrimView(fileName);
  std::size_t dot = LastCharOf(name, ".");
  std::size_t sep = LastCharOf(name, "\\:");
  bool hasExt = dot != npos && (sep == npos || dot > sep);
  std::string_view ext = hasExt ? name.substr(dot) : std::string_view{};
  std::string out(name);
  if (SameTextAscii(ext, oldExt)) out.resize(name.size() - ext.size());
  out += newExt;
  return out;
}

bool EngineFileExists(std::string_view fileName, bool inMemory) {
  return EngineFileList().FileExists(fileName, inMemory);
}

// Tries up to 65536 numbered names. A name on disk is returned with its empty file already created
// and closed, so the caller opens an existing file and has to remove it. An in-memory name is only
// looked up and nothing is created for it.
std::string MakeUniqueTempFileName(std::string_view directory, std::string_view extension, bool inMemory) {
  std::string dir = AddTrailingBackslash(TrimView(directory).empty() ? std::string_view(os::PrivateTempDir())
                                                                     : directory);
  // The thread id keeps the names of concurrent threads apart before any file is touched.
  std::int32_t tid = static_cast<std::int32_t>(gettid());
  std::string tidText = std::to_string(tid < 0 ? -static_cast<std::int64_t>(tid) : tid).substr(0, 5);
  for (std::uint32_t n = 0; n <= 0xFFFF; ++n) {
    std::string candidate = dir + tidText + std::to_string(n) + std::string(extension);
    if (inMemory) {
      if (!EngineFileExists(candidate, true)) return candidate;
      continue;
    }
    // A name the engine's file list already knows is passed over before the disk is touched; the
    // list may not exist, hence the null test.
    if (FileList() && FileList()->FileExists(candidate, false)) continue;
    // Claim the name by creating it exclusively: a test for existence followed by a
    // create would let two processes pick the same name.
    os::FileSystem& fs = os::Fs();
    os::Handle h = fs.CreateNew(candidate, os::FileMode::Private);
    if (h != os::kInvalidHandle) {
      fs.Close(h);
      return candidate;
    }
    // Only a name already taken is worth another try. Other errors, such as a missing directory,
    // would repeat for each number, so they are raised at once.
    if (int error = os::LastError(); error != EEXIST) RaiseEngineError(MapOSError(error), {}, {}, {}, candidate);
  }
  os::SetLastError(EEXIST);
  RaiseEngineError(KIRI_OSEACCES, {}, {}, {}, dir);
}

std::string StripLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;  // neither is ever a second byte
  return out;
}

std::string CollapseDoubledQuotes(char quote, std::string_view text) {
  // Any quote argument other than the two quote characters makes both kinds collapsible.
  auto collapsible = [quote](char c) {
    if (quote == '"') return c == '"';
    if (quote == '\'') return c == '\'';
    return c == '"' || c == '\'';
  };
  std::vector<std::pair<std::size_t, std::size_t>> chars;
  ForEachChar(text, [&](std::size_t i, std::size_t n) { chars.emplace_back(i, n); });
  // Pairs are taken from the end; a collapsed pair is not looked at again, so four
  // quotes become two.
  std::vector<std::string_view> pieces;
  // Both characters of a pair must be the same, so a double quote beside a single one stays. Three
  // quotes become two: the last two collapse into one, and the first has no partner left. The
  // index is signed so that the loop can end below 0.
  for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(chars.size()) - 1; k >= 0; --k) {
    auto [pos, len] = chars[static_cast<std::size_t>(k)];
    if (k >= 1 && len == 1 && collapsible(text[pos])) {
      auto [ppos, plen] = chars[static_cast<std::size_t>(k - 1)];
      if (plen == 1 && text[ppos] == text[pos]) {
        pieces.push_back(text.substr(pos, 1));
        --k;
        continue;
      }
    }
    pieces.push_back(text.substr(pos, len));
  }
  std::string out;
  out.reserve(text.size());
  // The pieces were gathered from the end, so they are joined in reverse.
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) out += *it;
  return out;
}

// Splits off one part per call: "a;b;c" gives "a" and leaves "b;c". "a;" and "a" both give "a" and
// leave nothing, so a trailing empty part is not reported. The text and part must be different
// strings.
void CutAtDelimiter(std::string& text, char delimiter, std::string& part) {
  std::size_t at = FirstCharOf(text, delimiter);
  if (at == npos) {
    part = std::move(text);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    text.clear();
    return;
  }
  part = text.substr(0, at);
  text.erase(0, at + 1);
}

// The width counts bytes, and a longer text is not cut: "7" to width 3 with '0' gives "007".
std::string PadLeft(std::string_view text, int width, char fill) {
  std::string out;
  if (width > 0 && text.size() < static_cast<std::size_t>(width))
    out.assign(static_cast<std::size_t>(width) - text.size(), fill);
  out += text;
  return out;
}

std::string CopyLeadingChars(std::string_view text, int n) {
  // Tested before the cast, which would turn a negative count into a huge one.
  if (n <= 0) return {};
  return std::string(CutAtCharBoundary(text, static_cast<std::size_t>(n)));
}

std::string CopyTrailingChars(std::string_view text, int n) {
  if (n <= 0) return {};
  if (static_cast<std::size_t>(n) >= text.size()) return std::string(text);
  std::size_t start = text.size() - static_cast<std::size_t>(n);
  // Half a character is dropped, not returned: of two two-byte characters, the last 3 bytes would
  // start at offset 1, a second byte, so the copy starts at 2 and has 2 bytes.
  if (IsSecondByteAt(text, start)) ++start;
  return std::string(text.substr(start));
}

// Positions count bytes from 1, and 0 means not found: "ab" in "abab" gives 3. Stepping by
// characters keeps a match from starting on a second byte.
int LastPos(std::string_view sub, std::string_view text) {
  if (sub.empty() || sub.size() > text.size()) return 0;
  int found = 0;
  for (std::size_t i = 0; i + sub.size() <= text.size(); i = NextCharPos(text, i))
    if (text.compare(i, sub.size(), sub) == 0) found = static_cast<int>(i) + 1;
  return found;
}

}  // namespace kiri
