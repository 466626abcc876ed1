// The tokenizer half of TExpressionParser: text, positions, tokens, marks and
// error reporting. The grammar is in ExpGrammar.cpp.

#include <vector>

#include "db/support/EngineError.h"
#include "db/support/ExpParser.h"
#include "db/support/Names.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Identifier characters: letters, "_" and the bytes 128 to 254 start one; digits
// and "!", "$", "@" may follow. Byte 255 is neither.
bool IsIdentStart(unsigned char c) {
  // Bytes 128 to 254 take in the lead bytes of two-byte characters, so a Japanese name scans as an
  // identifier.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
bool IsIdentPart(unsigned char c) { return IsIdentStart(c) || IsDigit(c) || c == '!' || c == '$' || c == '@'; }

}  // namespace

TExpressionParser::TExpressionParser() = default;
TExpressionParser::TExpressionParser(void* owner) : Owner(owner) {}
TExpressionParser::TExpressionParser(TQueryStatement* statement) : Owner(statement), Statement(statement) {}
TExpressionParser::~TExpressionParser() { Reset(); }

void TExpressionParser::Reset() {
  // TextSize_ counts the terminating zero, so 0 means that no text is set, while an empty text has
  // size 1.
  if (TextSize_ == 0) return;
  TextCopy_.clear();
  TextCopy_.shrink_to_fit();
  Position_ = TokenStart_ = TokenEnd_ = ContentEnd_ = MarkedStart_ = PreviousEnd_ = -1;
  TokenKind_ = tkEnd;
  TextSize_ = 0;
}

// The text is copied, so the caller's buffer may go away afterwards. It must not be a view into
// the parser's own copy, because Reset clears that first. No token is read yet: NextToken has to
// be called to get the first one.
void TExpressionParser::SetText(std::string_view text) {
  Reset();
  // A zero byte is the end mark for every scan here, so the copy must not hold one inside.
  std::size_t end = text.find('\0');
  if (end != std::string_view::npos) text = text.substr(0, end);
  // Leaves room for the terminator: the size plus one still fits the 32-bit positions.
  if (text.size() >= static_cast<std::size_t>(INT32_MAX)) text = text.substr(0, INT32_MAX - 1);
  TextCopy_.assign(text);
  TextSize_ = static_cast<std::int32_t>(TextCopy_.size() + 1);
  Position_ = TokenStart_ = TokenEnd_ = ContentEnd_ = 0;
  TokenKind_ = tkEnd;
  MarkedStart_ = PreviousEnd_ = -1;
}

void TExpressionParser::RaiseParseError(std::string_view message) const {
  RaiseEngineError(ErrorCode, {}, {}, ErrorDatabase, ErrorTable, {}, {}, CutAtCharBoundary(message, 255));
}

// Supplies the closing quote only; the caller's message has to end with the opening one.
std::string TExpressionParser::Found() const { return GetTokenText() + "'" + " in " + ContextText; }

// Bytes of the character at i: a lead byte with a valid second byte is two.
// The copy is zero-terminated, so i + 1 is always readable.
static std::int32_t CharStep(const unsigned char* t, std::int32_t i) {
  return (IsLeadByte(t[i]) && IsTrailByte(t[i + 1])) ? 2 : 1;
}

// For the text 'abc with no closing quote, last stops at 3 (the c) and beforeLast at 2, so the
// message quotes just a.
void TExpressionParser::RaiseUnclosed(std::string_view what, std::int32_t contentStart) {
  // The token is cut one character before the end of the text: the text quoted
  // in the message is what follows the opening delimiter without the last two
  // characters of the text.
  const auto* t = reinterpret_cast<const unsigned char*>(TextCopy_.c_str());
  std::int32_t size = static_cast<std::int32_t>(TextCopy_.size());
  std::int32_t last = TokenStart_, beforeLast = -1;
  for (std::int32_t i = TokenStart_; i < size; i += CharStep(t, i)) {
    beforeLast = last;
    last = i;
  }
  Position_ = TokenEnd_ = last;
  // With one character or none after the delimiter, beforeLast falls before the content; the clamp
  // makes the quoted text empty instead of giving it a negative length.
  ContentEnd_ = beforeLast < contentStart ? contentStart : beforeLast;
  RaiseParseError(std::string(what) + GetTokenText() + "'" + " in " + ContextText);
}

void TExpressionParser::ScanQuoted(char quote, std::uint8_t kind) {
  const auto* t = reinterpret_cast<const unsigned char*>(TextCopy_.c_str());
  // Set before the scan because the error path reads the token text, which depends on the kind.
  TokenKind_ = kind;
  std::int32_t q = TokenStart_ + 1;
  for (;;) {
    unsigned char c = t[q];
    if (c == 0) {
      // These calls stand in a row without else and rely on RaiseUnclosed not returning.
      if (kind == tkString) RaiseUnclosed("Missing single quote after '", TokenStart_ + 1);
      if (kind == tkQuotedName) RaiseUnclosed("Missing double quote after '", TokenStart_ + 1);
      RaiseUnclosed("Missing right bracket after '", TokenStart_ + 1);
    }
    if (c == static_cast<unsigned char>(quote)) {
      // A doubled quote is content: in 'it''s' the pair at 3 and 4 is skipped and the quote at 6
      // closes. A bracket name has no such escape, so its first ] ends it.
      if (kind != tkBracketName && t[q + 1] == c) {
        q += 2;
        continue;
      }
      ContentEnd_ = q;
      TokenEnd_ = Position_ = q + 1;
      return;
    }
    // Stepping by whole characters keeps a trail byte equal to ] from closing the name.
    q += CharStep(t, q);
  }
}

