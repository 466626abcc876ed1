// The index file: the header image byte by byte, page numbering and free lists,
// emptying, index definitions and their removal, temporary indexes, the header
// check, encryption, the page cache and its write-back.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>

#include "IndexFileTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::test {
namespace {

class IndexFileTest : public IndexFileFixture {};

TEST_F(IndexFileTest, ANewFileIsTheGoldenHeaderImage) {
  Create();
  const Bytes bytes = ReadFileBytes(Path());
  ASSERT_EQ(bytes.size(), 4096u);
  Bytes golden(4096, 0);
  const struct {
    const char* What;
    int Offset;
    Bytes Value;
  } rows[] = {
      {"change counter", kIhChangeCounter, Le32(1)},
      {"format", kIhFormat, {5}},
      {"next page number", kIhNextPage, Le32(1)},
      {"secondary count", kIhSecondaryCount, {0}},
      {"Sys Deleted name", 14 + 120 * 31, {11, 'S', 'y', 's', ' ', 'D', 'e', 'l', 'e', 't', 'e', 'd'}},
      {"Sys Deleted key length", 14 + 120 * 31 + 31, {5, 0}},
      {"Sys Text name", 14 + 120 * 32, {8, 'S', 'y', 's', ' ', 'T', 'e', 'x', 't'}},
      {"Sys Text key length", 14 + 120 * 32 + 31, {68, 0}},
      {"Sys Text compression", 14 + 120 * 32 + 36, {3}},
      {"record count", kIhRecordCount, Le32(0)},
      {"no primary key", kIhNoPrimaryKey, {0}},
      {"modified, as written", kIhModified, {1}},
  };
  for (const auto& row : rows) std::copy(row.Value.begin(), row.Value.end(), golden.begin() + row.Offset);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], golden[i]) << "byte " << i;
  EXPECT_FALSE(file->IsHeaderModified());
  EXPECT_EQ(file->GetNextPageNumber(0), 1);
  // Table creation then defines the primary index, or says there is none.
  file->SetNoPrimaryKey(true);
  WriteOut();
  Reopen();
  file->VerifyHeader();
}

TEST_F(IndexFileTest, PagesAreNumberedFromOneAndFreedPagesStayWithTheirIndex) {
  Create();
  file->SetPrimaryIndex(Desc("", {1}));
  file->AddSecondaryIndex(Desc("ByName", {2}, false));
  TTestIndexCursor& primary = CursorOn(0);
  TTestIndexCursor& byName = CursorOn(1);
  InsertIndexKey(primary, *file, IdKey(primary, 10).data(), 1);
  EXPECT_EQ(file->GetRootPageNumber(0), 1);
  EXPECT_EQ(file->GetNextPageNumber(0), 2);
  TPage* second = file->NewPage(byName);
  EXPECT_EQ(second->GetNumber(), 2);
  EXPECT_FALSE(second->IsDirty());
  second->SetKind(pkRootLeaf);  // as the tree code does with every new page
  file->ReleasePage(second);
  WriteOut();
  Bytes bytes = ReadFileBytes(Path());
  ASSERT_EQ(bytes.size(), 3u * 4096);
  EXPECT_EQ(bytes[4096 + kPhKind], pkRootLeaf);
  EXPECT_EQ(bytes[4096 + kPhKeyCount], 1);
  EXPECT_EQ(Bytes(bytes.begin() + 4096 + 13, bytes.begin() + 4096 + 18), IdKey(primary, 10));

  // Page 1 freed by the primary index goes back to it, never to the other index.
  DeleteIndexKey(primary, *file, IdKey(primary, 10).data());
  EXPECT_EQ(file->GetRootPageNumber(0), 0);
  EXPECT_EQ(file->GetFreePageNumber(0), 1);
  EXPECT_EQ(file->GetFreePageNumber(1), 3);
  TPage* other = file->NewPage(byName);
  EXPECT_EQ(other->GetNumber(), 3);
  other->SetKind(pkLeaf);
  file->ReleasePage(other);
  WriteOut();
  bytes = ReadFileBytes(Path());
  EXPECT_EQ(bytes[4096 + kPhKeyCount], 0);  // a free page is written without entries
  EXPECT_EQ(Bytes(bytes.begin() + 4096 + 13, bytes.begin() + 4096 + 18), Bytes(5, 0));
  Reopen();
  TTestIndexCursor& again = CursorOn(0);
  TPage* reused = file->NewPage(again);
  EXPECT_EQ(reused->GetNumber(), 1);
  EXPECT_EQ(reused->KeyCount, 0);
  file->ReleasePage(reused);
  EXPECT_EQ(file->GetFreePageNumber(0), 4);
}

