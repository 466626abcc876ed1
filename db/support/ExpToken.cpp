/*
 * Implements the expression tree node with its growing value buffer, its item-by-item binary form,
 * the pool that recycles nodes, and a text dump for reading a tree. A node taken from the pool is
 * reset at that moment, not when it is given back, and its links are plain pointers that only
 * ReleaseExpTokenTree follows to free a whole tree. The writers and ReadList move a private offset
 * forward item by item and must agree on the order of items. LinkedSize and ListSize must agree
 * with the writers too, because the tree writer places subtrees by those sizes.
 */
#include "db/support/ExpToken.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "db/support/EngineError.h"
#include "db/support/ExpFunctions.h"
#include "db/support/LibraryContext.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

// The engine's heap-buffer growth rule: round up to the step, grow zero-filled
// keeping the contents, never shrink, free at a request of 0 or less.
void GrowBuffer(std::uint8_t*& buffer, std::int32_t& capacity, std::int32_t request, std::int32_t step) {
  // The pointer and capacity are cleared together, so that the next request starts over with
  // realloc on null, which allocates.
  if (request <= 0) {
    std::free(buffer);
    buffer = nullptr;
    capacity = 0;
    return;
  }
  // With a step of 251, a request of 251 stays 251 and one of 252 becomes 502. The sum is done in
  // 64 bits so that a request near the 32-bit limit cannot overflow before the check.
  std::int64_t rounded = (static_cast<std::int64_t>(request) + step - 1) / step * step;
  if (rounded > INT32_MAX) throw std::bad_alloc();
  if (capacity >= rounded) return;
  // The result goes to a separate pointer because a failed realloc leaves the old block alive, and
  // the node must keep hold of it.
  auto* grown = static_cast<std::uint8_t*>(std::realloc(buffer, static_cast<std::size_t>(rounded)));
  if (grown == nullptr) throw std::bad_alloc();
  // Only the added tail is cleared; realloc leaves it undefined, while callers count on zeros
  // after the value.
  std::memset(grown + capacity, 0, static_cast<std::size_t>(rounded - capacity));
  buffer = grown;
  capacity = static_cast<std::int32_t>(rounded);
}

// Case-insensitive comparison of names: ASCII letters fold, two-byte characters
// compare whole (their second byte may look like a letter).
bool SameName(std::string_view a, std::string_view b) {
  // Equal lengths let one index run over both names.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size();) {
    std::size_t n = CharLenAt(a, i);
    // A one-byte character facing a two-byte one is a mismatch, and going on would put the two
    // scans out of step.
    if (n != CharLenAt(b, i)) return false;
    if (n == 2) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
    } else {
      unsigned char x = static_cast<unsigned char>(a[i]);
      unsigned char y = static_cast<unsigned char>(b[i]);
      if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
      if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
      if (x != y) return false;
    }
    i += n;
  }
  return true;
}

[[noreturn]] void RaiseMalformedTree() { RaiseEngineError(KIRI_REMOTEINVREQUEST); }

// Widths of the fixed items of both layouts.
constexpr std::int32_t kFixedItemBytes = 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1;  // items 2-4, 6, 7, 9-14

}  // namespace

// ---------------------------------------------------------------------------
// TExpToken

TExpToken::TExpToken() { SetCapacity(251); }

// Frees the node's own value buffer only; nodes reached through its links are left alone.
TExpToken::~TExpToken() { SetCapacity(0); }

// Drops the links without releasing what they point to, so a node that still owns children must be
// taken apart first.
void TExpToken::Reset() {
  Text.clear();
  Kind = 0;
  OpCode = 0;
  IsParameter = false;
  PartialLength = 0;
  CaseInsensitive = false;
  ColumnName.clear();
  FieldNo = 0;
  CorrelationName.clear();
  ColumnCursor = nullptr;
  SourceTable = nullptr;
  SubQuery = nullptr;
  DataType = 0;
  SubType = 0;
  DataSize = 0;
  Scale = 0;
  IsNull = false;
  // A buffer of the usual size is cleared in place. Any other is freed and allocated anew, because
  // SetCapacity never shrinks; a node that once held a large value thus does not keep that memory.
  if (BufferCapacity == kExpValueStep) {
    std::memset(Data, 0, kExpValueStep);
  } else {
    SetCapacity(0);
    SetCapacity(kExpValueStep);
  }
  Parent = nullptr;
  Left = nullptr;
  Right = nullptr;
  NextArgument = nullptr;
  Arguments.clear();
  Optimizer = TExpOptimizerNotes{};
  ForgetStringOrigin();
  writeOffset_ = readOffset_ = 0;
}

