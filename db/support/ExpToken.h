#pragma once
// Expression tree nodes and the process-wide node pool.
//
// Every expression of the engine (table filters, SQL clauses, column defaults,
// Locate and Lookup conditions) is a tree of TExpToken nodes. One node type
// serves every purpose: the public fields are the node's meaning (each has one
// for some node kinds only; the rest stay at their reset values), grouped as
// below; what only one stage keeps on a node (the type checker's string origin,
// the serialiser's positions) is private to the node's operations. Nodes are
// recycled through one pool (AcquireExpToken / ReleaseExpToken) that keeps up
// to 256 released nodes. Evaluation keeps its values apart from the nodes
// (ExpValue.h).
//
// Ownership: a node owns its Text, its value buffer and its Arguments list, not
// the nodes it links to. A tree is owned as a whole by whoever built it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiri {

class TDataQuery;
class TExpCursorServices;
class TSourceTable;

// Node kinds (values of Kind). Frozen: they travel inside serialised trees.
enum TExpNodeKind : std::uint8_t {
  nkUnary = 1,          // NOT, unary minus and plus; operand in Left
  nkBinary = 2,         // comparisons, AND, OR, arithmetic, concatenation
  nkStringCompare = 3,  // = or <> against a string constant with options (tree preparation only)
  nkColumn = 4,         // column reference
  nkConstant = 5,       // constant or "?" parameter; value in Data
  nkSubSelect = 6,      // the SELECT of an IN predicate (SubQuery)
  nkFunction = 10,      // function or aggregate; Arguments
  nkPredicate = 12,     // LIKE, BETWEEN, IN and their NOT forms; Arguments
};

// Operator and function codes (values of OpCode). Frozen: they travel inside
// serialised trees. Codes 0, 12-14, 21, 22, 29-31, 35 and 38-40 are unused.
enum TExpOperator : std::uint8_t {
  opNone = 0,
  opIsNull = 1,     // index range kind only; no node carries it
  opIsNotNull = 2,  // index range kind only
  opEqual = 3,      // also IS NULL
  opNotEqual = 4,   // also IS NOT NULL
  opGreater = 5,
  opLess = 6,
  opGreaterEqual = 7,
  opLessEqual = 8,
  opNot = 9,
  opAnd = 10,
  opOr = 11,
  opNegate = 15,     // unary minus
  opUnaryPlus = 16,  // unary plus
  opAdd = 17,        // + and the concatenation ||
  opSubtract = 18,
  opMultiply = 19,
  opDivide = 20,
  opSum = 23,
  opRunSum = 24,
  opCount = 25,
  opMin = 26,
  opMax = 27,
  opAvg = 28,
  opLike = 32,
  opInList = 33,
  opInSelect = 34,
  opUpper = 36,
  opLower = 37,
  opBetween = 41,
  opNotBetween = 42,
  opNotLike = 43,
  opNotInList = 44,
  opNotInSelect = 45,
  opSubstring = 46,
  opReplace = 47,
  opPos = 48,
  opOccurs = 49,
  opTrimLeading = 50,
  opTrimTrailing = 51,
  opTrimBoth = 52,
  opLength = 53,
  opCast = 54,
  opExtractYear = 55,
  opExtractMonth = 56,
  opExtractWeek = 57,
  opExtractDay = 58,
  opExtractDayOfWeek = 59,
  opExtractDayOfYear = 60,
  opExtractHour = 61,
  opExtractMinute = 62,
  opExtractSecond = 63,
  opIf = 64,
  opCoalesce = 65,
  opIfNull = 66,
  opAbs = 67,
  opRound = 68,
  opTextSearch = 69,
  opTextOccurs = 70,
  opLastAutoInc = 71,
  opIdentCurrent = 72,
};

// Growth step of a node's value buffer.
constexpr std::int32_t kExpValueStep = 256;
// Largest number of released nodes the pool keeps.
constexpr std::size_t kExpTokenPoolLimit = 256;

// Serialised byte buffer (see ExpStream.h for the layouts).
using TExpBuffer = std::vector<std::uint8_t>;

// The link items of a serialised node: offsets of its subtrees, 0 for none.
// The tree writer fills them before the node writes itself; the node reader
// returns them to the tree reader. Next is the third link of the linked layout,
// Arguments the first argument of the list layout.
struct TExpLinkOffsets {
  std::int32_t Left = 0;
  std::int32_t Right = 0;
  std::int32_t Next = 0;
  std::int32_t Arguments = 0;
};