TEST_F(IndexFileTest, EmptyingCutsTheFileToItsHeader) {
  Create();
  file->SetPrimaryIndex(Desc("", {1}));
  TTestIndexCursor& c = CursorOn(0);
  for (int i = 0; i < 2000; ++i) InsertIndexKey(c, *file, IdKey(c, i).data(), i + 1);
  file->SetRecordCount(2000);
  WriteOut();
  EXPECT_GT(ReadFileBytes(Path()).size(), 4096u * 5);
  file->DropCachedPages(false);
  file->EmptyIndexes();
  EXPECT_EQ(ReadFileBytes(Path()).size(), 4096u);
  EXPECT_EQ(file->GetRecordCount(), 0);
  EXPECT_EQ(file->GetRootPageNumber(0), 0);
  EXPECT_EQ(file->GetFreePageNumber(0), 1);
  InsertIndexKey(c, *file, IdKey(c, 5).data(), 1);
  EXPECT_EQ(file->GetRootPageNumber(0), 1);
  WriteOut();
  Reopen();
  file->VerifyHeader();
  EXPECT_EQ(Keys(CursorOn(0)).size(), 1u);
}

TEST_F(IndexFileTest, RemovingASecondaryIndexFromTheMiddleKeepsTheOthersAndTheirFreeLists) {
  Create();
  for (int i = 1; i <= 5; ++i) file->AddSecondaryIndex(Desc(("Idx" + std::to_string(i)).c_str(), {1}, false));
  // Each index holds keys i*100 .. i*100+9; index 3 also has a freed page.
  for (std::uint8_t x = 1; x <= 5; ++x) {
    TTestIndexCursor& c = CursorOn(x);
    for (int k = 0; k < 10; ++k) InsertIndexKey(c, *file, IdKey(c, x * 100 + k, k).data(), x * 100 + k);
  }
  TTestIndexCursor& third = CursorOn(3);
  TPage* extra = file->NewPage(third);
  const std::int32_t freed = extra->GetNumber();
  file->FreePage(third, extra);
  file->ReleasePage(extra);
  WriteOut();  // the header and pages on disk; index 4's pages below change in the cache only
  TTestIndexCursor& fourth = CursorOn(4);
  InsertIndexKey(fourth, *file, IdKey(fourth, 499, 99).data(), 499);
  const std::int32_t thirdRoot = file->GetRootPageNumber(3);

  file->DeleteIndexDesc(3, true);
  EXPECT_EQ(file->GetSecondaryCount(), 4);
  const char* names[] = {"Idx1", "Idx2", "Idx4", "Idx5", "Idx3"};
  for (std::uint8_t x = 1; x <= 5; ++x) EXPECT_EQ(file->GetIndexDesc(x).Name(), names[x - 1]) << int(x);
  EXPECT_EQ(file->GetIndexDesc(5).FreeListHead(), freed);
  EXPECT_EQ(file->GetRootPageNumber(5), thirdRoot);  // the caller frees the tree first; kept as it is here
  auto check = [&] {
    const int values[] = {100, 200, 400, 500};
    for (std::uint8_t x = 1; x <= 4; ++x) {
      auto keys = Keys(CursorOn(x));
      ASSERT_EQ(keys.size(), x == 3 ? 11u : 10u) << int(x);
      EXPECT_EQ(keys.front().second, values[x - 1]) << int(x);
    }
  };
  check();  // the unwritten change of the old index 4 moved with it
  WriteOut();
  Reopen();
  check();
  // The next index takes place 5 and reuses the free pages kept there.
  TIndexDesc next = Desc("Idx6", {2});
  file->ReplaceIndexDesc(5, TIndexDesc{});  // as if the removed tree had been freed
  file->AddSecondaryIndex(next);
  EXPECT_EQ(file->GetSecondaryCount(), 5);
  TPage* page = file->NewPage(CursorOn(5));
  EXPECT_EQ(page->GetNumber(), freed);
  file->ReleasePage(page);
}

