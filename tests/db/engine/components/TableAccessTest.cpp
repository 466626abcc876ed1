// The application's own ways with its tables, through the components only: a
// table opened by name on a folder, Locate on one field and on "syu;hizuke",
// Edit/Post, Append/Post with the auto-increment value read back, Delete, the
// Next/Eof walk, a memo written with AsString and read back through the BLOB
// stream, and all of it inside StartTransaction / Commit(true) / Rollback.

#include <gtest/gtest.h>

#include "ComponentTestSupport.h"
#include "platform/data/Stream.h"

namespace kiri {
namespace {

using test::ComponentFixture;
using test::ErrorOf;
using test::KarteRow;

const std::vector<KarteRow> kRows = {
    {7, "b", 20240102, "Sato"},
    {3, "a", 20240101, "Suzuki"},
    {9, "b", 20240101, "Tanaka"},
    {5, "a", 20240103, "Ito"},
};

class TableAccessTest : public ComponentFixture {};

TEST_F(TableAccessTest, AWalkWithNextAndEofMeetsEveryRecordInPrimaryKeyOrder) {
  TKiriTable& t = OpenKarte(kRows);
  EXPECT_EQ(t.RecordCount(), 4);
  EXPECT_EQ(Column(t, "karteid"), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(Column(t, "namae"), (std::vector<std::string>{"Sato", "Suzuki", "Tanaka", "Ito"}));
  // Past the end: Eof stays and nothing is raised.
  t.Last();
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Ito");
}

TEST_F(TableAccessTest, LocateOnOneFieldAndOnTwoFields) {
  TKiriTable& t = OpenKarte(kRows);
  // kkid has no index: the table is scanned.
  ASSERT_TRUE(t.Locate("kkid", TVariant(9), 0));
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Tanaka");
  // syu;hizuke is served by its index.
  ASSERT_TRUE(t.Locate("syu;hizuke", TVariant::MakeArray({TVariant("a"), TVariant(20240103)}), 0));
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Ito");
  ASSERT_TRUE(t.Locate("syu;hizuke", TVariant::MakeArray({TVariant("b"), TVariant(20240101)}), 0));
  EXPECT_EQ(t.FieldByName("kkid").AsInteger(), 9);
  // Not found: false, and the current record stays.
  EXPECT_FALSE(t.Locate("syu;hizuke", TVariant::MakeArray({TVariant("c"), TVariant(20240101)}), 0));
  EXPECT_EQ(t.FieldByName("kkid").AsInteger(), 9);
  EXPECT_FALSE(t.Locate("kkid", TVariant(42), 0));
  EXPECT_EQ(t.FieldByName("kkid").AsInteger(), 9);
  // The same search again uses the kept lookup cursor and finds the same record.
  ASSERT_TRUE(t.Locate("syu;hizuke", TVariant::MakeArray({TVariant("a"), TVariant(20240101)}), 0));
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Suzuki");
  // An unknown field.
  EXPECT_EQ(ErrorOf([&] { t.Locate("nothere", TVariant(1), 0); }), "項目 'nothere' が見つかりません"_sj);
}

TEST_F(TableAccessTest, EditAndPostChangeTheRecordInPlace) {
  TKiriTable& t = OpenKarte(kRows);
  ASSERT_TRUE(t.Locate("kkid", TVariant(3), 0));
  t.Edit();
  EXPECT_EQ(t.State(), dsEdit);
  t.FieldByName("namae").SetAsString("Suzuki Jiro");
  t.FieldByName("chk").SetAsBoolean(true);
  EXPECT_EQ(t.FieldByName("namae").OldValue(), TVariant("Suzuki"));
  t.Post();
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Suzuki Jiro");
  t.Close();
  t.Open();
  ASSERT_TRUE(t.Locate("kkid", TVariant(3), 0));
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Suzuki Jiro");
  EXPECT_TRUE(t.FieldByName("chk").AsBoolean());
  EXPECT_EQ(t.RecordCount(), 4);
}

TEST_F(TableAccessTest, AppendAndPostGiveTheNewRecordItsAutoIncrementValue) {
  TKiriTable& t = OpenKarte(kRows);
  t.Append();
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_TRUE(t.FieldByName("karteid").IsNull() || t.FieldByName("karteid").AsInteger() == 0);
  t.FieldByName("kkid").SetAsInteger(11);
  t.FieldByName("namae").SetAsString("Kato");
  t.Post();
  // The posted record is current, with the value the engine gave it.
  EXPECT_EQ(t.FieldByName("karteid").AsInteger(), 5);
  EXPECT_EQ(t.FieldByName("namae").AsString(), "Kato");
  EXPECT_EQ(t.RecNo(), 5);
  EXPECT_EQ(t.RecordCount(), 5);
}

TEST_F(TableAccessTest, DeleteRemovesTheRecordAndStandsOnTheNextOne) {
  TKiriTable& t = OpenKarte(kRows);
  ASSERT_TRUE(t.Locate("kkid", TVariant(3), 0));
  t.Delete();
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.FieldByName("kkid").AsInteger(), 9);
  EXPECT_FALSE(t.Locate("kkid", TVariant(3), 0));
  EXPECT_EQ(Column(t, "kkid"), (std::vector<std::string>{"7", "9", "5"}));
}

TEST_F(TableAccessTest, AMemoWrittenWithAsStringIsReadBackThroughTheBlobStream) {
  TKiriTable& t = OpenKarte(kRows);
  const std::string memo = "初診\r\n肩こり、腰痛"_sj;
  ASSERT_TRUE(t.Locate("kkid", TVariant(5), 0));
  t.Edit();
  t.FieldByName("memo1").SetAsString(memo);
  // Read back during the edit: the open BLOB as written.
  EXPECT_EQ(t.FieldByName("memo1").AsString(), memo);
  t.Post();
  t.Close();
  t.Open();
  ASSERT_TRUE(t.Locate("kkid", TVariant(5), 0));
  std::unique_ptr<TStream> stream = t.CreateBlobStream(t.FieldByName("memo1"), TBlobStreamMode::bmRead);
  EXPECT_EQ(stream->Size(), static_cast<std::int64_t>(memo.size()));
  EXPECT_EQ(stream->ReadRest(), memo);
  stream.reset();
  EXPECT_EQ(t.FieldByName("memo1").AsString(), memo);
  // The other records have no memo.
  ASSERT_TRUE(t.Locate("kkid", TVariant(7), 0));
  EXPECT_TRUE(t.FieldByName("memo1").IsNull());
  EXPECT_EQ(t.FieldByName("memo1").AsString(), "");
}

// The program's database component on the folder, and its table on that database.
class TransactionTest : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    CreateKarte();
    db = MakeComponent<TKiriDatabase>(owner.get());
    db->SetDatabaseName("KarteDB");
    db->SetDirectory(Folder());
    db->Open();
    table = MakeComponent<TKiriTable>(owner.get());
    table->SetDatabaseName("KarteDB");
    table->SetTableName("Karte");
    table->Open();
    for (const KarteRow& row : kRows) AppendKarte(*table, row);
  }