// Copies the node, not the tree: Parent, Left, Right and Arguments afterwards point to the same
// nodes as in source. Only one of the two may be used to release those children, or they are given
// back twice.
void TExpToken::CopyFrom(const TExpToken& source) {
  if (&source == this) return;
  Text = source.Text;
  Kind = source.Kind;
  OpCode = source.OpCode;
  IsParameter = source.IsParameter;
  PartialLength = source.PartialLength;
  CaseInsensitive = source.CaseInsensitive;
  ColumnName = source.ColumnName;
  FieldNo = source.FieldNo;
  CorrelationName = source.CorrelationName;
  ColumnCursor = source.ColumnCursor;
  SourceTable = source.SourceTable;
  SubQuery = source.SubQuery;
  DataType = source.DataType;
  SubType = source.SubType;
  DataSize = source.DataSize;
  Scale = source.Scale;
  IsNull = source.IsNull;
  // Freed first because growth alone could not reach a smaller capacity. Capacities are multiples
  // of the step, so the result equals the source's and the full copy below fits.
  if (BufferCapacity != source.BufferCapacity) {
    SetCapacity(0);
    SetCapacity(source.BufferCapacity);
  }
  if (source.BufferCapacity > 0) std::memcpy(Data, source.Data, static_cast<std::size_t>(source.BufferCapacity));
  Parent = source.Parent;
  Left = source.Left;
  Right = source.Right;
  Arguments = source.Arguments;
  Optimizer = source.Optimizer;
  resolvedFromString_ = source.resolvedFromString_;
  stringOrigin_ = source.stringOrigin_;
}

void TExpToken::SetCapacity(std::int32_t n) { GrowBuffer(Data, BufferCapacity, n, kExpValueStep); }

// An unchanged size returns without looking at the buffer. A size of 0 or less frees the buffer,
// so Data is null afterwards; growing keeps the old bytes and adds zeros.
void TExpToken::SetDataSize(std::int32_t n) {
  if (n == DataSize) return;
  SetCapacity(n);
  DataSize = n;
}

// An index past the end gives null, the same answer as an empty slot, so callers need not check
// the count first.
TExpToken* TExpToken::GetArgument(std::size_t i) const { return i < Arguments.size() ? Arguments[i] : nullptr; }

// Slots skipped over are filled with null, which the list serialiser refuses, so they have to be
// set before the tree is written. A node already in the slot is replaced without being released.
void TExpToken::SetArgument(std::size_t i, TExpToken* node) {
  if (Arguments.size() < i + 1) Arguments.resize(i + 1, nullptr);
  Arguments[i] = node;
}

