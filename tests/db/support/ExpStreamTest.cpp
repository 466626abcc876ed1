/*
 * Checks the byte forms of an expression tree by writing trees, looking at the bytes and reading
 * them back. In the list form a node is 18 length-prefixed items, and in the linked form 17, after
 * ConvertToLinkedTree has moved arguments into node links. Parse or TreeGenerator supplies a tree,
 * SerializeListTree or SerializeLinkedTree fills a buffer, and WalkItems finds the position of
 * each item so that single values can be compared or overwritten. Reader tests damage a
 * well-formed buffer and expect the protocol error and no tree. Trees come from the node pool
 * functions, so each test gives back what it parsed, generated or read.
 */
#include "db/support/ExpStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/support/EngineError.h"
#include "db/support/ExpCursorServices.h"
#include "db/support/ExpParser.h"
#include "db/support/ExpToken.h"
#include "db/support/SqlServices.h"

namespace kiri {
namespace {

// The caller owns the returned tree and gives it back with ReleaseExpTokenTree. NextToken loads
// the first token after SetText, because ParseExpression starts from the current token.
TExpToken* Parse(std::string_view text) {
  TExpressionParser p;
  p.ContextText = "filter expression";
  p.SetText(text);
  p.NextToken();
  return p.ParseExpression(poExtendedPredicates);
}

// Reads four bytes, lowest first, so 2C 01 00 00 gives 300. The top byte is widened to unsigned
// before the shift because a value of 128 or more would otherwise move into the sign bit of an
// int; FF FF FF FF thus comes back as -1.
std::int32_t Le32(const TExpBuffer& b, std::size_t at) {
  return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

// The item lengths and positions of one node, walking its items from offset.
struct Items {
  // Entry i of both vectors belongs to item i, in the order the writer puts them. The four length
  // bytes of an item are at at[i] - 4.
  std::vector<std::int32_t> length;
  std::vector<std::size_t> at;  // position of each item's bytes
  // One past the last item walked, which is where the next node starts if there is one.
  std::size_t end = 0;
};
// Trusts the lengths it reads and checks no bounds, so it is for buffers the writer has just made,
// not for damaged ones. An item "ab" at offset 0 gives length 2 and position 4, and the next item
// starts at 6.
Items WalkItems(const TExpBuffer& b, std::size_t offset, int count) {
  Items items;
  std::size_t p = offset;
  for (int i = 0; i < count; ++i) {
    std::int32_t n = Le32(b, p);
    items.length.push_back(n);
    items.at.push_back(p + 4);
    p += 4 + static_cast<std::size_t>(n);
  }
  items.end = p;
  return items;
}

TEST(ExpStream, ConstantNodeLayoutIsTheTableOfItems) {
  TExpToken* node = Parse("'ab'");
  TExpBuffer buffer;
  std::int32_t size = SerializeListTree(node, buffer);
  // 18 items: "ab", Kind, OpCode, OptimizeLevel, "", FieldNo, DataSize, Data,
  // IsNull, PartialLength, CaseInsensitive, DataType, SubType, Scale, Left, Right, count, ArgumentsOffset.
  const std::vector<std::int32_t> lengths = {2, 1, 1, 1, 0, 2, 4, 3, 1, 4, 1, 1, 1, 1, 4, 4, 4, 4};
  // The expected lengths add up to 39 bytes, and 18 length prefixes of 4 bytes add 72, so this
  // node takes 111 bytes. The return value, ListSize and the buffer's size must all agree on that.
  Items items = WalkItems(buffer, 0, 18);
  EXPECT_EQ(items.length, lengths);
  EXPECT_EQ(static_cast<std::size_t>(size), items.end);
  EXPECT_EQ(size, node->ListSize());
  EXPECT_EQ(buffer.size(), items.end);
  EXPECT_EQ(std::string(buffer.begin() + items.at[0], buffer.begin() + items.at[0] + 2), "ab");
  EXPECT_EQ(buffer[items.at[1]], nkConstant);
  EXPECT_EQ(Le32(buffer, items.at[6]), 3);                                            // DataSize counts the terminator
  EXPECT_EQ(std::memcmp(&buffer[items.at[7]], "ab\0", 3), 0);                        // Data
  EXPECT_EQ(buffer[items.at[11]], 1);                                                 // DataType
  // Items 14 to 17 are the two links, the argument count and the arguments' offset. Zero can stand
  // for "no link" because offset 0 is the root itself, which is nobody's child.
  for (int i = 14; i < 18; ++i) EXPECT_EQ(Le32(buffer, items.at[i]), 0) << i;         // no links

  // The same buffer is used again: each write starts over at offset 0 and replaces what was there.
  // The linked form has one link in the place of the argument count and offset, so it saves one
  // item of 4 + 4 bytes, here 103 against 111.
  std::int32_t linked = SerializeLinkedTree(node, buffer);
  Items l = WalkItems(buffer, 0, 17);
  EXPECT_EQ(static_cast<std::size_t>(linked), l.end);
  EXPECT_EQ(linked, node->LinkedSize());
  EXPECT_EQ(linked, size - 8);  // one item fewer
  ReleaseExpTokenTree(node);

  // A NULL constant carries its DataSize and zeroed bytes.
  TExpToken* nul = Parse("NULL");
  nul->SetDataSize(4);
  SerializeListTree(nul, buffer);
  Items n = WalkItems(buffer, 0, 18);
  EXPECT_EQ(n.length[7], 4);
  EXPECT_EQ(Le32(buffer, n.at[7]), 0);
  EXPECT_EQ(buffer[n.at[8]], 1);  // IsNull
  ReleaseExpTokenTree(nul);

  // The buffer still holds the NULL node's bytes here, so this also shows that writing no tree
  // empties it.
  TExpToken* none = nullptr;
  EXPECT_EQ(SerializeListTree(none, buffer), 0);
  EXPECT_TRUE(buffer.empty());
}

// A declared size beyond the value buffer (a "||" node typed by the checker)
// travels as the buffer's bytes and zeros, and writing does not grow the buffer.
TEST(ExpStream, ADeclaredSizeBeyondTheBufferTravelsAsZeros) {
  TExpToken* node = Parse("'ab'");
  // Set directly and not through SetDataSize, which would grow the value buffer to 768 bytes and
  // remove the case under test.
  node->DataSize = 600;
  TExpBuffer buffer;
  SerializeListTree(node, buffer);
  EXPECT_EQ(node->BufferCapacity, kExpValueStep);
  Items items = WalkItems(buffer, 0, 18);
  ASSERT_EQ(items.length[7], 600);
  EXPECT_EQ(std::memcmp(&buffer[items.at[7]], "ab\0", 3), 0);
  bool zeros = true;
  // The range crosses the end of the 256-byte value buffer: up to byte 255 the zeros come from the
  // buffer itself, and from 256 to 599 the writer has to supply them.
  for (std::size_t i = 3; i < 600; ++i) zeros = zeros && buffer[items.at[7] + i] == 0;
  EXPECT_TRUE(zeros);
  TExpToken* back = nullptr;
  DeserializeExpressionTree(buffer.data(), buffer.size(), back);
  EXPECT_EQ(back->DataSize, 600);
  // Writing the tree that was read must give the same 600-byte item again, whatever size of buffer
  // the reader chose for it.
  TExpBuffer again;
  SerializeListTree(back, again);
  EXPECT_EQ(again, buffer);
  ReleaseExpTokenTree(back);
  ReleaseExpTokenTree(node);
}

// A node is followed by its whole Left subtree and then its Right one, and offsets count from the
// start of the buffer. Left and Right are single nodes here, so ListSize of each is also the size
// of its subtree.
TEST(ExpStream, SubtreesFollowTheirNode) {
  TExpToken* tree = Parse("a = 1");
  TExpBuffer buffer;
  std::int32_t size = SerializeListTree(tree, buffer);
  std::int32_t rootSize = tree->ListSize();
  Items root = WalkItems(buffer, 0, 18);
  EXPECT_EQ(Le32(buffer, root.at[14]), rootSize);                             // LeftOffset
  EXPECT_EQ(Le32(buffer, root.at[15]), rootSize + tree->Left->ListSize());    // RightOffset
  EXPECT_EQ(Le32(buffer, root.at[16]), 0);                                    // argument count
  EXPECT_EQ(Le32(buffer, root.at[17]), 0);
  EXPECT_EQ(size, rootSize + tree->Left->ListSize() + tree->Right->ListSize());
  ReleaseExpTokenTree(tree);

  tree = Parse("SUBSTRING(a FROM 1 FOR 2)");
  size = SerializeListTree(tree, buffer);
  root = WalkItems(buffer, 0, 18);
  EXPECT_EQ(Le32(buffer, root.at[16]), 3);
  // The function node has no Left or Right, so its first argument comes directly after it.
  EXPECT_EQ(Le32(buffer, root.at[17]), tree->ListSize());
  TExpToken* back = nullptr;
  EXPECT_EQ(DeserializeExpressionTree(buffer.data(), buffer.size(), back), size);
  ASSERT_EQ(back->ArgumentCount(), 3u);
  EXPECT_EQ(back->GetArgument(0)->Text, "a");
  EXPECT_EQ(back->GetArgument(1)->Text, "1");
  EXPECT_EQ(back->GetArgument(2)->Text, "2");
  EXPECT_EQ(DumpExpressionTree(back), DumpExpressionTree(tree));
  ReleaseExpTokenTree(back);
  ReleaseExpTokenTree(tree);

  // A null buffer reads nothing and leaves the tree as it was.
  TExpToken* keep = reinterpret_cast<TExpToken*>(&buffer);
  // keep holds an address that is no node. It is compared and not followed, which tells "left
  // alone" apart from "set to null".
  EXPECT_EQ(DeserializeExpressionTree(nullptr, 10, keep), 0);
  EXPECT_EQ(keep, reinterpret_cast<TExpToken*>(&buffer));
}

TEST(ExpStream, OnlyTheItemsTravel) {
  // Fields that are not among the 18 items must come back with the values of a new node, such as
  // -1 for EstimatedCount and null for the cursor. Each is first given another value, or the
  // comparison would prove nothing.
  TExpToken* tree = Parse("t.a = 'b'");
  tree->Right->IsParameter = true;
  tree->Optimizer.EstimatedCount = 5;
  tree->Optimizer.OptimizeLevel = 2;
  // A string taken as a column name keeps the string's type, which stays behind.
  tree->Right->TakeStringAsColumn("b");
  tree->Right->MarkResolvedFromString();
  // Any address that is not null will do for these two, since they are only there to be missing
  // after the round trip.
  tree->Left->ColumnCursor = reinterpret_cast<TExpCursorServices*>(tree);
  tree->SourceTable = reinterpret_cast<TSourceTable*>(tree);
  TExpBuffer buffer;
  SerializeListTree(tree, buffer);
  TExpToken* back = nullptr;
  DeserializeExpressionTree(buffer.data(), buffer.size(), back);
  EXPECT_EQ(back->Left->ColumnName, "a");
  EXPECT_EQ(back->Left->CorrelationName, "");
  EXPECT_FALSE(back->Right->IsParameter);
  EXPECT_EQ(back->Optimizer.EstimatedCount, -1);
  EXPECT_EQ(back->Optimizer.OptimizeLevel, 2);  // the verdict travels
  EXPECT_FALSE(back->Right->ResolvedFromString());
  EXPECT_EQ(back->Right->StringOrigin().Type, 0);
  EXPECT_EQ(back->Left->ColumnCursor, nullptr);
  EXPECT_EQ(back->SourceTable, nullptr);
  ReleaseExpTokenTree(back);
  ReleaseExpTokenTree(tree);
}

TEST(ExpStream, AnEmptyArgumentSlotCannotBeWritten) {
  TExpToken* tree = Parse("UPPER(a)");
  // UPPER has its argument in slot 0; filling slot 2 lengthens the list and leaves slot 1 null.
  // The writer has no bytes for an empty slot and throws, and the tree can still be released
  // afterwards.
  tree->SetArgument(2, AcquireExpToken());
  TExpBuffer buffer;
  EXPECT_THROW(SerializeListTree(tree, buffer), std::invalid_argument);
  ReleaseExpTokenTree(tree);
}

// ---------------------------------------------------------------------------
// Linked form

TEST(ExpStream, LinkedFormOfEveryConvertedNode) {
  // Conversion moves arguments into links. The tested value becomes Left and the next argument
  // Right; a further one hangs on the Right of the one before, so x BETWEEN 1 AND 2 becomes x on
  // the left and 1, with 2 below it, on the right. IF puts its third argument in NextArgument,
  // dumped as "N:". For POS and REPLACE the text after IN becomes Left, although it is written
  // last.
  struct Case {
    const char* text;
    const char* dump;
  };
  const Case cases[] = {
      {"x IN (1, 2, 3)", R"(Predicate IN 'IN' t=4
  L:Column 'x' col=x t=0
  R:Constant '1' t=6 size=4 v=1
    R:Constant '2' t=6 size=4 v=2
      R:Constant '3' t=6 size=4 v=3
)"},
      {"x BETWEEN 1 AND 2", R"(Predicate BETWEEN 'BETWEEN' t=4
  L:Column 'x' col=x t=0
  R:Constant '1' t=6 size=4 v=1
    R:Constant '2' t=6 size=4 v=2
)"},
      {"UPPER(x) LIKE 'a%'", R"(Predicate LIKE 'LIKE' t=4
  L:Function UPPER 'UPPER' t=1
    L:Column 'x' col=x t=0
  R:Constant 'a%' t=1 size=3 v='a%'
)"},
      {"POS('a' IN x) = 1", R"(Binary = '=' t=4
  L:Function POS 'POS' t=6
    L:Column 'x' col=x t=0
    R:Constant 'a' t=1 size=2 v='a'
  R:Constant '1' t=6 size=4 v=1
)"},
      {"REPLACE('a' WITH 'b' IN x) = 'c'", R"(Binary = '=' t=4
  L:Function REPLACE 'REPLACE' t=1
    L:Column 'x' col=x t=0
    R:Constant 'a' t=1 size=2 v='a'
      R:Constant 'b' t=1 size=2 v='b'
  R:Constant 'c' t=1 size=2 v='c'
)"},
      {"IF(x = 1 THEN 2 ELSE 3) = 2", R"(Binary = '=' t=4
  L:Function IF 'IF' t=0
    L:Binary = '=' t=4
      L:Column 'x' col=x t=0
      R:Constant '1' t=6 size=4 v=1
    R:Constant '2' t=6 size=4 v=2
    N:Constant '3' t=6 size=4 v=3
  R:Constant '2' t=6 size=4 v=2
)"},
      {"NOT (CAST(x AS CHAR(3)) = 'a')", R"(Unary NOT 'NOT' t=4
  L:Binary = '=' t=4
    L:Function CAST 'CAST' t=1
      L:Column 'x' col=x t=0
      R:Constant '3' t=6 size=4 v=3
    R:Constant 'a' t=1 size=2 v='a'
)"},
      // Not converted: the arguments stay in the list.
      {"COALESCE(x, 1) = 1", R"(Binary = '=' t=4
  L:Function COALESCE 'COALESCE' t=0
    A0:Column 'x' col=x t=0
    A1:Constant '1' t=6 size=4 v=1
  R:Constant '1' t=6 size=4 v=1
)"},
  };
  for (const Case& c : cases) {
    TExpToken* tree = Parse(c.text);
    ConvertToLinkedTree(tree);
    EXPECT_EQ(DumpExpressionTree(tree), c.dump) << c.text;
    ReleaseExpTokenTree(tree);  // every node is still reachable: ASan sees no leak
  }
}

TEST(ExpStream, LinkedLayoutPlacesTheThirdLink) {
  TExpToken* tree = Parse("IF(x THEN 2 ELSE 3)");
  // Must come before the write: it moves condition, THEN and ELSE into Left, Right and
  // NextArgument, the three links whose offsets are checked below. Their subtrees follow the root
  // in that order.
  ConvertToLinkedTree(tree);
  TExpBuffer buffer;
  std::int32_t size = SerializeLinkedTree(tree, buffer);
  Items root = WalkItems(buffer, 0, 17);
  std::int32_t own = tree->LinkedSize();
  std::int32_t x = tree->Left->LinkedSize(), two = tree->Right->LinkedSize();
  EXPECT_EQ(Le32(buffer, root.at[14]), own);
  EXPECT_EQ(Le32(buffer, root.at[15]), own + x);
  EXPECT_EQ(Le32(buffer, root.at[16]), own + x + two);
  EXPECT_EQ(size, own + x + two + tree->NextArgument->LinkedSize());
  ReleaseExpTokenTree(tree);
}

// A chained value needs the Right link of the one before it. In x IN (1 + 1, 2) the sum already
// uses Right for its own operand, so hanging 2 there would lose that operand. The dump taken
// before shows that a refusal leaves the tree as it was, with nothing half converted.
TEST(ExpStream, ConversionThatWouldOverwriteALinkIsRefused) {
  for (const char* text : {"x BETWEEN 1 + 1 AND 2", "x IN (1 + 1, 2)", "REPLACE(a || b WITH 'b' IN x)"}) {
    TExpToken* tree = Parse(text);
    std::string before = DumpExpressionTree(tree);
    try {
      ConvertToLinkedTree(tree);
      ADD_FAILURE() << text;
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KIRI_INVALIDFILTER);
    }
    EXPECT_EQ(DumpExpressionTree(tree), before) << text;
    ReleaseExpTokenTree(tree);
  }
  TExpToken* ok = Parse("x IN (1, 2 + 2)");  // the last value keeps its own Right
  ConvertToLinkedTree(ok);
  EXPECT_EQ(ok->Right->Right->OpCode, opAdd);
  ReleaseExpTokenTree(ok);
}

// ---------------------------------------------------------------------------
// Round trip of generated trees

class TreeGenerator {
 public:
  // The seed fixes the whole run, so a failing round can be repeated. Adding, removing or
  // reordering a draw changes every tree generated after it.
  explicit TreeGenerator(std::uint32_t seed) : rng_(seed) {}

