#include "db/support/EngineLibrary.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "db/support/ExpToken.h"
#include "db/support/FileLayer.h"
#include "db/support/Locale.h"
#include "db/support/Pools.h"

namespace kiri {
namespace {

void ExpectStopped() {
  EXPECT_FALSE(EngineLibraryStarted());
  EXPECT_EQ(ExpTokenStack(), nullptr);
  EXPECT_EQ(RecordsBitmapStack(), nullptr);
  EXPECT_EQ(LanguageCharMaps(), nullptr);
  EXPECT_EQ(FileList(), nullptr);
}

TEST(EngineLibrary, StartMakesAndStopFreesTheProcessObjectsTwice) {
  if (EngineLibraryStarted()) GTEST_SKIP() << "library left running";
  ExpectStopped();
  for (int round = 0; round < 2; ++round) {
    StartEngineLibrary();
    EXPECT_TRUE(EngineLibraryStarted());
    ASSERT_NE(ExpTokenStack(), nullptr);
    ASSERT_NE(RecordsBitmapStack(), nullptr);
    ASSERT_NE(LanguageCharMaps(), nullptr);
    ASSERT_NE(FileList(), nullptr);

    // Fresh objects each time: nothing carries over from the last run.
    EXPECT_EQ(RecordsBitmapStack()->IdleCount(), 0u);
    EXPECT_EQ(LanguageCharMaps()->Count(), 0);
    EXPECT_EQ(FileList()->Count(), 0u);
    EXPECT_EQ(ExpTokenStack()->PooledCount(), 0u);

    // Fill each so that stopping has something to free (the leak checker watches).
    auto bitmap = AcquireRecordsBitmap();
    bitmap->SetRecordCount(1000);
    ReleaseRecordsBitmap(bitmap);
    EXPECT_EQ(RecordsBitmapStack()->IdleCount(), 1u);
    std::uint8_t map[256];
    GetLocaleSortMap(0x0407, 0, map);
    EXPECT_EQ(LanguageCharMaps()->Count(), 1);
    TAbstractFile* file = nullptr;
    std::int32_t id = FileList()->CreateFile("MEMORY.DAT", true, false, file);
    ASSERT_GT(id, 0);
    ASSERT_EQ(FileList()->CloseFile(file, true, id), 0);
    EXPECT_TRUE(FileList()->FileExists("memory.dat", true));
    TExpToken* node = AcquireExpToken();
    ReleaseExpToken(node);
    EXPECT_EQ(ExpTokenStack()->PooledCount(), 1u);

    // A second start while running changes nothing.
    TRecordsBitmapStack* pool = RecordsBitmapStack();
    StartEngineLibrary();
    EXPECT_EQ(RecordsBitmapStack(), pool);
    EXPECT_EQ(pool->IdleCount(), 1u);

    StopEngineLibrary();
    ExpectStopped();
    StopEngineLibrary();  // a second stop does nothing
    ExpectStopped();
  }
}

// Threads starting the library at once make one set of objects; threads
// stopping it at once free it once.
TEST(EngineLibrary, ConcurrentStartsAndStopsMakeAndFreeOneSet) {
  if (EngineLibraryStarted()) GTEST_SKIP() << "library left running";
  constexpr int kThreads = 6;
  struct Seen {
    TExpTokenStack* Nodes = nullptr;
    TRecordsBitmapStack* Bitmaps = nullptr;
    TLanguageCharMapsList* Maps = nullptr;
    TFileList* Files = nullptr;
  };
  std::vector<Seen> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      StartEngineLibrary();
      seen[static_cast<std::size_t>(t)] = {ExpTokenStack(), RecordsBitmapStack(), LanguageCharMaps(), FileList()};
      // Each part is usable at once.
      auto bitmap = AcquireRecordsBitmap();
      ReleaseRecordsBitmap(bitmap);
      TExpToken* node = AcquireExpToken();
      ReleaseExpToken(node);
    });
  }
  for (std::thread& th : threads) th.join();
  for (const Seen& s : seen) {
    ASSERT_NE(s.Nodes, nullptr);
    EXPECT_EQ(s.Nodes, seen[0].Nodes);
    EXPECT_EQ(s.Bitmaps, seen[0].Bitmaps);
    EXPECT_EQ(s.Maps, seen[0].Maps);
    EXPECT_EQ(s.Files, seen[0].Files);
  }
  threads.clear();
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([] { StopEngineLibrary(); });
  for (std::thread& th : threads) th.join();
  ExpectStopped();
}

// The file list alone (the file layer's users without the library) is kept by
// a start and freed by the stop.
TEST(EngineLibrary, AFileListMadeAloneIsKeptByTheStart) {
  if (EngineLibraryStarted()) GTEST_SKIP() << "library left running";
  CreateFileList();
  TFileList* list = FileList();
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(EngineLibraryStarted());
  EXPECT_EQ(ExpTokenStack(), nullptr);
  StartEngineLibrary();
  EXPECT_EQ(FileList(), list);
  EXPECT_NE(ExpTokenStack(), nullptr);
  StopEngineLibrary();
  ExpectStopped();
}

TEST(EngineLibrary, VersionReadsAsDecimalText) {
  EXPECT_EQ(MakeVersionNumber(4, 0), 40000);
  EXPECT_EQ(MakeVersionNumber(4, 10), 41000);  // "4.10" reads as 4.1
  EXPECT_EQ(MakeVersionNumber(4, 1), 41000);
  EXPECT_EQ(MakeVersionNumber(3, 51), 35100);
  EXPECT_EQ(MakeVersionNumber(6, 123456), 61235);  // rounded to four decimals
  EXPECT_GT(GetWindowsVersion(), 0);
}

}  // namespace
}  // namespace kiri