// Compares two nodes by themselves; children are not visited, so comparing trees needs a walk by
// the caller. Text, FieldNo and the cursor and table pointers play no part: two nodes that differ
// only in their source text are equal.
bool TExpToken::NodesEqual(const TExpToken& a, const TExpToken& b) {
  if (a.Kind != b.Kind || a.OpCode != b.OpCode) return false;
  if (!SameName(a.ColumnName, b.ColumnName) || !SameName(a.CorrelationName, b.CorrelationName)) return false;
  if (a.IsParameter != b.IsParameter || a.PartialLength != b.PartialLength ||
      a.CaseInsensitive != b.CaseInsensitive || a.DataType != b.DataType || a.SubType != b.SubType ||
      a.DataSize != b.DataSize || a.Scale != b.Scale)
    return false;
  // Value bytes count for constants only; other kinds are already told apart by the fields above.
  if (a.Kind == nkConstant) {
    if (a.IsNull != b.IsNull) return false;
    // Bytes past a buffer (a size set without growing it) are not compared.
    std::int32_t n = std::min({a.DataSize, a.BufferCapacity, b.BufferCapacity});
    if (n > 0 && std::memcmp(a.Data, b.Data, static_cast<std::size_t>(n)) != 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Column references made from string constants

void TExpToken::TakeStringAsColumn(std::string name) {
  // The value buffer is not touched, so the string's characters stay in Data and
  // RestoreStringConstant can bring the constant back. Type, subtype, size and scale are saved
  // because resolving the column may replace them.
  ColumnName = std::move(name);
  stringOrigin_.Type = DataType;
  stringOrigin_.SubType = SubType;
  // The saved size is unsigned, so a negative DataSize is stored as 0 instead of wrapping to a
  // huge number.
  stringOrigin_.Size = static_cast<std::uint32_t>(std::max(DataSize, 0));
  stringOrigin_.Scale = Scale;
  Kind = nkColumn;
}

// Undoes TakeStringAsColumn and relies on Data still holding the string. The saved origin is kept,
// so the node can be turned into a column again.
void TExpToken::RestoreStringConstant() {
  Kind = nkConstant;
  ColumnName.clear();
  FieldNo = 0;
  ColumnCursor = nullptr;
  DataType = stringOrigin_.Type;
  SubType = stringOrigin_.SubType;
  // Assigned directly and not through SetDataSize, which could free or grow the buffer that holds
  // the string.
  DataSize = static_cast<std::int32_t>(stringOrigin_.Size);
  Scale = stringOrigin_.Scale;
  resolvedFromString_ = false;
}

void TExpToken::ForgetStringOrigin() {
  resolvedFromString_ = false;
  stringOrigin_ = TExpStringOrigin{};
}

// ---------------------------------------------------------------------------
// Node-level serialisation

void TExpToken::WriteItem(TExpBuffer& buffer, std::int32_t length, const void* bytes) {
  // An item is a 4-byte length and then its bytes: 3 bytes written at offset 10 put the length at
  // 10 to 13, the contents at 14 to 16 and leave the offset at 17.
  std::size_t end = static_cast<std::size_t>(writeOffset_) + 4 + static_cast<std::size_t>(length);
  // Grows but never cuts, because a parent is written after its subtrees, which lie further on in
  // the buffer.
  if (buffer.size() < end) buffer.resize(end);
  std::uint8_t* p = buffer.data() + writeOffset_;
  std::uint32_t n = static_cast<std::uint32_t>(length);
  // Written byte by byte, so the order on the wire does not depend on the machine's own.
  p[0] = static_cast<std::uint8_t>(n);
  p[1] = static_cast<std::uint8_t>(n >> 8);
  p[2] = static_cast<std::uint8_t>(n >> 16);
  p[3] = static_cast<std::uint8_t>(n >> 24);
  if (length > 0) {
    if (bytes != nullptr)
      std::memcpy(p + 4, bytes, static_cast<std::size_t>(length));
    else
      std::memset(p + 4, 0, static_cast<std::size_t>(length));
  }
  writeOffset_ = static_cast<std::int32_t>(end);
}

namespace {

// Lowest byte first: 0x0102 with a width of 2 is stored as 02 01.
void PutLe(std::uint8_t* p, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each byte is widened before the shift, since shifting a plain int by 32 or more would be
// undefined for 8-byte values.
std::uint64_t GetLe(const std::uint8_t* p, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

// Must equal the bytes that WriteLinked produces. Text "A", ColumnName "A" and a DataSize of 4
// give 68 + 1 + 1 + 18 + 4 + 12 = 104.
std::int32_t TExpToken::LinkedSize() const {
  // 17 items: Text, 11 fixed, ColumnName, Data, three offsets.
  return 17 * 4 + static_cast<std::int32_t>(Text.size()) + static_cast<std::int32_t>(ColumnName.size()) +
         kFixedItemBytes + (DataSize > 0 ? DataSize : 0) + 3 * 4;
}

// Must equal the bytes that WriteList produces. The node that takes 104 bytes in the linked layout
// takes 72 + 1 + 1 + 18 + 4 + 16 = 112 here.
std::int32_t TExpToken::ListSize() const {
  // 18 items: Text, 11 fixed, ColumnName, Data, two offsets, count, arguments offset.
  return 18 * 4 + static_cast<std::int32_t>(Text.size()) + static_cast<std::int32_t>(ColumnName.size()) +
         kFixedItemBytes + (DataSize > 0 ? DataSize : 0) + 4 * 4;
}

// Items 1 to 14, shared by both layouts.
void TExpToken::WriteCommonItems(TExpBuffer& buffer) {
  std::uint8_t b[4];
  WriteItem(buffer, static_cast<std::int32_t>(Text.size()), Text.data());
  WriteItem(buffer, 1, &Kind);
  WriteItem(buffer, 1, &OpCode);
  WriteItem(buffer, 1, &Optimizer.OptimizeLevel);
  WriteItem(buffer, static_cast<std::int32_t>(ColumnName.size()), ColumnName.data());
  PutLe(b, FieldNo, 2);
  WriteItem(buffer, 2, b);
  // A negative size is written as 0, just as LinkedSize and ListSize count it.
  std::int32_t size = DataSize > 0 ? DataSize : 0;
  PutLe(b, static_cast<std::uint32_t>(size), 4);
  WriteItem(buffer, 4, b);
  // The value item: the buffer's bytes, zeros for the declared size beyond it.
  std::int32_t at = writeOffset_ + 4;
  // Reserves the item as zeros, then lays the real bytes over it. With a DataSize of 300 and a
  // capacity of 251, 251 bytes are copied and 49 stay zero. The place is kept as an index because
  // WriteItem may move the buffer's storage.
  WriteItem(buffer, size, nullptr);
  std::int32_t kept = std::min(size, BufferCapacity);
  if (kept > 0) std::memcpy(buffer.data() + at, Data, static_cast<std::size_t>(kept));
  b[0] = IsNull ? 1 : 0;
  WriteItem(buffer, 1, b);
  PutLe(b, static_cast<std::uint32_t>(PartialLength), 4);
  WriteItem(buffer, 4, b);
  b[0] = CaseInsensitive ? 1 : 0;
  WriteItem(buffer, 1, b);
  WriteItem(buffer, 1, &DataType);
  WriteItem(buffer, 1, &SubType);
  WriteItem(buffer, 1, &Scale);
}

std::int32_t TExpToken::WriteLinked(TExpBuffer& buffer, std::int32_t offset, const TExpLinkOffsets& links) {
  SetWriteOffset(offset);
  std::uint8_t b[4];
  WriteCommonItems(buffer);
  // Absent links are written as 0 instead of being left out, so the number of items stays fixed.
  for (std::int32_t v : {links.Left, links.Right, links.Next}) {
    PutLe(b, static_cast<std::uint32_t>(v), 4);
    WriteItem(buffer, 4, b);
  }
  return writeOffset_;
}

std::int32_t TExpToken::WriteList(TExpBuffer& buffer, std::int32_t offset, const TExpLinkOffsets& links) {
  SetWriteOffset(offset);
  std::uint8_t b[4];
  WriteCommonItems(buffer);
  // The count has to be stored because only the first argument has an offset; the reader finds the
  // others by reading on.
  std::int32_t count = static_cast<std::int32_t>(Arguments.size());
  for (std::int32_t v : {links.Left, links.Right, count, links.Arguments}) {
    PutLe(b, static_cast<std::uint32_t>(v), 4);
    WriteItem(buffer, 4, b);
  }
  return writeOffset_;
}

std::int32_t TExpToken::ReadItemLength(const std::uint8_t* buffer, std::size_t size) const {
  // Looks at the length without moving the offset, so a caller can test it against a limit before
  // taking the bytes. The offset is compared with size first, since the unsigned subtraction would
  // otherwise wrap.
  if (readOffset_ < 0 || static_cast<std::size_t>(readOffset_) > size || size - readOffset_ < 4) RaiseMalformedTree();
  std::int32_t n = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLe(buffer + readOffset_, 4)));
  // A length of 2^31 or more turns negative here and is refused. Subtracting 4 cannot wrap,
  // because at least 4 bytes are known to remain.
  if (n < 0 || static_cast<std::size_t>(n) > size - readOffset_ - 4) RaiseMalformedTree();
  return n;
}

std::int32_t TExpToken::ReadItem(const std::uint8_t* buffer, std::size_t size, void* destination,
                                 std::int32_t expected) {
  // The length must match exactly, so destination is never overrun nor left partly filled.
  std::int32_t n = ReadItemLength(buffer, size);
  if (n != expected) RaiseMalformedTree();
  if (n > 0) std::memcpy(destination, buffer + readOffset_ + 4, static_cast<std::size_t>(n));
  readOffset_ += 4 + n;
  return n;
}

namespace {

// Limits of what a serialised node may carry.
constexpr std::int32_t kMaxTextItem = 1 << 20;
// 16 << 20 is 16,777,216 bytes.
constexpr std::int32_t kMaxValueItem = 16 << 20;
constexpr std::int32_t kMaxShortString = 255;

bool ValidFlag(std::uint8_t b) { return b <= 1; }

}  // namespace

std::int32_t TExpToken::ReadList(const std::uint8_t* buffer, std::size_t size, std::int32_t offset,
                                 TExpLinkOffsets& links) {
  // Fills only the fields that travel; CorrelationName, IsParameter and the cursor and table
  // pointers keep what the node had, so it should come fresh from AcquireExpToken. An error leaves
  // the node half filled, and the caller still has to release it.
  SetReadOffset(offset);
  std::uint8_t b[4];

  std::int32_t n = ReadItemLength(buffer, size);
  // Tested before the string is assigned, so an oversized item costs no allocation.
  if (n > kMaxTextItem) RaiseMalformedTree();
  Text.assign(reinterpret_cast<const char*>(buffer + readOffset_ + 4), static_cast<std::size_t>(n));
  readOffset_ += 4 + n;

  ReadItem(buffer, size, &Kind, 1);
  ReadItem(buffer, size, &OpCode, 1);
  ReadItem(buffer, size, &Optimizer.OptimizeLevel, 1);

  n = ReadItemLength(buffer, size);
  if (n > kMaxShortString) RaiseMalformedTree();
  ColumnName.assign(reinterpret_cast<const char*>(buffer + readOffset_ + 4), static_cast<std::size_t>(n));
  readOffset_ += 4 + n;

  ReadItem(buffer, size, b, 2);
  FieldNo = static_cast<std::uint16_t>(GetLe(b, 2));
  ReadItem(buffer, size, b, 4);
  std::int32_t dataSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLe(b, 4)));
  // Also keeps the dataSize + 1 below from overflowing.
  if (dataSize < 0 || dataSize > kMaxValueItem) RaiseMalformedTree();
  // The value item must be exactly DataSize bytes; check before growing the buffer.
  if (ReadItemLength(buffer, size) != dataSize) RaiseMalformedTree();
  // One spare zero byte after the value, so that a string value without its
  // terminator still ends inside the buffer.
  SetCapacity(dataSize + 1);
  // The spare byte is left out of the size, so writing the node again gives a value item of the
  // same length.
  DataSize = dataSize;
  ReadItem(buffer, size, Data, dataSize);

  ReadItem(buffer, size, b, 1);
  if (!ValidFlag(b[0])) RaiseMalformedTree();
  IsNull = b[0] != 0;
  ReadItem(buffer, size, b, 4);
  PartialLength = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLe(b, 4)));
  if (PartialLength < 0) RaiseMalformedTree();
  ReadItem(buffer, size, b, 1);
  if (!ValidFlag(b[0])) RaiseMalformedTree();
  CaseInsensitive = b[0] != 0;
  ReadItem(buffer, size, &DataType, 1);
  ReadItem(buffer, size, &SubType, 1);
  ReadItem(buffer, size, &Scale, 1);

  // In the order WriteList puts them: Left, Right, argument count, Arguments offset.
  std::int32_t values[4];
  for (std::int32_t& v : values) {
    ReadItem(buffer, size, b, 4);
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLe(b, 4)));
    if (v < 0) RaiseMalformedTree();
  }
  // The list layout has no next link, so that one is always 0.
  links = TExpLinkOffsets{values[0], values[1], 0, values[3]};
  // The count is bounded before the vector is sized by it. A node takes at least 72 bytes in item
  // lengths alone, so with 720 bytes left a count of 11 is refused.
  std::int32_t count = values[2];
  // Every argument needs at least a node's worth of bytes after this one.
  if (count > 0 && static_cast<std::size_t>(count) > (size - readOffset_) / (18 * 4)) RaiseMalformedTree();
  // Offset 0 belongs to the root and therefore means no arguments; a count without an offset, or
  // the reverse, is a contradiction.
  if ((count == 0) != (links.Arguments == 0)) RaiseMalformedTree();
  Arguments.assign(static_cast<std::size_t>(count), nullptr);
  return readOffset_;
}

