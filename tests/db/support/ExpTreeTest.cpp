// Tree utilities: rewrites, joins, predicates, copy, equality, release and
// constant folding.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "db/support/ExpFilterFixture.h"
#include "db/support/ExpKernels.h"

namespace kiri {
namespace {

using test::CheckedFilter;
using test::ExpTable;
using test::Shape;

// Roots in the list are released after each test. A test that hangs a listed tree under a new
// root, or gets a new tree from a call, must update the list so that each root is in it exactly
// once.
class ExpTreeTest : public ::testing::Test {
 protected:
  TExpToken* Tree(std::string_view text) {
    TExpToken* t = CheckedFilter(table, text, nullptr, false);
    trees.push_back(t);
    return t;
  }
  void TearDown() override {
    // The loop variable is a reference because ReleaseExpressionTree sets the caller's pointer to
    // null.
    for (TExpToken*& t : trees) ReleaseExpressionTree(t);
  }
  ExpTable table;
  std::vector<TExpToken*> trees;
};

TEST_F(ExpTreeTest, ReverseAndMirrorComparisons) {
  TExpToken* t = Tree("5 < Age");
  // The operands change sides and the operator turns with them, so 5 < Age keeps its meaning as
  // Age > 5.
  ReverseComparison(t);
  EXPECT_EQ(Shape(t), "(> Age t6:5)");
  // Mirroring changes the operator alone and leaves the operands in place, so the condition itself
  // becomes another one; = and <> are their own mirror images.
  const char* mirrored[][2] = {{"Age > 1", "<"}, {"Age < 1", ">"}, {"Age >= 1", "<="}, {"Age <= 1", ">="},
                               {"Age = 1", "="}, {"Age <> 1", "<>"}};
  for (auto& m : mirrored) {
    TExpToken* c = Tree(m[0]);
    MirrorComparisonOperator(c);
    EXPECT_EQ(Shape(c), std::string("(") + m[1] + " Age t6:1)") << m[0];
  }
  TExpToken* a = Tree("Age > 1 AND Score < 2");
  // An operator that is no comparison stays as it is.
  MirrorComparisonOperator(a);
  EXPECT_EQ(a->OpCode, opAnd);
}

TEST_F(ExpTreeTest, ExchangeSubtreesRelinksBothParents) {
  TExpToken* t = Tree("(Age > 1 AND Score < 2) OR Rate = 3");
  // These are the comparison nodes Score < 2 and Rate = 3, at different depths, so the exchange
  // has to write child links in two different parents.
  TExpToken* score = t->Left->Right;
  TExpToken* rate = t->Right;
  ExchangeSubtrees(score, rate);
  EXPECT_EQ(Shape(t), "(OR (AND (> Age t6:1) (= Rate t6:3)) (< Score t6:2))");
  EXPECT_EQ(rate->Parent, t->Left);
  EXPECT_EQ(score->Parent, t);
  // Two children of one parent change sides.
  ExchangeSubtrees(t->Left, t->Right);
  // With one common parent, both child slots belong to the same node, and the second write must
  // not undo the first.
  EXPECT_EQ(Shape(t), "(OR (< Score t6:2) (AND (> Age t6:1) (= Rate t6:3)))");
}

TEST_F(ExpTreeTest, CombineConditions) {
  TExpToken* expression = nullptr;
  TExpToken* first = Tree("Age > 1");
  // With no expression yet, the condition itself becomes the root and no AND node is made.
  CombineConditions(expression, first);
  EXPECT_EQ(expression, first);

  TExpToken* second = AcquireExpToken();  // no parent
  second->Kind = nkConstant;
  second->DataType = eftBoolean;
  second->DataSize = 2;
  CombineConditions(expression, second);
  // The operator is chosen by the parent of the added condition: second has none, so AND is used.
  // Both operands are linked in, not copied.
  EXPECT_EQ(expression->OpCode, opAnd);
  EXPECT_EQ(expression->Text, "AND");
  EXPECT_EQ(expression->DataType, eftBoolean);
  EXPECT_EQ(expression->Left, first);
  EXPECT_EQ(expression->Right, second);

  // A condition taken from an OR is joined with OR.
  TExpToken* source = Tree("Age > 1 OR Score < 2");
  // A copied root keeps the Parent link of its source, here the OR node. CombineConditions sees
  // that link and joins with OR, so source must still be alive at the call.
  TExpToken* lifted = CopyExpressionTree(source->Right);
  CombineConditions(expression, lifted);
  EXPECT_EQ(expression->OpCode, opOr);
  EXPECT_EQ(expression->Text, "OR");
  // Everything but the checked tree is ours now.
  trees.erase(std::find(trees.begin(), trees.end(), first));
  // The new root now holds first, second and lifted. If first stayed in the list beside it,
  // TearDown would release first twice.
  trees.push_back(expression);
}

TEST_F(ExpTreeTest, Predicates) {
  TExpToken* t = Tree("NOT (Age > 1 OR Score < 2)");
  // The root is a NOT; the test looks through it to the OR below, and through two NOTs in the AND
  // case.
  EXPECT_TRUE(IsOrExpression(t));
  EXPECT_TRUE(IsOrExpression(t->Left));
  EXPECT_FALSE(IsAndExpression(t));
  EXPECT_TRUE(IsAndExpression(Tree("NOT (NOT (Age > 1 AND Score < 2))")));
  EXPECT_FALSE(IsOrExpression(nullptr));

  TExpToken* age = t->Left->Left;
  EXPECT_TRUE(IsUnderNot(age));
  EXPECT_TRUE(IsUnderNot(t->Left));
  // The same NOT stands above this column, yet the answer is false: the question is put to
  // conditions, not to the operands of a comparison.
  EXPECT_FALSE(IsUnderNot(age->Left));  // the column itself
  EXPECT_FALSE(IsUnderNot(nullptr));
  EXPECT_FALSE(IsUnderNot(Tree("Age > 1 AND Score < 2")->Left));
  TExpToken* minus = Tree("-Age > 1");
  EXPECT_FALSE(IsUnderNot(minus));  // the first unary node above is no NOT
  EXPECT_FALSE(IsUnderNot(minus->Left));

  // A LIKE under NOT, also once it is a partial comparison.
  TExpToken* like = Tree("NOT (Name LIKE 'Sm%')");
  EXPECT_TRUE(IsUnderNot(like->Left));
  TExpToken* prepared = PrepareExpressionTree(like, &table, ExpTable::Value, 0, 0, false, false);
  trees.push_back(prepared);
  // A pattern with its only wildcard at the end is prepared as a string comparison in a new node,
  // whose parent link must still lead up to the NOT.
  EXPECT_EQ(prepared->Left->Kind, nkStringCompare);
  EXPECT_TRUE(IsUnderNot(prepared->Left));

  TExpToken* f = Tree("UPPER(Name) = 'X' AND 5 > 2");
  EXPECT_TRUE(ReferencesColumns(f));
  EXPECT_TRUE(ReferencesColumns(f->Left->Left));
  EXPECT_FALSE(ReferencesColumns(f->Right));
  EXPECT_EQ(FindFirstColumnReference(f), f->Left->Left->Arguments[0]);
  EXPECT_EQ(FindFirstColumnReference(f->Right), nullptr);
  TExpToken* order = Tree("1 + Score = Age");
  // The left operand is searched before the right one, so Score is found ahead of Age although a
  // constant comes first.
  EXPECT_EQ(FindFirstColumnReference(order)->ColumnName, "Score");
  EXPECT_TRUE(IsCaseFunctionOfColumn(f->Left->Left));
  EXPECT_TRUE(IsUpperFunction(f->Left->Left));
  EXPECT_FALSE(ContainsAggregate(f));

  // Names match in any letter case but only as a whole; an unknown name gives 0.
  EXPECT_EQ(AggregateCodeOfName("sum"), opSum);
  EXPECT_EQ(AggregateCodeOfName("RunSum"), opRunSum);
  EXPECT_EQ(AggregateCodeOfName("count"), opCount);
  EXPECT_EQ(AggregateCodeOfName("AVG"), opAvg);
  EXPECT_EQ(AggregateCodeOfName("Min"), opMin);
  EXPECT_EQ(AggregateCodeOfName("max"), opMax);
  EXPECT_EQ(AggregateCodeOfName("summ"), 0);
}

TEST(ExpTree, ContainsAggregateLooksThroughEveryKind) {
  TExpressionParser parser;
  parser.ErrorCode = KIRI_SQLPARSE;
  parser.ContextText = "HAVING clause";
  parser.SetText("NOT (ABS(SUM(a)) > 1)");
  // Parsing starts from the current token, so the first one has to be loaded beforehand.
  parser.NextToken();
  TExpToken* t = parser.ParseCompleteExpression(poAggregates | poExtendedPredicates);
  // The search has to go through the NOT, the comparison and the argument of ABS before it meets
  // SUM; the constant 1 on the other side holds none.
  EXPECT_TRUE(ContainsAggregate(t));
  EXPECT_FALSE(ContainsAggregate(t->Left->Right));
  ReleaseExpressionTree(t);
}

TEST(ExpTree, TrailingWildcardPatterns) {
  struct Case {
    std::string text;
    char wildcard;
    bool prefix;
  } cases[] = {
      {"abc*", '*', true},  {"abc**", '*', true}, {"abc", '*', false}, {"*abc", '*', false}, {"a*b*", '*', false},
      {"*", '*', false},    {"", '*', false},     {"Sm%", '%', true},  {"Sm%%", '%', true}, {"S%m%", '%', false},
      {"Sm*", '%', false},  {"ダ%"_sj, '%', true},
  };
  // A prefix pattern needs at least one other character, then one or more wildcards at the end and
  // none before them. So abc** counts, while a lone * and S%m% do not. The star in Sm* is ordinary
  // text when the wildcard is %.
  for (const Case& c : cases) EXPECT_EQ(IsTrailingWildcardPattern(c.text, c.wildcard), c.prefix) << c.text;
  // ダ ends in the byte of "_", which is no wildcard of its own.
  EXPECT_FALSE(ContainsSingleByteChar("ダ%"_sj, '_'));
  EXPECT_TRUE(ContainsSingleByteChar("S_%", '_'));
}

TEST_F(ExpTreeTest, CopyEqualityAndRelease) {
  TExpToken* a = Tree("Age = 1 AND IF(Active THEN Name ELSE 'x') = 'y'");
  TExpToken* copy = CopyExpressionTree(a);
  EXPECT_TRUE(ExpressionTreesEqual(a, copy));
  EXPECT_NE(copy->Left, a->Left);
  // Function arguments are copied too, not shared with the source; otherwise releasing both trees
  // would release them twice.
  EXPECT_NE(copy->Right->Left->Arguments[1], a->Right->Left->Arguments[1]);
  // Parent links of the copy are those of the source nodes.
  EXPECT_EQ(copy->Left->Parent, a);
  ReleaseExpressionTree(copy);
  EXPECT_EQ(copy, nullptr);
  ReleaseExpressionTree(copy);  // nothing for null

  EXPECT_FALSE(ExpressionTreesEqual(Tree("Age = 1"), Tree("Age = 2")));
  // Column names are compared without regard to letter case.
  EXPECT_TRUE(ExpressionTreesEqual(Tree("age = 1"), Tree("AGE = 1")));
  EXPECT_FALSE(ExpressionTreesEqual(Tree("Age = 1"), nullptr));
  EXPECT_TRUE(ExpressionTreesEqual(nullptr, nullptr));
  // The calls differ only in the number of arguments, which is enough to make them unequal.
  EXPECT_FALSE(ExpressionTreesEqual(Tree("COALESCE(Age, 1) = 1"), Tree("COALESCE(Age, 1, 2) = 1")));
  EXPECT_EQ(CopyExpressionTree(nullptr), nullptr);
}

TEST_F(ExpTreeTest, FoldConstantOperandTakesTheTargetsType) {
  TExpToken* ageEquals = Tree("Age = 2.7");
  TExpToken* folded = FoldConstantOperand(ageEquals->Left, ageEquals->Right, &table, 0, 0, ExpTable::Value);
  // The constant takes the integer type of Age by dropping the fraction: 2.7 gives 2, not 3.
  EXPECT_EQ(Shape(folded), "t6:2");
  EXPECT_EQ(folded->DataSize, 4);
  // The folded node stands apart from the tree and is not in the list, so the test releases it on
  // its own.
  ReleaseExpToken(folded);

  TExpToken* born = Tree("Born = CURRENT_TIMESTAMP");
  folded = FoldConstantOperand(born->Left, born->Right, &table, 0, 0, ExpTable::Value);
  // Born is a date, so the time of day is dropped. The expected day is fixed, so the current time
  // cannot come from the system clock.
  EXPECT_EQ(Shape(folded), "t2:" + std::to_string(test::Day(2003, 6, 15)));
  ReleaseExpToken(folded);

  // Strings, NULL and the same type pass unchanged.
  TExpToken* name = Tree("Name = 'abc' OR Age = NULL OR Age = 3");
  // OR groups to the left, so the first comparison lies two levels down and the second is the
  // right child of the inner OR.
  folded = FoldConstantOperand(name->Left->Left->Left, name->Left->Left->Right, &table, 0, 0, nullptr);
  EXPECT_EQ(Shape(folded), "t1:'abc'");
  ReleaseExpToken(folded);
  folded = FoldConstantOperand(name->Left->Right->Left, name->Left->Right->Right, &table, 0, 0, nullptr);
  EXPECT_EQ(Shape(folded), "null");
  ReleaseExpToken(folded);

  // A float that no BCD can hold compares as NULL rather than as a wrong number.
  TExpToken* price = Tree("Price = 1e300");
  folded = FoldConstantOperand(price->Left, price->Right, &table, 0, 0, nullptr);
  EXPECT_TRUE(folded->IsNull);
  EXPECT_EQ(folded->DataType, eftBcd);
  ReleaseExpToken(folded);
}

TEST_F(ExpTreeTest, PreparedTreesAreOwnPoolNodesWithOwnParents) {
  TExpToken* t = Tree("Age > 1 AND (Name = 'Sm*' OR Score IN (1, 2))");
  TExpToken* prepared = PrepareExpressionTree(t, &table, ExpTable::Value, 0, 0, false, false);
  trees.push_back(prepared);
  // The star is cut off and = becomes a partial comparison over 2 characters. The IN constants
  // take the smallint type of Score, seen as t5 where the parser gave t6.
  EXPECT_EQ(Shape(prepared), "(AND (> Age t6:1) (OR (~=/2 Name t1:'Sm') IN(Score t5:1 t5:2)))");
  EXPECT_EQ(prepared->Parent, nullptr);
  EXPECT_EQ(prepared->Left->Parent, prepared);
  EXPECT_EQ(prepared->Right->Right->Arguments[0]->Parent, prepared->Right->Right);
  EXPECT_NE(prepared->Left, t->Left);
  // Preparing a prepared tree again changes nothing.
  TExpToken* again = PrepareExpressionTree(prepared, &table, ExpTable::Value, 0, 0, false, false);
  trees.push_back(again);
  // The star is already gone and the constants already have their column's type, so a second pass
  // finds nothing to rewrite.
  EXPECT_TRUE(ExpressionTreesEqual(prepared, again));

  // The case rule: UPPER of a column against UPPER of a constant.
  TExpToken* upper = PrepareExpressionTree(Tree("UPPER(Name) = UPPER('x')"), &table, nullptr, 0, 0, false, false);
  trees.push_back(upper);
  EXPECT_TRUE(upper->CaseInsensitive);
  TExpToken* lower = PrepareExpressionTree(Tree("LOWER(Name) = LOWER('x')"), &table, nullptr, 0, 0, false, false);
  trees.push_back(lower);
  // LOWER on both sides does not set the flag; only the UPPER form does.
  EXPECT_FALSE(lower->CaseInsensitive);
  TExpToken* in = PrepareExpressionTree(Tree("UPPER(Name) IN (UPPER('a'), UPPER('b'))"), &table, nullptr, 0, 0,
                                        false, false);
  trees.push_back(in);
  // The flag also covers a list, here one with UPPER around each item.
  EXPECT_TRUE(in->CaseInsensitive);
  TExpToken* like = PrepareExpressionTree(Tree("UPPER(Name) LIKE UPPER('%a')"), &table, nullptr, 0, 0, false, false);
  trees.push_back(like);
  // The leading wildcard rules out a partial comparison, so LIKE remains. The pattern is folded to
  // upper case, while the column keeps its UPPER call beside the flag.
  EXPECT_EQ(Shape(like), "LIKE/i(UPPER(Name) t1:'%A')");
}

}  // namespace
}  // namespace kiri
