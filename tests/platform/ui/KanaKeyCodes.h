#pragma once
// The virtual-key codes on which the JIS kana keyboard types its 44 basic kana
// (ｱ to ﾜ), as the windows' kana jumps compare them.
namespace kiri {
inline constexpr int kKanaKeyCodes[] = {51, 69, 52,  53,  54,  84, 71,  72,  186, 66, 88, 68, 82, 80, 67,
                                        81, 65, 90,  87,  83,  85, 73,  49,  188, 75, 70, 86, 50, 222, 189,
                                        74, 78, 221, 191, 77,  55, 56,  57,  79,  76, 190, 187, 226, 48};
}
