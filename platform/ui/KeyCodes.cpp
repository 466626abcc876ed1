/*
 * Translates keys between Qt key events and Windows virtual-key codes by way of constant tables.
 * VkFromQtKey tries the contiguous ranges first, then the keypad, fixed and punctuation tables,
 * then kana, and last the typed text, so an earlier step wins over a later one. QtKeyFromVk reads
 * the same three key tables backwards and also works out the text that the key types. No state is
 * kept between calls.
 */
#include "platform/ui/KeyCodes.h"

namespace kiri {
namespace {

// One table row, searched by qt in Find and by vk in QtKeyFromVk. Several rows may share a vk and
// the backward search takes the first, so row order matters: 9 gives Key_Tab because it stands
// before Key_Backtab.
struct Pair {
  int qt;
  int vk;
};

// Keys that are the same whatever the modifiers.
constexpr Pair kFixed[] = {
    {Qt::Key_Backspace, vk::Back},   {Qt::Key_Tab, vk::Tab},
    {Qt::Key_Backtab, vk::Tab},      {Qt::Key_Return, vk::Return},
    {Qt::Key_Enter, vk::Return},     {Qt::Key_Shift, vk::Shift},
    {Qt::Key_Control, vk::Control},  {Qt::Key_Alt, vk::Menu},
    {Qt::Key_AltGr, vk::Menu},       {Qt::Key_Pause, vk::Pause},
    {Qt::Key_CapsLock, vk::Capital}, {Qt::Key_Eisu_toggle, vk::OemAttn},
    {Qt::Key_Eisu_Shift, vk::OemAttn},
    {Qt::Key_Hiragana_Katakana, vk::Kana}, {Qt::Key_Hiragana, vk::Kana},
    {Qt::Key_Katakana, vk::Kana},    {Qt::Key_Kana_Lock, vk::Kana},
    {Qt::Key_Kana_Shift, vk::Kana},  {Qt::Key_Zenkaku_Hankaku, vk::Kanji},
    {Qt::Key_Zenkaku, vk::Kanji},    {Qt::Key_Hankaku, vk::Kanji},
    {Qt::Key_Kanji, vk::Kanji},      {Qt::Key_Escape, vk::Escape},
    {Qt::Key_Henkan, vk::Convert},   {Qt::Key_Muhenkan, vk::NonConvert},
    {Qt::Key_Space, vk::Space},      {Qt::Key_PageUp, vk::Prior},
    {Qt::Key_PageDown, vk::Next},    {Qt::Key_End, vk::End},
    {Qt::Key_Home, vk::Home},        {Qt::Key_Left, vk::Left},
    {Qt::Key_Up, vk::Up},            {Qt::Key_Right, vk::Right},
    {Qt::Key_Down, vk::Down},        {Qt::Key_Print, vk::Snapshot},
    {Qt::Key_Insert, vk::Insert},    {Qt::Key_Delete, vk::Delete},
    {Qt::Key_Help, vk::Help},        {Qt::Key_Meta, 91},
    {Qt::Key_Super_L, 91},           {Qt::Key_Super_R, 92},
    {Qt::Key_Menu, 93},              {Qt::Key_NumLock, vk::NumLock},
    {Qt::Key_ScrollLock, vk::Scroll},
};

// The punctuation keys of the JIS layout, both characters of each key.
constexpr Pair kJisPunctuation[] = {
    {Qt::Key_Colon, vk::Oem1},          {Qt::Key_Asterisk, vk::Oem1},
    {Qt::Key_Semicolon, vk::OemPlus},   {Qt::Key_Plus, vk::OemPlus},
    {Qt::Key_Comma, vk::OemComma},      {Qt::Key_Less, vk::OemComma},
    {Qt::Key_Minus, vk::OemMinus},      {Qt::Key_Equal, vk::OemMinus},
    {Qt::Key_Period, vk::OemPeriod},    {Qt::Key_Greater, vk::OemPeriod},
    {Qt::Key_Slash, vk::Oem2},          {Qt::Key_Question, vk::Oem2},
    {Qt::Key_At, vk::Oem3},             {Qt::Key_QuoteLeft, vk::Oem3},
    {Qt::Key_BracketLeft, vk::Oem4},    {Qt::Key_BraceLeft, vk::Oem4},
    {Qt::Key_yen, vk::Oem5},            {Qt::Key_Bar, vk::Oem5},
    {Qt::Key_BracketRight, vk::Oem6},   {Qt::Key_BraceRight, vk::Oem6},
    {Qt::Key_AsciiCircum, vk::Oem7},    {Qt::Key_AsciiTilde, vk::Oem7},
    {Qt::Key_Backslash, vk::Oem102},    {Qt::Key_Underscore, vk::Oem102},
    // Shifted digit row of the JIS layout.
    {Qt::Key_Exclam, '1'},     {Qt::Key_QuoteDbl, '2'},   {Qt::Key_NumberSign, '3'},
    {Qt::Key_Dollar, '4'},     {Qt::Key_Percent, '5'},    {Qt::Key_Ampersand, '6'},
    {Qt::Key_Apostrophe, '7'}, {Qt::Key_ParenLeft, '8'},  {Qt::Key_ParenRight, '9'},
};

// Keypad keys other than digits.
constexpr Pair kKeypad[] = {
    {Qt::Key_Asterisk, vk::Multiply}, {Qt::Key_Plus, vk::Add},      {Qt::Key_Comma, vk::Separator},
    {Qt::Key_Minus, vk::Subtract},    {Qt::Key_Period, vk::Decimal}, {Qt::Key_Slash, vk::Divide},
    {Qt::Key_Enter, vk::Return},      {Qt::Key_Return, vk::Return},
};

// The kana of the JIS kana keyboard and their keys: half-width kana in code order
// from U+FF66 (ｦ) to U+FF9F (ﾟ), each with its key.
constexpr int kKanaKeys[] = {
    '0',  // ｦ
    '3', 'E', '4', '5', '6',  // ｧｨｩｪｫ
    '7', '8', '9', 'Z',       // ｬｭｮｯ
    vk::Oem5,                 // ｰ
    '3', 'E', '4', '5', '6',  // ｱｲｳｴｵ
    'T', 'G', 'H', vk::Oem1, 'B',         // ｶｷｸｹｺ
    'X', 'D', 'R', 'P', 'C',              // ｻｼｽｾｿ
    'Q', 'A', 'Z', 'W', 'S',              // ﾀﾁﾂﾃﾄ
    'U', 'I', '1', vk::OemComma, 'K',     // ﾅﾆﾇﾈﾉ
    'F', 'V', '2', vk::Oem7, vk::OemMinus,  // ﾊﾋﾌﾍﾎ
    'J', 'N', vk::Oem6, vk::Oem2, 'M',    // ﾏﾐﾑﾒﾓ
    '7', '8', '9',                        // ﾔﾕﾖ
    'O', 'L', vk::OemPeriod, vk::OemPlus, vk::Oem102,  // ﾗﾘﾙﾚﾛ
    '0', 'Y',                             // ﾜﾝ
    vk::Oem3, vk::Oem4,                   // ﾞﾟ
};
// KanaKey indexes the table straight from the code point, so it needs one entry for each of the 58
// codes.
static_assert(sizeof kKanaKeys / sizeof kKanaKeys[0] == 0xFF9F - 0xFF66 + 1);

// Full-width katakana in the order of the half-width ones above (ｦ to ﾝ).
constexpr char16_t kFullKatakana[] =
    u"ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン";

// The key a kana sits on, or 0. Half-width ｱ (U+FF71) has index 0xFF71 - 0xFF66 = 11, which holds
// '3'; あ (U+3042) becomes ア (U+30A2), found at the same index 11 of kFullKatakana.
int KanaKey(char16_t c) {
  if (c >= 0x3041 && c <= 0x3096) c = static_cast<char16_t>(c + 0x60);  // hiragana to katakana
  if (c >= 0xFF66 && c <= 0xFF9F) return kKanaKeys[c - 0xFF66];
  // The position in this string is the index into kKanaKeys, so both must keep the same order.
  // Composed voiced kana such as ガ are not in it and give 0.
  for (int i = 0; kFullKatakana[i]; ++i)
    if (kFullKatakana[i] == c) return kKanaKeys[i];
  return 0;
}

// Returns the first match. 0 can mean "not found" because no table maps a key to 0.
int Find(const Pair* table, std::size_t n, int qt) {
  for (std::size_t i = 0; i < n; ++i)
    if (table[i].qt == qt) return table[i].vk;
  return 0;
}

}  // namespace

int VkFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text) {
  const bool keypad = modifiers & Qt::KeypadModifier;
  // Qt reports Key_5 for both places; the keypad modifier decides between 96 + 5 = 101 and 48 + 5
  // = 53.
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return (keypad ? vk::Numpad0 : '0') + (qtKey - Qt::Key_0);
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return vk::F1 + (qtKey - Qt::Key_F1);
  // This must come before the punctuation table, which lists some of the same Qt keys: Key_Plus is
  // 107 with the modifier and 187 without. Keypad keys not listed, such as the arrows, go on to
  // kFixed.
  if (keypad)
    if (int v = Find(kKeypad, std::size(kKeypad), qtKey)) return v;
  if (int v = Find(kFixed, std::size(kFixed), qtKey)) return v;
  if (int v = Find(kJisPunctuation, std::size(kJisPunctuation), qtKey)) return v;
  // Kana typed on the kana keyboard: the key is the one the kana sits on.
  if (qtKey > 0xFF && qtKey <= 0xFFFF)
    if (int v = KanaKey(static_cast<char16_t>(qtKey))) return v;
  // Falls back to the typed character. An é is in no table but printable, so it becomes
  // ProcessKey; a lone control character or a longer text gives 0.
  if (text.size() == 1) {
    if (int v = KanaKey(text[0].unicode())) return v;
    if (text[0].isPrint()) return vk::ProcessKey;
  }
  return 0;
}

TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers) {
  TShiftState s = 0;
  if (modifiers & Qt::ShiftModifier) s |= ssShift;
  if (modifiers & Qt::AltModifier) s |= ssAlt;
  if (modifiers & Qt::ControlModifier) s |= ssCtrl;
  return s;
}

// The modifiers are filled in before the search, so a code found nowhere returns them with key 0
// and empty text.
QtKeyStroke QtKeyFromVk(int code, TShiftState shift) {
  QtKeyStroke k;
  if (shift & ssShift) k.modifiers |= Qt::ShiftModifier;
  if (shift & ssCtrl) k.modifiers |= Qt::ControlModifier;
  if (shift & ssAlt) k.modifiers |= Qt::AltModifier;
  const bool typing = !(shift & (ssCtrl | ssAlt));
  if (code >= 'A' && code <= 'Z') {
    k.key = Qt::Key_A + (code - 'A');
    // Lower-case ASCII lies 32 above upper case: code 65 types "a" (97), or "A" with Shift.
    if (typing) k.text = QChar((shift & ssShift) ? code : code + 32);
    return k;
  }
  if (code >= '0' && code <= '9') {
    k.key = Qt::Key_0 + (code - '0');
    if (typing) k.text = QChar(code);
    return k;
  }
  if (code >= vk::Numpad0 && code <= vk::Numpad0 + 9) {
    k.key = Qt::Key_0 + (code - vk::Numpad0);
    k.modifiers |= Qt::KeypadModifier;
    if (typing) k.text = QChar('0' + code - vk::Numpad0);
    return k;
  }
  if (code >= vk::F1 && code <= vk::F1 + 23) {
    k.key = Qt::Key_F1 + (code - vk::F1);
    return k;
  }
  // Return is left out so that code 13 stands for the main key, found in kFixed, without a keypad
  // modifier.
  for (const Pair& p : kKeypad)
    if (p.vk == code && code != vk::Return) {
      k.key = p.qt;
      k.modifiers |= Qt::KeypadModifier;
      if (typing) k.text = QChar(static_cast<char16_t>(p.qt));
      return k;
    }
  for (const Pair& p : kFixed)
    if (p.vk == code) {
      k.key = p.qt;
      if (code == vk::Space && typing) k.text = " ";
      // These four carry their control character even with Ctrl or Alt, unlike Space.
      if (code == vk::Return) k.text = "\r";
      if (code == vk::Tab) k.text = "\t";
      if (code == vk::Back) k.text = "\b";
      if (code == vk::Escape) k.text = QChar(27);
      return k;
    }
  // Punctuation: the unshifted character of the key, or the shifted one.
  for (std::size_t i = 0; i + 1 < std::size(kJisPunctuation); i += 2)
    if (kJisPunctuation[i].vk == code) {
      // Rows come in pairs, unshifted then shifted: 187 gives ";" or, with Shift, "+". The digit
      // rows at the end are not such pairs, but codes 48 to 57 have already returned above.
      k.key = kJisPunctuation[i + ((shift & ssShift) ? 1 : 0)].qt;
      if (typing) k.text = QChar(static_cast<char16_t>(k.key == Qt::Key_yen ? '\\' : k.key));
      return k;
    }
  return k;
}

}  // namespace kiri
