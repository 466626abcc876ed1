#pragma once
// A fixed array indexed from 1, for the program's tables that are numbered so
// (record kinds 1-5, password entries 1-6).

#include <array>
#include <cassert>
#include <cstddef>

namespace kiri {

template <typename T, std::size_t N>
class OneBasedArray {
 public:
  static constexpr int kCount = static_cast<int>(N);

  T& operator[](int i) {
    assert(i >= 1 && i <= kCount);
    return items_[static_cast<std::size_t>(i - 1)];
  }
  const T& operator[](int i) const {
    assert(i >= 1 && i <= kCount);
    return items_[static_cast<std::size_t>(i - 1)];
  }
  static constexpr int Count() { return kCount; }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::array<T, N> items_{};
};

}  // namespace kiri
