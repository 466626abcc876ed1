#include "installers/SetupTeigi.h"

#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/textfile/TextFile.h"

namespace kiri::inst {
namespace {

constexpr char kMagic[] = "KIRISTD1";
constexpr char kCheck[] = "SETUPTEI";
constexpr std::size_t kBlock = BLOWFISH_BLOCK_SIZE;
constexpr std::size_t kHeader = 24;     // magic, vector, digest of what follows
constexpr std::size_t kFixed = 8 + 4;   // check block + length

using Bytes = std::vector<std::uint8_t>;

blowfish_ctx KeyFrom(std::string_view password) {
  if (password.empty() || password.size() > BLOWFISH_MAX_KEY_SIZE)
    throw ESetupTeigiError(ESetupTeigiError::Kind::BadKey, "setupteigi.datの鍵は1から56バイトです"_sj);
  blowfish_ctx ctx;
  // A weak key still enciphers; the check block tells a wrong one apart.
  blowfish_set_key(&ctx, password.size(), reinterpret_cast<const std::uint8_t*>(password.data()));
  return ctx;
}

void Digest(std::string_view text, std::uint8_t out[SHA256_DIGEST_SIZE]) {
  sha256_ctx sha;
  sha256_init(&sha);
  sha256_update(&sha, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
  sha256_digest(&sha, SHA256_DIGEST_SIZE, out);
}

// The plain check of a file: the SHA-256 of its vector and enciphered part, cut to 8 bytes.
void OuterDigest(const std::uint8_t* iv, const std::uint8_t* cipher, std::size_t n, std::uint8_t out[8]) {
  sha256_ctx sha;
  sha256_init(&sha);
  sha256_update(&sha, kBlock, iv);
  sha256_update(&sha, n, cipher);
  sha256_digest(&sha, 8, out);
}

void CipherEncrypt(const void* ctx, std::size_t length, std::uint8_t* dst, const std::uint8_t* src) {
  blowfish_encrypt(static_cast<const blowfish_ctx*>(ctx), length, dst, src);
}
void CipherDecrypt(const void* ctx, std::size_t length, std::uint8_t* dst, const std::uint8_t* src) {
  blowfish_decrypt(static_cast<const blowfish_ctx*>(ctx), length, dst, src);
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
  blowfish_ctx ctx = KeyFrom(password);
  Bytes plain(kCheck, kCheck + 8);
  const std::uint32_t length = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) plain.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  plain.insert(plain.end(), text.begin(), text.end());
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  Digest(text, digest);
  plain.insert(plain.end(), digest, digest + SHA256_DIGEST_SIZE);
  plain.resize((plain.size() + kBlock - 1) / kBlock * kBlock, 0);

  std::uint8_t iv[kBlock];
  if (::getrandom(iv, sizeof iv, 0) != static_cast<ssize_t>(sizeof iv))
    throw ESetupTeigiError(ESetupTeigiError::Kind::Write, "乱数を得られません"_sj);
  std::string out(kMagic, 8);
  out.append(reinterpret_cast<const char*>(iv), kBlock);
  Bytes cipher(plain.size());
  std::uint8_t chain[kBlock];
  std::memcpy(chain, iv, kBlock);
  cbc_encrypt(&ctx, CipherEncrypt, kBlock, chain, plain.size(), cipher.data(), plain.data());
  std::uint8_t check[8];
  OuterDigest(iv, cipher.data(), cipher.size(), check);
  out.append(reinterpret_cast<const char*>(check), 8);
  out.append(reinterpret_cast<const char*>(cipher.data()), cipher.size());
  if (out.size() > kMaxSetupTeigiSize)
    throw ESetupTeigiError(ESetupTeigiError::Kind::Write, "ファイル一覧が長すぎます"_sj);
  return out;
}

std::string SetupTeigiDecode(std::string_view password, std::string_view bytes) {
  blowfish_ctx ctx = KeyFrom(password);
  if (bytes.size() > kMaxSetupTeigiSize || bytes.size() < kHeader + kFixed + SHA256_DIGEST_SIZE ||
      (bytes.size() - kHeader) % kBlock != 0 || bytes.substr(0, 8) != std::string_view(kMagic, 8))
    Damaged();
  const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size() - kHeader;
  std::uint8_t check[8];
  OuterDigest(raw + 8, raw + kHeader, n, check);
  if (!nettle_memeql_sec(check, raw + 16, 8)) Damaged();
  std::uint8_t iv[kBlock];
  std::memcpy(iv, raw + 8, kBlock);
  Bytes plain(n);
  cbc_decrypt(&ctx, CipherDecrypt, kBlock, iv, n, plain.data(), raw + kHeader);
  if (std::memcmp(plain.data(), kCheck, 8) != 0)
    throw ESetupTeigiError(ESetupTeigiError::Kind::WrongKey,
                           "setupteigi.datを開く鍵が違います（設定の鍵を確かめてください）"_sj);
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(plain[8 + static_cast<std::size_t>(i)]) << (8 * i);
  // Everything after the text: its digest and fewer than one block of zeros.
  if (length > n - kFixed - SHA256_DIGEST_SIZE) Damaged();
  const std::size_t end = kFixed + length + SHA256_DIGEST_SIZE;
  if (n - end >= kBlock) Damaged();
  for (std::size_t i = end; i < n; ++i)
    if (plain[i] != 0) Damaged();
  std::string text(reinterpret_cast<const char*>(plain.data() + kFixed), length);
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  Digest(text, digest);
  if (!nettle_memeql_sec(digest, plain.data() + kFixed + length, SHA256_DIGEST_SIZE)) Damaged();
  return text;
}

std::string CryptFileRead(std::string_view password, std::string_view file) {
  std::string bytes;
  if (!ReadTextFile(file, bytes))
    throw ESetupTeigiError(ESetupTeigiError::Kind::Open, "setupteigi.datを開けません"_sj);
  return SetupTeigiDecode(password, bytes);
}

void CryptFileWrite(std::string_view password, std::string_view file, std::string_view text) {
  const std::string bytes = SetupTeigiEncode(password, text);
  if (!os::Fs().AtomicWrite(file, bytes))
    throw ESetupTeigiError(ESetupTeigiError::Kind::Write, "setupteigi.datを書けません"_sj);
}

}  // namespace kiri::inst
