// The installers' plain parts: helpers, the enciphered list, Shortcut.ini, desktop
// entries, the dictionary date rule and the licence memo's key echo.

#include <gtest/gtest.h>
#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <nettle/sha2.h>

#include <cstring>

#include "installers/Install.h"
#include "installers/InstallerFiles.h"
#include "installers/InstallerVoice.h"
#include "installers/ProductSetup.h"
#include "installers/SetupTeigi.h"
#include "platform/ui/KeyCodes.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "MediumFixture.h"

namespace kiri::inst {
namespace {

using test::P;
using test::Sj;
namespace fs = std::filesystem;

// Positions in these comma lists count from 1, which leaves 0 free to mean "not found" in
// CommaItemFind.
TEST(InstallerHelpers, ListsAndNumbers) {
  EXPECT_EQ(CommaFieldCount(""), 1) << "an empty list still counts one field";
  EXPECT_EQ(CommaFieldCount("a,,b,"), 4);
  EXPECT_EQ(CommaItemStr("a,,b,", 3), "b");
  // Item 4 is the empty field after the last comma, yet the positions outside the list below give
  // the same empty string. A caller that must tell the two apart has to compare with
  // CommaFieldCount.
  EXPECT_EQ(CommaItemStr("a,,b,", 4), "");
  EXPECT_EQ(CommaItemStr("a,b", 0), "");
  EXPECT_EQ(CommaItemStr("a,b", 3), "");
  EXPECT_EQ(CommaItemFind("TUVOR.ini", "prog,tuvor.INI"), 2) << "letter case does not count";
  EXPECT_EQ(CommaItemFind(Sj(u8"ａ.txt"), Sj(u8"Ａ.txt")), 0) << "full-width letters are not folded";
  EXPECT_EQ(CommaItemFind("x", "a,b"), 0);

  // The digits are gathered from wherever they stand, so "a1b2" gives 12. A minus behind the
  // digits makes the value negative, one in front of them is passed over, and a number too long
  // for 64 bits stops at INT64_MAX instead of wrapping.
  struct Case {
    const char* text;
    std::int64_t value;
  } cases[] = {{"20240101", 20240101}, {"", 0}, {"a1b2", 12}, {"12-", -12}, {"-12", 12}, {"abc", 0},
               {"99999999999999999999999", INT64_MAX}};
  for (const Case& c : cases) EXPECT_EQ(DigitStrToInt(c.text), c.value) << c.text;
}

// In code page 932 the second byte of a character can equal the backslash, so a path has to be
// walked by characters. A plain byte search would cut the first name below in the middle of its
// first character and return "x.desktop".
TEST(InstallerHelpers, PathsKeepTwoByteCharactersWhole) {
  const std::string hyou = Sj(u8"表");  // its second byte is 0x5C
  ASSERT_EQ(hyou.size(), 2u);
  // Checks the premise: with a character whose second byte is something else, the expectations
  // below would hold for a bytewise search too.
  ASSERT_EQ(hyou[1], '\\');
  EXPECT_EQ(ExtractFileName("\\a\\" + hyou + "x.desktop"), hyou + "x.desktop");
  // Separators become slashes, but the 0x5C inside the character has to stay, or the name would
  // turn into different text.
  EXPECT_EQ(DisplayPath("\\home\\" + hyou + "\\x"), "/home/" + hyou + "/x");
  EXPECT_EQ(FileExt("a.b\\Tuvor.INI"), "INI");
  // The dot belongs to the folder, and a dot counts only in the last part of the path.
  EXPECT_EQ(FileExt("a.b\\Kiriwanokarte"), "");
}

TEST(InstallerHelpers, IniKeyReadKeepsAnEmptyValue) {
  test::TempDir dir;
  test::WriteFileBytes(dir.path() / "a.ini", "[s]\r\nempty=\r\nfull=v\r\n");
  const std::string file = test::SystemPath(dir.path() / "a.ini");
  EXPECT_EQ(IniKeyRead(file, "s", "empty", "def"), "") << "an empty value stays empty";
  EXPECT_EQ(IniKeyRead(file, "s", "full", "def"), "v");
  EXPECT_EQ(IniKeyRead(file, "s", "missing", "def"), "def");
  // The added "x" names a file that does not exist; that gives the default just as a missing key
  // does, not an error.
  EXPECT_EQ(IniKeyRead(file + "x", "s", "full", "def"), "def");
}

// --- setupteigi.dat -----------------------------------------------------------------------

TEST(SetupTeigi, RoundTripOfCodePage932Names) {
  const std::string list = Sj(u8"Kiriwanokarte,表示.txt,Tuvor.ini");
  // The keys cover both ends of the accepted length, 1 byte and 56 bytes, the longest key nettle's
  // Blowfish takes; 57 bytes are refused in a later test.
  for (const std::string& key : {DefaultSetupTeigiKey(), std::string("k"), std::string(56, 'z')}) {
    const std::string bytes = SetupTeigiEncode(key, list);
    EXPECT_EQ(SetupTeigiDecode(key, bytes), list) << key;
    // The same key and list give different bytes each time, so a test cannot compare an encoded
    // list with a stored file and has to take it apart or decode it.
    EXPECT_NE(SetupTeigiEncode(key, list), bytes) << "each file gets a vector of its own";
  }
  // An empty list still has a body: by the layout checked below, 8 + 4 + 0 + 32 = 44 bytes, padded
  // to 48.
  EXPECT_EQ(SetupTeigiDecode("tovbarp", SetupTeigiEncode("tovbarp", "")), "");
}

// The layout, read with nettle's Blowfish directly: the password's bytes are the key.
TEST(SetupTeigi, GoldenLayout) {
  // The plain header takes 24 bytes: the mark at 0, the vector at 8 and a shortened digest at 16.
  // The cipher text starts at 24.
  const std::string bytes = SetupTeigiEncode("tovbarp", "a.exe,b.ini");
  ASSERT_EQ(bytes.substr(0, 8), "KIRISTD1");
  // 8 check + 4 length + 11 text + 32 digest = 55, padded to 56.
  ASSERT_EQ(bytes.size(), 24u + 56u);
  // The digest runs over the vector and then the cipher text, leaving out the mark and the
  // digest's own field, and the file keeps its first 8 bytes. It needs no key, which lets damage
  // be told from a wrong password.
  sha256_ctx sha;
  sha256_init(&sha);
  sha256_update(&sha, 8, reinterpret_cast<const std::uint8_t*>(bytes.data() + 8));
  sha256_update(&sha, 56, reinterpret_cast<const std::uint8_t*>(bytes.data() + 24));
  std::uint8_t digest[8];
  sha256_digest(&sha, 8, digest);
  EXPECT_EQ(std::memcmp(digest, bytes.data() + 16, 8), 0) << "the plain check of vector and cipher text";
  blowfish_ctx ctx;
  blowfish_set_key(&ctx, 7, reinterpret_cast<const std::uint8_t*>("tovbarp"));
  std::uint8_t iv[8];
  // The vector is copied because cbc_decrypt overwrites the one it is given while it works through
  // the blocks.
  std::memcpy(iv, bytes.data() + 8, 8);
  std::uint8_t plain[56];
  cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(blowfish_decrypt), 8, iv, 56, plain,
              reinterpret_cast<const std::uint8_t*>(bytes.data() + 24));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), 8), "SETUPTEI");
  // The length is stored with its lowest byte first, here 11, 0, 0, 0.
  EXPECT_EQ(plain[8] | plain[9] << 8 | plain[10] << 16 | plain[11] << 24, 11);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain) + 12, 11), "a.exe,b.ini");
  // Index 55 is 8 + 4 + 11 + 32, the single byte of padding.
  EXPECT_EQ(plain[55], 0);
}

