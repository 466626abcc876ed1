#pragma once
// The speech layer: speak a text, speak one character, stop. Texts are code page
// 932 and become UTF-8 only here, on their way to the back end.
//
// Back ends, chosen once on first use (or by SpeechUseBackend):
//  - recording: when the environment variable KIRI_VOICE_LOG names a file, every
//    text spoken is appended to it as one UTF-8 line (for tests and for checking
//    the program from outside); nothing is heard;
//  - speech-dispatcher: libspeechd.so.2 loaded by name at run time, so the program
//    neither needs it to build nor to start;
//  - silent: when neither is available. The program then works without speech.
// All calls come from the one user-interface thread.

#include <memory>
#include <string>
#include <string_view>

namespace kiri {

class SpeechBackend {
 public:
  virtual ~SpeechBackend() = default;
  // False when the back end cannot speak at all (the silent one).
  virtual bool CanSpeak() const = 0;
  // text: UTF-8. oneChar: spell the character rather than read it as a word.
  virtual void Speak(const std::string& utf8, bool oneChar) = 0;
  virtual void Stop() = 0;
  virtual const char* Name() const = 0;
};

std::unique_ptr<SpeechBackend> MakeSilentSpeech();
// Appends each text as one UTF-8 line to the file (real path, UTF-8).
std::unique_ptr<SpeechBackend> MakeRecordingSpeech(std::string utf8Path);
// nullptr when libspeechd.so.2 cannot be loaded or no connection can be opened.
std::unique_ptr<SpeechBackend> MakeSpeechDispatcher();

// The back end of the process: the one chosen on first use, or the one installed.
SpeechBackend& CurrentSpeech();
// Puts a back end in place of the current one (nullptr: choose again on next use).
void SpeechUseBackend(std::unique_ptr<SpeechBackend> backend);

// Convenience calls on the current back end; text in code page 932. Empty texts are not spoken.
bool SpeechCanSpeak();
void SpeechSpeak(std::string_view cp932);
void SpeechSpeakChar(std::string_view cp932);
void SpeechStop();

// Installs a recording back end for its lifetime and restores the previous choice after.
class ScopedRecordingSpeech {
 public:
  explicit ScopedRecordingSpeech(std::string utf8Path);
  ~ScopedRecordingSpeech();
  ScopedRecordingSpeech(const ScopedRecordingSpeech&) = delete;
  ScopedRecordingSpeech& operator=(const ScopedRecordingSpeech&) = delete;
};

}  // namespace kiri
