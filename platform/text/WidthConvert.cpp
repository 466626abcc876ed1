#include "platform/text/WidthConvert.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/text/Cp932.h"

namespace kiri {

namespace {

// Transliterators are costly to build and not safe to share between threads:
// one of each per thread.
icu::Transliterator& Make(const char* id, std::unique_ptr<icu::Transliterator>& slot) {
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    slot.reset(icu::Transliterator::createInstance(id, UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !slot) {
      std::fprintf(stderr, "ICU transliterator %s is missing: %s\n", id, u_errorName(status));
      std::abort();
    }
  }
  return *slot;
}

icu::Transliterator& ToFull() {
  thread_local std::unique_ptr<icu::Transliterator> t;
  return Make("Halfwidth-Fullwidth", t);
}
icu::Transliterator& ToHalf() {
  thread_local std::unique_ptr<icu::Transliterator> t;
  return Make("Fullwidth-Halfwidth", t);
}

std::string ToCp932(const icu::UnicodeString& u) {
  std::string utf8;
  u.toUTF8String(utf8);
  return Utf8ToCp932(utf8);
}

}  // namespace

std::string ToFullWidth(std::string_view cp932) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(Cp932ToUtf8(cp932));
  ToFull().transliterate(u);
  // A mark that did not combine with the kana before it stays a mark of its own
  // (code page 932 has no combining marks): ﾞ is ゛, ｶﾟ is カ゜.
  u.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x3099)), icu::UnicodeString(static_cast<UChar32>(0x309B)));
  u.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x309A)), icu::UnicodeString(static_cast<UChar32>(0x309C)));
  return ToCp932(u);
}

std::string ToHalfWidth(std::string_view cp932) {
  // Half-width ASCII and kana are already as narrow as they get.
  if (IsAsciiText(cp932)) return std::string(cp932);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(Cp932ToUtf8(cp932));
  // The spacing marks ゛ ゜ have half-width forms too.
  u.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x309B)), icu::UnicodeString(static_cast<UChar32>(0xFF9E)));
  u.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x309C)), icu::UnicodeString(static_cast<UChar32>(0xFF9F)));
  ToHalf().transliterate(u);
  // ￥ narrows to ¥ and ￣ to the macron ¯ (or the overline ‾): code page 932 writes
  // them as its 0x5C and 0x7E, and has no form at all for the macron.
  u.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x00A5)), icu::UnicodeString(static_cast<UChar32>(0x5C)));
  u.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x00AF)), icu::UnicodeString(static_cast<UChar32>(0x7E)));
  u.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x203E)), icu::UnicodeString(static_cast<UChar32>(0x7E)));
  return ToCp932(u);
}

}  // namespace kiri
