/*
 * Checks what the speech functions write while a recorder is the current backend, and which
 * backend is current before and after. A ScopedRecordingSpeech takes over when it is made and
 * gives the earlier backend back when it ends. The backend is shared state, so tests that set it
 * with SpeechUseBackend set it again at their end.
 */
#include "platform/voice/Speech.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/text/Cp932.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Speech, RecordingAppendsEachTextAsOneUtf8Line) {
  test::TempDir dir;
  const std::string log = dir / "voice.log";
  {
    ScopedRecordingSpeech rec(log);
    EXPECT_TRUE(SpeechCanSpeak());
    SpeechSpeak("行頭 "_sj);
    SpeechSpeakChar("あ"_sj);
    SpeechSpeak("");              // nothing to say: no line
    SpeechSpeak("二行\r\nの文"_sj);  // one utterance stays one line
    SpeechStop();
    SpeechSpeak("\x82");          // a cut-off character becomes U+FFFD, never throws
  }
  // The line break turns into two spaces, one for the carriage return and one for the line feed;
  // the space after 行頭 is kept.
  EXPECT_EQ(ReadAll(log), std::string(Utf8View(u8"行頭 \nあ\n二行  の文\n\uFFFD\n")));
}

TEST(Speech, ScopedRecordersNestAndRestore) {
  test::TempDir dir;
  SpeechUseBackend(MakeSilentSpeech());
  EXPECT_FALSE(SpeechCanSpeak());
  {
    ScopedRecordingSpeech outer(dir / "a.log");
    {
      ScopedRecordingSpeech inner(dir / "b.log");
      SpeechSpeak("b");
    }
    SpeechSpeak("a");
  }
  EXPECT_STREQ(CurrentSpeech().Name(), "silent");
  EXPECT_EQ(ReadAll(dir / "a.log"), "a\n");
  EXPECT_EQ(ReadAll(dir / "b.log"), "b\n");
  SpeechUseBackend(nullptr);
}

TEST(Speech, EnvironmentVariableChoosesTheRecorder) {
  test::TempDir dir;
  const std::string log = dir / "env.log";
  // Must be set before the reset below, since the next use reads it.
  setenv("KIRI_VOICE_LOG", log.c_str(), 1);
  SpeechUseBackend(nullptr);  // choose again on next use
  SpeechSpeak("x");
  EXPECT_STREQ(CurrentSpeech().Name(), "recording");
  unsetenv("KIRI_VOICE_LOG");
  SpeechUseBackend(nullptr);
  EXPECT_EQ(ReadAll(log), "x\n");
  SpeechUseBackend(MakeSilentSpeech());
}

}  // namespace
}  // namespace kiri