  // Returns a tree the caller must release. Kind, OpCode and children are chosen so that the
  // reader accepts the result, while the other travelling fields are random.
  TExpToken* Make(int depth) {
    TExpToken* node = AcquireExpToken();
    // Fill leaves Kind and OpCode alone. A leaf therefore keeps the OpCode 0 of a fresh node,
    // which matters because the reader refuses a constant that has an operator.
    Fill(node);
    // From depth 6 on only the first two cases, the leaves, can be drawn. This ends the recursion:
    // Make(0) gives at most 7 levels and Make(2) at most 5.
    int choice = depth >= 6 ? Pick(2) : Pick(7);
    switch (choice) {
      case 0:
        node->Kind = nkColumn;
        break;
      case 1:
        node->Kind = nkConstant;
        break;
      case 2: {
        static const std::uint8_t ops[] = {opNot, opNegate, opUnaryPlus};
        node->Kind = nkUnary;
        node->OpCode = ops[Pick(3)];
        node->Left = Make(depth + 1);
        break;
      }
      case 3: {
        static const std::uint8_t ops[] = {3, 4, 5, 6, 7, 8, 10, 11, 17, 18, 19, 20};
        node->Kind = nkBinary;
        // The argument of Pick is the number of entries in ops and has to change with the table; a
        // larger one would read past its end.
        node->OpCode = ops[Pick(12)];
        node->Left = Make(depth + 1);
        node->Right = Make(depth + 1);
        break;
      }
      case 4:
        node->Kind = nkStringCompare;
        node->OpCode = Pick(2) ? opEqual : opNotEqual;
        node->Left = Make(depth + 1);
        node->Right = Make(depth + 1);
        break;
      case 5: {
        // Smallest and largest argument count for the function. The reader refuses a count the
        // function does not take, so a range that is too wide here would make the round trip test
        // fail.
        struct F {
          std::uint8_t op;
          int min, max;
        };
        static const F fns[] = {{opSum, 1, 1},       {opCount, 1, 1},     {opUpper, 1, 1},   {opLength, 1, 1},
                                {opSubstring, 2, 3}, {opReplace, 3, 3},   {opPos, 2, 2},     {opTrimBoth, 2, 2},
                                {opCast, 1, 3},      {opExtractDay, 1, 1}, {opIf, 3, 3},     {opCoalesce, 1, 5},
                                {opIfNull, 3, 3},    {opAbs, 1, 1},       {opRound, 1, 2},   {opTextSearch, 2, 2},
                                {opTextOccurs, 2, 2}, {opLastAutoInc, 1, 1}, {opIdentCurrent, 1, 1}};
        const F& f = fns[Pick(sizeof fns / sizeof fns[0])];
        node->Kind = nkFunction;
        node->OpCode = f.op;
        // Draws a count from min to max, both included: for opCoalesce, 1 + Pick(5) gives 1 to 5.
        Arguments(node, f.min + Pick(f.max - f.min + 1), depth);
        break;
      }
      default: {
        struct P {
          std::uint8_t op;
          int min, max;
        };
        static const P preds[] = {{opLike, 2, 2}, {opNotLike, 2, 2}, {opBetween, 3, 3}, {opNotBetween, 3, 3},
                                  {opInList, 2, 6}, {opNotInList, 2, 6}};
        const P& p = preds[Pick(6)];
        node->Kind = nkPredicate;
        node->OpCode = p.op;
        Arguments(node, p.min + Pick(p.max - p.min + 1), depth);
        break;
      }
    }
    return node;
  }

