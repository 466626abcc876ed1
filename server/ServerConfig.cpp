/*
 * Builds the server's configuration from the command line and the settings file, and resolves
 * database names to folders. ParseCommandLine comes first, as LoadConfig needs the settings path
 * from it; LoadConfig writes a default file if there is none, reads it back like any other and
 * lays the options over it. Paths are UTF-8 in the configuration but code page 932 in the file and
 * towards the engine, so they are converted at both borders.
 */
#include "server/ServerConfig.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "db/support/FileLayer.h"
#include "db/support/Names.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"
#include "platform/textfile/IniFile.h"

namespace kiri::server {

namespace fs = std::filesystem;

namespace {

constexpr char kServerSection[] = "Server";
constexpr char kDatabasesSection[] = "Databases";

// Folds a to z alone, whatever the locale. LoadConfig stores the keys of Databases through it and
// DatabaseFolder looks them up through it, so "KarteDb" and "kartedb" both become "KARTEDB".
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The whole text must be one decimal number: "80a" stops before the a and is refused, as are empty
// text, a leading space or plus sign, and a value too large for int.
int ToInt(std::string_view text, const char* what) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) throw std::invalid_argument(std::string("bad ") + what);
  return value;
}

// A missing or empty setting gives the default, and both limits are themselves allowed. ToInt's
// invalid_argument becomes a runtime_error here, so a bad file is told apart from a bad command
// line.
int Bounded(const IniDocument& ini, const char* key, int def, int low, int high) {
  const std::string text = ini.ReadString(kServerSection, key, "");
  if (text.empty()) return def;
  int value = 0;
  try {
    value = ToInt(text, key);
  } catch (const std::invalid_argument&) {
    throw std::runtime_error(std::string("setting ") + key + " is not a number");
  }
  if (value < low || value > high) throw std::runtime_error(std::string("setting ") + key + " is out of range");
  return value;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the settings file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  const fs::path target(path);
  // A bare file name has no parent path, and then there is no folder to make.
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  // The settings file holds the users' hashes: readable by the owner only.
  if (!os::RealFs().AtomicWrite(SystemPath(path), text, os::FileMode::Private))
    throw std::runtime_error("cannot write the settings file " + path);
}

// The numbers repeat the defaults that LoadConfig passes to Bounded (64, 30 and 1800); change both
// together, or a setting deleted from the file will act differently from a fresh one.
std::string DefaultSettingsText(const std::string& dataFolder) {
  IniDocument ini;
  ini.WriteString(kServerSection, "Address", "");
  ini.WriteString(kServerSection, "Port", std::to_string(kDefaultServerPort));
  ini.WriteString(kServerSection, "DataFolder", Utf8ToCp932(dataFolder));
  ini.WriteString(kServerSection, "MaxConnections", "64");
  ini.WriteString(kServerSection, "LoginTimeout", "30");
  ini.WriteString(kServerSection, "IdleTimeout", "1800");
  TUserList users;
  users.Set(kDefaultUser, HashPassword(kDefaultPassword));
  users.Save(ini);
  return ini.Text();
}

}  // namespace

const char kUsage[] =
    "usage: kirisrvr [--settings FILE] [--address ADDRESS] [--port PORT] [--data FOLDER]\n"
    "       kirisrvr [--settings FILE] --set-user NAME      (the password is read from standard input)\n"
    "       kirisrvr [--settings FILE] --remove-user NAME\n";

std::string SystemPath(std::string_view realPath) {
  std::string out = Utf8ToCp932(realPath);
  // Replacing bytes after the conversion cannot damage a two-byte character, because second bytes
  // in code page 932 start at 0x40 and '/' is 0x2F. "/srv/data" becomes "\srv\data".
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string DefaultServerFolder() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME gives a folder under the current directory.
  return (home && *home ? std::string(home) : std::string(".")) + "/kiriwano_server";
}

TServerOptions ParseCommandLine(const std::vector<std::string>& arguments) {
  TServerOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // Moves i onto the value, so the loop does not read it as an option next. The following
    // argument is taken as it stands, even if it begins with dashes; a last argument "--port"
    // throws "--port needs a value".
    auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw std::invalid_argument(a + " needs a value");
      return arguments[++i];
    };
    if (a == "--settings") {
      options.SettingsFile = value();
    } else if (a == "--address") {
      options.Address = value();
    } else if (a == "--port") {
      const int port = ToInt(value(), "port");
      if (port < 0 || port > 65535) throw std::invalid_argument("the port lies outside 0 to 65535");
      options.Port = port;
    } else if (a == "--data") {
      options.DataFolder = value();
    } else if (a == "--set-user") {
      options.SetUser = value();
    } else if (a == "--remove-user") {
      options.RemoveUser = value();
    } else if (a == "--help" || a == "-h") {
      options.Help = true;
    } else {
      throw std::invalid_argument("unknown argument " + a);
    }
  }
  if (options.SettingsFile.empty()) options.SettingsFile = DefaultServerFolder() + "/" + kSettingsFileName;
  return options;
}