// What the filter optimiser notes on a node while it plans a filter.
struct TExpOptimizerNotes {
  std::uint8_t OptimizeLevel = 0;    // verdict: 0 none, 1 partial, 2 full (travels with the node)
  bool CostRejected = false;         // an index could serve the node but was too unselective
  std::int32_t EstimatedCount = -1;  // records in the node's index range; -1 unknown
  std::int32_t EstimatedCost = -1;   // EstimatedCount times the key length; -1 unknown
  std::int32_t ChainDepth = 0;       // depth in a chain of AND nodes, the root being 1
};

// The string constant a column reference was made from: when the type checker
// takes a string constant as a column name it keeps the constant's type here,
// to go back to it or to read the constant as written.
struct TExpStringOrigin {
  std::uint8_t Type = 0;
  std::uint8_t SubType = 0;
  std::uint32_t Size = 0;
  std::uint8_t Scale = 0;
};

class TExpToken {
 public:
  // Empty node with a zeroed 256-byte value buffer and no arguments.
  TExpToken();
  // Frees the value buffer and the argument list; linked nodes are not touched.
  ~TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // ---- What the node is
  std::string Text;                 // source text as written
  std::uint8_t Kind = 0;            // TExpNodeKind
  std::uint8_t OpCode = 0;          // TExpOperator; 0 for columns and constants
  bool IsParameter = false;         // a "?" parameter filled in before execution
  std::int32_t PartialLength = 0;   // partial comparison: leading characters compared; 0 whole values
  bool CaseInsensitive = false;

  // ---- Column reference
  std::string ColumnName;            // short string: column name, "*" for all columns
  std::uint16_t FieldNo = 0;         // field number of a resolved column; 0 unresolved
  std::string CorrelationName;       // short string: table correlation name; empty when unqualified
  // Supplier of a column's value, asked by TEXTSEARCH and TEXTOCCURS: the
  // filtering cursor, or the cursor services of the SQL source table. Reference only.
  TExpCursorServices* ColumnCursor = nullptr;
  // The SQL source table of a LASTAUTOINC or IDENT_CURRENT node (made by the type
  // checker; owned by the statement part). Reference only.
  TSourceTable* SourceTable = nullptr;
  TDataQuery* SubQuery = nullptr;    // query of a sub-select node; owned by the SQL statement

  // ---- Type and value
  std::uint8_t DataType = 0;          // engine field type of the result; 0 unknown
  std::uint8_t SubType = 0;
  std::int32_t DataSize = 0;          // bytes of the value as its type declares them (strings: length + 1)
  std::uint8_t Scale = 0;
  bool IsNull = false;
  // The value in storage form (strings null-terminated). The buffer may be
  // shorter than DataSize: readers stop at BufferCapacity, and bytes beyond it
  // read as zero.
  std::uint8_t* Data = nullptr;
  std::int32_t BufferCapacity = 0;    // bytes allocated for Data; 0 or a multiple of 256

  // ---- Links
  TExpToken* Parent = nullptr;
  TExpToken* Left = nullptr;          // left operand; the operand of a unary node
  TExpToken* Right = nullptr;
  TExpToken* NextArgument = nullptr;  // third link of the linked serialised form
  std::vector<TExpToken*> Arguments;  // arguments in order; entries may be null

  TExpOptimizerNotes Optimizer;

  // Back to the state of a new node (used by the pool on every reuse).
  void Reset();
  // Copies every field except NextArgument and the serialisation positions;
  // links and argument entries are the same node references (a shallow copy).
  void CopyFrom(const TExpToken& source);
  // Grows the value buffer to n bytes rounded up to 256, zeroing new bytes and
  // keeping the contents; never shrinks; n below 1 frees it.
  void SetCapacity(std::int32_t n);
  // When n differs from DataSize: SetCapacity(n), then DataSize = n.
  void SetDataSize(std::int32_t n);

  std::size_t ArgumentCount() const { return Arguments.size(); }
  // Argument i, or null when i is not below the argument count.
  TExpToken* GetArgument(std::size_t i) const;
  // Stores node at index i, first lengthening the list with null entries.
  void SetArgument(std::size_t i, TExpToken* node);

  // Same kind, operator, names (case-insensitive), flags and type; for constants
  // also the same null flag and value bytes. Links are not compared.
  static bool NodesEqual(const TExpToken& a, const TExpToken& b);

  // ---- A column reference made from a string constant (type checker)
  bool ResolvedFromString() const { return resolvedFromString_; }
  const TExpStringOrigin& StringOrigin() const { return stringOrigin_; }
  // Makes the string constant a column reference named `name`, keeping its
  // type as the string origin; the owner resolves the name next.
  void TakeStringAsColumn(std::string name);
  // The owner resolved the name taken from the string.
  void MarkResolvedFromString() { resolvedFromString_ = true; }
  // Back to the string constant: kind, type, size and scale of the origin, no
  // column name, field or cursor.
  void RestoreStringConstant();
  // No longer a column made from a string (the node became something else).
  void ForgetStringOrigin();

