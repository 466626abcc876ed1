#pragma once
// The engine error code that a piece of code raises, for tests that check codes.

#include "db/support/EngineError.h"

namespace kiri::test {

// The engine code raised by f; 0 when it raises nothing.
template <typename F>
TEngineErrorCode CodeOf(F&& f) {
  try {
    f();
  } catch (const EKiriEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

}  // namespace kiri::test