TEST(SetupTeigi, WrongKeysAndDamageAreRefusedClearly) {
  const std::string bytes = SetupTeigiEncode("tovbarp", "a.exe,b.ini");
  // Returns the kind of the refusal. If decoding succeeds, the test is marked failed and Open
  // comes back, a kind that no call of this helper expects, so the comparison fails as well.
  auto kindOf = [](const std::string& key, const std::string& b) {
    try {
      SetupTeigiDecode(key, b);
    } catch (const ESetupTeigiError& e) {
      return e.kind();
    }
    ADD_FAILURE() << "decoded";
    return ESetupTeigiError::Kind::Open;
  };
  using K = ESetupTeigiError::Kind;
  // The file itself is intact here, so its plain check passes and the wrong key shows up only
  // through the decrypted content. Letter case counts in a key.
  EXPECT_EQ(kindOf("tovbarq", bytes), K::WrongKey);
  EXPECT_EQ(kindOf("TOVBARP", bytes), K::WrongKey);
  EXPECT_EQ(kindOf("", bytes), K::BadKey);
  EXPECT_EQ(kindOf(std::string(57, 'k'), bytes), K::BadKey);
  // The offsets hit each part once or more: the mark (0), the vector (8), the plain check (17),
  // then the first, the third and the last block of the cipher text. All must report damage
  // although the key is right.
  struct Damage {
    std::size_t offset;
    K kind;
  } damages[] = {{0, K::Damaged}, {8, K::Damaged}, {17, K::Damaged}, {24, K::Damaged}, {40, K::Damaged},
                 {bytes.size() - 1, K::Damaged}};
  for (const Damage& d : damages) {
    std::string b = bytes;
    // Flipping one bit guarantees a changed byte, whatever the random vector made of it.
    b[d.offset] = static_cast<char>(b[d.offset] ^ 0x01);
    EXPECT_EQ(kindOf("tovbarp", b), d.kind) << "byte " << d.offset;
  }
  // Cutting 8 bytes leaves whole cipher blocks, so the length alone does not give it away; cutting
  // 3 leaves 53 bytes, which is no multiple of 8.
  EXPECT_EQ(kindOf("tovbarp", bytes.substr(0, bytes.size() - 8)), K::Damaged) << "cut by a block";
  EXPECT_EQ(kindOf("tovbarp", bytes.substr(0, bytes.size() - 3)), K::Damaged);
  EXPECT_EQ(kindOf("tovbarp", bytes + std::string(kMaxSetupTeigiSize, '\0')), K::Damaged) << "beyond the size read";
  EXPECT_EQ(kindOf("tovbarp", ""), K::Damaged);
  try {
    CryptFileRead("tovbarp", "\\no\\such\\setupteigi.dat");
    ADD_FAILURE() << "read a missing file";
  } catch (const ESetupTeigiError& e) {
    EXPECT_EQ(e.kind(), K::Open);
  }
}

