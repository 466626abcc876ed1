/*
 * Carries spoken text from the program to one back end held for the whole process. The free
 * functions convert code page 932 to UTF-8 and call the object in Slot, which is filled on first
 * use if it is empty. A scoped recorder moves the Slot content onto a stack and puts it back at
 * its end, so recorders have to end in reverse order of their creation. The shared state has no
 * lock.
 */
#include "platform/voice/Speech.h"

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

class SilentSpeech : public SpeechBackend {
 public:
  bool CanSpeak() const override { return false; }
  void Speak(const std::string&, bool) override {}
  void Stop() override {}
  const char* Name() const override { return "silent"; }
};

class RecordingSpeech : public SpeechBackend {
 public:
  explicit RecordingSpeech(std::string path) : path_(std::move(path)) {}
  bool CanSpeak() const override { return true; }
  void Speak(const std::string& utf8, bool) override {
    // A line break inside the text would split one utterance over two lines.
    std::string line;
    line.reserve(utf8.size() + 1);
    // Each CR and each LF becomes one space, so "a\r\nb" is written as "a", two spaces and "b" on
    // a single line.
    for (char c : utf8) line += (c == '\r' || c == '\n') ? ' ' : c;
    line += '\n';
    os::AppendToRealFile(path_, line);
  }
  void Stop() override {}
  const char* Name() const override { return "recording"; }

 private:
  std::string path_;
};

// The few entries of libspeechd we call, declared here so that nothing of it is
// needed to build. SPDConnection is opaque to us.
struct SpdConnection;
using SpdOpen = SpdConnection* (*)(const char*, const char*, const char*, int);
using SpdSay = int (*)(SpdConnection*, int, const char*);
using SpdStop = int (*)(SpdConnection*);
using SpdClose = void (*)(SpdConnection*);
using SpdSetLanguage = int (*)(SpdConnection*, const char*);
constexpr int kSpdModeSingle = 0;
constexpr int kSpdPriorityText = 3;  // SPD_TEXT: queued, cancelled by stop

class SpeechDispatcher : public SpeechBackend {
 public:
  static std::unique_ptr<SpeechBackend> Open() {
    // RTLD_LOCAL keeps the library's symbols out of later lookups; the entries are reached by
    // dlsym alone.
    void* lib = dlopen("libspeechd.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto spdOpen = reinterpret_cast<SpdOpen>(dlsym(lib, "spd_open"));
    auto say = reinterpret_cast<SpdSay>(dlsym(lib, "spd_say"));
    auto chr = reinterpret_cast<SpdSay>(dlsym(lib, "spd_char"));
    auto stop = reinterpret_cast<SpdStop>(dlsym(lib, "spd_cancel"));
    auto close = reinterpret_cast<SpdClose>(dlsym(lib, "spd_close"));
    auto lang = reinterpret_cast<SpdSetLanguage>(dlsym(lib, "spd_set_language"));
    // The language entry is not among the required ones: without it speech still works, in the
    // service's own default language.
    if (!spdOpen || !say || !chr || !stop || !close) {
      dlclose(lib);
      return nullptr;
    }
    SpdConnection* conn = spdOpen("kiriwanokarte", "main", nullptr, kSpdModeSingle);
    if (!conn) {
      dlclose(lib);
      return nullptr;
    }
    if (lang) lang(conn, "ja");
    // The constructor is private, so make_unique could not call it. An object exists only once the
    // library and the connection are both there, which is why the destructor tests neither.
    auto s = std::unique_ptr<SpeechDispatcher>(new SpeechDispatcher);
    s->lib_ = lib;
    s->conn_ = conn;
    s->say_ = say;
    s->char_ = chr;
    s->stop_ = stop;
    s->close_ = close;
    return s;
  }
  ~SpeechDispatcher() override {
    // The connection goes first: close_ points into the library and cannot be called after
    // dlclose.
    close_(conn_);
    dlclose(lib_);
  }
  bool CanSpeak() const override { return true; }
  void Speak(const std::string& utf8, bool oneChar) override {
    (oneChar ? char_ : say_)(conn_, kSpdPriorityText, utf8.c_str());
  }
  void Stop() override { stop_(conn_); }
  const char* Name() const override { return "speech-dispatcher"; }

 private:
  SpeechDispatcher() = default;
  void* lib_ = nullptr;
  SpdConnection* conn_ = nullptr;
  SpdSay say_ = nullptr;
  SpdSay char_ = nullptr;
  SpdStop stop_ = nullptr;
  SpdClose close_ = nullptr;
};

// A null slot means that no back end is chosen yet, and CurrentSpeech then chooses one.
std::unique_ptr<SpeechBackend>& Slot() {
  static std::unique_ptr<SpeechBackend> current;
  return current;
}

std::unique_ptr<SpeechBackend> ChooseBackend() {
  // A variable that is set but empty counts as not set, and the choice goes on to the speech
  // service.
  if (const char* log = std::getenv("KIRI_VOICE_LOG"); log && *log) return MakeRecordingSpeech(log);
  if (auto spd = MakeSpeechDispatcher()) return spd;
  return MakeSilentSpeech();
}

// Installed recorders, innermost last, with the back end each one replaced.
std::vector<std::unique_ptr<SpeechBackend>>& SavedBackends() {
  static std::vector<std::unique_ptr<SpeechBackend>> saved;
  return saved;
}

}  // namespace

std::unique_ptr<SpeechBackend> MakeSilentSpeech() { return std::make_unique<SilentSpeech>(); }
std::unique_ptr<SpeechBackend> MakeRecordingSpeech(std::string utf8Path) {
  return std::make_unique<RecordingSpeech>(std::move(utf8Path));
}
std::unique_ptr<SpeechBackend> MakeSpeechDispatcher() { return SpeechDispatcher::Open(); }

SpeechBackend& CurrentSpeech() {
  auto& slot = Slot();
  if (!slot) slot = ChooseBackend();
  return *slot;
}

// The replaced back end is destroyed here, so a reference obtained earlier from CurrentSpeech is
// no longer valid.
void SpeechUseBackend(std::unique_ptr<SpeechBackend> backend) { Slot() = std::move(backend); }

bool SpeechCanSpeak() { return CurrentSpeech().CanSpeak(); }

void SpeechSpeak(std::string_view cp932) {
  if (!cp932.empty()) CurrentSpeech().Speak(Cp932ToUtf8(cp932), false);
}

void SpeechSpeakChar(std::string_view cp932) {
  if (!cp932.empty()) CurrentSpeech().Speak(Cp932ToUtf8(cp932), true);
}

void SpeechStop() { CurrentSpeech().Stop(); }

ScopedRecordingSpeech::ScopedRecordingSpeech(std::string utf8Path) {
  // The saved entry may be null when nothing has spoken yet. Restoring that null leaves the choice
  // to the next use.
  SavedBackends().push_back(std::move(Slot()));
  Slot() = MakeRecordingSpeech(std::move(utf8Path));
}

ScopedRecordingSpeech::~ScopedRecordingSpeech() {
  // The assignment destroys whatever is in the slot by then, the recorder or a back end installed
  // after it.
  Slot() = std::move(SavedBackends().back());
  SavedBackends().pop_back();
}

}  // namespace kiri
