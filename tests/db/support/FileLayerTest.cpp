// The file layer in one process: buffer growth, name matching, in-memory files,
// the shared file objects and their sharing rules, copies, the handler's errors
// and a countdown of write faults.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/EngineCodes.h"
#include "db/support/EngineError.h"
#include "db/support/FileLayer.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

std::string Sys(const std::string& real) { return test::SystemPath(real); }
std::string ReadReal(const std::string& real) { return test::ReadFileBytes(real); }
void WriteReal(const std::string& real, const std::string& bytes) { test::WriteFileBytes(real, bytes); }

// Bytes 0, 1, 2, ... 255, 0, 1 ... of the given length.
std::string Pattern(std::size_t n, int seed = 0) {
  std::string s(n, '\0');
  // The seed is the value of the first byte, so Pattern(70000, 3) differs from the unseeded
  // pattern at every position.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + static_cast<std::size_t>(seed)) & 0xFF);
  return s;
}

using test::CodeOf;

// Each test has its own directory and a new file list. Handlers made in a test body are destroyed
// before TearDown drops the list, so they can still close through it.
class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateFileList(); }
  void TearDown() override { DestroyFileList(); }

  std::string Path(const std::string& name) const { return Sys(dir_ / name); }

  // The handler comes back closed, and the test chooses between CreateFile and OpenFile.
  std::unique_ptr<TFileHandler> Handler(const std::string& name, bool inMemory, bool exclusive = false) {
    auto h = std::make_unique<TFileHandler>();
    h->SetFileName(name);
    h->SetInMemory(inMemory);
    h->SetExclusive(exclusive);
    return h;
  }

  // A new file of that kind holding the bytes, closed again.
  void MakeFile(const std::string& name, bool inMemory, const std::string& bytes) {
    // After the close a disk file has no object in the list, while a memory file stays registered
    // with its bytes and can be reopened by name. The create uses up handle id 1, so the next open
    // of the memory file gets 2.
    auto h = Handler(name, inMemory);
    h->CreateFile();
    // Writing 0 bytes sets the file's size to the current position, so an empty file is made
    // without a write.
    if (!bytes.empty()) h->WriteData(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    h->CloseFile();
  }

  // Moves the position to the end of the file. A failed read gives -1, which is raised to 0, so
  // the caller sees an empty string and its comparison fails.
  static std::string ReadAll(TFileHandler& h) {
    std::int64_t size = h.GetFileLength();
    std::string out(static_cast<std::size_t>(size), '\0');
    h.SeekTo(0, 0);
    std::int32_t n = h.ReadData(out.data(), static_cast<std::int32_t>(size), true);
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
  }

  test::TempDir dir_;
};

// --- Buffer growth ---------------------------------------------------------------