std::uint8_t TExpressionParser::NextToken() {
  if (TextSize_ == 0) {
    TokenKind_ = tkEnd;
    return TokenKind_;
  }
  const auto* t = reinterpret_cast<const unsigned char*>(TextCopy_.c_str());
  // Taken before blanks and comments are skipped, so marked text ends right after the previous
  // token.
  PreviousEnd_ = Position_;
  std::int32_t p = Position_;
  for (;;) {
    while (t[p] >= 1 && t[p] <= 32) ++p;
    if (t[p] == '/' && t[p + 1] == '*') {
      std::int32_t q = p + 2;
      while (t[q] != 0 && !(t[q] == '*' && t[q + 1] == '/')) q += CharStep(t, q);
      if (t[q] == 0) {
        TokenStart_ = Position_ = q;
        TokenKind_ = tkEnd;
        RaiseParseError("Missing ending comment slash and asterisk in " + ContextText);
      }
      p = q + 2;
      continue;
    }
    break;
  }
  TokenStart_ = p;
  // Only ScanQuoted moves these two further; other tokens end at Position_.
  TokenEnd_ = ContentEnd_ = p;
  unsigned char c = t[p];
  if (IsIdentStart(c)) {
    std::int32_t q = p;
    while (IsIdentPart(t[q])) q += CharStep(t, q);
    TokenKind_ = tkIdentifier;
    Position_ = q;
  } else if (c == '#') {
    std::int32_t q = p + 1;
    while (IsDigit(t[q])) ++q;
    TokenKind_ = tkCharConstant;
    Position_ = q;
  } else if (c == '\'') {
    ScanQuoted('\'', tkString);
  } else if (c == '"') {
    ScanQuoted('"', tkQuotedName);
  } else if (c == '[') {
    ScanQuoted(']', tkBracketName);
  } else if (IsDigit(c)) {
    std::int32_t q = p;
    while (IsDigit(t[q])) ++q;
    TokenKind_ = tkInteger;
    // A sign belongs to the number only right after E: 1E-2 is one float, but 1-2 gives three
    // tokens.
    for (;;) {
      unsigned char d = t[q];
      if (IsDigit(d)) {
        ++q;
      } else if (d == '.' || d == 'E' || d == 'e' ||
                 ((d == '+' || d == '-') && (t[q - 1] == 'E' || t[q - 1] == 'e'))) {
        TokenKind_ = tkFloat;
        ++q;
      } else {
        break;
      }
    }
    Position_ = q;
  } else if (c == '.' && IsDigit(t[p + 1])) {
    // Reached only when a digit follows the point; otherwise, as in T.Name, the point is a token
    // of its own.
    std::int32_t q = p + 1;
    for (;;) {
      unsigned char d = t[q];
      if (IsDigit(d) || d == 'E' || d == 'e' || ((d == '+' || d == '-') && (t[q - 1] == 'E' || t[q - 1] == 'e')))
        ++q;
      else
        break;
    }
    TokenKind_ = tkFloat;
    Position_ = q;
  } else if (c == 0) {
    // Position_ stays on the terminator, so further calls keep returning tkEnd.
    TokenKind_ = tkEnd;
    Position_ = p;
  } else {
    // The byte itself is the kind, so <= arrives as two tokens.
    TokenKind_ = c;
    Position_ = p + 1;
  }
  return TokenKind_;
}

std::string TExpressionParser::GetTokenText() const {
  if (TextSize_ == 0 || TokenStart_ < 0) return {};
  std::string_view text(TextCopy_);
  switch (TokenKind_) {
    case tkBracketName:
      return std::string(text.substr(TokenStart_ + 1, ContentEnd_ - TokenStart_ - 1));
    case tkString:
      return CollapseDoubledQuotes('\'', text.substr(TokenStart_ + 1, ContentEnd_ - TokenStart_ - 1));
    case tkQuotedName:
      return CollapseDoubledQuotes('"', text.substr(TokenStart_ + 1, ContentEnd_ - TokenStart_ - 1));
    default:
      // An end token has no length and yields an empty string.
      if (Position_ <= TokenStart_) return {};
      return CollapseDoubledQuotes('\0', text.substr(TokenStart_, Position_ - TokenStart_));
  }
}

// Relies on the name kinds being numbered consecutively from tkIdentifier to tkQuotedName.
bool TExpressionParser::IsNameToken() const { return TokenKind_ >= tkIdentifier && TokenKind_ <= tkQuotedName; }

// A quoted or bracketed word never matches, so it can serve as a name. Only ASCII letters are
// folded, on both sides.
bool TExpressionParser::IsKeyword(std::string_view word) const {
  if (TokenKind_ != tkIdentifier || TextSize_ == 0) return false;
  std::string_view token = std::string_view(TextCopy_).substr(TokenStart_, Position_ - TokenStart_);
  if (token.size() != word.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(token[i]);
    unsigned char b = static_cast<unsigned char>(word[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// Call while the expression's first token is current.
void TExpressionParser::MarkExpressionStart() { MarkedStart_ = TokenStart_; }

// The text runs up to the end of the token before the current one. For a + b , c marked at a, with
// the comma current, PreviousEnd_ is 5 and the result is a + b. It is empty without a mark.
std::string TExpressionParser::GetMarkedText() const {
  if (TextSize_ == 0 || MarkedStart_ < 0 || PreviousEnd_ < MarkedStart_) return {};
  return StripLineBreaks(std::string_view(TextCopy_).substr(MarkedStart_, PreviousEnd_ - MarkedStart_));
}

}  // namespace kiri
