#pragma once
// The users of the database server: names with password hashes, as the server's
// settings file keeps them (one key per user in the section [Users]).
//
// A stored hash reads
//     pbkdf2-sha256$<iterations>$<salt, hex>$<derived key, hex>
// with PBKDF2-HMAC-SHA-256 (platform/crypto), a random 16-byte salt and a 32-byte
// key. Plain passwords are never stored, logged or kept after a check.
//
// User names compare without regard to ASCII letter case (as the engine's names
// do); passwords compare exactly. Checking an unknown user costs as much as
// checking a known one, so that the time taken does not tell which names exist.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kiri {

class IniDocument;

namespace server {

constexpr unsigned kDefaultHashIterations = 100000;
// Bounds of the iteration count a stored hash may name.
constexpr unsigned kMinHashIterations = 1;
constexpr unsigned kMaxHashIterations = 10000000;
constexpr char kUsersSection[] = "Users";

// A password hash in the stored form, with a fresh salt.
std::string HashPassword(std::string_view password, unsigned iterations = kDefaultHashIterations);
// Whether the password gives the stored hash; false for a malformed hash.
bool VerifyPassword(std::string_view password, std::string_view stored);
// The iteration count of a stored hash; nothing when it is malformed.
std::optional<unsigned> HashIterations(std::string_view stored);

class TUserList {
 public:
  // Adds or replaces the user with a stored hash; false (nothing changed) for an
  // empty name, a name with '=', '[' or a line break, or a malformed hash.
  bool Set(std::string_view user, std::string_view storedHash);
  bool Remove(std::string_view user);
  bool Exists(std::string_view user) const;
  std::size_t Count() const { return Users.size(); }
  bool Check(std::string_view user, std::string_view password) const;

  // The [Users] section of settings text: entries that do not parse are skipped.
  void Load(const IniDocument& settings);
  // Writes the list as the [Users] section, replacing the one there.
  void Save(IniDocument& settings) const;

 private:
  static std::string Key(std::string_view user);
  // Upper-cased name to the name as given and its hash.
  std::map<std::string, std::pair<std::string, std::string>> Users;
};

}  // namespace server
}  // namespace kiri
