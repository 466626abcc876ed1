// The cipher layer against published known answers: Blowfish's test vectors (single
// blocks, key lengths, a CBC message), SHA-256's and PBKDF2-HMAC-SHA-256's; the
// refusals of its preconditions.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "platform/crypto/Crypto.h"

namespace kiri::crypto {
namespace {

// Compares the cipher, digest and key derivation functions with fixed expected values written as
// hex text. Unhex turns the table entries into raw bytes for the calls, and Hex turns results back
// into uppercase digits, so a failed comparison prints readably. Encryption is checked in both
// directions, and invalid sizes must throw instead of returning something. Random bytes have no
// known answer, so only their length and distinctness are tested.
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    // A plain char may be signed, and a byte such as 0xEF would then give a negative index; as
    // unsigned it splits into 14 and 15, "EF".
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  // Takes two digits at a time, so "4E" becomes the byte 78; an odd digit at the end is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// CBC combines the first block with the vector by XOR, so eight zero bytes leave that block
// unchanged.
const std::string kZeroVector(8, '\0');

TEST(Blowfish, KnownAnswersOfSingleBlocks) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      // Key lengths: the first byte alone, and 24 bytes.
      {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
  };
  for (const Case& c : cases) {
    const Blowfish bf(Unhex(c.key));
    // One block under a zero vector is the block cipher itself.
    EXPECT_EQ(Hex(bf.CbcEncrypt(kZeroVector, Unhex(c.plain))), c.cipher) << c.key;
    EXPECT_EQ(Hex(bf.CbcDecrypt(kZeroVector, Unhex(c.cipher))), c.plain) << c.key;
  }
}

TEST(Blowfish, KnownAnswerOfACbcMessage) {
  const Blowfish bf(Unhex("0123456789ABCDEFF0E1D2C3B4A59687"));
  const std::string iv = Unhex("FEDCBA9876543210");
  // The text has 28 characters; a length of 29 also takes in the literal's closing zero byte.
  // Padding to 32 then gives four whole blocks, as CbcEncrypt does not pad by itself.
  std::string plain("7654321 Now is the time for ", 29);
  plain.resize(32, '\0');
  const std::string cipher = bf.CbcEncrypt(iv, plain);
  EXPECT_EQ(Hex(cipher), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
  EXPECT_EQ(bf.CbcDecrypt(iv, cipher), plain);
  EXPECT_EQ(bf.CbcEncrypt(iv, ""), "") << "no blocks, nothing out";
}

TEST(Blowfish, RefusesWhatItCannotDo) {
  // Valid keys have 1 to 56 bytes; both limits are tested together with the first size beyond
  // them, and the constructor must refuse the same sizes.
  EXPECT_FALSE(Blowfish::KeySizeValid(0));
  EXPECT_TRUE(Blowfish::KeySizeValid(1));
  EXPECT_TRUE(Blowfish::KeySizeValid(56));
  EXPECT_FALSE(Blowfish::KeySizeValid(57));
  EXPECT_THROW(Blowfish(""), std::invalid_argument);
  EXPECT_THROW(Blowfish(std::string(57, 'k')), std::invalid_argument);
  const Blowfish bf("tovbarp");
  EXPECT_THROW(bf.CbcEncrypt(kZeroVector, "seven b"), std::invalid_argument) << "not a whole block";
  // The data here is a whole block, so only the seven-byte vector can cause the refusal.
  EXPECT_THROW(bf.CbcDecrypt(std::string(7, '\0'), std::string(8, 'x')), std::invalid_argument) << "short vector";
  EXPECT_THROW(bf.CbcDecrypt(kZeroVector, std::string(9, 'x')), std::invalid_argument);
}

TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(Hex(Sha256("")), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_EQ(Hex(Sha256("abc")), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  // At 56 bytes the message leaves no room in its 64-byte block for the marker byte and the 8-byte
  // length, so the padding spills into a second block.
  EXPECT_EQ(Hex(Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");
}

TEST(Pbkdf2Sha256, KnownAnswers) {
  struct Case {
    const char* password;
    const char* salt;
    unsigned iterations;
    std::size_t length;
    const char* expected;
  };
  const Case cases[] = {
      {"password", "salt", 1, 32, "1205F69EE4AEBD3490F61B430E276E20E17FA686271A966BE27850126D55BA99"},
      {"password", "salt", 4096, 32, "C5EC3B6FB21F328E6545B78308D85C431FC0B797C1D5DAE43D09486688B65617"},
      // Longer than one digest: two blocks of the derivation.
      {"passwd", "salt", 1, 64,
       "55AC046E56E3089FEC1691C22544B605F94185216DDE0465E68B9D57C20DACBC"
       "49CA9CCCF179B645991664B39D77EF317C71B845B1E30BD509112041D3A19783"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iterations);
    EXPECT_EQ(Hex(Pbkdf2Sha256(c.password, c.salt, c.iterations, c.length)), c.expected);
  }
  // Zero iterations and zero length are refused, not answered with an empty key.
  EXPECT_THROW(Pbkdf2Sha256("p", "s", 0, 32), std::invalid_argument);
  EXPECT_THROW(Pbkdf2Sha256("p", "s", 1, 0), std::invalid_argument);
}

TEST(CryptoHelpers, EqualityAndRandomBytes) {
  EXPECT_TRUE(EqualConstantTime("", ""));
  EXPECT_TRUE(EqualConstantTime(std::string("a\0b", 3), std::string("a\0b", 3)));
  // The strings differ only after a zero byte, so a comparison that stopped there would wrongly
  // call them equal.
  EXPECT_FALSE(EqualConstantTime(std::string("a\0b", 3), std::string("a\0c", 3)));
  EXPECT_FALSE(EqualConstantTime("abc", "ab")) << "different sizes are unequal";
  // A set drops duplicates, so a repeated result would leave fewer than eight entries.
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    std::string r;
    ASSERT_TRUE(RandomBytes(8, r));
    ASSERT_EQ(r.size(), 8u);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 8u) << "vectors of 8 random bytes do not repeat";
  // Old contents must be replaced even when no bytes are requested, and that request counts as
  // success.
  std::string none = "old";
  ASSERT_TRUE(RandomBytes(0, none));
  EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace kiri::crypto
