#pragma once
// How the access settings keep their passwords, apart from the windows.
//
// The settings row of userTable (PASSWORDCHK true) holds the start-up password in
// koumoku1 and the user password text in memo1. Every password is kept as a stored
// hash (platform/crypto/PasswordHash.h, at most 120 bytes, so koumoku1's 250
// bytes hold it); an empty value means "no password". A value that is not a hash
// is older data holding the password itself: it still matches, and the password
// reader rewrites it as a hash the first time it reads the row.
//
// The user password text, lines joined by CR LF:
//     [パスワード設定]
//     管理者=<start-up password>
//     <title>=<password>,<right>,<right>,<right>     four lines, rights "1" or "0"
//     ... other lines of memo1 (the sibling program's link), kept as they were
// The reader (PassListFromText) takes the lines from the third on as the user
// entries, so the four user lines are entries 1 to 4, the ones the prompt compares.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kiri {

class TDataModule9;

// Whether the typed text is the stored password: a hash verifies it, any other
// non-empty value (older data) compares as it stands; "" never matches.
bool StoredPasswordMatches(std::string_view typed, std::string_view stored);
// The form a password is kept in: "" stays "", a hash stays as it is, anything
// else becomes a fresh hash.
std::string StoredPasswordForm(std::string_view password);

// The lines of a memo as the password reader splits them (CR LF, CR or LF).
std::vector<std::string> MemoLines(std::string_view memo);

inline constexpr int kUserPasswordRows = 4;
struct UserPasswordEntry {
  std::string Title;
  std::string Password;  // as kept: a hash, older clear text, or "" for none
  std::array<bool, 3> Rights{};  // client records, charts, schedule
};
// The user password text of the start-up password and the four entries, each
// password in its stored form, followed by the lines of oldMemo that are not of its
// password block.
std::string UserPasswordText(std::string_view startPassword,
                             const std::array<UserPasswordEntry, kUserPasswordRows>& entries, std::string_view oldMemo);
// The memo with every password of its block in stored form (the "管理者" line and
// the entries the prompt compares); the same text when none was clear.
std::string PasswordTextUpgrade(std::string_view memo);

// Writes koumoku1 (the start-up password) and, when given, memo1 into the settings
// row, as literals; inserts the row when there is none. The values are written as
// given: pass them in stored form.
void SettingsRowWrite(TDataModule9& dm, std::string_view koumoku1, const std::string* memo1);
// Stores the start-up password (hashed; "" releases it) in the settings row and
// SetiRec.StartPassword.
void StartPasswordStore(TDataModule9& dm, std::string_view password);

}  // namespace kiri