  // ---- Node-level serialisation (the item order of both layouts is in ExpStream.h)
  void SetWriteOffset(std::int32_t offset) { writeOffset_ = offset; }
  void SetReadOffset(std::int32_t offset) { readOffset_ = offset; }
  // Writes a 32-bit length and the bytes at the write position, growing the
  // buffer to exactly the end of the item when it is shorter; advances the
  // position. A null `bytes` writes zeros.
  void WriteItem(TExpBuffer& buffer, std::int32_t length, const void* bytes);
  static std::int32_t ItemSize(std::int32_t length) { return length + 4; }
  // Bytes the node's own items take in the linked (17 items) and list (18 items) layouts.
  std::int32_t LinkedSize() const;
  std::int32_t ListSize() const;
  // Write the node's own items at offset, with the given link items; return the
  // position after them. The value item is DataSize bytes: the buffer's, then
  // zeros for what lies beyond it.
  std::int32_t WriteLinked(TExpBuffer& buffer, std::int32_t offset, const TExpLinkOffsets& links);
  std::int32_t WriteList(TExpBuffer& buffer, std::int32_t offset, const TExpLinkOffsets& links);
  // Reads the node's 18 list-layout items from offset into its fields and its
  // link items into `links` (Next stays 0); the argument list gets the item's
  // count of null entries. Every length is checked against the buffer and
  // against the field it fills; malformed input raises KIRI_REMOTEINVREQUEST.
  // Returns the position after the node's last item.
  std::int32_t ReadList(const std::uint8_t* buffer, std::size_t size, std::int32_t offset, TExpLinkOffsets& links);
  // The 32-bit length at the read position, without moving (protocol error when no room).
  std::int32_t ReadItemLength(const std::uint8_t* buffer, std::size_t size) const;
  // Reads one item of exactly `expected` bytes into destination; advances the read position.
  std::int32_t ReadItem(const std::uint8_t* buffer, std::size_t size, void* destination, std::int32_t expected);

 private:
  void WriteCommonItems(TExpBuffer& buffer);

  // Type checker's bookkeeping.
  bool resolvedFromString_ = false;
  TExpStringOrigin stringOrigin_;
  // Running positions of the node-level writer and reader.
  std::int32_t writeOffset_ = 0;
  std::int32_t readOffset_ = 0;
};

// Node predicates used by the tree preparation and the filter optimiser.
bool IsUpperFunction(const TExpToken* node);
bool IsCaseFunctionOfColumn(const TExpToken* node);
bool IsTextSearchFunction(const TExpToken* node);

// The pool of released nodes. The library context holds one instance while the
// engine library runs (made by StartEngineLibrary). Without it nodes are simply
// created and destroyed. Safe for any number of threads: its mutex guards the
// pooled nodes; a node taken from it belongs to its taker alone.
class TExpTokenStack {
 public:
  TExpTokenStack();
  ~TExpTokenStack();  // frees every pooled node
  TExpTokenStack(const TExpTokenStack&) = delete;
  TExpTokenStack& operator=(const TExpTokenStack&) = delete;

  TExpToken* Acquire();
  void Release(TExpToken*& node);
  std::size_t PooledCount();

 private:
  struct Impl;
  Impl* impl_;
};

// The process-wide pool, or null outside the library's lifetime.
TExpTokenStack* ExpTokenStack();

// A reset node: the most recently released one from the pool, or a new one.
TExpToken* AcquireExpToken();
// Gives one node back (destroyed when the pool is full); the reference becomes
// null. Subtrees are the caller's business.
void ReleaseExpToken(TExpToken*& node);
// Gives back a whole tree: every node under Left, Right, NextArgument and the
// arguments, then the node itself. Iterative, so any depth is safe; the
// reference becomes null.
void ReleaseExpTokenTree(TExpToken*& tree);

// The operator of a node by name: "AND", "<>", "NEGATE" for unary minus,
// "SUBSTRING", "TRIM LEADING", "NOT LIKE"; empty for a column or constant
// (code 0); "op<code>" for a code without a name.
std::string ExpOperatorName(std::uint8_t kind, std::uint8_t op);

// A text picture of a tree for tests and diagnostics, one node per line,
// indented by depth (any depth: no recursion):
//   <Kind> [<operator>] '<Text>' [col=<corr>.<name>] t=<type>[/<subtype>] [size=] [scale=] [null] [param] [v=<value>]
// with the kind named (Binary, Column, Function...) and the operator as
// ExpOperatorName gives it; children follow as L:, R:, N: (NextArgument) and A<i>: lines.
std::string DumpExpressionTree(const TExpToken* tree);

}  // namespace kiri
