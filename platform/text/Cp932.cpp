/*
 * Converts text between UTF-8 and code page 932 through iconv, and walks code page 932 text by
 * whole characters. Both conversions return pure ASCII unchanged. Otherwise they let a per-thread
 * converter run until it stops, put a substitute for what stopped it, skip that input and go on,
 * so bad input never ends a conversion early.
 */
#include "platform/text/Cp932.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kiri {

namespace {

// One iconv descriptor per direction and thread; iconv_open is too costly per call.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      std::fprintf(stderr, "iconv cannot convert %s to %s\n", from, to);
      std::abort();
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as possible; returns the number of input bytes consumed.
  // Stops at the first byte sequence that cannot be converted.
  std::size_t Convert(std::string_view in, std::string& out) {
    // Returns the descriptor to its initial state, since an earlier call may have stopped in the
    // middle of its text.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buf[1024];
    while (left > 0) {
      char* dst = buf;
      std::size_t room = sizeof buf;
      std::size_t r = iconv(cd_, &src, &left, &dst, &room);
      out.append(buf, static_cast<std::size_t>(dst - buf));
      // E2BIG only means that buf is full: its content is already in out, so the loop goes on with
      // an empty buffer. Other errors leave src at the offending sequence.
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) break;
    }
    return in.size() - left;
  }

 private:
  iconv_t cd_;
};

Converter& ToUtf8() {
  thread_local Converter c("UTF-8", "CP932");
  return c;
}
Converter& FromUtf8() {
  thread_local Converter c("CP932", "UTF-8");
  return c;
}

// Length of the UTF-8 sequence that starts with b (1 for a stray byte).
std::size_t Utf8SeqLen(unsigned char b) {
  if (b >= 0xF5) return 1;
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC2 && b < 0xE0) return 2;
  return 1;
}

}  // namespace

// Walks from the start because a byte's value alone does not tell: in 0x95 0x5C the second byte
// equals '\\'. There i = 1 gives true and i = 0 false; an i past the end gives false.
bool IsSecondByteAt(std::string_view s, std::size_t i) {
  for (std::size_t p = 0; p < s.size();) {
    std::size_t n = CharLenAt(s, p);
    if (i < p + n) return i != p;
    p += n;
  }
  return false;
}

std::string_view CutAtCharBoundary(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  std::size_t end = 0;
  while (end < s.size()) {
    std::size_t n = CharLenAt(s, end);
    // With maxBytes 3 and two double-byte characters, end stops at 2, as 2 + 2 exceeds 3.
    if (end + n > maxBytes) break;
    end += n;
  }
  return s.substr(0, end);
}

std::size_t CharCount(std::string_view s) {
  std::size_t count = 0;
  ForEachChar(s, [&](std::size_t, std::size_t) { ++count; });
  return count;
}

std::string Cp932ToUtf8(std::string_view cp932) {
  if (IsAsciiText(cp932)) return std::string(cp932);
  std::string out;
  out.reserve(cp932.size() * 3 / 2);
  while (!cp932.empty()) {
    std::size_t used = ToUtf8().Convert(cp932, out);
    cp932.remove_prefix(used);
    if (cp932.empty()) break;
    // A byte (or pair) that is not a character: one replacement character for it.
    out += "\xEF\xBF\xBD";
    std::size_t skip = CharLenAt(cp932, 0);
    // A lead byte without a valid trail byte is dropped alone, so the byte after it is still
    // converted.
    if (skip == 2 && !IsTrailByte(cp932[1])) skip = 1;
    cp932.remove_prefix(skip);
  }
  return out;
}

// The input must not view out's own text, which is cleared first. On false, out still holds the
// whole text, with '?' for each skipped sequence.
bool TryUtf8ToCp932(std::string_view utf8, std::string& out) {
  out.clear();
  if (IsAsciiText(utf8)) {
    out.assign(utf8);
    return true;
  }
  bool ok = true;
  while (!utf8.empty()) {
    std::size_t used = FromUtf8().Convert(utf8, out);
    utf8.remove_prefix(used);
    if (utf8.empty()) break;
    ok = false;
    out += '?';
    std::size_t skip = Utf8SeqLen(static_cast<unsigned char>(utf8[0]));
    // A sequence cut off by the end of the text is shorter than its first byte promises: E3 81
    // gives 3, but only 2 bytes are removed.
    utf8.remove_prefix(skip < utf8.size() ? skip : utf8.size());
  }
  return ok;
}

std::string Utf8ToCp932(std::string_view utf8) {
  std::string out;
  TryUtf8ToCp932(utf8, out);
  return out;
}

bool FitsCp932(std::string_view utf8) {
  std::string out;
  return TryUtf8ToCp932(utf8, out);
}

namespace detail {
std::string ConvertSjLiteral(std::string_view utf8) {
  std::string out;
  if (!TryUtf8ToCp932(utf8, out)) {
    std::fprintf(stderr, "literal has no code page 932 form: %.*s\n", static_cast<int>(utf8.size()), utf8.data());
    std::abort();
  }
  return out;
}
}  // namespace detail

}  // namespace kiri
