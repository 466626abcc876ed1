// The real program Kiriwanokarte under a private X server (Xvfb): started with a
// temporary, empty HOME and the recording voice back end, driven by keys sent with xdotool,
// closed with its exit command; the voice log, the data folder and the automatic
// backup show what it did. Skipped when Xvfb or xdotool is missing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/ProcessSupport.h"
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

std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

bool HasLine(const fs::path& file, const std::string& text) {
  for (const auto& l : Lines(file))
    if (l == text) return true;
  return false;
}

// An X server of the test's own, on the first free display it finds.
class PrivateXServer {
 public:
  explicit PrivateXServer(const std::string& xvfb) {
    int fds[2];
    if (pipe(fds) != 0) return;
    server_.emplace(std::vector<std::string>{xvfb, "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
                                             "tcp"},
                    EnvWith({}), fds[1], std::vector<int>{3});
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string number;
    WaitFor(
        [&] {
          char c;
          while (read(fds[0], &c, 1) == 1) {
            if (c == '\n') return true;
            number += c;
          }
          return false;
        },
        std::chrono::seconds(20));
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  const std::string& Display() const { return display_; }

 private:
  std::optional<Process> server_;
  std::string display_;
};

class KiriwanokarteE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto xvfb = FindProgram("Xvfb");
    if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
    const auto xdotool = FindProgram("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed";
    xdotool_ = *xdotool;
    x_.emplace(*xvfb);
    if (x_->Display().empty()) GTEST_SKIP() << "Xvfb did not start";
    base_ = home_.path() / "kiriwano_karte";
    voiceLog_ = home_.path() / "voice.log";
    // What the desktop libraries keep to the end of a sanitizer build's program is
    // theirs; and Qt and GLib, not built with the thread sanitizer, hand data to
    // Qt's own D-Bus thread in ways the sanitizer cannot see (the program has no
    // threads of its own beside the window thread).
    suppressions_ = home_.path() / "lsan.supp";
    std::ofstream(suppressions_) << "leak:libdbus-1.so\nleak:libfontconfig.so\n";
    tsanSuppressions_ = home_.path() / "tsan.supp";
    std::ofstream(tsanSuppressions_) << "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6DBus.so\n"
                                     << "race:libQt6Widgets.so\nrace:libglib-2.0.so\n";
  }

  std::vector<std::string> Env() const {
    return EnvWith({{"HOME", home_.path().string()},
                    {"DISPLAY", x_->Display()},
                    {"QT_QPA_PLATFORM", "xcb"},
                    {"KIRI_VOICE_LOG", voiceLog_.string()},
                    {"XDG_RUNTIME_DIR", runtime_.path().string()},
                    {"LSAN_OPTIONS", "suppressions=" + suppressions_.string()},
                    {"TSAN_OPTIONS", "suppressions=" + tsanSuppressions_.string()}});
  }
  std::string XdoTool(std::vector<std::string> args) const {
    args.insert(args.begin(), xdotool_);
    return RunToEnd(args, Env());
  }
  // The id of the program's main window once it is shown.
  std::string MainWindow() const {
    std::string id;
    WaitFor(
        [&] {
          // Searching by a Japanese title depends on xdotool's locale: compare the names here.
          const std::string ids = XdoTool({"search", "--onlyvisible", "--classname", "Kiriwanokarte"});
          std::size_t start = 0;
          while (start < ids.size()) {
            std::size_t end = ids.find('\n', start);
            if (end == std::string::npos) end = ids.size();
            const std::string w = ids.substr(start, end - start);
            start = end + 1;
            if (!w.empty() && XdoTool({"getwindowname", w}).find(U8(u8"メイン画面")) != std::string::npos) {
              id = w;
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(30));
    return id;
  }
  bool Spoken(std::u8string_view text, std::chrono::milliseconds bound = std::chrono::seconds(20)) const {
    return WaitFor([&] { return HasLine(voiceLog_, U8(text)); }, bound);
  }

  test::TempDir home_;
  test::TempDir runtime_;
  fs::path suppressions_;
  fs::path tsanSuppressions_;
  std::optional<PrivateXServer> x_;
  std::string xdotool_;
  fs::path base_;
  fs::path voiceLog_;
};

TEST_F(KiriwanokarteE2E, StartsSpeaksTakesKeysAndBacksUpAtExit) {
  // A first start: HOME holds no base folder yet.
  ASSERT_FALSE(fs::exists(base_));
  Process program({KIRIWANOKARTE_PATH}, Env());
  ASSERT_TRUE(program.Started());
  const std::string window = MainWindow();
  ASSERT_FALSE(window.empty()) << "no main window appeared";
  ASSERT_TRUE(Spoken(u8"患者の　確認　この機能はまだありません")) << "the first announcement";
  EXPECT_TRUE(fs::exists(base_ / "kartedat" / "userTable.DAT"));
  EXPECT_TRUE(fs::exists(base_ / "kartedat" / "sejyutuTable.DAT"));
  EXPECT_TRUE(fs::exists(base_ / "kartekihon.dat")) << "the shipped files are installed";

  XdoTool({"windowfocus", "--sync", window});
  XdoTool({"key", "Tab"});
  EXPECT_TRUE(Spoken(u8"予約の　確認　この機能はまだありません")) << "Tab moves to the schedule button";

  // Exit through the file menu: Alt+F, then X. A busy machine may take a while to
  // open the menu: a try whose X came too early closes the menu again and retries.
  std::optional<int> status;
  for (int attempt = 0; attempt < 3 && !status; ++attempt) {
    XdoTool({"key", "alt+f"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    XdoTool({"key", "x"});
    status = program.Wait(std::chrono::seconds(10));
    if (!status) XdoTool({"key", "Escape"});
  }
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_EQ(*status, 0);

  // The automatic backup of this minute, one dated folder of twelve digits.
  std::vector<std::string> dated;
  if (fs::exists(base_ / "AutoBackUp"))
    for (const auto& e : fs::directory_iterator(base_ / "AutoBackUp")) dated.push_back(e.path().filename().string());
  ASSERT_EQ(dated.size(), 1u);
  EXPECT_EQ(dated[0].size(), 12u);
  EXPECT_EQ(dated[0].find_first_not_of("0123456789"), std::string::npos);
  EXPECT_TRUE(fs::exists(base_ / "AutoBackUp" / dated[0] / "kartedat" / "userTable.DAT"));

}

}  // namespace
}  // namespace kiri
