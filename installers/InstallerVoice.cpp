/*
 * Turns a key released in the licence memo into speech. MemoKeyYomi finds the caret's line and the
 * offset in it, MemoEcho decides from these alone what to say, and the parts are then spoken in
 * order. Keeping the decision apart from the speech calls lets it be checked without a window.
 */
#include "installers/InstallerVoice.h"

#include <algorithm>

#include "platform/text/Cp932.h"
#include "platform/ui/Controls.h"
#include "platform/ui/KeyCodes.h"
#include "platform/voice/Speech.h"

namespace kiri::inst {
namespace {

// The whole character starting at byte i ("" at the end).
std::string CharAt(std::string_view s, int i) {
  // The caret at the end of a line comes here with i equal to the size; the empty result is then
  // dropped by add in MemoEcho.
  if (i < 0 || static_cast<std::size_t>(i) >= s.size()) return std::string();
  return std::string(s.substr(static_cast<std::size_t>(i), CharLenAt(s, static_cast<std::size_t>(i))));
}

// The whole character ending at byte i ("" at the start).
std::string CharBefore(std::string_view s, int i) {
  const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(std::max(i, 0)), s.size());
  std::size_t start = 0, last = std::string::npos;
  // Walks from the start of the line, because in code page 932 a byte seen from behind does not
  // tell whether it is a whole character or a second byte. For "aア" and i = 3 the steps are 0, 1,
  // 3, and bytes 1 to 2 are returned.
  while (start < end) {
    last = start;
    start = NextCharPos(s, start);
  }
  return last == std::string::npos ? std::string() : std::string(s.substr(last, start - last));
}

}  // namespace

void SoundYomi(std::string_view text) { SpeechSpeak(text); }
void SoundStop() { SpeechStop(); }

std::vector<EchoPart> MemoEcho(std::string_view line, int caret, int key) {
  std::vector<EchoPart> out;
  const int len = static_cast<int>(line.size());
  const int c = std::clamp(caret, 0, len);
  auto add = [&](std::string text, bool oneChar) {
    if (!text.empty()) out.push_back({std::move(text), oneChar});
  };
  if (key == vk::Up || key == vk::Down) {
    add(std::string(line.substr(static_cast<std::size_t>(c))), false);
  } else if (key == vk::Left || key == vk::Right) {
    // On an empty line both ends coincide and only the line start is told. In "ab", caret 0 gives
    // "行頭 " and "a", caret 2 just "行末 ".
    if (c == 0)
      add("行頭 "_sj, false);
    else if (c == len)
      add("行末 "_sj, false);
    add(CharAt(line, c), true);
  } else if (key != vk::Tab) {
    add(CharBefore(line, c), false);
  }
  return out;
}

void MemoKeyYomi(const TMemo& memo, int key) {
  if (!SpeechCanSpeak()) return;
  try {
    // Stops once, before the parts: stopping between them would cut off "行頭 " before its
    // character.
    SoundStop();
    const int caret = memo.SelStart();
    const int line = memo.LineFromChar(caret);
    for (const EchoPart& p : MemoEcho(memo.Line(line), caret - memo.LineIndex(line), key)) {
      if (p.oneChar)
        SpeechSpeakChar(p.text);
      else
        SpeechSpeak(p.text);
    }
  } catch (...) {
    // Key echo never disturbs the window.
  }
}

}  // namespace kiri::inst
