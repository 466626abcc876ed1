/*
 * Holds the server's users in a map from upper-cased name to the name as given and its password
 * hash, and moves that map to and from the settings. Load goes through Set, so entries from the
 * settings meet the same checks as those set by a caller. The hashing itself is left to the crypto
 * functions.
 */
#include "server/UserList.h"

#include "platform/crypto/Crypto.h"
#include "platform/crypto/PasswordHash.h"
#include "platform/text/StringList.h"
#include "platform/textfile/IniFile.h"

namespace kiri::server {

namespace {

// The server's bounds are the stored form's own.
static_assert(kMinHashIterations == crypto::kMinHashIterations && kMaxHashIterations == crypto::kMaxHashIterations);

// The name becomes the key of an INI line, where '=' ends a key, '[' opens a section and ';'
// starts a comment.
bool NameAllowed(std::string_view user) {
  if (user.empty() || user.front() == ' ' || user.back() == ' ') return false;
  for (char c : user) {
    if (c == '=' || c == '[' || c == '\r' || c == '\n' || c == ';') return false;
  }
  return true;
}

}  // namespace

std::string HashPassword(std::string_view password, unsigned iterations) {
  return crypto::HashPassword(password, iterations);
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  return crypto::VerifyPassword(password, stored);
}

std::optional<unsigned> HashIterations(std::string_view stored) { return crypto::HashIterations(stored); }

std::string TUserList::Key(std::string_view user) {
  std::string key(user);
  for (char& c : key) {
    // "Admin" and "ADMIN" both give the key "ADMIN", whatever the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

bool TUserList::Set(std::string_view user, std::string_view storedHash) {
  if (!NameAllowed(user) || !crypto::IsPasswordHash(storedHash)) return false;
  // Replacing takes over the new spelling as well: after "Bob", setting "bob" leaves one entry,
  // spelled "bob".
  Users[Key(user)] = {std::string(user), std::string(storedHash)};
  return true;
}

bool TUserList::Remove(std::string_view user) { return Users.erase(Key(user)) > 0; }

bool TUserList::Exists(std::string_view user) const { return Users.count(Key(user)) > 0; }

bool TUserList::Check(std::string_view user, std::string_view password) const {
  auto it = Users.find(Key(user));
  if (it != Users.end()) return VerifyPassword(password, it->second.second);
  // As much work for a name that does not exist: derive against the costliest entry.
  unsigned iterations = kMinHashIterations;
  for (const auto& entry : Users) iterations = std::max(iterations, HashIterations(entry.second.second).value_or(1));
  // With no users the loop leaves the minimum of 1, so the default of 100000 is used.
  if (Users.empty()) iterations = kDefaultHashIterations;
  crypto::Pbkdf2Sha256(password, "unknown user", iterations, crypto::kHashKeySize);
  return false;
}

void TUserList::Load(const IniDocument& settings) {
  Users.clear();
  TStringList names;
  settings.ReadSection(kUsersSection, names);
  for (int i = 0; i < names.Count(); ++i) {
    const std::string& name = names.Strings(i);
    Set(name, settings.ReadString(kUsersSection, name, ""));
  }
}

void TUserList::Save(IniDocument& settings) const {
  // Without the erase, the keys of removed users would stay and come back with the next Load.
  settings.EraseSection(kUsersSection);
  for (const auto& entry : Users) settings.WriteString(kUsersSection, entry.second.first, entry.second.second);
}

}  // namespace kiri::server