// --- Shortcut.ini -------------------------------------------------------------------------

TEST(ShortcutIni, SectionsAsTheTableSays) {
  const ProductSetup s = ShortcutParse(
      Sj(u8"[デスクトップ]\r\nChkBox=1\r\n[スタートメニュー]\r\nChkBox=0\r\n[unknown]\r\nChkBox=1\r\n"
         u8"[APPPH]\r\n0=kiriwano_karte\r\n1=v2\r\n[カスタム]\r\nSET=1\r\n[lisence]\r\n第1条\r\n[END]\r\n末尾"));
  // The desktop's 1 sets the first flag. The start menu's 0 is then overwritten by the 1 under the
  // unknown header, and the third flag keeps its default because no section sets it.
  EXPECT_EQ(s.shortcutChkShow, (std::array<bool, 3>{true, true, false}))
      << "an unknown header leaves the current section (here the start menu)";
  EXPECT_EQ(s.installDest, "kiriwano_karte") << "key 0 presets the destination";
  EXPECT_EQ(s.productPath, "kiriwano_karte\\v2") << "every value joins the product path";
  EXPECT_TRUE(s.customInstallShow);
  EXPECT_EQ(s.licenseText, Sj(u8"第1条\r\n[END]\r\n末尾")) << "the licence runs to the end of the file";
}

// Reading of settings stops at [END], so the ChkBox and the path behind it have no effect, yet the
// same lines still belong to the licence text. The line break at the very end is dropped from it.
TEST(ShortcutIni, EndStopsTheSectionsAndNoLicenceHeaderMeansTheWholeFile) {
  const std::string text = Sj(u8"[デスクトップ]\r\n[END]\r\nChkBox=1\r\n[AppPh]\r\n0=x\r\n");
  const ProductSetup s = ShortcutParse(text);
  EXPECT_EQ(s.shortcutChkShow, (std::array<bool, 3>{false, false, false}));
  EXPECT_EQ(s.productPath, "");
  EXPECT_FALSE(s.customInstallShow);
  EXPECT_EQ(s.licenseText, Sj(u8"[デスクトップ]\r\n[END]\r\nChkBox=1\r\n[AppPh]\r\n0=x"));
  // A missing file gives an empty setup rather than an error.
  const ProductSetup none = ShortcutRead("\\no\\such\\Shortcut.ini");
  EXPECT_EQ(none.licenseText, "");
  EXPECT_EQ(none.shortcutChkShow, (std::array<bool, 3>{false, false, false}));
}

// Sections are numbered from 1 here (1 desktop, 2 start menu), while shortcutChkShow counts from
// 0. The numbered keys build the subfolder, joined by a backslash, and the blank line hides
// ShortCut2.
TEST(ShortcutIni, ShortcutLinesUpToTheFirstEmptyLine) {
  const std::string text =
      Sj(u8"[スタートメニュー]\r\nChkBox=1\r\n1=きりわの\r\n2=道具\r\nShortCut1=カルテ,bin\\Kiriwanokarte\r\n"
         u8"\r\nShortCut2=遠い,x\r\n[デスクトップ]\r\nShortCut1=a,b\r\n");
  const auto menu = ShortcutLinks(text, 2);
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].subFolder, Sj(u8"きりわの\\道具"));
  EXPECT_EQ(menu[0].name, Sj(u8"カルテ"));
  EXPECT_EQ(menu[0].target, "bin\\Kiriwanokarte");
  const auto desktop = ShortcutLinks(text, 1);
  ASSERT_EQ(desktop.size(), 1u);
  EXPECT_EQ(desktop[0].subFolder, "");
  EXPECT_TRUE(ShortcutLinks(text, 3).empty());
}

