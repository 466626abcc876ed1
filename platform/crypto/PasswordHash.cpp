/*
 * Creates salted password hashes as single text values and checks passwords against them. Parse is
 * the one gate for stored text: VerifyPassword, IsPasswordHash and HashIterations all go through
 * it, so they agree on what counts as a hash. HashPassword keeps to the limits Parse applies, so
 * what it writes can be read back.
 */
#include "platform/crypto/PasswordHash.h"

#include <charconv>
#include <stdexcept>

#include "platform/crypto/Crypto.h"

namespace kiri::crypto {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";

// Upper-case digits are accepted too. An empty text gives an empty string rather than nothing,
// which is why Parse tests the salt for emptiness itself.
std::optional<std::string> Unhex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // from_chars stops at the first non-digit without an error, so "4g" is caught by the end
    // position.
    if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

struct ParsedHash {
  unsigned Iterations = 0;
  std::string Salt;
  std::string Key;
};

std::optional<ParsedHash> Parse(std::string_view stored) {
  std::string_view parts[4];
  for (int i = 0; i < 4; ++i) {
    // The fourth part takes the whole remainder; a surplus '$' lands there and fails in Unhex.
    const std::size_t at = i < 3 ? stored.find('$') : std::string_view::npos;
    if (i < 3 && at == std::string_view::npos) return std::nullopt;
    parts[i] = stored.substr(0, at);
    stored = at == std::string_view::npos ? std::string_view() : stored.substr(at + 1);
  }
  if (parts[0] != kScheme) return std::nullopt;
  ParsedHash out;
  const std::string_view count = parts[1];
  const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), out.Iterations);
  // Rejects an empty count, a sign, trailing characters and a number too large for unsigned;
  // leading zeros pass.
  if (ec != std::errc() || end != count.data() + count.size()) return std::nullopt;
  // The upper bound also limits how much work a stored value can demand of VerifyPassword.
  if (out.Iterations < kMinHashIterations || out.Iterations > kMaxHashIterations) return std::nullopt;
  std::optional<std::string> salt = Unhex(parts[2]);
  std::optional<std::string> key = Unhex(parts[3]);
  // The key must be 64 hex digits, matching the 32 bytes VerifyPassword derives.
  if (!salt || !key || salt->empty() || key->size() != kHashKeySize) return std::nullopt;
  out.Salt = std::move(*salt);
  out.Key = std::move(*key);
  return out;
}

}  // namespace

std::string HashPassword(std::string_view password, unsigned iterations) {
  if (iterations < kMinHashIterations || iterations > kMaxHashIterations)
    throw std::invalid_argument("password hash iteration count out of range");
  std::string salt;
  if (!RandomBytes(kHashSaltSize, salt)) throw std::runtime_error("no random bytes for a password salt");
  const std::string key = Pbkdf2Sha256(password, salt, iterations, kHashKeySize);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + HexLower(salt) + "$" + HexLower(key);
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  const std::optional<ParsedHash> parsed = Parse(stored);
  if (!parsed) return false;
  // Salts are random, so two hashes of one password differ as text; the key has to be derived
  // again with the stored salt and count.
  return EqualConstantTime(Pbkdf2Sha256(password, parsed->Salt, parsed->Iterations, kHashKeySize), parsed->Key);
}

bool IsPasswordHash(std::string_view stored) { return Parse(stored).has_value(); }

std::optional<unsigned> HashIterations(std::string_view stored) {
  const std::optional<ParsedHash> parsed = Parse(stored);
  if (!parsed) return std::nullopt;
  return parsed->Iterations;
}

}  // namespace kiri::crypto
