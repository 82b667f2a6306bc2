// The restart schedule after failures, on a clock of the test's own.
#include <gtest/gtest.h>

#include "platform/posix/service_recovery.h"

namespace kvr::platform::posix {
namespace {

TEST(RestartSchedule, DoublesFromOneSecondToAMinuteAndStartsOverAfterTenMinutesOfRunning) {
  struct Step {
    uint64_t ranMs;      // how long the service ran before it failed
    uint32_t delayMs;    // the wait before it is started again
  } steps[] = {
      {50, 1000},     {200, 2000},    {200, 4000},   {200, 8000},  {200, 16000},
      {200, 32000},   {200, 60000},   {200, 60000},  {599999, 60000},
      {600000, 1000},  // ten minutes of running: a new series
      {10, 2000},
  };
  RestartSchedule schedule;
  uint64_t now = 1'000'000;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.ranMs);
    uint64_t started = now;
    now += step.ranMs;
    EXPECT_EQ(NextRestartDelayMs(schedule, started, now), step.delayMs);
    now += step.delayMs;
  }
  // However long it keeps failing, the wait stays at a minute.
  for (int i = 0; i < 2000; ++i) NextRestartDelayMs(schedule, now, now + 1);
  EXPECT_EQ(NextRestartDelayMs(schedule, now, now + 1), 60000u);
}

}  // namespace
}  // namespace kvr::platform::posix