TEST(EnsureBufferSizeTest, RoundsUpGrowsZeroFilledNeverShrinksAndFreesAtZero) {
  // A request is rounded up to a multiple of the step: 4097 gives 8192 and 8193 gives 12288. A
  // buffer that is already large enough keeps its capacity, as 8192 does for 4097. A request of
  // zero or less frees the buffer.
  struct Case {
    std::int32_t capacityBefore;
    std::int32_t request;
    std::int32_t step;
    std::int32_t capacityAfter;
  } cases[] = {
      {0, 1, 4096, 4096},      {0, 4096, 4096, 4096},   {0, 4097, 4096, 8192},
      {4096, 100, 4096, 4096}, {8192, 4097, 4096, 8192}, {4096, 8193, 4096, 12288},
      {0, 10, 1, 10},          {4096, 0, 4096, 0},      {4096, -5, 4096, 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<char[]> buffer;
    std::int32_t capacity = 0;
    if (c.capacityBefore > 0) {
      // The starting buffer is made by the function itself, with the capacity as its own step so
      // that rounding adds nothing.
      EnsureBufferSize(c.capacityBefore, c.capacityBefore, buffer, capacity);
      std::memset(buffer.get(), 'x', static_cast<std::size_t>(capacity));
    }
    EnsureBufferSize(c.request, c.step, buffer, capacity);
    SCOPED_TRACE(testing::Message() << c.capacityBefore << " " << c.request << " " << c.step);
    EXPECT_EQ(capacity, c.capacityAfter);
    if (c.capacityAfter == 0) {
      EXPECT_EQ(buffer, nullptr);
      continue;
    }
    for (std::int32_t i = 0; i < capacity; ++i) {
      // The bytes from before the growth must survive, and the added ones must be zero.
      char expected = i < c.capacityBefore ? 'x' : '\0';
      if (buffer[static_cast<std::size_t>(i)] != expected) {
        ADD_FAILURE() << "byte " << i;
        break;
      }
    }
  }
}

TEST(EnsureBufferSizeTest, RefusesSizesBeyondThirtyTwoBits) {
  std::unique_ptr<char[]> buffer;
  std::int32_t capacity = 0;
  // INT32_MAX - 10 rounded up to a multiple of 4096 is 2147483648, one more than a 32-bit size can
  // hold. The refusal comes before the capacity is touched.
  EXPECT_THROW(EnsureBufferSize(INT32_MAX - 10, 4096, buffer, capacity), std::bad_alloc);
  EXPECT_EQ(capacity, 0);
}

// --- Lock objects ----------------------------------------------------------------

TEST(LockObjectTest, ReentersOnTheSameThreadAndExcludesOthers) {
  std::unique_ptr<TEngineLock> lock = AllocateLock();
  InitializeLock(lock.get());
  AcquireLock(lock.get());
  AcquireLock(lock.get());  // a section re-enters
  bool otherGot = true;
  // The thread that holds the lock would simply re-enter it, so a second thread is needed to see
  // the exclusion. try_lock answers at once where a plain lock would hang the test.
  std::thread([&] { otherGot = lock->try_lock(); if (otherGot) lock->unlock(); }).join();
  EXPECT_FALSE(otherGot);
  ReleaseLock(lock.get());
  // Two acquires need two releases before another thread gets in.
  ReleaseLock(lock.get());
  std::thread([&] { otherGot = lock->try_lock(); if (otherGot) lock->unlock(); }).join();
  EXPECT_TRUE(otherGot);
  FinalizeLock(lock.get());
  // Disposing comes after finalizing and clears the caller's pointer.
  DisposeLock(lock);
  EXPECT_EQ(lock, nullptr);
}

// --- Name matching ---------------------------------------------------------------

TEST(SameFileNameTest, TrimsAndIgnoresAsciiCaseKeepingTwoByteCharactersWhole) {
  // Blanks, tabs and line ends are trimmed at the ends of a name, and the match folds single-byte
  // letters only. A name of blanks is equal to an empty one.
  struct Case {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"a.dat", "a.dat", true},
      {"a.dat", " A.DAT", true},
      {"\tC:\\Data\\a.dat \r\n", "c:\\data\\A.Dat", true},
      {"a.dat", "a.da", false},
      {"a.dat", "b.dat", false},
      {"a .dat", "a.dat", false},  // inner blanks count
      // The second byte of ヂ is 'a', of ア 'A': folding it would make them equal.
      {"ヂ.dat"_sj, "ア.dat"_sj, false},
      {"ヂ.DAT"_sj, "ヂ.dat"_sj, true},
      // Full-width letters are not folded without the locale services.
      {"ａ.dat"_sj, "Ａ.dat"_sj, false},
      {"", "   ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFileName(c.a, c.b), c.same) << Cp932ToUtf8(c.a) << " / " << Cp932ToUtf8(c.b);
  }
}

// --- In-memory files -------------------------------------------------------------

// One operation on a 100-byte in-memory file at a position.
TEST_F(FileLayerTest, MemoryReadWriteCases) {
  enum Kind { kRead, kWrite };
  // Position and count are the input and the rest is expected. A write behind the end fills the
  // gap with zeros: 10 bytes at 200 give size 210, with 100 to 199 zero. A write of 0 bytes sets
  // the size to the position, which shortens the file at 40 and lengthens it at 120.
  struct Case {
    const char* what;
    Kind kind;
    std::int64_t position;
    std::int32_t count;
    std::int32_t result;
    std::int64_t positionAfter;
    std::int64_t sizeAfter;
  } cases[] = {
      {"read inside", kRead, 10, 20, 20, 30, 100},
      {"read across the end", kRead, 95, 10, 5, 100, 100},
      {"read at the end", kRead, 100, 10, 0, 100, 100},
      {"read beyond the end", kRead, 150, 10, 0, 150, 100},
      {"read nothing", kRead, 50, 0, 0, 50, 100},
      {"write inside", kWrite, 10, 20, 20, 30, 100},
      {"write across the end", kWrite, 95, 10, 10, 105, 105},
      {"write beyond the end", kWrite, 200, 10, 10, 210, 210},
      {"write 0 truncates", kWrite, 40, 0, 0, 40, 40},
      {"write 0 at 0 empties", kWrite, 0, 0, 0, 0, 0},
      {"write 0 beyond extends", kWrite, 120, 0, 0, 120, 120},
  };
  const std::string original = Pattern(100, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Writes change the file, so every case starts from a new one.
    MakeFile("mem.dat", true, original);
    auto h = Handler("mem.dat", true);
    h->OpenFile();
    ASSERT_EQ(h->SeekTo(0, c.position), c.position);
    std::string data = c.kind == kRead ? std::string(static_cast<std::size_t>(c.count), '\0')
                                       : std::string(static_cast<std::size_t>(c.count), 'W');
    // Goes to the shared object by handle id, because the handler's ReadData raises on a short
    // read and the plain counts are wanted here.
    std::int32_t result = c.kind == kRead ? h->GetSharedFile()->Read(h->GetHandleId(), data.data(), c.count)
                                          : h->GetSharedFile()->Write(h->GetHandleId(), data.data(), c.count);
    EXPECT_EQ(result, c.result);
    // Moving by 0 from the current position reports it. This has to come before ReadAll, which
    // moves it.
    EXPECT_EQ(h->SeekTo(1, 0), c.positionAfter);
    EXPECT_EQ(h->GetFileLength(), c.sizeAfter);

    // The whole file as expected from the original.
    std::string expected = original;
    if (c.kind == kRead) {
      // The position is capped at 100 because substr throws for a start beyond the end. For the
      // read at 150 both sides are then empty.
      EXPECT_EQ(data.substr(0, static_cast<std::size_t>(result)),
                original.substr(static_cast<std::size_t>(std::min<std::int64_t>(c.position, 100)),
                                static_cast<std::size_t>(result)));
    } else {
      // Builds the file by the same rules: grow with zeros up to the position, cut there if
      // nothing is written, then lay the data over it. At 95, replace removes the 5 bytes that
      // remain and puts in 10, which gives 105.
      expected.resize(static_cast<std::size_t>(std::max<std::int64_t>(c.position, 100)), '\0');
      if (c.count == 0) expected.resize(static_cast<std::size_t>(c.position), '\0');
      expected.replace(static_cast<std::size_t>(c.position), static_cast<std::size_t>(c.count), data);
    }
    EXPECT_EQ(ReadAll(*h), expected);
    h->CloseFile();
    h->DeleteFile();
  }
}

TEST_F(FileLayerTest, MemoryBytesBehindATruncationReadAsZerosWhenTheFileGrowsAgain) {
  MakeFile("mem.dat", true, std::string(1000, 'A'));
  auto h = Handler("mem.dat", true);
  h->OpenFile();
  h->SeekTo(0, 10);
  // The old bytes may still lie in the kept block behind the new size. The next write extends the
  // file over them, so 10 to 499 have to be zeroed by then.
  h->WriteData(nullptr, 0);  // size 10, block kept
  h->SeekTo(0, 500);
  h->WriteData("B", 1);
  std::string all = ReadAll(*h);
  ASSERT_EQ(all.size(), 501u);
  EXPECT_EQ(all.substr(0, 10), std::string(10, 'A'));
  EXPECT_EQ(all.substr(10, 490), std::string(490, '\0'));
  EXPECT_EQ(all[500], 'B');
}

TEST_F(FileLayerTest, MemoryBlockGrowsInStepsAndIsFreedOnlyByTruncationToZero) {
  auto h = Handler("mem.dat", true);
  h->CreateFile();
  // The cast holds because an in-memory handler's shared object is a TMemoryFile.
  auto* file = static_cast<TMemoryFile*>(h->GetSharedFile());
  h->WriteData("x", 1);
  EXPECT_EQ(file->Capacity, 4096);
  h->WriteData(std::string(4096, 'y').data(), 4096);
  // 1 + 4096 bytes need 4097, which takes a second step of 4096.
  EXPECT_EQ(file->Capacity, 8192);
  h->SeekTo(0, 100);
  h->WriteData(nullptr, 0);
  // Cutting the size to 100 keeps the block. A truncation to 0 is what gives it back, as the end
  // of this test shows.
  EXPECT_EQ(file->Capacity, 8192);
  EXPECT_EQ(h->GetFileLength(), 100);
  h->SeekTo(0, 0);
  h->WriteData(nullptr, 0);
  EXPECT_EQ(file->Capacity, 0);
  EXPECT_EQ(file->Data, nullptr);
}

TEST_F(FileLayerTest, MemorySeekRefusesANegativePositionAndKeepsThePosition) {
  MakeFile("mem.dat", true, Pattern(100));
  auto h = Handler("mem.dat", true);
  h->OpenFile();
  // The cases run in order on one handle, each starting where the last one stopped. Origin 0
  // counts from the start, 1 from the current position and 2 from the end at 100. From 30, a step
  // of 5 gives 35 and a step of -35 gives 0, and one more step back is refused with -1. Going past
  // the end to 107 is allowed. Adding INT64_MAX to 107 would overflow and origin 3 does not exist,
  // so both are refused.
  struct Case {
    std::uint16_t origin;
    std::int64_t offset;
    std::int64_t result;
    std::int64_t positionAfter;
  } cases[] = {
      {0, 30, 30, 30},   {1, 5, 35, 35},   {1, -35, 0, 0},  {1, -1, -1, 0},  {0, 50, 50, 50},
      {0, -1, -1, 50},   {2, 0, 100, 100}, {2, -10, 90, 90}, {2, 7, 107, 107}, {2, -101, -1, 107},
      {1, INT64_MAX, -1, 107}, {3, 0, -1, 107},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.origin << " " << c.offset);
    EXPECT_EQ(h->SeekTo(c.origin, c.offset), c.result);
    // Read from the handle's own record, because a refused seek returns -1 and does not show that
    // the position was kept.
    EXPECT_EQ(h->GetSharedFile()->Handles[0].Position, c.positionAfter);
  }
  // An unknown handle id reads nothing and has position 0.
  char b[4];
  EXPECT_EQ(h->GetSharedFile()->Read(99, b, 4), 0);
  EXPECT_EQ(h->GetSharedFile()->Seek(99, 0, 10), 0);
}