// ---------------------------------------------------------------------------
// Predicates

bool IsUpperFunction(const TExpToken* node) {
  return node != nullptr && node->Kind == nkFunction && node->OpCode == opUpper;
}

bool IsCaseFunctionOfColumn(const TExpToken* node) {
  // True for UPPER(Name), but not when the argument is a larger expression that merely contains a
  // column.
  return node != nullptr && node->Kind == nkFunction && (node->OpCode == opUpper || node->OpCode == opLower) &&
         node->Arguments.size() == 1 && node->Arguments[0] != nullptr && node->Arguments[0]->Kind == nkColumn;
}

bool IsTextSearchFunction(const TExpToken* node) {
  return node != nullptr && node->Kind == nkFunction && node->OpCode == opTextSearch;
}

// ---------------------------------------------------------------------------
// Pool

struct TExpTokenStack::Impl {
  TMutex Section;
  std::vector<TExpToken*> Nodes KIRI_GUARDED_BY(Section);
};

// Space for the full pool is set aside at once, so giving a node back does not have to enlarge the
// vector.
TExpTokenStack::TExpTokenStack() : impl_(new Impl) {
  TMutexLock lock(impl_->Section);
  impl_->Nodes.reserve(kExpTokenPoolLimit);
}

TExpTokenStack::~TExpTokenStack() {
  {
    // The inner block ends the lock before impl_ is deleted, because the mutex lives inside it.
    // Nodes still in use elsewhere are not in the list and are not freed here.
    TMutexLock lock(impl_->Section);
    for (TExpToken* node : impl_->Nodes) delete node;
  }
  delete impl_;
}