TEST_F(IndexFileTest, RemovingAnyOfThirtyIndexesKeepsTheOtherTwentyNine) {
  for (std::uint8_t removed : {1, 17, 30}) {
    Create();
    file->SetPrimaryIndex(Desc("", {1}));
    for (int i = 1; i <= 30; ++i) file->AddSecondaryIndex(Desc(("I" + std::to_string(i)).c_str(), {1}));
    try {
      file->AddSecondaryIndex(Desc("OneTooMany", {1}));
      ADD_FAILURE() << "31st index accepted";
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KIRI_INDEXLIMIT);
    }
    file->DeleteIndexDesc(removed, true);
    WriteOut();
    Reopen();
    ASSERT_EQ(file->GetSecondaryCount(), 29);
    int expected = 1;
    for (std::uint8_t x = 1; x <= 29; ++x, ++expected) {
      if (expected == removed) ++expected;
      EXPECT_EQ(file->GetIndexDesc(x).Name(), "I" + std::to_string(expected)) << int(removed);
    }
    EXPECT_EQ(file->GetIndexDesc(31).Name(), "Sys Deleted");
    EXPECT_EQ(file->GetIndexDesc(32).Name(), "Sys Text");
    file->VerifyHeader();
    file->CloseFile();
    file.reset();
  }
}

TEST_F(IndexFileTest, TemporaryIndexesLiveInTheirOwnFileAndAreNeverWritten) {
  Create();
  file->SetPrimaryIndex(Desc("", {1}));
  file->AddSecondaryIndex(Desc("Temp", {2}, true, icNone, true));
  ASSERT_TRUE(file->HasTemporaryFile());
  file->AddSecondaryIndex(Desc("Kept", {7}));
  EXPECT_EQ(file->GetSecondaryCount(), 2);
  TTestIndexCursor& temp = CursorOn(1);
  TTestIndexCursor& kept = CursorOn(2);
  for (int i = 0; i < 600; ++i) {
    Bytes key(temp.Desc.KeyLength, 0);
    key[0] = 1;
    std::snprintf(reinterpret_cast<char*>(key.data() + 1), 21, "N%06d", i);
    InsertIndexKey(temp, *file, key.data(), i + 1);
  }
  Bytes keptKey(kept.Desc.KeyLength, 0);
  keptKey[0] = 1;
  keptKey[1] = 'K';
  InsertIndexKey(kept, *file, keptKey.data(), 7);
  EXPECT_EQ(file->GetRootPageNumber(2), 1);  // the index file's first page
  WriteOut();
  // The index file holds one page; the temporary index's pages went elsewhere.
  EXPECT_EQ(ReadFileBytes(Path()).size(), 2u * 4096);
  const Bytes header = ReadFileBytes(Path());
  EXPECT_EQ(header[kIhSecondaryCount], 1);
  // The permanent index moved into the place the temporary one held.
  TIndexDesc stored;
  std::memcpy(stored.Bytes.data(), header.data() + 14 + 120, 120);
  EXPECT_EQ(stored.Name(), "Kept");
  EXPECT_EQ(stored.RootPage(), 1);
  EXPECT_EQ(Bytes(header.begin() + 14 + 240, header.begin() + 14 + 360), Bytes(120, 0));
  // Its keys read back from the temporary file after the cache let them go.
  file->TrimCache();
  EXPECT_EQ(Keys(temp).size(), 600u);

  file->DropTemporaryIndexes();
  EXPECT_FALSE(file->HasTemporaryFile());
  EXPECT_EQ(file->GetSecondaryCount(), 1);
  EXPECT_EQ(file->GetIndexDesc(1).Name(), "Kept");
  ASSERT_EQ(Keys(CursorOn(1)).size(), 1u);
  Reopen();
  file->VerifyHeader();
  EXPECT_EQ(file->GetIndexDesc(1).Name(), "Kept");
  EXPECT_EQ(Keys(CursorOn(1)).size(), 1u);
}

