#pragma once
// The one clock and timer service of the core. The programs use the real clock (steady clock,
// QTimer, wall clock); tests and simulations use VirtualClock, where time moves only when told
// to and timers fire as it advances. Both are used on the UI thread only.

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class ClockService {
 public:
  using TimerId = std::uint64_t;
  using Callback = std::function<void()>;

  virtual ~ClockService() = default;
  // Monotonic milliseconds since an arbitrary start.
  virtual std::int64_t steadyMs() const = 0;
  // The local wall-clock time.
  virtual QDateTime wallNow() const = 0;
  // Calls `callback` after `intervalMs` (and every `intervalMs` when repeating) until stopped.
  // Returns a non-zero id.
  virtual TimerId startTimer(std::int64_t intervalMs, bool repeating, Callback callback) = 0;
  // Stops a timer; an unknown or already stopped id is ignored. Safe inside its own callback.
  virtual void stopTimer(TimerId id) = 0;
};

// The process's real clock (QTimer on the calling thread's event loop).
ClockService& RealClock();

class VirtualClock final : public ClockService {
 public:
  // Called while time advances from `fromMs` to `toMs` (steady time), in steps of at most
  // stepMs(); an output that renders audio by virtual time hangs itself here.
  using AdvanceHook = std::function<void(std::int64_t fromMs, std::int64_t toMs)>;

  explicit VirtualClock(QDateTime wallStart = QDateTime(QDate(2024, 1, 1), QTime(9, 0)));

  std::int64_t steadyMs() const override { return FNowMs; }
  QDateTime wallNow() const override { return FWallStart.addMSecs(FNowMs); }
  TimerId startTimer(std::int64_t intervalMs, bool repeating, Callback callback) override;
  void stopTimer(TimerId id) override;

  // Moves time forward by `ms`: runs the advance hooks step by step and fires every timer when
  // its moment is reached, in the order of their due times (then of their start).
  void advanceMs(std::int64_t ms);
  // Advances until `predicate` is true or `limitMs` have passed; returns the predicate's value.
  bool advanceUntil(const std::function<bool()>& predicate, std::int64_t limitMs);

  int addAdvanceHook(AdvanceHook hook);
  void removeAdvanceHook(int hookId);
  std::int64_t stepMs() const { return FStepMs; }
  void setStepMs(std::int64_t ms) { FStepMs = ms > 0 ? ms : 1; }

 private:
  struct Timer {
    std::int64_t dueMs;
    std::int64_t intervalMs;
    bool repeating;
    Callback callback;
  };
  bool fireOneDueTimer();

  QDateTime FWallStart;
  std::int64_t FNowMs = 0;
  std::int64_t FStepMs = 5;
  TimerId FNextTimerId = 1;
  std::map<TimerId, Timer> FTimers;
  int FNextHookId = 1;
  std::vector<std::pair<int, AdvanceHook>> FHooks;
};