// --- Desktop entries ----------------------------------------------------------------------

TEST(DesktopEntry, ExecIsQuotedAndEscaped) {
  // The last argument chooses between a program entry with Exec and a link with a URL. In Exec,
  // "$" first becomes "\$" and then "\\$", a backslash ends up as four, and "%" is doubled because
  // a single one starts a field code.
  const std::string app = DesktopEntryText("Karte 1", "/home/a b/$x/100%/\"q\"/p\\r", "/home/a b", true);
  EXPECT_NE(app.find("Type=Application\n"), std::string::npos) << app;
  // Quoting: \" \$ and \\ inside the quotes; then the entry format doubles each backslash.
  EXPECT_NE(app.find("Exec=\"/home/a b/\\\\$x/100%%/\\\\\"q\\\\\"/p\\\\\\\\r\"\n"), std::string::npos) << app;
  EXPECT_NE(app.find("Path=/home/a b\n"), std::string::npos) << app;
  const std::string link = DesktopEntryText("Help", std::string(Utf8View(u8"/home/u/k/ヘルプ 1.txt")), "/home/u/k", false);
  EXPECT_NE(link.find("Type=Link\n"), std::string::npos);
  // The URL holds the UTF-8 bytes in percent form, so the first character becomes %E3%83%98 and
  // the blank %20, while the slashes stay as they are.
  EXPECT_NE(link.find("URL=file:///home/u/k/%E3%83%98%E3%83%AB%E3%83%97%201.txt\n"), std::string::npos) << link;
  EXPECT_EQ(link.find("Exec="), std::string::npos);
}

// --- Dictionary date rule -----------------------------------------------------------------

TEST(DictionaryRule, CopiedOnlyWhenTheMediumIsNewer) {
  // Equal dates keep the installed dictionary, and an installed one with an empty date counts as
  // older.
  struct Case {
    const char* installed;  // nullptr: no dictionary installed
    const char* medium;
    bool replaced;
  } cases[] = {{nullptr, "20240101", true},   {"20231231", "20240101", true}, {"20240101", "20240101", false},
               {"20240102", "20240101", false}, {"", "20240101", true}};
  for (const Case& c : cases) {
    test::Medium m;
    test::Medium::WriteDic(m.program() / "dic", c.medium, "medium zip");
    m.WriteList("");
    if (c.installed) {
      test::Medium::WriteDic(m.installed() / "dic", c.installed, "installed zip");
      // This file exists only on the installed side, so its fate tells a whole replacement from a
      // merge; the read-only mark makes its removal harder.
      test::WriteFileBytes(m.installed() / "dic" / "local.dat", "only installed");
      fs::permissions(m.installed() / "dic" / "local.dat", fs::perms(0444));
    }
    const CopyReport r = InstallFiles(test::SystemPath(m.karte()), test::SystemPath(m.installed()), "");
    const std::string what = c.installed ? c.installed : "none";
    EXPECT_TRUE(r.Ok()) << what;
    const std::string zip = test::ReadFileBytes(m.installed() / "dic" / "zip.dat");
    EXPECT_EQ(zip, c.replaced ? "medium zip" : "installed zip") << what;
    if (c.installed) {
      EXPECT_EQ(fs::exists(m.installed() / "dic" / "local.dat"), !c.replaced)
          << what << ": a replaced dictionary is removed whole, read-only files too";
    }
  }
  EXPECT_EQ(InstalledDicDate("\\no\\such\\folder\\"), -1);
}

// --- Licence memo key echo ----------------------------------------------------------------

TEST(LicenceEcho, WhatEachKeySays) {
  // The caret is a byte offset and stands where the key has left it. Up and Down say the line from
  // the caret on, Left and Right the character at the caret, with a word for the line's start or
  // end, and a letter key the character before the caret.
  const std::string line = Sj(u8"第1条 本文");
  const int afterFirst = static_cast<int>(Sj(u8"第").size());
  struct Case {
    int caret, key;
    std::vector<EchoPart> said;
  } cases[] = {
      {0, vk::Down, {{line, false}}},
      {afterFirst, vk::Up, {{line.substr(2), false}}},
      {0, vk::Left, {{Sj(u8"行頭 "), false}, {Sj(u8"第"), true}}},
      {static_cast<int>(line.size()), vk::Right, {{Sj(u8"行末 "), false}}},
      {afterFirst, vk::Right, {{"1", true}}},
      {afterFirst, 'A', {{Sj(u8"第"), false}}},
      {afterFirst, vk::Tab, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(MemoEcho(line, c.caret, c.key), c.said) << c.caret << " " << c.key;
}

}  // namespace
}  // namespace kiri::inst
