// The BLOB stream: reading and writing a record's BLOB in place, the modes,
// positions and sizes, streams that follow one another in one edit, and what
// happens without a record or outside the edit states.

#include <gtest/gtest.h>

#include <limits>

#include "ComponentTestSupport.h"
#include "db/engine/KiriBlobStream.h"
#include "platform/data/Stream.h"

namespace kiri {
namespace {

using test::CodeOf;
using test::ComponentFixture;
using test::ErrorOf;

class BlobStreamTest : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    table = &OpenKarte({{1, "a", 20240101, "One"}, {2, "a", 20240102, "Two"}});
    table->Edit();
    table->FieldByName("memo1").SetAsString("stored value");
    table->Post();
    memo = &dynamic_cast<TBlobField&>(table->FieldByName("memo1"));
  }
  std::unique_ptr<TStream> Stream(TBlobStreamMode mode) { return table->CreateBlobStream(*memo, mode); }
  std::string Stored() {
    table->Refresh();
    return memo->AsString();
  }

  TKiriTable* table = nullptr;
  TBlobField* memo = nullptr;
};

TEST_F(BlobStreamTest, ReadingInPiecesAndSeeking) {
  std::unique_ptr<TStream> s = Stream(TBlobStreamMode::bmRead);
  EXPECT_EQ(s->Size(), 12);
  char part[6] = {};
  EXPECT_EQ(s->Read(part, 6), 6);
  EXPECT_EQ(std::string(part, 6), "stored");
  EXPECT_EQ(s->Position(), 6);
  EXPECT_EQ(s->Seek(1, soFromCurrent), 7);
  EXPECT_EQ(s->ReadRest(), "value");
  // The end: its position is the size, and nothing is read there or beyond.
  EXPECT_EQ(s->Seek(0, soFromEnd), 12);
  EXPECT_EQ(s->Read(part, 6), 0);
  EXPECT_EQ(s->Seek(100, soFromBeginning), 100);
  EXPECT_EQ(s->Read(part, 6), 0);
  EXPECT_EQ(s->Seek(3, 7), 100);  // an unknown origin leaves the position
  // A negative position is refused and the position stays.
  EXPECT_THROW(s->Seek(-1, soFromBeginning), EStreamError);
  EXPECT_THROW(s->Seek(-200, soFromCurrent), EStreamError);
  EXPECT_EQ(s->Position(), 100);
  // Beyond what a BLOB offset can reach there is nothing either.
  s->SetPosition(std::int64_t{1} << 33);
  EXPECT_EQ(s->Read(part, 6), 0);
}

TEST_F(BlobStreamTest, AWriteStreamStartsEmptyAndThePostKeepsExactlyWhatWasWritten) {
  table->Edit();
  {
    std::unique_ptr<TStream> s = Stream(TBlobStreamMode::bmWrite);
    EXPECT_EQ(s->Size(), 0);
    s->WriteBuffer("abc", 3);
    EXPECT_EQ(s->Size(), 3);
  }
  EXPECT_TRUE(memo->Modified());
  table->Post();
  EXPECT_FALSE(memo->Modified());
  EXPECT_EQ(Stored(), "abc");
}

TEST_F(BlobStreamTest, StreamsOfOneEditGoOnWithTheBlobAsTheLastOneLeftIt) {
  table->Edit();
  Stream(TBlobStreamMode::bmWrite)->WriteBuffer("abc", 3);
  {
    std::unique_ptr<TStream> s = Stream(TBlobStreamMode::bmReadWrite);
    EXPECT_EQ(s->ReadRest(), "abc");
    s->WriteBuffer("def", 3);
  }
  EXPECT_EQ(Stream(TBlobStreamMode::bmRead)->ReadRest(), "abcdef");
  // Truncating cuts the value at the position.
  {
    std::unique_ptr<TStream> s = Stream(TBlobStreamMode::bmReadWrite);
    s->Seek(2, soFromBeginning);
    static_cast<TKiriBlobStream&>(*s).Truncate();
    EXPECT_EQ(s->Size(), 2);
  }
  EXPECT_EQ(memo->AsString(), "ab");
  // A write stream still empties it.
  EXPECT_EQ(Stream(TBlobStreamMode::bmWrite)->Size(), 0);
  table->Post();
  EXPECT_TRUE(memo->IsNull());
  EXPECT_EQ(Stored(), "");
}