TEST_F(FileLayerTest, MemoryLocksRefuseOverlapsAndUnlockOnlyAnExactRange) {
  auto a = Handler("mem.dat", true);
  a->CreateFile();
  // The file is empty, so a range may lie beyond the end of the file.
  ASSERT_TRUE(a->LockOrUnlockRegion(true, 10, 1));
  // Ranges granted in one row stay locked for the later ones. Requests come from the handler that
  // already holds byte 10, and it is refused like any other.
  struct Case {
    std::int64_t start;
    std::int64_t length;
    bool granted;
  } cases[] = {
      {10, 1, false},  // the same byte
      {6, 5, false},   // 6..10 reaches it
      {9, 1, true},    // next to it
      {11, 1, true},
      {0, 100, false},  // covers all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(a->LockOrUnlockRegion(true, c.start, c.length), c.granted) << c.start << "+" << c.length;
  }
  EXPECT_FALSE(a->LockOrUnlockRegion(false, 10, 2));  // locked was 10+1
  EXPECT_FALSE(a->LockOrUnlockRegion(false, 12, 1));
  EXPECT_TRUE(a->LockOrUnlockRegion(false, 10, 1));
  EXPECT_FALSE(a->LockOrUnlockRegion(false, 10, 1));
  // The byte can be locked again although its neighbours 9 and 11 are still held.
  EXPECT_TRUE(a->LockOrUnlockRegion(true, 10, 1));
}

// A long transaction holds many ranges: the one holding a byte is found among
// them, whether it begins long before or exactly at that byte.
TEST_F(FileLayerTest, MemoryLocksAmongManyFindTheRangeThatHoldsAByte) {
  auto a = Handler("mem.dat", true);
  a->CreateFile();
  ASSERT_TRUE(a->LockOrUnlockRegion(true, 1000, 1000));  // 1000..1999
  // A thousand separate ranges of one byte each, none merged with the next: they are unlocked one
  // at a time below.
  for (std::int64_t b = 3000; b < 4000; ++b) ASSERT_TRUE(a->LockOrUnlockRegion(true, b, 1));
  struct Case {
    std::int64_t start;
    std::int64_t length;
    bool granted;
  } cases[] = {
      {1500, 1, false},  // inside the long range, with others after it
      {1000, 1, false},  // at its first byte
      {1999, 1, false},  // at its last
      {500, 600, false},  // reaches into it
      {2000, 1000, true},  // 2000..2999, between it and the single bytes
      {3500, 1, false},
      {4000, 1, true},
  };
  for (const Case& c : cases) {
    // 1500 lies in a range that began 500 bytes before it, so looking for a lock that starts at
    // the byte would miss it. 500 with length 600 ends at 1099 and overlaps the same range from
    // below.
    EXPECT_EQ(a->LockOrUnlockRegion(true, c.start, c.length), c.granted) << c.start << "+" << c.length;
  }
  for (std::int64_t b = 3000; b < 4000; ++b) ASSERT_TRUE(a->LockOrUnlockRegion(false, b, 1));
  EXPECT_FALSE(a->LockOrUnlockRegion(false, 1000, 999)) << "only the exact range unlocks";
  EXPECT_TRUE(a->LockOrUnlockRegion(false, 1000, 1000));
  EXPECT_TRUE(a->LockOrUnlockRegion(true, 1500, 1));
}

TEST_F(FileLayerTest, MemoryLocksAreNotOwnedByAHandler) {
  MakeFile("mem.dat", true, "");
  auto a = Handler("mem.dat", true);
  auto b = Handler("mem.dat", true);
  a->OpenFile();
  b->OpenFile();
  ASSERT_TRUE(a->LockOrUnlockRegion(true, 100, 4));
  EXPECT_FALSE(b->LockOrUnlockRegion(true, 102, 1));
  // The second handler releases what the first one locked: the range is matched without regard to
  // who asked for it.
  EXPECT_TRUE(b->LockOrUnlockRegion(false, 100, 4));
  EXPECT_TRUE(b->LockOrUnlockRegion(true, 102, 1));
}

TEST_F(FileLayerTest, MemoryWritesBeyondThirtyTwoBitsFailWithoutChangingTheFile) {
  MakeFile("mem.dat", true, "abc");
  auto h = Handler("mem.dat", true);
  h->OpenFile();
  // The seek itself is accepted. Three bytes from 2147483646 would end at 2147483649, past the
  // 32-bit limit, so the write is refused and the length stays 3.
  h->SeekTo(0, std::int64_t{INT32_MAX} - 1);
  EXPECT_EQ(CodeOf([&] { h->WriteData("xyz", 3); }), KIRI_WRITEERR);
  EXPECT_EQ(h->GetFileLength(), 3);
}

// --- Shared file objects ---------------------------------------------------------

TEST_F(FileLayerTest, TwoDiskHandlersShareOneObjectOneOsHandleAndOnePosition) {
  WriteReal(dir_ / "a.dat", Pattern(1000));
  // Installed before the opens so that their system calls are counted.
  os::FaultyFileSystem counting(os::RealFs());
  os::ScopedFileSystem scope(counting);
  auto a = Handler(Path("a.dat"), false);
  auto b = Handler(Path("a.dat"), false);
  a->OpenFile();
  b->OpenFile();
  EXPECT_EQ(a->GetHandleId(), 1);
  EXPECT_EQ(b->GetHandleId(), 2);
  ASSERT_EQ(a->GetSharedFile(), b->GetSharedFile());
  // The second open finds the object in the list and adds a handle to it without opening the file
  // again.
  EXPECT_EQ(counting.Count(os::Op::Open), 1);
  EXPECT_EQ(a->GetSharedFile()->OpenCount, 2);
  EXPECT_EQ(a->SeekTo(0, 600), 600);
  // On disk the position belongs to the shared object: the second handler reads at 600, where the
  // first one sought, and thereby moves the first to 601. A seek and its transfer therefore need a
  // file section around them when other threads use the file.
  EXPECT_EQ(b->SeekTo(1, 0), 600);
  char c = 0;
  b->ReadData(&c, 1);
  EXPECT_EQ(c, static_cast<char>(600 & 0xFF));
  EXPECT_EQ(a->SeekTo(1, 0), 601);
  EXPECT_EQ(EngineFileList().Count(), 1u);
}

TEST_F(FileLayerTest, MemoryHandlersShareAnObjectButKeepTheirOwnPositions) {
  MakeFile("m.dat", true, Pattern(100));
  auto a = Handler("m.dat", true);
  auto b = Handler(" M.DAT", true);
  a->OpenFile();
  b->OpenFile();
  ASSERT_EQ(a->GetSharedFile(), b->GetSharedFile());
  a->SeekTo(0, 60);
  // In memory each handle has its own position, unlike on disk, so the other handler's seek to 60
  // is not seen here.
  EXPECT_EQ(b->SeekTo(1, 0), 0);
}

