#include "db/support/ExpValue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/support/ExpToken.h"

namespace kiri {
namespace {

std::string BytesOf(const TExpValue& v, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(v.Data()), std::min(n, v.Room()));
}

// Only bytes a value owns are charged; small values and borrowed ones cost nothing.
TEST(ExpValue, OnlyOwnedBytesAreCharged) {
  TExpBudget budget(1000);
  TExpValue v(&budget);
  v.SetBytes("1234", 4);  // inside the value
  EXPECT_EQ(budget.Used(), 0);
  const std::string record(300, 'r');
  v.Borrow(record.data(), record.size());
  EXPECT_EQ(v.Data(), reinterpret_cast<const std::uint8_t*>(record.data()));
  EXPECT_EQ(budget.Used(), 0);
  // Writing to a borrowed value copies it first, charged once.
  v.MutableData()[0] = 'w';
  EXPECT_EQ(record[0], 'r');
  EXPECT_EQ(BytesOf(v, 3), "wrr");
  EXPECT_EQ(budget.Used(), 300);
  // Growth is charged by the bytes added, and keeps what is there.
  v.Reserve(350);
  EXPECT_EQ(budget.Used(), 350);
  EXPECT_EQ(v.Room(), 350u);
  EXPECT_EQ(BytesOf(v, 1), "w");
  EXPECT_EQ(v.Data()[349], 0);
  v.Reserve(100);  // never shrinks, costs nothing
  EXPECT_EQ(budget.Used(), 350);
  // Beyond the limit the budget raises, and the value stays as it was.
  EXPECT_THROW(v.Reserve(2000), EKiriEngineError);
  EXPECT_EQ(v.Room(), 350u);
  budget.Restart();
  EXPECT_EQ(budget.Used(), 0);
}

TEST(ExpValue, TakingBytesMovesThemWithoutACopy) {
  TExpBudget budget(1000);
  TExpValue a(&budget), b(&budget);
  a.SetBytes(std::string(100, 'a').c_str(), 100);
  const std::uint8_t* bytes = a.Data();
  EXPECT_TRUE(b.TakeBytes(a));
  EXPECT_EQ(b.Data(), bytes);
  EXPECT_EQ(b.Room(), 100u);
  EXPECT_EQ(a.Room(), TExpValue::kInlineSize);  // an empty value again
  EXPECT_EQ(a.Data()[0], 0);
  EXPECT_EQ(budget.Used(), 100);
  EXPECT_FALSE(b.TakeBytes(a));  // nothing owned to take
}

TEST(ExpValue, StartsFromTheNodesTypeWithAZeroValue) {
  TExpToken node;
  node.DataType = 1;
  node.SubType = 2;
  node.DataSize = 21;
  node.Scale = 3;
  node.IsNull = true;
  TExpBudget budget;
  TExpValue v;
  v.SetBytes("xyz", 3);
  v.StartFrom(node, &budget);
  EXPECT_EQ(v.DataType, 1);
  EXPECT_EQ(v.SubType, 2);
  EXPECT_EQ(v.DataSize, 21);
  EXPECT_EQ(v.Scale, 3);
  EXPECT_FALSE(v.IsNull);
  EXPECT_EQ(v.Origin, &node);
  EXPECT_EQ(v.Budget(), &budget);
  EXPECT_EQ(BytesOf(v, 3), std::string(3, '\0'));
}

}  // namespace
}  // namespace kiri
