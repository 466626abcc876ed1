/*
 * Converts passwords to their stored form, checks typed text against it, and builds or rewrites
 * the texts kept in the settings row. Nearly everything rests on StoredPasswordForm giving its own
 * result back unchanged, so callers may pass a value through it more than once. For the memo,
 * MemoLines splits, KindOf decides from a line's position and content what it is, and JoinLines
 * puts the text together again. SettingsRowWrite does the database write and hashes nothing
 * itself.
 */
#include "app/foundation/AccessSettingsStore.h"

#include "app/foundation/DataModule.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/SqlHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "platform/crypto/PasswordHash.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

const std::string& TitleLine() { return "[パスワード設定]"_sj; }
const std::string& AdminKey() { return "管理者="_sj; }

// The sibling program's link shares memo1; its lines are never passwords.
bool IsLinkLine(std::string_view line) {
  // Without "=" find returns npos and substr then takes the whole line as the key.
  const std::size_t eq = line.find('=');
  const std::string_view key = line.substr(0, eq);
  return key == "ゼルトパス"_sj || key == "ゼルトデータ"_sj;
}

// Which lines of a memo hold passwords: the "管理者" line (the second) and the
// entry lines the prompt compares (the third to the sixth, link lines excepted).
enum class LineKind { Title, Admin, Entry, Other };
// The index counts from 0, so entries can stand at 2 to 5, which is 1 + kUserPasswordRows. A line
// in that range without "=" or with a link key is Other, and so is a first or second line that
// lacks the expected text.
LineKind KindOf(const std::vector<std::string>& lines, std::size_t i) {
  const std::string& line = lines[i];
  if (i == 0) return line == TitleLine() ? LineKind::Title : LineKind::Other;
  if (i == 1) return line.rfind(AdminKey(), 0) == 0 ? LineKind::Admin : LineKind::Other;
  if (i <= 1 + static_cast<std::size_t>(kUserPasswordRows) && !IsLinkLine(line) && line.find('=') != std::string::npos)
    return LineKind::Entry;
  return LineKind::Other;
}

// Puts CR LF between lines and none after the last.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\r\n" : "") + lines[i];
  return out;
}

}  // namespace

bool StoredPasswordMatches(std::string_view typed, std::string_view stored) {
  if (stored.empty()) return false;
  if (crypto::IsPasswordHash(stored)) return crypto::VerifyPassword(typed, stored);
  return typed == stored;
}

std::string StoredPasswordForm(std::string_view password) {
  // The hash test prevents hashing a hash, after which the real password would no longer match.
  if (password.empty() || crypto::IsPasswordHash(password)) return std::string(password);
  return crypto::HashPassword(password);
}

// Empty lines in the middle are kept, because KindOf goes by position; a final line break adds no
// extra line. "a", CR LF, CR LF, "b", CR LF gives "a", "" and "b".
std::vector<std::string> MemoLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    // Steps over the LF of a CR LF pair, which would otherwise count as an empty line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

std::string UserPasswordText(std::string_view startPassword,
                             const std::array<UserPasswordEntry, kUserPasswordRows>& entries, std::string_view oldMemo) {
  std::vector<std::string> lines = {TitleLine(), AdminKey() + StoredPasswordForm(startPassword)};
  for (const UserPasswordEntry& e : entries) {
    std::string line = e.Title + "=" + StoredPasswordForm(e.Password);
    for (bool right : e.Rights) line += right ? ",1" : ",0";
    lines.push_back(std::move(line));
  }
  const std::vector<std::string> old = MemoLines(oldMemo);
  // Old title, administrator and entry lines are dropped because new ones stand above. The other
  // lines follow from index 6 on, beyond the range KindOf reads as entries; blank ones are left
  // out.
  for (std::size_t i = 0; i < old.size(); ++i)
    if (KindOf(old, i) == LineKind::Other && !old[i].empty()) lines.push_back(old[i]);
  return JoinLines(lines);
}

std::string PasswordTextUpgrade(std::string_view memo) {
  std::vector<std::string> lines = MemoLines(memo);
  bool changed = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineKind kind = KindOf(lines, i);
    if (kind != LineKind::Admin && kind != LineKind::Entry) continue;
    std::string& line = lines[i];
    const std::size_t from = line.find('=') + 1;
    // An entry's password ends at the first comma, the administrator's at the end of the line. In
    // "A=12,1,0,1" from is 2 and to is 4, giving "12"; with no comma npos is cut down to the
    // line's length.
    const std::size_t to = kind == LineKind::Entry ? std::min(line.find(',', from), line.size()) : line.size();
    const std::string value = line.substr(from, to - from);
    const std::string stored = StoredPasswordForm(value);
    if (stored == value) continue;
    line.replace(from, to - from, stored);
    changed = true;
  }
  // An unchanged memo is returned exactly as it came, while a changed one has all its line breaks
  // turned into CR LF.
  return changed ? JoinLines(lines) : std::string(memo);
}

void SettingsRowWrite(TDataModule9& dm, std::string_view koumoku1, const std::string* memo1) {
  const std::string where = " WHERE " + std::string(kSettingsRowPredicate);
  // The count decides between insert and update. The inserted row gets PASSWORDCHK true, which
  // marks it as the settings row. A null memo1 leaves that column out of either statement, so an
  // existing memo stays.
  if (dm.SQLCount("SELECT kkid FROM UserTable" + where) == 0) {
    dm.SQLExec("INSERT INTO UserTable (PASSWORDCHK, koumoku1" + std::string(memo1 ? ", memo1" : "") +
               ") VALUES (true, " + SqlStr(koumoku1) + (memo1 ? ", " + SqlStr(*memo1) : std::string()) + ")");
    return;
  }
  dm.SQLExec("UPDATE UserTable SET koumoku1=" + SqlStr(koumoku1) +
             (memo1 ? ", memo1=" + SqlStr(*memo1) : std::string()) + where);
}

void StartPasswordStore(TDataModule9& dm, std::string_view password) {
  const std::string stored = StoredPasswordForm(password);
  // The row is written first, so if that throws, SetiRec still holds the old password.
  SettingsRowWrite(dm, stored, nullptr);
  SetiRec.StartPassword = stored;
}

}  // namespace kiri