TEST_F(FileLayerTest, NamesMatchTrimmedWithoutCaseAndKindsAreSeparate) {
  WriteReal(dir_ / "a.dat", "disk");
  auto a = Handler(Path("a.dat"), false);
  a->OpenFile();
  std::string upper = " " + Path("a.dat");
  // Replaces the last five characters, "a.dat", so that the name differs by case as well as by the
  // leading blank.
  upper.replace(upper.size() - 5, 5, "A.DAT");
  auto b = Handler(upper, false);
  b->OpenFile();
  EXPECT_EQ(a->GetSharedFile(), b->GetSharedFile());
  EXPECT_EQ(b->GetHandleId(), 2);

  // The same name as an in-memory file is another object.
  auto m = Handler(Path("a.dat"), true);
  m->CreateFile();
  EXPECT_NE(m->GetSharedFile(), a->GetSharedFile());
  EXPECT_EQ(m->GetHandleId(), 1);
  EXPECT_EQ(EngineFileList().Count(), 2u);
  // The untrimmed name as first given is kept.
  EXPECT_EQ(a->GetSharedFile()->FileName, Path("a.dat"));
}

TEST_F(FileLayerTest, SharingConflictsInsideTheProcess) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    const std::string name = Path("s.dat");
    MakeFile(name, inMemory, "abc");
    auto shared = Handler(name, inMemory);
    shared->OpenFile();
    // An exclusive request on an open file.
    auto exclusive = Handler(name, inMemory, true);
    // Both handlers are in this process, so the conflict is found on the shared object.
    EXPECT_EQ(CodeOf([&] { exclusive->OpenFile(); }), KIRI_OSEACCES);
    EXPECT_FALSE(exclusive->IsOpen());
    shared->CloseFile();
    // The last close removes a disk object from the list but leaves a memory object, since that
    // one holds the file's contents.
    EXPECT_EQ(EngineFileList().Count(), inMemory ? 1u : 0u);
    // Once every handle is closed the exclusive open succeeds, and then a shared
    // request is refused.
    exclusive->OpenFile();
    EXPECT_TRUE(exclusive->IsOpen());
    EXPECT_EQ(CodeOf([&] { shared->OpenFile(); }), KIRI_OSEACCES);
    exclusive->CloseFile();
    exclusive->DeleteFile();
  }
}

TEST_F(FileLayerTest, DiskObjectIsFreedAtLastCloseAndMemoryObjectKeepsItsContents) {
  WriteReal(dir_ / "d.dat", "disk");
  auto d1 = Handler(Path("d.dat"), false);
  auto d2 = Handler(Path("d.dat"), false);
  d1->OpenFile();
  d2->OpenFile();
  d1->CloseFile();
  EXPECT_EQ(EngineFileList().Count(), 1u);
  d2->CloseFile();
  EXPECT_EQ(EngineFileList().Count(), 0u);
  // Closing makes the handler forget the object, which has been freed here, and its id goes back
  // to 0.
  EXPECT_EQ(d2->GetSharedFile(), nullptr);
  EXPECT_EQ(d2->GetHandleId(), 0);

  MakeFile("m.dat", true, "kept");
  EXPECT_EQ(EngineFileList().Count(), 1u);
  auto m = Handler("M.dat", true);
  m->OpenFile();
  EXPECT_EQ(ReadAll(*m), "kept");
  // Ids go on from the last one given out: the create had 1.
  EXPECT_EQ(m->GetHandleId(), 2);
}

TEST_F(FileLayerTest, HandleIdsStartAtOneAndAreNeverReused) {
  MakeFile("m.dat", true, "");  // id 1, closed again
  std::vector<std::int32_t> ids;
  auto a = Handler("m.dat", true);
  auto b = Handler("m.dat", true);
  a->OpenFile();
  ids.push_back(a->GetHandleId());
  b->OpenFile();
  ids.push_back(b->GetHandleId());
  a->CloseFile();
  a->OpenFile();
  ids.push_back(a->GetHandleId());
  EXPECT_EQ(ids, (std::vector<std::int32_t>{2, 3, 4}));
  // The record of id 2 is gone and the later ones have moved down, so 3 is at index 0 and 4 at
  // index 1. An index changes with every close before it, while an id stays with its handle.
  EXPECT_EQ(a->GetSharedFile()->IndexOfHandle(2), -1);
  EXPECT_EQ(a->GetSharedFile()->IndexOfHandle(3), 0);
  EXPECT_EQ(a->GetSharedFile()->IndexOfHandle(4), 1);

  // A fresh disk object starts again at 1.
  WriteReal(dir_ / "d.dat", "");
  auto d = Handler(Path("d.dat"), false);
  d->OpenFile();
  EXPECT_EQ(d->GetHandleId(), 1);
}

TEST_F(FileLayerTest, ClosingAnUnknownObjectOrAClosedOneReturnsNotFound) {
  MakeFile("m.dat", true, "");
  TAbstractFile* file = EngineFileList().Find("m.dat", true);
  ASSERT_NE(file, nullptr);
  // The list returns the negated error code instead of raising it. Id 1 was given out by the
  // create and has been closed since.
  EXPECT_EQ(EngineFileList().CloseFile(file, true, 1), -11010);   // closed
  EXPECT_EQ(EngineFileList().CloseFile(file, false, 1), -11010);  // wrong kind
  TMemoryFile stranger;
  // An object that was never registered gets the same answer as a closed handle.
  EXPECT_EQ(EngineFileList().CloseFile(&stranger, true, 1), -11010);
}

TEST_F(FileLayerTest, TemporaryFileVanishesWhenALaterOpenCloses) {
  auto h = Handler(Path("run.tmp"), false);
  h->SetTemporary(true);
  h->CreateFile();
  h->WriteData("abc", 3);
  h->CloseFile();
  // Creation does not delete on close.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "run.tmp"));
  // Deletion on close is tied to this open, and the contents stay readable until the handler
  // closes.
  h->OpenFile();
  EXPECT_EQ(ReadAll(*h), "abc");
  h->CloseFile();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "run.tmp"));
}

// Handlers of several threads on one disk file: each bracketed seek and write
// lands where it was aimed although the position is shared.
TEST_F(FileLayerTest, BracketedTransfersOfSeveralThreadsKeepTheirPositions) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  constexpr int kRecordSize = 16;
  MakeFile(Path("shared.dat"), false, "");
  std::vector<std::unique_ptr<TFileHandler>> handlers;
  for (int t = 0; t < kThreads; ++t) {
    handlers.push_back(Handler(Path("shared.dat"), false));
    handlers.back()->OpenFile();
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TFileHandler& h = *handlers[static_cast<std::size_t>(t)];
      // Thread t writes records t, t + 4, t + 8 and so on, so every record is written once and by
      // one thread.
      for (int r = t; r < kRecords; r += kThreads) {
        std::string record(kRecordSize, static_cast<char>('A' + r % 26));
        // Without the section, another thread's seek could fall between this seek and its write
        // and send the record to the wrong place.
        TFileSectionGuard section(h);
        h.SeekTo(0, std::int64_t{r} * kRecordSize);
        h.WriteData(record.data(), kRecordSize);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::string all = ReadAll(*handlers[0]);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kRecords * kRecordSize));
  for (int r = 0; r < kRecords; ++r) {
    EXPECT_EQ(all.substr(static_cast<std::size_t>(r * kRecordSize), kRecordSize),
              std::string(kRecordSize, static_cast<char>('A' + r % 26)))
        << "record " << r;
  }
}

