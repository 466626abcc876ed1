/*
 * Computes the value of a checked expression tree for one record, with a stack of frames of its
 * own instead of recursion. The routine of an operator node is called again and again: it asks for
 * an operand by slot number, or computes its result from the filled slots and reports that it is
 * done. Run answers a request by filling the slot from a leaf or by pushing a frame whose result
 * is that slot. The value so climbs from slot to slot into the machine's output, which the next
 * run overwrites. EvaluateExpression copies it into a new node, and ConvertNodeValue turns a value
 * into the type its target already carries.
 */
#include "db/support/ExpEvaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "db/support/Bcd.h"
#include "db/support/EngineError.h"
#include "db/support/ExpEvaluatorInt.h"
#include "db/support/ExpKernels.h"
#include "db/support/ExpTyping.h"
#include "db/support/ExpValueAccess.h"
#include "db/support/FieldTypes.h"
#include "db/support/ValueConvert.h"
#include "platform/data/DatabaseError.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace expeval {

// ---------------------------------------------------------------------------
// Value helpers

std::string_view TextOfValue(const TExpValue& value) { return expaccess::ValueText(value); }

namespace {

// Cuts toward zero and saturates: 2.9 gives 2, -2.9 gives -2, 1e30 the largest int64; NaN and
// infinities give 0. The bounds are tested before the cast because casting a value out of range is
// undefined.
std::int64_t TruncateToInt64(long double x) {
  if (!std::isfinite(x)) return 0;
  x = std::trunc(x);
  if (x <= static_cast<long double>(std::numeric_limits<std::int64_t>::min()))
    return std::numeric_limits<std::int64_t>::min();
  if (x >= static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(x);
}

}  // namespace

// NULL and types without an integer reading, such as strings, give 0 rather than an error. Dates
// and times give their raw 32-bit number.
std::int64_t IntegerOfValue(const TExpValue& value) {
  if (value.IsNull) return 0;
  switch (value.DataType) {
    case eftBoolean:
    case eftWord:
      return LoadValue<std::uint16_t>(value);
    case eftSmallint:
      return LoadValue<std::int16_t>(value);
    case eftInteger:
    case eftDate:
    case eftTime:
      return LoadValue<std::int32_t>(value);
    case eftLargeint:
      return LoadValue<std::int64_t>(value);
    case eftFloat:
      return TruncateToInt64(LoadValue<double>(value));
    case eftBcd: {
      // The room is checked before the bytes are read as a BCD; a short or invalid one counts as
      // 0. The division drops the fraction.
      if (value.Room() < sizeof(TBcdValue)) return 0;
      TBcdValue bcd = BcdFromBytes(value.Data());
      if (!IsValidBcdValue(bcd)) return 0;
      return BcdValueToCurrency(bcd) / kCurrencyScale;
    }
    default:
      return 0;
  }
}

// NULL is false. Other types than boolean go through IntegerOfValue, so a float of 0.5 is cut to 0
// and counts as false, as does a string.
bool ValueIsTrue(const TExpValue& value) {
  if (value.IsNull) return false;
  if (value.DataType == eftBoolean || value.DataType == eftNone) return LoadValue<std::uint16_t>(value) != 0;
  return IntegerOfValue(value) != 0;
}

// The size counts one byte past the text: "abc" gives a DataSize of 4. The text must not lie in
// result's own bytes, which are replaced before the copy.
void SetTextValue(TExpValue& result, std::string_view text, bool emptyIsNull) {
  if (text.empty() && emptyIsNull) {
    SetNullValue(result);
    if (result.DataSize < 1) result.DataSize = 1;
    return;
  }
  result.IsNull = false;
  result.SetBytes(nullptr, text.size() + 1);
  if (!text.empty()) std::memcpy(result.MutableData(), text.data(), text.size());
  result.DataSize = static_cast<std::int32_t>(text.size() + 1);
}

// Leaves DataType as the caller set it and only raises DataSize to 4 if it is smaller.
void SetInt32Value(TExpValue& result, std::int32_t value) {
  result.IsNull = false;
  StoreValue(result, value);
  if (result.DataSize < 4) result.DataSize = 4;
}

void SetBooleanValue(TExpValue& result, bool value) {
  result.IsNull = false;
  result.DataType = eftBoolean;
  StoreValue(result, static_cast<std::uint16_t>(value ? 1 : 0));
  result.DataSize = 2;
}

// Type and size stay, so a NULL result still tells what type it would have had.
void SetNullValue(TExpValue& result) {
  result.IsNull = true;
  result.ClearBytes();
}

// ---------------------------------------------------------------------------
// Routines of the operator kinds

namespace {

bool IsTextValue(const TExpValue& value) { return value.DataType == eftString || value.DataType == eftBlob; }

// Step counts the calls: the first asks for the operand in slot 0, the second finds it there and
// computes.
TStep UnaryRoutine(TEvaluation& e, TFrame& f) {
  const TExpToken& node = *f.Node;
  if (f.Step++ == 0) return Need(node.Left, 0);
  e.Start(*f.Result, node);
  EvaluateUnaryOperator(node.OpCode, f.Slot[0], *f.Result);
  return Done();
}

TStep BinaryRoutine(TEvaluation& e, TFrame& f) {
  const TExpToken& node = *f.Node;
  // The top bit is masked only to choose the path here; the operator functions get the whole
  // OpCode.
  const std::uint8_t op = node.OpCode & 0x7F;
  if (op == opAnd || op == opOr) {
    switch (f.Step++) {
      case 0:
        // The right operand first; it alone decides when it is false (AND) or
        // true (OR), and the left one is then never evaluated.
        return Need(node.Right, 1);
      case 1: {
        const TExpValue& right = f.Slot[1];
        // NULL counts as not true. With AND a NULL on the right therefore ends the evaluation with
        // NULL, while with OR it leads on to the left operand.
        bool rightTrue = LoadValue<std::uint16_t>(right) != 0 && !right.IsNull;
        // For "x AND FALSE" the FALSE is moved out as the result and x is not evaluated, so errors
        // or costs of x do not arise. The result then has the right operand's type, as Start is
        // skipped.
        if ((op == opAnd && !rightTrue) || (op == opOr && rightTrue)) {
          *f.Result = std::move(f.Slot[1]);
          return Done();
        }
        return Need(node.Left, 0);
      }
      default:
        e.Start(*f.Result, node);
        EvaluateBinaryOperator(node.OpCode, f.Slot[0], f.Slot[1], *f.Result, e.Language, e.Sort);
        return Done();
    }
  }
  switch (f.Step++) {
    case 0:
      return Need(node.Left, 0);
    case 1:
      return Need(node.Right, 1);
    default: {
      TExpValue& left = f.Slot[0];
      const TExpValue& right = f.Slot[1];
      e.Start(*f.Result, node);
      // The result type is settled from the operand values, so this has to wait until both slots
      // are filled and has to come before the operator runs.
      SetBinaryResultType(node.OpCode, *f.Result, left, right);
      if (op == opAdd && IsTextValue(left) && IsTextValue(right))
        ConcatenateTexts(left, right, *f.Result);  // the chain's text grows in place
      else
        EvaluateBinaryOperator(node.OpCode, left, right, *f.Result, e.Language, e.Sort);
      return Done();
    }
  }
}

// The left value's type at run time decides: text is compared with the node's partial length and
// case setting, other types by the ordinary operator, which ignores both.
TStep StringCompareRoutine(TEvaluation& e, TFrame& f) {
  const TExpToken& node = *f.Node;
  switch (f.Step++) {
    case 0:
      return Need(node.Left, 0);
    case 1:
      return Need(node.Right, 1);
    default:
      e.Start(*f.Result, node);
      if (IsTextValue(f.Slot[0]))
        EvaluatePartialComparison(node.OpCode, static_cast<std::uint16_t>(node.PartialLength & 0xFFFF),
                                  node.CaseInsensitive, f.Slot[0], f.Slot[1], *f.Result, e.Language, e.Sort);
      else
        EvaluateBinaryOperator(node.OpCode, f.Slot[0], f.Slot[1], *f.Result, e.Language, e.Sort);
      return Done();
  }
}

[[noreturn]] void RaiseIllegalColumn(const TExpToken& node) {
  RaiseEngineError(KIRI_SQLPARSE, {}, {}, {}, {}, {}, {},
                   "Internal error: Column '" + node.ColumnName + "'" + " specified illegally");
}

}  // namespace

// Null means a leaf, such as a constant or column: Run then takes the value through Leaf and
// pushes no frame.
TRoutine RoutineOf(const TExpToken& node) {
  switch (node.Kind) {
    case nkUnary:
      return UnaryRoutine;
    case nkBinary:
      return BinaryRoutine;
    case nkStringCompare:
      return StringCompareRoutine;
    case nkFunction:
      return FunctionRoutine(node.OpCode);
    case nkPredicate:
      return PredicateRoutine(node.OpCode);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// The machine

TEvaluation::TEvaluation(void* owner, TExpColumnCallback callback, TLanguageId language, TSortId sort)
    : Owner(owner), Callback(callback), Language(language), Sort(sort) {}

// The value borrows the node's bytes, so the node must outlive its use. IsNull is set before the
// callback, which can then replace it with the record's state.
void TEvaluation::Leaf(const TExpToken& node, TExpValue& value) {
  // The node's own bytes stand for its value: a constant's, or what a column
  // reference holds until its callback puts the record's value there.
  value.StartBorrowing(node, &Budget, node.Data, expaccess::Room(node));
  value.IsNull = node.IsNull;
  if (node.Kind != nkColumn) return;
  // A callback takes precedence over the string origin. With neither, a column has no source for
  // its value and the evaluation raises an error.
  if (Callback != nullptr) {
    Callback(Owner, Record, node, value);
  } else if (node.ResolvedFromString()) {
    // The string it was written as: read as that, not as the column's type.
    const TExpStringOrigin& origin = node.StringOrigin();
    value.DataType = origin.Type;
    value.SubType = origin.SubType;
    // The size is limited to what the node's buffer holds: an origin size of 10 with a capacity of
    // 6 gives 6, and a negative capacity counts as 0.
    value.DataSize = static_cast<std::int32_t>(
        std::min<std::uint32_t>(origin.Size, static_cast<std::uint32_t>(std::max(node.BufferCapacity, 0))));
    value.Scale = origin.Scale;
  } else {
    RaiseIllegalColumn(node);
  }
}

// Frames are reused between operators and runs. Step must restart at 0, since routines count their
// calls with it; slots are not cleared, so a routine may read a slot only after asking for it with
// Need. Parent and Result point into other frames, so frames_ must not move its elements when it
// grows.
TFrame* TEvaluation::Push(const TExpToken& node, TRoutine routine, TExpValue* result, TFrame* parent) {
  if (depth_ == frames_.size()) frames_.emplace_back();
  TFrame& f = frames_[depth_++];
  f.Node = &node;
  f.Routine = routine;
  f.Step = 0;
  f.Index = 0;
  f.Result = result;
  f.Parent = parent;
  return &f;
}

// The returned reference is to output_ and holds until the next run of this machine. Resetting
// depth_ also drops frames left behind when an earlier run ended in an exception.
const TExpValue& TEvaluation::Run(const TExpToken* tree, const void* record) {
  Record = record;
  Budget.Restart();
  depth_ = 0;
  if (tree == nullptr) {
    // A missing tree (or operand, below) counts as NULL.
    output_ = TExpValue(&Budget);
    output_.IsNull = true;
    return output_;
  }
  TRoutine routine = RoutineOf(*tree);
  if (routine == nullptr) {
    Leaf(*tree, output_);
    return output_;
  }
  TFrame* f = Push(*tree, routine, &output_, nullptr);
  // For "a + 1" the routine is called three times: slot 0 is filled from a, slot 1 from 1, then
  // the sum goes to output_. A leaf leaves f as it is, so the same frame goes on; an operator
  // child becomes f until it is done.
  for (;;) {
    TStep step = f->Routine(*this, *f);
    if (step.Slot < 0) {
      // Done: the value is in the slot the parent asked for it (or the output).
      --depth_;
      // The parent resumes at its next Step, with the finished value already in its slot.
      f = f->Parent;
      if (f == nullptr) return output_;
      continue;
    }
    TExpValue& slot = f->Slot[step.Slot];
    if (step.Operand == nullptr) {
      slot = TExpValue(&Budget);
      slot.IsNull = true;
      continue;
    }
    TRoutine child = RoutineOf(*step.Operand);
    if (child == nullptr)
      Leaf(*step.Operand, slot);
    else
      f = Push(*step.Operand, child, &slot, f);
  }
}

}  // namespace expeval

// ---------------------------------------------------------------------------
// TExpEvaluator, EvaluateExpression

struct TExpEvaluator::Machine : expeval::TEvaluation {
  using TEvaluation::TEvaluation;
};

TExpEvaluator::TExpEvaluator(void* owner, TExpColumnCallback callback, TLanguageId language, TSortId sort)
    : machine_(std::make_unique<Machine>(owner, callback, language, sort)) {}

// Defined here, where Machine is a complete type, as deleting through unique_ptr requires.
TExpEvaluator::~TExpEvaluator() = default;

// Assigns into the existing budget object, so values holding its address keep a valid pointer.
void TExpEvaluator::SetBudget(std::int64_t bytes, TEngineErrorCode code, std::string_view table) {
  machine_->Budget = TExpBudget(bytes, code, table);
}

const TExpValue& TExpEvaluator::Evaluate(const TExpToken* tree, const void* record) {
  return machine_->Run(tree, record);
}

// Meant for trees with a boolean result: the first 16 bits are read without a look at the type,
// unlike ValueIsTrue.
bool TExpEvaluator::IsTrue(const TExpToken* tree, const void* record) {
  const TExpValue& value = Evaluate(tree, record);
  return !value.IsNull && expeval::LoadValue<std::uint16_t>(value) != 0;
}

// The copy from Origin brings the attributes a value does not carry. Its links are cut so that the
// new node does not share operands with the evaluated tree, and type, size and NULL state then
// come from the value, which may differ from its origin. The bytes are copied, so the node
// outlives the machine.
TExpToken* MakeResultNode(const TExpValue& value, std::uint8_t kind) {
  TExpToken* node = AcquireExpToken();
  if (value.Origin != nullptr) {
    node->CopyFrom(*value.Origin);
    node->Arguments.clear();
    node->Left = nullptr;
    node->Right = nullptr;
  }
  node->Kind = kind;
  node->DataType = value.DataType;
  node->SubType = value.SubType;
  node->DataSize = value.DataSize;
  node->Scale = value.Scale;
  node->IsNull = value.IsNull;
  std::size_t room = value.Room();
  node->SetCapacity(static_cast<std::int32_t>(std::max<std::size_t>(room, 1)));
  expaccess::ZeroAll(*node);
  if (room > 0) std::memcpy(node->Data, value.Data(), room);
  return node;
}

namespace {

// The machines of EvaluateExpression, kept per thread for the next call (a
// callback or the SQL engine may evaluate again while one runs, so each call
// takes one of its own).
constexpr std::size_t kSpareMachines = 8;

// One list per thread, so no lock is needed.
std::vector<std::unique_ptr<expeval::TEvaluation>>& SpareMachines() {
  thread_local std::vector<std::unique_ptr<expeval::TEvaluation>> spare;
  return spare;
}

}  // namespace

TExpToken* EvaluateExpression(const TExpToken* node, const void* record, void* owner, TExpColumnCallback callback,
                              TLanguageId language, TSortId sort) {
  auto& spare = SpareMachines();
  std::unique_ptr<expeval::TEvaluation> machine;
  if (spare.empty()) {
    machine = std::make_unique<expeval::TEvaluation>(owner, callback, language, sort);
  } else {
    machine = std::move(spare.back());
    spare.pop_back();
    machine->Owner = owner;
    machine->Callback = callback;
    machine->Language = language;
    machine->Sort = sort;
    // A reused machine gets a fresh budget, as a new one would have.
    machine->Budget = TExpBudget();
  }
  // Runs when Run throws too, so the machine is not lost. On success it runs after the result node
  // is built, which matters because value still refers to the machine's output. Beyond eight
  // spares the machine is freed.
  struct GiveBack {
    std::unique_ptr<expeval::TEvaluation>& machine;
    ~GiveBack() {
      auto& spare = SpareMachines();
      if (spare.size() < kSpareMachines) spare.push_back(std::move(machine));
    }
  } giveBack{machine};
  const TExpValue& value = machine->Run(node, record);
  return MakeResultNode(value, node != nullptr && node->Kind == nkSubSelect ? nkColumn : nkConstant);
}

// ---------------------------------------------------------------------------
// ConvertNodeValue

namespace {

using expaccess::Bytes;
using expaccess::EnsureRoom;
using expaccess::Room;
using expaccess::ValueText;
using expaccess::Writable;
using expaccess::ZeroAll;

void SetNullOf(TExpToken& target) {
  target.IsNull = true;
  ZeroAll(target);
}
void SetNullOf(TExpValue& target) { expeval::SetNullValue(target); }

// Writes text into a string target of fixed size: at most DataSize - 1 bytes
// (and at most maxBytes), never half a two-byte character, zero-filled to DataSize.
template <class V>
void StoreFixedText(V& target, std::string_view text, std::size_t maxBytes = std::string_view::npos) {
  // At least one byte remains for the terminator. With a DataSize of 5, "abcdef" is kept as "abcd"
  // and a zero; if the fourth byte began a two-byte character, only three would stay. The text
  // must not lie in the target's buffer, which is zeroed first.
  std::int32_t size = std::max<std::int32_t>(target.DataSize, 1);
  EnsureRoom(target, size);
  std::string_view kept = CutAtCharBoundary(text, std::min(static_cast<std::size_t>(size - 1), maxBytes));
  std::uint8_t* out = Writable(target);
  std::memset(out, 0, static_cast<std::size_t>(size));
  std::memcpy(out, kept.data(), kept.size());
  target.DataSize = size;
}

// The target's DataType, DataSize and Scale are input and must be set beforehand. BLOBs on either
// side are copied as raw bytes or text, string to string is only cut, and the rest goes through
// ConvertFieldValue.
template <class V>
void ConvertValue(V& target, const V& source) {
  if (source.IsNull) {
    SetNullOf(target);
    return;
  }
  target.IsNull = false;
  // Limited by both the stated size and the bytes really there, so the copies below do not read
  // past the source.
  std::int32_t sourceSize =
      static_cast<std::int32_t>(std::min<std::int64_t>(std::max(source.DataSize, 0), static_cast<std::int64_t>(Room(source))));
  if (source.DataType == eftBlob || target.DataType == eftBlob) {
    if (target.DataType == eftBytes || target.DataType == eftVarBytes) {
      // A fixed-size bytes value keeps what its size holds, zero-padded, so that
      // it never carries more bytes than a column of its type has room for.
      std::int32_t size = std::max(target.DataSize, 0);
      EnsureRoom(target, std::max(size, 1));
      ZeroAll(target);
      std::int32_t n = std::min(sourceSize, size);
      if (n > 0) std::memcpy(Writable(target), Bytes(source), static_cast<std::size_t>(n));
    } else if (target.DataType != eftString) {
      // Here the target takes over the source's length, whatever its DataSize was.
      EnsureRoom(target, std::max(sourceSize, 1));
      ZeroAll(target);
      if (sourceSize > 0) std::memcpy(Writable(target), Bytes(source), static_cast<std::size_t>(sourceSize));
      target.DataSize = sourceSize;
    } else {
      // One byte is set aside for the terminator: a source of 4 bytes and a target of 10 allow 3
      // bytes of text.
      std::int32_t n = std::min(sourceSize, std::max(target.DataSize, 1));
      StoreFixedText(target, ValueText(source), static_cast<std::size_t>(std::max(n - 1, 0)));
    }
    return;
  }
  if (source.DataType == eftString && target.DataType == eftString) {
    // No conversion: the text is kept as far as the target holds it.
    StoreFixedText(target, ValueText(source));
    return;
  }
  // Both input and output of the conversion, which works in place; it must hold at least
  // kValueBufferSize bytes.
  std::uint8_t buffer[kExpValueStep] = {};
  if (sourceSize > 0)
    std::memcpy(buffer, Bytes(source), static_cast<std::size_t>(std::min<std::int32_t>(sourceSize, kValueBufferSize)));
  // Sizes are passed on as one byte, so they are clamped rather than wrapped: 300 becomes 255, not
  // 44.
  auto narrow = [](std::int32_t n) { return static_cast<std::uint8_t>(std::clamp(n, 0, 255)); };
  bool converted = ConvertFieldValue(source.DataType, narrow(source.DataSize), source.Scale, buffer, target.Scale,
                                     narrow(target.DataSize), target.DataType);
  // A value that cannot be converted becomes NULL without an error.
  if (!converted) {
    SetNullOf(target);
    return;
  }
  if (target.DataType == eftString) {
    StoreFixedText(target, std::string_view(reinterpret_cast<const char*>(buffer),
                                            strnlen(reinterpret_cast<const char*>(buffer), kValueBufferSize)));
    return;
  }
  // The target keeps its own size; bytes beyond the conversion buffer stay zero.
  std::int32_t size = std::max(target.DataSize, 0);
  EnsureRoom(target, std::max(size, 1));
  ZeroAll(target);
  std::memcpy(Writable(target), buffer, static_cast<std::size_t>(std::min<std::int32_t>(size, kValueBufferSize)));
}

}  // namespace

void ConvertNodeValue(TExpToken& target, const TExpToken& source) { ConvertValue(target, source); }
void ConvertNodeValue(TExpValue& target, const TExpValue& source) { ConvertValue(target, source); }

}  // namespace kiri
