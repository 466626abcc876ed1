#pragma once
// Private to the evaluator's files (ExpEvaluator.cpp, ExpFunctions.cpp): the
// working context of one evaluation and the value helpers both files use.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "db/support/ExpEvaluator.h"
#include "db/support/ExpToken.h"

namespace kiri::expeval {

struct NodeReleaser {
  void operator()(TExpToken* node) const { ReleaseExpToken(node); }
};
// An intermediate or result node, given back to the pool when dropped.
using TNodePtr = std::unique_ptr<TExpToken, NodeReleaser>;

struct TEvaluation {
  const void* Record;
  void* Owner;
  TExpColumnCallback Callback;
  TLanguageId Language;
  TSortId Sort;

  TNodePtr Eval(const TExpToken* node) const;
  // Functions and aggregates (kind 10); ExpFunctions.cpp.
  TNodePtr EvalFunction(const TExpToken& node) const;
};

// A pool copy of the node without links or arguments.
TNodePtr NewResult(const TExpToken& node);
// A copy of the node whose value is cleared (zero bytes, IsNull clear), ready
// to receive a computed value.
TNodePtr NewValueResult(const TExpToken& node);
// Kind 5 (4 for a sub-select), no links, no arguments.
void FinishResult(TExpToken& result, std::uint8_t evaluatedKind);

// The text of a string or memo value: its bytes up to the first zero byte,
// within DataSize and the buffer. Empty for NULL.
std::string_view NodeText(const TExpToken& node);
// The value as a 64-bit integer (integers, booleans, dates and times; floats and
// BCD truncated toward zero); 0 for NULL or a value too short for its type.
std::int64_t NodeInteger(const TExpToken& node);
// Non-zero value (the 16-bit boolean, or the integer value of other types).
bool NodeIsTrue(const TExpToken& node);

// Writes text and a terminating zero and sets DataSize to its length + 1; an
// empty text makes the result NULL when emptyIsNull is set.
void SetTextValue(TExpToken& result, std::string_view text, bool emptyIsNull);
void SetInt32Value(TExpToken& result, std::int32_t value);
// Stores 0 or 1 as a boolean.
void SetBooleanValue(TExpToken& result, bool value);
// NULL with a zeroed value.
void SetNullValue(TExpToken& result);

template <typename T>
T LoadValue(const TExpToken& node) {
  T v{};
  if (node.Data != nullptr && node.BufferCapacity >= static_cast<std::int32_t>(sizeof v))
    std::memcpy(&v, node.Data, sizeof v);
  return v;
}

template <typename T>
void StoreValue(TExpToken& node, T v) {
  if (node.BufferCapacity < static_cast<std::int32_t>(sizeof v)) node.SetCapacity(sizeof v);
  std::memcpy(node.Data, &v, sizeof v);
}

}  // namespace kiri::expeval
