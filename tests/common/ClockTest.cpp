#include <gtest/gtest.h>

#include <vector>

#include "common/Clock.h"

TEST(VirtualClock, TimersFireInDueOrderAsTimeAdvances) {
  VirtualClock clock;
  std::vector<std::pair<int, std::int64_t>> fired;
  clock.startTimer(300, false, [&] { fired.push_back({1, clock.steadyMs()}); });
  const auto repeating = clock.startTimer(100, true, [&] { fired.push_back({2, clock.steadyMs()}); });
  clock.startTimer(250, false, [&] { fired.push_back({3, clock.steadyMs()}); });
  clock.advanceMs(320);
  clock.stopTimer(repeating);
  clock.advanceMs(1000);
  const std::vector<std::pair<int, std::int64_t>> expected{{2, 100}, {2, 200}, {3, 250}, {1, 300}, {2, 300}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock.steadyMs(), 1320);
  EXPECT_EQ(clock.wallNow(), QDateTime(QDate(2024, 1, 1), QTime(9, 0)).addMSecs(1320));
}

TEST(VirtualClock, HooksCoverEveryMillisecondOnce) {
  VirtualClock clock;
  clock.setStepMs(7);
  std::int64_t covered = 0;
  std::int64_t last = 0;
  clock.addAdvanceHook([&](std::int64_t fromMs, std::int64_t toMs) {
    EXPECT_EQ(fromMs, last);
    EXPECT_LE(toMs - fromMs, 7);
    covered += toMs - fromMs;
    last = toMs;
  });
  clock.startTimer(10, false, [] {});
  clock.advanceMs(100);
  EXPECT_EQ(covered, 100);
}