TExpToken* TExpTokenStack::Acquire() {
  TMutexLock lock(impl_->Section);
  if (impl_->Nodes.empty()) return new TExpToken;
  TExpToken* node = impl_->Nodes.back();
  // Reset runs while the node is still listed. If allocating its buffer throws, the node stays in
  // the pool and is not lost.
  node->Reset();
  impl_->Nodes.pop_back();
  return node;
}

void TExpTokenStack::Release(TExpToken*& node) {
  if (node == nullptr) return;
  TMutexLock lock(impl_->Section);
  // Beyond the limit nodes are deleted, which caps the memory an idle pool holds. Children are not
  // looked at; ReleaseExpTokenTree detaches them beforehand.
  if (impl_->Nodes.size() >= kExpTokenPoolLimit) {
    delete node;
  } else {
    impl_->Nodes.push_back(node);
  }
  node = nullptr;
}

std::size_t TExpTokenStack::PooledCount() {
  TMutexLock lock(impl_->Section);
  return impl_->Nodes.size();
}

TExpTokenStack* ExpTokenStack() { return LibraryContext().ExpTokens(); }

TExpToken* AcquireExpToken() {
  // Without a pool nodes come straight from new. The pool uses new and delete as well, so a node
  // may be acquired one way and released the other.
  if (TExpTokenStack* pool = ExpTokenStack()) return pool->Acquire();
  return new TExpToken;
}

