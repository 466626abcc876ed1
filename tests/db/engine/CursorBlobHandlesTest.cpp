// The handles of a cursor's open BLOBs (OpenBlobList.h): what a record
// buffer carries in place of a first block while its BLOB is open.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "db/engine/OpenBlobList.h"

namespace kiri {
namespace {

// Nothing is loaded or saved: the list only holds the buffers.
class NoStorage : public TBlobStorage {
 public:
  void Load(TBlobBuffer&) override {}
  void Save(TBlobBuffer&) override {}
  void FreeBlocks(TBlobBuffer&) override {}
};

class OpenBlobListTest : public ::testing::Test {
 protected:
  std::unique_ptr<TBlobBuffer> Buffer(bool releaseFlag = false) {
    auto buffer = std::make_unique<TBlobBuffer>(Storage);
    buffer->ReleaseFlag = releaseFlag;
    return buffer;
  }

  NoStorage Storage;
};

TEST_F(OpenBlobListTest, HandlesAreNegativeDistinctAndNameTheirBuffers) {
  TOpenBlobList list;
  std::vector<std::pair<std::int32_t, TBlobBuffer*>> added;
  std::set<std::int32_t> handles;
  for (int i = 0; i < 128; ++i) {
    auto buffer = Buffer();
    TBlobBuffer* raw = buffer.get();
    const std::int32_t handle = list.Add(std::move(buffer));
    EXPECT_LT(handle, 0);
    handles.insert(handle);
    added.emplace_back(handle, raw);
  }
  EXPECT_EQ(handles.size(), 128u);
  EXPECT_EQ(list.size(), 128u);
  for (const auto& [handle, raw] : added) EXPECT_EQ(list.Find(handle), raw);
  // A stored reference (0 or more) is never a handle.
  for (std::int32_t value : {0, 1, std::numeric_limits<std::int32_t>::max()}) EXPECT_EQ(list.Find(value), nullptr);
}

TEST_F(OpenBlobListTest, AFreedHandleNamesNothingAndIsNotHandedOutAgain) {
  TOpenBlobList list(1);
  const std::int32_t a = list.Add(Buffer());
  const std::int32_t b = list.Add(Buffer());
  TBlobBuffer* bBuffer = list.Find(b);
  list.Remove(a);
  EXPECT_FALSE(list.Contains(a));
  EXPECT_EQ(list.Find(b), bBuffer);
  // A new buffer does not take the freed handle, so a record buffer that still
  // carries it finds no BLOB instead of somebody else's.
  const std::int32_t c = list.Add(Buffer());
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_FALSE(list.Contains(a));
  list.Remove(a);  // unknown now: nothing happens
  EXPECT_EQ(list.size(), 2u);
}

TEST_F(OpenBlobListTest, IdentitiesWrapToOneAtTheTop) {
  TOpenBlobList list(std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(list.Add(Buffer()), -std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(list.Add(Buffer()), -1);
}

TEST_F(OpenBlobListTest, HandlesOfAnotherListAreUnknownThere) {
  TOpenBlobList first;
  TOpenBlobList second;
  std::vector<std::int32_t> handles;
  for (int i = 0; i < 16; ++i) handles.push_back(first.Add(Buffer()));
  for (int i = 0; i < 16; ++i) second.Add(Buffer());
  for (std::int32_t handle : handles) EXPECT_FALSE(second.Contains(handle));
}

TEST_F(OpenBlobListTest, ReleaseFreesTheFlaggedBuffersOrAll) {
  TOpenBlobList list;
  const std::int32_t kept = list.Add(Buffer(false));
  const std::int32_t released = list.Add(Buffer(true));
  const std::int32_t kept2 = list.Add(Buffer(false));
  list.Release(false);
  EXPECT_TRUE(list.Contains(kept));
  EXPECT_FALSE(list.Contains(released));
  EXPECT_TRUE(list.Contains(kept2));
  ASSERT_EQ(list.GetEntries().size(), 2u);
  EXPECT_EQ(list.GetEntries()[0].Handle, kept);  // the order of opening stays
  list.Release(true);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace kiri
