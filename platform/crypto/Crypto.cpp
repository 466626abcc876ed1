/*
 * Wraps nettle's primitives and the system's random source so that callers pass and receive plain
 * byte strings. A Blowfish object expands its key once on construction; its const CBC methods then
 * share that schedule and keep no chaining state between calls. The remaining functions are
 * independent of it and of one another. Broken preconditions throw std::invalid_argument, while
 * RandomBytes reports failure through its result, which callers must test before using the output.
 */
#include "platform/crypto/Crypto.h"

#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kiri::crypto {
namespace {

// The header states these sizes without including nettle; the build stops if they ever differ from
// the library's.
static_assert(kBlowfishBlockSize == BLOWFISH_BLOCK_SIZE && kBlowfishMaxKeySize == BLOWFISH_MAX_KEY_SIZE &&
              kSha256Size == SHA256_DIGEST_SIZE);

const std::uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// nettle's CBC functions take a cipher callback with an untyped context, while blowfish_encrypt
// takes a typed one. These two adapters bridge that without casting function pointers.
void Encrypt(const void* ctx, std::size_t length, std::uint8_t* dst, const std::uint8_t* src) {
  blowfish_encrypt(static_cast<const blowfish_ctx*>(ctx), length, dst, src);
}
void Decrypt(const void* ctx, std::size_t length, std::uint8_t* dst, const std::uint8_t* src) {
  blowfish_decrypt(static_cast<const blowfish_ctx*>(ctx), length, dst, src);
}

// Empty data passes, as 0 is a multiple of 8, and yields an empty result.
void CheckBlocks(std::string_view iv, std::string_view data) {
  if (iv.size() != kBlowfishBlockSize || data.size() % kBlowfishBlockSize != 0)
    throw std::invalid_argument("Blowfish CBC works on whole 8-byte blocks with an 8-byte vector");
}

}  // namespace

struct Blowfish::Schedule {
  blowfish_ctx ctx;
};

Blowfish::Blowfish(std::string_view key) : schedule_(std::make_unique<Schedule>()) {
  if (!KeySizeValid(key.size())) throw std::invalid_argument("a Blowfish key holds 1 to 56 bytes");
  blowfish_set_key(&schedule_->ctx, key.size(), Bytes(key));
}

// Defined where Schedule is complete, as unique_ptr needs to delete it. The body runs before the
// member is destroyed, so the wipe reaches memory that is still owned.
Blowfish::~Blowfish() {
  // volatile so that the wipe is not dropped as a dead store.
  volatile std::uint8_t* p = reinterpret_cast<volatile std::uint8_t*>(&schedule_->ctx);
  for (std::size_t i = 0; i < sizeof schedule_->ctx; ++i) p[i] = 0;
}

std::string Blowfish::CbcEncrypt(std::string_view iv, std::string_view plain) const {
  CheckBlocks(iv, plain);
  // nettle overwrites the vector with the last cipher block as it chains, so it works on a copy;
  // the caller's bytes stay as they were.
  std::uint8_t chain[kBlowfishBlockSize];
  std::memcpy(chain, iv.data(), kBlowfishBlockSize);
  std::string out(plain.size(), '\0');
  cbc_encrypt(&schedule_->ctx, Encrypt, kBlowfishBlockSize, chain, plain.size(),
              reinterpret_cast<std::uint8_t*>(out.data()), Bytes(plain));
  return out;
}

std::string Blowfish::CbcDecrypt(std::string_view iv, std::string_view cipher) const {
  CheckBlocks(iv, cipher);
  std::uint8_t chain[kBlowfishBlockSize];
  std::memcpy(chain, iv.data(), kBlowfishBlockSize);
  // CBC has no check of its own: a wrong key gives other bytes of the same length and no error, so
  // the caller must recognise a bad result.
  std::string out(cipher.size(), '\0');
  cbc_decrypt(&schedule_->ctx, Decrypt, kBlowfishBlockSize, chain, cipher.size(),
              reinterpret_cast<std::uint8_t*>(out.data()), Bytes(cipher));
  return out;
}

std::string HexLower(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // char may be signed; without the cast the byte E3 would give a negative index instead of 14
    // and 3, the digits "e3".
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string Sha256(std::string_view data) {
  sha256_ctx sha;
  sha256_init(&sha);
  sha256_update(&sha, data.size(), Bytes(data));
  std::string out(kSha256Size, '\0');
  sha256_digest(&sha, kSha256Size, reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

bool EqualConstantTime(std::string_view a, std::string_view b) {
  // The size test comes first because the comparison reads a.size() bytes from both.
  return a.size() == b.size() && nettle_memeql_sec(a.data(), b.data(), a.size());
}

bool RandomBytes(std::size_t n, std::string& out) {
  out.assign(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from done. After a failure out still has n bytes, but not all of them are random.
    const ssize_t got = ::getrandom(out.data() + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::string Pbkdf2Sha256(std::string_view password, std::string_view salt, unsigned iterations,
                         std::size_t length) {
  if (iterations == 0 || length == 0) throw std::invalid_argument("PBKDF2 needs iterations and a length");
  std::string out(length, '\0');
  pbkdf2_hmac_sha256(password.size(), Bytes(password), iterations, salt.size(), Bytes(salt), length,
                     reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

}  // namespace kiri::crypto
