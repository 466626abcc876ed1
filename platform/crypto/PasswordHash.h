#pragma once
// Stored password hashes: the one form in which the program and the database
// server keep a password. A stored hash reads
//
//     pbkdf2-sha256$<iterations>$<salt, hex>$<derived key, hex>
//
// with PBKDF2-HMAC-SHA-256, a random kHashSaltSize-byte salt and a kHashKeySize-byte
// key. The iteration count is written in decimal without leading zeros, so a hash
// made here is at most kMaxPasswordHashSize bytes (120) and fits any text column
// of 120 bytes or more. The form holds only ASCII letters, digits, '-' and '$':
// no blank, comma, '=' or line break, so it can stand in comma lists and INI lines.
// A stored value in another form is no hash (older data kept the password itself).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kiri::crypto {

constexpr unsigned kDefaultHashIterations = 100000;
// Bounds of the iteration count a stored hash may name.
constexpr unsigned kMinHashIterations = 1;
constexpr unsigned kMaxHashIterations = 10000000;
constexpr std::size_t kHashSaltSize = 16;
constexpr std::size_t kHashKeySize = 32;
// "pbkdf2-sha256", three '$', at most eight digits, the salt and the key in hex.
constexpr std::size_t kMaxPasswordHashSize = 13 + 3 + 8 + 2 * kHashSaltSize + 2 * kHashKeySize;

// A stored hash of the password with a fresh salt. std::runtime_error when the
// system gives no random bytes; std::invalid_argument for an iteration count
// outside the bounds.
std::string HashPassword(std::string_view password, unsigned iterations = kDefaultHashIterations);
// Whether the password gives the stored hash; false for anything that is no hash.
// The comparison of the derived keys takes the same time wherever they differ.
bool VerifyPassword(std::string_view password, std::string_view stored);
// True when the text has the stored form (a salt of any non-empty length is read).
bool IsPasswordHash(std::string_view stored);
// The iteration count of a stored hash; nothing when it is no hash.
std::optional<unsigned> HashIterations(std::string_view stored);

}  // namespace kiri::crypto
