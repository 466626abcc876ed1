// The server's settings, users and command line, and the program kirisrvr as a
// process: a first start writes the default settings, a client logs in with the
// client's default login, SIGTERM stops it cleanly; --set-user stores a hash.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "platform/textfile/IniFile.h"
#include "support/ChildProcess.h"
#include "tests/server/ServerTestSupport.h"

namespace kiri::server {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Checks the settings code from the inside out: password hashes and the user list, the lookup of
// database names, the command line with the settings file, and last the real program as a child
// process. The first three tests call the functions directly in this process, while the last one
// stores a user through the program and then logs in to a running server with it. Each test that
// touches files has a temporary folder of its own, so a settings file starts out absent. The
// helper here reads a file in binary mode, so its text is compared exactly as written.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UserList, HashesVerifyAndMalformedOnesAreRefused) {
  // Ten iterations keep the test quick; the count is part of the stored text, so verifying needs
  // no other setting.
  const std::string stored = HashPassword("kud72ew", 10);
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$10$", 0), 0u);
  // After the 17 characters of scheme and count come 32 for the salt, a separator and 64 for the
  // key, 114 in all. The 64 are the 32 bytes of a SHA-256 result in hex.
  EXPECT_EQ(stored.size(), std::string("pbkdf2-sha256$10$").size() + 32 + 1 + 64);
  EXPECT_TRUE(VerifyPassword("kud72ew", stored));
  EXPECT_FALSE(VerifyPassword("kud72eW", stored));
  EXPECT_FALSE(VerifyPassword("", stored));
  EXPECT_NE(HashPassword("kud72ew", 10), stored) << "a fresh salt each time";
  const std::string key = stored.substr(stored.rfind('$') + 1);
  // The bad forms are, in order: a key two digits short, no separators, a count of zero, a count
  // that is no number, one that is too large, a salt with a non-hex digit, and an unknown scheme.
  for (const std::string& bad : {std::string("pbkdf2-sha256$10$00$") + key.substr(2), std::string("plain"),
                                 std::string("pbkdf2-sha256$0$0011$") + key, std::string("pbkdf2-sha256$x$0011$") + key,
                                 std::string("pbkdf2-sha256$99999999$0011$") + key,
                                 std::string("pbkdf2-sha256$10$0g11$") + key, std::string("md5$10$0011$") + key}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(VerifyPassword("kud72ew", bad));
    // These salts differ from the stored one, so a failed verify alone would not prove much; the
    // missing iteration count shows that the form itself is refused.
    EXPECT_FALSE(HashIterations(bad));
  }
  TUserList users;
  EXPECT_TRUE(users.Set("Karte", stored));
  // An equals sign ends the key in an ini line, so such a name could not be read back after Save.
  EXPECT_FALSE(users.Set("a=b", stored));
  EXPECT_FALSE(users.Set("", stored));
  EXPECT_FALSE(users.Set("bob", "plain"));
  // User names match in any case, passwords only exactly.
  EXPECT_TRUE(users.Check("KARTE", "kud72ew"));
  EXPECT_FALSE(users.Check("karte", "KUD72EW"));
  EXPECT_FALSE(users.Check("nobody", "kud72ew"));
  IniDocument ini;
  users.Save(ini);
  TUserList loaded;
  loaded.Load(ini);
  EXPECT_TRUE(loaded.Check("karte", "kud72ew"));
  EXPECT_TRUE(loaded.Remove("KARTE"));
  EXPECT_EQ(loaded.Count(), 0u);
}

TEST(ServerConfig, DatabaseNamesFindFoldersAndNothingElse) {
  kiri::test::TempDir dir;
  TServerConfig config = TestConfig(dir);
  fs::create_directories(dir / "elsewhere");
  // A configured entry may point outside the data folder; the lookup below finds it by its
  // lower-case name.
  config.Databases["OUTSIDE"] = dir / "elsewhere";
  // A plain file inside the data folder, which must not pass for a database.
  std::ofstream(fs::path(config.DataFolder) / "afile") << "x";
  struct Case {
    const char* Name;
    TServerConfig::TLookup Expected;
  };
  // Blanks around a name and its case do not matter. A name with path parts or a drive, or an
  // empty one, is Invalid, while a well-formed name without a folder is only Unknown.
  for (const Case& c : {Case{"kartedb", TServerConfig::TLookup::Found}, Case{" KarteDB ", TServerConfig::TLookup::Found},
                        Case{"outside", TServerConfig::TLookup::Found}, Case{"Memory", TServerConfig::TLookup::Found},
                        Case{"nosuch", TServerConfig::TLookup::Unknown}, Case{"afile", TServerConfig::TLookup::Unknown},
                        Case{"..", TServerConfig::TLookup::Invalid}, Case{"a\\b", TServerConfig::TLookup::Invalid},
                        Case{"../kartedb", TServerConfig::TLookup::Invalid}, Case{"", TServerConfig::TLookup::Invalid},
                        Case{"c:kartedb", TServerConfig::TLookup::Invalid}}) {
    SCOPED_TRACE(c.Name);
    std::string folder;
    EXPECT_EQ(config.DatabaseFolder(c.Name, folder), c.Expected);
    if (c.Expected != TServerConfig::TLookup::Found) {
      EXPECT_EQ(folder, "");
    }
  }
  std::string folder;
  config.DatabaseFolder("memory", folder);
  // Memory is found but has no folder, so an empty result does not by itself mean a failed lookup.
  EXPECT_EQ(folder, "");
  config.DatabaseFolder("outside", folder);
  EXPECT_EQ(folder, SystemPath(dir / "elsewhere") + "\\");
}

