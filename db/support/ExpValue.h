#pragma once
// The value of an expression while it is evaluated, kept apart from the tree's
// nodes: the type, subtype, declared size and scale the typing rules give it,
// the NULL flag and the bytes in storage form (ValueConvert.h).
//
// The bytes live in one of three places. Small values (every fixed-size type,
// short texts) sit inside the value. Bytes that outlive the evaluation, such as
// a constant of the tree or a column value in the record buffer, are borrowed
// without a copy. Anything else is owned by the value, and every byte an owned
// value grows by is charged to the budget of its evaluation (TExpBudget), which
// raises an engine error once one evaluation has made more than its limit.
//
// Reading follows the rules of the node's value buffer: the bytes at Data() up
// to Room() are the value, whatever lies beyond reads as zero, and a text ends
// at its first zero byte or at DataSize. DataSize is the declared size only; no
// buffer is made for it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/support/EngineError.h"

namespace kiri {

class TExpToken;

// The bytes that the intermediate values of one evaluation may make.
constexpr std::int64_t kExpEvaluationBudget = std::int64_t{64} << 20;

// What one evaluation has spent on owned value bytes, against its limit.
class TExpBudget {
 public:
  explicit TExpBudget(std::int64_t limit = kExpEvaluationBudget, TEngineErrorCode code = KIRI_SQLPARSE,
                      std::string_view table = {})
      : limit_(limit), code_(code), table_(table) {}

  // Counts n more bytes; raises `code` (with the table as context and a message
  // naming the limit) when the evaluation would exceed the limit.
  void Charge(std::int64_t n) {
    if (n <= 0) return;
    if (n > limit_ - used_) Exceeded();
    used_ += n;
  }
  void Restart() { used_ = 0; }
  std::int64_t Used() const { return used_; }
  std::int64_t Limit() const { return limit_; }

 private:
  [[noreturn]] void Exceeded() const;

  std::int64_t limit_;
  std::int64_t used_ = 0;
  TEngineErrorCode code_;
  std::string table_;
};

class TExpValue {
 public:
  static constexpr std::size_t kInlineSize = 40;  // room of a value inside itself (a BCD takes 34)
  static constexpr std::size_t kKeptRoom = 64 * 1024;  // owned room kept for reuse when the bytes go

  std::uint8_t DataType = 0;  // engine field type; 0 unknown
  std::uint8_t SubType = 0;
  std::int32_t DataSize = 0;  // declared size (strings: length + 1)
  std::uint8_t Scale = 0;
  bool IsNull = false;
  // The node this is the value of: a result node made of the value is a copy
  // of it. Null for a value made outside an evaluation.
  const TExpToken* Origin = nullptr;

  TExpValue() = default;
  explicit TExpValue(TExpBudget* budget) : budget_(budget) {}

  // The type fields of the node, not NULL, a zero value, the node as the
  // origin and the budget to charge.
  void StartFrom(const TExpToken& node, TExpBudget* budget);
  // The same with the n bytes borrowed as the value.
  void StartBorrowing(const TExpToken& node, TExpBudget* budget, const void* bytes, std::size_t n);

  const std::uint8_t* Data() const {
    return store_ == Store::Borrowed ? borrowed_ : store_ == Store::Owned ? owned_.data() : inline_;
  }
  // Bytes readable at Data(); beyond them the value reads as zero.
  std::size_t Room() const {
    return store_ == Store::Borrowed ? borrowedSize_ : store_ == Store::Owned ? owned_.size() : kInlineSize;
  }

  // The bytes, borrowed: they must stay as they are until the evaluation ends.
  void Borrow(const void* bytes, std::size_t n) {
    if (store_ == Store::Owned) ClearBytes();
    store_ = Store::Borrowed;
    borrowed_ = static_cast<const std::uint8_t*>(bytes);
    borrowedSize_ = bytes != nullptr ? n : 0;
  }
  // A copy of the bytes (null: zeros) as the whole value.
  void SetBytes(const void* bytes, std::size_t n);
  // Room for at least n bytes of the value's own, keeping the bytes it has
  // (a borrowed value is copied first) and zeroing the new ones.
  void Reserve(std::size_t n);
  // The value's own bytes, to write (a borrowed value is copied first).
  std::uint8_t* MutableData();
  // Every byte zero (a borrowed value no longer borrows).
  void ClearBytes();
  // Takes over the other value's owned bytes (no copy); the other value is left
  // with an empty inline value. False, and nothing taken, when it owns none.
  bool TakeBytes(TExpValue& other);

  TExpBudget* Budget() const { return budget_; }
  void SetBudget(TExpBudget* budget) { budget_ = budget; }

 private:
  enum class Store : std::uint8_t { Inline, Borrowed, Owned };

  void Grow(std::size_t n);
  void TypeFrom(const TExpToken& node, TExpBudget* budget);

  Store store_ = Store::Inline;
  std::uint8_t inline_[kInlineSize] = {};
  const std::uint8_t* borrowed_ = nullptr;
  std::size_t borrowedSize_ = 0;
  std::vector<std::uint8_t> owned_;
  TExpBudget* budget_ = nullptr;
};

}  // namespace kiri
