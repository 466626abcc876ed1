#pragma once
// The cipher layer (nettle): Blowfish in CBC mode, the cipher of the installer's
// list of installable names, and what an enciphered file needs beside it: SHA-256,
// a comparison whose time does not tell where two texts differ, and random bytes
// for initial vectors; and PBKDF2 for the password hashes of the server's users. Bytes in, bytes out; the file formats belong to the callers.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kiri::crypto {

constexpr std::size_t kBlowfishBlockSize = 8;
constexpr std::size_t kBlowfishMaxKeySize = 56;
constexpr std::size_t kSha256Size = 32;

class Blowfish {
 public:
  // A key holds 1 to kBlowfishMaxKeySize bytes.
  static bool KeySizeValid(std::size_t size) { return size >= 1 && size <= kBlowfishMaxKeySize; }

  // The key's bytes themselves through Blowfish's own key schedule. A weak key still
  // enciphers. REQUIRES: KeySizeValid(key.size()), else std::invalid_argument.
  explicit Blowfish(std::string_view key);
  ~Blowfish();  // the key schedule is wiped
  Blowfish(const Blowfish&) = delete;
  Blowfish& operator=(const Blowfish&) = delete;

  // CBC over whole blocks. REQUIRES: iv of kBlowfishBlockSize bytes and data a
  // multiple of kBlowfishBlockSize bytes, else std::invalid_argument.
  std::string CbcEncrypt(std::string_view iv, std::string_view plain) const;
  std::string CbcDecrypt(std::string_view iv, std::string_view cipher) const;

 private:
  struct Schedule;
  std::unique_ptr<Schedule> schedule_;
};

// The bytes as lower-case hexadecimal digits, two per byte.
std::string HexLower(std::string_view bytes);

// The SHA-256 digest of the bytes (kSha256Size bytes).
std::string Sha256(std::string_view data);

// True when both hold the same bytes; for equal sizes the time taken does not
// depend on where they differ. Texts of different sizes are unequal.
bool EqualConstantTime(std::string_view a, std::string_view b);

// n bytes from the system's random source into out; false when it gives none.
bool RandomBytes(std::size_t n, std::string& out);

// PBKDF2 with HMAC-SHA-256 (RFC 8018): length bytes derived from the password and
// the salt in the given number of iterations, for stored password hashes.
// REQUIRES: iterations and length above 0, else std::invalid_argument.
std::string Pbkdf2Sha256(std::string_view password, std::string_view salt, unsigned iterations,
                         std::size_t length);

}  // namespace kiri::crypto
