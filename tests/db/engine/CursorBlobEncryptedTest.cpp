// An encrypted table through the cursor: its header texts, the password
// callback that the open asks while the session lacks the password, and BLOBs
// that reach the .BLB file scrambled and read back plain.

#include <string>

#include "CursorBlobTestSupport.h"
#include "platform/text/Cp932.h"

namespace kiri::test {
namespace {

constexpr const char* kSecretTable = "Secret";
constexpr const char* kSecretPassword = "Kagi-9";

// What the callback saw and what it does: supplies the password (into the
// session's list) on the call numbered SupplyOnCall, answers Answer.
struct PasswordAsker {
  TDataSession* Session = nullptr;
  int Calls = 0;
  int SupplyOnCall = 1;
  bool Answer = true;
  TDataCursor* SeenCursor = nullptr;

  static bool Ask(void* userData, TDataCursor& cursor) {
    auto& self = *static_cast<PasswordAsker*>(userData);
    ++self.Calls;
    self.SeenCursor = &cursor;
    if (self.Calls == self.SupplyOnCall) self.Session->AddPassword(kSecretPassword);
    return self.Answer;
  }
};

class CursorBlobEncryptedTest : public CursorBlobFixture {
 protected:
  void SetUp() override {
    CursorBlobFixture::SetUp();
    TTableFilesDefinition def = workload::Definition();
    def.Encrypted = true;
    def.Password = kSecretPassword;
    def.Description = "カルテ"_sj + " memo";
    TDataTable* table = nullptr;
    ASSERT_EQ(db->CreateSharedTable(kSecretTable, false, false, def, table), 0);
    db->CloseSharedTable(table, false, false, false);
  }

  std::unique_ptr<TDataCursor> ClosedSecretCursor() {
    auto c = std::make_unique<TDataCursor>(*db);
    c->SetTableName(kSecretTable);
    return c;
  }
};

TEST_F(CursorBlobEncryptedTest, WithoutThePasswordTheOpenIsRefused) {
  auto c = ClosedSecretCursor();
  EXPECT_FALSE(c->RequestPassword());  // no callback: nothing supplied
  EXPECT_EQ(CodeOf([&] { c->Open(); }), KIRI_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(c->IsOpen());
  // A callback that answers no is asked once.
  PasswordAsker asker{session.get(), 0, 0, false};
  c->SetPasswordCallback(&asker, &PasswordAsker::Ask);
  EXPECT_EQ(CodeOf([&] { c->Open(); }), KIRI_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asker.Calls, 1);
  EXPECT_FALSE(c->IsOpen());
}

TEST_F(CursorBlobEncryptedTest, TheCallbackIsAskedUntilTheSessionHasThePassword) {
  auto c = ClosedSecretCursor();
  PasswordAsker asker{session.get(), 0, 2, true};
  c->SetPasswordCallback(&asker, &PasswordAsker::Ask);
  EXPECT_TRUE(c->RequestPassword());  // the callback's answer, with its user data and the cursor
  EXPECT_EQ(asker.SeenCursor, c.get());
  EXPECT_EQ(asker.Calls, 1);
  c->Open();
  EXPECT_TRUE(c->IsOpen());
  EXPECT_EQ(asker.Calls, 2);
  EXPECT_TRUE(session->PasswordExists(kSecretPassword));
  // With the password in the session's list a second cursor asks nobody.
  auto second = ClosedSecretCursor();
  PasswordAsker unused{session.get(), 0, 1, false};
  second->SetPasswordCallback(&unused, &PasswordAsker::Ask);
  second->Open();
  EXPECT_EQ(unused.Calls, 0);
}

TEST_F(CursorBlobEncryptedTest, HeaderTextsOfTheOpenTable) {
  session->AddPassword(kSecretPassword);
  auto c = ClosedSecretCursor();
  c->Open();
  EXPECT_TRUE(c->IsEncrypted());
  EXPECT_EQ(c->GetPassword(), kSecretPassword);
  EXPECT_EQ(c->GetDescription(), "カルテ"_sj + " memo");
  // A plain table has no password to give.
  EXPECT_FALSE(cursor->IsEncrypted());
  EXPECT_EQ(cursor->GetPassword(), "");
  EXPECT_EQ(cursor->GetDescription(), "visits");
}

TEST_F(CursorBlobEncryptedTest, HeaderTextsOfAClosedTableComeFromItsDataHeader) {
  // Reading a closed encrypted table's header needs its password too.
  auto c = ClosedSecretCursor();
  PasswordAsker refuser{session.get(), 0, 0, false};
  c->SetPasswordCallback(&refuser, &PasswordAsker::Ask);
  EXPECT_EQ(CodeOf([&] { c->IsEncrypted(); }), KIRI_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(refuser.Calls, 1);
  PasswordAsker asker{session.get(), 0, 1, true};
  c->SetPasswordCallback(&asker, &PasswordAsker::Ask);
  EXPECT_TRUE(c->IsEncrypted());
  EXPECT_EQ(asker.Calls, 1);
  EXPECT_EQ(c->GetPassword(), kSecretPassword);
  EXPECT_EQ(c->GetDescription(), "カルテ"_sj + " memo");
  EXPECT_EQ(asker.Calls, 1);  // the session has the password now
  EXPECT_FALSE(c->IsOpen());
  // The texts stand scrambled in the file.
  const std::string dat = ReadReal(TTablePaths(dir, kSecretTable).Dat);
  EXPECT_EQ(dat.find(kSecretPassword), std::string::npos);
  EXPECT_EQ(dat.find(" memo"), std::string::npos);
  cursor->Close();
  EXPECT_FALSE(cursor->IsEncrypted());
  EXPECT_EQ(cursor->GetPassword(), "");
  EXPECT_EQ(cursor->GetDescription(), "visits");
}

TEST_F(CursorBlobEncryptedTest, BlobsAreScrambledInTheFileAndReadBackPlain) {
  session->AddPassword(kSecretPassword);
  auto c = NewCursor(kSecretTable);
  std::string text;
  while (text.size() < 1500) text += "SECRET-MEMO-" + std::to_string(text.size()) + " ";
  const TBytes memo(text.begin(), text.end());
  Append(*c, 1, memo);
  c->Close();
  const std::string blb = ReadReal(TTablePaths(dir, kSecretTable).Blb);
  EXPECT_EQ(blb.find("SECRET-MEMO"), std::string::npos);
  EXPECT_EQ(blb.size(), static_cast<std::size_t>(kBlobHeaderSize + 4 * 512));

  c = NewCursor(kSecretTable);
  TBytes record = Read(*c, 1);
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(MemoOf(*c, record), memo);
  // Rewritten shorter and read again by another cursor.
  const TBytes shorter(memo.begin(), memo.begin() + 100);
  WriteMemo(*c, record, shorter);
  c->ModifyRecord(record.data());
  auto other = NewCursor(kSecretTable);
  TBytes again = Read(*other, 1);
  EXPECT_EQ(MemoOf(*other, again), shorter);
}

}  // namespace
}  // namespace kiri::test
