// Events and waits as every twin must handle them.
#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include "platform/wait.h"

namespace kvr::platform {
namespace {

// With several members set, a zero-timeout WaitAny reports the lowest signalled index. Here third
// and then second are set, and index 1 is reported. The following polls both report 2, because a
// manual-reset event stays set until Reset.
TEST(Wait, ReportsTheLowestSignalledPosition) {
  Event first(ResetMode::Manual), second(ResetMode::Auto), third(ResetMode::Manual);
  std::array items{first.waitable(), second.waitable(), third.waitable()};

  third.Set();
  second.Set();
  WaitResult r = WaitAny(items, 0);
  EXPECT_EQ(r.status, WaitResult::Status::Signalled);
  EXPECT_EQ(r.index, 1u);
  // The auto-reset event was reported, so it is clear now; the manual one stays.
  EXPECT_FALSE(second.IsSet());
  r = WaitAny(items, 0);
  EXPECT_EQ(r.index, 2u);
  r = WaitAny(items, 0);
  EXPECT_EQ(r.index, 2u);

  first.Set();
  EXPECT_EQ(WaitAny(items, 0).index, 0u);
}

// A set auto-reset event that loses to a lower index keeps its signal. It is cleared only when
// WaitAny reports it, so the third poll finds nothing and times out.
TEST(Wait, AnAutoResetEventNotReportedStaysSet) {
  Event stop(ResetMode::Manual), timer(ResetMode::Auto);
  std::array items{stop.waitable(), timer.waitable()};
  stop.Set();
  timer.Set();
  EXPECT_EQ(WaitAny(items, 0).index, 0u);
  EXPECT_TRUE(timer.IsSet());
  stop.Reset();
  EXPECT_EQ(WaitAny(items, 0).index, 1u);
  EXPECT_EQ(WaitAny(items, 0).status, WaitResult::Status::TimedOut);
}

TEST(Wait, KeepsItsTimeLimit) {
  Event never(ResetMode::Manual);
  std::array items{never.waitable()};
  uint64_t start = MonotonicMilliseconds();
  WaitResult r = WaitAny(items, 150);
  EXPECT_EQ(r.status, WaitResult::Status::TimedOut);
  // Elapsed time is read from the monotonic clock: the wait may run longer than the limit, but
  // never shorter than 150 ms.
  EXPECT_GE(MonotonicMilliseconds() - start, 150u);
}

TEST(Wait, AnotherThreadEndsAnEndlessWait) {
  Event stop(ResetMode::Manual);
  std::array items{stop.waitable()};
  Thread setter;
  int error = 0;
  // The thread receives &stop as its argument, and stop outlives it because Join runs before the
  // test returns.
  ASSERT_TRUE(setter.Start([](void* e) {
    SleepMilliseconds(20);
    static_cast<Event*>(e)->Set();
  }, &stop, &error));
  WaitResult r = WaitAny(items, kWaitForever);
  setter.Join();
  EXPECT_EQ(r.status, WaitResult::Status::Signalled);
  EXPECT_EQ(r.index, 0u);
}

TEST(Wait, ResetClearsAManualEvent) {
  Event e(ResetMode::Manual);
  e.Set();
  e.Set();
  EXPECT_TRUE(e.IsSet());
  e.Reset();
  EXPECT_FALSE(e.IsSet());
}

}  // namespace
}  // namespace kvr::platform