void ReleaseExpToken(TExpToken*& node) {
  if (node == nullptr) return;
  if (TExpTokenStack* pool = ExpTokenStack()) {
    pool->Release(node);
  } else {
    delete node;
    node = nullptr;
  }
}

void ReleaseExpTokenTree(TExpToken*& tree) {
  if (tree == nullptr) return;
  // An explicit stack replaces recursion, so a very deep tree cannot exhaust the thread's stack.
  // Each node must be reachable by one path only, since a shared one would be given back twice.
  // SubQuery is not followed.
  std::vector<TExpToken*> pending{tree};
  tree = nullptr;
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    // Pushed in reverse so that Left is given back first.
    for (auto it = node->Arguments.rbegin(); it != node->Arguments.rend(); ++it)
      if (*it != nullptr) pending.push_back(*it);
    if (node->NextArgument != nullptr) pending.push_back(node->NextArgument);
    if (node->Right != nullptr) pending.push_back(node->Right);
    if (node->Left != nullptr) pending.push_back(node->Left);
    // Detached before release, so that a pooled node holds no pointers to nodes that may already
    // be in use again.
    node->Arguments.clear();
    node->Left = node->Right = node->NextArgument = nullptr;
    ReleaseExpToken(node);
  }
}

// ---------------------------------------------------------------------------
// Dump

