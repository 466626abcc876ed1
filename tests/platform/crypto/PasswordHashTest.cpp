// Stored password hashes: a hash written by hand from PBKDF2-HMAC-SHA-256's published
// answer verifies (so the form is read as documented), fresh hashes verify and differ,
// malformed texts are no hashes, and the longest form the writer makes stays within
// its stated size and character set.

#include "platform/crypto/PasswordHash.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kiri::crypto {
namespace {

// PBKDF2-HMAC-SHA-256, password "password", salt "salt" (hex 73616c74), one iteration.
constexpr char kKnownKey[] = "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b";

TEST(PasswordHash, AHandMadeHashOfAKnownAnswerVerifies) {
  const std::string stored = std::string("pbkdf2-sha256$1$73616c74$") + kKnownKey;
  EXPECT_TRUE(IsPasswordHash(stored));
  EXPECT_EQ(HashIterations(stored), 1u);
  EXPECT_TRUE(VerifyPassword("password", stored));
  EXPECT_FALSE(VerifyPassword("Password", stored));
  EXPECT_FALSE(VerifyPassword("password ", stored));
}

TEST(PasswordHash, FreshHashesVerifyWithTheirOwnSalt) {
  const std::string a = HashPassword("1234", 3);
  const std::string b = HashPassword("1234", 3);
  EXPECT_NE(a, b) << "a fresh salt each time";
  EXPECT_EQ(a.rfind("pbkdf2-sha256$3$", 0), 0u);
  for (const std::string& stored : {a, b}) {
    EXPECT_TRUE(VerifyPassword("1234", stored));
    EXPECT_FALSE(VerifyPassword("12345", stored));
    EXPECT_FALSE(VerifyPassword("", stored));
  }
  EXPECT_EQ(HashIterations(HashPassword("x")), kDefaultHashIterations);
  EXPECT_THROW(HashPassword("x", 0), std::invalid_argument);
  EXPECT_THROW(HashPassword("x", kMaxHashIterations + 1), std::invalid_argument);
}

TEST(PasswordHash, MalformedTextsAreNoHashes) {
  const std::string key = kKnownKey;
  const std::string cases[] = {
      "",
      "1234",                                          // older data: the password itself
      "pbkdf2-sha256$1$73616c74",                      // no key
      "pbkdf2-sha256$1$$" + key,                       // no salt
      "pbkdf2-sha256$1$7361$6c74$" + key,              // a fifth part
      "pbkdf2-sha256$0$73616c74$" + key,               // below the bounds
      "pbkdf2-sha256$10000001$73616c74$" + key,        // above them
      "pbkdf2-sha256$-1$73616c74$" + key,
      "pbkdf2-sha256$ 1$73616c74$" + key,
      "pbkdf2-sha256$1$7361 6c74$" + key,
      "pbkdf2-sha256$1$73616c7$" + key,                // odd hex
      "pbkdf2-sha256$1$73616c74$" + key.substr(2),     // a short key
      "pbkdf2-sha256$1$73616c74$" + key + "00",        // a long key
      "PBKDF2-SHA256$1$73616c74$" + key,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IsPasswordHash(text));
    EXPECT_FALSE(HashIterations(text));
    EXPECT_FALSE(VerifyPassword("password", text));
    EXPECT_FALSE(VerifyPassword(text, text));
  }
}

TEST(PasswordHash, TheLongestFormFitsItsStatedSizeAndCharacters) {
  // The writer's longest form has the largest count; its bytes are those of any
  // count apart from the digits, so a cheap hash with the count swapped stands for it.
  std::string longest = HashPassword("secret", 1);
  longest.replace(longest.find("$1$"), 3, "$" + std::to_string(kMaxHashIterations) + "$");
  EXPECT_TRUE(IsPasswordHash(longest));
  EXPECT_EQ(longest.size(), kMaxPasswordHashSize);
  EXPECT_LE(kMaxPasswordHashSize, 120u);
  for (char c : longest) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '$');
  }
}

}  // namespace
}  // namespace kiri::crypto