TEST_F(IndexFileTest, TheHeaderCheckRefusesDamagedHeaders) {
  const int d1 = 14 + 120, d2 = 14 + 240, d32 = 14 + 120 * 32;
  struct Case {
    const char* Name;
    std::int64_t Offset;
    Bytes Bytes_;
    TEngineErrorCode Code;
    bool AtOpen;
    std::int64_t AlsoAt = -1;  // a second patch, -1 for none
    Bytes Also = {};
  } cases[] = {
      {"format 4", kIhFormat, {4}, KIRI_OLDVERSION, true},
      {"secondary count 31", kIhSecondaryCount, {31}, KIRI_HEADERCORRUPT, true},
      {"secondary count 3", kIhSecondaryCount, {3}, KIRI_HEADERCORRUPT, false},
      {"primary with a name", 14, {1, 'P'}, KIRI_HEADERCORRUPT, false},
      {"primary not unique", 14 + kIdUnique, {0}, KIRI_HEADERCORRUPT, false},
      {"name starting with a digit", d1 + 1, {'1'}, KIRI_HEADERCORRUPT, false},
      {"names differing in case", d2, {6, 'b', 'y', 'n', 'a', 'm', 'e'}, KIRI_HEADERCORRUPT, false},
      {"name longer than its room", d1, {31}, KIRI_HEADERCORRUPT, false},
      {"gap in the field numbers", d2 + kIdFieldNumbers + 2, {0, 0, 2, 0}, KIRI_HEADERCORRUPT, false},
      {"unknown field", d1 + kIdFieldNumbers, {9, 0}, KIRI_HEADERCORRUPT, false},
      {"BLOB field", d1 + kIdFieldNumbers, {3, 0}, KIRI_HEADERCORRUPT, false},
      {"more than 522 field bytes", d2 + kIdFieldNumbers + 4, {5, 0, 6, 0}, KIRI_HEADERCORRUPT, false,
       d2 + kIdFieldCount, {4}},
      {"17 fields", d1 + kIdFieldCount, {17}, KIRI_HEADERCORRUPT, false},
      {"key length not the fields'", d1 + kIdKeyLength, {200, 0}, KIRI_HEADERCORRUPT, false},
      {"root page at the next page", 14 + kIdRootPage, Le32(3), KIRI_HEADERCORRUPT, false},
      {"negative free list head", d1 + kIdFreeListHead, Le32(-1), KIRI_HEADERCORRUPT, false},
      {"text index on an integer", d32 + kIdFieldNumbers, {1, 0}, KIRI_HEADERCORRUPT, false},
      {"text index on a picture", d32 + kIdFieldNumbers, {4, 0}, KIRI_HEADERCORRUPT, false},
      {"text page beyond the end", d32 + kIdTextParamsPage, Le32(9), KIRI_HEADERCORRUPT, false},
      // Keys are built from the listed fields: a count that differs would make
      // every stored key differ from the one built for a record.
      {"field count above the listed fields", d2 + kIdFieldCount, {3}, KIRI_HEADERCORRUPT, false},
      {"field count below the listed fields", d2 + kIdFieldCount, {1}, KIRI_HEADERCORRUPT, false},
      {"text field count above its fields", d32 + kIdFieldCount, {3}, KIRI_HEADERCORRUPT, false},
      // Pages 1 .. next - 1 lie in the file; a larger number would put the next
      // new page far beyond its end.
      {"next page one beyond the file", kIhNextPage, Le32(4), KIRI_HEADERCORRUPT, true},
      {"next page 900000", kIhNextPage, Le32(900000), KIRI_HEADERCORRUPT, true},
      {"next page past the page limit", kIhNextPage, Le32(2000000001), KIRI_HEADERCORRUPT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Create();
    file->SetPrimaryIndex(Desc("", {1}));
    file->AddSecondaryIndex(Desc("ByName", {2}, false));
    file->AddSecondaryIndex(Desc("ByBoth", {7, 1}, false, icFull));
    TIndexDesc text = file->GetIndexDesc(kTextIndex);
    text.Bytes[kIdFieldCount] = 2;
    text.SetFieldNumber(0, 2);
    text.SetFieldNumber(1, 3);
    file->ReplaceIndexDesc(kTextIndex, text);
    TTestIndexCursor& c0 = CursorOn(0);
    InsertIndexKey(c0, *file, IdKey(c0, 1).data(), 1);
    TPage* spare = file->NewPage(c0);
    file->FreePage(c0, spare);
    file->ReleasePage(spare);
    WriteOut();  // page 1 in the tree, page 2 free: next page number 3
    file->CloseFile();
    file = NewFile();
    file->OpenFile();
    file->VerifyHeader();  // the undamaged file passes
    file->CloseFile();
    PatchFile(Path(), c.Offset, c.Bytes_);
    if (c.AlsoAt >= 0) PatchFile(Path(), c.AlsoAt, c.Also);
    file = NewFile();
    try {
      file->OpenFile();
      if (c.AtOpen) ADD_FAILURE() << "opened";
      file->VerifyHeader();
      ADD_FAILURE() << "no error";
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, c.Code);
      EXPECT_EQ(e.ContextTable, "orders");
    }
    cursors.clear();
    file.reset();
  }
}