namespace {

std::string ValueText(const TExpToken& node) {
  const std::uint8_t* d = node.Data;
  std::int32_t n = node.DataSize;
  char buf[64];
  // Both the declared size and the real buffer must cover the width, as DataSize can exceed the
  // capacity. If either falls short, the value is shown as hex instead.
  auto fixed = [&](int width) { return n >= width && node.BufferCapacity >= width; };
  switch (node.DataType) {
    case 1: {
      std::string s;
      for (std::int32_t i = 0; i < n && d[i] != 0; ++i) s += static_cast<char>(d[i]);
      return "'" + s + "'";
    }
    case 4:
      if (fixed(2)) return GetLe(d, 2) != 0 ? "true" : "false";
      break;
    case 5:
      // Signed here and unsigned for type 12: the bytes FF FF print as -1 in this case and as
      // 65535 in that one.
      if (fixed(2)) return std::to_string(static_cast<std::int16_t>(GetLe(d, 2)));
      break;
    case 12:
      if (fixed(2)) return std::to_string(static_cast<std::uint16_t>(GetLe(d, 2)));
      break;
    case 2:
    case 6:
    case 10:
      if (fixed(4)) return std::to_string(static_cast<std::int32_t>(GetLe(d, 4)));
      break;
    case 18:
      if (fixed(8)) return std::to_string(static_cast<std::int64_t>(GetLe(d, 8)));
      break;
    case 7:
    case 11:
      if (fixed(8)) {
        double v;
        std::memcpy(&v, d, 8);
        // 17 significant digits are enough to tell any two doubles apart.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return buf;
      }
      break;
    default:
      break;
  }
  // Fallback for other types and short values: the bytes 01 AB give 0x01AB.
  std::string hex = "0x";
  for (std::int32_t i = 0; i < n && i < node.BufferCapacity; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", d[i]);
    hex += buf;
  }
  return hex;
}

const char* KindName(std::uint8_t kind) {
  switch (kind) {
    case nkUnary: return "Unary";
    case nkBinary: return "Binary";
    case nkStringCompare: return "StringCompare";
    case nkColumn: return "Column";
    case nkConstant: return "Constant";
    case nkSubSelect: return "SubSelect";
    case nkFunction: return "Function";
    case nkPredicate: return "Predicate";
    default: return nullptr;
  }
}

// Writes one line for the node alone, indented two spaces per level. A left column Id of type 6
// and size 4 gives L:Column 'Id' col=Id t=6 size=4.
void DumpNode(const TExpToken* node, const std::string& label, std::size_t depth, std::string& out) {
  out.append(depth * 2, ' ');
  out += label;
  if (node == nullptr) {
    out += "nil\n";
    return;
  }
  const char* kind = KindName(node->Kind);
  out += kind != nullptr ? std::string(kind) : "Kind" + std::to_string(node->Kind);
  std::string op = ExpOperatorName(node->Kind, node->OpCode);
  if (!op.empty()) out += " " + op;
  out += " '" + node->Text + "'";
  // Columns show the name even when it is empty; other kinds show it only if a name is set.
  if (node->Kind == nkColumn || !node->ColumnName.empty() || !node->CorrelationName.empty()) {
    out += " col=";
    if (!node->CorrelationName.empty()) out += node->CorrelationName + ".";
    out += node->ColumnName;
  }
  out += " t=" + std::to_string(node->DataType);
  if (node->SubType != 0) out += "/" + std::to_string(node->SubType);
  if (node->DataSize != 0) out += " size=" + std::to_string(node->DataSize);
  if (node->Scale != 0) out += " scale=" + std::to_string(node->Scale);
  if (node->IsNull) out += " null";
  if (node->IsParameter) out += " param";
  if (node->SubQuery != nullptr) out += " subquery";
  if (node->Kind == nkConstant && !node->IsNull && !node->IsParameter && node->DataSize > 0)
    out += " v=" + ValueText(*node);
  out += "\n";
}

}  // namespace