  TKiriDatabase* db = nullptr;
  TKiriTable* table = nullptr;
};

TEST_F(TransactionTest, ACommittedTransactionKeepsItsChanges) {
  db->StartTransaction();
  EXPECT_TRUE(db->InTransaction());
  AppendKarte(*table, {12, "c", 20240201, "Kimura"});
  ASSERT_TRUE(table->Locate("kkid", TVariant(7), 0));
  table->Edit();
  table->FieldByName("memo1").SetAsString("memo");
  table->Post();
  db->Commit(true);
  EXPECT_FALSE(db->InTransaction());
  table->Close();
  table->Open();
  EXPECT_EQ(table->RecordCount(), 5);
  ASSERT_TRUE(table->Locate("kkid", TVariant(12), 0));
  EXPECT_EQ(table->FieldByName("karteid").AsInteger(), 5);
  ASSERT_TRUE(table->Locate("kkid", TVariant(7), 0));
  EXPECT_EQ(table->FieldByName("memo1").AsString(), "memo");
}

TEST_F(TransactionTest, ARolledBackTransactionLeavesNothingBehind) {
  db->StartTransaction();
  AppendKarte(*table, {12, "c", 20240201, "Kimura"});
  ASSERT_TRUE(table->Locate("kkid", TVariant(3), 0));
  table->Delete();
  ASSERT_TRUE(table->Locate("kkid", TVariant(9), 0));
  table->Edit();
  table->FieldByName("namae").SetAsString("changed");
  table->Post();
  db->Rollback();
  EXPECT_FALSE(db->InTransaction());
  table->Close();
  table->Open();
  EXPECT_EQ(Column(*table, "kkid"), (std::vector<std::string>{"7", "3", "9", "5"}));
  ASSERT_TRUE(table->Locate("kkid", TVariant(9), 0));
  EXPECT_EQ(table->FieldByName("namae").AsString(), "Tanaka");
}

TEST_F(TransactionTest, MisuseIsRefusedWithTheComponentsTexts) {
  EXPECT_EQ(ErrorOf([&] { db->Commit(true); }), "Database KarteDB has no active transaction.");
  EXPECT_EQ(ErrorOf([&] { db->Rollback(); }), "Database KarteDB has no active transaction.");
  db->StartTransaction();
  EXPECT_EQ(ErrorOf([&] { db->StartTransaction(); }), "Database KarteDB already has an active transaction.");
  db->Commit(true);
  table->Close();
  db->Close();
  EXPECT_EQ(ErrorOf([&] { db->Commit(true); }), "Cannot perform this operation on a closed database.");
  EXPECT_EQ(ErrorOf([&] { db->StartTransaction(); }), "Cannot perform this operation on a closed database.");
}

}  // namespace
}  // namespace kiri