TEST_F(IndexFileTest, EncryptedHeadersAndPagesRoundTrip) {
  owner.Encrypted = true;
  Create();
  file->SetPrimaryIndex(Desc("", {1}));
  TTestIndexCursor& c = CursorOn(0);
  for (int i = 0; i < 500; ++i) InsertIndexKey(c, *file, IdKey(c, i).data(), i + 1);
  WriteOut();
  Bytes raw = ReadFileBytes(Path());
  ASSERT_GE(raw.size(), 3u * 4096);
  EXPECT_NE(raw[kIhFormat], 5);
  UnscrambleBuffer(raw.data(), 4096, ScrambleSeeds().A);
  EXPECT_EQ(raw[kIhFormat], 5);
  EXPECT_EQ(0, std::memcmp(raw.data() + kIhDescriptors, file->GetHeaderImage().data() + kIhDescriptors, 33 * 120));
  UnscrambleBuffer(raw.data() + 4096, 4096, ScrambleSeeds().A);
  EXPECT_LE(raw[4096 + kPhKind], pkRootLeaf);
  Reopen();
  file->VerifyHeader();
  auto keys = Keys(CursorOn(0));
  ASSERT_EQ(keys.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(keys[i].second, i + 1);
}

TEST_F(IndexFileTest, InsideATransactionAFullCacheGrowsInsteadOfWriting) {
  Create();
  file->SetPrimaryIndex(Desc("", {1}));
  TTestIndexCursor& c = CursorOn(0);
  EXPECT_EQ(file->GetCacheCapacity(0), 2u);  // 16384 / 8192
  owner.TransactionLock = true;
  for (int i = 0; i < 3000; ++i) InsertIndexKey(c, *file, IdKey(c, i).data(), i + 1);
  EXPECT_EQ(ReadFileBytes(Path()).size(), 4096u);  // nothing written
  const std::size_t cached = file->GetCachedPageCount(0);
  EXPECT_GT(cached, 4u);
  EXPECT_GE(file->GetCacheCapacity(0), cached);
  EXPECT_EQ(file->GetCacheCapacity(0) % 4, 2u);  // grown in steps of 4
  owner.TransactionLock = false;
  EXPECT_TRUE(file->FlushPages(false));
  file->WriteHeader(false);
  file->TrimCache();
  EXPECT_EQ(file->GetCachedPageCount(0), 2u);
  EXPECT_EQ(file->GetCacheCapacity(0), 2u);
  EXPECT_EQ(ReadFileBytes(Path()).size(), 4096u * (1 + cached));
  // Outside a transaction the cache writes instead of growing.
  for (int i = 3000; i < 6000; ++i) InsertIndexKey(c, *file, IdKey(c, i).data(), i + 1);
  EXPECT_LE(file->GetCachedPageCount(0), 8u);
  WriteOut();
  Reopen();
  EXPECT_EQ(Keys(CursorOn(0)).size(), 6000u);
}

// The write-out with the 1st, 2nd, 3rd ... write failing until none fails: each
// run ends in success or the write error, a failed run's pages stay dirty, and
// the next write-out leaves a file that reads back whole.
TEST_F(IndexFileTest, AFailedWriteKeepsThePagesDirtyForTheNextWriteOut) {
  bool fired = true;
  for (int n = 1; fired && n < 100; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    Create();
    file->SetPrimaryIndex(Desc("", {1}));
    {
      TTestIndexCursor& c = CursorOn(0);
      owner.TransactionLock = true;  // every page stays in the cache until the write-out
      for (int i = 0; i < 1000; ++i) InsertIndexKey(c, *file, IdKey(c, i * 7).data(), i + 1);
      owner.TransactionLock = false;
    }
    fired = false;
    {
      os::FaultyFileSystem fs{os::RealFs()};
      os::ScopedFileSystem scope{fs};
      fs.FailNth(os::Op::Write, n);
      try {
        WriteOut();
      } catch (const EKiriEngineError& e) {
        EXPECT_EQ(e.ErrorCode, KIRI_WRITEERR);
        fired = true;
      }
    }
    if (fired) WriteOut();
    Reopen();
    file->VerifyHeader();
    auto keys = Keys(CursorOn(0));
    ASSERT_EQ(keys.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(keys[static_cast<std::size_t>(i)].second, i + 1);
    cursors.clear();
    file.reset();
  }
  EXPECT_FALSE(fired);
}

TEST_F(IndexFileTest, PageFetchErrorsAndChangeReports) {
  Create();
  file->SetPrimaryIndex(Desc("", {1}));
  TTestIndexCursor& c = CursorOn(0);
  for (int i = 0; i < 1000; ++i) InsertIndexKey(c, *file, IdKey(c, i).data(), i + 1);
  WriteOut();
  const std::int32_t last = file->GetLastPageNumber();
  ASSERT_GE(last, 3);
  Reopen();
  TTestIndexCursor& fresh = CursorOn(0);
  TPage* page = nullptr;
  auto code = [&](auto&& call) -> int {
    try {
      call();
    } catch (const EKiriEngineError& e) {
      return e.ErrorCode;
    }
    return 0;
  };
  EXPECT_EQ(code([&] { file->GetPage(fresh, 0, false, page); }), KIRI_INDEXCORRUPT);
  EXPECT_EQ(code([&] { file->GetPage(fresh, last + 2, false, page); }), KIRI_INDEXCORRUPT);
  // A miss runs the cursor's change check; a change is reported, not raised.
  owner.ReportChange = true;
  bool changed = false;
  EXPECT_FALSE(file->GetRootPage(fresh, page, changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(page, nullptr);
  owner.ReportChange = false;
  ASSERT_TRUE(file->GetRootPage(fresh, page, changed));
  file->ReleasePage(page);
  const int checks = owner.ChangeChecks;
  ASSERT_TRUE(file->GetRootPage(fresh, page, changed));  // a hit: no check
  file->ReleasePage(page);
  EXPECT_EQ(owner.ChangeChecks, checks);
  // A page the file no longer holds: a short read the rules do not allow.
  Reopen();
  std::filesystem::resize_file(Path(), 2 * 4096);
  TTestIndexCursor& cut = CursorOn(0);
  EXPECT_EQ(code([&] { file->GetPage(cut, last, false, page); }), KIRI_READERR);
  // A new page past the limits of the file: a file that holds pages 1 .. 976562
  // (sparse) has no room for page 976563, as 976563 x 4096 + 4096 > 4000000000.
  cursors.clear();
  file->CloseFile();
  std::filesystem::resize_file(Path(), 976563LL * 4096);
  PatchFile(Path(), kIhNextPage, Le32(976563));
  file = NewFile();
  file->OpenFile();
  EXPECT_EQ(code([&] { file->ReleasePage(file->NewPage(CursorOn(0))); }), KIRI_TABLEFULL);
  // A header that counts pages the file does not hold is damage, not a full table.
  cursors.clear();
  file->CloseFile();
  std::filesystem::resize_file(Path(), 4 * 4096);
  PatchFile(Path(), kIhNextPage, Le32(2000000001));
  file = NewFile();
  EXPECT_EQ(code([&] { file->OpenFile(); }), KIRI_HEADERCORRUPT);
}

TEST_F(IndexFileTest, DefinitionErrors) {
  Create();
  auto code = [&](auto&& call) -> std::pair<int, std::string> {
    try {
      call();
    } catch (const EKiriEngineError& e) {
      return {e.ErrorCode, e.ContextIndex + "/" + e.ContextField};
    }
    return {0, ""};
  };
  TIndexDesc seventeen = Desc("Many", {1});
  seventeen.Bytes[kIdFieldCount] = 17;
  EXPECT_EQ(code([&] { file->SetPrimaryIndex(seventeen); }), std::make_pair(int(KIRI_INDEXLIMIT), std::string("Primary/")));
  EXPECT_EQ(code([&] { file->SetPrimaryIndex(Desc("", {3})); }),
            std::make_pair(int(KIRI_SEARCHCOLREQD), std::string("Primary/MEMO")));
  file->SetPrimaryIndex(Desc("", {1}, false));
  EXPECT_TRUE(file->GetIndexDesc(0).Unique());  // a primary index is always unique
  EXPECT_EQ(code([&] { file->SetPrimaryIndex(Desc("", {2})); }).first, KIRI_PRIMARYKEYREDEFINE);
  EXPECT_EQ(code([&] { file->AddSecondaryIndex(Desc("  ", {2})); }).first, KIRI_INDEXNAMEREQUIRED);
  EXPECT_EQ(code([&] { file->AddSecondaryIndex(Desc("9Lives", {2})); }).first, KIRI_INVALIDINDEXNAME);
  file->AddSecondaryIndex(Desc("  ByName ", {2}));
  EXPECT_EQ(file->GetIndexDesc(1).Name(), "ByName");
  EXPECT_TRUE(file->IndexNameExists("byname"));
  EXPECT_EQ(code([&] { file->AddSecondaryIndex(Desc("BYNAME", {7})); }).first, KIRI_INDEXEXISTS);
  EXPECT_EQ(code([&] { file->AddSecondaryIndex(Desc("ByPic", {4})); }),
            std::make_pair(int(KIRI_SEARCHCOLREQD), std::string("ByPic/PIC")));
  EXPECT_EQ(code([&] { file->AddSecondaryIndex(seventeen); }).first, KIRI_INDEXLIMIT);
  EXPECT_EQ(file->GetSecondaryCount(), 1);
  // Removing the primary index keeps its free pages.
  file->SetFreeListHead(0, 0);
  file->DeleteIndexDesc(0, true);
  EXPECT_TRUE(file->GetNoPrimaryKey());
  EXPECT_EQ(file->GetIndexDesc(0).KeyLength(), 0);
  WriteOut();
  Reopen();
  file->VerifyHeader();
}

// The tree through the real page cache (two pages per index between write-outs),
// with write-outs, trims and reopens in between: the file always reads back as
// the model, and every page is in the tree or on the free list.
TEST_F(IndexFileTest, RandomChangesThroughTheCacheReadBackAfterReopening) {
  owner.Encrypted = true;
  Create();
  file->SetPrimaryIndex(Desc("", {1}));
  file->AddSecondaryIndex(Desc("ByText", {7}, false, icFull));
  std::mt19937 rng(77);
  std::map<std::int32_t, std::int32_t> primaryModel;  // id -> record
  std::map<Bytes, std::int32_t> textModel;            // key bytes (ascending) -> record
  auto textKey = [&](const TTestIndexCursor& c, std::int32_t id) {
    Bytes key(c.Desc.KeyLength, 0);
    key[0] = 1;
    std::snprintf(reinterpret_cast<char*>(key.data() + 1), 17, "T%03u", static_cast<unsigned>(id % 700));
    EncodeIntegerKey(id, key.data() + c.Desc.KeyLength - 4);
    return key;
  };
  for (int round = 0; round < 8; ++round) {
    TTestIndexCursor& primary = CursorOn(0);
    TTestIndexCursor& text = CursorOn(1);
    owner.TransactionLock = round % 3 == 2;  // some rounds keep everything in the cache
    for (int op = 0; op < 1500; ++op) {
      const std::int32_t id = static_cast<std::int32_t>(rng() % 4000);
      if (!primaryModel.count(id)) {
        InsertIndexKey(primary, *file, IdKey(primary, id).data(), id + 1);
        InsertIndexKey(text, *file, textKey(text, id).data(), id + 1);
        primaryModel[id] = id + 1;
        textModel[textKey(text, id)] = id + 1;
      } else {
        DeleteIndexKey(primary, *file, IdKey(primary, id).data());
        DeleteIndexKey(text, *file, textKey(text, id).data());
        primaryModel.erase(id);
        textModel.erase(textKey(text, id));
      }
    }
    owner.TransactionLock = false;
    WriteOut();
    file->TrimCache();
    if (round % 2 == 1) Reopen();
    TTestIndexCursor& p2 = CursorOn(0);
    TTestIndexCursor& t2 = CursorOn(1);
    auto keys = Keys(p2);
    ASSERT_EQ(keys.size(), primaryModel.size());
    std::size_t i = 0;
    for (const auto& [id, record] : primaryModel) {
      ASSERT_EQ(keys[i].first, IdKey(p2, id));
      ASSERT_EQ(keys[i++].second, record);
    }
    auto texts = Keys(t2);
    ASSERT_EQ(texts.size(), textModel.size());
    i = 0;
    for (const auto& [key, record] : textModel) {
      ASSERT_EQ(texts[i].first, key);
      ASSERT_EQ(texts[i++].second, record);
    }
  }
  file->VerifyHeader();
}

// The refresh reads the stored counter first and the image only when the
// counter moved: plain and scrambled headers, several writes by another user
// in a row, and none.
TEST_F(IndexFileTest, RefreshHeaderSeesAnotherWriter) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    owner.Encrypted = encrypted;
    Create();
    file->SetPrimaryIndex(Desc("", {1}));
    WriteOut();
    Reopen();
    auto other = NewFile();
    other->OpenFile();
    EXPECT_FALSE(file->RefreshHeader());
    for (const std::int32_t count : {12, 13, 40}) {
      other->SetRecordCount(count);
      other->WriteHeader(false);
      EXPECT_TRUE(file->RefreshHeader());
      EXPECT_EQ(file->GetRecordCount(), count);
      EXPECT_EQ(file->GetChangeCounter(), other->GetChangeCounter());
      EXPECT_FALSE(file->RefreshHeader()) << "nothing written since";
    }
    other->CloseFile();
    file->CloseFile();
  }
}

}  // namespace
}  // namespace kiri::test
