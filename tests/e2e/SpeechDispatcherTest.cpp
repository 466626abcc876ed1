// The real voice path: a private speech-dispatcher (its own runtime folder, socket,
// configuration and log) with the espeak-ng module writing its audio through an
// ALSA file device; the program's voice layer speaks a menu announcement through
// it. The server's log shows the text handed to the synthesizer module, and sox
// shows that the audio written is not silence. Skipped with the reason where the
// machine lacks a piece.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/foundation/MainMenu.h"
#include "app/foundation/Voice.h"
#include "e2e/ProcessSupport.h"
#include "platform/text/Cp932.h"
#include "platform/voice/Speech.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::EnvWith;
using test::FindProgram;
using test::Process;
using test::RunToEnd;
using test::U8;
using test::WaitFor;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* const kModuleFolders[] = {"/usr/lib/speech-dispatcher-modules",
                                      "/usr/lib/x86_64-linux-gnu/speech-dispatcher-modules"};

TEST(RealVoicePath, AMenuAnnouncementReachesTheSynthesizerAndIsHeard) {
  const auto server = FindProgram("speech-dispatcher");
  if (!server) GTEST_SKIP() << "speech-dispatcher is not installed";
  std::string moduleFolder;
  for (const char* f : kModuleFolders)
    if (fs::exists(fs::path(f) / "sd_espeak-ng")) moduleFolder = f;
  if (moduleFolder.empty()) GTEST_SKIP() << "the espeak-ng module of speech-dispatcher is not installed";

  test::TempDir dir;
  const fs::path conf = dir.path() / "conf", log = dir.path() / "log", home = dir.path() / "home",
                 run = dir.path() / "run", audio = dir.path() / "audio.raw", socket = run / "speechd.sock";
  for (const fs::path& p : {conf / "modules", log, home, run}) fs::create_directories(p);
  fs::permissions(run, fs::perms::owner_all);
  // Log level 5 shows each text the server hands to its module; the module's audio
  // goes to ALSA, whose device (defined in the server's private HOME) writes a file.
  std::ofstream(conf / "speechd.conf") << "LogLevel 5\n"
                                       << "LogDir \"" << log.string() << "\"\n"
                                       << "AudioOutputMethod \"alsa\"\n"
                                       << "AudioALSADevice \"kirifile\"\n"
                                       << "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n"
                                       << "DefaultModule espeak-ng\n"
                                       << "DefaultLanguage \"ja\"\n";
  std::ofstream(conf / "modules" / "espeak-ng.conf") << "\n";
  std::ofstream(home / ".asoundrc") << "pcm.kirifile {\n  type file\n  slave.pcm \"null\"\n  file \""
                                    << audio.string() << "\"\n  format \"raw\"\n}\n";

  Process speechd({*server, "-s", "-t", "30", "-c", "unix_socket", "-S", socket.string(), "-C", conf.string(), "-m",
                   moduleFolder, "-L", log.string(), "-P", (run / "speechd.pid").string()},
                  EnvWith({{"HOME", home.string()}, {"XDG_RUNTIME_DIR", run.string()}}));
  ASSERT_TRUE(speechd.Started());
  if (!WaitFor([&] { return fs::exists(socket); }, std::chrono::seconds(20)))
    GTEST_SKIP() << "the private speech-dispatcher did not open its socket";

  setenv("SPEECHD_ADDRESS", ("unix_socket:" + socket.string()).c_str(), 1);
  std::unique_ptr<SpeechBackend> backend = MakeSpeechDispatcher();
  unsetenv("SPEECHD_ADDRESS");
  if (!backend) GTEST_SKIP() << "libspeechd.so.2 could not be loaded or could not connect";
  SpeechUseBackend(std::move(backend));

  // The announcement of the menu's schedule button, through the program's voice layer.
  const std::string text = ButtonAnnouncement(Utf8ToCp932(U8(u8"予約")), true);
  SoundYomi(text);

  // The server normalises the full-width blank; the words reach the module.
  const fs::path serverLog = log / "speech-dispatcher.log";
  auto sent = [&] {
    std::istringstream in(ReadAll(serverLog));
    std::string line;
    while (std::getline(in, line))
      if (line.find("Command sent to output module") != std::string::npos &&
          line.find(U8(u8"予約の")) != std::string::npos && line.find(U8(u8"確認")) != std::string::npos)
        return true;
    return false;
  };
  const bool reached = WaitFor(sent, std::chrono::seconds(20));
  // Audio is complete when the file stops growing.
  std::uintmax_t last = 0;
  WaitFor(
      [&] {
        const std::uintmax_t now = fs::exists(audio) ? fs::file_size(audio) : 0;
        const bool still = now > 0 && now == last;
        last = now;
        return still;
      },
      std::chrono::seconds(20));
  SpeechUseBackend(nullptr);
  speechd.Terminate();
  ASSERT_TRUE(reached) << "no line of the server's log hands the announcement to the module";

  const auto sox = FindProgram("sox");
  if (!sox) GTEST_SKIP() << "the text reached the synthesizer; sox is not installed to look at the audio";
  ASSERT_TRUE(fs::exists(audio)) << "the module wrote no audio";
  ASSERT_GT(fs::file_size(audio), 0u);
  // espeak-ng speaks 16-bit mono at 22050 Hz; "stat" reports on standard error.
  const std::string stat = RunToEnd({*sox, "-t", "raw", "-r", "22050", "-e", "signed", "-b", "16", "-c", "1",
                                     audio.string(), "-n", "stat"},
                                    EnvWith({}), true);
  const std::size_t at = stat.find("RMS     amplitude:");
  ASSERT_NE(at, std::string::npos) << stat;
  const double rms = std::stod(stat.substr(at + std::string("RMS     amplitude:").size()));
  EXPECT_GT(rms, 0.01) << "the audio is silence";
}

}  // namespace
}  // namespace kiri
