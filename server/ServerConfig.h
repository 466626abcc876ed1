#pragma once
// The database server's settings: where it listens, the data folder whose
// sub-folders are its databases, its users, and its limits. They come from the
// settings file kirisrvr.ini (code page 932, sections [Server], [Databases] and
// [Users]) and from the command line, which wins:
//
//   [Server]
//   Address=            numeric address to listen on; empty: every IPv4 address
//   Port=12005
//   DataFolder=         the data folder (default: data beside the settings file)
//   MaxConnections=64   connections beyond it are refused with 11282
//   LoginTimeout=30     seconds a connection may take to log in
//   IdleTimeout=1800    seconds a session may stay without a request
//   [Databases]
//   kartedb=<folder>    a database kept outside the data folder
//   [Users]
//   karte=pbkdf2-sha256$...   (UserList.h)
//
// A database name is found in [Databases], else it names a sub-folder of the
// data folder; "Memory" is the in-memory database. Names with a path in them are
// refused (11293), names of no folder are unknown (11294).
//
// A settings file that does not exist is written with these defaults, the data
// folder and its kartedb folder are made, and the user list gets the client's
// default login (user karte, password kud72ew) as a hash, so that a new server
// accepts a new client; change it with --set-user.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine/RemoteProtocol.h"
#include "server/UserList.h"

namespace kiri::server {

constexpr char kDefaultUser[] = "karte";
constexpr char kDefaultPassword[] = "kud72ew";
constexpr char kDefaultDatabase[] = "kartedb";
constexpr char kSettingsFileName[] = "kirisrvr.ini";

struct TServerConfig {
  std::string Address;
  int Port = kDefaultServerPort;
  // Real paths (UTF-8).
  std::string DataFolder;
  std::map<std::string, std::string> Databases;  // upper-cased name to folder
  int MaxConnections = 64;
  std::chrono::seconds LoginTimeout{30};
  std::chrono::seconds IdleTimeout{1800};
  std::uint32_t MaxMessageSize = kMaxMessageSize;
  TUserList Users;

  enum class TLookup { Found, Invalid, Unknown };
  // The engine folder (system form, with a trailing '\'; empty for Memory) of a database name.
  TLookup DatabaseFolder(std::string_view name, std::string& folder) const;
};

struct TServerOptions {
  std::string SettingsFile;  // real path; default: kirisrvr.ini in the server folder
  std::optional<std::string> Address;
  std::optional<int> Port;
  std::optional<std::string> DataFolder;
  std::string SetUser;     // --set-user NAME: password from standard input, then exit
  std::string RemoveUser;  // --remove-user NAME, then exit
  bool Help = false;
};

// The options of a command line; std::invalid_argument with a message for a bad one.
TServerOptions ParseCommandLine(const std::vector<std::string>& arguments);
extern const char kUsage[];

// The server folder: $HOME/kiriwano_server.
std::string DefaultServerFolder();

// Reads the settings file (making it with the defaults when it does not exist)
// and applies the options. std::runtime_error when the file cannot be read or
// made, or a value is out of range.
TServerConfig LoadConfig(const TServerOptions& options);
// Writes the user list into the settings file.
void SaveUsers(const std::string& settingsFile, const TUserList& users);

// A real path (UTF-8, '/') in the engine's system form (code page 932, '\').
std::string SystemPath(std::string_view realPath);

}  // namespace kiri::server
