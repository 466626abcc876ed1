#pragma once
// The installer's speech: speak without stopping what is being spoken, stop, and
// the key echo of the licence memo. Each window speaks its prepared announcement
// from its 50 ms timer (stop, then speak), as TForm::Announce does.

#include <string>
#include <string_view>
#include <vector>

namespace kiri {
class TMemo;
}

namespace kiri::inst {

void SoundYomi(std::string_view text);
void SoundStop();

struct EchoPart {
  std::string text;  // code page 932
  bool oneChar;      // spelled as one character
  bool operator==(const EchoPart&) const = default;
};
// What the licence memo says after a key: line is the caret's line, caret the bytes
// before the caret in it. Up and Down: the line from the caret (the whole line at
// its start); Left and Right: "行頭 " or "行末 " at the line's start or end, then
// the character at the caret; Tab: nothing; any other key the character before the caret.
std::vector<EchoPart> MemoEcho(std::string_view line, int caret, int key);
// The echo of a key released in the memo (stops speech first).
void MemoKeyYomi(const TMemo& memo, int key);

}  // namespace kiri::inst
