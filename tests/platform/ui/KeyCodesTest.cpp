#include "platform/ui/KeyCodes.h"

#include <gtest/gtest.h>

#include "KanaKeyCodes.h"

namespace kiri {
namespace {

struct KeyCase {
  int qtKey;
  Qt::KeyboardModifiers mods;
  const char16_t* text;
  int vk;
};

// The codes the windows compare, from the Qt events a JIS keyboard gives.
const KeyCase kKeys[] = {
    {Qt::Key_PageUp, Qt::NoModifier, u"", 33},
    {Qt::Key_PageDown, Qt::NoModifier, u"", 34},
    {Qt::Key_PageUp, Qt::AltModifier, u"", 33},
    {Qt::Key_End, Qt::NoModifier, u"", 35},
    {Qt::Key_Home, Qt::NoModifier, u"", 36},
    {Qt::Key_Left, Qt::NoModifier, u"", 37},
    {Qt::Key_Up, Qt::NoModifier, u"", 38},
    {Qt::Key_Right, Qt::NoModifier, u"", 39},
    {Qt::Key_Down, Qt::NoModifier, u"", 40},
    {Qt::Key_Return, Qt::NoModifier, u"\r", 13},
    {Qt::Key_Enter, Qt::KeypadModifier, u"\r", 13},
    {Qt::Key_Escape, Qt::NoModifier, u"\x1b", 27},
    {Qt::Key_Backspace, Qt::NoModifier, u"\b", 8},
    {Qt::Key_Delete, Qt::NoModifier, u"", 46},
    {Qt::Key_Tab, Qt::NoModifier, u"\t", 9},
    {Qt::Key_Backtab, Qt::ShiftModifier, u"", 9},
    {Qt::Key_Space, Qt::NoModifier, u" ", 32},
    {Qt::Key_F1, Qt::NoModifier, u"", 112},
    {Qt::Key_F6, Qt::NoModifier, u"", 117},
    {Qt::Key_Shift, Qt::ShiftModifier, u"", 16},
    {Qt::Key_Control, Qt::ControlModifier, u"", 17},
    // The digit row and the keypad digits are different keys.
    {Qt::Key_0, Qt::NoModifier, u"0", 48},
    {Qt::Key_7, Qt::NoModifier, u"7", 55},
    {Qt::Key_0, Qt::KeypadModifier, u"0", 96},
    {Qt::Key_7, Qt::KeypadModifier, u"7", 103},
    {Qt::Key_Minus, Qt::KeypadModifier, u"-", 109},
    {Qt::Key_Minus, Qt::NoModifier, u"-", 189},
    // Letters whatever the case typed.
    {Qt::Key_A, Qt::NoModifier, u"a", 65},
    {Qt::Key_A, Qt::ShiftModifier, u"A", 65},
    {Qt::Key_A, Qt::ControlModifier, u"\x01", 65},
    // JIS punctuation keys, both characters of each.
    {Qt::Key_Colon, Qt::NoModifier, u":", 186},
    {Qt::Key_Asterisk, Qt::ShiftModifier, u"*", 186},
    {Qt::Key_Semicolon, Qt::NoModifier, u";", 187},
    {Qt::Key_Plus, Qt::ShiftModifier, u"+", 187},
    {Qt::Key_At, Qt::NoModifier, u"@", 192},
    {Qt::Key_BracketLeft, Qt::NoModifier, u"[", 219},
    {Qt::Key_yen, Qt::NoModifier, u"\u00a5", 220},
    {Qt::Key_BracketRight, Qt::NoModifier, u"]", 221},
    {Qt::Key_AsciiCircum, Qt::NoModifier, u"^", 222},
    {Qt::Key_Backslash, Qt::NoModifier, u"\\", 226},
    {Qt::Key_Underscore, Qt::ShiftModifier, u"_", 226},
    {Qt::Key_QuoteDbl, Qt::ShiftModifier, u"\"", 50},
    // Input-method and kana keys.
    {Qt::Key_Zenkaku_Hankaku, Qt::NoModifier, u"", 25},
    {Qt::Key_Henkan, Qt::NoModifier, u"", 28},
    {Qt::Key_Muhenkan, Qt::NoModifier, u"", 29},
    {Qt::Key_Hiragana_Katakana, Qt::NoModifier, u"", 21},
    // Kana typed on the kana keyboard: the key they sit on.
    {0, Qt::NoModifier, u"\uff71", 51},  // ｱ on 3
    {0, Qt::NoModifier, u"\uff79", 186}, // ｹ on :
    {0, Qt::NoModifier, u"\uff9c", 48},  // ﾜ on 0
    {0, Qt::NoModifier, u"\u30ed", 226}, // ロ on \ (ro)
    {0, Qt::NoModifier, u"\u3061", 65},  // ち on A
    {0x30CC, Qt::NoModifier, u"", 49},   // ヌ as a key code, on 1
    // Text the layout does not place.
    {0, Qt::NoModifier, u"\u6f22", 229},
    {0, Qt::NoModifier, u"", 0},
};

TEST(KeyCodes, QtEventsGiveTheVirtualKeyCodesOfAJapaneseKeyboard) {
  for (const KeyCase& k : kKeys)
    EXPECT_EQ(VkFromQtKey(k.qtKey, k.mods, QString::fromUtf16(k.text)), k.vk)
        << "Qt key 0x" << std::hex << k.qtKey << " text " << QString::fromUtf16(k.text).toStdString();
}

TEST(KeyCodes, EveryKanaKeyboardCodeSurvivesTheWayBackThroughQt) {
  // The 44 codes the kana keyboard types kana on, and the navigation keys.
  for (int code : kKanaKeyCodes) {
    const QtKeyStroke s = QtKeyFromVk(code, 0);
    EXPECT_EQ(VkFromQtKey(s.key, s.modifiers, s.text), code) << code;
    const QtKeyStroke shifted = QtKeyFromVk(code, ssShift);
    EXPECT_EQ(VkFromQtKey(shifted.key, shifted.modifiers, shifted.text), code) << "shift " << code;
  }
  for (int code : {8, 9, 13, 27, 32, 33, 34, 35, 36, 37, 38, 39, 40, 45, 46, 96, 105, 112, 123}) {
    const QtKeyStroke s = QtKeyFromVk(code, 0);
    EXPECT_EQ(VkFromQtKey(s.key, s.modifiers, s.text), code) << code;
  }
}

TEST(KeyCodes, ModifierState) {
  EXPECT_EQ(ShiftFromQt(Qt::ShiftModifier | Qt::ControlModifier), ssShift | ssCtrl);
  EXPECT_EQ(ShiftFromQt(Qt::AltModifier | Qt::KeypadModifier), ssAlt);
  EXPECT_EQ(ShiftFromQt(Qt::NoModifier), 0);
}

}  // namespace
}  // namespace kiri
