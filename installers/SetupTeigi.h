#pragma once
// setupteigi.dat: the enciphered list of the file names the installer may copy, a
// comma list of code page 932 names ("" allows every name).
//
// Cipher: Blowfish in CBC mode (platform/crypto); the key is the password text's
// bytes themselves, 1 to 56 of them, through Blowfish's own key schedule. The password
// is a setting of the installer whose default is "tovbarp".
//
// File layout (integers little-endian):
//
//   offset  size  meaning
//   0       8     magic "KIRISTD1", plain
//   8       8     initial vector, random
//   16      8     the first 8 bytes of the SHA-256 of the vector and the enciphered part
//   24      8n    enciphered: the check block "SETUPTEI" (8), the text's length
//                 (4), the text, the SHA-256 of the text (32), zero bytes to a
//                 multiple of 8
//
// A damaged file is recognised by the plain digest at 16 before anything is
// deciphered (and by the length, padding and inner digest after); a wrong password
// by the check block. The whole file is at most kMaxSetupTeigiSize bytes, the size
// the installer decodes.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kiri::inst {

constexpr std::size_t kMaxSetupTeigiSize = 100000;

// The password of the list on the medium, the setting's default.
const std::string& DefaultSetupTeigiKey();

class ESetupTeigiError : public std::runtime_error {
 public:
  enum class Kind { Open, WrongKey, Damaged, BadKey, Write };
  ESetupTeigiError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The enciphered form of text under password (a fresh random vector each time).
std::string SetupTeigiEncode(std::string_view password, std::string_view text);
// The text of an enciphered file's bytes; ESetupTeigiError on a wrong password
// (WrongKey), damaged or oversized bytes (Damaged), an empty or over-long password (BadKey).
std::string SetupTeigiDecode(std::string_view password, std::string_view bytes);

// The file at a system path, loaded and decoded; ESetupTeigiError (Open) when it
// cannot be read, else as SetupTeigiDecode.
std::string CryptFileRead(std::string_view password, std::string_view file);
// Writes the enciphered text to the file; ESetupTeigiError (Write) on failure.
void CryptFileWrite(std::string_view password, std::string_view file, std::string_view text);

}  // namespace kiri::inst