// Threads opening and closing one disk file: the object is freed at each last
// close and made again by the next open, never used after it is freed.
TEST_F(FileLayerTest, ConcurrentOpensAndClosesOfOneDiskFile) {
  WriteReal(dir_ / "busy.dat", Pattern(64));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        try {
          // The handler lives for one pass and closes when destroyed, so each pass is a full open
          // and close competing with those of the other threads.
          auto h = Handler(Path("busy.dat"), false);
          h->OpenFile();
          char b[8];
          {
            // The seek and read share their position with the other threads' handlers. The section
            // ends before the handler is destroyed at the end of the pass.
            TFileSectionGuard section(*h);
            h->SeekTo(0, 8);
            h->ReadData(b, 8);
          }
          // Byte 8 of the pattern has the value 8.
          if (b[0] != 8) ++failures;
        } catch (const EKiriEngineError&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // With the threads finished, every handler has closed and the last close has freed the object.
  EXPECT_EQ(EngineFileList().Count(), 0u);
}

// A handler's section keeps every other handler of the object out, re-enters for
// its own handler, and lets that handler's own operations run inside it.
TEST_F(FileLayerTest, SectionExcludesOtherHandlersAndReentersForItsOwn) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    const std::string name = inMemory ? "sec.dat" : Path("sec.dat");
    MakeFile(name, inMemory, Pattern(32));
    auto a = Handler(name, inMemory);
    auto b = Handler(name, inMemory);
    a->OpenFile();
    b->OpenFile();
    std::atomic<bool> otherDone{false};
    std::thread other;
    {
      TFileSectionGuard outer(*a);
      TFileSectionGuard inner(*a);
      EXPECT_TRUE(a->HoldsFileSection());
      // Started while both guards are held, so its read has to wait until the outer one is gone.
      other = std::thread([&] {
        char c = 0;
        b->ReadAt(0, &c, 1);  // waits for a's section
        otherDone = true;
      });
      // Reading 4 bytes from 4 leaves the position at 8, so "wxyz" goes to 8 to 11 and the length
      // stays 32. Together with the W at 0 this gives the contents checked at the end.
      EXPECT_EQ(a->SeekTo(0, 4), 4);
      char got[4];
      EXPECT_EQ(a->ReadData(got, 4), 4);
      EXPECT_EQ(std::string(got, 4), Pattern(8).substr(4));
      a->WriteData("wxyz", 4);
      a->FlushData();
      EXPECT_EQ(a->GetFileLength(), 32);
      EXPECT_EQ(a->WriteAt(0, "W", 1), 1);
      char first = 0;
      EXPECT_EQ(a->ReadAt(0, &first, 1), 1);
      EXPECT_EQ(first, 'W');
      EXPECT_TRUE(a->LockOrUnlockRegion(true, 100, 1));
      EXPECT_TRUE(a->LockOrUnlockRegion(false, 100, 1));
      // Gives the other thread time to reach its read. If the section did not keep it out, the
      // flag would be set by now.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(otherDone.load());
    }
    EXPECT_FALSE(a->HoldsFileSection());
    // Joining inside the block would never return, because the thread waits for the section held
    // there.
    other.join();
    EXPECT_TRUE(otherDone.load());
    EXPECT_EQ(ReadAll(*b).substr(0, 12), "W" + Pattern(8).substr(1) + "wxyz");
    a->CloseFile();
    b->CloseFile();
  }
}

// A handler closed or destroyed inside its section gives the section up first:
// the object stays usable by everyone else, and a disk object goes at its last
// close without its mutex held.
TEST_F(FileLayerTest, ClosingInsideTheSectionReleasesIt) {
  MakeFile(Path("c.dat"), false, "abc");
  // Keeps the object alive while the other handler closes, so that what is tested is the release
  // of the section and not the end of the object.
  auto keeper = Handler(Path("c.dat"), false);
  keeper->OpenFile();
  {
    auto h = Handler(Path("c.dat"), false);
    h->OpenFile();
    h->EnterFileSection();
    h->CloseFile();
    EXPECT_FALSE(h->HoldsFileSection());
    h->LeaveFileSection();  // after the close: no effect
    h->OpenFile();
    h->EnterFileSection();
  }  // destroyed holding it
  char b[3];
  // Done on another thread because this one could re-enter a section that was still held and the
  // read would prove nothing.
  std::thread([&] { EXPECT_EQ(keeper->ReadAt(0, b, 3), 3); }).join();
  EXPECT_EQ(std::string(b, 3), "abc");
  keeper->EnterFileSection();
  keeper->CloseFile();  // the last close frees the object
  EXPECT_EQ(EngineFileList().Count(), 0u);
  keeper->OpenFile();
  EXPECT_EQ(ReadAll(*keeper), "abc");
}

// --- Read-only -------------------------------------------------------------------

TEST_F(FileLayerTest, ReadOnlyByAttributeAndReadOnlyFallback) {
  WriteReal(dir_ / "attr.dat", "locked");
  // The attribute is set before the open. Such a file opens for reading, and the handler reports
  // both read-only flags.
  ASSERT_TRUE(os::Fs().SetReadOnly(Path("attr.dat"), true));
  auto byAttribute = Handler(Path("attr.dat"), false);
  byAttribute->OpenFile();
  EXPECT_TRUE(byAttribute->GetReadOnly());
  EXPECT_TRUE(byAttribute->GetReadOnlyByAttribute());
  EXPECT_EQ(ReadAll(*byAttribute), "locked");
  byAttribute->SeekTo(0, 0);
  EXPECT_EQ(CodeOf([&] { byAttribute->WriteData("x", 1); }), KIRI_WRITEERR);
  byAttribute->CloseFile();

  // A file that cannot be opened for writing for another reason.
  WriteReal(dir_ / "plain.dat", "plain");
  os::FaultyFileSystem faulty(os::RealFs());
  os::ScopedFileSystem scope(faulty);
  // The read/write open fails, and the handler tries once more for reading only, which makes two
  // calls. The file is then read-only, but not by its attribute.
  faulty.FailNth(os::Op::Open, 1, EACCES);
  auto fallback = Handler(Path("plain.dat"), false);
  fallback->OpenFile();
  EXPECT_TRUE(fallback->GetReadOnly());
  EXPECT_FALSE(fallback->GetReadOnlyByAttribute());
  EXPECT_EQ(faulty.Count(os::Op::Open), 2);
  EXPECT_EQ(ReadAll(*fallback), "plain");
  // A second handler on the open object gets the object's flags.
  auto second = Handler(Path("plain.dat"), false);
  second->OpenFile();
  EXPECT_TRUE(second->GetReadOnly());
  EXPECT_FALSE(second->GetReadOnlyByAttribute());

  // When the read-only open fails as well, the mapped error is raised.
  fallback->CloseFile();
  second->CloseFile();
  // The read/write open fails with one error, the read-only open with another.
  int opens = 0;
  // Returning true makes the call fail with the error set here, while false lets it through. The
  // two opens fail differently so that the test can tell which error is reported, and it is that
  // of the second.
  faulty.hook = [&](os::Op op) {
    if (op != os::Op::Open) return false;
    os::SetLastError(++opens == 1 ? EACCES : ENOMEM);
    return true;
  };
  auto failing = Handler(Path("plain.dat"), false);
  EXPECT_EQ(CodeOf([&] { failing->OpenFile(); }), KIRI_OSENOMEM);
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(EngineFileList().Count(), 0u);
  // The hook refers to a local counter, so it is removed before that goes out of scope.
  faulty.hook = nullptr;
}

