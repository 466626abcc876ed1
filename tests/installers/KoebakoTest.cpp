// Koebako: the dictionary goes into the first screen-reader folder that exists.

#include <gtest/gtest.h>

#include <QPointer>

#include "installers/KoebakoPF.h"
#include "platform/os/Os.h"
#include "support/WindowHarness.h"
#include "MediumFixture.h"

namespace kiri::inst {
namespace {

using test::P;
using test::ReadFileBytes;
using test::U8;
using test::WindowHarness;
namespace fs = std::filesystem;

// Runs the real TKoebakoF window against a throwaway medium and checks both the message it shows
// and the files on disk. The constructor lays out a dictionary and three configured reader
// folders; a test may then remove a part or make writes fail before it calls Run. Run shows the
// window, expects one OK message and returns its text, so the setup must be finished by then.
class Koebako : public ::testing::Test {
 protected:
  Koebako() : dic_(m.medium() / P(u8"DIC_１０万語記号付加")) {
    // The comma operator creates dic_ and its sub folder first, then yields the file path.
    test::WriteFileBytes((fs::create_directories(dic_ / "sub"), dic_ / "words.dic"), "words");
    test::WriteFileBytes(dic_ / "sub" / P(u8"記号.dic"), "marks");
    // Three configured folders: the first missing, the other two present.
    fs::create_directories(reader(2));
    fs::create_directories(reader(3));
    test::WriteSj(m.medium() / "Koebako.ini",
                  u8"[読み上げソフト]\r\n辞書フォルダ=~/readers/one,~/readers/two," +
                      std::u8string(reinterpret_cast<const char8_t*>(reader(3).c_str())) + u8"\r\n");
  }
  fs::path reader(int n) const { return m.home() / "readers" / (n == 1 ? "one" : n == 2 ? "two" : "three"); }

  // Runs the window; returns what it told.
  std::string Run() {
    QPointer<TKoebakoF> f = h.Show(new TKoebakoF());
    EXPECT_FALSE(WindowHarness::Alive(QPointer<TForm>(f.data()))) << "the window closes when done";
    EXPECT_EQ(h.Messages().size(), 1u);
    // The count check above does not stop the function, so an empty list must return here before
    // index 0 is read.
    if (h.Messages().empty()) return {};
    EXPECT_EQ(Cp932ToUtf8(h.Messages()[0].caption), U8(u8"確認"));
    EXPECT_EQ(h.Messages()[0].buttons, TMsgButtons::OK);
    return h.LastMessageUtf8();
  }

  // Declared first because dic_ is built from m.medium(); h comes last, so it is destroyed while
  // the medium still exists.
  test::Medium m;
  fs::path dic_;
  WindowHarness h;
};

TEST_F(Koebako, CopiesIntoTheFirstReaderFolderPresent) {
  EXPECT_EQ(ReaderFolderGet(), test::SystemPath(reader(2)));
  EXPECT_EQ(Run(), U8(u8"辞書 DIC_１０万語記号付加をコピー完了しました"));
  const fs::path copied = reader(2) / P(u8"DIC_１０万語記号付加");
  EXPECT_EQ(ReadFileBytes(copied / "words.dic"), "words");
  EXPECT_EQ(ReadFileBytes(copied / "sub" / P(u8"記号.dic")), "marks");
  // Copying must stop at the first folder present, so the later one stays empty.
  EXPECT_TRUE(fs::is_empty(reader(3)));
  EXPECT_FALSE(fs::exists(reader(1)));
}

TEST_F(Koebako, WithoutADictionaryFolderItSaysSo) {
  fs::remove_all(dic_);
  EXPECT_EQ(Run(), U8(u8"辞書 DIC_１０万語記号付加のパスがありませんでした。"));
  EXPECT_TRUE(fs::is_empty(reader(2)));
}

TEST_F(Koebako, WithoutAReaderFolderItSaysSo) {
  fs::remove_all(m.home() / "readers");
  fs::remove_all(reader(3));
  EXPECT_EQ(Run(), U8(u8"95reader/XpReaderのパスがありませんでした。"));
}

TEST_F(Koebako, AFailedCopyIsNoCompletion) {
  os::FaultyFileSystem faulty(os::RealFs());
  os::ScopedFileSystem scoped(faulty);
  faulty.FailAlways(os::Op::Write, 28 /* ENOSPC */);
  EXPECT_EQ(Run(), U8(u8"エラー、やり直してください"));
}

}  // namespace
}  // namespace kiri::inst
