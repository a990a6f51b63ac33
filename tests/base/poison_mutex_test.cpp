#include "base/poison_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(PoisonMutex, OnlyAHolderLeftByAnExceptionPoisons) {
  base::PoisonMutex mutex;
  { auto held = mutex.lock(); }
  EXPECT_FALSE(mutex.poisoned());
  ASSERT_TRUE(mutex.lock().has_value());

  // A destructor that runs while another exception unwinds may still use the lock normally:
  // only exceptions that arose while the lock was held count.
  struct UsesLockWhileUnwinding {
    base::PoisonMutex& mutex;
    ~UsesLockWhileUnwinding() { auto held = mutex.lock(); }
  };
  try {
    UsesLockWhileUnwinding user{mutex};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.poisoned());

  try {
    auto held = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.poisoned());
  EXPECT_FALSE(mutex.lock().has_value());
  EXPECT_FALSE(mutex.lock().has_value());  // the refused lock was released again
}

}  // namespace