// --- Errors of the handler -------------------------------------------------------

TEST_F(FileLayerTest, OpeningAMissingFileRaisesNotFoundWithTheHandlersName) {
  for (bool inMemory : {false, true}) {
    auto h = Handler(Path("missing.dat"), inMemory);
    // Caught by hand because the table name and the full message are checked as well as the code.
    try {
      h->OpenFile();
      ADD_FAILURE() << "opened";
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KIRI_OSENOENT);
      EXPECT_EQ(e.ContextTable, Path("missing.dat"));
      EXPECT_EQ(std::string(e.what()), "Kiri Engine Error # 11010 Table '" + Path("missing.dat") + "' does not exist");
    }
    EXPECT_FALSE(h->IsOpen());
  }
  // The failed opens of both kinds have left no object in the list.
  EXPECT_EQ(EngineFileList().Count(), 0u);
}

TEST_F(FileLayerTest, CreateRenameAndDeleteOfAnOpenFileAreRefused) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    const std::string name = Path("open.dat");
    auto h = Handler(name, inMemory);
    h->CreateFile();
    // This handler is never open itself. What counts is that the object of that name is open
    // through another one.
    auto other = Handler(name, inMemory);
    EXPECT_EQ(CodeOf([&] { other->CreateFile(); }), KIRI_OSEACCES);
    EXPECT_EQ(CodeOf([&] { other->RenameFile(Path("new.dat")); }), KIRI_OSEACCES);
    EXPECT_EQ(CodeOf([&] { other->DeleteFile(); }), KIRI_OSEACCES);
    // A refused rename leaves the handler's name as it was, so it can still be used for the old
    // file.
    EXPECT_EQ(other->GetFileName(), name);
    h->CloseFile();
    h->DeleteFile();
    EXPECT_FALSE(h->Exists());
  }
}

TEST_F(FileLayerTest, DeleteAndRenameOfUnregisteredFiles) {
  // Memory: not registered is not found.
  auto m = Handler("nothing.dat", true);
  EXPECT_EQ(CodeOf([&] { m->DeleteFile(); }), KIRI_OSENOENT);
  EXPECT_EQ(CodeOf([&] { m->RenameFile("other.dat"); }), KIRI_OSENOENT);

  // Disk: an unregistered file is deleted and renamed on disk.
  WriteReal(dir_ / "gone.dat", "x");
  auto d = Handler(Path("gone.dat"), false);
  // No object exists for the name, so the request goes straight to the disk and a second one finds
  // nothing.
  d->DeleteFile();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "gone.dat"));
  EXPECT_EQ(CodeOf([&] { d->DeleteFile(); }), KIRI_OSENOENT);

  WriteReal(dir_ / "old.dat", "moved");
  auto r = Handler(Path("old.dat"), false);
  r->RenameFile(Path("new.dat"));
  // The handler follows the file to its new name, and the rename leaves no object in the list.
  EXPECT_EQ(r->GetFileName(), Path("new.dat"));
  EXPECT_EQ(ReadReal(dir_ / "new.dat"), "moved");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "old.dat"));
  EXPECT_EQ(EngineFileList().Count(), 0u);
}

TEST_F(FileLayerTest, MemoryRenameKeepsContentsAndRefusesANameAnotherMemoryFileHolds) {
  MakeFile("one.dat", true, "first");
  MakeFile("two.dat", true, "second");
  auto h = Handler("one.dat", true);
  // The name is compared trimmed and without case, so this one collides with "two.dat".
  EXPECT_EQ(CodeOf([&] { h->RenameFile(" TWO.dat"); }), KIRI_OSEACCES);
  EXPECT_EQ(h->GetFileName(), "one.dat");
  // A change of case only is the same file.
  h->RenameFile("ONE.dat");
  h->RenameFile("three.dat");
  EXPECT_FALSE(EngineFileList().FileExists("one.dat", true));
  h->OpenFile();
  EXPECT_EQ(ReadAll(*h), "first");
  // A disk file of the name does not stand in the way of a memory file.
  WriteReal(dir_ / "disk.dat", "");
  auto two = Handler("two.dat", true);
  two->RenameFile(Path("disk.dat"));
  EXPECT_TRUE(EngineFileList().FileExists(Path("disk.dat"), true));
}

TEST_F(FileLayerTest, ExistenceByKindAndDirectoriesAreNotFiles) {
  MakeFile("m.dat", true, "");
  EXPECT_TRUE(EngineFileList().FileExists(" M.DAT", true));
  // The kind is part of the lookup: a memory file does not answer for the disk file of the same
  // name.
  EXPECT_FALSE(EngineFileList().FileExists("m.dat", false));
  std::filesystem::create_directory(dir_ / "folder.dat");
  EXPECT_FALSE(DiskFileExists(Path("folder.dat")));
  EXPECT_FALSE(EngineFileList().FileExists(Path("folder.dat"), false));
  WriteReal(dir_ / "f.dat", "");
  EXPECT_TRUE(DiskFileExists(Path("f.dat")));
  // Finding a disk file ignores case too, whatever the file system underneath does.
  EXPECT_TRUE(DiskFileExists(Path("F.DAT")));
  EXPECT_FALSE(DiskFileExists(Path("none.dat")));
  EXPECT_FALSE(DiskFileExists(""));
}

TEST_F(FileLayerTest, ShortReadsRaiseUnlessAllowed) {
  for (bool inMemory : {false, true}) {
    MakeFile(Path("r.dat"), inMemory, "12345");
    auto h = Handler(Path("r.dat"), inMemory);
    h->OpenFile();
    char buf[10] = {};
    EXPECT_EQ(CodeOf([&] { h->ReadData(buf, 10); }), KIRI_READERR);
    // The failed read may have moved the position, so it is set again before the short read is
    // tried.
    h->SeekTo(0, 0);
    EXPECT_EQ(h->ReadData(buf, 10, true), 5);
    EXPECT_EQ(std::string(buf, 5), "12345");
    h->SeekTo(0, 1);
    EXPECT_EQ(h->ReadData(buf, 3), 3);
    EXPECT_EQ(h->SeekTo(1, 0), 4);
    // A failed read (here a negative count) raises too, or reports -1 when allowed.
    EXPECT_EQ(CodeOf([&] { h->ReadData(buf, -1); }), KIRI_READERR);
    EXPECT_EQ(h->ReadData(buf, -1, true), -1);
    h->CloseFile();
    h->DeleteFile();
  }
}

