#pragma once
// Width conversion of Japanese text (code page 932 in and out), as the desktop's
// locale mapping does it: half-width ASCII and kana to full width (ｶﾞ becomes one
// ガ), and back (ガ becomes ｶﾞ). Characters without another width are kept.

#include <string>
#include <string_view>

namespace kiri {

std::string ToFullWidth(std::string_view cp932);
std::string ToHalfWidth(std::string_view cp932);

}  // namespace kiri
