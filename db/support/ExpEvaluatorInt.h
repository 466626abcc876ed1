#pragma once
// Private to the evaluator's files (ExpEvaluator.cpp, ExpFunctions.cpp): the
// evaluation's stack machine, the routines that evaluate one node step by step,
// and the value helpers they share.
//
// The machine keeps one frame per node being evaluated. A node's routine is
// called with its frame; it either asks for one of its operands (Need: the
// machine evaluates it into a slot of the frame and calls the routine again)
// or ends with its value in *Result, the slot its parent asked for it in
// (Done). Routines keep their progress in the frame's Step and Index. Operands
// that are leaves (constants, columns, sub-selects) are evaluated in place
// without a frame.

#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>

#include "db/support/ExpEvaluator.h"
#include "db/support/ExpToken.h"
#include "db/support/ExpValue.h"

namespace kiri::expeval {

class TEvaluation;

struct TFrame;
struct TStep;
using TRoutine = TStep (*)(TEvaluation& evaluation, TFrame& frame);

// One node being evaluated.
struct TFrame {
  const TExpToken* Node = nullptr;
  TRoutine Routine = nullptr;
  std::uint32_t Step = 0;        // the routine's progress
  std::uint32_t Index = 0;       // the routine's place in an argument list
  TExpValue Slot[3];             // operand values the routine asked for
  TExpValue* Result = nullptr;   // where the node's value goes
  TFrame* Parent = nullptr;      // the frame that asked for the node
};

// What a routine tells the machine after a step.
struct TStep {
  const TExpToken* Operand;  // the operand to evaluate (null: a missing one, NULL)
  std::int8_t Slot;          // where its value goes; -1: the routine is done
};
inline TStep Need(const TExpToken* operand, int slot) { return {operand, static_cast<std::int8_t>(slot)}; }
inline TStep Done() { return {nullptr, -1}; }

// The context of evaluations for one owner, and the machine that runs them.
class TEvaluation {
 public:
  TEvaluation(void* owner, TExpColumnCallback callback, TLanguageId language, TSortId sort);

  const void* Record = nullptr;
  void* Owner;
  TExpColumnCallback Callback;
  TLanguageId Language;
  TSortId Sort;
  TExpBudget Budget;

  // The tree's value for the record.
  const TExpValue& Run(const TExpToken* tree, const void* record);
  // The value starts as one of the node: its type fields, a zero value, not
  // NULL, charged to this evaluation.
  void Start(TExpValue& value, const TExpToken& node) { value.StartFrom(node, &Budget); }
  TExpValue NewValue(const TExpToken& node) {
    TExpValue value;
    Start(value, node);
    return value;
  }

 private:
  void Leaf(const TExpToken& node, TExpValue& value);
  TFrame* Push(const TExpToken& node, TRoutine routine, TExpValue* result, TFrame* parent);

  std::deque<TFrame> frames_;  // frames stay in place as more are added
  std::size_t depth_ = 0;      // frames in use
  TExpValue output_;
};

// The routine of a node; null for a leaf (ExpEvaluator.cpp).
TRoutine RoutineOf(const TExpToken& node);
// The routines of functions and predicates by operator code (ExpFunctions.cpp):
// a function code without one gives the node's zero value, a predicate code
// without one evaluates the tested value and gives false.
TRoutine FunctionRoutine(std::uint8_t code);
TRoutine PredicateRoutine(std::uint8_t code);

// ---- Value helpers

// The text of a string or memo value: its bytes up to the first zero byte,
// within DataSize and the value's room. Empty for NULL.
std::string_view TextOfValue(const TExpValue& value);
// The value as a 64-bit integer (integers, booleans, dates and times; floats and
// BCD truncated toward zero); 0 for NULL or a value too short for its type.
std::int64_t IntegerOfValue(const TExpValue& value);
// Non-zero value (the 16-bit boolean, or the integer value of other types).
bool ValueIsTrue(const TExpValue& value);

// Writes text and a terminating zero and sets DataSize to its length + 1; an
// empty text makes the result NULL when emptyIsNull is set. The text must not
// lie in the result's own bytes.
void SetTextValue(TExpValue& result, std::string_view text, bool emptyIsNull);
void SetInt32Value(TExpValue& result, std::int32_t value);
// Stores 0 or 1 as a boolean.
void SetBooleanValue(TExpValue& result, bool value);
// NULL with a zeroed value.
void SetNullValue(TExpValue& result);

template <typename T>
T LoadValue(const TExpValue& value) {
  T v{};
  if (value.Data() != nullptr && value.Room() >= sizeof v) std::memcpy(&v, value.Data(), sizeof v);
  return v;
}

template <typename T>
void StoreValue(TExpValue& value, T v) {
  value.Reserve(sizeof v);
  std::memcpy(value.MutableData(), &v, sizeof v);
}

}  // namespace kiri::expeval
