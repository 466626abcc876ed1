/*
 * Works on code page 932 bytes: splits and searches lists, cuts and pads text, formats numbers,
 * and reads or edits INI text. The list functions go through ItemStr and ItemCount; these and
 * StrAllReplace rely on FindAtChar, which steps by whole characters. The INI text functions split
 * the text into lines, find the section and then the key, while IniRead and IniWrite leave that to
 * TIniFile. Nothing is kept between calls.
 */
#include "app/foundation/TextHelpers.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/data/DatabaseError.h"
#include "platform/text/Cp932.h"
#include "platform/textfile/IniFile.h"
#include "platform/text/StringList.h"
#include "platform/text/WidthConvert.h"

namespace kiri {

namespace {

// Empty, or only blanks and control characters: the empty list.
bool IsBlankText(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up, as in Japanese text, would be
  // negative and count as blanks.
  for (char c : s)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// First occurrence of needle at or after from that starts on a character of its
// own; npos when none. An empty needle is never found.
std::size_t FindAtChar(std::string_view s, std::string_view needle, std::size_t from = 0) {
  if (needle.empty()) return std::string_view::npos;
  // The walk starts at the beginning even for a later from, because only stepping from there tells
  // first bytes from second ones. The second byte of "ソ" (0x83 0x5C) must not match "\".
  std::size_t i = 0;
  while (i < from && i < s.size()) i = NextCharPos(s, i);
  for (; i + needle.size() <= s.size(); i = NextCharPos(s, i))
    if (s.compare(i, needle.size(), needle) == 0) return i;
  return std::string_view::npos;
}

// The n-th field: the separator is searched character by character.
std::string ItemStr(std::string_view list, std::string_view sep, int n) {
  std::string_view rest = list;
  std::string_view result;
  // Each pass cuts one field off rest. For "a,b,c" and n = 2, result is "a", then "b". For n = 3
  // the third search fails while n is 1, so the remaining "c" is the field; for n = 4, n is still
  // 2 there and the result is empty.
  while (n > 0) {
    std::size_t at = FindAtChar(rest, sep);
    if (at == std::string_view::npos) return n == 1 ? std::string(rest) : std::string();
    result = rest.substr(0, at);
    rest = rest.substr(at + sep.size());
    --n;
  }
  return std::string(result);
}

int ItemCount(std::string_view list, std::string_view sep) {
  if (IsBlankText(list)) return 0;
  int count = 1;
  // Separators are counted, so empty fields count too: "a,,b" has 3 fields and "a," has 2.
  for (std::size_t at = FindAtChar(list, sep); at != std::string_view::npos; at = FindAtChar(list, sep, at + sep.size()))
    ++count;
  return count;
}

// The lines of INI text (CR LF, LF or CR; a final line break adds no empty line).
std::vector<std::string> SplitLines(std::string_view text) {
  TStringList lines;
  lines.SetText(text);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(lines.Count()));
  for (int i = 0; i < lines.Count(); ++i) out.push_back(lines.Strings(i));
  return out;
}

bool IsSectionLine(std::string_view line, std::string_view section) {
  std::size_t b = 0;
  std::size_t e = line.size();
  while (b < e && static_cast<unsigned char>(line[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(line[e - 1]) <= ' ') --e;
  // Blanks around the brackets are ignored but not those inside: " [Main] " matches section
  // "main", "[ Main]" does not.
  std::string wanted = "[" + std::string(section) + "]";
  return SameTextAscii(line.substr(b, e - b), wanted);
}

// The key of a "key=value" line, or false when the line has no "=".
bool LineKey(std::string_view line, std::string_view& key) {
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  // Blanks stay part of the key, so "k =v" has the key "k ". The view is valid only while the
  // line's text is unchanged.
  key = line.substr(0, eq);
  return true;
}

std::string GroupThousands(std::int64_t value) {
  bool negative = value < 0;
  // Through unsigned so that the smallest value has a magnitude too.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one at
    // i = 1 (6 left) and i = 4 (3 left). Without i > 0, "123" would become ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

}  // namespace

// --- Lists ---------------------------------------------------------------------

std::string CommaItemStr(std::string_view list, int n) { return ItemStr(list, ",", n); }

int CommaItemCount(std::string_view list) { return ItemCount(list, ","); }

int CommaItemIndex(std::string_view value, std::string_view list) {
  int count = CommaItemCount(list);
  for (int i = 1; i <= count; ++i)
    if (CommaItemStr(list, i) == value) return i;
  return 0;
}

std::string SepItemStr(std::string_view list, std::string_view sep, int n) { return ItemStr(list, sep, n); }

int SepItemCount(std::string_view list, std::string_view sep) { return ItemCount(list, sep); }

std::string KeyValueGet(std::string_view list, std::string_view key, std::string_view def) {
  int count = CommaItemCount(list);
  for (int i = 1; i <= count; ++i) {
    std::string field = CommaItemStr(list, i);
    std::string_view f = field;
    std::size_t eq = f.find('=');
    if (eq == std::string_view::npos) continue;  // no key at all
    // "a=b=c" is looked up by the word between the two signs.
    if (f.find('=', eq + 1) != std::string_view::npos) {
      f = f.substr(eq + 1);
      eq = f.find('=');
    }
    if (f.substr(0, eq) == key) {
      std::string_view value = f.substr(eq + 1);
      // The first matching key ends the search even when its value is empty; a later field with
      // the same key is not looked at.
      return value.empty() ? std::string(def) : std::string(value);
    }
  }
  return std::string(def);
}

// --- Text ----------------------------------------------------------------------

std::string StrAllReplace(std::string_view text, std::string_view oldText, std::string_view newText) {
  if (oldText.empty()) return std::string(text);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = FindAtChar(text, oldText); at != std::string_view::npos;
       at = FindAtChar(text, oldText, from)) {
    out.append(text.substr(from, at - from));
    out.append(newText);
    // Searching on behind the match means a newText that contains oldText cannot loop.
    from = at + oldText.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string QuoteCut(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::string(text);
  text.remove_prefix(1);
  if (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

std::string NumPadStr(std::int64_t number, std::string_view pad, int width) {
  if (width <= 0) return std::string();
  std::string all;
  // More padding is made than needed, then cut from the left: 7 with pad "0" and width 3 is
  // "0007", then "007". A longer number loses its leading digits, 12345 giving "345".
  for (int i = 0; i < width; ++i) all.append(pad);
  all += std::to_string(number);
  std::size_t want = static_cast<std::size_t>(width);
  if (all.size() <= want) return all;
  // The cut must not start on the second byte of a two-byte pad character.
  std::size_t start = all.size() - want;
  // The result can fall short of width: a two-byte pad, width 2 and number 7 make 5 bytes, start
  // is 3, p stops at 4 and only "7" remains.
  std::size_t p = 0;
  while (p < start) p = NextCharPos(all, p);
  return all.substr(p);
}

std::string MbCopy(std::string_view text, int start, int count) {
  if (count == 0) {
    // A byte position; one inside a character moves on to the next character.
    std::size_t from = start <= 1 ? 0 : static_cast<std::size_t>(start - 1);
    if (from >= text.size()) return std::string();
    std::size_t p = 0;
    while (p < from) p = NextCharPos(text, p);
    return std::string(text.substr(p));
  }
  // Here start counts characters: for "あいう", start 2 and count 1, p is 2, e is 4 and the result is
  // "い". A start below 1 acts as 1.
  std::size_t p = 0;
  for (int c = 1; c < start && p < text.size(); ++c) p = NextCharPos(text, p);
  if (count < 0) return std::string(text.substr(p));
  std::size_t e = p;
  for (int c = 0; c < count && e < text.size(); ++c) e = NextCharPos(text, e);
  return std::string(text.substr(p, e - p));
}

int MbLength(std::string_view text) { return static_cast<int>(CharCount(text)); }

std::string MbByteCut(std::string_view text, int maxBytes) {
  // A negative limit must stop here, since the cast below would turn it into a huge one.
  if (maxBytes <= 0) return std::string();
  return std::string(CutAtCharBoundary(text, static_cast<std::size_t>(maxBytes)));
}

bool DigitChk(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int NumStrToInt(std::string_view text) {
  // Digits and minus signs are below 0x40, so they never stand as second bytes.
  std::string kept;
  for (char c : text)
    if ((c >= '0' && c <= '9') || c == '-') kept += c;
  if (kept.empty()) return 0;
  std::size_t i = kept[0] == '-' ? 1 : 0;
  // At least one digit is needed, so "-" alone is invalid. The limit of 10 digits, leading zeros
  // included, keeps value far inside 64 bits until the range test.
  bool valid = i < kept.size() && kept.size() - i <= 10;
  std::int64_t value = 0;
  for (; valid && i < kept.size(); ++i) {
    if (kept[i] < '0' || kept[i] > '9') valid = false;
    else value = value * 10 + (kept[i] - '0');
  }
  // The sign is applied before the range test, so "-2147483648" is accepted while "2147483648" is
  // not.
  if (kept[0] == '-') value = -value;
  if (!valid || value < INT32_MIN || value > INT32_MAX)
    throw EConvertError("'" + kept + "' is not a valid integer value");
  return static_cast<int>(value);
}

std::string StrDef(std::string_view text, std::string_view def) {
  return std::string(text.empty() ? def : text);
}

std::string ZenkakuHenkan(std::string_view text) {
  return std::string(CutAtCharBoundary(ToFullWidth(text), 255));
}

std::string HankakuHenkan(std::string_view text) {
  return std::string(CutAtCharBoundary(ToHalfWidth(text), 1023));
}

std::string VkKanaGet(int vk) {
  static const int kCodes[] = {51, 69, 52,  53,  54,  84, 71,  72,  186, 66, 88, 68, 82, 80, 67,
                               81, 65, 90,  87,  83,  85, 73,  49,  188, 75, 70, 86, 50, 222, 189,
                               74, 78, 221, 191, 77,  55, 56,  57,  79,  76, 190, 187, 226, 48};
  static_assert(sizeof kCodes / sizeof kCodes[0] == 44);
  const std::string& kana = "ｱ,ｲ,ｳ,ｴ,ｵ,ｶ,ｷ,ｸ,ｹ,ｺ,ｻ,ｼ,ｽ,ｾ,ｿ,ﾀ,ﾁ,ﾂ,ﾃ,ﾄ,ﾅ,ﾆ,ﾇ,ﾈ,ﾉ,ﾊ,ﾋ,ﾌ,ﾍ,ﾎ,ﾏ,ﾐ,ﾑ,ﾒ,ﾓ,ﾔ,ﾕ,ﾖ,ﾗ,ﾘ,ﾙ,ﾚ,ﾛ,ﾜ"_sj;
  // The two lists run in step: kCodes[i] belongs to field i + 1 of kana, so 51 at index 0 gives
  // "ｱ". Changes must keep both in the same order.
  for (int i = 0; i < 44; ++i)
    if (kCodes[i] == vk) return CommaItemStr(kana, i + 1);
  return std::string();
}

// --- Numbers and flags -------------------------------------------------------------

std::string NumCommaStr(std::int64_t value, int mode) {
  if (value == 0) return mode == 1 ? "0" : "";
  return GroupThousands(value);
}

std::string CurrStr(bool showZero, double amount) {
  // Only an exact zero is left out; the test comes before the rounding, so 0.4 still gives "0".
  if (amount == 0 && !showZero) return std::string();
  return GroupThousands(std::llround(amount));
}

std::string BoolToNumStr(bool b) { return b ? "1" : "0"; }

std::string BoolToChkStr(bool b) { return b ? " ﾁｪｯｸ "_sj : " ﾁｪｯｸ　ﾅｼ "_sj; }

// --- INI text and files --------------------------------------------------------------

std::string IniStrRead(std::string_view iniText, std::string_view section, std::string_view key,
                       std::string_view def) {
  std::vector<std::string> lines = SplitLines(iniText);
  std::size_t i = 0;
  while (i < lines.size() && !IsSectionLine(lines[i], section)) ++i;
  // The first ++i steps past the header. When no section matched, i is then beyond the end, the
  // loop is skipped and def is returned.
  for (++i; i < lines.size() && !(lines[i].size() > 0 && lines[i][0] == '['); ++i) {
    std::string_view lineKey;
    if (LineKey(lines[i], lineKey) && lineKey == key) {
      std::string value = lines[i].substr(lineKey.size() + 1);
      return value.empty() ? std::string(def) : value;
    }
  }
  return std::string(def);
}

void IniStrWrite(std::string& iniText, std::string_view section, std::string_view key, std::string_view value) {
  std::vector<std::string> lines = SplitLines(iniText);
  std::string entry = std::string(key) + "=" + std::string(value);
  std::size_t header = 0;
  while (header < lines.size() && !IsSectionLine(lines[header], section)) ++header;
  if (header == lines.size()) {
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(std::move(entry));
  } else {
    std::size_t i = header + 1;
    bool replaced = false;
    for (; i < lines.size() && !(lines[i].size() > 0 && lines[i][0] == '['); ++i) {
      std::string_view lineKey;
      if (LineKey(lines[i], lineKey) && lineKey == key) {
        lines[i] = std::move(entry);
        replaced = true;
        break;
      }
    }
    // A new key goes directly under the header, which keeps it inside the section without looking
    // for the section's end.
    if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(header) + 1, std::move(entry));
  }
  // Cleared only now, when section, key and value have been copied, so they may be views into
  // iniText itself.
  iniText.clear();
  for (const std::string& line : lines) {
    iniText += line;
    iniText += "\r\n";
  }
}

std::string IniRead(std::string_view fileName, std::string_view section, std::string_view key,
                    std::string_view def) {
  return TIniFile(std::string(fileName)).ReadString(section, key, def);
}

void IniWrite(std::string_view fileName, std::string_view section, std::string_view key, std::string_view value) {
  // Only EIniFileException is held back; other exceptions still reach the caller.
  try {
    TIniFile(std::string(fileName)).WriteString(section, key, value);
  } catch (const EIniFileException&) {
    // A settings file that cannot be written loses the value; the caller goes on.
  }
}

// The null test comes first, so the conversion runs only on a value that passes it; the three
// functions below work alike.
std::string VariantStrDef(const TVariant& value, const std::string& def) {
  return value.IsNullOrEmpty() ? def : value.AsString();
}

std::int64_t VariantIntDef(const TVariant& value, std::int64_t def) {
  return value.IsNullOrEmpty() ? def : value.AsInteger();
}

TCurrency VariantCurrDef(const TVariant& value, TCurrency def) {
  return value.IsNullOrEmpty() ? def : value.AsCurrency();
}

bool VariantBoolDef(const TVariant& value, bool def) {
  return value.IsNullOrEmpty() ? def : value.AsBoolean();
}

}  // namespace kiri