TEST_F(BlobStreamTest, ACancelledEditKeepsTheStoredValue) {
  table->Edit();
  Stream(TBlobStreamMode::bmWrite)->WriteBuffer("changed", 7);
  EXPECT_EQ(memo->AsString(), "changed");
  table->Cancel();
  EXPECT_FALSE(memo->Modified());
  EXPECT_EQ(memo->AsString(), "stored value");
  EXPECT_EQ(Stored(), "stored value");
  // The edit that follows starts from the stored value again.
  table->Edit();
  EXPECT_EQ(Stream(TBlobStreamMode::bmRead)->ReadRest(), "stored value");
  table->Cancel();
}

TEST_F(BlobStreamTest, WritingIsRefusedOutsideTheEditStatesAndOnReadOnlyFields) {
  EXPECT_EQ(ErrorOf([&] { Stream(TBlobStreamMode::bmWrite); }), "Table is not in edit or insert mode.");
  EXPECT_EQ(ErrorOf([&] { Stream(TBlobStreamMode::bmReadWrite); }), "Table is not in edit or insert mode.");
  EXPECT_EQ(ErrorOf([&] { memo->SetAsString("x"); }), "Table is not in edit or insert mode.");
  memo->SetReadOnly(true);
  table->Edit();
  EXPECT_EQ(ErrorOf([&] { Stream(TBlobStreamMode::bmWrite); }), "Field memo1 cannot be modified.");
  EXPECT_EQ(Stream(TBlobStreamMode::bmRead)->ReadRest(), "stored value");
  table->Cancel();
  memo->SetReadOnly(false);
  // A write beyond what a BLOB offset can reach is refused before the BLOB changes.
  table->Edit();
  {
    std::unique_ptr<TStream> s = Stream(TBlobStreamMode::bmReadWrite);
    s->SetPosition(std::int64_t{1} << 33);
    EXPECT_EQ(CodeOf([&] { s->Write("x", 1); }), KIRI_INVALIDBLOBOFFSET);
  }
  EXPECT_EQ(memo->AsString(), "stored value");
  table->Cancel();
}

TEST_F(BlobStreamTest, WithoutACurrentRecordAStreamReadsAndWritesNothing) {
  while (!table->IsEmpty()) table->Delete();
  std::unique_ptr<TStream> s = Stream(TBlobStreamMode::bmWrite);
  EXPECT_FALSE(static_cast<TKiriBlobStream&>(*s).Opened());
  char buffer[4] = {};
  EXPECT_EQ(s->Write("abc", 3), 0);
  EXPECT_EQ(s->Read(buffer, 4), 0);
  EXPECT_EQ(s->Size(), 0);
}

TEST_F(BlobStreamTest, ANewRecordsBlobIsPostedWithIt) {
  table->Append();
  table->FieldByName("kkid").SetAsInteger(3);
  {
    std::unique_ptr<TStream> s = Stream(TBlobStreamMode::bmWrite);
    std::string big(5000, 'z');
    big[4999] = 'e';
    s->WriteBuffer(big.data(), static_cast<std::int64_t>(big.size()));
  }
  table->Post();
  ASSERT_TRUE(table->Locate("kkid", TVariant(3), 0));
  const std::string value = memo->AsString();
  EXPECT_EQ(value.size(), 5000u);
  EXPECT_EQ(value.back(), 'e');
  EXPECT_EQ(memo->BlobSize(), 5000);
}

}  // namespace
}  // namespace kiri