TServerConfig LoadConfig(const TServerOptions& options) {
  const fs::path settings(options.SettingsFile);
  // For "/etc/kiri/kirisrvr.ini" this is "/etc/kiri/data"; for a bare file name it is "data" in
  // the current directory.
  const std::string besideData = (settings.has_parent_path() ? settings.parent_path() / "data" : fs::path("data")).string();
  // On this first run a --data folder is written into the new file and so lasts; on later runs it
  // overrides the file for that run alone.
  if (!fs::exists(settings)) {
    WriteFile(options.SettingsFile, DefaultSettingsText(options.DataFolder.value_or(besideData)));
    const std::string data = options.DataFolder.value_or(besideData);
    fs::create_directories(fs::path(data) / kDefaultDatabase);
  }
  const IniDocument ini(ReadFile(options.SettingsFile));
  TServerConfig config;
  config.Address = Cp932ToUtf8(ini.ReadString(kServerSection, "Address", ""));
  config.Port = Bounded(ini, "Port", kDefaultServerPort, 0, 65535);
  // The fallback is converted to code page 932 because the result, from the file or not, is
  // converted back as a whole.
  config.DataFolder = Cp932ToUtf8(ini.ReadString(kServerSection, "DataFolder", Utf8ToCp932(besideData)));
  config.MaxConnections = Bounded(ini, "MaxConnections", 64, 1, 4096);
  config.LoginTimeout = std::chrono::seconds(Bounded(ini, "LoginTimeout", 30, 1, 3600));
  // The upper limit is one week, 604800 seconds.
  config.IdleTimeout = std::chrono::seconds(Bounded(ini, "IdleTimeout", 1800, 1, 7 * 24 * 3600));
  TStringList names;
  ini.ReadSection(kDatabasesSection, names);
  for (int i = 0; i < names.Count(); ++i) {
    const std::string folder = ini.ReadString(kDatabasesSection, names.Strings(i), "");
    // An entry without a folder is left out, so its name is looked for in the data folder instead.
    if (!folder.empty()) config.Databases[Upper(names.Strings(i))] = Cp932ToUtf8(folder);
  }
  config.Users.Load(ini);
  // The optionals tell "not given" from an empty or zero value: --port 0 replaces Port=12005, and
  // an empty --address replaces a set one.
  if (options.Address) config.Address = *options.Address;
  if (options.Port) config.Port = *options.Port;
  if (options.DataFolder) config.DataFolder = *options.DataFolder;
  return config;
}

void SaveUsers(const std::string& settingsFile, const TUserList& users) {
  // Starts from the file's present text rather than a loaded configuration, so command line
  // overrides do not end up in the file.
  IniDocument ini(fs::exists(settingsFile) ? ReadFile(settingsFile) : std::string());
  users.Save(ini);
  WriteFile(settingsFile, ini.Text());
}

TServerConfig::TLookup TServerConfig::DatabaseFolder(std::string_view name, std::string& folder) const {
  // Cleared first, so a failed lookup never leaves the caller an earlier folder.
  folder.clear();
  const std::string trimmed = TrimName(name);
  // The name is appended to the data folder below, where "." would mean that folder itself and
  // ".." its parent.
  if (trimmed.empty() || NameContainsPath(trimmed) || trimmed.find('/') != std::string::npos || trimmed == "." ||
      trimmed == "..")
    return TLookup::Invalid;
  // Tested before Databases, so an entry of this name there has no effect; the folder stays empty.
  if (SameFileName(trimmed, "Memory")) return TLookup::Found;
  auto it = Databases.find(Upper(trimmed));
  std::string real;
  if (it != Databases.end()) {
    // A listed database whose folder is missing is Unknown; the data folder is not tried in its
    // place.
    real = it->second;
  } else {
    if (DataFolder.empty()) return TLookup::Unknown;
    // The sub-folder as the engine finds it, whatever its letter case.
    real = os::MapPath(SystemPath(DataFolder) + "\\" + trimmed);
  }
  // With an error code, a path that cannot be examined counts as no folder instead of throwing.
  std::error_code error;
  if (!fs::is_directory(real, error)) return TLookup::Unknown;
  folder = AddTrailingBackslash(SystemPath(real));
  return TLookup::Found;
}

}  // namespace kiri::server
