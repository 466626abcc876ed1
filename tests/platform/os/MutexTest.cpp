// The engine's mutex: exclusion between threads, the scoped lock, and the debug
// check of the owning thread.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/Mutex.h"

namespace kiri {
namespace {

// Whether another thread could take the mutex right now.
bool FreeForOthers(TMutex& mutex) {
  bool got = false;
  std::thread([&] {
    got = mutex.TryLock();
    if (got) mutex.Unlock();
  }).join();
  return got;
}

TEST(MutexTest, ExcludesOtherThreadsUntilUnlocked) {
  TMutex mutex;
  EXPECT_TRUE(FreeForOthers(mutex));
  mutex.Lock();
  mutex.AssertHeld();
  EXPECT_FALSE(FreeForOthers(mutex));
  mutex.Unlock();
  EXPECT_TRUE(FreeForOthers(mutex));

  ASSERT_TRUE(mutex.TryLock());
  mutex.AssertHeld();
  EXPECT_FALSE(FreeForOthers(mutex));
  mutex.Unlock();
  {
    TMutexLock lock(mutex);
    mutex.AssertHeld();
    EXPECT_FALSE(FreeForOthers(mutex));
  }
  EXPECT_TRUE(FreeForOthers(mutex));
}

// Increments of a plain counter under the lock from several threads: none is
// lost (a race here is also what ThreadSanitizer would report).
TEST(MutexTest, GuardsAPlainCounterAcrossThreads) {
  TMutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        TMutexLock lock(mutex);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 20000);
}

#ifndef NDEBUG
// The owner check exists in debug builds only.
TEST(MutexDeathTest, DebugBuildStopsOnAMissingOrRepeatedLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TMutex mutex;
  EXPECT_DEATH(mutex.AssertHeld(), "not held");
  EXPECT_DEATH(
      {
        mutex.Lock();
        mutex.Lock();
      },
      "locked again");
  // Held by another thread is not held by this one.
  std::atomic<bool> locked{false}, done{false};
  std::thread holder([&] {
    mutex.Lock();
    locked = true;
    while (!done) std::this_thread::yield();
    mutex.Unlock();
  });
  while (!locked) std::this_thread::yield();
  EXPECT_DEATH(mutex.AssertHeld(), "not held");
  done = true;
  holder.join();
  EXPECT_DEATH(mutex.Unlock(), "not held");
}
#endif

}  // namespace
}  // namespace kiri