TEST(ServerConfig, CommandLineAndAFirstStartsSettings) {
  // A missing value, a port above 65535, trailing letters after a number and an unknown option are
  // each refused.
  EXPECT_THROW(ParseCommandLine({"--port"}), std::invalid_argument);
  EXPECT_THROW(ParseCommandLine({"--port", "70000"}), std::invalid_argument);
  EXPECT_THROW(ParseCommandLine({"--port", "12a"}), std::invalid_argument);
  EXPECT_THROW(ParseCommandLine({"--fast"}), std::invalid_argument);
  kiri::test::TempDir dir;
  // The srv folder does not exist yet; LoadConfig has to create it along with the settings file
  // and the data folder.
  const TServerOptions options = ParseCommandLine({"--settings", dir / "srv/kirisrvr.ini", "--port", "0"});
  EXPECT_EQ(options.Port, 0);
  const TServerConfig config = LoadConfig(options);
  EXPECT_EQ(config.Port, 0) << "the command line wins";
  EXPECT_EQ(config.DataFolder, dir / "srv/data");
  EXPECT_TRUE(fs::is_directory(dir / "srv/data/kartedb"));
  EXPECT_TRUE(config.Users.Check("karte", "kud72ew")) << "the client's default login";
  const std::string text = ReadAll(dir / "srv/kirisrvr.ini");
  EXPECT_EQ(text.find("kud72ew"), std::string::npos) << "no plain password";
  // The file gets the default port although this run was told 0, so the override is not written
  // back.
  EXPECT_NE(text.find("Port=12005"), std::string::npos);
  // The file holds password hashes, so other accounts on the machine must not be able to read it.
  EXPECT_EQ(fs::status(dir / "srv/kirisrvr.ini").permissions() & fs::perms::others_read, fs::perms::none);
  std::ofstream(dir / "bad.ini") << "[Server]\r\nPort=99999\r\n";
  EXPECT_THROW(LoadConfig(ParseCommandLine({"--settings", dir / "bad.ini"})), std::runtime_error);
}

TEST(Kirisrvr, ServesUntilSigtermAndStoresUsers) {
  kiri::test::TempDir dir;
  const std::string settings = dir / "kirisrvr.ini";
  {
    // The password goes in through standard input, not as an argument. Finish waits for the exit,
    // so the file is complete before it is loaded below.
    kiri::test::ChildProcess set("../kirisrvr", {"--settings", settings, "--set-user", "bob"});
    set.WriteLine("s3cret");
    EXPECT_EQ(set.Finish(), 0);
  }
  const TServerConfig config = LoadConfig(ParseCommandLine({"--settings", settings}));
  EXPECT_TRUE(config.Users.Check("bob", "s3cret"));
  // Adding bob on a first start still leaves the default user in place.
  EXPECT_TRUE(config.Users.Check("karte", "kud72ew"));

  kiri::test::ChildProcess server("../kirisrvr", {"--settings", settings, "--port", "0", "--address", "127.0.0.1"});
  const std::string line = server.ReadLine();
  const std::size_t at = line.find(" port ");
  ASSERT_NE(at, std::string::npos) << line;
  const int port = std::stoi(line.substr(at + 6));
  StartEngine();
  {
    // The session lives in this inner block so that it is destroyed before StopEngine. It never
    // logs out, as the server has already gone by then.
    TDataSession s(false);
    s.SetRemote(true);
    s.SetRemotePort(port);
    s.SetRemoteUser("bob");
    s.SetRemotePassword("s3cret");
    s.Connect();
    s.Login();
    auto& db = dynamic_cast<TDataDirectory&>(s.OpenDatabase("kartedb", "", false));
    db.StartTransaction(false);
    // Stopped with the session open and its transaction pending.
    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.ReadLine(), "kirisrvr: stopped");
    EXPECT_EQ(server.Finish(), 0);
  }
  StopEngine();
}

}  // namespace
}  // namespace kiri::server
