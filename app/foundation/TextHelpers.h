#pragma once
// Stateless helpers over code page 932 text that every window uses: comma lists
// (window parameters and results travel as such lists), separated and key=value
// lists, INI text held in a string, the settings-file reader and writer, character
// aware substring and length, padding, width conversion, number texts, the kana a
// key types and the fuzzy text match.
//
// Positions are 1-based. A comma list has no quoting: fields are the texts between
// commas; a text that is empty or holds only blanks and control characters is the
// empty list with no fields.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/data/Variant.h"
#include "platform/text/FuzzyMatch.h"  // FuzzyMatch(pattern, text), EFuzzyPatternError

namespace kiri {

// --- Lists ---------------------------------------------------------------------

// The n-th comma field; "" for n <= 0 or beyond the last field.
std::string CommaItemStr(std::string_view list, int n);
// Number of fields: 0 for the empty list, else commas + 1.
int CommaItemCount(std::string_view list);
// Number of the first field equal to value (exact bytes), 0 when none.
int CommaItemIndex(std::string_view value, std::string_view list);
// The n-th field of a list with another separator (a character, may be two-byte).
std::string SepItemStr(std::string_view list, std::string_view sep, int n);
int SepItemCount(std::string_view list, std::string_view sep);
// The value after "=" of the first "key=value" field whose key equals key; def when
// none or empty. A field "a=b=c" is looked up as "b=c" (key "b").
std::string KeyValueGet(std::string_view list, std::string_view key, std::string_view def);

// --- Text ----------------------------------------------------------------------

// Every occurrence of oldText replaced, left to right, replaced text not rescanned.
std::string StrAllReplace(std::string_view text, std::string_view oldText, std::string_view newText);
// Removes a leading double quote and then a trailing one (CSV fields).
std::string QuoteCut(std::string_view text);
// The rightmost width bytes of pad repeated width times followed by the number.
std::string NumPadStr(std::int64_t number, std::string_view pad, int width);
// count > 0: count characters from character start; count < 0: from character start
// to the end; count 0: from byte position start to the end (never inside a character).
std::string MbCopy(std::string_view text, int start, int count);
int MbLength(std::string_view text);                       // characters
std::string MbByteCut(std::string_view text, int maxBytes); // whole characters only
bool DigitChk(std::string_view text);                      // only "0123456789"; true for ""
// The digits and minus signs of text as an integer, 0 for none; EConvertError when
// a minus follows a digit or the number does not fit.
int NumStrToInt(std::string_view text);
std::string StrDef(std::string_view text, std::string_view def);
std::string ZenkakuHenkan(std::string_view text);          // full width, at most 255 bytes
std::string HankakuHenkan(std::string_view text);          // half width, at most 1023 bytes
// The half-width kana a virtual-key code types on the JIS kana keyboard, "" for others.
std::string VkKanaGet(int vk);

// --- Numbers and flags -------------------------------------------------------------

// Thousands separators: mode 1 "#,##0" (0 gives "0"), other modes "#,###" (0 gives "").
std::string NumCommaStr(std::int64_t value, int mode);
// A currency amount with thousands separators and no decimals; "" for zero unless showZero.
std::string CurrStr(bool showZero, double amount);

// Field values with a default for Null: the text, the integer, the currency amount,
// the Boolean ("True"/"False" or a number, non-zero true; other text raises EConvertError).
std::string VariantStrDef(const TVariant& value, const std::string& def);
std::int64_t VariantIntDef(const TVariant& value, std::int64_t def);
TCurrency VariantCurrDef(const TVariant& value, TCurrency def);
bool VariantBoolDef(const TVariant& value, bool def);
std::string BoolToNumStr(bool b);                          // "1" / "0"
std::string BoolToChkStr(bool b);                          // " ﾁｪｯｸ " / " ﾁｪｯｸ　ﾅｼ "

// --- INI text and files --------------------------------------------------------------

// The value of key in section of INI text (section without regard to case, key
// exact, first match); def when missing or empty.
std::string IniStrRead(std::string_view iniText, std::string_view section, std::string_view key,
                       std::string_view def);
// Sets key=value in section of INI text (rebuilt with CR LF after every line).
void IniStrWrite(std::string& iniText, std::string_view section, std::string_view key,
                 std::string_view value);
// A value of an INI file (system path); def when the file, section or key is
// missing or the value is empty. Reads the file at every call.
std::string IniRead(std::string_view fileName, std::string_view section, std::string_view key,
                    std::string_view def);
// Writes a value, creating file and section when needed; a failure is silent.
void IniWrite(std::string_view fileName, std::string_view section, std::string_view key,
              std::string_view value);

}  // namespace kiri