std::string ExpOperatorName(std::uint8_t kind, std::uint8_t op) {
  switch (kind) {
    case nkUnary:
    case nkBinary:
    case nkStringCompare:
      switch (op) {
        case opIsNull: return "IS NULL";
        case opIsNotNull: return "IS NOT NULL";
        case opEqual: return "=";
        case opNotEqual: return "<>";
        case opGreater: return ">";
        case opLess: return "<";
        case opGreaterEqual: return ">=";
        case opLessEqual: return "<=";
        case opNot: return "NOT";
        case opAnd: return "AND";
        case opOr: return "OR";
        case opNegate: return "NEGATE";
        case opUnaryPlus: return "PLUS";
        case opAdd: return "+";
        case opSubtract: return "-";
        case opMultiply: return "*";
        case opDivide: return "/";
        default: break;
      }
      break;
    case nkFunction:
    case nkPredicate:
      if (const TExpFunctionDef* row = FindExpFunction(kind, op)) return row->Name;
      break;
    default:
      // Columns and constants normally carry no operator and get an empty name; a stray code still
      // shows up as op and its number.
      if (op == opNone) return {};
      break;
  }
  return "op" + std::to_string(op);
}

std::string DumpExpressionTree(const TExpToken* tree) {
  // Depth first with a stack of our own: a tree of any depth dumps on a small
  // thread stack. Children in the order L, R, N, A0, A1, ...
  struct Item {
    const TExpToken* node;
    std::string label;
    std::size_t depth;
  };
  std::string out;
  std::vector<Item> pending{{tree, "", 0}};
  while (!pending.empty()) {
    // Moved out before the pushes below, which may reallocate the vector and invalidate a
    // reference into it.
    Item item = std::move(pending.back());
    pending.pop_back();
    DumpNode(item.node, item.label, item.depth, out);
    const TExpToken* node = item.node;
    // Null argument slots are pushed too and print as nil, which keeps the numbering of the slots
    // visible.
    if (node == nullptr) continue;
    std::size_t depth = item.depth + 1;
    // Pushed last to first because the stack pops in reverse; Left goes on last and is printed
    // first.
    for (std::size_t i = node->Arguments.size(); i-- > 0;)
      pending.push_back({node->Arguments[i], "A" + std::to_string(i) + ":", depth});
    if (node->NextArgument != nullptr) pending.push_back({node->NextArgument, "N:", depth});
    if (node->Right != nullptr) pending.push_back({node->Right, "R:", depth});
    if (node->Left != nullptr) pending.push_back({node->Left, "L:", depth});
  }
  return out;
}

}  // namespace kiri
