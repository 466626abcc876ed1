// Source check: a narrow string literal that holds bytes outside ASCII must carry
// the _sj suffix (the system's strings are code page 932, source files UTF-8).
// Usage: kiri_check_sj <source root>. Prints each offending literal, exits 1 if any.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The cast matters because std::isalnum is undefined for negative values, and UTF-8 bytes from
// 0x80 up are negative where char is signed.
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

struct Finding {
  int line;
  std::string literal;
};

// Scans C++ text: skips comments and character literals, finds string literals
// with their prefix and suffix.
std::vector<Finding> Scan(const std::string& src) {
  // One forward pass: i stands at the start of a token, and each branch moves it past that token.
  // The variable line must stay in step with i, so a branch that can jump over newlines calls
  // countLines first.
  std::vector<Finding> found;
  int line = 1;
  std::size_t i = 0, n = src.size();
  // Covers the half-open range from..to. The test against n is needed because an unterminated
  // literal can give an end beyond the text.
  auto countLines = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k)
      if (src[k] == '\n') ++line;
  };
  while (i < n) {
    char c = src[i];
    if (c == '\n') { ++line; ++i; continue; }
    if (c == '/' && i + 1 < n && src[i + 1] == '/') {
      while (i < n && src[i] != '\n') ++i;
      // i stays on the newline, so the top of the loop counts it.
      continue;
    }
    if (c == '/' && i + 1 < n && src[i + 1] == '*') {
      std::size_t end = src.find("*/", i + 2);
      end = end == std::string::npos ? n : end + 2;
      countLines(i, end);
      i = end;
      continue;
    }
    if (c == '\'') {
      // A digit separator (1'000) is not a character literal.
      if (i > 0 && std::isxdigit(static_cast<unsigned char>(src[i - 1]))) {
        // Walk back to the start of the token. In 1'000 it begins with a digit, so only the quote
        // is skipped; in u8'a' it begins with u, so a character literal follows although 8 is a
        // hex digit.
        std::size_t k = i;
        while (k > 0 && IsIdentChar(src[k - 1])) --k;
        if (std::isdigit(static_cast<unsigned char>(src[k]))) { ++i; continue; }
      }
      // Skipping the whole literal keeps '"' from opening a string. A backslash takes two
      // characters, so '\'' does not end early.
      ++i;
      while (i < n && src[i] != '\'' && src[i] != '\n') i += (src[i] == '\\') ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '"') {
      // The prefix: identifier characters right before the quote.
      std::size_t p = i;
      while (p > 0 && IsIdentChar(src[p - 1])) --p;
      std::string prefix = src.substr(p, i - p);
      // LR"(...)" gives prefix LR, raw true and enc L, hence not narrow.
      bool raw = !prefix.empty() && prefix.back() == 'R';
      std::string enc = raw ? prefix.substr(0, prefix.size() - 1) : prefix;
      bool narrow = enc.empty();
      bool isPrefix = enc.empty() || enc == "L" || enc == "u" || enc == "U" || enc == "u8";
      if (!isPrefix) { narrow = true; raw = false; }  // an identifier, then an ordinary literal
      std::size_t start = i;
      std::size_t end;
      if (raw) {
        std::size_t open = src.find('(', i + 1);
        // A raw string ends only at its own delimiter: R"x(a)x" is searched for )x", so quotes and
        // backslashes inside have no effect.
        std::string delim = ")" + src.substr(i + 1, open - i - 1) + "\"";
        end = src.find(delim, open);
        end = end == std::string::npos ? n : end + delim.size();
      } else {
        std::size_t k = i + 1;
        while (k < n && src[k] != '"' && src[k] != '\n') k += (src[k] == '\\') ? 2 : 1;
        end = k + 1;
      }
      std::string body = src.substr(start, end - start);
      // Only bytes in the source count; an escape such as \x82 is spelled in ASCII and passes.
      bool nonAscii = false;
      for (char b : body)
        if (static_cast<unsigned char>(b) >= 0x80) nonAscii = true;
      std::string suffix;
      for (std::size_t k = end; k < n && IsIdentChar(src[k]); ++k) suffix += src[k];
      // Recorded before countLines runs, so the finding carries the line of the opening quote.
      if (narrow && nonAscii && suffix != "_sj") found.push_back({line, body});
      countLines(start, end);
      i = end;
      continue;
    }
    ++i;
  }
  return found;
}

bool IsSource(const fs::path& p) {
  static const std::vector<std::string> exts = {".cpp", ".cc", ".cxx", ".h", ".hpp", ".hh", ".inc"};
  for (const auto& e : exts)
    if (p.extension() == e) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kiri_check_sj <source root>\n";
    return 2;
  }
  int bad = 0;
  auto check = [&](const fs::path& p, const std::string& shown) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    for (const auto& f : Scan(ss.str())) {
      std::cout << shown << ":" << f.line << ": narrow literal outside ASCII without _sj: " << f.literal << "\n";
      ++bad;
    }
  };
  if (std::string(argv[1]) == "--file" && argc > 2) {
    // One file whatever its name (the check's own fixtures).
    check(argv[2], argv[2]);
    std::cout << bad << " literal(s) need _sj\n";
    return bad ? 1 : 0;
  }
  fs::path root = argv[1];
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    // rfind with position 0 is a prefix test: build-x64 matches, rebuild-x64 does not.
    if (it->is_directory() && (name == "build" || name.rfind("build-", 0) == 0 || name == ".git")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !IsSource(p)) continue;
    check(p, fs::relative(p, root).string());
  }
  if (bad) {
    std::cout << bad << " literal(s) need _sj\n";
    return 1;
  }
  std::cout << "source check: every non-ASCII narrow literal carries _sj\n";
  return 0;
}
