/*
 * Keeps the bytes of an expression value in one of three stores, inline, borrowed or owned, and
 * moves them between stores as they grow or are written. A value starts from a node's type fields,
 * then reads go through whichever store is current. Writers reserve room first and then ask for
 * the writable pointer, which turns borrowed bytes into the value's own. Growth of owned bytes
 * passes through one place, where the evaluation's budget is charged before memory is taken.
 */
#include "db/support/ExpValue.h"

#include <algorithm>
#include <cstring>

#include "db/support/ExpToken.h"

namespace kiri {

void TExpBudget::Exceeded() const {
  RaiseEngineError(code_, {}, {}, {}, table_, {}, {},
                   "Expression evaluation needs more than " + std::to_string(limit_) +
                       " bytes for its intermediate values");
}

void TExpValue::TypeFrom(const TExpToken& node, TExpBudget* budget) {
  DataType = node.DataType;
  SubType = node.SubType;
  DataSize = node.DataSize;
  Scale = node.Scale;
  IsNull = false;
  Origin = &node;
  budget_ = budget;
}

void TExpValue::StartFrom(const TExpToken& node, TExpBudget* budget) {
  TypeFrom(node, budget);
  ClearBytes();
}

void TExpValue::StartBorrowing(const TExpToken& node, TExpBudget* budget, const void* bytes, std::size_t n) {
  TypeFrom(node, budget);
  Borrow(bytes, n);
}

void TExpValue::SetBytes(const void* bytes, std::size_t n) {
  ClearBytes();
  // The source must not lie in this value's own storage, which has just been cleared.
  if (n > kInlineSize) Grow(n);
  if (bytes != nullptr && n > 0) std::memcpy(MutableData(), bytes, n);
}

void TExpValue::Grow(std::size_t n) {
  // Only the bytes beyond what the value owns already are new to the budget.
  std::size_t owned = store_ == Store::Owned ? owned_.size() : 0;
  // Growing an owned 100 bytes to 150 charges 50; leaving the inline store for 100 charges the
  // full 100.
  if (budget_ != nullptr) budget_->Charge(static_cast<std::int64_t>(n - owned));
  if (store_ != Store::Owned) {
    const std::uint8_t* from = Data();
    std::size_t keep = std::min(Room(), n);
    owned_.assign(n, 0);
    if (keep > 0) std::memcpy(owned_.data(), from, keep);
    store_ = Store::Owned;
    return;
  }
  owned_.resize(n, 0);
}

void TExpValue::Reserve(std::size_t n) {
  if (store_ == Store::Owned) {
    if (owned_.size() < n) Grow(n);
    return;
  }
  if (n > kInlineSize) {
    Grow(n);
    return;
  }
  if (store_ == Store::Borrowed) {
    // Into the value itself: the borrowed bytes that fit, zeros after them.
    std::uint8_t copy[kInlineSize] = {};
    // The detour through a local array zero-fills the tail and still works if the borrowed bytes
    // lie in inline_ itself.
    std::memcpy(copy, borrowed_, std::min(Room(), kInlineSize));
    std::memcpy(inline_, copy, kInlineSize);
    store_ = Store::Inline;
  }
}

std::uint8_t* TExpValue::MutableData() {
  if (store_ == Store::Borrowed) {
    if (Room() > kInlineSize)
      Grow(Room());
    else
      Reserve(kInlineSize);
  }
  return store_ == Store::Owned ? owned_.data() : inline_;
}

void TExpValue::ClearBytes() {
  // Owned bytes are let go; a small room stays for the next growth.
  if (owned_.capacity() > kKeptRoom)
    std::vector<std::uint8_t>().swap(owned_);
  else
    owned_.clear();
  store_ = Store::Inline;
  borrowed_ = nullptr;
  borrowedSize_ = 0;
  std::memset(inline_, 0, kInlineSize);
}

// The budget is not charged here, since the bytes were charged when the other value grew them.
bool TExpValue::TakeBytes(TExpValue& other) {
  if (other.store_ != Store::Owned) return false;
  owned_ = std::move(other.owned_);
  store_ = Store::Owned;
  borrowed_ = nullptr;
  borrowedSize_ = 0;
  other.owned_.clear();
  other.store_ = Store::Inline;
  std::memset(other.inline_, 0, kInlineSize);
  return true;
}

}  // namespace kiri