TEST_F(FileLayerTest, ClosedHandlerRefusesTransfersAndAnswersZero) {
  auto h = Handler("m.dat", true);
  char b[4];
  EXPECT_EQ(CodeOf([&] { h->ReadData(b, 4); }), KIRI_READERR);
  EXPECT_EQ(CodeOf([&] { h->WriteData(b, 4); }), KIRI_WRITEERR);
  // CodeOf gives 0 when nothing is raised. On a closed handler reads and writes raise, while the
  // flush is silently skipped and the questions below answer 0 or false.
  EXPECT_EQ(CodeOf([&] { h->FlushData(); }), 0);
  EXPECT_EQ(h->SeekTo(0, 10), 0);
  EXPECT_EQ(h->GetFileLength(), 0);
  EXPECT_FALSE(h->LockOrUnlockRegion(true, 0, 1));
  h->EnterFileSection();  // no effect
  h->LeaveFileSection();
  h->CloseFile();  // closing a closed handler is harmless
  EXPECT_FALSE(h->IsOpen());
}

TEST_F(FileLayerTest, GetFileLengthKeepsThePosition) {
  MakeFile(Path("l.dat"), false, Pattern(300));
  auto h = Handler(Path("l.dat"), false);
  h->OpenFile();
  h->SeekTo(0, 123);
  // A disk position is shared by the handlers of the file, so a length query that moved it would
  // disturb them too.
  EXPECT_EQ(h->GetFileLength(), 300);
  EXPECT_EQ(h->SeekTo(1, 0), 123);
}

TEST_F(FileLayerTest, DestroyingAnOpenHandlerClosesIt) {
  WriteReal(dir_ / "d.dat", "x");
  {
    auto h = Handler(Path("d.dat"), false);
    h->OpenFile();
    EXPECT_EQ(EngineFileList().Count(), 1u);
  }
  EXPECT_EQ(EngineFileList().Count(), 0u);
}

TEST(FileListLifeTest, NoListMeansTheEngineIsNotInitialized) {
  // Drops any list that may exist. This is a plain test without the fixture, which would have made
  // one.
  DestroyFileList();
  EXPECT_EQ(FileList(), nullptr);
  TFileHandler h;
  h.SetFileName("x.dat");
  // The missing list is noticed when the file is opened and raises an error of its own. Making and
  // naming a handler needs no list.
  EXPECT_EQ(CodeOf([&] { h.OpenFile(); }), KIRI_NOTINITIALIZED);
  CreateFileList();
  TFileList* list = FileList();
  ASSERT_NE(list, nullptr);
  CreateFileList();  // a second call keeps the list
  EXPECT_EQ(FileList(), list);
  // Destroying the list frees the memory files it holds.
  h.SetInMemory(true);
  h.CreateFile();
  h.CloseFile();
  // The handler has been closed, so it holds no pointer to the memory file that goes with the
  // list.
  DestroyFileList();
  CreateFileList();
  EXPECT_FALSE(EngineFileList().FileExists("x.dat", true));
  DestroyFileList();
}

// --- Copies ----------------------------------------------------------------------

class FileLayerCopyTest : public FileLayerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FileLayerCopyTest, ProgressIsReportedInSteps) {
  const bool inMemory = GetParam();
  MakeFile(Path("src.dat"), inMemory, Pattern(100000));
  // 100000 bytes are copied in blocks of 65536, so progress stands at 65 after the first and 100
  // after the second. A report needs an advance of at least the step since the last one. With 50,
  // the 35 from 65 to 100 are too few and 100 is never reported. With 100 the first block is too
  // little, and 101 is never reached.
  struct Case {
    std::uint16_t step;
    std::vector<std::uint16_t> reports;
  } cases[] = {{10, {65, 100}}, {50, {65}}, {0, {65, 100}}, {100, {100}}, {101, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    auto src = Handler(Path("src.dat"), inMemory);
    src->OpenFile();
    std::vector<std::uint16_t> reports;
    src->CopyToFile(Path("dst.dat"), false, [&](std::uint16_t p) { reports.push_back(p); }, c.step);
    EXPECT_EQ(reports, c.reports);
    src->CloseFile();
    // The copy is of the same kind as its source, on disk or in memory.
    auto dst = Handler(Path("dst.dat"), inMemory);
    dst->OpenFile();
    EXPECT_EQ(ReadAll(*dst), Pattern(100000));
    dst->CloseFile();
    dst->DeleteFile();
  }
}

TEST_P(FileLayerCopyTest, CopyFromReplacesTheWholeTarget) {
  const bool inMemory = GetParam();
  MakeFile(Path("src.dat"), inMemory, Pattern(70000, 3));
  // Longer than the source, and opened at position 5000 below. The copy must therefore begin at 0
  // and cut off what is left behind byte 70000.
  MakeFile(Path("dst.dat"), inMemory, std::string(200000, 'Z'));
  auto dst = Handler(Path("dst.dat"), inMemory);
  dst->OpenFile();
  dst->SeekTo(0, 5000);
  dst->CopyFromFile(Path("src.dat"), false, nullptr, 0);
  EXPECT_EQ(dst->GetFileLength(), 70000);
  EXPECT_EQ(ReadAll(*dst), Pattern(70000, 3));
  // The source stays registered, closed, and opens normally.
  TAbstractFile* src = EngineFileList().Find(Path("src.dat"), inMemory);
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->OpenCount, 0);
  // An exclusive open succeeds only when nothing else has the file open, and getting the same
  // object shows that it was found in the list and not made again.
  auto again = Handler(Path("src.dat"), inMemory, true);
  again->OpenFile();
  EXPECT_EQ(again->GetSharedFile(), src);
  EXPECT_EQ(ReadAll(*again), Pattern(70000, 3));
}

TEST_P(FileLayerCopyTest, CopiesRefuseOpenTargetsAndMissingSources) {
  const bool inMemory = GetParam();
  MakeFile(Path("a.dat"), inMemory, "aaa");
  MakeFile(Path("b.dat"), inMemory, "bbb");
  auto a = Handler(Path("a.dat"), inMemory);
  auto b = Handler(Path("b.dat"), inMemory);
  a->OpenFile();
  b->OpenFile();
  EXPECT_EQ(CodeOf([&] { a->CopyToFile(Path("b.dat"), false, nullptr, 0); }), KIRI_OSEACCES);
  // The source has to be closed as well: a copy from a file that is open through another handler
  // is refused.
  EXPECT_EQ(CodeOf([&] { a->CopyFromFile(Path("b.dat"), false, nullptr, 0); }), KIRI_OSEACCES);
  EXPECT_EQ(CodeOf([&] { a->CopyFromFile(Path("none.dat"), false, nullptr, 0); }), KIRI_OSENOENT);
  // Refused copies must not have emptied or changed either file.
  EXPECT_EQ(ReadAll(*b), "bbb");
  EXPECT_EQ(ReadAll(*a), "aaa");
  // A closed handler copies nothing.
  b->CloseFile();
  b->CopyToFile(Path("c.dat"), false, nullptr, 0);
  EXPECT_FALSE(EngineFileList().FileExists(Path("c.dat"), inMemory));
}

