#include "db/support/ExpToken.h"
#include "db/support/EngineLibrary.h"

#include "db/support/ExpCursorServices.h"
#include "db/support/SqlServices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace kiri {
namespace {

bool AllZero(const TExpToken& node) {
  for (std::int32_t i = 0; i < node.BufferCapacity; ++i)
    if (node.Data[i] != 0) return false;
  return true;
}

// The node's writer and reader start at offset 0: an item goes to the start of
// the buffer, and the length read is the one at the start.
void ExpectPositionsAtStart(TExpToken& n) {
  TExpBuffer buffer;
  n.WriteItem(buffer, 1, "x");
  EXPECT_EQ(buffer.size(), 5u);
  const std::uint8_t item[] = {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(n.ReadItemLength(item, sizeof item), 7);
}

// A node acquired from the pool must be indistinguishable from a new one.
void ExpectPristine(TExpToken& n) {
  EXPECT_EQ(n.BufferCapacity, 256);
  EXPECT_TRUE(AllZero(n));
  EXPECT_EQ(n.DataSize, 0);
  EXPECT_EQ(n.Optimizer.OptimizeLevel, 0);
  EXPECT_FALSE(n.Optimizer.CostRejected);
  EXPECT_EQ(n.Optimizer.EstimatedCount, -1);
  EXPECT_EQ(n.Optimizer.EstimatedCost, -1);
  EXPECT_EQ(n.Optimizer.ChainDepth, 0);
  EXPECT_EQ(n.Kind, 0);
  EXPECT_EQ(n.OpCode, 0);
  EXPECT_TRUE(n.Text.empty());
  EXPECT_TRUE(n.ColumnName.empty());
  EXPECT_TRUE(n.CorrelationName.empty());
  EXPECT_EQ(n.Left, nullptr);
  EXPECT_EQ(n.Right, nullptr);
  EXPECT_EQ(n.Parent, nullptr);
  EXPECT_EQ(n.NextArgument, nullptr);
  EXPECT_TRUE(n.Arguments.empty());
  EXPECT_EQ(n.ColumnCursor, nullptr);
  EXPECT_EQ(n.SourceTable, nullptr);
  EXPECT_EQ(n.SubQuery, nullptr);
  EXPECT_FALSE(n.IsNull);
  EXPECT_FALSE(n.IsParameter);
  EXPECT_EQ(n.DataType, 0);
  EXPECT_FALSE(n.ResolvedFromString());
  EXPECT_EQ(n.StringOrigin().Type, 0);
  EXPECT_EQ(n.StringOrigin().Size, 0u);
  ExpectPositionsAtStart(n);
}

// Stands for the cursor and the source table that nodes refer to.
class NoCursor : public TExpCursorServices {
 public:
  bool TextSearch(std::uint16_t, std::string_view, std::string_view) override { return false; }
  std::int32_t TextOccurs(std::uint16_t, std::string_view, std::string_view) override { return 0; }
};
class NoTable : public TSourceTable {
 public:
  void SetTableName(std::string_view) override {}
  std::int32_t GetLastAutoInc() override { return 0; }
};
NoCursor gCursor;
NoTable gTable;

// Moves both node-level positions away from the start.
void MovePositions(TExpToken& n) {
  TExpBuffer buffer;
  n.SetWriteOffset(5);
  n.WriteItem(buffer, 0, nullptr);
  n.SetReadOffset(5);
}

// Dirties every field so that Reset has work to do.
void Dirty(TExpToken& n, TExpToken* link) {
  n.Text = "x";
  n.OpCode = 3;
  n.Optimizer.OptimizeLevel = 2;
  n.Optimizer.CostRejected = true;
  n.Optimizer.EstimatedCount = 7;
  n.Optimizer.EstimatedCost = 8;
  n.Optimizer.ChainDepth = 3;
  n.FieldNo = 4;
  n.CorrelationName = "t";
  n.ColumnCursor = &gCursor;
  n.SourceTable = &gTable;
  n.IsNull = n.IsParameter = n.CaseInsensitive = true;
  n.PartialLength = 3;
  n.DataType = 1;
  n.SubType = 2;
  n.DataSize = 9;
  n.Scale = 2;
  // A string constant taken as the column "c": its type is kept as the origin.
  n.TakeStringAsColumn("c");
  n.MarkResolvedFromString();
  n.Kind = 5;
  n.Parent = n.Left = n.Right = n.NextArgument = link;
  n.SetArgument(2, link);
  MovePositions(n);
}

TEST(ExpToken, NewNodeHasAZeroedBufferOfOneStep) {
  TExpToken node;
  ExpectPristine(node);
}

TEST(ExpToken, ValueBufferGrowsInStepsAndNeverShrinks) {
  TExpToken node;
  node.Data[0] = 0xAB;
  node.SetDataSize(300);
  EXPECT_EQ(node.BufferCapacity, 512);
  EXPECT_EQ(node.DataSize, 300);
  EXPECT_EQ(node.Data[0], 0xAB);  // contents kept
  bool tailZero = true;
  for (int i = 256; i < 512; ++i) tailZero = tailZero && node.Data[i] == 0;
  EXPECT_TRUE(tailZero);  // new bytes zeroed
  node.SetDataSize(10);
  EXPECT_EQ(node.BufferCapacity, 512);
  EXPECT_EQ(node.DataSize, 10);
  node.SetCapacity(512);  // a multiple stays as it is
  EXPECT_EQ(node.BufferCapacity, 512);
  node.SetCapacity(513);
  EXPECT_EQ(node.BufferCapacity, 768);
  node.SetDataSize(0);  // a size of 0 frees the buffer
  EXPECT_EQ(node.BufferCapacity, 0);
  EXPECT_EQ(node.Data, nullptr);
  node.SetCapacity(1);
  EXPECT_EQ(node.BufferCapacity, 256);
  EXPECT_TRUE(AllZero(node));
}

TEST(ExpToken, ResetReturnsEveryFieldToItsNewState) {
  // Three buffer cases: the initial 256 bytes (zeroed in place), a grown buffer
  // and a freed one (both replaced by 256 fresh zero bytes).
  for (int size : {10, 1000, 0}) {
    TExpToken other;
    TExpToken node;
    Dirty(node, &other);
    std::memset(node.Data, 0x5A, 256);
    node.SetDataSize(size);
    node.Reset();
    SCOPED_TRACE(size);
    ExpectPristine(node);
  }
}

TEST(ExpToken, ArgumentsLengthenWithNullEntries) {
  TExpToken node, arg;
  EXPECT_EQ(node.GetArgument(0), nullptr);
  node.SetArgument(3, &arg);
  ASSERT_EQ(node.ArgumentCount(), 4u);
  EXPECT_EQ(node.GetArgument(0), nullptr);
  EXPECT_EQ(node.GetArgument(2), nullptr);
  EXPECT_EQ(node.GetArgument(3), &arg);
  EXPECT_EQ(node.GetArgument(4), nullptr);
  node.SetArgument(1, &arg);
  EXPECT_EQ(node.ArgumentCount(), 4u);
}

TEST(ExpToken, CopyFromIsShallowAndSkipsSerialisationFields) {
  TExpToken link, source, copy;
  Dirty(source, &link);
  source.SetDataSize(600);
  source.Data[599] = 7;
  copy.CopyFrom(source);
  EXPECT_EQ(copy.Text, "x");
  EXPECT_EQ(copy.ColumnName, "c");
  EXPECT_EQ(copy.CorrelationName, "t");
  EXPECT_EQ(copy.BufferCapacity, 768);
  EXPECT_EQ(copy.Data[599], 7);
  EXPECT_NE(copy.Data, source.Data);  // own buffer
  EXPECT_EQ(copy.Left, &link);        // same subtrees
  EXPECT_EQ(copy.Right, &link);
  EXPECT_EQ(copy.Parent, &link);
  EXPECT_EQ(copy.GetArgument(2), &link);
  EXPECT_EQ(copy.NextArgument, nullptr);
  ExpectPositionsAtStart(copy);
  EXPECT_EQ(copy.Optimizer.EstimatedCount, 7);
  EXPECT_EQ(copy.Optimizer.ChainDepth, 3);
  EXPECT_EQ(copy.ColumnCursor, &gCursor);
  EXPECT_EQ(copy.SourceTable, &gTable);
  EXPECT_TRUE(copy.ResolvedFromString());
  EXPECT_EQ(copy.StringOrigin().Size, 9u);
}

TEST(ExpToken, AStringTakenAsAColumnGoesBackToTheConstant) {
  TExpToken n;
  n.Kind = nkConstant;
  n.DataType = 1;
  n.DataSize = 6;
  n.TakeStringAsColumn("Smith");
  EXPECT_EQ(n.Kind, nkColumn);
  EXPECT_EQ(n.ColumnName, "Smith");
  EXPECT_FALSE(n.ResolvedFromString());
  // The owner binds it as a column of another type...
  n.FieldNo = 3;
  n.DataType = 6;
  n.DataSize = 4;
  n.ColumnCursor = &gCursor;
  n.MarkResolvedFromString();
  EXPECT_TRUE(n.ResolvedFromString());
  // ...and the checker turns it back.
  n.RestoreStringConstant();
  EXPECT_EQ(n.Kind, nkConstant);
  EXPECT_TRUE(n.ColumnName.empty());
  EXPECT_EQ(n.FieldNo, 0);
  EXPECT_EQ(n.ColumnCursor, nullptr);
  EXPECT_EQ(n.DataType, 1);
  EXPECT_EQ(n.DataSize, 6);
  EXPECT_FALSE(n.ResolvedFromString());
}

TEST(ExpToken, NodesEqual) {
  auto str = [](TExpToken& n, const char* s) {
    n.Kind = nkConstant;
    n.DataType = 1;
    n.SetDataSize(static_cast<std::int32_t>(std::strlen(s) + 1));
    std::memcpy(n.Data, s, std::strlen(s) + 1);
  };
  TExpToken a, b;
  a.Kind = b.Kind = nkColumn;
  a.ColumnName = "Name";
  b.ColumnName = "NAME";
  a.CorrelationName = "t";
  b.CorrelationName = "T";
  EXPECT_TRUE(TExpToken::NodesEqual(a, b));
  b.CaseInsensitive = true;
  EXPECT_FALSE(TExpToken::NodesEqual(a, b));

  TExpToken c, d;
  str(c, "ab");
  str(d, "abc");
  EXPECT_FALSE(TExpToken::NodesEqual(c, d));  // different DataSize
  TExpToken e;
  str(e, "ab");
  EXPECT_TRUE(TExpToken::NodesEqual(c, e));
  e.Data[1] = 'x';
  EXPECT_FALSE(TExpToken::NodesEqual(c, e));  // value bytes
  e.Data[1] = 'b';
  e.IsNull = true;
  EXPECT_FALSE(TExpToken::NodesEqual(c, e));
  // Links are not compared.
  e.IsNull = false;
  e.Left = &a;
  EXPECT_TRUE(TExpToken::NodesEqual(c, e));
  // Two-byte names compare whole: the second byte of ア (0x83 0x41) is not the letter A.
  TExpToken f, g;
  f.Kind = g.Kind = nkColumn;
  f.ColumnName = "\x83\x41";
  g.ColumnName = "\x83\x61";
  EXPECT_FALSE(TExpToken::NodesEqual(f, g));
}

TEST(ExpToken, Predicates) {
  TExpToken col, fn, arg2;
  col.Kind = nkColumn;
  fn.Kind = nkFunction;
  fn.OpCode = opUpper;
  EXPECT_TRUE(IsUpperFunction(&fn));
  EXPECT_FALSE(IsCaseFunctionOfColumn(&fn));  // no argument
  fn.SetArgument(0, &col);
  EXPECT_TRUE(IsCaseFunctionOfColumn(&fn));
  fn.OpCode = opLower;
  EXPECT_FALSE(IsUpperFunction(&fn));
  EXPECT_TRUE(IsCaseFunctionOfColumn(&fn));
  fn.SetArgument(1, &arg2);
  EXPECT_FALSE(IsCaseFunctionOfColumn(&fn));  // exactly one argument
  fn.Arguments.resize(1);
  col.Kind = nkConstant;
  EXPECT_FALSE(IsCaseFunctionOfColumn(&fn));
  fn.OpCode = opTextSearch;
  EXPECT_TRUE(IsTextSearchFunction(&fn));
  EXPECT_FALSE(IsTextSearchFunction(nullptr));
}

TEST(ExpTokenStack, ReusesTheLastReleasedNodeReset) {
  TExpTokenStack pool;
  TExpToken* a = pool.Acquire();
  TExpToken* b = pool.Acquire();
  TExpToken other;
  Dirty(*b, &other);
  b->SetDataSize(1000);
  TExpToken* keepB = b;
  pool.Release(a);
  pool.Release(b);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(pool.PooledCount(), 2u);
  TExpToken* again = pool.Acquire();
  EXPECT_EQ(again, keepB);  // the most recently released
  ExpectPristine(*again);   // its 1000-byte buffer was given back
  EXPECT_EQ(pool.PooledCount(), 1u);

  // A node whose buffer was freed by a data size of 0 comes back with 256 bytes.
  again->SetDataSize(0);
  pool.Release(again);
  TExpToken* third = pool.Acquire();
  ExpectPristine(*third);
  pool.Release(third);
  TExpToken* none = nullptr;
  pool.Release(none);  // releasing nil does nothing
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(pool.PooledCount(), 2u);
}

TEST(ExpTokenStack, KeepsAtMost256) {
  TExpTokenStack pool;
  std::vector<TExpToken*> nodes;
  for (int i = 0; i < 257; ++i) nodes.push_back(pool.Acquire());
  for (TExpToken*& n : nodes) pool.Release(n);
  EXPECT_EQ(pool.PooledCount(), 256u);  // the 257th was destroyed (ASan sees no leak)
  for (TExpToken* n : nodes) EXPECT_EQ(n, nullptr);
}

TEST(ExpTokenStack, IsSafeAcrossThreads) {
  TExpTokenStack pool;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&pool] {
      for (int i = 0; i < 2000; ++i) {
        TExpToken* a = pool.Acquire();
        TExpToken* b = pool.Acquire();
        a->Text = "x";
        pool.Release(a);
        pool.Release(b);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_LE(pool.PooledCount(), 256u);
}

TEST(ExpTokenPool, ProcessPoolAndTreeRelease) {
  bool made = !EngineLibraryStarted();
  if (made) StartEngineLibrary();
  // A deep tree is given back without recursion, Left first.
  TExpToken* root = AcquireExpToken();
  TExpToken* cur = root;
  for (int i = 0; i < 100000; ++i) {
    cur->Left = AcquireExpToken();
    cur = cur->Left;
  }
  root->SetArgument(1, AcquireExpToken());
  root->NextArgument = AcquireExpToken();
  ReleaseExpTokenTree(root);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(ExpTokenStack()->PooledCount(), 256u);
  TExpToken* none = nullptr;
  ReleaseExpTokenTree(none);
  ReleaseExpToken(none);
  if (made) StopEngineLibrary();
  // Without the pool, nodes are made and destroyed directly.
  if (ExpTokenStack() == nullptr) {
    TExpToken* n = AcquireExpToken();
    ReleaseExpToken(n);
    EXPECT_EQ(n, nullptr);
  }
}

}  // namespace
}  // namespace kiri
