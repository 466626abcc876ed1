#pragma once
// Key codes as the windows compare them: Windows virtual-key codes, mapped from
// Qt's key events for a Japanese (JIS) keyboard. Digits of the numeric keypad get
// their own codes (96-105), apart from the digit row (48-57); the punctuation keys
// of the JIS layout get the OEM codes that the kana keyboard puts its kana on.

#include <QString>
#include <Qt>

namespace kiri {

// Modifier state of a key event.
enum TShiftFlag : int { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = int;

namespace vk {
constexpr int Back = 8, Tab = 9, Return = 13, Shift = 16, Control = 17, Menu = 18, Pause = 19,
              Capital = 20, Kana = 21, Kanji = 25, Escape = 27, Convert = 28, NonConvert = 29,
              Space = 32, Prior = 33, Next = 34, End = 35, Home = 36, Left = 37, Up = 38,
              Right = 39, Down = 40, Snapshot = 44, Insert = 45, Delete = 46, Help = 47,
              Numpad0 = 96, Multiply = 106, Add = 107, Separator = 108, Subtract = 109,
              Decimal = 110, Divide = 111, F1 = 112, F2 = 113, F3 = 114, F4 = 115, F5 = 116,
              F6 = 117, F7 = 118, F8 = 119, F9 = 120, F10 = 121, F11 = 122, F12 = 123,
              NumLock = 144, Scroll = 145,
              Oem1 = 186,       // : *
              OemPlus = 187,    // ; +
              OemComma = 188,   // , <
              OemMinus = 189,   // - =
              OemPeriod = 190,  // . >
              Oem2 = 191,       // / ?
              Oem3 = 192,       // @ `
              Oem4 = 219,       // [ {
              Oem5 = 220,       // yen |
              Oem6 = 221,       // ] }
              Oem7 = 222,       // ^ ~
              Oem102 = 226,     // \ _ (the ro key)
              ProcessKey = 229, // a key with text the layout does not place
              OemAttn = 240;    // eisu
}  // namespace vk

// The virtual-key code of a Qt key event; 0 for keys that have none.
int VkFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);
TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers);

// The other way, for sending keys in tests: the Qt key, the text it types
// (empty for keys that type nothing) and the keypad modifier for keypad codes.
struct QtKeyStroke {
  int key = 0;
  QString text;
  Qt::KeyboardModifiers modifiers;
};
QtKeyStroke QtKeyFromVk(int vk, TShiftState shift);

}  // namespace kiri