TEST_P(FileLayerCopyTest, CompressedCopiesGoThroughTheBlockCompressor) {
  const bool inMemory = GetParam();
  MakeFile(Path("src.dat"), inMemory, Pattern(70000));
  auto src = Handler(Path("src.dat"), inMemory);
  src->OpenFile();
  // Without the engine's block compression a compressed copy is refused before
  // anything is made.
  SetCopyBlockCompressor(nullptr);
  EXPECT_EQ(CodeOf([&] { src->CopyToFile(Path("z.dat"), true, nullptr, 0); }), KIRI_COMPRESS);
  EXPECT_FALSE(EngineFileList().FileExists(Path("z.dat"), inMemory));

  // A stand-in compressor: each block becomes its length in 4 bytes.
  std::vector<std::int32_t> blocks;
  // The compressor is handed one block and its length, fills the output and returns whether it
  // succeeded.
  SetCopyBlockCompressor([&](const char*, std::int32_t n, std::vector<char>& out) {
    blocks.push_back(n);
    out.assign(reinterpret_cast<const char*>(&n), reinterpret_cast<const char*>(&n) + 4);
    return true;
  });
  src->CopyToFile(Path("z.dat"), true, nullptr, 0);
  // 70000 bytes make a full block of 65536 and a rest of 4464. Each is written as 4 bytes, which
  // gives the length of 8 below.
  EXPECT_EQ(blocks, (std::vector<std::int32_t>{65536, 70000 - 65536}));
  auto z = Handler(Path("z.dat"), inMemory);
  z->OpenFile();
  EXPECT_EQ(z->GetFileLength(), 8);
  z->CloseFile();

  SetCopyBlockCompressor([](const char*, std::int32_t, std::vector<char>&) { return false; });
  // A compressor that returns false ends the copy with the same error as a missing one.
  EXPECT_EQ(CodeOf([&] { src->CopyToFile(Path("z.dat"), true, nullptr, 0); }), KIRI_COMPRESS);
  // The compressor is shared by the whole process, so it is cleared for the tests that follow.
  SetCopyBlockCompressor(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileLayerCopyTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

TEST_F(FileLayerTest, CopyOfExactlyOneBufferMakesTwoReads) {
  MakeFile(Path("src.dat"), false, Pattern(65536));
  auto src = Handler(Path("src.dat"), false);
  src->OpenFile();
  os::FaultyFileSystem counting(os::RealFs());
  os::ScopedFileSystem scope(counting);
  // The first read fills the buffer, which does not show that the file has ended. A second read
  // returns 0 bytes, and nothing is written for it.
  src->CopyToFile(Path("dst.dat"), false, nullptr, 0);
  EXPECT_EQ(counting.Count(os::Op::Read), 2);
  EXPECT_EQ(counting.Count(os::Op::Write), 1);
  EXPECT_EQ(ReadReal(dir_ / "dst.dat"), Pattern(65536));
}

TEST_F(FileLayerTest, FailedReadDuringACopyIsAnErrorNotASuccess) {
  MakeFile(Path("src.dat"), false, Pattern(100000));
  auto src = Handler(Path("src.dat"), false);
  src->OpenFile();
  os::FaultyFileSystem faulty(os::RealFs());
  os::ScopedFileSystem scope(faulty);
  // By then one block has been copied. If the failure were taken for the end of the file, a copy
  // of 65536 bytes would pass for complete.
  faulty.FailNth(os::Op::Read, 2);
  EXPECT_EQ(CodeOf([&] { src->CopyToFile(Path("dst.dat"), false, nullptr, 0); }), KIRI_READERR);
  // The target was closed again and can be reopened.
  auto dst = Handler(Path("dst.dat"), false, true);
  dst->OpenFile();
  EXPECT_TRUE(dst->IsOpen());
}

// --- Write faults ----------------------------------------------------------------

// Creates a file, writes at several offsets, flushes, truncates, copies it
// and copies into it, with the n-th call of one operation failing. Every run
// ends in success or error 9218, the list holds no stray open objects, and after
// a success the files hold what was written.
TEST_F(FileLayerTest, CountdownOfWriteFaultsEndsInSuccessOrWriteError) {
  const std::string expected = Pattern(70000, 5) + "tail";
  // Files of the previous run are not removed, so creating and copying must also work over files
  // left half written by a fault.
  auto run = [&]() {
    auto h = Handler(Path("w.dat"), false);
    h->CreateFile();
    std::string first = Pattern(70000, 5);
    {
      // A failed write leaves the section through the guard.
      TFileSectionGuard section(*h);
      h->SeekTo(0, 0);
      h->WriteData(first.data(), 40000);
      h->WriteData(first.data() + 40000, 30000);
    }
    // The position is 70000 after the two writes, so this makes 70013 bytes. The empty write at
    // 70004 then cuts the file back to end in "tail".
    h->WriteData("tail-and-more", 13);
    h->SeekTo(0, 70004);
    h->WriteData(nullptr, 0);
    h->FlushData();
    h->CopyToFile(Path("copy.dat"), false, nullptr, 0);
    auto c = Handler(Path("copy.dat"), false);
    c->OpenFile();
    // The copy back needs its source closed, so this handler has to let go of the file first.
    h->CloseFile();
    c->CopyFromFile(Path("w.dat"), false, nullptr, 0);
    c->FlushData();
  };
  for (os::Op op : {os::Op::Write, os::Op::Flush, os::Op::Truncate}) {
    bool fired = true;
    // The fault moves one call further with each run, until a run makes fewer than n calls and the
    // fault is never met.
    for (int n = 1; fired; ++n) {
      SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << " call " << n);
      int before;
      TEngineErrorCode code = 0;
      {
        os::FaultyFileSystem faulty(os::RealFs());
        os::ScopedFileSystem scope(faulty);
        faulty.FailNth(op, n);
        // By the time the code is returned, the handlers of the run have been destroyed, whether
        // it ended normally or by an error.
        code = CodeOf(run);
        before = faulty.Count(op);
      }
      // The count covers the whole run, so fewer than n calls mean that the n-th never happened.
      fired = before >= n;
      if (fired) {
        // A fault that was met must come out as an error, whichever call it hit. A success here
        // would mean that a failed write, flush or truncation was ignored.
        EXPECT_EQ(code, KIRI_WRITEERR);
      } else {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(ReadReal(dir_ / "w.dat"), expected);
        EXPECT_EQ(ReadReal(dir_ / "copy.dat"), expected);
      }
      // Handlers are gone: every open object went with them; closed copies
      // stay registered and open again normally.
      for (const char* name : {"w.dat", "copy.dat"}) {
        if (TAbstractFile* f = EngineFileList().Find(Path(name), false)) {
          EXPECT_EQ(f->OpenCount, 0);
        }
      }
      // Ends the test if the fault keeps being met, where the loop would otherwise run on.
      ASSERT_LT(n, 100);
    }
  }
}

// --- System wrappers ------------------------------------------------------------

TEST(SystemWrapperTest, TempDirectoryIsThePrivateFolderWithASeparator) {
  std::string temp = GetTempDirectory();
  EXPECT_EQ(temp, os::PrivateTempDir() + "\\");
  EXPECT_LE(GetMachineName().size(), 15u);
  EXPECT_FALSE(GetWorkingDirectory().empty());
  os::SetLastError(EACCES);
  EXPECT_EQ(ReadLastOSError(), EACCES);
  os::SetLastSocketError(104);
  EXPECT_EQ(ReadLastSocketError(), 104);
  // Clears both values so that later code on this thread does not read the errors set here.
  os::SetLastError(0);
  os::SetLastSocketError(0);
}

}  // namespace
}  // namespace kiri
