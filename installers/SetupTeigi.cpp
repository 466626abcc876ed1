/*
 * Seals a text into one self-checking block of bytes and opens it again. SetupTeigiEncode puts a
 * check block and the length before the text and a digest after it, enciphers that, then prefixes
 * a magic, the vector and an outer digest. SetupTeigiDecode goes the opposite way, and its tests
 * must keep their order, since each later one relies on what the earlier ones have established.
 * CryptFileRead and CryptFileWrite add the file access around the two. Failures detected here
 * leave as ESetupTeigiError, whose kind tells the caller which stage refused.
 */
#include "installers/SetupTeigi.h"

#include <cstdint>

#include "platform/crypto/Crypto.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/textfile/TextFile.h"

namespace kiri::inst {
namespace {

// Both arrays carry a closing zero as a ninth byte, so their uses name a length of 8.
constexpr char kMagic[] = "KIRISTD1";
constexpr char kCheck[] = "SETUPTEI";
constexpr std::size_t kBlock = crypto::kBlowfishBlockSize;
constexpr std::size_t kDigest = crypto::kSha256Size;
constexpr std::size_t kHeader = 24;     // magic, vector, digest of what follows
constexpr std::size_t kFixed = 8 + 4;   // check block + length

// The password's bytes are the key; a weak key still enciphers, and the check block
// tells a wrong one apart.
void CheckKey(std::string_view password) {
  // The Blowfish constructor refuses the same sizes, but with std::invalid_argument; testing first
  // keeps the error an ESetupTeigiError.
  if (!crypto::Blowfish::KeySizeValid(password.size()))
    throw ESetupTeigiError(ESetupTeigiError::Kind::BadKey, "setupteigi.datの鍵は1から56バイトです"_sj);
}

// The plain check of a file: the SHA-256 of its vector and enciphered part, cut to 8 bytes.
std::string OuterDigest(std::string_view iv, std::string_view cipher) {
  std::string both(iv);
  both.append(cipher);
  return crypto::Sha256(both).substr(0, 8);
}

[[noreturn]] void Damaged() {
  throw ESetupTeigiError(ESetupTeigiError::Kind::Damaged, "setupteigi.datが壊れています"_sj);
}

}  // namespace

const std::string& DefaultSetupTeigiKey() {
  static const std::string key = "tovbarp";
  return key;
}

std::string SetupTeigiEncode(std::string_view password, std::string_view text) {
  CheckKey(password);
  const crypto::Blowfish blowfish(password);
  std::string plain(kCheck, 8);
  const std::uint32_t length = static_cast<std::uint32_t>(text.size());
  // Lowest byte first: a length of 300 is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) plain += static_cast<char>(length >> (8 * i));
  plain.append(text);
  plain += crypto::Sha256(text);
  // Rounds up to whole blocks, as CBC needs. A 5-byte text gives 8 + 4 + 5 + 32 = 49 bytes, padded
  // to 56; a size that already fits gets no padding.
  plain.resize((plain.size() + kBlock - 1) / kBlock * kBlock, '\0');

  std::string iv;
  if (!crypto::RandomBytes(kBlock, iv)) throw ESetupTeigiError(ESetupTeigiError::Kind::Write, "乱数を得られません"_sj);
  const std::string enciphered = blowfish.CbcEncrypt(iv, plain);
  std::string out(kMagic, 8);
  out += iv;
  out += OuterDigest(iv, enciphered);
  out += enciphered;
  // Decode refuses anything larger, so such a file could not be read back.
  if (out.size() > kMaxSetupTeigiSize)
    throw ESetupTeigiError(ESetupTeigiError::Kind::Write, "ファイル一覧が長すぎます"_sj);
  return out;
}

std::string SetupTeigiDecode(std::string_view password, std::string_view bytes) {
  CheckKey(password);
  const crypto::Blowfish blowfish(password);
  // The minimum of 24 + 12 + 32 = 68 bytes also keeps the unsigned n - kFixed - kDigest below from
  // wrapping.
  if (bytes.size() > kMaxSetupTeigiSize || bytes.size() < kHeader + kFixed + kDigest ||
      (bytes.size() - kHeader) % kBlock != 0 || bytes.substr(0, 8) != std::string_view(kMagic, 8))
    Damaged();
  const std::string_view iv = bytes.substr(8, kBlock);
  const std::string_view enciphered = bytes.substr(kHeader);
  if (!crypto::EqualConstantTime(OuterDigest(iv, enciphered), bytes.substr(16, 8))) Damaged();
  const std::string plain = blowfish.CbcDecrypt(iv, enciphered);
  const std::size_t n = plain.size();
  // The outer digest does not depend on the password and has already matched, so a mismatch here
  // is reported as a wrong key rather than as damage.
  if (plain.compare(0, 8, kCheck, 8) != 0)
    throw ESetupTeigiError(ESetupTeigiError::Kind::WrongKey,
                           "setupteigi.datを開く鍵が違います（設定の鍵を確かめてください）"_sj);
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i)
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(plain[8 + static_cast<std::size_t>(i)])) << (8 * i);
  // Everything after the text: its digest and fewer than one block of zeros.
  if (length > n - kFixed - kDigest) Damaged();
  // With length bounded above, end cannot pass n and n - end cannot wrap. For the 5-byte text, end
  // is 49 of 56, leaving 7 zeros.
  const std::size_t end = kFixed + length + kDigest;
  if (n - end >= kBlock) Damaged();
  for (std::size_t i = end; i < n; ++i)
    if (plain[i] != '\0') Damaged();
  std::string text = plain.substr(kFixed, length);
  if (!crypto::EqualConstantTime(crypto::Sha256(text), std::string_view(plain).substr(kFixed + length, kDigest)))
    Damaged();
  return text;
}

std::string CryptFileRead(std::string_view password, std::string_view file) {
  std::string bytes;
  if (!ReadTextFile(file, bytes))
    throw ESetupTeigiError(ESetupTeigiError::Kind::Open, "setupteigi.datを開けません"_sj);
  return SetupTeigiDecode(password, bytes);
}

void CryptFileWrite(std::string_view password, std::string_view file, std::string_view text) {
  // Encoding comes first, so a refused key or an overlong text throws before the file is touched.
  const std::string bytes = SetupTeigiEncode(password, text);
  if (!os::Fs().AtomicWrite(file, bytes))
    throw ESetupTeigiError(ESetupTeigiError::Kind::Write, "setupteigi.datを書けません"_sj);
}

}  // namespace kiri::inst
