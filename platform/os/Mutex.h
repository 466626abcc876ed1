#pragma once
// The engine's mutex and the annotations that say which mutex guards what.
//
// The KIRI_* macros are Clang's thread-safety attributes: under Clang with
// -Wthread-safety the compiler checks that guarded state is touched only with
// its mutex held and that functions which need a mutex get it; under other
// compilers they expand to nothing and stay as documentation.
//
//   TMutex mutex_;
//   int count_ KIRI_GUARDED_BY(mutex_);
//   void Bump() KIRI_EXCLUDES(mutex_) { TMutexLock lock(mutex_); BumpLocked(); }
//   void BumpLocked() KIRI_REQUIRES(mutex_) { mutex_.AssertHeld(); ++count_; }
//
// TMutex never re-enters: a thread that locks a TMutex it holds deadlocks (a
// debug build reports it instead). Where a locked operation needs another one,
// the second comes in two forms, a public one that locks and an internal one
// that requires the mutex held.

#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>

#if defined(__clang__)
#define KIRI_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KIRI_THREAD_ANNOTATION(x)
#endif

#define KIRI_CAPABILITY(x) KIRI_THREAD_ANNOTATION(capability(x))
#define KIRI_SCOPED_CAPABILITY KIRI_THREAD_ANNOTATION(scoped_lockable)
#define KIRI_GUARDED_BY(x) KIRI_THREAD_ANNOTATION(guarded_by(x))
#define KIRI_PT_GUARDED_BY(x) KIRI_THREAD_ANNOTATION(pt_guarded_by(x))
#define KIRI_ACQUIRED_BEFORE(...) KIRI_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define KIRI_ACQUIRED_AFTER(...) KIRI_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define KIRI_REQUIRES(...) KIRI_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KIRI_ACQUIRE(...) KIRI_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KIRI_RELEASE(...) KIRI_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KIRI_TRY_ACQUIRE(...) KIRI_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KIRI_EXCLUDES(...) KIRI_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KIRI_ASSERT_CAPABILITY(x) KIRI_THREAD_ANNOTATION(assert_capability(x))
#define KIRI_RETURN_CAPABILITY(x) KIRI_THREAD_ANNOTATION(lock_returned(x))
#define KIRI_NO_THREAD_SAFETY_ANALYSIS KIRI_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace kiri {

// A non-recursive mutex that knows its owner in debug builds.
class KIRI_CAPABILITY("mutex") TMutex {
 public:
  constexpr TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void Lock() KIRI_ACQUIRE() {
    assert(!HeldByThisThread() && "TMutex locked again by its owner");
    mutex_.lock();
    SetOwner(ThisThread());
  }

  void Unlock() KIRI_RELEASE() {
    AssertHeld();
    SetOwner(0);
    mutex_.unlock();
  }

  bool TryLock() KIRI_TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    SetOwner(ThisThread());
    return true;
  }

  // Stops a debug build when the calling thread does not hold the mutex; nothing
  // in a release build. Tells the analysis that the mutex is held from here on.
  void AssertHeld() const KIRI_ASSERT_CAPABILITY(this) {
    assert(HeldByThisThread() && "TMutex not held by this thread");
  }

 private:
#ifndef NDEBUG
  // A token of the calling thread: the address of a per-thread byte, unique among
  // the threads alive (never 0).
  static std::uintptr_t ThisThread() {
    static thread_local char tag;
    return reinterpret_cast<std::uintptr_t>(&tag);
  }
  bool HeldByThisThread() const { return owner_.load(std::memory_order_relaxed) == ThisThread(); }
  void SetOwner(std::uintptr_t owner) { owner_.store(owner, std::memory_order_relaxed); }
  // Written only by the holder; read by any thread, so atomic. 0: not held.
  std::atomic<std::uintptr_t> owner_{0};
#else
  static constexpr std::uintptr_t ThisThread() { return 0; }
  static constexpr bool HeldByThisThread() { return true; }
  static void SetOwner(std::uintptr_t) {}
#endif
  std::mutex mutex_;
};

// Holds a TMutex for its scope.
class KIRI_SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(TMutex& mutex) KIRI_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~TMutexLock() KIRI_RELEASE() { mutex_.Unlock(); }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

 private:
  TMutex& mutex_;
};

}  // namespace kiri