  // Gives 0 to n - 1. n must be above zero, as it is the divisor.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  // Lets a test draw raw bytes from the same sequence, so one seed still decides everything.
  std::mt19937& rng() { return rng_; }

 private:
  void Arguments(TExpToken* node, int count, int depth) {
    for (int i = 0; i < count; ++i) node->SetArgument(static_cast<std::size_t>(i), Make(depth + 1));
  }
  // Length 0 to maxLength, with zero bytes among the possible contents, so a string survives the
  // trip only if its length is carried and no terminator is relied on.
  std::string Bytes(int maxLength) {
    std::string s(static_cast<std::size_t>(Pick(maxLength + 1)), '\0');
    for (char& c : s) c = static_cast<char>(rng_());
    return s;
  }
  // Random values for every field that travels.
  void Fill(TExpToken* node) {
    node->Text = Bytes(12);
    // 255 is the longest column name the reader accepts, so the long draws may reach the limit but
    // not pass it.
    node->ColumnName = Pick(8) == 0 ? Bytes(255) : Bytes(10);
    node->Optimizer.OptimizeLevel = static_cast<std::uint8_t>(Pick(3));
    node->FieldNo = static_cast<std::uint16_t>(rng_());
    // One size in ten is 256 to 855, which reaches or passes the first step of the value buffer;
    // the others are 0 to 11. SetDataSize has to run before the bytes are filled in, because it
    // makes the room. A size of 0 frees the buffer, and the loop then writes nothing.
    std::int32_t size = Pick(10) == 0 ? 256 + Pick(600) : Pick(12);
    node->SetDataSize(size);
    for (std::int32_t i = 0; i < size; ++i) node->Data[i] = static_cast<std::uint8_t>(rng_());
    node->IsNull = Pick(2) != 0;
    // Kept at 0 or above because the reader refuses a negative partial length.
    node->PartialLength = Pick(100);
    node->CaseInsensitive = Pick(2) != 0;
    node->DataType = static_cast<std::uint8_t>(rng_());
    node->SubType = static_cast<std::uint8_t>(rng_());
    node->Scale = static_cast<std::uint8_t>(rng_());
  }
  std::mt19937 rng_;
};

TEST(ExpStream, WriteThenReadGivesTheSameTree) {
  TreeGenerator gen(20261221);
  for (int i = 0; i < 300; ++i) {
    TExpToken* tree = gen.Make(0);
    TExpBuffer first;
    std::int32_t size = SerializeListTree(tree, first);
    TExpToken* back = nullptr;
    ASSERT_EQ(DeserializeExpressionTree(first.data(), first.size(), back), size) << i;
    // Same shape and the same values in all 18 items of every node.
    TExpBuffer second;
    SerializeListTree(back, second);
    EXPECT_EQ(first, second) << i;
    EXPECT_EQ(DumpExpressionTree(back), DumpExpressionTree(tree)) << i;
    ReleaseExpTokenTree(back);
    ReleaseExpTokenTree(tree);
  }
}

// ---------------------------------------------------------------------------
// The reader and malformed input

// A buffer that is there even when it holds no byte.
const std::uint8_t* Bytes(const TExpBuffer& b) {
  // data() of an empty vector may be null, and the reader takes a null buffer as "nothing to read"
  // and returns 0 where a refusal is expected. The static byte gives a real address, and the size
  // passed with it is still 0.
  static const std::uint8_t none = 0;
  return b.empty() ? &none : b.data();
}

// Besides the error code, tree must still be null after the refusal, so the reader may not hand
// out a partly built tree.
void ExpectRefused(const TExpBuffer& bytes, const std::string& what) {
  TExpToken* tree = nullptr;
  try {
    DeserializeExpressionTree(Bytes(bytes), bytes.size(), tree);
    ADD_FAILURE() << "accepted: " << what;
    ReleaseExpTokenTree(tree);
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_REMOTEINVREQUEST) << what;
  }
  EXPECT_EQ(tree, nullptr) << what;
}

// The counterpart of Le32: overwrites four existing bytes, lowest first, and never lengthens the
// buffer. The cast to unsigned makes the shifts well defined for negative values, so -1 is stored
// as four FF bytes.
void Put32(TExpBuffer& b, std::size_t at, std::int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
}

TEST(ExpStream, ReaderRefusesMalformedTrees) {
  TExpToken* tree = Parse("x = 'ab'");
  TExpBuffer good;
  SerializeListTree(tree, good);
  Items root = WalkItems(good, 0, 18);
  // The node right after the root is its Left, the column x.
  Items left = WalkItems(good, root.end, 18);
  struct Damage {
    const char* what;
    void (*apply)(TExpBuffer&, const Items&, const Items&);
  };
  // Each entry changes a fresh copy of the good buffer. r and l hold the item positions of the
  // root and its Left. at[i] addresses the value of item i and at[i] - 4 its length, so "kind item
  // of two bytes" changes a length while "unknown kind" changes a value.
  const Damage damages[] = {
      {"trailing byte", [](TExpBuffer& b, const Items&, const Items&) { b.push_back(0); }},
      {"cut short", [](TExpBuffer& b, const Items&, const Items&) { b.pop_back(); }},
      {"empty", [](TExpBuffer& b, const Items&, const Items&) { b.clear(); }},
      {"text longer than the buffer", [](TExpBuffer& b, const Items&, const Items&) { Put32(b, 0, 1 << 30); }},
      {"negative length", [](TExpBuffer& b, const Items&, const Items&) { Put32(b, 0, -1); }},
      {"kind item of two bytes", [](TExpBuffer& b, const Items& r, const Items&) { Put32(b, r.at[1] - 4, 2); }},
      {"data size against data item",
       [](TExpBuffer& b, const Items&, const Items& l) { Put32(b, l.at[6], 1000); }},
      {"null flag 2", [](TExpBuffer& b, const Items&, const Items& l) { b[l.at[8]] = 2; }},
      {"sub-select node", [](TExpBuffer& b, const Items&, const Items& l) { b[l.at[1]] = nkSubSelect; }},
      {"unknown kind", [](TExpBuffer& b, const Items&, const Items& l) { b[l.at[1]] = 7; }},
      {"operator of another kind", [](TExpBuffer& b, const Items& r, const Items&) { b[r.at[2]] = opLike; }},
      {"constant with an operator", [](TExpBuffer& b, const Items&, const Items& l) { b[l.at[2]] = opAdd; }},
      {"binary without right link", [](TExpBuffer& b, const Items& r, const Items&) { Put32(b, r.at[15], 0); }},
      {"left offset off its place", [](TExpBuffer& b, const Items& r, const Items&) { Put32(b, r.at[14], 3); }},
      {"arguments on a binary node",
       [](TExpBuffer& b, const Items& r, const Items&) {
         // Count and offset are both set, which keeps this apart from the "count without offset"
         // case further down.
         Put32(b, r.at[16], 1);
         Put32(b, r.at[17], 5);
       }},
      {"huge argument count", [](TExpBuffer& b, const Items& r, const Items&) { Put32(b, r.at[16], 0x7FFFFFFF); }},
      {"count without offset", [](TExpBuffer& b, const Items& r, const Items&) { Put32(b, r.at[16], 1); }},
      {"negative partial length", [](TExpBuffer& b, const Items&, const Items& l) { Put32(b, l.at[9], -5); }},
  };
  for (const Damage& d : damages) {
    TExpBuffer bad = good;
    d.apply(bad, root, left);
    ExpectRefused(bad, d.what);
  }
  ReleaseExpTokenTree(tree);

  // A column name longer than a short string.
  TExpToken* col = AcquireExpToken();
  col->Kind = nkColumn;
  // The writer does not check the length of a name, so it can produce the bytes the reader must
  // refuse. The same node cut to 255 characters is then accepted, which fixes the limit from both
  // sides.
  col->ColumnName.assign(256, 'c');
  TExpBuffer longName;
  SerializeListTree(col, longName);
  ExpectRefused(longName, "column name of 256");
  col->ColumnName.resize(255);
  SerializeListTree(col, longName);
  TExpToken* back = nullptr;
  DeserializeExpressionTree(longName.data(), longName.size(), back);
  EXPECT_EQ(back->ColumnName.size(), 255u);
  ReleaseExpTokenTree(back);
  ReleaseExpTokenTree(col);

  // Wrong argument counts for the function.
  TExpToken* fn = Parse("UPPER(a)");
  fn->SetArgument(1, AcquireExpToken());
  // Makes the added argument a plain constant, so that the number of arguments is what the reader
  // has to object to.
  fn->GetArgument(1)->Kind = nkConstant;
  TExpBuffer twoArgs;
  SerializeListTree(fn, twoArgs);
  ExpectRefused(twoArgs, "UPPER with two arguments");
  ReleaseExpTokenTree(fn);
}

TEST(ExpStream, DepthIsCappedOnBothSides) {
  // A chain of NOT nodes over a column, laid out node by node: depth nodes in all.
  auto chainBytes = [](int depth) {
    TExpBuffer buffer;
    // One node serves as the pattern for the whole chain, so every NOT takes the same step bytes.
    // For a depth of 3 the nodes lie at 0, step and 2 * step, each linked to the next, with the
    // column last. Building the bytes by hand is needed because SerializeListTree throws on a tree
    // that is too deep.
    TExpToken n;
    n.Kind = nkUnary;
    n.OpCode = opNot;
    std::int32_t step = n.ListSize();
    for (int i = 0; i + 1 < depth; ++i) {
      TExpLinkOffsets links;
      links.Left = (i + 1) * step;
      n.WriteList(buffer, i * step, links);
    }
    TExpToken col;
    col.Kind = nkColumn;
    col.WriteList(buffer, (depth - 1) * step, TExpLinkOffsets{});
    return buffer;
  };
  TExpBuffer deepest = chainBytes(kMaxExpressionDepth);
  TExpToken* back = nullptr;
  EXPECT_EQ(DeserializeExpressionTree(deepest.data(), deepest.size(), back), static_cast<std::int32_t>(deepest.size()));
  TExpBuffer again;
  SerializeListTree(back, again);
  EXPECT_EQ(again, deepest);
  // One node deeper: the reader refuses it, and the writer will not make it.
  TExpToken* top = AcquireExpToken();
  top->Kind = nkUnary;
  top->OpCode = opNot;
  // The new root takes over the chain that was read, so releasing top gives back all of it, back
  // included.
  top->Left = back;
  EXPECT_THROW(SerializeListTree(top, again), std::length_error);
  ReleaseExpTokenTree(top);
  ExpectRefused(chainBytes(kMaxExpressionDepth + 1), "too deep");
}

// A bounded run of random and damaged inputs: the reader never crashes, reads
// nothing outside the buffer (ASan) and ends either in the protocol error or, for
// a damage that happens to leave a well-formed tree, in that tree exactly.
TEST(ExpStream, RandomAndDamagedInputs) {
  TreeGenerator gen(4242);
  std::mt19937& rng = gen.rng();
  std::vector<TExpBuffer> samples;
  for (int i = 0; i < 20; ++i) {
    // Starting at depth 2 keeps the samples small. Only their bytes are needed from here on.
    TExpToken* tree = gen.Make(2);
    samples.emplace_back();
    SerializeListTree(tree, samples.back());
    ReleaseExpTokenTree(tree);
  }
  int refused = 0, accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    const TExpBuffer& sample = samples[static_cast<std::size_t>(gen.Pick(20))];
    TExpBuffer input;
    bool mustFail = true;
    switch (round % 4) {
      case 0: {  // random bytes, often with a plausible first length
        input.resize(static_cast<std::size_t>(gen.Pick(400)));
        for (auto& b : input) b = static_cast<std::uint8_t>(rng());
        // Half of the time the first length becomes 0 to 7, so that the reader often gets past the
        // first item and meets the random bytes in later ones.
        if (input.size() >= 4 && gen.Pick(2)) Put32(input, 0, gen.Pick(8));
        break;
      }
      case 1:  // a strict prefix
        // Pick gives at most size - 1, so at least one byte is missing, and the prefix may be
        // empty.
        input.assign(sample.begin(), sample.begin() + gen.Pick(static_cast<int>(sample.size())));
        break;
      case 2:  // bytes added at the end
        input = sample;
        for (int n = 1 + gen.Pick(8); n > 0; --n) input.push_back(static_cast<std::uint8_t>(rng()));
        break;
      default: {  // a few bytes changed anywhere
        input = sample;
        for (int n = 1 + gen.Pick(4); n > 0; --n)
          input[static_cast<std::size_t>(gen.Pick(static_cast<int>(input.size())))] = static_cast<std::uint8_t>(rng());
        // A changed byte may land in a value such as FieldNo, where anything is well formed, or be
        // replaced by itself, so both outcomes are allowed here.
        mustFail = false;
        break;
      }
    }
    TExpToken* tree = nullptr;
    try {
      std::int32_t end = DeserializeExpressionTree(Bytes(input), input.size(), tree);
      EXPECT_FALSE(mustFail) << "round " << round;
      EXPECT_EQ(static_cast<std::size_t>(end), input.size());
      TExpBuffer again;
      SerializeListTree(tree, again);
      // An accepted input must be exactly what the writer makes of the tree, so no byte of it may
      // be ignored or read loosely.
      EXPECT_EQ(again, input) << "round " << round;
      ReleaseExpTokenTree(tree);
      ++accepted;
    } catch (const EKiriEngineError& e) {
      ASSERT_EQ(e.ErrorCode, KIRI_REMOTEINVREQUEST) << "round " << round;
      EXPECT_EQ(tree, nullptr);
      ++refused;
    }
  }
  // Three of the four kinds of input must fail, which makes 3,000 of the 4,000 rounds. Going above
  // that requires some of the changed samples to be refused too.
  EXPECT_GT(refused, 3000);
}

}  // namespace
}  // namespace kiri
