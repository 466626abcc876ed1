#include "server/UserList.h"

#include <charconv>

#include "platform/crypto/Crypto.h"
#include "platform/text/StringList.h"
#include "platform/textfile/IniFile.h"

namespace kiri::server {

namespace {

constexpr char kScheme[] = "pbkdf2-sha256";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kKeySize = 32;

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::string> Unhex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

struct TParsedHash {
  unsigned Iterations = 0;
  std::string Salt;
  std::string Key;
};

std::optional<TParsedHash> Parse(std::string_view stored) {
  std::string_view parts[4];
  for (int i = 0; i < 4; ++i) {
    const std::size_t at = i < 3 ? stored.find('$') : std::string_view::npos;
    if (i < 3 && at == std::string_view::npos) return std::nullopt;
    parts[i] = stored.substr(0, at);
    stored = at == std::string_view::npos ? std::string_view() : stored.substr(at + 1);
  }
  if (parts[0] != kScheme) return std::nullopt;
  TParsedHash out;
  const auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), out.Iterations);
  if (ec != std::errc() || end != parts[1].data() + parts[1].size()) return std::nullopt;
  if (out.Iterations < kMinHashIterations || out.Iterations > kMaxHashIterations) return std::nullopt;
  std::optional<std::string> salt = Unhex(parts[2]);
  std::optional<std::string> key = Unhex(parts[3]);
  if (!salt || !key || salt->empty() || key->size() != kKeySize) return std::nullopt;
  out.Salt = std::move(*salt);
  out.Key = std::move(*key);
  return out;
}

bool NameAllowed(std::string_view user) {
  if (user.empty() || user.front() == ' ' || user.back() == ' ') return false;
  for (char c : user) {
    if (c == '=' || c == '[' || c == '\r' || c == '\n' || c == ';') return false;
  }
  return true;
}

}  // namespace

std::string HashPassword(std::string_view password, unsigned iterations) {
  std::string salt;
  if (!crypto::RandomBytes(kSaltSize, salt)) throw std::runtime_error("no random bytes for a password salt");
  const std::string key = crypto::Pbkdf2Sha256(password, salt, iterations, kKeySize);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt) + "$" + Hex(key);
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  std::optional<TParsedHash> parsed = Parse(stored);
  if (!parsed) return false;
  return crypto::EqualConstantTime(crypto::Pbkdf2Sha256(password, parsed->Salt, parsed->Iterations, kKeySize),
                                   parsed->Key);
}

std::optional<unsigned> HashIterations(std::string_view stored) {
  std::optional<TParsedHash> parsed = Parse(stored);
  if (!parsed) return std::nullopt;
  return parsed->Iterations;
}

std::string TUserList::Key(std::string_view user) {
  std::string key(user);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

bool TUserList::Set(std::string_view user, std::string_view storedHash) {
  if (!NameAllowed(user) || !Parse(storedHash)) return false;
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
  if (Users.empty()) iterations = kDefaultHashIterations;
  crypto::Pbkdf2Sha256(password, "unknown user", iterations, kKeySize);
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
  settings.EraseSection(kUsersSection);
  for (const auto& entry : Users) settings.WriteString(kUsersSection, entry.second.first, entry.second.second);
}

}  // namespace kiri::server
