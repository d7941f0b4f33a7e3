#include "common/Clock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <limits>
#include <memory>

namespace {

class RealClockImpl final : public ClockService {
 public:
  RealClockImpl() { FElapsed.start(); }
  std::int64_t steadyMs() const override { return FElapsed.elapsed(); }
  QDateTime wallNow() const override { return QDateTime::currentDateTime(); }

  TimerId startTimer(std::int64_t intervalMs, bool repeating, Callback callback) override {
    const TimerId id = FNextId++;
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    timer->setInterval(static_cast<int>(intervalMs));
    QObject::connect(timer.get(), &QTimer::timeout, [this, id, repeating, cb = std::move(callback)]() {
      // A single-shot timer is forgotten before its callback runs, so the callback may start
      // a new timer freely; the QTimer itself is deleted later, outside its own signal.
      if (!repeating) stopTimer(id);
      cb();
    });
    timer->start();
    FTimers.emplace(id, std::move(timer));
    return id;
  }

  void stopTimer(TimerId id) override {
    auto it = FTimers.find(id);
    if (it == FTimers.end()) return;
    it->second->stop();
    it->second.release()->deleteLater();
    FTimers.erase(it);
  }

 private:
  QElapsedTimer FElapsed;
  TimerId FNextId = 1;
  std::map<TimerId, std::unique_ptr<QTimer>> FTimers;
};

}  // namespace

ClockService& RealClock() {
  static RealClockImpl clock;
  return clock;
}

VirtualClock::VirtualClock(QDateTime wallStart) : FWallStart(std::move(wallStart)) {}

ClockService::TimerId VirtualClock::startTimer(std::int64_t intervalMs, bool repeating, Callback callback) {
  const TimerId id = FNextTimerId++;
  if (intervalMs < 0) intervalMs = 0;
  FTimers.emplace(id, Timer{FNowMs + intervalMs, intervalMs, repeating, std::move(callback)});
  return id;
}

void VirtualClock::stopTimer(TimerId id) { FTimers.erase(id); }

bool VirtualClock::fireOneDueTimer() {
  auto best = FTimers.end();
  for (auto it = FTimers.begin(); it != FTimers.end(); ++it) {
    if (it->second.dueMs <= FNowMs && (best == FTimers.end() || it->second.dueMs < best->second.dueMs)) best = it;
  }
  if (best == FTimers.end()) return false;
  Callback callback = best->second.callback;
  if (best->second.repeating) {
    // A zero interval would fire forever inside one moment; it ticks once per millisecond.
    best->second.dueMs += best->second.intervalMs > 0 ? best->second.intervalMs : 1;
  } else {
    FTimers.erase(best);
  }
  callback();
  return true;
}

void VirtualClock::advanceMs(std::int64_t ms) {
  const std::int64_t targetMs = FNowMs + (ms > 0 ? ms : 0);
  while (fireOneDueTimer()) {
  }
  while (FNowMs < targetMs) {
    std::int64_t nextMs = std::min(targetMs, FNowMs + FStepMs);
    for (const auto& [id, timer] : FTimers) nextMs = std::min(nextMs, std::max(timer.dueMs, FNowMs + 1));
    const std::int64_t fromMs = FNowMs;
    const auto hooks = FHooks;  // a hook may add or remove hooks
    for (const auto& [id, hook] : hooks) hook(fromMs, nextMs);
    FNowMs = nextMs;
    while (fireOneDueTimer()) {
    }
  }
}

bool VirtualClock::advanceUntil(const std::function<bool()>& predicate, std::int64_t limitMs) {
  const std::int64_t endMs = FNowMs + limitMs;
  while (!predicate()) {
    if (FNowMs >= endMs) return false;
    advanceMs(std::min(FStepMs, endMs - FNowMs));
  }
  return true;
}

int VirtualClock::addAdvanceHook(AdvanceHook hook) {
  const int id = FNextHookId++;
  FHooks.emplace_back(id, std::move(hook));
  return id;
}

void VirtualClock::removeAdvanceHook(int hookId) {
  std::erase_if(FHooks, [hookId](const auto& entry) { return entry.first == hookId; });
}
