/*
 * Turns expression trees into one contiguous byte buffer and turns such a buffer back into pool
 * nodes. Writing fixes a node's extent from its computed size, places the subtrees behind it and
 * fills in the node itself last, when the child offsets are known. Reading walks the same
 * placement with a running offset and refuses a link that points elsewhere. The linked writer
 * follows only Left, Right and NextArgument, so operands held in Arguments have to be moved into
 * those links by ConvertToLinkedTree before SerializeLinkedTree runs.
 */
#include "db/support/ExpStream.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include "db/support/EngineError.h"
#include "db/support/ExpFunctions.h"
#include "db/support/ExpParser.h"

namespace kiri {

namespace {

// ---------------------------------------------------------------------------
// Writing

std::int32_t WriteTree(TExpToken* node, TExpBuffer& buffer, std::int64_t offset, bool linked, int depth) {
  // No reader takes a deeper tree; refuse it here rather than recurse without bound.
  if (depth > kMaxExpressionDepth) throw std::length_error("expression tree too deep to serialise");
  // The node's items end here and its first subtree starts here, so the computed size has to match
  // what WriteLinked or WriteList really writes. A root of 112 bytes puts its Left subtree at 112;
  // if that takes 104, Right starts at 216.
  std::int64_t end = offset + (linked ? node->LinkedSize() : node->ListSize());
  // Checked in 64 bits before the narrowing casts below; each recursive call repeats it for its
  // own node.
  if (end > std::numeric_limits<std::int32_t>::max()) throw std::length_error("expression tree too large");
  TExpLinkOffsets links;
  if (node->Left != nullptr) {
    links.Left = static_cast<std::int32_t>(end);
    end = WriteTree(node->Left, buffer, end, linked, depth + 1);
  }
  if (node->Right != nullptr) {
    links.Right = static_cast<std::int32_t>(end);
    end = WriteTree(node->Right, buffer, end, linked, depth + 1);
  }
  if (linked) {
    if (node->NextArgument != nullptr) {
      links.Next = static_cast<std::int32_t>(end);
      end = WriteTree(node->NextArgument, buffer, end, linked, depth + 1);
    }
  } else if (!node->Arguments.empty()) {
    links.Arguments = static_cast<std::int32_t>(end);
    for (TExpToken* argument : node->Arguments) {
      // Only the first argument's offset is stored and the others follow it back to back, so a gap
      // could not be told from the next argument.
      if (argument == nullptr) throw std::invalid_argument("expression node with an empty argument slot");
      end = WriteTree(argument, buffer, end, linked, depth + 1);
    }
  }
  // The subtrees have already grown the buffer past this node, and WriteItem now fills the gap
  // left at offset without cutting anything off.
  if (linked)
    node->WriteLinked(buffer, static_cast<std::int32_t>(offset), links);
  else
    node->WriteList(buffer, static_cast<std::int32_t>(offset), links);
  return static_cast<std::int32_t>(end);
}

// Depth starts at 1 here and in DeserializeExpressionTree, so both directions accept the same
// deepest tree.
std::int32_t Serialize(TExpToken* tree, TExpBuffer& buffer, bool linked) {
  buffer.clear();
  if (tree == nullptr) {
    buffer.shrink_to_fit();
    return 0;
  }
  std::int32_t size = WriteTree(tree, buffer, 0, linked, 1);
  return size;
}

// ---------------------------------------------------------------------------
// Reading

[[noreturn]] void Malformed() { RaiseEngineError(KIRI_REMOTEINVREQUEST); }

// Whether a node read from a peer is one the engine can use: its kind and
// operator belong together, and it has the links and arguments they need.
bool Usable(const TExpToken& node) {
  bool left = node.Left != nullptr, right = node.Right != nullptr;
  std::size_t count = node.Arguments.size();
  switch (node.Kind) {
    case nkUnary:
      return (node.OpCode == opNot || node.OpCode == opNegate || node.OpCode == opUnaryPlus) && left && !right &&
             count == 0;
    case nkBinary:
      // opNot is refused by name because it takes one operand, whatever the range tests admit.
      if (!((node.OpCode >= opEqual && node.OpCode <= opOr) ||
            (node.OpCode >= opAdd && node.OpCode <= opDivide)) ||
          node.OpCode == opNot)
        return false;
      return left && right && count == 0;
    case nkStringCompare:
      return (node.OpCode == opEqual || node.OpCode == opNotEqual) && left && right && count == 0;
    case nkColumn:
    case nkConstant:
      return node.OpCode == opNone && !left && !right && count == 0;
    case nkFunction:
    case nkPredicate:
      break;
    default:  // sub-selects never travel: their query stays with the statement
      return false;
  }
  if (left || right) return false;
  // The function's row says how many arguments it takes; a row that takes none
  // (IN with a sub-select) never travels.
  const TExpFunctionDef* row = FindExpFunction(node.Kind, node.OpCode);
  if (row == nullptr || row->MaxArguments == 0) return false;
  return count >= row->MinArguments && (row->MaxArguments == kAnyArgumentCount || count <= row->MaxArguments);
}

// Gives back the partly read tree when an error is thrown. Clearing node hands the tree to the
// caller, as releasing null does nothing.
struct Holder {
  TExpToken* node;
  ~Holder() { ReleaseExpTokenTree(node); }
};

std::int32_t ReadTree(const std::uint8_t* buffer, std::size_t size, std::int32_t offset, int depth,
                      TExpToken*& result) {
  if (depth > kMaxExpressionDepth) Malformed();
  Holder holder{AcquireExpToken()};
  TExpToken* node = holder.node;
  TExpLinkOffsets links;
  // ReadList sizes Arguments with null slots, so a failure among the children leaves a tree that
  // can still be released.
  std::int32_t next = node->ReadList(buffer, size, offset, links);
  if (links.Left != 0) {
    // A link may only name the offset where reading stands. Offsets therefore move forward, and no
    // two links can share a node or loop back to one.
    if (links.Left != next) Malformed();
    next = ReadTree(buffer, size, next, depth + 1, node->Left);
  }
  if (links.Right != 0) {
    if (links.Right != next) Malformed();
    next = ReadTree(buffer, size, next, depth + 1, node->Right);
  }
  if (links.Arguments != 0) {
    if (links.Arguments != next) Malformed();
    for (TExpToken*& argument : node->Arguments) next = ReadTree(buffer, size, next, depth + 1, argument);
  }
  // Comes after the children, since the test looks at which links are set.
  if (!Usable(*node)) Malformed();
  result = holder.node;
  holder.node = nullptr;
  return next;
}

// ---------------------------------------------------------------------------
// Linked form

// How a node holds its operands in the linked layout: unary and binary nodes
// as they are, functions and predicates as their row says.
enum class LinkedForm { Keep, LikeRound, ThreeArgs, InList, OneArg, Swapped, Replace, If, Unary, Binary };

LinkedForm FormOf(const TExpToken& node) {
  switch (node.Kind) {
    case nkUnary:
      return LinkedForm::Unary;
    case nkBinary:
    case nkStringCompare:
      return LinkedForm::Binary;
    case nkFunction:
    case nkPredicate:
      break;
    default:
      return LinkedForm::Keep;
  }
  const TExpFunctionDef* row = FindExpFunction(node.Kind, node.OpCode);
  switch (row != nullptr ? row->Linked : TExpLinkedForm::Keep) {
    case TExpLinkedForm::LeftRight:
      return LinkedForm::LikeRound;
    case TExpLinkedForm::ThreeArgs:
      return LinkedForm::ThreeArgs;
    case TExpLinkedForm::InList:
      return LinkedForm::InList;
    case TExpLinkedForm::OneArg:
      return LinkedForm::OneArg;
    case TExpLinkedForm::Swapped:
      return LinkedForm::Swapped;
    case TExpLinkedForm::Replace:
      return LinkedForm::Replace;
    case TExpLinkedForm::If:
      return LinkedForm::If;
    default:
      return LinkedForm::Keep;  // COALESCE, IFNULL, TEXTSEARCH, TEXTOCCURS, LASTAUTOINC, IDENT_CURRENT
  }
}

bool RightFree(const TExpToken* node) { return node == nullptr || node->Right == nullptr; }

// Whether the conversion can run without overwriting a link in use.
bool Convertible(const TExpToken* node) {
  // Descends into the same operands as Convert, so the two switches have to change together.
  if (node == nullptr) return true;
  const auto arg = [node](std::size_t i) { return node->GetArgument(i); };
  switch (FormOf(*node)) {
    case LinkedForm::Keep:
      return true;
    case LinkedForm::Unary:
      return Convertible(node->Left);
    case LinkedForm::Binary:
      return Convertible(node->Left) && Convertible(node->Right);
    default:
      break;
  }
  if (node->Left != nullptr || node->Right != nullptr || node->NextArgument != nullptr) return false;
  switch (FormOf(*node)) {
    case LinkedForm::ThreeArgs:
      // The third argument will hang from the second one's Right. With x, 1, 10 the constant 1
      // gets 10 as its Right; with x, a+1, 10 the sum's Right already holds its operand 1, so the
      // tree is refused.
      if (arg(2) != nullptr && (arg(1) == nullptr || !RightFree(arg(1)))) return false;
      return Convertible(arg(0));
    case LinkedForm::InList:
      // Each list value but the last is about to carry its successor in Right. The last one may
      // therefore use its own Right.
      for (std::size_t i = 1; i + 1 < node->Arguments.size(); ++i)
        if (!RightFree(arg(i))) return false;
      return Convertible(arg(0));
    case LinkedForm::Swapped:
      return Convertible(arg(1));
    case LinkedForm::Replace:
      return RightFree(arg(0)) && Convertible(arg(2));
    case LinkedForm::If:
      return Convertible(arg(0)) && Convertible(arg(1)) && Convertible(arg(2));
    default:  // LikeRound, OneArg
      return Convertible(arg(0));
  }
}

void Convert(TExpToken* node) {
  if (node == nullptr) return;
  const auto arg = [node](std::size_t i) { return node->GetArgument(i); };
  switch (FormOf(*node)) {
    case LinkedForm::Keep:
      return;
    case LinkedForm::Unary:
      Convert(node->Left);
      return;
    case LinkedForm::Binary:
      Convert(node->Left);
      Convert(node->Right);
      return;
    case LinkedForm::LikeRound:
      node->Left = arg(0);
      node->Right = arg(1);
      Convert(arg(0));
      break;
    case LinkedForm::ThreeArgs:
      node->Left = arg(0);
      node->Right = arg(1);
      if (arg(1) != nullptr && arg(2) != nullptr) arg(1)->Right = arg(2);
      Convert(arg(0));
      break;
    case LinkedForm::InList:
      node->Left = arg(0);
      node->Right = arg(1);
      // The arguments x, 1, 2, 3 become Left = x and Right = 1, then 1 links to 2 and 2 to 3
      // through Right.
      for (std::size_t i = 1; i + 1 < node->Arguments.size(); ++i)
        if (arg(i) != nullptr) arg(i)->Right = arg(i + 1);
      Convert(arg(0));
      break;
    case LinkedForm::OneArg:
      node->Left = arg(0);
      Convert(arg(0));
      break;
    case LinkedForm::Swapped:
      node->Left = arg(1);
      node->Right = arg(0);
      Convert(arg(1));
      break;
    case LinkedForm::Replace:
      node->Left = arg(2);
      node->Right = arg(0);
      // Arguments a, b, c end up as Left = c and Right = a, with b on a's Right.
      if (arg(0) != nullptr) arg(0)->Right = arg(1);
      Convert(arg(2));
      break;
    case LinkedForm::If:
      node->Left = arg(0);
      node->Right = arg(1);
      node->NextArgument = arg(2);
      Convert(arg(0));
      Convert(arg(1));
      Convert(arg(2));
      break;
  }
  // Comes last because arg reads this vector. If it stayed filled, ReleaseExpTokenTree would reach
  // the operands twice, once by the links and once by the list.
  node->Arguments.clear();
}

}  // namespace

std::int32_t SerializeLinkedTree(TExpToken* tree, TExpBuffer& buffer) { return Serialize(tree, buffer, true); }

std::int32_t SerializeListTree(TExpToken* tree, TExpBuffer& buffer) { return Serialize(tree, buffer, false); }

std::int32_t DeserializeExpressionTree(const std::uint8_t* buffer, std::size_t size, TExpToken*& tree) {
  if (buffer == nullptr) return 0;
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) Malformed();
  TExpToken* root = nullptr;
  std::int32_t end = ReadTree(buffer, size, 0, 1, root);
  // ReadTree has passed ownership to root by now, so trailing bytes call for an explicit release
  // before raising.
  if (static_cast<std::size_t>(end) != size) {
    ReleaseExpTokenTree(root);
    Malformed();
  }
  tree = root;
  return end;
}

void ConvertToLinkedTree(TExpToken* tree) {
  // The whole tree is tested first because Convert cannot undo a half-finished move.
  if (!Convertible(tree))
    RaiseEngineError(KIRI_INVALIDFILTER, {}, {}, {}, {}, {}, {},
                     "filter expression cannot be sent in the linked layout");
  Convert(tree);
}

}  // namespace kiri
